// The real main window, clicked on the offscreen platform, with device
// answers fed to its monitor and the simulated pixel processor behind the
// power sequences.
#include "PingFeed.h"

#include <ConsoleScreens.h>
#include <DeviceExchanges.h>
#include <DeviceIndicator.h>
#include <MainWindow.h>
#include <QtWait.h>
#include <RendererProbe.h>
#include <ScriptedDialogService.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace Tessary;
using testsupport::ScratchDir;
using testsupport::SimEvent;
using testsupport::SimProcess;
using testsupport::waitUntil;

namespace {

// Slots of the usual test installation: two projectors and an access point.
constexpr int P1 = 0, P2 = 1, PP = 2, AP = 3;
// Values round() reads per slot: kUp completes the slot's outstanding ping as answered, kMiss
// completes it as missed, and kLeave skips the slot so its ping stays outstanding and no new one
// is started for it.
constexpr int kUp = 1, kMiss = 0, kLeave = -1;
constexpr int kNever = 3600000; // a ping interval the test never waits for

// File name the shutdown script from writeShutdownScript appends a line to. It is relative, so it
// is created in the directory the script runs in; scriptRan looks for it in the scratch directory.
const QString kScriptMarker = QStringLiteral("script-ran.txt");

// Reads the "look" dynamic property the window sets on its buttons and casts the int back to
// ButtonLook. An unset property reads as 0, which is the enumerator with value 0.
ButtonLook lookOf(QPushButton *button)
{
    return static_cast<ButtonLook>(button->property("look").toInt());
}

// Binding to port 0 lets the system choose a free port, which is read back. The socket closes when
// it goes out of scope, so the number is only likely to be free when configText uses it for
// DTPort.
int freeUdpPort()
{
    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    return socket.localPort();
}

// Knobs that configText turns into a config file. The defaults give two projectors plus the access
// point and the pixel processor, which is four ping slots, matching P1, P2, PP and AP.
struct Installation {
    int projectors = 2;
    bool accessPoint = true;
    int arm = 1;
    bool wakeOnLan = false;
    int pingInterval = kNever;
    int wakeOnLanPort = 9;
    bool tracking = false;
    // Zero makes configText take the simulator's renderer port, or "1" when no simulator runs.
    int rendererPort = 0; // other than the simulator's renderer
};

// Each test gets a scratch directory as the current directory, a dialog service that records boxes
// instead of showing them, a ping feed standing in for the network, and optionally the simulator
// behind the serial, colour, renderer, calibration and tracking ports.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Tests shorten bootLimitMs and armSafetyIntervalMs in the global powerTimings(), so the
        // values are saved here and restored in TearDown. The current directory moves to the
        // scratch directory so relative files such as panoryx.log stay inside it.
        savedTimings_ = powerTimings();
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir_.str()));
    }

    void TearDown() override
    {
        // The window goes first because it was built on model.get() and may still use the model
        // while it is destroyed. The feed is reset after both, and the timings and directory are
        // restored last.
        window.reset();
        model.reset();
        feed.reset();
        powerTimings() = savedTimings_;
        QDir::setCurrent(previousDir_);
    }

    // Fault rules are simulator strings such as "serial:2:silent" or "tracking:answer=dtrack2 err
    // 5"; the simulator's own error text is printed if it fails to start.
    void startSim(const std::vector<std::string> &faults = {})
    {
        SimProcess::Config config;
        config.failRules = faults;
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
    }

    std::string port(const char *service) const
    {
        // Without a running simulator every service port becomes "1".
        // WithoutAProxyTheScriptRunsAfterTheCommunicationError relies on this to reach the proxy's
        // communication error.
        return sim.running() ? sim.portText(service) : std::string("1");
    }

    std::string configText(const Installation &in) const
    {
        std::string ips;
        for (int i = 0; i < in.projectors; ++i)
            ips += (i ? " 127.0.0." : "127.0.0.") + std::to_string(10 + i);
        std::string text = "[config 0]\nprojectors = u " + std::to_string(in.projectors) + "\n";
        text += "[frontend 0]\n";
        text += "WakeOnLAN = u " + std::to_string(in.wakeOnLan ? 1 : 0) + "\n";
        text += "BeamerARM = u " + std::to_string(in.arm) + "\n";
        if (in.accessPoint)
            text += "WLanAPIP = s \"127.0.0.4\"\n";
        text += "PingInterval = u " + std::to_string(in.pingInterval) + "\n";
        // PingTimeOut becomes each ping's timeout of 100. With MaxFailCountWarning 3 and
        // MaxFailCount 10, misses 1 to 3 keep "ok", misses 4 to 10 show "question" and the 11th
        // shows "stop". That is why the tests drop a device with rounds(11, ...).
        text += "PingTimeOut = u 100\nMaxFailCount = u 10\nMaxFailCountWarning = u 3\n";
        text += "NetworkTimeOut = u 5000\n";
        // With zero projectors the key is left out rather than written empty.
        if (in.projectors > 0)
            text += "ProjectorIPs = s \"" + ips + "\"\n";
        text += "CVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n";
        text += "CalViewPort = u " +
                (in.rendererPort ? std::to_string(in.rendererPort) : port("renderer")) + "\n";
        text += "CalUtilPort = u " + port("calibration") + "\n";
        text += "SerialProxyPort = u " + port("serial") + "\n";
        text += "ColorControlPort = u " + port("color") + "\n";
        text += "WakeOnLANTarget = s \"127.0.0.1\"\n";
        text += "WakeOnLANPort = u " + std::to_string(in.wakeOnLanPort) + "\n";
        text += "CVMAC = s \"001B210A0B0C\"\nCustomerMacs = s \"001B210A0B0D 001B210A0B0E\"\n";
        // Tracking gets a fresh UDP port for DTPort and the simulator's tracking service for
        // commands. Without these keys the window creates no tracking client
        // (WithoutATrackingAddressNoClientExists).
        if (in.tracking) {
            text += "DTIP = s \"127.0.0.1\"\nDTPort = u " + std::to_string(freeUdpPort()) + "\n";
            text += "DTrackCommandPort = u " + port("tracking") + "\n";
        }
        // Projector sections are numbered from 1, one per configured projector, each with the same
        // resolution.
        for (int i = 0; i < in.projectors; ++i)
            text += "[projector " + std::to_string(i + 1) + "]\nresolution = u 1920 1080\n";
        return text;
    }

    // Builds the model and the window as start-up does, with powerstate as
    // the renderer probe would have set it.
    void open(const Installation &in = {}, int16_t powerstate = 0)
    {
        // The config file goes to the scratch directory under the same name each time, so
        // reopening in a loop overwrites the previous installation.
        const auto path = dir_.path() / "calinput.cfg";
        testsupport::writeFile(path, configText(in));
        model = std::make_unique<panoryx>(path.string().c_str());
        // A null cf means the file did not load; the window must not be built on such a model.
        ASSERT_NE(model->cf, nullptr);
        // Set before the window exists, so the constructor sees the state the renderer probe would
        // have left (1 for running, 0 otherwise).
        model->powerstate = powerstate;
        // Constructing the window starts the first ping of every slot through the feed, so each
        // slot already has one outstanding ping before any round.
        window = std::make_unique<MainWindow>(model.get());
        window->show();
    }

    // Slots are numbered as the window orders them: projectors first, then the pixel processor,
    // then the access point. P1, P2, PP and AP hold only for the default two-projector
    // installation.
    FeedPinger &pinger(int slot) { return feed.slot(static_cast<size_t>(slot)); }

    // One monitor round: the outstanding ping of each slot is answered
    // (kUp), missed (kMiss) or left (kLeave); then the indicators are
    // updated and the next pings started, as the two timers do.
    void round(const std::vector<int> &results)
    {
        // A vector shorter than the slot count leaves the remaining slots untouched. complete()
        // returns false when the slot had no outstanding ping, which fails the test with the slot
        // number.
        for (size_t slot = 0; slot < results.size(); ++slot) {
            if (results[slot] == kLeave)
                continue;
            EXPECT_TRUE(pinger(int(slot)).complete(results[slot] == kUp))
                << "slot " << slot << " had no outstanding ping";
        }
        // The state update runs before the ping request, so completed answers are counted first
        // and then new pings go out. A slot left with kLeave still has its ping outstanding and
        // gets no new one on this tick.
        window->timerUpdateSystemState_Tick();
        window->timerStateRequest_Tick();
    }
    void rounds(int count, const std::vector<int> &results)
    {
        for (int i = 0; i < count; ++i)
            round(results);
    }

    // Every device answers: the running state.
    void bringUp(int deviceCount = 4) { round(std::vector<int>(size_t(deviceCount), kUp)); }

    // Clicks button and lets events through until the exchange it started
    // has ended.
    void click(QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        // Without settling, the next assertion could run before the exchange started by the click
        // has reached the simulator.
        settle();
    }
    void settle()
    {
        // Tests that never built a model have no exchange to wait for.
        if (!model)
            return;
        // Both the busy guard and the device link must be idle. Sixty seconds bounds a hung
        // exchange, so it fails here instead of blocking.
        ASSERT_TRUE(
            waitUntil([&] { return !model->busy.busy() && model->device.idle(); }, 60000))
            << "the exchange did not end";
    }

    // Codes the service received, from the from-th event on.
    std::vector<int64_t> codes(const std::string &service, size_t from = 0) const
    {
        // The simulator keeps events across windows within one test, so callers pass a count taken
        // earlier to see only the codes sent since then.
        std::vector<int64_t> result;
        const auto events = sim.events(service);
        for (size_t i = from; i < events.size(); ++i)
            result.push_back(events[i].code);
        return result;
    }

    void writeShutdownScript()
    {
        // The script takes the file name of shutdownScriptPath() but is placed in the scratch
        // directory, which is the current directory during the test. owner_all gives read, write
        // and execute to the owner so it can be run.
        const std::filesystem::path script =
            dir_.path() / std::filesystem::path(shutdownScriptPath().toStdString()).filename();
        testsupport::writeFile(script,
                               "#!/bin/sh\necho ran >> " + kScriptMarker.toStdString() + "\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    }
    bool scriptRan() const { return std::filesystem::exists(dir_.path() / "script-ran.txt"); }

    // On a mismatch the widget's objectName is printed to name the failing control.
    void expectEnabled(std::initializer_list<QWidget *> widgets, bool enabled)
    {
        for (QWidget *w : widgets)
            EXPECT_EQ(w->isEnabled(), enabled) << w->objectName().toStdString();
    }

    // Members are destroyed in reverse order: window, model, sim, feed, dialogs, then the scratch
    // directory. TearDown has already released the window and model before that.
    ScratchDir dir_;
    ScriptedDialogService dialogs;
    PingFeed feed;
    SimProcess sim;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<MainWindow> window;

private:
    PowerTimings savedTimings_;
    QString previousDir_;
};

// ---------------------------------------------------------------- layout

TEST_F(MainWindowTest, ControlsCarryTheirNamesAndTexts)
{
    // Checks the object names and texts that the other tests and the .ui-derived members look up.
    open();
    EXPECT_EQ(window->windowTitle(), "Norvane Smart Panoryx Manager");
    const std::pair<const char *, const char *> buttons[] = {
        {"buttonPower", "Power"},
        {"buttonBlank", "Blank"},
        {"buttonFreeze", "Freeze"},
        {"buttonMediaControl", "Media Control"},
        {"buttonCalibrationMangement", "Calibration"},
    };
    for (const auto &[name, text] : buttons) {
        auto *button = window->findChild<QPushButton *>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_EQ(button->text(), text);
    }
    const std::pair<const char *, const char *> labels[] = {
        {"labelSmartPanoryx", "SmartPanoryx"},
        {"labelManager", "Manager"},
        {"labelSystemState", "System State"},
        {"labelPixelProcessor", "Pixel Processor"},
        {"labelWLAN", "WLAN AP"},
        {"labelP1", "Projector 1"},
        {"labelP8", "Projector 8"},
    };
    for (const auto &[name, text] : labels) {
        auto *label = window->findChild<QLabel *>(name);
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->text(), text);
    }
    // Device indicators only show state; they are disabled so clicks on them do nothing.
    for (const char *name : {"checkBoxPP1", "checkBoxWLAN", "checkBoxP1", "checkBoxP8"}) {
        auto *box = window->findChild<DeviceIndicator *>(name);
        ASSERT_NE(box, nullptr) << name;
        EXPECT_FALSE(box->isEnabled()) << name;
    }
    // The four screens are children of panelBackground, which is why hiding the background hides
    // all of them.
    auto *background = window->findChild<QWidget *>("panelBackground");
    ASSERT_NE(background, nullptr);
    for (const char *name :
         {"panelMediaControl", "groupBoxControls", "panelKalibManager", "panelPictureViewer"}) {
        auto *screen = background->findChild<QWidget *>(name);
        ASSERT_NE(screen, nullptr) << name;
    }
    EXPECT_EQ(window->groupBoxControls->title(), "Controls");
    EXPECT_NE(window->findChild<QLabel *>("pictureBoxStartScreen"), nullptr);
    auto *tray = window->findChild<QSystemTrayIcon *>("notifyIconTaskBar");
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(tray->toolTip(), "Tessary");
    EXPECT_TRUE(tray->isVisible());
    // Equal minimum and maximum size gives a fixed window; the hint checks confirm minimise and
    // maximise are off.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the border is fixed";
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
}

