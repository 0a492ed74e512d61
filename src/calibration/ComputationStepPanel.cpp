#include "ComputationStepPanel.h"

#include "WizardControls.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

const char *const kCalibrationError =
    "An error occured.\n\nPlease check calibration requirements and try again:\n\n  - Quality and "
    "number of calibration images\n\n  - Position of wall corners\n\n  - Network connection.";

} // namespace

ComputationStepPanel::ComputationStepPanel(WizardStepHost &host, QWidget *parent)
    : QGroupBox(QStringLiteral("Computation of Calibration"), parent),
      computation(host.wallModel()), host_(host)
{
    setObjectName(QStringLiteral("panelComputation"));
    computation.photodir = host_.photoDirectory().toStdString();

    auto *layout = new QVBoxLayout(this);
    buttonstartcomputation =
        makeWizardButton(QStringLiteral("Start Computation"), "buttonstartcomputation", this);
    buttonstartcomputation->setMinimumHeight(64);
    layout->addWidget(buttonstartcomputation);
    progressBarComputation = new QProgressBar(this);
    progressBarComputation->setObjectName(QStringLiteral("progressBarComputation"));
    progressBarComputation->setRange(0, 100);
    progressBarComputation->setValue(0);
    progressBarComputation->setMinimumHeight(32);
    layout->addWidget(progressBarComputation);
    labelCalibrationFailed = new QLabel(QStringLiteral("Calibration   F A I L E D"), this);
    labelCalibrationFailed->setObjectName(QStringLiteral("labelCalibrationFailed"));
    labelCalibrationFailed->setAlignment(Qt::AlignCenter);
    labelCalibrationFailed->setStyleSheet(
        QStringLiteral("QLabel { color: white; background-color: red; font-weight: bold; }"));
    labelCalibrationFailed->setMinimumHeight(kTouchTargetPx);
    labelCalibrationFailed->hide();
    layout->addWidget(labelCalibrationFailed);

    groupBoxStorage = new QGroupBox(QStringLiteral("Storage of Calibration Data"), this);
    groupBoxStorage->setObjectName(QStringLiteral("groupBoxStorage"));
    auto *storage = new QHBoxLayout(groupBoxStorage);
    textBoxCalibrationName = new QLineEdit(groupBoxStorage);
    textBoxCalibrationName->setObjectName(QStringLiteral("textBoxCalibrationName"));
    textBoxCalibrationName->setMaxLength(120);
    textBoxCalibrationName->setMinimumHeight(kTouchTargetPx);
    buttonSaveNewCalibration = makeWizardButton(QStringLiteral("Save new Calibration"),
                                                "buttonSaveNewCalibration", groupBoxStorage);
    storage->addWidget(textBoxCalibrationName, 1);
    storage->addWidget(buttonSaveNewCalibration);
    layout->addWidget(groupBoxStorage);
    layout->addStretch(1);
    groupBoxStorage->setEnabled(false);
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);

    connect(buttonstartcomputation, &QPushButton::clicked, this,
            [this] { buttonstartcomputation_Click(); });
    connect(buttonSaveNewCalibration, &QPushButton::clicked, this,
            [this] { buttonSaveNewCalibration_Click(); });

    timerAutostartCalibrationComputation = new QTimer(this);
    timerAutostartCalibrationComputation->setObjectName(
        QStringLiteral("timerAutostartCalibrationComputation"));
    timerAutostartCalibrationComputation->setSingleShot(true);
    timerAutostartCalibrationComputation->setInterval(100);
    connect(timerAutostartCalibrationComputation, &QTimer::timeout, this,
            [this] { timerAutostartCalibrationComputation_Tick(); });
    timerAutosave = new QTimer(this);
    timerAutosave->setObjectName(QStringLiteral("timerAutosave"));
    timerAutosave->setSingleShot(true);
    timerAutosave->setInterval(100);
    connect(timerAutosave, &QTimer::timeout, this, [this] { timerAutosave_Tick(); });
}

void ComputationStepPanel::stopTimers()
{
    timerAutostartCalibrationComputation->stop();
    timerAutosave->stop();
}

