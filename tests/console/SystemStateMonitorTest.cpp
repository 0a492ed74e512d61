// The device monitor's rules without a window: slots, missed-ping counting,
// and the system state derived from the device states.
#include <ScriptedDialogService.h>
#include <SystemStateMonitor.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Tessary;
using testsupport::ScratchDir;

namespace {

std::string configText(int projectors, bool accessPoint, const std::string &extra = "")
{
    std::string ips;
    for (int i = 0; i < projectors; ++i)
        ips += (i ? " 127.0.1." : "127.0.1.") + std::to_string(i + 1);
    std::string text = "[config 0]\nprojectors = u " + std::to_string(projectors) +
                       "\n[frontend 0]\nCVIP = s \"127.0.0.9\"\nPingInterval = u 0\n";
    if (projectors > 0)
        text += "ProjectorIPs = s \"" + ips + "\"\n";
    if (accessPoint)
        text += "WLanAPIP = s \"127.0.0.4\"\n";
    text += extra;
    for (int i = 0; i < projectors; ++i)
        text += "[projector " + std::to_string(i + 1) + "]\nresolution = u 1920 1080\n";
    return text;
}

class MonitorTest : public ::testing::Test {
protected:
    // Writes the configuration into the test's scratch directory and parses it, recording a
    // failure if no configuration was loaded.
    std::unique_ptr<panoryx> load(int projectors, bool accessPoint, const std::string &extra = "")
    {
        const auto path = dir.path() / "calinput.cfg";
        testsupport::writeFile(path, configText(projectors, accessPoint, extra));
        auto model = std::make_unique<panoryx>(path.string().c_str());
        EXPECT_NE(model->cf, nullptr);
        return model;
    }

