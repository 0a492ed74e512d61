// A whole calibration on one machine, clicked as a service technician does:
// the demo installation against the simulated pixel processor with the
// virtual DSLR, "Auto Calibration" with no further input than the capture
// window's focus confirmation and its AF reminder, and the assisted
// "Calibration" answering every question. Photos of the simulated wall, the
// corners found in the lit photo against the simulator's true corners, the
// computation through the simulator's stages, the result stored under the
// run's time stamp, made default and loaded; the wizard closes and its photo
// folder is gone. The same automatic run started from the main window's
// calibration screen ends with the new calibration listed as the default.
//
// PANORYX_WIZARD_LOOK=FOLDER keeps a picture of every step for a person to look at.
#include <CalibrationScreen.h>
#include <CameraSession.h>
#include <ConsoleScreens.h>
#include <DemoConfig.h>
#include <MainWindow.h>
#include <NewCalibrationWindow.h>
#include <PasswordWindow.h>
#include <QtWait.h>
#include <RunExchange.h>
#include <ScriptedDialogService.h>
#include <ServiceCommands.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <ChangeProgress.h>
#include <CornerStepPanel.h>
#include <CustomThread.h>
#include <FotoCaptureWindow.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <set>

namespace fs = std::filesystem;
using Tessary::NewCalibrationWindow;
using testsupport::SimEvent;
using Step = NewCalibrationWindow::Step;

