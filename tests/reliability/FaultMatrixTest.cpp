// The console's service flows against every fault the simulator can play:
// one row per flow and fault. Each row runs the flow once with the fault in
// place and asserts that it comes back (no hang beyond the short limits set
// here), shows the box the flow documents for a failed exchange and nothing
// else, leaves calinput.cfg as it was (or, for a flow that writes it, as the
// flow means to write it) and the screen enabled; then, with the fault lifted,
// the same flow works again from the same console. A second table runs the
// main window's power sequences the same way.
#include "ScreenFixture.h"

#include "PingFeed.h"
#include "WizardFixture.h"

#include <CalibrationScreen.h>
#include <LayoutEditor.h>
#include <MainWindow.h>
#include <MediaControlScreen.h>
#include <PasswordWindow.h>
#include <PictureViewerScreen.h>
#include <PosExtWindow.h>
#include <RenameWindow.h>
#include <StartProcess.h>
#include <SystemStateMonitor.h>
#include <pixel_processor.h>
#include <simple_net_connection.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <Heartbeat.h>
#include <QtWait.h>
#include <RunExchange.h>

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <filesystem>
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

// Cut: the connection breaks between a command's code and its arguments.
enum class Fault { Refuse, Close, Silent, Delay, ErrorWord, Cut };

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
    case Fault::Cut:
        return "cut";
    }
    return "?";
}

// The simulator's rule for a fault on a service's command ("*": every one);
// errorWords stand for the error word.
std::string faultRule(const std::string &service, const std::string &code, Fault fault,
                      const std::string &errorWords)
{
    const std::string head = service + ":";
    switch (fault) {
    case Fault::Refuse:
        return head + "refuse";
    case Fault::Close:
        return head + code + ":close";
    case Fault::Silent:
        return head + code + ":silent";
    case Fault::Delay:
        return head + code + ":delay=" + std::to_string(kDelayMs);
    case Fault::ErrorWord:
        return head + code + ":answer=" + errorWords;
    case Fault::Cut:
        return head + code + ":cut";
    }
    return {};
}

// The simulator has applied the rule to a command (a delayed one is logged
// once it has been carried out).
bool faultMet(const testsupport::SimProcess &sim, const std::string &rule)
{
    return !sim.waitFor([&](const std::vector<SimEvent> &events) {
                   return std::any_of(events.begin(), events.end(),
                                      [&](const SimEvent &e) { return e.fault == rule; });
               })
                .empty();
}

