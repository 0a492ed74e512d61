// The fixture of the screen tests: the simulated pixel processor, a wall
// model pointed at it, the screens in a window of their own with the
// left-column buttons and panels they share with the main window, the
// scripted dialog service and a recorder of the progress notices.
#pragma once

#include <ConsoleFrame.h>
#include <ConsoleScreens.h>
#include <ProgressRecorder.h>
#include <ScriptedDialogService.h>
#include <ServiceCommands.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QWidget>

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QPushButton;

namespace screentest {

// The notices opened while it lives: caption and the operations as text.
using NoticeRecorder = testsupport::ProgressRecorder;

struct Preset {
    std::string description;
    std::optional<std::string> viewConfig; // none: no "ViewConfig%d" option
};

// The demo installation's presets: the eight view configurations the
// simulator knows.
std::array<std::optional<Preset>, 8> demoPresets();

struct Installation {
    std::array<std::optional<Preset>, 8> presets = demoPresets();
    std::string toggleStereo = "0 0 0 0 0 0 0 0 0";
    std::string toggleViewMode = "0 0 0 0 0 0 0 0 0";
    int presetSwitchWithBlank = 0;
    std::string calibPin = "ZZ::NIL";
    std::string savePresetsPin = "ZZ::NIL";
    int pictureViewerIs3D = 0;
    std::string wallRes = "3840 1080"; // empty: no "wall_res"
};

// The main window's shared controls, laid out as it does.
class FrameWindow : public QWidget {
public:
    FrameWindow();
    Tessary::ConsoleFrame frame;
};

ButtonLook lookOf(QAbstractButton *button);

class ScreensTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes calinput.cfg, builds the model (pixel processor alive) and the
    // screens, and shows them.
    void open(const Installation &in = {});
    std::string configText(const Installation &in) const;

    Tessary::MediaControlScreen &media() { return *screens->mediaControl; }
    Tessary::PictureViewerScreen &viewer() { return *screens->pictureViewer; }
    Tessary::CalibrationScreen &calib() { return *screens->calibration; }
    const Tessary::ConsoleFrame &frame() const { return frame_; }

    // Clicks button and lets events through until the exchange it started
    // has ended.
    void click(QAbstractButton *button);
    void settle();
    // Runs job on the model's device thread and waits for it.
    void onDevice(const std::function<void()> &job);
    // Runs a screen's exchange as a click would, to its end.
    void run(exchange::Task<void> task);
    void expectEnabled(std::initializer_list<QWidget *> widgets, bool enabled);
    // The preset button with this number (1..9).
    QPushButton *preset(int number);

    // Remembers how many events each service has logged so far (the
    // renderer's complete up to this call).
    void mark();
    // The renderer's events since mark(), complete up to this call: a flush
    // request answered by the renderer orders them (and is left out).
    std::vector<testsupport::SimEvent> renderer();
    std::vector<int64_t> rendererCodes();
    // The events of a one-shot service (serial proxy, calibration service)
    // since mark(); complete once the console's call has returned.
    std::vector<testsupport::SimEvent> since(const std::string &service) const;
    std::vector<int64_t> codesSince(const std::string &service) const;

    // The frontend option as written in calinput.cfg on disk, or "".
    std::string optionOnDisk(const std::string &name) const;

    // Runs action once the next modal dialog is shown (from inside its
    // modal loop); the dialog is passed in.
    void whenModal(std::function<void(QWidget *)> action);

    testsupport::SimProcess sim;
    testsupport::ScratchDir dir;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;
    NoticeRecorder notices;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<FrameWindow> host;
    Tessary::ConsoleScreens *screens = nullptr;

protected:
    // Writes calinput.cfg and builds the model (pixel processor alive).
    void makeModel(const Installation &in);
    // What the tests click: the frame and the screens in it.
    Tessary::ConsoleFrame frame_;

private:
    void flushRenderer();

    std::map<std::string, size_t> marks_;
    int previousInactivityLimit_ = 0;
};

} // namespace screentest
