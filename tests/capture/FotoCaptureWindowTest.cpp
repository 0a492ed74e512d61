// The photo capture window on the demo installation, clicked through its real
// widgets, against the simulated pixel processor and the virtual DSLR, with
// the scripted dialog service.
#include "FotoCaptureWindow.h"
#include "DemoConfig.h"
#include "ProgressRecorder.h"
#include "QtWait.h"
#include "ScriptedDialogService.h"
#include "SimProcess.h"
#include "TestSupport.h"
#include "VirtualCameraInstall.h"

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
#include <regex>

namespace fs = std::filesystem;
using Tessary::FotoCaptureWindow;
using testsupport::SimEvent;

namespace {

// The demo installation's calinput.cfg with the simulator's ports and a
// camera model whose virtual DSLR is installed.
std::string demoConfig(const testsupport::SimProcess &sim, const std::string &model)
{
    return testsupport::demoConfig(sim, {{"model", "s \"" + model + "\""}});
}

// The pattern a projector shows, as the renderer was last told.
struct Shown {
    uint32_t kind = 0;
    std::vector<double> color;
    bool operator==(const Shown &) const = default;
};

struct Shot {
    std::map<uint32_t, Shown> projectors; // parameter block ID -> pattern
    bool flushedJustBefore = false;
    int64_t time = 0;
    double makeMs = 0; // how long the simulator took to make the photo
};

// Every photo the camera took, with what the projectors showed and whether
// a renderer flush came right before it.
std::vector<Shot> shotsOf(const std::vector<SimEvent> &events)
{
    std::vector<Shot> shots;
    std::map<uint32_t, Shown> projectors;
    int64_t lastRenderer = -1;
    for (const SimEvent &e : events) {
        if (e.service == "renderer") {
            lastRenderer = e.code;
            if (e.code != CalviewCommand::Pattern)
                continue;
            CRChunkBlock_s *parameter = crChunkBlockFromText(e.text(1), "parameter block");
            if (!parameter) {
                ADD_FAILURE() << e.line;
                continue;
            }
            Shown shown;
            crChunkBlockOptionAsUints(parameter, "line_mode", &shown.kind, 1);
            shown.color.resize(3);
            crChunkBlockOptionAsDoubles(parameter, "color", shown.color.data(), 3);
            projectors[crChunkBlockID(parameter)] = shown;
            crChunkBlockFree(parameter);
        } else if (e.service == "camera" && e.code == 7) {
            shots.push_back({projectors, lastRenderer == CalviewCommand::Flush, e.time,
                             e.arguments.empty() ? 0.0 : e.number(e.arguments.size() - 1)});
        }
    }
    return shots;
}

const std::vector<double> kYellow = {1, 1, 0}, kWhite = {1, 1, 1}, kMagenta = {1, 0, 1},
                          kCyan = {0, 1, 1};

std::vector<std::string> filesIn(const fs::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class FotoCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previous_ = fs::current_path();
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(10000);
    }

    void TearDown() override
    {
        window.reset();
        model.reset();
        fs::current_path(previous_);
        crNetSetInactivityLimit(previousLimit_);
    }

