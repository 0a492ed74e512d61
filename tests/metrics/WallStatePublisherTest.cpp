// What the main window hands to the metrics after a monitor tick: the
// devices by number and address, the power state (switching off included,
// which the model itself does not keep), the picture and the preset.
#include <ScriptedDialogService.h>
#include <SystemStateMonitor.h>
#include <TestSupport.h>
#include <WallMetrics.h>
#include <WallStatePublisher.h>
#include <panoryx.h>

#include <gtest/gtest.h>

#include <memory>

using namespace Tessary;

namespace {

class PublisherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto path = dir.path() / "calinput.cfg";
        testsupport::writeFile(
            path, "[config 0]\nprojectors = u 2\n[frontend 0]\nCVIP = s \"127.0.0.9\"\n"
                  "PingInterval = u 0\nMaxFailCount = u 0\nMaxFailCountWarning = u 0\n"
                  "ProjectorIPs = s \"127.0.1.1 127.0.1.2\"\nWLanAPIP = s \"127.0.0.4\"\n"
                  "PIN = s \"2468\"\nViewConfigDesc1 = s \"Cave\"\nViewConfig1 = s \"cave_front\"\n"
                  "[projector 1]\nresolution = u 1920 1080\n"
                  "[projector 2]\nresolution = u 1920 1080\n");
        model = std::make_unique<panoryx>(path.string().c_str());
        ASSERT_NE(model->cf, nullptr);
        monitor.init(*model);
    }

    // One monitor tick as the main window runs it.
    std::string tick(const std::vector<bool> &answers)
    {
        // Each slot's answer is booked, then the monitor updates. The state is then published to
        // the console's metrics, whose text is returned.
        for (size_t slot = 0; slot < answers.size(); ++slot)
            monitor.bookReply(static_cast<int>(slot), answers[slot]);
        monitor.update(*model, QDateTime::currentDateTime());
        publishWallState(monitor, *model);
        return metrics::WallMetrics::console().exposition();
    }

    static bool has(const std::string &text, const std::string &line)
    {
        // Newlines on both sides make has() match a whole line, value included.
        return text.find('\n' + line + '\n') != std::string::npos;
    }

    testsupport::ScratchDir dir;
    ScriptedDialogService dialogs;
    std::unique_ptr<panoryx> model;
    SystemStateMonitor monitor;
};

TEST_F(PublisherTest, DevicesPowerPictureAndPreset)
{
    // Slots: projector 1, projector 2, pixel processor, access point.
    std::string text = tick({true, true, true, true});
    EXPECT_TRUE(has(text, "panoryx_device_up{address=\"127.0.1.2\",device=\"projector\","
                          "projector=\"2\"} 1"))
        << text;
    EXPECT_TRUE(has(text, "panoryx_device_up{address=\"127.0.0.9\",device=\"pixel_processor\"} 1"));
    EXPECT_TRUE(has(text, "panoryx_device_up{address=\"127.0.0.4\",device=\"access_point\"} 1"));
    EXPECT_TRUE(has(text, "panoryx_wall_power_state{state=\"running\"} 1"));
    EXPECT_TRUE(has(text, "panoryx_wall_switched_on 1"));

    // A ping reply of 3 for slot 1, projector 2, gives the 0.003 s round trip below. standbyState
    // 1 shows as blanked, and selectedVC 1 as the Cave preset with its view config.
    publishPingReply(monitor, 1, 3);
    model->standbyState = 1;
    model->selectedVC = 1;
    // One missed answer already shows projector 1 as down.
    text = tick({false, true, true, true});
    EXPECT_TRUE(has(text, "panoryx_device_ping_round_trip_seconds{address=\"127.0.1.2\","
                          "device=\"projector\",projector=\"2\"} 0.003"))
        << text;
    EXPECT_TRUE(has(text, "panoryx_device_up{address=\"127.0.1.1\",device=\"projector\","
                          "projector=\"1\"} 0"));
    EXPECT_TRUE(has(text, "panoryx_wall_power_state{state=\"running\"} 1"))
        << "a projector down leaves the wall running";
    EXPECT_TRUE(has(text, "panoryx_wall_blanked 1"));
    EXPECT_TRUE(has(text, "panoryx_wall_frozen 0"));
    EXPECT_TRUE(has(text, "panoryx_wall_preset_info{preset=\"Cave\",slot=\"1\","
                          "view_config=\"cave_front\"} 1"))
        << text;
    EXPECT_EQ(text.find("2468"), std::string::npos) << "no PIN";

    // Switched off: the pixel processor still answers for a while (the
    // monitor would call the wall running again), then it is gone.
    model->powerstate = 0;
    // switching_off comes from publishSwitchingOff, not the model, and holds while all four slots
    // still answer. Once only the access point answers, the state is off.
    publishSwitchingOff();
    text = tick({true, true, true, true});
    EXPECT_TRUE(has(text, "panoryx_wall_power_state{state=\"switching_off\"} 1")) << text;
    EXPECT_TRUE(has(text, "panoryx_wall_switched_on 0"));
    text = tick({false, false, false, true});
    EXPECT_TRUE(has(text, "panoryx_wall_power_state{state=\"off\"} 1")) << text;
    EXPECT_TRUE(has(text, "panoryx_wall_switched_on 0"))
        << "a switched-off wall whose pixel processor is down raises no alert";

    // Switched on again: starting until the boot ends.
    model->powerstate = 2;
    model->bootstarttime = QDateTime::currentDateTime();
    model->selectedVC = 8;
    text = tick({false, false, false, true});
    EXPECT_TRUE(has(text, "panoryx_wall_power_state{state=\"starting\"} 1")) << text;
    EXPECT_TRUE(has(text, "panoryx_wall_switched_on 1"));
    EXPECT_TRUE(has(text, "panoryx_wall_preset_info{preset=\"Picture Viewer\",slot=\"8\","
                          "view_config=\"\"} 1"));
}

} // namespace
