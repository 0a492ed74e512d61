/*
 * Builds the camera step of the wizard: a grid of up to sixteen camera-model buttons (four per
 * row), three image-size buttons, three quality buttons and a label with the resulting photo size.
 * enterStep fills the model buttons from the camera table and marks the configured model, size and
 * quality. Each click records its choice in selectedCameraButton, selectedCaptureMode or
 * selectedQualityMode. A click that has a model to go with it recomputes currentResolution from
 * the table and writes the camera block of the wall model at once. leaveStep copies the choice
 * into the wall model's camera fields and writes the configuration file, but only after enterStep
 * got through. Mode indices follow button order: Large 0, Medium 1, Small 2 and Fine 0, Normal 1,
 * Basic 2.
 */
#include "CameraStepPanel.h"

#include "CalibrationBlocks.h"
#include "WizardControls.h"

#include <CameraModels.h>
#include <DialogService.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

CameraStepPanel::CameraStepPanel(WizardStepHost &host, QWidget *parent)
    : QGroupBox(QStringLiteral("Camera Setup"), parent), host_(host)
{
    setObjectName(QStringLiteral("panelCamera"));
    auto *layout = new QVBoxLayout(this);

    auto *models = new QGroupBox(QStringLiteral("Nikon SLR Model"), this);
    models->setObjectName(QStringLiteral("groupBoxCameraModel"));
    auto *grid = new QGridLayout(models);
    // Button i is named buttonCamera(i+1) and sits in row i/4, column i%4; for example, i = 5 goes
    // to row 1, column 1. Each lambda captures its own i, so a click passes the index of its slot.
    for (int i = 0; i < kCameraButtons; ++i) {
        const QByteArray name = "buttonCamera" + QByteArray::number(i + 1);
        QPushButton *button = makeWizardButton(QStringLiteral("N/A"), name.constData(), models);
        grid->addWidget(button, i / 4, i % 4);
        connect(button, &QPushButton::clicked, this, [this, i] { cameraButton_Click(i); });
        camerabuttons[size_t(i)] = button;
    }
    layout->addWidget(models);

    auto *options = new QHBoxLayout;
    auto *sizes = new QGroupBox(QStringLiteral("Image Size"), this);
    sizes->setObjectName(QStringLiteral("groupBoxImageSize"));
    auto *sizeLayout = new QVBoxLayout(sizes);
    buttonImageSizeLarge = makeWizardButton(QStringLiteral("Large"), "buttonImageSizeLarge", sizes);
    buttonImageSizeMedium =
        makeWizardButton(QStringLiteral("Medium"), "buttonImageSizeMedium", sizes);
    buttonImageSizeSmall = makeWizardButton(QStringLiteral("Small"), "buttonImageSizeSmall", sizes);
    // mode advances with the loop, so Large, Medium and Small pass 0, 1 and 2, each lambda holding
    // its own copy.
    int mode = 0;
    for (QPushButton *b : {buttonImageSizeLarge, buttonImageSizeMedium, buttonImageSizeSmall}) {
        sizeLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, mode] { imageSize_Click(mode); });
        ++mode;
    }
    options->addWidget(sizes);

    auto *quality = new QGroupBox(QStringLiteral("Quality"), this);
    quality->setObjectName(QStringLiteral("groupBoxQuality"));
    auto *qualityLayout = new QVBoxLayout(quality);
    buttonQualityFine = makeWizardButton(QStringLiteral("Fine"), "buttonQualityFine", quality);
    buttonQualityNormal =
        makeWizardButton(QStringLiteral("Normal"), "buttonQualityNormal", quality);
    buttonQualityBasic = makeWizardButton(QStringLiteral("Basic"), "buttonQualityBasic", quality);
    // Reset so that Fine, Normal and Basic pass 0, 1 and 2, the same order showQuality indexes.
    mode = 0;
    for (QPushButton *b : {buttonQualityFine, buttonQualityNormal, buttonQualityBasic}) {
        qualityLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, mode] { quality_Click(mode); });
        ++mode;
    }
    options->addWidget(quality);

    labelResultingImageSize = new QLabel(this);
    labelResultingImageSize->setObjectName(QStringLiteral("labelResultingImageSize"));
    labelResultingImageSize->setAlignment(Qt::AlignCenter);
    options->addWidget(labelResultingImageSize, 1);
    layout->addLayout(options);
    layout->addStretch(1);
}

void CameraStepPanel::enterStep()
{
    panoryx &aconf = host_.wallModel();
    const int count = getCamModelCount();
    // A table with no models, or with more models than there are buttons, cannot be shown, so the
    // wizard closes. The flag that lets leaveStep save is not set on this path.
    if (count < 1 || count > kCameraButtons) {
        showDialog(QStringLiteral("Configuration Error!\n\nInvalid camera configuration!"),
                   QStringLiteral("Configuration Error (Camera count)"), DialogButtons::Ok,
                   DialogIcon::Error);
        host_.closeWizard();
        return;
    }
    // From here on leaveStep will save. The selection starts at -1 and stays there when the
    // configured model is not in the table.
    cameraPanelWasVisible = true;
    selectedCameraButton = -1;
    for (int i = 0; i < kCameraButtons; ++i) {
        QPushButton *button = camerabuttons[size_t(i)];
        std::string name;
        // Slots beyond the table, or whose name cannot be read, show N/A with state -1. A name
        // equal to the configured CamModel gets state 1 and becomes the selection; every other
        // listed model gets state 0.
        if (i < count && getCamModel(i, name)) {
            button->setText(QString::fromStdString(name));
            button->setVisible(true);
            if (name == aconf.CamModel) {
                updateButton(button, 1);
                selectedCameraButton = i;
            } else {
                updateButton(button, 0);
            }
        } else {
            button->setText(QStringLiteral("N/A"));
            updateButton(button, -1);
        }
    }
    // The configured choice is shown; the camera block is written only when
    // the user chooses.
    if (aconf.CamCaptureMode >= 0 && aconf.CamCaptureMode <= 2)
        showImageSize(aconf.CamCaptureMode);
    // The range checks guard showImageSize and showQuality, which index a three-entry array with
    // the mode. An out-of-range configured mode leaves the previous selection in place.
    if (aconf.CamQualityMode >= 0 && aconf.CamQualityMode <= 2)
        showQuality(aconf.CamQualityMode);
    // Missing entries show as 0; for example, a one-entry CamResolution gives {width, 0}.
    currentResolution = {aconf.CamResolution.size() > 0 ? aconf.CamResolution[0] : 0,
                         aconf.CamResolution.size() > 1 ? aconf.CamResolution[1] : 0};
    showResultingImageSize();
    host_.showSystemMessage(QStringLiteral("Please set up DSLR camera and shoot the test photos."));
}

