// The computation of a calibration with the pixel processor's calibration
// service, without widgets: the device jobs (send the configuration and the
// photos, read a stage reply, receive the result folder, store the result on
// the renderer), the meaning of the service's stage replies, and the
// sequence that runs them as one exchange, every wait on the model's device
// thread.
#pragma once

#include <Exchange.h>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

class panoryx;

// What one reply of the stage loop means. Replies: 0 a stage finished, 1 all
// finished (the result folder follows), anything else the stage failed.
struct StageReply {
    enum Outcome { StageFinished, AllFinished, Failed } outcome;
    int stagesDone; // finished stages after this reply
    QString text;   // what the message line shows
};
StageReply InterpretStageReply(uint32_t reply, int stagesDone);

// A read that failed (the connection dropped or broke off) counts as a
// failure of the stage in progress: a reader's 0 is never taken for a reply.
StageReply FailedStageRead(int stagesDone);

// The limits of the computation's waits. Each device exchange has one
// overall deadline from the network library's limits: the connect limit,
// the inactivity limit and its bytes at the minimum rate. The wait for the
// service's stages has none by default (a computation takes as long as it
// takes; the user may cancel); a positive value ends it as a failed stage.
struct ComputationLimits {
    int stageWaitMs = 0;
};
ComputationLimits &computationLimits();

// The deadline of a device exchange that connects and moves bytes bytes.
int DeviceExchangeDeadlineMs(uint64_t bytes);

// The computation step as states, each device wait a step of one exchange
// (src/core/Exchange.h); the window's thread never waits:
//
//   Idle --start()--> Sending --> Computing (a stage reply is looked for
//   every 50 ms) --> Receiving --> Received --save()--> Saving --> Saved
//
// A failure returns to Idle (or, for a save, to Received). cancel() in any
// of the four waiting states stops the device's wait at once and ends the
// exchange where it stands: a computation ends in Idle without a result, a
// save in Received. The result folder is received into a folder of its own
// and put in place whole, so it is always the earlier result or the new one
// complete. The progress value (0 to 100) and the message texts are the
// step's; the window shows what it is told.
class ComputationSequence : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Sending, Computing, Receiving, Received, Saving, Saved };
    Q_ENUM(State)

    ComputationSequence(panoryx &model, const std::string &photodir, QObject *parent = nullptr);
    ~ComputationSequence() override;

    State state() const { return state_; }
    int progress() const { return progress_; }
    // A device step of the sequence has been handed to the device thread and
    // its result has not come back yet.
    bool workerRunning() const { return stepPending_; }
    // The run's photo folder and its result folder.
    const std::string &photodir() const { return photodir_; }
    std::string resdir() const { return photodir_ + "results/"; }

    // Starts a computation from Idle, Received or Saved; false otherwise.
    bool start();
    // Stops a computation (Sending, Computing, Receiving) or a save; false
    // in any other state.
    bool cancel();
    // Stores the received result under name (Received or Saved); false otherwise.
    bool save(const QString &name);

signals:
    void stateChanged(ComputationSequence::State state);
    void progressChanged(int value);
    // A text for the message line (the stage texts of the loop).
    void message(const QString &text);
    // Whether the user may cancel now.
    void cancelAllowed(bool allowed);
    // A stage reply other than 0 or 1 (or a broken read) failed the stage.
    void stageFailed();
    // The computation has ended: with a result, or failed.
    void computationEnded(bool received);
    // The computation or the save was cancelled.
    void computationCancelled();
    // The save has ended.
    void saveEnded(bool saved);

private:
    struct RunToken;
    exchange::Task<void> computation(unsigned run);
    exchange::Task<void> saving(unsigned run, std::string name);
    void beginRun(exchange::Task<void> steps);
    void finishRun();
    bool stale(unsigned run) const { return run != run_; }
    void endComputation(bool received);
    void enter(State state);
    void setProgress(int value);
    void animateProgress(int limit, int intervalMs);
    void closeCalibrationConnection();

    panoryx &model_;
    std::string photodir_;
    State state_ = State::Idle;
    int progress_ = 0;
    // The running exchange, and its number: a cancelled one goes stale and
    // takes no further step.
    unsigned run_ = 0;
    QPointer<QObject> exchangeOwner_;
    bool stepPending_ = false;
    // Shared with the jobs of the running exchange: whether one runs now (a
    // cancel stops only its own wait) and whether the run was cancelled.
    std::shared_ptr<RunToken> token_;
    QTimer progressTimer_; // the bar moves while data goes in or out
    int progressLimit_ = 0;
};
