// The computation step of the calibration wizard ("Computation of
// Calibration"): sends the configuration and the photo set to the
// calibration service, follows its stages, receives the result and stores it
// on the renderer under a name. The exchanges run as the states of
// ComputationSequence, every wait on the model's device thread; the panel
// shows them and holds the wall model's busy state while one runs, so that
// nothing else starts meanwhile, and offers Cancel while it waits.
#pragma once

#include "CalibrationComputation.h"
#include "WizardStepHost.h"

#include <DialogService.h>
#include <Exchange.h>

#include <QGroupBox>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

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
    // True while a device step of the computation runs.
    bool workerRunning() const { return sequence.workerRunning(); }

    // ---- controls ----
    QPushButton *buttonstartcomputation = nullptr;
    QProgressBar *progressBarComputation = nullptr;
    QLabel *labelCalibrationFailed = nullptr;
    QGroupBox *groupBoxStorage = nullptr;
    QLineEdit *textBoxCalibrationName = nullptr;
    QPushButton *buttonSaveNewCalibration = nullptr;

    // ---- handlers ----
    // Entering the step: the requirements, then the autostart 100 ms later.
    void panelComputationVisibilityChanged();
    void timerAutostartCalibrationComputation_Tick();
    void buttonstartcomputation_Click();
    void buttonSaveNewCalibration_Click();
    // 100 ms after a computation of the automatic mode.
    void timerAutosave_Tick();
    // The wizard closes: a computation or a save that waits on a device
    // stops waiting and ends, nothing more starts.
    void windowClosing();

private:
    exchange::Task<void> autostart();
    // The boxes that end the computation and the save, opened once their
    // exchange has ended.
    exchange::Task<void> tellSuccess();
    exchange::Task<void> tellError();
    void computationEnded(bool received);
    void saveEnded(bool saved);
    bool takeBusy();
    void releaseBusy();

    WizardStepHost &host_;
    bool holdsBusy_ = false;
};

} // namespace Tessary
