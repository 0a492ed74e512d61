/*
 * Builds and drives the Media Control screen. It puts the nine preset buttons into the frame's
 * media panel and the viewing controls into its controls group, then connects every button to a
 * coroutine handler. Each handler changes widgets and the shared panoryx model on the GUI thread
 * and hands device talk to exchange::onDevice as jobs for the renderer or the serial proxy. The
 * model's toggleStereo and toggleViewMode vectors hold per-slot viewing options, and their temp
 * copies hold the last committed values. A preset click restores the temp copies, and
 * updateTogglesInConfigFile writes the current values and makes them the new committed ones.
 * Several handlers call unFreezeSteps first, so a frozen picture is released before anything else
 * is sent.
 */
#include "MediaControlScreen.h"

#include "PictureViewerScreen.h"

#include <DeviceExchanges.h>
#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

namespace {

// Buttons are placed in rows of this many: button i goes to row i / 3 and column i % 3, so i = 7
// lands at row 2, column 1.
constexpr int kPresetColumns = 3;

// Null entries are skipped, so a frame that lacks one of the listed widgets is passed over without
// a crash.
void setEnabledAll(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        if (widget)
            widget->setEnabled(enabled);
}

// True only when the slot has a name pointer and that name is non-empty; a null pointer and an
// empty name both count as no view configuration.
bool hasViewConfig(const panoryx &model, int slot)
{
    return model.ViewConfigs[slot] && !model.ViewConfigs[slot]->empty();
}

// Only converts the type and checks no range, so callers must bound the slot before they index
// with it.
size_t index(int32_t slot)
{
    return static_cast<size_t>(slot);
}

} // namespace

// The scan never stops early, so a later match overwrites an earlier one: when slots 2 and 5 hold
// the same name, the result is 5.
int32_t lastSlotWithViewConfig(const panoryx &model, const std::string &name)
{
    int32_t found = -1;
    for (int slot = 0; slot < kPresetSlots; ++slot)
        if (hasViewConfig(model, slot) && *model.ViewConfigs[slot] == name)
            found = slot;
    return found;
}

MediaControlScreen::MediaControlScreen(panoryx &model, const ConsoleFrame &frame, QObject *parent)
    : QObject(parent), model_(model), frame_(frame)
{
    setObjectName(QStringLiteral("MediaControlScreen"));
    // Must run before the loop below, which reads the vcbuttons filled in there.
    buildControls();

    // A slot without a description is not in use.
    for (int slot = 0; slot < kPresetSlots; ++slot) {
        QPushButton *button = vcbuttons[index(slot)];
        // A slot with no description keeps its button hidden and disabled under the text "N/A", so
        // it can never be clicked.
        if (model_.Presets[slot]) {
            button->setText(QString::fromLocal8Bit(model_.Presets[slot]->c_str()));
            button->setEnabled(true);
            button->setVisible(true);
        } else {
            button->setText(QStringLiteral("N/A"));
            button->setVisible(false);
            button->setEnabled(false);
        }
    }

    // Reads the picture viewer's mode only when the vector has that index; otherwise both flags
    // keep their false defaults.
    if (model_.toggleViewMode.size() > size_t(kPictureViewerSlot)) {
        const int32_t mode = model_.toggleViewMode[kPictureViewerSlot];
        // Modes 0 and 1 count as stereo and modes 1 and 3 as dynamic, so mode 3 gives IsStereo
        // false and IsDynamic true.
        pictureViewerIsStereo = mode == 0 || mode == 1;
        pictureViewerIsDynamic = mode == 1 || mode == 3;
    }

    // The frame's own Blank, Freeze and Media Control buttons run their handlers as tasks, each
    // connected together with the model's busy state.
    connectSteps(frame_.buttonBlank, model_.busy, this, [this] { return buttonBlank_Click(); });
    connectSteps(frame_.buttonFreeze, model_.busy, this, [this] { return buttonFreeze_Click(); });
    connectSteps(frame_.buttonMediaControl, model_.busy, this,
                 [this] { return buttonMediaControl_Click(); });
}

MediaControlScreen::~MediaControlScreen() = default;