    // The simulator with these camera rules, the demo installation in the
    // working folder with camera model D5000 (its small photos, for speed)
    // or the D800 at full size, and its virtual DSLR unless camera is false.
    void start(const std::vector<std::string> &rules = {}, bool camera = true,
               bool fullSize = false)
    {
        testsupport::SimProcess::Config config;
        config.failRules = rules;
        // A simulator of its own per start: no events or rules of a run before.
        simProcess = std::make_unique<testsupport::SimProcess>();
        ASSERT_TRUE(sim().start(config)) << sim().lastError();
        fs::current_path(work.path());
        if (camera)
            capturetest::installVirtualCamera(work.path(), fullSize ? "d800" : "d5000",
                                              sim().port("camera"), fullSize ? "" : "size = 2\n");
        testsupport::writeFile(work.path() / "calinput.cfg",
                               demoConfig(sim(), fullSize ? "D800" : "D5000"));
        model = std::make_unique<panoryx>((work.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model->cf, nullptr);
        ASSERT_EQ(model->numProjs, 2);
        model->PP_alive = true;
        model->currentDirectory = work.str();
        photos = work.path() / "2026_12_13_18_0_0";
        fs::create_directories(photos);
    }

    void open(bool assisted)
    {
        Tessary::PhotoSelection all;
        all.fill(true);
        window = std::make_unique<FotoCaptureWindow>(
            *model, QString::fromStdString(photos.string() + "/"), all, assisted);
    }

    template <typename T = QPushButton> T *child(const char *name)
    {
        T *found = window->findChild<T *>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    QString status() { return child<QPlainTextEdit>("textBoxStatusImageRecording")->toPlainText(); }

    // Runs action once condition holds, checked while the window's waits let
    // events through.
    void when(std::function<bool()> condition, std::function<void()> action)
    {
        testsupport::when(window.get(), std::move(condition), std::move(action), 10);
    }

    // Clicks the focus answer once the question waits for it.
    void answerFocus(const char *button)
    {
        QPushButton *answer = child(button);
        when([answer] { return answer->isEnabled() && answer->isVisible(); },
             [answer] { QTest::mouseClick(answer, Qt::LeftButton); });
    }

    // What the wizard does: start the focus timer and run the window modally.
    void run()
    {
        ASSERT_FALSE(window->cameraError);
        // A guard against a hang; a passing run ends long before.
        QTimer::singleShot(240000, window.get(), [this] { window->reject(); });
        window->timerFocusImageStart->start();
        window->exec();
    }

    std::vector<QString> captions() const
    {
        std::vector<QString> out;
        for (const RecordedDialog &d : dialogs.dialogs())
            out.push_back(d.caption);
        return out;
    }

    std::string cameraLog() const { return testsupport::readFile(work.path() / "Nikon.log"); }

    // Pictures of the window and the photos of a run, for a person to look
    // at: only when PANORYX_CAPTURE_LOOK names a folder.
    void keepForLooking(const QString &name, QWidget *what)
    {
        const char *folder = std::getenv("PANORYX_CAPTURE_LOOK");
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
        QImage sheet(tile.width() * 2, tile.height() * int((names.size() + 1) / 2),
                     QImage::Format_RGB32);
        sheet.fill(Qt::darkGray);
        QPainter painter(&sheet);
        for (size_t i = 0; i < names.size(); ++i) {
            const QImage photo(QString::fromStdString((photos / names[i]).string()));
            painter.drawImage(QPoint(int(i % 2) * tile.width(), int(i / 2) * tile.height()),
                              photo.scaled(tile, Qt::KeepAspectRatio, Qt::SmoothTransformation));
            painter.setPen(Qt::white);
            painter.drawText(int(i % 2) * tile.width() + 8, int(i / 2) * tile.height() + 20,
                             QString::fromStdString(names[i]));
        }
        painter.end();
        sheet.save(QDir(QString::fromLocal8Bit(folder)).filePath("photo-set.png"));
    }

    std::unique_ptr<testsupport::SimProcess> simProcess =
        std::make_unique<testsupport::SimProcess>();
    testsupport::SimProcess &sim() { return *simProcess; }
    testsupport::ScratchDir work;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    testsupport::ProgressRecorder notices;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<FotoCaptureWindow> window;
    fs::path photos;
    fs::path previous_;
    int previousLimit_ = 0;
};

TEST_F(FotoCaptureTest, CompleteRunLeavesTheSetAndShowsEachPatternBeforeItsPhoto)
{
    start();
    open(true);
    EXPECT_EQ(window->windowTitle(), "Photo Capture");
    // Prepared: the notice, the direct mode, the lists from the camera with
    // its current entries.
    const auto calls = notices.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "open Initializing Camera ...");
    EXPECT_EQ(calls.back(), "close");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SetError"), 0);
    const auto modes = testsupport::withCode(sim().events("renderer"), CalviewCommand::DisplayMode);
    ASSERT_EQ(modes.size(), 1u);
    EXPECT_EQ(modes[0].number(0), DisplayMode::CalibHelperDirect);
    EXPECT_EQ(child<QComboBox>("comboBoxShutter")->currentText(), "1/30");
    EXPECT_EQ(child<QComboBox>("comboBoxAperture")->currentText(), "f/8");
    EXPECT_EQ(status(), "Camera is ready to take the autofocus test image!");
    EXPECT_FALSE(child("buttonZoom")->isEnabled());
    EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->isVisible());
    for (const char *line :
         {"Initializing Camera ...", "Model = D5000", "Module loaded: ", "Got capabilities: 8",
          "Shutter speed 30: 1/30", "Got aperture values: count 19", "Finished successfuly."})
        EXPECT_NE(cameraLog().find(line), std::string::npos) << line;