namespace {

// The demo installation with the simulator's ports and the camera block of
// the D5000, the new calibration behind calibPin.
std::string demoConfig(const testsupport::SimProcess &sim, const std::string &calibPin)
{
    return testsupport::demoConfig(sim, {{"CalibPIN", "s \"" + calibPin + "\""}});
}

std::vector<double> ptsCamOnDisk(const fs::path &config)
{
    CRChunkFile_s *file = crChunkFileRead(config.string().c_str());
    std::vector<double> values(8, -1);
    if (!file)
        return {};
    CRChunkBlock_s *block = crChunkFileFindTypeID(file, "alignment", 0);
    values.resize(block ? crChunkBlockOptionAsDoubles(block, "pts_cam", values.data(), 8) : 0);
    crChunkFileFree(file);
    return values;
}

class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Snakes::ImageHandling::CustomThread::SetTraceWriter([](const std::string &) {});
        previous_ = fs::current_path();
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(10000);
        ASSERT_TRUE(sim.start(simConfig())) << sim.lastError();
        fs::current_path(work.path());
        // The D5000's camera module, small photos.
        const fs::path camera = work.path() / "cameras" / "d5000";
        fs::create_directories(camera);
        installCamera(camera);
        loadInstallation("ZZ::NIL");
    }

    virtual testsupport::SimProcess::Config simConfig() const { return {}; }
    // The virtual DSLR.
    virtual void installCamera(const fs::path &camera)
    {
        fs::copy_file(VIRTUALCAM_MODULE, camera / "panoryx-camera.so");
        testsupport::writeFile(camera / "virtualcam.cfg",
                               "host = 127.0.0.1\nport = " + sim.portText("camera") +
                                   "\ntimeout_ms = 60000\nsize = 2\n");
    }
    // The photos the simulator made, in order, each with its truth: width,
    // height, shutter, aperture, then the corners (arguments 4 to 11).
    virtual std::vector<SimEvent> photosTaken() const
    {
        return testsupport::withCode(sim.events("camera"), 7);
    }

    // Writes calinput.cfg and builds the model connected to the renderer.
    void loadInstallation(const std::string &calibPin)
    {
        model.reset();
        testsupport::writeFile(work.path() / "calinput.cfg", demoConfig(sim, calibPin));
        model = std::make_unique<panoryx>("calinput.cfg");
        ASSERT_NE(model->cf, nullptr);
        model->PP_alive = true;
        onDevice([this] { model->connect(CALVIEW); });
    }

    // Runs job on the model's device thread, after what the console gave it,
    // and waits for it.
    void onDevice(const std::function<void()> &job)
    {
        std::atomic<bool> done{false};
        model->device.post([&job, &done] {
            job();
            done = true;
        });
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void TearDown() override
    {
        timers.reset();
        wizard.reset();
        model.reset();
        fs::current_path(previous_);
        crNetSetInactivityLimit(previousLimit_);
        Snakes::ImageHandling::CustomThread::SetTraceWriter({});
    }

    // Runs action once condition holds, checked every 20 ms while any wait lets events through.
    void when(std::function<bool()> condition, std::function<void()> action)
    {
        testsupport::when(timers.get(), std::move(condition), std::move(action), 20);
    }

    void look(const QString &name, QWidget *what)
    {
        const char *folder = std::getenv("PANORYX_WIZARD_LOOK");
        if (folder && *folder)
            what->grab().save(QDir(QString::fromLocal8Bit(folder)).filePath(name));
    }

    // Opens the wizard and chooses the D5000 with small photos on the camera step.
    void openAndChooseCamera()
    {
        wizard = std::make_unique<NewCalibrationWindow>(*model);
        wizard->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentStep() == Step::Camera; }, 10000));
        chooseCamera(wizard.get());
    }

    // On the camera step of the wizard shown: the D5000 with small photos,
    // then the projector step; the focus question is answered as it comes.
    void chooseCamera(NewCalibrationWindow *shown)
    {
        QPointer<NewCalibrationWindow> w(shown);
        QPushButton *d5000 = nullptr;
        for (QPushButton *b : w->panelCamera->camerabuttons)
            if (b->text() == QStringLiteral("D5000"))
                d5000 = b;
        ASSERT_NE(d5000, nullptr);
        QTest::mouseClick(d5000, Qt::LeftButton);
        QTest::mouseClick(w->panelCamera->buttonImageSizeSmall, Qt::LeftButton);
        look(QStringLiteral("1-camera.png"), w);
        QTest::mouseClick(w->buttonProjectors, Qt::LeftButton);
        look(QStringLiteral("2-projectors.png"), w);
        confirmFocus();
        // Screenshots of the later steps as they come.
        for (auto [step, name] :
             {std::pair{Step::Corner, QStringLiteral("4-corners.png")},
              std::pair{Step::Computation, QStringLiteral("5-computation.png")}}) {
            const Step s = step;
            const QString n = name;
            when([w, s] { return w && w->currentStep() == s; },
                 [this, w, n] { QTimer::singleShot(50, w, [this, w, n] { look(n, w); }); });
        }
    }

    // The capture window's focus question, which it asks in both modes: the
    // focus photo is sharp, Yes.
    void confirmFocus()
    {
        auto *focusPoll = new QTimer(timers.get());
        focusPoll->setInterval(20);
        QObject::connect(focusPoll, &QTimer::timeout, focusPoll, [this] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *yes = top->findChild<QPushButton *>(QStringLiteral("buttonFocusYes"));
                if (yes && yes->isVisible() && yes->isEnabled()) {
                    look(QStringLiteral("3-capture-focus.png"), top);
                    // Clicked after this tick: the click runs the whole set and
                    // may close windows of the list looked through here.
                    QPointer<QPushButton> button(yes);
                    QTimer::singleShot(0, yes, [button] {
                        if (button && button->isVisible() && button->isEnabled())
                            QTest::mouseClick(button, Qt::LeftButton);
                    });
                    return;
                }
            }
        });
        focusPoll->start();
    }

    // The acceptance path: the main window's Calibration, "New Calibration"
    // (behind calibPin unless it is "ZZ::NIL": a wrong PIN first opens
    // nothing), "Auto Calibration"; once the wizard has closed, the
    // calibration screen lists the new calibration as the default.
    void autoCalibrationFromTheMainWindow(const std::string &calibPin)
    {
        QElapsedTimer clock;
        clock.start();
        model->powerstate = 1;
        Tessary::MainWindow window(model.get());
        int wizardRuns = 0;
        bool pinPassed = calibPin == "ZZ::NIL";
        window.screens->calibration->openCalibrationWizard = [&] {
            ++wizardRuns;
            if (pinPassed)
                Tessary::runCalibrationWizard(*model, &window);
        };
        window.show();
        // The device monitor enables the calibration once it has seen the wall.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return window.buttonCalibrationMangement->isEnabled(); }, 60000));
        const qint64 monitor = clock.elapsed();
        QTest::mouseClick(window.buttonCalibrationMangement, Qt::LeftButton);
        ASSERT_TRUE(testsupport::exchangesEnded(*model)) << "the listing did not end";
        ASSERT_TRUE(window.panelKalibManager->isVisible());
        look(QStringLiteral("0-calibrations.png"), &window);
        Tessary::CalibrationScreen &screen = *window.screens->calibration;
        ASSERT_TRUE(screen.buttonNewCalibration->isEnabled());

        // A window that never closes is closed for the test to end.
        bool gaveUp = false;
        QTimer guard;
        guard.setInterval(1000);
        QObject::connect(&guard, &QTimer::timeout, &guard, [&gaveUp] {
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                gaveUp = true;
                modal->reject();
            }
        });
        QTimer::singleShot(240000, &guard, qOverload<>(&QTimer::start));

        if (calibPin != "ZZ::NIL") {
            // A wrong PIN opens nothing.
            answerPin({QStringLiteral("4712")}, true);
            QTest::mouseClick(screen.buttonNewCalibration, Qt::LeftButton);
            ASSERT_FALSE(gaveUp) << "no PIN asked";
            EXPECT_EQ(wizardRuns, 0);
            answerPin({QStringLiteral("4712"), QString::fromStdString(calibPin)}, false);
            pinPassed = true;
        }

        QPointer<NewCalibrationWindow> opened;
        QString stamp;
        QString folder;
        when(
            [&opened] {
                for (QWidget *top : QApplication::topLevelWidgets())
                    if (auto *w = qobject_cast<NewCalibrationWindow *>(top); w && w->isVisible())
                        opened = w;
                return opened && opened->currentStep() == Step::Camera;
            },
            [&] {
                // From the wizard's own loop, after this tick.
                QTimer::singleShot(0, timers.get(), [&] {
                    stamp = opened->timestring;
                    folder = opened->photodir;
                    chooseCamera(opened);
                    QTest::mouseClick(opened->buttonAutoCalibration, Qt::LeftButton);
                });
            });
        // Returns once the wizard has closed; the list is read again after it.
        QTest::mouseClick(screen.buttonNewCalibration, Qt::LeftButton);
        ASSERT_TRUE(testsupport::exchangesEnded(*model)) << "the listing did not end";
        const qint64 total = clock.elapsed();
        ASSERT_FALSE(stamp.isEmpty()) << "no wizard opened";
        ASSERT_FALSE(gaveUp) << "the wizard did not finish";
        EXPECT_TRUE(opened.isNull());
        EXPECT_EQ(wizardRuns, 1);
        for (const RecordedDialog &d : dialogs.dialogs())
            if (d.caption != QStringLiteral("Check AF Settings"))
                ADD_FAILURE() << "a box in automatic mode: " << d.caption.toStdString() << " | "
                              << d.text.toStdString();
        checkResult(stamp, folder);

        const QString listed = QString::fromLatin1(Tessary::kDefaultCalibrationPrefix) + stamp;
        const QList<QListWidgetItem *> found =
            screen.listBoxAvailableCalibs->findItems(listed, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << listed.toStdString();
        EXPECT_EQ(screen.listBoxAvailableCalibs->currentRow(),
                  screen.listBoxAvailableCalibs->row(found.front()));
        look(QStringLiteral("7-new-default.png"), &window);
        std::printf("end to end from the main window (automatic): %lld ms, of which the device "
                    "monitor's first round %lld ms\n",
                    (long long)total, (long long)monitor);
    }

    // Answers the next PIN dialog on its keypad: each attempt typed, then OK;
    // Cancel after them when cancel is set.
    void answerPin(std::vector<QString> attempts, bool cancel)
    {
        when(
            [] {
                auto *pin =
                    qobject_cast<Tessary::PasswordWindow *>(QApplication::activeModalWidget());
                return pin && pin->isVisible();
            },
            [this, attempts, cancel] {
                QTimer::singleShot(0, timers.get(), [this, attempts, cancel] {
                    auto *pin =
                        qobject_cast<Tessary::PasswordWindow *>(QApplication::activeModalWidget());
                    ASSERT_NE(pin, nullptr);
                    look(QStringLiteral("0-pin.png"), pin);
                    auto press = [pin](const QString &name) {
                        auto *button = pin->findChild<QPushButton *>(name);
                        ASSERT_NE(button, nullptr) << name.toStdString();
                        QTest::mouseClick(button, Qt::LeftButton);
                    };
                    for (const QString &attempt : attempts) {
                        for (QChar digit : attempt)
                            press(QStringLiteral("button") + digit);
                        press(QStringLiteral("buttonOK"));
                    }
                    if (cancel)
                        press(QStringLiteral("buttonCancel"));
                });
            });
    }

    // Auto Calibration with the camera step's choice, then nothing but the
    // capture window's focus confirmation.
    void autoCalibrationRunsWithoutFurtherInput();

    // What a run leaves: the photos, the corners against the truth, the stored default.
    void checkResult(const QString &stamp, const QString &folder)
    {
        const auto photos = photosTaken();
        ASSERT_GE(photos.size(), 6u);
        // The last photo of the set is the lit screen; its event carries the true corners.
        const SimEvent &lit = photos.back();
        ASSERT_GE(lit.arguments.size(), 12u);
        const std::vector<double> found = ptsCamOnDisk(work.path() / "calinput.cfg");
        ASSERT_EQ(found.size(), 8u);
        for (int i = 0; i < 8; ++i)
            EXPECT_LE(std::abs(found[i] - lit.number(4 + i)), 2.0)
                << "corner value " << i << ": found " << found[i] << ", true " << lit.number(4 + i);

        // The save's commands, once the renderer has logged the last of them.
        const auto renderer = sim.waitFor([&](const std::vector<SimEvent> &events) {
            for (const SimEvent &e :
                 testsupport::withCode(events, CalviewCommand::ActivateCalibration))
                if (e.service == "renderer" && QString::fromStdString(e.text(0)) == stamp)
                    return true;
            return false;
        });
        ASSERT_FALSE(renderer.empty()) << "the calibration was not loaded";
        for (int64_t code :
             {CalviewCommand::StoreCalibration, CalviewCommand::SetDefaultCalibration,
              CalviewCommand::ActivateCalibration}) {
            const auto sent = testsupport::withCode(renderer, code);
            ASSERT_FALSE(sent.empty()) << code;
            EXPECT_EQ(QString::fromStdString(sent.back().text(0)), stamp) << code;
        }
        // The renderer reports the new calibration as its default.
        char *name = nullptr;
        onDevice([&] {
            model->send_U4(CALVIEW, CalviewCommand::DefaultCalibration);
            model->read_str(CALVIEW, &name);
        });
        EXPECT_EQ(QString::fromLocal8Bit(name ? name : ""), stamp);
        crFree(name);
        EXPECT_FALSE(QDir(folder).exists());
    }

    testsupport::SimProcess sim;
    testsupport::ScratchDir work;
    ScriptedDialogService dialogs;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<NewCalibrationWindow> wizard;
    // The parent of the polls, gone before the windows they look at.
    std::unique_ptr<QObject> timers = std::make_unique<QObject>();