// The service has carried the command out, without a fault or an error,
// after its first `before` events.
bool commandWorked(const testsupport::SimProcess &sim, const std::string &service, size_t before,
                   int64_t code)
{
    return !sim.waitFor([&](const std::vector<SimEvent> &events) {
                   size_t seen = 0;
                   for (const SimEvent &e : events)
                       if (e.service == service && ++seen > before && e.code == code &&
                           e.fault.empty() && e.error.empty())
                           return true;
                   return false;
               })
                .empty();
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
    // The flow puts the fault in place itself (FaultMatrix::armFault), at
    // the moment it hits, instead of before it starts.
    bool armsFault = false;
    // What the flow means to write into calinput.cfg when its exchange went
    // out (no box of a failed store): the file before, as it must be after
    // (none: unchanged).
    std::function<std::string(const std::string &)> writes = {};
    // The boxes of the flow when it works.
    std::vector<std::string> boxesWhenItWorks = {};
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
    using ScreensTest::model;
    using ScreensTest::preset;
    using ScreensTest::run;
    using ScreensTest::settle;
    using ScreensTest::sim;
    using ScreensTest::viewer;
    using ScreensTest::whenModal;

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

    QListWidget *calibList() { return calib().listBoxAvailableCalibs; }

    // The line, or when it shows the default (an action's effect may have
    // reached the renderer after its listing failed) the first that does
    // not: Make Default and Delete act on plain lines only.
    int plainLine(int line)
    {
        const auto isDefault = [this](int i) {
            return calibList()->item(i)->text().startsWith(QStringLiteral("[Default]"));
        };
        if (line < calibList()->count() && !isDefault(line))
            return line;
        for (int i = 0; i < calibList()->count(); ++i)
            if (!isDefault(i))
                return i;
        return line;
    }

    void selectLine(int line)
    {
        QListWidgetItem *item = calibList()->item(line);
        ASSERT_NE(item, nullptr);
        QTest::mouseClick(calibList()->viewport(), Qt::LeftButton, {},
                          calibList()->visualItemRect(item).center());
        settle();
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

    // Puts the row's fault rules in place, on fresh connections.
    void armFault()
    {
        dropConnections();
        ASSERT_TRUE(sim.setFaults(faultRules));
    }
    std::vector<std::string> faultRules;

    // Edit Preset opens the layout editor as the program does.
    void wireLayoutEditor()
    {
        media().openLayoutEditor = [this] {
            Tessary::runLayoutEditor(*model, host.get(), &Tessary::PasswordWindow::ask);
        };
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

// The same, a box repeated right after itself counted once: a refused
// service shows its box for every send that could not connect, and how many
// sends a flow makes is its own business.
std::vector<std::string> boxesShownOnce(const ScriptedDialogService &dialogs)
{
    std::vector<std::string> shown = boxTexts(dialogs);
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    return shown;
}

// A stray word has reached the console's renderer connection: it waits
// there, a send has met it (and warned), or a reply read in its place failed
// and closed the connection. (A word that comes after the next command went
// out is read as that command's reply: nothing tells the two apart.)
bool strayWordSettled(panoryx &model, const testsupport::LogCapture &log)
{
    simple_net_connection &renderer = *model.pixelprocessors.at(0)->calviewConn;
    return !renderer.is_connected() || renderer.check_for_data() ||
           log.hasWarning("connection out of step");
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
                t.run(t.calib().GetCalibs());
            },
            "renderer",
            12,
            true};
}

// The listing when the default's name (17) does not arrive: it fails as a
// whole, so no line can be taken for a plain one and offered for deletion.
Flow listingDefault()
{
    return {"listing_default",
            "renderer",
            "17",
            [](FaultMatrix &) {},
            [](FaultMatrix &t) {
                toCalibrations(t);
                t.run(t.calib().GetCalibs());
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
                                       t.selectLine(t.plainLine(2));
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
                                       t.selectLine(t.plainLine(0));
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

// The layout editor opened with Edit Preset on the preset shown; Save with a
// new description, which goes into calinput.cfg once the layout has gone to
// the renderer, and not when the store could not be sent.
const std::string kSavedDescription = "Faulted Save";
const std::string kStoredBox = std::string("Success: ") + Tessary::kStoredText;
const std::string kStoreFailedBox = std::string("Error: ") + Tessary::kStoreFailedText;

Flow layoutSave()
{
    auto save = [](bool arm) {
        return [arm](FaultMatrix &t) {
            t.whenModal([&t, arm](QWidget *modal) {
                auto *editor = qobject_cast<Tessary::PosExtWindow *>(modal);
                if (!editor) {
                    ADD_FAILURE() << "not the layout editor: " << modal->objectName().toStdString();
                    modal->close();
                    return;
                }
                // The window opens while its configuration is fetched.
                ASSERT_TRUE(testsupport::waitUntil([&] {
                    return editor->editor().loaded() && !t.model->busy.busy();
                }));
                editor->textBoxDescription->setText(QString::fromStdString(kSavedDescription));
                if (arm)
                    t.armFault();
                QTest::mouseClick(editor->buttonSave, Qt::LeftButton);
            });
            t.click(t.media().buttonPosEx);
        };
    };
    Flow flow{"layout_save", "renderer", "28",
              [](FaultMatrix &t) {
                  toMediaControl(t);
                  t.click(t.preset(5));
                  t.wireLayoutEditor();
              },
              save(true), "renderer", 28, false,
              // A screen that could not tell the loaded preset keeps Edit
              // Preset disabled: the operator picks the preset again first.
              [again = save(false)](FaultMatrix &t) {
                  t.click(t.preset(5));
                  again(t);
              }};
    flow.armsFault = true;
    flow.writes = [](const std::string &before) {
        const std::string from = "ViewConfigDesc4 = s \"Picture In Picture\"";
        std::string after = before;
        const size_t at = after.find(from);
        if (at != std::string::npos)
            after.replace(at, from.size(), "ViewConfigDesc4 = s \"" + kSavedDescription + "\"");
        return after;
    };
    flow.boxesWhenItWorks = {kStoredBox};
    return flow;
}

// Edit Preset: the editor's window opens while its configuration is
// fetched; once it can be used (or has closed by itself for want of a
// configuration), one step to the right, then back.
Flow layoutOpen()
{
    return {"layout_open", "renderer", "29",
            [](FaultMatrix &t) {
                toMediaControl(t);
                t.click(t.preset(5));
                t.wireLayoutEditor();
            },
            [](FaultMatrix &t) {
                t.whenModal([&t](QWidget *modal) {
                    auto *editor = qobject_cast<Tessary::PosExtWindow *>(modal);
                    if (!editor) {
                        ADD_FAILURE() << "not the layout editor";
                        modal->close();
                        return;
                    }
                    if (!testsupport::waitUntil([&] {
                            return !editor->isVisible() ||
                                   (editor->editor().loaded() && !t.model->busy.busy());
                        }))
                        ADD_FAILURE() << "the editor never became usable";
                    if (editor->isVisible() && editor->editor().opened())
                        QTest::mouseClick(editor->buttonPosRight, Qt::LeftButton);
                    if (editor->isVisible() &&
                        testsupport::waitUntil([&] { return !t.model->busy.busy(); }))
                        QTest::mouseClick(editor->buttonBack, Qt::LeftButton);
                });
                t.click(t.media().buttonPosEx);
            },
            "renderer",
            29,
            true};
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
    // The store has no reply: only a transfer that fails tells it failed.
    // The screen then asks which preset is loaded, on a connection of its own.
    if (name == "layout_save" && fault == Fault::Refuse)
        boxes.insert(boxes.end(), {kStoreFailedBox, kNoConnectionBox});
    else if (name == "layout_save")
        boxes.push_back(kStoredBox);
    return boxes;
}

void PrintTo(const Row &row, std::ostream *os)
{
    *os << row.flow.name << "/" << faultName(row.fault);
}

std::vector<Row> rows()
{
    const std::vector<Fault> faults = {Fault::Refuse, Fault::Close,     Fault::Silent,
                                       Fault::Delay,  Fault::ErrorWord, Fault::Cut};
    std::vector<Row> out;
    // An error word stands in for a reply; after a command without one it is
    // a stray word that must not be read as the reply to a later command.
    for (const Flow &flow :
         {presetByRenderer(), presetByCalibrationService(), blank(), freeze(), listing(),
          listingDefault(), apply(), makeDefault(), renameCalibration(), deleteCalibration(),
          pictureViewer(), layoutSave()})
        for (Fault fault : faults)
            // The serial proxy's exchange is one byte: nothing to cut.
            if (fault != Fault::Cut || std::string(flow.service) != "serial")
                out.push_back({flow, fault, expectedBoxes(flow, fault)});
    return out;
}

// A cut command whose parts the console had all written before the service
// closed cannot be told from one carried out when it has no reply: the Save
// shows its success. Once the console has met the break (a later part found
// the connection gone), the command has failed: the Save shows its failure.
std::vector<std::string> boxesOfACutSave(const testsupport::LogCapture &log)
{
    return {log.hasWarning("command abandoned") ? kStoreFailedBox : kStoredBox};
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

    faultRules = baseRules;
    // Serial and colour control answer bytes: 1 is no acknowledgement.
    faultRules.insert(faultRules.begin(),
                      faultRule(row.flow.service, row.flow.code, row.fault, "1"));
    if (!row.flow.armsFault)
        armFault();
    const auto start = std::chrono::steady_clock::now();
    row.flow.run(*this);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, kHangSeconds) << "the flow hung";
    // The fault was met (a delayed command is logged once it is carried out).
    if (row.fault != Fault::Refuse) {
        const std::string applied = faultRules.front();
        EXPECT_TRUE(faultMet(sim, applied)) << "the flow never met " << applied;
    }
    // A stray word has reached the console (or the console has already met
    // it) before the flow is tried again.
    if (row.fault == Fault::ErrorWord && !row.flow.readsReply) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return strayWordSettled(*model, log); }));
    }

    const bool cutSave = row.fault == Fault::Cut && std::string(row.flow.name) == "layout_save";
    EXPECT_EQ(boxesShownOnce(dialogs), cutSave ? boxesOfACutSave(log) : row.boxes);
    // No part of a command went out on a connection of its own, where the
    // service would have read it as a command.
    if (row.fault == Fault::Cut) {
        for (const SimEvent &e : sim.events(row.flow.service))
            EXPECT_EQ(e.error, "") << "the service rejected command " << e.code;
    }

    const std::vector<std::string> shown = boxesShownOnce(dialogs);
    const bool storeFailed = std::find(shown.begin(), shown.end(), kStoreFailedBox) != shown.end();
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"),
              row.flow.writes && !storeFailed ? row.flow.writes(configBefore) : configBefore)
        << "calinput.cfg is not as the flow means to leave it";
    EXPECT_TRUE(frame().panelBackground->isEnabled());
    EXPECT_TRUE(frame().buttonMediaControl->isEnabled());
    EXPECT_TRUE(frame().buttonCalibrationMangement->isEnabled());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // The fault lifted, the same flow works on the same console.
    ASSERT_TRUE(sim.setFaults(baseRules));
    dialogs.clear();
    const size_t before = eventCount(row.flow.doneService);
    (row.flow.again ? row.flow.again : row.flow.run)(*this);
    EXPECT_TRUE(commandWorked(sim, row.flow.doneService, before, row.flow.doneCode))
        << "the flow did not work after the fault was lifted";
    EXPECT_EQ(boxTexts(dialogs), row.flow.boxesWhenItWorks);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultMatrix, ::testing::ValuesIn(rows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    faultName(info.param.fault);
                         });

