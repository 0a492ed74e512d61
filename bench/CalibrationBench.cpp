// The automatic calibration of the demo installation, end to end, against the
// simulated pixel processor (panoryx-ppsim), through two camera paths in one
// run and one simulator: the virtual DSLR module (the reference) and the
// libgphoto2 module with the simulator's PTP/IP camera, both a D5000 with its
// large photos. "Auto Calibration" in the wizard with the D5000 chosen, the
// focus photo confirmed, the photo set, the corners, the computation and the
// save, until the wizard closes; the two paths take turns. Where the time went:
//
//   camera            the camera driver's operations: settings, focus, photos
//                     and their files
//   patterns          test patterns sent to the renderer, and its flush
//   waits             the window's thread asleep outside the computation: the
//                     settle waits and timers the steps prescribe (and the
//                     moment until the focus answer is clicked)
//   decode            photo files decoded, exposure histogram
//   corner step       grey conversion, region growing, contour, corners
//   transfers         configuration and photos to the calibration service,
//                     the result folder back
//   service stages    the calibration service computing, stage by stage
//   saving            the result stored, made default and loaded by the renderer
//   other             the rest: the windows' own work, painting, event handling
//
// The console's own share is everything that is not camera, service
// (patterns, stages, saving) or a wait: ratio calibration_console_share, for
// each path. ratio calibration_gphoto2_vs_virtual compares the totals. The
// camera's sessions per calibration through libgphoto2 are counted where the
// camera sees them: the PTP/IP camera's new command channels in the
// simulator's event log.
//
//   bench_calibration [--runs N] [--verbose]   (N / 2 calibrations a path, at least one)

#include "BenchSupport.h"

#include <CalibrationComputation.h>
#include <CustomThread.h>
#include <DemoConfig.h>
#include <NewCalibrationWindow.h>
#include <QtWait.h>
#include <ScriptedDialogService.h>
#include <SimProcess.h>
#include <StepTimes.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Step = Tessary::NewCalibrationWindow::Step;

namespace {

double SecondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

struct Breakdown {
    double total = 0, camera = 0, patterns = 0, waits = 0, decode = 0, corners = 0, transfers = 0,
           stages = 0, saving = 0;
    double other() const
    {
        return total - camera - patterns - waits - decode - corners - transfers - stages - saving;
    }
    double consoleShare() const
    {
        return (total - camera - patterns - waits - stages - saving) / total;
    }
};

// Sleep of the window's thread, outside the computation's phases and the timed
// steps (a camera driver may let the event loop run while it works).
class IdleClock : public QObject {
public:
    IdleClock()
    {
        // From the moment the dispatcher may block until the first event it
        // delivers (or it wakes without one).
        QAbstractEventDispatcher *d = QAbstractEventDispatcher::instance();
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
            if (!paused_ && runningStepTimers() == 0)
                since_ = Clock::now();
        });
        connect(d, &QAbstractEventDispatcher::awake, this, [this] { stop(); });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~IdleClock() override { QCoreApplication::instance()->removeEventFilter(this); }
    void pause(bool paused)
    {
        stop();
        paused_ = paused;
    }
    double seconds = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        stop();
        return false;
    }

private:
    void stop()
    {
        if (since_) {
            seconds += SecondsBetween(*since_, Clock::now());
            since_.reset();
        }
    }
    bool paused_ = false;
    std::optional<Clock::time_point> since_;
};

enum class CameraPath { Virtual, GPhoto2 };

// The sessions the simulator's PTP/IP camera has opened so far (a refused
// initiator's event carries an error).
size_t PtpIpSessions(const testsupport::SimProcess &sim)
{
    size_t n = 0;
    for (const testsupport::SimEvent &e : sim.events("ptpip"))
        n += e.code == 0 && e.error.empty() ? 1 : 0;
    return n;
}

// The working directory of one camera path: calinput.cfg and the D5000's
// camera module with its settings.
class CalibrationRun {
public:
    CalibrationRun(testsupport::SimProcess &sim, ScriptedDialogService &dialogs, CameraPath path)
        : sim_(sim), dialogs_(dialogs), path_(path)
    {
    }

    bool prepare()
    {
        const fs::path camera = work_.path() / "cameras" / "d5000";
        fs::create_directories(camera);
        if (path_ == CameraPath::Virtual) {
            fs::copy_file(VIRTUALCAM_MODULE, camera / "panoryx-camera.so");
            testsupport::writeFile(camera / "virtualcam.cfg",
                                   "host = 127.0.0.1\nport = " + sim_.portText("camera") +
                                       "\ntimeout_ms = 60000\nsize = 0\n");
        } else {
#ifdef GPHOTO2_MODULE
            fs::copy_file(GPHOTO2_MODULE, camera / "panoryx-camera.so");
#endif
            testsupport::writeFile(camera / "gphoto2cam.cfg",
                                   "port = ptpip:127.0.0.1:" + sim_.portText("ptpip") +
                                       "\ntimeout_ms = 60000\n");
        }
        testsupport::writeFile(work_.path() / "calinput.cfg", testsupport::demoConfig(sim_));
        return true;
    }

