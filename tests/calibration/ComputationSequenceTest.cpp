// The computation step's exchanges as states, driven without widgets
// against the simulated calibration service and renderer: the state after
// each event, the progress and the texts, a stage that fails, a Cancel while
// the service computes, and the save.
#include "WizardFixture.h"

#include <CalibrationComputation.h>

#include <QDir>
#include <QFileInfo>

using State = ComputationSequence::State;
using wizardtest::WizardTest;

namespace {

// Everything a sequence tells, in order.
struct Recorder {
    // Each vector keeps the arguments of one signal in the order they were emitted. The two
    // counters cover the signals that carry no value.
    std::vector<State> states;
    std::vector<int> progress;
    std::vector<QString> messages;
    std::vector<bool> cancel;
    int stageFailures = 0;
    std::vector<bool> computations;
    int cancelled = 0;
    std::vector<bool> saves;

    // The connections exist from construction, so a Recorder built before start() sees the very
    // first state and progress values.
    explicit Recorder(ComputationSequence &s)
    {
        QObject::connect(&s, &ComputationSequence::stateChanged,
                         [this](State st) { states.push_back(st); });
        QObject::connect(&s, &ComputationSequence::progressChanged,
                         [this](int v) { progress.push_back(v); });
        QObject::connect(&s, &ComputationSequence::message,
                         [this](const QString &t) { messages.push_back(t); });
        QObject::connect(&s, &ComputationSequence::cancelAllowed,
                         [this](bool b) { cancel.push_back(b); });
        QObject::connect(&s, &ComputationSequence::stageFailed, [this] { ++stageFailures; });
        QObject::connect(&s, &ComputationSequence::computationEnded,
                         [this](bool r) { computations.push_back(r); });
        QObject::connect(&s, &ComputationSequence::computationCancelled, [this] { ++cancelled; });
        QObject::connect(&s, &ComputationSequence::saveEnded,
                         [this](bool r) { saves.push_back(r); });
    }
};

class ComputationSequenceTest : public WizardTest {
protected:
    void SetUp() override
    {
        WizardTest::SetUp();
        buildModel();
        // The trailing slash matters because later paths such as results/calibration.cfg are
        // appended directly.
        photodir = QString::fromStdString(dir.str()) + QStringLiteral("/run/");
        writePhotoSet(photodir, 6);
    }
    QString photodir;
};

TEST_F(ComputationSequenceTest, ComputesReceivesAndSavesStateByState)
{
    ComputationSequence sequence(*model, photodir.toStdString());
    Recorder seen(sequence);
    EXPECT_EQ(sequence.state(), State::Idle);
    // save and cancel are both refused in Idle.
    EXPECT_FALSE(sequence.save(QStringLiteral("Hall C"))); // nothing received yet
    EXPECT_FALSE(sequence.cancel());

    // start() returns with the state still Sending, after emitting progress 0, 1, 2 and Cancel on.
    // Every later transition happens while waitUntil runs the event loop.
    ASSERT_TRUE(sequence.start());
    // Nothing is sent before the window has had its turn to show the texts.
    EXPECT_EQ(sequence.state(), State::Sending);
    EXPECT_EQ(seen.progress, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(seen.cancel, (std::vector<bool>{true}));
    // A second start is refused while one computation is under way.
    EXPECT_FALSE(sequence.start()); // one at a time
    ASSERT_TRUE(waitUntil([&] { return sequence.state() == State::Received; }));
    EXPECT_EQ(seen.states, (std::vector<State>{State::Sending, State::Computing, State::Receiving,
                                               State::Received}));
    EXPECT_EQ(seen.computations, (std::vector<bool>{true}));
    EXPECT_EQ(
        seen.messages,
        (std::vector<QString>{
            QStringLiteral("Sending calibration data to Doriro Vorudu - Please Wait..."),
            QStringLiteral("Preprocessing calibration data set on Doriro Vorudu - Please Wait..."),
            QStringLiteral("Computation of geometry calibration on Doriro Vorudu - Please Wait..."),
            QStringLiteral("Computation of edge blending masks on Doriro Vorudu - Please Wait..."),
            QStringLiteral("Receiving computation results from Doriro Vorudu - Please Wait...")}));
    // Cancel: on while sending, computing and receiving, off once received.
    EXPECT_EQ(seen.cancel, (std::vector<bool>{true, true, false}));
    const auto at50 = std::find(seen.progress.begin(), seen.progress.end(), 50);
    ASSERT_NE(at50, seen.progress.end());
    // The six values from the first 50 show the counter rising by 10 per computation message to
    // 90, then dropping to 0 for the download. The download then ends at 100.
    EXPECT_EQ(std::vector<int>(at50, at50 + 6), (std::vector<int>{50, 60, 70, 80, 90, 0}));
    EXPECT_EQ(seen.progress.back(), 100);
    EXPECT_EQ(sequence.progress(), 100);
    // The received result is stored under the photo directory, in results/.
    EXPECT_TRUE(QFileInfo::exists(photodir + QStringLiteral("results/calibration.cfg")));
    EXPECT_FALSE(sequence.workerRunning());

    seen.states.clear();
    mark();
    // save is only accepted from Received. It moves to Saving, where a new start is refused.
    ASSERT_TRUE(sequence.save(QStringLiteral("Hall C")));
    EXPECT_EQ(sequence.state(), State::Saving);
    EXPECT_FALSE(sequence.start());
    ASSERT_TRUE(waitUntil([&] { return sequence.state() == State::Saved; }));
    EXPECT_EQ(seen.states, (std::vector<State>{State::Saving, State::Saved}));
    EXPECT_EQ(seen.saves, (std::vector<bool>{true}));
    const auto saved = renderer();
    // Exactly one message with code 9, whose first text is the name passed to save.
    ASSERT_EQ(testsupport::withCode(saved, 9).size(), 1u);
    EXPECT_EQ(testsupport::withCode(saved, 9)[0].text(0), "Hall C");
    EXPECT_EQ(testsupport::withCode(saved, 13).size(), 1u);
    EXPECT_EQ(testsupport::withCode(saved, 10).size(), 1u);
}

TEST_F(ComputationSequenceTest, AFailedStageAndACancelEndInIdle)
{
    {
        // With this fault the sequence never reaches Receiving: it goes from Computing back to
        // Idle, reports one stage failure and one false computation result, and refuses save.
        ASSERT_TRUE(sim->setFaults({"calibration:7:answer=0,5"}));
        ComputationSequence sequence(*model, photodir.toStdString());
        Recorder seen(sequence);
        ASSERT_TRUE(sequence.start());
        ASSERT_TRUE(waitUntil([&] { return !seen.computations.empty(); }));
        EXPECT_EQ(seen.states, (std::vector<State>{State::Sending, State::Computing, State::Idle}));
        EXPECT_EQ(seen.computations, (std::vector<bool>{false}));
        EXPECT_EQ(seen.stageFailures, 1);
        EXPECT_EQ(seen.messages.back(),
                  QStringLiteral("Preprocessing failed - check setup and photos and try again."));
        EXPECT_EQ(seen.progress.back(), 60); // 50 after sending, one stage
        EXPECT_FALSE(sequence.save(QStringLiteral("x")));
    }
    {
        ASSERT_TRUE(sim->setFaults({"calibration:7:silent"}));
        ComputationSequence sequence(*model, photodir.toStdString());
        Recorder seen(sequence);
        ASSERT_TRUE(sequence.start());
        // While the service stays silent, the state remains Computing across the 300 ms wait.
        ASSERT_TRUE(waitUntil([&] { return sequence.state() == State::Computing; }));
        // It waits as long as the service computes, checking every 50 ms.
        QTest::qWait(300);
        EXPECT_EQ(sequence.state(), State::Computing);
        // cancel acts at once: the state is Idle on return, with one computationCancelled and no
        // computationEnded. A second cancel from Idle is refused.
        ASSERT_TRUE(sequence.cancel());
        EXPECT_EQ(sequence.state(), State::Idle);
        EXPECT_EQ(seen.cancelled, 1);
        EXPECT_TRUE(seen.computations.empty()); // nothing shown, received or saved
        EXPECT_FALSE(sequence.cancel());
    }
    {
        // Cancelled as the result starts to come in: the download ends, its
        // result is not offered.
        ASSERT_TRUE(sim->setFaults({}));
        ComputationSequence sequence(*model, photodir.toStdString());
        Recorder seen(sequence);
        bool cancelledWhileReceiving = false;
        // This handler is connected after the Recorder, so Receiving is recorded before cancel
        // runs from inside the same emission.
        QObject::connect(&sequence, &ComputationSequence::stateChanged, [&](State state) {
            if (state == State::Receiving)
                cancelledWhileReceiving = sequence.cancel();
        });
        ASSERT_TRUE(sequence.start());
        ASSERT_TRUE(waitUntil([&] { return seen.cancelled > 0; }));
        EXPECT_TRUE(cancelledWhileReceiving);
        EXPECT_EQ(seen.states, (std::vector<State>{State::Sending, State::Computing,
                                                   State::Receiving, State::Idle}));
        // Receiving is followed by Idle, never Received, and the worker has stopped.
        EXPECT_TRUE(seen.computations.empty());
        EXPECT_FALSE(sequence.workerRunning());
        EXPECT_FALSE(sequence.save(QStringLiteral("x")));
    }
    // The service answers again: a new computation from Idle works.
    ASSERT_TRUE(sim->setFaults({}));
    // A fresh sequence on the same model reaches Received, so the failed and cancelled runs left
    // nothing that blocks a new start.
    ComputationSequence sequence(*model, photodir.toStdString());
    ASSERT_TRUE(sequence.start());
    ASSERT_TRUE(waitUntil([&] { return sequence.state() == State::Received; }));
}

} // namespace
