// The image-recording step of the calibration wizard ("Image Recording"):
// the photo set, either recorded automatically by the photo capture window
// or chosen by hand from photo files while the patterns are projected one
// after the other.
#pragma once

#include "WizardStepHost.h"

#include <Exchange.h>

#include <FotoCaptureWindow.h>

#include <QGroupBox>
#include <QString>
#include <QStringList>

#include <functional>
#include <tuple>

class QCheckBox;
class QListWidget;
class QPushButton;
class panoryx;

namespace Tessary {

// What the automatic recording reports back.
struct PhotoRecording {
    bool cameraError = true; // the camera could not be opened
    bool cancel = false;     // the user broke the recording off
};

// Starts recording the calibration photo set into photodir and returns; done
// runs once, when the recording has ended.
using PhotoRecordingDone = std::function<void(const PhotoRecording &)>;
using PhotoRecorder = std::function<void(panoryx &model, const QString &photodir, bool assisted,
                                         QWidget *parent, PhotoRecordingDone done)>;
// Opens the photo capture window (modal to parent) and returns.
void RecordWithFotoCaptureWindow(panoryx &model, const QString &photodir, bool assisted,
                                 QWidget *parent, PhotoRecordingDone done);

class RecordingStepPanel : public QGroupBox {
    Q_OBJECT
public:
    // The photo capture window takes a dark photo, two line photos per
    // projector and the lit screen: sets for at most this many projectors.
    static constexpr int kMostProjectorsRecorded = (int(std::tuple_size_v<PhotoSelection>) - 2) / 2;

    RecordingStepPanel(WizardStepHost &host, QWidget *parent = nullptr);
    ~RecordingStepPanel() override;

    // ---- seams (the shipped program uses the defaults) ----
    // The automatic recording; the photo capture window by default.
    PhotoRecorder photoRecorder = RecordWithFotoCaptureWindow;
    // The files chosen with "Add Photo"; a file-open dialog by default.
    std::function<QStringList()> choosePhotoFiles;

    // ---- state ----
    QStringList images; // the manual photo set, 2 x P + 2 slots
    bool ManualCaptureModeSelected = false;
    bool AllPhotosAreCaptured = false;
    int patterncnt = -1;
    // The automatic recording has started and not ended yet.
    bool recordingRuns() const { return recording_; }

    // ---- controls ----
    QGroupBox *groupBoxAutomaticRecording = nullptr;
    QPushButton *buttonAutomaticRecording = nullptr;
    QPushButton *buttonImageRecordingAssistant = nullptr;
    QCheckBox *checkBoxGeometryCalibration = nullptr;
    QGroupBox *groupBoxManualRecording = nullptr;
    QPushButton *buttonManualRecording = nullptr;
    QPushButton *buttonResetManualRecording = nullptr;
    QPushButton *buttonNextPattern = nullptr;
    QPushButton *buttonPreviousPattern = nullptr;
    QPushButton *buttonAddPhoto = nullptr;
    QPushButton *buttonRemovePhoto = nullptr;
    QListWidget *listBoxPhotos = nullptr;

    // "Auto Calibration": the step runs without the assistant's buttons.
    void chooseAutomaticMode();
    // The wizard goes away: a recording still running gives back the
    // exchange it holds (the panel's own destructor no longer reaches the
    // wizard).
    void windowClosing();

    // ---- handlers ----
    void enterStep();
    void leaveStep();
    void StartAutomaticRecording();
    void buttonAutomaticRecording_Click();
    void buttonImageRecordingAssistant_Click();
    void buttonManualRecording_Click();
    void buttonNextPattern_Click();
    void buttonPreviousPattern_Click();
    void buttonResetManualRecording_Click();
    void buttonAddPhoto_Click();
    void buttonRemovePhoto_Click();

private:
    void recordingEnded(const PhotoRecording &recording);
    bool recordingPossible() const;
    QString tooManyProjectorsText() const;
    exchange::Task<void> recordingSteps(bool assisted);
    // Sends what send sends to the renderer, on the device thread, in order.
    void sendPatterns(std::function<void(panoryx &)> send);
    void manualListChanged();

    WizardStepHost &host_;
    bool recording_ = false;
};

} // namespace Tessary
