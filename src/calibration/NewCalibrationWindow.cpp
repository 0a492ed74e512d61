#include "NewCalibrationWindow.h"

#include "CalibrationBlocks.h"
#include "WizardControls.h"
#include "WizardDevice.h"

#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

namespace {

QString timeString(const QDateTime &now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    return QStringLiteral("%1_%2_%3_%4_%5_%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

// The end of a run on the device thread, after what it still runs of the
// wizard (a job stopped just before may still write into the photo folder):
// the calibration connection closes and the photo folder goes. Should the
// program end first, the calibration screen removes the folder at its next
// visit, as it does with every older photo folder.
exchange::Task<void> endOfRun(panoryx &model, QString folder)
{
    auto close = [&model, folder] {
        model.disconnect(CALUTIL);
        QDir(folder).removeRecursively();
    };
    co_await exchange::onDevice(model.device, calibrationServiceName(model), close);
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and closing
// ---------------------------------------------------------------------------

NewCalibrationWindow::NewCalibrationWindow(panoryx &model, QWidget *parent)
    : QDialog(parent), aconf(model)
{
    setObjectName(QStringLiteral("NewCalibrationWindow"));
    setWindowTitle(QStringLiteral("Norvane Smart Panoryx Service Menu"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon());
    setModal(true);

    timestring = timeString(QDateTime::currentDateTime());
    photodir = QDir(QString::fromStdString(aconf.currentDirectory)).filePath(timestring) +
               QLatin1Char('/');
    // The run's photo folder starts empty.
    QDir(photodir).removeRecursively();
    QDir().mkpath(photodir);

    buildControls();
    setFixedSize(1180, 780);
    // While an exchange runs, only what it offers takes the user's input.
    aconf.busy.guard(this);

    afterPause(this, 100, [this] {
        if (closed_ || step_ != Step::None)
            return;
        updateMainButtons(1, 0, 0, 0, 0, -1, 0);
        updateMainPanels(Step::Camera);
    });
}

NewCalibrationWindow::~NewCalibrationWindow()
{
    cleanUp();
    // The panels are destroyed after this window's host part is gone: what
    // they hold of the wall model is given back now.
    panelImageRecording->windowClosing();
}

int NewCalibrationWindow::photosRequired() const
{
    return 2 * aconf.numProjs + 2;
}

void NewCalibrationWindow::cleanUp()
{
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    // A computation or a save that waits on a device stops waiting now.
    panelComputation->windowClosing();
    // A full set of photos takes a while to delete: not on the GUI thread.
    exchange::start(this, endOfRun(aconf, photodir));
}

void NewCalibrationWindow::done(int result)
{
    if (closed_)
        return;
    // An exchange that waits on a device does not keep the window: it stops
    // waiting and ends with it (cleanUp), keeping nothing half received.
    closed_ = true;
    // However the window closes, the step shown is left as usual: the setup
    // steps save, the renderer's mode is restored, the corners are stored.
    if (step_ != Step::None)
        leaveStep(step_);
    step_ = Step::None;
    cleanUp();
    QDialog::done(result);
}

void NewCalibrationWindow::reject()
{
    // Escape and the title bar's close do what the step's own way out does:
    // Back from the setup steps, Cancel (with its question) from the others.
    if (step_ == Step::Recording || step_ == Step::Corner || step_ == Step::Computation)
        buttonCancel_Click();
    else
        buttonBack_Click();
}

bool NewCalibrationWindow::eventFilter(QObject *watched, QEvent *event)
{
    // While an exchange offers Cancel, Escape and the title bar's close are
    // that Cancel (with its question); the busy state's gate would drop them.
    // Without an exchange they reach reject() as usual.
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape &&
                        static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier;
    const bool close = event->type() == QEvent::Close && watched == this;
    if ((!escape && !close) || !event->spontaneous() || !watched->isWidgetType() ||
        static_cast<QWidget *>(watched)->window() != this || closed_ || !aconf.busy.busy() ||
        !aconf.busy.reachable(buttonCancel) || !buttonCancel->isEnabled())
        return QDialog::eventFilter(watched, event);
    if (close)
        event->ignore(); // the window closes when Cancel says so
    // The question is asked in the next turn, not inside the event's delivery.
    afterPause(this, 0, [this] {
        if (!closed_ && buttonCancel->isEnabled() && aconf.busy.reachable(buttonCancel))
            buttonCancel_Click();
    });
    return true;
}

void NewCalibrationWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!pin_.pinned())
        pin_.pin(pos());
}

void NewCalibrationWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it opened: a drag by the title bar is undone.
    pin_.holdPlace(this);
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

void NewCalibrationWindow::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    auto *middle = new QHBoxLayout;
    outer->addLayout(middle, 1);

    auto *column = new QVBoxLayout;
    buttonCamera = makeWizardButton(QStringLiteral("Camera"), "buttonCamera", this);
    buttonProjectors = makeWizardButton(QStringLiteral("Projectors"), "buttonProjectors", this);
    buttonAutoCalibration =
        makeWizardButton(QStringLiteral("Auto Calibration"), "buttonAutoCalibration", this);
    buttonCalibration = makeWizardButton(QStringLiteral("Calibration"), "buttonCalibration", this);
    for (QPushButton *b :
         {buttonCamera, buttonProjectors, buttonAutoCalibration, buttonCalibration}) {
        b->setMinimumWidth(180);
        b->setMinimumHeight(64);
        column->addWidget(b);
    }
    column->addStretch(1);
    middle->addLayout(column);

    auto *panels = new QVBoxLayout;
    panelCamera = new CameraStepPanel(*this, this);
    panelProjectors = new ProjectorStepPanel(*this, this);
    panelImageRecording = new RecordingStepPanel(*this, this);
    panelWallCorners = new CornerStepPanel(*this, this);
    panelWallCorners->setObjectName(QStringLiteral("panelWallCorners"));
    panelComputation = new ComputationStepPanel(*this, this);
    for (QWidget *panel :
         {static_cast<QWidget *>(panelCamera), static_cast<QWidget *>(panelProjectors),
          static_cast<QWidget *>(panelImageRecording), static_cast<QWidget *>(panelWallCorners),
          static_cast<QWidget *>(panelComputation)}) {
        panel->hide();
        panels->addWidget(panel, 1);
    }
    middle->addLayout(panels, 1);

    auto *bottom = new QHBoxLayout;
    textBoxSystemMessage = new QLineEdit(this);
    textBoxSystemMessage->setObjectName(QStringLiteral("textBoxSystemMessage"));
    textBoxSystemMessage->setReadOnly(true);
    textBoxSystemMessage->setMinimumHeight(kTouchTargetPx);
    textBoxSystemMessage->setFocusPolicy(Qt::NoFocus);
    textBoxSystemMessage->setAccessibleName(QStringLiteral("System message"));
    bottom->addWidget(textBoxSystemMessage, 1);
    buttonBack = makeWizardButton(QStringLiteral("Back"), "buttonBack", this);
    buttonCancel = makeWizardButton(QStringLiteral("Cancel"), "buttonCancel", this);
    buttonNextFinish = makeWizardButton(QStringLiteral("Next Step"), "buttonNextFinish", this);
    for (QPushButton *b : {buttonBack, buttonCancel, buttonNextFinish}) {
        b->setMinimumWidth(140);
        bottom->addWidget(b);
    }
    outer->addLayout(bottom);

    connect(buttonCamera, &QPushButton::clicked, this, [this] { buttonCamera_Click(); });
    connect(buttonProjectors, &QPushButton::clicked, this, [this] { buttonProjectors_Click(); });
    connect(buttonAutoCalibration, &QPushButton::clicked, this,
            [this] { buttonAutoCalibration_Click(); });
    connect(buttonCalibration, &QPushButton::clicked, this, [this] { buttonCalibration_Click(); });
    connect(buttonBack, &QPushButton::clicked, this, [this] { buttonBack_Click(); });
    connect(buttonCancel, &QPushButton::clicked, this, [this] { buttonCancel_Click(); });
    connect(buttonNextFinish, &QPushButton::clicked, this, [this] { buttonNextFinish_Click(); });

    updateMainButtons(-1, -1, -1, -1, -1, -1, -1);
}

// ---------------------------------------------------------------------------
// Main buttons, steps and modes
// ---------------------------------------------------------------------------

void NewCalibrationWindow::updateMainButtons(int camera, int projectors, int autoCalibration,
                                             int calibration, int back, int cancel, int next)
{
    updateButton(buttonCamera, camera);
    updateButton(buttonProjectors, projectors);
    updateButton(buttonAutoCalibration, autoCalibration);
    updateButton(buttonCalibration, calibration);
    updateButton(buttonBack, back);
    updateButton(buttonCancel, cancel);
    updateButton(buttonNextFinish, next);
}

void NewCalibrationWindow::updateMainPanels(Step step)
{
    if (step_ != Step::None && step_ != step)
        leaveStep(step_);
    const Step previous = step_;
    step_ = step;
    QWidget *const panels[] = {panelCamera, panelProjectors, panelImageRecording, panelWallCorners,
                               panelComputation};
    for (QWidget *panel : panels)
        panel->hide();
    if (step != Step::None)
        panels[int(step) - int(Step::Camera)]->show(); // the corner panel enters on being shown
    if (step != previous || step == Step::Camera)
        enterStep(step);
}

void NewCalibrationWindow::enterStep(Step step)
{
    switch (step) {
    case Step::Camera:
        panelCamera->enterStep();
        break;
    case Step::Projector:
        panelProjectors->enterStep();
        break;
    case Step::Recording:
        panelImageRecording->enterStep();
        break;
    case Step::Computation:
        panelComputation->panelComputationVisibilityChanged();
        break;
    case Step::Corner:
    case Step::None:
        break;
    }
}

void NewCalibrationWindow::leaveStep(Step step)
{
    switch (step) {
    case Step::Camera:
        panelCamera->leaveStep();
        break;
    case Step::Projector:
        panelProjectors->leaveStep();
        break;
    case Step::Recording:
        panelImageRecording->leaveStep();
        break;
    case Step::Corner:
        panelWallCorners->hide(); // stores the corners
        break;
    case Step::Computation:
    case Step::None:
        break;
    }
}

void NewCalibrationWindow::buttonCamera_Click()
{
    if (step_ == Step::Camera)
        return;
    updateMainButtons(1, 0, 0, 0, 1, -1, 0);
    updateMainPanels(Step::Camera);
}

void NewCalibrationWindow::buttonProjectors_Click()
{
    if (step_ == Step::Projector)
        return;
    updateMainButtons(0, 1, 0, 0, 0, -1, 0);
    updateMainPanels(Step::Projector);
}

void NewCalibrationWindow::buttonAutoCalibration_Click()
{
    const bool recordingShown = step_ == Step::Recording;
    assistantIsEnnabled = false;
    panelImageRecording->chooseAutomaticMode();
    updateMainButtons(-1, -1, 1, -1, 0, 0, -1);
    if (!recordingShown) {
        updateMainPanels(Step::Recording);
        return;
    }
    // Shown already (after a recording that did not complete the set, as
    // its box asks): the automatic recording starts again.
    panelImageRecording->StartAutomaticRecording();
}

void NewCalibrationWindow::buttonCalibration_Click()
{
    assistantIsEnnabled = true;
    updateMainButtons(-1, -1, -1, 1, 0, 0, -1);
    updateMainPanels(Step::Recording);
}

void NewCalibrationWindow::buttonBack_Click()
{
    // The current step is left as usual (the setup steps save), then the window closes.
    updateMainButtons(1, 0, 0, 0, 0, 0, -1);
    done(QDialog::Rejected);
}

void NewCalibrationWindow::buttonCancel_Click()
{
    exchange::start(this, cancelSteps());
}

exchange::Task<void> NewCalibrationWindow::cancelSteps()
{
    // The question is asked while a running exchange goes on; Yes stops its
    // wait (the window's closing ends it).
    if (assistantIsEnnabled) {
        const DialogResult answer = co_await exchange::ask(
            QStringLiteral("Abort the calibration process?"), QStringLiteral("Cancel"),
            DialogButtons::YesNo, DialogIcon::Question);
        if (answer != DialogResult::Yes)
            co_return;
    }
    if (closed_)
        co_return;
    cancelFired = true;
    done(QDialog::Rejected);
}

void NewCalibrationWindow::buttonNextFinish_Click()
{
    switch (step_) {
    case Step::Camera:
        buttonProjectors_Click();
        break;
    case Step::Projector:
        buttonCalibration_Click();
        break;
    case Step::Recording:
        updateMainPanels(Step::Corner);
        break;
    case Step::Corner:
        updateMainPanels(Step::Computation);
        break;
    case Step::Computation:
        switchToCalibratedView();
        done(QDialog::Accepted);
        break;
    case Step::None:
        crWarning("CalibWindow::buttonNextFinish_Click: no panel visible --> enable Camera panel");
        buttonCamera_Click();
        break;
    }
}

// ---------------------------------------------------------------------------
// What the steps' panels reach through the host
// ---------------------------------------------------------------------------

bool NewCalibrationWindow::manualRecordingSelected() const
{
    return panelImageRecording->ManualCaptureModeSelected;
}

QStringList NewCalibrationWindow::manualPhotoSet() const
{
    return panelImageRecording->images;
}

int NewCalibrationWindow::manualPhotoListCount() const
{
    return panelImageRecording->listBoxPhotos->count();
}

bool NewCalibrationWindow::allPhotosCaptured() const
{
    return panelImageRecording->AllPhotosAreCaptured;
}

void NewCalibrationWindow::showSystemMessage(const QString &text)
{
    textBoxSystemMessage->setText(text);
}

void NewCalibrationWindow::setNextStepText(const QString &text)
{
    buttonNextFinish->setText(text);
}

void NewCalibrationWindow::setNextStepState(int state)
{
    updateButton(buttonNextFinish, state);
}

void NewCalibrationWindow::setCancelState(int state)
{
    updateButton(buttonCancel, state);
    // Cancel is what an exchange of the steps offers while it runs, and with
    // it Escape and the title bar's close: this window's filter goes (again)
    // first, ahead of the busy state's gate.
    qApp->removeEventFilter(this);
    if (state >= 0) {
        aconf.busy.offer(buttonCancel);
        qApp->installEventFilter(this);
    } else {
        aconf.busy.withdraw(buttonCancel);
    }
}

void NewCalibrationWindow::setNextStepEnabled(bool enabled)
{
    updateButton(buttonNextFinish, enabled ? 0 : -1);
}

void NewCalibrationWindow::cornersDetected()
{
    // The automatic mode goes on by itself once the detection has found the
    // corners; corners set by hand wait for "Next Step".
    if (assistantIsEnnabled || step_ != Step::Corner || cornersAdvancedAutomatically_)
        return;
    cornersAdvancedAutomatically_ = true;
    afterPause(this, 100, [this] {
        if (!closed_ && step_ == Step::Corner && buttonNextFinish->isEnabled() &&
            panelWallCorners->numValidWallCorners() == 4)
            buttonNextFinish_Click();
    });
}

void NewCalibrationWindow::switchToCalibratedView()
{
    Tessary::switchToCalibratedView(this, aconf);
}

void NewCalibrationWindow::showStepLater(Step step)
{
    afterPause(this, 0, [this, step] {
        if (!closed_)
            updateMainPanels(step);
    });
}

void NewCalibrationWindow::returnToImageRecording()
{
    // Deferred: the corner panel calls this while it is being shown.
    showStepLater(Step::Recording);
}

void NewCalibrationWindow::storeWallCorners(const CornerStepPanel &panel)
{
    // The computation sends the corners from memory; the file keeps them for
    // the next run, and the operator hears when it cannot.
    if (!UpdateAlignmentBlock(aconf, panel.wallCorners(), panel.numValidWallCorners(),
                              panel.photo().width(), panel.photo().height()))
        showDialog(QStringLiteral("Wall Corners: Save parameters failed!"), QStringLiteral("Error"),
                   DialogButtons::Ok, DialogIcon::Error);
}

int NewCalibrationWindow::photoFileCount() const
{
    return int(QDir(photodir).entryList(QDir::Files | QDir::Hidden).size());
}

int NewCalibrationWindow::cornerCount() const
{
    return panelWallCorners->numValidWallCorners();
}

bool NewCalibrationWindow::cornerPhotoExists() const
{
    return panelWallCorners->yellowWallPicture &&
           QFileInfo::exists(*panelWallCorners->yellowWallPicture);
}

void runCalibrationWizard(panoryx &model, QWidget *parent)
{
    NewCalibrationWindow wizard(model, parent);
    wizard.exec();
}

} // namespace Tessary