// The start image follows the window's first paint; it is drawn for the size
// it is shown at and keeps its colours while the start screen is disabled.
TEST_F(MainWindowTest, TheStartImageIsDrawnAfterTheFirstPaintInItsColours)
{
    open();
    QLabel *picture = window->pictureBoxStartScreen;
    // The pixmap is drawn only after the first paint, and at the label's own size, so the wait
    // ends once a pixmap exists and its device-independent size matches the label.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return !picture->pixmap().isNull() &&
               picture->pixmap().deviceIndependentSize().toSize() == picture->size();
    }));
    // The start screen stays disabled while showing; this checks that the image is still painted
    // in colour rather than greyed.
    EXPECT_FALSE(window->panelStartScreen->isEnabled());
    // The sky on the wall, upper left: blue, not grey.
    const QImage shown = picture->grab().toImage();
    // The sample point is 15% across and 25% down. Blue must exceed red by more than 60 for the
    // pixel to count as sky rather than grey.
    const QColor sky = shown.pixelColor(int(shown.width() * 0.15), int(shown.height() * 0.25));
    EXPECT_GT(sky.blue(), sky.red() + 60) << sky.name().toStdString();
}

TEST_F(MainWindowTest, InitialLayoutShowsTheStartScreenAndTheConfiguredIndicators)
{
    // With three projectors only the first three of the kMaxProjectors boxes and labels are
    // visible. The pixel processor and access point indicators are visible because the default
    // installation has an access point.
    open({.projectors = 3});
    EXPECT_TRUE(window->panelStartScreen->isVisible());
    EXPECT_FALSE(window->panelStartScreen->isEnabled());
    EXPECT_FALSE(window->panelBackground->isVisible());
    expectEnabled(
        {window->buttonBlank, window->buttonMediaControl, window->buttonCalibrationMangement},
        false);
    EXPECT_TRUE(window->checkBoxPP1->isVisible());
    EXPECT_TRUE(window->checkBoxWLAN->isVisible());
    // Both the indicator and its label are checked, so a label left visible next to a hidden box
    // is caught.
    for (int i = 0; i < kMaxProjectors; ++i) {
        EXPECT_EQ(window->ProjBoxes[i]->isVisible(), i < 3) << i;
        EXPECT_EQ(window->ProjLabels[i]->isVisible(), i < 3) << i;
    }
    // The screens are in their places.
    EXPECT_NE(window->panelMediaControl->findChild<QPushButton *>("buttonPreset1"), nullptr);
}

