// The endpoint's own rules: what it serves, what it refuses, the limits on
// connections, request size and slow clients, and that the GUI thread keeps
// turning meanwhile.
#include "HttpProbe.h"

#include <GuiHeartbeat.h>
#include <MetricsServer.h>
#include <WallMetrics.h>

#include <QtWait.h>

#include <gtest/gtest.h>

#include <future>
#include <vector>

using namespace Tessary::metrics;
using metricstest::Reply;

namespace {

TEST(ListenAddress, TakesAPortOrAnIPv4AddressWithPort)
{
    struct Case {
        const char *text;
        bool valid;
        const char *address;
        uint16_t port;
    };
    // Port 0 is accepted. The refused rows cover: empty text, a port above 65535, a sign, a
    // trailing space, a host name, a missing address or port, a letter in the port, and a
    // bracketed IPv6 address.
    const Case cases[] = {
        {"9464", true, "127.0.0.1", 9464},
        {"127.0.0.1:9464", true, "127.0.0.1", 9464},
        {"0.0.0.0:9100", true, "0.0.0.0", 9100},
        {"10.1.2.3:0", true, "10.1.2.3", 0},
        {"", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"9464 ", false, "", 0},
        {"localhost:9464", false, "", 0},
        {":9464", false, "", 0},
        {"127.0.0.1:", false, "", 0},
        {"127.0.0.1:94x", false, "", 0},
        {"[::1]:9464", false, "", 0},
    };
    for (const Case &c : cases) {
        std::string error;
        const auto parsed = parseListenAddress(c.text, &error);
        EXPECT_EQ(parsed.has_value(), c.valid) << '"' << c.text << '"';
        // Fields are compared only when the parse agreed with the row. For any row marked invalid
        // the error must be filled, even if the parse wrongly gave a value.
        if (parsed && c.valid) {
            EXPECT_EQ(parsed->address, c.address) << c.text;
            EXPECT_EQ(parsed->port, c.port) << c.text;
        } else if (!c.valid) {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// The first server starts on port 0, and port() reports the port it got. The second asks for that
// same port while the first still holds it, so start() must fail with an error that mentions bind.
TEST(MetricsServer, ABoundPortIsRefusedWithTheReason)
{
    MetricsServer first([] { return std::string(); });
    std::string error;
    ASSERT_TRUE(first.start({"127.0.0.1", 0}, &error)) << error;
    MetricsServer second([] { return std::string(); });
    EXPECT_FALSE(second.start({"127.0.0.1", first.port()}, &error));
    EXPECT_NE(error.find("bind"), std::string::npos) << error;
}

class EndpointUnderAttack : public ::testing::Test {
protected:
    // One pixel processor is registered so that a 200 reply has a panoryx_device_up line to find,
    // and each test gets a fresh server on a free port.
    void SetUp() override
    {
        metrics_.setDevices({{DeviceKind::PixelProcessor, 0, "127.0.0.1"}});
        std::string error;
        ASSERT_TRUE(server_.start({"127.0.0.1", 0}, &error)) << error;
        port_ = server_.port();
    }

    // Runs work on another thread while this one turns its event loop with
    // the heartbeat; the longest gap of the heartbeat meanwhile.
    template <typename Work> double whileTheGuiTurns(Work work)
    {
        // With launch::async the work runs on its own thread. The wait checks readiness with a
        // zero timeout so the loop is never blocked, and get() rethrows anything the work threw.
        auto done = std::async(std::launch::async, work);
        heartbeat_.reset();
        EXPECT_TRUE(testsupport::waitUntil(
            [&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            60000));
        done.get();
        return heartbeat_.longestGapSeconds();
    }

    WallMetrics metrics_;
    // Declared after metrics_, so metrics_ exists before the lambda reads it through this. Members
    // are destroyed in reverse order, so the server goes first.
    MetricsServer server_{[this] { return metrics_.exposition(); }};
    GuiHeartbeat heartbeat_;
    uint16_t port_ = 0;
};

TEST_F(EndpointUnderAttack, ServesOnlyGetOfMetricsAndRefusesTheRest)
{
    // The header is 47 bytes. The padding for atLimit is kMaxRequestBytes minus 51, so the whole
    // request is exactly the limit. pastLimit, padded by a full limit, is 51 bytes over it.
    const std::string header = "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: ";
    // A request exactly at the size limit, and one past it.
    const std::string atLimit =
        header + std::string(MetricsServer::kMaxRequestBytes - header.size() - 4, 'a') + "\r\n\r\n";
    const std::string pastLimit =
        header + std::string(MetricsServer::kMaxRequestBytes, 'a') + "\r\n\r\n";
    struct Case {
        const char *what;
        std::string request;
        int status; // 0: cut without an answer, or any refusal
    };
    // Only GET of exactly /metrics, with or without a query, under HTTP/1.0 or 1.1, gets 200.
    // Other paths get 404, other methods including HEAD get 405, and a bad request line gets 400.
    // The last row is 64 KiB with no line end.
    const std::vector<Case> cases = {
        {"metrics", "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200},
        {"metrics with a query", "GET /metrics?name[]=up HTTP/1.0\r\n\r\n", 200},
        {"request at the size limit", atLimit, 200},
        {"root", "GET / HTTP/1.1\r\n\r\n", 404},
        {"a path below", "GET /metrics/x HTTP/1.1\r\n\r\n", 404},
        {"a path out", "GET /../etc/passwd HTTP/1.1\r\n\r\n", 404},
        {"a file name", "GET /metrics.txt HTTP/1.1\r\n\r\n", 404},
        {"post", "POST /metrics HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", 405},
        {"put", "PUT /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 405},
        {"delete", "DELETE /metrics HTTP/1.1\r\n\r\n", 405},
        {"head", "HEAD /metrics HTTP/1.1\r\n\r\n", 405},
        {"not HTTP", "hello\r\n\r\n", 400},
        {"no version", "GET /metrics\r\n\r\n", 400},
        {"request past the size limit", pastLimit, 0},
        {"past the limit without an end", std::string(64 * 1024, 'G'), 0},
    };
    std::vector<Reply> replies;
    // One worker sends the cases in order, each on its own connection, so replies[i] belongs to
    // cases[i].
    const double gap = whileTheGuiTurns([&] {
        for (const Case &c : cases)
            replies.push_back(metricstest::exchange(port_, c.request));
    });
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        const Reply &r = replies[i];
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(r.connected);
        EXPECT_TRUE(r.closedByPeer) << "every answer closes its connection";
        // An oversized request may be cut or answered 431; either passes.
        if (c.status == 0) {
            EXPECT_TRUE(r.status() == 0 || r.status() == 431) << r.text.substr(0, 80);
        } else {
            EXPECT_EQ(r.status(), c.status) << r.text.substr(0, 80);
        }
        // A 200 must carry the text exposition content type and the registered device's line.
        if (c.status == 200) {
            EXPECT_NE(r.text.find("Content-Type: text/plain; version=0.0.4"), std::string::npos);
            EXPECT_NE(r.body().find("panoryx_device_up{"), std::string::npos);
        } else {
            EXPECT_EQ(r.body().find("panoryx_"), std::string::npos) << "nothing else is served";
        }
    }
    // Only the three 200 rows count as answered; refused and cut requests do not.
    EXPECT_EQ(server_.answered(), 3u);
    EXPECT_LE(gap, 0.1);
}

TEST_F(EndpointUnderAttack, SlowAndTricklingClientsAreCutAfterTheDeadline)
{
    // Each client waits up to 15 s for the close. The trickled request is 50 bytes, so 49 pauses
    // of 300 ms, about 14.7 s.
    Reply silent, trickling;
    const double gap = whileTheGuiTurns([&] {
        auto a = std::async(std::launch::async,
                            [&] { silent = metricstest::exchange(port_, "GET /met", 15000); });
        // One byte every 300 ms: every read is short of any read limit, and
        // the whole request would take over 10 s.
        auto b = std::async(std::launch::async, [&] {
            trickling = metricstest::exchange(
                port_, "GET /metrics HTTP/1.1\r\nX-Slow: abcdefghijklmno\r\n\r\n", 15000, 1, 300);
        });
        a.get();
        b.get();
    });
    // count() over 1000 gives seconds, reading the constant as milliseconds. closedAfter runs from
    // just before connect, so the window allows 0.2 s early and 3 s late.
    const double deadline = MetricsServer::kClientDeadline.count() / 1000.0;
    for (const Reply *r : {&silent, &trickling}) {
        ASSERT_TRUE(r->connected);
        EXPECT_TRUE(r->closedByPeer);
        EXPECT_EQ(r->status(), 0) << r->text;
        EXPECT_GE(r->closedAfter, deadline - 0.2);
        EXPECT_LT(r->closedAfter, deadline + 3.0);
    }
    EXPECT_EQ(server_.cutClients(), 2u);
    EXPECT_LE(gap, 0.1);
}

TEST_F(EndpointUnderAttack, ANinthConnectionIsClosedAtOnceAndServiceResumes)
{
    std::vector<int> held;
    Reply ninth, whileHeld, afterwards;
    const double gap = whileTheGuiTurns([&] {
        // After 200 ms the ninth connection sends nothing and must be closed within 1 s. A GET
        // while the eight are still held gets no status either, which makes two refused
        // connections. Closing the held ones and waiting frees the slots for the last GET.
        for (int i = 0; i < MetricsServer::kMaxConnections; ++i)
            held.push_back(metricstest::connectTo(port_));
        // The server has taken the eight before the next one comes.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ninth = metricstest::exchange(port_, "", 2000);
        whileHeld = metricstest::get(port_);
        for (int fd : held)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        afterwards = metricstest::get(port_);
    });
    for (int fd : held)
        EXPECT_GE(fd, 0);
    EXPECT_TRUE(ninth.closedByPeer);
    EXPECT_LT(ninth.closedAfter, 1.0);
    EXPECT_EQ(whileHeld.status(), 0);
    EXPECT_EQ(afterwards.status(), 200);
    EXPECT_EQ(server_.refusedConnections(), 2u);
    EXPECT_LE(gap, 0.1);
}

// stop() must close an idle client within 2 s, and afterwards a connect to the same port fails.
TEST(MetricsServer, StopsWithClientsConnected)
{
    WallMetrics metrics;
    MetricsServer server([&metrics] { return metrics.exposition(); });
    std::string error;
    ASSERT_TRUE(server.start({"127.0.0.1", 0}, &error)) << error;
    const int idle = metricstest::connectTo(server.port());
    ASSERT_GE(idle, 0);
    server.stop();
    Reply after;
    metricstest::readUntilClosed(idle, after, std::chrono::steady_clock::now(), 2000);
    EXPECT_TRUE(after.closedByPeer);
    ::close(idle);
    EXPECT_LT(metricstest::connectTo(server.port()), 0) << "nothing listens after stop()";
}

} // namespace
