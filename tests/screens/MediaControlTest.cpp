// The media-control screen clicked against the simulated pixel processor:
// presets, the loaded-configuration lookup, eye swap, Blank and Freeze, and
// the toggles written to calinput.cfg.
#include "ScreenFixture.h"

#include <StopWaitingOffer.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <Heartbeat.h>
#include <QtWait.h>

#include <crutil/crutil.h>

#include <algorithm>
#include <cstdio>

using namespace Tessary;
using namespace screentest;
using testsupport::SimEvent;
using testsupport::withCode;

namespace {

// Matches a renderer event with code 70 whose three numeric fields are 0, the given flag and 0.
// The tests pass 1 for the press that freezes and 0 for the one that releases, so this one helper
// checks both directions.
bool isFreeze(const SimEvent &event, int flag)
{
    return event.code == 70 && event.number(0) == 0 && event.number(1) == flag &&
           event.number(2) == 0;
}

// Matches one eye-swap event exactly: code 25 with fields 0, 0 and 1. Tests that only need to
// count swaps use withCode(events, 25) instead.
bool isSwapEyes(const SimEvent &event)
{
    return event.code == 25 && event.number(0) == 0 && event.number(1) == 0 && event.number(2) == 1;
}

// Each test opens an installation, clicks as the operator does, then reads the renderer and serial
// events recorded since the last mark(), along with the model's fields and the buttons' looks.
class MediaControlTest : public ScreensTest {
protected:
    // Every exchange of this screen waits on the device thread: a device
    // call on the GUI thread ends the test program.
    void SetUp() override
    {
        ScreensTest::SetUp();
        // The check is switched on here rather than in ScreensTest. Only this fixture and the
        // fixtures derived from it, such as PresetStallTest, run under it, so their device
        // exchanges have to go through the device thread (see onDevice below).
        DeviceThread::installGuiThreadCheck(true);
    }
    void TearDown() override { ScreensTest::TearDown(); }

    // Shows the media-control screen as the operator does.
    void showScreen()
    {
        // Opening the screen runs its own entry exchanges, starting with the loaded-configuration
        // lookup (code 36).
        click(frame().buttonMediaControl);
        // Marking after the entry exchanges means renderer() and codesSince() in the test list
        // only what the test's own clicks cause.
        mark();
    }
};

TEST_F(MediaControlTest, PresetButtonsComeFromTheDescriptions)
{
    Installation in;
    // Slot 2 is emptied and slot 5 keeps a description but no view configuration. This shows that
    // only an absent preset hides its button; a missing view configuration does not.
    in.presets[2].reset();
    in.presets[5] = Preset{"Described only", std::nullopt};
    open(in);
    // Slots 0 to 7 are shown on buttons 1 to 8. Button 9, the picture viewer, is checked on its
    // own below.
    for (int slot = 0; slot < 8; ++slot) {
        QPushButton *button = preset(slot + 1);
        SCOPED_TRACE(slot);
        if (slot == 2) {
            EXPECT_EQ(button->text(), "N/A");
            EXPECT_TRUE(button->isHidden());
            EXPECT_FALSE(button->isEnabled());
        } else {
            // The optional is dereferenced only for slots other than 2, and those are exactly the
            // ones that still hold a value.
            EXPECT_EQ(button->text().toStdString(), in.presets[size_t(slot)]->description);
            EXPECT_FALSE(button->isHidden());
            EXPECT_TRUE(button->isEnabled());
        }
    }
    EXPECT_EQ(preset(9)->text(), "Picture Viewer");
    EXPECT_EQ(media().groupBoxPresets->title(), "Presets");
    // These three buttons belong to the picture viewer and stay hidden until it is opened.
    for (QPushButton *hidden :
         {media().buttonStereoMode, media().buttonDynamicMode, media().buttonpictureViewerClose})
        EXPECT_TRUE(hidden->isHidden()) << hidden->objectName().toStdString();
}

TEST_F(MediaControlTest, MediaControlHighlightsThePresetOfTheLoadedConfiguration)
{
    Installation in;
    // Each toggle string holds nine values, one per slot: the eight presets, then the picture
    // viewer last. Here slot 0 gets stereo toggle 1 and view mode 3.
    in.toggleStereo = "1 0 0 0 0 0 0 0 0";
    in.toggleViewMode = "3 0 0 0 0 0 0 0 0";
    open(in);
    click(frame().buttonMediaControl);
    // The simulator starts with "fullwall", the first preset.
    EXPECT_EQ(model->selectedVC, 0);
    EXPECT_EQ(lookOf(preset(1)), ButtonLook::Highlighted);
    for (int number = 2; number <= 8; ++number)
        EXPECT_EQ(lookOf(preset(number)), ButtonLook::Plain) << number;
    // Flip Eyes is highlighted because toggleStereo[0] is 1 for the loaded slot 0.
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
    EXPECT_TRUE(media().buttonFlipEyes->isEnabled());
    EXPECT_TRUE(media().buttonPosEx->isEnabled());
    EXPECT_EQ(lookOf(frame().buttonMediaControl), ButtonLook::Green);
    EXPECT_FALSE(frame().panelStartScreen->isVisible());
    EXPECT_TRUE(frame().panelMediaControl->isVisible());

    const auto events = renderer();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].code, 36);
    // The preset's viewing mode is applied (mono dynamic here); the eye swap
    // is not sent again.
    ASSERT_EQ(withCode(events, 58).size(), 1u);
    // View mode 3 gives mono_dynamic. The full mapping is traced in the picture-viewer mode test
    // below: 0 stereo_real, 1 stereo_dynamic, 2 mono_real, 3 mono_dynamic.
    EXPECT_EQ(withCode(events, 58)[0].text(0), "callf mono_dynamic.crs");
    EXPECT_TRUE(withCode(events, 25).empty());
    EXPECT_EQ(codesSince("serial"), std::vector<int64_t>{200});
}

