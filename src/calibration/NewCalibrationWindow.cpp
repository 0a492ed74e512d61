#include "NewCalibrationWindow.h"

#include "ProjectorSetup.h"

#include <CameraModels.h>
#include <DialogService.h>
#include <FotoCaptureWindow.h>
#include <ServiceCommands.h>
#include <TestPatterns.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

constexpr int kTouchHeight = 48;
constexpr int kCameraButtons = 16;

const char *const kCalibrationError =
    "An error occured.\n\nPlease check calibration requirements and try again:\n\n  - Quality and "
    "number of calibration images\n\n  - Position of wall corners\n\n  - Network connection.";

QPushButton *makeButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumHeight(kTouchHeight);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QPushButton *makeRepeatButton(const QString &glyph, const char *name, const QString &accessible,
                              QWidget *parent)
{
    QPushButton *button = makeButton(glyph, name, parent);
    button->setAutoRepeat(true);
    button->setAccessibleName(accessible);
    button->setMinimumWidth(kTouchHeight);
    return button;
}

QString timeString(const QDateTime &now)
{
    const QDate d = now.date();
    const QTime t = now.time();
    return QStringLiteral("%1_%2_%3_%4_%5_%6")
        .arg(d.year())
        .arg(d.month())
        .arg(d.day())
        .arg(t.hour())
        .arg(t.minute())
        .arg(t.second());
}

// The font of the projector information text, or the platform's nearest sans-serif.
QFont informationFont(double points)
{
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction and closing
// ---------------------------------------------------------------------------

NewCalibrationWindow::NewCalibrationWindow(panoryx &model, QWidget *parent)
    : QDialog(parent), aconf(model), computation(model)
{
    setObjectName(QStringLiteral("NewCalibrationWindow"));
    setWindowTitle(QStringLiteral("Norvane Smart Panoryx Service Menu"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon());
    setModal(true);

    timestring = timeString(QDateTime::currentDateTime());
    photodir = QDir(QString::fromStdString(aconf.currentDirectory)).filePath(timestring) +
               QLatin1Char('/');
    // The run's photo folder starts empty.
    QDir(photodir).removeRecursively();
    QDir().mkpath(photodir);
    computation.photodir = photodir.toStdString();

    for (int i = 0; i < photosRequired(); ++i)
        images << QString();

    choosePhotoFiles = [this] {
        return QFileDialog::getOpenFileNames(this, QStringLiteral("Add Photo"), QString(),
                                             QStringLiteral("Images (*.jpg *.JPG)"));
    };

    buildControls();
    setFixedSize(1180, 780);

    QTimer::singleShot(100, this, [this] {
        if (closed_ || step_ != Step::None)
            return;
        updateMainButtons(1, 0, 0, 0, 0, -1, 0);
        updateMainPanels(Step::Camera);
    });
}

NewCalibrationWindow::~NewCalibrationWindow()
{
    cleanUp();
}

int NewCalibrationWindow::photosRequired() const
{
    return 2 * aconf.numProjs + 2;
}

void NewCalibrationWindow::cleanUp()
{
    if (cleanedUp_)
        return;
    cleanedUp_ = true;
    timerAutostartCalibrationComputation->stop();
    timerAutosave->stop();
    aconf.disconnect(CALUTIL);
    QDir(photodir).removeRecursively();
}

void NewCalibrationWindow::done(int result)
{
    // A worker still uses a connection: the window stays until it has ended.
    if (workerRunning_)
        return;
    closed_ = true;
    // The corner step is left while its panel still shows.
    if (step_ == Step::Corner)
        panelWallCorners->hide();
    cleanUp();
    QDialog::done(result);
}

void NewCalibrationWindow::reject()
{
    if (workerRunning_)
        return;
    QDialog::reject();
}

void NewCalibrationWindow::closeEvent(QCloseEvent *event)
{
    if (workerRunning_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void NewCalibrationWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!pin_.pinned())
        pin_.pin(pos());
}

void NewCalibrationWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it opened: a drag by the title bar is undone.
    pin_.holdPlace(this);
}

void NewCalibrationWindow::repaintNow()
{
    QCoreApplication::processEvents();
}

// ---------------------------------------------------------------------------
// Controls
// ---------------------------------------------------------------------------

void NewCalibrationWindow::buildControls()
{
    auto *outer = new QVBoxLayout(this);
    auto *middle = new QHBoxLayout;
    outer->addLayout(middle, 1);

    auto *column = new QVBoxLayout;
    buttonCamera = makeButton(QStringLiteral("Camera"), "buttonCamera", this);
    buttonProjectors = makeButton(QStringLiteral("Projectors"), "buttonProjectors", this);
    buttonAutoCalibration =
        makeButton(QStringLiteral("Auto Calibration"), "buttonAutoCalibration", this);
    buttonCalibration = makeButton(QStringLiteral("Calibration"), "buttonCalibration", this);
    for (QPushButton *b :
         {buttonCamera, buttonProjectors, buttonAutoCalibration, buttonCalibration}) {
        b->setMinimumWidth(180);
        b->setMinimumHeight(64);
        column->addWidget(b);
    }
    column->addStretch(1);
    middle->addLayout(column);

    auto *panels = new QVBoxLayout;
    panelCamera = buildCameraPanel();
    panelProjectors = buildProjectorPanel();
    panelImageRecording = buildRecordingPanel();
    panelWallCorners = new CornerStepPanel(*this, this);
    panelWallCorners->setObjectName(QStringLiteral("panelWallCorners"));
    panelComputation = buildComputationPanel();
    for (QWidget *panel : {panelCamera, panelProjectors, panelImageRecording,
                           static_cast<QWidget *>(panelWallCorners), panelComputation}) {
        panel->hide();
        panels->addWidget(panel, 1);
    }
    middle->addLayout(panels, 1);

    auto *bottom = new QHBoxLayout;
    textBoxSystemMessage = new QLineEdit(this);
    textBoxSystemMessage->setObjectName(QStringLiteral("textBoxSystemMessage"));
    textBoxSystemMessage->setReadOnly(true);
    textBoxSystemMessage->setMinimumHeight(kTouchHeight);
    textBoxSystemMessage->setFocusPolicy(Qt::NoFocus);
    bottom->addWidget(textBoxSystemMessage, 1);
    buttonBack = makeButton(QStringLiteral("Back"), "buttonBack", this);
    buttonCancel = makeButton(QStringLiteral("Cancel"), "buttonCancel", this);
    buttonNextFinish = makeButton(QStringLiteral("Next Step"), "buttonNextFinish", this);
    for (QPushButton *b : {buttonBack, buttonCancel, buttonNextFinish}) {
        b->setMinimumWidth(140);
        bottom->addWidget(b);
    }
    outer->addLayout(bottom);

    connect(buttonCamera, &QPushButton::clicked, this, [this] { buttonCamera_Click(); });
    connect(buttonProjectors, &QPushButton::clicked, this, [this] { buttonProjectors_Click(); });
    connect(buttonAutoCalibration, &QPushButton::clicked, this,
            [this] { buttonAutoCalibration_Click(); });
    connect(buttonCalibration, &QPushButton::clicked, this, [this] { buttonCalibration_Click(); });
    connect(buttonBack, &QPushButton::clicked, this, [this] { buttonBack_Click(); });
    connect(buttonCancel, &QPushButton::clicked, this, [this] { buttonCancel_Click(); });
    connect(buttonNextFinish, &QPushButton::clicked, this, [this] { buttonNextFinish_Click(); });

    timerAutostartCalibrationComputation = new QTimer(this);
    timerAutostartCalibrationComputation->setObjectName(
        QStringLiteral("timerAutostartCalibrationComputation"));
    timerAutostartCalibrationComputation->setSingleShot(true);
    timerAutostartCalibrationComputation->setInterval(100);
    connect(timerAutostartCalibrationComputation, &QTimer::timeout, this,
            [this] { timerAutostartCalibrationComputation_Tick(); });
    timerAutosave = new QTimer(this);
    timerAutosave->setObjectName(QStringLiteral("timerAutosave"));
    timerAutosave->setSingleShot(true);
    timerAutosave->setInterval(100);
    connect(timerAutosave, &QTimer::timeout, this, [this] { timerAutosave_Tick(); });

    updateMainButtons(-1, -1, -1, -1, -1, -1, -1);
}

QWidget *NewCalibrationWindow::buildCameraPanel()
{
    auto *panel = new QGroupBox(QStringLiteral("Camera Setup"), this);
    panel->setObjectName(QStringLiteral("panelCamera"));
    auto *layout = new QVBoxLayout(panel);

    auto *models = new QGroupBox(QStringLiteral("Nikon SLR Model"), panel);
    models->setObjectName(QStringLiteral("groupBoxCameraModel"));
    auto *grid = new QGridLayout(models);
    for (int i = 0; i < kCameraButtons; ++i) {
        const QByteArray name = "buttonCamera" + QByteArray::number(i + 1);
        QPushButton *button = makeButton(QStringLiteral("N/A"), name.constData(), models);
        grid->addWidget(button, i / 4, i % 4);
        connect(button, &QPushButton::clicked, this, [this, i] { cameraButton_Click(i); });
        camerabuttons[size_t(i)] = button;
    }
    layout->addWidget(models);

    auto *options = new QHBoxLayout;
    auto *sizes = new QGroupBox(QStringLiteral("Image Size"), panel);
    sizes->setObjectName(QStringLiteral("groupBoxImageSize"));
    auto *sizeLayout = new QVBoxLayout(sizes);
    buttonImageSizeLarge = makeButton(QStringLiteral("Large"), "buttonImageSizeLarge", sizes);
    buttonImageSizeMedium = makeButton(QStringLiteral("Medium"), "buttonImageSizeMedium", sizes);
    buttonImageSizeSmall = makeButton(QStringLiteral("Small"), "buttonImageSizeSmall", sizes);
    int mode = 0;
    for (QPushButton *b : {buttonImageSizeLarge, buttonImageSizeMedium, buttonImageSizeSmall}) {
        sizeLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, mode] { imageSize_Click(mode); });
        ++mode;
    }
    options->addWidget(sizes);

    auto *quality = new QGroupBox(QStringLiteral("Quality"), panel);
    quality->setObjectName(QStringLiteral("groupBoxQuality"));
    auto *qualityLayout = new QVBoxLayout(quality);
    buttonQualityFine = makeButton(QStringLiteral("Fine"), "buttonQualityFine", quality);
    buttonQualityNormal = makeButton(QStringLiteral("Normal"), "buttonQualityNormal", quality);
    buttonQualityBasic = makeButton(QStringLiteral("Basic"), "buttonQualityBasic", quality);
    mode = 0;
    for (QPushButton *b : {buttonQualityFine, buttonQualityNormal, buttonQualityBasic}) {
        qualityLayout->addWidget(b);
        connect(b, &QPushButton::clicked, this, [this, mode] { quality_Click(mode); });
        ++mode;
    }
    options->addWidget(quality);

    labelResultingImageSize = new QLabel(panel);
    labelResultingImageSize->setObjectName(QStringLiteral("labelResultingImageSize"));
    labelResultingImageSize->setAlignment(Qt::AlignCenter);
    options->addWidget(labelResultingImageSize, 1);
    layout->addLayout(options);
    layout->addStretch(1);
    return panel;
}

