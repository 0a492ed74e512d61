/*
 * Sits on a loopback port in front of one service port and, for each accepted connection, opens
 * its own connection to the service and runs two pump threads that copy bytes each way. Before
 * every read a pump asks allowance() how much it may take, and after forwarding it reports the
 * bytes through passed(). A rule armed by hold() therefore lets its pass bytes through, then
 * answers 0 until its deadline or, if held for good, until release(). The rules are guarded by
 * mutex_. The socket and thread lists are touched only by the acceptor thread, and by the
 * destructor after it has joined that thread.
 */
#include "HoldingProxy.h"

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wizardtest {

namespace {

// Small buffers on the proxy's side: a held direction stops the sender soon.
constexpr int kBufferBytes = 16 * 1024;

// Both kernel buffers are kept small so that a direction whose pump stops reading fills up after a
// few tens of kilobytes and the sender's writes stall, instead of being absorbed by large buffers.
void smallBuffers(int fd)
{
    const int size = kBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // TCP_NODELAY sends each forwarded chunk at once rather than waiting to coalesce it with later
    // ones.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Loops because send may write fewer bytes than asked. MSG_NOSIGNAL turns a write to a vanished
// peer into an error return instead of SIGPIPE, and any result of 0 or less gives false so the
// pump ends its connection.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

// The zeroed address leaves the port at 0, so bind picks a free port, which getsockname then reads
// back into port_. The acceptor thread starts last, once listener_ and port_ are set.
HoldingProxy::HoldingProxy(uint16_t servicePort) : servicePort_(servicePort)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    smallBuffers(listener_);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

// The order matters: the acceptor is joined first so sockets_ and threads_ stop growing, then
// every socket is shut down, the pumps are joined, and only then are descriptors closed, so no
// pump can use a closed descriptor.
HoldingProxy::~HoldingProxy()
{
    // Both acceptLoop and every pump check stop_ at least once per 20 ms poll timeout or 10 ms
    // sleep, so they leave their loops soon after this.
    stop_ = true;
    if (acceptor_.joinable())
        acceptor_.join();
    // A pump blocked in a send to a peer that stopped reading lets go.
    for (int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
    for (std::thread &t : threads_)
        t.join();
    for (int fd : sockets_)
        ::close(fd);
    ::close(listener_);
}

// Replaces any earlier rule of that direction. With newOnly, firstConnection is the number the
// next accepted connection will get, so connections already open keep passing; otherwise 0 covers
// all of them. Example: hold(Down, 100, 500) lets 100 more bytes flow down, then holds for 500 ms
// counted from when the hundredth byte passed; holdMs -1 sets forever and holdFor 0.
void HoldingProxy::hold(Direction direction, size_t passBytes, int holdMs, bool newOnly)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Rule &rule = rules_[direction];
    rule.armed = true;
    rule.firstConnection = newOnly ? connections_.load() : 0;
    rule.passLeft = passBytes;
    rule.forever = holdMs < 0;
    rule.holdFor = std::chrono::milliseconds(std::max(holdMs, 0));
    // This deadline only matters when passBytes is 0; otherwise passed() restarts it once the pass
    // bytes are spent.
    rule.until = std::chrono::steady_clock::now() + rule.holdFor;
}

// A default Rule is unarmed, so allowance() returns a full chunk again; pumps sleeping on a 0
// allowance see it within their 10 ms sleep.
void HoldingProxy::release()
{
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[Up] = Rule{};
    rules_[Down] = Rule{};
}

// Gives the most a pump may read now: the pump buffer's full size when no rule applies, at most
// passLeft while bytes remain to pass, and 0 while held. Example: passLeft 100 gives 100, passLeft
// 70000 gives 65536.
size_t HoldingProxy::allowance(Direction direction, unsigned connection)
{
    constexpr size_t kAny = 64 * 1024;
    std::lock_guard<std::mutex> lock(mutex_);
    Rule &rule = rules_[direction];
    if (!rule.armed || connection < rule.firstConnection)
        return kAny;
    if (rule.passLeft > 0)
        return std::min(rule.passLeft, kAny);
    // The hold begins once the bytes to pass have passed.
    if (rule.forever || std::chrono::steady_clock::now() < rule.until)
        return 0;
    // A timed hold whose deadline has passed disarms itself here, so later calls no longer read
    // the clock.
    rule = Rule{};
    return kAny;
}

// Several connections share one rule, so their reads together can exceed passLeft; the min keeps
// it from wrapping below zero. The deadline restarts when passLeft reaches 0, so the hold lasts
// holdFor after the last passed byte rather than after hold() was called.
void HoldingProxy::passed(Direction direction, unsigned connection, size_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    Rule &rule = rules_[direction];
    if (!rule.armed || rule.passLeft == 0 || connection < rule.firstConnection)
        return;
    rule.passLeft -= std::min(bytes, rule.passLeft);
    if (rule.passLeft == 0)
        rule.until = std::chrono::steady_clock::now() + rule.holdFor;
}

// Polls with a 20 ms timeout so stop_ is seen without a new client. Each client gets its own new
// connection to the service port; if that connect fails, the client's socket is closed at once and
// the client sees its connection end.
void HoldingProxy::acceptLoop()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        const int console = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (console < 0)
            continue;
        smallBuffers(console);
        const int service = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        smallBuffers(service);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(servicePort_);
        if (::connect(service, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
            ::close(service);
            ::close(console);
            continue;
        }
        sockets_.push_back(console);
        sockets_.push_back(service);
        // The number is taken only after the service connect succeeded, so failed attempts use no
        // number; hold() reads this counter for newOnly.
        const unsigned connection = connections_++;
        // Each connection gets two pumps over the same socket pair, one per direction, under the
        // same connection number.
        threads_.emplace_back(
            [this, console, service, connection] { pump(console, service, Up, connection); });
        threads_.emplace_back(
            [this, console, service, connection] { pump(service, console, Down, connection); });
    }
}

// While held, the pump sleeps without reading, so unread bytes stay in the small kernel buffers
// and the sending side eventually blocks. The 20 ms poll lets stop_ and a released rule be noticed
// even when no data arrives.
void HoldingProxy::pump(int from, int to, Direction direction, unsigned connection)
{
    std::vector<char> buffer(64 * 1024);
    while (!stop_) {
        const size_t allowed = allowance(direction, connection);
        if (allowed == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        pollfd p{from, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // Reading at most the allowance keeps a rule's pass bytes exact for a single connection.
        const ssize_t n = ::recv(from, buffer.data(), allowed, 0);
        // Half-closing the destination passes the end of stream on to its peer and leaves its read
        // side open for the opposite pump.
        if (n <= 0 || !writeAll(to, buffer.data(), size_t(n))) {
            // One side went: so does the other.
            ::shutdown(to, SHUT_WR);
            return;
        }
        // Bytes count as passed only after they were written to the other side.
        passed(direction, connection, size_t(n));
    }
}

} // namespace wizardtest