private:
    fs::path previous_;
    int previousLimit_ = 0;
};

TEST_F(EndToEndTest, AutoCalibrationRunsWithoutFurtherInput)
{
    autoCalibrationRunsWithoutFurtherInput();
}

void EndToEndTest::autoCalibrationRunsWithoutFurtherInput()
{
    QElapsedTimer clock;
    clock.start();
    openAndChooseCamera();
    const QString stamp = wizard->timestring;
    const QString folder = wizard->photodir;
    const qint64 setup = clock.elapsed();
    std::map<Step, qint64> reached;
    for (Step s : {Step::Corner, Step::Computation})
        when([this, s] { return wizard->currentStep() == s; },
             [&reached, &clock, s] { reached[s] = clock.elapsed(); });
    QTest::mouseClick(wizard->buttonAutoCalibration, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 240000))
        << wizard->textBoxSystemMessage->text().toStdString();
    const qint64 total = clock.elapsed();
    // The wizard asks nothing; the capture window reminds of the lens's AF switch once.
    for (const RecordedDialog &d : dialogs.dialogs())
        if (d.caption != QStringLiteral("Check AF Settings"))
            ADD_FAILURE() << "a box in automatic mode: " << d.caption.toStdString() << " | "
                          << d.text.toStdString();
    checkResult(stamp, folder);
    std::printf("end to end (automatic): %lld ms; camera and projector steps %lld ms, recording "
                "%lld ms, corners %lld ms, computation and save %lld ms\n",
                (long long)total, (long long)setup, (long long)(reached[Step::Corner] - setup),
                (long long)(reached[Step::Computation] - reached[Step::Corner]),
                (long long)(total - reached[Step::Computation]));
}