QWidget *NewCalibrationWindow::buildProjectorPanel()
{
    auto *panel = new QGroupBox(QStringLiteral("Projector Parameters"), this);
    panel->setObjectName(QStringLiteral("panelProjectors"));
    auto *layout = new QHBoxLayout(panel);
    auto *left = new QVBoxLayout;

    auto *current = new QGroupBox(QStringLiteral("Current Projector"), panel);
    current->setObjectName(QStringLiteral("groupBoxCurrentProjector"));
    auto *currentLayout = new QHBoxLayout(current);
    buttonPrevProjector = makeButton(QStringLiteral("-"), "buttonPrevProjector", current);
    buttonPrevProjector->setAccessibleName(QStringLiteral("Previous projector"));
    buttonCurrentProjector = makeButton(QStringLiteral("1"), "buttonCurrentProjector", current);
    buttonCurrentProjector->setAccessibleName(QStringLiteral("Current projector"));
    buttonNextProjector = makeButton(QStringLiteral("+"), "buttonNextProjector", current);
    buttonNextProjector->setAccessibleName(QStringLiteral("Next projector"));
    for (QPushButton *b : {buttonPrevProjector, buttonCurrentProjector, buttonNextProjector})
        currentLayout->addWidget(b);
    left->addWidget(current);
    connect(buttonPrevProjector, &QPushButton::clicked, this,
            [this] { buttonPrevProjector_Click(); });
    connect(buttonNextProjector, &QPushButton::clicked, this,
            [this] { buttonNextProjector_Click(); });

    auto *borders = new QGroupBox(QStringLiteral("Screen Space Borders"), panel);
    borders->setObjectName(QStringLiteral("groupBoxScreenSpaceBorders"));
    auto *grid = new QGridLayout(borders);
    struct OffsetButton {
        QPushButton **button;
        const char *name;
        QString glyph;
        QString accessible;
        int side;
        int step;
        int row, col;
    };
    const OffsetButton buttons[] = {
        {&repeatButtonOffsetTopInc, "repeatButtonOffsetTopInc", QStringLiteral("\u25BC"),
         QStringLiteral("Top border down"), 1, +1, 0, 2},
        {&repeatButtonOffsetTopDec, "repeatButtonOffsetTopDec", QStringLiteral("\u25B2"),
         QStringLiteral("Top border up"), 1, -1, 0, 1},
        {&repeatButtonOffsetLeftDec, "repeatButtonOffsetLeftDec", QStringLiteral("\u25C0"),
         QStringLiteral("Left border left"), 0, -1, 1, 0},
        {&repeatButtonOffsetLeftInc, "repeatButtonOffsetLeftInc", QStringLiteral("\u25B6"),
         QStringLiteral("Left border right"), 0, +1, 2, 0},
        {&repeatButtonOffsetRightInc, "repeatButtonOffsetRightInc", QStringLiteral("\u25C0"),
         QStringLiteral("Right border left"), 2, +1, 1, 3},
        {&repeatButtonOffsetRightDec, "repeatButtonOffsetRightDec", QStringLiteral("\u25B6"),
         QStringLiteral("Right border right"), 2, -1, 2, 3},
        {&repeatButtonOffsetButtomInc, "repeatButtonOffsetButtomInc", QStringLiteral("\u25B2"),
         QStringLiteral("Bottom border up"), 3, +1, 3, 1},
        {&repeatButtonOffsetButtomDec, "repeatButtonOffsetButtomDec", QStringLiteral("\u25BC"),
         QStringLiteral("Bottom border down"), 3, -1, 3, 2},
    };
    for (const OffsetButton &b : buttons) {
        *b.button = makeRepeatButton(b.glyph, b.name, b.accessible, borders);
        grid->addWidget(*b.button, b.row, b.col);
        const int side = b.side, step = b.step;
        connect(*b.button, &QPushButton::clicked, this,
                [this, side, step] { offsetButton_Click(side, step); });
    }
    left->addWidget(borders);

    buttonShowAllProjectors =
        makeButton(QStringLiteral("Show All"), "buttonShowAllProjectors", panel);
    connect(buttonShowAllProjectors, &QPushButton::clicked, this,
            [this] { buttonShowAllProjectors_Click(); });
    left->addWidget(buttonShowAllProjectors);
    left->addStretch(1);
    layout->addLayout(left);

    auto *information = new QGroupBox(QStringLiteral("Projector Information"), panel);
    information->setObjectName(QStringLiteral("groupBoxProjectorInformation"));
    auto *infoLayout = new QVBoxLayout(information);
    textBoxProjectorInformation = new QTextEdit(information);
    textBoxProjectorInformation->setObjectName(QStringLiteral("textBoxProjectorInformation"));
    textBoxProjectorInformation->setReadOnly(true);
    infoLayout->addWidget(textBoxProjectorInformation);
    layout->addWidget(information, 1);
    return panel;
}

