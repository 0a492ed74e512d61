// The console over a long life: the real main window against the simulated
// pixel processor, driven through a compressed week of operation, with the
// monitor pinging every 20 ms (PingInterval), the slideshow stepping every
// 30 ms, the power-off's safety interval and the boot time shortened. Every
// round of operations ends with a sample of what could grow: resident
// memory, open descriptors, threads, child processes, files in the temporary
// and the working folder, and the size of the log files. The run fails when
// one of them ends above its plateau (tolerances below), when the logs pass
// their limits, or when the console stops answering.
//
// PANORYX_ENDURANCE_SECONDS sets the length (default 90: the suite's short
// form; scripts/endurance runs hours). PANORYX_ENDURANCE_REPORT names a file
// that receives the samples as CSV.
#include "PingFeed.h"
#include "VirtualCameraInstall.h"

#include <RunExchange.h>

#include <CalibrationScreen.h>
#include <ChangeConfigNotice.h>
#include <ConsoleScreens.h>
#include <ConsoleWindows.h>
#include <CustomThread.h>
#include <IcmpPinger.h>
#include <MainWindow.h>
#include <MediaControlScreen.h>
#include <NewCalibrationWindow.h>
#include <PictureViewerScreen.h>
#include <PosExtWindow.h>
#include <ScriptedDialogService.h>
#include <SimProcess.h>
#include <StartProcess.h>
#include <SystemStateMonitor.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <DemoConfig.h>
#include <QtWait.h>
#include <crutil/crutil.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Tessary::MainWindow;

namespace {

// ---------------------------------------------------------------- settings

// The log limits the run sets in calinput.cfg: small, so that the files
// rotate many times.
constexpr uint32_t kLogFileSizeKiB = 4;
// Rotated log files kept beside the current one, so the byte limit checked at the end counts three
// files: (2 + 1) × 4 KiB = 12288 bytes.
constexpr uint32_t kLogFiles = 2;
// Written into calinput.cfg as PingInterval "u 20"; each timeout of the window's state-request
// timer is counted in monitorTicks.
constexpr int kPingIntervalMs = 20;
// Applied to the slideshow timer only after the slideshow button has started it, so the timer then
// runs at 30 ms whatever interval the click set.
constexpr int kSlideIntervalMs = 30;

// Tolerances: what the last quarter of the run may show above the plateau,
// the highest sample of the second quarter (the first is warm-up).
constexpr long kMemoryToleranceKiB = 4 * 1024; // or 5 % of the plateau, the larger
// The descriptor and thread tolerances are fixed counts, independent of the plateau: with a
// plateau of 40 descriptors, the last quarter may reach 42 and no more.
constexpr int kDescriptorTolerance = 2;
constexpr int kThreadTolerance = 2;
// Zero means that a single extra child process, or a single extra file, in the last quarter above
// the plateau fails the check.
constexpr int kChildTolerance = 0;
constexpr int kFileTolerance = 0;
// One operation that takes longer than this means the console stopped answering.
constexpr int kAnswerLimitMs = 60000;

// Missing text, text atoi cannot read (it gives 0), zero and negative values all fall back to 90
// seconds: "abc" → 0 → 90, "-5" → 90, "600" → 600.
int runSeconds()
{
    const char *text = std::getenv("PANORYX_ENDURANCE_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 90;
}

// ---------------------------------------------------------------- samples

struct Sample {
    // Seconds since the round clock started; the first sample is taken at 0, before any round.
    double seconds = 0;
    long rssKiB = 0;
    int descriptors = 0;
    int threads = 0;
    int children = 0;
    int tempFiles = 0;
    int workFiles = 0;
    // Sums every top-level file whose name begins with panoryx.log, so the current file and its
    // rotated copies count together.
    uintmax_t logBytes = 0;
    uintmax_t cameraLogBytes = 0;
};

// Counts the names in a folder other than "." and ".."; a folder that cannot be opened gives 0.
int entriesIn(const char *dir)
{
    int count = 0;
    if (DIR *d = ::opendir(dir)) {
        while (dirent *e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                ++count;
        ::closedir(d);
    }
    return count;
}

// The second field of statm is the resident size in pages, scaled by the page size in KiB: 10000
// pages of 4096 bytes → 10000 × 4 = 40000 KiB. If the read fails, resident stays 0.
long residentKiB()
{
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Processes whose parent is this one (the simulator among them).
int childProcesses()
{
    int count = 0;
    // -1 when /proc cannot be listed, which then appears as such in the samples and checks.
    DIR *proc = ::opendir("/proc");
    if (!proc)
        return -1;
    while (dirent *e = ::readdir(proc)) {
        // Non-numeric entries of /proc give 0 from atoi and are skipped; only process folders
        // remain.
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        // The command name in stat sits in parentheses and may itself contain spaces or ')', so
        // parsing starts after the last ')': the fields after it are the state and then the
        // parent's pid.
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        // Only direct children are counted; a grandchild started by a child does not show here.
        if (parent == ::getpid())
            ++count;
    }
    ::closedir(proc);
    return count;
}

// Counts every entry below dir, folders included. A name in leftOut is skipped, and when it is a
// folder its contents are skipped too. An iteration error ends the loop, leaving the count reached
// so far.
int filesBelow(const fs::path &dir, const std::set<std::string> &leftOut)
{
    int count = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (leftOut.count(it->path().filename().string())) {
            if (it->is_directory())
                it.disable_recursion_pending();
            continue;
        }
        ++count;
    }
    return count;
}

// Prefix match on the file name (rfind at position 0), only in the top level of dir: "panoryx.log"
// matches panoryx.log, panoryx.log.1 and panoryx.log.2.
uintmax_t logBytes(const fs::path &dir, const std::string &name)
{
    uintmax_t total = 0;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir, ec))
        if (entry.path().filename().string().rfind(name, 0) == 0)
            total += entry.file_size(ec);
    return total;
}

// ---------------------------------------------------------------- devices

// The monitor's pingers: real ICMP echo requests to the loopback addresses
// of the devices, except for the devices the run has sent away, whose
// requests fail (and every request succeeds where ICMP is not permitted).
class DevicePinger : public AsyncPinger {
public:
    // Completions from the feed and, when ICMP is permitted, from the real pinger are both
    // forwarded through this pinger's own notifyCompleted, so the monitor sees one pinger.
    DevicePinger(const std::set<std::string> &away, bool icmp) : away_(away)
    {
        const auto forward = [this](const PingCompletedEventArgs &e) { notifyCompleted(e); };
        feed_.setCompletedHandler(forward);
        if (icmp) {
            real_ = std::make_unique<IcmpPinger>();
            real_->setCompletedHandler(forward);
        }
    }

