/*
 * Drives the image-recording step of the calibration wizard, which works in one of two ways. In
 * the automatic way, StartAutomaticRecording claims the model's busy flag and runs the
 * recordingSteps coroutine, which may ask a question, then empties the photo folder and opens the
 * capture window. recordingEnded then releases the flag and judges the result by counting files.
 * In the manual way, patterncnt walks the projected test patterns through the Next and Previous
 * buttons while the user fills listBoxPhotos, and manualListChanged copies that list into images
 * and sets the wizard's next-step state. Every pattern change reaches the renderer through
 * sendPatterns as one task.
 */
#include "RecordingStepPanel.h"

#include "WizardControls.h"
#include "WizardDevice.h"

#include <DialogService.h>
#include <FotoCaptureWindow.h>
#include <ServiceCommands.h>
#include <TestPatterns.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

// Pattern p of the manual sequence (see the header). Device thread.
void sendPattern(panoryx &aconf, int p)
{
    // Patterns 0 to 2P-1 go two per projector: projector p / 2 gets kind value 1 or 2 from p % 2,
    // so with P = 2, pattern 3 is projector 1 with value 2. Pattern 2P puts the colour field on
    // every projector, and any other index sends nothing.
    const int P = aconf.numProjs;
    if (p >= 0 && p < 2 * P) {
        SendProjectorsPattern(aconf, p / 2, uint32_t(p % 2) + 1, 0, WHITE);
    } else if (p == 2 * P) {
        for (int i = 0; i < P; ++i)
            SendProjectorsPattern(aconf, i, PatternKind::ColorField, 0, WHITE);
    }
}

} // namespace