QWidget *NewCalibrationWindow::buildRecordingPanel()
{
    auto *panel = new QGroupBox(QStringLiteral("Image Recording"), this);
    panel->setObjectName(QStringLiteral("panelImageRecording"));
    auto *layout = new QVBoxLayout(panel);

    groupBoxAutomaticRecording = new QGroupBox(QStringLiteral("Automatic Image Recording"), panel);
    groupBoxAutomaticRecording->setObjectName(QStringLiteral("groupBoxAutomaticRecording"));
    auto *automatic = new QHBoxLayout(groupBoxAutomaticRecording);
    buttonAutomaticRecording = makeButton(QStringLiteral("Automatic Recording "),
                                          "buttonAutomaticRecording", groupBoxAutomaticRecording);
    buttonImageRecordingAssistant =
        makeButton(QStringLiteral("Image Recording Assistant"), "buttonImageRecordingAssistant",
                   groupBoxAutomaticRecording);
    checkBoxGeometryCalibration =
        new QCheckBox(QStringLiteral("Geometry Calibration"), groupBoxAutomaticRecording);
    checkBoxGeometryCalibration->setObjectName(QStringLiteral("checkBoxGeometryCalibration"));
    checkBoxGeometryCalibration->setChecked(true);
    checkBoxGeometryCalibration->setEnabled(false);
    automatic->addWidget(buttonAutomaticRecording);
    automatic->addWidget(buttonImageRecordingAssistant);
    automatic->addWidget(checkBoxGeometryCalibration);
    layout->addWidget(groupBoxAutomaticRecording);
    connect(buttonAutomaticRecording, &QPushButton::clicked, this,
            [this] { buttonAutomaticRecording_Click(); });
    connect(buttonImageRecordingAssistant, &QPushButton::clicked, this,
            [this] { buttonImageRecordingAssistant_Click(); });

    groupBoxManualRecording = new QGroupBox(
        QStringLiteral("Manual Image Recording Mode (Geometry Calibration only)"), panel);
    groupBoxManualRecording->setObjectName(QStringLiteral("groupBoxManualRecording"));
    auto *manual = new QGridLayout(groupBoxManualRecording);
    buttonManualRecording = makeButton(QStringLiteral("Manual Recording"), "buttonManualRecording",
                                       groupBoxManualRecording);
    buttonResetManualRecording =
        makeButton(QStringLiteral("Reset"), "buttonResetManualRecording", groupBoxManualRecording);
    buttonNextPattern =
        makeButton(QStringLiteral("Next Pattern"), "buttonNextPattern", groupBoxManualRecording);
    buttonPreviousPattern = makeButton(QStringLiteral("Previous Pattern"), "buttonPreviousPattern",
                                       groupBoxManualRecording);
    buttonAddPhoto =
        makeButton(QStringLiteral("Add Photo"), "buttonAddPhoto", groupBoxManualRecording);
    buttonRemovePhoto =
        makeButton(QStringLiteral("Remove Photo"), "buttonRemovePhoto", groupBoxManualRecording);
    listBoxPhotos = new QListWidget(groupBoxManualRecording);
    listBoxPhotos->setObjectName(QStringLiteral("listBoxPhotos"));
    manual->addWidget(buttonManualRecording, 0, 0);
    manual->addWidget(buttonResetManualRecording, 1, 0);
    manual->addWidget(buttonPreviousPattern, 2, 0);
    manual->addWidget(buttonNextPattern, 3, 0);
    manual->addWidget(buttonAddPhoto, 4, 0);
    manual->addWidget(buttonRemovePhoto, 5, 0);
    manual->addWidget(listBoxPhotos, 0, 1, 7, 1);
    manual->setRowStretch(6, 1);
    manual->setColumnStretch(1, 1);
    layout->addWidget(groupBoxManualRecording, 1);
    for (QPushButton *b : {buttonNextPattern, buttonPreviousPattern, buttonAddPhoto,
                           buttonRemovePhoto, buttonResetManualRecording})
        updateButton(b, -1);
    connect(buttonManualRecording, &QPushButton::clicked, this,
            [this] { buttonManualRecording_Click(); });
    connect(buttonResetManualRecording, &QPushButton::clicked, this,
            [this] { buttonResetManualRecording_Click(); });
    connect(buttonNextPattern, &QPushButton::clicked, this, [this] { buttonNextPattern_Click(); });
    connect(buttonPreviousPattern, &QPushButton::clicked, this,
            [this] { buttonPreviousPattern_Click(); });
    connect(buttonAddPhoto, &QPushButton::clicked, this, [this] { buttonAddPhoto_Click(); });
    connect(buttonRemovePhoto, &QPushButton::clicked, this, [this] { buttonRemovePhoto_Click(); });
    connect(listBoxPhotos, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            updateButton(buttonRemovePhoto, 0);
    });
    return panel;
}

