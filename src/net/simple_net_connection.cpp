#include "simple_net_connection.h"

#include "DialogService.h"
#include "Utilities.h"

#include <QString>
#include <QTcpSocket>

#include <new>

namespace {

const char *const kCommunicationErrorText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the Pixelprocessing Software is started!";
const char *const kCommunicationErrorCaption = "Communication Error";

void warn(const std::string &line)
{
    crWarning("%s", line.c_str());
}

} // namespace

simple_net_connection::simple_net_connection(const std::string &ip, uint32_t port)
    : ip(ip), port(port),
      ipString(SystemStringToCharString(QString::fromStdString(ip)).value_or(std::string())),
      portString(std::to_string(port))
{
    op.reset(new (std::nothrow) cr_simple_net_op_t);
    if (!op) {
        crWarning("simple_net_connection::simple_net_connection: error allocating OP - possible "
                  "out of memory error");
        return;
    }
    cr_simple_net_op_init(op.get());
    op->word0 = 0;
    op->socket = socket;
}

simple_net_connection::~simple_net_connection()
{
    disconnect();
}

std::string simple_net_connection::address() const
{
    return ipString + ":" + portString;
}

bool simple_net_connection::is_connected() const
{
    return socket != CR_INVALID_SOCKET;
}

void simple_net_connection::markNotConnected()
{
    socket = CR_INVALID_SOCKET;
    if (op)
        op->socket = CR_INVALID_SOCKET;
}

bool simple_net_connection::disconnect()
{
    if (is_connected())
        cr_simple_net_close(socket);
    markNotConnected();
    return true;
}

bool simple_net_connection::check_connection(int timeout)
{
    // A socket of its own: the object's connection stays as it is. Waiting
    // ends after timeout seconds; the unfinished attempt is then aborted
    // rather than left to run out.
    QTcpSocket probe;
    probe.connectToHost(QString::fromStdString(ipString), static_cast<quint16>(port));
    const bool connected = probe.waitForConnected(timeout > 0 ? timeout * 1000 : 0);
    probe.abort();
    return connected;
}

bool simple_net_connection::reconnect()
{
    return reconnect(false);
}

bool simple_net_connection::reconnect(bool silentMode)
{
    if (is_connected())
        cr_simple_net_close(socket);
    markNotConnected();

    const uint32_t fresh = cr_simple_net_connect_to(ipString.c_str(), portString.c_str());
    if (fresh != CR_INVALID_SOCKET) {
        if (op) {
            socket = fresh;
            cr_simple_net_op_init(op.get());
            op->word0 = 0;
            op->socket = socket;
            return true;
        }
        // Without an operation record the socket cannot be used at all.
        crWarning("simple_net_connection::reconnect: error - missing OP");
        cr_simple_net_close(fresh);
    }

    warn("Error: Establishing connection to pixelprocession software at " + address() + " failed!");
    if (!silentMode)
        showDialog(QString::fromLatin1(kCommunicationErrorText),
                   QString::fromLatin1(kCommunicationErrorCaption), DialogButtons::Ok,
                   DialogIcon::Error);
    return false;
}

void simple_net_connection::begin_command()
{
    command_ = Command::Starting;
    if (op)
        cr_simple_net_end_exchange(op.get());
}

void simple_net_connection::end_command()
{
    command_ = Command::None;
    if (op)
        cr_simple_net_end_exchange(op.get());
}

bool simple_net_connection::sendPart(const SendTexts &texts, const std::function<int()> &write,
                                     const std::function<bool(int)> &succeeded,
                                     const std::function<std::string(int)> &writeError)
{
    if (command_ == Command::Failed) {
        warn(std::string(texts.notConnectedPrefix) + ": an earlier part of the command to " +
             address() + " failed, not sent");
        return false;
    }
    // A reconnect here would put this part on a new connection without the
    // command it belongs to, where it would be read as a command of its own.
    std::string why;
    int result = -1;
    if (!is_connected()) {
        why = "not connected to " + address();
    } else if (cr_simple_net_peer_closed(socket) != 0) {
        why = "connection " + address() + " closed by the service";
    } else if (cr_simple_net_check_for_data(socket) > 0) {
        why = "unread data waiting on connection " + address() + ", connection out of step";
    } else {
        result = write();
        if (succeeded(result))
            return true;
        why = writeError(result);
    }
    warn(std::string(texts.writeAbortPrefix) + ": " + why +
         " in the middle of a command, command abandoned");
    command_ = Command::Failed;
    disconnect();
    return false;
}

