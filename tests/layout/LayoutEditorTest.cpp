// The layout editor clicked in its real window against the simulated pixel
// processor: what reaches the renderer (its event log), what it stores, and
// what lands in calinput.cfg.

#include <ScreenFixture.h>

#include <LayoutEditor.h>
#include <PasswordWindow.h>
#include <PosExtWindow.h>
#include <PresetToggles.h>
#include <ServiceCommands.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QColorDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtWait.h>
#include <RunExchange.h>

#include <cmath>
#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

using screentest::Installation;
using screentest::lookOf;
using screentest::Preset;
using Tessary::PosExtWindow;
using testsupport::SimEvent;
using testsupport::withCode;

// Name both of the view configuration file stored under viewconfigs and of the first preset's
// configuration in custom(), so a file written by storeViewConfig is the one that preset opens.
constexpr const char *kCustom = "custom";
// Preset numbers start at 1: openEditor asserts selectedVC equals number minus 1, so this number
// selects preset index 0, the slot custom() fills.
constexpr int kCustomPreset = 1; // slot 0

// A view configuration file: the calview block (when inputs is not empty)
// and one framebuffer block per entry.
struct Segment {
    // Framebuffer block number written as "[framebuffer id]"; the editor matches blocks to its
    // segments by this id.
    int id;
    Rect4 clip;
    // All -1 is the border the editor sends when the border is switched off (see the Show test),
    // so a segment built without a border value has none.
    Rect4 border{-1, -1, -1, -1};
    // Opaque white by default; the fourth value is the alpha that the transparency buttons change.
    Rect4 color{1, 1, 1, 1};
};

// Renders four values as " v0 v1 v2 v3" with 17 significant digits, so a double written into the
// file reads back bit for bit; {-1, -1, 0, 1} gives " -1 -1 0 1".
std::string numbers(const Rect4 &values)
{
    std::string text;
    for (double v : values) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, " %.17g", v);
        text += buffer;
    }
    return text;
}

// Builds chunk-file text in the format the editor reads, e.g. inputs "3 4294967295" with one
// segment {1, {-0.5, -0.5, 0.5, 0.5}} gives a calview block with those input codes, then a
// framebuffer 1 block with clipspace, border and border_color lines.
std::string viewConfigText(const std::string &inputs, const std::vector<Segment> &segments)
{
    std::string text;
    // An empty inputs string leaves out the calview block, which the "no calview block" case
    // relies on.
    if (!inputs.empty())
        text += "[calview 0]\nInputs = u " + inputs +
                "\nname = s \"custom\"\ndescription = s \"Custom Layout\"\n";
    for (const Segment &s : segments) {
        text += "[framebuffer " + std::to_string(s.id) + "]\n";
        text += "clipspace = d" + numbers(s.clip) + "\n";
        text += "border = d" + numbers(s.border) + "\n";
        text += "border_color = d" + numbers(s.color) + "\n";
    }
    return text;
}

// Values of an option of a block in a chunk-file text.
std::vector<double> optionIn(const std::string &text, const char *type, uint32_t id,
                             const char *option)
{
    // Room for up to eight values; the call reports how many it filled and the vector is cut to
    // that count.
    std::vector<double> values(8);
    CRChunkFile_s *file = crChunkFileFromText(text, "test");
    // Text that does not parse yields an empty vector, the same as a missing block or option, so
    // callers compare sizes to tell absence apart.
    if (!file)
        return {};
    unsigned count = 0;
    if (CRChunkBlock_s *block = crChunkFileFindTypeID(file, type, id))
        count = crChunkBlockOptionAsDoubles(block, option, values.data(), 8);
    // The parsed file is freed before returning, so only the copied doubles leave this function.
    crChunkFileFree(file);
    values.resize(count);
    return values;
}

// Turns a fixed four-value rectangle into a vector so gtest can compare it with optionIn results
// and print both on failure.
std::vector<double> asVector(const Rect4 &r)
{
    return {r[0], r[1], r[2], r[3]};
}

// The clip rectangles of one command 50: id → four floats.
std::map<uint32_t, std::array<float, 4>> clipsOf(const SimEvent &event)
{
    // Layout assumed of the event: number(0) is the segment count, then six numbers per segment:
    // id, a zero word, and the four clip values; for one segment the id is number 1 and its clip
    // is numbers 3 to 6.
    std::map<uint32_t, std::array<float, 4>> clips;
    const size_t count = size_t(event.number(0));
    for (size_t i = 0; i < count; ++i) {
        const size_t at = 1 + i * 6;
        // Every segment's second word is checked to be zero, so a shifted layout fails here
        // instead of producing misread ids.
        EXPECT_EQ(event.number(at + 1), 0) << "the word after the segment id";
        clips[uint32_t(event.number(at))] = {
            float(event.number(at + 2)), float(event.number(at + 3)), float(event.number(at + 4)),
            float(event.number(at + 5))};
    }
    return clips;
}

// Narrows a double rectangle to float the way the wire carries it, so an expected value compares
// exactly with what clipsOf read.
std::array<float, 4> single(const Rect4 &r)
{
    return {float(r[0]), float(r[1]), float(r[2]), float(r[3])};
}

// Fixture that opens the simulated screens, drives the editor window on a preset and reads what
// the renderer received, what it stored and what calinput.cfg holds.
class LayoutEditorTest : public screentest::ScreensTest {
protected:
    void TearDown() override
    {
        // The window was built on *model and host, so it is destroyed before the base fixture
        // tears down; tests that loop over cases call TearDown themselves to start each case
        // fresh.
        window.reset();
        ScreensTest::TearDown();
    }

    // The installation with the custom view configuration as its first preset.
    static Installation custom(const std::string &wallRes = "3840 1080")
    {
        // Only the first preset slot and the wall resolution are set; everything else stays at the
        // Installation defaults.
        Installation in;
        in.presets[0] = Preset{"Custom Layout", std::string(kCustom)};
        in.wallRes = wallRes;
        return in;
    }

    void storeViewConfig(const std::string &name, const std::string &text)
    {
        // Writes the file where the simulated renderer keeps its view configurations, so the next
        // fetch of that name reads this text.
        testsupport::writeFile(sim.stateDir() / "viewconfigs" / (name + ".cfg"), text);
    }

    // The file as the renderer has stored it by now (what was sent before is
    // carried out first).
    std::string storedViewConfig(const std::string &name)
    {
        // After TearDown there is no model, and then the file is read as it is on disk without
        // draining the renderer first.
        if (model)
            renderer();
        return testsupport::readFile(sim.stateDir() / "viewconfigs" / (name + ".cfg"));
    }

    // Opens the screens, switches the wall to the preset by clicking it and
    // makes the editor window on it (shown, not modal, so the test clicks it).
    void openEditor(int number, const Installation &in = {})
    {
        // The preset is clicked on the media screen, so the wall is switched by the same path a
        // user takes before the editor is made.
        open(in);
        run(media().buttonMediaControl_Click());
        click(preset(number));
        // The preset number counts from 1 while selectedVC counts from 0.
        ASSERT_EQ(model->selectedVC, number - 1);
        // Marks the point after the preset switch, before the window's fetch, so later event
        // checks start from here.
        mark();
        makeWindow();
        // A window whose editor did not open stays hidden, which the "nothing to edit" cases check
        // with isVisible.
        if (window->editor().opened())
            window->show();
    }

