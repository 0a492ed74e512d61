// The console's service flows against every fault the simulator can play:
// one row per flow and fault. Each row runs the flow once with the fault in
// place and asserts that it comes back (no hang beyond the short limits set
// here), shows the box the flow documents for a failed exchange and nothing
// else, leaves calinput.cfg as it was and the screen enabled; then, with the
// fault lifted, the same flow works again from the same console.
#include "ScreenFixture.h"

#include <CalibrationScreen.h>
#include <MediaControlScreen.h>
#include <PictureViewerScreen.h>
#include <RenameWindow.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace screentest;
using testsupport::SimEvent;

namespace {

// Read and connect limits of the rows: short, so silent and late services
// cost little; a delayed reply comes well after them.
constexpr int kReadLimitMs = 1000;
constexpr int kDelayMs = 2500;
// A flow that takes longer than this with a fault hangs.
constexpr double kHangSeconds = 20.0;

// The boxes of the table, as "caption: text".
const std::string kPixelProcessorText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is "
    "up and the Pixelprocessing Software is started!";
const std::string kNoConnectionBox = "Communication Error: " + kPixelProcessorText;
const std::string kActivationFailedBox =
    "Communication Error (Activation of new View Configuration): " + kPixelProcessorText;
const std::string kBeamerControlBox =
    "Communication Error (Beamer Control): System is not able to talk to the Pixelprocessor!\n\n"
    "Please make sure that the network is up and the net2serial command proxy is started!";

enum class Fault { Refuse, Close, Silent, Delay, ErrorWord };

const char *faultName(Fault f)
{
    switch (f) {
    case Fault::Refuse:
        return "refuse";
    case Fault::Close:
        return "close";
    case Fault::Silent:
        return "silent";
    case Fault::Delay:
        return "delay";
    case Fault::ErrorWord:
        return "errorword";
    }
    return "?";
}

class FaultMatrix;

struct Flow {
    const char *name;
    const char *service; // the simulator's service the fault hits
    std::string code;    // the command the fault hits ("*": every one)
    // Brings the console to where the flow starts (no fault yet).
    std::function<void(FaultMatrix &)> prepare;
    // The operator's action.
    std::function<void(FaultMatrix &)> run;
    // The event that shows the flow worked: service and code.
    const char *doneService;
    int64_t doneCode;
    // The flow reads a reply the error word can stand for.
    bool readsReply = false;
    // The operator's way to the same flow afterwards (none: run again).
    std::function<void(FaultMatrix &)> again = {};
};

struct Row {
    Flow flow;
    Fault fault;
    // The boxes the flow documents for this failure, in order.
    std::vector<std::string> boxes;
};

class FaultMatrix : public ScreensTest, public ::testing::WithParamInterface<Row> {
public:
    // What the flows of the table use.
    using ScreensTest::calib;
    using ScreensTest::click;
    using ScreensTest::dialogs;
    using ScreensTest::frame;
    using ScreensTest::media;
    using ScreensTest::preset;
    using ScreensTest::sim;
    using ScreensTest::viewer;

    void SetUp() override
    {
        ScreensTest::SetUp();
        crNetSetInactivityLimit(kReadLimitMs);
    }

    void openConsole()
    {
        Installation in;
        in.presets[3] = Preset{"Picture Viewer", "right_half"};
        makeModelWith(in);
    }

    void makeModelWith(const Installation &in)
    {
        std::string text = configText(in);
        const std::string from = "NetworkTimeOut = u 5000";
        text.replace(text.find(from), from.size(),
                     "NetworkTimeOut = u " + std::to_string(kReadLimitMs));
        testsupport::writeFile(dir.path() / "calinput.cfg", text);
        model = std::make_unique<panoryx>((dir.path() / "calinput.cfg").c_str());
        ASSERT_NE(model->cf, nullptr);
        model->PP_alive = true;
        model->currentDirectory = dir.str();
        host = std::make_unique<FrameWindow>();
        frame_ = host->frame;
        screens = new Tessary::ConsoleScreens(*model, frame_, host.get());
        host->show();
    }

    std::string rule(const Flow &flow, Fault fault) const
    {
        const std::string head = std::string(flow.service) + ":";
        switch (fault) {
        case Fault::Refuse:
            return head + "refuse";
        case Fault::Close:
            return head + flow.code + ":close";
        case Fault::Silent:
            return head + flow.code + ":silent";
        case Fault::Delay:
            return head + flow.code + ":delay=" + std::to_string(kDelayMs);
        case Fault::ErrorWord:
            // Serial and colour control answer bytes: 1 is no acknowledgement.
            return head + flow.code + ":answer=1";
        }
        return {};
    }

