// The wizard's window keeps answering while a device is late or silent. A
// heartbeat on the GUI thread runs over each flow of the wizard that waits
// on the renderer or the calibration service (the border bars, the
// recording's patterns, and the computation's sending, computing, receiving
// and saving), against a service that accepts and then never reads or
// answers, and one that does so 5 s late. Each flow ends at its deadline
// (short limits), or when the person stops waiting or cancels after 3 s (the
// production limits), and leaves calinput.cfg and the run's folder as they
// were, or the result complete.
#include "HoldingProxy.h"
#include "WizardFixture.h"

#include <CalibrationComputation.h>
#include <Heartbeat.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>

#include <crutil/crutil.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>

using Tessary::NewCalibrationWindow;
using wizardtest::HoldingProxy;
using wizardtest::Installation;
namespace fs = std::filesystem;

namespace {

enum class Flow { BorderBars, Patterns, Send, Compute, Receive, Save };
enum class Fault {
    Late,              // the service takes or gives the bytes 5 s late; the flow completes
    SilentDeadline,    // never: the flow ends at its deadline (short limits)
    SilentStopWaiting, // never: the person stops waiting when it is offered (3 s)
    SilentCancel,      // never: the person presses Cancel after 3 s (the window closes)
};

struct Case {
    Flow flow;
    Fault fault;
};

const char *flowName(Flow flow)
{
    switch (flow) {
    case Flow::BorderBars:
        return "border_bars";
    case Flow::Patterns:
        return "recording_patterns";
    case Flow::Send:
        return "sending";
    case Flow::Compute:
        return "computing";
    case Flow::Receive:
        return "receiving";
    case Flow::Save:
        return "saving";
    }
    return "?";
}

const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::Late:
        return "late";
    case Fault::SilentDeadline:
        return "silent_deadline";
    case Fault::SilentStopWaiting:
        return "silent_stop_waiting";
    case Fault::SilentCancel:
        return "silent_cancel";
    }
    return "?";
}

std::vector<Case> cases()
{
    std::vector<Case> out;
    // Commands without a reply: a silent renderer takes them into its buffers.
    for (Flow flow : {Flow::BorderBars, Flow::Patterns})
        for (Fault fault : {Fault::Late, Fault::SilentStopWaiting})
            out.push_back({flow, fault});
    for (Flow flow : {Flow::Send, Flow::Compute, Flow::Receive, Flow::Save})
        for (Fault fault :
             {Fault::Late, Fault::SilentDeadline, Fault::SilentStopWaiting, Fault::SilentCancel}) {
            // The stages are looked for in short steps: no single wait to stop,
            // Cancel is the way out.
            if (flow == Flow::Compute && fault == Fault::SilentStopWaiting)
                continue;
            out.push_back({flow, fault});
        }
    return out;
}

const QString kCalibrationError = QStringLiteral(
    "An error occured.\n\nPlease check calibration requirements and try again:\n\n  - Quality and "
    "number of calibration images\n\n  - Position of wall corners\n\n  - Network connection.");

// Every file below folder with its size.
std::map<std::string, uintmax_t> listing(const QString &folder)
{
    std::map<std::string, uintmax_t> out;
    std::error_code ec;
    const fs::path root = folder.toStdString();
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), root, ec).string();
        out[name] = it->is_regular_file(ec) ? it->file_size(ec) : 0;
    }
    return out;
}

// Bytes that do not compress, as a full-size photo's are.
void writeNoise(const QString &path, size_t bytes)
{
    std::mt19937 rng(7);
    std::string data(bytes, '\0');
    for (char &c : data)
        c = char(rng());
    testsupport::writeFile(path.toStdString(), data);
}

} // namespace

class WizardResponsiveness : public wizardtest::WizardTest,
                             public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        previousRate_ = crNetMinimumRate();
        rendererProxy = std::make_unique<HoldingProxy>(sim->port("renderer"));
        calibrationProxy = std::make_unique<HoldingProxy>(sim->port("calibration"));
    }
    void TearDown() override
    {
        rendererProxy->release();
        calibrationProxy->release();
        exchange::installWaitOffer(previousOffer_);
        WizardTest::TearDown();
        crNetSetMinimumRate(previousRate_);
        computationLimits() = ComputationLimits{};
    }

    std::unique_ptr<HoldingProxy> rendererProxy;
    std::unique_ptr<HoldingProxy> calibrationProxy;
    exchange::WaitOffer previousOffer_;

private:
    int previousRate_ = 0;
};