RecordingStepPanel::RecordingStepPanel(WizardStepHost &host, QWidget *parent)
    : QGroupBox(QStringLiteral("Image Recording"), parent), host_(host)
{
    setObjectName(QStringLiteral("panelImageRecording"));
    // images gets one empty entry per required photo, because manualListChanged writes images[i]
    // for every i below photosRequired without growing the list.
    for (int i = 0; i < host_.photosRequired(); ++i)
        images << QString();
    // Kept as a member and checked before use in buttonAddPhoto, so the file dialog can be
    // replaced. An empty function adds nothing.
    choosePhotoFiles = [this] {
        return QFileDialog::getOpenFileNames(window(), QStringLiteral("Add Photo"), QString(),
                                             QStringLiteral("Images (*.jpg *.JPG)"));
    };

    auto *layout = new QVBoxLayout(this);
    groupBoxAutomaticRecording = new QGroupBox(QStringLiteral("Automatic Image Recording"), this);
    groupBoxAutomaticRecording->setObjectName(QStringLiteral("groupBoxAutomaticRecording"));
    auto *automatic = new QHBoxLayout(groupBoxAutomaticRecording);
    buttonAutomaticRecording =
        makeWizardButton(QStringLiteral("Automatic Recording "), "buttonAutomaticRecording",
                         groupBoxAutomaticRecording);
    buttonImageRecordingAssistant =
        makeWizardButton(QStringLiteral("Image Recording Assistant"),
                         "buttonImageRecordingAssistant", groupBoxAutomaticRecording);
    checkBoxGeometryCalibration =
        new QCheckBox(QStringLiteral("Geometry Calibration"), groupBoxAutomaticRecording);
    checkBoxGeometryCalibration->setObjectName(QStringLiteral("checkBoxGeometryCalibration"));
    checkBoxGeometryCalibration->setChecked(true);
    checkBoxGeometryCalibration->setEnabled(false);
    automatic->addWidget(buttonAutomaticRecording);
    automatic->addWidget(buttonImageRecordingAssistant);
    automatic->addWidget(checkBoxGeometryCalibration);
    layout->addWidget(groupBoxAutomaticRecording);
    connect(buttonAutomaticRecording, &QPushButton::clicked, this,
            [this] { buttonAutomaticRecording_Click(); });
    connect(buttonImageRecordingAssistant, &QPushButton::clicked, this,
            [this] { buttonImageRecordingAssistant_Click(); });

    groupBoxManualRecording = new QGroupBox(
        QStringLiteral("Manual Image Recording Mode (Geometry Calibration only)"), this);
    groupBoxManualRecording->setObjectName(QStringLiteral("groupBoxManualRecording"));
    auto *manual = new QGridLayout(groupBoxManualRecording);
    buttonManualRecording = makeWizardButton(QStringLiteral("Manual Recording"),
                                             "buttonManualRecording", groupBoxManualRecording);
    buttonResetManualRecording = makeWizardButton(
        QStringLiteral("Reset"), "buttonResetManualRecording", groupBoxManualRecording);
    buttonNextPattern = makeWizardButton(QStringLiteral("Next Pattern"), "buttonNextPattern",
                                         groupBoxManualRecording);
    buttonPreviousPattern = makeWizardButton(QStringLiteral("Previous Pattern"),
                                             "buttonPreviousPattern", groupBoxManualRecording);
    buttonAddPhoto =
        makeWizardButton(QStringLiteral("Add Photo"), "buttonAddPhoto", groupBoxManualRecording);
    buttonRemovePhoto = makeWizardButton(QStringLiteral("Remove Photo"), "buttonRemovePhoto",
                                         groupBoxManualRecording);
    listBoxPhotos = new QListWidget(groupBoxManualRecording);
    listBoxPhotos->setObjectName(QStringLiteral("listBoxPhotos"));
    listBoxPhotos->setAccessibleName(QStringLiteral("Photos"));
    manual->addWidget(buttonManualRecording, 0, 0);
    manual->addWidget(buttonResetManualRecording, 1, 0);
    manual->addWidget(buttonPreviousPattern, 2, 0);
    manual->addWidget(buttonNextPattern, 3, 0);
    manual->addWidget(buttonAddPhoto, 4, 0);
    manual->addWidget(buttonRemovePhoto, 5, 0);
    manual->addWidget(listBoxPhotos, 0, 1, 7, 1);
    manual->setRowStretch(6, 1);
    manual->setColumnStretch(1, 1);
    layout->addWidget(groupBoxManualRecording, 1);
    // The pattern, photo and reset buttons start in updateButton's -1 state until Manual Recording
    // sets them otherwise.
    for (QPushButton *b : {buttonNextPattern, buttonPreviousPattern, buttonAddPhoto,
                           buttonRemovePhoto, buttonResetManualRecording})
        updateButton(b, -1);
    connect(buttonManualRecording, &QPushButton::clicked, this,
            [this] { buttonManualRecording_Click(); });
    connect(buttonResetManualRecording, &QPushButton::clicked, this,
            [this] { buttonResetManualRecording_Click(); });
    connect(buttonNextPattern, &QPushButton::clicked, this, [this] { buttonNextPattern_Click(); });
    connect(buttonPreviousPattern, &QPushButton::clicked, this,
            [this] { buttonPreviousPattern_Click(); });
    connect(buttonAddPhoto, &QPushButton::clicked, this, [this] { buttonAddPhoto_Click(); });
    connect(buttonRemovePhoto, &QPushButton::clicked, this, [this] { buttonRemovePhoto_Click(); });
    // A row of -1, as after the list is cleared, leaves Remove Photo alone; any real selection
    // sets it to 0.
    connect(listBoxPhotos, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            updateButton(buttonRemovePhoto, 0);
    });
}

// The host is already gone when the panel, a child of its window, is
// destroyed: whatever reaches it is released in windowClosing().
RecordingStepPanel::~RecordingStepPanel() = default;

void RecordingStepPanel::windowClosing()
{
    // A wizard torn down under a running recording leaves no exchange behind.
    if (!recording_)
        return;
    // Only a recording started by StartAutomaticRecording is ended here, since that function sets
    // recording_ only after busy.begin() succeeds.
    recording_ = false;
    host_.wallModel().busy.end();
}

void RecordingStepPanel::chooseAutomaticMode()
{
    updateButton(buttonAddPhoto, -1);
    updateButton(buttonImageRecordingAssistant, -1);
    updateButton(buttonAutomaticRecording, -1);
}