// ---------------------------------------------------------------- a window that answers


constexpr int kLateMs = 5000;

// The flows whose waits run on the device thread, against a service that
// answers after 5 s (Delay) and one that never answers (Silent), at the
// production limit of 30 s: the person stops the wait when it is offered.
class ResponsiveFlows : public FaultMatrix {};

std::vector<Row> waitRows()
{
    std::vector<Row> out;
    for (const Flow &flow :
         {presetByRenderer(), presetByCalibrationService(), blank(), freeze(), listing(),
          listingDefault(), apply(), makeDefault(), renameCalibration(), deleteCalibration(),
          pictureViewer(), layoutOpen()})
        for (Fault fault : {Fault::Delay, Fault::Silent})
            out.push_back({flow, fault, {}});
    return out;
}

TEST_P(ResponsiveFlows, TheWindowKeepsAnsweringWhileAServiceIsLateOrSilent)
{
    const Row &row = GetParam();
    openConsole();
    row.flow.prepare(*this);
    crNetSetInactivityLimit(30000);
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    const std::vector<std::string> baseRules =
        std::string(row.flow.name) == "preset_calutil"
            ? std::vector<std::string>{"renderer:60:answer=0"}
            : std::vector<std::string>{};
    faultRules = baseRules;
    const std::string head = std::string(row.flow.service) + ":" + row.flow.code + ":";
    faultRules.insert(faultRules.begin(), row.fault == Fault::Delay
                                              ? head + "delay=" + std::to_string(kLateMs)
                                              : head + "silent");
    armFault();
    int offers = 0;
    const exchange::WaitOffer previous = exchange::installWaitOffer(
        [&offers](DeviceThread &device, const QString &, QObject *) {
            ++offers;
            device.stopWaiting();
        });
    DeviceThread::installGuiThreadCheck(true);
    testsupport::Heartbeat beat;
    const auto start = std::chrono::steady_clock::now();
    row.flow.run(*this);
    settle();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    exchange::installWaitOffer(previous);
    testsupport::expectResponsive(beat, std::string(row.flow.name) + "/" + faultName(row.fault) +
                                            " (" + std::to_string(took) + " s)");
    // A silent service costs the 3 s until the offer, per wait, never the
    // 30 s limit.
    EXPECT_LT(took, 25.0);
    // (The serial proxy's reply has the installation's own short limit.)
    if (row.fault == Fault::Silent && row.flow.readsReply &&
        std::string(row.flow.service) != "serial") {
        EXPECT_GE(offers, 1) << "the wait on the silent service was never offered to stop";
    }
    // A store without a reply has gone out whole, late service or not.
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"),
              row.flow.writes ? row.flow.writes(configBefore) : configBefore)
        << "calinput.cfg is not as the flow means to leave it";
    EXPECT_TRUE(frame().panelBackground->isEnabled());
    EXPECT_TRUE(frame().buttonMediaControl->isEnabled());
    EXPECT_TRUE(frame().buttonCalibrationMangement->isEnabled());
    ASSERT_TRUE(sim.setFaults(baseRules));
}

