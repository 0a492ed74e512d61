// What the metrics say about the wall, in the format promtool accepts, from
// the first scrape through device outages, failed exchanges and a log that
// cannot be written.
#include "Promtool.h"

#include <LogStateLabel.h>
#include <LogWatch.h>
#include <WallMetrics.h>

#include <TestSupport.h>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

using namespace Tessary::metrics;
using Clock = WallMetrics::Clock;

namespace {

// Projectors carry their number, while the pixel processor and access point use 0. The expected
// series below give the projector label to projectors only.
const DeviceKey kProjector1{DeviceKind::Projector, 1, "127.0.0.2"};
const DeviceKey kProjector2{DeviceKind::Projector, 2, "127.0.0.3"};
const DeviceKey kPixelProcessor{DeviceKind::PixelProcessor, 0, "127.0.0.1"};
const DeviceKey kAccessPoint{DeviceKind::AccessPoint, 0, "127.0.0.4"};

// Turns a count of seconds into a Clock time point after the clock's epoch, so at(1100) shows as
// the timestamp 1100 in the text.
Clock::time_point at(double seconds)
{
    return Clock::time_point(
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
}

// The value of the one sample whose line starts with series (name and
// labels as the text has them); NaN when there is none.
double sample(const std::string &text, const std::string &series)
{
    // The newline before and the space after pin the match to a whole series at a line start, so
    // "panoryx_device_up" does not match a line with labels. The value starts two characters past
    // the series, and stod reads it up to the line end. The text's very first line is never
    // matched.
    const size_t found = text.find('\n' + series + ' ');
    if (found == std::string::npos)
        return std::nan("");
    return std::stod(text.substr(found + series.size() + 2));
}

// Fails with promtool's output and the whole text unless promtool exits with 0.
void expectValid(const std::string &text, const char *when)
{
    std::string output;
    EXPECT_EQ(metricstest::checkMetrics(text, &output), 0) << when << ":\n" << output << text;
}

// promtool checks the text at four stages: nothing known, devices not pinged, all up, and after
// faults. Samples are then read from the running and faulty texts.
TEST(WallMetrics, PassesPromtoolFromTheStartAndThroughFaults)
{
    ASSERT_PROMTOOL();
    WallMetrics metrics;
    expectValid(metrics.exposition(), "nothing known yet");

    metrics.setDevices({kProjector1, kProjector2, kPixelProcessor, kAccessPoint});
    expectValid(metrics.exposition(), "devices not pinged yet");

    for (const DeviceKey &d : {kProjector1, kProjector2, kPixelProcessor, kAccessPoint}) {
        metrics.setDeviceState(d, DeviceState::Up, at(1000));
        metrics.setPingRoundTrip(d, 0.0004);
    }
    metrics.setPowerState(PowerState::Running);
    // The preset name holds a quote, a backslash and a line break, all of which the label escaping
    // must handle.
    metrics.setPreset(2, "Lab \"A\" \\ back\nwall", "cave_front");
    metrics.setDefaultCalibration("monday \"fine\"");
    metrics.setAppliedCalibration("monday \"fine\"");
    metrics.noteCalibrationSucceeded(at(900));
    // 0.02 s lies in the 0.025 bucket and the later 5.0 s failure does not, so the renderer
    // histogram ends with count 2 and that bucket at 1.
    metrics.recordExchange(kRendererService, ExchangeOutcome::Ok, 0.02);
    metrics.noteGuiStall(0.012);
    const std::string running = metrics.exposition();
    expectValid(running, "a running wall");

    // Faults: a projector down, the access point missing replies, failed,
    // late and stopped exchanges (one to a service not named before), the
    // log file not written.
    metrics.setDeviceState(kProjector2, DeviceState::Down, at(1100));
    metrics.setDeviceState(kAccessPoint, DeviceState::Unknown, at(1100));
    metrics.recordExchange(kRendererService, ExchangeOutcome::Failed, 5.0);
    metrics.recordExchange(kCalibrationService, ExchangeOutcome::Deadline, 30.0);
    metrics.recordExchange(kCalibrationService, ExchangeOutcome::Stopped, 2.0);
    // webcam is first named here, with a negative duration.
    metrics.recordExchange("webcam", ExchangeOutcome::Failed, -1.0);
    metrics.setLogWritten(false);
    metrics.noteLogLinesLost(3);
    // The later, shorter stall must not replace the longest one, so 0.4 is expected.
    metrics.noteGuiStall(0.4);
    metrics.noteGuiStall(0.1);
    metrics.setPowerState(PowerState::SwitchingOff);
    const std::string faulty = metrics.exposition();
    expectValid(faulty, "after faults");

    // The labels are written in the order the export uses, because sample() matches the text
    // exactly.
    const std::string p2 = "{address=\"127.0.0.3\",device=\"projector\",projector=\"2\"}";
    const std::string pp = "{address=\"127.0.0.1\",device=\"pixel_processor\"}";
    EXPECT_EQ(sample(running, "panoryx_device_up" + p2), 1);
    EXPECT_EQ(sample(faulty, "panoryx_device_up" + p2), 0);
    EXPECT_EQ(sample(faulty, "panoryx_device_up" + pp), 1);
    EXPECT_EQ(sample(faulty, "panoryx_device_state{address=\"127.0.0.4\",device=\"access_point\","
                             "state=\"unknown\"}"),
              1);
    EXPECT_EQ(sample(faulty, "panoryx_device_last_change_timestamp_seconds" + p2), 1100);
    // The pixel processor was last set at 1000 and none of the faults touch it, so its change time
    // stays 1000.
    EXPECT_EQ(sample(faulty, "panoryx_device_last_change_timestamp_seconds" + pp), 1000);
    EXPECT_DOUBLE_EQ(sample(faulty, "panoryx_device_ping_round_trip_seconds" + pp), 0.0004);
    EXPECT_EQ(sample(faulty, "panoryx_wall_power_state{state=\"switching_off\"}"), 1);
    EXPECT_EQ(sample(faulty, "panoryx_wall_power_state{state=\"running\"}"), 0);
    EXPECT_EQ(sample(faulty, "panoryx_exchanges_total{outcome=\"failed\",service=\"renderer\"}"),
              1);
    EXPECT_EQ(sample(faulty, "panoryx_exchanges_total{outcome=\"ok\",service=\"renderer\"}"), 1);
    EXPECT_EQ(
        sample(faulty, "panoryx_exchanges_total{outcome=\"deadline\",service=\"calibration\"}"), 1);
    EXPECT_EQ(
        sample(faulty, "panoryx_exchanges_total{outcome=\"stopped\",service=\"calibration\"}"), 1);
    EXPECT_EQ(sample(faulty, "panoryx_exchanges_total{outcome=\"ok\",service=\"serial_proxy\"}"), 0)
        << "the known services' counters exist before their first exchange";
    EXPECT_EQ(sample(faulty, "panoryx_exchange_duration_seconds_count{service=\"renderer\"}"), 2);
    EXPECT_EQ(sample(faulty,
                     "panoryx_exchange_duration_seconds_bucket{service=\"renderer\",le=\"0.025\"}"),
              1);
    EXPECT_EQ(sample(faulty, "panoryx_exchange_duration_seconds_sum{service=\"webcam\"}"), 0)
        << "a negative duration counts as 0";
    EXPECT_EQ(sample(faulty, "panoryx_log_written"), 0);
    EXPECT_EQ(sample(faulty, "panoryx_log_lines_lost_total"), 3);
    EXPECT_DOUBLE_EQ(sample(faulty, "panoryx_gui_longest_stall_seconds"), 0.4);
    EXPECT_EQ(sample(faulty, "panoryx_calibration_last_success_timestamp_seconds"), 900);
    EXPECT_NE(faulty.find("view_config=\"cave_front\""), std::string::npos);
    EXPECT_NE(faulty.find("preset=\"Lab \\\"A\\\" \\\\ back\\nwall\""), std::string::npos)
        << "quotes, backslashes and line breaks are escaped";
    // Each process metric is looked for at a line start and followed by a space, that is, without
    // labels.
    for (const char *name : {"process_start_time_seconds ", "process_resident_memory_bytes ",
                             "process_open_fds ", "process_max_fds ", "process_cpu_seconds_total "})
        EXPECT_NE(faulty.find(std::string("\n") + name), std::string::npos) << name;
    // Resident memory must exceed 1e6 bytes, and the start time may not be later than now.
    EXPECT_GT(sample(faulty, "process_resident_memory_bytes"), 1e6);
    EXPECT_LE(sample(faulty, "process_start_time_seconds"),
              std::chrono::duration<double>(Clock::now().time_since_epoch()).count());
}

// Unknown at 10, Unknown again at 20, Up at 30, Up again at 40. Only the move to Up changes the
// state, so the exported change time is 30.
TEST(WallMetrics, ChangeTimeMovesOnlyWithTheStateAndDroppedDevicesGo)
{
    WallMetrics metrics;
    metrics.setDevices({kProjector1, kProjector2});
    metrics.setDeviceState(kProjector1, DeviceState::Unknown, at(10));
    metrics.setDeviceState(kProjector1, DeviceState::Unknown, at(20));
    metrics.setDeviceState(kProjector1, DeviceState::Up, at(30));
    metrics.setDeviceState(kProjector1, DeviceState::Up, at(40));
    const std::string p1 = "{address=\"127.0.0.2\",device=\"projector\",projector=\"1\"}";
    EXPECT_EQ(sample(metrics.exposition(), "panoryx_device_last_change_timestamp_seconds" + p1),
              30);

    // The monitor rebuilt with one projector less (a reconfiguration): the
    // kept one keeps its state, the other is gone; a state for a device not
    // in the table is ignored.
    metrics.setDevices({kProjector1});
    metrics.setDeviceState(kProjector2, DeviceState::Up, at(50));
    const std::string text = metrics.exposition();
    EXPECT_EQ(sample(text, "panoryx_device_up" + p1), 1);
    // No series of any metric may still carry projector 2's label.
    EXPECT_EQ(text.find("projector=\"2\""), std::string::npos);
}

// Every metric the site's rules and dashboard ask for is one the console
// exports (a renamed metric would leave an alert that never fires).
TEST(MonitoringPackage, AsksOnlyForMetricsTheConsoleExports)
{
    WallMetrics metrics;
    metrics.noteCalibrationSucceeded(Clock::now());
    const std::string text = metrics.exposition();
    std::set<std::string> exported;
    // Exported names come from the # TYPE lines. A histogram has one TYPE name, while its series
    // end in _bucket, _count or _sum.
    const std::regex type("# TYPE ([a-z_]+) ");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), type);
         it != std::sregex_iterator(); ++it)
        exported.insert((*it)[1]);
    // A name starts with panoryx_ or process_ after a word boundary and must end in a letter.
    const std::regex used("\\b((?:panoryx|process)_[a-z_]*[a-z])");
    for (const char *file : {"panoryx-rules.yml", "panoryx-dashboard.json"}) {
        const std::string asked =
            testsupport::readFile(testsupport::sourceDir() / "packaging/monitoring" / file);
        size_t names = 0;
        for (auto it = std::sregex_iterator(asked.begin(), asked.end(), used);
             it != std::sregex_iterator(); ++it) {
            std::string name = (*it)[1];
            // A suffix is cut only when the full name is not exported itself, so a metric whose
            // own name ends in _count still matches. For example,
            // panoryx_exchange_duration_seconds_bucket becomes panoryx_exchange_duration_seconds.
            for (const char *suffix : {"_bucket", "_count", "_sum"})
                if (name.ends_with(suffix) && !exported.count(name))
                    name.resize(name.size() - std::strlen(suffix));
            EXPECT_TRUE(exported.count(name)) << file << " asks for " << name;
            ++names;
        }
        // Each file must name more than three metrics, so a file that is empty, or whose names the
        // pattern misses, cannot pass with nothing checked.
        EXPECT_GT(names, 3u) << file;
    }
}

