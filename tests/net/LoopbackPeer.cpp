/*
 * Test-side network peers on the loopback interface. Listener binds a TCP socket to a port the
 * system picks and hands out a Connection for each client it accepts, UdpReceiver does the same
 * for datagrams, and unusedPort returns a port number that was free a moment ago. A Connection
 * owns its descriptor, and moving it passes ownership on and leaves the source at -1. Every wait
 * goes through poll with a limit, so a silent or vanished client yields nullopt or an empty
 * Connection instead of a hang. u4Bytes and readU4 encode and decode four-byte integers least
 * significant byte first.
 */
#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace testpeer {

namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the system choose the port at bind time.
sockaddr_in loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Reads back the port the system actually bound, which differs from 0 after binding to port 0.
uint16_t boundPort(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0)
        throw std::runtime_error("getsockname failed");
    return ntohs(a.sin_port);
}

// Closes the socket when bind fails so the descriptor does not leak with the exception.
int bindLoopback(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    if (fd < 0)
        throw std::runtime_error("socket failed");
    const sockaddr_in a = loopback(0);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        throw std::runtime_error("bind failed");
    }
    return fd;
}

// 1 readable, 0 limit passed, -1 error.
int waitReadable(int fd, int limitMs)
{
    // Returns 1 when readable, 0 when the limit passed, -1 on error; an interrupted poll is
    // retried with the full limit again.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, limitMs);
        if (r < 0 && errno == EINTR)
            continue;
        return r > 0 ? 1 : r;
    }
}

} // namespace

// Least significant byte first: 0x01020304 becomes the bytes 04 03 02 01.
std::string u4Bytes(uint32_t value)
{
    std::string b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return b;
}

Connection::~Connection()
{
    close();
}

// The source is left at -1 so its destructor does not close the moved descriptor.
Connection::Connection(Connection &&other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

Connection &Connection::operator=(Connection &&other) noexcept
{
    // The self-check matters: closing first would otherwise close the descriptor about to be kept.
    if (this != &other) {
        close();
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

// One deadline spans all partial receives, and each recv is capped at the bytes still wanted, so
// nothing past size is consumed; a timeout, an early close or an error gives nullopt and drops the
// partial data.
std::optional<std::string> Connection::read(size_t size, int limitMs)
{
    if (fd_ < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string out;
    while (out.size() < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || waitReadable(fd_, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char buf[4096];
        const size_t want = std::min(sizeof buf, size - out.size());
        const ssize_t n = ::recv(fd_, buf, want, 0);
        if (n <= 0)
            return std::nullopt;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

std::optional<uint32_t> Connection::readU4(int limitMs)
{
    const auto b = read(4, limitMs);
    if (!b)
        return std::nullopt;
    uint32_t v = 0;
    // Walks from the last byte to the first: bytes 04 03 02 01 give 0x01020304.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>((*b)[i]);
    return v;
}

// Reads one byte at a time so nothing after the zero is consumed; each byte gets the full limitMs,
// so the whole string may take longer than one limit.
std::optional<std::string> Connection::readUntilZero(int limitMs)
{
    std::string out;
    for (;;) {
        const auto c = read(1, limitMs);
        if (!c)
            return std::nullopt;
        if ((*c)[0] == '\0')
            return out;
        out += *c;
    }
}

// Ends with the collected bytes when the peer closes or resets the connection; when the limit
// passes, nullopt is returned and the collected bytes are lost.
std::optional<std::string> Connection::readToEnd(int limitMs)
{
    if (fd_ < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    std::string out;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || waitReadable(fd_, static_cast<int>(left)) <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n < 0)
            return errno == ECONNRESET ? std::optional<std::string>(out) : std::nullopt;
        if (n == 0)
            return out;
        out.append(buf, static_cast<size_t>(n));
    }
}

// Loops over partial sends; MSG_NOSIGNAL makes sending to a closed peer return an error instead of
// raising SIGPIPE; a closed Connection gives false.
bool Connection::write(const std::string &bytes)
{
    size_t done = 0;
    while (fd_ >= 0 && done < bytes.size()) {
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return fd_ >= 0;
}

bool Connection::writeU4(uint32_t value)
{
    return write(u4Bytes(value));
}

bool Connection::readable(int waitMs) const
{
    return fd_ >= 0 && waitReadable(fd_, waitMs) > 0;
}

void Connection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// SO_LINGER with a zero timeout makes close send a reset instead of an orderly end, which the
// other side sees as ECONNRESET.
void Connection::reset()
{
    if (fd_ < 0)
        return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

Listener::Listener()
{
    // Bound to port 0 with a backlog of 16; the chosen port is read back for the tests.
    fd_ = bindLoopback(SOCK_STREAM);
    if (::listen(fd_, 16) != 0)
        throw std::runtime_error("listen failed");
    port_ = boundPort(fd_);
}

Listener::~Listener()
{
    close();
}

Connection Listener::accept(int limitMs)
{
    // Waiting first keeps accept from blocking forever; with nothing pending in time an empty
    // Connection is returned.
    if (fd_ < 0 || waitReadable(fd_, limitMs) <= 0)
        return Connection();
    const int c = ::accept(fd_, nullptr, nullptr);
    return Connection(c);
}

bool Listener::pending(int waitMs) const
{
    return fd_ >= 0 && waitReadable(fd_, waitMs) > 0;
}

void Listener::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

uint16_t unusedPort()
{
    // The socket is closed before returning, so the port is free but may be taken by someone else
    // before it is used.
    const int fd = bindLoopback(SOCK_STREAM);
    const uint16_t port = boundPort(fd);
    ::close(fd);
    return port;
}

UdpReceiver::UdpReceiver()
{
    fd_ = bindLoopback(SOCK_DGRAM);
    port_ = boundPort(fd_);
}

UdpReceiver::~UdpReceiver()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns one datagram per call; a datagram longer than 2048 bytes is cut to the buffer size.
std::optional<std::string> UdpReceiver::receive(int waitMs)
{
    if (waitReadable(fd_, waitMs) <= 0)
        return std::nullopt;
    char buf[2048];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0)
        return std::nullopt;
    return std::string(buf, static_cast<size_t>(n));
}

} // namespace testpeer