    // The editor window on the selected preset, once its fetch has ended.
    void makeWindow()
    {
        // The PIN prompt is passed in as PasswordWindow::ask and the window is parented to host.
        window = std::make_unique<PosExtWindow>(*model, &Tessary::PasswordWindow::ask, host.get());
        // An ASSERT here leaves only makeWindow; callers go on, so they check editor().opened()
        // themselves.
        ASSERT_TRUE(window->fetching());
        // Nothing in the window can be used before its configuration has
        // arrived (the fetch is a step on the device thread).
        if (!window->editor().loaded()) {
            // While the fetch runs every button and the description box must be disabled; this is
            // only checked if loading has not already finished by now.
            for (QPushButton *b : window->findChildren<QPushButton *>())
                EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
            EXPECT_FALSE(window->textBoxDescription->isEnabled());
        }
        // Waits for the fetch on the device thread to end, then lets pending events settle before
        // the test clicks anything.
        ASSERT_TRUE(testsupport::waitUntil([&] { return window->editor().loaded(); }));
        settle();
    }

    Tessary::LayoutEditor &editor() { return window->editor(); }
    const view_definition &active() { return editor().active(); }

    // Clicks the button n times.
    void press(QPushButton *button, int n = 1)
    {
        for (int i = 0; i < n; ++i)
            click(button);
    }

    // Runs action on the next modal dialog of the given class.
    template <typename Dialog> void whenDialog(std::function<void(Dialog *)> action)
    {
        // The click that opens a modal dialog does not return until the dialog closes, so a timer
        // on host polls every 10 ms from inside that dialog's event loop to reach it.
        auto *poll = new QTimer(host.get());
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, action] {
            // qobject_cast gives null both when no modal widget is up and when the modal one is of
            // another class, so polling goes on until the wanted dialog appears.
            auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped and scheduled for deletion before the action runs, so the action runs
            // exactly once even if it spins the event loop itself.
            poll->stop();
            poll->deleteLater();
            action(dialog);
        });
        poll->start();
    }

    static void clickChild(QWidget *dialog, const char *name)
    {
        // Buttons are found by object name, so the dialogs' names must stay as the tests use them.
        auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(name));
        // An ASSERT in this helper only leaves the helper; the caller's lambda continues.
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Made by makeWindow and kept across the test so later checks can read its buttons and editor
    // state.
    std::unique_ptr<PosExtWindow> window;
};

// ---------------------------------------------------------------- opening

TEST_F(LayoutEditorTest, InputsThreeThreeStartOnTheSecondaryViewAndBothViewsWork)
{
    // Preset 5 has inputs 3 and 3: the primary view holds segment 1 and the secondary view segment
    // 5, and the editor starts on the secondary one.
    openEditor(5); // "Picture In Picture": inputs 3, 3
    ASSERT_TRUE(editor().opened());
    EXPECT_EQ(window->windowTitle(), "Input Sizing and Positioning");
    EXPECT_EQ(editor().inputs, (std::array<int16_t, 2>{3, 3}));
    EXPECT_EQ(editor().currentCalib, "pip");
    ASSERT_EQ(editor().views[0].numSegments, 1);
    EXPECT_EQ(editor().views[0].segments[0].id, 1);
    ASSERT_EQ(editor().views[1].numSegments, 1);
    EXPECT_EQ(editor().views[1].segments[0].id, 5);
    EXPECT_EQ(editor().activeView, 1);
    EXPECT_EQ(lookOf(window->buttonSelectSecondaryView), ButtonLook::Green);
    EXPECT_EQ(lookOf(window->buttonSelectPrimaryView), ButtonLook::Plain);
    EXPECT_EQ(window->textBoxDescription->text(), "Picture In Picture");
    // The secondary view of the demo has a border: it is shown.
    EXPECT_TRUE(active().showBorder);
    EXPECT_EQ(lookOf(window->buttonShowBorder), ButtonLook::Highlighted);

    // Switching to the primary view makes it the active one, so the following move must send a
    // clip for segment 1 only.
    click(window->buttonSelectPrimaryView);
    EXPECT_EQ(editor().activeView, 0);
    EXPECT_EQ(lookOf(window->buttonSelectPrimaryView), ButtonLook::Green);
    EXPECT_EQ(lookOf(window->buttonSelectSecondaryView), ButtonLook::Plain);
    EXPECT_FALSE(active().showBorder); // the whole-wall picture has none
    click(window->buttonPosRight);
    // The move sends one command 50, and its clips contain segment 1, the primary view's only
    // segment.
    const auto clips = withCode(renderer(), 50);
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clipsOf(clips[0]).count(1), 1u);

    click(window->buttonSelectSecondaryView);
    EXPECT_EQ(editor().activeView, 1);
    // Opening sent nothing but the fetch.
    EXPECT_TRUE(withCode(renderer(), 38).empty());
}