void RecordingStepPanel::enterStep()
{
    host_.setNextStepText(QStringLiteral("Next Step"));
    host_.setNextStepState(-1);
    if (listBoxPhotos->count() > 0)
        updateButton(buttonRemovePhoto, 0);
    // The helper mode is switched and every projector cleared to white before patterncnt is reset,
    // so the first Next Pattern starts again at pattern 0.
    sendPatterns([](panoryx &model) {
        SwitchToCalibHelperDIRECTMode(model);
        ClearAllProjectorPatterns(model, WHITE);
    });
    patterncnt = -1;
    // This test runs before the manual-mode branch, so an installation with too many projectors
    // gets the warning even when photos were chosen by hand.
    if (!recordingPossible()) {
        // Said at once, and only the manual recording is offered.
        updateButton(buttonAutomaticRecording, -1);
        updateButton(buttonImageRecordingAssistant, -1);
        host_.showSystemMessage(
            tooManyProjectorsText().replace(QStringLiteral("\n\n"), QStringLiteral(" ")));
        // The dialog is added only when the assistant is off.
        if (!host_.assistantEnabled())
            showDialog(tooManyProjectorsText(), QStringLiteral("Automatic Recording"),
                       DialogButtons::Ok, DialogIcon::Warning);
    } else if (ManualCaptureModeSelected) {
        // Back from a later step with photos chosen by hand: they stay the
        // way on, the camera is not started over them. The patterns start
        // again from all cleared.
        updateButton(buttonPreviousPattern, -1);
        updateButton(buttonNextPattern, 0);
        manualListChanged();
    } else if (host_.assistantEnabled()) {
        host_.showSystemMessage(QStringLiteral("Start the automatic image recording or add %1 "
                                               "images manually.")
                                    .arg(host_.photosRequired()));
    } else {
        host_.showSystemMessage(QStringLiteral("System starts the automatic recording of %1 "
                                               "images.")
                                    .arg(host_.photosRequired()));
        // After the panel has been drawn.
        afterPause(this, 100, [this] {
            if (!host_.wizardClosed() && host_.currentStep() == WizardStep::Recording &&
                !ManualCaptureModeSelected)
                StartAutomaticRecording();
        });
    }
}

void RecordingStepPanel::leaveStep()
{
    switchToCalibratedView(this, host_.wallModel());
}

void RecordingStepPanel::sendPatterns(std::function<void(panoryx &)> send)
{
    panoryx &aconf = host_.wallModel();
    // Each task is given 1024 per projector as its size argument, counting at least one projector.
    // The send function is moved into the task and run with the model captured by reference.
    sendToRenderer(
        this, aconf, [&aconf, send = std::move(send)] { send(aconf); },
        uint64_t(1024) * uint64_t(std::max(aconf.numProjs, 1)));
}

void RecordingStepPanel::buttonAutomaticRecording_Click()
{
    // The rest of the run is automatic.
    host_.setAssistantEnabled(false);
    updateButton(buttonAddPhoto, -1);
    updateButton(buttonImageRecordingAssistant, -1);
    updateButton(buttonAutomaticRecording, 2);
    StartAutomaticRecording();
    // StartAutomaticRecording may refuse: too many projectors, a recording already running, or a
    // failed busy.begin(). The button is then set back to 0, or to -1 if recording is impossible.
    if (!recording_)
        updateButton(buttonAutomaticRecording, recordingPossible() ? 0 : -1);
}

void RecordingStepPanel::buttonImageRecordingAssistant_Click()
{
    StartAutomaticRecording();
}

