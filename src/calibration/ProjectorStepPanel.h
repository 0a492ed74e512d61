// The projector step of the calibration wizard ("Projector Parameters"): the
// current projector, its border bars on the wall and the press-and-hold
// buttons that move its four offsets, "Show All", and the projector's
// information. The offsets are written to the configuration file when the
// step is left.
#pragma once

#include "ProjectorSetup.h"
#include "WizardStepHost.h"

#include <QGroupBox>

#include <cstdint>
#include <vector>

class QPushButton;
class QTextEdit;

namespace Tessary {

class ProjectorStepPanel : public QGroupBox {
    Q_OBJECT
public:
    ProjectorStepPanel(WizardStepHost &host, QWidget *parent = nullptr);

    // ---- state ----
    int currentProjector = 0;
    bool showallpressed = false;
    bool projectorPanelWasVisible = false;

    // ---- controls ----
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

    // ---- handlers ----
    void enterStep();
    void leaveStep();
    void buttonPrevProjector_Click();
    void buttonNextProjector_Click();
    void buttonShowAllProjectors_Click();
    void offsetButton_Click(int side, int step); // side: 0 left, 1 top, 2 right, 3 bottom
    void update_buttonShowAllProjectors(bool state);
    void updateProjectorInformationGUI();

private:
    void refreshProjectorBars(uint32_t lineMode);
    // The messages, in order, as one exchange on the device thread.
    void sendBars(std::vector<ProjectorsPolygon> polygons);
    void showCurrentProjector();

    WizardStepHost &host_;
};

} // namespace Tessary