// Input code 0 gives the four segments 1 to 4; -1 for the second input leaves the secondary view
// empty, so its button is disabled.
TEST_F(LayoutEditorTest, InputsZeroNoneHaveOnlyThePrimaryViewWithoutBorders)
{
    openEditor(1); // "Full Wall": inputs 0, none
    ASSERT_TRUE(editor().opened());
    EXPECT_EQ(editor().inputs, (std::array<int16_t, 2>{0, -1}));
    EXPECT_EQ(editor().activeView, 0);
    // Segment ids follow the input code in order, 1, 2, 3, 4.
    ASSERT_EQ(editor().views[0].numSegments, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(editor().views[0].segments[size_t(i)].id, i + 1);
    EXPECT_EQ(editor().views[1].numSegments, 0);
    EXPECT_FALSE(window->buttonSelectSecondaryView->isEnabled());
    // Four segments cannot show a border.
    EXPECT_FALSE(window->buttonShowBorder->isEnabled());
    for (QPushButton *b : {window->buttonBorderColor, window->buttonBorderPlus,
                           window->buttonBorderMinus, window->buttonBorderAlphaPlus,
                           window->buttonBorderAlphaMinus, window->buttonBorderAlphaSemi})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // The four columns span the wall.
    EXPECT_EQ(asVector(active().BR), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_NEAR(active().AR, 3840.0 / 1080.0, 1e-12);
}

TEST_F(LayoutEditorTest, NothingToEditKeepsTheEditorClosed)
{
    // Each case gives the stored file, faults set on the simulator before a second fetch, the wall
    // resolution, and the message box text and caption expected, an empty one meaning not checked
    // or no box.
    struct Case {
        const char *name;
        std::string viewConfig; // of the custom preset
        std::vector<std::string> faults;
        std::string wallRes;
        QString box; // "" for none
        QString caption;
    };
    const Case cases[] = {
        {"no calview block", viewConfigText("", {{1, {-1, -1, 1, 1}}}), {}, "3840 1080", "", ""},
        {"one input code",
         viewConfigText("1", {{1, {-1, -1, 1, 1}}}),
         {},
         "3840 1080",
         Tessary::kBadInputs,
         "Configuration error"},
        {"no inputs", viewConfigText("4294967295 4294967295", {}), {}, "3840 1080", "", ""},
        {"no name from the renderer",
         viewConfigText("3 4294967295", {{1, {-1, -1, 1, 1}}}),
         {"renderer:36:answer=0"},
         "3840 1080",
         Tessary::kNoViewConfigName,
         ""},
        {"no wall size",
         viewConfigText("3 4294967295", {{1, {-1, -1, 1, 1}}}),
         {},
         "",
         "",
         "Configuration error"},
    };
    // Each case runs in the same test object, so it ends with TearDown and a cleared dialog list
    // before the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeViewConfig(kCustom, c.viewConfig);
        openEditor(kCustomPreset, custom(c.wallRes));
        // With faults the window is made a second time after the faults are set and the dialog
        // list is cleared, so only the faulted fetch's dialog is counted.
        if (!c.faults.empty()) {
            ASSERT_TRUE(sim.setFaults(c.faults));
            dialogs.clear();
            makeWindow();
        }
        // In every case the editor does not open, the window stays hidden and no clip command
        // reaches the renderer.
        EXPECT_FALSE(window->editor().opened());
        EXPECT_FALSE(window->isVisible());
        if (c.caption.isEmpty() && c.box.isEmpty()) {
            EXPECT_EQ(dialogs.count(), 0);
        } else {
            ASSERT_EQ(dialogs.count(), 1);
            if (!c.box.isEmpty()) {
                EXPECT_EQ(dialogs.dialogs()[0].text, c.box);
            }
            EXPECT_EQ(dialogs.dialogs()[0].caption, c.caption);
        }
        // Nothing was moved, so no command 50 may have been sent.
        EXPECT_TRUE(withCode(renderer(), 50).empty());
        // runLayoutEditor shows nothing either (a shown editor would wait here).
        Tessary::runLayoutEditor(*model, host.get(), &Tessary::PasswordWindow::ask);
        // Faults are cleared before TearDown, so the next case fetches normally.
        if (!c.faults.empty()) {
            ASSERT_TRUE(sim.setFaults({}));
        }
        TearDown();
        dialogs.clear();
    }
}

TEST_F(LayoutEditorTest, ASegmentWithoutItsBlockTakesTheDefaultsAndIsNotCreated)
{
    // Input code 1 needs segments 1 and 2 but the file has a block for 1 only.
    storeViewConfig(kCustom, viewConfigText("1 4294967295", {{1, {-1, -1, 0, 1}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    ASSERT_EQ(active().numSegments, 2);
    // The second segment gets id 2 and the defaults: the whole wall as clip rectangle, no border
    // and opaque white.
    const fb_segment &missing = active().segments[1];
    EXPECT_EQ(missing.id, 2);
    EXPECT_EQ(asVector(missing.cs), (std::vector<double>{0, 0, 1, 1}));
    EXPECT_EQ(asVector(missing.border), (std::vector<double>{-1, -1, -1, -1}));
    EXPECT_EQ(asVector(missing.border_color), (std::vector<double>{1, 1, 1, 1}));
    EXPECT_TRUE(log.hasWarning("framebuffer block nicht gefunden!"));

    // Saving writes no framebuffer 2 block for the defaulted segment, and keeps segment 1 as it
    // was read.
    click(window->buttonSave);
    EXPECT_EQ(optionIn(storedViewConfig(kCustom), "framebuffer", 2, "clipspace").size(), 0u);
    EXPECT_EQ(optionIn(storedViewConfig(kCustom), "framebuffer", 1, "clipspace"),
              (std::vector<double>{-1, -1, 0, 1}));
}

// ---------------------------------------------------------------- geometry

TEST_F(LayoutEditorTest, AspectRatioButtonsSetTheHeightFromTheLowerEdge)
{
    // A view 0.5 wide on a wall of aspect 2.0.
    storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, {-0.5, -0.5, 0.5, 0.5}}}));
    // Wall 2000 by 1000, aspect 2.0; the clip rectangle -0.5 to 0.5 becomes 0.25 to 0.75 in wall
    // units, which map clip c to (c + 1) / 2.
    openEditor(kCustomPreset, custom("2000 1000"));
    ASSERT_TRUE(editor().opened());
    struct Case {
        QPushButton *button;
        double ratio;
    };
    const Case cases[] = {{window->buttonAR169, 1.7777777777777777},
                          {window->buttonAR43, 1.3333333333333333},
                          {window->buttonAR1610, 1.6},
                          {window->buttonARCine, 2.35}};
    // Cases run one after another on the same view; each button keeps the left, bottom and right
    // edges and only moves the top.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        mark();
        click(c.button);
        // Height in wall units is width / ratio * wall aspect: for 16:9, 0.5 / 1.778 * 2.0 =
        // 0.5625, so the top edge becomes 0.8125.
        const double height = 0.5 / c.ratio * 2.0;
        EXPECT_EQ(active().BR[0], 0.25);
        EXPECT_EQ(active().BR[1], 0.25);
        EXPECT_EQ(active().BR[2], 0.75);
        EXPECT_DOUBLE_EQ(active().BR[3], 0.25 + height);
        EXPECT_NEAR(active().AR, c.ratio, 1e-12);
        // Exactly the clicked ratio button is highlighted, all others plain.
        for (QPushButton *b :
             {window->buttonAR169, window->buttonAR43, window->buttonAR1610, window->buttonARCine})
            EXPECT_EQ(lookOf(b), b == c.button ? ButtonLook::Highlighted : ButtonLook::Plain)
                << b->objectName().toStdString();
        const auto sent = withCode(renderer(), 50);
        ASSERT_EQ(sent.size(), 1u);
        // Back in clip units the new top is (0.25 + height) * 2 - 1, e.g. 0.625 for 16:9; the
        // other three edges are sent unchanged.
        EXPECT_EQ(clipsOf(sent[0])[1], single({-0.5, -0.5, 0.5, (0.25 + height) * 2 - 1}));
    }
}

TEST_F(LayoutEditorTest, FitButtonsPlaceHalfTheWallAtTheViewsAspectRatio)
{
    // A Cine view on a 16:9 wall.
    storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, {-0.5, -0.5, 0.5, 0.5}}}));
    // A 1920 by 1080 wall with the view set to the Cine ratio before the fit buttons are tried.
    openEditor(kCustomPreset, custom("1920 1080"));
    ASSERT_TRUE(editor().opened());
    click(window->buttonARCine);
    // Half the height in wall units for a view half the wall wide: 0.25 / 2.35 * 1.778, about
    // 0.189, so the fitted views sit from about 0.311 to 0.689 vertically.
    const double h = 0.25 / 2.35 * 1.7777777777777777;
    struct Case {
        QPushButton *button;
        Rect4 expected;
    };
    const Case cases[] = {
        {window->buttonFitCenter, {0.25, 0.5 - h, 0.75, 0.5 + h}},
        {window->buttonFitLeft, {0, 0.5 - h, 0.5, 0.5 + h}},
        {window->buttonFitRight, {0.5, 0.5 - h, 1, 0.5 + h}},
        {window->buttonFullscreen, {0, 0, 1, 1}},
    };
    // The fit buttons keep the view's ratio and move it to the centre, the left half or the right
    // half; Fullscreen takes the whole wall.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button->text().toStdString());
        click(c.button);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_NEAR(active().BR[i], c.expected[i], 1e-12) << i;
    }
    // Fullscreen gives the view the wall's aspect ratio.
    EXPECT_NEAR(active().AR, 1920.0 / 1080.0, 1e-12);
    // After Fullscreen the view has the wall's 16:9 ratio, and the 16:9 button is highlighted
    // accordingly.
    EXPECT_EQ(lookOf(window->buttonAR169), ButtonLook::Highlighted);
}