void ComputationStepPanel::panelComputationVisibilityChanged()
{
    const int required = host_.photosRequired();
    const bool photos =
        (host_.manualRecordingSelected() && host_.manualPhotoListCount() == required) ||
        host_.allPhotosCaptured();
    const bool corners = host_.cornerCount() == 4;
    if (corners && photos) {
        updateButton(buttonstartcomputation, 0);
        host_.setNextStepText(QStringLiteral("Finish"));
        if (ComputationOfCalibrationWasSuccessfull) {
            updateButton(buttonSaveNewCalibration, 0);
            host_.setNextStepState(0);
        } else {
            updateButton(buttonSaveNewCalibration, -1);
            host_.setNextStepState(-1);
        }
        SwitchToCalibratedViewMode(host_.wallModel());
        timerAutostartCalibrationComputation->start();
        return;
    }
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);
    if (host_.cornerPhotoExists() && !corners) {
        showDialog(QStringLiteral("Please specify the four wall corners first!"),
                   QStringLiteral("Calibration requirements incomplete"), DialogButtons::Ok,
                   DialogIcon::Warning);
        host_.showStepLater(WizardStep::Corner);
    } else {
        showDialog(QStringLiteral("Please take all calibration photos first!"),
                   QStringLiteral("Calibration requirements incomplete"), DialogButtons::Ok,
                   DialogIcon::Warning);
        host_.showStepLater(WizardStep::Recording);
    }
}

