// The computation step of the calibration wizard ("Computation of
// Calibration"): sends the configuration and the photo set to the
// calibration service, follows its stages, receives the result and stores it
// on the renderer under a name.
#pragma once

#include "CalibrationComputation.h"
#include "WizardStepHost.h"

#include <QGroupBox>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace Tessary {

class ComputationStepPanel : public QGroupBox {
    Q_OBJECT
public:
    ComputationStepPanel(WizardStepHost &host, QWidget *parent = nullptr);

    // ---- state ----
    CalibrationComputation computation;
    bool ComputationOfCalibrationWasSuccessfull = false;
    bool autoFinishIsEnabled = false;
    // True while a background worker of the computation runs.
    bool workerRunning() const { return workerRunning_; }

    // ---- controls ----
    QPushButton *buttonstartcomputation = nullptr;
    QProgressBar *progressBarComputation = nullptr;
    QLabel *labelCalibrationFailed = nullptr;
    QGroupBox *groupBoxStorage = nullptr;
    QLineEdit *textBoxCalibrationName = nullptr;
    QPushButton *buttonSaveNewCalibration = nullptr;
    QTimer *timerAutostartCalibrationComputation = nullptr;
    QTimer *timerAutosave = nullptr;

    // ---- handlers ----
    // Entering the step: the requirements, then the autostart.
    void panelComputationVisibilityChanged();
    void timerAutostartCalibrationComputation_Tick();
    void buttonstartcomputation_Click();
    void buttonSaveNewCalibration_Click();
    void timerAutosave_Tick();
    // The wizard closes: nothing more starts.
    void stopTimers();

private:
    void setProgress(int value);
    void advanceProgress(int by);

    WizardStepHost &host_;
    bool workerRunning_ = false;
    bool computing_ = false;
};

} // namespace Tessary