bool simple_net_connection::send(const SendTexts &texts, const std::function<int()> &write,
                                 const std::function<bool(int)> &succeeded,
                                 const std::function<std::string(int)> &writeError)
{
    if (command_ == Command::Sending || command_ == Command::Failed)
        return sendPart(texts, write, succeeded, writeError);
    // The first part of a command: on success the rest follows on this
    // connection; on failure the rest is not sent.
    const bool first = command_ == Command::Starting;
    const bool sent = sendAlone(texts, write, succeeded, writeError);
    if (first)
        command_ = sent ? Command::Sending : Command::Failed;
    return sent;
}

bool simple_net_connection::sendAlone(const SendTexts &texts, const std::function<int()> &write,
                                      const std::function<bool(int)> &succeeded,
                                      const std::function<std::string(int)> &writeError)
{
    if (!is_connected()) {
        warn(std::string(texts.retryPrefix) + ": not connected to " + address() +
             ", trying to reconnect...");
        reconnect(false);
    }
    if (!is_connected()) {
        warn(std::string(texts.notConnectedPrefix) + ": not connected to " + address());
        return false;
    }

    // A connection the service has closed counts as a failed first write
    // (reported with the library's usual failure result, -1).
    const bool closed = cr_simple_net_peer_closed(socket) != 0;
    // Bytes that wait before anything is sent were read by nobody: a reply
    // that came after its reader gave up, or a word the service sent after a
    // command that has no reply. The stream is out of step (they would be
    // read as the reply to this command), so the value goes out on a new
    // connection instead.
    const bool unread = !closed && cr_simple_net_check_for_data(socket) > 0;
    int result = -1;
    if (unread) {
        warn(std::string(texts.writeRetryPrefix) + ": unread data waiting on connection " +
             address() + ", connection out of step, trying to reconnect.");
    } else {
        if (!closed) {
            result = write();
            if (succeeded(result))
                return true;
        }
        warn(std::string(texts.writeRetryPrefix) + ": " + writeError(result) +
             ", trying to reconnect.");
    }
    reconnect(false);
    // Written once more whether or not the reconnect worked; after a failed
    // one the record holds no socket and the write fails at once.
    result = write();
    if (succeeded(result))
        return true;
    warn(std::string(texts.writeAbortPrefix) + ": " + writeError(result) + texts.abortEnding);
    // A value that went out only in part leaves the connection out of step
    // as well: the next send starts on a new one.
    disconnect();
    return false;
}

namespace {

// Write-error text "error writing N bytes to connection ip:port".
std::function<std::string(int)> bytesError(int bytes, const std::string &address)
{
    return [bytes, address](int) {
        return "error writing " + std::to_string(bytes) + " bytes to connection " + address;
    };
}

std::function<std::string(int)> plainError(const std::string &address)
{
    return [address](int) { return "error writing to connection " + address; };
}

} // namespace

bool simple_net_connection::send_U4(uint32_t value)
{
    static const SendTexts texts{"cr_simple_net_send_U4", "cr_simple_net_send_U4",
                                 "cr_simple_net_send_U4", "cr_simple_net_send_U4", ", aborting."};
    return send(
        texts, [&] { return cr_simple_net_write_U4(op.get(), value); },
        [](int r) { return r == 4; }, bytesError(4, address()));
}

bool simple_net_connection::send_F4(float value)
{
    static const SendTexts texts{"cr_simple_net_send_F4", "cr_simple_net_send_F4",
                                 "cr_simple_net_send_F4", "cr_simple_net_send_F4", ", aborting."};
    return send(
        texts, [&] { return cr_simple_net_write_F4(op.get(), value); },
        [](int r) { return r == 4; }, bytesError(4, address()));
}

bool simple_net_connection::send_V2F(const float *values)
{
    static const SendTexts texts{"cr_simple_net_send_V2F", "cr_simple_net_send_V2F",
                                 "cr_simple_net_send_V2F", "cr_simple_net_send_V2F", ", aborting."};
    return send(
        texts, [&] { return cr_simple_net_write_V2f(op.get(), values); },
        [](int r) { return r == 8; }, bytesError(8, address()));
}

bool simple_net_connection::send_V4F(const float *values)
{
    static const SendTexts texts{"cr_simple_net_send_V4F", "cr_simple_net_send_V4F",
                                 "cr_simple_net_send_V4F", "cr_simple_net_send_V4F", ", aborting."};
    return send(
        texts, [&] { return cr_simple_net_write_V4f(op.get(), values); },
        [](int r) { return r == 16; }, bytesError(16, address()));
}

bool simple_net_connection::send_str(const char *str)
{
    if (!str) {
        warn("cr_simple_net_send_str: no string to send to " + address());
        return false;
    }
    static const SendTexts texts{"cr_simple_net_send_str", "cr_simple_net_send_str",
                                 "cr_simple_net_send_str", "cr_simple_net_send_str", ""};
    const std::string text(str);
    const std::string where = address();
    return send(
        texts, [&] { return cr_simple_net_write_str(op.get(), str); },
        [&](int r) { return r >= 0 && static_cast<size_t>(r) == text.size() + 4; },
        [&](int r) {
            return "error writing string " + text + " to connection " + where +
                   ", result = " + std::to_string(r);
        });
}

