// View-configuration and viewing-mode changes against the simulated pixel
// processor, asserted on what its services received.
#include "SimWall.h"

#include <RunExchange.h>
#include <ServiceCommands.h>
#include <pixel_processor.h>

#include <crutil/crutil.h>

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using commandtest::SimWallTest;
using testsupport::runExchange;
using testsupport::SimEvent;

namespace {

// An empty list, compared with progress.calls() to show that the progress notice was never opened;
// it is the expectation whenever a change needs neither the calibration service nor a viewing-mode
// script.
const std::vector<std::string> kNoCalls;

// The notice of a change through the calibration service.
const std::vector<std::string> kCalibrationServiceNotice = {
    "open Changing View Configuration...",
    "StepProgress 1",
    "Redraw",
    "StepProgressOverTime 5 20",
    "StepProgressOverTime 5 20",
    "StepProgressOverTime 100 4000",
    "close",
};

// The notice of a viewing-mode switch.
const std::vector<std::string> kViewModeNotice = {
    "open Changing View Configuration...",
    "StepProgress 1",
    "Redraw",
    "StepProgressOverTime 25 20",
    "StepProgressOverTime 10 20",
    "StepProgressOverTime 10 20",
    "SetProgressTo 100",
    "close",
};

// Compared character for character through QString::fromLatin1. Any change to the wording or to
// the line breaks of the message box must be mirrored here.
const char *const kActivationFailedText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the Pixelprocessing Software is started!";
const char *const kActivationFailedCaption =
    "Communication Error (Activation of new View Configuration)";
// The box expected when the renderer refuses the viewing-mode script, stays silent, answers late
// or closes the connection on it.
const char *const kScriptFailedText =
    "Error switching ViewConfig - Please check network connection to Pixel Processor";

// Position of the first event of the service with the code in the whole log.
long indexOf(const std::vector<SimEvent> &events, const std::string &service, int64_t code)
{
    // Searches the whole merged log, not one service's log. The test can then compare positions of
    // events from different services to check their order.
    auto it = std::find_if(events.begin(), events.end(), [&](const SimEvent &e) {
        return e.service == service && e.code == code;
    });
    // -1 is below any real position. A missing blank therefore fails the ASSERT_GE before the
    // ordering checks run.
    return it == events.end() ? -1 : static_cast<long>(it - events.begin());
}

// ---- SetViewConfig ----

struct ViewConfigCase {
    // Read only by the instantiation's name generator, so each case appears under its own name.
    const char *name;
    // Passed to sim.setFaults before the change. An empty list leaves the simulator's own answers,
    // under which the renderer switches by itself.
    std::vector<std::string> faults;
    // Third argument of SetViewConfig. On the calibration route it decides the first number sent
    // with code 3: 1 gives 2 and 0 gives 1, as the check below expects.
    int32_t stereoflag;
    // Renderer codes in arrival order. {60} alone means the change stopped after the query and
    // went to the calibration service instead of sending 81.
    std::vector<int64_t> rendererCodes;
    // True when the calibration service must receive 2, 3, 1 and the progress notice must run.
    // False when it must hear nothing and no notice may appear.
    bool throughCalibrationService;
};

class SetViewConfigTest : public SimWallTest,
                          public ::testing::WithParamInterface<ViewConfigCase> {};

// Traces one route per case. For QueryAnswersZero, the renderer answers query 60 with 0, so no 81
// follows. The calibration service then gets 2, then 3 with (2, 0) for stereoflag 1, then 1 with
// "split_lr.cfg", and the result is still 0.
TEST_P(SetViewConfigTest, TakesTheRightRoute)
{
    const ViewConfigCase &c = GetParam();
    auto model = makeModel();
    // The faults stay installed until replaced. They are cleared below before the second change.
    ASSERT_TRUE(sim.setFaults(c.faults));

    EXPECT_EQ(runExchange(SetViewConfig(*model, "split_lr", c.stereoflag)), 0);

    const std::vector<SimEvent> renderer = sim.events("renderer");
    EXPECT_EQ(codes("renderer"), c.rendererCodes);
    ASSERT_FALSE(renderer.empty());
    // The query comes first on every route, and its one argument is the same 65537 whatever the
    // stereoflag.
    EXPECT_EQ(renderer[0].code, 60);
    EXPECT_EQ(renderer[0].arguments.size(), 1u);
    EXPECT_EQ(renderer[0].number(0), 65537);
    // The renderer gets 81 only when the query's answer lets it try to switch. The command carries
    // the configuration name without a suffix.
    if (renderer.size() > 1) {
        EXPECT_EQ(renderer[1].code, 81);
        EXPECT_EQ(renderer[1].text(0), "split_lr");
    }

    const std::vector<SimEvent> calibration = sim.events("calibration");
    if (c.throughCalibrationService) {
        ASSERT_EQ(codes("calibration"), (std::vector<int64_t>{2, 3, 1}));
        EXPECT_EQ(calibration[1].number(0), c.stereoflag == 0 ? 1 : 2);
        EXPECT_EQ(calibration[1].number(1), 0);
        // Unlike the renderer, the calibration service is given the configuration name with ".cfg"
        // appended.
        EXPECT_EQ(calibration[2].text(0), "split_lr.cfg");
        // Begin (2) and start (1) share one connection. The whole calibration exchange of a change
        // happens on a single connection.
        EXPECT_EQ(calibration[0].connection, calibration[2].connection);
        EXPECT_EQ(progress.calls(), kCalibrationServiceNotice);
    } else {
        EXPECT_TRUE(calibration.empty());
        EXPECT_EQ(progress.calls(), kNoCalls);
    }
    EXPECT_EQ(dialogs.count(), 0);

    // The renderer connection is still in step: exactly the words sent were read.
    ASSERT_TRUE(sim.setFaults({}));
    progress.clear();
    // A second change with default answers goes the renderer's way. If the first change had left
    // an unread word on the renderer connection, the new query would read it and the route or the
    // count below would differ.
    EXPECT_EQ(runExchange(SetViewConfig(*model, "fullwall", 1)), 0);
    EXPECT_EQ(progress.calls(), kNoCalls);
    const std::vector<SimEvent> after = sim.events("renderer");
    // Two more renderer events, 60 and 81. For QueryAnswersZero that is the first {60} plus 60,
    // 81, giving 3 events.
    ASSERT_EQ(after.size(), c.rendererCodes.size() + 2);
    EXPECT_EQ(after.back().text(0), "fullwall");
    // The renderer connection is kept across changes, unlike the calibration connection.
    EXPECT_EQ(after.back().connection, renderer[0].connection);
}

// SecondWordZero and AnyNonZeroSecondWord show that only a zero second word in the answer to 60
// sends the change to the calibration service. RendererRefuses shows that a refused 81 does so
// too.
INSTANTIATE_TEST_SUITE_P(
    Routes, SetViewConfigTest,
    ::testing::Values(
        // The simulator answers 60 with 1 and 1 and switches on 81.
        ViewConfigCase{"RendererSwitches", {}, 1, {60, 81}, false},
        ViewConfigCase{"RendererSwitchesMono", {}, 0, {60, 81}, false},
        ViewConfigCase{"QueryAnswersZero", {"renderer:60:answer=0"}, 1, {60}, true},
        ViewConfigCase{"QueryAnswersZeroMono", {"renderer:60:answer=0"}, 0, {60}, true},
        ViewConfigCase{"SecondWordZero", {"renderer:60:answer=1,0"}, 1, {60}, true},
        ViewConfigCase{"AnyNonZeroSecondWord", {"renderer:60:answer=1,7"}, 1, {60, 81}, false},
        ViewConfigCase{"RendererRefuses", {"renderer:81:answer=3"}, 1, {60, 81}, true}),
    [](const ::testing::TestParamInfo<ViewConfigCase> &info) {
        return std::string(info.param.name);
    });

// Both routes fail here. The renderer refuses the unknown name after 81, and the calibration start
// refuses it too. SetViewConfig returns 1 and shows one activation box, while the notice still
// runs through to close.
TEST_F(SimWallTest, FailedStartShowsTheBoxAndReturnsTheWord)
{
    auto model = makeModel();
    // Neither the renderer nor the calibration service knows the name.
    EXPECT_EQ(runExchange(SetViewConfig(*model, "no_such_config", 1)), 1);

    EXPECT_EQ(codes("renderer"), (std::vector<int64_t>{60, 81}));
    EXPECT_EQ(codes("calibration"), (std::vector<int64_t>{2, 3, 1}));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, QString::fromLatin1(kActivationFailedText));
    EXPECT_EQ(dialogs.dialogs()[0].caption, QString::fromLatin1(kActivationFailedCaption));
    EXPECT_EQ(progress.calls(), kCalibrationServiceNotice);
}

