// The photo capture window through the libgphoto2 module and the simulator's
// PTP/IP camera (a D5000 with small photos, a time limit of 5 s an
// operation): a camera that is not there, and one that fails in the middle
// of the set in each of the ways a PTP/IP camera can. Each ends in the box the
// operator sees, within the time limit, with the photos taken so far and no
// half photo. Up to the fault, the window has used one session of the camera.
#include "DemoConfig.h"
#include "FotoCaptureWindow.h"
#include "ProgressRecorder.h"
#include "QtWait.h"
#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <CameraSession.h>
#include <DeviceThread.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace fs = std::filesystem;
using Tessary::FotoCaptureWindow;

namespace {

#if defined(__SANITIZE_ADDRESS__)
// libgphoto2 keeps memory it never frees (docs/testing.md), and it allocates
// on the camera module thread: the leak check leaves out what that thread
// allocates while a test runs.
struct CameraThreadLeaksIgnored {
    CameraThreadLeaksIgnored() { cameraModuleThread().post([] { __lsan_disable(); }); }
    ~CameraThreadLeaksIgnored()
    {
        testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000);
        cameraModuleThread().post([] { __lsan_enable(); });
    }
};
#endif

std::vector<std::string> filesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class GPhoto2CaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(10000);
        // libgphoto2 keeps its settings (the PTP/IP GUID) in $HOME/.gphoto.
        const char *home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", (work.path() / "home").string().c_str(), 1);
        // No camera call, connection or command may wait on the GUI thread.
        DeviceThread::installGuiThreadCheck(true);
    }

    void TearDown() override
    {
        window.reset();
        model.reset();
        DeviceThread::installGuiThreadCheck(false);
        crNetSetThreadCheck(nullptr);
        fs::current_path(previous_);
        crNetSetInactivityLimit(previousLimit_);
        ::setenv("HOME", previousHome_.c_str(), 1);
    }

    void start(const std::vector<std::string> &rules = {})
    {
        testsupport::SimProcess::Config config;
        config.failRules = rules;
        config.extraArgs = {"--ptpip-model", "D5000", "--ptpip-size", "2"};
        sim = std::make_unique<testsupport::SimProcess>();
        ASSERT_TRUE(sim->start(config)) << sim->lastError();
        fs::current_path(work.path());
        const fs::path camera = work.path() / "cameras" / "d5000";
        fs::create_directories(camera);
        fs::remove(camera / "panoryx-camera.so");
        fs::copy_file(GPHOTO2_MODULE, camera / "panoryx-camera.so");
        testsupport::writeFile(camera / "gphoto2cam.cfg",
                               "port = ptpip:127.0.0.1:" + sim->portText("ptpip") +
                                   "\ntimeout_ms = 5000\n");
        testsupport::writeFile(work.path() / "calinput.cfg",
                               testsupport::demoConfig(*sim, {{"model", "s \"D5000\""}}));
        model = std::make_unique<panoryx>((work.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model->cf, nullptr);
        model->PP_alive = true;
        model->currentDirectory = work.str();
        photos = work.path() / "2026_12_14_3_0_0";
        fs::create_directories(photos);
        for (const auto &entry : fs::directory_iterator(photos))
            fs::remove(entry.path());
    }

    // Opens the window as the wizard does, without assistance; the sequence
    // prepares the camera once the window is shown.
    void open()
    {
        Tessary::PhotoSelection all;
        all.fill(true);
        window = std::make_unique<FotoCaptureWindow>(
            *model, QString::fromStdString(photos.string() + "/"), all, false);
        QObject::connect(
            window.get(), &FotoCaptureWindow::captureEnded, window.get(),
            [this](Tessary::CaptureOutcome outcome, int) { endings.push_back(outcome); });
        window->start();
    }

    // Waits (a bound that only catches a hang) until the sequence has ended.
    bool ended()
    {
        return testsupport::waitUntil([this] { return !endings.empty(); }, 240000);
    }

    QString status()
    {
        auto *box =
            window->findChild<QPlainTextEdit *>(QStringLiteral("textBoxStatusImageRecording"));
        return box ? box->toPlainText() : QString();
    }

    void when(std::function<bool()> condition, std::function<void()> action)
    {
        testsupport::when(window.get(), std::move(condition), std::move(action), 10);
    }

    void end()
    {
        endings.clear();
        window.reset();
        model.reset();
        sim->stop();
        dialogs.clear();
        notices.clear();
    }

    testsupport::ScratchDir work;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    testsupport::ProgressRecorder notices;
    std::unique_ptr<testsupport::SimProcess> sim;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<FotoCaptureWindow> window;
    std::vector<Tessary::CaptureOutcome> endings;
    fs::path photos;

private:
    fs::path previous_;
    int previousLimit_ = 0;
    std::string previousHome_;
};

