/*
 * Talks to a tracking controller over two sockets: a UDP data socket bound once at construction,
 * and a TCP command connection opened on first use and reused while it stays connected. Any
 * failure to send or to read a full answer drops the command connection, so the next command
 * connects afresh. A command is sent with its terminating zero, and the answer is read byte by
 * byte up to the controller's zero, under one deadline. The factory functions build a client only
 * when a host and data port are configured. ShutdownTrackingSystem sends the shutdown command and
 * shows an error dialog when it fails.
 */
#include "DTrackSDK.h"

#include "DialogService.h"
#include "TcpByteStream.h"
#include "panoryx.h"

#include <crutil/crutil.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

namespace {

const char *const kShutdownFailedText =
    "System is not able to shutdown DTrack!\n\nPlease make sure that the network is up!";
const char *const kShutdownFailedCaption = "Communication Error (DTrack Shutdown)";

// Longest answer taken from the controller; a longer one is a broken stream.
constexpr size_t kMaxAnswer = 64 * 1024;

} // namespace

DTrackSDK::DTrackSDK(const std::string &host, uint16_t dataPort, uint16_t commandPort)
    : host_(host), commandPort_(commandPort), data_(std::make_unique<QUdpSocket>())
{
    // When binding fails, data_ is reset, so isLocalDataPortValid() reports false and
    // getDataPort() reports 0. A data port of 0 lets the system choose, and getDataPort() then
    // gives the chosen port.
    if (!data_->bind(QHostAddress::AnyIPv4, dataPort)) {
        crWarning("DTrackSDK: cannot open the UDP data port %u: %s", unsigned(dataPort),
                  data_->errorString().toLocal8Bit().constData());
        data_.reset();
    }
}

DTrackSDK::~DTrackSDK()
{
    dropConnection();
}

bool DTrackSDK::isLocalDataPortValid() const
{
    return data_ != nullptr;
}

uint16_t DTrackSDK::getDataPort() const
{
    return data_ ? data_->localPort() : 0;
}

void DTrackSDK::setLimits(int connectMs, int answerMs)
{
    connectLimitMs_ = connectMs;
    answerLimitMs_ = answerMs;
}

// abort closes at once and discards unsent data; with no socket this does nothing.
void DTrackSDK::dropConnection()
{
    if (command_) {
        command_->abort();
        command_.reset();
    }
}

// Only a socket in ConnectedState is reused; any other socket is replaced by a new one, and a
// failed connect leaves command_ empty.
bool DTrackSDK::ensureConnected()
{
    if (command_ && command_->state() == QAbstractSocket::ConnectedState)
        return true;
    dropConnection();
    command_ = std::make_unique<QTcpSocket>();
    if (tcpbytes::connect(*command_, host_, commandPort_, connectLimitMs_))
        return true;
    crWarning("DTrackSDK: cannot connect to the controller at %s:%u", host_.c_str(),
              unsigned(commandPort_));
    dropConnection();
    return false;
}

// Returns true only for the exact answer "dtrack2 ok". Any other complete answer returns false but
// keeps the connection, while a send or read failure drops it. The answer is cleared first, so
// after a failure before a complete answer it is empty.
bool DTrackSDK::sendDTrack2Command(const std::string &command, std::string *answer)
{
    if (answer)
        answer->clear();
    if (!ensureConnected())
        return false;
    // The command with its terminating zero.
    if (!tcpbytes::write(*command_, command.c_str(), static_cast<qint64>(command.size()) + 1,
                         answerLimitMs_)) {
        crWarning("DTrackSDK: cannot send command \"%s\"", command.c_str());
        dropConnection();
        return false;
    }
    // The answer has one deadline, not one per byte.
    tcpbytes::ReplyDeadline deadline(answerLimitMs_);
    std::string text;
    for (;;) {
        const int byte = tcpbytes::readByte(*command_, deadline);
        // A negative byte or 65536 bytes read without a terminating zero both end the exchange;
        // the size test comes before the append, so the text never exceeds kMaxAnswer.
        if (byte < 0 || text.size() >= kMaxAnswer) {
            crWarning("DTrackSDK: no complete answer to command \"%s\"", command.c_str());
            dropConnection();
            return false;
        }
        if (byte == 0)
            break;
        text.push_back(static_cast<char>(byte));
    }
    if (answer)
        *answer = text;
    if (text == "dtrack2 ok")
        return true;
    crWarning("DTrackSDK: command \"%s\" answered \"%s\"", command.c_str(), text.c_str());
    return false;
}

std::unique_ptr<DTrackSDK> makeTrackingClient(const std::optional<std::string> &DTIP,
                                              int32_t DTPort, int32_t commandPort)
{
    // A missing or empty host, or a non-positive data port, means no client at all.
    if (!DTIP || DTIP->empty() || DTPort <= 0)
        return nullptr;
    // A command port outside 1 to 65535, for example 0, falls back to kDefaultDTrackCommandPort.
    const uint16_t command = commandPort >= 1 && commandPort <= 65535
                                 ? static_cast<uint16_t>(commandPort)
                                 : kDefaultDTrackCommandPort;
    return std::make_unique<DTrackSDK>(*DTIP, static_cast<uint16_t>(DTPort), command);
}

std::unique_ptr<DTrackSDK> makeTrackingClient(const panoryx &model)
{
    return makeTrackingClient(model.DTIP, model.DTPort, model.dtrackCommandPort);
}

bool ShutdownTrackingSystem(DTrackSDK *client)
{
    // With no client there is nothing to shut down, so this counts as success.
    if (!client)
        return true;
    if (client->sendDTrack2Command(kDTrackShutdownCommand))
        return true;
    showDialog(QString::fromLatin1(kShutdownFailedText),
               QString::fromLatin1(kShutdownFailedCaption), DialogButtons::Ok, DialogIcon::Error);
    return false;
}