// The calibration service's answer to code 1 comes back unchanged as the result of SetViewConfig.
// A nonzero answer such as 42 also shows the failure box.
TEST_F(SimWallTest, ServiceWordIsReturned)
{
    auto model = makeModel();
    ASSERT_TRUE(sim.setFaults({"renderer:60:answer=0", "calibration:1:answer=42"}));
    EXPECT_EQ(runExchange(SetViewConfig(*model, "split_lr", 1)), 42);
    EXPECT_EQ(dialogs.count(), 1);
}

TEST_F(SimWallTest, CalibrationServiceConnectionLastsOneChange)
{
    auto model = makeModel();
    ASSERT_TRUE(sim.setFaults({"renderer:60:answer=0"}));
    EXPECT_EQ(runExchange(SetViewConfig(*model, "split_lr", 1)), 0);
    EXPECT_EQ(runExchange(SetViewConfig(*model, "fullwall", 1)), 0);

    const std::vector<SimEvent> calibration = sim.events("calibration");
    // Two changes through the calibration service, each logging 2, 3, 1, give six events.
    ASSERT_EQ(calibration.size(), 6u);
    EXPECT_EQ(calibration[0].connection, calibration[2].connection);
    EXPECT_EQ(calibration[3].connection, calibration[5].connection);
    // Disconnected after the first change, connected afresh for the second.
    EXPECT_NE(calibration[0].connection, calibration[3].connection);
}

