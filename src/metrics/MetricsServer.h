// The metrics endpoint: a small HTTP/1.x server on its own thread that
// answers GET /metrics with the text a provider writes, and nothing else.
//
// Limits: at most kMaxConnections clients at once (a further one is closed
// at once), a request of at most kMaxRequestBytes up to the end of its
// header, and kClientDeadline for a client to send its request and take
// the answer; then it is cut. Every answer closes its connection.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

namespace Tessary::metrics {

// Address and port of the endpoint, as the configuration gives them.
struct ListenAddress {
    std::string address = "127.0.0.1";
    uint16_t port = 0;
};

// "9464" (then 127.0.0.1), "127.0.0.1:9464" or "0.0.0.0:9464": numeric
// IPv4 addresses only. Port 0 is accepted (any free port, for tests).
// Anything else gives no address and the reason in *error.
std::optional<ListenAddress> parseListenAddress(const std::string &text, std::string *error);

class MetricsServer {
public:
    static constexpr int kMaxConnections = 8;
    static constexpr size_t kMaxRequestBytes = 8 * 1024;
    static constexpr std::chrono::milliseconds kClientDeadline{5000};

    // Called on the server's thread for every GET /metrics.
    using Provider = std::function<std::string()>;

    explicit MetricsServer(Provider provider);
    ~MetricsServer(); // stops
    MetricsServer(const MetricsServer &) = delete;
    MetricsServer &operator=(const MetricsServer &) = delete;

    // Binds and starts the thread; false (with the reason in *error) when
    // the address cannot be bound.
    bool start(const ListenAddress &listen, std::string *error);
    // Closes every connection and ends the thread.
    void stop();

    // The bound port (the one chosen for port 0); 0 before start().
    uint16_t port() const { return port_; }

    // For tests and the benchmark: clients closed for the limits.
    uint64_t refusedConnections() const { return refused_; }
    uint64_t cutClients() const { return cut_; }
    uint64_t answered() const { return answered_; }

private:
    void run();

    Provider provider_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<uint64_t> refused_{0};
    std::atomic<uint64_t> cut_{0};
    std::atomic<uint64_t> answered_{0};
};

} // namespace Tessary::metrics
