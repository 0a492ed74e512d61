// The computation of a calibration with the pixel processor's calibration
// service, without widgets: the exchanges of the three background workers
// (send the configuration and the photos, receive the result folder, store
// the result on the renderer), the meaning of the service's stage replies,
// and a runner that keeps the window's thread responsive while a worker runs.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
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

// Runs work on a background thread while this thread waits in steps of
// waitMs with window events processed, calling afterEachWait after every
// step; returns when the work has ended.
void RunWhileProcessingEvents(const std::function<void()> &work, int waitMs,
                              const std::function<void()> &afterEachWait);