    ScratchDir dir;
    ScriptedDialogService dialogs;
};

// The slot order is projectors first, then the pixel processor, then the access point. For
// example, two projectors with an access point give 4 slots, pixel processor 2 and access point 3.
// Without an access point its index is -1.
TEST_F(MonitorTest, SlotsAreProjectorsThenPixelProcessorThenAccessPoint)
{
    struct Case {
        int projectors;
        bool accessPoint;
        int slotCount, pp, ap;
        std::vector<std::string> ips;
    };
    const Case cases[] = {
        {2, true, 4, 2, 3, {"127.0.1.1", "127.0.1.2", "127.0.0.9", "127.0.0.4"}},
        {2, false, 3, 2, -1, {"127.0.1.1", "127.0.1.2", "127.0.0.9"}},
        {0, true, 2, 0, 1, {"127.0.0.9", "127.0.0.4"}},
        {8, false, 9, 8, -1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.projectors << " projectors, AP " << c.accessPoint);
        auto model = load(c.projectors, c.accessPoint);
        // The alive flags are set true first so the test can show that init clears them.
        model->PP_alive = model->NET_alive = model->PROJECTORS_alive = true;
        SystemStateMonitor monitor;
        monitor.init(*model);
        EXPECT_EQ(monitor.num_ips_to_ping, c.slotCount);
        EXPECT_EQ(monitor.idx_PP, c.pp);
        EXPECT_EQ(monitor.idx_WLAN_AP, c.ap);
        // The eight-projector case leaves ips empty, so its address list is not compared.
        if (!c.ips.empty()) {
            EXPECT_EQ(monitor.ips_to_ping, c.ips);
        }
        // Every slot starts with no misses, an unknown state (-1) and no request running.
        EXPECT_EQ(monitor.ping_failcounters, std::vector<uint32_t>(c.slotCount, 0u));
        EXPECT_EQ(monitor.deviceButtonState, std::vector<int32_t>(c.slotCount, -1));
        EXPECT_EQ(monitor.ping_RUNNING, std::vector<bool>(c.slotCount, false));
        EXPECT_FALSE(model->PP_alive);
        EXPECT_FALSE(model->NET_alive);
        EXPECT_FALSE(model->PROJECTORS_alive);
    }
}

// State of one slot after each booked result, with MaxFailCount 10 and
// MaxFailCountWarning 3.
TEST_F(MonitorTest, MissedPingsKeepThenWarnThenDown)
{
    // Trace after one good reply: misses 1 to 3 keep the device up, misses 4 to 10 make it
    // unknown, and miss 11 onward makes it down. The counter keeps rising past the limit, and one
    // good reply resets it to 0 and the device to up.
    auto model = load(1, false, "MaxFailCount = u 10\nMaxFailCountWarning = u 3\n");
    SystemStateMonitor monitor;
    monitor.init(*model);
    monitor.bookReply(0, true);
    ASSERT_EQ(monitor.deviceButtonState[0], kDeviceUp);
    const int32_t expected[] = {1, 1, 1, -1, -1, -1, -1, -1, -1, -1, 0, 0};
    for (int miss = 1; miss <= 12; ++miss) {
        monitor.bookReply(0, false);
        EXPECT_EQ(monitor.deviceButtonState[0], expected[miss - 1]) << "after miss " << miss;
        EXPECT_EQ(monitor.ping_failcounters[0], uint32_t(miss));
    }
    monitor.bookReply(0, true);
    EXPECT_EQ(monitor.deviceButtonState[0], kDeviceUp);
    EXPECT_EQ(monitor.ping_failcounters[0], 0u);
}

TEST_F(MonitorTest, FailLimitsComeFromTheConfiguration)
{
    struct Case {
        const char *options;
        std::vector<int32_t> afterMisses; // state after miss 1, 2, ...
    };
    // With 0/0 the first miss already means down. With 2/1 the sequence is up, unknown, down. With
    // 3/3 there is no unknown phase: up three times, then down.
    const Case cases[] = {
        {"MaxFailCount = u 0\nMaxFailCountWarning = u 0\n", {0, 0}},
        {"MaxFailCount = u 2\nMaxFailCountWarning = u 1\n", {1, -1, 0}},
        {"MaxFailCount = u 3\nMaxFailCountWarning = u 3\n", {1, 1, 1, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        auto model = load(1, false, c.options);
        SystemStateMonitor monitor;
        monitor.init(*model);
        // With one projector, slot 1 is the pixel processor.
        monitor.bookReply(1, true); // the pixel processor's slot
        for (size_t i = 0; i < c.afterMisses.size(); ++i) {
            monitor.bookReply(1, false);
            EXPECT_EQ(monitor.deviceButtonState[1], c.afterMisses[i]) << "miss " << i + 1;
        }
    }
}

// A device that was never up has no warning phase. With no limits configured, it stays unknown
// through ten misses and turns down on the eleventh.
TEST_F(MonitorTest, AnUnknownDeviceStaysUnknownUntilItIsDown)
{
    auto model = load(1, false);
    SystemStateMonitor monitor;
    monitor.init(*model);
    for (int miss = 1; miss <= 10; ++miss) {
        monitor.bookReply(0, false);
        EXPECT_EQ(monitor.deviceButtonState[0], kDeviceUnknown) << miss;
    }
    monitor.bookReply(0, false);
    EXPECT_EQ(monitor.deviceButtonState[0], kDeviceDown);
}

TEST_F(MonitorTest, BookingASlotThatDoesNotExistThrows)
{
    auto model = load(1, false);
    SystemStateMonitor monitor;
    monitor.init(*model);
    // One projector gives valid slots 0 and 1 only, so index 2 and index -1 must both throw
    // out_of_range.
    EXPECT_THROW(monitor.bookReply(2, true), std::out_of_range);
    EXPECT_THROW(monitor.bookReply(-1, false), std::out_of_range);
}

TEST_F(MonitorTest, IndicatorPictureAndToolTipPerState)
{
    struct Case {
        int32_t state;
        IndicatorImage image;
        const char *toolTip;
    };
    // Each state maps to its own picture, and the tool tip is the state's text with the address in
    // brackets, ending in CRLF.
    const Case cases[] = {
        {1, IndicatorImage::Ok, "Power On (10.1.2.3)\r\n"},
        {0, IndicatorImage::Stop, "Power Off (10.1.2.3)\r\n"},
        {-1, IndicatorImage::Question, "N/A (10.1.2.3)\r\n"},
    };
    for (const Case &c : cases) {
        const IndicatorView view = indicatorFor(c.state, "10.1.2.3");
        EXPECT_EQ(view.image, c.image);
        EXPECT_EQ(view.toolTip, QString::fromLatin1(c.toolTip));
    }
}

// The derived state, row by row: device states in, flags and power state out.
TEST_F(MonitorTest, SystemConditionTable)
{
    // ap, pp, p1 and p2 are device states (1 up, 0 down, -1 unknown). powerBefore is written to
    // model->powerstate, and powerAfter and the three alive flags are read back after update.
    struct Case {
        const char *name;
        bool accessPoint;
        int32_t ap, pp, p1, p2;
        int16_t powerBefore;
        SystemCondition condition;
        int16_t powerAfter;
        bool netAlive, ppAlive, projectorsAlive;
    };
    // Across the rows: an access point that is down gives NetworkDead and forces power to 0 even
    // while booting. An unknown access point or projector counts as up. A pixel processor that is
    // down drops power to 0. A projector that is down leaves power unchanged.
    const Case cases[] = {
        {"all unknown", true, -1, -1, -1, -1, 0, SystemCondition::PixelProcessorDown, 0, true,
         false, true},
        {"access point down", true, 0, 1, 1, 1, 1, SystemCondition::NetworkDead, 0, false, false,
         true},
        {"access point unknown counts as up", true, -1, 1, 1, 1, 0, SystemCondition::Running, 1,
         true, true, true},
        {"no access point", false, 0, 1, 1, 1, 0, SystemCondition::Running, 1, true, true, true},
        {"pixel processor down while on", true, 1, 0, 1, 1, 1, SystemCondition::PixelProcessorDown,
         0, true, false, true},
        {"pixel processor unknown while booting", true, 1, -1, 1, 1, 2, SystemCondition::Booting, 2,
         true, false, true},
        {"running", true, 1, 1, 1, 1, 0, SystemCondition::Running, 1, true, true, true},
        {"unknown projector counts as alive", true, 1, 1, -1, 1, 1, SystemCondition::Running, 1,
         true, true, true},
        {"a projector down", true, 1, 1, 1, 0, 1, SystemCondition::ProjectorDown, 1, true, true,
         false},
        {"a projector down while booting", true, 1, 1, 0, 1, 2, SystemCondition::ProjectorDown, 2,
         true, true, false},
        {"access point down while booting", true, 0, -1, 1, 1, 2, SystemCondition::NetworkDead, 0,
         false, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto model = load(2, c.accessPoint);
        SystemStateMonitor monitor;
        monitor.init(*model);
        // Slot layout with two projectors: 0 and 1 are projectors, 2 is the pixel processor and 3
        // is the access point, which exists only when configured.
        monitor.deviceButtonState[0] = c.p1;
        monitor.deviceButtonState[1] = c.p2;
        monitor.deviceButtonState[2] = c.pp;
        if (c.accessPoint)
            monitor.deviceButtonState[3] = c.ap;
        model->powerstate = c.powerBefore;
        const QDateTime now = QDateTime::currentDateTime();
        // The boot starts at the same instant as the update, so no boot time has elapsed and
        // bootEnded must stay false.
        model->bootstarttime = now;
        const SystemStateView view = monitor.update(*model, now);
        EXPECT_EQ(view.condition, c.condition);
        EXPECT_EQ(model->powerstate, c.powerAfter);
        EXPECT_EQ(model->NET_alive, c.netAlive);
        EXPECT_EQ(model->PP_alive, c.ppAlive);
        EXPECT_EQ(model->PROJECTORS_alive, c.projectorsAlive);
        EXPECT_FALSE(view.bootEnded);
        EXPECT_EQ(view.hasAccessPoint, c.accessPoint);
        ASSERT_EQ(view.projectors.size(), 2u);
        EXPECT_EQ(view.projectors[1].image, indicatorFor(c.p2, "").image);
    }
}

TEST_F(MonitorTest, BootEndsOnlyAfterTheLimit)
{
    struct Case {
        int32_t pp, projector;
        qint64 elapsedMs;
        bool ended;
        int16_t powerAfter;
        SystemCondition condition;
    };
    const int limit = powerTimings().bootLimitMs;
    // At exactly the limit the boot is still running, and one millisecond more ends it. After the
    // end, an unknown pixel processor drops power to 0, while an up pixel processor with a
    // projector down moves power to 1.
    const Case cases[] = {
        {-1, 1, limit, false, 2, SystemCondition::Booting},
        {-1, 1, limit + 1, true, 0, SystemCondition::PixelProcessorDown},
        {1, 0, limit - 10000, false, 2, SystemCondition::ProjectorDown},
        {1, 0, limit + 1, true, 1, SystemCondition::ProjectorDown},
        {0, 1, limit + 5000, true, 0, SystemCondition::PixelProcessorDown},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pp " << c.pp << " elapsed " << c.elapsedMs);
        auto model = load(1, false);
        SystemStateMonitor monitor;
        monitor.init(*model);
        // With one projector and no access point, slot 0 is the projector and slot 1 is the pixel
        // processor.
        monitor.deviceButtonState[0] = c.projector;
        monitor.deviceButtonState[1] = c.pp;
        model->powerstate = 2;
        const QDateTime now = QDateTime::currentDateTime();
        // Backdates the boot start so that exactly elapsedMs has passed at now.
        model->bootstarttime = now.addMSecs(-c.elapsedMs);
        const SystemStateView view = monitor.update(*model, now);
        EXPECT_EQ(view.bootEnded, c.ended);
        EXPECT_EQ(model->powerstate, c.powerAfter);
        EXPECT_EQ(view.condition, c.condition);
    }
}

TEST_F(MonitorTest, PowerButtonToolTips)
{
    EXPECT_EQ(powerToolTipFor(SystemCondition::NetworkDead),
              "WLAN Connection is dead...\r\nPlease check network settings");
    EXPECT_EQ(powerToolTipFor(SystemCondition::PixelProcessorDown),
              "Pixelprocessor is down.\r\nPress this Button to Power ON");
    EXPECT_EQ(powerToolTipFor(SystemCondition::Booting), "System is BOOTING.\r\nPlease wait.");
    EXPECT_EQ(powerToolTipFor(SystemCondition::Running),
              "System is RUNNING in normal mode\r\nPress Button if you want to Power Off");
    // ProjectorDown is the only condition that gives the power button no tool tip.
    EXPECT_TRUE(powerToolTipFor(SystemCondition::ProjectorDown).isEmpty());
}

} // namespace