INSTANTIATE_TEST_SUITE_P(Waits, ResponsiveFlows, ::testing::ValuesIn(waitRows()),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    (info.param.fault == Fault::Delay ? "late" : "silent_stopped");
                         });

// ---------------------------------------------------------------- power

// The main window's power sequences against the serial proxy's and the
// colour-control service's faults: power-on, power-off by its "BeamerARM"
// setting, the delayed projector command after the safety interval, and a
// close inside that interval. Device answers are fed to the monitor; the
// boot time and the safety interval are shortened through the same code.
class PowerMatrix;

struct PowerFlow {
    const char *name;
    const char *service; // the simulator's service the fault hits
    std::string code;
    int arm;          // "BeamerARM"
    bool startsOn;    // power-off (the system runs) or power-on (it is off)
    bool closes;      // the operator closes the console inside the safety interval
    int64_t doneCode; // what shows the flow worked, on the same service
};

struct PowerRow {
    PowerFlow flow;
    Fault fault;
};

void PrintTo(const PowerRow &row, std::ostream *os)
{
    *os << row.flow.name << "/" << faultName(row.fault);
}

class PowerMatrix : public ::testing::TestWithParam<PowerRow> {
protected:
    void SetUp() override
    {
        savedTimings_ = Tessary::powerTimings();
        Tessary::powerTimings().bootLimitMs = 300;
        Tessary::powerTimings().armSafetyIntervalMs = 400;
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(kReadLimitMs);
        previousDir_ = QDir::currentPath();
        QDir::setCurrent(QString::fromStdString(dir.str()));
        ASSERT_TRUE(sim.start()) << sim.lastError();
        // The shutdown script leaves a mark when it runs.
        const auto script =
            dir.path() / std::filesystem::path(shutdownScriptPath().toStdString()).filename();
        testsupport::writeFile(script, "#!/bin/sh\necho ran >> script-ran.txt\n");
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const std::string text =
            "[config 0]\nprojectors = u 1\n[frontend 0]\nWakeOnLAN = u 0\nBeamerARM = u " +
            std::to_string(GetParam().flow.arm) +
            "\nPingInterval = u 3600000\nPingTimeOut = u 100\nMaxFailCount = u 10\n"
            "MaxFailCountWarning = u 3\nNetworkTimeOut = u " +
            std::to_string(kReadLimitMs) +
            "\nProjectorIPs = s \"127.0.0.10\"\nCVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n"
            "CalViewPort = u " +
            sim.portText("renderer") + "\nCalUtilPort = u " + sim.portText("calibration") +
            "\nSerialProxyPort = u " + sim.portText("serial") + "\nColorControlPort = u " +
            sim.portText("color") + "\n[projector 1]\nresolution = u 1920 1080\n";
        testsupport::writeFile(dir.path() / "calinput.cfg", text);
    }

