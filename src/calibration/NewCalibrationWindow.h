// The calibration wizard: a modal window that leads service staff from the
// camera and projector setup through the photo set, the screen corners and
// the computation to a calibration stored on the renderer, either in the
// automatic mode (no questions) or the assisted mode (asks before each
// automatic action).
//
// Steps (panels of the one window): camera setup, projector setup, image
// recording, screen-corner detection (the corner panel of src/imaging) and
// computation. The run's photos live in photodir, created empty with the
// window and removed with all its content when the window closes.
#pragma once

#include "CalibrationBlocks.h"
#include "CalibrationComputation.h"

#include <CornerStepPanel.h>
#include <Utilities.h>

#include <QDialog>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTextEdit;
class QTimer;
class QWidget;
class panoryx;

namespace Tessary {

// What the automatic recording reports back.
struct PhotoRecording {
    bool cameraError = true; // the camera could not be opened
    bool cancel = false;     // the user broke the recording off
};

// Records the calibration photo set into photodir (the photo capture window).
using PhotoRecorder = std::function<PhotoRecording(panoryx &model, const QString &photodir,
                                                   bool assisted, QWidget *parent)>;
PhotoRecording RecordWithFotoCaptureWindow(panoryx &model, const QString &photodir, bool assisted,
                                           QWidget *parent);

class NewCalibrationWindow : public QDialog, public CornerStepHost {
    Q_OBJECT
public:
    enum class Step { None, Camera, Projector, Recording, Corner, Computation };

    explicit NewCalibrationWindow(panoryx &model, QWidget *parent = nullptr);
    ~NewCalibrationWindow() override;

    // ---- seams (the shipped program uses the defaults) ----
    // The automatic recording; the photo capture window by default.
    PhotoRecorder photoRecorder = RecordWithFotoCaptureWindow;
    // The files chosen with "Add Photo"; a file-open dialog by default.
    std::function<QStringList()> choosePhotoFiles;

    // ---- state ----
    panoryx &aconf;
    QString timestring;
    QString photodir;
    QStringList images; // the manual photo set, 2 x P + 2 slots
    int selectedCameraButton = -1;
    int selectedCaptureMode = 0;
    int selectedQualityMode = 0;
    std::array<uint32_t, 2> currentResolution{0, 0};
    bool cameraPanelWasVisible = false;
    bool projectorPanelWasVisible = false;
    bool assistantIsEnnabled = true;
    bool ManualCaptureModeSelected = false;
    bool AllPhotosAreCaptured = false;
    int patterncnt = -1;
    int currentProjector = 0;
    bool showallpressed = false;
    bool cancelFired = false;
    bool ComputationOfCalibrationWasSuccessfull = false;
    bool autoFinishIsEnabled = false;
    CalibrationComputation computation;

    Step currentStep() const { return step_; }
    int photosRequired() const;
    // True while a background worker of the computation runs.
    bool workerRunning() const { return workerRunning_; }

    // ---- main controls ----
    QPushButton *buttonCamera = nullptr;
    QPushButton *buttonProjectors = nullptr;
    QPushButton *buttonAutoCalibration = nullptr;
    QPushButton *buttonCalibration = nullptr;
    QPushButton *buttonBack = nullptr;
    QPushButton *buttonCancel = nullptr;
    QPushButton *buttonNextFinish = nullptr;
    QLineEdit *textBoxSystemMessage = nullptr;
    QWidget *panelCamera = nullptr;
    QWidget *panelProjectors = nullptr;
    QWidget *panelImageRecording = nullptr;
    CornerStepPanel *panelWallCorners = nullptr;
    QWidget *panelComputation = nullptr;

    // ---- camera step ----
    std::array<QPushButton *, 16> camerabuttons{};
    QPushButton *buttonImageSizeLarge = nullptr;
    QPushButton *buttonImageSizeMedium = nullptr;
    QPushButton *buttonImageSizeSmall = nullptr;
    QPushButton *buttonQualityFine = nullptr;
    QPushButton *buttonQualityNormal = nullptr;
    QPushButton *buttonQualityBasic = nullptr;
    QLabel *labelResultingImageSize = nullptr;

