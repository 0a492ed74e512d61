// Peers for the connection and exchange tests: a TCP listener and its
// accepted connections, and a UDP receiver, all on 127.0.0.1 with a port the
// system picks. Plain POSIX sockets, so a peer needs no event loop and can run
// on a thread of its own. Every wait has a generous limit that only catches a
// hang.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace testpeer {

inline constexpr int kHangLimitMs = 10000;

class Connection {
public:
    Connection() = default;
    explicit Connection(int fd) : fd_(fd) {}
    ~Connection();
    Connection(Connection &&other) noexcept;
    Connection &operator=(Connection &&other) noexcept;
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool valid() const { return fd_ >= 0; }
    // Exactly size bytes; nullopt when the stream ends or the limit passes.
    std::optional<std::string> read(size_t size, int limitMs = kHangLimitMs);
    std::optional<uint32_t> readU4(int limitMs = kHangLimitMs);
    // Bytes up to and without the next zero byte.
    std::optional<std::string> readUntilZero(int limitMs = kHangLimitMs);
    // Everything until the peer closes.
    std::optional<std::string> readToEnd(int limitMs = kHangLimitMs);
    bool write(const std::string &bytes);
    bool writeU4(uint32_t value);
    // True when data (or the end of the stream) is waiting right now.
    bool readable(int waitMs = 0) const;
    // Orderly close (FIN).
    void close();
    // Abortive close (RST): the other side's next write fails.
    void reset();

private:
    int fd_ = -1;
};

class Listener {
public:
    Listener();
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    uint16_t port() const { return port_; }
    // The next connection, or an invalid one after the limit.
    Connection accept(int limitMs = kHangLimitMs);
    // True when a connection waits to be accepted (waiting at most waitMs).
    bool pending(int waitMs = 0) const;
    // Stops listening: further connection attempts are refused.
    void close();

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// A loopback TCP port nobody listens on (bound once by the system, then
// released).
uint16_t unusedPort();

class UdpReceiver {
public:
    UdpReceiver();
    ~UdpReceiver();
    UdpReceiver(const UdpReceiver &) = delete;
    UdpReceiver &operator=(const UdpReceiver &) = delete;
    uint16_t port() const { return port_; }
    // The next datagram, or nullopt after waitMs.
    std::optional<std::string> receive(int waitMs = kHangLimitMs);

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// Runs a peer's part on a thread of its own; joined by the destructor.
class PeerThread {
public:
    explicit PeerThread(std::function<void()> body) : thread_(std::move(body)) {}
    ~PeerThread() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::thread thread_;
};

std::string u4Bytes(uint32_t value);

} // namespace testpeer
