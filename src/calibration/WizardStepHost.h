// What the calibration wizard offers the panels of its steps: the run's
// folder and name, the mode, the message line and the main buttons, and the
// step machine. Each step's panel holds its own controls and logic; the
// window only moves between them.
#pragma once

#include <CornerStepPanel.h>

#include <QString>

namespace Tessary {

enum class WizardStep { None, Camera, Projector, Recording, Corner, Computation };

class WizardStepHost : public CornerStepHost {
public:
    // The name of this run: the default name of its result.
    virtual QString runName() const = 0;
    // Photos of a complete set: 2 x P + 2.
    virtual int photosRequired() const = 0;
    // Switches between the assisted and the automatic mode.
    virtual void setAssistantEnabled(bool enabled) = 0;
    // The state of "Next Step" and "Cancel" (as updateButton takes it).
    virtual void setNextStepState(int state) = 0;
    virtual void setCancelState(int state) = 0;
    // The step shown now.
    virtual WizardStep currentStep() const = 0;
    // Shows another step at once (the current one is left as usual).
    virtual void showStep(WizardStep step) = 0;
    // Shows another step in the next turn of the event loop, unless the
    // wizard has closed by then.
    virtual void showStepLater(WizardStep step) = 0;
    // The files in the photo folder (the results folder not counted).
    virtual int photoFileCount() const = 0;
    // The four corners are set and the corner photo exists.
    virtual int cornerCount() const = 0;
    virtual bool cornerPhotoExists() const = 0;
    // The user aborted the wizard, or it has closed.
    virtual bool cancelRequested() const = 0;
    virtual bool wizardClosed() const = 0;
    // Closes the wizard as "Finish" or an error does.
    virtual void closeWizard() = 0;
};

} // namespace Tessary