// The four cases show the mapping of ToggleViewMode's ninth value: 0 and 1 are stereo, 2 and 3 are
// not; odd values are dynamic, even values static.
TEST_F(MainWindowTest, PictureViewerModeComesFromTheNinthViewingMode)
{
    struct Case {
        uint32_t mode;
        bool stereo, dynamic;
    };
    for (const Case &c :
         {Case{0, true, false}, Case{1, true, true}, Case{2, false, false}, Case{3, false, true}}) {
        SCOPED_TRACE(c.mode);
        // The old window is dropped before its model is replaced, since it holds the model's
        // pointer.
        window.reset();
        feed.reset();
        const auto path = dir_.path() / "calinput.cfg";
        std::string text = configText({});
        // The 13 characters replaced are "[frontend 0]\n" itself, so the new key lands first in
        // that section. The window is not shown here because only the media control's fields are
        // read.
        text.replace(text.find("[frontend 0]\n"), 13,
                     "[frontend 0]\nToggleViewMode = u 0 0 0 0 0 0 0 0 " + std::to_string(c.mode) +
                         "\n");
        testsupport::writeFile(path, text);
        model = std::make_unique<panoryx>(path.string().c_str());
        window = std::make_unique<MainWindow>(model.get());
        EXPECT_EQ(window->screens->mediaControl->pictureViewerIsStereo, c.stereo);
        EXPECT_EQ(window->screens->mediaControl->pictureViewerIsDynamic, c.dynamic);
    }
}

TEST_F(MainWindowTest, DraggingTheWindowLeavesItInPlace)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    std::string why;
    // movesAreUndone explains any failure through why.
    EXPECT_TRUE(testsupport::movesAreUndone(window.get(), &why)) << why;
}

// The start-up probe of the renderer: a renderer that answers leaves the
// window as it is; one that does not costs the probe its second, and the
// window is disabled meanwhile (its clicks could start nothing) and enabled
// again after.
TEST_F(MainWindowTest, RendererProbeDisablesTheWindowOnlyWhileItWaits)
{
    // The answering case uses the simulator's renderer (rendererPort 0) and expects powerstate 1.
    // The silent case points at a port that never replies and expects 0.
    startSim();
    testsupport::UnansweredPort silent;
    ASSERT_TRUE(silent.ready());
    struct Case {
        const char *name;
        int rendererPort;
        bool disabledMeanwhile;
        int16_t powerstate;
    };
    for (const Case &c : {Case{"answering", 0, false, 1}, Case{"silent", silent.port(), true, 0}}) {
        SCOPED_TRACE(c.name);
        Installation in;
        in.rendererPort = c.rendererPort;
        open(in);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        bool disabledMeanwhile = false;
        QObject sampler;
        // Polls whether the window is disabled and records it if so, owned by sampler so the poll
        // ends with this case.
        testsupport::when(
            &sampler, [&] { return !window->isEnabled(); }, [&] { disabledMeanwhile = true; }, 20);
        // probeRenderer returns at once; the test then sees busy held until the attempt ends.
        probeRenderer(*model, window.get());
        // It returns at once and holds the exchange until the attempt ends.
        EXPECT_TRUE(model->busy.busy());
        EXPECT_TRUE(waitUntil([&] { return !model->busy.busy(); }));
        // (An answering renderer leaves it enabled unless the machine stalls
        // the probe; that is not asserted.)
        if (c.disabledMeanwhile) {
            EXPECT_TRUE(disabledMeanwhile);
        }
        EXPECT_TRUE(window->isEnabled());
        EXPECT_EQ(model->powerstate, c.powerstate);
        // The window and model are released per case so the next open() starts from a fresh
        // installation.
        window.reset();
        model.reset();
    }
}

// ---------------------------------------------------------------- monitor

TEST_F(MainWindowTest, ConstructionStartsOnePingPerDeviceInSlotOrder)
{
    // One ping per device, in slot order. The token carries the slot index so a completion can be
    // matched to its device, and the timeout is the config's PingTimeOut of 100.
    open({.projectors = 2, .accessPoint = true});
    ASSERT_EQ(feed.size(), 4u);
    const char *hosts[] = {"127.0.0.10", "127.0.0.11", "127.0.0.1", "127.0.0.4"};
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_TRUE(pinger(slot).outstanding);
        EXPECT_EQ(pinger(slot).requests, 1);
        EXPECT_EQ(pinger(slot).lastHost, hosts[slot]);
        EXPECT_EQ(pinger(slot).lastTimeout, 100);
        EXPECT_EQ(pinger(slot).lastToken.toInt(), slot);
    }
    // A tick while the pings are outstanding starts nothing new.
    window->timerStateRequest_Tick();
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(pinger(slot).requests, 1);
    EXPECT_TRUE(window->timerStateRequest->isActive());
    EXPECT_TRUE(window->timerUpdateSystemState->isActive());
    // Both timers run, but at kNever, so only the explicit ticks in round() drive the monitor.
    EXPECT_EQ(window->timerStateRequest->interval(), kNever);
}