    QListWidget *calibList() { return calib().listBoxAvailableCalibs; }

    void selectLine(int line)
    {
        QListWidgetItem *item = calibList()->item(line);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(calibList()->viewport(), Qt::LeftButton, {},
                          calibList()->visualItemRect(item).center());
    }

    // Answers the next rename dialog with a new name.
    void renameTo(const QString &name)
    {
        whenModal([name](QWidget *modal) {
            auto *dialog = qobject_cast<Tessary::RenameWindow *>(modal);
            if (!dialog) {
                modal->close();
                return;
            }
            dialog->textBoxnewname->setText(name);
            QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
        });
    }

    size_t eventCount(const std::string &service) const { return sim.events(service).size(); }

    // Both the connections of the model start afresh (a refused service is
    // then met by the flow's first send).
    void dropConnections()
    {
        model->disconnect(CALVIEW);
        model->disconnect(CALUTIL);
    }
};

// The boxes that tell the operator something (the questions the flows ask
// are answered by the rows and left out).
std::vector<std::string> boxTexts(const ScriptedDialogService &dialogs)
{
    std::vector<std::string> out;
    for (const RecordedDialog &d : dialogs.dialogs())
        if (d.buttons == DialogButtons::Ok)
            out.push_back(d.caption.toStdString() + ": " + d.text.toStdString());
    return out;
}

void toMediaControl(FaultMatrix &t)
{
    t.click(t.frame().buttonMediaControl);
}
void toCalibrations(FaultMatrix &t)
{
    t.click(t.frame().buttonCalibrationMangement);
}

// Leaves the calibration screen and comes back, as an operator would after a
// failure, then runs the flow again.
Flow revisitingCalibrations(Flow flow)
{
    flow.again = [run = flow.run](FaultMatrix &t) {
        toMediaControl(t);
        toCalibrations(t);
        run(t);
    };
    return flow;
}

Flow presetByRenderer()
{
    return {"preset_renderer", "renderer", "81", toMediaControl,
            [](FaultMatrix &t) { t.click(t.preset(2)); }, "renderer", 81, true,
            // Another preset: a second click on the slot tried only restores it.
            [](FaultMatrix &t) { t.click(t.preset(3)); }};
}

Flow presetByCalibrationService()
{
    return {"preset_calutil",
            "calibration",
            "*",
            [](FaultMatrix &t) {
                toMediaControl(t);
                // The renderer cannot switch by itself: the change goes
                // through the calibration service.
                ASSERT_TRUE(t.sim.setFaults({"renderer:60:answer=0"}));
            },
            [](FaultMatrix &t) { t.click(t.preset(2)); },
            "calibration",
            1,
            true,
            [](FaultMatrix &t) { t.click(t.preset(3)); }};
}

Flow blank()
{
    return {"blank",
            "serial",
            "*",
            toMediaControl,
            [](FaultMatrix &t) {
                t.click(t.frame().buttonBlank);
                // Unblank again when it took: the row ends where it began.
                if (!t.frame().panelBackground->isEnabled())
                    t.click(t.frame().buttonBlank);
            },
            "serial",
            12,
            true};
}

Flow freeze()
{
    return {"freeze",
            "renderer",
            "*",
            toMediaControl,
            [](FaultMatrix &t) {
                t.click(t.frame().buttonFreeze);
                t.click(t.frame().buttonFreeze);
            },
            "renderer",
            70};
}

Flow listing()
{
    return {"listing",
            "renderer",
            "12",
            [](FaultMatrix &) {},
            [](FaultMatrix &t) {
                toCalibrations(t);
                t.calib().GetCalibs();
            },
            "renderer",
            12,
            true};
}

Flow apply()
{
    return revisitingCalibrations(
        {"apply", "renderer", "10", toCalibrations,
         [](FaultMatrix &t) { t.selectLine(t.calib().currentCalibSelectionIndex == 2 ? 0 : 2); },
         "renderer", 10, false});
}

Flow makeDefault()
{
    return revisitingCalibrations({"make_default", "renderer", "13", toCalibrations,
                                   [](FaultMatrix &t) {
                                       t.selectLine(2);
                                       t.click(t.calib().buttonmakedefault);
                                   },
                                   "renderer", 13, false});
}

Flow renameCalibration()
{
    return revisitingCalibrations({"rename", "renderer", "15", toCalibrations,
                                   [](FaultMatrix &t) {
                                       t.selectLine(2);
                                       t.renameTo(QStringLiteral("Renamed"));
                                       t.click(t.calib().buttonrenameconfig);
                                   },
                                   "renderer", 15, false});
}

Flow deleteCalibration()
{
    return revisitingCalibrations({"delete", "renderer", "11", toCalibrations,
                                   [](FaultMatrix &t) {
                                       t.selectLine(0);
                                       t.click(t.calib().buttondeletecalib);
                                   },
                                   "renderer", 11, false});
}

Flow pictureViewer()
{
    return {"picture_viewer",
            "renderer",
            "*",
            toMediaControl,
            [](FaultMatrix &t) {
                t.click(t.preset(4));
                if (t.viewer().isOpen())
                    t.click(t.media().buttonpictureViewerClose);
            },
            "renderer",
            2};
}

// A refused service: the box of a connection that cannot be made. A
// switch through the calibration service that fails in any other way: its
// activation box. Every other failure is logged and passes without a box:
// a switch falls back to the calibration service, the one-way commands
// (Blank's bytes, Freeze, apply, default, rename, delete, the viewer) have
// nothing to wait for, and a listing that breaks off is only logged.
std::vector<std::string> expectedBoxes(const Flow &flow, Fault fault)
{
    const std::string name = flow.name;
    std::vector<std::string> boxes;
    if (fault == Fault::Refuse)
        boxes.push_back(name == "blank" ? kBeamerControlBox : kNoConnectionBox);
    if (name == "preset_calutil")
        boxes.push_back(kActivationFailedBox);
    return boxes;
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.flow.name << "/" << faultName(row.fault);
}

std::vector<Row> rows()
{
    const std::vector<Fault> faults = {Fault::Refuse, Fault::Close, Fault::Silent, Fault::Delay,
                                       Fault::ErrorWord};
    std::vector<Row> out;
    for (const Flow &flow :
         {presetByRenderer(), presetByCalibrationService(), blank(), freeze(), listing(), apply(),
          makeDefault(), renameCalibration(), deleteCalibration(), pictureViewer()})
        for (Fault fault : faults)
            // An error word stands in for a reply; a command without one
            // gets no word from a real service.
            if (fault != Fault::ErrorWord || flow.readsReply)
                out.push_back({flow, fault, expectedBoxes(flow, fault)});
    return out;
}

TEST_P(FaultMatrix, TheFlowFailsCleanlyAndWorksOnceTheFaultIsGone)
{
    const Row &row = GetParam();
    openConsole();
    row.flow.prepare(*this);
    const std::vector<std::string> baseRules =
        std::string(row.flow.name) == "preset_calutil"
            ? std::vector<std::string>{"renderer:60:answer=0"}
            : std::vector<std::string>{};
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    dialogs.clear();
    dropConnections();

    std::vector<std::string> rules = baseRules;
    rules.insert(rules.begin(), rule(row.flow, row.fault));
    ASSERT_TRUE(sim.setFaults(rules));
    const auto start = std::chrono::steady_clock::now();
    row.flow.run(*this);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, kHangSeconds) << "the flow hung";