void CameraStepPanel::showResultingImageSize()
{
    labelResultingImageSize->setText(QStringLiteral("Resulting Image Size:\n%1 x %2 Pixels")
                                         .arg(currentResolution[0])
                                         .arg(currentResolution[1]));
}

// Repaints only enabled buttons, marking the selected index with 1 and the rest with 0.
void CameraStepPanel::selectCameraButtons()
{
    for (int i = 0; i < kCameraButtons; ++i) {
        QPushButton *button = camerabuttons[size_t(i)];
        if (button->isEnabled())
            updateButton(button, i == selectedCameraButton ? 1 : 0);
    }
}

void CameraStepPanel::cameraButton_Click(int index)
{
    int row = -1;
    // The button's text is looked up again in the camera table. On failure the flag is cleared, so
    // leaveStep writes nothing, and the wizard closes.
    if (!getCamIndex(camerabuttons[size_t(index)]->text().toStdString(), row)) {
        showDialog(QStringLiteral("Internal Error!\n\nInvalid camera configuration!"),
                   QStringLiteral("Configuration Error (Camera Index)"), DialogButtons::Ok,
                   DialogIcon::Error);
        cameraPanelWasVisible = false; // nothing of the broken choice is saved
        host_.closeWizard();
        return;
    }
    selectedCameraButton = index;
    selectCameraButtons();
    // The resolution depends on the model and the capture mode currently chosen. The camera block
    // is written right away, while the wall model's CamModel and CamResolution wait for leaveStep.
    currentResolution =
        CameraResolution(camerabuttons[size_t(index)]->text().toStdString(), selectedCaptureMode);
    showResultingImageSize();
    UpdateCameraBlock(host_.wallModel(), {camerabuttons[size_t(index)]->text().toStdString(),
                                          selectedCaptureMode, selectedQualityMode});
}

// Records the mode and marks only the button at that index; mode must be 0 to 2.
void CameraStepPanel::showImageSize(int mode)
{
    selectedCaptureMode = mode;
    const QPushButton *chosen[] = {buttonImageSizeLarge, buttonImageSizeMedium,
                                   buttonImageSizeSmall};
    for (QPushButton *b : {buttonImageSizeLarge, buttonImageSizeMedium, buttonImageSizeSmall})
        updateButton(b, b == chosen[mode] ? 1 : 0);
}

void CameraStepPanel::showQuality(int mode)
{
    selectedQualityMode = mode;
    const QPushButton *chosen[] = {buttonQualityFine, buttonQualityNormal, buttonQualityBasic};
    for (QPushButton *b : {buttonQualityFine, buttonQualityNormal, buttonQualityBasic})
        updateButton(b, b == chosen[mode] ? 1 : 0);
}

// With no model selected, only the size choice is recorded and shown. cameraButton_Click later
// uses selectedCaptureMode to work out the resolution and write the block.
void CameraStepPanel::imageSize_Click(int mode)
{
    showImageSize(mode);
    if (selectedCameraButton >= 0) {
        const std::string model = camerabuttons[size_t(selectedCameraButton)]->text().toStdString();
        currentResolution = CameraResolution(model, mode);
        showResultingImageSize();
        UpdateCameraBlock(host_.wallModel(), {model, selectedCaptureMode, selectedQualityMode});
    }
}

// Quality does not change the resolution, so only the camera block is rewritten, and only when a
// model is selected.
void CameraStepPanel::quality_Click(int mode)
{
    showQuality(mode);
    if (selectedCameraButton >= 0)
        UpdateCameraBlock(host_.wallModel(),
                          {camerabuttons[size_t(selectedCameraButton)]->text().toStdString(),
                           selectedCaptureMode, selectedQualityMode});
}

// Saves only after a successful enterStep. The capture and quality modes are stored even when no
// model was selected. The flag is cleared whether or not the write succeeds, so a second call
// writes nothing.
void CameraStepPanel::leaveStep()
{
    if (!cameraPanelWasVisible)
        return;
    panoryx &aconf = host_.wallModel();
    // Without a selected model (the configured one is not in the table) the
    // model and its photo size stay as configured.
    if (selectedCameraButton >= 0) {
        aconf.CamModel = camerabuttons[size_t(selectedCameraButton)]->text().toStdString();
        aconf.CamResolution = {currentResolution[0], currentResolution[1]};
    }
    aconf.CamCaptureMode = selectedCaptureMode;
    aconf.CamQualityMode = selectedQualityMode;
    if (aconf.writeConfigFile())
        crInfo("Camera Setup: Parameters were saved successfully!");
    else
        showDialog(QStringLiteral("Camera Setup: Save parameters failed!"), QStringLiteral("Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    cameraPanelWasVisible = false;
}

} // namespace Tessary
