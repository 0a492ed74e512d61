/*
 * Serves the metrics text over HTTP from one background thread. start binds a non-blocking
 * listening socket and an eventfd, then runs run(), a poll loop that accepts clients, reads each
 * request until its header ends, answers it and closes the connection. stop wakes that loop
 * through the eventfd, joins it and closes both descriptors. The loop alone owns client state; the
 * counters are atomics so other threads can read them.
 */
#include "MetricsServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

namespace Tessary::metrics {

namespace {

using SteadyClock = std::chrono::steady_clock;

// One connection: request collects received bytes until the header ends; once answering is set the
// client is polled for writing and answer goes out from offset sent; deadline covers both phases.
struct Client {
    int fd = -1;
    SteadyClock::time_point deadline;
    std::string request;
    std::string answer;
    size_t sent = 0;
    bool answering = false;
};

std::string response(int status, const char *reason, const std::string &body,
                     const char *contentType, const char *extraHeader = "")
{
    std::string r = "HTTP/1.1 " + std::to_string(status) + ' ' + reason + "\r\n";
    r += "Content-Type: ";
    r += contentType;
    // Content-Length is the body's byte count: plain(404, "Not Found") sends the 10-byte body "Not
    // Found\n".
    r += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    r += extraHeader;
    r += "Connection: close\r\n\r\n";
    r += body;
    return r;
}

std::string plain(int status, const char *reason, const char *extraHeader = "")
{
    return response(status, reason, std::string(reason) + '\n', "text/plain; charset=utf-8",
                    extraHeader);
}

} // namespace

std::optional<ListenAddress> parseListenAddress(const std::string &text, std::string *error)
{
    const auto fail = [error](const std::string &why) -> std::optional<ListenAddress> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    ListenAddress listen;
    std::string portText = text;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        listen.address = text.substr(0, colon);
        portText = text.substr(colon + 1);
        in_addr parsed{};
        if (inet_pton(AF_INET, listen.address.c_str(), &parsed) != 1)
            return fail("\"" + listen.address + "\" is not a numeric IPv4 address");
    }
    unsigned value = 0;
    const char *begin = portText.data();
    const char *end = begin + portText.size();
    const auto [at, ec] = std::from_chars(begin, end, value);
    // The port must be all digits with nothing after them: "9464x", "" and "70000" are refused.
    if (portText.empty() || ec != std::errc() || at != end || value > 65535)
        return fail("\"" + portText + "\" is not a port (0 to 65535)");
    listen.port = static_cast<uint16_t>(value);
    return listen;
}

MetricsServer::MetricsServer(Provider provider) : provider_(std::move(provider)) {}

MetricsServer::~MetricsServer()
{
    stop();
}

bool MetricsServer::start(const ListenAddress &listen, std::string *error)
{
    const auto fail = [this, error](const std::string &why) {
        if (error)
            *error = why + ": " + std::strerror(errno);
        if (listenFd_ >= 0)
            ::close(listenFd_);
        listenFd_ = -1;
        return false;
    };
    // A running server is left as it is: a second start returns true without binding the new
    // address.
    if (thread_.joinable())
        return true;
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0)
        return fail("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listen.port);
    if (inet_pton(AF_INET, listen.address.c_str(), &addr.sin_addr) != 1) {
        // errno is set here so the strerror text in the message describes the bad address.
        errno = EINVAL;
        return fail("address " + listen.address);
    }
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        return fail("bind " + listen.address + ':' + std::to_string(listen.port));
    if (::listen(listenFd_, 16) != 0)
        return fail("listen");
    // Reading the bound address back gives the port the system chose when 0 was asked for.
    socklen_t length = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &length);
    port_ = ntohs(addr.sin_port);
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0)
        return fail("eventfd");
    thread_ = std::thread([this] { run(); });
    return true;
}

