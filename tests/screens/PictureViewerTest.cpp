// The picture viewer clicked against the simulated pixel processor: entering
// and leaving, 2D/3D, navigation and slideshow, zoom, crop, reset and shift.
#include "ScreenFixture.h"

#include <QGroupBox>
#include <QPushButton>
#include <QTimer>

using namespace Tessary;
using namespace screentest;
using testsupport::SimEvent;
using testsupport::withCode;

namespace {

// A placement event's values as the renderer read them: mask, then A.x, A.y,
// B, C.x, C.y, D.x, D.y as floats.
struct Placement {
    // Read from argument 0 as an unsigned 32-bit value; the tests compare it with whole-number
    // expectations such as 15, 144, 7 and 2336.
    uint32_t mask;
    std::array<float, 7> values;
};

// Argument 0 gives the mask and argument 1 must be zero. Arguments 2 through 8 give the seven
// values in the order listed above, so a placement event has nine arguments.
Placement placementOf(const SimEvent &event)
{
    Placement p{};
    p.mask = event.arguments.at(0).u4();
    // EXPECT rather than ASSERT: a non-zero second argument is recorded as a failure, but the
    // values are still read.
    EXPECT_EQ(event.number(1), 0);
    // Each value is narrowed to float so it can be compared exactly against float literals such as
    // 0.99f, as the renderer reads them.
    for (size_t i = 0; i < 7; ++i)
        p.values[i] = static_cast<float>(event.number(2 + i));
    return p;
}

// Adds the two steps that every viewer test repeats: entering the viewer and collecting the
// placement events.
class PictureViewerTest : public ScreensTest {
protected:
    // Opens the installation and enters the viewer as the operator does.
    void openViewer(const Installation &in = {})
    {
        // Clicking Media Control comes before choosing preset 9, which opens the viewer and
        // selects index 8. The mark() at the end means later renderer(), rendererCodes() and
        // placements() calls leave out the events sent on entering.
        open(in);
        click(frame().buttonMediaControl);
        click(preset(9));
        mark();
    }