TEST_F(MediaControlTest, NoLoadedPresetDisablesFlipEyesAndEditPreset)
{
    struct Case {
        const char *name;
        std::string fault;
    };
    // Three ways the lookup can end without a preset. The first slot is replaced by one with no
    // view configuration; per the highlight test, that slot is the one the simulator starts loaded
    // with.
    const Case cases[] = {
        {"empty reply", "renderer:36:answer=0"}, // an empty name
        {"no reply", "renderer:36:close"},       // the read fails
        {"a name of no preset", ""},             // "fullwall" is not among them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation in;
        in.presets[0] = Preset{"Described only", std::nullopt};
        open(in);
        // Faults are set after open(), so they hit only the lookup that the screen click makes,
        // not start-up.
        if (!c.fault.empty()) {
            ASSERT_TRUE(sim.setFaults({c.fault}));
        }
        click(frame().buttonMediaControl);
        EXPECT_EQ(model->selectedVC, -1);
        EXPECT_FALSE(media().buttonFlipEyes->isEnabled());
        EXPECT_FALSE(media().buttonPosEx->isEnabled());
        // Faults are cleared and the host and model are reset at the end of each pass, so the next
        // open() builds everything afresh for the next case.
        ASSERT_TRUE(sim.setFaults({}));
        host.reset();
        model.reset();
    }
}

TEST_F(MediaControlTest, TwoPresetsWithOneDescriptionBothSelectTheLaterSlot)
{
    Installation in;
    in.presets[1] = Preset{"Lecture", "split_lr"};
    in.presets[4] = Preset{"Lecture", "pip"};
    open(in);
    showScreen();
    for (int number : {2, 5}) {
        SCOPED_TRACE(number);
        mark();
        click(preset(number));
        // Both clicks land on slot 4. With equal descriptions the later slot wins, so pressing
        // button 2 sends "pip", not "split_lr".
        EXPECT_EQ(model->selectedVC, 4);
        // Each click switches exactly once: a single code-81 event carrying the later slot's
        // configuration name.
        const auto switched = withCode(renderer(), 81);
        ASSERT_EQ(switched.size(), 1u);
        EXPECT_EQ(switched[0].text(0), "pip");
        EXPECT_EQ(lookOf(preset(5)), ButtonLook::Highlighted);
        EXPECT_EQ(lookOf(preset(2)), ButtonLook::Plain);
    }
}