#ifdef GPHOTO2_MODULE
// The automatic calibration through libgphoto2's own PTP driver: the
// libgphoto2 module, set to the simulator's PTP/IP camera (a D5000 with small
// photos, the size the wizard is set to), in place of the virtual DSLR.
class EndToEndThroughLibgphoto2Test : public EndToEndTest {
protected:
    void SetUp() override
    {
        // libgphoto2 keeps its settings (the PTP/IP GUID) in $HOME/.gphoto.
        const char *home = std::getenv("HOME");
        previousHome_ = home ? home : "";
        ::setenv("HOME", (work.path() / "home").string().c_str(), 1);
        EndToEndTest::SetUp();
    }
    void TearDown() override
    {
        EndToEndTest::TearDown();
        ::setenv("HOME", previousHome_.c_str(), 1);
    }
    testsupport::SimProcess::Config simConfig() const override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--ptpip-model", "D5000", "--ptpip-size", "2"};
        return config;
    }
    void installCamera(const fs::path &camera) override
    {
        fs::copy_file(GPHOTO2_MODULE, camera / "panoryx-camera.so");
        testsupport::writeFile(camera / "gphoto2cam.cfg",
                               "port = ptpip:127.0.0.1:" + sim.portText("ptpip") +
                                   "\ntimeout_ms = 60000\n");
    }
    std::vector<SimEvent> photosTaken() const override
    {
        return testsupport::withCode(sim.events("ptpip"), 0x100E);
    }