void ComputationStepPanel::timerAutostartCalibrationComputation_Tick()
{
    timerAutostartCalibrationComputation->stop();
    if (host_.wizardClosed() || host_.currentStep() != WizardStep::Computation || computing_)
        return;
    if (host_.assistantEnabled() &&
        showDialog(QStringLiteral("Should the system try to compute the new calibration "
                                  "automatically?"),
                   QStringLiteral("Start automatic computation?"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        host_.showSystemMessage(
            QStringLiteral("Ready to start computation of calibration parameters..."));
        return;
    }
    host_.showSystemMessage(
        QStringLiteral("Starting computation of calibration parameters. Please wait"));
    buttonstartcomputation_Click();
}

void ComputationStepPanel::setProgress(int value)
{
    progressBarComputation->setValue(std::clamp(value, 0, 100));
}

void ComputationStepPanel::advanceProgress(int by)
{
    setProgress(progressBarComputation->value() + by);
}

void ComputationStepPanel::buttonstartcomputation_Click()
{
    if (computing_ || workerRunning_ || host_.wizardClosed())
        return;
    panoryx &aconf = host_.wallModel();
    computing_ = true;
    updateButton(buttonstartcomputation, 2);
    buttonstartcomputation->setEnabled(false);
    labelCalibrationFailed->hide();
    setProgress(0);
    advanceProgress(1);
    advanceProgress(1);
    host_.setCancelState(-1);
    host_.showSystemMessage(
        QStringLiteral("Sending calibration data to Doriro Vorudu - Please Wait..."));
    QCoreApplication::processEvents();
    computation.calibError = false;

    bool finishedAll = false;
    if (!aconf.connect(CALUTIL, false)) {
        crWarning("buttonstartcomputation_Click: Error connecting to CALUTIL!...");
        computation.calibError = true;
    } else {
        workerRunning_ = true;
        RunWhileProcessingEvents([this] { computation.SendCalibrationData(); }, 1000,
                                 [this] {
                                     if (progressBarComputation->value() < 50)
                                         advanceProgress(1);
                                 });
        workerRunning_ = false;
        if (progressBarComputation->value() < 50)
            setProgress(50);
        host_.setCancelState(0);

        if (!computation.calibError) {
            // The stage loop: one reply per stage, no time limit; Cancel stays usable.
            int stagesDone = 0;
            for (;;) {
                if (host_.cancelRequested() || host_.wizardClosed()) {
                    aconf.disconnect(CALUTIL);
                    computing_ = false;
                    return;
                }
                if (aconf.check_for_data(CALUTIL)) {
                    uint32_t reply = 0;
                    const StageReply step = aconf.read_U4(CALUTIL, reply)
                                                ? InterpretStageReply(reply, stagesDone)
                                                : FailedStageRead(stagesDone);
                    stagesDone = step.stagesDone;
                    host_.showSystemMessage(step.text);
                    if (step.outcome == StageReply::StageFinished) {
                        advanceProgress(10);
                        continue;
                    }
                    if (step.outcome == StageReply::AllFinished) {
                        advanceProgress(10);
                        finishedAll = true;
                    } else {
                        labelCalibrationFailed->show();
                    }
                    break;
                }
                mySleep(50);
            }
        }

        host_.setCancelState(0);
        if (finishedAll) {
            host_.setCancelState(-1);
            setProgress(0);
            workerRunning_ = true;
            RunWhileProcessingEvents([this] { computation.ReceiveCalibrationData(); }, 50,
                                     [this] {
                                         if (progressBarComputation->value() < 90)
                                             advanceProgress(1);
                                     });
            workerRunning_ = false;
            setProgress(100);
        } else {
            groupBoxStorage->setEnabled(false);
            computation.calibError = true;
        }
        updateButton(buttonstartcomputation, 0);
        aconf.disconnect(CALUTIL);
    }

    if (!computation.calibError) {
        textBoxCalibrationName->setText(host_.runName());
        groupBoxStorage->setEnabled(true);
        textBoxCalibrationName->setEnabled(true);
        updateButton(buttonSaveNewCalibration, 0);
        ComputationOfCalibrationWasSuccessfull = true;
        host_.showSystemMessage(QStringLiteral("The new Calibration received successfully!"));
        if (host_.assistantEnabled())
            showDialog(QStringLiteral("The calibration process finished successfully. \n\n  - You "
                                      "may assign a new name to the result now. \n  - Please "
                                      "proceed with 'Save new Calibration'."),
                       QString(), DialogButtons::Ok, DialogIcon::Information);
        else
            timerAutosave->start();
    } else {
        groupBoxStorage->setEnabled(false);
        showDialog(QString::fromLatin1(kCalibrationError), QStringLiteral("Calibration Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    }
    updateButton(buttonstartcomputation, 0);
    computing_ = false;
}

void ComputationStepPanel::timerAutosave_Tick()
{
    timerAutosave->stop();
    if (host_.wizardClosed())
        return;
    autoFinishIsEnabled = true;
    buttonSaveNewCalibration_Click();
}

void ComputationStepPanel::buttonSaveNewCalibration_Click()
{
    if (workerRunning_ || computing_ || host_.wizardClosed())
        return;
    const QString name = textBoxCalibrationName->text();
    if (name.isEmpty()) {
        // The renderer needs a name to store the calibration under.
        showDialog(QStringLiteral("Please enter a name for the new calibration."),
                   QStringLiteral("Notification"), DialogButtons::Ok, DialogIcon::Warning);
        autoFinishIsEnabled = false;
        return;
    }
    setProgress(0);
    host_.setCancelState(-1);
    updateButton(buttonSaveNewCalibration, -1);
    computation.calibError = false;
    workerRunning_ = true;
    const std::string nameText = name.toStdString();
    RunWhileProcessingEvents([this, nameText] { computation.SaveCalibrationData(nameText); }, 50,
                             [this] {
                                 if (progressBarComputation->value() < 90)
                                     advanceProgress(1);
                             });
    workerRunning_ = false;
    setProgress(100);
    updateButton(buttonSaveNewCalibration, 0);

    if (!computation.calibError) {
        QString message = QStringLiteral("New calibration was successfully saved.");
        host_.setCancelState(0);
        host_.setNextStepText(QStringLiteral("Finish"));
        host_.setNextStepState(1);
        if (autoFinishIsEnabled) {
            message += QStringLiteral(" The window will close automatically.");
            host_.showSystemMessage(message);
            QCoreApplication::processEvents();
            mySleep(200);
            autoFinishIsEnabled = false;
            SwitchToCalibratedViewMode(host_.wallModel());
            host_.closeWizard();
            return;
        }
        host_.showSystemMessage(message);
    } else {
        host_.showSystemMessage(QStringLiteral("The calibration finished with ERRORs :-("));
        showDialog(QString::fromLatin1(kCalibrationError), QStringLiteral("Calibration Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    }
    autoFinishIsEnabled = false;
}

} // namespace Tessary