TEST_F(MediaControlTest, APresetSwitchSendsTheConfigurationThenItsViewingMode)
{
    Installation in;
    // Slot 2 gets stereo toggle 1 and view mode 2. That makes the switch send an eye swap and then
    // the mono_real script.
    in.toggleStereo = "0 0 1 0 0 0 0 0 0";
    in.toggleViewMode = "0 0 2 0 0 0 0 0 0";
    open(in);
    showScreen();
    click(preset(3));
    EXPECT_EQ(model->selectedVC, 2);
    const auto events = renderer();
    // Exactly four events in a fixed order: code 60, the switch (81) with the configuration name,
    // the swap because toggleStereo[2] is 1, and the script (58) for mode 2.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].code, 60);
    EXPECT_EQ(events[0].number(0), 65537);
    EXPECT_EQ(events[1].code, 81);
    EXPECT_EQ(events[1].text(0), "left_half");
    EXPECT_TRUE(isSwapEyes(events[2])) << events[2].line;
    EXPECT_EQ(events[3].code, 58);
    EXPECT_EQ(events[3].text(0), "callf mono_real.crs");
    EXPECT_EQ(codesSince("serial"), std::vector<int64_t>{203});
    EXPECT_EQ(lookOf(preset(3)), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
    // The panel is enabled again after the switch.
    expectEnabled({frame().panelBackground, frame().buttonPower, frame().buttonBlank,
                   frame().buttonCalibrationMangement, frame().buttonMediaControl,
                   frame().buttonFreeze},
                  true);
}

// With blanking, the projectors' half second after the blank is a state of
// the switch: the click returns, the switch goes on by itself, and what the
// operator taps meanwhile starts nothing.
TEST_F(MediaControlTest, WithBlankingTheSwitchGoesOnAfterThePauseAndTapsMeanwhileStartNothing)
{
    Installation in;
    // With blanking on, the switch is bracketed by serial code 12 before it and 13 after the
    // pause, as the assertion at the end shows.
    in.presetSwitchWithBlank = 1;
    in.toggleViewMode = "0 0 2 0 0 0 0 0 0";
    open(in);
    showScreen();
    // As the main window does: its input is held while an exchange runs.
    model->busy.guard(frame().panelMediaControl->window());
    // Showing the screen switches to the loaded preset's mode, with its pause.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !model->busy.busy(); }));
    mark();
    // The click is expected to return during the pause, so busy is checked as still true right
    // after it.
    QTest::mouseClick(preset(3), Qt::LeftButton);
    EXPECT_TRUE(model->busy.busy());
    // Five taps land during the pause, including the preset being switched and calibration
    // management. None of them may start an exchange or change the screen.
    for (QPushButton *tap : {preset(1), preset(3), frame().buttonBlank, frame().buttonFreeze,
                             frame().buttonCalibrationMangement})
        QTest::mouseClick(tap, Qt::LeftButton);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !model->busy.busy(); }));
    // Code 13 arrives only after the pause, so the test waits for all three serial codes before
    // comparing them.
    EXPECT_TRUE(testsupport::waitUntil([&] { return codesSince("serial").size() >= 3; }));

    // Only one blank and one unblank appear. The Blank tap made during the pause added nothing
    // between them.
    EXPECT_EQ(codesSince("serial"), (std::vector<int64_t>{12, 203, 13}));
    const auto events = renderer();
    ASSERT_EQ(withCode(events, 58).size(), 1u) << "one script";
    EXPECT_EQ(withCode(events, 58)[0].text(0), "callf mono_real.crs");
    EXPECT_EQ(model->selectedVC, 2);
    EXPECT_TRUE(frame().panelMediaControl->isVisible()) << "the calibration tap was dropped";
}

