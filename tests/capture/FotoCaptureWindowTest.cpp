// The photo capture window on the demo installation, clicked through its real
// widgets, against the simulated pixel processor and the virtual DSLR, with
// the scripted dialog service.
#include "FotoCaptureWindow.h"
#include "DemoConfig.h"
#include "FotoCaptureSequence.h"
#include "ProgressRecorder.h"
#include "QtWait.h"
#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "SpokenNames.h"
#include "TestSupport.h"
#include "VirtualCameraInstall.h"

#include <CameraSession.h>
#include <DeviceThread.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>

namespace fs = std::filesystem;
using Tessary::CaptureOutcome;
using Tessary::CaptureState;
using Tessary::FotoCaptureSequence;
using Tessary::FotoCaptureWindow;
using Input = Tessary::FotoCaptureSequence::Input;
using testsupport::SimEvent;

namespace {

// The demo installation's calinput.cfg with the simulator's ports and a
// camera model whose virtual DSLR is installed.
std::string demoConfig(const testsupport::SimProcess &sim, const std::string &model)
{
    // The model entry is passed in the config's own typed form, the letter s followed by the
    // quoted name, so D5000 becomes s "D5000"; every other entry comes unchanged from
    // testsupport::demoConfig.
    return testsupport::demoConfig(sim, {{"model", "s \"" + model + "\""}});
}

// The pattern a projector shows, as the renderer was last told.
struct Shown {
    // Read from the pattern's "line_mode" option; the set test tells the patterns apart by it: 5
    // for the focus photo, 3 for full colour, 0 dark, and 1 or 2 for the two calibration images.
    uint32_t kind = 0;
    // Three doubles from the pattern's "color" option, compared exactly with the 0..1 triples
    // below.
    std::vector<double> color;
    // The defaulted equality compares kind and every colour entry, so a pattern matches only with
    // the same kind and exactly the same colour.
    bool operator==(const Shown &) const = default;
};

// One per camera capture event, in the order the simulator logged them.
struct Shot {
    // A copy of the projector map as it stood at the capture, so later patterns do not change it.
    std::map<uint32_t, Shown> projectors; // parameter block ID -> pattern
    // True only when the renderer event right before the capture was a Flush; a Pattern sent after
    // the flush makes it false.
    bool flushedJustBefore = false;
    int64_t time = 0;
    // Zero when the capture event has no arguments.
    double makeMs = 0; // how long the simulator took to make the photo
};

// Every photo the camera took, with what the projectors showed and whether
// a renderer flush came right before it.
std::vector<Shot> shotsOf(const std::vector<SimEvent> &events)
{
    // Walks the events once, keeping the latest pattern of each projector and the code of the
    // latest renderer event, and snapshots both at each capture.
    std::vector<Shot> shots;
    std::map<uint32_t, Shown> projectors;
    // -1 matches no command, so a capture before any renderer event never counts as flushed.
    int64_t lastRenderer = -1;
    for (const SimEvent &e : events) {
        if (e.service == "renderer") {
            // Set for every renderer event, Pattern included, before the Pattern test below, so
            // only a Flush immediately before a capture marks it.
            lastRenderer = e.code;
            // Only Pattern events carry a parameter block to parse; other renderer events just
            // update lastRenderer.
            if (e.code != CalviewCommand::Pattern)
                continue;
            // The event's second text argument is parsed as a chunk block; when that fails the
            // test records the raw event line and the pattern is left out.
            CRChunkBlock_s *parameter = crChunkBlockFromText(e.text(1), "parameter block");
            if (!parameter) {
                ADD_FAILURE() << e.line;
                continue;
            }
            Shown shown;
            crChunkBlockOptionAsUints(parameter, "line_mode", &shown.kind, 1);
            // Sized to three first because the option reader writes three doubles through data().
            shown.color.resize(3);
            crChunkBlockOptionAsDoubles(parameter, "color", shown.color.data(), 3);
            // A later pattern for the same block ID replaces the earlier one, so the map always
            // holds what each projector shows now.
            projectors[crChunkBlockID(parameter)] = shown;
            // Freed once kind and colour are copied out; nothing keeps a pointer into the block.
            crChunkBlockFree(parameter);
        } else if (e.service == "camera" && e.code == 7) {
            // Camera code 7 is what the tests count as one photo taken; makeMs is taken from the
            // event's last argument.
            shots.push_back({projectors, lastRenderer == CalviewCommand::Flush, e.time,
                             e.arguments.empty() ? 0.0 : e.number(e.arguments.size() - 1)});
        }
    }
    return shots;
}

// RGB in 0..1, in the form the patterns' "color" option is read back in.
const std::vector<double> kYellow = {1, 1, 0}, kWhite = {1, 1, 1}, kMagenta = {1, 0, 1},
                          kCyan = {0, 1, 1};

// Only the file names, with no folder part, so they compare directly with lists such as
// 00000000.jpg.
std::vector<std::string> filesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    // directory_iterator throws when the folder does not exist, so callers only list a folder that
    // is there.
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Sorted because directory order is not defined; the tests compare with lists in ascending
    // order.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test builds the demo installation in a scratch folder, starts a simulator, builds the model
// from its config, and then drives the window or the sequence; TearDown dismantles all of it in
// reverse order.
class FotoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // start() moves the process into the scratch folder, so the folder in use before is kept
        // for TearDown.
        previous_ = fs::current_path();
        // The inactivity limit is raised to 10000 for the test and the previous value is restored
        // in TearDown, so other tests see the setting unchanged.
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(10000);
        // No camera call, connection or command may wait on the GUI thread.
        DeviceThread::installGuiThreadCheck(true);
    }

    // The window and the sequence hold a reference to *model, so both go before the model; only
    // after that is the camera module thread waited on.
    void TearDown() override
    {
        window.reset();
        sequence.reset();
        model.reset();
        // The GUI thread check stays on until the camera module thread is idle, so work it still
        // has from the ended sequence is checked too.
        testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000);
        DeviceThread::installGuiThreadCheck(false);
        crNetSetThreadCheck(nullptr);
        // The old working folder is restored before the scratch folder member is destroyed, so the
        // process is no longer inside it when it is removed.
        fs::current_path(previous_);
        crNetSetInactivityLimit(previousLimit_);
    }

    // The module is unloaded off the GUI thread after the sequence's end:
    // true once the camera module thread has done so.
    static bool moduleUnloaded()
    {
        // && short-circuits: when the wait runs out, the module handle is not looked at and the
        // result is false.
        return testsupport::waitUntil([] { return cameraModuleThread().idle(); }, 60000) &&
               g_hInstModule == nullptr;
    }

    // The simulator with these camera rules, the demo installation in the
    // working folder with camera model D5000 (its small photos, for speed)
    // or the D800 at full size, and its virtual DSLR unless camera is false.
    void start(const std::vector<std::string> &rules = {}, bool camera = true,
               bool fullSize = false)
    {
        // Fail rules take the form service:what, as in "camera:refuse" or "camera:7:answer=1" in
        // the tests below.
        testsupport::SimProcess::Config config;
        config.failRules = rules;
        // A simulator of its own per start: no events or rules of a run before.
        simProcess = std::make_unique<testsupport::SimProcess>();
        // A failing ASSERT leaves only start() itself; the calling test carries on and fails on
        // the model checks that follow.
        ASSERT_TRUE(sim().start(config)) << sim().lastError();
        // The working folder is changed before the camera is installed and the config written, so
        // relative files such as Nikon.log and the test photo 00000099.jpg end up in the scratch
        // folder.
        fs::current_path(work.path());
        // With camera false nothing is installed, which is the "module was not found" case.
        if (camera)
            capturetest::installVirtualCamera(work.path(), fullSize ? "d800" : "d5000",
                                              sim().port("camera"), fullSize ? "" : "size = 2\n");
        // The model named in the config has to match the virtual camera installed above: D800 for
        // the full-size run, D5000 otherwise.
        testsupport::writeFile(work.path() / "calinput.cfg",
                               demoConfig(sim(), fullSize ? "D800" : "D5000"));
        // The model reads the config written just above; a null cf stops the test before any
        // window is built.
        model = std::make_unique<panoryx>((work.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model->cf, nullptr);
        // The demo has two projectors; the set checks below expect parameter block IDs 2 and 3 for
        // them.
        ASSERT_EQ(model->numProjs, 2);
        model->PP_alive = true;
        model->currentDirectory = work.str();
        // The photo folder has a fixed name under the scratch folder and is created here, so the
        // window writes into a folder that already exists.
        photos = work.path() / "2026_12_13_18_0_0";
        fs::create_directories(photos);
    }

    // Opens the window as the wizard does and waits until the camera is
    // prepared (the focus start timer runs) or the sequence has ended.
    void open(bool assisted)
    {
        Tessary::PhotoSelection all;
        // Every photo is selected, so the set is the full one the tests count.
        all.fill(true);
        window = std::make_unique<FotoCaptureWindow>(
            *model, QString::fromStdString(photos.string() + "/"), all, assisted);
        // The window is the context object, so the lambda is disconnected when the window is
        // destroyed and can never write into endings after nextRow.
        QObject::connect(window.get(), &FotoCaptureWindow::captureEnded, window.get(),
                         [this](Tessary::CaptureOutcome outcome, int photos) {
                             endings.push_back({outcome, photos});
                         });
        window->start();
        // Ended is not among the excluded states, so open() also returns when preparation fails
        // and the sequence ends, which the camera error tests depend on.
        ASSERT_TRUE(testsupport::waitUntil(
            [this] {
                const CaptureState state = window->sequence().state();
                return state != CaptureState::Idle && state != CaptureState::Preparing &&
                       state != CaptureState::PreparationFailed && state != CaptureState::Prepared;
            },
            60000));
    }

    // A missing name fails the test through EXPECT and still returns null to the caller.
    template <typename T = QPushButton> T *child(const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    // Reads the window's status box, which is not the sequence's view; the sequence fixture below
    // has its own status().
    QString status() { return child<QPlainTextEdit>("textBoxStatusImageRecording")->toPlainText(); }

    // Runs action once condition holds, checked while the window's waits let
    // events through.
    void when(std::function<bool()> condition, std::function<void()> action)
    {
        // The window is handed over so the condition is checked while the window's own waits let
        // events through, as well as in the test's own waits.
        testsupport::when(window.get(), std::move(condition), std::move(action), 10);
    }

    // Clicks the focus answer once the question waits for it.
    void answerFocus(const char *button)
    {
        QPushButton *answer = child(button);
        // Visibility is checked as well as enabled, so a click is not sent while the answer
        // buttons are hidden.
        when([answer] { return answer->isEnabled() && answer->isVisible(); },
             [answer] { QTest::mouseClick(answer, Qt::LeftButton); });
    }

    // Lets the sequence run until it ends (the wizard goes on at captureEnded).
    void run()
    {
        // A camera error ends the sequence during open(), so there is nothing left to run.
        ASSERT_FALSE(window->cameraError());
        // A bound that only catches a hang; a passing run ends long before.
        ASSERT_TRUE(testsupport::waitUntil([this] { return !endings.empty(); }, 240000));
        // Exactly one ending: a second captureEnded would be counted here.
        ASSERT_EQ(endings.size(), 1u);
    }

    // Leaves nothing of a table row for the next one: the window or the
    // sequence, the model, the simulator, the boxes, the photos.
    void nextRow()
    {
        // Dismantled in the same order as in TearDown: window and sequence before the model they
        // refer to.
        window.reset();
        sequence.reset();
        states.clear();
        endings.clear();
        model.reset();
        sim().stop();
        dialogs.clear();
        notices.clear();
        // A test may have removed the photo folder itself; only its files are deleted and the
        // folder is kept for the next row.
        if (fs::exists(photos))
            for (const auto &entry : fs::directory_iterator(photos))
                fs::remove(entry.path());
    }

    std::vector<QString> captions() const
    {
        std::vector<QString> out;
        // In the order the dialogs were shown, which the tests compare with whole lists.
        for (const RecordedDialog &d : dialogs.dialogs())
            out.push_back(d.caption);
        return out;
    }

    // The camera module writes this log into the working folder, which start() set to the scratch
    // folder.
    std::string cameraLog() const { return testsupport::readFile(work.path() / "Nikon.log"); }

    // Pictures of the window and the photos of a run, for a person to look
    // at: only when PANORYX_CAPTURE_LOOK names a folder.
    void keepForLooking(const QString &name, QWidget *what)
    {
        const char *folder = std::getenv("PANORYX_CAPTURE_LOOK");
        // An unset or empty variable means nothing is saved.
        if (folder && *folder)
            what->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
    }
    void keepPhotos()
    {
        const char *folder = std::getenv("PANORYX_CAPTURE_LOOK");
        if (!folder || !*folder)
            return;
        // The photos of the set side by side, two per row.
        const std::vector<std::string> names = filesIn(photos);
        const QSize tile(640, 425);
        // Rows are (n + 1) / 2, so six photos make three rows and a 1280 x 1275 sheet; an odd
        // count leaves the last tile dark grey.
        QImage sheet(tile.width() * 2, tile.height() * int((names.size() + 1) / 2),
                     QImage::Format_RGB32);
        sheet.fill(Qt::darkGray);
        QPainter painter(&sheet);
        for (size_t i = 0; i < names.size(); ++i) {
            const QImage photo(QString::fromStdString((photos / names[i]).string()));
            // Photo i goes to column i % 2 and row i / 2, so the fourth photo (i = 3) sits at
            // (640, 425); scaling keeps the aspect ratio within the tile.
            painter.drawImage(QPoint(int(i % 2) * tile.width(), int(i / 2) * tile.height()),
                              photo.scaled(tile, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            painter.setPen(Qt::white);
            // The file name is drawn 8 pixels in from the tile's left edge and 20 down from its
            // top.
            painter.drawText(int(i % 2) * tile.width() + 8, int(i / 2) * tile.height() + 20,
                             QString::fromStdString(names[i]));
        }
        // The painter is ended before saving so every drawing is in the image.
        painter.end();
        sheet.save(QDir(QString::fromLocal8Bit(folder)).filePath("photo-set.png"));
    }

    // Created up front so sim() has an object even before start(), and nextRow() can stop it;
    // start() replaces it with a fresh one.
    std::unique_ptr<testsupport::SimProcess> simProcess =
        std::make_unique<testsupport::SimProcess>();
    testsupport::SimProcess &sim() { return *simProcess; }
    testsupport::ScratchDir work;
    // Collects log output; the tests ask it for warnings such as the module being unloaded.
    testsupport::LogCapture log;
    // Answers the message boxes in the order answers were queued and records each one it shows.
    ScriptedDialogService dialogs;
    // Records the progress notice's calls as text, such as "open ...", "SetError" and "close".
    testsupport::ProgressRecorder notices;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<FotoCaptureWindow> window;
    std::unique_ptr<Tessary::FotoCaptureSequence> sequence;
    // Filled only by FotoCaptureSequenceTest::begin; the window tests leave it empty.
    std::vector<CaptureState> states; // as the sequence entered them
    // Outcome and photo count of each end signal, from the window or from the sequence.
    std::vector<std::pair<Tessary::CaptureOutcome, int>> endings;
    fs::path photos;
    fs::path previous_;
    int previousLimit_ = 0;
};

TEST_F(FotoCaptureTest, CompleteRunLeavesTheSetAndShowsEachPatternBeforeItsPhoto)
{
    // D5000 with its small photos and no fail rules, in assisted mode.
    start();
    open(true);
    EXPECT_EQ(window->windowTitle(), "Photo Capture");
    // Prepared: the notice, the direct mode, the lists from the camera with
    // its current entries.
    const auto calls = notices.calls();
    // The notice is opened with the initializing text, ends with close, and never shows an error
    // during a good preparation.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open Initializing Camera ...");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetError"), 0);
    // Preparation switches the renderer to the direct helper mode exactly once.
    const auto modes = testsupport::withCode(sim().events("renderer"), CalviewCommand::DisplayMode);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].number(0), DisplayMode::CalibHelperDirect);
    // The lists show the camera's current entries, not their first ones.
    EXPECT_EQ(child<QComboBox>("comboBoxShutter")->currentText(), "1/30");
    EXPECT_EQ(child<QComboBox>("comboBoxAperture")->currentText(), "f/8");
    EXPECT_EQ(status(), "Camera is ready to take the autofocus test image!");
    // Zoom and the histogram only come into use once there is a photo.
    EXPECT_FALSE(child("buttonZoom")->isEnabled());
    EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->isVisible());
    // cameraLog() is read again for each line, so each lookup sees the whole log as it stands
    // after preparation.
    for (const char *line :
         {"Initializing Camera ...", "Model = D5000", "Module loaded: ", "Got capabilities: 8",
          "Shutter speed 30: 1/30", "Got aperture values: count 19", "Finished successfuly."})
        EXPECT_NE(cameraLog().find(line), std::string::npos) << line;

    QPushButton *yes = child("buttonFocusYes");
    // Runs once the focus photo is shown and its answers are live.
    when([yes] { return yes->isEnabled(); },
         [this, yes] {
             EXPECT_TRUE(child("buttonZoom")->isEnabled());
             EXPECT_EQ(status(),
                       "Please check the image: \n\nUse the Zoom button to enlarge the image.");
             EXPECT_FALSE(child<QLabel>("pictureBoxOverallImage")->pixmap().isNull());
             keepForLooking("focus-question.png", window.get());
             // The photo at its own size is decoded when Zoom first asks for it.
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             // Zoom is off while the photo is decoded at its own size, while the answer stays
             // available.
             EXPECT_FALSE(child("buttonZoom")->isEnabled());
             EXPECT_TRUE(yes->isEnabled());
             // The view turns to zoomed and Zoom comes back once the decode has finished.
             EXPECT_TRUE(testsupport::waitUntil([this] {
                 return window->sequence().view().zoom && child("buttonZoom")->isEnabled();
             }));
             keepForLooking("focus-zoomed.png", window.get());
             // Going back to the fitted view needs no decode, so it is checked right after the
             // click.
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             EXPECT_FALSE(window->sequence().view().zoom);
             QTest::mouseClick(yes, Qt::LeftButton);
         });
    // The histogram is shown only once the exposure photo has been judged good.
    when([this] { return status().startsWith("Image looks good"); },
         [this] {
             EXPECT_TRUE(child<QLabel>("pictureBoxHistogramm")->isVisible());
             EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->pixmap().isNull());
             keepForLooking("exposure-good.png", window.get());
         });
    QProgressBar *progress = child<QProgressBar>("progressBarImageRecording");
    // The maximum works out to 9, the same as progressMaximum in the sequence test.
    when([progress] { return progress->isVisible(); },
         [progress] { EXPECT_EQ(progress->maximum(), (2 + 2) * 1 * 2 + 1); });
    // A picture taken while the set is being recorded, at its last colour.
    when([this] { return status().startsWith("Recording Cyan"); },
         [this] { keepForLooking("taking-photos.png", window.get()); });
    run();

    // After a completed run the window closes itself and the run is not counted as cancelled.
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->cancelled());
    // The sequence counts 8 photos while six files end up in the folder; the test pins both
    // numbers.
    EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::Completed, 8));
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(status(), "Success. Window will be closed automatically...");
    EXPECT_EQ(child("buttonCancel")->text(), "Finish");
    // Six numbered files, from 00000000 to 00000005.
    EXPECT_EQ(filesIn(photos),
              (std::vector<std::string>{"00000000.jpg", "00000001.jpg", "00000002.jpg",
                                        "00000003.jpg", "00000004.jpg", "00000005.jpg"}));
    // The focus and exposure test photo is written to the working folder and is gone once the run
    // has ended.
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
    EXPECT_TRUE(moduleUnloaded());
    keepPhotos();

    // The questions of the assisted mode, in order.
    EXPECT_EQ(captions(), (std::vector<QString>{"Automatic Foucs Start", "Check AF Settings",
                                                "Automatic Capture Process"}));

    // Focus photo, exposure photo, then the set; each after a flush, each
    // with the patterns it needs.
    const std::vector<Shot> shots = shotsOf(sim().events());
    // Ten captures: the focus photo, the exposure photo and eight of the set.
    ASSERT_EQ(shots.size(), 10u);
    // Every capture, test photos included, comes right after a renderer flush.
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_TRUE(shots[i].flushedJustBefore) << "photo " << i;
    // True when the projector with this block ID shows exactly this kind and colour.
    auto shows = [](const Shot &shot, uint32_t id, uint32_t kind,
                    const std::vector<double> &color) {
        const auto found = shot.projectors.find(id);
        return found != shot.projectors.end() && found->second == Shown{kind, color};
    };
    // Block IDs 2 and 3 are the two projectors of the demo.
    for (uint32_t id : {2u, 3u}) {
        EXPECT_TRUE(shows(shots[0], id, 5, kWhite)) << "focus, projector " << id;
        EXPECT_TRUE(shows(shots[1], id, 3, kYellow)) << "exposure, projector " << id;
        EXPECT_TRUE(shows(shots[2], id, 0, kYellow)) << "dark, projector " << id;
        EXPECT_TRUE(shows(shots[7], id, 3, kYellow)) << "yellow, projector " << id;
        EXPECT_TRUE(shows(shots[8], id, 3, kMagenta)) << "magenta, projector " << id;
        EXPECT_TRUE(shows(shots[9], id, 3, kCyan)) << "cyan, projector " << id;
    }
    // Shots 3 to 6 are the calibration images, two per projector.
    for (int n = 1; n <= 4; ++n) {
        const Shot &shot = shots[size_t(2 + n)];
        // n = 1 and 2 light projector 2, n = 3 and 4 light projector 3.
        const uint32_t lit = uint32_t((n - 1) / 2 + 2);
        const uint32_t dark = lit == 2 ? 3 : 2;
        // Odd n gets kind 1 and even n kind 2, so n = 3 is projector 3 with kind 1, while
        // projector 2 shows kind 0.
        EXPECT_TRUE(shows(shot, lit, uint32_t(n % 2 == 1 ? 1 : 2), kYellow)) << "photo " << n;
        EXPECT_TRUE(shows(shot, dark, 0, kYellow)) << "photo " << n;
    }

    // The time per photo of the set, from one capture to the next.
    const double perShot = double(shots.back().time - shots[2].time) / double(shots.size() - 3);
    // Shots 2 to 9 are the eight set photos, so the span is split over seven gaps; RecordProperty
    // puts the value in the test's XML report.
    RecordProperty("ms_per_set_photo", std::to_string(perShot));
    std::printf("time per photo of the set (D5000 small): %.0f ms\n", perShot);
}