    // A refused service shows its box for every send that could not
    // connect; how many sends a flow makes is its own business, so repeats
    // of one box count once.
    std::vector<std::string> shown = boxTexts(dialogs);
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    EXPECT_EQ(shown, row.boxes);

    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), configBefore)
        << "calinput.cfg changed";
    EXPECT_TRUE(frame().panelBackground->isEnabled());
    EXPECT_TRUE(frame().buttonMediaControl->isEnabled());
    EXPECT_TRUE(frame().buttonCalibrationMangement->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The fault lifted (a delayed command is carried out meanwhile), the same
    // flow works on the same console.
    ASSERT_TRUE(sim.setFaults(baseRules));
    dialogs.clear();
    const size_t before = eventCount(row.flow.doneService);
    (row.flow.again ? row.flow.again : row.flow.run)(*this);
    const auto done = sim.waitFor([&](const std::vector<SimEvent> &events) {
        size_t seen = 0;
        for (const SimEvent &e : events)
            if (e.service == row.flow.doneService && ++seen > before &&
                e.code == row.flow.doneCode && e.fault.empty() && e.error.empty())
                return true;
        return false;
    });
    EXPECT_FALSE(done.empty()) << "the flow did not work after the fault was lifted";
    const std::vector<std::string> after = boxTexts(dialogs);
    EXPECT_TRUE(after.empty()) << after.front();
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    faultName(info.param.fault);
                         });

} // namespace