TEST_F(MediaControlTest, AFailedSwitchLeavesEveryPresetPlain)
{
    Installation in;
    // Slot 3 names a configuration the simulator does not have, so the switch fails.
    in.presets[3] = Preset{"Gone", "no_such_config"};
    open(in);
    showScreen();
    click(preset(4));
    // selectedVC still records the slot that was tried, even though no preset button is
    // highlighted.
    EXPECT_EQ(model->selectedVC, 3) << "the slot that was tried";
    for (int number = 1; number <= 8; ++number)
        EXPECT_EQ(lookOf(preset(number)), ButtonLook::Plain) << number;
    EXPECT_FALSE(media().buttonFlipEyes->isEnabled());
    EXPECT_FALSE(media().buttonPosEx->isEnabled());
    EXPECT_TRUE(dialogs.contains(
        "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network "
        "is up and the Pixelprocessing Software is started!"));
    // The panel is enabled again after the failure, so the operator can keep working.
    EXPECT_TRUE(frame().panelBackground->isEnabled());
}

TEST_F(MediaControlTest, APresetWithoutViewConfigurationRefusesTheClick)
{
    Installation in;
    in.presets[2] = Preset{"Described only", std::nullopt};
    open(in);
    showScreen();
    // Selecting slot 1 and then freezing sets up a state the refused click must leave untouched.
    // Dialogs are cleared so the count below is exactly the refusal.
    click(preset(2)); // slot 1 selected
    click(frame().buttonFreeze);
    mark();
    dialogs.clear();

    click(preset(3));
    ASSERT_EQ(dialogs.count(), 1);
    const RecordedDialog box = dialogs.dialogs()[0];
    EXPECT_EQ(box.caption, "Notification");
    // The option name uses the slot index, so button 3 (slot 2) is reported as "ViewConfig2".
    EXPECT_EQ(box.text, "The preset \"Described only\" has no view configuration.\n\nPlease "
                        "check the config file: the option \"ViewConfig2\" is missing.");
    EXPECT_EQ(box.buttons, DialogButtons::Ok);
    // Nothing else happened: still frozen, the same preset selected.
    EXPECT_TRUE(renderer().empty());
    EXPECT_EQ(model->selectedVC, 1);
    EXPECT_EQ(model->freezeState, 1);
    EXPECT_EQ(lookOf(preset(2)), ButtonLook::Highlighted);
}

TEST_F(MediaControlTest, APresetNamedPictureViewerOpensTheViewer)
{
    Installation in;
    in.presets[3] = Preset{"Picture Viewer", "right_half"};
    open(in);
    showScreen();
    // The description "Picture Viewer" opens the viewer even though this slot names "right_half".
    // selectedVC becomes 8, the ninth slot, and neither code 60 nor 81 is sent.
    click(preset(4));
    EXPECT_TRUE(viewer().isOpen());
    EXPECT_EQ(model->selectedVC, 8);
    const auto codes = rendererCodes();
    EXPECT_EQ(codes.front(), 2);
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 60) == codes.end());
    EXPECT_TRUE(std::find(codes.begin(), codes.end(), 81) == codes.end());
}

TEST_F(MediaControlTest, FreezeIsLeftByAPresetClickBeforeTheSwitch)
{
    open();
    showScreen();
    click(frame().buttonFreeze);
    EXPECT_EQ(model->freezeState, 1);
    EXPECT_EQ(lookOf(frame().buttonFreeze), ButtonLook::Green);
    // While frozen, Flip Eyes and Edit Preset are disabled.
    EXPECT_FALSE(media().buttonFlipEyes->isEnabled());
    EXPECT_FALSE(media().buttonPosEx->isEnabled());
    auto events = renderer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(isFreeze(events[0], 1)) << events[0].line;

    mark();
    // A preset click while frozen first sends the release with flag 0, then starts the switch with
    // code 60.
    click(preset(2));
    events = renderer();
    ASSERT_GE(events.size(), 2u);
    EXPECT_TRUE(isFreeze(events[0], 0)) << events[0].line;
    EXPECT_EQ(events[1].code, 60);
    EXPECT_EQ(model->freezeState, 0);
    EXPECT_EQ(lookOf(frame().buttonFreeze), ButtonLook::Plain);
}

