// Simple-net connections: typed values, strings, chunk files and files over
// TCP, little-endian, with a defensive receive side.
//
// Every read waits for its next bytes with poll() and gives up after the
// inactivity limit; every write waits for room the same way, so neither a
// silent peer nor one that stops reading hangs the caller. Transport failures
// (refused, closed, timed out) are reported as info lines, since the callers
// warn about them in their own words; a peer that breaks the protocol (bad
// names, over-long lengths) gets a warning.
#include "crutil/crutil.h"
#include "crutil/crutil_testing.h"

#include "crutil/sigpipe_held.h"
#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#ifdef __linux__
#include <pthread.h>
#include <sys/sendfile.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using crutil::kMaxChunkText;
using crutil::kMaxDirectoryFiles;
using crutil::kMaxFileName;
using crutil::kMaxReceivedFile;
using crutil::kMaxString;

std::atomic<int> g_inactivityLimitMs{30000};
std::atomic<int> g_connectLimitMs{5000};
std::atomic<int> g_minimumRate{256 * 1024}; // bytes per second

#ifdef MSG_NOSIGNAL
constexpr int kSendFlags = MSG_NOSIGNAL | MSG_DONTWAIT;
#else
constexpr int kSendFlags = MSG_DONTWAIT; // SO_NOSIGPIPE is set on the socket instead
#endif

constexpr size_t kCopyBuffer = 64 * 1024;
// File bodies move in steps of up to 1 MiB; files from 64 KiB on go without a
// copy through memory where the system can (Linux: sendfile, splice).
constexpr size_t kFileStep = size_t(1) << 20;
constexpr uint64_t kZeroCopyFrom = 64 * 1024;

int socketOf(const cr_simple_net_op_t *op)
{
    if (!op || op->socket == CR_INVALID_SOCKET || op->socket > static_cast<uint32_t>(INT_MAX))
        return -1;
    return static_cast<int>(op->socket);
}

void fail(cr_simple_net_op_t *op)
{
    if (op)
        op->error = 1;
}

// The calling thread's wait bounds (crNetSetWaitBounds).
thread_local int t_stopFd = -1;
thread_local int64_t t_deadlineNs = 0;
std::atomic<CRNetThreadCheck> g_threadCheck{nullptr};

