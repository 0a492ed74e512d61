/*
 * Runs a calibration as a coroutine on the GUI side. It sends the configuration and photos to the
 * calibration service, polls for its stage replies and receives the result folder, and a later
 * save stores that folder with the renderer. Each device step runs through exchange::onDevice on
 * copied inputs and is wrapped by runJob, so that a RunToken records whether the step is running
 * and whether it was cancelled. Cancel bumps run_, and every step checks stale(run) after each
 * await. State, progress and messages reach the screen only through signals.
 */
#include "CalibrationComputation.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <limits>

namespace {

// Indexed by the number of stages done: after stage n completes, entry n names the next one; entry
// 0 is never read, because done is at least 1 in InterpretStageReply.
const char *const kStageTexts[] = {
    nullptr, // stage 0, sending, has its text from the start of the computation
    "Preprocessing calibration data set on Doriro Vorudu - Please Wait...",
    "Computation of geometry calibration on Doriro Vorudu - Please Wait...",
    "Computation of edge blending masks on Doriro Vorudu - Please Wait...",
};
// Indexed by the stages done when the failure happened, so entry 0 is the failure of the send
// itself.
const char *const kFailureTexts[] = {
    "Sending data failed - check your network connection and try again.",
    "Preprocessing failed - check setup and photos and try again.",
    "Computation of geometry failed - check setup and photos and try again.",
    "Computation of masks failed - check setup and photos and try again.",
};
// Caps both table indexes, so more than three finished stages reuse the last text.
constexpr int kLastStage = 3;

// Between two looks for a stage reply.
constexpr int kStagePollMs = 50;

// ---- the device jobs (they run on the device thread, on copies) ----

enum class SendResult { Failed, NotConnected, Sent };

// Command 7 with word 4, the configuration file under its plain name, the
// photo folder.
SendResult sendCalibrationData(panoryx &model, const std::string &configText,
                               const std::string &fileName, const std::string &photodir)
{
    // NotConnected is kept apart from Failed because the caller then skips closing the connection
    // and switches cancel off.
    if (!model.connect(CALUTIL, false)) {
        crWarning("buttonstartcomputation_Click: Error connecting to CALUTIL!...");
        return SendResult::NotConnected;
    }
    // The status words come after the computation's stages: read later.
    const ServiceExchange exchange(model, CALUTIL);
    if (!model.send_U4(CALUTIL, CalutilCommand::ComputeCalibration) || !model.send_U4(CALUTIL, 4)) {
        crWarning(
            "backgroundWorkerSendCalibrationData_DoWork: Error sending calibration command!...");
        return SendResult::Failed;
    }
    // The text is parsed back into a chunk file here, so what is sent is the snapshot taken when
    // the run began, not the live configuration; it is freed whether or not it was sent.
    CRChunkFile_s *config = crChunkFileFromText(configText, fileName.c_str());
    const bool configSent = config && model.send_ChunkFile(CALUTIL, config, fileName.c_str());
    crChunkFileFree(config);
    if (!configSent) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error sending chunkfile!...");
        return SendResult::Failed;
    }
    if (photodir.empty()) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error - empty photopath!...");
        return SendResult::Failed;
    }
    if (!model.send_Directory(CALUTIL, photodir.c_str())) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error sending calibration data "
                  "directory!...");
        return SendResult::Failed;
    }
    return SendResult::Sent;
}

// One look for a stage reply: none waiting, or the reply read (or its read failed).
struct StagePoll {
    bool waiting = false;
    bool read = false;
    uint32_t reply = 0;
};

StagePoll pollStageReply(panoryx &model)
{
    StagePoll poll;
    // A read is tried only when data is waiting, so no read is attempted while nothing has
    // arrived.
    poll.waiting = model.check_for_data(CALUTIL);
    if (poll.waiting)
        poll.read = model.read_U4(CALUTIL, poll.reply);
    return poll;
}