TEST_F(MediaControlTest, FreezeTwiceReleasesThePicture)
{
    open();
    showScreen();
    click(frame().buttonFreeze);
    click(frame().buttonFreeze);
    const auto events = renderer();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_TRUE(isFreeze(events[0], 1));
    EXPECT_TRUE(isFreeze(events[1], 0));
    EXPECT_TRUE(media().buttonFlipEyes->isEnabled());
    EXPECT_TRUE(media().buttonPosEx->isEnabled());
}

TEST_F(MediaControlTest, BlankDisablesTheScreenAndASecondPressUnblanks)
{
    open();
    showScreen();
    // Blank disables the panels and the other frame buttons, but Blank itself stays enabled so
    // that a second press can undo it.
    click(frame().buttonBlank);
    EXPECT_EQ(model->standbyState, 1);
    EXPECT_EQ(lookOf(frame().buttonBlank), ButtonLook::Green);
    expectEnabled({frame().panelStartScreen, frame().panelBackground, frame().buttonMediaControl,
                   frame().buttonCalibrationMangement, frame().buttonFreeze},
                  false);
    EXPECT_TRUE(frame().buttonBlank->isEnabled());
    EXPECT_EQ(codesSince("serial"), std::vector<int64_t>{12});

    click(frame().buttonBlank);
    EXPECT_EQ(model->standbyState, 0);
    EXPECT_EQ(lookOf(frame().buttonBlank), ButtonLook::Plain);
    expectEnabled({frame().panelStartScreen, frame().panelBackground, frame().buttonMediaControl,
                   frame().buttonCalibrationMangement, frame().buttonFreeze},
                  true);
    // codesSince keeps counting from the mark() in showScreen, so this second check lists both 12
    // and 13.
    EXPECT_EQ(codesSince("serial"), (std::vector<int64_t>{12, 13}));
}

TEST_F(MediaControlTest, ScreenButtonsDoNothingWhileThePixelProcessorIsDown)
{
    open();
    // With PP_alive cleared before the screen is opened, neither the screen button nor Blank sends
    // anything or shows the panel.
    model->PP_alive = false;
    click(frame().buttonMediaControl);
    click(frame().buttonBlank);
    EXPECT_FALSE(frame().panelBackground->isVisible());
    EXPECT_EQ(model->standbyState, 0);
    EXPECT_TRUE(renderer().empty());
    EXPECT_TRUE(codesSince("serial").empty());
}

TEST_F(MediaControlTest, AnEyeSwapOnAPresetIsDroppedByTheNextPreset)
{
    open();
    showScreen();
    click(preset(1));
    mark();
    // On a preset the swap is temporary: toggleStereo[0] becomes 1 and togglesAreTemp becomes
    // nonzero.
    click(media().buttonFlipEyes);
    EXPECT_EQ(model->toggleStereo[0], 1);
    EXPECT_NE(model->togglesAreTemp, 0);
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
    auto events = renderer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(isSwapEyes(events[0]));

    // The next preset click puts the temporary value back to 0 and clears the flag.
    click(preset(2));
    EXPECT_EQ(model->toggleStereo[0], 0);
    EXPECT_EQ(model->togglesAreTemp, 0);
    mark();
    click(preset(1));
    EXPECT_TRUE(withCode(renderer(), 25).empty()) << "the swap is gone";
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Plain);
    // The file still has all zeros, so the temporary swap was never written.
    EXPECT_EQ(optionOnDisk("ToggleStereo"), "0 0 0 0 0 0 0 0 0");
}

