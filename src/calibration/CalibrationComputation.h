// The computation of a calibration with the pixel processor's calibration
// service, without widgets: the exchanges of the three background workers
// (send the configuration and the photos, receive the result folder, store
// the result on the renderer), the meaning of the service's stage replies,
// and the sequence that runs them as states on the window's thread.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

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

// The exchanges of a computation. Its fields are read by the workers and
// written before they start; calibError is the one flag the workers set.
class CalibrationComputation {
public:
    explicit CalibrationComputation(panoryx &model) : model_(model) {}

    std::string photodir; // the run's photo folder, ending in a separator
    std::string resdir;   // photodir + "results/", set by the receive
    std::atomic<bool> calibError{false};

    // Worker 1: command 7 with word 4, the configuration file, the photo folder.
    void SendCalibrationData();
    // Worker 2: creates resdir and receives the result folder into it.
    void ReceiveCalibrationData();
    // Worker 3: stores the result under name (9), makes it the default (13)
    // and loads it (10). After a failed send asks whether to send again
    // (reconnecting the renderer first); No sets calibError.
    void SaveCalibrationData(const std::string &name);

private:
    bool sendSaveSequence(const std::string &name);

    panoryx &model_;
};

// The computation step as states, advanced by timers and by the end of the
// background workers; the window's thread never waits:
//
//   Idle --start()--> Sending (worker 1) --> Computing (a stage reply is
//   looked for every 50 ms, no time limit) --> Receiving (worker 2) -->
//   Received --save()--> Saving (worker 3) --> Saved
//
// A failure returns to Idle (or, for a save, to Received); cancel() while
// Computing ends the computation at once, while Receiving once the download's
// worker has ended (its result is not kept). The progress value (0 to 100)
// and the message texts are the step's; the window shows what it is told.
class ComputationSequence : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Sending, Computing, Receiving, Received, Saving, Saved };
    Q_ENUM(State)

    ComputationSequence(panoryx &model, const std::string &photodir, QObject *parent = nullptr);
    ~ComputationSequence() override;

    State state() const { return state_; }
    int progress() const { return progress_; }
    // A background worker runs (it uses a connection): nothing may close it.
    bool workerRunning() const { return worker_.joinable(); }
    // Waits for a running worker to end (only when its window goes away).
    void finishWorker();
    // The exchanges, for their flag and folders.
    CalibrationComputation &exchanges() { return exchanges_; }

    // Starts a computation from Idle, Received or Saved; false otherwise.
    bool start();
    // Stops a computation that waits for a stage reply, or one whose result
    // is being received (it ends when the download has, without a result);
    // false in any other state.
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
    // The computation has ended: with a result, failed, or cancelled.
    void computationEnded(bool received);
    void computationCancelled();
    // The save has ended.
    void saveEnded(bool saved);

private:
    void enter(State state);
    void setProgress(int value);
    void runWorker(std::function<void()> work, void (ComputationSequence::*done)());
    void sendDone();
    void checkForReply();
    void receiveDone();
    void saveDone();
    void endComputation(bool received);

    panoryx &model_;
    CalibrationComputation exchanges_;
    State state_ = State::Idle;
    State beforeSave_ = State::Received;
    int progress_ = 0;
    int stagesDone_ = 0;
    bool receiveCancelled_ = false;
    std::thread worker_;
    QTimer stageTimer_;    // 50 ms: a stage reply waiting?
    QTimer progressTimer_; // the bar moves while a worker runs
    int progressLimit_ = 0;
};