bool simple_net_connection::send_ChunkFileNetBlock(const CRChunkBlock_s *block)
{
    static const SendTexts texts{"ChunkFileSendNetBlock", "ChunkFileSendNetBlock",
                                 "ChunkFileSendNetBlock", "ChunkFileSendNetBlock", ", aborting."};
    const std::string where = address();
    return send(
        texts, [&] { return crChunkFileSendNetBlock(op.get(), block); },
        [](int r) { return r >= 0; },
        [where](int) { return "error writing ChunkFileBlock to connection " + where; });
}

bool simple_net_connection::send_ChunkFileNet(const CRChunkFile_s *chunkfile)
{
    static const SendTexts texts{"ChunkFileSendNet", "ChunkFileSendNet", "ChunkFileSendNet",
                                 "ChunkFileSendNet", ", aborting."};
    return send(
        texts, [&] { return crChunkFileSendNet(op.get(), chunkfile); },
        [](int r) { return r <= 0; }, plainError(address()));
}

bool simple_net_connection::send_ChunkFile(const CRChunkFile_s *chunkfile, const char *filename)
{
    // This send names itself differently in each of its warnings.
    static const SendTexts texts{"ChunkFileSend", "crSendChunkfile", "Send_ChunkFile",
                                 "SendChunkFile", ", aborting."};
    return send(
        texts, [&] { return crSendChunkfile(op.get(), chunkfile, filename); },
        [](int r) { return r <= 0; }, plainError(address()));
}

bool simple_net_connection::send_Directory(const char *directory)
{
    static const SendTexts texts{"send_Directory", "send_Directory", "send_Directory",
                                 "send_Directory", ", aborting."};
    return send(
        texts, [&] { return crSendDirectory(op.get(), directory); }, [](int r) { return r <= 0; },
        plainError(address()));
}

void simple_net_connection::warnNotConnected(const char *prefix) const
{
    warn(std::string(prefix) + ": not connected to " + address());
}

void simple_net_connection::beginRead()
{
    op->error = 0;
    // The reply of a command: its reads share one deadline from the first.
    if (command_ != Command::None && op->exchangeStart == 0)
        cr_simple_net_begin_exchange(op.get());
}

bool simple_net_connection::readFailed(const char *prefix)
{
    if (op->error == 0)
        return false;
    // Whatever the service still sends belongs to this exchange; closing
    // keeps it from being read as the reply to the next command.
    warn(std::string(prefix) + ": error reading from connection " + address() +
         ", connection closed");
    disconnect();
    return true;
}

uint32_t simple_net_connection::read_U4()
{
    uint32_t value = 0;
    read_U4(value);
    return value;
}

bool simple_net_connection::read_U4(uint32_t &value)
{
    value = 0;
    if (!is_connected()) {
        warnNotConnected("cr_simple_net_read_U4");
        return false;
    }
    beginRead();
    const uint32_t word = cr_simple_net_read_U4(op.get());
    if (readFailed("cr_simple_net_read_U4"))
        return false;
    value = word;
    return true;
}

uint32_t simple_net_connection::read_str(char **str, size_t *length)
{
    if (str)
        *str = nullptr;
    if (length)
        *length = 0;
    if (!is_connected()) {
        warnNotConnected("cr_simple_net_read_str");
        return 0;
    }
    beginRead();
    size_t bytes = 0;
    const int result = cr_simple_net_read_str(op.get(), str, &bytes);
    if (readFailed("cr_simple_net_read_str") || result == 0) {
        if (str) {
            crFree(*str);
            *str = nullptr;
        }
        return 0;
    }
    if (length)
        *length = bytes;
    return static_cast<uint32_t>(result);
}

CRChunkFile_s *simple_net_connection::read_ChunkFileNet()
{
    if (!is_connected()) {
        warnNotConnected("read_ChunkFileNet");
        return nullptr;
    }
    beginRead();
    CRChunkFile_s *file = crChunkFileRecvNet(op.get());
    if (readFailed("read_ChunkFileNet") || !file) {
        crChunkFileFree(file);
        return nullptr;
    }
    return file;
}

bool simple_net_connection::receive_Directory(const char *directory)
{
    if (!is_connected()) {
        warnNotConnected("receive_Directory");
        return false;
    }
    beginRead();
    const int result = crReceiveDirectory(op.get(), directory);
    return !readFailed("receive_Directory") && result >= 0;
}

bool simple_net_connection::check_for_data()
{
    if (!is_connected()) {
        warnNotConnected("check_for_data");
        return false;
    }
    return cr_simple_net_check_for_data(socket) > 0;
}
