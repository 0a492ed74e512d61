// A client of the simulator's services for the tests: one loopback connection
// with the library's readers and writers, plus raw bytes for the one-byte
// services and for malformed input.
#pragma once

#include <SimProcess.h>
#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <iostream>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace simtest {

class SimClient {
public:
    explicit SimClient(uint16_t port)
    {
        socket_ = cr_simple_net_connect_to("127.0.0.1", std::to_string(port).c_str());
        cr_simple_net_op_init(&op_);
        op_.word0 = 0;
        op_.socket = socket_;
        op_.error = 0;
    }
    // From another loopback address (a second host, as the simulator sees it).
    SimClient(uint16_t port, const char *fromAddress)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{}, to{};
        from.sin_family = to.sin_family = AF_INET;
        ::inet_pton(AF_INET, fromAddress, &from.sin_addr);
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        to.sin_port = htons(port);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) == 0 &&
            ::connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0) {
            socket_ = static_cast<uint32_t>(fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
        cr_simple_net_op_init(&op_);
        op_.word0 = 0;
        op_.socket = socket_;
        op_.error = 0;
    }
    ~SimClient() { close(); }
    SimClient(const SimClient &) = delete;
    SimClient &operator=(const SimClient &) = delete;

    bool connected() const { return socket_ != CR_INVALID_SOCKET; }
    int fd() const { return static_cast<int>(socket_); }
    cr_simple_net_op_t *op() { return &op_; }
    bool failed() const { return op_.error != 0; }
    void close()
    {
        if (socket_ != CR_INVALID_SOCKET)
            cr_simple_net_close(socket_);
        socket_ = CR_INVALID_SOCKET;
    }

    SimClient &u4(uint32_t value)
    {
        cr_simple_net_write_U4(&op_, value);
        return *this;
    }
    SimClient &f4(float value)
    {
        cr_simple_net_write_F4(&op_, value);
        return *this;
    }
    SimClient &str(const std::string &text)
    {
        cr_simple_net_write_str(&op_, text.c_str());
        return *this;
    }
    bool raw(const std::string &bytes)
    {
        return ::send(fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }

    uint32_t readU4() { return cr_simple_net_read_U4(&op_); }
    std::string readStr()
    {
        char *text = nullptr;
        if (!cr_simple_net_read_str(&op_, &text))
            return "<read failed>";
        std::string out = text ? text : "";
        crFree(text);
        return out;
    }
    // Up to n bytes, waiting at most timeoutMs for the first; "" at the end
    // of the stream or on time-out.
    std::string readBytes(size_t n, int timeoutMs = 20000)
    {
        std::string out;
        while (out.size() < n) {
            pollfd p{fd(), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                break;
            char buffer[256];
            ssize_t got = ::recv(fd(), buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }
    // True when the peer closes the connection within the guard time.
    bool closedByPeer(int timeoutMs = 20000)
    {
        while (true) {
            pollfd p{fd(), POLLIN, 0};
            if (::poll(&p, 1, timeoutMs) <= 0)
                return false;
            char buffer[256];
            ssize_t got = ::recv(fd(), buffer, sizeof buffer, 0);
            if (got == 0 || (got < 0 && errno == ECONNRESET))
                return true;
            if (got < 0)
                return false;
        }
    }

private:
    uint32_t socket_ = CR_INVALID_SOCKET;
    cr_simple_net_op_t op_{};
};

// A simulator started for one test, stopped (and checked to end cleanly) at
// its end.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start(config())) << sim.lastError(); }
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "--- simulator.log\n"
                      << testsupport::readFile(sim.stateDir() / "simulator.log") << "---\n";
        if (sim.running()) {
            EXPECT_EQ(sim.stop(), 0) << sim.errorOutput();
        }
    }
    virtual testsupport::SimProcess::Config config() { return {}; }

    uint16_t renderer() const { return sim.port("renderer"); }
    uint16_t calibration() const { return sim.port("calibration"); }

    testsupport::SimProcess sim;
};

// The calibrations the renderer lists (command 12).
inline std::vector<std::string> listCalibrations(SimClient &client)
{
    std::vector<std::string> names;
    client.u4(12);
    while (true) {
        std::string name = client.readStr();
        if (name.empty() || client.failed())
            break;
        names.push_back(name);
    }
    return names;
}

} // namespace simtest