private:
    std::string previousHome_;
};

TEST_F(EndToEndThroughLibgphoto2Test, AutoCalibrationRunsWithoutFurtherInput)
{
#if defined(__SANITIZE_ADDRESS__)
    // libgphoto2 keeps memory it never frees (docs/testing.md), allocated on
    // this thread and on the camera module thread that makes every camera
    // call (the test's process ends with it).
    __lsan::ScopedDisabler thirdParty;
    cameraModuleThread().post([] { __lsan_disable(); });
#endif
    autoCalibrationRunsWithoutFurtherInput();
    // Every photo came through libgphoto2 and was deleted from the card.
    const auto events = sim.events("ptpip");
    EXPECT_EQ(testsupport::withCode(events, 0x100B).size(), photosTaken().size());
    EXPECT_FALSE(testsupport::withCode(events, 0x90C1).empty()) << "no autofocus";
}
#endif

TEST_F(EndToEndTest, AssistedCalibrationAnsweringEveryQuestion)
{
    openAndChooseCamera();
    const QString stamp = wizard->timestring;
    const QString folder = wizard->photodir;
    QTest::mouseClick(wizard->buttonCalibration, Qt::LeftButton);
    ASSERT_EQ(wizard->currentStep(), Step::Recording);
    look(QStringLiteral("3-recording.png"), wizard.get());
    // After the corners are found: Next Step; after the computation: Save, then Finish.
    when(
        [this] {
            return wizard->currentStep() == Step::Corner && wizard->buttonNextFinish->isEnabled() &&
                   wizard->panelWallCorners->numValidWallCorners() == 4;
        },
        [this] {
            QTimer::singleShot(0, wizard.get(), [this] {
                QTest::mouseClick(wizard->buttonNextFinish, Qt::LeftButton);
            });
        });
    when(
        [this] {
            return wizard->panelComputation->ComputationOfCalibrationWasSuccessfull &&
                   wizard->panelComputation->buttonSaveNewCalibration->isEnabled();
        },
        [this] {
            // After the computation's handler has returned.
            QTimer::singleShot(0, wizard.get(), [this] {
                QTest::mouseClick(wizard->panelComputation->buttonSaveNewCalibration,
                                  Qt::LeftButton);
            });
        });
    // Once the save has ended.
    when(
        [this] {
            return wizard->panelComputation->sequence.state() ==
                       ComputationSequence::State::Saved &&
                   !wizard->aconf.busy.busy();
        },
        [this] {
            QTimer::singleShot(0, wizard.get(), [this] {
                look(QStringLiteral("6-saved.png"), wizard.get());
                QTest::mouseClick(wizard->buttonNextFinish, Qt::LeftButton);
            });
        });
    QTest::mouseClick(wizard->panelImageRecording->buttonImageRecordingAssistant, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 240000))
        << wizard->textBoxSystemMessage->text().toStdString();
    for (const QString &question :
         {QStringLiteral("Should the system try to find the wall corners automatically?"),
          QStringLiteral("Should the system try to compute the new calibration automatically?")})
        EXPECT_TRUE(dialogs.contains(question)) << question.toStdString();
    checkResult(stamp, folder);
}

