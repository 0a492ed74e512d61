// The media-control screen: the eight presets and the picture-viewer button,
// the viewing controls beside them (Edit Preset, 3D Flip Eyes, and the
// picture viewer's Stereo Mode, Dynamic Mode and Close), and the two global
// picture switches Blank and Freeze of the left column.
//
// The renderer does the work; the screen keeps the per-preset viewing options
// in the model and writes them to calinput.cfg where they are stored.
#pragma once

#include "ConsoleFrame.h"

#include <Exchange.h>

#include <QObject>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

class QGroupBox;
class QLabel;
class QPushButton;
class panoryx;

namespace Tessary {

class PictureViewerScreen;

inline constexpr const char *kPictureViewerPresetText = "Picture Viewer";
// The picture viewer's viewing mode or eye swap could not be stored.
inline constexpr const char *kTogglesNotWrittenText =
    "The picture viewer's viewing mode and eye swap could not be written to calinput.cfg: "
    "they last only until the console is closed.\n\nPlease check the free space of the disk!";

// The last preset slot whose view-configuration name is non-empty and equal
// to name (exact, case-sensitive); -1 when none is.
int32_t lastSlotWithViewConfig(const panoryx &model, const std::string &name);

class MediaControlScreen : public QObject {
    Q_OBJECT
public:
    // Fills frame.panelMediaControl and frame.groupBoxControls and wires the
    // frame's Blank and Freeze buttons. The model is not owned.
    MediaControlScreen(panoryx &model, const ConsoleFrame &frame, QObject *parent = nullptr);
    ~MediaControlScreen() override;

    // The picture viewer this screen enters and leaves (not owned).
    void setPictureViewer(PictureViewerScreen *viewer) { viewer_ = viewer; }

    // Runs the layout editor for the selected preset, modally. Until one is
    // installed, Edit Preset does nothing.
    std::function<void()> openLayoutEditor;

    // ---- controls (objectName = member name) ----
    QLabel *labelMediaControlPresets = nullptr;
    QGroupBox *groupBoxPresets = nullptr;
    std::array<QPushButton *, 9> presetButtons{}; // buttonPreset1..buttonPreset9
    std::array<QPushButton *, 8> vcbuttons{};     // the eight presets, in order
    QPushButton *buttonPosEx = nullptr;
    QPushButton *buttonFlipEyes = nullptr;
    QPushButton *buttonStereoMode = nullptr;
    QPushButton *buttonDynamicMode = nullptr;
    QPushButton *buttonpictureViewerClose = nullptr;

    // The picture viewer's viewing mode; start values from its slot's mode.
    bool pictureViewerIsStereo = false;
    bool pictureViewerIsDynamic = false;

    // The preset slot whose button shows text; the last one when several do,
    // -1 when none does.
    int32_t presetSlotOfText(const QString &text) const;

public slots:
    exchange::Task<void> buttonMediaControl_Click();
    // Shows this screen (leaving the picture viewer first) and finds the
    // preset of the loaded view configuration.
    exchange::Task<void> setGUIforMediaControl();
    // The one handler of the nine preset buttons (the sender is the button).
    exchange::Task<void> presetClicked(QPushButton *button);
    void ResetVCButtons();
    void updateVCButtonState(int16_t selectedVC);
    void EnablePresetPanel();
    void DisablePresetPanel();
    exchange::Task<void> buttonFlipEyes_Click();
    exchange::Task<void> buttonStereoMode_Click();
    exchange::Task<void> buttonDynamicMode_Click();
    void updateTogglesInConfigFile();
    exchange::Task<void> buttonBlank_Click();
    exchange::Task<void> buttonFreeze_Click();
    // Leaves the freeze state: as steps of an exchange, or, from outside one,
    // with the command queued on the device thread.
    exchange::Task<void> unFreezeSteps();
    void unFreeze();
    void buttonPosEx_Click();

private:
    void buildControls();
    // The freeze command with flag, as a job for the device thread.
    std::function<void()> freezeJob(uint32_t flag);
    // Freeze's look and state off; false when it was not on.
    bool leaveFreeze();
    exchange::Task<void> sendSerialProxy(int command);
    exchange::Task<void> applyPictureViewerMode();
    void focusMediaControl();

    panoryx &model_;
    ConsoleFrame frame_;
    PictureViewerScreen *viewer_ = nullptr;
};

} // namespace Tessary
