// A plain TCP client on 127.0.0.1 for the endpoint's tests: sends bytes,
// reads until the peer closes, and tells what came back. Blocking; run it
// off the thread whose event loop is watched.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace metricstest {

struct Reply {
    bool connected = false;
    std::string text;          // everything received
    bool closedByPeer = false; // the peer closed (or reset) the connection
    double closedAfter = 0.0;  // seconds from the connection to the close
    int status() const         // the HTTP status, 0 without a status line
    {
        if (text.rfind("HTTP/1.1 ", 0) != 0 || text.size() < 12)
            return 0;
        return std::stoi(text.substr(9, 3));
    }
    std::string body() const
    {
        const size_t end = text.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : text.substr(end + 4);
    }
};

inline int connectTo(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or waitMs pass.
inline void readUntilClosed(int fd, Reply &reply, std::chrono::steady_clock::time_point since,
                            int waitMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[65536];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            reply.closedByPeer = true;
            reply.closedAfter =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
            return;
        }
        reply.text.append(buffer, static_cast<size_t>(n));
    }
}

// Sends request in pieces of chunk bytes, pauseMs apart (0: at once), then
// reads until the peer closes (at most waitMs).
inline Reply exchange(uint16_t port, const std::string &request, int waitMs = 10000,
                      size_t chunk = 0, int pauseMs = 0)
{
    Reply reply;
    const auto since = std::chrono::steady_clock::now();
    const int fd = connectTo(port);
    if (fd < 0)
        return reply;
    reply.connected = true;
    size_t at = 0;
    while (at < request.size()) {
        const size_t n = chunk ? std::min(chunk, request.size() - at) : request.size() - at;
        if (::send(fd, request.data() + at, n, MSG_NOSIGNAL) <= 0)
            break; // cut while sending
        at += n;
        if (pauseMs && at < request.size()) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, pauseMs) > 0)
                break; // the server answered or closed meanwhile
        }
    }
    readUntilClosed(fd, reply, since, waitMs);
    ::close(fd);
    return reply;
}

inline Reply get(uint16_t port, const std::string &target = "/metrics")
{
    return exchange(port,
                    "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

} // namespace metricstest