// The log file in a folder that does not exist cannot be written; the label
// of the main window, made after the watch, still lets the watch hear it.
TEST(LogWatch, CountsTheLinesThatDoNotReachTheFile)
{
    // A hook is installed before the watch so the test can see whether lines still reach it, and
    // stderr output is off until the end.
    testsupport::ScratchDir dir;
    std::vector<std::string> seenByEarlierHook;
    const CRLogHook previous =
        crSetLogHook([&seenByEarlierHook](CRLogLevel, const std::string &text) {
            seenByEarlierHook.push_back(text);
        });
    crSetLogToStderr(false);
    WallMetrics metrics;
    {
        LogWatch watch(metrics);
        Tessary::LogStateLabel label;
        crSetLogFile((dir.path() / "gone" / "panoryx.log").string());
        crInfo("first lost line");
        crInfo("second lost line");
        // The event loop gets a turn before the label is checked.
        QCoreApplication::processEvents();
        std::string text = metrics.exposition();
        EXPECT_EQ(sample(text, "panoryx_log_written"), 0);
        EXPECT_EQ(sample(text, "panoryx_log_lines_lost_total"), 2);
        EXPECT_FALSE(label.isHidden()) << "the label still hears the log's state";

        // With a folder that exists, the next line is written: written turns to 1 while the lost
        // count stays at 2.
        crSetLogFile((dir.path() / "panoryx.log").string());
        crInfo("written again");
        text = metrics.exposition();
        EXPECT_EQ(sample(text, "panoryx_log_written"), 1);
        EXPECT_EQ(sample(text, "panoryx_log_lines_lost_total"), 2);
        crSetLogFile("");
    }
    crInfo("after the watch");
    // All four crInfo lines, three while the watch lived and one after it, must have reached the
    // earlier hook.
    EXPECT_EQ(seenByEarlierHook.size(), 4u) << "the hook found first still sees every line";
    // The hook, the log file and stderr output are set back for the tests that follow.
    crSetLogHook(previous);
    crSetLogFile("panoryx.log");
    crSetLogToStderr(true);
}

} // namespace