    void TearDown() override
    {
        window.reset();
        model.reset();
        feed.reset();
        QDir::setCurrent(previousDir_);
        crNetSetInactivityLimit(previousLimit_);
        Tessary::powerTimings() = savedTimings_;
    }

    // The console as start-up makes it, in the state the flow starts from.
    void open()
    {
        window.reset();
        feed.reset();
        model = std::make_unique<panoryx>((dir.path() / "calinput.cfg").string().c_str());
        ASSERT_NE(model->cf, nullptr);
        model->powerstate = GetParam().flow.startsOn ? 1 : 0;
        window = std::make_unique<Tessary::MainWindow>(model.get());
        window->show();
        if (GetParam().flow.startsOn)
            answerPings(true);
        else
            window->timerUpdateSystemState_Tick();
    }

    // The projector and the pixel processor answer their outstanding pings
    // (or leave them), then the monitor's two ticks.
    void answerPings(bool answer)
    {
        for (size_t slot = 0; slot < feed.size(); ++slot)
            if (answer)
                feed.slot(slot).complete(true);
        window->timerUpdateSystemState_Tick();
        window->timerStateRequest_Tick();
    }

    // The operator's power action, to its end.
    void runFlow()
    {
        QTest::mouseClick(window->buttonPower, Qt::LeftButton);
        EXPECT_TRUE(testsupport::exchangesEnded(*model));
        if (GetParam().flow.closes) {
            // The close waits out the interval as states, then comes again.
            window->close();
            EXPECT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }));
        } else if (GetParam().flow.arm == 2) {
            // The interval, then the exchange of command 14.
            EXPECT_TRUE(testsupport::waitUntil([&] {
                return !window->timerARMSafety->isActive() && !model->busy.busy() &&
                       model->device.idle();
            }));
        }
    }

    bool scriptRan() const { return std::filesystem::exists(dir.path() / "script-ran.txt"); }

    testsupport::SimProcess sim;
    testsupport::ScratchDir dir;
    ScriptedDialogService dialogs;
    PingFeed feed;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<Tessary::MainWindow> window;