TEST_F(GPhoto2CaptureTest, ACameraThatIsNotThereClosesTheWindow)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    CameraThreadLeaksIgnored cameraThread;
#endif
    start({"ptpip:refuse"});
    QElapsedTimer clock;
    clock.start();
    open();
    ASSERT_TRUE(ended());
    EXPECT_EQ(endings, std::vector<Tessary::CaptureOutcome>{Tessary::CaptureOutcome::CameraError});
    EXPECT_TRUE(window->cameraError());
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(status(), "Could not read shutter values from camera.");
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_TRUE(filesIn(photos).empty());
    end();
}

TEST_F(GPhoto2CaptureTest, TheCameraFailingDuringTheSetEndsItWithTheCameraErrorBox)
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan::ScopedDisabler thirdParty; // libgphoto2's own memory (docs/testing.md)
    CameraThreadLeaksIgnored cameraThread;
#endif
    const std::vector<std::vector<std::string>> cases = {
        // The connection drops in the middle of a download (libgphoto2 takes a
        // small photo whole, a large one in pieces).
        {"ptpip:4105:close", "ptpip:4123:close"},
        {"ptpip:4110:answer=8193"}, // the capture is acknowledged and never completes
        {"ptpip:4110:answer=8217"}, // the camera is busy
    };
    for (const std::vector<std::string> &rules : cases) {
        SCOPED_TRACE(rules.front());
        start();
        open();
        QPushButton *yes = window->findChild<QPushButton *>(QStringLiteral("buttonFocusYes"));
        ASSERT_NE(yes, nullptr);
        when([yes] { return yes->isEnabled() && yes->isVisible(); },
             [yes] { QTest::mouseClick(yes, Qt::LeftButton); });
        // From the third photo of the set on, the camera fails.
        QElapsedTimer sinceFault;
        size_t sessionsBeforeFault = 0;
        when([this] { return fs::exists(photos / "00000002.jpg"); },
             [this, &rules, &sinceFault, &sessionsBeforeFault] {
                 for (const testsupport::SimEvent &e : sim->events("ptpip"))
                     sessionsBeforeFault += e.code == 0 && e.error.empty() ? 1 : 0;
                 ASSERT_TRUE(sim->setFaults(rules));
                 sinceFault.start();
             });
        ASSERT_TRUE(ended());
        EXPECT_EQ(endings, std::vector<Tessary::CaptureOutcome>{Tessary::CaptureOutcome::Failed});
        EXPECT_FALSE(window->cameraError());
        EXPECT_FALSE(window->isVisible());
        ASSERT_TRUE(sinceFault.isValid());
        // Preparation, focus, exposure test and three photos in one session.
        EXPECT_EQ(sessionsBeforeFault, 1u);
        // One operation's 5 s and the window's own closing, no more.
        EXPECT_LT(sinceFault.elapsed(), 20000);
        EXPECT_EQ(window->photosCounted(), 3);
        EXPECT_EQ(filesIn(photos),
                  (std::vector<std::string>{"00000000.jpg", "00000001.jpg", "00000002.jpg"}));
        ASSERT_FALSE(dialogs.dialogs().empty());
        EXPECT_EQ(dialogs.dialogs().back().text,
                  "Camera Error.\nImage recording Window will be closed!\nCheck connection between "
                  "camera and tablet!\nCheck cameras batteries!\n Reopen Recording Menu!");
        end();
    }
}

} // namespace
