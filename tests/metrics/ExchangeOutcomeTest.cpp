// How an exchange with the renderer is counted when it ends on the device
// thread: its reply came, the connection failed, the job's deadline passed,
// or the person stopped waiting.
#include <DeviceThread.h>
#include <ScriptedDialogService.h>
#include <ServiceCommands.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <DemoConfig.h>
#include <QtWait.h>
#include <SimProcess.h>
#include <TestSupport.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

double exchanges(const char *outcome)
{
    const std::string text = Tessary::metrics::WallMetrics::console().exposition();
    const std::string series =
        std::string("\npanoryx_exchanges_total{outcome=\"") + outcome + "\",service=\"renderer\"} ";
    const size_t at = text.find(series);
    return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + series.size()));
}

TEST(ExchangeOutcome, OkFailedDeadlineAndStoppedAreTold)
{
    testsupport::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.lastError();
    testsupport::ScratchDir work;
    testsupport::writeFile(work.path() / "calinput.cfg", testsupport::demoConfig(sim));
    ScriptedDialogService dialogs;
    panoryx model((work.path() / "calinput.cfg").string().c_str());
    ASSERT_NE(model.cf, nullptr);

    struct Case {
        const char *fault; // on the default-calibration question (17)
        int deadlineMs;
        bool stop;
        const char *outcome;
    };
    const Case cases[] = {
        {nullptr, 0, false, "ok"},
        {"renderer:17:close", 0, false, "failed"},
        {"renderer:17:silent", 300, false, "deadline"},
        {"renderer:17:silent", 0, true, "stopped"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        ASSERT_TRUE(sim.setFaults(c.fault ? std::vector<std::string>{c.fault}
                                          : std::vector<std::string>{}));
        const double before = exchanges(c.outcome);
        const size_t sent = sim.events("renderer").size();
        // Shared with the job: a failed check here must not leave it a
        // dangling flag.
        const auto done = std::make_shared<std::atomic<bool>>(false);
        ASSERT_TRUE(model.device.post(
            [&model, done] {
                askDefaultCalibration(model);
                *done = true;
            },
            QStringLiteral("the renderer"), c.deadlineMs));
        if (c.stop) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return sim.events("renderer").size() > sent; },
                                               10000));
            // The question has reached the silent renderer: stop waiting.
            QThread::msleep(200);
            model.device.stopWaiting();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return done->load(); }, 20000));
        EXPECT_EQ(exchanges(c.outcome), before + 1)
            << "ok " << exchanges("ok") << " failed " << exchanges("failed") << " deadline "
            << exchanges("deadline") << " stopped " << exchanges("stopped");
    }
    model.device.shutdown();
}

} // namespace
