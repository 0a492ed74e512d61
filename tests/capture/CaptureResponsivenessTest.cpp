// The photo capture window keeps answering while its camera is late or
// silent: preparing the camera, focusing, the exposure test and the photo
// set, each against a camera that answers one call after 5 s and one that
// never answers it (a test module that holds the call until the test lets
// it go), with real-size photos (7360 x 4912). A timer on the GUI thread
// ticks every 10 ms; its longest gap stays within the bound. A silent camera
// ends the flow at the call's limit, at Cancel after 3 s, and at the offer
// to stop waiting after 3 s, each without waiting for the call to return and
// with nothing half-stored; once the call does return, its result is dropped
// and the module object closed on the camera module thread.
#include "DemoConfig.h"
#include "FotoCaptureWindow.h"
#include "Heartbeat.h"
#include "ProgressRecorder.h"
#include "QtWait.h"
#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <CameraSession.h>
#include <DeviceThread.h>
#include <Exchange.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;
using Tessary::CaptureOutcome;
using Tessary::CaptureState;
using Tessary::FotoCaptureWindow;

namespace {

const fs::path kModules = CAMTEST_MODULE_DIR;

// The photo every capture of the test camera delivers: the size of the
// largest camera's photos, a grey ramp from black to level 200, which the
// exposure test judges good. Made once per test program.
const fs::path &realSizePhoto()
{
    static testsupport::ScratchDir folder;
    static const fs::path file = [] {
        QImage ramp(7360, 4912, QImage::Format_RGB32);
        for (int y = 0; y < ramp.height(); ++y) {
            auto *row = reinterpret_cast<QRgb *>(ramp.scanLine(y));
            for (int x = 0; x < ramp.width(); ++x) {
                const int grey = x * 200 / (ramp.width() - 1);
                row[x] = qRgb(grey, grey, grey);
            }
        }
        const fs::path path = folder.path() / "real-size.jpg";
        EXPECT_TRUE(ramp.save(QString::fromStdString(path.string()), "JPEG", 90));
        return path;
    }();
    return file;
}

enum class Flow { Prepare, Focus, Exposure, Set };
// Late: the call answers after 5 s and the flow goes on. The others: the
// call never answers, and the flow ends at the call's limit, at Cancel or at
// the offer to stop waiting.
enum class Ending { Late, Deadline, Cancel, StopWaiting };

struct FlowCase {
    const char *name;
    Flow flow;
    const char *operation; // the call of the test camera that stalls
    int nth;
};

const FlowCase kFlows[] = {
    {"prepare", Flow::Prepare, "get_list", 1},   // reading the shutter speeds
    {"focus", Flow::Focus, "autofocus", 1},      // the autofocus
    {"exposure", Flow::Exposure, "capture", 2},  // the exposure test photo
    {"set", Flow::Set, "capture", 5},            // the third photo of the set
};

struct Row {
    FlowCase flow;
    Ending ending;
};

const char *endingName(Ending ending)
{
    switch (ending) {
    case Ending::Late:
        return "late";
    case Ending::Deadline:
        return "silent_deadline";
    case Ending::Cancel:
        return "silent_cancel";
    case Ending::StopWaiting:
        return "silent_stop_waiting";
    }
    return "";
}

std::vector<Row> rows()
{
    std::vector<Row> out;
    for (const FlowCase &flow : kFlows)
        for (Ending ending : {Ending::Late, Ending::Deadline, Ending::Cancel, Ending::StopWaiting})
            // While the camera is prepared the window offers no Cancel.
            if (!(flow.flow == Flow::Prepare && ending == Ending::Cancel))
                out.push_back({flow, ending});
    return out;
}

constexpr int kLateMs = 5000;
constexpr int kDeadlineMs = 1500;

std::vector<std::string> linesOf(const fs::path &file)
{
    std::vector<std::string> lines;
    std::istringstream in(testsupport::readFile(file));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> filesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class CaptureStaysResponsive : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(10000);
        ASSERT_FALSE(realSizePhoto().empty());
        DeviceThread::installGuiThreadCheck(true);
    }