private:
    Tessary::PowerTimings savedTimings_;
    int previousLimit_ = 0;
    QString previousDir_;
};

std::vector<PowerRow> powerRows()
{
    const std::vector<PowerFlow> flows = {
        {"power_on", "serial", "*", 0, false, false, 171},
        {"power_off", "serial", "*", 0, true, false, 1},
        {"power_off_colour_control", "color", "*", 1, true, false, 13},
        {"power_off_after_safety_interval", "serial", "14", 2, true, false, 14},
        {"power_off_closed_in_safety_interval", "serial", "14", 2, true, true, 14},
    };
    std::vector<PowerRow> out;
    for (const PowerFlow &flow : flows)
        for (Fault fault :
             {Fault::Refuse, Fault::Close, Fault::Silent, Fault::Delay, Fault::ErrorWord})
            out.push_back({flow, fault});
    return out;
}

TEST_P(PowerMatrix, TheFlowFailsCleanlyAndWorksOnceTheFaultIsGone)
{
    const PowerRow &row = GetParam();
    const PowerFlow &flow = row.flow;
    open();
    ASSERT_TRUE(window->buttonPower->isEnabled());
    const std::string configBefore = testsupport::readFile(dir.path() / "calinput.cfg");
    const std::string applied = faultRule(flow.service, flow.code, row.fault, "1");
    ASSERT_TRUE(sim.setFaults({applied}));

    const auto start = std::chrono::steady_clock::now();
    runFlow();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, kHangSeconds) << "the flow hung";
    if (row.fault != Fault::Refuse) {
        EXPECT_TRUE(faultMet(sim, applied)) << "the flow never met " << applied;
    }

    // Only a proxy that cannot be reached has a box; every other failure
    // lets the sequence go on.
    const bool proxyRefused = row.fault == Fault::Refuse && std::string(flow.service) == "serial";
    EXPECT_EQ(boxesShownOnce(dialogs), proxyRefused ? std::vector<std::string>{kBeamerControlBox}
                                                    : std::vector<std::string>{});
    // The shutdown script runs when command 2 answers 0, which is also what
    // a proxy that cannot be reached gives.
    const bool twoHit =
        std::string(flow.service) == "serial" && (flow.code == "*" || flow.code == "2");
    EXPECT_EQ(scriptRan(), flow.startsOn && (!twoHit || row.fault == Fault::Refuse));
    EXPECT_EQ(testsupport::readFile(dir.path() / "calinput.cfg"), configBefore)
        << "calinput.cfg changed";
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    if (flow.closes) {
        EXPECT_FALSE(window->isVisible());
    } else {
        EXPECT_EQ(model->powerstate, flow.startsOn ? 0 : 2);
        EXPECT_FALSE(window->panelBackground->isEnabled());
    }

    // The console comes back to where the flow starts: the devices answer
    // again after a power-off (the console started anew after a close), the
    // boot time ends without them after a power-on.
    if (flow.closes) {
        open();
    } else if (flow.startsOn) {
        answerPings(true);
    } else {
        EXPECT_TRUE(testsupport::waitUntil([&] {
            window->timerUpdateSystemState_Tick();
            return window->buttonPower->isEnabled();
        }));
    }
    EXPECT_EQ(model->powerstate, flow.startsOn ? 1 : 0);
    EXPECT_TRUE(window->buttonPower->isEnabled());
    EXPECT_EQ(window->panelBackground->isEnabled(), flow.startsOn);

    // The fault lifted, the same flow works.
    ASSERT_TRUE(sim.setFaults({}));
    dialogs.clear();
    const size_t before = sim.events(flow.service).size();
    runFlow();
    EXPECT_TRUE(commandWorked(sim, flow.service, before, flow.doneCode))
        << "the flow did not work after the fault was lifted";
    EXPECT_EQ(boxTexts(dialogs), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Power, PowerMatrix, ::testing::ValuesIn(powerRows()),
                         [](const ::testing::TestParamInfo<PowerRow> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    faultName(info.param.fault);
                         });