// The result folder, received beside the photos and put in place whole: the
// results folder is the earlier one or the new one complete, never a part.
bool receiveCalibrationData(panoryx &model, const std::string &photodir)
{
    if (photodir.empty()) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: no photodir specified!");
        return false;
    }
    // Paths are built by appending to photodir, so it is expected to end with a separator: with
    // /photos/ the results go to /photos/results.
    const QString folder = QString::fromStdString(photodir);
    const QString resdir = folder + QStringLiteral("results");
    const QString incoming = folder + QStringLiteral(".results-incoming");
    const QString previous = folder + QStringLiteral(".results-previous");
    // Leftovers of an earlier interrupted receive are removed, so the incoming folder starts
    // empty.
    QDir(incoming).removeRecursively();
    if (!QDir().mkpath(incoming)) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: cannot make the folder %s!",
                  qUtf8Printable(incoming));
        return false;
    }
    bool received = false;
    {
        // One deadline for the whole folder: the inactivity limit and its bytes
        // at the minimum rate.
        const ServiceExchange exchange(model, CALUTIL);
        received =
            model.receive_Directory(CALUTIL, (incoming + QLatin1Char('/')).toUtf8().constData());
    }
    if (!received) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: Error receiving calibration "
                  "results!...");
        QDir(incoming).removeRecursively();
        return false;
    }
    // Old results move aside to previous, then incoming becomes results. If either rename fails,
    // previous is moved back when results no longer exists, and incoming is dropped.
    QDir(previous).removeRecursively();
    const bool hadResults = QFileInfo::exists(resdir);
    if ((hadResults && !QDir().rename(resdir, previous)) || !QDir().rename(incoming, resdir)) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: cannot put the results into %s!",
                  qUtf8Printable(resdir));
        if (hadResults && !QFileInfo::exists(resdir))
            QDir().rename(previous, resdir);
        QDir(incoming).removeRecursively();
        return false;
    }
    // Previous is removed only once the new results are in place.
    QDir(previous).removeRecursively();
    return true;
}

// Command 9 with the name and the result folder, 13 and 10 with the name,
// each on one connection.
bool sendSaveSequence(panoryx &model, const std::string &name, const std::string &resdir)
{
    // Each command opens its own ServiceExchange, so the three sends are separate exchanges; only
    // the store command also carries the result folder.
    const auto named = [&](uint32_t command, bool withResults) {
        const ServiceExchange exchange(model, CALVIEW);
        return model.send_U4(CALVIEW, command) && model.send_str(CALVIEW, name.c_str()) &&
               (!withResults || model.send_Directory(CALVIEW, resdir.c_str()));
    };
    // The && chain stops at the first failing command, so a failed store never sets a default or
    // activates anything.
    return named(CalviewCommand::StoreCalibration, true) &&
           named(CalviewCommand::SetDefaultCalibration, false) &&
           named(CalviewCommand::ActivateCalibration, false);
}

// The save; sent again after a failure, on a fresh connection.
bool saveCalibrationData(panoryx &model, const std::string &name, const std::string &resdir,
                         bool again)
{
    // A retry drops the renderer connection and opens it again before the whole sequence is
    // resent, starting from the store command.
    if (again) {
        model.disconnect(CALVIEW);
        model.connect(CALVIEW, false);
    }
    if (sendSaveSequence(model, name, resdir)) {
        crWarning("backgroundWorkerSavecalibrationData_DoWork: Successfully saved new "
                  "calibration.");
        return true;
    }
    crWarning("backgroundWorkerSavecalibrationData_DoWork: Error saving new calibration.");
    return false;
}

// The bytes of the regular files directly inside folder.
uint64_t folderBytes(const std::string &folder)
{
    // An estimate used for deadlines: each file counts its size, its UTF-8 name and 12 bytes. A
    // 1000-byte file named a.jpg counts 1017, and subfolders are not entered.
    uint64_t bytes = 0;
    for (const QFileInfo &file :
         QDir(QString::fromStdString(folder)).entryInfoList(QDir::Files | QDir::Hidden))
        bytes += uint64_t(file.size()) + uint64_t(file.fileName().toUtf8().size()) + 12;
    return bytes;
}

} // namespace

// A job of one run notes while it runs, so that a cancel stops only its own
// wait, and does nothing when the run was cancelled before it began.
struct ComputationSequence::RunToken {
    // Running is true only while a job body runs on the device thread; cancelled is set by cancel
    // and by the destructor.
    std::atomic<bool> running{false};
    std::atomic<bool> cancelled{false};
};