    void TearDown() override
    {
        window.reset();
        model.reset();
        release();
        testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000);
        exchange::installWaitOffer(previousOffer_);
        DeviceThread::installGuiThreadCheck(false);
        crNetSetThreadCheck(nullptr);
        fs::current_path(previous_);
        crNetSetInactivityLimit(previousLimit_);
    }

    // The simulated wall, the test camera installed as the D800's with the
    // row's stall, and the installation's limit per camera call.
    void start(const Row &row)
    {
        row_ = row;
        ASSERT_TRUE(sim.start()) << sim.lastError();
        fs::current_path(work.path());
        camera = work.path() / "cameras" / "d800";
        fs::create_directories(camera);
        fs::copy_file(kModules / "camtest_controlled.so", camera / "panoryx-camera.so");
        const long ms = row.ending == Ending::Late ? kLateMs : -1;
        testsupport::writeFile(camera / "controlled.cfg",
                               "photo " + realSizePhoto().string() + "\nstall " +
                                   row.flow.operation + " " + std::to_string(row.flow.nth) + " " +
                                   std::to_string(ms) + "\n");
        std::string config = testsupport::demoConfig(sim, {{"model", "s \"D800\""}});
        if (row.ending == Ending::Deadline)
            config = std::regex_replace(config, std::regex("\\[camera 0\\]\\n"),
                                        "[camera 0]\ncall_limit = u " +
                                            std::to_string(kDeadlineMs) + "\n");
        testsupport::writeFile(work.path() / "calinput.cfg", config);
        model = std::make_unique<panoryx>((work.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model->cf, nullptr);
        model->PP_alive = true;
        model->currentDirectory = work.str();
        photos = work.path() / "photos";
        fs::create_directories(photos);
        previousOffer_ = exchange::installWaitOffer(
            [this, stop = row.ending == Ending::StopWaiting](DeviceThread &device,
                                                             const QString &what, QObject *) {
                offered.push_back(what);
                if (stop)
                    device.stopWaiting();
            });
    }

    // The stalled call has begun.
    bool stalled() const
    {
        const auto lines = linesOf(camera / "calls.log");
        return std::count(lines.begin(), lines.end(), row_.flow.operation) >= row_.flow.nth;
    }

    // Lets a call that waits for it return.
    void release() const
    {
        if (!camera.empty() && fs::exists(camera))
            testsupport::writeFile(camera / "release", "");
    }

    QPushButton *button(const char *name) const
    {
        return window->findChild<QPushButton *>(QString::fromLatin1(name));
    }

    testsupport::SimProcess sim;
    testsupport::ScratchDir work;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    testsupport::ProgressRecorder notices;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<FotoCaptureWindow> window;
    std::vector<std::pair<CaptureOutcome, int>> endings;
    std::vector<QString> offered;
    fs::path camera, photos;
    Row row_{};

private:
    fs::path previous_;
    int previousLimit_ = 0;
    exchange::WaitOffer previousOffer_;
};

