// The console's main window against the simulated pixel processor, with the
// metrics endpoint switched on in calinput.cfg, scraped by a real Prometheus
// server (the Prometheus package's, on loopback ports of its own, with the
// site's alert rules of packaging/monitoring loaded).
//
// The device monitor pings with ICMP, which every loopback address answers:
// a projector is switched off here by its pinger not answering any more,
// as a projector that lost its power or its cable does.
#include "HttpProbe.h"
#include "Promtool.h"

#include <GuiHeartbeat.h>
#include <MainWindow.h>
#include <MetricsEndpoint.h>
#include <MetricsServer.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <DemoConfig.h>
#include <PingFeed.h>
#include <QtWait.h>
#include <SimProcess.h>
#include <TestSupport.h>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <set>
#include <spawn.h>
#include <sys/wait.h>

// Declared here so posix_spawn can hand the test's own environment on to the Prometheus process.
extern char **environ;

namespace fs = std::filesystem;
using Tessary::MainWindow;

namespace {

// Written into prometheus.yml as the scrape interval and used again in the bound on how soon the
// projector must be seen down.
constexpr int kScrapeIntervalS = 1;
// Written into calinput.cfg as PingInterval and also used in the down-time bound, so the config
// and the expectation cannot drift apart.
constexpr int kPingIntervalMs = 100;
// A device is down after more than this many missed pings.
constexpr int kMaxFailCount = 2;
// Set as both PIN and CalibPIN, so a leak of either one would show up when the scrapes are
// searched for this text.
const char *const kSecretPin = "4711-never-exported";

// Binds a loopback socket to port 0 so the kernel picks a port, reads that port back with
// getsockname, then closes the socket and returns it in host byte order.
uint16_t freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Answers every echo request (after a millisecond) except those to the
// addresses that are away.
class SwitchablePinger : public AsyncPinger {
public:
    // Keeps a reference to the set, so a later change to it takes effect on the next send; the set
    // must outlive the pinger, which the fixture's away_ does because it is declared before
    // model_.
    explicit SwitchablePinger(const std::set<std::string> &away) : away_(away)
    {
        // Successful replies get a round trip of 1 ms, so the reported times do not depend on how
        // fast the feed answered.
        feed_.setCompletedHandler([this](const PingCompletedEventArgs &e) {
            PingCompletedEventArgs timed = e;
            if (timed.Reply && timed.Reply->Status == IPStatus::Success)
                timed.Reply->RoundtripTime = 1;
            notifyCompleted(timed);
        });
    }
    void SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken) override
    {
        // Decided on each send, so a host added to away_ goes unanswered from its next ping
        // onward.
        feed_.autoAnswer = away_.count(host) == 0;
        feed_.SendAsync(host, timeoutMs, userToken);
    }

private:
    const std::set<std::string> &away_;
    FeedPinger feed_;
};

// A Prometheus server of the test's own: temporary storage, loopback only.
class PrometheusServer {
public:
    // Writes a config with one target, the console's endpoint labelled wall test-wall, and the
    // rules file, then spawns the server on a fresh loopback port; returns false only if
    // posix_spawn fails.
    bool start(const fs::path &dir, uint16_t target)
    {
        port_ = freeLoopbackPort();
        const fs::path rules = testsupport::sourceDir() / "packaging/monitoring/panoryx-rules.yml";
        testsupport::writeFile(
            dir / "prometheus.yml",
            "global:\n  scrape_interval: " + std::to_string(kScrapeIntervalS) +
                "s\n  evaluation_interval: 1s\nrule_files:\n  - " + rules.string() +
                "\nscrape_configs:\n  - job_name: panoryx\n"
                "    static_configs:\n      - targets: ['127.0.0.1:" +
                std::to_string(target) + "']\n        labels:\n          wall: test-wall\n");
        const std::vector<std::string> args = {
            PANORYX_PROMETHEUS, "--config.file=" + (dir / "prometheus.yml").string(),
            "--storage.tsdb.path=" + (dir / "data").string(),
            "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"};
        // The pointers point into the strings of args, which stay alive until posix_spawn has
        // copied them.
        std::vector<char *> argv;
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Sends the server's stderr to prometheus.log, which log() reads back for the messages of
        // failed assertions.
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "prometheus.log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int failed =
            posix_spawn(&pid_, PANORYX_PROMETHEUS, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // Resetting pid_ keeps the destructor from signalling a process that was never started.
        if (failed) {
            pid_ = -1;
            return false;
        }
        log_ = dir / "prometheus.log";
        return true;
    }
    // Terminates the server and reaps it, so it has exited before the test's scratch directory
    // goes away.
    ~PrometheusServer()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }
    std::string log() const { return testsupport::readFile(log_); }

private:
    pid_t pid_ = -1;
    uint16_t port_ = 0;
    fs::path log_;
};