TEST_F(LayoutEditorTest, TheLockKeepsTheAspectRatioWhileExtending)
{
    storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, {-0.5, -0.5, 0.5, 0.5}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    // Choosing 16:9 also leaves the lock on, which the highlighted Lock button shows.
    click(window->buttonAR169);
    const Rect4 before = active().BR;
    EXPECT_EQ(lookOf(window->buttonARLock), ButtonLook::Highlighted);

    // Five steps to the right widen the view by five steps while the top grows to keep 16:9, and
    // the left and bottom edges stay put.
    press(window->buttonExtRight, 5);
    // One step is the wall width 3840 times 0.0001, divided by 1000: 0.000384 in wall units.
    const double step = 3840 * 0.0001 / 1000;
    EXPECT_NEAR(active().BR[2] - active().BR[0], before[2] - before[0] + 5 * step, 1e-12);
    EXPECT_GT(active().BR[3], before[3]); // the height grew with the width
    EXPECT_EQ(active().BR[0], before[0]);
    EXPECT_EQ(active().BR[1], before[1]);
    EXPECT_NEAR(active().AR, 16.0 / 9.0, 1e-9);
    EXPECT_EQ(lookOf(window->buttonAR169), ButtonLook::Highlighted);
    // Extending upward with the lock on also keeps the ratio.
    press(window->buttonExtUp, 3);
    EXPECT_NEAR(active().AR, 16.0 / 9.0, 1e-9);

    // Unlocked, extending changes one side only.
    click(window->buttonARLock);
    // With the lock off one extend step changes the width only, so the height stays and the ratio
    // rises above 16:9.
    EXPECT_EQ(lookOf(window->buttonARLock), ButtonLook::Plain);
    const Rect4 locked = active().BR;
    click(window->buttonExtRight);
    EXPECT_EQ(active().BR[3], locked[3]);
    EXPECT_GT(active().AR, 16.0 / 9.0);
    // Turbo makes the step twenty times larger.
    click(window->buttonTurbo);
    EXPECT_EQ(lookOf(window->buttonTurbo), ButtonLook::Highlighted);
    // Measured after Turbo is on, so the next extend step adds 20 * 0.000384 = 0.00768.
    const double width = active().BR[2] - active().BR[0];
    click(window->buttonExtRight);
    EXPECT_NEAR(active().BR[2] - active().BR[0], width + 20 * step, 1e-12);
}

TEST_F(LayoutEditorTest, AMoveThatLeavesNoCornerOnTheWallIsIgnored)
{
    // A view just left of the wall: its right edge is the wall's left edge.
    storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, {-1.5, -1, -1, 1}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    EXPECT_EQ(asVector(active().BR), (std::vector<double>{-0.25, 0, 0, 1}));
    struct Case {
        QPushButton *button;
        bool applied;
    };
    // A move that goes further left leaves no corner on the wall and is dropped; moving up, down
    // or right keeps the edge on the wall and is sent.
    const Case cases[] = {{window->buttonPosLeft, false},     {window->buttonPosUpLeft, false},
                          {window->buttonPosDownLeft, false}, {window->buttonPosDown, true},
                          {window->buttonPosUp, true},        {window->buttonPosRight, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button->objectName().toStdString());
        const Rect4 before = active().BR;
        mark();
        click(c.button);
        // A dropped move sends no command 50 and leaves the bounding rectangle as it was.
        EXPECT_EQ(withCode(renderer(), 50).size(), c.applied ? 1u : 0u);
        EXPECT_EQ(active().BR != before, c.applied);
    }
}

TEST_F(LayoutEditorTest, AStepThatWouldLeaveNoWidthOrHeightIsRefused)
{
    // Same step as in the extend test, 0.000384 wall units, which is 0.000768 in clip units.
    const double step = 3840 * 0.0001 / 1000;
    struct Case {
        const char *name;
        Rect4 clip;
        // Pointer to a button member, so each case names its button before a window exists and the
        // test picks it from the window made in that case.
        QPushButton *PosExtWindow::*button;
        bool unlock;
    };
    // Each case starts from a view one step wide or high, or with no width at all, where the click
    // would leave nothing.
    const Case cases[] = {
        // Narrower than one step (in clip units a step is twice as wide).
        {"extend left", {-0.5, -0.5, -0.5 + step, 0.5}, &PosExtWindow::buttonExtLeft, true},
        {"extend down", {-0.5, -0.5, 0.5, -0.5 + step}, &PosExtWindow::buttonExtDown, true},
        {"extend left, locked",
         {-0.5, -0.5, -0.5 + step, 0.5},
         &PosExtWindow::buttonExtLeft,
         false},
        // No width at all.
        {"aspect ratio", {0, -0.5, 0, 0.5}, &PosExtWindow::buttonAR169, false},
        {"fullscreen from nothing", {0, -0.5, 0, 0.5}, &PosExtWindow::buttonFullscreen, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, c.clip}}));
        openEditor(kCustomPreset, custom());
        ASSERT_TRUE(editor().opened());
        // The extend cases with the lock off test the plain single-side step; the locked case goes
        // through the ratio-keeping path.
        if (c.unlock)
            click(window->buttonARLock);
        const view_definition before = active();
        mark();
        // Cleared so that exactly the one warning of the refused step is counted.
        log.clear();
        click((*window).*c.button);
        // A refused step sends nothing and changes neither the bounding rectangle, the segment's
        // clip nor the aspect ratio.
        EXPECT_TRUE(withCode(renderer(), 50).empty());
        EXPECT_EQ(active().BR, before.BR);
        EXPECT_EQ(active().segments[0].cs, before.segments[0].cs);
        EXPECT_EQ(active().AR, before.AR);
        EXPECT_EQ(log.warnings().size(), 1u);
        // Each case builds its own window and file, so the fixture is torn down before the next.
        TearDown();
    }
}