// ---------------------------------------------------------------- calibration

// The calibration wizard's last step against the calibration service's and
// the renderer's faults: the computation (command 7 with the data, the stage
// replies, the result folder) and the save of its result (9 store, 13
// default, 10 load). The wizard is brought to its computation step with a
// manual photo set and four clicked corners (assisted mode); after a save the
// console lists the calibrations again, as the main window does once the
// wizard has closed.
const std::string kCalibrationErrorBox =
    "Calibration Error: An error occured.\n\nPlease check calibration requirements and try "
    "again:\n\n  - Quality and number of calibration images\n\n  - Position of wall corners\n\n "
    " - Network connection.";
const std::string kComputedBox =
    ": The calibration process finished successfully. \n\n  - You may assign a new name to the "
    "result now. \n  - Please proceed with 'Save new Calibration'.";
const QString kSavedCalibration = QStringLiteral("Hall B");

struct CalibrationFlow {
    const char *name;
    const char *service;
    std::string code;
    bool saves; // the save of a computed result, or the computation itself
    int64_t doneCode;
};

struct CalibrationRow {
    CalibrationFlow flow;
    Fault fault;
    std::vector<std::string> boxes;
};

void PrintTo(const CalibrationRow &row, std::ostream *os)
{
    *os << row.flow.name << "/" << faultName(row.fault);
}

class CalibrationMatrix : public wizardtest::WizardTest,
                          public ::testing::WithParamInterface<CalibrationRow> {
protected:
    // The wizard on its computation step; for a save with its result computed.
    void openAtComputation()
    {
        open();
        reachComputation(DialogResult::No);
        if (GetParam().flow.saves) {
            click(w().panelComputation->buttonstartcomputation);
            ASSERT_TRUE(exchangeEnded());
            ASSERT_TRUE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
        }
    }

    void runFlow()
    {
        if (GetParam().flow.saves) {
            w().panelComputation->textBoxCalibrationName->setText(kSavedCalibration);
            click(w().panelComputation->buttonSaveNewCalibration);
        } else {
            click(w().panelComputation->buttonstartcomputation);
        }
        // The step runs as states: it has ended once no exchange runs.
        ASSERT_TRUE(exchangeEnded(int(kHangSeconds * 2000)));
    }
};

std::vector<CalibrationRow> calibrationRows()
{
    const std::vector<CalibrationFlow> flows = {
        {"computation", "calibration", "7", false, 7},
        {"save_store", "renderer", "9", true, 10},
        {"save_load", "renderer", "10", true, 10},
    };
    std::vector<CalibrationRow> out;
    for (const CalibrationFlow &flow : flows)
        for (Fault fault :
             {Fault::Refuse, Fault::Close, Fault::Silent, Fault::Delay, Fault::ErrorWord}) {
            std::vector<std::string> boxes;
            if (fault == Fault::Refuse)
                boxes = {kNoConnectionBox, kCalibrationErrorBox};
            else if (!flow.saves && fault == Fault::Delay)
                boxes = {kComputedBox}; // the stage loop waits as long as it takes
            else if (!flow.saves && fault != Fault::Silent)
                boxes = {kCalibrationErrorBox};
            // The store and the load have no reply: only a send that fails
            // tells the save failed.
            out.push_back({flow, fault, boxes});
        }
    return out;
}