    // The placements sent since mark().
    std::vector<Placement> placements()
    {
        std::vector<Placement> out;
        // Keeps only renderer events with code 80, in the order they were sent.
        for (const SimEvent &event : withCode(renderer(), 80))
            out.push_back(placementOf(event));
        return out;
    }
};

TEST_F(PictureViewerTest, EnteringSwitchesTheRendererToPicturesOfTheChosenFolder)
{
    // One case per value of pictureViewerIs3D, each paired with the folder the renderer must
    // receive.
    struct Case {
        int is3D;
        const char *folder;
    };
    for (const Case c : {Case{0, "pictures/2d/"}, Case{1, "pictures/3d/"}}) {
        SCOPED_TRACE(c.folder);
        Installation in;
        in.pictureViewerIs3D = c.is3D;
        // The ninth entry of each toggle string belongs to the viewer's preset, index 8. View mode
        // 3 there makes the viewer start mono dynamic even though the stereo toggle is 1, as the
        // checks on pictureViewerIsStereo and the mode script show.
        in.toggleStereo = "0 0 0 0 0 0 0 0 1";
        in.toggleViewMode = "0 0 0 0 0 0 0 0 3";
        open(in);
        click(frame().buttonMediaControl);
        // Read after the Media Control click has selected its preset, so the test can check that
        // the viewer saves that value in selectedVCbackup.
        const int32_t before = model->selectedVC;
        // Marked after Media Control, so exactly the four events sent on entering are counted.
        mark();
        click(preset(9));
        EXPECT_TRUE(frame().panelPictureViewer->isVisible());
        EXPECT_FALSE(frame().panelMediaControl->isVisible());
        EXPECT_FALSE(media().buttonPosEx->isVisible());
        EXPECT_TRUE(media().buttonStereoMode->isVisible());
        EXPECT_TRUE(media().buttonDynamicMode->isVisible());
        EXPECT_TRUE(media().buttonpictureViewerClose->isVisible());
        EXPECT_EQ(viewer().selectedVCbackup, before);
        EXPECT_EQ(model->selectedVC, 8);
        EXPECT_EQ(lookOf(viewer().buttonPictureViewer_3D),
                  c.is3D ? ButtonLook::Highlighted : ButtonLook::Plain);
        EXPECT_EQ(lookOf(viewer().buttonPictureViewer_2D),
                  c.is3D ? ButtonLook::Plain : ButtonLook::Highlighted);
        EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
        EXPECT_FALSE(media().pictureViewerIsStereo);
        EXPECT_TRUE(media().pictureViewerIsDynamic);
        EXPECT_EQ(lookOf(media().buttonStereoMode), ButtonLook::Plain);
        EXPECT_EQ(lookOf(media().buttonDynamicMode), ButtonLook::Highlighted);

        const auto events = renderer();
        // ASSERT stops the case before events[0..3] are indexed if fewer events arrived.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].code, 2);
        EXPECT_EQ(events[0].number(0), 8);
        EXPECT_EQ(events[1].code, 55);
        EXPECT_EQ(events[1].text(0), c.folder);
        EXPECT_EQ(events[2].code, 25);
        EXPECT_EQ(events[3].code, 58);
        EXPECT_EQ(events[3].text(0), "callf mono_dynamic.crs");
        // Tearing down host and model lets the next pass open() a fresh installation with its own
        // settings.
        host.reset();
        model.reset();
    }
}

TEST_F(PictureViewerTest, LeavingReturnsToTheCalibratedViewAndThePreset)
{
    Installation in;
    // Only the first preset is stereo, so Media Control picks index 0 on opening, and leaving must
    // restore it.
    in.toggleStereo = "1 0 0 0 0 0 0 0 0";
    openViewer(in); // the Media Control lookup selected the first preset
    click(media().buttonpictureViewerClose);
    EXPECT_EQ(model->selectedVC, 0);
    EXPECT_FALSE(frame().panelPictureViewer->isVisible());
    EXPECT_TRUE(frame().panelMediaControl->isVisible());
    EXPECT_TRUE(media().buttonPosEx->isVisible());
    EXPECT_FALSE(media().buttonStereoMode->isVisible());
    EXPECT_FALSE(media().buttonpictureViewerClose->isVisible());
    EXPECT_TRUE(media().buttonFlipEyes->isEnabled());
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Highlighted);
    const auto events = renderer();
    // Leaving sends only the code-2 selection, whose number is 1 while selectedVC is 0.
    ASSERT_EQ(events.size(), 1u) << "the preset's mode and swap are not sent again";
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].number(0), 1);
}

TEST_F(PictureViewerTest, LeavingWithNoPresetSelectedLeavesFlipEyesDisabled)
{
    open();
    // The fault must be set before Media Control is clicked, because that click makes the lookup.
    // An answer of 0 leaves selectedVC at -1.
    ASSERT_TRUE(sim.setFaults({"renderer:36:answer=0"})); // no preset is loaded
    click(frame().buttonMediaControl);
    ASSERT_EQ(model->selectedVC, -1);
    click(preset(9));
    // Flip Eyes is enabled inside the viewer even with no preset. Leaving must put it back to
    // disabled and plain.
    EXPECT_TRUE(media().buttonFlipEyes->isEnabled());
    click(media().buttonpictureViewerClose);
    EXPECT_EQ(model->selectedVC, -1);
    EXPECT_FALSE(media().buttonFlipEyes->isEnabled());
    EXPECT_EQ(lookOf(media().buttonFlipEyes), ButtonLook::Plain);
}

TEST_F(PictureViewerTest, MediaControlAndCalibrationLeaveTheViewer)
{
    for (bool calibration : {false, true}) {
        SCOPED_TRACE(calibration ? "Calibration" : "Media Control");
        openViewer();
        // The slideshow is started first, so the test also checks that leaving through another tab
        // stops both the flag and the timer.
        click(viewer().buttonpictureViewerSlideshow);
        ASSERT_TRUE(frame().timerpictureViewerDiashow->isActive());
        click(calibration ? frame().buttonCalibrationMangement : frame().buttonMediaControl);
        EXPECT_FALSE(viewer().isOpen());
        EXPECT_FALSE(viewer().Slideshowrunning);
        EXPECT_FALSE(frame().timerpictureViewerDiashow->isActive());
        EXPECT_NE(model->selectedVC, 8);
        // Leaving by either tab still sends a code-2 selection away from index 8.
        EXPECT_FALSE(withCode(renderer(), 2).empty());
        host.reset();
        model.reset();
    }
}