namespace {

template <typename Token, typename F> auto runJob(std::shared_ptr<Token> token, F job)
{
    // The lambda holds a shared_ptr to the token, so the token lives as long as any queued job,
    // even after the sequence is gone.
    return [token = std::move(token), job = std::move(job)]() {
        using R = std::invoke_result_t<const F &>;
        token->running = true;
        // Done resets running on every way out of the job, including an exception.
        struct Done {
            Token &token;
            ~Done() { token.running = false; }
        } done{*token};
        // A job that starts after a cancel returns a value-initialized R: Failed for SendResult, a
        // StagePoll with waiting false, and false for bool.
        if (token->cancelled)
            return R{};
        return job();
    };
}

} // namespace

StageReply InterpretStageReply(uint32_t reply, int stagesDone)
{
    // Reply 0 finishes one stage. With 1 stage done the text becomes kStageTexts[2]; with 3 or
    // more done it stays at kStageTexts[3].
    if (reply == 0) {
        const int done = stagesDone + 1;
        return {StageReply::StageFinished, done,
                QString::fromLatin1(kStageTexts[std::min(done, kLastStage)])};
    }
    // Reply 1 ends the stages without changing the count; any other value counts as a failure.
    if (reply == 1)
        return {
            StageReply::AllFinished, stagesDone,
            QStringLiteral("Receiving computation results from Doriro Vorudu - Please Wait...")};
    return FailedStageRead(stagesDone);
}

StageReply FailedStageRead(int stagesDone)
{
    // The count is clamped to 0..3, so a negative count shows the send failure and a larger one
    // the last failure text.
    return {StageReply::Failed, stagesDone,
            QString::fromLatin1(kFailureTexts[std::min(std::max(stagesDone, 0), kLastStage)])};
}

ComputationLimits &computationLimits()
{
    // One shared set of limits, made on first use. A stageWaitMs of zero or less lets the stage
    // wait in computation run without end.
    static ComputationLimits limits;
    return limits;
}

int DeviceExchangeDeadlineMs(uint64_t bytes)
{
    // The sum of the connect limit, the inactivity limit and the transfer time is taken in 64 bits
    // and capped at INT_MAX, so a large folder cannot overflow the int deadline.
    const int64_t ms =
        int64_t(crNetConnectLimit()) + int64_t(crNetInactivityLimit()) + crNetTransferTimeMs(bytes);
    return int(std::min<int64_t>(ms, std::numeric_limits<int>::max()));
}

// ---------------------------------------------------------------------------

ComputationSequence::ComputationSequence(panoryx &model, const std::string &photodir,
                                         QObject *parent)
    : QObject(parent), model_(model), photodir_(photodir)
{
    // Each tick moves progress one point up to progressLimit_; after start, animateProgress(50,
    // 1000) creeps from 2 to 50 in about 48 seconds.
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (progress_ < progressLimit_)
            setProgress(progress_ + 1);
    });
}

ComputationSequence::~ComputationSequence()
{
    // A job still on the device thread has its copies: its wait ends now,
    // and its result goes nowhere.
    if (token_) {
        token_->cancelled = true;
        if (token_->running)
            model_.device.stopWaiting();
    }
}

void ComputationSequence::enter(State state)
{
    state_ = state;
    emit stateChanged(state);
}

void ComputationSequence::setProgress(int value)
{
    // Clamped to 0..100, so repeated +10 steps cannot pass 100.
    progress_ = std::clamp(value, 0, 100);
    emit progressChanged(progress_);
}

void ComputationSequence::animateProgress(int limit, int intervalMs)
{
    progressLimit_ = limit;
    progressTimer_.start(intervalMs);
}

void ComputationSequence::beginRun(exchange::Task<void> steps)
{
    token_ = std::make_shared<RunToken>();
    // Exchange::start binds the run's coroutine to this owner, which finishRun later deletes.
    exchangeOwner_ = new QObject(this);
    exchange::start(exchangeOwner_, std::move(steps));
}

void ComputationSequence::finishRun()
{
    // The exchange ends with the step that called this.
    if (exchangeOwner_)
        exchangeOwner_->deleteLater();
    exchangeOwner_ = nullptr;
}

