/*
 * Builds the computation step: a start button, a progress bar, a failure banner, and a storage box
 * with a name field and a save button. The device work is left to a ComputationSequence. The panel
 * holds the wall model's busy state from a start or save click until the sequence reports an end
 * or a cancel, and routes the sequence's signals to the bar, the message line, the cancel button
 * and the banner. When the step is shown with four corners and a complete photo set, it offers or
 * starts the computation after a short pause. A received result fills the name field and is then
 * either announced by a dialog (with the assistant) or saved automatically; an automatic save that
 * succeeds closes the wizard after a further pause. Failures show the error dialog and give back
 * the busy state.
 */
#include "ComputationStepPanel.h"

#include "WizardControls.h"
#include "WizardDevice.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

const char *const kCalibrationError =
    "An error occured.\n\nPlease check calibration requirements and try again:\n\n  - Quality and "
    "number of calibration images\n\n  - Position of wall corners\n\n  - Network connection.";

} // namespace

// The sequence gets the host's photo folder as a string once, at construction, so later changes on
// the host do not reach it.
ComputationStepPanel::ComputationStepPanel(WizardStepHost &host, QWidget *parent)
    : QGroupBox(QStringLiteral("Computation of Calibration"), parent),
      sequence(host.wallModel(), host.photoDirectory().toStdString()), host_(host)
{
    setObjectName(QStringLiteral("panelComputation"));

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
    progressBarComputation->setAccessibleName(QStringLiteral("Computation progress"));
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
    textBoxCalibrationName->setAccessibleName(QStringLiteral("Name of the new calibration"));
    buttonSaveNewCalibration = makeWizardButton(QStringLiteral("Save new Calibration"),
                                                "buttonSaveNewCalibration", groupBoxStorage);
    storage->addWidget(textBoxCalibrationName, 1);
    storage->addWidget(buttonSaveNewCalibration);
    layout->addWidget(groupBoxStorage);
    layout->addStretch(1);
    // Nothing can be started or saved until panelComputationVisibilityChanged or a received result
    // enables the buttons.
    groupBoxStorage->setEnabled(false);
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);

    connect(buttonstartcomputation, &QPushButton::clicked, this,
            [this] { buttonstartcomputation_Click(); });
    connect(buttonSaveNewCalibration, &QPushButton::clicked, this,
            [this] { buttonSaveNewCalibration_Click(); });

    // cancelAllowed maps to cancel state 0 or -1, stageFailed shows the banner, and a cancel only
    // gives back the busy state.
    connect(&sequence, &ComputationSequence::progressChanged, progressBarComputation,
            &QProgressBar::setValue);
    connect(&sequence, &ComputationSequence::message, this,
            [this](const QString &text) { host_.showSystemMessage(text); });
    connect(&sequence, &ComputationSequence::cancelAllowed, this,
            [this](bool allowed) { host_.setCancelState(allowed ? 0 : -1); });
    connect(&sequence, &ComputationSequence::stageFailed, labelCalibrationFailed, &QLabel::show);
    connect(&sequence, &ComputationSequence::computationEnded, this,
            &ComputationStepPanel::computationEnded);
    connect(&sequence, &ComputationSequence::computationCancelled, this,
            &ComputationStepPanel::releaseBusy);
    connect(&sequence, &ComputationSequence::saveEnded, this, &ComputationStepPanel::saveEnded);
}

// The host is already gone when the panel, a child of its window, is
// destroyed: the window's closing (windowClosing()) gives back the busy state.
ComputationStepPanel::~ComputationStepPanel() = default;

void ComputationStepPanel::panelComputationVisibilityChanged()
{
    // For example, with 12 photos required, a manual list of 12 but only 11 files in the folder is
    // not complete.
    const int required = host_.photosRequired();
    // The set is complete when the folder holds it, not just the list.
    const bool photos =
        ((host_.manualRecordingSelected() && host_.manualPhotoListCount() == required) ||
         host_.allPhotosCaptured()) &&
        host_.photoFileCount() == required;
    const bool corners = host_.cornerCount() == 4;
    // The next-step button reads Finish, and it is enabled only after a computation in this panel
    // has succeeded. The start offer follows 100 ms later.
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
        switchToCalibratedView(this, host_.wallModel());
        afterPause(this, 100, [this] { timerAutostartCalibrationComputation_Tick(); });
        return;
    }
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);
    // The missing corners are reported only when a corner photo exists; every other failing case
    // sends the user back to recording.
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
    // The pause can outlive the step, so nothing starts once the wizard is closed, another step is
    // shown or the model is busy.
    if (host_.wizardClosed() || host_.currentStep() != WizardStep::Computation ||
        host_.wallModel().busy.busy())
        return;
    exchange::start(this, autostart());
}

// With the assistant, the user is asked first, and answering No leaves only a ready message. The
// wizard can close while the dialog is open, so this is checked again afterwards. The click
// handler takes the busy state itself.
exchange::Task<void> ComputationStepPanel::autostart()
{
    if (host_.assistantEnabled()) {
        const DialogResult answer = co_await exchange::ask(
            QStringLiteral("Should the system try to compute the new calibration automatically?"),
            QStringLiteral("Start automatic computation?"), DialogButtons::YesNo,
            DialogIcon::Question);
        if (answer != DialogResult::Yes) {
            host_.showSystemMessage(
                QStringLiteral("Ready to start computation of calibration parameters..."));
            co_return;
        }
    }
    if (host_.wizardClosed())
        co_return;
    host_.showSystemMessage(
        QStringLiteral("Starting computation of calibration parameters. Please wait"));
    buttonstartcomputation_Click();
}