void MediaControlScreen::buildControls()
{
    QWidget *panel = frame_.panelMediaControl;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 14, 18, 18);
    layout->setSpacing(12);

    labelMediaControlPresets = new QLabel(QStringLiteral("Media Control"), panel);
    labelMediaControlPresets->setObjectName(QStringLiteral("labelMediaControlPresets"));
    QFont title = labelMediaControlPresets->font();
    // The title is 1.6 times the panel's default point size and bold.
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    labelMediaControlPresets->setFont(title);
    layout->addWidget(labelMediaControlPresets);

    groupBoxPresets = new QGroupBox(QStringLiteral("Presets"), panel);
    groupBoxPresets->setObjectName(QStringLiteral("groupBoxPresets"));
    auto *grid = new QGridLayout(groupBoxPresets);
    grid->setSpacing(12);
    // Indices below kPresetSlots become "Preset n" with n = i + 1, and the rest get the picture
    // viewer text, which presetClicked uses to tell that button apart.
    for (int i = 0; i < 9; ++i) {
        const QString text = i < kPresetSlots ? QStringLiteral("Preset %1").arg(i + 1)
                                              : QString::fromLatin1(kPictureViewerPresetText);
        QPushButton *button =
            makeScreenButton(QStringLiteral("buttonPreset%1").arg(i + 1), text, groupBoxPresets);
        button->setMinimumHeight(72);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // All nine buttons share presetClicked and capture their own button pointer, so the
        // handler can read the clicked button's current text.
        connectSteps(button, model_.busy, this, [this, button] { return presetClicked(button); });
        grid->addWidget(button, i / kPresetColumns, i % kPresetColumns);
        presetButtons[index(i)] = button;
        // Only preset slots go into vcbuttons and start disabled; the picture viewer button stays
        // enabled and is reached only through presetButtons.
        if (i < kPresetSlots) {
            vcbuttons[index(i)] = button;
            button->setEnabled(false); // until the model names the preset
        }
    }
    layout->addWidget(groupBoxPresets, 1);

    QGroupBox *controls = frame_.groupBoxControls;
    // Reuses a box layout that the controls group already has, so these buttons are appended to
    // it; a vertical layout is created only when there is none.
    auto *column = qobject_cast<QBoxLayout *>(controls->layout());
    if (!column)
        column = new QVBoxLayout(controls);
    buttonPosEx =
        makeScreenButton(QStringLiteral("buttonPosEx"), QStringLiteral("Edit Preset"), controls);
    buttonFlipEyes = makeScreenButton(QStringLiteral("buttonFlipEyes"),
                                      QStringLiteral("3D Flip Eyes"), controls);
    buttonStereoMode = makeScreenButton(QStringLiteral("buttonStereoMode"),
                                        QStringLiteral("Stereo Mode"), controls);
    buttonDynamicMode = makeScreenButton(QStringLiteral("buttonDynamicMode"),
                                         QStringLiteral("Dynamic Mode"), controls);
    buttonpictureViewerClose = makeScreenButton(QStringLiteral("buttonpictureViewerClose"),
                                                QStringLiteral("Close"), controls);
    for (QPushButton *button : {buttonPosEx, buttonFlipEyes, buttonStereoMode, buttonDynamicMode,
                                buttonpictureViewerClose})
        column->addWidget(button);
    // The stretch keeps the five buttons packed at the top of the column.
    column->addStretch(1);
    // Only the picture viewer shows these.
    buttonStereoMode->setVisible(false);
    buttonDynamicMode->setVisible(false);
    buttonpictureViewerClose->setVisible(false);

    // The layout editor is a modal window with exchanges of its own.
    connectWhenIdle(buttonPosEx, model_.busy, this, [this] { buttonPosEx_Click(); });
    connectSteps(buttonFlipEyes, model_.busy, this, [this] { return buttonFlipEyes_Click(); });
    connectSteps(buttonStereoMode, model_.busy, this, [this] { return buttonStereoMode_Click(); });
    connectSteps(buttonDynamicMode, model_.busy, this,
                 [this] { return buttonDynamicMode_Click(); });
}

// Matching goes by the text shown on the button, so it relies on the constructor and
// buttonPosEx_Click having copied each preset's description onto its button.
int32_t MediaControlScreen::presetSlotOfText(const QString &text) const
{
    int32_t slot = -1;
    for (int i = 0; i < kPresetSlots; ++i)
        if (vcbuttons[index(i)]->text() == text)
            slot = i;
    return slot;
}