    // ---- projector step ----
    QPushButton *buttonPrevProjector = nullptr;
    QPushButton *buttonCurrentProjector = nullptr;
    QPushButton *buttonNextProjector = nullptr;
    QPushButton *repeatButtonOffsetLeftInc = nullptr;
    QPushButton *repeatButtonOffsetLeftDec = nullptr;
    QPushButton *repeatButtonOffsetTopInc = nullptr;
    QPushButton *repeatButtonOffsetTopDec = nullptr;
    QPushButton *repeatButtonOffsetRightInc = nullptr;
    QPushButton *repeatButtonOffsetRightDec = nullptr;
    QPushButton *repeatButtonOffsetButtomInc = nullptr;
    QPushButton *repeatButtonOffsetButtomDec = nullptr;
    QPushButton *buttonShowAllProjectors = nullptr;
    QTextEdit *textBoxProjectorInformation = nullptr;

    // ---- image recording step ----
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

    // ---- computation step ----
    QPushButton *buttonstartcomputation = nullptr;
    QProgressBar *progressBarComputation = nullptr;
    QLabel *labelCalibrationFailed = nullptr;
    QGroupBox *groupBoxStorage = nullptr;
    QLineEdit *textBoxCalibrationName = nullptr;
    QPushButton *buttonSaveNewCalibration = nullptr;
    QTimer *timerAutostartCalibrationComputation = nullptr;
    QTimer *timerAutosave = nullptr;

    // ---- CornerStepHost ----
    panoryx &wallModel() override { return aconf; }
    QString photoDirectory() const override { return photodir; }
    bool manualRecordingSelected() const override { return ManualCaptureModeSelected; }
    QStringList manualPhotoSet() const override { return images; }
    int manualPhotoListCount() const override;
    bool allPhotosCaptured() const override { return AllPhotosAreCaptured; }
    bool assistantEnabled() const override { return assistantIsEnnabled; }
    void showSystemMessage(const QString &text) override;
    void setNextStepText(const QString &text) override;
    void setNextStepEnabled(bool enabled) override;
    void returnToImageRecording() override;
    void storeWallCorners(const CornerStepPanel &panel) override;

    // ---- handlers (public so that tests reach the logic) ----
    void updateMainButtons(int camera, int projectors, int autoCalibration, int calibration,
                           int back, int cancel, int next);
    void updateMainPanels(Step step);
    void buttonCamera_Click();
    void buttonProjectors_Click();
    void buttonAutoCalibration_Click();
    void buttonCalibration_Click();
    void buttonBack_Click();
    void buttonCancel_Click();
    void buttonNextFinish_Click();

    void cameraButton_Click(int index);
    void imageSize_Click(int mode);
    void quality_Click(int mode);

    void buttonPrevProjector_Click();
    void buttonNextProjector_Click();
    void buttonShowAllProjectors_Click();
    void offsetButton_Click(int side, int step); // side: 0 left, 1 top, 2 right, 3 bottom
    void update_buttonShowAllProjectors(bool state);
    void updateProjectorInformationGUI();

    void StartAutomaticRecording();
    void buttonAutomaticRecording_Click();
    void buttonImageRecordingAssistant_Click();
    void buttonManualRecording_Click();
    void buttonNextPattern_Click();
    void buttonPreviousPattern_Click();
    void buttonResetManualRecording_Click();
    void buttonAddPhoto_Click();
    void buttonRemovePhoto_Click();

    void panelComputationVisibilityChanged();
    void timerAutostartCalibrationComputation_Tick();
    void buttonstartcomputation_Click();
    void buttonSaveNewCalibration_Click();
    void timerAutosave_Tick();

public slots:
    void done(int result) override;
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildControls();
    QWidget *buildCameraPanel();
    QWidget *buildProjectorPanel();
    QWidget *buildRecordingPanel();
    QWidget *buildComputationPanel();

    void enterStep(Step step);
    void leaveStep(Step step);
    void enterCameraStep();
    void leaveCameraStep();
    void enterProjectorStep();
    void leaveProjectorStep();
    void enterRecordingStep();
    void showResultingImageSize();
    void selectCameraButtons();
    void showPattern(int p);
    void manualListChanged();
    void refreshProjectorBars(uint32_t lineMode);
    void setProgress(int value);
    void advanceProgress(int by);
    void repaintNow();
    void cleanUp();

    Step step_ = Step::None;
    bool closed_ = false;
    bool cleanedUp_ = false;
    bool workerRunning_ = false;
    bool computing_ = false;
    bool cornersAdvancedAutomatically_ = false;
    WindowPin pin_;
};

// Opens a new calibration modally over parent and disposes of it when it
// closes (the calibration screen's "New Calibration").
void runCalibrationWizard(panoryx &model, QWidget *parent);

} // namespace Tessary