TEST_P(CaptureStaysResponsive, WhileTheCameraIsLateOrSilent)
{
    const Row &row = GetParam();
    start(row);
    const Flow flow = row.flow.flow;

    testsupport::Heartbeat beat;
    QElapsedTimer clock;
    clock.start();
    Tessary::PhotoSelection all;
    all.fill(true);
    window = std::make_unique<FotoCaptureWindow>(
        *model, QString::fromStdString(photos.string() + "/"), all, false);
    QObject::connect(window.get(), &FotoCaptureWindow::captureEnded, window.get(),
                     [this](CaptureOutcome outcome, int n) { endings.push_back({outcome, n}); });
    window->start();
    // The focus photo is good: on to the exposure test and the set.
    if (flow == Flow::Exposure || flow == Flow::Set)
        testsupport::when(
            window.get(),
            [this] { return button("buttonFocusYes")->isEnabled(); },
            [this] { QTest::mouseClick(button("buttonFocusYes"), Qt::LeftButton); }, 10);
    // Cancel 3 s into the silent call.
    QElapsedTimer stalledFor;
    if (row.ending == Ending::Cancel)
        testsupport::when(
            window.get(),
            [this, &stalledFor] {
                if (!stalledFor.isValid() && stalled())
                    stalledFor.start();
                return stalledFor.isValid() && stalledFor.elapsed() >= exchange::kStopOfferMs;
            },
            [this] {
                EXPECT_TRUE(button("buttonCancel")->isEnabled());
                QTest::mouseClick(button("buttonCancel"), Qt::LeftButton);
            },
            10);

    // Where a late flow has done its part.
    const auto flowDone = [&]() -> bool {
        if (!endings.empty())
            return true;
        if (row.ending != Ending::Late)
            return false;
        const CaptureState state = window->sequence().state();
        switch (flow) {
        case Flow::Prepare:
            return state == CaptureState::FocusStart || state == CaptureState::Focusing;
        case Flow::Focus:
            return state == CaptureState::FocusQuestion;
        case Flow::Exposure:
            return state == CaptureState::CaptureStart;
        case Flow::Set:
            return false; // it ends
        }
        return false;
    };
    ASSERT_TRUE(testsupport::waitUntil(flowDone, 120000)) << "the flow did not end";
    const qint64 took = clock.elapsed();
    testsupport::expectResponsive(beat, std::string(row.flow.name) + "/" +
                                            endingName(row.ending) + " (" +
                                            std::to_string(took) + " ms)");
    // The window never waited for the silent call: it is still held.
    if (row.ending != Ending::Late) {
        EXPECT_TRUE(stalled());
        const auto lines = linesOf(camera / "calls.log");
        EXPECT_EQ(std::count(lines.begin(), lines.end(),
                             std::string(row.flow.operation) + " returned"),
                  0);
    }

    if (row.ending == Ending::Late) {
        // The offer to stop waiting came and was not taken; the flow went on.
        EXPECT_NE(std::find(offered.begin(), offered.end(), QStringLiteral("the camera")),
                  offered.end());
        EXPECT_GE(took, kLateMs);
        if (flow == Flow::Set) {
            ASSERT_EQ(endings.size(), 1u);
            EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::Completed, 8));
            EXPECT_EQ(filesIn(photos).size(), 6u);
        } else {
            EXPECT_TRUE(endings.empty());
            EXPECT_FALSE(window->cameraError());
            QTest::mouseClick(button("buttonCancel"), Qt::LeftButton);
            ASSERT_TRUE(testsupport::waitUntil([this] { return !endings.empty(); }));
            EXPECT_EQ(endings[0].first, CaptureOutcome::Cancelled);
        }
    } else {
        ASSERT_EQ(endings.size(), 1u);
        const CaptureOutcome outcome = endings[0].first;
        if (row.ending == Ending::Cancel) {
            EXPECT_EQ(outcome, CaptureOutcome::Cancelled);
        } else if (flow == Flow::Prepare) {
            EXPECT_EQ(outcome, CaptureOutcome::CameraError);
            EXPECT_EQ(window->findChild<QPlainTextEdit *>("textBoxStatusImageRecording")
                          ->toPlainText(),
                      "Could not read shutter values from camera.");
        } else {
            EXPECT_EQ(outcome, CaptureOutcome::Failed);
            // The usual box of a camera that failed in that flow.
            const char *box =
                flow == Flow::Focus
                    ? "System did not receive a valid test photo.\n\nPlease check the camera "
                      "settings [Image mode JPEG Fine]?\n\nDo you wish to retry?"
                : flow == Flow::Exposure
                    ? "Camera Error.\nImage Recording WIndow will be closed.\nCheck connection "
                      "between camera and tablet!\nCheck cameras batteries!\n Reopen Recording "
                      "Menu!"
                    : "Camera Error.\nImage recording Window will be closed!\nCheck connection "
                      "between camera and tablet!\nCheck cameras batteries!\n Reopen Recording "
                      "Menu!";
            ASSERT_FALSE(dialogs.dialogs().empty());
            EXPECT_EQ(dialogs.dialogs().back().text.toStdString(), box);
        }
        if (row.ending == Ending::StopWaiting) {
            EXPECT_EQ(offered, std::vector<QString>{QStringLiteral("the camera")});
        }
        // A bound that only catches a wait for the call's own end.
        EXPECT_LT(took, 60000);
    }
    EXPECT_FALSE(window->isVisible());

    // The call returns: its result is dropped, the module object is closed
    // on the camera module thread, and the library released.
    release();
    ASSERT_TRUE(testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000));
    EXPECT_EQ(g_hInstModule, nullptr);
    const auto calls = linesOf(camera / "calls.log");
    if (row.ending != Ending::Late) {
        const auto returned = std::find(calls.begin(), calls.end(),
                                        std::string(row.flow.operation) + " returned");
        ASSERT_NE(returned, calls.end());
        // Nothing but the close of the module object follows.
        EXPECT_EQ(std::vector<std::string>(returned + 1, calls.end()),
                  std::vector<std::string>{"close"})
            << "the session did not end once the call returned";
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "open"),
              std::count(calls.begin(), calls.end(), "close"));
    // Nothing half-stored: the photos taken before the stall, whole; no
    // temporary file, no test photo, no photo of the dropped call.
    const std::vector<std::string> kept = filesIn(photos);
    if (flow == Flow::Set && row.ending != Ending::Late) {
        EXPECT_EQ(kept, (std::vector<std::string>{"00000000.jpg", "00000001.jpg"}));
    }
    for (const std::string &name : kept)
        EXPECT_EQ(fs::file_size(photos / name), fs::file_size(realSizePhoto())) << name;
    for (const fs::path &folder : {work.path(), photos})
        for (const std::string &name : filesIn(folder))
            EXPECT_EQ(name.find(".part"), std::string::npos) << name;
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
}