    // One automatic calibration; false when it did not end with the wizard closed.
    bool run(Breakdown &b)
    {
        fs::current_path(work_.path());
        panoryx model("calinput.cfg");
        if (!model.cf) {
            fail("calinput.cfg cannot be read\n");
            return false;
        }
        model.PP_alive = true;
        model.connect(CALVIEW);
        auto timers = std::make_unique<QObject>();
        Tessary::NewCalibrationWindow wizard(model);
        wizard.show();
        if (!QTest::qWaitFor([&] { return wizard.currentStep() == Step::Camera; }, 10000)) {
            fail("the wizard did not reach its camera step\n");
            return false;
        }
        QPushButton *d5000 = nullptr;
        for (QPushButton *button : wizard.panelCamera->camerabuttons)
            if (button && button->text() == QStringLiteral("D5000"))
                d5000 = button;
        if (!d5000) {
            fail("no D5000 on the camera step\n");
            return false;
        }
        QTest::mouseClick(d5000, Qt::LeftButton);
        QTest::mouseClick(wizard.panelCamera->buttonImageSizeLarge, Qt::LeftButton);
        QTest::mouseClick(wizard.buttonProjectors, Qt::LeftButton);

        // The capture window's focus question: the photo is sharp, Yes. Asked
        // once; the poll (its own time counts as the console's) ends there.
        auto *focusPoll = new QTimer(timers.get());
        focusPoll->setInterval(20);
        QObject::connect(focusPoll, &QTimer::timeout, focusPoll, [focusPoll] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                auto *yes = top->findChild<QPushButton *>(QStringLiteral("buttonFocusYes"));
                if (yes && yes->isVisible() && yes->isEnabled()) {
                    focusPoll->stop();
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

        // The computation's phases, from its states.
        IdleClock idle;
        Clock::time_point phaseStart{};
        ComputationSequence::State phase = ComputationSequence::State::Idle;
        auto account = [&](ComputationSequence::State state) -> double * {
            switch (state) {
            case ComputationSequence::State::Sending:
            case ComputationSequence::State::Receiving:
                return &b.transfers;
            case ComputationSequence::State::Computing:
                return &b.stages;
            case ComputationSequence::State::Saving:
                return &b.saving;
            default:
                return nullptr;
            }
        };
        QObject::connect(&wizard.panelComputation->sequence, &ComputationSequence::stateChanged,
                         timers.get(), [&](ComputationSequence::State state) {
                             const Clock::time_point now = Clock::now();
                             if (double *total = account(phase))
                                 *total += SecondsBetween(phaseStart, now);
                             phase = state;
                             phaseStart = now;
                             idle.pause(account(state) != nullptr);
                         });

        resetStepTimes();
        const Clock::time_point start = Clock::now();
        QTest::mouseClick(wizard.buttonAutoCalibration, Qt::LeftButton);
        // Waited for in an event loop of its own, which sleeps in the event
        // dispatcher when nothing is due (what the idle clock sees).
        QEventLoop loop;
        QTimer check;
        check.setInterval(20);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (!wizard.isVisible() || SecondsBetween(start, Clock::now()) > 600)
                loop.quit();
        });
        check.start();
        loop.exec();
        const bool closed = !wizard.isVisible();
        b.total = SecondsBetween(start, Clock::now());
        const StepSeconds steps = stepSeconds();
        b.camera = steps[size_t(TimedStep::Camera)];
        b.patterns = steps[size_t(TimedStep::Patterns)];
        b.decode = steps[size_t(TimedStep::PhotoDecode)];
        b.corners = steps[size_t(TimedStep::CornerStep)];
        b.waits = idle.seconds;
        timers.reset();
        if (!closed) {
            fail("the wizard did not finish: %s\n",
                 qPrintable(wizard.textBoxSystemMessage->text()));
            return false;
        }
        for (const RecordedDialog &d : dialogs_.dialogs())
            if (d.caption != QStringLiteral("Check AF Settings")) {
                fail("a box in automatic mode: %s | %s\n", qPrintable(d.caption),
                     qPrintable(d.text));
                return false;
            }
        dialogs_.clear();
        return true;
    }

    std::string failure; // why prepare() or run() returned false

private:
    template <class... A> void fail(const char *format, A... args)
    {
        char line[1024];
        std::snprintf(line, sizeof line, format, args...);
        failure += line;
    }

    testsupport::SimProcess &sim_;
    ScriptedDialogService &dialogs_;
    CameraPath path_;
    testsupport::ScratchDir work_;
};

} // namespace