QWidget *NewCalibrationWindow::buildComputationPanel()
{
    auto *panel = new QGroupBox(QStringLiteral("Computation of Calibration"), this);
    panel->setObjectName(QStringLiteral("panelComputation"));
    auto *layout = new QVBoxLayout(panel);
    buttonstartcomputation =
        makeButton(QStringLiteral("Start Computation"), "buttonstartcomputation", panel);
    buttonstartcomputation->setMinimumHeight(64);
    layout->addWidget(buttonstartcomputation);
    progressBarComputation = new QProgressBar(panel);
    progressBarComputation->setObjectName(QStringLiteral("progressBarComputation"));
    progressBarComputation->setRange(0, 100);
    progressBarComputation->setValue(0);
    progressBarComputation->setMinimumHeight(32);
    layout->addWidget(progressBarComputation);
    labelCalibrationFailed = new QLabel(QStringLiteral("Calibration   F A I L E D"), panel);
    labelCalibrationFailed->setObjectName(QStringLiteral("labelCalibrationFailed"));
    labelCalibrationFailed->setAlignment(Qt::AlignCenter);
    labelCalibrationFailed->setStyleSheet(
        QStringLiteral("QLabel { color: white; background-color: red; font-weight: bold; }"));
    labelCalibrationFailed->setMinimumHeight(kTouchHeight);
    labelCalibrationFailed->hide();
    layout->addWidget(labelCalibrationFailed);

    groupBoxStorage = new QGroupBox(QStringLiteral("Storage of Calibration Data"), panel);
    groupBoxStorage->setObjectName(QStringLiteral("groupBoxStorage"));
    auto *storage = new QHBoxLayout(groupBoxStorage);
    textBoxCalibrationName = new QLineEdit(groupBoxStorage);
    textBoxCalibrationName->setObjectName(QStringLiteral("textBoxCalibrationName"));
    textBoxCalibrationName->setMaxLength(120);
    textBoxCalibrationName->setMinimumHeight(kTouchHeight);
    buttonSaveNewCalibration = makeButton(QStringLiteral("Save new Calibration"),
                                          "buttonSaveNewCalibration", groupBoxStorage);
    storage->addWidget(textBoxCalibrationName, 1);
    storage->addWidget(buttonSaveNewCalibration);
    layout->addWidget(groupBoxStorage);
    layout->addStretch(1);
    groupBoxStorage->setEnabled(false);
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);

    connect(buttonstartcomputation, &QPushButton::clicked, this,
            [this] { buttonstartcomputation_Click(); });
    connect(buttonSaveNewCalibration, &QPushButton::clicked, this,
            [this] { buttonSaveNewCalibration_Click(); });
    return panel;
}

// ---------------------------------------------------------------------------
// Main buttons, steps and modes
// ---------------------------------------------------------------------------

void NewCalibrationWindow::updateMainButtons(int camera, int projectors, int autoCalibration,
                                             int calibration, int back, int cancel, int next)
{
    updateButton(buttonCamera, camera);
    updateButton(buttonProjectors, projectors);
    updateButton(buttonAutoCalibration, autoCalibration);
    updateButton(buttonCalibration, calibration);
    updateButton(buttonBack, back);
    updateButton(buttonCancel, cancel);
    updateButton(buttonNextFinish, next);
}

void NewCalibrationWindow::updateMainPanels(Step step)
{
    if (step_ != Step::None && step_ != step)
        leaveStep(step_);
    const Step previous = step_;
    step_ = step;
    for (QWidget *panel : {panelCamera, panelProjectors, panelImageRecording,
                           static_cast<QWidget *>(panelWallCorners), panelComputation})
        panel->hide();
    QWidget *shown = nullptr;
    switch (step) {
    case Step::Camera:
        shown = panelCamera;
        break;
    case Step::Projector:
        shown = panelProjectors;
        break;
    case Step::Recording:
        shown = panelImageRecording;
        break;
    case Step::Corner:
        shown = panelWallCorners;
        break;
    case Step::Computation:
        shown = panelComputation;
        break;
    case Step::None:
        break;
    }
    if (shown)
        shown->show(); // the corner panel enters its step on being shown
    if (step != previous || step == Step::Camera)
        enterStep(step);
}

void NewCalibrationWindow::enterStep(Step step)
{
    switch (step) {
    case Step::Camera:
        enterCameraStep();
        break;
    case Step::Projector:
        enterProjectorStep();
        break;
    case Step::Recording:
        enterRecordingStep();
        break;
    case Step::Computation:
        panelComputationVisibilityChanged();
        break;
    case Step::Corner:
    case Step::None:
        break;
    }
}

void NewCalibrationWindow::leaveStep(Step step)
{
    switch (step) {
    case Step::Camera:
        leaveCameraStep();
        break;
    case Step::Projector:
        leaveProjectorStep();
        break;
    case Step::Recording:
        SwitchToCalibratedViewMode(aconf);
        break;
    case Step::Corner:
        panelWallCorners->hide(); // stores the corners
        break;
    case Step::Computation:
    case Step::None:
        break;
    }
}

void NewCalibrationWindow::buttonCamera_Click()
{
    if (workerRunning_ || step_ == Step::Camera)
        return;
    updateMainButtons(1, 0, 0, 0, 1, -1, 0);
    updateMainPanels(Step::Camera);
}

void NewCalibrationWindow::buttonProjectors_Click()
{
    if (workerRunning_ || step_ == Step::Projector)
        return;
    updateMainButtons(0, 1, 0, 0, 0, -1, 0);
    updateMainPanels(Step::Projector);
}

void NewCalibrationWindow::buttonAutoCalibration_Click()
{
    if (workerRunning_)
        return;
    assistantIsEnnabled = false;
    updateButton(buttonAddPhoto, -1);
    updateButton(buttonImageRecordingAssistant, -1);
    updateButton(buttonAutomaticRecording, -1);
    updateMainButtons(-1, -1, 1, -1, 0, 0, -1);
    updateMainPanels(Step::Recording);
}

void NewCalibrationWindow::buttonCalibration_Click()
{
    if (workerRunning_)
        return;
    assistantIsEnnabled = true;
    updateMainButtons(-1, -1, -1, 1, 0, 0, -1);
    updateMainPanels(Step::Recording);
}

void NewCalibrationWindow::buttonBack_Click()
{
    if (workerRunning_)
        return;
    // The current step is left as usual (the setup steps save), then the window closes.
    updateMainButtons(1, 0, 0, 0, 0, 0, -1);
    if (step_ != Step::None)
        leaveStep(step_);
    step_ = Step::None;
    close();
}

void NewCalibrationWindow::buttonCancel_Click()
{
    if (workerRunning_)
        return;
    if (assistantIsEnnabled &&
        showDialog(QStringLiteral("Abort the calibration process?"), QStringLiteral("Cancel"),
                   DialogButtons::YesNo, DialogIcon::Question) != DialogResult::Yes)
        return;
    cancelFired = true;
    close();
}

