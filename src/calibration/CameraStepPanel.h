// The camera step of the calibration wizard ("Camera Setup"): the camera
// model, image size and JPEG quality the photos are taken with. The choice
// goes into the configuration's camera block, and into the wall model and
// the configuration file when the step is left.
#pragma once

#include "WizardStepHost.h"

#include <QGroupBox>

#include <array>
#include <cstdint>

class QLabel;
class QPushButton;

namespace Tessary {

class CameraStepPanel : public QGroupBox {
    Q_OBJECT
public:
    static constexpr int kCameraButtons = 16;

    CameraStepPanel(WizardStepHost &host, QWidget *parent = nullptr);

    // ---- state ----
    int selectedCameraButton = -1;
    int selectedCaptureMode = 0;
    int selectedQualityMode = 0;
    std::array<uint32_t, 2> currentResolution{0, 0};
    bool cameraPanelWasVisible = false;

    // ---- controls ----
    std::array<QPushButton *, kCameraButtons> camerabuttons{};
    QPushButton *buttonImageSizeLarge = nullptr;
    QPushButton *buttonImageSizeMedium = nullptr;
    QPushButton *buttonImageSizeSmall = nullptr;
    QPushButton *buttonQualityFine = nullptr;
    QPushButton *buttonQualityNormal = nullptr;
    QPushButton *buttonQualityBasic = nullptr;
    QLabel *labelResultingImageSize = nullptr;

    // ---- handlers ----
    void enterStep();
    void leaveStep();
    void cameraButton_Click(int index);
    void imageSize_Click(int mode);
    void quality_Click(int mode);

private:
    void showImageSize(int mode);
    void showQuality(int mode);
    void showResultingImageSize();
    void selectCameraButtons();

    WizardStepHost &host_;
};

} // namespace Tessary