void RecordingStepPanel::StartAutomaticRecording()
{
    // The recording is an exchange: while it runs the wizard takes no input;
    // the capture window, modal to it, offers what its state allows.
    panoryx &aconf = host_.wallModel();
    if (!recordingPossible()) {
        showDialog(tooManyProjectorsText(), QStringLiteral("Automatic Recording"),
                   DialogButtons::Ok, DialogIcon::Warning);
        return;
    }
    // recording_ is tested first, so the busy flag is never claimed twice. A failed begin()
    // returns silently with nothing changed.
    if (recording_ || !aconf.busy.begin())
        return;
    // The recording is one exchange: its question, the capture window.
    recording_ = true;
    const bool assisted = host_.assistantEnabled();
    if (assisted)
        updateButton(buttonImageRecordingAssistant, 2);
    groupBoxAutomaticRecording->setEnabled(true);
    // Manual recording is disabled while the automatic one runs. The pattern counter and manual
    // mode are reset, so a later manual run starts at pattern 0.
    groupBoxManualRecording->setEnabled(false);
    updateButton(buttonManualRecording, -1);
    sendPatterns([](panoryx &model) { ClearAllProjectorPatterns(model, WHITE); });
    patterncnt = -1;
    ManualCaptureModeSelected = false;
    // The coroutine may stop at its question, so this can return before the capture window opens.
    // recording_ stays true until recordingEnded.
    exchange::start(this, recordingSteps(assisted));
}

exchange::Task<void> RecordingStepPanel::recordingSteps(bool assisted)
{
    if (assisted)
        co_await exchange::ask(
            QStringLiteral("Instructions:\n   1. Make sure that the camera is set up to sees the "
                           "whole screen! \n   2. Connect the camera via USB to the Tablet PC! \n "
                           "  3. Power on the camera! \n   4. Set up [AF-C] Mode, JPEG Fine, "
                           "autofocus switch on [M/A] position. \n\nPlease note: It may take a "
                           "minute to establish a connection to the camera."),
            QStringLiteral("Instructuions"), DialogButtons::Ok, DialogIcon::Information);
    // The wizard may have been closed while the question was open; in that case nothing is deleted
    // or started.
    if (host_.wizardClosed())
        co_return;
    // A new set: nothing of an earlier, broken-off one is counted with it.
    AllPhotosAreCaptured = false;
    // Every file, hidden ones included, is removed so that the count in recordingEnded sees only
    // the photos of this run.
    const QDir folder(host_.photoDirectory());
    for (const QString &file : folder.entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder.filePath(file));

    // The capture window opens and returns at once; it prepares the camera
    // once it is drawn, and the recording goes on when it ends.
    QPointer<RecordingStepPanel> panel(this);
    photoRecorder(host_.wallModel(), host_.photoDirectory(), assisted, window(),
                  [panel](const PhotoRecording &recording) {
                      if (panel)
                          panel->recordingEnded(recording);
                  });
}