TEST_F(PictureViewerTest, NavigationSendsItsCommand)
{
    openViewer();
    struct Case {
        QPushButton *button;
        int64_t code;
    };
    // Each navigation button sends exactly one renderer code.
    const Case cases[] = {{viewer().buttonpictureViewerFirst, 78},
                          {viewer().buttonpictureViewerPrev, 77},
                          {viewer().buttonpictureViewerNext, 54},
                          {viewer().buttonpictureViewerLast, 79}};
    for (const Case &c : cases) {
        // Re-marked for each button so that each click's codes are checked on their own.
        mark();
        click(c.button);
        EXPECT_EQ(rendererCodes(), std::vector<int64_t>{c.code})
            << c.button->objectName().toStdString();
    }
}

TEST_F(PictureViewerTest, NextStopsTheSlideshowAndAdvancesOnePicture)
{
    openViewer();
    click(viewer().buttonpictureViewerSlideshow);
    EXPECT_TRUE(viewer().Slideshowrunning);
    EXPECT_TRUE(frame().timerpictureViewerDiashow->isActive());
    // The default slide time is 10 s, shown as a 10000 ms timer interval. The slide-time cases
    // below start from this value.
    EXPECT_EQ(frame().timerpictureViewerDiashow->interval(), 10000);
    EXPECT_EQ(lookOf(viewer().buttonpictureViewerSlideshow), ButtonLook::Highlighted);
    // Calling the tick slot directly stands in for waiting ten seconds. settle() lets the
    // resulting work finish before the next click.
    viewer().timerpictureViewerDiashow_Tick(); // one slide
    settle();
    click(viewer().buttonpictureViewerNext);
    EXPECT_FALSE(viewer().Slideshowrunning);
    EXPECT_FALSE(frame().timerpictureViewerDiashow->isActive());
    EXPECT_EQ(lookOf(viewer().buttonpictureViewerSlideshow), ButtonLook::Plain);
    // One 54 comes from the tick and one from Next. Starting the slideshow sends nothing, as the
    // next test confirms.
    EXPECT_EQ(rendererCodes(), (std::vector<int64_t>{54, 54}));
}

TEST_F(PictureViewerTest, SlideshowButtonStartsAndStops)
{
    openViewer();
    click(viewer().buttonpictureViewerSlideshow);
    click(viewer().buttonpictureViewerSlideshow);
    EXPECT_FALSE(viewer().Slideshowrunning);
    EXPECT_FALSE(frame().timerpictureViewerDiashow->isActive());
    // Neither starting nor stopping the slideshow reaches the renderer.
    EXPECT_TRUE(renderer().empty());
}

TEST_F(PictureViewerTest, SlideTimeStaysWithinOneTo120Seconds)
{
    openViewer();
    click(viewer().buttonpictureViewerSlideshow);
    struct Case {
        QPushButton *button;
        int presses;
        int32_t expected;
    };
    // The cases add up in order from 10 s. Nine minus presses reach 1 s, and one more stays at 1.
    // One plus press gives 2, and 118 more give 120, where one further press stays.
    const Case cases[] = {
        {viewer().repeatButtonslidetimeminus, 9, 1},    // 10 s down to 1 s
        {viewer().repeatButtonslidetimeminus, 1, 1},    // stays at 1 s
        {viewer().repeatButtonslidetimeplus, 1, 2},     //
        {viewer().repeatButtonslidetimeplus, 118, 120}, // up to 120 s
        {viewer().repeatButtonslidetimeplus, 1, 120},   // stays at 120 s
    };
    for (const Case &c : cases) {
        for (int i = 0; i < c.presses; ++i)
            click(c.button);
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(viewer().slidetime, c.expected);
        // The timer interval follows the slide time in milliseconds, for example 120 s gives
        // 120000.
        EXPECT_EQ(frame().timerpictureViewerDiashow->interval(), c.expected * 1000);
        EXPECT_EQ(viewer().buttonSlideShowText->text(),
                  QStringLiteral("Interval %1s").arg(c.expected));
        EXPECT_TRUE(frame().timerpictureViewerDiashow->isActive()) << "keeps running";
    }
    // These buttons must repeat while held, so that the slide time, zoom and diagonal shift can
    // change continuously.
    for (QPushButton *repeat :
         {viewer().repeatButtonslidetimeminus, viewer().repeatButtonslidetimeplus,
          viewer().buttonZoomPlus, viewer().buttonZoomMinus, viewer().buttonPosUpLeft,
          viewer().buttonPosDownRight})
        EXPECT_TRUE(repeat->autoRepeat()) << repeat->objectName().toStdString();
}