TEST_F(FotoCaptureTest, RealSizePhotosOfTheLargestCamera)
{
    // 7360 x 4912: over Qt's default image allocation limit once decoded.
    start({}, true, true);
    // Not assisted, so there is no start question before the focus photo.
    open(false);
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [this, yes] {
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             // At its own size in the panel, once decoded so.
             EXPECT_TRUE(testsupport::waitUntil([this] {
                 // The panel shows the full 7360 x 4912 pixmap once the decode is done.
                 return child<QLabel>("pictureBoxOverallImage")->pixmap().size() ==
                        QSize(7360, 4912);
             }));
             keepForLooking("focus-zoomed-d800.png", window.get());
             QTest::mouseClick(yes, Qt::LeftButton);
         });
    // Times the whole run from the focus answer on, for the printed summary.
    QElapsedTimer clock;
    clock.start();
    run();
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(status(), "Success. Window will be closed automatically...");
    // ASSERT so that the check of the last file below only runs with the full set on disk.
    ASSERT_EQ(filesIn(photos).size(), 6u);
    // The size is taken from the reader, so the large photo does not have to be loaded into a
    // QImage for this check.
    QImageReader photo(QString::fromStdString((photos / "00000005.jpg").string()));
    EXPECT_EQ(photo.size(), QSize(7360, 4912));
    const std::vector<Shot> shots = shotsOf(sim().events());
    ASSERT_EQ(shots.size(), 10u);
    const double perShot = double(shots.back().time - shots[2].time) / double(shots.size() - 3);
    RecordProperty("ms_per_set_photo", std::to_string(perShot));
    // Averaged over shots 3 to 9, seven photos divided by size() - 3 = 7; the first photo of the
    // set is left out, matching the seven gaps of perShot.
    double making = 0;
    for (size_t i = 3; i < shots.size(); ++i)
        making += shots[i].makeMs / double(shots.size() - 3);
    std::printf("time per photo of the set (D800 7360 x 4912): %.0f ms, of which the simulator "
                "made the photo in %.0f ms; whole run %lld ms\n",
                perShot, making, static_cast<long long>(clock.elapsed()));
}