// ---- viewModeSwitch ----

struct ModeCase {
    // Index into the script table. Only 0 to 3 have a script.
    int32_t mode;
    const char *script;
    // The projector command expected on the serial service for this mode, e.g. 201 for mode 0.
    int64_t serialCommand;
};

class ViewModeTest : public SimWallTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ViewModeTest, SendsScriptAndProjectorCommand)
{
    const ModeCase &c = GetParam();
    auto model = makeModel();
    // Slot 5 is the selected view configuration, so its entry in toggleViewMode is the mode that
    // is switched to.
    model->selectedVC = 5;
    // Fills every slot with 0, so only slot 5 holds the mode under test.
    model->toggleViewMode.assign(kToggleSlots, 0);
    model->toggleViewMode[5] = c.mode;
    // Any value other than the target works. An equal current mode would make the unforced switch
    // send nothing.
    model->current_viewMode = c.mode == 0 ? 1 : 0;

    runExchange(viewModeSwitch(*model, false));

    EXPECT_EQ(model->current_viewMode, c.mode);
    const std::vector<SimEvent> renderer = sim.events("renderer");
    // Only the script command 58 reaches the renderer. The default model has no
    // PresetSwitchWithBlank, so the serial service gets the mode command alone, without 12 and 13.
    ASSERT_EQ(renderer.size(), 1u);
    EXPECT_EQ(renderer[0].code, 58);
    ASSERT_EQ(renderer[0].arguments.size(), 1u);
    EXPECT_EQ(renderer[0].text(0), c.script);
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{c.serialCommand}));
    EXPECT_EQ(progress.calls(), kViewModeNotice);
    EXPECT_EQ(dialogs.count(), 0);
}