// The power-button table, row by row, as the devices come and go.
TEST_F(MainWindowTest, StateTableRowByRow)
{
    open();
    QPushButton *power = window->buttonPower;

    // Nothing answered yet: the pixel processor counts as down.
    round({kLeave, kLeave, kLeave, kLeave});
    EXPECT_EQ(lookOf(power), ButtonLook::Plain);
    EXPECT_TRUE(power->isEnabled());
    EXPECT_EQ(power->toolTip(), "Pixelprocessor is down.\r\nPress this Button to Power ON");
    expectEnabled({window->panelStartScreen, window->panelBackground, window->buttonBlank,
                   window->buttonMediaControl, window->buttonCalibrationMangement,
                   window->buttonFreeze},
                  false);
    EXPECT_EQ(window->checkBoxPP1->image(), "question");
    EXPECT_EQ(window->checkBoxPP1->toolTip(), "N/A (127.0.0.1)\r\n");
    EXPECT_EQ(window->ProjBoxes[1]->toolTip(), "N/A (127.0.0.11)\r\n");
    EXPECT_EQ(model->powerstate, 0);

    // Everything answers: running.
    bringUp();
    EXPECT_EQ(lookOf(power), ButtonLook::Green);
    EXPECT_EQ(power->toolTip(),
              "System is RUNNING in normal mode\r\nPress Button if you want to Power Off");
    expectEnabled({power, window->panelStartScreen, window->panelBackground, window->buttonBlank,
                   window->buttonMediaControl, window->buttonCalibrationMangement,
                   window->buttonFreeze},
                  true);
    EXPECT_EQ(model->powerstate, 1);
    EXPECT_TRUE(model->PP_alive);
    EXPECT_TRUE(model->NET_alive);
    EXPECT_TRUE(model->PROJECTORS_alive);
    EXPECT_EQ(window->checkBoxPP1->image(), "ok");
    EXPECT_EQ(window->checkBoxPP1->toolTip(), "Power On (127.0.0.1)\r\n");
    EXPECT_EQ(window->checkBoxWLAN->image(), "ok");
    EXPECT_EQ(window->checkBoxWLAN->toolTip(), "Power On (127.0.0.4)\r\n");

    // Running re-enables what other screens disabled in between.
    window->buttonBlank->setEnabled(false);
    window->panelBackground->setEnabled(false);
    round({kUp, kUp, kUp, kUp});
    expectEnabled({window->buttonBlank, window->panelBackground}, true);

    // Projector 2 stops answering: orange, the rest unchanged.
    rounds(11, {kUp, kMiss, kUp, kUp});
    EXPECT_EQ(window->ProjBoxes[1]->image(), "stop");
    EXPECT_EQ(window->ProjBoxes[1]->toolTip(), "Power Off (127.0.0.11)\r\n");
    EXPECT_EQ(lookOf(power), ButtonLook::Orange);
    EXPECT_EQ(power->toolTip(),
              "System is RUNNING in normal mode\r\nPress Button if you want to Power Off");
    EXPECT_EQ(model->powerstate, 1);
    EXPECT_FALSE(model->PROJECTORS_alive);
    expectEnabled({power, window->buttonBlank, window->buttonMediaControl}, true);

    // It answers again: running at once.
    round({kUp, kUp, kUp, kUp});
    EXPECT_EQ(window->ProjBoxes[1]->image(), "ok");
    EXPECT_EQ(lookOf(power), ButtonLook::Green);

    // The pixel processor goes away: power-on is offered.
    rounds(11, {kUp, kUp, kMiss, kUp});
    EXPECT_EQ(window->checkBoxPP1->image(), "stop");
    EXPECT_EQ(lookOf(power), ButtonLook::Plain);
    EXPECT_EQ(model->powerstate, 0);
    EXPECT_TRUE(power->isEnabled());
    expectEnabled({window->panelBackground, window->buttonBlank, window->buttonFreeze}, false);

    // The access point goes away: network dead; Freeze is left alone.
    round({kUp, kUp, kUp, kUp});
    window->buttonFreeze->setEnabled(true);
    // A dead access point turns the button red and disabled. PP_alive also goes false although the
    // pixel processor still answers.
    rounds(11, {kUp, kUp, kUp, kMiss});
    EXPECT_EQ(window->checkBoxWLAN->image(), "stop");
    EXPECT_EQ(lookOf(power), ButtonLook::Red);
    EXPECT_EQ(power->toolTip(), "WLAN Connection is dead...\r\nPlease check network settings");
    EXPECT_EQ(model->powerstate, 0);
    EXPECT_FALSE(model->NET_alive);
    EXPECT_FALSE(model->PP_alive);
    expectEnabled({power, window->panelStartScreen, window->panelBackground, window->buttonBlank,
                   window->buttonMediaControl, window->buttonCalibrationMangement},
                  false);
    EXPECT_TRUE(window->buttonFreeze->isEnabled());
}

// The indicator of one device through a run of missed pings.
TEST_F(MainWindowTest, FailCountersKeepWarnAndDropTheIndicator)
{
    open();
    bringUp();
    // The expected indicator after each miss, traced through the limits in configText: misses 1 to
    // 3 stay "ok", 4 to 10 show "question", and the 11th shows "stop".
    const char *expected[] = {"ok",       "ok",       "ok",       "question",
                              "question", "question", "question", "question",
                              "question", "question", "stop"};
    for (int miss = 1; miss <= 11; ++miss) {
        round({kMiss, kUp, kUp, kUp});
        EXPECT_EQ(window->ProjBoxes[0]->image(), expected[miss - 1]) << "after miss " << miss;
        // The fail counter equals the number of consecutive misses.
        EXPECT_EQ(window->monitor().ping_failcounters[P1], uint32_t(miss));
    }
    // An unknown projector still counts as alive, a down one not.
    EXPECT_FALSE(model->PROJECTORS_alive);
    round({kUp, kUp, kUp, kUp});
    EXPECT_EQ(window->ProjBoxes[0]->image(), "ok");
    EXPECT_EQ(window->monitor().ping_failcounters[P1], 0u);

    // The pixel processor: alive only while it is known to be up.
    rounds(3, {kUp, kUp, kMiss, kUp});
    EXPECT_TRUE(model->PP_alive);
    round({kUp, kUp, kMiss, kUp});
    EXPECT_EQ(window->checkBoxPP1->image(), "question");
    EXPECT_FALSE(model->PP_alive);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Plain);
}

TEST_F(MainWindowTest, WithoutAnAccessPointTheNetworkAlwaysCountsAsAlive)
{
    open({.accessPoint = false});
    // Without an access point there is no fourth slot, and idx_WLAN_AP is -1.
    ASSERT_EQ(feed.size(), 3u); // two projectors and the pixel processor
    EXPECT_EQ(window->monitor().idx_WLAN_AP, -1);
    EXPECT_FALSE(window->labelWLAN->isVisible());
    EXPECT_FALSE(window->checkBoxWLAN->isVisible());
    round({kUp, kUp, kUp});
    EXPECT_FALSE(window->labelWLAN->isVisible());
    EXPECT_FALSE(window->checkBoxWLAN->isVisible());
    EXPECT_TRUE(model->NET_alive);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Green);
    // Losing the pixel processor makes the button plain, but the network still counts as alive
    // because there is no access point to lose.
    rounds(11, {kUp, kUp, kMiss});
    EXPECT_TRUE(model->NET_alive);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Plain);
}