// The value of an instant query that gives one sample, from the server's
// JSON; NaN without one.
double queryValue(uint16_t port, const std::string &query)
{
    // Percent-encodes every byte except letters, digits and underscore; for example { becomes %7B,
    // " becomes %22 and , becomes %2C.
    std::string encoded;
    for (unsigned char c : query) {
        if (std::isalnum(c) || c == '_')
            encoded += static_cast<char>(c);
        else {
            char hex[4];
            // Four bytes hold the percent sign, two hex digits and the terminating NUL.
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            encoded += hex;
        }
    }
    const metricstest::Reply reply = metricstest::get(port, "/api/v1/query?query=" + encoded);
    // ..."value":[1700000000.123,"1"]...
    const size_t at = reply.body().find("\"value\":[");
    // A query with no samples has no value key, and NaN is neither 1 nor 0, so the callers' waits
    // keep polling.
    if (at == std::string::npos)
        return std::nan("");
    const size_t quote = reply.body().find('"', reply.body().find(',', at) + 1);
    return std::stod(reply.body().substr(quote + 1));
}

class ConsoleScrape : public ::testing::Test {
protected:
    // The order matters: the model loads calinput.cfg by relative name, so the working directory
    // is changed first, and the pinger factory is installed before the model is built so its
    // monitor gets SwitchablePinger.
    void SetUp() override
    {
        ASSERT_PROMTOOL();
        ASSERT_TRUE(sim_.start()) << sim_.lastError();
        previousDir_ = fs::current_path();
        fs::current_path(work_.path());
        metricsPort_ = freeLoopbackPort();
        std::string text =
            testsupport::demoConfig(sim_, {{"PingInterval", "u " + std::to_string(kPingIntervalMs)},
                                           {"MaxFailCount", "u " + std::to_string(kMaxFailCount)},
                                           {"MaxFailCountWarning", "u 1"},
                                           {"PIN", std::string("s \"") + kSecretPin + "\""},
                                           {"CalibPIN", std::string("s \"") + kSecretPin + "\""}});
        const std::string frontend = "[frontend 0]\n";
        // Inserts MetricsListen as the first key under the [frontend 0] header.
        text.insert(text.find(frontend) + frontend.size(),
                    "MetricsListen = s \"" + std::to_string(metricsPort_) + "\"\n");
        testsupport::writeFile(work_.path() / "calinput.cfg", text);
        previousFactory_ =
            installPingerFactory([this] { return std::make_unique<SwitchablePinger>(away_); });
        model_ = std::make_unique<panoryx>("calinput.cfg");
        ASSERT_NE(model_->cf, nullptr);
        // The assertion on the port checks that the endpoint took its listen address from the
        // inserted MetricsListen line.
        endpoint_ = Tessary::MetricsEndpoint::startFor(*model_);
        ASSERT_NE(endpoint_, nullptr);
        ASSERT_EQ(endpoint_->port(), metricsPort_);
        window_ = std::make_unique<MainWindow>(model_.get());
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // Tears down in reverse order of construction, then restores the factory and the directory;
    // previousDir_ is empty if SetUp stopped before saving it.
    void TearDown() override
    {
        window_.reset();
        endpoint_.reset();
        model_.reset();
        if (previousFactory_)
            installPingerFactory(std::move(previousFactory_));
        if (!previousDir_.empty())
            fs::current_path(previousDir_);
    }

    // Runs a blocking call off this thread while the console's event loop
    // turns.
    template <typename F> auto offTheGuiThread(F f)
    {
        // get() rethrows any exception thrown by f; if the 30 s wait runs out first, get() still
        // blocks until f has finished.
        auto result = std::async(std::launch::async, f);
        testsupport::waitUntil(
            [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
            30000);
        return result.get();
    }

    std::string scrape()
    {
        return offTheGuiThread([this] { return metricstest::get(metricsPort_).body(); });
    }

    testsupport::SimProcess sim_;
    testsupport::ScratchDir work_;
    fs::path previousDir_;
    uint16_t metricsPort_ = 0;
    // Read by every SwitchablePinger through a reference; changing it switches devices off or on.
    std::set<std::string> away_;
    PingerFactory previousFactory_;
    std::unique_ptr<panoryx> model_;
    std::unique_ptr<Tessary::MetricsEndpoint> endpoint_;
    std::unique_ptr<MainWindow> window_;
};

TEST_F(ConsoleScrape, PrometheusSeesAProjectorGoDownWithinTwoScrapes)
{
    const std::string projector = "panoryx_device_up{wall=\"test-wall\",projector=\"2\"}";
    // Nothing is scraped or checked until the wall reports running, so the metrics before and
    // after the switch-off are comparable.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return scrape().find("panoryx_wall_power_state{state=\"running\"} 1") !=
                   std::string::npos;
        },
        10000))
        << scrape();
    const std::string before = scrape();
    std::string output;
    EXPECT_EQ(metricstest::checkMetrics(before, &output), 0) << output << before;
    EXPECT_NE(before.find("panoryx_device_up{address=\"127.0.0.3\",device=\"projector\","
                          "projector=\"2\"} 1"),
              std::string::npos)
        << before;
    EXPECT_EQ(before.find(kSecretPin), std::string::npos) << "no PIN is ever exported";
    EXPECT_EQ(before.find("9160"), std::string::npos);

    PrometheusServer prometheus;
    ASSERT_TRUE(prometheus.start(work_.path(), metricsPort_));
    const uint16_t promPort = prometheus.port();
    // Waits for Prometheus to have scraped projector 2 as up at least once, so the later 0 is a
    // change and not a missing series.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return offTheGuiThread([&] { return queryValue(promPort, projector); }) == 1; },
        30000))
        << prometheus.log();

    // From the next ping onward this address gets no answer, which the monitor counts as a missed
    // ping.
    away_ = {"127.0.0.3"}; // projector 2 switched off
    const auto off = std::chrono::steady_clock::now();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return offTheGuiThread([&] { return queryValue(promPort, projector); }) == 0; },
        30000))
        << prometheus.log();
    const double seen =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - off).count();
    // The monitor's own time to call it down, then at most two scrapes.
    const double monitor = (kMaxFailCount + 1) * kPingIntervalMs / 1000.0;
    EXPECT_LE(seen, monitor + 2 * kScrapeIntervalS) << "seen down after " << seen << " s";
    RecordProperty("seen_down_after_ms", static_cast<int>(seen * 1000));
    // The wall is still on, so the alert's condition holds (it fires after
    // its 5 minutes: packaging/monitoring/panoryx-rules.test.yml).
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            // ALERTS also carries pending alerts, so the count reaches 1 well before the rule's 5
            // minutes have passed.
            return offTheGuiThread([&] {
                       return queryValue(promPort,
                                         "count(ALERTS{alertname=\"PanoryxProjectorDown\","
                                         "projector=\"2\",wall=\"test-wall\"})");
                   }) == 1;
        },
        10000))
        << "the projector alert is pending";

    const std::string after = scrape();
    output.clear();
    EXPECT_EQ(metricstest::checkMetrics(after, &output), 0) << output << after;
    EXPECT_NE(after.find("panoryx_device_state{address=\"127.0.0.3\",device=\"projector\","
                         "projector=\"2\",state=\"down\"} 1"),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find(kSecretPin), std::string::npos);
}