// Modes 0 to 2 map to projector commands 201 to 203, and mode 3 maps to 200.
INSTANTIATE_TEST_SUITE_P(Modes, ViewModeTest,
                         ::testing::Values(ModeCase{0, "callf stereo_real.crs", 201},
                                           ModeCase{1, "callf stereo_dynamic.crs", 202},
                                           ModeCase{2, "callf mono_real.crs", 203},
                                           ModeCase{3, "callf mono_dynamic.crs", 200}));

// A selected mode equal to the current one sends nothing unless forced. Forcing resends the same
// script and, with blanking configured, wraps the projector command in 12 and 13.
TEST_F(SimWallTest, UnchangedModeSendsNothingUnlessForced)
{
    auto model = makeModel({commandtest::ProjectorSetup{}}, "PresetSwitchWithBlank = u 1");
    model->selectedVC = 8; // the picture viewer's slot
    model->toggleViewMode.assign(kToggleSlots, 0);
    // Mode 2 selects the mono_real script and projector command 203.
    model->toggleViewMode[8] = 2;
    model->current_viewMode = 2;

    runExchange(viewModeSwitch(*model, false));
    EXPECT_TRUE(sim.events("renderer").empty());
    EXPECT_TRUE(sim.events("serial").empty());
    EXPECT_EQ(progress.calls(), kNoCalls);

    runExchange(viewModeSwitch(*model, true));
    ASSERT_EQ(codes("renderer"), (std::vector<int64_t>{58}));
    EXPECT_EQ(sim.events("renderer")[0].text(0), "callf mono_real.crs");
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{12, 203, 13}));
    EXPECT_EQ(progress.calls(), kViewModeNotice);
}

TEST_F(SimWallTest, BlankingSurroundsTheScriptWhenConfigured)
{
    auto model = makeModel({commandtest::ProjectorSetup{}}, "PresetSwitchWithBlank = u 1");
    ASSERT_EQ(model->blankPresetSwitch, 1);
    model->selectedVC = 0;
    model->toggleViewMode.assign(kToggleSlots, 1);
    // -1 matches no mode, so the switch cannot be skipped as unchanged.
    model->current_viewMode = -1;

    // viewModeSwitch yields true when the renderer accepted the script.
    EXPECT_TRUE(runExchange(viewModeSwitch(*model, false)));

    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{12, 202, 13}));
    const std::vector<SimEvent> all = sim.events();
    const long blank = indexOf(all, "serial", 12);
    // Positions in the merged log show the blank, then the script, then the unblank.
    const long script = indexOf(all, "renderer", 58);
    const long unblank = indexOf(all, "serial", 13);
    ASSERT_GE(blank, 0);
    EXPECT_LT(blank, script);
    EXPECT_LT(script, unblank);
    // Every exchange with the proxy is a connection of its own.
    const std::vector<SimEvent> serial = sim.events("serial");
    EXPECT_NE(serial[0].connection, serial[1].connection);
    EXPECT_NE(serial[1].connection, serial[2].connection);
}

TEST_F(SimWallTest, NoBlankingWhenNotConfigured)
{
    auto model = makeModel();
    ASSERT_EQ(model->blankPresetSwitch, 0);
    model->selectedVC = 0;
    model->toggleViewMode.assign(kToggleSlots, 3);
    model->current_viewMode = -1;

    runExchange(viewModeSwitch(*model, false));
    // Mode 3 with blanking off: only the projector command 200 goes to the serial service.
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{200}));
}