// Assisted, with No to automatic focus, so the sequence waits in Ready with its controls and the
// shutter list free to use.
TEST_F(FotoCaptureTest, ExposureTestWithTheChosenShutterSpeed)
{
    start();
    // No automatic focus: the controls are free to use.
    dialogs.answer(DialogResult::No);
    open(true);
    QPushButton *testPhoto = child("buttonTestPhoto");
    // qWaitFor checks for up to 20000 ms.
    ASSERT_TRUE(QTest::qWaitFor([testPhoto] { return testPhoto->isEnabled(); }, 20000));
    QComboBox *shutter = child<QComboBox>("comboBoxShutter");
    struct Case {
        const char *shutter;
        const char *status;
        ButtonLook look;
    } cases[] = {
        {"1/4000", "Image too dark. Increase ISO value or choose longer exposure time!",
         ButtonLook::Yellow},
        {"2", "Image too bright. Decrease ISO value or choose shorter exposure time!",
         ButtonLook::Yellow},
        {"1/30", "Image looks good. Please proceed with taking calibration photos.",
         ButtonLook::Highlighted},
    };
    // Each row picks a shutter speed, takes a test photo and checks the verdict text and the look
    // of the buttons.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shutter);
        // The list holds the camera's texts; -1 would mean the camera does not offer this speed.
        const int index = shutter->findText(QString::fromLatin1(c.shutter));
        ASSERT_GE(index, 0);
        // Choosing an entry sends it to the camera, which is why the controls go off right after.
        shutter->setCurrentIndex(index);
        // The controls wait while the camera takes the entry chosen in the list.
        EXPECT_FALSE(testPhoto->isEnabled());
        EXPECT_TRUE(child("buttonCancel")->isEnabled());
        // The controls come back only once the camera has taken the entry.
        ASSERT_TRUE(testsupport::waitUntil([testPhoto] { return testPhoto->isEnabled(); }));
        // Camera code 3 events are the entry changes; the latest carries 1 as its first argument
        // and the chosen text as its third.
        const auto selected = testsupport::withCode(sim().events("camera"), 3);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(selected.back().number(0), 1);
        EXPECT_EQ(selected.back().text(2), c.shutter);
        // The click starts the exposure test photo with the speed chosen.
        QTest::mouseClick(testPhoto, Qt::LeftButton);
        // Only Cancel is live while the test photo is taken.
        EXPECT_FALSE(testPhoto->isEnabled());
        EXPECT_FALSE(shutter->isEnabled());
        EXPECT_TRUE(child("buttonCancel")->isEnabled());
        // Too dark or too bright return to Ready; good goes on to CaptureStart.
        ASSERT_TRUE(testsupport::waitUntil([this] {
            const CaptureState state = window->sequence().state();
            return state == CaptureState::Ready || state == CaptureState::CaptureStart;
        }));
        EXPECT_EQ(status(), c.status);
        // The look is read from a widget property stored as an int.
        EXPECT_EQ(child("buttonTakePhotos")->property("look").toInt(), int(c.look));
        // After a bad verdict, the test photo button and the shutter list are usable again for
        // another try.
        if (c.look == ButtonLook::Yellow) {
            EXPECT_EQ(testPhoto->property("look").toInt(), int(ButtonLook::Yellow));
            EXPECT_TRUE(testPhoto->isEnabled());
            EXPECT_TRUE(shutter->isEnabled());
        }
        // A histogram picture is shown for every verdict, not only for good.
        EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->pixmap().isNull());
        keepForLooking(QStringLiteral("exposure-%1.png").arg(index), window.get());
        // The test photo file is removed after each verdict, not only at the end.
        EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
        // The photo itself was taken with the speed chosen: the last capture event carries it as
        // its third argument.
        const auto shots = testsupport::withCode(sim().events("camera"), 7);
        ASSERT_FALSE(shots.empty());
        EXPECT_EQ(shots.back().text(2), c.shutter);
    }
    // Good: the capture question, which No answers; the controls are free again.
    dialogs.answer(DialogResult::No);
    ASSERT_TRUE(QTest::qWaitFor([testPhoto] { return testPhoto->isEnabled(); }, 20000));
    // Three test photos, but only two questions: the start question and, after the good one, the
    // capture question.
    EXPECT_EQ(captions(),
              (std::vector<QString>{"Automatic Foucs Start", "Automatic Capture Process"}));
    // Answering No to the capture question leaves the set untaken.
    EXPECT_TRUE(filesIn(photos).empty());
}