void NewCalibrationWindow::buttonNextFinish_Click()
{
    if (workerRunning_)
        return;
    switch (step_) {
    case Step::Camera:
        buttonProjectors_Click();
        break;
    case Step::Projector:
        buttonCalibration_Click();
        break;
    case Step::Recording:
        updateMainPanels(Step::Corner);
        break;
    case Step::Corner:
        updateMainPanels(Step::Computation);
        break;
    case Step::Computation:
        SwitchToCalibratedViewMode(aconf);
        close();
        break;
    case Step::None:
        crWarning("CalibWindow::buttonNextFinish_Click: no panel visible --> enable Camera panel");
        buttonCamera_Click();
        break;
    }
}

// ---------------------------------------------------------------------------
// Corner step host
// ---------------------------------------------------------------------------

int NewCalibrationWindow::manualPhotoListCount() const
{
    return listBoxPhotos->count();
}

void NewCalibrationWindow::showSystemMessage(const QString &text)
{
    textBoxSystemMessage->setText(text);
}

void NewCalibrationWindow::setNextStepText(const QString &text)
{
    buttonNextFinish->setText(text);
}

void NewCalibrationWindow::setNextStepEnabled(bool enabled)
{
    updateButton(buttonNextFinish, enabled ? 0 : -1);
    // The automatic mode goes on by itself once the corners are found.
    if (enabled && !assistantIsEnnabled && step_ == Step::Corner &&
        panelWallCorners->numValidWallCorners() == 4 && !cornersAdvancedAutomatically_) {
        cornersAdvancedAutomatically_ = true;
        QTimer::singleShot(100, this, [this] {
            if (!closed_ && step_ == Step::Corner && buttonNextFinish->isEnabled())
                buttonNextFinish_Click();
        });
    }
}

void NewCalibrationWindow::returnToImageRecording()
{
    // Deferred: the corner panel calls this while it is being shown.
    QTimer::singleShot(0, this, [this] {
        if (!closed_)
            updateMainPanels(Step::Recording);
    });
}

void NewCalibrationWindow::storeWallCorners(const CornerStepPanel &panel)
{
    UpdateAlignmentBlock(aconf, panel.wallCorners(), panel.numValidWallCorners(),
                         panel.photo().width(), panel.photo().height());
}

// ---------------------------------------------------------------------------
// Camera step
// ---------------------------------------------------------------------------