    window->show();
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [this, yes] {
             EXPECT_TRUE(child("buttonZoom")->isEnabled());
             EXPECT_EQ(status(),
                       "Please check the image: \n\nUse the Zoom button to enlarge the image.");
             EXPECT_FALSE(child<QLabel>("pictureBoxOverallImage")->pixmap().isNull());
             keepForLooking("focus-question.png", window.get());
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             keepForLooking("focus-zoomed.png", window.get());
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             QTest::mouseClick(yes, Qt::LeftButton);
         });
    when([this] { return status().startsWith("Image looks good"); },
         [this] {
             EXPECT_TRUE(child<QLabel>("pictureBoxHistogramm")->isVisible());
             EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->pixmap().isNull());
             keepForLooking("exposure-good.png", window.get());
         });
    QProgressBar *progress = child<QProgressBar>("progressBarImageRecording");
    when([progress] { return progress->isVisible(); },
         [progress] { EXPECT_EQ(progress->maximum(), (2 + 2) * 1 * 2 + 1); });
    when([this] { return status().startsWith("Recording Cyan"); },
         [this] { keepForLooking("taking-photos.png", window.get()); });
    run();

    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->cancel);
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(status(), "Success. Window will be closed automatically...");
    EXPECT_EQ(child("buttonCancel")->text(), "Finish");
    EXPECT_EQ(filesIn(photos),
              (std::vector<std::string>{"00000000.jpg", "00000001.jpg", "00000002.jpg",
                                        "00000003.jpg", "00000004.jpg", "00000005.jpg"}));
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
    EXPECT_EQ(g_hInstModule, nullptr);
    keepPhotos();

    // The questions of the assisted mode, in order.
    EXPECT_EQ(captions(), (std::vector<QString>{"Automatic Foucs Start", "Check AF Settings",
                                                "Automatic Capture Process"}));

    // Focus photo, exposure photo, then the set; each after a flush, each
    // with the patterns it needs.
    const std::vector<Shot> shots = shotsOf(sim().events());
    ASSERT_EQ(shots.size(), 10u);
    for (size_t i = 0; i < shots.size(); ++i)
        EXPECT_TRUE(shots[i].flushedJustBefore) << "photo " << i;
    auto shows = [](const Shot &shot, uint32_t id, uint32_t kind,
                    const std::vector<double> &color) {
        const auto found = shot.projectors.find(id);
        return found != shot.projectors.end() && found->second == Shown{kind, color};
    };
    for (uint32_t id : {2u, 3u}) {
        EXPECT_TRUE(shows(shots[0], id, 5, kWhite)) << "focus, projector " << id;
        EXPECT_TRUE(shows(shots[1], id, 3, kYellow)) << "exposure, projector " << id;
        EXPECT_TRUE(shows(shots[2], id, 0, kYellow)) << "dark, projector " << id;
        EXPECT_TRUE(shows(shots[7], id, 3, kYellow)) << "yellow, projector " << id;
        EXPECT_TRUE(shows(shots[8], id, 3, kMagenta)) << "magenta, projector " << id;
        EXPECT_TRUE(shows(shots[9], id, 3, kCyan)) << "cyan, projector " << id;
    }
    for (int n = 1; n <= 4; ++n) {
        const Shot &shot = shots[size_t(2 + n)];
        const uint32_t lit = uint32_t((n - 1) / 2 + 2);
        const uint32_t dark = lit == 2 ? 3 : 2;
        EXPECT_TRUE(shows(shot, lit, uint32_t(n % 2 == 1 ? 1 : 2), kYellow)) << "photo " << n;
        EXPECT_TRUE(shows(shot, dark, 0, kYellow)) << "photo " << n;
    }

    // The time per photo of the set, from one capture to the next.
    const double perShot = double(shots.back().time - shots[2].time) / double(shots.size() - 3);
    RecordProperty("ms_per_set_photo", std::to_string(perShot));
    std::printf("time per photo of the set (D5000 small): %.0f ms\n", perShot);
}

