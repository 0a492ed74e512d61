// Listening sockets and connection threads of the simulated services.
//
// Every service has one acceptor thread; every accepted connection runs its
// service's handler on a thread of its own, so a slow or hostile client never
// holds up another. A refuse rule closes the service's listening socket (a
// client then sees "connection refused"); lifting it listens again on the
// same port.
#pragma once

#include "FaultRules.h"

#include <crutil/crutil.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace ppsim {

class Server;

// Thrown by a service when a fault rule closes the connection on purpose.
struct ClosedByFault {
    std::string rule;
};

class Connection {
public:
    // commanded: set once the first command begins; firstCommandLimit: the
    // connection is closed when that has not happened in time.
    Connection(Server &server, int fd, uint64_t id, std::string service, std::string peer,
               std::atomic<bool> &commanded, bool firstCommandLimit);
    int fd() const { return fd_; }
    uint64_t id() const { return id_; }
    const std::string &service() const { return service_; }
    const std::string &peer() const { return peer_; }
    cr_simple_net_op_t *op() { return &op_; }

    // Waits until the next command begins; false when the peer closed the
    // connection or the simulator stops, or (a service whose clients speak at
    // once) when the first command has not begun within the server's
    // first-command limit. Between commands there is no time limit.
    // leave, when given, is asked a few times a second while no command
    // comes; true ends the wait as a closed connection does.
    bool waitForNextCommand(const std::function<bool()> &leave = {});
    // Sleeps; false when the simulator stops meanwhile.
    bool sleepMs(uint32_t milliseconds);
    bool stopping() const;

private:
    Server &server_;
    int fd_;
    uint64_t id_;
    std::string service_;
    std::string peer_;
    cr_simple_net_op_t op_;
    std::chrono::steady_clock::time_point opened_;
    std::atomic<bool> &commanded_; // the first command has begun
    bool firstCommandLimit_;
};

using ConnectionHandler = std::function<void(Connection &)>;

class Server {
public:
    Server(std::string bindAddress, FaultSet &faults);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds and listens at once (port 0 = a free one); false and a message
    // when the address or port cannot be used. clientsConnectAhead: its
    // clients may open a connection well before its first command (the
    // console's connections to the pixel processor): such a connection is
    // not closed for its silence, it only gives its place to a newcomer when
    // the service is full and it has been silent for the first-command limit.
    bool addService(const std::string &name, uint16_t port, ConnectionHandler handler,
                    std::string *error, bool clientsConnectAhead = false);
    uint16_t port(const std::string &name) const;
    void start();
    // Closes the listeners, ends every connection, waits for every thread.
    void stop();
    // Brings every listener in line with the refuse rules; returns when done.
    void applyRefusals();

    bool stopping() const { return stopping_; }
    bool sleepMs(uint32_t milliseconds);

    // Before start(): how long a new connection may wait before its first
    // command begins, and how many connections each service keeps at once.
    void setLimits(int firstCommandMs, size_t connectionsPerService);
    int firstCommandMs() const { return firstCommandMs_; }

private:
    struct Service;
    struct Worker {
        std::thread thread;
        const Service *service = nullptr;
        uint64_t id = 0;
        std::string peer;
        std::chrono::steady_clock::time_point opened;
        std::atomic<bool> commanded{false};
        int fd = -1;
        bool done = false;
    };
    void acceptLoop(Service &service);
    void startConnection(Service &service, int fd, const std::string &peer);
    void reapWorkers();
    int openListener(uint16_t port, uint16_t *boundPort, std::string *error) const;

    std::string bindAddress_;
    FaultSet &faults_;
    std::map<std::string, std::unique_ptr<Service>> services_;
    std::atomic<bool> stopping_{false};
    std::atomic<uint64_t> nextConnectionId_{1};
    int firstCommandMs_ = 10000;
    size_t connectionsPerService_ = 64;
    std::mutex sleepMutex_;
    std::condition_variable sleepCv_;
    std::mutex workersMutex_;
    std::list<std::unique_ptr<Worker>> workers_;
};

} // namespace ppsim