TEST_F(LayoutEditorTest, AViewEntirelyLeftOfTheCentreHasItsOwnRightEdge)
{
    // Two segments with clips from -0.9 to -0.2, all left of the centre: the bounding rectangle's
    // right edge must come from the segments, 0.4 in wall units, and not from the wall centre.
    storeViewConfig(kCustom, viewConfigText("1 4294967295", {{1, {-0.9, -0.5, -0.6, 0.5}},
                                                             {2, {-0.6, -0.5, -0.2, 0.5}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    EXPECT_DOUBLE_EQ(active().BR[0], 0.05);
    EXPECT_DOUBLE_EQ(active().BR[2], 0.4);
    // Moving keeps the segments where they are relative to each other.
    click(window->buttonTurbo);
    click(window->buttonPosRight);
    // Turbo step: 3840 * 0.002 / 1000 = 0.00768 wall units, doubled in clip units.
    const double step = 3840 * 0.002 / 1000;
    const auto clips = clipsOf(withCode(renderer(), 50).at(0));
    // Both segments move by the same clip offset, so their gap stays as it was.
    EXPECT_EQ(clips.at(1), single({-0.9 + 2 * step, -0.5, -0.6 + 2 * step, 0.5}));
    EXPECT_EQ(clips.at(2), single({-0.6 + 2 * step, -0.5, -0.2 + 2 * step, 0.5}));
}

TEST_F(LayoutEditorTest, ClipRectanglesGoSingleOnTheWireAndDoubleIntoTheFile)
{
    storeViewConfig(kCustom, viewConfigText("3 4294967295", {{1, {-0.5, -0.5, 0.5, 0.5}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    click(window->buttonPosRight);
    const Rect4 cs = active().segments[0].cs;
    // Guards the test's premise: if the moved value fitted a float exactly, the file and wire
    // checks could not tell single from double.
    ASSERT_NE(double(float(cs[0])), cs[0]) << "pick a value single precision cannot hold";
    const auto sent = withCode(renderer(), 50);
    ASSERT_EQ(sent.size(), 1u);
    // One segment, so the command's first number, the segment count, is 1.
    EXPECT_EQ(sent[0].number(0), 1);
    EXPECT_EQ(clipsOf(sent[0])[1], single(cs));

    click(window->buttonSave);
    // The file keeps the double from memory, not the float sent on the wire.
    EXPECT_EQ(optionIn(storedViewConfig(kCustom), "framebuffer", 1, "clipspace"), asVector(cs));
}

// ---------------------------------------------------------------- borders

// The border of the last command 38 for segment id.
std::vector<double> lastBorderSent(const std::vector<SimEvent> &events, uint32_t id,
                                   const char *option = "border")
{
    // Border values travel as chunk-file text inside command 38; only the last such command
    // counts, because a click can be followed by further ones.
    const auto sent = withCode(events, 38);
    if (sent.empty())
        return {};
    return optionIn(sent.back().text(0), "framebuffer", id, option);
}

TEST_F(LayoutEditorTest, BorderWidthAndTransparencyStayInTheirRanges)
{
    // Preset 7 has one segment and no border, so the border width buttons start disabled.
    openEditor(7); // "Video Mono": one segment, no border
    ASSERT_TRUE(editor().opened());
    EXPECT_FALSE(active().showBorder);
    EXPECT_EQ(lookOf(window->buttonShowBorder), ButtonLook::Plain);
    EXPECT_FALSE(window->buttonBorderPlus->isEnabled());

    const double step = 3840 * 0.0001 / 1000;
    const double ar = active().AR;
    click(window->buttonShowBorder);
    EXPECT_EQ(lookOf(window->buttonShowBorder), ButtonLook::Highlighted);
    EXPECT_TRUE(window->buttonBorderPlus->isEnabled());
    // Switching the border on starts with 3840 * 0.001 / 1000 = 0.00384 wall units.
    EXPECT_DOUBLE_EQ(active().borderWidth, 3840 * 0.001 / 1000);
    // The border is sent as width, ratio times width, width, ratio times width, so the vertical
    // sides scale with the view's aspect ratio.
    EXPECT_EQ(lastBorderSent(renderer(), 1),
              (std::vector<double>{active().borderWidth, ar * active().borderWidth,
                                   active().borderWidth, ar * active().borderWidth}));

    // Twelve steps of 0.000384 below 0.00384 would go under zero; the width stops at one step.
    press(window->buttonBorderMinus, 12);
    EXPECT_DOUBLE_EQ(active().borderWidth, step);
    // 120 steps upward stop at the maximum, 3840 * 0.01 / 1000 = 0.0384.
    press(window->buttonBorderPlus, 120);
    EXPECT_DOUBLE_EQ(active().borderWidth, 3840 * 0.01 / 1000);
    EXPECT_DOUBLE_EQ(lastBorderSent(renderer(), 1).at(0), 3840 * 0.01 / 1000);

    // Transparency "+" is more transparent, by the single-precision 0.025.
    click(window->buttonBorderAlphaPlus);
    // The step is 0.025 held in single precision, so the result is exactly 1.0 minus that float
    // value.
    EXPECT_EQ(active().borderAlpha, 1.0 - 0.02500000037252903);
    // Forty more steps would pass zero; transparency stops at an alpha of 0.1, which is also what
    // border_color carries.
    press(window->buttonBorderAlphaPlus, 40);
    EXPECT_EQ(active().borderAlpha, 0.1);
    EXPECT_EQ(lastBorderSent(renderer(), 1, "border_color").at(3), 0.1);
    click(window->buttonBorderAlphaSemi);
    EXPECT_EQ(active().borderAlpha, 0.5);
    // From 0.5, thirty steps of 0.025 would give 1.25; alpha stops at 1.0.
    press(window->buttonBorderAlphaMinus, 30);
    EXPECT_EQ(active().borderAlpha, 1.0);

    // Show again switches the border off on the wall.
    mark();
    click(window->buttonShowBorder);
    EXPECT_EQ(lastBorderSent(renderer(), 1), (std::vector<double>{-1, -1, -1, -1}));
    EXPECT_FALSE(window->buttonBorderColor->isEnabled());
}

TEST_F(LayoutEditorTest, TheColourDialogSetsTheBorderColourOnlyOnOk)
{
    openEditor(7);
    ASSERT_TRUE(editor().opened());
    click(window->buttonShowBorder);
    // Semi sets alpha 0.5, which the colour chosen later must keep.
    click(window->buttonBorderAlphaSemi);

    mark();
    // Cancel: the colour is changed in the dialog but rejected, so nothing reaches the renderer.
    whenDialog<QColorDialog>([](QColorDialog *dialog) {
        EXPECT_EQ(dialog->objectName(), "colorDialogPrimary");
        dialog->setCurrentColor(QColor(255, 0, 51));
        dialog->reject();
    });
    click(window->buttonBorderColor);
    EXPECT_TRUE(renderer().empty());

    // OK: red 255, green 0, blue 51 become 1, 0, 0.2, and the alpha of 0.5 stays.
    whenDialog<QColorDialog>([](QColorDialog *dialog) {
        dialog->setCurrentColor(QColor(255, 0, 51));
        dialog->accept();
    });
    click(window->buttonBorderColor);
    EXPECT_EQ(asVector(active().segments[0].border_color),
              (std::vector<double>{1, 0, 51 / 255.0, 0.5}));
    EXPECT_EQ(lastBorderSent(renderer(), 1, "border_color"),
              (std::vector<double>{1, 0, 51 / 255.0, 0.5}));
}

TEST_F(LayoutEditorTest, SwitchingToAViewOfSeveralSegmentsSwitchesItsBorderOff)
{
    // Primary view: two segments; secondary: one, with a border.
    storeViewConfig(
        kCustom, viewConfigText(
                     "1 3", {{1, {-1, -1, -0.5, 1}},
                             {2, {-0.5, -1, 0, 1}},
                             {5, {0.2, -0.5, 0.8, 0.5}, {0.01, 0.02, 0.01, 0.02}, {1, 0, 0, 1}}}));
    openEditor(kCustomPreset, custom());
    ASSERT_TRUE(editor().opened());
    EXPECT_EQ(editor().activeView, 1);
    EXPECT_TRUE(active().showBorder);
    EXPECT_TRUE(window->buttonShowBorder->isEnabled());

    // Selecting the two-segment view turns its border off and disables Show and Color without
    // sending a border command.
    click(window->buttonSelectPrimaryView);
    EXPECT_FALSE(active().showBorder);
    EXPECT_FALSE(window->buttonShowBorder->isEnabled());
    EXPECT_EQ(lookOf(window->buttonShowBorder), ButtonLook::Plain);
    EXPECT_FALSE(window->buttonBorderColor->isEnabled());
    EXPECT_TRUE(withCode(renderer(), 38).empty());
}

// ---------------------------------------------------------------- viewing mode

TEST_F(LayoutEditorTest, ViewingModeAndEyesAreAppliedAtOnceAndStoredOnlyBySave)
{
    // Preset 5 starts in stereo mode, so the Stereo button is highlighted.
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    const std::string fileBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    EXPECT_EQ(lookOf(window->buttonStereoMode), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(window->buttonDynamicMode), ButtonLook::Plain);

    // Each mode click runs its script on the wall at once; stereo to mono real, then to mono
    // dynamic, ends with mode 3 for preset index 4.
    click(window->buttonStereoMode);  // mono, real
    click(window->buttonDynamicMode); // mono, dynamic
    click(window->buttonFlipEyes);
    EXPECT_EQ(model->toggleViewMode[4], 3);
    EXPECT_EQ(model->toggleStereo[4], 1);
    // The changed toggles are marked temporary, and calinput.cfg is not written until Save.
    EXPECT_EQ(model->togglesAreTemp, 1);
    EXPECT_EQ(lookOf(window->buttonStereoMode), ButtonLook::Plain);
    EXPECT_EQ(lookOf(window->buttonDynamicMode), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(window->buttonFlipEyes), ButtonLook::Highlighted);
    const auto events = renderer();
    const auto scripts = withCode(events, 58);
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_EQ(scripts[0].text(0), "callf mono_real.crs");
    EXPECT_EQ(scripts[1].text(0), "callf mono_dynamic.crs");
    // Flip eyes sends one command 25 whose third number is 1.
    ASSERT_EQ(withCode(events, 25).size(), 1u);
    EXPECT_EQ(withCode(events, 25)[0].number(2), 1);
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), fileBefore);

    // Save writes both toggles of preset index 4 to disk, clears the temporary mark and makes the
    // kept copies equal to the live ones.
    click(window->buttonSave);
    EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 0 0 0 3 0 0 0 0");
    EXPECT_EQ(optionOnDisk("ToggleStereo"), "0 0 0 0 1 0 0 0 0");
    EXPECT_EQ(model->togglesAreTemp, 0);
    EXPECT_EQ(model->tempToggleViewMode, model->toggleViewMode);
    EXPECT_EQ(model->tempToggleStereo, model->toggleStereo);
}

TEST_F(LayoutEditorTest, WriteBackWithoutAnOpenFileWarnsAndStillSwitches)
{
    open();
    model->selectedVC = 2;
    mark();
    CRChunkFile_s *file = model->cf;
    // With no open chunk file each of the three updates warns once but still changes the toggles
    // in memory; the file pointer is put back before any check.
    model->cf = nullptr;
    updateViewConfigToggle(*model, false, true, true);
    updateStereoToggle(*model, true);
    updateCurrentViewConfigDescriptions(*model, true);
    model->cf = file;
    EXPECT_EQ(log.countWarnings("Failed to load configfile!"), 3);
    EXPECT_EQ(model->toggleViewMode[2], 3);
    // The mode kept in memory is the one the switch brings to the wall.
    EXPECT_TRUE(testsupport::runExchange(viewModeSwitch(*model, false)));
    EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 0 0 0 0 0 0 0 0");
    const auto scripts = withCode(renderer(), 58);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].text(0), "callf mono_dynamic.crs");
}

// ---------------------------------------------------------------- Save

TEST_F(LayoutEditorTest, SaveWithoutAPinStoresEverythingAndCloses)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    // Turbo then three steps down, so the segment moves far enough to tell from the stored one.
    click(window->buttonTurbo);
    press(window->buttonPosDown, 3);
    const Rect4 moved = active().segments[0].cs;
    window->textBoxDescription->setText("Inset Down");
    mark();
    click(window->buttonSave);

    // No PIN was asked (a PIN dialog would wait for ever here).
    EXPECT_EQ(window->result(), QDialog::Accepted);
    EXPECT_FALSE(window->isVisible());
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, Tessary::kStoredText);
    EXPECT_EQ(dialogs.dialogs()[0].caption, "Success");
    const auto stored = withCode(renderer(), 28);
    ASSERT_EQ(stored.size(), 1u);
    // The file is stored under the preset's name, here pip, with the new description and the clip
    // from memory.
    const std::string file = storedViewConfig("pip");
    EXPECT_EQ(optionIn(file, "framebuffer", 5, "clipspace"), asVector(moved));
    EXPECT_NE(file.find("description = s \"Inset Down\""), std::string::npos) << file;
    EXPECT_NE(file.find("name = s \"pip\""), std::string::npos) << file;
    // The new description becomes the preset's name in memory and in calinput.cfg as
    // ViewConfigDesc4, and the toggles written are all zero because none were changed.
    EXPECT_EQ(model->Presets[4], "Inset Down");
    const std::string config = testsupport::readFile(dir.path() / "calinput.cfg");
    EXPECT_NE(config.find("ViewConfigDesc4 = s \"Inset Down\""), std::string::npos);
    EXPECT_EQ(optionOnDisk("ToggleViewMode"), "0 0 0 0 0 0 0 0 0");
    // The saved layout is the new baseline.
    EXPECT_EQ(editor().orig_views[1].segments[0].cs, moved);
}

TEST_F(LayoutEditorTest, AnEmptyDescriptionKeepsThePresetsOne)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    // An empty box saves the preset's current name, both in calinput.cfg and in the stored file.
    window->textBoxDescription->clear();
    click(window->buttonSave);
    EXPECT_EQ(model->Presets[4], "Picture In Picture");
    const std::string config = testsupport::readFile(dir.path() / "calinput.cfg");
    EXPECT_NE(config.find("ViewConfigDesc4 = s \"Picture In Picture\""), std::string::npos);
    EXPECT_NE(storedViewConfig("pip").find("description = s \"Picture In Picture\""),
              std::string::npos);
}

TEST_F(LayoutEditorTest, SaveAsksThePinAndAWrongOneSavesNothing)
{
    Installation in;
    // With a PIN set, Save asks for it in a modal PIN window before storing anything.
    in.savePresetsPin = "4711";
    openEditor(5, in);
    ASSERT_TRUE(editor().opened());
    click(window->buttonPosRight);
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    const std::string storedBefore = storedViewConfig("pip");

    // A wrong PIN clears the box; Cancel gives up.
    mark();
    // A wrong PIN keeps the PIN window open; Cancel then ends Save with nothing sent, no box
    // shown, the editor still open and both files unchanged.
    whenDialog<Tessary::PasswordWindow>([](Tessary::PasswordWindow *pin) {
        clickChild(pin, "button9");
        clickChild(pin, "buttonOK");
        EXPECT_TRUE(pin->isVisible());
        clickChild(pin, "buttonCancel");
    });
    click(window->buttonSave);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(renderer().empty());
    EXPECT_EQ(dialogs.count(), 0);
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), configBefore);
    EXPECT_EQ(storedViewConfig("pip"), storedBefore);

    // The right one saves.
    whenDialog<Tessary::PasswordWindow>([](Tessary::PasswordWindow *pin) {
        for (const char *digit : {"button4", "button7", "button1", "button1"})
            clickChild(pin, digit);
        clickChild(pin, "buttonOK");
    });
    click(window->buttonSave);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(withCode(renderer(), 28).size(), 1u);
    EXPECT_NE(storedViewConfig("pip"), storedBefore);
}