void MediaControlScreen::focusMediaControl()
{
    // Each handler ends here, so the key focus returns to the frame's Media Control button.
    frame_.buttonMediaControl->setFocus();
}

// ---------------------------------------------------------------- screen

exchange::Task<void> MediaControlScreen::buttonMediaControl_Click()
{
    // Does nothing while the model's PP_alive flag is zero.
    if (!model_.PP_alive)
        co_return;
    co_await unFreezeSteps();
    co_await setGUIforMediaControl();
    focusMediaControl();
}

exchange::Task<void> MediaControlScreen::setGUIforMediaControl()
{
    // The viewer is closed first, so its close handler restores selectedVC and the shared buttons
    // before this screen works them out again.
    if (viewer_ && viewer_->isOpen())
        co_await viewer_->buttonpictureViewerClose_Click();
    frame_.panelStartScreen->setVisible(false);
    frame_.panelKalibManager->setVisible(false);
    frame_.panelBackground->setVisible(true);
    frame_.panelMediaControl->setVisible(true);
    frame_.groupBoxControls->setVisible(true);
    applyButtonLook(frame_.buttonMediaControl, ButtonLook::Green);
    applyButtonLook(frame_.buttonCalibrationMangement, ButtonLook::Plain);

    bool matched = false;
    panoryx *m = &model_;
    // The job gets a pointer to the model rather than a copy and asks on the device thread; an
    // empty optional means there is no reply to match.
    auto ask = [m] { return askLoadedViewConfig(*m); };
    const std::optional<std::string> loaded =
        co_await exchange::onDevice(model_.device, rendererName(model_), ask);
    if (loaded) {
        // Every slot whose name equals the reply is highlighted; when several do, selectedVC ends
        // on the last of them and viewModeSwitch runs once for each match.
        for (int slot = 0; slot < kPresetSlots; ++slot) {
            QPushButton *button = vcbuttons[index(slot)];
            if (hasViewConfig(model_, slot) && *model_.ViewConfigs[slot] == *loaded) {
                applyButtonLook(button, ButtonLook::Highlighted);
                model_.selectedVC = slot;
                co_await viewModeSwitch(model_, false);
                applyButtonLook(buttonFlipEyes, model_.toggleStereo[index(slot)] != 0
                                                    ? ButtonLook::Highlighted
                                                    : ButtonLook::Plain);
                matched = true;
            } else {
                applyButtonLook(button, ButtonLook::Plain);
            }
        }
    }
    // With no reply or no match, Flip Eyes and Edit Preset are disabled; a match leaves them in
    // whatever enabled state they already had.
    if (!matched) {
        buttonFlipEyes->setEnabled(false);
        buttonPosEx->setEnabled(false);
    }
}

// ---------------------------------------------------------------- presets

exchange::Task<void> MediaControlScreen::presetClicked(QPushButton *button)
{
    const QString text = button->text();
    const bool pictureViewer = text == QLatin1String(kPictureViewerPresetText);
    // The slot is -1 for the picture viewer and also for text that no preset button shows.
    const int32_t slot = pictureViewer ? -1 : presetSlotOfText(text);

    // A preset with a description but no view configuration cannot be
    // switched to: refused before anything changes.
    if (slot >= 0 && !hasViewConfig(model_, slot)) {
        // The option name uses the zero-based slot, so the fourth button (slot 3) asks for
        // "ViewConfig3".
        showDialog(QStringLiteral("The preset \"%1\" has no view configuration.\n\nPlease check "
                                  "the config file: the option \"ViewConfig%2\" is missing.")
                       .arg(text)
                       .arg(slot),
                   QStringLiteral("Notification"), DialogButtons::Ok, DialogIcon::Warning);
        focusMediaControl();
        co_return;
    }

    co_await unFreezeSteps();
    // Uncommitted eye swaps and layout changes are dropped by any preset click.
    if (model_.togglesAreTemp) {
        // The temp copies hold the last committed values, so this brings back the state from
        // before any Flip Eyes press that was not stored.
        model_.toggleStereo = model_.tempToggleStereo;
        model_.toggleViewMode = model_.tempToggleViewMode;
        model_.togglesAreTemp = 0;
    }

    if (pictureViewer) {
        if (viewer_)
            co_await viewer_->enter();
        focusMediaControl();
        co_return;
    }

    // Set before the switch, so unmatched text leaves selectedVC at -1 and the handler only
    // restores focus.
    model_.selectedVC = slot;
    if (slot >= 0) {
        // The left column stays disabled while the view configuration loads, and EnablePresetPanel
        // runs after both the success and the failure path.
        DisablePresetPanel();
        const std::string name = *model_.ViewConfigs[slot];
        // A result of 0 takes the success path; any other value clears every highlight and
        // disables Flip Eyes and Edit Preset.
        const int32_t result = co_await SetViewConfig(model_, name, 1);
        if (result == 0) {
            // The renderer swaps eyes on each request, so after a load only slots flagged 1 get
            // one swap.
            if (model_.toggleStereo[index(slot)] == 1) {
                panoryx *m = &model_;
                auto swap = [m] { switchEyes(*m); };
                co_await exchange::onDevice(model_.device, rendererName(model_), swap);
            }
            co_await viewModeSwitch(model_, false);
            updateVCButtonState(static_cast<int16_t>(slot));
        } else {
            ResetVCButtons();
        }
        EnablePresetPanel();
    }
    focusMediaControl();
}

