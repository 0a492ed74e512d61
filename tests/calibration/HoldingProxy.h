// A loopback proxy in front of one service of the simulator: it passes the
// bytes of every connection both ways until told to hold one direction
// (after some more bytes), for a while or for good. A service that accepts
// and then stops reading or answering, as a hung pixel-processor process does.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wizardtest {

class HoldingProxy {
public:
    enum Direction { Up = 0, Down = 1 }; // Up: console to service; Down: service to console

    explicit HoldingProxy(uint16_t servicePort);
    ~HoldingProxy();
    HoldingProxy(const HoldingProxy &) = delete;
    HoldingProxy &operator=(const HoldingProxy &) = delete;

    std::string portText() const { return std::to_string(port_); }

    // From now: direction passes passBytes more bytes, then holds for holdMs
    // (negative: until release()); on the connections open now and later, or
    // (newOnly) only on those opened from now on.
    void hold(Direction direction, size_t passBytes, int holdMs, bool newOnly = false);
    // Both directions pass again.
    void release();

private:
    struct Rule {
        bool armed = false;
        size_t passLeft = 0;
        std::chrono::milliseconds holdFor{0};
        std::chrono::steady_clock::time_point until;
        bool forever = false;
        unsigned firstConnection = 0;
    };
    size_t allowance(Direction direction, unsigned connection);
    void passed(Direction direction, unsigned connection, size_t bytes);
    void acceptLoop();
    void pump(int from, int to, Direction direction, unsigned connection);

    uint16_t servicePort_;
    uint16_t port_ = 0;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Rule rules_[2];
    std::atomic<unsigned> connections_{0};
    std::vector<int> sockets_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

} // namespace wizardtest