bool stopFired(int stopFd)
{
    if (stopFd < 0)
        return false;
    pollfd p{stopFd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// Waits until fd has one of events or timeoutMs passed: 1 ready, 0 timed out,
// -1 error (errno ECANCELED when the thread's stop fired). The thread's
// deadline shortens the wait.
int waitFor(int fd, short events, int timeoutMs)
{
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(crNetBoundedWait(std::max(timeoutMs, 0)));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p[2] = {{fd, events, 0}, {t_stopFd, POLLIN, 0}};
        const nfds_t count = t_stopFd >= 0 ? 2 : 1;
        const int r = ::poll(p, count, static_cast<int>(std::max<long long>(left, 0)));
        if (r > 0 && count == 2 && (p[1].revents & POLLIN)) {
            errno = ECANCELED;
            return -1;
        }
        if (r > 0)
            return (p[0].revents & POLLNVAL) ? -1 : 1;
        if (r == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

std::string peerName(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (fd < 0 || ::getpeername(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return "connection";
    char host[INET6_ADDRSTRLEN] = "";
    unsigned port = 0;
    if (addr.ss_family == AF_INET) {
        auto *a = reinterpret_cast<sockaddr_in *>(&addr);
        ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        port = ntohs(a->sin_port);
    } else if (addr.ss_family == AF_INET6) {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&addr);
        ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        port = ntohs(a->sin6_port);
    } else {
        return "connection";
    }
    return std::string(host) + ":" + std::to_string(port);
}

// The moment by which a value of size bytes, begun at start, must be
// complete: the inactivity limit plus its size at the minimum rate. Without
// it a peer that sends one byte just inside the inactivity limit would hold
// a read for ever. Inside an exchange the value also counts towards the
// exchange's bytes, and the exchange's deadline applies when it comes first.
Clock::time_point valueDeadline(cr_simple_net_op_t *op, Clock::time_point start, uint64_t size)
{
    const auto limit = std::chrono::milliseconds(g_inactivityLimitMs.load());
    const auto own = start + limit + std::chrono::milliseconds(crNetTransferTimeMs(size));
    if (!op || op->exchangeStart == 0)
        return own;
    op->exchangeBytes += size;
    const auto exchange = Clock::time_point(std::chrono::nanoseconds(op->exchangeStart)) + limit +
                          std::chrono::milliseconds(crNetTransferTimeMs(op->exchangeBytes));
    return std::min(own, exchange);
}

void reportLate(int fd)
{
    crInfo("simple-net: %s: value not complete in time (%d ms plus %d bytes/s), read abandoned",
           peerName(fd).c_str(), g_inactivityLimitMs.load(), g_minimumRate.load());
}

// Sends all bytes; false (and op->error) on failure.
// Waits until the connection takes data, at most the inactivity limit and not
// past the value's deadline; false (after saying why) when it gives up.
bool awaitWritable(int fd, Clock::time_point deadline)
{
    const int limit = g_inactivityLimitMs.load();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int r =
        left > 0
            ? waitFor(fd, POLLOUT,
                      static_cast<int>(std::min<long long>(left, static_cast<long long>(limit))))
            : 0;
    if (r > 0)
        return true;
    if (r < 0)
        crInfo("simple-net: %s: write failed: %s", peerName(fd).c_str(), std::strerror(errno));
    else if (Clock::now() >= deadline)
        crInfo("simple-net: %s: value not taken in time (%d ms plus %d bytes/s), write abandoned",
               peerName(fd).c_str(), limit, g_minimumRate.load());
    else
        crInfo("simple-net: %s: peer took no data for %d ms, write abandoned",
               peerName(fd).c_str(), limit);
    return false;
}

// Writes all bytes, complete by deadline; false (and op->error) on failure.
bool sendAll(cr_simple_net_op_t *op, const void *data, size_t size, Clock::time_point deadline)
{
    crNetCheckThread("simple-net write");
    const int fd = socketOf(op);
    if (fd < 0) {
        fail(op);
        return false;
    }
    auto *p = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::send(fd, p, size, kSendFlags);
        if (n > 0) {
            p += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (awaitWritable(fd, deadline))
                continue;
        } else {
            crInfo("simple-net: %s: write failed: %s", peerName(fd).c_str(),
                   n < 0 ? std::strerror(errno) : "nothing written");
        }
        fail(op);
        return false;
    }
    return true;
}

// A value of its own: a write is bounded like a read. The peer must take it
// within the inactivity limit plus its size at the minimum rate, and inside
// an exchange its bytes count towards the exchange's one deadline.
bool sendAll(cr_simple_net_op_t *op, const void *data, size_t size)
{
    return sendAll(op, data, size, valueDeadline(op, Clock::now(), size));
}

// Writes all bytes into a received file; false (and op->error) on failure.
bool writeAll(cr_simple_net_op_t *op, int fd, const char *p, size_t size)
{
    while (size > 0) {
        const ssize_t w = ::write(fd, p, size);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            crWarning("simple-net: cannot write a received file: %s",
                      w < 0 ? std::strerror(errno) : "nothing written");
            fail(op);
            return false;
        }
        p += w;
        size -= static_cast<size_t>(w);
    }
    return true;
}

// Waits until fd has data, at most the inactivity limit and not past the
// value's deadline; false (and op->error) when it gives up.
bool awaitData(cr_simple_net_op_t *op, int fd, Clock::time_point deadline)
{
    const int limit = g_inactivityLimitMs.load();
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int r =
        left > 0
            ? waitFor(fd, POLLIN,
                      static_cast<int>(std::min<long long>(left, static_cast<long long>(limit))))
            : 0;
    if (r > 0)
        return true;
    if (r < 0)
        crInfo("simple-net: read failed: %s", std::strerror(errno));
    else if (Clock::now() >= deadline)
        reportLate(fd);
    else
        crInfo("simple-net: %s: no data for %d ms, read abandoned", peerName(fd).c_str(), limit);
    fail(op);
    return false;
}

// Reads what has arrived, at least one byte and at most size (> 0); false
// (and op->error) after the inactivity limit without a byte, when the value
// is not complete by its deadline, or when the peer closes. The socket is
// asked first and waited on only when it has nothing.
bool recvSome(cr_simple_net_op_t *op, void *data, size_t size, Clock::time_point deadline,
              size_t &got)
{
    const int fd = socketOf(op);
    if (fd < 0) {
        fail(op);
        return false;
    }
    for (;;) {
        if (Clock::now() >= deadline) {
            reportLate(fd);
            fail(op);
            return false;
        }
        const ssize_t n = ::recv(fd, data, size, MSG_DONTWAIT);
        if (n > 0) {
            got = static_cast<size_t>(n);
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!awaitData(op, fd, deadline))
                return false;
            continue;
        }
        crInfo("simple-net: %s: %s", peerName(fd).c_str(),
               n == 0 ? "connection closed by the peer in the middle of a value"
                      : std::strerror(errno));
        fail(op);
        return false;
    }
}

// Reads exactly size bytes, complete by deadline; false (and op->error) on
// failure.
bool recvAll(cr_simple_net_op_t *op, void *data, size_t size, Clock::time_point deadline)
{
    crNetCheckThread("simple-net read");
    auto *p = static_cast<char *>(data);
    while (size > 0) {
        size_t got = 0;
        if (!recvSome(op, p, size, deadline, got))
            return false;
        p += got;
        size -= got;
    }
    return true;
}

// A value of its own: bounded from now.
bool recvAll(cr_simple_net_op_t *op, void *data, size_t size)
{
    return recvAll(op, data, size, valueDeadline(op, Clock::now(), size));
}

void putU4(unsigned char *b, uint32_t v)
{
    b[0] = static_cast<unsigned char>(v);
    b[1] = static_cast<unsigned char>(v >> 8);
    b[2] = static_cast<unsigned char>(v >> 16);
    b[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t getU4(const unsigned char *b)
{
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

uint32_t floatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

float bitsFloat(uint32_t u)
{
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

bool sendU4(cr_simple_net_op_t *op, uint32_t v)
{
    unsigned char b[4];
    putU4(b, v);
    return sendAll(op, b, 4);
}

bool recvU4(cr_simple_net_op_t *op, uint32_t &v)
{
    unsigned char b[4];
    if (!recvAll(op, b, 4))
        return false;
    v = getU4(b);
    return true;
}

bool recvU8(cr_simple_net_op_t *op, uint64_t &v)
{
    unsigned char b[8];
    if (!recvAll(op, b, 8))
        return false;
    v = uint64_t(getU4(b)) | uint64_t(getU4(b + 4)) << 32;
    return true;
}

// A length-prefixed byte run of at most maxLength bytes.
bool recvLengthPrefixed(cr_simple_net_op_t *op, size_t maxLength, const char *what,
                        std::string &out)
{
    const auto start = Clock::now();
    uint32_t n = 0;
    if (!recvU4(op, n))
        return false;
    if (n > maxLength) {
        crWarning("simple-net: %s: announced %s of %u bytes is over the limit of %zu bytes",
                  peerName(socketOf(op)).c_str(), what, n, maxLength);
        fail(op);
        return false;
    }
    // Memory grows with the bytes that arrived, never ahead of them by more
    // than one step: a peer announcing a large value and sending nothing
    // costs no more than that step.
    constexpr size_t kGrowthStep = size_t(1) << 20;
    const auto deadline = valueDeadline(op, start, uint64_t(n) + 4);
    out.clear();
    while (out.size() < n) {
        const size_t have = out.size();
        out.resize(have + std::min(kGrowthStep, n - have));
        if (!recvAll(op, out.data() + have, out.size() - have, deadline))
            return false;
    }
    return true;
}

bool sendLengthPrefixed(cr_simple_net_op_t *op, const std::string &text)
{
    unsigned char b[4];
    putU4(b, static_cast<uint32_t>(text.size()));
    if (text.size() <= kCopyBuffer) { // one segment for small values
        std::string buf(reinterpret_cast<char *>(b), 4);
        buf += text;
        return sendAll(op, buf.data(), buf.size());
    }
    return sendAll(op, b, 4) && sendAll(op, text.data(), text.size());
}

char *copyToMalloc(const std::string &s)
{
    auto *p = static_cast<char *>(std::malloc(s.size() + 1));
    if (!p)
        return nullptr;
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

bool isPlainName(const std::string &name)
{
    if (name.empty() || name.size() > kMaxFileName || name == "." || name == "..")
        return false;
    for (char c : name)
        if (c == '/' || c == '\\' || c == '\0' || c == ':')
            return false;
    return true;
}

std::string printableName(const std::string &name)
{
    std::string out;
    for (unsigned char c : name.substr(0, 80)) {
        if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return name.size() > 80 ? out + "..." : out;
}

// A received file name; the bytes are only read when the length is plausible.
bool recvPlainName(cr_simple_net_op_t *op, std::string &name)
{
    const auto start = Clock::now();
    uint32_t n = 0;
    if (!recvU4(op, n))
        return false;
    if (n == 0 || n > kMaxFileName) {
        crWarning("simple-net: %s: file name of %u bytes refused (1 to %zu allowed)",
                  peerName(socketOf(op)).c_str(), n, kMaxFileName);
        fail(op);
        return false;
    }
    name.resize(n);
    if (!recvAll(op, name.data(), n, valueDeadline(op, start, uint64_t(n) + 4)))
        return false;
    if (!isPlainName(name)) {
        crWarning("simple-net: %s: file name '%s' refused: not a plain file name",
                  peerName(socketOf(op)).c_str(), printableName(name).c_str());
        fail(op);
        return false;
    }
    return true;
}

// How a zero-copy transfer of a file body ended. Fallback: the kernel cannot
// move these bytes without a copy through memory; what moved so far is done,
// and the rest goes the ordinary way.
enum class BodyStep { Done, Failed, Fallback };

std::atomic<bool> g_zeroCopy{true};

#ifdef __linux__
// O_NONBLOCK on a socket while this lives. sendfile and splice take no
// per-call "do not wait" for the socket, so without it they could wait inside
// the kernel past the inactivity limit; every wait is done by poll instead.
class NonBlockingWhile {
public:
    explicit NonBlockingWhile(int fd) : fd_(fd), flags_(::fcntl(fd, F_GETFL))
    {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK) &&
            ::fcntl(fd_, F_SETFL, flags_ | O_NONBLOCK) != 0)
            flags_ = -1; // not set: the caller goes the ordinary way
    }
    ~NonBlockingWhile()
    {
        if (flags_ >= 0 && !(flags_ & O_NONBLOCK))
            ::fcntl(fd_, F_SETFL, flags_);
    }
    NonBlockingWhile(const NonBlockingWhile &) = delete;
    NonBlockingWhile &operator=(const NonBlockingWhile &) = delete;
    bool ok() const { return flags_ >= 0; }

private:
    int fd_;
    int flags_;
};

bool cannotMoveWithoutCopy(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The next left bytes of fd (from its position) to the connection by sendfile:
// from the page cache straight to the socket.
BodyStep sendfileBody(cr_simple_net_op_t *op, int sock, int fd, const std::string &name,
                      uint64_t &left, Clock::time_point deadline)
{
    NonBlockingWhile nonBlocking(sock);
    if (!nonBlocking.ok())
        return BodyStep::Fallback;
    crutil::SigpipeHeld sigpipeHeld;
    while (left > 0) {
        const ssize_t n =
            ::sendfile(sock, fd, nullptr, static_cast<size_t>(std::min<uint64_t>(left, kFileStep)));
        if (n > 0) {
            left -= static_cast<uint64_t>(n);
            continue;
        }
        if (n == 0) {
            crWarning("simple-net: %s shrank or could not be read while being sent", name.c_str());
            fail(op);
            return BodyStep::Failed;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (awaitWritable(sock, deadline))
                continue;
        } else if (cannotMoveWithoutCopy(errno)) {
            return BodyStep::Fallback;
        } else {
            crInfo("simple-net: %s: write failed: %s", peerName(sock).c_str(),
                   std::strerror(errno));
        }
        fail(op);
        return BodyStep::Failed;
    }
    return BodyStep::Done;
}

// Copies count bytes that wait in a pipe to fd through memory.
bool copyFromPipe(cr_simple_net_op_t *op, int pipeRead, int fd, size_t count)
{
    std::vector<char> buf(count);
    size_t have = 0;
    while (have < count) {
        const ssize_t n = ::read(pipeRead, buf.data() + have, count - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            crWarning("simple-net: cannot write a received file: %s",
                      n < 0 ? std::strerror(errno) : "bytes lost");
            fail(op);
            return false;
        }
        have += static_cast<size_t>(n);
    }
    return writeAll(op, fd, buf.data(), count);
}

// The next left bytes of the connection into fd through a pipe: the socket's
// buffers are handed to the pipe and copied once, into the file. Never takes
// more than left bytes from the connection.
BodyStep spliceBody(cr_simple_net_op_t *op, int sock, int fd, uint64_t &left,
                    Clock::time_point deadline)
{
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        return BodyStep::Fallback;
    // A larger pipe moves more per step; the system may refuse, and the
    // default size works as well.
    ::fcntl(pipeEnds[1], F_SETPIPE_SZ, static_cast<int>(kFileStep));
    const int pipeSize = ::fcntl(pipeEnds[1], F_GETPIPE_SZ);
    const size_t step = pipeSize > 0 ? static_cast<size_t>(pipeSize) : size_t(65536);
    BodyStep result = BodyStep::Done;
    {
        NonBlockingWhile nonBlocking(sock);
        if (!nonBlocking.ok())
            result = BodyStep::Fallback;
        bool waited = false; // since the last bytes moved
        while (result == BodyStep::Done && left > 0) {
            if (Clock::now() >= deadline) {
                reportLate(sock);
                fail(op);
                result = BodyStep::Failed;
                break;
            }
            const ssize_t n = ::splice(sock, nullptr, pipeEnds[1], nullptr,
                                       static_cast<size_t>(std::min<uint64_t>(left, step)),
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n == 0) {
                crInfo("simple-net: %s: connection closed by the peer in the middle of a value",
                       peerName(sock).c_str());
                fail(op);
                result = BodyStep::Failed;
                break;
            }
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    // The pipe is empty here, so it is the connection that has
                    // nothing. Readable and still nothing (an urgent byte
                    // stops a splice): the rest goes the ordinary way.
                    if (waited) {
                        result = BodyStep::Fallback;
                        break;
                    }
                    if (!awaitData(op, sock, deadline))
                        result = BodyStep::Failed;
                    waited = true;
                    continue;
                }
                if (cannotMoveWithoutCopy(errno)) {
                    result = BodyStep::Fallback;
                    break;
                }
                crInfo("simple-net: read failed: %s", std::strerror(errno));
                fail(op);
                result = BodyStep::Failed;
                break;
            }
            waited = false;
            left -= static_cast<uint64_t>(n);
            // Empty the pipe into the file before the next step.
            size_t inPipe = static_cast<size_t>(n);
            while (inPipe > 0) {
                const ssize_t w =
                    ::splice(pipeEnds[0], nullptr, fd, nullptr, inPipe, SPLICE_F_MOVE);
                if (w > 0) {
                    inPipe -= static_cast<size_t>(w);
                    continue;
                }
                if (w < 0 && errno == EINTR)
                    continue;
                if (w < 0 && cannotMoveWithoutCopy(errno)) {
                    // This file system takes no splice: the bytes already
                    // taken go through memory, the rest the ordinary way.
                    result = copyFromPipe(op, pipeEnds[0], fd, inPipe) ? BodyStep::Fallback
                                                                       : BodyStep::Failed;
                    break;
                }
                crWarning("simple-net: cannot write a received file: %s",
                          w < 0 ? std::strerror(errno) : "nothing written");
                fail(op);
                result = BodyStep::Failed;
                break;
            }
        }
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return result;
}
#endif

// Sends the size bytes of fd from its position, in steps of up to kFileStep.
bool sendFileBody(cr_simple_net_op_t *op, int fd, const std::string &name, uint64_t size)
{
    // One value: the whole body is bounded by the limit plus its size at the
    // minimum rate.
    const Clock::time_point deadline = valueDeadline(op, Clock::now(), size);
    uint64_t left = size;
#ifdef __linux__
    const int sock = socketOf(op);
    if (sock >= 0 && size >= kZeroCopyFrom && g_zeroCopy.load()) {
        const BodyStep step = sendfileBody(op, sock, fd, name, left, deadline);
        if (step != BodyStep::Fallback)
            return step == BodyStep::Done;
    }
#endif
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(left, kFileStep)));
    while (left > 0) {
        const ssize_t n = ::read(fd, buf.data(), std::min<uint64_t>(left, buf.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The announced size can no longer be kept: the stream is out of step.
            crWarning("simple-net: %s shrank or could not be read while being sent", name.c_str());
            fail(op);
            return false;
        }
        if (!sendAll(op, buf.data(), static_cast<size_t>(n), deadline))
            return false;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

// Receives the size bytes of a file's body into fd as they arrive, in steps
// of up to kFileStep; the whole body must be complete by deadline.
bool recvFileBody(cr_simple_net_op_t *op, int fd, uint64_t size, Clock::time_point deadline)
{
    uint64_t left = size;
#ifdef __linux__
    const int sock = socketOf(op);
    if (sock >= 0 && size >= kZeroCopyFrom && g_zeroCopy.load()) {
        const BodyStep step = spliceBody(op, sock, fd, left, deadline);
        if (step != BodyStep::Fallback)
            return step == BodyStep::Done;
    }
#endif
    std::vector<char> buf(static_cast<size_t>(std::min<uint64_t>(left, kFileStep)));
    while (left > 0) {
        size_t got = 0;
        if (!recvSome(op, buf.data(), static_cast<size_t>(std::min<uint64_t>(left, buf.size())),
                      deadline, got) ||
            !writeAll(op, fd, buf.data(), got))
            return false;
        left -= got;
    }
    return true;
}

// Sends one entry: name, 8-byte size, bytes. fd is an open regular file.
bool sendFileEntry(cr_simple_net_op_t *op, int fd, const std::string &name)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        crWarning("simple-net: %s is not a regular file, not sent", name.c_str());
        return false;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Name and size in one segment.
    unsigned char header[4 + kMaxFileName + 8];
    putU4(header, static_cast<uint32_t>(name.size()));
    std::memcpy(header + 4, name.data(), name.size());
    putU4(header + 4 + name.size(), static_cast<uint32_t>(size));
    putU4(header + 8 + name.size(), static_cast<uint32_t>(size >> 32));
    return sendAll(op, header, name.size() + 12) && sendFileBody(op, fd, name, size);
}

// The announced size of a received file, checked before a byte of it is read.
bool recvFileSize(cr_simple_net_op_t *op, const std::string &name, uint64_t &size)
{
    if (!recvU8(op, size))
        return false;
    if (size > kMaxReceivedFile) {
        crWarning("simple-net: %s: file %s of %llu bytes refused (at most %llu bytes)",
                  peerName(socketOf(op)).c_str(), printableName(name).c_str(),
                  static_cast<unsigned long long>(size),
                  static_cast<unsigned long long>(kMaxReceivedFile));
        fail(op);
        return false;
    }
    return true;
}

std::atomic<crutil::RenameAtFunction> g_renameAt{&::renameat};

int renameAt(int fromDir, const char *from, int toDir, const char *to)
{
    return g_renameAt.load()(fromDir, from, toDir, to);
}

std::string temporaryName()
{
    static std::atomic<unsigned> counter{0};
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    char buf[80];
    std::snprintf(buf, sizeof buf, ".crutil-part-%d-%u-%016llx", static_cast<int>(::getpid()),
                  counter++, static_cast<unsigned long long>(rng()));
    return buf;
}

// Receives size bytes into a new temporary file inside dirfd; its name comes
// back in tmp. Nothing is left behind on failure.
bool recvToTemporary(cr_simple_net_op_t *op, int dirfd, uint64_t size, std::string &tmp)
{
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        tmp = temporaryName();
        fd = ::openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0644);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0) {
        crWarning("simple-net: cannot create a file in the target folder: %s",
                  std::strerror(errno));
        fail(op);
        return false;
    }
    // The whole file is one value.
    bool ok = recvFileBody(op, fd, size, valueDeadline(op, Clock::now(), size));
    if (::close(fd) != 0 && ok) {
        crWarning("simple-net: cannot write a received file: %s", std::strerror(errno));
        fail(op);
        ok = false;
    }
    if (!ok)
        ::unlinkat(dirfd, tmp.c_str(), 0);
    return ok;
}

// A received file may replace a file or a link at its name, never a folder.
bool targetIsFolder(int dirfd, const std::string &name)
{
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

int openFolder(const char *path)
{
    return path ? ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings and connections
// ---------------------------------------------------------------------------

int crNetInit(void *, void *)
{
    return 0;
}

void crNetSetWaitBounds(int stopFd, int64_t deadlineNs)
{
    t_stopFd = stopFd;
    t_deadlineNs = deadlineNs;
}

void crNetClearWaitBounds()
{
    crNetSetWaitBounds(-1, 0);
}

int crNetBoundedWait(int ms)
{
    ms = std::max(ms, 0);
    if (t_deadlineNs == 0)
        return ms;
    const int64_t now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    const int64_t left = (t_deadlineNs - now) / 1000000;
    return static_cast<int>(std::clamp<int64_t>(left, 0, ms));
}

int crNetStopRequested()
{
    return stopFired(t_stopFd) ? 1 : 0;
}

CRNetThreadCheck crNetSetThreadCheck(CRNetThreadCheck check)
{
    return g_threadCheck.exchange(check);
}

void crNetCheckThread(const char *operation)
{
    if (CRNetThreadCheck check = g_threadCheck.load())
        check(operation);
}

void crNetSetInactivityLimit(int milliseconds)
{
    g_inactivityLimitMs = std::max(milliseconds, 1);
}
int crNetInactivityLimit()
{
    return g_inactivityLimitMs;
}
void crNetSetConnectLimit(int milliseconds)
{
    g_connectLimitMs = std::max(milliseconds, 1);
}
int crNetConnectLimit()
{
    return g_connectLimitMs;
}
int64_t crNetTransferTimeMs(uint64_t bytes)
{
    const uint64_t rate = static_cast<uint64_t>(std::max(g_minimumRate.load(), 1));
    const uint64_t ms = bytes / rate * 1000 + bytes % rate * 1000 / rate;
    return static_cast<int64_t>(std::min<uint64_t>(ms, uint64_t(INT64_MAX) / 2000000));
}

void cr_simple_net_begin_exchange(cr_simple_net_op_t *op)
{
    if (!op)
        return;
    op->exchangeStart = std::max<int64_t>(
        1, std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
               .count());
    op->exchangeBytes = 0;
}

void cr_simple_net_end_exchange(cr_simple_net_op_t *op)
{
    if (!op)
        return;
    op->exchangeStart = 0;
    op->exchangeBytes = 0;
}

void crNetSetMinimumRate(int bytesPerSecond)
{
    g_minimumRate = std::max(bytesPerSecond, 1);
}
int crNetMinimumRate()
{
    return g_minimumRate;
}

uint32_t cr_simple_net_connect_to(const char *host, const char *port)
{
    crNetCheckThread("simple-net connect");
    if (!host || !port || !*host || !*port)
        return CR_INVALID_SOCKET;
    const auto deadline = Clock::now() + std::chrono::milliseconds(g_connectLimitMs.load());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int gai = ::getaddrinfo(host, port, &hints, &list);
    if (gai != 0) {
        crInfo("simple-net: cannot resolve %s:%s: %s", host, port, ::gai_strerror(gai));
        return CR_INVALID_SOCKET;
    }
    int fd = -1;
    std::string lastError = "no address";
    for (addrinfo *ai = list; ai && fd < 0; ai = ai->ai_next) {
        const int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                               ai->ai_protocol);
        if (s < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int r = ::connect(s, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            const int w = left > 0 ? waitFor(s, POLLOUT, static_cast<int>(left)) : 0;
            if (w > 0) {
                int err = 0;
                socklen_t len = sizeof err;
                if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
                    err = errno;
                r = err == 0 ? 0 : -1;
                errno = err;
            } else {
                errno = w == 0 ? ETIMEDOUT : errno;
                r = -1;
            }
        }
        if (r == 0) {
            fd = s;
        } else {
            lastError = std::strerror(errno);
            ::close(s);
            if (Clock::now() >= deadline)
                break;
        }
    }
    ::freeaddrinfo(list);
    if (fd < 0) {
        crInfo("simple-net: cannot connect to %s:%s: %s", host, port, lastError.c_str());
        return CR_INVALID_SOCKET;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
    return static_cast<uint32_t>(fd);
}

void cr_simple_net_close(uint32_t socket)
{
    if (socket != CR_INVALID_SOCKET && socket <= static_cast<uint32_t>(INT_MAX))
        ::close(static_cast<int>(socket));
}

void cr_simple_net_op_init(cr_simple_net_op_t *op)
{
    if (!op)
        return;
    op->word0 = 0;
    op->socket = CR_INVALID_SOCKET;
    op->error = 0;
    op->exchangeStart = 0;
    op->exchangeBytes = 0;
}

int cr_simple_net_peer_closed(uint32_t socket)
{
    if (cr_simple_net_check_for_data(socket) <= 0)
        return 0;
    char byte = 0;
    const ssize_t n = ::recv(static_cast<int>(socket), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int cr_simple_net_check_for_data(uint32_t socket)
{
    if (socket == CR_INVALID_SOCKET || socket > static_cast<uint32_t>(INT_MAX))
        return -1;
    for (;;) {
        pollfd p{static_cast<int>(socket), POLLIN, 0};
        const int r = ::poll(&p, 1, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (p.revents & POLLNVAL))
            return -1;
        return (p.revents & (POLLIN | POLLHUP | POLLERR)) ? 1 : 0;
    }
}

// ---------------------------------------------------------------------------
// Values
// ---------------------------------------------------------------------------

int cr_simple_net_write_U4(cr_simple_net_op_t *op, uint32_t value)
{
    return sendU4(op, value) ? 4 : -1;
}

int cr_simple_net_write_F4(cr_simple_net_op_t *op, float value)
{
    return sendU4(op, floatBits(value)) ? 4 : -1;
}

int cr_simple_net_write_V2f(cr_simple_net_op_t *op, const float values[2])
{
    if (!values) {
        fail(op);
        return -1;
    }
    unsigned char b[8];
    putU4(b, floatBits(values[0]));
    putU4(b + 4, floatBits(values[1]));
    return sendAll(op, b, sizeof b) ? 8 : -1;
}

int cr_simple_net_write_V4f(cr_simple_net_op_t *op, const float values[4])
{
    if (!values) {
        fail(op);
        return -1;
    }
    unsigned char b[16];
    for (int i = 0; i < 4; ++i)
        putU4(b + 4 * i, floatBits(values[i]));
    return sendAll(op, b, sizeof b) ? 16 : -1;
}

int cr_simple_net_write_str(cr_simple_net_op_t *op, const char *text)
{
    // No text is sent as the empty string.
    const std::string s = text ? text : "";
    if (s.size() > kMaxString) {
        crWarning("simple-net: string of %zu bytes is over the limit of 16 MiB, not sent",
                  s.size());
        fail(op);
        return -1;
    }
    return sendLengthPrefixed(op, s) ? static_cast<int>(s.size()) + 4 : -1;
}

uint32_t cr_simple_net_read_U4(cr_simple_net_op_t *op)
{
    uint32_t v = 0;
    return recvU4(op, v) ? v : 0;
}

float cr_simple_net_read_F4(cr_simple_net_op_t *op)
{
    uint32_t v = 0;
    return recvU4(op, v) ? bitsFloat(v) : 0.0f;
}

int cr_simple_net_read_V2f(cr_simple_net_op_t *op, float out[2])
{
    unsigned char b[8];
    if (!recvAll(op, b, sizeof b))
        return 0;
    if (out) {
        out[0] = bitsFloat(getU4(b));
        out[1] = bitsFloat(getU4(b + 4));
    }
    return 1;
}

int cr_simple_net_read_V4f(cr_simple_net_op_t *op, float out[4])
{
    unsigned char b[16];
    if (!recvAll(op, b, sizeof b))
        return 0;
    for (int i = 0; out && i < 4; ++i)
        out[i] = bitsFloat(getU4(b + 4 * i));
    return 1;
}

int cr_simple_net_read_str(cr_simple_net_op_t *op, char **text)
{
    size_t length = 0;
    return cr_simple_net_read_str(op, text, &length);
}

int cr_simple_net_read_str(cr_simple_net_op_t *op, char **text, size_t *length)
{
    if (text)
        *text = nullptr;
    *length = 0;
    std::string s;
    if (!recvLengthPrefixed(op, kMaxString, "string", s))
        return 0;
    char *copy = copyToMalloc(s);
    if (!copy) {
        fail(op);
        return 0;
    }
    if (text)
        *text = copy;
    else
        std::free(copy);
    *length = s.size();
    return 1;
}

void crFree(void *memory)
{
    std::free(memory);
}

namespace crutil {

RenameAtFunction setRenameAtForTests(RenameAtFunction function)
{
    return g_renameAt.exchange(function ? function : &::renameat);
}

bool setZeroCopyForTests(bool enabled)
{
    return g_zeroCopy.exchange(enabled);
}

} // namespace crutil

// ---------------------------------------------------------------------------
// Chunk blocks and files
// ---------------------------------------------------------------------------

int crChunkFileSendNetBlock(cr_simple_net_op_t *op, const CRChunkBlock_s *block)
{
    if (!block) {
        fail(op);
        return -1;
    }
    const std::string text = crChunkBlockToText(block);
    if (text.size() > kMaxChunkText) {
        crWarning("simple-net: chunk block over 64 MiB, not sent");
        fail(op);
        return -1;
    }
    return sendLengthPrefixed(op, text) ? static_cast<int>(text.size()) + 4 : -1;
}

CRChunkBlock_s *crChunkBlockRecvNet(cr_simple_net_op_t *op)
{
    std::string text;
    if (!recvLengthPrefixed(op, kMaxChunkText, "chunk block", text))
        return nullptr;
    const std::string origin = "chunk block from " + peerName(socketOf(op));
    CRChunkBlock_s *block = crChunkBlockFromText(text, origin.c_str());
    if (!block)
        fail(op);
    return block;
}

int crChunkFileSendNet(cr_simple_net_op_t *op, const CRChunkFile_s *file)
{
    if (!file) {
        fail(op);
        return 1;
    }
    const std::string text = crChunkFileToText(file);
    if (text.size() > kMaxChunkText) {
        crWarning("simple-net: chunk file over 64 MiB, not sent");
        fail(op);
        return 1;
    }
    return sendLengthPrefixed(op, text) ? 0 : 1;
}

CRChunkFile_s *crChunkFileRecvNet(cr_simple_net_op_t *op)
{
    std::string text;
    if (!recvLengthPrefixed(op, kMaxChunkText, "chunk file", text))
        return nullptr;
    const std::string origin = "chunk file from " + peerName(socketOf(op));
    CRChunkFile_s *file = crChunkFileFromText(text, origin.c_str());
    if (!file)
        fail(op);
    return file;
}

int crSendChunkfile(cr_simple_net_op_t *op, const CRChunkFile_s *file, const char *name)
{
    if (!file || !name) {
        fail(op);
        return 1;
    }
    if (cr_simple_net_write_str(op, name) < 0)
        return 1;
    return crChunkFileSendNet(op, file);
}

CRChunkFile_s *crRecvChunkfile(cr_simple_net_op_t *op, char **name)
{
    if (name)
        *name = nullptr;
    std::string plain;
    if (!recvPlainName(op, plain))
        return nullptr;
    CRChunkFile_s *file = crChunkFileRecvNet(op);
    if (!file)
        return nullptr;
    if (name) {
        *name = copyToMalloc(plain);
        if (!*name) {
            crChunkFileFree(file);
            fail(op);
            return nullptr;
        }
    }
    return file;
}

// ---------------------------------------------------------------------------
// Files and directories
// ---------------------------------------------------------------------------

int crSendDirectory(cr_simple_net_op_t *op, const char *path)
{
    const int dirfd = openFolder(path);
    if (dirfd < 0) {
        crWarning("simple-net: cannot open folder %s: %s", path ? path : "(null)",
                  std::strerror(errno));
        return 1;
    }
    // A folder that cannot be listed is a failed send, never an empty folder.
    std::vector<std::string> names;
    const int listfd = ::dup(dirfd);
    DIR *dir = listfd >= 0 ? ::fdopendir(listfd) : nullptr;
    if (!dir) {
        crWarning("simple-net: cannot list folder %s: %s", path, std::strerror(errno));
        if (listfd >= 0)
            ::close(listfd);
        ::close(dirfd);
        return 1;
    }
    for (;;) {
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // Links are not followed: only files really inside the folder go.
        if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    const int listError = errno;
    ::closedir(dir);
    if (listError != 0) {
        crWarning("simple-net: cannot list folder %s: %s", path, std::strerror(listError));
        ::close(dirfd);
        return 1;
    }
    std::sort(names.begin(), names.end()); // byte order
    // Refused before the first byte goes out, so the stream stays in step.
    if (names.size() > kMaxDirectoryFiles) {
        crWarning("simple-net: folder %s holds %zu files, more than %zu can be sent", path,
                  names.size(), kMaxDirectoryFiles);
        ::close(dirfd);
        return 1;
    }
    for (const auto &name : names) {
        if (!isPlainName(name)) {
            crWarning("simple-net: folder %s: file name '%s' cannot be sent (a receiver refuses "
                      "it)",
                      path, printableName(name).c_str());
            ::close(dirfd);
            return 1;
        }
    }
    bool ok = sendU4(op, static_cast<uint32_t>(names.size()));
    for (size_t i = 0; ok && i < names.size(); ++i) {
        const int fd = ::openat(dirfd, names[i].c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            // The count is already out: the stream cannot be completed.
            crWarning("simple-net: cannot read %s/%s: %s", path, names[i].c_str(),
                      std::strerror(errno));
            fail(op);
            ok = false;
            break;
        }
        ok = sendFileEntry(op, fd, names[i]);
        ::close(fd);
    }
    ::close(dirfd);
    return ok ? 0 : 1;
}

int crReceiveDirectory(cr_simple_net_op_t *op, const char *path)
{
    const int dirfd = openFolder(path);
    if (dirfd < 0) {
        crWarning("simple-net: cannot receive into folder %s: %s", path ? path : "(null)",
                  std::strerror(errno));
        fail(op);
        return -1;
    }
    // Every file is received under a temporary name first; the names are only
    // given once the whole directory has arrived, so a failed receive leaves
    // the folder as it was.
    struct Staged {
        std::string name, tmp;
    };
    std::vector<Staged> staged;
    auto discard = [&](size_t from) {
        for (size_t i = from; i < staged.size(); ++i)
            ::unlinkat(dirfd, staged[i].tmp.c_str(), 0);
        ::close(dirfd);
        fail(op);
        return -1;
    };
    uint32_t count = 0;
    if (!recvU4(op, count))
        return discard(0);
    if (count > kMaxDirectoryFiles) {
        crWarning("simple-net: %s: directory of %u files refused (at most %zu)",
                  peerName(socketOf(op)).c_str(), count, kMaxDirectoryFiles);
        return discard(0);
    }
    for (uint32_t i = 0; i < count; ++i) {
        Staged s;
        uint64_t size = 0;
        if (!recvPlainName(op, s.name) || !recvFileSize(op, s.name, size) ||
            !recvToTemporary(op, dirfd, size, s.tmp))
            return discard(0);
        staged.push_back(std::move(s));
    }
    for (const auto &s : staged) {
        if (targetIsFolder(dirfd, s.name)) {
            crWarning("simple-net: received file %s would replace a folder in %s; refused",
                      s.name.c_str(), path);
            return discard(0);
        }
    }
    // The files a received one replaces are set aside first, so that a
    // rename failing half-way can put the folder back as it was.
    std::vector<std::string> setAside(staged.size());
    size_t placed = 0;
    bool ok = true;
    for (; ok && placed < staged.size(); ++placed) {
        const Staged &s = staged[placed];
        struct stat st {};
        if (::fstatat(dirfd, s.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            // A link is set aside itself, never what it points to.
            const std::string aside = temporaryName();
            if (renameAt(dirfd, s.name.c_str(), dirfd, aside.c_str()) != 0) {
                crWarning("simple-net: cannot replace %s in %s: %s", s.name.c_str(), path,
                          std::strerror(errno));
                ok = false;
                break;
            }
            setAside[placed] = aside;
        }
        if (renameAt(dirfd, s.tmp.c_str(), dirfd, s.name.c_str()) != 0) {
            crWarning("simple-net: cannot store received file %s in %s: %s", s.name.c_str(), path,
                      std::strerror(errno));
            if (!setAside[placed].empty() &&
                renameAt(dirfd, setAside[placed].c_str(), dirfd, s.name.c_str()) != 0)
                crWarning("simple-net: %s in %s could not be restored; it is kept as %s",
                          s.name.c_str(), path, setAside[placed].c_str());
            ok = false;
            break;
        }
    }
    if (!ok) {
        // All or nothing: the files already stored go, the old ones come back.
        for (size_t i = placed; i-- > 0;) {
            ::unlinkat(dirfd, staged[i].name.c_str(), 0);
            if (!setAside[i].empty() &&
                renameAt(dirfd, setAside[i].c_str(), dirfd, staged[i].name.c_str()) != 0)
                crWarning("simple-net: %s in %s could not be restored; it is kept as %s",
                          staged[i].name.c_str(), path, setAside[i].c_str());
        }
        return discard(placed);
    }
    for (const std::string &aside : setAside)
        if (!aside.empty())
            ::unlinkat(dirfd, aside.c_str(), 0);
    ::close(dirfd);
    return static_cast<int>(count);
}

int crSendFile(cr_simple_net_op_t *op, const char *filePath)
{
    if (!filePath) {
        fail(op);
        return 1;
    }
    std::string name = filePath;
    while (name.size() > 1 && name.back() == '/')
        name.pop_back();
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name = name.substr(slash + 1);
    if (!isPlainName(name)) {
        crWarning("simple-net: file name '%s' cannot be sent (a receiver refuses it)",
                  printableName(name).c_str());
        return 1;
    }
    const int fd = ::open(filePath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        crWarning("simple-net: cannot read %s: %s", filePath, std::strerror(errno));
        return 1;
    }
    const bool ok = sendFileEntry(op, fd, name);
    ::close(fd);
    return ok ? 0 : 1;
}

int crReceiveFile(cr_simple_net_op_t *op, const char *dir, char **path)
{
    if (path)
        *path = nullptr;
    const int dirfd = openFolder(dir);
    if (dirfd < 0) {
        crWarning("simple-net: cannot receive into folder %s: %s", dir ? dir : "(null)",
                  std::strerror(errno));
        fail(op);
        return 1;
    }
    std::string name, tmp;
    uint64_t size = 0;
    if (!recvPlainName(op, name) || !recvFileSize(op, name, size) ||
        !recvToTemporary(op, dirfd, size, tmp)) {
        ::close(dirfd);
        return 1;
    }
    if (targetIsFolder(dirfd, name) || renameAt(dirfd, tmp.c_str(), dirfd, name.c_str()) != 0) {
        crWarning("simple-net: cannot store received file %s in %s", name.c_str(), dir);
        ::unlinkat(dirfd, tmp.c_str(), 0);
        ::close(dirfd);
        fail(op);
        return 1;
    }
    ::close(dirfd);
    if (path) {
        std::string full = dir;
        if (full.empty() || full.back() != '/')
            full += '/';
        full += name;
        *path = copyToMalloc(full);
    }
    return 0;
}