TEST_F(FotoCaptureTest, RealSizePhotosOfTheLargestCamera)
{
    // 7360 x 4912: over Qt's default image allocation limit once decoded.
    start({}, true, true);
    open(false);
    window->show();
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [this, yes] {
             QTest::mouseClick(child("buttonZoom"), Qt::LeftButton);
             // At its own size in the panel.
             EXPECT_EQ(child<QLabel>("pictureBoxOverallImage")->pixmap().size(), QSize(7360, 4912));
             keepForLooking("focus-zoomed-d800.png", window.get());
             QTest::mouseClick(yes, Qt::LeftButton);
         });
    QElapsedTimer clock;
    clock.start();
    run();
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(status(), "Success. Window will be closed automatically...");
    ASSERT_EQ(filesIn(photos).size(), 6u);
    QImageReader photo(QString::fromStdString((photos / "00000005.jpg").string()));
    EXPECT_EQ(photo.size(), QSize(7360, 4912));
    const std::vector<Shot> shots = shotsOf(sim().events());
    ASSERT_EQ(shots.size(), 10u);
    const double perShot = double(shots.back().time - shots[2].time) / double(shots.size() - 3);
    RecordProperty("ms_per_set_photo", std::to_string(perShot));
    double making = 0;
    for (size_t i = 3; i < shots.size(); ++i)
        making += shots[i].makeMs / double(shots.size() - 3);
    std::printf("time per photo of the set (D800 7360 x 4912): %.0f ms, of which the simulator "
                "made the photo in %.0f ms; whole run %lld ms\n",
                perShot, making, static_cast<long long>(clock.elapsed()));
}

TEST_F(FotoCaptureTest, ExposureTestWithTheChosenShutterSpeed)
{
    start();
    open(true);
    window->show();
    // No automatic focus: the controls are free to use.
    dialogs.answer(DialogResult::No);
    window->timerFocusImageStart->start();
    QPushButton *testPhoto = child("buttonTestPhoto");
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shutter);
        const int index = shutter->findText(QString::fromLatin1(c.shutter));
        ASSERT_GE(index, 0);
        shutter->setCurrentIndex(index);
        // The camera takes the entry chosen in the list.
        const auto selected = testsupport::withCode(sim().events("camera"), 3);
        ASSERT_FALSE(selected.empty());
        EXPECT_EQ(selected.back().number(0), 1);
        EXPECT_EQ(selected.back().text(2), c.shutter);
        QTest::mouseClick(testPhoto, Qt::LeftButton);
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(child("buttonTakePhotos")->property("look").toInt(), int(c.look));
        if (c.look == ButtonLook::Yellow) {
            EXPECT_EQ(testPhoto->property("look").toInt(), int(ButtonLook::Yellow));
            EXPECT_TRUE(testPhoto->isEnabled());
            EXPECT_TRUE(shutter->isEnabled());
        }
        EXPECT_FALSE(child<QLabel>("pictureBoxHistogramm")->pixmap().isNull());
        keepForLooking(QStringLiteral("exposure-%1.png").arg(index), window.get());
        EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
        const auto shots = testsupport::withCode(sim().events("camera"), 7);
        ASSERT_FALSE(shots.empty());
        EXPECT_EQ(shots.back().text(2), c.shutter);
    }
    // Good: the capture question, which No answers; the controls are free again.
    dialogs.answer(DialogResult::No);
    ASSERT_TRUE(QTest::qWaitFor([testPhoto] { return testPhoto->isEnabled(); }, 20000));
    EXPECT_EQ(captions(),
              (std::vector<QString>{"Automatic Foucs Start", "Automatic Capture Process"}));
    EXPECT_TRUE(filesIn(photos).empty());
}

