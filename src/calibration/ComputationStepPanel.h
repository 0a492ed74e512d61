// The computation step of the calibration wizard ("Computation of
// Calibration"): sends the configuration and the photo set to the
// calibration service, follows its stages, receives the result and stores it
// on the renderer under a name. The exchanges run as the states of
// ComputationSequence; the panel shows them and holds the wall model's busy
// state while one runs, so that nothing else starts meanwhile.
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
    ~ComputationStepPanel() override;

    // ---- state ----
    ComputationSequence sequence;
    bool ComputationOfCalibrationWasSuccessfull = false;
    bool autoFinishIsEnabled = false;
    // True while a background worker of the computation runs.
    bool workerRunning() const { return sequence.workerRunning(); }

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
    // The wizard closes: a computation that waits for its stages ends,
    // nothing more starts.
    void windowClosing();

private:
    void computationEnded(bool received);
    void saveEnded(bool saved);
    bool takeBusy();
    void releaseBusy();

    WizardStepHost &host_;
    bool holdsBusy_ = false;
};

} // namespace Tessary