TEST_F(MediaControlTest, AnEyeSwapInThePictureViewerIsKeptAndWritten)
{
    open();
    showScreen();
    click(preset(9));
    mark();
    // In the picture viewer the swap is permanent: togglesAreTemp stays 0 and the ninth value in
    // ToggleStereo becomes 1 on disk.
    click(media().buttonFlipEyes);
    EXPECT_EQ(model->toggleStereo[8], 1);
    EXPECT_EQ(model->togglesAreTemp, 0);
    auto events = renderer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(isSwapEyes(events[0]));
    EXPECT_EQ(optionOnDisk("ToggleStereo"), "0 0 0 0 0 0 0 0 1");
    EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 0 0 0 0 0 0 0 0");
    // The rest of the file is written back with it.
    EXPECT_EQ(optionOnDisk("PresetSwitchWithBlank"), "0");

    click(media().buttonpictureViewerClose);
    click(preset(2));
    // An uncommitted swap on a preset, dropped by the next preset click,
    // does not take the stored one with it.
    click(media().buttonFlipEyes);
    click(preset(3));
    EXPECT_EQ(model->toggleStereo[8], 1);
    mark();
    // Entering the viewer again sends the stored swap exactly once.
    click(preset(9));
    events = renderer();
    EXPECT_EQ(withCode(events, 25).size(), 1u) << "the stored swap is sent on entering";
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
}

TEST_F(MediaControlTest, FlipEyesWithoutASelectedPresetAsksTheRenderer)
{
    struct Case {
        const char *name;
        std::string fault; // the renderer's reply to 36
        int flippedSlot;   // -1: nothing flipped, nothing sent
    };
    const Case cases[] = {
        {"loaded configuration of the second preset", "", 1},
        // An empty name matches no preset, not even one without a name.
        {"empty reply", "renderer:36:answer=0", -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation in;
        in.presets[0] = Preset{"Described only", std::nullopt};
        open(in);
        // Loaded: the second preset's configuration, not selected here.
        uint32_t switched = 1;
        // The switch is made directly on the device thread through onDevice, since the check
        // installed in SetUp ends the program for device calls made on the GUI thread.
        onDevice([&] {
            model->send_U4(CALVIEW, 81);
            model->send_str(CALVIEW, "split_lr");
            switched = model->read_U4(CALVIEW);
        });
        ASSERT_EQ(switched, 0u);
        // An empty lookup reply on opening the screen leaves selectedVC at -1 and Flip Eyes
        // disabled.
        ASSERT_TRUE(sim.setFaults({"renderer:36:answer=0"}));
        click(frame().buttonMediaControl); // finds nothing: Flip Eyes disabled
        click(frame().buttonFreeze);
        // Freezing and releasing re-enables Flip Eyes without selecting any preset.
        click(frame().buttonFreeze); // leaving the freeze enables it again
        ASSERT_EQ(model->selectedVC, -1);
        // Then each case sets its own fault for the lookup that Flip Eyes itself makes.
        ASSERT_TRUE(sim.setFaults(c.fault.empty() ? std::vector<std::string>{}
                                                  : std::vector<std::string>{c.fault}));
        mark();
        click(media().buttonFlipEyes);
        const auto events = renderer();
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events[0].code, 36);
        if (c.flippedSlot < 0) {
            EXPECT_TRUE(withCode(events, 25).empty());
            // When nothing is found, no swap is sent and all nine stereo toggles stay 0.
            EXPECT_EQ(model->toggleStereo, std::vector<int32_t>(9, 0));
            EXPECT_EQ(model->togglesAreTemp, 0);
        } else {
            EXPECT_EQ(withCode(events, 25).size(), 1u);
            EXPECT_EQ(model->toggleStereo[size_t(c.flippedSlot)], 1);
            EXPECT_NE(model->togglesAreTemp, 0);
        }
        EXPECT_EQ(model->selectedVC, -1);
        ASSERT_TRUE(sim.setFaults({}));
        host.reset();
        model.reset();
    }
}