TEST_F(PictureViewerTest, TwoDToThreeDSwitchesAMonoViewerToStereo)
{
    Installation in;
    in.toggleViewMode = "0 0 0 0 0 0 0 0 3"; // picture viewer: mono dynamic
    openViewer(in);
    ASSERT_EQ(model->current_viewMode, 3);
    mark();
    click(viewer().buttonPictureViewer_2D); // the highlighted one: to 3D
    EXPECT_EQ(model->pictureViewerIs3D, 1);
    // In memory the viewer's view-mode entry goes from 3 to 1. The file keeps 3, as checked at the
    // end.
    EXPECT_EQ(model->toggleViewMode[8], 1);
    EXPECT_EQ(lookOf(viewer().buttonPictureViewer_3D), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(viewer().buttonPictureViewer_2D), ButtonLook::Plain);
    EXPECT_EQ(lookOf(media().buttonStereoMode), ButtonLook::Highlighted);
    auto events = renderer();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 55);
    EXPECT_EQ(events[0].text(0), "pictures/3d/");
    EXPECT_EQ(events[1].code, 58);
    EXPECT_EQ(events[1].text(0), "callf stereo_dynamic.crs");
    // Moving a mono viewer to stereo also sends a single 202 on the serial line.
    EXPECT_EQ(codesSince("serial"), std::vector<int64_t>{202});

    // Back to 2D: mono again, forced.
    mark();
    // The same 2D button is clicked again and toggles back, forcing mono dynamic.
    click(viewer().buttonPictureViewer_2D);
    EXPECT_EQ(model->pictureViewerIs3D, 0);
    EXPECT_EQ(model->toggleViewMode[8], 3);
    EXPECT_EQ(lookOf(media().buttonStereoMode), ButtonLook::Plain);
    events = renderer();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].text(0), "pictures/2d/");
    EXPECT_EQ(events[1].text(0), "callf mono_dynamic.crs");
    // Neither the folder nor the mode change is written to the file.
    EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 0 0 0 0 0 0 0 3");
    EXPECT_EQ(optionOnDisk("PictureViewer_Is_3D"), "0");
}

TEST_F(PictureViewerTest, TwoDToThreeDLeavesAStereoViewerAlone)
{
    openViewer(); // stereo real
    // With the default stereo installation, only the folder event 55 is sent: no mode script and
    // no serial command.
    click(viewer().buttonPictureViewer_3D);
    EXPECT_EQ(model->pictureViewerIs3D, 1);
    EXPECT_EQ(rendererCodes(), std::vector<int64_t>{55});
    EXPECT_TRUE(codesSince("serial").empty());
}

TEST_F(PictureViewerTest, ZoomCropAndResetSendTheirPlacements)
{
    openViewer();
    // Seven clicks follow, and each sends one placement: crop on, off and on, zoom in, zoom out,
    // crop, then reset.
    click(viewer().buttonpictureViewerCrop);
    EXPECT_TRUE(viewer().isCrop);
    EXPECT_EQ(lookOf(viewer().buttonpictureViewerCrop), ButtonLook::Highlighted);
    click(viewer().buttonpictureViewerCrop);
    click(viewer().buttonpictureViewerCrop);
    click(viewer().buttonZoomPlus); // leaves the crop in the window only
    EXPECT_FALSE(viewer().isCrop);
    EXPECT_EQ(lookOf(viewer().buttonpictureViewerCrop), ButtonLook::Plain);
    click(viewer().buttonZoomMinus);
    click(viewer().buttonpictureViewerCrop);
    click(viewer().buttonpictureViewerReset);
    EXPECT_FALSE(viewer().isCrop);
    EXPECT_EQ(lookOf(viewer().buttonpictureViewerCrop), ButtonLook::Plain);

    using V = std::array<float, 7>; // A.x A.y B C.x C.y D.x D.y
    // B follows the crop state, 1 when on and 0 when off. C carries 1.01 for zoom in and 0.99 for
    // zoom out, not a product of the two. Reset sends mask 7 with B 0 and C 1.
    const std::vector<std::pair<uint32_t, V>> expected = {
        {15, V{-1, -1, 1, 1, 1, 0, 0}},          {15, V{-1, -1, 0, 1, 1, 0, 0}},
        {15, V{-1, -1, 1, 1, 1, 0, 0}},          {144, V{-1, -1, 0, 1.01f, 1.01f, 0, 0}},
        {144, V{-1, -1, 0, 0.99f, 0.99f, 0, 0}}, {15, V{-1, -1, 1, 1, 1, 0, 0}},
        {7, V{-1, -1, 0, 1, 1, 0, 0}},
    };
    const auto sent = placements();
    // Sizes are asserted first so the loop below never indexes past either vector.
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].mask, expected[i].first);
        EXPECT_EQ(sent[i].values, expected[i].second);
    }
    // Single precision: 1.01 and 0.99 as the renderer receives them.
    EXPECT_EQ(static_cast<double>(sent[3].values[3]), 1.0099999904632568);
    EXPECT_EQ(static_cast<double>(sent[4].values[3]), 0.9900000095367432);
}