TEST_F(FotoCaptureTest, WithoutAssistanceOnlyTheStartQuestionsAreSkipped)
{
    start();
    open(false);
    ASSERT_FALSE(window->cameraError());
    // First No: the refocus question (answered Yes by default) and a second
    // focus photo; then Yes.
    QPushButton *no = child("buttonFocusNo");
    // Clicked later by answerFocus, once the second focus photo is shown.
    QPushButton *yes = child("buttonFocusYes");
    // A click on No starts the refocus question; answerFocus then waits for Yes to be live again
    // after the second focus photo.
    when([no] { return no->isEnabled(); },
         [this, no, yes] {
             QTest::mouseClick(no, Qt::LeftButton);
             answerFocus("buttonFocusYes");
             (void)yes;
         });
    run();
    // Both boxes carry the same caption; their texts below tell them apart.
    EXPECT_EQ(captions(), (std::vector<QString>{"Check AF Settings", "Check AF Settings"}));
    const auto boxes = dialogs.dialogs();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].text.startsWith("Should the system try to refocus the camera?"));
    EXPECT_TRUE(boxes[1].text.startsWith("Please set AF-Switch at the Lens to the [M] position."));
    // Camera code 6 is the autofocus; it runs once per focus photo.
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 6).size(), 2u); // two autofocus runs
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(filesIn(photos).size(), 6u);
}

TEST_F(FotoCaptureTest, CancelDuringTheFocusQuestionCountsAsNo)
{
    start();
    // Assisted, so the start question is answered by the service's default.
    open(true);
    QPushButton *cancelButton = child("buttonCancel");
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [cancelButton] { QTest::mouseClick(cancelButton, Qt::LeftButton); });
    run();
    EXPECT_TRUE(window->cancelled());
    EXPECT_EQ(endings[0].first, CaptureOutcome::Cancelled);
    EXPECT_FALSE(window->isVisible());
    // The refocus question still comes; its Yes does not reach the camera of
    // the closed window.
    EXPECT_EQ(captions(), (std::vector<QString>{"Automatic Foucs Start", "Check AF Settings"}));
    // The last box is the refocus question, asked even though the window was already closed.
    EXPECT_TRUE(dialogs.dialogs().back().text.startsWith("Should the system try to refocus"));
    // Only the focus photo was taken.
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), 1u);
    EXPECT_TRUE(moduleUnloaded());
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
    // Cancelling before the set writes no photos.
    EXPECT_TRUE(filesIn(photos).empty());
}