// Nothing is stored when the layout does not reach the renderer: neither the
// new name nor the viewing mode goes into calinput.cfg or stays the preset's;
// the mode previewed stays a preview that the next preset click drops.
TEST_F(LayoutEditorTest, AFailedStoreIsReportedStoresNothingAndTheEditorStillCloses)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    click(window->buttonStereoMode); // mono, real
    window->textBoxDescription->setText("Inset Down");
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    // The renderer goes away before Save.
    sim.stop();
    click(window->buttonSave);
    // At least one box is expected and the last one reports the failure; the editor closes even
    // so.
    ASSERT_GE(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs().back().text, Tessary::kStoreFailedText);
    EXPECT_EQ(dialogs.dialogs().back().caption, "Error");
    EXPECT_FALSE(window->isVisible());
    // Neither the new name nor the mode is written to calinput.cfg, and the preset keeps its old
    // name.
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), configBefore);
    EXPECT_EQ(model->Presets[4], "Picture In Picture");
    // The mono mode stays only as a preview marked temporary, while the kept copy of the mode
    // stays at 0.
    EXPECT_EQ(model->togglesAreTemp, 1);
    EXPECT_EQ(model->tempToggleViewMode[4], 0);
}

// The layout reaches the renderer but calinput.cfg cannot be written (a full
// disk, a folder that has gone): the box says what was stored and what was
// not, and the file stays as it was.
struct WriteFaultCase {
    const char *name;
    // True fills a small disk holding calinput.cfg; false points the configuration file into a
    // folder that does not exist.
    bool fullDisk; // else the file's folder has gone
};