class WizardResponsivenessKeepsTheResult : public wizardtest::WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        rendererProxy = std::make_unique<HoldingProxy>(sim->port("renderer"));
        calibrationProxy = std::make_unique<HoldingProxy>(sim->port("calibration"));
    }
    void TearDown() override
    {
        rendererProxy->release();
        calibrationProxy->release();
        WizardTest::TearDown();
    }

    std::unique_ptr<HoldingProxy> rendererProxy;
    std::unique_ptr<HoldingProxy> calibrationProxy;
};

TEST_P(WizardResponsiveness, TheWindowAnswersAndTheFlowEndsCleanly)
{
    const Case c = GetParam();
    const std::string name = std::string(flowName(c.flow)) + "/" + faultName(c.fault);
    const bool shortLimits = c.fault == Fault::SilentDeadline;
    const bool silent = c.fault != Fault::Late;
    const bool computationFlow = c.flow != Flow::BorderBars && c.flow != Flow::Patterns;

    Installation in;
    in.rendererPort = rendererProxy->portText();
    in.calibrationPort = calibrationProxy->portText();
    open(in);
    // The production limits, or short ones for the deadline.
    crNetSetInactivityLimit(shortLimits ? 1000 : 30000);
    if (shortLimits) {
        crNetSetMinimumRate(64 * 1024 * 1024);
        computationLimits().stageWaitMs = 1500;
    }
    int offers = 0;
    previousOffer_ =
        exchange::installWaitOffer([&](DeviceThread &device, const QString &, QObject *) {
            ++offers;
            if (c.fault == Fault::SilentStopWaiting)
                device.stopWaiting();
        });

    // Up to where the flow starts.
    QPushButton *start = nullptr;
    switch (c.flow) {
    case Flow::BorderBars:
        click(w().buttonProjectors);
        start = w().panelProjectors->repeatButtonOffsetLeftInc;
        break;
    case Flow::Patterns:
        click(w().buttonCalibration);
        click(w().panelImageRecording->buttonManualRecording);
        start = w().panelImageRecording->buttonNextPattern;
        break;
    case Flow::Send:
    case Flow::Compute:
    case Flow::Receive:
        reachComputation(DialogResult::No);
        start = w().panelComputation->buttonstartcomputation;
        break;
    case Flow::Save:
        reachComputation(DialogResult::Yes);
        ASSERT_TRUE(waitUntil(
            [&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
        // Edge-blending masks of a real wall are large: more than the
        // connection's buffers take.
        writeNoise(w().photodir + QStringLiteral("results/blend_full.pgm"), 12 << 20);
        start = w().panelComputation->buttonSaveNewCalibration;
        break;
    }
    if (c.flow == Flow::Send) {
        // Photos of a real camera's size: more than the connection's buffers take.
        for (const QString &photo : QDir(w().photodir).entryList(QDir::Files))
            writeNoise(QDir(w().photodir).filePath(photo), 3 << 20);
    }
    ASSERT_TRUE(exchangeEnded());
    mark();
    dialogs.clear();
    const std::string configBefore = testsupport::readFile(configPath);
    const QString folder = w().photodir;
    const auto folderBefore = listing(folder);

    // The fault.
    const int holdMs = silent ? -1 : 5000;
    switch (c.flow) {
    case Flow::BorderBars:
    case Flow::Patterns:
    case Flow::Save:
        rendererProxy->hold(HoldingProxy::Up, 0, holdMs);
        break;
    case Flow::Send:
        calibrationProxy->hold(HoldingProxy::Up, 0, holdMs, true);
        break;
    case Flow::Compute:
        ASSERT_TRUE(sim->setFaults({silent ? "calibration:7:silent" : "calibration:7:delay=5000"}));
        break;
    case Flow::Receive:
        // The four stage words come, the result folder does not.
        calibrationProxy->hold(HoldingProxy::Down, 16, holdMs, true);
        break;
    }
    if (c.flow == Flow::Save && silent && c.fault != Fault::SilentCancel)
        dialogs.answer(DialogResult::No); // not sent again
    QTimer cancel;
    cancel.setSingleShot(true);
    QObject::connect(&cancel, &QTimer::timeout, [&] {
        if (w().buttonCancel->isEnabled())
            QTest::mouseClick(w().buttonCancel, Qt::LeftButton); // "Abort ...?" Yes
    });

    testsupport::Heartbeat beat;
    const auto began = std::chrono::steady_clock::now();
    if (c.fault == Fault::SilentCancel)
        cancel.start(3000);
    click(start);
    if (c.fault == Fault::SilentCancel) {
        ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }, 60000));
    } else if (computationFlow) {
        // The end: its box (a failure, or the result to be named), or the saved message.
        ASSERT_TRUE(waitUntil(
            [&] {
                return !model->busy.busy() && model->device.idle() &&
                       (dialogs.count() > 0 ||
                        w().textBoxSystemMessage->text() ==
                            QStringLiteral("New calibration was successfully saved."));
            },
            60000))
            << w().textBoxSystemMessage->text().toStdString();
    } else {
        ASSERT_TRUE(exchangeEnded(60000));
        QTest::qWait(3500); // as long as a wait would take to be offered to stop
    }
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    testsupport::expectResponsive(beat, name + " (" + std::to_string(took) + " s)");
    EXPECT_LT(took, 25.0) << "the flow did not end by its deadline or the stop";

    rendererProxy->release();
    calibrationProxy->release();
    ASSERT_TRUE(sim->setFaults({}));

    EXPECT_EQ(testsupport::readFile(configPath), configBefore) << "calinput.cfg changed";
    if (c.fault == Fault::SilentCancel) {
        EXPECT_TRUE(w().cancelFired);
        EXPECT_FALSE(dialogs.contains(kCalibrationError));
        EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
        EXPECT_FALSE(model->busy.busy());
        return;
    }
    if (c.fault == Fault::SilentStopWaiting && computationFlow) {
        EXPECT_GE(offers, 1) << "the wait was never offered to stop";
    }
    switch (c.flow) {
    case Flow::BorderBars:
    case Flow::Patterns:
        // The command went out; the renderer has it once it reads again.
        EXPECT_FALSE(testsupport::withCode(renderer(), CalviewCommand::Pattern).empty());
        EXPECT_EQ(listing(folder), folderBefore);
        break;
    case Flow::Send:
    case Flow::Compute:
    case Flow::Receive:
        if (!silent) {
            EXPECT_TRUE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
            EXPECT_TRUE(QFile::exists(folder + QStringLiteral("results/calibration.cfg")));
            for (const auto &[file, size] : folderBefore)
                EXPECT_EQ(listing(folder).at(file), size) << file;
        } else {
            EXPECT_TRUE(dialogs.contains(kCalibrationError));
            EXPECT_FALSE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
            EXPECT_EQ(listing(folder), folderBefore) << "something of the result was kept";
            EXPECT_TRUE(w().panelComputation->buttonstartcomputation->isEnabled());
        }
        break;
    case Flow::Save:
        EXPECT_EQ(listing(folder), folderBefore);
        if (!silent) {
            EXPECT_EQ(w().textBoxSystemMessage->text(),
                      QStringLiteral("New calibration was successfully saved."));
        } else {
            EXPECT_TRUE(dialogs.contains(
                QStringLiteral("Should the system try to re-send the calibration data?")));
            EXPECT_EQ(w().textBoxSystemMessage->text(),
                      QStringLiteral("The calibration finished with ERRORs :-("));
            EXPECT_TRUE(w().panelComputation->buttonSaveNewCalibration->isEnabled());
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Flows, WizardResponsiveness, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             return std::string(flowName(info.param.flow)) + "_" +
                                    faultName(info.param.fault);
                         });

// A second computation whose result folder never comes, or comes and is
// stopped half-way: the first result stays as it was, whole, and nothing of
// the second is left beside it.
TEST_F(WizardResponsivenessKeepsTheResult, AFailedDownloadLeavesTheEarlierResultWhole)
{
    Installation in;
    in.rendererPort = rendererProxy->portText();
    in.calibrationPort = calibrationProxy->portText();
    open(in);
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    ASSERT_TRUE(exchangeEnded());
    const QString folder = w().photodir;
    const auto before = listing(folder);
    ASSERT_NE(before.count("results/calibration.cfg"), 0u);

    struct Hold {
        const char *name;
        size_t passBytes; // of the service's reply: the four words, then part of the folder
    };
    for (const Hold &hold : {Hold{"nothing of the folder", 16}, Hold{"part of the folder", 200}}) {
        SCOPED_TRACE(hold.name);
        crNetSetInactivityLimit(1000);
        // On the computation's own connection, not what is left of the last one.
        calibrationProxy->hold(HoldingProxy::Down, hold.passBytes, -1, true);
        dialogs.clear();
        click(w().panelComputation->buttonstartcomputation);
        ASSERT_TRUE(waitUntil([&] { return dialogs.contains(kCalibrationError); }))
            << w().textBoxSystemMessage->text().toStdString();
        ASSERT_TRUE(exchangeEnded());
        calibrationProxy->release();
        EXPECT_EQ(listing(folder), before);
    }
}