TEST_F(MainWindowTest, PingIntervalZeroMonitorsNothingAfterTheFirstPings)
{
    // With interval 0 neither timer starts. The pings sent by the constructor still go out, but
    // their answers are never evaluated, so indicators stay "question" and the power button has no
    // tooltip.
    open({.pingInterval = 0});
    EXPECT_FALSE(window->timerStateRequest->isActive());
    EXPECT_FALSE(window->timerUpdateSystemState->isActive());
    for (int slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(pinger(slot).requests, 1);
        pinger(slot).complete(true);
    }
    // The 300 ms wait gives any timer time to fire; the request counts show that none did.
    QTest::qWait(300);
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(pinger(slot).requests, 1) << slot;
    EXPECT_EQ(window->checkBoxPP1->image(), "question");
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Plain);
    EXPECT_TRUE(window->buttonPower->toolTip().isEmpty());
    EXPECT_FALSE(window->buttonMediaControl->isEnabled());
}

TEST_F(MainWindowTest, TheTimersDriveTheMonitorAtThePingInterval)
{
    // A 20 ms interval drives both timers for real. autoAnswer answers every new ping, so the
    // button turns green on its own.
    open({.pingInterval = 20});
    EXPECT_EQ(window->timerStateRequest->interval(), 20);
    EXPECT_EQ(window->timerUpdateSystemState->interval(), 20);
    for (int slot = 0; slot < 4; ++slot) {
        pinger(slot).autoAnswer = true;
        pinger(slot).complete(true);
    }
    EXPECT_TRUE(waitUntil([&] { return lookOf(window->buttonPower) == ButtonLook::Green; }));
    // Three requests to the pixel processor show that the timers keep pinging.
    EXPECT_TRUE(waitUntil([&] { return pinger(PP).requests >= 3; }));
    // Once the access point's pings go unanswered, the button reaches red within the wait.
    pinger(AP).autoAnswer = false;
    EXPECT_TRUE(waitUntil([&] { return lookOf(window->buttonPower) == ButtonLook::Red; }));
}

TEST_F(MainWindowTest, APingThatCannotStartIsLoggedOnceAndTriedAgain)
{
    testsupport::LogCapture log;
    open();
    round({kUp, kUp, kUp, kUp});
    // throwOnStart makes the start of P2's next ping throw.
    pinger(P2).throwOnStart = true;
    // P2's outstanding ping is answered here, and the tick after it tries a new start that throws.
    round({kUp, kUp, kUp, kUp}); // P2's next start throws
    // P2 has no outstanding ping after the failed start, so it is left. Each of these ticks
    // retries the start, yet the warning appears once in the log.
    round({kUp, kLeave, kUp, kUp});
    round({kUp, kLeave, kUp, kUp});
    EXPECT_EQ(log.countWarnings("Exception in async_ping: start refused by the test"), 1);
    EXPECT_EQ(window->ProjBoxes[1]->image(), "ok") << "the indicator keeps its state";
    pinger(P2).throwOnStart = false;
    // With starts allowed again, one tick starts P2's ping; the missed round after it counts one
    // failure.
    window->timerStateRequest_Tick();
    EXPECT_TRUE(pinger(P2).outstanding);
    round({kUp, kMiss, kUp, kUp});
    EXPECT_EQ(window->monitor().ping_failcounters[P2], 1u);
}

TEST_F(MainWindowTest, ACompletionWithoutAReplyIsLoggedAndChangesNothing)
{
    testsupport::LogCapture log;
    open();
    bringUp();
    // The callback gets no reply: a warning is logged, the counter and state stay unchanged, and
    // ping_RUNNING is cleared.
    ASSERT_TRUE(pinger(PP).completeWithoutReply());
    EXPECT_TRUE(log.hasWarning("Exception in ping_async_Callback: the request was cancelled"));
    EXPECT_EQ(window->monitor().ping_failcounters[PP], 0u);
    EXPECT_EQ(window->monitor().deviceButtonState[PP], 1);
    EXPECT_FALSE(window->monitor().ping_RUNNING[PP]);
    window->timerStateRequest_Tick();
    // ping_RUNNING false lets the next tick start a new ping for the slot.
    EXPECT_TRUE(pinger(PP).outstanding) << "the slot is pinged again";
}

// What the operator sees: the power button painted in its colour (also when
// disabled) and the state in words. With PANORYX_SCREENSHOT_DIR set, the
// window of each state is saved there.
TEST_F(MainWindowTest, PowerButtonColourAndStateCaptionAreDrawn)
{
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    const QString shots = qEnvironmentVariable("PANORYX_SCREENSHOT_DIR");
    auto check = [&](const char *name, int hue, bool saturated, const char *caption) {
        SCOPED_TRACE(name);
        const QImage image = window->buttonPower->grab().toImage();
        // The sample is six pixels in from the left at mid height, inside the painted face. Hue
        // 120 is green, 39 orange and 0 red, each within 12 degrees. The plain look must be nearly
        // grey, with saturation under 60.
        const QColor colour = image.pixelColor(6, image.height() / 2);
        if (saturated) {
            EXPECT_GT(colour.hsvSaturation(), 150) << colour.name().toStdString();
            EXPECT_NEAR(colour.hsvHue(), hue, 12) << colour.name().toStdString();
        } else {
            EXPECT_LT(colour.hsvSaturation(), 60) << colour.name().toStdString();
        }
        EXPECT_EQ(window->labelSystemStateText->text(), caption);
        if (!shots.isEmpty())
            window->grab().save(shots + QStringLiteral("/state-%1.png").arg(name));
    };
    round({kLeave, kLeave, kLeave, kLeave});
    check("off", 0, false, "The pixel processor is off.\nPress Power to switch on.");
    bringUp();
    check("running", 120, true, "The system is running.");
    rounds(11, {kUp, kMiss, kUp, kUp});
    check("projector-down", 39, true, "Running, but a projector\ndoes not answer.");
    rounds(11, {kUp, kUp, kUp, kMiss});
    check("network-dead", 0, true, "The WLAN connection is dead.\nPlease check the network.");
    // The dead-network look is checked on a disabled button, so the colour must survive the
    // disabled state.
    EXPECT_FALSE(window->buttonPower->isEnabled());
    // The access point comes back, then eleven misses take the pixel processor off, so powerstate
    // is 0 and the power click starts a boot.
    round({kUp, kUp, kUp, kUp});        // the access point is back
    rounds(11, {kUp, kUp, kMiss, kUp}); // the pixel processor goes off
    ASSERT_EQ(model->powerstate, 0);
    click(window->buttonPower);
    // The pixel processor's ping stays open after the click, so the round shows the boot state and
    // its caption.
    round({kUp, kUp, kLeave, kUp});
    check("booting", 39, true, "The system is starting.\nPlease wait.");
}