TEST_F(FotoCaptureTest, ACameraThatCannotBePreparedClosesTheWindow)
{
    struct Case {
        const char *name;
        std::vector<std::string> rules;
        bool installed;
        const char *failure;
    } cases[] = {
        {"no module", {}, false, "Nikon camera communication module was not found."},
        {"no camera attached",
         {"camera:refuse"},
         true,
         "Could not read shutter values from camera."},
    };
    // Each row starts over and clears up with nextRow(), so its log and dialog checks see only its
    // own run.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The "no module" row installs no camera; the other installs it and has the simulator
        // refuse it.
        start(c.rules, c.installed);
        // open() returns here because the failed preparation ends the sequence.
        open(true);
        EXPECT_TRUE(window->cameraError());
        EXPECT_FALSE(window->isVisible());
        ASSERT_EQ(endings.size(), 1u);
        // A camera error ends with no photos counted.
        EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::CameraError, 0));
        EXPECT_EQ(status(), c.failure);
        const auto calls = notices.calls();
        // The notice shows the error at some point and is still closed at the end.
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetError"), calls.end());
        EXPECT_EQ(calls.back(), "close");
        const std::string text = cameraLog();
        // The log has the failure text and the abort, but no success line.
        EXPECT_NE(text.find(c.failure), std::string::npos) << text;
        EXPECT_NE(text.find("Aborting..."), std::string::npos) << text;
        EXPECT_EQ(text.find("Finished successfuly."), std::string::npos) << text;
        EXPECT_TRUE(moduleUnloaded());
        EXPECT_TRUE(log.hasWarning("Nikon Module was unloaded."));
        // A failed preparation shows no message box; the status and the notice carry the error.
        EXPECT_TRUE(dialogs.dialogs().empty());
        nextRow();
        // nextRow() keeps the log, so it is removed here to keep the next row's checks from
        // reading this row's lines.
        fs::remove(work.path() / "Nikon.log");
    }
}

TEST_F(FotoCaptureTest, CaptureFailingDuringTheSet)
{
    struct Case {
        // answer=1 makes the camera fail the capture; answer=2 releases the shutter but sends no
        // photo.
        const char *name;
        const char *rule;
        bool closes;
        const char *box;
    } cases[] = {
        {"camera fails", "camera:7:answer=1", true,
         "Camera Error.\nImage recording Window will be closed!\nCheck connection between camera "
         "and tablet!\nCheck cameras batteries!\n Reopen Recording Menu!"},
        {"shutter released, no photo", "camera:7:answer=2", false, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        open(false);
        answerFocus("buttonFocusYes");
        // From the third photo of the set on, the camera fails.
        when([this] { return fs::exists(photos / "00000002.jpg"); },
             [this, &c] { ASSERT_TRUE(sim().setFaults({c.rule})); });
        // Only the row that keeps the window open needs a click on Cancel; the other row ends by
        // itself.
        if (!c.closes)
            when([this] { return status().startsWith("Photo 3 was taken"); },
                 [this] {
                     EXPECT_TRUE(window->isVisible());
                     EXPECT_TRUE(child("buttonTakePhotos")->isEnabled());
                     EXPECT_FALSE(child<QProgressBar>("progressBarImageRecording")->isVisible());
                     keepForLooking("photo-missing.png", window.get());
                     QTest::mouseClick(child("buttonCancel"), Qt::LeftButton);
                 });
        run();
        EXPECT_FALSE(window->isVisible());
        // Three photos were written before the fault, and the count shows three.
        EXPECT_EQ(window->photosCounted(), 3);
        EXPECT_EQ(filesIn(photos),
                  (std::vector<std::string>{"00000000.jpg", "00000001.jpg", "00000002.jpg"}));
        EXPECT_TRUE(moduleUnloaded());
        // The failed photo is the last the camera was asked for.
        EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), 2u + 4u);
        // A failing camera ends the run as Failed with a box; the missing photo waits until the
        // user cancels.
        if (c.closes) {
            EXPECT_FALSE(window->cancelled());
            // Failed is not cancelled: the window ends on its own after the box.
            EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::Failed, 3));
            ASSERT_FALSE(dialogs.dialogs().empty());
            EXPECT_EQ(dialogs.dialogs().back().text, c.box);
        } else {
            // The user ended this row with Cancel, so it counts as cancelled.
            EXPECT_TRUE(window->cancelled());
            EXPECT_EQ(status(), "Photo 3 was taken, but no image arrived from the camera. Please "
                                "check that the camera records JPEG images [JPEG Fine].\n\nError. "
                                "Retry image recording after you checked camera and its "
                                "connection or abort the image recording by clicking.");
            // Cancel keeps its text here; only a completed run shows Finish.
            EXPECT_EQ(child("buttonCancel")->text(), "Cancel");
        }
        nextRow();
    }
}

TEST_F(FotoCaptureTest, APhotoThatCannotBeWrittenIsReportedAsSuch)
{
    // Not assisted, with Yes to the focus question.
    start();
    open(false);
    answerFocus("buttonFocusYes");
    // The photo folder disappears after the second photo of the set.
    when([this] { return fs::exists(photos / "00000001.jpg"); },
         [this] { fs::remove_all(photos); });
    // Once the write fails, the window stays open and offers the set again; Cancel ends it.
    when([this] { return status().startsWith("Photo 2 was taken"); },
         [this] {
             EXPECT_TRUE(window->isVisible());
             EXPECT_TRUE(child("buttonTakePhotos")->isEnabled());
             QTest::mouseClick(child("buttonCancel"), Qt::LeftButton);
         });
    run();
    // The third photo of the set, index 2, is the first one written after the folder is gone.
    const std::string file = (photos / "00000002.jpg").string();
    // The message names the file and the system's reason for the failed write, unlike the message
    // for a photo that did not arrive.
    EXPECT_EQ(status().toStdString(),
              "Photo 2 was taken, but it could not be written: " + file +
                  " (No such file or directory). Please check that the photo folder exists and "
                  "the disk has room.\n\nError. Retry image recording after you checked camera "
                  "and its connection or abort the image recording by clicking.");
    // The log reports a failed write, not a missing photo.
    EXPECT_EQ(cameraLog().find("no image arrived"), std::string::npos);
    EXPECT_NE(cameraLog().find("could not be written: " + file), std::string::npos);
    // Two photos counted before the failed write, and the run ended as cancelled.
    EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::Cancelled, 2));
}