// The console's own endpoint under bad input while its window runs: every
// bad request is refused or cut, the console keeps answering scrapes, and
// its GUI thread keeps turning (a 10 ms heartbeat beside the console's own).
TEST_F(ConsoleScrape, BadInputIsRefusedWhileTheConsoleKeepsTurning)
{
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return scrape().find("panoryx_wall_power_state{state=\"running\"} 1") !=
                   std::string::npos;
        },
        10000));
    // Starts ticking on the GUI thread, so any stall caused by the endpoint shows up as a long
    // gap.
    Tessary::metrics::GuiHeartbeat heartbeat;
    struct Outcome {
        metricstest::Reply path, method, oversized, slow, ninth, scrapedMeanwhile, afterwards;
    };
    // Every request is made off the GUI thread, so the console's event loop keeps running while
    // the server is under load.
    const Outcome o = offTheGuiThread([this] {
        Outcome r;
        r.path = metricstest::get(metricsPort_, "/");
        r.method = metricstest::exchange(metricsPort_, "DELETE /metrics HTTP/1.1\r\n\r\n");
        r.oversized = metricstest::exchange(
            metricsPort_, "GET /metrics HTTP/1.1\r\nX: " + std::string(20000, 'x') + "\r\n\r\n");
        // Sends only part of a request line and waits, holding one connection place until the
        // server cuts it off.
        auto slow = std::async(std::launch::async,
                               [this] { return metricstest::exchange(metricsPort_, "GET /me"); });
        std::vector<int> held;
        // Together with the slow client, these kMaxConnections − 1 held sockets fill every place,
        // so the next get is one past the limit.
        for (int i = 1; i < Tessary::metrics::MetricsServer::kMaxConnections; ++i)
            held.push_back(metricstest::connectTo(metricsPort_));
        // Gives the server time to accept the held sockets before the over-limit request is made.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.ninth = metricstest::get(metricsPort_);
        for (int fd : held)
            ::close(fd);
        // Closing the held sockets frees their places while the slow client still holds its own,
        // so scrapedMeanwhile shows that one stalled client does not block others.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        r.scrapedMeanwhile = metricstest::get(metricsPort_);
        r.slow = slow.get();
        r.afterwards = metricstest::get(metricsPort_);
        return r;
    });
    EXPECT_EQ(o.path.status(), 404);
    EXPECT_EQ(o.method.status(), 405);
    EXPECT_NE(o.oversized.status(), 200);
    EXPECT_TRUE(o.oversized.closedByPeer);
    EXPECT_TRUE(o.ninth.closedByPeer);
    EXPECT_EQ(o.ninth.status(), 0) << "a ninth connection is closed unanswered";
    EXPECT_EQ(o.scrapedMeanwhile.status(), 200) << "the slow client holds one place only";
    EXPECT_TRUE(o.slow.closedByPeer);
    // The slow client is cut off only after at least 4.8 s, which shows the server gives up on an
    // unfinished request rather than closing it at once.
    EXPECT_GE(o.slow.closedAfter, 4.8);
    EXPECT_EQ(o.afterwards.status(), 200);
    std::string output;
    EXPECT_EQ(metricstest::checkMetrics(o.afterwards.body(), &output), 0) << output;
    // A gap over 0.1 s between 10 ms ticks would mean the GUI thread stalled while the bad
    // requests were handled.
    EXPECT_LE(heartbeat.longestGapSeconds(), 0.1);
    RecordProperty("longest_gui_gap_ms", static_cast<int>(heartbeat.longestGapSeconds() * 1000));
}

} // namespace