TEST_F(SimWallTest, FailedScriptShowsTheBoxAndStillUnblanks)
{
    auto model = makeModel({commandtest::ProjectorSetup{}}, "PresetSwitchWithBlank = u 1");
    // Answer 1 to the script command is a refusal.
    ASSERT_TRUE(sim.setFaults({"renderer:58:answer=1"}));
    model->selectedVC = 0;
    model->toggleViewMode.assign(kToggleSlots, 0);
    model->current_viewMode = 3;

    runExchange(viewModeSwitch(*model, false));

    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, QString::fromLatin1(kScriptFailedText));
    // The projector command and the unblank still go out after the refused script.
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{12, 201, 13}));
    EXPECT_EQ(progress.calls(), kViewModeNotice);
    // The refused mode is not recorded: a retry sends it again.
    EXPECT_EQ(model->current_viewMode, 3);
}

// Mode 4 has no script. Even a forced switch only logs a warning naming the mode, and it leaves
// the model, the notice and the dialogs untouched.
TEST_F(SimWallTest, ModeOutsideTheTableIsRefused)
{
    auto model = makeModel({commandtest::ProjectorSetup{}}, "PresetSwitchWithBlank = u 1");
    model->selectedVC = 1;
    model->toggleViewMode.assign(kToggleSlots, 0);
    model->toggleViewMode[1] = 4;
    model->current_viewMode = 0;

    runExchange(viewModeSwitch(*model, true));

    EXPECT_TRUE(log.hasWarning("viewing mode 4"));
    EXPECT_EQ(model->current_viewMode, 0);
    EXPECT_EQ(progress.calls(), kNoCalls);
    EXPECT_EQ(dialogs.count(), 0);

    // Nothing went out: the next thing the renderer sees is what follows.
    testsupport::onDevice(*model, [&] { switchEyes(*model); });
    // switchEyes serves as a marker command. The first renderer event being 25, and the only one,
    // shows no 58 was sent before it.
    EXPECT_EQ(sim.waitForEvents("renderer", 1).at(0).code, 25);
    EXPECT_EQ(codes("renderer"), (std::vector<int64_t>{25}));
    EXPECT_TRUE(sim.events("serial").empty());
}

// ---- replies that fail or come too late ----

// A reply the test makes fail arrives after twice this limit, or never.
constexpr int kShortReplyLimitMs = 500;

// A calibration-route change whose calibration exchange loses a reply.
struct MissingReplyCase {
    const char *name;
    std::vector<std::string> faults;
    std::vector<int64_t> calibrationCodes; // what the calibration service got
};