// The shift is computed in double and sent as float: with turbo, 10 x 0.001
// gives 0.01f, where the product of floats would give the next float above.
TEST_F(PictureViewerTest, ShiftArrowsMoveByTurboThousandths)
{
    openViewer();
    struct Case {
        const char *arrow;
        bool turbo;
        float dx, dy;
    };
    const Case cases[] = {
        {"buttonPosRight", false, 0.001f, 0},
        {"buttonPosLeft", false, -0.001f, 0},
        {"buttonPosUp", false, 0, 0.001f},
        {"buttonPosDown", false, 0, -0.001f},
        {"buttonPosUpLeft", false, -0.001f, 0.001f},
        {"buttonPosUpRight", false, 0.001f, 0.001f},
        {"buttonPosDownLeft", false, -0.001f, -0.001f},
        {"buttonPosDownRight", false, 0.001f, -0.001f},
        {"buttonPosRight", true, 0.01f, 0},
        {"buttonPosDownLeft", true, -0.01f, -0.01f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.arrow) + (c.turbo ? " turbo" : ""));
        // Turbo counts as on when the factor is 10. The button is clicked only when the state
        // differs from the case, so it flips once, before the two turbo cases.
        if ((viewer().turbo == 10) != c.turbo)
            click(viewer().buttonTurbo);
        EXPECT_EQ(lookOf(viewer().buttonTurbo),
                  c.turbo ? ButtonLook::Highlighted : ButtonLook::Plain);
        // Looked up by object name inside the viewer panel. ASSERT ends the case if the name is
        // not found.
        auto *arrow = frame().panelPictureViewer->findChild<QPushButton *>(c.arrow);
        ASSERT_NE(arrow, nullptr);
        mark();
        click(arrow);
        const auto sent = placements();
        ASSERT_EQ(sent.size(), 1u);
        // Every arrow sends the same mask, 2336, whatever its direction or turbo state.
        EXPECT_EQ(sent[0].mask, 2336u);
        // D holds only this press's step, not a running total: Left sends -0.001 right after Right
        // sent +0.001. With turbo, each step is ten times larger.
        EXPECT_EQ(sent[0].values, (std::array<float, 7>{-1, -1, 0, 0.99f, 0.99f, c.dx, c.dy}));
    }
}

TEST_F(PictureViewerTest, EveryControlIsFingerSizedAndItsTextFits)
{
    openViewer();
    QWidget *panel = frame().panelPictureViewer;
    ASSERT_TRUE(panel->isVisible());
    for (QPushButton *b : panel->findChildren<QPushButton *>()) {
        // Buttons hidden within the panel, for example by the current mode, are not measured.
        if (!b->isVisibleTo(panel))
            continue;
        SCOPED_TRACE(b->objectName().toStdString());
        // Each visible button must be at least 48 by 48 pixels.
        EXPECT_GE(b->height(), 48);
        EXPECT_GE(b->width(), 48);
        // The text's horizontal advance plus an 8-pixel margin must fit within the button's width.
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width());
    }
}

} // namespace
