#include "CalibrationComputation.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

const char *const kStageTexts[] = {
    nullptr, // stage 0, sending, has its text from the start of the computation
    "Preprocessing calibration data set on Doriro Vorudu - Please Wait...",
    "Computation of geometry calibration on Doriro Vorudu - Please Wait...",
    "Computation of edge blending masks on Doriro Vorudu - Please Wait...",
};
const char *const kFailureTexts[] = {
    "Sending data failed - check your network connection and try again.",
    "Preprocessing failed - check setup and photos and try again.",
    "Computation of geometry failed - check setup and photos and try again.",
    "Computation of masks failed - check setup and photos and try again.",
};
constexpr int kLastStage = 3;

} // namespace

StageReply InterpretStageReply(uint32_t reply, int stagesDone)
{
    if (reply == 0) {
        const int done = stagesDone + 1;
        return {StageReply::StageFinished, done,
                QString::fromLatin1(kStageTexts[std::min(done, kLastStage)])};
    }
    if (reply == 1)
        return {
            StageReply::AllFinished, stagesDone,
            QStringLiteral("Receiving computation results from Doriro Vorudu - Please Wait...")};
    return FailedStageRead(stagesDone);
}

StageReply FailedStageRead(int stagesDone)
{
    return {StageReply::Failed, stagesDone,
            QString::fromLatin1(kFailureTexts[std::min(std::max(stagesDone, 0), kLastStage)])};
}

void CalibrationComputation::SendCalibrationData()
{
    // The status words come after the computation's stages: read later.
    const ServiceExchange exchange(model_, CALUTIL);
    if (!model_.send_U4(CALUTIL, CalutilCommand::ComputeCalibration) ||
        !model_.send_U4(CALUTIL, 4)) {
        crWarning(
            "backgroundWorkerSendCalibrationData_DoWork: Error sending calibration command!...");
        calibError = true;
        return;
    }
    // The service takes a plain file name: the configuration's, without its folder.
    const std::string fileName =
        QFileInfo(QString::fromStdString(model_.configFileName)).fileName().toStdString();
    if (!model_.send_ChunkFile(CALUTIL, model_.cf, fileName.c_str())) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error sending chunkfile!...");
        calibError = true;
        return;
    }
    if (photodir.empty()) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error - empty photopath!...");
        calibError = true;
        return;
    }
    if (!model_.send_Directory(CALUTIL, photodir.c_str())) {
        crWarning("backgroundWorkerSendCalibrationData_DoWork: Error sending calibration data "
                  "directory!...");
        calibError = true;
    }
}

void CalibrationComputation::ReceiveCalibrationData()
{
    if (photodir.empty()) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: no photodir specified!");
        calibError = true;
        return;
    }
    resdir = photodir + "results/";
    // Received into an empty folder: nothing of an earlier result is stored with this one.
    if (!QDir(QString::fromStdString(resdir)).removeRecursively() ||
        !QDir().mkpath(QString::fromStdString(resdir))) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: cannot empty the results "
                  "folder %s!",
                  resdir.c_str());
        calibError = true;
        return;
    }
    if (!model_.receive_Directory(CALUTIL, resdir.c_str())) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: Error receiving calibration "
                  "results!...");
        calibError = true;
    }
}

bool CalibrationComputation::sendSaveSequence(const std::string &name)
{
    // Three commands, each on one connection.
    const auto named = [&](uint32_t command, bool withResults) {
        const ServiceExchange exchange(model_, CALVIEW);
        return model_.send_U4(CALVIEW, command) && model_.send_str(CALVIEW, name.c_str()) &&
               (!withResults || model_.send_Directory(CALVIEW, resdir.c_str()));
    };
    return named(CalviewCommand::StoreCalibration, true) &&
           named(CalviewCommand::SetDefaultCalibration, false) &&
           named(CalviewCommand::ActivateCalibration, false);
}

void CalibrationComputation::SaveCalibrationData(const std::string &name)
{
    for (;;) {
        if (sendSaveSequence(name)) {
            crWarning("backgroundWorkerSavecalibrationData_DoWork: Successfully saved new "
                      "calibration.");
            return;
        }
        crWarning("backgroundWorkerSavecalibrationData_DoWork: Error saving new calibration.");
        // Shown from this worker: the dialog service blocks it until answered.
        if (showDialog(QStringLiteral("Should the system try to re-send the calibration data?"),
                       QStringLiteral("Communication Error"), DialogButtons::YesNo,
                       DialogIcon::Question) != DialogResult::Yes) {
            calibError = true;
            return;
        }
        model_.disconnect(CALVIEW);
        model_.connect(CALVIEW, false);
    }
}

ComputationSequence::ComputationSequence(panoryx &model, const std::string &photodir,
                                         QObject *parent)
    : QObject(parent), model_(model), exchanges_(model)
{
    exchanges_.photodir = photodir;
    stageTimer_.setInterval(50);
    connect(&stageTimer_, &QTimer::timeout, this, &ComputationSequence::checkForReply);
    connect(&progressTimer_, &QTimer::timeout, this, [this] {
        if (progress_ < progressLimit_)
            setProgress(progress_ + 1);
    });
}