// GoogleTest prints parameters with this function in failure messages, so a failing case shows its
// name instead of raw bytes.
void PrintTo(const MissingReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class MissingCalibrationReplyTest : public SimWallTest,
                                    public ::testing::WithParamInterface<MissingReplyCase> {};

// The inactivity limit drops to 500 ms for this test only, since TearDown restores the value saved
// by SetUp. A reply delayed by 1000 ms or never sent then makes the console give up, and
// SetViewConfig returns kNoReply.
TEST_P(MissingCalibrationReplyTest, ChangeFailsWithTheBox)
{
    const MissingReplyCase &c = GetParam();
    auto model = makeModel();
    ASSERT_TRUE(sim.setFaults(c.faults));
    crNetSetInactivityLimit(kShortReplyLimitMs);

    EXPECT_EQ(runExchange(SetViewConfig(*model, "split_lr", 1)), kNoReply);

    ASSERT_GE(dialogs.count(), 1);
    // Only the last box is checked, so earlier boxes shown during the failure do not matter.
    EXPECT_EQ(dialogs.dialogs().back().text, QString::fromLatin1(kActivationFailedText));
    EXPECT_EQ(dialogs.dialogs().back().caption, QString::fromLatin1(kActivationFailedCaption));
    // (A delayed command is logged when it is carried out.)
    sim.waitForEvents("calibration", c.calibrationCodes.size());
    // For LateStereoReply the service logs 3 only after its delay. Waiting for the expected count
    // first keeps the comparison from racing it, and for ServiceDown the count is zero.
    EXPECT_EQ(codes("calibration"), c.calibrationCodes);
    ASSERT_FALSE(progress.calls().empty());
    // The notice is closed even when the change fails.
    EXPECT_EQ(progress.calls().back(), "close");
    // The failed calibration connection is dropped, so the next change connects afresh instead of
    // reading a stale reply.
    EXPECT_FALSE(model->pixelprocessors[0]->calutilConn->is_connected());
}

// SilentStart sends all three codes but 1 is never answered. LateStereoReply answers 3 too late,
// so 1 is never sent. ClosedOnBegin closes on 2. ServiceDown refuses the connection, so nothing is
// logged.
INSTANTIATE_TEST_SUITE_P(
    Faults, MissingCalibrationReplyTest,
    ::testing::Values(
        MissingReplyCase{
            "SilentStart", {"renderer:60:answer=0", "calibration:1:silent"}, {2, 3, 1}},
        MissingReplyCase{
            "LateStereoReply", {"renderer:60:answer=0", "calibration:3:delay=1000"}, {2, 3}},
        // Nothing after the missing reply goes out on a connection of its own.
        MissingReplyCase{"ClosedOnBegin", {"renderer:60:answer=0", "calibration:2:close"}, {2}},
        MissingReplyCase{"ServiceDown", {"renderer:60:answer=0", "calibration:refuse"}, {}}),
    [](const ::testing::TestParamInfo<MissingReplyCase> &info) {
        return std::string(info.param.name);
    });

struct MissingScriptReplyCase {
    const char *name;
    // One fault string for the script command 58, installed alone.
    const char *fault;
};

void PrintTo(const MissingScriptReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class MissingScriptReplyTest : public SimWallTest,
                               public ::testing::WithParamInterface<MissingScriptReplyCase> {};

// Slot 0 asks for mode 1 while the current mode is 0, so the stereo_dynamic script goes out
// between blank and unblank. The following SetViewConfig still has the 58 fault installed, but its
// query 60 gets the default answer and switches on the renderer.
TEST_P(MissingScriptReplyTest, SwitchFailsWithTheBoxAndTheNextCommandGetsItsOwnReply)
{
    auto model = makeModel({commandtest::ProjectorSetup{}}, "PresetSwitchWithBlank = u 1");
    ASSERT_TRUE(sim.setFaults({GetParam().fault}));
    crNetSetInactivityLimit(kShortReplyLimitMs);
    model->selectedVC = 0;
    model->toggleViewMode.assign(kToggleSlots, 1);
    model->current_viewMode = 0;

    runExchange(viewModeSwitch(*model, false));

    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, QString::fromLatin1(kScriptFailedText));
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{12, 202, 13}));
    EXPECT_EQ(progress.calls(), kViewModeNotice);

    // Whatever the renderer still sends for the script is not read as the
    // reply to the query of the next change: the renderer switches by itself.
    progress.clear();
    // Result 0 with no notice and no calibration events shows that the query read its own answer,
    // not a leftover reply to the script.
    EXPECT_EQ(runExchange(SetViewConfig(*model, "split_lr", 1)), 0);
    EXPECT_EQ(progress.calls(), kNoCalls);
    EXPECT_TRUE(sim.events("calibration").empty());
    EXPECT_EQ(dialogs.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Faults, MissingScriptReplyTest,
                         ::testing::Values(MissingScriptReplyCase{"Silent", "renderer:58:silent"},
                                           MissingScriptReplyCase{"Late", "renderer:58:delay=1000"},
                                           MissingScriptReplyCase{"Closed", "renderer:58:close"}),
                         [](const ::testing::TestParamInfo<MissingScriptReplyCase> &info) {
                             return std::string(info.param.name);
                         });