    // With ICMP, a host that is not away gets a real echo request; an away host, or any host
    // without ICMP, goes to the feed, which is told to answer only when the host is not away.
    void SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken) override
    {
        const bool isAway = away_.count(host) > 0;
        if (!isAway && real_) {
            real_->SendAsync(host, timeoutMs, userToken);
            return;
        }
        feed_.autoAnswer = !isAway;
        feed_.SendAsync(host, timeoutMs, userToken);
    }

private:
    // A reference to the fixture's away_ set: changes made during a round take effect at the next
    // SendAsync, and the fixture must outlive every pinger made by the factory.
    const std::set<std::string> &away_;
    FeedPinger feed_;
    std::unique_ptr<IcmpPinger> real_;
};

// A throw from the first request means ICMP cannot be used. Otherwise the probe gets up to 2 s to
// complete before it is destroyed; the result is true even when no completion arrives within that
// time.
bool icmpPermitted()
{
    IcmpPinger probe;
    try {
        probe.SendAsync("127.0.0.1", 100, QVariant(0));
    } catch (const std::exception &) {
        return false;
    }
    bool done = false;
    probe.setCompletedHandler([&done](const PingCompletedEventArgs &) { done = true; });
    testsupport::waitUntil([&] { return done; }, 2000);
    return true;
}

// ---------------------------------------------------------------- the run

struct Operations {
    long presetSwitches = 0;
    long blanks = 0;
    long freezes = 0;
    long listings = 0;
    long applies = 0;
    long viewerSessions = 0;
    long slideSteps = 0;
    long editorSessions = 0;
    long powerCycles = 0;
    long wizardRuns = 0;
    long faultRounds = 0;
    long deviceOutages = 0;
    long monitorTicks = 0;
    long boxes = 0;
};