void ComputationSequence::closeCalibrationConnection()
{
    // After whatever the device thread still has of this run.
    exchange::start(this, [](panoryx &model) -> exchange::Task<void> {
        auto close = [&model] { model.disconnect(CALUTIL); };
        co_await exchange::onDevice(model.device, calibrationServiceName(model), close);
    }(model_));
}

bool ComputationSequence::start()
{
    // A run may start from Idle, or after results were received or saved; any other state means a
    // run is busy.
    if (state_ != State::Idle && state_ != State::Received && state_ != State::Saved)
        return false;
    // Progress starts at 2: a reset followed by two single steps emits 0, 1 and 2 in turn.
    setProgress(0);
    setProgress(progress_ + 1);
    setProgress(progress_ + 1);
    // The user may stop waiting for the service from now on.
    emit cancelAllowed(true);
    emit message(QStringLiteral("Sending calibration data to Doriro Vorudu - Please Wait..."));
    enter(State::Sending);
    // The pre-increment gives the new run its own number, which its steps pass to stale.
    beginRun(computation(++run_));
    return true;
}

exchange::Task<void> ComputationSequence::computation(unsigned run)
{
    // The token is kept locally because the next beginRun replaces token_.
    const auto token = token_;
    // The job sends copies: the configuration as it is now, the folder's path.
    const std::string configText = crChunkFileToText(model_.cf);
    const std::string fileName =
        QFileInfo(QString::fromStdString(model_.configFileName)).fileName().toStdString();
    // Deadline size: 2000 bytes of configuration text, a 12-byte name, 16 bytes and a
    // 1,000,000-byte folder give 1,002,028.
    const uint64_t bytes = configText.size() + fileName.size() + 16 + folderBytes(photodir_);
    auto send = runJob(token, [&model = model_, configText, fileName, photodir = photodir_] {
        return sendCalibrationData(model, configText, fileName, photodir);
    });
    animateProgress(50, 1000);
    stepPending_ = true;
    // StepPending_ marks an awaited device step as outstanding; cancel clears it.
    const SendResult sent = co_await exchange::onDevice(
        model_.device, calibrationServiceName(model_), send, DeviceExchangeDeadlineMs(bytes));
    stepPending_ = false;
    if (stale(run))
        co_return;
    progressTimer_.stop();
    if (sent == SendResult::NotConnected) {
        emit cancelAllowed(false);
        endComputation(false);
        co_return;
    }
    // A send that finished early leaves the animation short of 50, so progress jumps there.
    if (progress_ < 50)
        setProgress(50);
    emit cancelAllowed(true);
    if (sent != SendResult::Sent) {
        closeCalibrationConnection();
        endComputation(false);
        co_return;
    }

    int stagesDone = 0;
    enter(State::Computing);
    if (stale(run))
        co_return;
    // The stage limit counts from the first poll across all stages, not per stage.
    const auto waitBegan = std::chrono::steady_clock::now();
    auto poll = runJob(token, [&model = model_] { return pollStageReply(model); });
    for (;;) {
        stepPending_ = true;
        const StagePoll reply = co_await exchange::onDevice(
            model_.device, calibrationServiceName(model_), poll, DeviceExchangeDeadlineMs(4));
        stepPending_ = false;
        if (stale(run))
            co_return;
        StageReply step = FailedStageRead(stagesDone);
        if (reply.waiting) {
            step = reply.read ? InterpretStageReply(reply.reply, stagesDone)
                              : FailedStageRead(stagesDone);
        } else {
            const int limit = computationLimits().stageWaitMs;
            const auto waited = std::chrono::steady_clock::now() - waitBegan;
            // With nothing waiting, polling goes on every 50 ms while under the limit: a 600000 ms
            // limit allows about 12000 polls before giving up.
            if (limit <= 0 || waited < std::chrono::milliseconds(limit)) {
                co_await exchange::pause(kStagePollMs);
                if (stale(run))
                    co_return;
                continue;
            }
            crWarning("The calibration service has not finished its stages within %d ms.", limit);
            step = FailedStageRead(stagesDone);
        }
        stagesDone = step.stagesDone;
        emit message(step.text);
        // Each finished stage adds 10, so three stages after the send's 50 leave progress at 80.
        if (step.outcome == StageReply::StageFinished) {
            setProgress(progress_ + 10);
            continue;
        }
        if (step.outcome == StageReply::Failed) {
            emit stageFailed();
            closeCalibrationConnection();
            endComputation(false);
            co_return;
        }
        break;
    }

    // The last step reaches 90 before the reset to 0; during the receive, the animation climbs
    // toward 90 again at one point per 50 ms.
    setProgress(progress_ + 10);
    setProgress(0);
    enter(State::Receiving);
    if (stale(run))
        co_return;
    animateProgress(90, 50);
    auto receive = runJob(token, [&model = model_, photodir = photodir_] {
        return receiveCalibrationData(model, photodir);
    });
    stepPending_ = true;
    // The folder's reads share one deadline of their own (see receiveCalibrationData).
    const bool received =
        co_await exchange::onDevice(model_.device, calibrationServiceName(model_), receive);
    stepPending_ = false;
    if (stale(run))
        co_return;
    progressTimer_.stop();
    // The calibration connection is closed whether or not the folder arrived.
    closeCalibrationConnection();
    setProgress(100);
    emit cancelAllowed(false);
    endComputation(received);
}