TEST_F(FotoCaptureTest, EscapeAndTheCloseButtonCountAsCancelOnlyWhereCancelIsOffered)
{
    // The same run is closed once by Escape and once through close().
    for (const bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close button");
        start();
        // As the wizard does: the recording holds the exchange, and the
        // window's input passes only where its state offers it.
        ASSERT_TRUE(model->busy.begin());
        // No automatic focus: the sequence waits for the user.
        dialogs.answer(DialogResult::No);
        // Assisted, with No to automatic focus, so the sequence comes to rest in Ready, where
        // Cancel is offered.
        open(true);
        ASSERT_TRUE(testsupport::waitUntil(
            [this] { return window->sequence().state() == CaptureState::Ready; }));
        EXPECT_TRUE(window->isVisible());
        // Both ways close the window and count as a cancel.
        if (escape)
            QTest::keyClick(window.get(), Qt::Key_Escape);
        else
            window->close();
        EXPECT_FALSE(window->isVisible());
        ASSERT_EQ(endings.size(), 1u);
        EXPECT_EQ(endings[0].first, CaptureOutcome::Cancelled);
        EXPECT_TRUE(moduleUnloaded());
        // The exchange is released before nextRow so the next row's begin() can hold it again.
        model->busy.end();
        nextRow();
    }
    // While the camera is prepared neither is offered: the window stays.
    start();
    // The window is built here instead of through open(), so the Prepared hook is connected before
    // start().
    Tessary::PhotoSelection all;
    all.fill(true);
    window = std::make_unique<FotoCaptureWindow>(*model, QString::fromStdString(photos.string()),
                                                 all, true);
    bool tried = false;
    // On Prepared, reject() and close() are both tried while Cancel is not offered; neither may
    // close the window.
    QObject::connect(&window->sequence(), &FotoCaptureSequence::stateChanged, window.get(),
                     [this, &tried](CaptureState state) {
                         if (state != CaptureState::Prepared)
                             return;
                         tried = true;
                         EXPECT_FALSE(child("buttonCancel")->isEnabled());
                         window->reject();
                         window->close();
                         EXPECT_TRUE(window->isVisible());
                     });
    dialogs.answer(DialogResult::No);
    window->start();
    // The run goes on to Ready after the refused close, with the same No to automatic focus.
    ASSERT_TRUE(testsupport::waitUntil(
        [this] { return window->sequence().state() == CaptureState::Ready; }, 60000));
    // tried shows that the Prepared hook ran, so the visibility checks in it actually took place.
    EXPECT_TRUE(tried);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(FotoCaptureTest, EveryControlTheUserCanReachHasASpokenNameInEveryState)
{
    start();
    Tessary::PhotoSelection all;
    all.fill(true);
    // Built directly so the walk is connected before start() and also sees the first states.
    window = std::make_unique<FotoCaptureWindow>(
        *model, QString::fromStdString(photos.string() + "/"), all, true);
    QObject::connect(window.get(), &FotoCaptureWindow::captureEnded, window.get(),
                     [this](CaptureOutcome outcome, int n) {
                         endings.push_back({outcome, n});
                     });
    // Walked each time the window shows a new state of the sequence.
    QStringList unnamed;
    // Counts the walks; the test expects more than five.
    int walks = 0;
    QObject walking; // the walk ends with this test, not with the window
    QObject::connect(&window->sequence(), &FotoCaptureSequence::changed, &walking, [&] {
        // Changes while the window is hidden are not walked, since controls of a hidden window
        // cannot be reached.
        if (!window->isVisible())
            return;
        ++walks;
        // Each unnamed control is noted with the number of the state in which it was found.
        for (const QString &control : testsupport::unnamedControls(window.get()))
            unnamed
                << QStringLiteral("state %1: %2").arg(int(window->sequence().state())).arg(control);
    });
    window->start();
    // The same wait as open(): until the sequence is past preparation.
    ASSERT_TRUE(testsupport::waitUntil(
        [this] {
            const CaptureState state = window->sequence().state();
            return state != CaptureState::Idle && state != CaptureState::Preparing &&
                   state != CaptureState::PreparationFailed && state != CaptureState::Prepared;
        },
        60000));
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [this, yes] {
             // Zoom is clicked so the zoomed photo's states are walked too.
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton); // the zoomed photo
             EXPECT_TRUE(testsupport::waitUntil(
                 [this] { return window->sequence().view().zoom; }));
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             QTest::mouseClick(yes, Qt::LeftButton);
         });
    run();
    EXPECT_EQ(endings[0].first, CaptureOutcome::Completed);
    EXPECT_GT(walks, 5);
    // The same control in the same state is found on every walk, so duplicates are dropped before
    // the list is reported.
    unnamed.removeDuplicates();
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("\n")).toStdString();
}

// ---- The sequence without its window ----

class FotoCaptureSequenceTest : public FotoCaptureTest {
protected:
    // Starts the sequence on the prepared installation and records its states.
    void begin(bool assisted)
    {
        // Every photo selected, as in open().
        Tessary::PhotoSelection all;
        all.fill(true);
        sequence = std::make_unique<FotoCaptureSequence>(
            *model, QString::fromStdString(photos.string() + "/"), all, assisted);
        // The sequence is the context, so the hooks are dropped with it in nextRow() and TearDown.
        QObject::connect(sequence.get(), &FotoCaptureSequence::stateChanged, sequence.get(),
                         [this](CaptureState state) {
                             states.push_back(state);
                             // Cancel as a click delivers it: in the next turn of
                             // the event loop.
                             if (cancelIn && *cancelIn == state) {
                                 // Reset first so the cancel is sent only once, even if the state
                                 // is entered again.
                                 cancelIn.reset();
                                 // A zero timer runs the cancel in the next turn of the event
                                 // loop, after the state change has finished.
                                 QTimer::singleShot(0, sequence.get(),
                                                    [this] { sequence->cancel(); });
                             }
                             // A check of a state that lasts only a moment.
                             if (auto hook = onEnter.find(state); hook != onEnter.end()) {
                                 // The check is moved out and its entry erased before it runs, so
                                 // it runs only once and can add new hooks without touching the
                                 // iterator.
                                 const std::function<void()> check = std::move(hook->second);
                                 onEnter.erase(hook);
                                 check();
                             }
                         });
        QObject::connect(sequence.get(), &FotoCaptureSequence::ended, sequence.get(),
                         [this](CaptureOutcome outcome, int photos) {
                             endings.push_back({outcome, photos});
                         });
        // The sequence tests never build the window; events reach the sequence only through its
        // own methods.
        sequence->start();
    }

    // Lets events through until the sequence is in this state.
    void reach(CaptureState state)
    {
        // On timeout the message names the state the sequence is in and the one it was waited for,
        // both as numbers.
        ASSERT_TRUE(testsupport::waitUntil([&] { return sequence->state() == state; }, 60000))
            << "in state " << int(sequence->state()) << ", waited for " << int(state);
    }

    // What the state offers, as the window enables it.
    std::vector<bool> offered() const
    {
        // In the order Controls, FocusAnswer, Zoom, Cancel; at the focus question, for example, it
        // reads false, true, true, true.
        return {sequence->offers(Input::Controls), sequence->offers(Input::FocusAnswer),
                sequence->offers(Input::Zoom), sequence->offers(Input::Cancel)};
    }

    // Cancel as a click delivers it: in a later turn of the event loop.
    void cancelInNextTurn()
    {
        // The cancel arrives as a click would, in a later turn, and the call waits until the
        // sequence has ended.
        QTimer::singleShot(0, sequence.get(), [this] { sequence->cancel(); });
        reach(CaptureState::Ended);
    }

    // The sequence's own view, with no window to read a status box from.
    std::string status() const { return sequence->view().status.toStdString(); }

    // Lets events through until the view shows what condition asks.
    void reachView(const std::function<bool()> &condition)
    {
        ASSERT_TRUE(testsupport::waitUntil(condition, 60000));
    }

    // Set before begin(); cleared by the state hook once that state is entered.
    std::optional<CaptureState> cancelIn; // Cancel once the sequence enters this state
    // Each check runs once, the first time its state is entered, even for states that last only a
    // moment.
    std::map<CaptureState, std::function<void()>> onEnter; // run once as the state is entered
};