TEST_F(EndToEndTest, ATapStormEndsInOneCalibrationOrACleanStop)
{
    // The storm starts with the automatic run, once the capture window shows
    // (the recording holds the wizard), or once the computation runs.
    enum class From { Start, Recording, Computation };
    const std::pair<unsigned, From> runs[] = {{27, From::Start},
                                              {5, From::Start},
                                              {27, From::Recording},
                                              {8, From::Recording},
                                              {3, From::Computation}};
    for (const auto &[seed, from] : runs) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", from " << int(from));
        if (wizard && wizard->isVisible())
            wizard->done(0);
        wizard.reset();
        openAndChooseCamera();
        const QString stamp = wizard->timestring;
        const QString folder = wizard->photodir;
        // Add Photo would open a file dialog: it chooses nothing here.
        wizard->panelImageRecording->choosePhotoFiles = [] { return QStringList(); };
        const auto computationsBefore = testsupport::withCode(sim.events("calibration"), 7).size();
        const auto storesBefore = testsupport::withCode(sim.events("renderer"), 9).size();

        // Every 15 ms one enabled control of the wizard or a capture window,
        // Escape or the close button, at random.
        std::mt19937 random(seed);
        int taps = 0;
        // Capture windows (camera sessions) opened, and never two at once.
        std::vector<QPointer<QWidget>> captureSeen;
        int captureWindows = 0;
        int mostAtOnce = 0;
        QTimer storm;
        storm.setInterval(15);
        QObject::connect(&storm, &QTimer::timeout, &storm, [&] {
            std::vector<QWidget *> windows;
            for (QWidget *top : QApplication::topLevelWidgets())
                if (top->isVisible() &&
                    (top == wizard.get() || qobject_cast<Tessary::FotoCaptureWindow *>(top)))
                    windows.push_back(top);
            int open = 0;
            for (QWidget *top : windows) {
                if (top == wizard.get())
                    continue;
                ++open;
                if (std::find(captureSeen.begin(), captureSeen.end(), top) == captureSeen.end()) {
                    captureSeen.emplace_back(top);
                    ++captureWindows;
                }
            }
            mostAtOnce = std::max(mostAtOnce, open);
            const bool started =
                from == From::Start || (from == From::Recording && open > 0) ||
                (from == From::Computation &&
                 wizard->panelComputation->sequence.state() != ComputationSequence::State::Idle);
            if (windows.empty() || (!started && taps == 0))
                return;
            std::vector<QAbstractButton *> buttons;
            for (QWidget *window : windows)
                for (QAbstractButton *b : window->findChildren<QAbstractButton *>())
                    if (b->isVisible() && b->isEnabled())
                        buttons.push_back(b);
            QWidget *window = windows[random() % windows.size()];
            const size_t pick = random() % (buttons.size() + 2);
            ++taps;
            if (pick < buttons.size()) {
                QTest::mouseClick(buttons[pick], Qt::LeftButton);
            } else if (pick == buttons.size()) {
                QTest::keyClick(window, Qt::Key_Escape);
            } else {
                QCloseEvent close; // the title bar's close, as the window system sends it
                QApplication::sendEvent(window->windowHandle(), &close);
            }
        });
        QTest::mouseClick(wizard->buttonAutoCalibration, Qt::LeftButton);
        storm.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !wizard->isVisible(); }, 240000))
            << wizard->textBoxSystemMessage->text().toStdString();
        storm.stop();
        EXPECT_LE(mostAtOnce, 1);
        EXPECT_FALSE(model->busy.busy());
        // (The folder goes on the device thread, after the wizard's last job.)
        EXPECT_TRUE(QTest::qWaitFor([&] { return !QDir(folder).exists(); }, 10000));
        // The configuration is whole.
        CRChunkFile_s *config = crChunkFileRead((work.path() / "calinput.cfg").string().c_str());
        EXPECT_NE(config, nullptr);
        crChunkFileFree(config);

        const size_t computations =
            testsupport::withCode(sim.events("calibration"), 7).size() - computationsBefore;
        const auto stores = testsupport::withCode(sim.events("renderer"), 9);
        const bool completed = stores.size() > storesBefore;
        std::printf("tap storm (seed %u, from %d): %d taps, %s; %d capture windows, %zu "
                    "computations\n",
                    seed, int(from), taps, completed ? "completed" : "stopped", captureWindows,
                    computations);
        if (completed) {
            EXPECT_EQ(captureWindows, 1);
            EXPECT_EQ(computations, 1u);
            EXPECT_EQ(stores.size(), storesBefore + 1);
            EXPECT_EQ(QString::fromStdString(stores.back().text(0)), stamp);
            checkResult(stamp, folder);
        } else {
            // Stopped on a Cancel, Back or close: nothing stored.
            EXPECT_LE(computations, 1u);
        }
    }
}