int main(int argc, char **argv)
{
    const bench::PhotoBenchArgs args = bench::ParsePhotoBenchArgs(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Snakes::ImageHandling::CustomThread::SetTraceWriter([](const std::string &) {});
    crNetSetInactivityLimit(60000);
    const fs::path previous = fs::current_path();

    // The camera module's and the simulator's progress lines would bury the
    // results: standard output is quiet while the calibrations run (failures
    // are said afterwards, with --verbose everything is shown).
    const bool verbose = std::find_if(argv + 1, argv + argc, [](const char *a) {
                             return std::string(a) == "--verbose";
                         }) != argv + argc;
    std::fflush(stdout);
    const int savedOut = dup(STDOUT_FILENO);
    if (!verbose) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        close(quiet);
    }
    auto restoreOutput = [&] {
        std::fflush(stdout);
        dup2(savedOut, STDOUT_FILENO);
    };

    // libgphoto2 keeps its settings (the PTP/IP initiator's GUID) in
    // $HOME/.gphoto: a scratch one.
    testsupport::ScratchDir home;
    ::setenv("HOME", home.str().c_str(), 1);
    testsupport::SimProcess sim;
    testsupport::SimProcess::Config config;
    config.extraArgs = {"--ptpip-model", "D5000", "--ptpip-size", "0"};
    if (!sim.start(config)) {
        restoreOutput();
        std::printf("the simulator did not start: %s\n", sim.lastError().c_str());
        return 1;
    }
    ScriptedDialogService dialogs;
    CalibrationRun virtualCamera(sim, dialogs, CameraPath::Virtual);
    CalibrationRun gphoto2(sim, dialogs, CameraPath::GPhoto2);
    virtualCamera.prepare();
    gphoto2.prepare();
    std::vector<Breakdown> runs[2];
    std::vector<double> sessions;
#ifdef GPHOTO2_MODULE
    const std::vector<CameraPath> paths = {CameraPath::Virtual, CameraPath::GPhoto2};
#else
    const std::vector<CameraPath> paths = {CameraPath::Virtual}; // no libgphoto2 here
#endif
    for (int r = 0; r < std::max(1, args.runs / 2); ++r) {
        for (CameraPath path : paths) {
            CalibrationRun &calibration = path == CameraPath::Virtual ? virtualCamera : gphoto2;
            const size_t before = PtpIpSessions(sim);
            Breakdown b;
            if (!calibration.run(b)) {
                fs::current_path(previous);
                restoreOutput();
                std::printf("%s: %s",
                            path == CameraPath::Virtual ? "virtual camera module" : "libgphoto2",
                            calibration.failure.c_str());
                return 1;
            }
            runs[int(path)].push_back(b);
            if (path == CameraPath::GPhoto2)
                sessions.push_back(double(PtpIpSessions(sim) - before));
        }
    }
    fs::current_path(previous);
    restoreOutput();

    const char *const pathNames[2] = {"virtual camera module", "libgphoto2"};
    double totals[2] = {0, 0};
    const int pathCount = int(paths.size());
    for (int p = 0; p < pathCount; ++p) {
        const std::vector<Breakdown> &done = runs[p];
        for (size_t r = 0; r < done.size(); ++r)
            std::printf("%s, run %zu: %.0f ms, console share %.3f\n", pathNames[p], r + 1,
                        done[r].total * 1e3, done[r].consoleShare());
        auto median = [&](double Breakdown::*field) {
            std::vector<double> v;
            for (const Breakdown &b : done)
                v.push_back(b.*field);
            return bench::Median(v);
        };
        std::vector<double> others;
        for (const Breakdown &b : done)
            others.push_back(b.other());
        std::printf("automatic calibration of the demo installation, D5000 large photos, "
                    "%s, %zu runs (medians):\n",
                    pathNames[p], done.size());
        const struct {
            const char *name;
            double seconds;
        } lines[] = {
            {"total", median(&Breakdown::total)},
            {"camera", median(&Breakdown::camera)},
            {"patterns", median(&Breakdown::patterns)},
            {"waits", median(&Breakdown::waits)},
            {"decode", median(&Breakdown::decode)},
            {"corner step", median(&Breakdown::corners)},
            {"transfers", median(&Breakdown::transfers)},
            {"service stages", median(&Breakdown::stages)},
            {"saving", median(&Breakdown::saving)},
            {"other", bench::Median(others)},
        };
        for (const auto &line : lines)
            std::printf("  %-15s %8.1f ms\n", line.name, line.seconds * 1e3);
        totals[p] = median(&Breakdown::total);
    }
    if (pathCount == 2) {
        std::string counted;
        for (double n : sessions)
            counted += " " + std::to_string(int(n));
        std::printf("libgphoto2 sessions per calibration: %.0f (median; each run:%s)\n",
                    bench::Median(sessions), counted.c_str());
        std::printf("ratio calibration_gphoto2_vs_virtual %.3f\n", totals[1] / totals[0]);
    }
    for (int p = 0; p < pathCount; ++p) {
        std::vector<double> shares;
        for (const Breakdown &b : runs[p])
            shares.push_back(b.consoleShare());
        std::printf("ratio calibration_console_share %.3f (%s)\n", bench::Median(shares),
                    pathNames[p]);
    }
    return 0;
}