TEST_F(FotoCaptureSequenceTest, AssistedRunStateByState)
{
    start();
    bool prepared = false;
    // Prepared lasts only a moment, so it is checked from the hook as it is entered.
    onEnter[CaptureState::Prepared] = [&] {
        prepared = true;
        // Prepared: the lists are read, the notice closes after a pause.
        EXPECT_EQ(states,
                  (std::vector<CaptureState>{CaptureState::Preparing, CaptureState::Prepared}));
        // A good preparation shows its current entries and offers nothing.
        EXPECT_FALSE(sequence->cameraError());
        EXPECT_EQ(sequence->view().shutterSpeeds.value(sequence->view().shutterIndex), "1/30");
        EXPECT_EQ(sequence->view().apertures.value(sequence->view().apertureIndex), "f/8");
        EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, false}));
        // Nothing the user does reaches a sequence that prepares the camera.
        sequence->cancel();
        // Cancel and focusing are both ignored in Prepared; the state stays the same.
        sequence->focusing();
        EXPECT_EQ(sequence->state(), CaptureState::Prepared);
    };
    // Assisted; the start question is answered by the service's default.
    begin(true);
    // The camera is prepared off the GUI thread: start() returns at once.
    EXPECT_EQ(states, (std::vector<CaptureState>{CaptureState::Preparing}));
    // Nothing is offered while preparing.
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, false}));

    // The notice closes before the focus start, where only Cancel is offered.
    reach(CaptureState::FocusStart);
    EXPECT_TRUE(prepared);
    EXPECT_EQ(notices.calls().back(), "close");
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));
    // The focus question: the status is shown with the photo; only the
    // answers, Zoom and Cancel are live.
    reach(CaptureState::FocusQuestion);
    // The focus photo is shown fitted, with the answers, Zoom and Cancel live.
    EXPECT_EQ(status(), "Please check the image: \n\nUse the Zoom button to enlarge the image.");
    EXPECT_FALSE(sequence->view().photo.isNull());
    EXPECT_TRUE(sequence->view().focusQuestionVisible);
    EXPECT_EQ(offered(), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(sequence->view().focusingLook, ButtonLook::Highlighted);
    // The photo is shown fitted; its file waits for Zoom until the answer.
    EXPECT_TRUE(fs::exists(work.path() / "00000099.jpg"));
    // Controls of another state do nothing here.
    const size_t captures = testsupport::withCode(sim().events("camera"), 7).size();
    // Calls for other states are ignored here: no new capture and no change of state.
    sequence->testPhoto();
    sequence->takePhotos();
    EXPECT_EQ(sequence->state(), CaptureState::FocusQuestion);
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), captures);
    // Zoom goes off while the photo is decoded; the answers stay live.
    sequence->toggleZoom();
    EXPECT_FALSE(sequence->offers(Input::Zoom));
    EXPECT_TRUE(sequence->offers(Input::FocusAnswer));
    reachView([&] { return sequence->view().zoom; });
    // The zoomed photo is the D5000's own size, 2144 x 1424.
    EXPECT_EQ(sequence->view().photo.size(), QSize(2144, 1424));
    EXPECT_TRUE(sequence->offers(Input::Zoom));

    bool exposureStart = false;
    // ExposureStart lasts only a moment: the focus question and zoom are already gone when it is
    // entered.
    onEnter[CaptureState::ExposureStart] = [&] {
        exposureStart = true;
        EXPECT_FALSE(sequence->view().focusQuestionVisible);
        EXPECT_FALSE(sequence->view().zoom);
        EXPECT_EQ(status(), "System is preparing to take a test photo to check suitable setting "
                            "of time/aperture.");
    };
    // Yes leads on to the exposure test.
    sequence->answerFocus(true);
    // The answer buttons and Zoom are off at once, and the photo's file is gone.
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));
    // The answer removes the focus photo's file at once.
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
    reach(CaptureState::ExposureTest);
    EXPECT_TRUE(exposureStart);
    EXPECT_EQ(status(), "System is taking an aperture test photo. Please check the histogram.");
    EXPECT_TRUE(sequence->view().histogramVisible);
    reach(CaptureState::CaptureStart);
    // A good exposure highlights the button that takes the photos.
    EXPECT_EQ(status(), "Image looks good. Please proceed with taking calibration photos.");
    EXPECT_EQ(sequence->view().takePhotosLook, ButtonLook::Highlighted);
    EXPECT_FALSE(sequence->view().histogram.isNull());
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));

    // The set: progress 0 .. 9 on 2 projectors, one step per recorded pattern.
    std::vector<int> progress;
    // Progress values and status texts are kept only when they change, so repeated changed signals
    // add nothing.
    std::vector<std::string> texts;
    // Connected only now, so it records the set alone: progress from 0 to 9 and one text per
    // recording.
    QObject::connect(sequence.get(), &FotoCaptureSequence::changed, sequence.get(), [&] {
        if (progress.empty() || progress.back() != sequence->view().progressValue)
            progress.push_back(sequence->view().progressValue);
        if (texts.empty() || texts.back() != status())
            texts.push_back(status());
    });
    reach(CaptureState::Ended);
    EXPECT_EQ(endings,
              (std::vector<std::pair<CaptureOutcome, int>>{{CaptureOutcome::Completed, 8}}));
    // One progress step for each photo of the set, plus one more.
    EXPECT_EQ(sequence->view().progressMaximum, 9);
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(texts,
              (std::vector<std::string>{
                  "System is going to take the calibration photos. PLEASE DO NOT TOUCH THE CAMERA!",
                  "Recording black image on Pixelprocessor 1",
                  "Recording calibration image 1 of projector 1 on Pixelprocessor 1",
                  "Recording calibration image 2 of projector 1 on Pixelprocessor 1",
                  "Recording calibration image 1 of projector 2 on Pixelprocessor 1",
                  "Recording calibration image 2 of projector 2 on Pixelprocessor 1",
                  "Recording Yellow Image of Pixelprocessor 1",
                  "Recording Magenta Image of Pixelprocessor 1",
                  "Recording Cyan Image of Pixelprocessor 1",
                  "Success. Window will be closed automatically..."}));
    EXPECT_EQ(sequence->view().cancelText, "Finish");
    // Focusing is entered twice: once for the focus photo and once after the Yes answer.
    EXPECT_EQ(states,
              (std::vector<CaptureState>{
                  CaptureState::Preparing, CaptureState::Prepared, CaptureState::FocusStart,
                  CaptureState::Focusing, CaptureState::FocusQuestion, CaptureState::Focusing,
                  CaptureState::ExposureStart, CaptureState::ExposureTest,
                  CaptureState::CaptureStart, CaptureState::PhotoSet, CaptureState::Ended}));
    EXPECT_EQ(filesIn(photos).size(), 6u);
    EXPECT_TRUE(moduleUnloaded());
    // The assisted run asks its three questions in this order.
    EXPECT_EQ(captions(), (std::vector<QString>{"Automatic Foucs Start", "Check AF Settings",
                                                "Automatic Capture Process"}));
}

TEST_F(FotoCaptureSequenceTest, ACameraThatCannotBePreparedEndsWithACameraError)
{
    // No camera installed.
    start({}, false);
    begin(true);
    reach(CaptureState::PreparationFailed);
    EXPECT_EQ(status(), "Nikon camera communication module was not found.");
    // The notice shows its error; nothing can be cancelled meanwhile.
    EXPECT_EQ(notices.calls().back(), "SetError");
    // The failure is shown while nothing is offered, and cancel does not change the state.
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, false}));
    sequence->cancel();
    EXPECT_EQ(sequence->state(), CaptureState::PreparationFailed);
    // The sequence ends by itself after the failure.
    reach(CaptureState::Ended);
    // The notice closes once the sequence has ended.
    EXPECT_EQ(notices.calls().back(), "close");
    EXPECT_TRUE(sequence->cameraError());
    EXPECT_EQ(endings,
              (std::vector<std::pair<CaptureOutcome, int>>{{CaptureOutcome::CameraError, 0}}));
    // No boxes: the error shows in the status and the notice.
    EXPECT_TRUE(dialogs.dialogs().empty());
}

