/*
 * Sets up each screen test against the simulator. SetUp starts the simulated processes; open()
 * writes a calinput.cfg pointing at the simulator's ports, builds the model and a FrameWindow
 * holding the shared controls, and places the screens in it. Tests drive buttons with click() or
 * run(), which wait in settle() until the model's busy flag clears and its device thread is idle.
 * Event queries (renderer, since, codesSince) count from per-service marks taken by mark(), and a
 * flush request run on the device thread makes the renderer's log complete. TearDown destroys the
 * window before the model and restores the network inactivity limit.
 */
#include "ScreenFixture.h"

#include <QtWait.h>

#include <thread>

#include <chrono>

#include <atomic>

#include <crutil/crutil.h>

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

namespace screentest {

using testsupport::SimEvent;

namespace {

// The object name is what click() and expectEnabled() print when a check fails.
QPushButton *frameButton(const char *name, const char *text, QWidget *parent)
{
    auto *button = new QPushButton(QString::fromLatin1(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

QFrame *framePanel(const char *name, QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QString::fromLatin1(name));
    return panel;
}

} // namespace

std::array<std::optional<Preset>, 8> demoPresets()
{
    return {Preset{"Full Wall", "fullwall"},     Preset{"Split Left/Right", "split_lr"},
            Preset{"Left Half", "left_half"},    Preset{"Right Half", "right_half"},
            Preset{"Picture In Picture", "pip"}, Preset{"Presentation", "presentation"},
            Preset{"Video Mono", "video_mono"},  Preset{"Training", "training"}};
}

// The window is the parent of every widget and the timer made here, so destroying host deletes
// them all.
FrameWindow::FrameWindow()
{
    setObjectName(QStringLiteral("FrameWindow"));
    resize(1180, 760);
    auto *top = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    frame.window = this;
    frame.buttonPower = frameButton("buttonPower", "Power", this);
    frame.buttonBlank = frameButton("buttonBlank", "Blank", this);
    frame.buttonFreeze = frameButton("buttonFreeze", "Freeze", this);
    frame.buttonMediaControl = frameButton("buttonMediaControl", "Media Control", this);
    frame.buttonCalibrationMangement =
        frameButton("buttonCalibrationMangement", "Calibration", this);
    for (QPushButton *button : {frame.buttonPower, frame.buttonBlank, frame.buttonFreeze,
                                frame.buttonMediaControl, frame.buttonCalibrationMangement})
        left->addWidget(button);
    left->addStretch(1);
    top->addLayout(left);

    auto *work = new QGridLayout;
    frame.panelStartScreen = framePanel("panelStartScreen", this);
    work->addWidget(frame.panelStartScreen, 0, 0);
    frame.panelBackground = framePanel("panelBackground", this);
    auto *screens = new QGridLayout(frame.panelBackground);
    frame.panelMediaControl = framePanel("panelMediaControl", frame.panelBackground);
    frame.panelKalibManager = framePanel("panelKalibManager", frame.panelBackground);
    frame.panelPictureViewer = framePanel("panelPictureViewer", frame.panelBackground);
    // The start screen and the background share cell 0,0 of the work grid, and the three screen
    // panels share cell 0,0 inside the background, so visibility alone decides which one shows.
    for (QWidget *panel :
         {frame.panelMediaControl, frame.panelKalibManager, frame.panelPictureViewer})
        screens->addWidget(panel, 0, 0);
    frame.groupBoxControls = new QGroupBox(QStringLiteral("Controls"), frame.panelBackground);
    frame.groupBoxControls->setObjectName(QStringLiteral("groupBoxControls"));
    new QVBoxLayout(frame.groupBoxControls);
    screens->addWidget(frame.groupBoxControls, 0, 1);
    work->addWidget(frame.panelBackground, 0, 0);
    top->addLayout(work, 1);

    // Only the start screen shows at first; inside the hidden background the media-control panel
    // is the one left visible.
    frame.panelBackground->setVisible(false);
    frame.panelKalibManager->setVisible(false);
    frame.panelPictureViewer->setVisible(false);

    // The slideshow timer gets a 10000 ms interval but is not started here.
    frame.timerpictureViewerDiashow = new QTimer(this);
    frame.timerpictureViewerDiashow->setObjectName(QStringLiteral("timerpictureViewerDiashow"));
    frame.timerpictureViewerDiashow->setInterval(10000);
}

// A button without a "look" property reads as 0, so it reports the ButtonLook whose value is 0.
ButtonLook lookOf(QAbstractButton *button)
{
    return static_cast<ButtonLook>(button->property("look").toInt());
}

void ScreensTest::SetUp()
{
    // A reply the console waits for in vain should fail the test soon.
    previousInactivityLimit_ = crNetInactivityLimit();
    // The limit is set through a free function, not on an object, so the old value is kept and
    // restored in TearDown.
    crNetSetInactivityLimit(5000);
    ASSERT_TRUE(sim.start()) << sim.lastError();
}

void ScreensTest::TearDown()
{
    // This runs before model.reset() because the screens were built from *model.
    host.reset(); // the screens are children of the window
    // The screens were deleted with the window, so only the pointer is cleared.
    screens = nullptr;
    model.reset();
    crNetSetInactivityLimit(previousInactivityLimit_);
}

std::string ScreensTest::configText(const Installation &in) const
{
    std::string text = "[config 0]\nprojectors = u 1\n";
    // The default wallRes writes "wall_res = d 3840 1080"; an empty one writes no wall_res line.
    if (!in.wallRes.empty())
        text += "wall_res = d " + in.wallRes + "\n";
    text += "[frontend 0]\n";
    text += "ToggleStereo = u " + in.toggleStereo + "\n";
    text += "ToggleViewMode = u " + in.toggleViewMode + "\n";
    text += "PresetSwitchWithBlank = u " + std::to_string(in.presetSwitchWithBlank) + "\n";
    text += "PingInterval = u 0\nNetworkTimeOut = u 5000\n";
    text += "ProjectorIPs = s \"127.0.0.2\"\n";
    text += "CVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n";
    // The ports come from the running simulator, so SetUp must have started sim before this is
    // called.
    text += "CalViewPort = u " + sim.portText("renderer") + "\n";
    text += "CalUtilPort = u " + sim.portText("calibration") + "\n";
    text += "SerialProxyPort = u " + sim.portText("serial") + "\n";
    text += "ColorControlPort = u " + sim.portText("color") + "\n";
    text += "CalibPIN = s \"" + in.calibPin + "\"\n";
    text += "SavePresetsPIN = s \"" + in.savePresetsPin + "\"\n";
    text += "PictureViewerPath_2D = s \"pictures/2d/\"\n";
    text += "PictureViewerPath_3D = s \"pictures/3d/\"\n";
    text += "PictureViewer_Is_3D = u " + std::to_string(in.pictureViewerIs3D) + "\n";
    // A slot holding {"Full Wall", "fullwall"} at index 0 adds ViewConfigDesc0 = s "Full Wall" and
    // ViewConfig0 = s "fullwall". An empty slot adds nothing, and a preset without viewConfig adds
    // only its ViewConfigDesc line.
    for (size_t slot = 0; slot < in.presets.size(); ++slot) {
        if (!in.presets[slot])
            continue;
        const std::string n = std::to_string(slot);
        text += "ViewConfigDesc" + n + " = s \"" + in.presets[slot]->description + "\"\n";
        if (in.presets[slot]->viewConfig)
            text += "ViewConfig" + n + " = s \"" + *in.presets[slot]->viewConfig + "\"\n";
    }
    text += "[projector 1]\nresolution = u 1920 1080\n";
    return text;
}

void ScreensTest::makeModel(const Installation &in)
{
    const auto path = dir.path() / "calinput.cfg";
    testsupport::writeFile(path, configText(in));
    model = std::make_unique<panoryx>(path.string().c_str());
    // model->cf must be non-null before the fields below are set.
    ASSERT_NE(model->cf, nullptr);
    model->PP_alive = true;
    model->currentDirectory = dir.str();
}

void ScreensTest::open(const Installation &in)
{
    makeModel(in);
    host = std::make_unique<FrameWindow>();
    // frame_ is a copy of the window's ConsoleFrame; the screens are built from it and the tests
    // click through it.
    frame_ = host->frame;
    screens = new Tessary::ConsoleScreens(*model, frame_, host.get());
    host->show();
    // Marking after the screens are built keeps their start-up traffic out of every later event
    // query.
    mark();
}

void ScreensTest::click(QAbstractButton *button)
{
    // A hidden or disabled button fails here with its object name, before any click is sent.
    ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString() << " is not shown";
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
}

void ScreensTest::run(exchange::Task<void> task)
{
    // startHolding fails while model->busy is already held, which is reported as another exchange
    // running.
    ASSERT_TRUE(exchange::startHolding(model->busy, host.get(), std::move(task)))
        << "another exchange runs";
    settle();
}

void ScreensTest::settle()
{
    // The click returns at once; its exchange goes on in the event loop and
    // on the device thread.
    if (!model)
        return;
    // Before open() there is no model and nothing to wait for. Otherwise it waits up to 120000 ms
    // until the busy flag is clear and the device thread is idle at the same time.
    ASSERT_TRUE(testsupport::waitUntil(
        [this] { return !model->busy.busy() && model->device.idle(); }, 120000))
        << "the exchange did not end";
}

void ScreensTest::expectEnabled(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        EXPECT_EQ(widget->isEnabled(), enabled) << widget->objectName().toStdString();
}

QPushButton *ScreensTest::preset(int number)
{
    // number is 1-based: preset(1) is presetButtons[0], so number must be at least 1.
    return media().presetButtons[static_cast<size_t>(number - 1)];
}

void ScreensTest::mark()
{
    // The renderer is flushed first so its count covers everything the console has sent so far;
    // the other services are counted as logged.
    if (model)
        flushRenderer();
    for (const char *service : {"renderer", "calibration", "serial"})
        marks_[service] = sim.events(service).size();
}

void ScreensTest::onDevice(const std::function<void()> &job)
{
    // The test waits; the console's own exchanges never do.
    std::atomic<bool> done{false};
    // job and done are captured by reference, which holds because this function does not return
    // until done is set.
    model->device.post([&job, &done] {
        job();
        done = true;
    });
    // Polls every millisecond instead of running the event loop, so queued Qt events wait until
    // the job is done.
    while (!done)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ScreensTest::flushRenderer()
{
    // The renderer answers only after it has logged what came before.
    onDevice([this] {
        // Queued on the device thread behind any console exchange already there; the reply arrives
        // only after the renderer has logged every earlier command.
        model->send_U4(CALVIEW, CalviewCommand::Flush);
        model->read_U4(CALVIEW);
    });
}

std::vector<SimEvent> ScreensTest::renderer()
{
    flushRenderer();
    std::vector<SimEvent> out;
    const auto events = sim.events("renderer");
    // Counting starts at the renderer's mark (0 if none was taken), and this fixture's own Flush
    // events are dropped, so only console traffic is returned.
    for (size_t i = marks_["renderer"]; i < events.size(); ++i)
        if (events[i].code != CalviewCommand::Flush)
            out.push_back(events[i]);
    return out;
}

std::vector<int64_t> ScreensTest::rendererCodes()
{
    std::vector<int64_t> codes;
    for (const SimEvent &event : renderer())
        codes.push_back(event.code);
    return codes;
}

std::vector<SimEvent> ScreensTest::since(const std::string &service) const
{
    const auto events = sim.events(service);
    const auto found = marks_.find(service);
    // A service that was never marked counts from the start. from is capped at the log's size, so
    // a shorter log gives an empty list.
    const size_t from = found == marks_.end() ? 0 : found->second;
    return std::vector<SimEvent>(events.begin() + static_cast<long>(std::min(from, events.size())),
                                 events.end());
}

std::vector<int64_t> ScreensTest::codesSince(const std::string &service) const
{
    std::vector<int64_t> codes;
    for (const SimEvent &event : since(service))
        codes.push_back(event.code);
    return codes;
}

std::string ScreensTest::optionOnDisk(const std::string &name) const
{
    const auto path = dir.path() / "calinput.cfg";
    // Reads the file afresh, so the result is what was saved to disk. Up to 16 values are joined
    // by single spaces, e.g. three zeros give "0 0 0". A missing file or frontend block gives "".
    CRChunkFile_s *file = crChunkFileRead(path.string().c_str());
    if (!file)
        return {};
    std::string text;
    if (CRChunkBlock_s *block = crChunkFileFindTypeID(file, "frontend", 0)) {
        uint32_t values[16];
        const unsigned count = crChunkBlockOptionAsUints(block, name.c_str(), values, 16);
        for (unsigned i = 0; i < count; ++i)
            text += (i ? " " : "") + std::to_string(values[i]);
    }
    crChunkFileFree(file);
    return text;
}

void ScreensTest::whenModal(std::function<void(QWidget *)> action)
{
    // The timer is a child of the frame window, so if no modal dialog ever appears it is deleted
    // with the window.
    auto *poll = new QTimer(frame_.window);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        // The timer is stopped and scheduled for deletion before action runs, so action runs once
        // even if it spins another event loop in which the timer could fire.
        poll->stop();
        poll->deleteLater();
        action(modal);
    });
    poll->start();
}

} // namespace screentest