// ---- blanking and the short renderer commands ----

TEST_F(SimWallTest, BlankAndUnblankFollowTheSetting)
{
    auto model = makeModel();
    // Without PresetSwitchWithBlank, blanking and unblanking send nothing to the serial service.
    testsupport::onDevice(*model, [&] { blankScreen(*model); });
    testsupport::onDevice(*model, [&] { unblankScreen(*model); });
    EXPECT_TRUE(sim.events("serial").empty());

    // Set directly on the model without reloading the configuration. The flag is read when the
    // commands run.
    model->blankPresetSwitch = 1;
    testsupport::onDevice(*model, [&] { blankScreen(*model); });
    testsupport::onDevice(*model, [&] { unblankScreen(*model); });
    EXPECT_EQ(codes("serial"), (std::vector<int64_t>{12, 13}));
}

struct ShortCommandCase {
    const char *name;
    // The command under test, called with the model on the device side.
    void (*call)(panoryx &);
    int64_t code;
    // Compared as numbers, in the order the renderer received them.
    std::vector<double> arguments;
};

class ShortCommandTest : public SimWallTest,
                         public ::testing::WithParamInterface<ShortCommandCase> {};

TEST_P(ShortCommandTest, SendsCodeAndWords)
{
    auto model = makeModel();
    testsupport::onDevice(*model, [&] { GetParam().call(*model); });
    // Waits until the renderer has logged one event, so the check does not race the command.
    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, GetParam().code);
    std::vector<double> arguments;
    for (size_t i = 0; i < events[0].arguments.size(); ++i)
        arguments.push_back(events[0].number(i));
    EXPECT_EQ(arguments, GetParam().arguments);
    EXPECT_EQ(progress.calls(), kNoCalls);
}

// switchEyes sends 25 with 0, 0, 1. The two calibration-mode switches share code 2 and differ only
// in its argument, 4 or 1.
INSTANTIATE_TEST_SUITE_P(
    Renderer, ShortCommandTest,
    ::testing::Values(ShortCommandCase{"SwitchEyes", switchEyes, 25, {0, 0, 1}},
                      ShortCommandCase{"CalibHelperDirect", SwitchToCalibHelperDIRECTMode, 2, {4}},
                      ShortCommandCase{"CalibratedView", SwitchToCalibratedViewMode, 2, {1}}),
    [](const ::testing::TestParamInfo<ShortCommandCase> &info) {
        return std::string(info.param.name);
    });

} // namespace

namespace {

// A viewing-mode switch the renderer refused is not recorded as done: the
// next unforced switch to the same mode sends the script again.
TEST_F(SimWallTest, AFailedViewModeSwitchIsNotRecordedAndARetrySendsAgain)
{
    // One projector and no blanking setting, so only the script and the projector command go out.
    auto model = makeModel({commandtest::ProjectorSetup{}});
    model->selectedVC = 0;
    model->toggleViewMode.assign(kToggleSlots, 1);
    model->current_viewMode = 0;

    ASSERT_TRUE(sim.setFaults({"renderer:58:answer=1"}));
    // viewModeSwitch yields false when the renderer refuses the script.
    EXPECT_FALSE(runExchange(viewModeSwitch(*model, false)));
    EXPECT_EQ(model->current_viewMode, 0) << "the refused mode was recorded";
    ASSERT_TRUE(sim.setFaults({}));
    // With the faults cleared, the same unforced switch goes out again because the current mode
    // stayed 0.
    EXPECT_TRUE(runExchange(viewModeSwitch(*model, false)));
    EXPECT_EQ(model->current_viewMode, 1);
    // Keeps only the script commands among the renderer's events: one refused, one accepted.
    const auto scripts = testsupport::withCode(sim.events("renderer"), 58);
    EXPECT_EQ(scripts.size(), 2u) << "the retry sent nothing";
}

} // namespace