ComputationSequence::~ComputationSequence()
{
    finishWorker();
}

void ComputationSequence::finishWorker()
{
    // The worker uses a connection and this object: it ends first.
    if (worker_.joinable())
        worker_.join();
}

void ComputationSequence::enter(State state)
{
    state_ = state;
    emit stateChanged(state);
}

void ComputationSequence::setProgress(int value)
{
    progress_ = std::clamp(value, 0, 100);
    emit progressChanged(progress_);
}

void ComputationSequence::runWorker(std::function<void()> work, void (ComputationSequence::*done)())
{
    worker_ = std::thread([this, work = std::move(work), done] {
        work();
        // The next state is entered on the window's thread.
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                if (worker_.joinable())
                    worker_.join();
                progressTimer_.stop();
                (this->*done)();
            },
            Qt::QueuedConnection);
    });
}

bool ComputationSequence::start()
{
    if (state_ != State::Idle && state_ != State::Received && state_ != State::Saved)
        return false;
    setProgress(0);
    setProgress(progress_ + 1);
    setProgress(progress_ + 1);
    emit cancelAllowed(false);
    emit message(QStringLiteral("Sending calibration data to Doriro Vorudu - Please Wait..."));
    exchanges_.calibError = false;
    receiveCancelled_ = false;
    enter(State::Sending);
    // The connection is opened in the next turn, once the window has shown the above.
    QTimer::singleShot(0, this, [this] {
        if (state_ != State::Sending || workerRunning())
            return;
        if (!model_.connect(CALUTIL, false)) {
            crWarning("buttonstartcomputation_Click: Error connecting to CALUTIL!...");
            exchanges_.calibError = true;
            endComputation(false);
            return;
        }
        progressLimit_ = 50;
        progressTimer_.start(1000);
        runWorker([this] { exchanges_.SendCalibrationData(); }, &ComputationSequence::sendDone);
    });
    return true;
}

void ComputationSequence::sendDone()
{
    if (progress_ < 50)
        setProgress(50);
    emit cancelAllowed(true);
    if (exchanges_.calibError) {
        model_.disconnect(CALUTIL);
        endComputation(false);
        return;
    }
    stagesDone_ = 0;
    enter(State::Computing);
    stageTimer_.start();
    checkForReply();
}

void ComputationSequence::checkForReply()
{
    // Every reply waiting is taken at once; none waiting: again in 50 ms.
    while (state_ == State::Computing && model_.check_for_data(CALUTIL)) {
        uint32_t reply = 0;
        const StageReply step = model_.read_U4(CALUTIL, reply)
                                    ? InterpretStageReply(reply, stagesDone_)
                                    : FailedStageRead(stagesDone_);
        stagesDone_ = step.stagesDone;
        emit message(step.text);
        if (step.outcome == StageReply::StageFinished) {
            setProgress(progress_ + 10);
            continue;
        }
        stageTimer_.stop();
        if (step.outcome == StageReply::Failed) {
            emit stageFailed();
            exchanges_.calibError = true;
            model_.disconnect(CALUTIL);
            endComputation(false);
            return;
        }
        setProgress(progress_ + 10);
        emit cancelAllowed(false);
        setProgress(0);
        enter(State::Receiving);
        progressLimit_ = 90;
        progressTimer_.start(50);
        runWorker([this] { exchanges_.ReceiveCalibrationData(); },
                  &ComputationSequence::receiveDone);
        return;
    }
}

void ComputationSequence::receiveDone()
{
    model_.disconnect(CALUTIL);
    if (receiveCancelled_) {
        // Broken off while the result came in: it is not offered for saving.
        receiveCancelled_ = false;
        enter(State::Idle);
        emit computationCancelled();
        return;
    }
    setProgress(100);
    endComputation(!exchanges_.calibError);
}

void ComputationSequence::endComputation(bool received)
{
    enter(received ? State::Received : State::Idle);
    emit computationEnded(received);
}

bool ComputationSequence::cancel()
{
    if (state_ == State::Receiving) {
        // The worker uses the connection until the download ends.
        receiveCancelled_ = true;
        return true;
    }
    if (state_ != State::Computing)
        return false;
    stageTimer_.stop();
    model_.disconnect(CALUTIL);
    enter(State::Idle);
    emit computationCancelled();
    return true;
}

bool ComputationSequence::save(const QString &name)
{
    if (state_ != State::Received && state_ != State::Saved)
        return false;
    setProgress(0);
    emit cancelAllowed(false);
    exchanges_.calibError = false;
    enter(State::Saving);
    progressLimit_ = 90;
    progressTimer_.start(50);
    runWorker([this, nameText = name.toStdString()] { exchanges_.SaveCalibrationData(nameText); },
              &ComputationSequence::saveDone);
    return true;
}

void ComputationSequence::saveDone()
{
    setProgress(100);
    const bool saved = !exchanges_.calibError;
    enter(saved ? State::Saved : State::Received);
    emit saveEnded(saved);
}