void MediaControlScreen::updateVCButtonState(int16_t selectedVC)
{
    // The slot is checked against kToggleSlots before toggleStereo is indexed; out of range, and
    // for -1, the button stays plain.
    applyButtonLook(buttonFlipEyes, selectedVC >= 0 && selectedVC < kToggleSlots &&
                                            model_.toggleStereo[index(selectedVC)] == 1
                                        ? ButtonLook::Highlighted
                                        : ButtonLook::Plain);
    buttonFlipEyes->setEnabled(true);
    buttonPosEx->setEnabled(true);
    // Only the button of selectedVC is highlighted, so passing -1 leaves all of them plain.
    for (int slot = 0; slot < kPresetSlots; ++slot)
        applyButtonLook(vcbuttons[index(slot)],
                        slot == selectedVC ? ButtonLook::Highlighted : ButtonLook::Plain);
}

void MediaControlScreen::ResetVCButtons()
{
    // Clears all preset highlights and keeps Flip Eyes and Edit Preset disabled until a preset is
    // selected again.
    for (QPushButton *button : vcbuttons)
        applyButtonLook(button, ButtonLook::Plain);
    buttonFlipEyes->setEnabled(false);
    buttonPosEx->setEnabled(false);
}

void MediaControlScreen::EnablePresetPanel()
{
    // The same six widgets as DisablePresetPanel, so the two calls undo each other; null entries
    // are skipped.
    setEnabledAll({frame_.panelBackground, frame_.buttonPower, frame_.buttonBlank,
                   frame_.buttonCalibrationMangement, frame_.buttonMediaControl,
                   frame_.buttonFreeze},
                  true);
}

void MediaControlScreen::DisablePresetPanel()
{
    setEnabledAll({frame_.panelBackground, frame_.buttonPower, frame_.buttonBlank,
                   frame_.buttonCalibrationMangement, frame_.buttonMediaControl,
                   frame_.buttonFreeze},
                  false);
}

// ---------------------------------------------------------------- viewing controls

exchange::Task<void> MediaControlScreen::buttonFlipEyes_Click()
{
    int32_t slot = model_.selectedVC;
    panoryx *m = &model_;
    // With no selected preset, the slot is found from the loaded view configuration the renderer
    // reports.
    if (slot == -1) {
        // An empty or missing reply matches no slot, as in the Media Control
        // lookup: a slot without a view-configuration name is never the
        // loaded one.
        auto ask = [m] { return askLoadedViewConfig(*m); };
        const std::optional<std::string> loaded =
            co_await exchange::onDevice(model_.device, rendererName(model_), ask);
        if (loaded)
            slot = lastSlotWithViewConfig(model_, *loaded);
    }
    // When no slot is known, nothing is toggled and nothing is sent.
    if (slot < 0 || slot >= kToggleSlots) {
        focusMediaControl();
        co_return;
    }

    int32_t &swapped = model_.toggleStereo[index(slot)];
    // A value of 0 becomes 1 and any non-zero value becomes 0.
    swapped = swapped == 0 ? 1 : 0;
    applyButtonLook(buttonFlipEyes, swapped ? ButtonLook::Highlighted : ButtonLook::Plain);

    // This tests selectedVC and not slot, so a slot found by the lookup above stays temporary
    // because selectedVC is still -1.
    if (model_.selectedVC == kPictureViewerSlot) {
        // The picture viewer's swap is stored at once.
        model_.togglesAreTemp = 0;
        updateTogglesInConfigFile();
    } else {
        // Lasts until the next preset click (or the layout editor stores it).
        model_.togglesAreTemp = 1;
    }
    // The renderer swaps on every request; the flag only records the state.
    auto swap = [m] { switchEyes(*m); };
    co_await exchange::onDevice(model_.device, rendererName(model_), swap);
    focusMediaControl();
}