// Each helper drives the window through real clicks and returns only once the console has settled
// or a 60 s wait has run out.
class EnduranceRun : public ::testing::Test {
protected:
    // Order matters here. The simulator starts first because the camera install and the
    // configuration use its ports. The working folder becomes the current path before the
    // configuration is written, because open() reads calinput.cfg by a relative name. The pinger
    // factory comes last, once icmp_ is known.
    void SetUp() override
    {
        // Trace output of CustomThread is discarded for the run; TearDown passes an empty writer.
        Snakes::ImageHandling::CustomThread::SetTraceWriter([](const std::string &) {});
        savedTimings_ = Tessary::powerTimings();
        // Boot limit and safety interval are shortened from the saved timings, which TearDown
        // writes back whole.
        Tessary::powerTimings().bootLimitMs = 3000;
        Tessary::powerTimings().armSafetyIntervalMs = 300;
        previousLimit_ = crNetInactivityLimit();
        // The previous limit is kept so that TearDown can restore it.
        crNetSetInactivityLimit(3000);
        ASSERT_TRUE(sim_.start()) << sim_.lastError();
        // Temporary files of the console only (the simulator keeps its own):
        // a folder of its own.
        tempDir_ = work_.path() / "tmp";
        fs::create_directories(tempDir_);
        // An unset TMPDIR is remembered as an empty string.
        previousTmp_ = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
        ::setenv("TMPDIR", tempDir_.c_str(), 1);
        previousDir_ = fs::current_path();
        fs::current_path(work_.path());
        crSetLogToStderr(false); // the file is what is measured
        crSetLogFile((work_.path() / "panoryx.log").string());
        // The virtual camera is named d5000, which matches the D5000 button the wizard clicks, and
        // talks to the simulator's camera port.
        capturetest::installVirtualCamera(work_.path(), "d5000", sim_.port("camera"), "size = 2\n");
        // A script with the file name of shutdownScriptPath() is placed in the working folder; it
        // does nothing but exit with status 0 and is executable by its owner.
        const fs::path script =
            work_.path() / fs::path(shutdownScriptPath().toStdString()).filename();
        testsupport::writeFile(script, "#!/bin/sh\nexit 0\n");
        fs::permissions(script, fs::perms::owner_all);
        writeConfig();
        Tessary::ChangeConfigNotice::installAsChangeProgress();
        // The factory lambda reads icmp_ and away_ through this at each call, so both must be set
        // before any pinger is made.
        icmp_ = icmpPermitted();
        previousFactory_ =
            installPingerFactory([this] { return std::make_unique<DevicePinger>(away_, icmp_); });
    }

    // The window goes before the model because it was built on model_.get(); everything else is
    // restored from the saved values. The log limits are reset to 4 MiB and 3 files rather than to
    // saved values.
    void TearDown() override
    {
        window_.reset();
        model_.reset();
        installPingerFactory(std::move(previousFactory_));
        fs::current_path(previousDir_);
        crSetLogFile("panoryx.log");
        crSetLogToStderr(true);
        crSetLogLimits(4u << 20, 3);
        crSetLogRepeatInterval(600);
        crNetSetInactivityLimit(previousLimit_);
        Tessary::powerTimings() = savedTimings_;
        ::setenv("TMPDIR", previousTmp_.c_str(), 1);
        Snakes::ImageHandling::CustomThread::SetTraceWriter({});
    }

    // The demo configuration with the monitor, power and viewer settings of the run; the log
    // limits are then inserted just after the "[frontend 0]" header, as "LogFileSize = u 4",
    // "LogFiles = u 2" and "LogRepeatInterval = u 600".
    void writeConfig()
    {
        std::string text =
            testsupport::demoConfig(sim_, {{"WakeOnLAN", "u 0"},
                                           {"BeamerARM", "u 2"},
                                           {"PingInterval", "u " + std::to_string(kPingIntervalMs)},
                                           {"NetworkTimeOut", "u 1000"},
                                           {"PresetSwitchWithBlank", "u 0"},
                                           {"ViewConfigDesc3", "s \"Picture Viewer\""}});
        const std::string frontend = "[frontend 0]\n";
        text.insert(text.find(frontend) + frontend.size(),
                    "LogFileSize = u " + std::to_string(kLogFileSizeKiB) + "\nLogFiles = u " +
                        std::to_string(kLogFiles) + "\nLogRepeatInterval = u 600\n");
        testsupport::writeFile(work_.path() / "calinput.cfg", text);
    }