// gtest prints a parameter through this, so failures show the case name.
void PrintTo(const WriteFaultCase &c, std::ostream *out)
{
    *out << c.name;
}

class LayoutEditorWriteFault : public LayoutEditorTest,
                               public ::testing::WithParamInterface<WriteFaultCase> {
protected:
    void TearDown() override
    {
        // The base teardown runs before the small disk is released, so the fixture is finished
        // with any file on that disk first.
        LayoutEditorTest::TearDown();
        disk_.reset();
    }

    // Set only in the full-disk case.
    std::unique_ptr<testsupport::SmallDisk> disk_;
};

TEST_P(LayoutEditorWriteFault, SaveNamesWhatWasStoredAndWhatWasNot)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    // By default the path lies under a folder that is never created.
    fs::path config = dir.path() / "gone" / "calinput.cfg";
    if (GetParam().fullDisk) {
        const fs::path folder = dir.path() / "disk";
        fs::create_directories(folder);
        disk_ = std::make_unique<testsupport::SmallDisk>(folder);
        // Where a small disk cannot be set up on this machine the case is skipped with the reason
        // given.
        if (!disk_->unavailable().empty())
            GTEST_SKIP() << disk_->unavailable();
        config = folder / "calinput.cfg";
        // The current calinput.cfg is copied onto the small disk before it is filled, so the check
        // after Save compares against real content.
        fs::copy_file(dir.path() / "calinput.cfg", config);
        disk_->fill();
    }
    // A missing file counts as empty, the expected state in the missing-folder case.
    const std::string before = fs::exists(config) ? testsupport::readFile(config) : "";
    model->configFileName = config.string();
    click(window->buttonStereoMode); // mono, real
    window->textBoxDescription->setText("Inset Down");
    click(window->buttonSave);

    // One box says the layout was stored but calinput.cfg was not written; the renderer still got
    // its command 28 and stored the new description.
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, Tessary::kStoredNotWrittenText);
    EXPECT_EQ(dialogs.dialogs()[0].caption, "Error");
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(withCode(renderer(), 28).size(), 1u);
    EXPECT_NE(storedViewConfig("pip").find("description = s \"Inset Down\""), std::string::npos);
    EXPECT_EQ(fs::exists(config) ? testsupport::readFile(config) : "", before);
    // What the wall shows is the preset's until the console is closed.
    EXPECT_EQ(model->Presets[4], "Inset Down");
    EXPECT_EQ(model->toggleViewMode[4], 2);
    EXPECT_EQ(model->togglesAreTemp, 0);
    EXPECT_TRUE(log.hasWarning("could not be written")) << "no warning in the log";
}

// Runs the test once per cause, named after the case.
INSTANTIATE_TEST_SUITE_P(Causes, LayoutEditorWriteFault,
                         ::testing::Values(WriteFaultCase{"full_disk", true},
                                           WriteFaultCase{"folder_gone", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- Reset, back

TEST_F(LayoutEditorTest, ResetResendsTheOpeningState)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    // Copy of the views as loaded, taken before any change, for comparing with what Reset
    // restores.
    const auto opening = editor().views;
    click(window->buttonTurbo);
    press(window->buttonPosLeft, 4);
    click(window->buttonAR43);
    click(window->buttonShowBorder); // off
    click(window->buttonStereoMode); // mono
    click(window->buttonFlipEyes);
    ASSERT_EQ(model->toggleViewMode[4], 2);

    // Marked just before Reset so only its events are read.
    mark();
    click(window->buttonReset);
    const auto events = renderer();
    std::vector<int64_t> layoutCodes;
    // The layout codes sent by Reset must come in the order 41, 50, 38.
    for (const SimEvent &e : events)
        if (e.code == 41 || e.code == 50 || e.code == 38)
            layoutCodes.push_back(e.code);
    EXPECT_EQ(layoutCodes, (std::vector<int64_t>{41, 50, 38}));
    const fb_segment &inset = opening[1].segments[0];
    // Reset resends segment 5's opening clip and border, and the editor's view and bounding
    // rectangle are back to the opening ones.
    EXPECT_EQ(clipsOf(withCode(events, 50)[0])[5], single(inset.cs));
    EXPECT_EQ(lastBorderSent(events, 5), asVector(inset.border));
    EXPECT_EQ(editor().views[1].segments[0].cs, inset.cs);
    EXPECT_EQ(editor().views[1].BR, opening[1].BR);
    EXPECT_TRUE(active().showBorder);
    // The toggles, and the wall's viewing mode and eyes, are back.
    EXPECT_EQ(model->toggleViewMode[4], 0);
    EXPECT_EQ(model->toggleStereo[4], 0);
    EXPECT_EQ(model->togglesAreTemp, 0);
    EXPECT_EQ(lookOf(window->buttonStereoMode), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(window->buttonFlipEyes), ButtonLook::Plain);
    ASSERT_EQ(withCode(events, 58).size(), 1u);
    EXPECT_EQ(withCode(events, 58)[0].text(0), "callf stereo_real.crs");
    EXPECT_EQ(withCode(events, 25).size(), 1u);
}

// Reset ends with a pause for the renderer to settle, as timer, not as a
// nested wait: the click returns at once, and clicks in the pause start nothing.
TEST_F(LayoutEditorTest, ClicksWhileResetSettlesStartNothing)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    click(window->buttonPosRight);
    mark();
    // Raw QTest clicks: the Reset click returns while its pause is still running, so busy() is
    // true.
    QTest::mouseClick(window->buttonReset, Qt::LeftButton);
    EXPECT_TRUE(editor().busy());
    // Move, Save, Back and Escape during the pause must all be ignored.
    QTest::mouseClick(window->buttonPosRight, Qt::LeftButton);
    QTest::mouseClick(window->buttonSave, Qt::LeftButton);
    QTest::mouseClick(window->buttonBack, Qt::LeftButton);
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(testsupport::waitUntil([&] { return !editor().busy(); }));
    const auto events = renderer();
    // Only Reset's own clip command was sent, nothing was stored and the window is still open.
    EXPECT_EQ(withCode(events, 50).size(), 1u); // Reset's own
    EXPECT_TRUE(withCode(events, 28).empty());
    EXPECT_TRUE(window->isVisible());
    // After the pause the editor works again.
    click(window->buttonPosRight);
    EXPECT_EQ(withCode(renderer(), 50).size(), 2u);
}

TEST_F(LayoutEditorTest, BackWithoutSaveStoresNothing)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    const std::string storedBefore = storedViewConfig("pip");
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    click(window->buttonPosRight);
    click(window->buttonStereoMode);
    // Back rejects the dialog, sends no command 28 and writes neither file.
    click(window->buttonBack);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_TRUE(withCode(renderer(), 28).empty());
    EXPECT_EQ(storedViewConfig("pip"), storedBefore);
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), configBefore);
    // The uncommitted mode stays marked for the next preset click to drop.
    EXPECT_EQ(model->togglesAreTemp, 1);
}

// ---------------------------------------------------------------- the screens