// A log file that cannot take its lines (here /dev/full, which answers every
// write with "no space left"): the state panel says so, in its own words,
// painted, also when the line was logged on another thread; once a line
// reaches a file again the note goes.
TEST_F(MainWindowTest, ALogFileThatIsNotWrittenIsShownInTheStatePanel)
{
    // Skipped where /dev/full does not exist, since no other file here refuses writes this way.
    if (!std::filesystem::exists("/dev/full"))
        GTEST_SKIP() << "this system has no /dev/full";
    open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QLabel *note = window->labelLogState;
    ASSERT_NE(note, nullptr);
    EXPECT_FALSE(note->isVisible());
    const QImage before = window->PanelState->grab().toImage();

    crSetLogFile("/dev/full");
    // The warning is logged on a joined thread, so the note must arrive from a line written off
    // the GUI thread.
    std::thread([] { crWarning("a line on another thread"); }).join();
    crWarning("a second line");
    ASSERT_TRUE(testsupport::waitUntil([&] { return note->isVisible(); }));
    // The note names the file by its base name "full", followed by the system text for ENOSPC.
    EXPECT_EQ(note->text().toStdString(),
              "The log file full is not being written: " + std::string(std::strerror(ENOSPC)));
    QApplication::processEvents();
    const QImage after = window->PanelState->grab().toImage();
    const QRect area = note->geometry();
    // Counts warm pixels inside the note's area: red above 200, green above 120, blue below 160.
    // More than 20 of them show that the note is painted and not only visible.
    int warm = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = after.pixelColor(x, y);
            warm += c.red() > 200 && c.green() > 120 && c.blue() < 160 ? 1 : 0;
        }
    EXPECT_GT(warm, 20) << "the note is not painted";
    EXPECT_NE(before, after);

    // A line that reaches a real file clears the note. The log is then set back to the relative
    // panoryx.log, which lands in the scratch directory during the test.
    crSetLogFile((dir_.path() / "panoryx.log").string());
    crInfo("written again");
    EXPECT_TRUE(testsupport::waitUntil([&] { return !note->isVisible(); }));
    crSetLogFile("panoryx.log");
}

// ---------------------------------------------------------------- power-on

TEST_F(MainWindowTest, PowerOnThroughTheSerialProxySendsTheSequence)
{
    startSim();
    // With WakeOnLAN off, power-on goes through the serial proxy, and the simulator records the
    // codes in order.
    open({.wakeOnLan = false});
    round({kLeave, kLeave, kLeave, kLeave});
    ASSERT_EQ(model->powerstate, 0);
    click(window->buttonPower);
    // powerstate 2 is the boot state: orange and disabled, start screen and screen buttons
    // enabled, background disabled.
    EXPECT_EQ(model->powerstate, 2);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Orange);
    EXPECT_FALSE(window->buttonPower->isEnabled());
    EXPECT_TRUE(window->panelStartScreen->isEnabled());
    EXPECT_FALSE(window->panelBackground->isEnabled());
    expectEnabled(
        {window->buttonBlank, window->buttonMediaControl, window->buttonCalibrationMangement},
        true);
    // bootstarttime is set at the click; the boot limit is measured from it.
    EXPECT_LE(model->bootstarttime.msecsTo(QDateTime::currentDateTime()), 60000);
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{0, 4, 18, 160, 170, 171}));
    EXPECT_TRUE(codes("color").empty());
    EXPECT_EQ(dialogs.count(), 0);

    // During boot a round with no answers keeps the booting tooltip and the button disabled.
    round({kLeave, kLeave, kLeave, kLeave});
    EXPECT_EQ(window->buttonPower->toolTip(), "System is BOOTING.\r\nPlease wait.");
    EXPECT_FALSE(window->buttonPower->isEnabled());
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Orange);
}

TEST_F(MainWindowTest, PowerOnByWakeOnLanWakesThePixelProcessorThenTheCustomers)
{
    // A local UDP socket stands in for the broadcast target; its port becomes WakeOnLANPort and
    // the target is 127.0.0.1.
    QUdpSocket receiver;
    ASSERT_TRUE(receiver.bind(QHostAddress::LocalHost, 0));
    startSim();
    open({.wakeOnLan = true, .wakeOnLanPort = receiver.localPort()});
    round({kLeave, kLeave, kLeave, kLeave});
    click(window->buttonPower);
    EXPECT_EQ(model->powerstate, 2);
    std::vector<QByteArray> packets;
    EXPECT_TRUE(waitUntil([&] {
        while (receiver.hasPendingDatagrams()) {
            QByteArray datagram(int(receiver.pendingDatagramSize()), 0);
            receiver.readDatagram(datagram.data(), datagram.size());
            packets.push_back(datagram);
        }
        return packets.size() >= 3;
    }));
    ASSERT_EQ(packets.size(), 3u);
    // The MACs are the config's CVMAC followed by its two CustomerMacs, and the packets must
    // arrive in that order.
    const std::vector<uint8_t> macs[] = {{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C},
                                         {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0D},
                                         {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0E}};
    for (size_t i = 0; i < 3; ++i) {
        const auto expected = makeWakeOnLanPacket(macs[i]);
        EXPECT_EQ(packets[i],
                  QByteArray(reinterpret_cast<const char *>(expected.data()), int(expected.size())))
            << "packet " << i;
    }
    // Wake-on-LAN replaces the serial sequence entirely.
    EXPECT_TRUE(codes("serial").empty());
}

// Power-on pressed; the pixel processor answers while a projector stays down:
// orange and disabled until the boot time is over, then on (still orange).
TEST_F(MainWindowTest, BootEndsAfterTheLimitWithAProjectorDown)
{
    startSim();
    open();
    round({kLeave, kLeave, kLeave, kLeave});
    click(window->buttonPower);
    ASSERT_EQ(model->powerstate, 2);
    // Projector 2 never answers; 20 s into the boot the pixel processor does.
    rounds(11, {kUp, kMiss, kLeave, kUp});
    EXPECT_EQ(window->ProjBoxes[1]->image(), "stop");
    // Moving bootstarttime back simulates elapsed boot time. At 20 s with the pixel processor up
    // but a projector down, the boot is still on.
    model->bootstarttime = QDateTime::currentDateTime().addSecs(-20);
    round({kUp, kMiss, kUp, kUp});
    EXPECT_EQ(model->powerstate, 2);
    EXPECT_FALSE(window->buttonPower->isEnabled());
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Orange);
    // More than 30 s after the press.
    model->bootstarttime = QDateTime::currentDateTime().addSecs(-31);
    round({kUp, kMiss, kUp, kUp});
    EXPECT_EQ(model->powerstate, 1);
    EXPECT_TRUE(window->buttonPower->isEnabled());
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Orange);
}

// The shortened boot limit, waited for: the pixel processor never comes.
TEST_F(MainWindowTest, ABootWithoutThePixelProcessorEndsOffAfterTheShortenedLimit)
{
    // A 200 ms limit lets the test wait for the end of the boot rather than shift bootstarttime.
    powerTimings().bootLimitMs = 200;
    startSim();
    open();
    round({kLeave, kLeave, kLeave, kLeave});
    click(window->buttonPower);
    ASSERT_EQ(model->powerstate, 2);
    EXPECT_TRUE(waitUntil([&] {
        // The update tick runs on every poll, since at kNever nothing else evaluates the boot
        // limit.
        window->timerUpdateSystemState_Tick();
        return window->buttonPower->isEnabled();
    }));
    EXPECT_EQ(model->powerstate, 0);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Plain);
    EXPECT_EQ(window->buttonPower->toolTip(),
              "Pixelprocessor is down.\r\nPress this Button to Power ON");
}