void NewCalibrationWindow::enterCameraStep()
{
    cameraPanelWasVisible = true;
    const int count = getCamModelCount();
    if (count < 1 || count > kCameraButtons) {
        showDialog(QStringLiteral("Configuration Error!\n\nInvalid camera configuration!"),
                   QStringLiteral("Configuration Error (Camera count)"), DialogButtons::Ok,
                   DialogIcon::Error);
        close();
        return;
    }
    selectedCameraButton = -1;
    for (int i = 0; i < kCameraButtons; ++i) {
        QPushButton *button = camerabuttons[size_t(i)];
        std::string name;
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
    if (aconf.CamCaptureMode >= 0 && aconf.CamCaptureMode <= 2)
        imageSize_Click(aconf.CamCaptureMode);
    if (aconf.CamQualityMode >= 0 && aconf.CamQualityMode <= 2)
        quality_Click(aconf.CamQualityMode);
    currentResolution = {aconf.CamResolution.size() > 0 ? aconf.CamResolution[0] : 0,
                         aconf.CamResolution.size() > 1 ? aconf.CamResolution[1] : 0};
    showResultingImageSize();
    showSystemMessage(QStringLiteral("Please set up DSLR camera and shoot the test photos."));
}

void NewCalibrationWindow::showResultingImageSize()
{
    labelResultingImageSize->setText(QStringLiteral("Resulting Image Size:\n%1 x %2 Pixels")
                                         .arg(currentResolution[0])
                                         .arg(currentResolution[1]));
}

void NewCalibrationWindow::selectCameraButtons()
{
    for (int i = 0; i < kCameraButtons; ++i) {
        QPushButton *button = camerabuttons[size_t(i)];
        if (button->isEnabled())
            updateButton(button, i == selectedCameraButton ? 1 : 0);
    }
}

void NewCalibrationWindow::cameraButton_Click(int index)
{
    int row = -1;
    if (!getCamIndex(camerabuttons[size_t(index)]->text().toStdString(), row)) {
        showDialog(QStringLiteral("Internal Error!\n\nInvalid camera configuration!"),
                   QStringLiteral("Configuration Error (Camera Index)"), DialogButtons::Ok,
                   DialogIcon::Error);
        close();
        return;
    }
    selectedCameraButton = index;
    selectCameraButtons();
    currentResolution =
        CameraResolution(camerabuttons[size_t(index)]->text().toStdString(), selectedCaptureMode);
    showResultingImageSize();
    UpdateCameraBlock(aconf, {camerabuttons[size_t(index)]->text().toStdString(),
                              selectedCaptureMode, selectedQualityMode});
}

void NewCalibrationWindow::imageSize_Click(int mode)
{
    selectedCaptureMode = mode;
    const QPushButton *chosen[] = {buttonImageSizeLarge, buttonImageSizeMedium,
                                   buttonImageSizeSmall};
    for (QPushButton *b : {buttonImageSizeLarge, buttonImageSizeMedium, buttonImageSizeSmall})
        updateButton(b, b == chosen[mode] ? 1 : 0);
    if (selectedCameraButton >= 0) {
        const std::string model = camerabuttons[size_t(selectedCameraButton)]->text().toStdString();
        currentResolution = CameraResolution(model, mode);
        showResultingImageSize();
        UpdateCameraBlock(aconf, {model, selectedCaptureMode, selectedQualityMode});
    }
}

void NewCalibrationWindow::quality_Click(int mode)
{
    selectedQualityMode = mode;
    const QPushButton *chosen[] = {buttonQualityFine, buttonQualityNormal, buttonQualityBasic};
    for (QPushButton *b : {buttonQualityFine, buttonQualityNormal, buttonQualityBasic})
        updateButton(b, b == chosen[mode] ? 1 : 0);
    if (selectedCameraButton >= 0)
        UpdateCameraBlock(aconf, {camerabuttons[size_t(selectedCameraButton)]->text().toStdString(),
                                  selectedCaptureMode, selectedQualityMode});
}

void NewCalibrationWindow::leaveCameraStep()
{
    if (!cameraPanelWasVisible)
        return;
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

// ---------------------------------------------------------------------------
// Projector step
// ---------------------------------------------------------------------------

void NewCalibrationWindow::enterProjectorStep()
{
    projectorPanelWasVisible = true;
    SwitchToCalibHelperDIRECTMode(aconf);
    ResetAllPatterns(aconf);
    for (int i = 0; i < aconf.numProjs; ++i)
        SendProjectorsPolygon(aconf, i, BorderBars::All, 0);
    buttonCurrentProjector->setText(QString::number(currentProjector + 1));
    updateProjectorInformationGUI();
    showSystemMessage(QStringLiteral(
        "Please adjust the green bars of all projectors to frame the whole screen."));
}

void NewCalibrationWindow::leaveProjectorStep()
{
    if (!projectorPanelWasVisible)
        return;
    if (aconf.writeConfigFile())
        crInfo("Projector Setup: Parameters were saved successfully!");
    else
        showDialog(QStringLiteral("Projector Setup: Save parameters failed!"),
                   QStringLiteral("Error"), DialogButtons::Ok, DialogIcon::Error);
    SwitchToCalibratedViewMode(aconf);
    projectorPanelWasVisible = false;
}

void NewCalibrationWindow::refreshProjectorBars(uint32_t lineMode)
{
    ResetAllPatterns(aconf);
    SendProjectorsPolygon(aconf, currentProjector, lineMode, 0);
}

void NewCalibrationWindow::buttonPrevProjector_Click()
{
    const int count = std::max(aconf.numProjs, 1);
    currentProjector = (currentProjector + count - 1) % count;
    buttonCurrentProjector->setText(QString::number(currentProjector + 1));
    refreshProjectorBars(BorderBars::LeftRight);
    updateProjectorInformationGUI();
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void NewCalibrationWindow::buttonNextProjector_Click()
{
    const int count = std::max(aconf.numProjs, 1);
    currentProjector = (currentProjector + 1) % count;
    buttonCurrentProjector->setText(QString::number(currentProjector + 1));
    refreshProjectorBars(BorderBars::LeftRight);
    updateProjectorInformationGUI();
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void NewCalibrationWindow::buttonShowAllProjectors_Click()
{
    showallpressed = !showallpressed;
    ResetAllPatterns(aconf);
    if (showallpressed) {
        for (int i = 0; i < aconf.numProjs; ++i)
            SendProjectorsPolygon(aconf, i, BorderBars::All, 0);
    } else {
        SendProjectorsPolygon(aconf, currentProjector, BorderBars::TopBottom, 0);
    }
    update_buttonShowAllProjectors(showallpressed);
}

void NewCalibrationWindow::update_buttonShowAllProjectors(bool state)
{
    const bool wasOn = buttonShowAllProjectors->property("showAllOn").toBool();
    buttonShowAllProjectors->setProperty("showAllOn", state);
    if (state) {
        buttonShowAllProjectors->setFlat(true);
        buttonShowAllProjectors->setAutoFillBackground(true);
        buttonShowAllProjectors->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #404040; color: white; border: none; }"));
    } else {
        buttonShowAllProjectors->setFlat(false);
        buttonShowAllProjectors->setStyleSheet(QString());
        applyButtonLook(buttonShowAllProjectors, ButtonLook::Plain);
        if (wasOn)
            refreshProjectorBars(BorderBars::LeftRight);
    }
}

void NewCalibrationWindow::offsetButton_Click(int side, int step)
{
    const uint32_t lineMode =
        ChangeProjectorOffset(aconf, currentProjector, OffsetSide(side), step);
    SendProjectorsPolygon(aconf, currentProjector, lineMode, 0);
    UpdateProjectorBlock(aconf, currentProjector);
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void NewCalibrationWindow::updateProjectorInformationGUI()
{
    const ProjectorInformation info = ProjectorInformationText(aconf, currentProjector);
    textBoxProjectorInformation->clear();
    QTextCursor cursor(textBoxProjectorInformation->document());
    QTextCharFormat heading;
    heading.setFont(informationFont(11));
    cursor.insertText(info.heading, heading);
    QTextCharFormat body;
    body.setFont(informationFont(9.75));
    cursor.insertText(info.body, body);
}

// ---------------------------------------------------------------------------
// Image recording step
// ---------------------------------------------------------------------------

void NewCalibrationWindow::enterRecordingStep()
{
    setNextStepText(QStringLiteral("Next Step"));
    updateButton(buttonNextFinish, -1);
    if (listBoxPhotos->count() > 0)
        updateButton(buttonRemovePhoto, 0);
    SwitchToCalibHelperDIRECTMode(aconf);
    ClearAllProjectorPatterns(aconf, WHITE);
    patterncnt = -1;
    if (assistantIsEnnabled) {
        showSystemMessage(QStringLiteral("Start the automatic image recording or add %1 images "
                                         "manually.")
                              .arg(photosRequired()));
    } else {
        showSystemMessage(QStringLiteral("System starts the automatic recording of %1 images.")
                              .arg(photosRequired()));
        // After the panel has been drawn.
        QTimer::singleShot(100, this, [this] {
            if (!closed_ && step_ == Step::Recording)
                StartAutomaticRecording();
        });
    }
}

void NewCalibrationWindow::buttonAutomaticRecording_Click()
{
    // The rest of the run is automatic.
    assistantIsEnnabled = false;
    updateButton(buttonAddPhoto, -1);
    updateButton(buttonImageRecordingAssistant, -1);
    updateButton(buttonAutomaticRecording, 2);
    StartAutomaticRecording();
    updateButton(buttonAutomaticRecording, -1);
}

void NewCalibrationWindow::buttonImageRecordingAssistant_Click()
{
    StartAutomaticRecording();
}

void NewCalibrationWindow::StartAutomaticRecording()
{
    if (assistantIsEnnabled)
        updateButton(buttonImageRecordingAssistant, 2);
    groupBoxAutomaticRecording->setEnabled(true);
    groupBoxManualRecording->setEnabled(false);
    updateButton(buttonManualRecording, -1);
    ClearAllProjectorPatterns(aconf, WHITE);
    patterncnt = -1;
    ManualCaptureModeSelected = false;

    if (assistantIsEnnabled)
        showDialog(QStringLiteral(
                       "Instructions:\n   1. Make sure that the camera is set up to sees the whole "
                       "screen! \n   2. Connect the camera via USB to the Tablet PC! \n   3. Power "
                       "on the camera! \n   4. Set up [AF-C] Mode, JPEG Fine, autofocus switch on "
                       "[M/A] position. \n\nPlease note: It may take a minute to establish a "
                       "connection to the camera."),
                   QStringLiteral("Instructuions"), DialogButtons::Ok, DialogIcon::Information);
    repaintNow();

    const PhotoRecording recording = photoRecorder(aconf, photodir, assistantIsEnnabled, this);
    const int required = photosRequired();
    if (recording.cameraError) {
        showSystemMessage(QStringLiteral(
            "Automatic recording of calibration image set failed. Please check the camera."));
        showDialog(QStringLiteral("Camera Error.\n\nPlease check connection between camera and "
                                  "tablet!\n\nCheck cameras batteries!\n\nRestart Automatic "
                                  "Calibration!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
    } else if (recording.cancel) {
        updateButton(buttonNextFinish, -1);
        showSystemMessage(QStringLiteral("The image set is not complete yet - %1 photos required!")
                              .arg(required));
    } else {
        const int files = int(QDir(photodir).entryList(QDir::Files | QDir::Hidden).size());
        if (files == required) {
            updateButton(buttonNextFinish, 0);
            showSystemMessage(QStringLiteral("%1 photos were recorded - The image set is complete. "
                                             "Proceed with next step!")
                                  .arg(files));
            AllPhotosAreCaptured = true;
            updateMainPanels(Step::Corner);
        } else {
            updateButton(buttonNextFinish, -1);
            showSystemMessage(QStringLiteral("The image set is not complete yet - %1 photos "
                                             "required!")
                                  .arg(required));
        }
    }
    if (buttonImageRecordingAssistant->isEnabled())
        updateButton(buttonImageRecordingAssistant, 0);
}

void NewCalibrationWindow::showPattern(int p)
{
    const int P = aconf.numProjs;
    if (p >= 0 && p < 2 * P) {
        SendProjectorsPattern(aconf, p / 2, uint32_t(p % 2) + 1, 0, WHITE);
    } else if (p == 2 * P) {
        for (int i = 0; i < P; ++i)
            SendProjectorsPattern(aconf, i, PatternKind::ColorField, 0, WHITE);
    }
}

void NewCalibrationWindow::buttonManualRecording_Click()
{
    updateButton(buttonManualRecording, 1);
    buttonManualRecording->setEnabled(false);
    ClearAllProjectorPatterns(aconf, WHITE);
    patterncnt = -1;
    ManualCaptureModeSelected = true;
    groupBoxAutomaticRecording->setEnabled(false);
    groupBoxManualRecording->setEnabled(true);
    updateButton(buttonAddPhoto, 0);
    updateButton(buttonResetManualRecording, 0);
    updateButton(buttonPreviousPattern, -1);
    updateButton(buttonNextPattern, 0);
}

void NewCalibrationWindow::buttonNextPattern_Click()
{
    const int P = aconf.numProjs;
    if (patterncnt < 2 * P - 1) {
        ClearAllProjectorPatterns(aconf, WHITE);
        SendProjectorsPattern(aconf, std::max(patterncnt, 0) / 2, PatternKind::None, 0, WHITE);
        ++patterncnt;
        showPattern(patterncnt);
    } else if (patterncnt == 2 * P - 1) {
        showPattern(2 * P);
        patterncnt = 2 * P;
        updateButton(buttonNextPattern, -1);
    }
    updateButton(buttonPreviousPattern, 0);
}

void NewCalibrationWindow::buttonPreviousPattern_Click()
{
    if (patterncnt <= 0)
        return;
    ClearAllProjectorPatterns(aconf, WHITE);
    --patterncnt;
    showPattern(patterncnt);
    updateButton(buttonNextPattern, 0);
    if (patterncnt == 0)
        updateButton(buttonPreviousPattern, -1);
}

void NewCalibrationWindow::buttonResetManualRecording_Click()
{
    listBoxPhotos->clear();
    updateButton(buttonRemovePhoto, -1);
    ClearAllProjectorPatterns(aconf, WHITE);
    patterncnt = -1;
    updateButton(buttonPreviousPattern, -1);
    updateButton(buttonNextPattern, 0);
    // The photo set follows the emptied list: nothing stale reaches the corner step.
    manualListChanged();
}

void NewCalibrationWindow::manualListChanged()
{
    const int required = photosRequired();
    for (int i = 0; i < required; ++i)
        images[i] = i < listBoxPhotos->count() ? listBoxPhotos->item(i)->text() : QString();
    const int missing = required - listBoxPhotos->count();
    if (missing > 0) {
        updateButton(buttonNextFinish, -1);
        updateButton(buttonAddPhoto, 0);
        showSystemMessage(
            QStringLiteral("Please complete data set by adding %1 more photos!").arg(missing));
    } else {
        showSystemMessage(QStringLiteral("The data set is complete. Please make next step."));
        updateButton(buttonNextFinish, 0);
        updateButton(buttonAddPhoto, -1);
        updateButton(buttonPreviousPattern, -1);
        updateButton(buttonNextPattern, -1);
    }
}

void NewCalibrationWindow::buttonAddPhoto_Click()
{
    const QStringList chosen = choosePhotoFiles ? choosePhotoFiles() : QStringList();
    if (chosen.isEmpty())
        return;
    const int missing = photosRequired() - listBoxPhotos->count();
    for (int i = 0; i < chosen.size() && i < missing; ++i)
        listBoxPhotos->addItem(chosen[i]);
    manualListChanged();
    if (listBoxPhotos->count() > 0)
        listBoxPhotos->setCurrentRow(listBoxPhotos->count() - 1);
}

void NewCalibrationWindow::buttonRemovePhoto_Click()
{
    const int row = listBoxPhotos->currentRow();
    if (row < 0)
        return;
    delete listBoxPhotos->takeItem(row);
    if (listBoxPhotos->count() < photosRequired()) {
        updateButton(buttonPreviousPattern, patterncnt > 0 ? 0 : -1);
        updateButton(buttonNextPattern, 0);
    }
    manualListChanged();
    if (listBoxPhotos->count() == 0)
        updateButton(buttonRemovePhoto, -1);
}

// ---------------------------------------------------------------------------
// Computation step
// ---------------------------------------------------------------------------

void NewCalibrationWindow::panelComputationVisibilityChanged()
{
    const int required = photosRequired();
    const bool photos =
        (ManualCaptureModeSelected && listBoxPhotos->count() == required) || AllPhotosAreCaptured;
    const bool corners = panelWallCorners->numValidWallCorners() == 4;
    if (corners && photos) {
        updateButton(buttonstartcomputation, 0);
        setNextStepText(QStringLiteral("Finish"));
        if (ComputationOfCalibrationWasSuccessfull) {
            updateButton(buttonSaveNewCalibration, 0);
            updateButton(buttonNextFinish, 0);
        } else {
            updateButton(buttonSaveNewCalibration, -1);
            updateButton(buttonNextFinish, -1);
        }
        SwitchToCalibratedViewMode(aconf);
        timerAutostartCalibrationComputation->start();
        return;
    }
    updateButton(buttonstartcomputation, -1);
    updateButton(buttonSaveNewCalibration, -1);
    const bool cornerPhoto = panelWallCorners->yellowWallPicture &&
                             QFileInfo::exists(*panelWallCorners->yellowWallPicture);
    if (cornerPhoto && !corners) {
        showDialog(QStringLiteral("Please specify the four wall corners first!"),
                   QStringLiteral("Calibration requirements incomplete"), DialogButtons::Ok,
                   DialogIcon::Warning);
        QTimer::singleShot(0, this, [this] {
            if (!closed_)
                updateMainPanels(Step::Corner);
        });
    } else {
        showDialog(QStringLiteral("Please take all calibration photos first!"),
                   QStringLiteral("Calibration requirements incomplete"), DialogButtons::Ok,
                   DialogIcon::Warning);
        QTimer::singleShot(0, this, [this] {
            if (!closed_)
                updateMainPanels(Step::Recording);
        });
    }
}

void NewCalibrationWindow::timerAutostartCalibrationComputation_Tick()
{
    timerAutostartCalibrationComputation->stop();
    if (closed_ || step_ != Step::Computation || computing_)
        return;
    if (assistantIsEnnabled &&
        showDialog(QStringLiteral("Should the system try to compute the new calibration "
                                  "automatically?"),
                   QStringLiteral("Start automatic computation?"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        showSystemMessage(
            QStringLiteral("Ready to start computation of calibration parameters..."));
        return;
    }
    showSystemMessage(
        QStringLiteral("Starting computation of calibration parameters. Please wait"));
    buttonstartcomputation_Click();
}

void NewCalibrationWindow::setProgress(int value)
{
    progressBarComputation->setValue(std::clamp(value, 0, 100));
}

void NewCalibrationWindow::advanceProgress(int by)
{
    setProgress(progressBarComputation->value() + by);
}

void NewCalibrationWindow::buttonstartcomputation_Click()
{
    if (computing_ || workerRunning_ || closed_)
        return;
    computing_ = true;
    updateButton(buttonstartcomputation, 2);
    buttonstartcomputation->setEnabled(false);
    labelCalibrationFailed->hide();
    setProgress(0);
    advanceProgress(1);
    advanceProgress(1);
    updateButton(buttonCancel, -1);
    showSystemMessage(QStringLiteral("Sending calibration data to Doriro Vorudu - Please Wait..."));
    repaintNow();
    computation.calibError = false;

    bool finishedAll = false;
    if (!aconf.connect(CALUTIL, false)) {
        crWarning("buttonstartcomputation_Click: Error connecting to CALUTIL!...");
        computation.calibError = true;
    } else {
        workerRunning_ = true;
        RunWhileProcessingEvents([this] { computation.SendCalibrationData(); }, 1000,
                                 [this] {
                                     if (progressBarComputation->value() < 50)
                                         advanceProgress(1);
                                 });
        workerRunning_ = false;
        if (progressBarComputation->value() < 50)
            setProgress(50);
        updateButton(buttonCancel, 0);

        if (!computation.calibError) {
            // The stage loop: one reply per stage, no time limit; Cancel stays usable.
            int stagesDone = 0;
            for (;;) {
                if (cancelFired || closed_) {
                    aconf.disconnect(CALUTIL);
                    computing_ = false;
                    return;
                }
                if (aconf.check_for_data(CALUTIL)) {
                    uint32_t reply = 0;
                    const StageReply step = aconf.read_U4(CALUTIL, reply)
                                                ? InterpretStageReply(reply, stagesDone)
                                                : FailedStageRead(stagesDone);
                    stagesDone = step.stagesDone;
                    showSystemMessage(step.text);
                    if (step.outcome == StageReply::StageFinished) {
                        advanceProgress(10);
                        continue;
                    }
                    if (step.outcome == StageReply::AllFinished) {
                        advanceProgress(10);
                        finishedAll = true;
                    } else {
                        labelCalibrationFailed->show();
                    }
                    break;
                }
                mySleep(50);
            }
        }

        updateButton(buttonCancel, 0);
        if (finishedAll) {
            updateButton(buttonCancel, -1);
            setProgress(0);
            workerRunning_ = true;
            RunWhileProcessingEvents([this] { computation.ReceiveCalibrationData(); }, 50,
                                     [this] {
                                         if (progressBarComputation->value() < 90)
                                             advanceProgress(1);
                                     });
            workerRunning_ = false;
            setProgress(100);
        } else {
            groupBoxStorage->setEnabled(false);
            computation.calibError = true;
        }
        updateButton(buttonstartcomputation, 0);
        aconf.disconnect(CALUTIL);
    }

    if (!computation.calibError) {
        textBoxCalibrationName->setText(timestring);
        groupBoxStorage->setEnabled(true);
        textBoxCalibrationName->setEnabled(true);
        updateButton(buttonSaveNewCalibration, 0);
        ComputationOfCalibrationWasSuccessfull = true;
        showSystemMessage(QStringLiteral("The new Calibration received successfully!"));
        if (assistantIsEnnabled)
            showDialog(QStringLiteral("The calibration process finished successfully. \n\n  - You "
                                      "may assign a new name to the result now. \n  - Please "
                                      "proceed with 'Save new Calibration'."),
                       QString(), DialogButtons::Ok, DialogIcon::Information);
        else
            timerAutosave->start();
    } else {
        groupBoxStorage->setEnabled(false);
        showDialog(QString::fromLatin1(kCalibrationError), QStringLiteral("Calibration Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    }
    updateButton(buttonstartcomputation, 0);
    computing_ = false;
}

void NewCalibrationWindow::timerAutosave_Tick()
{
    timerAutosave->stop();
    if (closed_)
        return;
    autoFinishIsEnabled = true;
    buttonSaveNewCalibration_Click();
}

void NewCalibrationWindow::buttonSaveNewCalibration_Click()
{
    if (workerRunning_ || computing_ || closed_)
        return;
    const QString name = textBoxCalibrationName->text();
    if (name.isEmpty()) {
        // The renderer needs a name to store the calibration under.
        showDialog(QStringLiteral("Please enter a name for the new calibration."),
                   QStringLiteral("Notification"), DialogButtons::Ok, DialogIcon::Warning);
        autoFinishIsEnabled = false;
        return;
    }
    setProgress(0);
    updateButton(buttonCancel, -1);
    updateButton(buttonSaveNewCalibration, -1);
    computation.calibError = false;
    workerRunning_ = true;
    const std::string nameText = name.toStdString();
    RunWhileProcessingEvents([this, nameText] { computation.SaveCalibrationData(nameText); }, 50,
                             [this] {
                                 if (progressBarComputation->value() < 90)
                                     advanceProgress(1);
                             });
    workerRunning_ = false;
    setProgress(100);
    updateButton(buttonSaveNewCalibration, 0);

    if (!computation.calibError) {
        QString message = QStringLiteral("New calibration was successfully saved.");
        updateButton(buttonCancel, 0);
        setNextStepText(QStringLiteral("Finish"));
        updateButton(buttonNextFinish, 1);
        if (autoFinishIsEnabled) {
            message += QStringLiteral(" The window will close automatically.");
            showSystemMessage(message);
            repaintNow();
            mySleep(200);
            autoFinishIsEnabled = false;
            SwitchToCalibratedViewMode(aconf);
            close();
            return;
        }
        showSystemMessage(message);
    } else {
        showSystemMessage(QStringLiteral("The calibration finished with ERRORs :-("));
        showDialog(QString::fromLatin1(kCalibrationError), QStringLiteral("Calibration Error"),
                   DialogButtons::Ok, DialogIcon::Error);
    }
    autoFinishIsEnabled = false;
}

// ---------------------------------------------------------------------------
// The automatic recording through the photo capture window
// ---------------------------------------------------------------------------

PhotoRecording RecordWithFotoCaptureWindow(panoryx &model, const QString &photodir, bool assisted,
                                           QWidget *parent)
{
    PhotoSelection everyPhoto;
    everyPhoto.fill(true);
    FotoCaptureWindow capture(model, photodir, everyPhoto, assisted, parent);
    PhotoRecording result;
    result.cameraError = capture.cameraError;
    if (capture.cameraError)
        return result;
    capture.timerFocusImageStart->start();
    capture.exec();
    result.cancel = capture.cancel;
    capture.hide();
    return result;
}

void runCalibrationWizard(panoryx &model, QWidget *parent)
{
    NewCalibrationWindow wizard(model, parent);
    wizard.exec();
}

} // namespace Tessary