exchange::Task<void> MediaControlScreen::applyPictureViewerMode()
{
    // Both flags are combined into the picture viewer slot's mode, sent to the renderer and
    // written to the file straight away.
    model_.toggleViewMode[kPictureViewerSlot] =
        viewModeOf(pictureViewerIsStereo, pictureViewerIsDynamic);
    co_await viewModeSwitch(model_, false);
    updateTogglesInConfigFile();
}

exchange::Task<void> MediaControlScreen::buttonStereoMode_Click()
{
    // The flag and the button look change first; applyPictureViewerMode then reads the flag.
    pictureViewerIsStereo = !pictureViewerIsStereo;
    applyButtonLook(buttonStereoMode,
                    pictureViewerIsStereo ? ButtonLook::Highlighted : ButtonLook::Plain);
    co_await applyPictureViewerMode();
    focusMediaControl();
}

exchange::Task<void> MediaControlScreen::buttonDynamicMode_Click()
{
    pictureViewerIsDynamic = !pictureViewerIsDynamic;
    applyButtonLook(buttonDynamicMode,
                    pictureViewerIsDynamic ? ButtonLook::Highlighted : ButtonLook::Plain);
    co_await applyPictureViewerMode();
    focusMediaControl();
}

void MediaControlScreen::updateTogglesInConfigFile()
{
    // Without the config block nothing is written and the temp copies are left alone, so a later
    // preset click still reverts the values in memory.
    if (!model_.frontendBlock) {
        crWarning("updateTogglesInFile: cannot update Toogles because config is missing");
        return;
    }
    // Each int32 value is cast to uint32 for the option; both arrays are written for every one of
    // the kToggleSlots slots.
    uint32_t values[kToggleSlots];
    for (int i = 0; i < kToggleSlots; ++i)
        values[i] = static_cast<uint32_t>(model_.toggleViewMode[index(i)]);
    crChunkUintsToBlockOption(model_.frontendBlock, "ToggleViewMode", values, kToggleSlots);
    for (int i = 0; i < kToggleSlots; ++i)
        values[i] = static_cast<uint32_t>(model_.toggleStereo[index(i)]);
    crChunkUintsToBlockOption(model_.frontendBlock, "ToggleStereo", values, kToggleSlots);
    // On a write failure the values stay in memory only and the user is told; the temp copies are
    // still updated below.
    if (!model_.writeConfigFile()) {
        crWarning("updateTogglesInFile: %s could not be written", model_.configFileName.c_str());
        showDialog(QString::fromLatin1(kTogglesNotWrittenText), QStringLiteral("Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    }
    // What the file holds is committed: a later discard of uncommitted preset
    // swaps must not undo it in memory.
    model_.tempToggleStereo = model_.toggleStereo;
    model_.tempToggleViewMode = model_.toggleViewMode;
}

// ---------------------------------------------------------------- Blank, Freeze

exchange::Task<void> MediaControlScreen::sendSerialProxy(int command)
{
    // The values are copied on the GUI thread, so the job sent to the device reads no model field
    // later.
    const std::string ip = model_.CVIP;
    const int port = model_.serialProxyPort;
    const int timeout = model_.networkTimeout;
    auto send = [ip, port, timeout, command] {
        SendNet2SerialCommand(ip, port, timeout, command);
    };
    co_await exchange::onDevice(model_.device, serialProxyName(model_), send);
}

exchange::Task<void> MediaControlScreen::buttonBlank_Click()
{
    if (!model_.PP_alive)
        co_return;
    co_await unFreezeSteps();
    // A standbyState of 0 means not blanked; any other value takes the unblank path and resets it
    // to 0.
    if (model_.standbyState == 0) {
        applyButtonLook(frame_.buttonBlank, ButtonLook::Green);
        model_.standbyState = 1;
        // While blanked, the other left-column controls are disabled, and Blank itself stays
        // usable so it can unblank.
        setEnabledAll({frame_.panelStartScreen, frame_.panelBackground, frame_.buttonMediaControl,
                       frame_.buttonCalibrationMangement, frame_.buttonFreeze},
                      false);
        co_await sendSerialProxy(SerialProxyCommand::Blank);
    } else {
        applyButtonLook(frame_.buttonBlank, ButtonLook::Plain);
        model_.standbyState = 0;
        setEnabledAll({frame_.panelStartScreen, frame_.panelBackground, frame_.buttonMediaControl,
                       frame_.buttonCalibrationMangement, frame_.buttonFreeze},
                      true);
        co_await sendSerialProxy(SerialProxyCommand::Unblank);
    }
    focusMediaControl();
}

// Freezing passes flag 1 and unfreezing flag 0; the four words go out in order while the
// ServiceExchange object is alive.
std::function<void()> MediaControlScreen::freezeJob(uint32_t flag)
{
    panoryx *m = &model_;
    return [m, flag] {
        const ServiceExchange exchange(*m, CALVIEW);
        m->send_U4(CALVIEW, CalviewCommand::Freeze);
        m->send_U4(CALVIEW, 0);
        m->send_U4(CALVIEW, flag);
        m->send_U4(CALVIEW, 0);
    };
}

exchange::Task<void> MediaControlScreen::buttonFreeze_Click()
{
    // Freezes only from state 0; otherwise unFreezeSteps releases the freeze, which does nothing
    // unless the state is exactly 1.
    if (model_.freezeState == 0) {
        applyButtonLook(frame_.buttonFreeze, ButtonLook::Green);
        // Edit Preset and Flip Eyes stay disabled while frozen and are enabled again by
        // leaveFreeze.
        buttonPosEx->setEnabled(false);
        buttonFlipEyes->setEnabled(false);
        model_.freezeState = 1;
        std::function<void()> freeze = freezeJob(1);
        co_await exchange::onDevice(model_.device, rendererName(model_), freeze);
    } else {
        co_await unFreezeSteps();
    }
    focusMediaControl();
}

bool MediaControlScreen::leaveFreeze()
{
    // Only a freezeState of 1 counts as frozen; any other value changes nothing.
    if (model_.freezeState != 1)
        return false;
    applyButtonLook(frame_.buttonFreeze, ButtonLook::Plain);
    // Both buttons are enabled again whether or not a preset is selected.
    buttonPosEx->setEnabled(true);
    buttonFlipEyes->setEnabled(true);
    model_.freezeState = 0;
    return true;
}

exchange::Task<void> MediaControlScreen::unFreezeSteps()
{
    // When the picture was not frozen, no command reaches the device.
    if (!leaveFreeze())
        co_return;
    std::function<void()> unfreeze = freezeJob(0);
    co_await exchange::onDevice(model_.device, rendererName(model_), unfreeze);
}

void MediaControlScreen::unFreeze()
{
    // Callers outside an exchange of this screen: the command goes to the
    // device thread ahead of whatever they send next.
    if (leaveFreeze())
        model_.device.post(freezeJob(0), rendererName(model_));
}

void MediaControlScreen::buttonPosEx_Click()
{
    const int32_t slot = model_.selectedVC;
    // Does nothing but restore focus when no preset is selected or no editor has been installed.
    if (slot < 0 || slot >= kPresetSlots || !openLayoutEditor) {
        focusMediaControl();
        return;
    }
    // Because the editor runs modally, the lines below run only after it returns.
    openLayoutEditor();
    applyButtonLook(buttonFlipEyes, model_.toggleStereo[index(slot)] != 0 ? ButtonLook::Highlighted
                                                                          : ButtonLook::Plain);
    // The editor may have changed the preset's description.
    if (model_.Presets[slot])
        vcbuttons[index(slot)]->setText(QString::fromLocal8Bit(model_.Presets[slot]->c_str()));
    // The lookup runs again while holding the model's busy state, so the highlights follow any
    // change the editor made to the loaded configuration.
    exchange::startHolding(model_.busy, this, setGUIforMediaControl());
    focusMediaControl();
}

} // namespace Tessary