TEST_F(MainWindowTest, AllDevicesUpDuringBootEndTheBootAtOnce)
{
    startSim();
    open();
    round({kLeave, kLeave, kLeave, kLeave});
    click(window->buttonPower);
    // All four devices answering ends the boot at once, without waiting for the limit.
    bringUp();
    EXPECT_EQ(model->powerstate, 1);
    EXPECT_TRUE(window->buttonPower->isEnabled());
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Green);
}

TEST_F(MainWindowTest, AccessPointDownDuringBootEndsTheBoot)
{
    startSim();
    open();
    bringUp();
    // Eleven misses take the pixel processor off first, so the click is a power-on.
    rounds(11, {kUp, kUp, kMiss, kUp}); // the pixel processor is off
    ASSERT_EQ(model->powerstate, 0);
    click(window->buttonPower);
    ASSERT_EQ(model->powerstate, 2);
    // During boot only the access point is missed. Ten misses are within MaxFailCount, so the boot
    // goes on; the eleventh ends it with the red, disabled network-dead look.
    rounds(10, {kLeave, kLeave, kLeave, kMiss});
    EXPECT_EQ(model->powerstate, 2) << "10 misses are not yet down";
    round({kLeave, kLeave, kLeave, kMiss});
    EXPECT_EQ(model->powerstate, 0);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Red);
    EXPECT_FALSE(window->buttonPower->isEnabled());
}

// ---------------------------------------------------------------- power-off

TEST_F(MainWindowTest, PowerOffDeclinedSendsNothingButLeavesTheFreeze)
{
    startSim();
    writeShutdownScript();
    // Powerstate 1 makes the click a power-off. arm 1 is the BeamerARM setting; the shutdown
    // script is in place to show that it stays unrun.
    open({.arm = 1}, 1);
    bringUp();
    // Freeze is on before the click, so the test can show that a declined shutdown still clears
    // it.
    model->freezeState = 1;
    dialogs.answer(DialogResult::No);
    click(window->buttonPower);
    ASSERT_EQ(dialogs.count(), 1);
    const RecordedDialog box = dialogs.dialogs()[0];
    EXPECT_EQ(box.caption, "Shutdown Request");
    EXPECT_EQ(box.text, "Shutdown Projectors and Pixelprocessor?");
    EXPECT_EQ(box.buttons, DialogButtons::YesNo);
    EXPECT_EQ(model->powerstate, 1);
    EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Green);
    EXPECT_TRUE(window->buttonMediaControl->isEnabled());
    EXPECT_EQ(model->freezeState, 0);
    // The freeze is released through one renderer exchange whose first number is 0, even though
    // the shutdown was declined.
    const auto renderer = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(renderer.size(), 1u);
    EXPECT_EQ(renderer[0].code, 70);
    EXPECT_EQ(renderer[0].number(1), 0);
    EXPECT_TRUE(codes("serial").empty());
    EXPECT_TRUE(codes("color").empty());
    EXPECT_FALSE(scriptRan());
}

// What the power-off sends per "BeamerARM" setting, in order.
TEST_F(MainWindowTest, PowerOffPerArmSetting)
{
    struct Case {
        int arm;
        std::vector<int64_t> serial, color;
        bool safetyTimer;
    };
    // The expected serial and colour codes and the safety timer per BeamerARM value. Only setting
    // 2 starts the timer; its default interval is 180000 ms.
    const Case cases[] = {
        {0, {2, 1}, {}, false},
        {1, {2}, {10, 13}, false},
        {2, {2}, {10}, true},
    };
    startSim();
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "BeamerARM " << c.arm);
        window.reset();
        feed.reset();
        // The simulator's event lists persist across cases, so earlier codes are skipped by count.
        const size_t serialBefore = sim.events("serial").size();
        const size_t colorBefore = sim.events("color").size();
        open({.arm = c.arm}, 1);
        bringUp();
        click(window->buttonPower);
        EXPECT_EQ(dialogs.count(), 1);
        dialogs.clear();
        // After a confirmed power-off powerstate is 0 at once, the button shows orange and the
        // screens are disabled.
        EXPECT_EQ(model->powerstate, 0);
        EXPECT_EQ(lookOf(window->buttonPower), ButtonLook::Orange);
        expectEnabled({window->panelStartScreen, window->panelBackground, window->buttonBlank,
                       window->buttonMediaControl, window->buttonCalibrationMangement},
                      false);
        EXPECT_EQ(codes("serial", serialBefore), c.serial);
        EXPECT_EQ(codes("color", colorBefore), c.color);
        EXPECT_EQ(window->timerARMSafety->isActive(), c.safetyTimer);
        // The interval is checked even where the timer is inactive, so every setting configures
        // the same default.
        EXPECT_EQ(window->timerARMSafety->interval(), 180000);
    }
}

// "BeamerARM" 2: the delayed proxy command follows once, after the (here
// shortened) safety interval, also while a box is open elsewhere.
TEST_F(MainWindowTest, DelayedProjectorCommandFollowsOnce)
{
    // A 150 ms safety interval lets the delayed command arrive within the wait.
    powerTimings().armSafetyIntervalMs = 150;
    startSim();
    open({.arm = 2}, 1);
    bringUp();
    click(window->buttonPower);
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{2}));
    ASSERT_TRUE(window->timerARMSafety->isActive());
    EXPECT_EQ(window->timerARMSafety->interval(), 150);
    EXPECT_TRUE(waitUntil([&] { return codes("serial").size() == 2; }));
    // The timer's single shot adds command 14 after command 2.
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{2, 14}));
    EXPECT_FALSE(window->timerARMSafety->isActive()) << "it fires once";
    // Another 400 ms passes, more than twice the interval, to show that no second command follows.
    QTest::qWait(400);
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{2, 14}));
}

// Closing the window before that command has gone out does not lose it: the
// close waits out the safety interval, then sends it, once.
TEST_F(MainWindowTest, ClosingBeforeTheDelayedProjectorCommandStillSendsIt)
{
    // A 1000 ms interval leaves time to try clicks and closes while the close waits.
    powerTimings().armSafetyIntervalMs = 1000;
    startSim();
    open({.arm = 2}, 1);
    bringUp();
    click(window->buttonPower);
    ASSERT_TRUE(window->timerARMSafety->isActive());
    // The close stops the timer and holds the busy guard while it waits out the rest of the
    // interval itself.
    window->close();
    // The window stays while it waits and starts nothing meanwhile: not a
    // power click, not another close.
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->timerARMSafety->isActive());
    EXPECT_TRUE(model->busy.busy());
    // A power click, a close event sent as from the title bar, and a second close are all tried
    // while busy; none adds a command or ends the wait early.
    QTest::mouseClick(window->buttonPower, Qt::LeftButton);
    QCloseEvent byTitleBar;
    QApplication::sendEvent(window->windowHandle(), &byTitleBar);
    window->close();
    EXPECT_TRUE(waitUntil([&] { return !window->isVisible(); }));
    EXPECT_FALSE(model->busy.busy());
    const auto serial = sim.events("serial");
    ASSERT_EQ(codes("serial"), (std::vector<int64_t>{2, 14}));
    // Not before the safety interval (the timer started after command 2).
    EXPECT_GE(serial[1].time - serial[0].time, 950);
    QTest::qWait(300);
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{2, 14}));
}

