/*
 * Reads and writes the values of one command on a connection. Each reader checks the library's
 * error flag or its result and throws ProtocolError naming the value it wanted. Each writer first
 * releases the held event, so the event log shows a command before its reply goes out. hold() and
 * release() keep at most one pending event per Wire.
 */
#include "Protocol.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ppsim {

bool isPlainName(const std::string &name)
{
    // Rejects the empty name, names over 255 bytes and the two directory references before looking
    // at single bytes.
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    // Bytes are read as unsigned, so c < 0x20 catches NUL and the other control characters, while
    // bytes of 0x80 and above pass.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

namespace {

[[noreturn]] void readFailed(const char *what)
{
    throw ProtocolError(std::string("cannot read ") + what);
}

} // namespace

uint32_t Wire::u4(const char *what)
{
    uint32_t value = cr_simple_net_read_U4(connection_.op());
    if (connection_.op()->error)
        readFailed(what);
    return value;
}

float Wire::f4(const char *what)
{
    float value = cr_simple_net_read_F4(connection_.op());
    if (connection_.op()->error)
        readFailed(what);
    return value;
}

std::string Wire::str(const char *what)
{
    char *text = nullptr;
    // text is freed on the failure path before the throw and after the copy on success, so callers
    // only ever hold a std::string.
    if (!cr_simple_net_read_str(connection_.op(), &text) || connection_.op()->error || !text) {
        crFree(text);
        readFailed(what);
    }
    std::string out(text);
    crFree(text);
    return out;
}

ChunkBlockPtr Wire::block(const char *what)
{
    // A null result is the only failure that is checked; the smart pointer then owns the block and
    // frees it with crChunkBlockFree.
    CRChunkBlock_s *block = crChunkBlockRecvNet(connection_.op());
    if (!block)
        readFailed(what);
    return ChunkBlockPtr(block);
}

ChunkFilePtr Wire::chunkFile(const char *what)
{
    CRChunkFile_s *file = crChunkFileRecvNet(connection_.op());
    if (!file)
        readFailed(what);
    return ChunkFilePtr(file);
}

uint8_t Wire::byte(const char *what)
{
    // The one-byte services have no library encoding: plain reads with the
    // library's inactivity limit.
    int limit = crNetInactivityLimit();
    // A poll interrupted by a signal is retried. A timeout or poll error fails the read, and so
    // does a recv of 0 bytes (the peer closed) or any error other than EINTR.
    while (true) {
        pollfd p{connection_.fd(), POLLIN, 0};
        int n = ::poll(&p, 1, limit);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            readFailed(what);
        unsigned char value = 0;
        ssize_t got = ::recv(connection_.fd(), &value, 1, 0);
        if (got == 1)
            return value;
        if (got < 0 && errno == EINTR)
            continue;
        readFailed(what);
    }
}

void Wire::hold(Event event, EventLog *log)
{
    // Releasing first writes any event still held, so holding a second event never loses the
    // first.
    release();
    pending_ = std::move(event);
    log_ = log;
}

void Wire::release()
{
    // The event is written at most once: pending_ is reset whether or not a log was given.
    if (pending_ && log_)
        log_->write(*pending_);
    pending_.reset();
}

void Wire::sendU4(uint32_t value)
{
    release();
    if (cr_simple_net_write_U4(connection_.op(), value) != 4)
        throw ProtocolError("the client went away before the reply");
}

void Wire::sendStr(const std::string &text)
{
    release();
    // The code expects the text's length plus 4 bytes; any other count is taken to mean the peer
    // has gone.
    if (cr_simple_net_write_str(connection_.op(), text.c_str()) !=
        static_cast<int>(text.size()) + 4)
        throw ProtocolError("the client went away before the reply");
}

void Wire::sendChunkFile(const CRChunkFile_s *file)
{
    release();
    // Any positive result from crChunkFileSendNet is treated as a failure.
    if (crChunkFileSendNet(connection_.op(), file) > 0)
        throw ProtocolError("the client went away before the reply");
}

void Wire::sendBytes(const std::string &bytes)
{
    release();
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a closed peer an error return rather than SIGPIPE; a partial send
        // continues from where it stopped.
        ssize_t n =
            ::send(connection_.fd(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ProtocolError("the client went away before the reply");
        done += static_cast<size_t>(n);
    }
}

} // namespace ppsim