void MetricsServer::stop()
{
    if (thread_.joinable()) {
        const uint64_t one = 1;
        // One write makes the eventfd readable, which run() takes as the signal to leave its loop;
        // the descriptors are closed only after join, so the thread never polls a closed one.
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    // Resetting to -1 makes a second stop, such as the destructor's after an explicit one, do
    // nothing.
    wakeFd_ = listenFd_ = -1;
}

void MetricsServer::run()
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    const auto closeClient = [](Client &c) {
        ::close(c.fd);
        c.fd = -1;
    };
    // The answer goes out as far as the socket takes it now; the rest when
    // it is writable again.
    const auto sendSome = [&](Client &c) {
        // A short send leaves sent partway; EAGAIN returns to wait for POLLOUT, and any other
        // failure drops the client.
        while (c.sent < c.answer.size()) {
            const ssize_t n = ::send(c.fd, c.answer.data() + c.sent, c.answer.size() - c.sent,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                return;
            closeClient(c); // the client went away
            return;
        }
        ::shutdown(c.fd, SHUT_WR);
        // Only a fully sent answer reaches here, after the write side was shut so the peer sees
        // the end of the response.
        closeClient(c);
    };
    const auto answer = [&](Client &c, std::string text) {
        c.answer = std::move(text);
        c.answering = true;
        sendSome(c);
    };
    // A whole request header: only GET /metrics is served.
    const auto handle = [&](Client &c) {
        const size_t lineEnd = c.request.find("\r\n");
        const std::string line = c.request.substr(0, lineEnd);
        const size_t sp1 = line.find(' ');
        // The request line needs two spaces followed by "HTTP/": "GET /metrics?x=1 HTTP/1.1" gives
        // method GET and, once the query is cut, target /metrics.
        const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        if (sp1 == std::string::npos || sp2 == std::string::npos ||
            line.compare(sp2 + 1, 5, "HTTP/") != 0) {
            answer(c, plain(400, "Bad Request"));
            return;
        }
        const std::string method = line.substr(0, sp1);
        std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        target = target.substr(0, target.find('?'));
        // The target is checked before the method, so POST /other gets 404 and only POST /metrics
        // gets 405.
        if (target != "/metrics") {
            answer(c, plain(404, "Not Found"));
            return;
        }
        if (method != "GET") {
            answer(c, plain(405, "Method Not Allowed", "Allow: GET\r\n"));
            return;
        }
        std::string body;
        try {
            body = provider_();
        } catch (const std::exception &) {
            // A provider that throws yields a 500 and is not counted as answered.
            answer(c, plain(500, "Internal Server Error"));
            return;
        }
        answered_ += 1;
        answer(c, response(200, "OK", body, "text/plain; version=0.0.4; charset=utf-8"));
    };

    // Out of descriptors: the listening socket stays readable, so it is left
    // out of the poll for a moment rather than spinning.
    auto acceptPausedUntil = SteadyClock::time_point();
    for (;;) {
        const auto now = SteadyClock::now();
        // Clients past their deadline are cut.
        for (Client &c : clients) {
            if (c.fd >= 0 && now >= c.deadline) {
                closeClient(c);
                cut_ += 1;
            }
        }
        // Closed clients are dropped only here, at the top of a pass, so client i stays at fds[i +
        // 2] for the whole pass.
        std::erase_if(clients, [](const Client &c) { return c.fd < 0; });

        fds.clear();
        fds.push_back({wakeFd_, POLLIN, 0});
        const bool accepting = now >= acceptPausedUntil;
        // poll ignores a negative descriptor, which pauses accepting without changing the layout
        // of fds.
        fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
        // The timeout runs to the earliest client deadline or the end of an accept pause, else an
        // hour: with one client due in 1.2 s the wait is about 1200 ms.
        auto next = accepting ? now + std::chrono::hours(1) : acceptPausedUntil;
        for (const Client &c : clients) {
            fds.push_back({c.fd, static_cast<short>(c.answering ? POLLOUT : POLLIN), 0});
            next = std::min(next, c.deadline);
        }
        // Rounding up keeps the loop from waking just before a deadline and spinning; a passed
        // deadline gives 0, and the next pass cuts the client.
        const auto wait =
            std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now()).count();
        const int ready =
            ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (fds[0].revents)
            break;

        for (size_t i = 2; i < fds.size(); ++i) {
            Client &c = clients[i - 2];
            if (!fds[i].revents || c.fd < 0)
                continue;
            if (c.answering) {
                sendSome(c);
                continue;
            }
            char buffer[4096];
            const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                closeClient(c);
                continue;
            }
            if (n < 0)
                continue;
            c.request.append(buffer, static_cast<size_t>(n));
            const size_t end = c.request.find("\r\n\r\n");
            // A header ending within kMaxRequestBytes is handled; an incomplete one is waited on
            // until it exceeds the limit and is then answered with 431, so 9000 bytes without a
            // blank line give 431.
            if (end != std::string::npos && end + 4 <= kMaxRequestBytes)
                handle(c);
            else if (c.request.size() > kMaxRequestBytes)
                answer(c, plain(431, "Request Header Fields Too Large"));
        }

        if (fds[1].revents) {
            for (;;) {
                // Accepting repeats until the non-blocking socket has no pending connection left;
                // new clients are appended after the client pass, so its indices stay aligned.
                const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) {
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        acceptPausedUntil = SteadyClock::now() + std::chrono::milliseconds(100);
                    break;
                }
                // Clients closed in this pass are still in the vector, so only open descriptors
                // count toward kMaxConnections; the ninth open one is refused.
                const auto open = std::count_if(clients.begin(), clients.end(),
                                                [](const Client &c) { return c.fd >= 0; });
                if (open >= kMaxConnections) {
                    ::close(fd);
                    refused_ += 1;
                    continue;
                }
                clients.push_back({fd, SteadyClock::now() + kClientDeadline, {}, {}, 0, false});
            }
        }
    }
    // Leaving the loop on stop or on a poll failure closes every remaining client.
    for (Client &c : clients)
        if (c.fd >= 0)
            closeClient(c);
}

} // namespace Tessary::metrics