TEST_F(MainWindowTest, TheShutdownScriptRunsOnlyWhenCommandTwoAnswersZero)
{
    struct Case {
        std::vector<std::string> faults;
        bool runs;
    };
    // Fault rules change the proxy's reply to command 2: the script runs only on the reply 0.
    const Case cases[] = {
        {{}, true},                     // the proxy answers 0
        {{"serial:2:answer=5"}, false}, // another answer
        {{"serial:2:silent"}, false},   // no answer at all: -1
    };
    startSim();
    writeShutdownScript();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.faults.empty() ? "answer 0" : c.faults[0]);
        window.reset();
        feed.reset();
        // The marker from the previous case is removed, so each case judges only its own run.
        std::filesystem::remove(dir_.path() / "script-ran.txt");
        // setFaults replaces the simulator's rules between cases without restarting it.
        ASSERT_TRUE(sim.setFaults(c.faults));
        open({.arm = 0}, 1);
        bringUp();
        click(window->buttonPower);
        EXPECT_EQ(scriptRan(), c.runs);
        EXPECT_EQ(model->powerstate, 0);
    }
}

TEST_F(MainWindowTest, WithoutAProxyTheScriptRunsAfterTheCommunicationError)
{
    writeShutdownScript();
    // Without a simulator the proxy port is "1", so the command fails. The communication error box
    // is shown and the script still runs.
    open({.arm = 0}, 1); // nothing listens on the proxy port
    bringUp();
    click(window->buttonPower);
    EXPECT_TRUE(scriptRan());
    EXPECT_TRUE(dialogs.contains(
        "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network "
        "is up and the net2serial command proxy is started!"));
}

TEST_F(MainWindowTest, PowerOffShutsTheTrackingSystemDown)
{
    startSim();
    open({.arm = 1, .tracking = true}, 1);
    ASSERT_NE(window->trackingClient(), nullptr);
    bringUp();
    click(window->buttonPower);
    const auto tracking = sim.waitForEvents("tracking", 1);
    ASSERT_EQ(tracking.size(), 1u);
    // The tracking system gets a shutdown command as text on its command port.
    EXPECT_EQ(tracking[0].text(0), "dtrack 2 system shutdown");
    // A successful tracking shutdown adds no box of its own.
    EXPECT_EQ(dialogs.count(), 1) << "only the shutdown question";
}

TEST_F(MainWindowTest, AFailedTrackingShutdownIsReported)
{
    // An error reply from the tracking system makes the second recorded box a communication error.
    startSim({"tracking:answer=dtrack2 err 5"});
    open({.arm = 1, .tracking = true}, 1);
    bringUp();
    click(window->buttonPower);
    ASSERT_EQ(dialogs.count(), 2);
    const RecordedDialog box = dialogs.dialogs()[1];
    EXPECT_EQ(box.caption, "Communication Error (DTrack Shutdown)");
    EXPECT_EQ(box.text,
              "System is not able to shutdown DTrack!\n\nPlease make sure that the network is up!");
}

TEST_F(MainWindowTest, WithoutATrackingAddressNoClientExists)
{
    open({.tracking = false});
    EXPECT_EQ(window->trackingClient(), nullptr);
}

// ---------------------------------------------------------------- screens, closing

TEST_F(MainWindowTest, ScreenButtonsSwitchOnlyWhileThePixelProcessorIsAlive)
{
    startSim();
    open();
    // The font is saved so the test can show that turning plain again does not change it.
    const QFont font = window->buttonMediaControl->font();
    // The button is disabled before any round, so the click does nothing and the start screen
    // stays.
    click(window->buttonMediaControl); // disabled and not alive: nothing
    EXPECT_TRUE(window->panelStartScreen->isVisible());
    bringUp();
    click(window->buttonMediaControl);
    EXPECT_FALSE(window->panelStartScreen->isVisible());
    EXPECT_TRUE(window->panelBackground->isVisible());
    EXPECT_TRUE(window->panelMediaControl->isVisible());
    EXPECT_TRUE(window->groupBoxControls->isVisible());
    EXPECT_EQ(lookOf(window->buttonMediaControl), ButtonLook::Green);
    const QString shots = qEnvironmentVariable("PANORYX_SCREENSHOT_DIR");
    // Screens are saved only when the screenshot directory variable is set.
    if (!shots.isEmpty())
        window->grab().save(shots + QStringLiteral("/screen-media-control.png"));
    // Switching screens hides the previous panel and its controls, and the green look moves to the
    // new button.
    click(window->buttonCalibrationMangement);
    EXPECT_TRUE(window->panelKalibManager->isVisible());
    EXPECT_FALSE(window->panelMediaControl->isVisible());
    EXPECT_FALSE(window->groupBoxControls->isVisible());
    EXPECT_EQ(lookOf(window->buttonMediaControl), ButtonLook::Plain);
    EXPECT_EQ(window->buttonMediaControl->font(), font) << "plain again keeps its font";
    EXPECT_EQ(lookOf(window->buttonCalibrationMangement), ButtonLook::Green);
    if (!shots.isEmpty())
        window->grab().save(shots + QStringLiteral("/screen-calibration.png"));
}

TEST_F(MainWindowTest, ClosingStopsTheMonitorAndEndsTheProgram)
{
    open();
    QSignalSpy lastClosed(qApp, &QGuiApplication::lastWindowClosed);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The program's loop as start-up runs it: closing the window ends it (a
    // guard ends it otherwise, with another status).
    QTimer::singleShot(0, window.get(), [&] { window->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(1); });
    guard.start(20000);
    // Status 0 shows the loop ended because the last window closed, not because of the guard.
    EXPECT_EQ(QApplication::exec(), 0);
    guard.stop();
    EXPECT_FALSE(window->isVisible());
    // Closing stops both monitor timers and hides the tray icon.
    EXPECT_FALSE(window->timerStateRequest->isActive());
    EXPECT_FALSE(window->timerUpdateSystemState->isActive());
    EXPECT_FALSE(window->notifyIconTaskBar->isVisible());
    EXPECT_EQ(lastClosed.count(), 1);
}

// ---------------------------------------------------------------- projector limit

TEST_F(MainWindowTest, MoreThanEightProjectorsAreRefused)
{
    // 8 is the limit and 9 just over it. The installation is built without a window, since
    // acceptsProjectorCount decides before any window exists.
    for (int projectors : {8, 9}) {
        SCOPED_TRACE(projectors);
        dialogs.clear();
        const auto path = dir_.path() / "calinput.cfg";
        testsupport::writeFile(path, configText({.projectors = projectors}));
        panoryx installation(path.string().c_str());
        const bool accepted = acceptsProjectorCount(installation);
        EXPECT_EQ(accepted, projectors <= 8);
        EXPECT_EQ(dialogs.count(), projectors <= 8 ? 0 : 1);
        // A refused count gets exactly one box, captioned "Notification", naming the configured
        // count and the limit.
        if (!accepted) {
            EXPECT_EQ(dialogs.dialogs()[0].text,
                      "Please check the config file: it names 9 projectors, but this console "
                      "can watch at most 8.");
            EXPECT_EQ(dialogs.dialogs()[0].caption, "Notification");
        }
    }
}

} // namespace