exchange::Task<void> ComputationStepPanel::tellSuccess()
{
    co_await exchange::ask(QStringLiteral("The calibration process finished successfully. \n\n  - You "
                                          "may assign a new name to the result now. \n  - Please "
                                          "proceed with 'Save new Calibration'."),
                           QString(), DialogButtons::Ok, DialogIcon::Information);
}

exchange::Task<void> ComputationStepPanel::tellError()
{
    co_await exchange::ask(QString::fromLatin1(kCalibrationError), QStringLiteral("Calibration Error"),
                           DialogButtons::Ok, DialogIcon::Error);
}

// The device wait is stopped before the busy state is given back. Both calls do nothing when no
// run is in progress and no busy state is held.
void ComputationStepPanel::windowClosing()
{
    sequence.cancel();
    releaseBusy();
}

// holdsBusy_ stops a second click from beginning the busy state twice, and lets releaseBusy end it
// exactly once.
bool ComputationStepPanel::takeBusy()
{
    if (holdsBusy_ || host_.wizardClosed() || !host_.wallModel().busy.begin())
        return false;
    holdsBusy_ = true;
    return true;
}

void ComputationStepPanel::releaseBusy()
{
    if (!holdsBusy_)
        return;
    holdsBusy_ = false;
    host_.wallModel().busy.end();
}

// While the run goes on, the button shows state 2 and is disabled, and an old failure banner is
// hidden. If the sequence refuses to start (it is not Idle, Received or Saved), the busy state
// goes back and the button returns to state 0.
void ComputationStepPanel::buttonstartcomputation_Click()
{
    if (!takeBusy())
        return;
    updateButton(buttonstartcomputation, 2);
    buttonstartcomputation->setEnabled(false);
    labelCalibrationFailed->hide();
    if (!sequence.start()) {
        releaseBusy();
        updateButton(buttonstartcomputation, 0);
    }
}

// The busy state is released before the autosave because buttonSaveNewCalibration_Click refuses
// while the model is busy and takes the busy state itself. The autosave runs 100 ms later.
void ComputationStepPanel::computationEnded(bool received)
{
    updateButton(buttonstartcomputation, 0);
    if (received) {
        textBoxCalibrationName->setText(host_.runName());
        groupBoxStorage->setEnabled(true);
        textBoxCalibrationName->setEnabled(true);
        updateButton(buttonSaveNewCalibration, 0);
        ComputationOfCalibrationWasSuccessfull = true;
        host_.showSystemMessage(QStringLiteral("The new Calibration received successfully!"));
        releaseBusy();
        if (host_.assistantEnabled())
            exchange::start(this, tellSuccess());
        else
            afterPause(this, 100, [this] { timerAutosave_Tick(); });
        return;
    }
    groupBoxStorage->setEnabled(false);
    releaseBusy();
    exchange::start(this, tellError());
}

// Setting autoFinishIsEnabled makes a successful saveEnded close the wizard.
void ComputationStepPanel::timerAutosave_Tick()
{
    if (host_.wizardClosed())
        return;
    autoFinishIsEnabled = true;
    buttonSaveNewCalibration_Click();
}

// Saving is refused while the model is busy. An empty name or a refused save clears
// autoFinishIsEnabled, so a later manual save leaves the window open.
void ComputationStepPanel::buttonSaveNewCalibration_Click()
{
    if (host_.wizardClosed() || host_.wallModel().busy.busy())
        return;
    const QString name = textBoxCalibrationName->text();
    if (name.isEmpty()) {
        // The renderer needs a name to store the calibration under.
        showDialog(QStringLiteral("Please enter a name for the new calibration."),
                   QStringLiteral("Notification"), DialogButtons::Ok, DialogIcon::Warning);
        autoFinishIsEnabled = false;
        return;
    }
    if (!takeBusy())
        return;
    updateButton(buttonSaveNewCalibration, -1);
    if (!sequence.save(name)) {
        releaseBusy();
        updateButton(buttonSaveNewCalibration, 0);
        autoFinishIsEnabled = false;
    }
}

// The metrics note the time of the successful save, and the next-step button gets state 1. With
// autofinish, the busy state is kept through the 200 ms pause and released before the view
// switches and the wizard closes; if the wizard has already closed, the busy state is only
// released.
void ComputationStepPanel::saveEnded(bool saved)
{
    updateButton(buttonSaveNewCalibration, 0);
    if (!saved) {
        autoFinishIsEnabled = false;
        releaseBusy();
        host_.showSystemMessage(QStringLiteral("The calibration finished with ERRORs :-("));
        exchange::start(this, tellError());
        return;
    }
    metrics::WallMetrics::console().noteCalibrationSucceeded(std::chrono::system_clock::now());
    QString message = QStringLiteral("New calibration was successfully saved.");
    host_.setCancelState(0);
    host_.setNextStepText(QStringLiteral("Finish"));
    host_.setNextStepState(1);
    if (!autoFinishIsEnabled) {
        releaseBusy();
        host_.showSystemMessage(message);
        return;
    }
    autoFinishIsEnabled = false;
    message += QStringLiteral(" The window will close automatically.");
    host_.showSystemMessage(message);
    // The message stays readable for a moment; nothing else starts meanwhile.
    afterPause(this, 200, [this] {
        releaseBusy();
        if (host_.wizardClosed())
            return;
        switchToCalibratedView(this, host_.wallModel());
        host_.closeWizard();
    });
}

} // namespace Tessary