    // The model reads calinput.cfg from the working folder that SetUp made current; power state 1
    // is set before the window is built, so the console starts in the running state.
    void open()
    {
        model_ = std::make_unique<panoryx>("calinput.cfg");
        ASSERT_NE(model_->cf, nullptr);
        model_->powerstate = 1;
        testsupport::onDevice(*model_, [this] { model_->connect(CALVIEW); });
        window_ = std::make_unique<MainWindow>(model_.get());
        Tessary::connectConsoleWindows(*model_, *window_); // as start-up wires them
        // Both counters use the window as context, so the connections end when the window is
        // destroyed in TearDown.
        QObject::connect(window_->timerStateRequest, &QTimer::timeout, window_.get(),
                         [this] { ++ops_.monitorTicks; });
        QObject::connect(window_->timerpictureViewerDiashow, &QTimer::timeout, window_.get(),
                         [this] { ++ops_.slideSteps; });
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    // The console has come back from what the last click started: no
    // exchange runs, no box or window is open.
    bool settled()
    {
        const bool ok = testsupport::waitUntil(
            [&] { return !model_->busy.busy() && !QApplication::activeModalWidget(); },
            kAnswerLimitMs);
        if (!ok)
            answering_ = false;
        return ok;
    }

    // Clicks a control when it is there to be clicked; false otherwise.
    bool click(QAbstractButton *button)
    {
        if (!button || !button->isVisible() || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return settled();
    }

    // Lets the timers work for a while.
    void idle(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 10);
    }

    // The running state: power state 1, the media control button enabled and no exchange busy. A
    // timeout here returns false but leaves answering_ as it is.
    bool running()
    {
        return testsupport::waitUntil(
            [&] {
                return model_->powerstate == 1 && window_->buttonMediaControl->isEnabled() &&
                       !model_->busy.busy();
            },
            kAnswerLimitMs);
    }

    // Four preset slots per round, rotating by five each round: round 2 gives 10..13 % 8 = 2, 3,
    // 4, 5, and slot 3 is skipped, so at most three switches.
    void presets()
    {
        if (!click(window_->buttonMediaControl))
            return;
        Tessary::MediaControlScreen &media = *window_->screens->mediaControl;
        for (int k = 0; k < 4; ++k) {
            const int slot = (round_ * 5 + k) % 8;
            if (slot == 3) // the picture viewer's button
                continue;
            if (click(media.presetButtons[static_cast<size_t>(slot)]))
                ++ops_.presetSwitches;
        }
        // Every fourth round, flip eyes is clicked twice; the second click happens only when the
        // first went through.
        if (round_ % 4 == 0 && click(media.buttonFlipEyes))
            click(media.buttonFlipEyes);
    }

    // Blank and freeze are each clicked twice per round, alternating, and each click that goes
    // through is counted.
    void blankAndFreeze()
    {
        for (int k = 0; k < 2; ++k) {
            if (click(window_->buttonBlank))
                ++ops_.blanks;
            if (click(window_->buttonFreeze))
                ++ops_.freezes;
        }
    }

    // Preset slot 3 opens the picture viewer; a session counts only when the viewer reports itself
    // open after the click.
    void pictureViewer()
    {
        if (!click(window_->buttonMediaControl))
            return;
        Tessary::MediaControlScreen &media = *window_->screens->mediaControl;
        Tessary::PictureViewerScreen &viewer = *window_->screens->pictureViewer;
        if (!click(media.presetButtons[3]) || !viewer.isOpen())
            return;
        ++ops_.viewerSessions;
        if (click(viewer.buttonpictureViewerSlideshow)) {
            // Set on the running timer, after the slideshow start; 400 ms of idling at 30 ms gives
            // roughly 13 slide steps before the second click stops the slideshow.
            window_->timerpictureViewerDiashow->setInterval(kSlideIntervalMs);
            idle(400);
            click(viewer.buttonpictureViewerSlideshow);
        }
        for (QPushButton *b :
             {viewer.buttonpictureViewerNext, viewer.buttonpictureViewerPrev, viewer.buttonZoomPlus,
              viewer.buttonZoomMinus, viewer.buttonpictureViewerCrop,
              viewer.buttonpictureViewerReset, viewer.buttonPosUp, viewer.buttonPosDown})
            click(b);
        // Every third round, the 2D button is clicked as well, before the viewer is closed.
        if (round_ % 3 == 0)
            click(viewer.buttonPictureViewer_2D);
        click(media.buttonpictureViewerClose);
    }

    // The preset is chosen from slots 0 to 2 (round % 3), never slot 3, so the viewer is not
    // opened here.
    void layoutEditor()
    {
        if (!click(window_->buttonMediaControl))
            return;
        Tessary::MediaControlScreen &media = *window_->screens->mediaControl;
        click(media.presetButtons[static_cast<size_t>(round_ % 3)]);
        if (!media.buttonPosEx->isEnabled())
            return;
        bool opened = false;
        // Started before the click so that, while the editor is the active modal widget, the poll
        // finds it, waits for its configuration, clicks the show-border button if enabled and
        // closes it; opened records whether that happened.
        QTimer poll;
        poll.setInterval(20);
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            auto *editor = qobject_cast<Tessary::PosExtWindow *>(QApplication::activeModalWidget());
            if (!editor)
                return;
            poll.stop();
            opened = true;
            // The window opens while its configuration is fetched.
            testsupport::waitUntil(
                [&] { return editor->editor().loaded() && !model_->busy.busy(); }, 40000);
            for (QPushButton *b : editor->findChildren<QPushButton *>())
                if (b->objectName() == QStringLiteral("buttonShowBorder") && b->isEnabled())
                    QTest::mouseClick(b, Qt::LeftButton);
            editor->close();
        });
        poll.start();
        // Clicked directly rather than through click(), so the settle wait happens only after the
        // poll is stopped.
        QTest::mouseClick(media.buttonPosEx, Qt::LeftButton);
        poll.stop();
        settled();
        if (opened)
            ++ops_.editorSessions;
    }

    // A line applied, then made the default, which lists the calibrations
    // again (a later visit of the screen shows the list it has).
    void calibrations()
    {
        if (!click(window_->buttonCalibrationMangement))
            return;
        Tessary::CalibrationScreen &screen = *window_->screens->calibration;
        QListWidget *list = screen.listBoxAvailableCalibs;
        if (list->count() == 0)
            return;
        const int line = round_ % list->count();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(line)).center());
        if (!settled())
            return;
        // Counted as an apply once the console settles after the click; a line already marked
        // "[Default]" gets no make-default click.
        ++ops_.applies;
        if (!list->item(line)->text().startsWith(QStringLiteral("[Default]")) &&
            click(screen.buttonmakedefault))
            ++ops_.listings;
    }

    // Power off (the question answered Yes), the devices go, the console
    // sees the installation off; power on, the devices come back.
    void powerCycle()
    {
        if (!click(window_->buttonPower))
            return;
        testsupport::waitUntil([&] { return !window_->timerARMSafety->isActive(); },
                               kAnswerLimitMs);
        away_ = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4"};
        if (!testsupport::waitUntil(
                [&] { return model_->powerstate == 0 && window_->buttonPower->isEnabled(); },
                kAnswerLimitMs)) {
            away_.clear();
            return;
        }
        click(window_->buttonPower);
        // Cleared only after the power-on click; the cycle counts once the running state returns.
        away_.clear();
        if (running())
            ++ops_.powerCycles;
    }

    // A whole automatic calibration with the virtual DSLR, from the
    // calibration screen.
    void wizard()
    {
        if (!click(window_->buttonCalibrationMangement))
            return;
        Tessary::CalibrationScreen &screen = *window_->screens->calibration;
        if (!screen.buttonNewCalibration->isEnabled())
            return;
        bool started = false;
        QTimer poll;
        poll.setInterval(20);
        // Each tick visits every visible top-level window. The first calibration window seen at
        // its camera step gets its choices clicked, deferred by a zero timer: camera D5000, small
        // image size, projectors, auto calibration. Any visible, enabled focus-yes button is
        // clicked the same way, checked again when the deferred call runs.
        QObject::connect(&poll, &QTimer::timeout, &poll, [&] {
            for (QWidget *top : QApplication::topLevelWidgets()) {
                if (!top->isVisible())
                    continue;
                auto *w = qobject_cast<Tessary::NewCalibrationWindow *>(top);
                if (w && !started &&
                    w->currentStep() == Tessary::NewCalibrationWindow::Step::Camera) {
                    started = true;
                    QPointer<Tessary::NewCalibrationWindow> shown(w);
                    QTimer::singleShot(0, w, [shown] {
                        for (QPushButton *b : shown->panelCamera->camerabuttons)
                            if (b->text() == QStringLiteral("D5000"))
                                QTest::mouseClick(b, Qt::LeftButton);
                        QTest::mouseClick(shown->panelCamera->buttonImageSizeSmall, Qt::LeftButton);
                        QTest::mouseClick(shown->buttonProjectors, Qt::LeftButton);
                        QTest::mouseClick(shown->buttonAutoCalibration, Qt::LeftButton);
                    });
                }
                auto *yes = top->findChild<QPushButton *>(QStringLiteral("buttonFocusYes"));
                if (yes && yes->isVisible() && yes->isEnabled()) {
                    QPointer<QPushButton> button(yes);
                    QTimer::singleShot(0, yes, [button] {
                        if (button && button->isVisible() && button->isEnabled())
                            QTest::mouseClick(button, Qt::LeftButton);
                    });
                }
            }
        });
        poll.start();
        // Returns once the wizard has closed.
        QTest::mouseClick(screen.buttonNewCalibration, Qt::LeftButton);
        poll.stop();
        if (settled() && started)
            ++ops_.wizardRuns;
    }

    // Collects one reading of every measure; the call order is the same in each round, so the
    // readings stay comparable.
    Sample sample(double seconds)
    {
        Sample s;
        s.seconds = seconds;
        // What the heap keeps of freed memory goes back first: the sample
        // shows memory in use, and a leak cannot hide in space freed earlier.
        ::malloc_trim(0);
        s.rssKiB = residentKiB();
        // The folder listing holds one descriptor open on /proc/self/fd while it counts, hence the
        // minus one.
        s.descriptors = entriesIn("/proc/self/fd") - 1; // the listing's own
        s.threads = entriesIn("/proc/self/task");
        s.children = childProcesses();
        s.tempFiles = filesBelow(tempDir_, {});
        // The temporary folder is measured on its own, and the camera folder and the log files,
        // whose rotation changes their count, are left out, so only other files appear here.
        s.workFiles =
            filesBelow(work_.path(), {"tmp", "cameras", "panoryx.log", "panoryx.log.1",
                                      "panoryx.log.2", "Nikon.log", "Nikon.log.1", "Nikon.log.2"});
        s.logBytes = logBytes(work_.path(), "panoryx.log");
        // Camera log files are summed by the same prefix rule as the console's log.
        s.cameraLogBytes = logBytes(work_.path(), "Nikon.log");
        return s;
    }

    // Scratch folder that becomes the current path and holds the configuration, logs, camera,
    // script and temporary folder.
    testsupport::ScratchDir work_;
    fs::path tempDir_;
    testsupport::SimProcess sim_;
    // Its count is added to boxes at the end of each round, and then it is cleared.
    ScriptedDialogService dialogs_;
    std::unique_ptr<panoryx> model_;
    std::unique_ptr<MainWindow> window_;
    // Read by every DevicePinger through a reference; set for outages and power cycles, and empty
    // otherwise.
    std::set<std::string> away_;
    bool icmp_ = false;
    bool answering_ = true;
    // Drives every rotating choice: preset slots, calibration lines, faulted rounds, outages and
    // power cycles.
    int round_ = 0;
    Operations ops_;