INSTANTIATE_TEST_SUITE_P(Flows, CaptureStaysResponsive, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    endingName(info.param.ending);
                         });

// A call given up ends the camera session once it returns; the next call
// opens the module object afresh and works: here a shutter speed that the
// camera takes past the limit, then the exposure test.
class CameraSessionAfterAStop : public CaptureStaysResponsive {};

TEST_F(CameraSessionAfterAStop, TheNextCallOpensAFreshSession)
{
    // Preparing selects the current shutter speed and aperture (two
    // selections); the user's choice is the third.
    start({{"shutter", Flow::Prepare, "select_list", 3}, Ending::Deadline});
    dialogs.answer(DialogResult::No); // no automatic focus
    Tessary::PhotoSelection all;
    all.fill(true);
    window = std::make_unique<FotoCaptureWindow>(
        *model, QString::fromStdString(photos.string() + "/"), all, true);
    window->start();
    QPushButton *testPhoto = button("buttonTestPhoto");
    ASSERT_TRUE(testsupport::waitUntil([testPhoto] { return testPhoto->isEnabled(); }, 30000));
    auto *shutter = window->findChild<QComboBox *>(QStringLiteral("comboBoxShutter"));
    ASSERT_EQ(shutter->currentText(), "1/30");
    testsupport::Heartbeat beat;
    shutter->setCurrentIndex(0);
    EXPECT_FALSE(testPhoto->isEnabled());
    // Past the limit the controls are back; the call still hangs.
    ASSERT_TRUE(testsupport::waitUntil([testPhoto] { return testPhoto->isEnabled(); }, 30000));
    EXPECT_TRUE(stalled());
    EXPECT_TRUE(log.hasWarning("the shutter speed was not set"));
    testsupport::expectResponsive(beat, "a shutter speed past the limit");

    release();
    ASSERT_TRUE(testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000));
    dialogs.answer(DialogResult::No); // no photo set yet
    QTest::mouseClick(testPhoto, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([this] {
        return window->sequence().state() == CaptureState::Ready &&
               window->sequence().view().status.startsWith("Image looks good");
    }, 30000));
    const auto calls = linesOf(camera / "calls.log");
    const auto returned = std::find(calls.begin(), calls.end(), "select_list returned");
    ASSERT_NE(returned, calls.end());
    EXPECT_EQ(std::vector<std::string>(returned + 1, calls.end()),
              (std::vector<std::string>{"close", "open", "list_cameras", "capture"}));
    window.reset();
    ASSERT_TRUE(testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000));
    EXPECT_EQ(linesOf(camera / "calls.log").back(), "close");
}

} // namespace