TEST_P(CalibrationMatrix, TheStepFailsCleanlyAndWorksOnceTheFaultIsGone)
{
    const CalibrationRow &row = GetParam();
    const CalibrationFlow &flow = row.flow;
    openAtComputation();
    const std::string configBefore = testsupport::readFile(configPath);
    dialogs.clear();
    log.clear();
    onDevice([this] {
        model->disconnect(CALVIEW);
        model->disconnect(CALUTIL);
    });
    // The calibration service's status word 5 fails the stage in progress;
    // the renderer's store and load have no reply, so any word after them is
    // a stray one.
    const std::string applied =
        faultRule(flow.service, flow.code, row.fault, flow.saves ? "1" : "5");
    ASSERT_TRUE(sim->setFaults({applied}));
    // A save the renderer refuses asks whether to send again: No.
    if (flow.saves && row.fault == Fault::Refuse) {
        dialogs.answer(DialogResult::Ok);
        dialogs.answer(DialogResult::No);
    }
    // A computation that is never answered waits for the operator's Cancel.
    if (!flow.saves && row.fault == Fault::Silent)
        testsupport::when(
            wizard.get(),
            [&] {
                const std::vector<SimEvent> events = sim->events("calibration");
                return w().buttonCancel->isEnabled() &&
                       std::any_of(events.begin(), events.end(),
                                   [&](const SimEvent &e) { return e.fault == applied; });
            },
            [&] { QTest::mouseClick(w().buttonCancel, Qt::LeftButton); }, 50);

    const auto start = std::chrono::steady_clock::now();
    runFlow();
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(took, kHangSeconds) << "the step hung";
    if (row.fault != Fault::Refuse) {
        EXPECT_TRUE(faultMet(*sim, applied)) << "the step never met " << applied;
    }
    if (flow.saves && row.fault == Fault::ErrorWord) {
        EXPECT_TRUE(testsupport::waitUntil([&] { return strayWordSettled(*model, log); }));
    }

    EXPECT_EQ(boxesShownOnce(dialogs), row.boxes);
    EXPECT_EQ(testsupport::readFile(configPath), configBefore) << "calinput.cfg changed";
    const bool cancelled = !flow.saves && row.fault == Fault::Silent;
    EXPECT_EQ(w().isVisible(), !cancelled);
    if (!cancelled) {
        EXPECT_TRUE(w().panelComputation->buttonstartcomputation->isEnabled());
        EXPECT_EQ(w().panelComputation->buttonSaveNewCalibration->isEnabled(),
                  flow.saves || row.fault == Fault::Delay);
    }

    // The fault lifted, the step works (in a new wizard after a Cancel).
    ASSERT_TRUE(sim->setFaults({}));
    if (cancelled) {
        wizard.reset();
        openAtComputation();
    }
    dialogs.clear();
    const size_t before = sim->events(flow.service).size();
    runFlow();
    EXPECT_TRUE(commandWorked(*sim, flow.service, before, flow.doneCode))
        << "the step did not work after the fault was lifted";
    EXPECT_EQ(boxTexts(dialogs),
              flow.saves ? std::vector<std::string>{} : std::vector<std::string>{kComputedBox});
    if (flow.saves) {
        std::optional<std::vector<std::string>> listed;
        onDevice([&] { listed = listCalibrations(*model); });
        ASSERT_TRUE(listed.has_value()) << "the listing failed";
        EXPECT_NE(std::find(listed->begin(), listed->end(), kSavedCalibration.toStdString()),
                  listed->end());
    }
}

INSTANTIATE_TEST_SUITE_P(Calibration, CalibrationMatrix, ::testing::ValuesIn(calibrationRows()),
                         [](const ::testing::TestParamInfo<CalibrationRow> &info) {
                             return std::string(info.param.flow.name) + "_" +
                                    faultName(info.param.fault);
                         });

} // namespace