TEST_F(MediaControlTest, StereoAndDynamicModeOfThePictureViewerAreWritten)
{
    Installation in;
    // Slots 0 to 3 take modes 0, 1, 2 and 3. The viewer's slot 8 has 0, stereo real, so Stereo is
    // highlighted and Dynamic is plain.
    in.toggleViewMode = "0 1 2 3 0 0 0 0 0"; // picture viewer: stereo real
    open(in);
    showScreen();
    click(preset(9));
    EXPECT_EQ(lookOf(media().buttonStereoMode), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(media().buttonDynamicMode), ButtonLook::Plain);

    struct Step {
        QPushButton *button;
        int mode;
        const char *script;
    };
    // Each press flips one choice: Dynamic adds or removes 1 and Stereo adds or removes 2. From 0
    // the steps go to 1, then 3, then 2, then back to 0.
    const Step steps[] = {
        {media().buttonDynamicMode, 1, "callf stereo_dynamic.crs"},
        {media().buttonStereoMode, 3, "callf mono_dynamic.crs"},
        {media().buttonDynamicMode, 2, "callf mono_real.crs"},
        {media().buttonStereoMode, 0, "callf stereo_real.crs"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.script);
        mark();
        click(step.button);
        EXPECT_EQ(model->toggleViewMode[8], step.mode);
        const auto scripts = withCode(renderer(), 58);
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].text(0), step.script);
        // Only the ninth value of ToggleViewMode changes on disk; the other eight stay as
        // installed.
        EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 1 2 3 0 0 0 0 " + std::to_string(step.mode));
    }
}

TEST_F(MediaControlTest, WithoutAFrontendBlockTheTogglesAreNotWritten)
{
    open();
    const std::string before = testsupport::readFile(dir.path() / "calinput.cfg");
    model->frontendBlock = nullptr;
    media().updateTogglesInConfigFile();
    EXPECT_TRUE(
        log.hasWarning("updateTogglesInFile: cannot update Toogles because config is missing"));
    // Without the frontend block, the file must stay byte for byte as it was before the call.
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), before);
}

// A picture viewer setting the file cannot take (its folder has gone) is
// reported; the wall and the model keep it.
TEST_F(MediaControlTest, APictureViewerSettingTheFileCannotTakeIsReported)
{
    open();
    showScreen();
    click(preset(9));
    // The file path now points into a folder that does not exist, so the write fails. The toggle
    // still changes in the model.
    model->configFileName = (dir.path() / "gone" / "calinput.cfg").string();
    click(media().buttonFlipEyes);
    EXPECT_EQ(model->toggleStereo[8], 1);
    EXPECT_TRUE(log.hasWarning("could not be written"));
    ASSERT_GE(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs().back().text, Tessary::kTogglesNotWrittenText);
    EXPECT_EQ(dialogs.dialogs().back().caption, "Error");
}

TEST_F(MediaControlTest, EditPresetRunsTheEditorThenShowsTheChangedPreset)
{
    open();
    showScreen();
    click(preset(2));
    int runs = 0;
    // Stands in for the layout editor: it renames slot 1 and sets its stereo toggle, while runs
    // counts how many times it was called.
    media().openLayoutEditor = [&] {
        ++runs;
        model->Presets[1] = "Renamed";
        model->toggleStereo[1] = 1;
    };
    mark();
    click(media().buttonPosEx);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(preset(2)->text(), "Renamed");
    // Highlighted because the editor set toggleStereo[1] while slot 1 is selected.
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
    // The screen is shown again with the loaded configuration looked up.
    EXPECT_EQ(renderer().front().code, 36);
}

} // namespace

