/*
 * Runs named TCP services, each with its own listening socket, wake pipe and acceptor thread, plus
 * one worker thread per accepted connection. Services are added with addService before start
 * launches their acceptors. The acceptors follow the FaultSet's refusal rules by closing and
 * reopening the listener on the same port. applyRefusals lets a caller wait until every acceptor
 * has acted, using the requested and applied counters. stop wakes and joins the acceptors, shuts
 * down live sockets and joins the workers; the destructor calls it.
 */
#include "Server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace ppsim {

namespace {

// Formats the peer as dotted IPv4 address, colon, and the port converted from network byte order.
std::string peerName(const sockaddr_in &address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(address.sin_port));
}

} // namespace

// State shared between a service's acceptor thread and applyRefusals. The mutex and cv guard only
// the two generation counters. listenFd is -1 while the service is refused or its listener could
// not be reopened. port keeps the port first bound, which is the one the kernel chose when 0 was
// asked for.
struct Server::Service {
    std::string name;
    uint16_t port = 0;
    ConnectionHandler handler;
    int listenFd = -1;
    // The read end sits in the acceptor's poll; applyRefusals and stop write a byte to the write
    // end to break that poll.
    int wake[2] = {-1, -1};
    // Set when clients may connect before they have anything to send. Such connections get no
    // first-command deadline of their own, but a silent one can be displaced when the service is
    // full.
    bool clientsConnectAhead = false;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable cv;
    uint64_t requested = 0; // generation of refusal changes asked for
    uint64_t applied = 0;   // generation the acceptor has carried out
};

// commanded refers to a flag in the Worker, so startConnection can see whether this connection has
// sent anything. op_ carries the socket fd, with word0 and error zeroed.
Connection::Connection(Server &server, int fd, uint64_t id, std::string service, std::string peer,
                       std::atomic<bool> &commanded, bool firstCommandLimit)
    : server_(server), fd_(fd), id_(id), service_(std::move(service)), peer_(std::move(peer)),
      opened_(std::chrono::steady_clock::now()), commanded_(commanded),
      firstCommandLimit_(firstCommandLimit)
{
    cr_simple_net_op_init(&op_);
    op_.word0 = 0;
    op_.socket = static_cast<uint32_t>(fd);
    op_.error = 0;
}

// Returns true once at least one byte is readable, without consuming it, so the handler's own read
// still gets it. Returns false on stop, when leave() says so, on close or error, or when the
// first-command deadline passes.
bool Connection::waitForNextCommand(const std::function<bool()> &leave)
{
    // A connection that never says anything would hold its place for ever.
    const auto firstBy = opened_ + std::chrono::milliseconds(server_.firstCommandMs());
    while (!server_.stopping()) {
        if (leave && leave())
            return false;
        // With a leave callback, poll wakes every 100 ms so leave() is checked often; otherwise
        // every 500 ms, which bounds how late a stop is noticed.
        int wait = leave ? 100 : 500;
        if (!commanded_ && firstCommandLimit_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  firstBy - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) {
                crWarning("%s connection %llu from %s: no command within %d ms; closed",
                          service_.c_str(), static_cast<unsigned long long>(id_), peer_.c_str(),
                          server_.firstCommandMs());
                return false;
            }
            // The poll is shortened to the time left: with 30 ms left, it waits 30 ms rather than
            // 500.
            wait = int(std::min<long long>(left, wait));
        }
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, wait);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            continue;
        char byte = 0;
        // recv returns 0 when the peer has closed, which falls through to return false.
        ssize_t peeked = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (peeked == 1) {
            // Set before returning, so the deadline no longer applies and startConnection will not
            // displace this connection.
            commanded_ = true;
            return !server_.stopping();
        }
        if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        return false; // closed by the peer, or reset
    }
    return false;
}

// Returns false if stop began during the sleep.
bool Connection::sleepMs(uint32_t milliseconds)
{
    return server_.sleepMs(milliseconds);
}

bool Connection::stopping() const
{
    return server_.stopping();
}

// faults is held by reference, so that FaultSet must outlive the server.
Server::Server(std::string bindAddress, FaultSet &faults)
    : bindAddress_(std::move(bindAddress)), faults_(faults)
{
}

Server::~Server()
{
    stop();
}

// Accepts only a dotted IPv4 bind address. Port 0 lets the kernel choose, and the real port is
// read back with getsockname. SO_REUSEADDR lets acceptLoop bind the same port again right after a
// refusal ends. On failure the socket is closed, *error is set if error is non-null, and -1 is
// returned.
int Server::openListener(uint16_t port, uint16_t *boundPort, std::string *error) const
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (inet_pton(AF_INET, bindAddress_.c_str(), &address.sin_addr) != 1) {
        if (error)
            *error = "not an IPv4 address: " + bindAddress_;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::string("socket: ") + std::strerror(errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(fd, 64) != 0) {
        if (error)
            *error = bindAddress_ + ":" + std::to_string(port) + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length);
    if (boundPort)
        *boundPort = ntohs(address.sin_port);
    return fd;
}