TEST_F(FotoCaptureTest, WithoutAssistanceOnlyTheStartQuestionsAreSkipped)
{
    start();
    open(false);
    ASSERT_FALSE(window->cameraError);
    window->show();
    // First No: the refocus question (answered Yes by default) and a second
    // focus photo; then Yes.
    QPushButton *no = child("buttonFocusNo");
    QPushButton *yes = child("buttonFocusYes");
    when([no] { return no->isEnabled(); },
         [this, no, yes] {
             QTest::mouseClick(no, Qt::LeftButton);
             answerFocus("buttonFocusYes");
             (void)yes;
         });
    run();
    EXPECT_EQ(captions(), (std::vector<QString>{"Check AF Settings", "Check AF Settings"}));
    const auto boxes = dialogs.dialogs();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[0].text.startsWith("Should the system try to refocus the camera?"));
    EXPECT_TRUE(boxes[1].text.startsWith("Please set AF-Switch at the Lens to the [M] position."));
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 6).size(), 2u); // two autofocus runs
    EXPECT_EQ(window->photosCounted(), 8);
    EXPECT_EQ(filesIn(photos).size(), 6u);
}

TEST_F(FotoCaptureTest, CancelDuringTheFocusQuestionCountsAsNo)
{
    start();
    open(true);
    window->show();
    QPushButton *cancelButton = child("buttonCancel");
    QPushButton *yes = child("buttonFocusYes");
    when([yes] { return yes->isEnabled(); },
         [cancelButton] { QTest::mouseClick(cancelButton, Qt::LeftButton); });
    run();
    EXPECT_TRUE(window->cancel);
    EXPECT_FALSE(window->isVisible());
    // The refocus question still comes; its Yes does not reach the camera of
    // the closed window.
    EXPECT_EQ(captions(), (std::vector<QString>{"Automatic Foucs Start", "Check AF Settings"}));
    EXPECT_TRUE(dialogs.dialogs().back().text.startsWith("Should the system try to refocus"));
    EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), 1u);
    EXPECT_EQ(g_hInstModule, nullptr);
    EXPECT_FALSE(fs::exists(work.path() / "00000099.jpg"));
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        start(c.rules, c.installed);
        open(true);
        EXPECT_TRUE(window->cameraError);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(status(), c.failure);
        const auto calls = notices.calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "SetError"), calls.end());
        EXPECT_EQ(calls.back(), "close");
        const std::string text = cameraLog();
        EXPECT_NE(text.find(c.failure), std::string::npos) << text;
        EXPECT_NE(text.find("Aborting..."), std::string::npos) << text;
        EXPECT_EQ(text.find("Finished successfuly."), std::string::npos) << text;
        EXPECT_EQ(g_hInstModule, nullptr);
        EXPECT_TRUE(log.hasWarning("Nikon Module was unloaded."));
        EXPECT_TRUE(dialogs.dialogs().empty());
        window.reset();
        model.reset();
        sim().stop();
        notices.clear();
        fs::remove(work.path() / "Nikon.log");
    }
}

TEST_F(FotoCaptureTest, CaptureFailingDuringTheSet)
{
    struct Case {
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
        window->show();
        answerFocus("buttonFocusYes");
        // From the third photo of the set on, the camera fails.
        when([this] { return fs::exists(photos / "00000002.jpg"); },
             [this, &c] { ASSERT_TRUE(sim().setFaults({c.rule})); });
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
        EXPECT_EQ(window->photosCounted(), 3);
        EXPECT_EQ(filesIn(photos),
                  (std::vector<std::string>{"00000000.jpg", "00000001.jpg", "00000002.jpg"}));
        EXPECT_EQ(g_hInstModule, nullptr);
        // The failed photo is the last the camera was asked for.
        EXPECT_EQ(testsupport::withCode(sim().events("camera"), 7).size(), 2u + 4u);
        if (c.closes) {
            EXPECT_FALSE(window->cancel);
            ASSERT_FALSE(dialogs.dialogs().empty());
            EXPECT_EQ(dialogs.dialogs().back().text, c.box);
        } else {
            EXPECT_TRUE(window->cancel);
            EXPECT_EQ(status(), "Photo 3 was taken, but no image arrived from the camera. Please "
                                "check that the camera records JPEG images [JPEG Fine].\n\nError. "
                                "Retry image recording after you checked camera and its "
                                "connection or abort the image recording by clicking.");
            EXPECT_EQ(child("buttonCancel")->text(), "Cancel");
        }
        window.reset();
        model.reset();
        sim().stop();
        dialogs.clear();
        for (const auto &entry : fs::directory_iterator(photos))
            fs::remove(entry.path());
    }
}

} // namespace