TEST_F(EndToEndTest, AutoCalibrationFromTheMainWindow)
{
    autoCalibrationFromTheMainWindow("ZZ::NIL");
}

TEST_F(EndToEndTest, AutoCalibrationFromTheMainWindowBehindTheCalibrationPin)
{
    loadInstallation("4711");
    autoCalibrationFromTheMainWindow("4711");
}

// A notice that runs a hook whenever the preparation advances it: the
// moments in which the camera is prepared and the event loop does not turn.
class HookedNotice : public ChangeProgress {
public:
    explicit HookedNotice(std::function<void()> hook) : hook_(std::move(hook)) {}
    void SetProgress(int32_t) override {}
    void StepProgress(int32_t) override { hook_(); }
    void SetProgressTo(int32_t) override {}
    void StepProgressOverTime(int32_t, int32_t) override { hook_(); }
    void SetError(const QString &) override {}
    void SetError() override { hook_(); }
    void Redraw() override {}

private:
    std::function<void()> hook_;
};

TEST_F(EndToEndTest, ClicksOnTheWizardWhileTheCameraIsPreparedReachNothing)
{
    struct Case {
        const char *name;
        std::vector<std::string> faults;
    } cases[] = {{"camera ready", {}}, {"no camera attached", {"camera:refuse"}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.setFaults(c.faults));
        dialogs.clear();
        timers = std::make_unique<QObject>();
        wizard = std::make_unique<NewCalibrationWindow>(*model);
        wizard->show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return wizard->currentStep() == Step::Camera; }, 10000));
        for (QPushButton *b : wizard->panelCamera->camerabuttons)
            if (b->text() == QStringLiteral("D5000"))
                QTest::mouseClick(b, Qt::LeftButton);
        QTest::mouseClick(wizard->panelCamera->buttonImageSizeSmall, Qt::LeftButton);
        QTest::mouseClick(wizard->buttonCalibration, Qt::LeftButton);
        ASSERT_EQ(wizard->currentStep(), Step::Recording);
        const QString folder = wizard->photodir;

        // Every control of the wizard, and Escape, as the user reaches them.
        int captureWindows = 0, storms = 0;
        const auto storm = [&] {
            ++storms;
            Tessary::RecordingStepPanel *recording = wizard->panelImageRecording;
            for (QPushButton *b :
                 {recording->buttonImageRecordingAssistant, recording->buttonAutomaticRecording,
                  recording->buttonManualRecording, wizard->buttonBack, wizard->buttonCancel,
                  wizard->buttonNextFinish, wizard->buttonAutoCalibration})
                QTest::mouseClick(b, Qt::LeftButton);
            QTest::keyClick(wizard.get(), Qt::Key_Escape);
            captureWindows = std::max(
                captureWindows, int(wizard->findChildren<Tessary::FotoCaptureWindow *>().size()));
        };
        int preparations = 0;
        const ChangeProgressFactory previous =
            installChangeProgressFactory([&](const QString &) -> std::unique_ptr<ChangeProgress> {
                ++preparations;
                return std::make_unique<HookedNotice>(storm);
            });
        // And while the event loop turns: the pause after a prepared camera,
        // the notice's error, the focus start.
        auto *poll = new QTimer(timers.get());
        QObject::connect(poll, &QTimer::timeout, poll, [&] {
            for (auto *capture : wizard->findChildren<Tessary::FotoCaptureWindow *>())
                if (capture->isVisible()) {
                    storm();
                    return;
                }
        });
        poll->start(5);

        dialogs.answer(DialogResult::Ok); // instructions
        dialogs.answer(DialogResult::No); // no automatic focus: the capture waits for the user
        QTest::mouseClick(wizard->panelImageRecording->buttonImageRecordingAssistant,
                          Qt::LeftButton);
        // The instructions are answered in the next turn; the capture window opens then.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count() >= 1; }, 10000));
        if (c.faults.empty()) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    const auto open = wizard->findChildren<Tessary::FotoCaptureWindow *>();
                    return open.size() == 1 &&
                           open[0]->sequence().state() == Tessary::CaptureState::Ready;
                },
                60000));
            poll->stop();
            auto *capture = wizard->findChild<Tessary::FotoCaptureWindow *>();
            QTest::mouseClick(capture->findChild<QPushButton *>(QStringLiteral("buttonCancel")),
                              Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return wizard->findChildren<Tessary::FotoCaptureWindow *>().isEmpty(); }, 60000));
        poll->stop();
        installChangeProgressFactory(previous);

        EXPECT_GT(storms, 3);
        EXPECT_EQ(captureWindows, 1);
        EXPECT_TRUE(wizard->isVisible());
        EXPECT_EQ(wizard->currentStep(), Step::Recording);
        EXPECT_TRUE(QDir(folder).exists());
        EXPECT_EQ(preparations, 1) << "one camera session";
        std::vector<std::string> boxes;
        for (const RecordedDialog &d : dialogs.dialogs())
            boxes.push_back(d.text.left(13).toStdString());
        if (c.faults.empty()) {
            EXPECT_EQ(boxes, (std::vector<std::string>{"Instructions:", "Should the sy"}));
            EXPECT_EQ(wizard->textBoxSystemMessage->text(),
                      QStringLiteral("The image set is not complete yet - 6 photos required!"));
        } else {
            EXPECT_EQ(boxes, (std::vector<std::string>{"Instructions:", "Camera Error."}));
            EXPECT_EQ(wizard->textBoxSystemMessage->text(),
                      QStringLiteral("Automatic recording of calibration image set failed. "
                                     "Please check the camera."));
        }
        timers.reset();
        wizard->done(0);
        wizard.reset();
    }
}

} // namespace