TEST_F(LayoutEditorTest, EditPresetOpensTheEditorOnTheSelectedPreset)
{
    open();
    run(media().buttonMediaControl_Click());
    click(preset(5));
    // The media screen's edit action is set to run the editor as in the real program, whose window
    // is modal here.
    media().openLayoutEditor = [this] {
        Tessary::runLayoutEditor(*model, host.get(), &Tessary::PasswordWindow::ask);
    };
    QString title;
    // Starts at -2 so a dialog action that never ran shows up as a wrong value.
    int16_t active = -2;
    // The editor runs modally inside the click below, so checks and Save are done from the polled
    // action.
    whenDialog<PosExtWindow>([&](PosExtWindow *editor) {
        // The window opens while its configuration is fetched.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return editor->editor().loaded() && !model->busy.busy(); }));
        EXPECT_TRUE(editor->buttonSave->isEnabled());
        title = editor->windowTitle();
        active = int16_t(editor->editor().activeView);
        editor->textBoxDescription->setText("Inset");
        clickChild(editor, "buttonSave");
    });
    // Returns only after the editor closed, by which time title and active hold what the action
    // read.
    click(media().buttonPosEx);
    EXPECT_EQ(title, "Input Sizing and Positioning");
    EXPECT_EQ(active, 1);
    // No modal widget is left, and the preset button shows the saved description.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(preset(5)->text(), "Inset");
}

// ---------------------------------------------------------------- the window

TEST_F(LayoutEditorTest, ControlsCarryTheirNamesTextsAndTouchSizes)
{
    openEditor(5);
    ASSERT_TRUE(editor().opened());
    // Shrunk to its smallest size so that the size and text checks below hold even then.
    window->resize(window->minimumSizeHint());
    QTest::qWait(20);
    const std::pair<const char *, const char *> texts[] = {
        {"buttonSelectPrimaryView", "Primary View"},
        {"buttonSelectSecondaryView", "Secondary View"},
        {"buttonStereoMode", "Stereo Mode"},
        {"buttonDynamicMode", "Dynamic Mode"},
        {"buttonFlipEyes", "3D Flip Eyes"},
        {"buttonShowBorder", "Show"},
        {"buttonBorderMinus", "-"},
        {"buttonBorderPlus", "+"},
        {"buttonBorderAlphaMinus", "-"},
        {"buttonBorderAlphaSemi", "Semi"},
        {"buttonBorderAlphaPlus", "+"},
        {"buttonBorderColor", "Color"},
        {"buttonFullscreen", "Fullscreen"},
        {"buttonFitLeft", "Left"},
        {"buttonFitCenter", "Center"},
        {"buttonFitRight", "Right"},
        {"buttonARLock", "Lock"},
        {"buttonAR43", "4:3"},
        {"buttonAR169", "16:9"},
        {"buttonAR1610", "16:10"},
        {"buttonARCine", "Cine"},
        {"buttonTurbo", "Turbo"},
        {"buttonReset", "Reset"},
        {"buttonSave", "Save"},
        {"buttonBack", "back"}};
    for (const auto &[name, text] : texts) {
        auto *b = window->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->text(), QString::fromUtf8(text)) << name;
    }
    const std::pair<const char *, const char *> groups[] = {
        {"groupBoxDescription", "Description"},
        {"groupBoxViewingMode", "Viewing Mode"},
        {"groupBoxBorder", "Border"},
        {"groupBoxBorderWidth", "Width"},
        {"groupBoxBorderAlpha", "Transparency"},
        {"groupBoxViewingArea", "Viewing Area"},
        {"groupBoxAspectRatio", "Aspect Ratio"}};
    for (const auto &[name, title] : groups) {
        auto *g = window->findChild<QGroupBox *>(QString::fromLatin1(name));
        ASSERT_NE(g, nullptr) << name;
        EXPECT_EQ(g->title(), QString::fromLatin1(title)) << name;
    }
    // The arrows are glyphs: screen readers and automation find them by name.
    const std::pair<const char *, const char *> arrows[] = {
        {"buttonPosUpLeft", "Move up and left"},
        {"buttonPosUp", "Move up"},
        {"buttonPosUpRight", "Move up and right"},
        {"buttonPosLeft", "Move left"},
        {"buttonPosRight", "Move right"},
        {"buttonPosDownLeft", "Move down and left"},
        {"buttonPosDown", "Move down"},
        {"buttonPosDownRight", "Move down and right"},
        {"buttonExtLeft", "Extend left"},
        {"buttonExtRight", "Extend right"},
        {"buttonExtUp", "Extend up"},
        {"buttonExtDown", "Extend down"}};
    for (const auto &[name, accessible] : arrows) {
        auto *b = window->findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        EXPECT_EQ(b->accessibleName(), QString::fromLatin1(accessible)) << name;
        EXPECT_FALSE(b->text().isEmpty()) << name;
        // An arrow's glyph must exist in the button's font, since its text is all a sighted user
        // sees.
        EXPECT_TRUE(b->fontMetrics().inFont(b->text().at(0))) << name;
    }
    // Finger-sized, and every text fits its button even at the smallest size.
    for (QPushButton *b : window->findChildren<QPushButton *>()) {
        // Hidden buttons and buttons that belong to another window, such as the colour dialog's,
        // are left out.
        if (!b->isVisibleTo(window.get()) || b->window() != window.get())
            continue;
        const std::string name = b->objectName().toStdString();
        EXPECT_GE(b->height(), 48) << name;
        EXPECT_GE(b->width(), 48) << name;
        // The text plus 8 pixels of margin must fit the button's width.
        EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 8, b->width()) << name;
    }
    // The colour dialog is a child of the window, found by the name the colour test also expects.
    EXPECT_NE(window->findChild<QColorDialog *>("colorDialogPrimary"), nullptr);
    EXPECT_EQ(window->findChild<QLabel *>("labelSmartPanoryx")->text(), "SmartPanoryx");
    EXPECT_EQ(window->findChild<QLabel *>("labelManager")->text(), "Manager");
}

// ---------------------------------------------------------------- the data model

TEST(ViewDefinition, CopiesAreDeep)
{
    // A view of two segments, whose ids come out as 1 and 2.
    view_definition view(2);
    view.segments[0].cs = {0.1, 0.2, 0.3, 0.4};
    view.BR = {0, 0, 0.5, 0.5};
    view_definition copy(view);
    // Changing the copy's clip, border and bounding rectangle must leave the original's values as
    // set.
    copy.segments[0].cs[0] = 9;
    copy.segments[1].border[2] = 9;
    copy.BR[2] = 9;
    EXPECT_EQ(view.segments[0].cs[0], 0.1);
    // Here a segment's border starts at zero, not at the -1 the Segment helper writes into files.
    EXPECT_EQ(view.segments[1].border[2], 0);
    EXPECT_EQ(view.BR[2], 0.5);
    EXPECT_EQ(view.segments[1].id, 2);
    // A copied segment does not share its colour with the original either.
    fb_segment segment(view.segments[0]);
    segment.border_color[3] = 0.5;
    EXPECT_EQ(view.segments[0].border_color[3], 0);
}

TEST(ViewDefinition, InputCodesGiveTheirSegments)
{
    // Input code 0 gives segments 1 to 4 for either view, 1 gives 1 and 2, 2 gives 3 and 4, and 3
    // gives segment 1 in view 0 and segment 5 in view 1.
    EXPECT_EQ(segmentIdsOfInput(0, 0), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(segmentIdsOfInput(1, 1), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(segmentIdsOfInput(2, 0), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(segmentIdsOfInput(3, 0), (std::vector<int32_t>{1}));
    EXPECT_EQ(segmentIdsOfInput(3, 1), (std::vector<int32_t>{5}));
    // Codes outside 0 to 3, including -1, give no segments.
    for (int32_t code : {-1, 4, 7, 255})
        EXPECT_TRUE(segmentIdsOfInput(code, 0).empty()) << code;
}

} // namespace
