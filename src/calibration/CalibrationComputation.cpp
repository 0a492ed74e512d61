#include "CalibrationComputation.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <thread>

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
    QDir().mkpath(QString::fromStdString(resdir));
    if (!model_.receive_Directory(CALUTIL, resdir.c_str())) {
        crWarning("backgroundWorkerReceiveCalibrationData_DoWork: Error receiving calibration "
                  "results!...");
        calibError = true;
    }
}

bool CalibrationComputation::sendSaveSequence(const std::string &name)
{
    return model_.send_U4(CALVIEW, CalviewCommand::StoreCalibration) &&
           model_.send_str(CALVIEW, name.c_str()) &&
           model_.send_Directory(CALVIEW, resdir.c_str()) &&
           model_.send_U4(CALVIEW, CalviewCommand::SetDefaultCalibration) &&
           model_.send_str(CALVIEW, name.c_str()) &&
           model_.send_U4(CALVIEW, CalviewCommand::ActivateCalibration) &&
           model_.send_str(CALVIEW, name.c_str());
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

void RunWhileProcessingEvents(const std::function<void()> &work, int waitMs,
                              const std::function<void()> &afterEachWait)
{
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        work();
        finished = true;
    });
    // Waits in short slices so that the end of the work is seen at once; the
    // caller's step runs after every full wait of waitMs.
    constexpr int kSliceMs = 20;
    int waited = 0;
    while (!finished) {
        mySleep(std::min(kSliceMs, waitMs));
        waited += std::min(kSliceMs, waitMs);
        if (waited >= waitMs) {
            waited = 0;
            if (!finished && afterEachWait)
                afterEachWait();
        }
    }
    worker.join();
}