void RecordingStepPanel::recordingEnded(const PhotoRecording &recording)
{
    // The flag and busy state are released first, before any dialog below can run.
    recording_ = false;
    host_.wallModel().busy.end();
    const int required = host_.photosRequired();
    // A camera error takes precedence over cancel; only an outcome with neither flag counts the
    // files.
    if (recording.cameraError) {
        host_.showSystemMessage(QStringLiteral(
            "Automatic recording of calibration image set failed. Please check the camera."));
        showDialog(QStringLiteral("Camera Error.\n\nPlease check connection between camera and "
                                  "tablet!\n\nCheck cameras batteries!\n\nRestart Automatic "
                                  "Calibration!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
    } else if (recording.cancel) {
        host_.setNextStepState(-1);
        host_.showSystemMessage(
            QStringLiteral("The image set is not complete yet - %1 photos required!")
                .arg(required));
    } else {
        const int files =
            int(QDir(host_.photoDirectory()).entryList(QDir::Files | QDir::Hidden).size());
        // The set counts as complete only at exactly the required number. With 20 required, 20
        // files enable Next Step and move to the corner step, while 19 or 21 leave it disabled.
        if (files == required) {
            host_.setNextStepState(0);
            host_.showSystemMessage(QStringLiteral("%1 photos were recorded - The image set is "
                                                   "complete. Proceed with next step!")
                                        .arg(files));
            AllPhotosAreCaptured = true;
            host_.showStep(WizardStep::Corner);
        } else {
            host_.setNextStepState(-1);
            host_.showSystemMessage(QStringLiteral("The image set is not complete yet - %1 "
                                                   "photos required!")
                                        .arg(required));
        }
    }
    // The assistant button is set back to 0 only while it is enabled; an assisted run set it to 2
    // when it began.
    if (buttonImageRecordingAssistant->isEnabled())
        updateButton(buttonImageRecordingAssistant, 0);
    // Drawn normal afterwards, in either mode and however the recording was
    // started: one that did not complete the set can be started again.
    updateButton(buttonAutomaticRecording, recordingPossible() ? 0 : -1);
    if (!AllPhotosAreCaptured) {
        // Not a dead end: the photos can also be added by hand.
        groupBoxManualRecording->setEnabled(true);
        updateButton(buttonManualRecording, 0);
    }
}

bool RecordingStepPanel::recordingPossible() const
{
    // At most kMostProjectorsRecorded projectors can be recorded automatically. With more, only
    // the manual way is left.
    return host_.wallModel().numProjs <= kMostProjectorsRecorded;
}

QString RecordingStepPanel::tooManyProjectorsText() const
{
    return QStringLiteral("The automatic recording takes the photos of at most %1 projectors; "
                          "this installation has %2.\n\nPlease add the %3 photos by hand "
                          "(Manual Recording).")
        .arg(kMostProjectorsRecorded)
        .arg(host_.wallModel().numProjs)
        .arg(host_.photosRequired());
}

void RecordingStepPanel::buttonManualRecording_Click()
{
    updateButton(buttonManualRecording, 1);
    buttonManualRecording->setEnabled(false);
    sendPatterns([](panoryx &model) { ClearAllProjectorPatterns(model, WHITE); });
    patterncnt = -1;
    ManualCaptureModeSelected = true;
    // The automatic group is disabled and the manual controls set to 0, except Previous Pattern,
    // which stays at -1 until a pattern has been shown.
    groupBoxAutomaticRecording->setEnabled(false);
    groupBoxManualRecording->setEnabled(true);
    updateButton(buttonAddPhoto, 0);
    updateButton(buttonResetManualRecording, 0);
    updateButton(buttonPreviousPattern, -1);
    updateButton(buttonNextPattern, 0);
}

void RecordingStepPanel::buttonNextPattern_Click()
{
    panoryx &aconf = host_.wallModel();
    const int P = aconf.numProjs;
    // With P projectors there are 2P + 1 patterns, indexed 0 to 2P. Below 2P - 1, each press
    // clears all projectors, sends PatternKind::None to the projector of the previous pattern and
    // shows the next pattern. With P = 2, the first press from -1 shows pattern 0 on projector 0.
    // The press from 2 sends None to projector 1 and then shows pattern 3 on it.
    if (patterncnt < 2 * P - 1) {
        // max keeps the start value -1 from giving a negative projector: -1 and 0 both give
        // projector 0.
        const int cleared = std::max(patterncnt, 0) / 2;
        ++patterncnt;
        // The counter is captured by value after the increment, so the task shows this pattern
        // even if the counter moves on before the task runs.
        sendPatterns([cleared, p = patterncnt](panoryx &model) {
            ClearAllProjectorPatterns(model, WHITE);
            SendProjectorsPattern(model, cleared, PatternKind::None, 0, WHITE);
            sendPattern(model, p);
        });
    } else if (patterncnt == 2 * P - 1) {
        sendPatterns([p = 2 * P](panoryx &model) { sendPattern(model, p); });
        patterncnt = 2 * P;
        updateButton(buttonNextPattern, -1);
    }
    updateButton(buttonPreviousPattern, 0);
}

void RecordingStepPanel::buttonPreviousPattern_Click()
{
    // Nothing happens at pattern 0 or before any pattern. Stepping back from the colour field at
    // 2P clears all projectors and shows pattern 2P - 1 again.
    if (patterncnt <= 0)
        return;
    --patterncnt;
    sendPatterns([p = patterncnt](panoryx &model) {
        ClearAllProjectorPatterns(model, WHITE);
        sendPattern(model, p);
    });
    updateButton(buttonNextPattern, 0);
    if (patterncnt == 0)
        updateButton(buttonPreviousPattern, -1);
}

void RecordingStepPanel::buttonResetManualRecording_Click()
{
    listBoxPhotos->clear();
    updateButton(buttonRemovePhoto, -1);
    sendPatterns([](panoryx &model) { ClearAllProjectorPatterns(model, WHITE); });
    patterncnt = -1;
    updateButton(buttonPreviousPattern, -1);
    updateButton(buttonNextPattern, 0);
    // The photo set follows the emptied list: nothing stale reaches the corner step.
    manualListChanged();
}

void RecordingStepPanel::manualListChanged()
{
    const int required = host_.photosRequired();
    // The first required entries of the list are copied, and missing ones become empty strings.
    // With 6 required and 4 listed, images[4] and images[5] are empty and missing is 2.
    for (int i = 0; i < required; ++i)
        images[i] = i < listBoxPhotos->count() ? listBoxPhotos->item(i)->text() : QString();
    const int missing = required - listBoxPhotos->count();
    // A full list enables Next Step and sets Add Photo and both pattern buttons to -1.
    if (missing > 0) {
        host_.setNextStepState(-1);
        updateButton(buttonAddPhoto, 0);
        host_.showSystemMessage(
            QStringLiteral("Please complete data set by adding %1 more photos!").arg(missing));
    } else {
        host_.showSystemMessage(QStringLiteral("The data set is complete. Please make next step."));
        host_.setNextStepState(0);
        updateButton(buttonAddPhoto, -1);
        updateButton(buttonPreviousPattern, -1);
        updateButton(buttonNextPattern, -1);
    }
}

void RecordingStepPanel::buttonAddPhoto_Click()
{
    const QStringList chosen = choosePhotoFiles ? choosePhotoFiles() : QStringList();
    if (chosen.isEmpty())
        return;
    // Only as many files as are missing are taken, in the dialog's order. With 6 required, 4
    // listed and 3 chosen, the first two are added and the third is dropped.
    const int missing = host_.photosRequired() - listBoxPhotos->count();
    for (int i = 0; i < chosen.size() && i < missing; ++i)
        listBoxPhotos->addItem(chosen[i]);
    manualListChanged();
    // Selecting the last row fires currentRowChanged, which sets Remove Photo to 0.
    if (listBoxPhotos->count() > 0)
        listBoxPhotos->setCurrentRow(listBoxPhotos->count() - 1);
}

void RecordingStepPanel::buttonRemovePhoto_Click()
{
    const int row = listBoxPhotos->currentRow();
    if (row < 0)
        return;
    // takeItem hands the item over to the caller, so it is deleted here.
    delete listBoxPhotos->takeItem(row);
    // Below the required count, the pattern buttons that a full list set to -1 are set again.
    // Previous Pattern returns only once a pattern past 0 has been shown.
    if (listBoxPhotos->count() < host_.photosRequired()) {
        updateButton(buttonPreviousPattern, patterncnt > 0 ? 0 : -1);
        updateButton(buttonNextPattern, 0);
    }
    manualListChanged();
    if (listBoxPhotos->count() == 0)
        updateButton(buttonRemovePhoto, -1);
}

// The automatic recording through the photo capture window.
void RecordWithFotoCaptureWindow(panoryx &model, const QString &photodir, bool assisted,
                                 QWidget *parent, PhotoRecordingDone done)
{
    PhotoSelection everyPhoto;
    // Every entry of the selection is set to true before it is passed to the window.
    everyPhoto.fill(true);
    auto *capture = new FotoCaptureWindow(model, photodir, everyPhoto, assisted, parent);
    // The window is the connection's context, and it is deleted later rather than at once because
    // the signal comes from it. done runs after that deletion is scheduled, and the signal's int
    // argument is ignored.
    QObject::connect(capture, &FotoCaptureWindow::captureEnded, capture,
                     [capture, done = std::move(done)](CaptureOutcome outcome, int) {
                         PhotoRecording result;
                         // Each outcome sets at most one flag; any other outcome leaves both
                         // false.
                         result.cameraError = outcome == CaptureOutcome::CameraError;
                         result.cancel = outcome == CaptureOutcome::Cancelled;
                         capture->deleteLater();
                         done(result);
                     });
    capture->start();
}

} // namespace Tessary