namespace {




// One row per stall scenario. name also becomes the test's suffix in the instantiation below.
struct StallCase {
    const char *name;
    const char *fault;  // the renderer's fault while a preset is switched
    bool stopWaiting;   // the person stops waiting when offered
    bool switched;      // the preset ends highlighted
};

// Derives from MediaControlTest, so these cases also run under the GUI-thread check.
class PresetStallTest : public MediaControlTest, public ::testing::WithParamInterface<StallCase> {};

TEST_P(PresetStallTest, TheWindowKeepsAnsweringWhileTheRendererIsSlowOrSilent)
{
    const StallCase c = GetParam();
    // Set before open(), so the limit is in force when the screen's exchanges run.
    crNetSetInactivityLimit(30000); // the production limit
    open();
    showScreen();
    mark();
    ASSERT_TRUE(sim.setFaults({c.fault}));
    model->disconnect(CALVIEW);
    QString offeredFor;
    // The hook records what was offered and, in the stopWaiting cases, stops the wait at once. The
    // previous hook is restored after settle() so later tests are not affected.
    const exchange::WaitOffer previous = exchange::installWaitOffer(
        [&](DeviceThread &device, const QString &what, QObject *) {
            offeredFor = what;
            if (c.stopWaiting)
                device.stopWaiting();
        });
    // Started before the click, so expectResponsive can tell whether the GUI thread kept handling
    // events during the stall.
    testsupport::Heartbeat beat;
    QTest::mouseClick(preset(2), Qt::LeftButton);
    settle();
    exchange::installWaitOffer(previous);
    testsupport::expectResponsive(beat, c.name);
    // Comparing the two booleans lets one line cover cases that should end highlighted and cases
    // that should not.
    EXPECT_EQ(lookOf(preset(2)) == ButtonLook::Highlighted, c.switched) << c.name;
    if (c.stopWaiting) {
        // The offer's text is checked only where it was stopped, since that is the case where the
        // offer was acted on.
        EXPECT_TRUE(offeredFor.startsWith(QStringLiteral("the renderer at 127.0.0.1:"))) << c.name;
    }
    EXPECT_TRUE(frame().panelBackground->isEnabled());
    ASSERT_TRUE(sim.setFaults({}));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PresetStallTest,
    ::testing::Values(
        // The renderer answers its switch question after 5 s: the switch goes on.
        StallCase{"late", "renderer:60:delay=5000", false, true},
        // It never answers: the person stops waiting after 3 s; the switch
        // goes on through the calibration service, as after a missing reply.
        StallCase{"silent_stopped", "renderer:60:silent", true, true}),
    [](const ::testing::TestParamInfo<StallCase> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The console's own offer: the window names the device, its button stops
// the wait, and the offer goes once the step has ended.
TEST_F(MediaControlTest, TheStopWaitingOfferNamesTheRendererAndItsButtonEndsTheWait)
{
    crNetSetInactivityLimit(30000);
    open();
    showScreen();
    ASSERT_TRUE(sim.setFaults({"renderer:60:silent"}));
    model->disconnect(CALVIEW);
    // The test hook is cleared and the console's own offer window is installed in its place. The
    // previous hook is put back after settle().
    const exchange::WaitOffer previous = exchange::installWaitOffer({});
    Tessary::installStopWaitingOffer();
    testsupport::Heartbeat beat;
    QTest::mouseClick(preset(2), Qt::LeftButton);
    QPointer<QWidget> offer;
    // Polls the top-level widgets for a visible one named StopWaitingOffer. The QPointer becomes
    // null once that widget is deleted, which the final wait relies on.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (w->objectName() == QStringLiteral("StopWaitingOffer") && w->isVisible())
                offer = w;
        return !offer.isNull();
    }));
    auto *label = offer->findChild<QLabel *>(QStringLiteral("labelWaitingFor"));
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->text().startsWith(QStringLiteral("Waiting for the renderer at 127.0.0.1:")));
    auto *stop = offer->findChild<QPushButton *>(QStringLiteral("buttonStopWaiting"));
    ASSERT_NE(stop, nullptr);
    // Painted: text and button, not one plain colour.
    const QImage picture = stop->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height(); y += 2)
        for (int x = 0; x < picture.width(); x += 2)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2);
    QTest::mouseClick(stop, Qt::LeftButton);
    settle();
    exchange::installWaitOffer(previous);
    testsupport::expectResponsive(beat, "stop_waiting_offer");
    // Waits up to 5000 for the offer window to be deleted now that the wait has ended.
    EXPECT_TRUE(testsupport::waitUntil([&] { return offer.isNull(); }, 5000))
        << "the offer stays after the wait ended";
    EXPECT_TRUE(frame().panelBackground->isEnabled());
    ASSERT_TRUE(sim.setFaults({}));
}

} // namespace