private:
    // Values saved in SetUp and written back in TearDown.
    Tessary::PowerTimings savedTimings_;
    int previousLimit_ = 0;
    fs::path previousDir_;
    std::string previousTmp_;
    PingerFactory previousFactory_;
};

// Faults mixed into the rounds, one per faulted round.
const std::vector<std::string> kFaults = {
    "renderer:12:close",    "renderer:81:silent", "serial:*:delay=1500", "renderer:10:answer=1",
    "calibration:*:refuse", "renderer:28:cut",    "color:*:close",       "renderer:*:delay=1500",
};

// Rounds of operations run until the time is up or the console stops answering, each ending with a
// sample; the samples are then compared quarter by quarter.
TEST_F(EnduranceRun, ACompressedWeekStaysFlat)
{
    const int seconds = runSeconds();
    open();
    ASSERT_TRUE(running()) << "the console never saw the installation running";
    std::printf("endurance: %d s, real ICMP pings: %s\n", seconds, icmp_ ? "yes" : "no");

    // The event loop's heartbeat: the longest it did not turn.
    QElapsedTimer beat;
    beat.start();
    qint64 longestGap = 0;
    QTimer heart;
    heart.setInterval(100);
    QObject::connect(&heart, &QTimer::timeout, &heart,
                     [&] { longestGap = std::max(longestGap, beat.restart()); });
    heart.start();

    QElapsedTimer clock;
    clock.start();
    // Sample 0 is taken before the first round and counts toward the warm-up quarter.
    std::vector<Sample> samples{sample(0)};
    const qint64 endMs = qint64(seconds) * 1000;
    // Wizard runs: one in the warm-up (round 1), then every 15 minutes.
    constexpr qint64 kWizardEveryMs = 15 * 60 * 1000;
    // Round 1 always runs the wizard; after that, each run schedules the next 15 minutes after it
    // ended, so the default 90 s run gets a single one.
    qint64 nextWizardMs = kWizardEveryMs;
    // Time is checked only when a round starts, so the last round may end past endMs.
    for (round_ = 0; clock.elapsed() < endMs && answering_; ++round_) {
        // Faults fall on rounds 2, 7, 12…, outages on rounds 3, 10, 17…, power cycles on rounds 5,
        // 13, 21…; round 17 has both a fault and an outage.
        const bool faulted = round_ % 5 == 2;
        if (faulted) {
            ASSERT_TRUE(sim_.setFaults({kFaults[size_t(round_ / 5) % kFaults.size()]}));
            ++ops_.faultRounds;
        }
        if (round_ % 7 == 3) {
            away_ = {"127.0.0.3"}; // a projector switched off
            ++ops_.deviceOutages;
        }
        QElapsedTimer phase;
        phase.start();
        std::string took;
        // Records each step's milliseconds in took; it is printed only when
        // PANORYX_ENDURANCE_TRACE is set.
        const auto timed = [&](const char *name, const std::function<void()> &step) {
            phase.restart();
            step();
            took += std::string(" ") + name + "=" + std::to_string(phase.elapsed());
        };
        timed("presets", [this] { presets(); });
        timed("blank", [this] { blankAndFreeze(); });
        timed("viewer", [this] { pictureViewer(); });
        timed("editor", [this] { layoutEditor(); });
        timed("calib", [this] { calibrations(); });
        if (std::getenv("PANORYX_ENDURANCE_TRACE"))
            std::printf("round %d:%s\n", round_, took.c_str());
        // The outage and the fault last only through the five operations; both are lifted before
        // the power cycle and the wizard.
        away_.clear();
        if (faulted) {
            ASSERT_TRUE(sim_.setFaults({}));
        }
        if (round_ % 8 == 5)
            powerCycle();
        if (round_ == 1 || clock.elapsed() >= nextWizardMs) {
            // Its result is ignored; this only gives the console time to return to the running
            // state before the wizard starts.
            running();
            wizard();
            nextWizardMs = clock.elapsed() + kWizardEveryMs;
        }
        // A fatal assertion: the first round that does not return to the running state ends the
        // test without the checks below.
        ASSERT_TRUE(running()) << "the console did not come back to the running state";
        ops_.boxes += dialogs_.count();
        dialogs_.clear();
        // 100 ms of idling lets the timers run before each sample, taken in seconds since the
        // round clock started.
        idle(100);
        samples.push_back(sample(clock.elapsed() / 1000.0));
    }
    heart.stop();
    // Checked after the loop, because a settle timeout ends the loop rather than the test.
    ASSERT_TRUE(answering_) << "the console stopped answering in round " << round_;
    EXPECT_LT(longestGap, kAnswerLimitMs) << "the event loop stood still";

    if (const char *report = std::getenv("PANORYX_ENDURANCE_REPORT")) {
        // The logs as the run left them, beside the report.
        const fs::path keep = fs::absolute(fs::path(report)).parent_path();
        std::error_code ec;
        fs::create_directories(keep, ec);
        for (const auto &entry : fs::directory_iterator(work_.path(), ec))
            if (entry.path().filename().string().find(".log") != std::string::npos)
                fs::copy_file(entry.path(), keep / entry.path().filename(),
                              fs::copy_options::overwrite_existing, ec);
        std::ofstream csv(report);
        csv << "seconds,rss_kib,descriptors,threads,children,temp_files,work_files,log_bytes,"
               "camera_log_bytes\n";
        for (const Sample &s : samples)
            csv << s.seconds << ',' << s.rssKiB << ',' << s.descriptors << ',' << s.threads << ','
                << s.children << ',' << s.tempFiles << ',' << s.workFiles << ',' << s.logBytes
                << ',' << s.cameraLogBytes << '\n';
    }

    // Eight samples (the first plus seven rounds) give a quarter of at least two samples.
    ASSERT_GE(samples.size(), 8u) << "too few rounds to tell a plateau";
    // With 30 samples, the quarter is 7: samples 0–6 are warm-up, the plateau comes from 7–13 and
    // the end from 23–29; samples 14–22 are not compared.
    const size_t quarter = samples.size() / 4;
    // Seeded from samples[from], so from must be below the size; the generic field serves long and
    // uintmax_t alike.
    const auto highest = [&](size_t from, size_t to, auto field) {
        auto best = field(samples[from]);
        for (size_t i = from; i < to; ++i)
            best = std::max(best, field(samples[i]));
        return best;
    };
    struct Check {
        const char *what;
        std::function<long(const Sample &)> field;
        std::function<long(long)> tolerance;
    };
    // Memory tolerance is the larger of 4096 KiB and 5 % of the plateau: a 200000 KiB plateau
    // allows 10000 KiB, a 50000 KiB plateau allows 4096 KiB.
    const std::vector<Check> checks = {
        {"resident memory (KiB)", [](const Sample &s) { return s.rssKiB; },
         [](long plateau) { return std::max(kMemoryToleranceKiB, plateau / 20); }},
        {"open descriptors", [](const Sample &s) { return long(s.descriptors); },
         [](long) { return long(kDescriptorTolerance); }},
        {"threads", [](const Sample &s) { return long(s.threads); },
         [](long) { return long(kThreadTolerance); }},
        {"child processes", [](const Sample &s) { return long(s.children); },
         [](long) { return long(kChildTolerance); }},
        {"temporary files", [](const Sample &s) { return long(s.tempFiles); },
         [](long) { return long(kFileTolerance); }},
        {"files in the working folder", [](const Sample &s) { return long(s.workFiles); },
         [](long) { return long(kFileTolerance); }},
    };
    for (const Check &c : checks) {
        // The start value is only printed; only the last quarter is compared with the plateau.
        const long start = c.field(samples.front());
        const long plateau = highest(quarter, 2 * quarter, c.field);
        const long end = highest(samples.size() - quarter, samples.size(), c.field);
        std::printf("endurance: %-28s start %8ld  plateau %8ld  end %8ld  last %8ld\n", c.what,
                    start, plateau, end, c.field(samples.back()));
        EXPECT_LE(end, plateau + c.tolerance(plateau)) << c.what << " grew beyond its plateau";
    }
    // The log check spans every sample, warm-up included; the limit is three full files, 12288
    // bytes, for the console log and the camera log alike.
    const uintmax_t logLimit = uintmax_t(kLogFiles + 1) * kLogFileSizeKiB * 1024;
    const uintmax_t logMost =
        highest(0, samples.size(), [](const Sample &s) { return s.logBytes; });
    const uintmax_t cameraMost =
        highest(0, samples.size(), [](const Sample &s) { return s.cameraLogBytes; });
    std::printf("endurance: log files at most %ju bytes (limit %ju), camera log %ju bytes\n",
                logMost, logLimit, cameraMost);
    EXPECT_LE(logMost, logLimit);
    EXPECT_LE(cameraMost, logLimit);
    // Fails when the window's log-state label is showing at the end of the run.
    EXPECT_FALSE(window_->labelLogState->isVisible()) << "the log stopped being written";
    std::printf("endurance: %d rounds; %ld monitor ticks, %ld preset switches, %ld blanks, %ld "
                "freezes, %ld listings, %ld applies, %ld picture-viewer sessions with %ld "
                "slideshow steps, %ld layout-editor sessions, %ld power cycles, %ld wizard runs, "
                "%ld rounds with a fault, %ld projector outages, %ld boxes; longest event-loop "
                "gap %lld ms\n",
                round_, ops_.monitorTicks, ops_.presetSwitches, ops_.blanks, ops_.freezes,
                ops_.listings, ops_.applies, ops_.viewerSessions, ops_.slideSteps,
                ops_.editorSessions, ops_.powerCycles, ops_.wizardRuns, ops_.faultRounds,
                ops_.deviceOutages, ops_.boxes, (long long)longestGap);
    // Each of these needs at least one success, so a run whose clicks found nothing to click does
    // not pass on flat samples alone.
    EXPECT_GT(ops_.presetSwitches, 0);
    EXPECT_GT(ops_.powerCycles, 0);
    EXPECT_GT(ops_.wizardRuns, 0);
}

} // namespace
