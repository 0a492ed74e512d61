// The calibration wizard: a modal window that leads service staff from the
// camera and projector setup through the photo set, the screen corners and
// the computation to a calibration stored on the renderer, either in the
// automatic mode (no questions) or the assisted mode (asks before each
// automatic action).
//
// Steps (one panel each, shown one at a time): camera setup, projector
// setup, image recording, screen-corner detection (the corner panel of
// src/imaging) and computation. The window holds the step machine, the main
// buttons and the message line, and offers the panels the WizardStepHost.
// The run's photos live in photodir, created empty with the window and
// removed with all its content when the window closes.
#pragma once

#include "CameraStepPanel.h"
#include "ComputationStepPanel.h"
#include "ProjectorStepPanel.h"
#include "RecordingStepPanel.h"
#include "WizardStepHost.h"

#include <CornerStepPanel.h>
#include <Exchange.h>
#include <Utilities.h>

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;
class panoryx;

namespace Tessary {

class NewCalibrationWindow : public QDialog, public WizardStepHost {
    Q_OBJECT
public:
    using Step = WizardStep;

    explicit NewCalibrationWindow(panoryx &model, QWidget *parent = nullptr);
    ~NewCalibrationWindow() override;

    // ---- state ----
    panoryx &aconf;
    QString timestring;
    QString photodir;
    bool assistantIsEnnabled = true;
    bool cancelFired = false;

    // ---- main controls ----
    QPushButton *buttonCamera = nullptr;
    QPushButton *buttonProjectors = nullptr;
    QPushButton *buttonAutoCalibration = nullptr;
    QPushButton *buttonCalibration = nullptr;
    QPushButton *buttonBack = nullptr;
    QPushButton *buttonCancel = nullptr;
    QPushButton *buttonNextFinish = nullptr;
    QLineEdit *textBoxSystemMessage = nullptr;

    // ---- the steps' panels ----
    CameraStepPanel *panelCamera = nullptr;
    ProjectorStepPanel *panelProjectors = nullptr;
    RecordingStepPanel *panelImageRecording = nullptr;
    CornerStepPanel *panelWallCorners = nullptr;
    ComputationStepPanel *panelComputation = nullptr;

    // ---- WizardStepHost ----
    panoryx &wallModel() override { return aconf; }
    QString photoDirectory() const override { return photodir; }
    QString runName() const override { return timestring; }
    int photosRequired() const override;
    bool manualRecordingSelected() const override;
    QStringList manualPhotoSet() const override;
    int manualPhotoListCount() const override;
    bool allPhotosCaptured() const override;
    bool assistantEnabled() const override { return assistantIsEnnabled; }
    void setAssistantEnabled(bool enabled) override { assistantIsEnnabled = enabled; }
    void showSystemMessage(const QString &text) override;
    void setNextStepText(const QString &text) override;
    void setNextStepEnabled(bool enabled) override;
    void cornersDetected() override;
    void switchToCalibratedView() override;
    void setNextStepState(int state) override;
    void setCancelState(int state) override;
    Step currentStep() const override { return step_; }
    void showStep(Step step) override { updateMainPanels(step); }
    void showStepLater(Step step) override;
    void returnToImageRecording() override;
    void storeWallCorners(const CornerStepPanel &panel) override;
    int photoFileCount() const override;
    int cornerCount() const override;
    bool cornerPhotoExists() const override;
    bool cancelRequested() const override { return cancelFired; }
    bool wizardClosed() const override { return closed_; }
    void closeWizard() override { done(QDialog::Rejected); }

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

public slots:
    void done(int result) override;
    void reject() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void buildControls();
    void enterStep(Step step);
    void leaveStep(Step step);
    exchange::Task<void> cancelSteps();
    void cleanUp();

    Step step_ = Step::None;
    bool closed_ = false;
    bool cleanedUp_ = false;
    bool cornersAdvancedAutomatically_ = false;
    WindowPin pin_;
};

// Opens a new calibration modally over parent and disposes of it when it
// closes (the calibration screen's "New Calibration").
void runCalibrationWizard(panoryx &model, QWidget *parent);

} // namespace Tessary