void ComputationSequence::endComputation(bool received)
{
    finishRun();
    // Without results the sequence falls back to Idle, so start is allowed again but save is not.
    enter(received ? State::Received : State::Idle);
    emit computationEnded(received);
}

bool ComputationSequence::cancel()
{
    const State was = state_;
    // Only a running phase can be cancelled; Idle, Received and Saved return false without any
    // signal.
    if (was != State::Sending && was != State::Computing && was != State::Receiving &&
        was != State::Saving)
        return false;
    // The exchange goes stale and ends where it stands; the job it waits on
    // stops waiting (a result received meanwhile is dropped with its folder).
    ++run_;
    if (token_) {
        token_->cancelled = true;
        if (token_->running)
            model_.device.stopWaiting();
    }
    finishRun();
    stepPending_ = false;
    progressTimer_.stop();
    // A save talks to the renderer, so the calibration connection is left alone, and a cancelled
    // save returns to Received so the results can be saved again.
    if (was != State::Saving)
        closeCalibrationConnection();
    enter(was == State::Saving ? State::Received : State::Idle);
    emit computationCancelled();
    return true;
}

bool ComputationSequence::save(const QString &name)
{
    if (state_ != State::Received && state_ != State::Saved)
        return false;
    setProgress(0);
    emit cancelAllowed(true);
    enter(State::Saving);
    beginRun(saving(++run_, name.toStdString()));
    return true;
}

exchange::Task<void> ComputationSequence::saving(unsigned run, std::string name)
{
    const auto token = token_;
    const std::string results = resdir();
    // Each of the three commands carries the name, counted as name plus 8 bytes each and added to
    // the folder size.
    const uint64_t bytes = folderBytes(results) + 3 * (name.size() + 8);
    animateProgress(90, 50);
    bool again = false;
    bool saved = false;
    for (;;) {
        // Rebuilt on each pass so the job copies the current again flag: the first pass uses the
        // existing connection, and later passes reconnect first.
        auto store = runJob(token, [&model = model_, name, results, again] {
            return saveCalibrationData(model, name, results, again);
        });
        stepPending_ = true;
        saved = co_await exchange::onDevice(model_.device, rendererName(model_), store,
                                            DeviceExchangeDeadlineMs(bytes));
        stepPending_ = false;
        if (stale(run))
            co_return;
        if (saved)
            break;
        // Only Yes retries, so No, any other answer or the unattended service's No for YesNo ends
        // the save as failed.
        const DialogResult answer = co_await exchange::ask(
            QStringLiteral("Should the system try to re-send the "
                           "calibration data?"),
            QStringLiteral("Communication Error"), DialogButtons::YesNo, DialogIcon::Question);
        if (stale(run))
            co_return;
        if (answer != DialogResult::Yes)
            break;
        again = true;
    }
    progressTimer_.stop();
    setProgress(100);
    emit cancelAllowed(false);
    finishRun();
    // A failed save keeps the received results, so a later save may try again.
    enter(saved ? State::Saved : State::Received);
    emit saveEnded(saved);
}
