// Reads that fail or come too late, against the simulated renderer's fault
// rules: the connection is closed with a warning, the read gives nothing, and
// the next command is answered with its own reply on a new connection.
#include "simple_net_connection.h"

#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

using testsupport::LogCapture;
using testsupport::SimEvent;
using testsupport::SimProcess;

namespace {

// The simulator's renderer starts with this view configuration loaded.
std::string currentViewConfig(simple_net_connection &conn)
{
    EXPECT_TRUE(conn.send_U4(36));
    char *text = nullptr;
    if (conn.read_str(&text) == 0 || !text)
        return "(no reply)";
    std::string name(text);
    crFree(text);
    return name;
}

struct FaultCase {
    const char *name;
    const char *rule; // applies to the query 60 once
};

void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

class FailedReadTest : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(kLimitMs);
        SimProcess::Config config;
        config.failRules = {GetParam().rule};
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
    }
    void TearDown() override { crNetSetInactivityLimit(previousLimit_); }

    static constexpr int kLimitMs = 500;
    SimProcess sim;
    ScriptedDialogService dialogs;
    LogCapture log;

private:
    int previousLimit_ = 0;
};

TEST_P(FailedReadTest, ClosesTheConnectionAndKeepsLaterRepliesInStep)
{
    simple_net_connection conn("127.0.0.1", sim.port("renderer"));
    const std::string address = "127.0.0.1:" + sim.portText("renderer");
    ASSERT_TRUE(conn.send_U4(60));
    ASSERT_TRUE(conn.send_U4(65537));

    // The renderer would answer 1 and 1; the rule keeps that from arriving in time.
    uint32_t word = 12345;
    EXPECT_FALSE(conn.read_U4(word));
    EXPECT_EQ(word, 0u);
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(log.countWarnings("cr_simple_net_read_U4: error reading from connection " + address +
                                ", connection closed"),
              1);
    // A read after the failure does not reconnect either.
    EXPECT_FALSE(conn.read_U4(word));
    EXPECT_EQ(log.countWarnings("cr_simple_net_read_U4: not connected to " + address), 1);

    // The next command goes out on a new connection and gets its own reply,
    // not the late words of the query.
    EXPECT_EQ(currentViewConfig(conn), "fullwall");
    EXPECT_TRUE(conn.is_connected());
    // (A delayed command is logged when it is carried out.)
    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 2);
    const std::vector<SimEvent> query = testsupport::withCode(events, 60);
    const std::vector<SimEvent> current = testsupport::withCode(events, 36);
    ASSERT_EQ(query.size(), 1u);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_NE(query[0].connection, current[0].connection);
    EXPECT_EQ(dialogs.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, FailedReadTest,
                         ::testing::Values(FaultCase{"Silent", "renderer:60:silent:1"},
                                           // Arrives after the read has given up: twice the limit.
                                           FaultCase{"Late", "renderer:60:delay=1000:1"},
                                           FaultCase{"Closed", "renderer:60:close:1"}),
                         [](const auto &info) { return std::string(info.param.name); });

// Every read kind closes the connection when its reply does not come.
struct ReadKind {
    const char *name;
    uint32_t code; // a renderer command whose reply is of this kind
    std::function<bool(simple_net_connection &)> readGivesNothing;
    const char *prefix;
};

void PrintTo(const ReadKind &c, std::ostream *os)
{
    *os << c.name;
}

class SilentReplyTest : public ::testing::TestWithParam<ReadKind> {
protected:
    void SetUp() override
    {
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(300);
        SimProcess::Config config;
        config.failRules = {"renderer:*:silent"};
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
    }
    void TearDown() override { crNetSetInactivityLimit(previousLimit_); }

    SimProcess sim;
    ScriptedDialogService dialogs;
    LogCapture log;
    testsupport::ScratchDir dir;

private:
    int previousLimit_ = 0;
};

TEST_P(SilentReplyTest, ReadGivesNothingAndClosesTheConnection)
{
    simple_net_connection conn("127.0.0.1", sim.port("renderer"));
    ASSERT_TRUE(conn.send_U4(GetParam().code));
    EXPECT_TRUE(GetParam().readGivesNothing(conn));
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(log.countWarnings(std::string(GetParam().prefix) +
                                ": error reading from connection 127.0.0.1:" +
                                sim.portText("renderer") + ", connection closed"),
              1);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, SilentReplyTest,
    ::testing::Values(ReadKind{"U4", 20,
                               [](simple_net_connection &c) {
                                   uint32_t word = 7;
                                   return !c.read_U4(word) && word == 0 && c.read_U4() == 0;
                               },
                               "cr_simple_net_read_U4"},
                      ReadKind{"Str", 36,
                               [](simple_net_connection &c) {
                                   char *text = nullptr;
                                   return c.read_str(&text) == 0 && text == nullptr;
                               },
                               "cr_simple_net_read_str"},
                      ReadKind{
                          "ChunkFileNet", 29,
                          [](simple_net_connection &c) { return c.read_ChunkFileNet() == nullptr; },
                          "read_ChunkFileNet"},
                      ReadKind{"Directory", 12,
                               [](simple_net_connection &c) {
                                   testsupport::ScratchDir target;
                                   return !c.receive_Directory(target.path().c_str());
                               },
                               "receive_Directory"}),
    [](const auto &info) { return std::string(info.param.name); });

// A word the renderer sends after a command that has no reply (an error word,
// say) is not taken for the reply to the next command: that command goes out
// on a new connection and gets its own reply.
struct StrayWordCase {
    const char *name;
    uint32_t code;
    std::function<void(simple_net_connection &)> arguments;
};

void PrintTo(const StrayWordCase &c, std::ostream *os)
{
    *os << c.name;
}

class StrayWordTest : public ::testing::TestWithParam<StrayWordCase> {
protected:
    SimProcess sim;
    ScriptedDialogService dialogs;
    LogCapture log;
};

TEST_P(StrayWordTest, IsNotReadAsTheNextReply)
{
    const StrayWordCase &c = GetParam();
    SimProcess::Config config;
    config.failRules = {"renderer:" + std::to_string(c.code) + ":answer=1"};
    ASSERT_TRUE(sim.start(config)) << sim.lastError();
    simple_net_connection conn("127.0.0.1", sim.port("renderer"));
    ASSERT_TRUE(conn.send_U4(c.code));
    c.arguments(conn);
    // The word has arrived before the next command goes out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!conn.check_for_data() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(conn.check_for_data());
    log.clear();

    EXPECT_EQ(currentViewConfig(conn), "fullwall");
    EXPECT_EQ(log.countWarnings("connection out of step"), 1);
    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 2);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, c.code);
    EXPECT_EQ(events[1].code, 36);
    EXPECT_NE(events[0].connection, events[1].connection);
    EXPECT_EQ(dialogs.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, StrayWordTest,
    ::testing::Values(
        StrayWordCase{"Activate", 10, [](simple_net_connection &c) { c.send_str("Factory"); }},
        StrayWordCase{"Delete", 11, [](simple_net_connection &c) { c.send_str("Installation"); }},
        StrayWordCase{"MakeDefault", 13,
                      [](simple_net_connection &c) { c.send_str("Installation"); }},
        StrayWordCase{"Rename", 15,
                      [](simple_net_connection &c) {
                          c.send_str("Installation");
                          c.send_str("Hall B");
                      }},
        StrayWordCase{"Freeze", 70,
                      [](simple_net_connection &c) {
                          c.send_U4(0);
                          c.send_U4(1);
                          c.send_U4(0);
                      }}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