bool Server::addService(const std::string &name, uint16_t port, ConnectionHandler handler,
                        std::string *error, bool clientsConnectAhead)
{
    auto service = std::make_unique<Service>();
    service->name = name;
    service->clientsConnectAhead = clientsConnectAhead;
    service->handler = std::move(handler);
    // The listener is opened even for a service that starts refused, so its port is fixed before
    // it is closed.
    service->listenFd = openListener(port, &service->port, error);
    if (service->listenFd < 0) {
        if (error)
            *error = name + ": " + *error;
        return false;
    }
    // A service refused from the start keeps its port but does not listen.
    if (faults_.refuses(name)) {
        ::close(service->listenFd);
        service->listenFd = -1;
    }
    // Non-blocking, so the acceptor's drain loop stops when the pipe is empty and writers never
    // block.
    if (::pipe2(service->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (error)
            *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // Services are keyed by name; start creates threads only for services present when it is
    // called.
    services_[name] = std::move(service);
    return true;
}

uint16_t Server::port(const std::string &name) const
{
    auto it = services_.find(name);
    // Unknown names give 0.
    return it == services_.end() ? 0 : it->second->port;
}

void Server::start()
{
    for (auto &[name, service] : services_) {
        Service *s = service.get();
        // Each acceptor holds a raw pointer to its Service, which stays valid while services_ owns
        // it.
        s->thread = std::thread([this, s] { acceptLoop(*s); });
    }
}

// Each pass applies the current refusal state, publishes the applied generation, reaps finished
// workers, and then polls.
void Server::acceptLoop(Service &service)
{
    while (!stopping_) {
        // Follow the refuse rules: no listener while the service is refused.
        bool refused = faults_.refuses(service.name);
        if (refused && service.listenFd >= 0) {
            ::close(service.listenFd);
            service.listenFd = -1;
            crInfo("%s: refusing connections", service.name.c_str());
        } else if (!refused && service.listenFd < 0) {
            std::string error;
            service.listenFd = openListener(service.port, nullptr, &error);
            if (service.listenFd >= 0)
                crInfo("%s: listening again on port %u", service.name.c_str(), service.port);
            else
                crWarning("%s: cannot listen again: %s", service.name.c_str(), error.c_str());
        }
        {
            std::lock_guard<std::mutex> lock(service.mutex);
            // Releases any applyRefusals call waiting on this service.
            service.applied = service.requested;
        }
        service.cv.notify_all();
        reapWorkers();

        // When listenFd is -1, only the wake pipe is polled (count 1). The timeout also bounds how
        // long a rule change made without applyRefusals takes to be noticed.
        pollfd fds[2] = {{service.wake[0], POLLIN, 0}, {service.listenFd, POLLIN, 0}};
        bool listening = service.listenFd >= 0;
        // A listener that could not be reopened is retried twice a second.
        int n = ::poll(fds, listening ? 2 : 1, listening || refused ? 1000 : 500);
        if (n <= 0)
            continue;
        // Reads until the pipe is empty, so several wake bytes cost one pass.
        if (fds[0].revents) {
            char drain[64];
            while (::read(service.wake[0], drain, sizeof drain) > 0) {
            }
        }
        if (listening && (fds[1].revents & POLLIN)) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            int fd = ::accept4(service.listenFd, reinterpret_cast<sockaddr *>(&address), &length,
                               SOCK_CLOEXEC);
            // A failed accept is dropped, and the loop goes back to the refusal check.
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            startConnection(service, fd, peerName(address));
        }
    }
    // The wake pipe is left open here; stop closes it after the join.
    if (service.listenFd >= 0) {
        ::close(service.listenFd);
        service.listenFd = -1;
    }
}

// Read at each new connection and by every Connection's first-command deadline.
void Server::setLimits(int firstCommandMs, size_t connectionsPerService)
{
    firstCommandMs_ = firstCommandMs;
    connectionsPerService_ = connectionsPerService;
}

// Runs on the acceptor thread under workersMutex_, the lock that reaping, stop and each worker's
// exit also take. live counts this service's unfinished workers.
void Server::startConnection(Service &service, int fd, const std::string &peer)
{
    std::lock_guard<std::mutex> lock(workersMutex_);
    // Counted per service: idle clients of one service never lock out another.
    size_t live = 0;
    for (const auto &worker : workers_)
        live += !worker->done && worker->service == &service ? 1 : 0;
    if (live >= connectionsPerService_ && !stopping_ && service.clientsConnectAhead) {
        // The oldest connection that has been silent since it was opened for
        // longer than the first-command limit gives its place.
        const auto now = std::chrono::steady_clock::now();
        Worker *oldest = nullptr;
        for (const auto &worker : workers_)
            if (!worker->done && worker->service == &service && worker->fd >= 0 &&
                !worker->commanded &&
                now - worker->opened >= std::chrono::milliseconds(firstCommandMs_) &&
                (!oldest || worker->opened < oldest->opened))
                oldest = worker.get();
        if (oldest) {
            crWarning("%s connection %llu from %s: no command within %d ms; closed for the one "
                      "from %s",
                      service.name.c_str(), static_cast<unsigned long long>(oldest->id),
                      oldest->peer.c_str(), firstCommandMs_, peer.c_str());
            ::shutdown(oldest->fd, SHUT_RDWR);
            live -= 1;
        }
    }
    // Without a displaced connection, a newcomer beyond the limit, or one arriving during stop, is
    // closed at once.
    if (live >= connectionsPerService_ || stopping_) {
        crWarning("%s: too many connections, closing the one from %s", service.name.c_str(),
                  peer.c_str());
        ::close(fd);
        return;
    }
    auto worker = std::make_unique<Worker>();
    Worker *w = worker.get();
    w->fd = fd;
    w->service = &service;
    w->peer = peer;
    w->opened = std::chrono::steady_clock::now();
    uint64_t id = nextConnectionId_++;
    w->id = id;
    // Services whose clients do not connect ahead get the per-connection first-command deadline
    // instead.
    const bool firstCommandLimit = !service.clientsConnectAhead;
    // The handler and name are copied into the thread so it never reads the Service.
    ConnectionHandler handler = service.handler;
    std::string name = service.name;
    w->thread = std::thread([this, w, fd, id, handler, name, peer, firstCommandLimit] {
        // The Connection lives on the worker thread's stack. w outlives the thread because
        // reapWorkers and stop join before freeing it.
        Connection connection(*this, fd, id, name, peer, w->commanded, firstCommandLimit);
        try {
            handler(connection);
        } catch (const ClosedByFault &fault) {
            crInfo("%s connection %llu: closed by the fault rule %s", name.c_str(),
                   static_cast<unsigned long long>(id), fault.rule.c_str());
        } catch (const std::exception &e) {
            crWarning("%s connection %llu from %s: %s; connection closed", name.c_str(),
                      static_cast<unsigned long long>(id), peer.c_str(), e.what());
        }
        // Close and done happen under the lock, so startConnection and stop never touch a closed
        // fd.
        std::lock_guard<std::mutex> guard(workersMutex_);
        ::close(w->fd);
        w->fd = -1;
        w->done = true;
    });
    workers_.push_back(std::move(worker));
}

// done is set as the last step, under this same mutex, so a done worker's thread only has to
// unlock and exit; joining here does not wait long.
void Server::reapWorkers()
{
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
        if ((*it)->done) {
            (*it)->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

// Handles each service in turn: bump requested, wake the acceptor, and wait up to 5 s for applied
// to catch up or for stop. Before start has run, each service waits the full 5 s.
void Server::applyRefusals()
{
    for (auto &[name, service] : services_) {
        std::unique_lock<std::mutex> lock(service->mutex);
        uint64_t wanted = ++service->requested;
        lock.unlock();
        char byte = 1;
        (void)!::write(service->wake[1], &byte, 1);
        lock.lock();
        service->cv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return service->applied >= wanted || stopping_; });
    }
}

// Sleeps up to the given time and ends early when stop begins.
bool Server::sleepMs(uint32_t milliseconds)
{
    std::unique_lock<std::mutex> lock(sleepMutex_);
    sleepCv_.wait_for(lock, std::chrono::milliseconds(milliseconds),
                      [&] { return stopping_.load(); });
    return !stopping_;
}

void Server::stop()
{
    // The exchange lets only the first call proceed; later calls return at once, even while the
    // first is still running.
    if (stopping_.exchange(true))
        return;
    {
        // Taking and releasing sleepMutex_ ensures that a sleeper which checked stopping_ just
        // before the flag changed is already waiting, so the notify is not lost.
        std::lock_guard<std::mutex> lock(sleepMutex_);
    }
    sleepCv_.notify_all();
    for (auto &[name, service] : services_) {
        char byte = 1;
        (void)!::write(service->wake[1], &byte, 1);
    }
    // Each pipe is closed only after its acceptor has been joined.
    for (auto &[name, service] : services_) {
        if (service->thread.joinable())
            service->thread.join();
        ::close(service->wake[0]);
        ::close(service->wake[1]);
    }
    {
        // Wake every connection thread blocked in a read or a write.
        std::lock_guard<std::mutex> lock(workersMutex_);
        for (auto &worker : workers_)
            if (worker->fd >= 0)
                ::shutdown(worker->fd, SHUT_RDWR);
    }
    // Joining happens outside workersMutex_, because each worker takes that lock as it finishes.
    std::list<std::unique_ptr<Worker>> workers;
    {
        std::lock_guard<std::mutex> lock(workersMutex_);
        workers.swap(workers_);
    }
    for (auto &worker : workers)
        worker->thread.join();
}

} // namespace ppsim