TEST_F(FotoCaptureSequenceTest, FocusNoThenNoRefocusLeavesTheFocusToTheUser)
{
    start();
    begin(false);
    reach(CaptureState::FocusQuestion);
    // Queued ahead of the focus answer, for the refocus question it brings up.
    dialogs.answer(DialogResult::No); // no refocus
    sequence->answerFocus(false);
    // Manual focus offers only Cancel while its box is shown.
    reach(CaptureState::ManualFocus);
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));
    reach(CaptureState::Ready);
    EXPECT_EQ(status(), "Autofocus failed! Please adjust camera focus manualy NOW and proceed with "
                        "the test photo.");
    // The refocus question first, then the manual focus box.
    EXPECT_EQ(captions(), (std::vector<QString>{"Check AF Settings", "Manual Focus"}));
    // Ready offers the controls and Cancel.
    EXPECT_EQ(offered(), (std::vector<bool>{true, false, false, true}));
    EXPECT_FALSE(sequence->view().focusQuestionVisible);

    // Too dark, too bright, good, each from the shutter speed chosen.
    struct Case {
        // Looked up in the camera's shutter list by its text.
        const char *shutter;
        const char *status;
        CaptureState next;
    } cases[] = {
        {"1/4000", "Image too dark. Increase ISO value or choose longer exposure time!",
         CaptureState::Ready},
        {"2", "Image too bright. Decrease ISO value or choose shorter exposure time!",
         CaptureState::Ready},
        {"1/30", "Image looks good. Please proceed with taking calibration photos.",
         CaptureState::CaptureStart},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shutter);
        sequence->selectShutter(int(sequence->view().shutterSpeeds.indexOf(c.shutter)));
        // The controls are back once the camera has taken the entry.
        EXPECT_FALSE(sequence->offers(Input::Controls));
        // The controls return once the camera has taken the entry.
        ASSERT_TRUE(
            testsupport::waitUntil([&] { return sequence->offers(Input::Controls); }, 20000));
        sequence->testPhoto();
        // The test photo starts at once: the state is ExposureTest as soon as the call returns.
        EXPECT_EQ(sequence->state(), CaptureState::ExposureTest);
        EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));
        reach(c.next);
        EXPECT_EQ(status(), c.status);
    }
    // Not assisted: the set follows without a question.
    reach(CaptureState::PhotoSet);
    // A good verdict without assistance runs the set without a question.
    reach(CaptureState::Ended);
    EXPECT_EQ(endings[0], std::make_pair(CaptureOutcome::Completed, 8));
}

TEST_F(FotoCaptureSequenceTest, CancelInEveryStateThatWaitsEndsTheSequence)
{
    struct Case {
        const char *name;
        CaptureState state;
        bool assisted;
        std::vector<DialogResult> answers;
        // Rows whose state comes after the focus question answer it; the rest leave it alone.
        int focusAnswer; // -1 none, 0 No, 1 Yes
    } cases[] = {
        {"focus start", CaptureState::FocusStart, true, {}, -1},
        {"focusing", CaptureState::Focusing, false, {}, -1},
        {"ready", CaptureState::Ready, true, {DialogResult::No}, -1},
        {"manual focus", CaptureState::ManualFocus, false, {DialogResult::No}, 0},
        {"exposure start", CaptureState::ExposureStart, false, {}, 1},
        {"exposure test", CaptureState::ExposureTest, false, {}, 1},
        {"capture start", CaptureState::CaptureStart, false, {}, 1},
        {"photo set", CaptureState::PhotoSet, false, {}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        // Queued answers are used in order by the dialogs that appear.
        for (DialogResult answer : c.answers)
            dialogs.answer(answer);
        // Set before begin(), so the hook catches the state even when it is the first one after
        // preparation.
        cancelIn = c.state;
        begin(c.assisted);
        // Later states can only be reached through the focus question.
        if (c.focusAnswer >= 0) {
            reach(CaptureState::FocusQuestion);
            sequence->answerFocus(c.focusAnswer == 1);
        }
        reach(CaptureState::Ended);
        // An empty cancelIn shows the state was entered and the cancel was sent.
        EXPECT_FALSE(cancelIn) << "the state was never entered";
        // The state before Ended is the one cancelled, so the cancel ended the sequence straight
        // from it.
        EXPECT_EQ(states.at(states.size() - 2), c.state);
        EXPECT_EQ(endings, (std::vector<std::pair<CaptureOutcome, int>>{
                               {CaptureOutcome::Cancelled, sequence->photosCounted()}}));
        EXPECT_TRUE(sequence->cancelled());
        EXPECT_TRUE(moduleUnloaded());
        EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
        // Nothing more happens after the end.
        const size_t events = sim().events("camera").size();
        // Waits 1200 ms; the camera log must not grow after the end.
        QTest::qWait(1200);
        EXPECT_EQ(sim().events("camera").size(), events);
        EXPECT_EQ(sequence->state(), CaptureState::Ended);
        // Each row starts over with a new simulator and a new model.
        nextRow();
    }
}

TEST_F(FotoCaptureSequenceTest, CancelDuringTheFocusQuestionAsksAboutRefocusingAndEnds)
{
    start();
    begin(false);
    reach(CaptureState::FocusQuestion);
    // A cancel at the focus question asks about refocusing before it ends.
    cancelInNextTurn();
    EXPECT_EQ(endings[0].first, CaptureOutcome::Cancelled);
    // Only the refocus question; its answer does not lead to a second photo.
    EXPECT_EQ(captions(), (std::vector<QString>{"Check AF Settings"}));
    EXPECT_TRUE(dialogs.dialogs().back().text.startsWith("Should the system try to refocus"));
    // Only the focus photo was taken.
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), 1u);
}

TEST_F(FotoCaptureSequenceTest, AnExposurePhotoThatDoesNotArriveLeavesOnlyCancel)
{
    start();
    // No to automatic focus, so the sequence waits in Ready.
    dialogs.answer(DialogResult::No); // no automatic focus
    begin(true);
    reach(CaptureState::Ready);
    // answer=2: the shutter is released but no photo arrives.
    ASSERT_TRUE(sim().setFaults({"camera:7:answer=2"}));
    sequence->testPhoto();
    reach(CaptureState::TestPhotoFailed);
    // The status keeps its trailing space.
    EXPECT_EQ(status(), "Taking a test photo failed! ");
    // After the failure only Cancel is offered.
    EXPECT_EQ(offered(), (std::vector<bool>{false, false, false, true}));
    cancelInNextTurn();
    EXPECT_EQ(endings[0].first, CaptureOutcome::Cancelled);
}

TEST_F(FotoCaptureSequenceTest, TestPhotosThatCannotBeWrittenAreReportedAsSuch)
{
    for (const bool focusPhoto : {true, false}) {
        SCOPED_TRACE(focusPhoto ? "focus photo" : "exposure photo");
        start();
        // The exposure row declines automatic focus so it can take its own test photo from Ready.
        if (!focusPhoto)
            dialogs.answer(DialogResult::No); // no automatic focus
        // The test photos go to the working folder, which disappears once the
        // camera is prepared.
        const fs::path here = work.path() / "here";
        // In Prepared the process is moved into a new folder which is then deleted, so the test
        // photo is written into a folder that no longer exists.
        onEnter[CaptureState::Prepared] = [&here] {
            fs::create_directories(here);
            fs::current_path(here);
            fs::remove_all(here);
        };
        // The focus row runs without assistance and goes straight to the focus photo; the exposure
        // row runs assisted with No queued.
        begin(!focusPhoto);
        // The message names the file relative to the working folder.
        const std::string file = (fs::path(".") / "00000099.jpg").string();
        const std::string text =
            std::string(focusPhoto ? "The focus test photo" : "The exposure test photo") +
            " was taken, but it could not be written: " + file +
            " (No such file or directory). Please check that the working folder exists and the "
            "disk has room.";
        if (focusPhoto) {
            // No to the retry question ends the run as Failed.
            dialogs.answer(DialogResult::No); // no retry
            reach(CaptureState::Ended);
            ASSERT_FALSE(dialogs.dialogs().empty());
            // The first box is the write failure, with the camera check caption.
            EXPECT_EQ(dialogs.dialogs()[0].text.toStdString(), text);
            EXPECT_EQ(dialogs.dialogs()[0].caption, "Check Camera");
            EXPECT_EQ(endings[0].first, CaptureOutcome::Failed);
        } else {
            // The exposure row fails with its own test photo, after choosing it from Ready.
            reach(CaptureState::Ready);
            sequence->testPhoto();
            reach(CaptureState::TestPhotoFailed);
            EXPECT_EQ(status(), text);
        }
        // The working folder is moved back before nextRow, since the current folder no longer
        // exists.
        fs::current_path(work.path());
        nextRow();
    }
}

} // namespace
