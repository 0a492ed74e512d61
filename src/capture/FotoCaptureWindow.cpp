#include "FotoCaptureWindow.h"

#include "ExposureHistogram.h"

#include <ChangeProgress.h>
#include <DialogService.h>
#include <ServiceCommands.h>
#include <TestPatterns.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <stdexcept>

namespace Tessary {

namespace {

constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 780;
constexpr int kTestPhotoNumber = 99;
constexpr int kFullFieldFlag = 13;
constexpr const char *kCameraLog = "Nikon.log";

QString photoName(int number)
{
    return QStringLiteral("%1.jpg").arg(number & 0xFFFF, 8, 10, QLatin1Char('0'));
}

QPushButton *makeButton(const char *name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setMinimumHeight(48);
    return button;
}

QTimer *makeTimer(const char *name, int interval, QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    timer->setSingleShot(true);
    return timer;
}

} // namespace

FotoCaptureWindow::FotoCaptureWindow(panoryx &model, const QString &photodir_,
                                     const PhotoSelection &shootphoto_, bool assistantmode_,
                                     QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      aconf(model), photodir(photodir_), shootphoto(shootphoto_), assistantmode(assistantmode_)
{
    buildControls();
    prepareCamera();
}

FotoCaptureWindow::~FotoCaptureWindow()
{
    if (pRefMod || moduleLoaded_)
        unloadCamera();
}

void FotoCaptureWindow::buildControls()
{
    setObjectName(QStringLiteral("FotoCaptureWindow"));
    setWindowTitle(QStringLiteral("Photo Capture"));
    setWindowIcon(QIcon());
    setModal(true);
    setFixedSize(kWindowWidth, kWindowHeight);

    panelOverallImage = new QScrollArea(this);
    panelOverallImage->setObjectName(QStringLiteral("panelOverallImage"));
    panelOverallImage->setAlignment(Qt::AlignCenter);
    panelOverallImage->setWidgetResizable(false);
    panelOverallImage->setBackgroundRole(QPalette::Dark);
    pictureBoxOverallImage = new QLabel;
    pictureBoxOverallImage->setObjectName(QStringLiteral("pictureBoxOverallImage"));
    pictureBoxOverallImage->setAlignment(Qt::AlignCenter);
    panelOverallImage->setWidget(pictureBoxOverallImage);
    panelOverallImage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelOverallImage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    labelControls = new QLabel(QStringLiteral("Controls"), this);
    labelControls->setObjectName(QStringLiteral("labelControls"));
    QFont bold = labelControls->font();
    bold.setBold(true);
    labelControls->setFont(bold);

    groupBoxShutter = new QGroupBox(QStringLiteral("Shutter"), this);
    groupBoxShutter->setObjectName(QStringLiteral("groupBoxShutter"));
    comboBoxShutter = new QComboBox(groupBoxShutter);
    comboBoxShutter->setObjectName(QStringLiteral("comboBoxShutter"));
    (new QVBoxLayout(groupBoxShutter))->addWidget(comboBoxShutter);
    groupBoxAperture = new QGroupBox(QStringLiteral("Aperture"), this);
    groupBoxAperture->setObjectName(QStringLiteral("groupBoxAperture"));
    comboBoxAperture = new QComboBox(groupBoxAperture);
    comboBoxAperture->setObjectName(QStringLiteral("comboBoxAperture"));
    (new QVBoxLayout(groupBoxAperture))->addWidget(comboBoxAperture);
    for (QComboBox *list : {comboBoxShutter, comboBoxAperture})
        list->setMinimumHeight(44);

    buttonFocusing = makeButton("buttonFocusing", QStringLiteral("Focusing"), this);
    buttonTestPhoto = makeButton("buttonTestPhoto", QStringLiteral("Test Photo"), this);
    buttonTakePhotos = makeButton("buttonTakePhotos", QStringLiteral("Take Photos"), this);
    buttonZoom = makeButton("buttonZoom", QStringLiteral("Zoom"), this);
    buttonCancel = makeButton("buttonCancel", QStringLiteral("Cancel"), this);
    buttonZoom->setEnabled(false);

    pictureBoxHistogramm = new QLabel(this);
    pictureBoxHistogramm->setObjectName(QStringLiteral("pictureBoxHistogramm"));
    pictureBoxHistogramm->setScaledContents(true);
    pictureBoxHistogramm->setFixedSize(256, 180);
    pictureBoxHistogramm->setFrameShape(QFrame::Box);
    pictureBoxHistogramm->setVisible(false);

    panelFocusQuestion = new QFrame(this);
    panelFocusQuestion->setObjectName(QStringLiteral("panelFocusQuestion"));
    panelFocusQuestion->setFrameShape(QFrame::StyledPanel);
    labelFocusQuestion =
        new QLabel(QStringLiteral("Does the image look focussed correctly?"), panelFocusQuestion);
    labelFocusQuestion->setObjectName(QStringLiteral("labelFocusQuestion"));
    labelFocusQuestion->setWordWrap(true);
    labelFocusQuestion->setFont(bold);
    buttonFocusYes = makeButton("buttonFocusYes", QStringLiteral("Yes"), panelFocusQuestion);
    buttonFocusNo = makeButton("buttonFocusNo", QStringLiteral("No"), panelFocusQuestion);
    buttonFocusYes->setEnabled(false);
    buttonFocusNo->setEnabled(false);
    auto *question = new QVBoxLayout(panelFocusQuestion);
    question->addWidget(labelFocusQuestion);
    auto *answers = new QHBoxLayout;
    answers->addWidget(buttonFocusYes);
    answers->addWidget(buttonFocusNo);
    question->addLayout(answers);
    panelFocusQuestion->setVisible(false);

    textBoxStatusImageRecording = new QPlainTextEdit(this);
    textBoxStatusImageRecording->setObjectName(QStringLiteral("textBoxStatusImageRecording"));
    textBoxStatusImageRecording->setReadOnly(true);
    textBoxStatusImageRecording->setFixedHeight(96);
    textBoxStatusImageRecording->setPlainText(
        QStringLiteral("Camera is ready to take the autofocus test image!"));

    progressBarImageRecording = new QProgressBar(this);
    progressBarImageRecording->setObjectName(QStringLiteral("progressBarImageRecording"));
    progressBarImageRecording->setVisible(false);

    auto *side = new QVBoxLayout;
    side->addWidget(labelControls);
    side->addWidget(groupBoxShutter);
    side->addWidget(groupBoxAperture);
    for (QPushButton *button : {buttonFocusing, buttonTestPhoto, buttonTakePhotos, buttonZoom})
        side->addWidget(button);
    side->addWidget(panelFocusQuestion);
    side->addStretch(1);
    side->addWidget(pictureBoxHistogramm, 0, Qt::AlignHCenter);
    side->addWidget(buttonCancel);

    auto *grid = new QGridLayout(this);
    grid->addWidget(panelOverallImage, 0, 0);
    grid->addLayout(side, 0, 1);
    grid->addWidget(textBoxStatusImageRecording, 1, 0, 1, 2);
    grid->addWidget(progressBarImageRecording, 2, 0, 1, 2);
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 270);
    grid->setRowStretch(0, 1);

    timerFocusImageStart = makeTimer("timerFocusImageStart", 100, this);
    timerYellowImageStart = makeTimer("timerYellowImageStart", 100, this);
    timerStartCaputure = makeTimer("timerStartCaputure", 1000, this);

    connect(timerFocusImageStart, &QTimer::timeout, this,
            &FotoCaptureWindow::timerFocusImageStart_Tick);
    connect(timerYellowImageStart, &QTimer::timeout, this,
            &FotoCaptureWindow::timerYellowImageStart_Tick);
    connect(timerStartCaputure, &QTimer::timeout, this,
            &FotoCaptureWindow::timerStartCaputure_Tick);
    connect(buttonFocusing, &QPushButton::clicked, this, &FotoCaptureWindow::buttonFocusing_Click);
    connect(buttonTestPhoto, &QPushButton::clicked, this,
            &FotoCaptureWindow::buttonTestPhoto_Click);
    connect(buttonTakePhotos, &QPushButton::clicked, this,
            &FotoCaptureWindow::buttonTakePhotos_Click);
    connect(buttonCancel, &QPushButton::clicked, this, &FotoCaptureWindow::buttonCancel_Click);
    connect(buttonZoom, &QPushButton::clicked, this, &FotoCaptureWindow::buttonZoom_Click);
    connect(buttonFocusYes, &QPushButton::clicked, this, &FotoCaptureWindow::buttonFocusYes_Click);
    connect(buttonFocusNo, &QPushButton::clicked, this, &FotoCaptureWindow::buttonFocusNo_Click);
    connect(comboBoxShutter, &QComboBox::currentIndexChanged, this,
            &FotoCaptureWindow::comboBoxShutter_SelectedIndexChanged);
    connect(comboBoxAperture, &QComboBox::currentIndexChanged, this,
            &FotoCaptureWindow::comboBoxAperture_SelectedIndexChanged);
}

// ---- Camera preparation and unloading ----

void FotoCaptureWindow::prepareCamera()
{
    std::unique_ptr<ChangeProgress> notice =
        openChangeProgress(QStringLiteral("Initializing Camera ..."));
    notice->StepProgress(1);
    notice->Redraw();
    notice->StepProgressOverTime(15, 100);
    log(QStringLiteral("Initializing Camera ..."));

    SwitchToCalibHelperDIRECTMode(aconf);

    const std::string model = aconf.CamModel;
    crInfo("Modelstr = %s", model.c_str());
    log(QStringLiteral("Model = %1").arg(QString::fromStdString(model)));

    // Fills a list from the camera and selects its current entry (which
    // sets it on the camera through the list's handler).
    auto fillList = [this](QComboBox *list, const std::vector<std::string> &texts, uint32_t current,
                           const char *logFormat) {
        list->blockSignals(true);
        list->clear();
        for (size_t i = 0; i < texts.size(); ++i) {
            list->addItem(QString::fromStdString(texts[i]));
            log(QString::fromLatin1(logFormat).arg(i).arg(QString::fromStdString(texts[i])));
        }
        list->setCurrentIndex(-1);
        list->blockSignals(false);
        if (current < texts.size())
            list->setCurrentIndex(int(current));
    };

    QString failure;
    [&] {
        std::string path;
        if (!Search_Module(path, model)) {
            failure = QStringLiteral("Nikon camera communication module was not found.");
            return;
        }
        const QString qpath = QString::fromStdString(path);
        if (!Load_Module(path)) {
            failure = QStringLiteral("Failed in loading camera driver module %1 .\n").arg(qpath);
            return;
        }
        moduleLoaded_ = true;
        crInfo("Module %s loaded", model.c_str());
        log(QStringLiteral("Module loaded: %1").arg(qpath));
        notice->StepProgressOverTime(15, 100);

        pRefMod = std::make_unique<RefObj>();
        crInfo("Got Object pRefMod.");
        log(QStringLiteral("Got camera object"));
        InitRefObj(pRefMod.get());
        crInfo("Object pRefMod initalized .");
        log(QStringLiteral("Camera module init: OK"));
        // The module's own object lives in the record itself.
        crInfo("Got Object pRefMod->Object.");
        log(QStringLiteral("Got ref object"));

        if (!Command_Open(nullptr, pRefMod.get(), ulModID)) {
            failure = QStringLiteral("Camera driver module object can't be opened.");
            return;
        }
        notice->StepProgressOverTime(20, 100);

        uint32_t capabilities = 0;
        if (!EnumCapabilities(pRefMod.get(), &capabilities)) {
            failure = QStringLiteral("Failed in enumeration of camera capabilities.");
            return;
        }
        crInfo("Got Capabilities.");
        log(QStringLiteral("Got capabilities: %1").arg(capabilities));
        notice->StepProgressOverTime(10, 100);

        if (!SetProc(pRefMod.get())) {
            failure = QStringLiteral("Failed in setting a call back function.");
            return;
        }
        crInfo("Set Callback function.");
        log(QStringLiteral("Callback function set"));
        notice->StepProgressOverTime(10, 100);

        if (!SelectSource(pRefMod.get(), 1, &ulSrcID)) {
            failure = QStringLiteral("Could not select source camera.");
            return;
        }
        notice->StepProgressOverTime(10, 100);

        std::vector<std::string> texts;
        uint32_t current = 0, count = 0;
        if (!GetShutterSpeed(pRefMod.get(), ulSrcID, &current, &texts, &count)) {
            failure = QStringLiteral("Could not read shutter values from camera.");
            return;
        }
        crInfo("Got shutter speeds.");
        log(QStringLiteral("Got shutter speeds: count %1").arg(count));
        fillList(comboBoxShutter, texts, current, "Shutter speed %1: %2");
        notice->StepProgressOverTime(10, 100);

        texts.clear();
        if (!GetAperture(pRefMod.get(), ulSrcID, &current, &texts, &count)) {
            failure = QStringLiteral("Could not read aperture values from camera.");
            return;
        }
        crInfo("Got Aperture values.");
        log(QStringLiteral("Got aperture values: count %1").arg(count));
        fillList(comboBoxAperture, texts, current, "Aperture %1: %2");
        cameraError = false;
    }();

    if (!failure.isEmpty()) {
        setStatus(failure);
        log(failure);
        unloadCamera();
        log(QStringLiteral("Aborting..."));
        notice->SetError();
        mySleep(3000);
        notice.reset();
        closeWindow();
        return;
    }
    mySleep(50);
    notice.reset();
    log(QStringLiteral("Finished successfuly."));
}

void FotoCaptureWindow::unloadCamera()
{
    crWarning("Try to unload Nikon module...");
    if (pRefMod) {
        Close_Module(pRefMod.get());
        pRefMod.reset();
    }
    if (moduleLoaded_) {
        Unload_Module();
        moduleLoaded_ = false;
    }
    crWarning("Nikon Module was unloaded.");
}

void FotoCaptureWindow::closeWindow()
{
    if (closed_)
        return;
    done(QDialog::Rejected);
}

void FotoCaptureWindow::reject()
{
    // Escape or the window manager: the user breaks the recording off.
    if (!closed_)
        cancel = true;
    QDialog::reject();
}

void FotoCaptureWindow::done(int result)
{
    if (!closed_) {
        closed_ = true;
        timerFocusImageStart->stop();
        timerYellowImageStart->stop();
        timerStartCaputure->stop();
        unloadCamera();
    }
    QDialog::done(result);
}

// ---- Window behaviour ----

void FotoCaptureWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!pin_.pinned())
        pin_.pin(pos());
    refitPhoto();
}

void FotoCaptureWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it opened: a drag by the title bar is undone.
    pin_.holdPlace(this);
}

void FotoCaptureWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    refitPhoto();
}

// ---- Small pieces ----

void FotoCaptureWindow::log(const QString &text) const
{
    WriteLogfile(QString::fromLatin1(kCameraLog), text);
}

void FotoCaptureWindow::setStatus(const QString &text)
{
    textBoxStatusImageRecording->setPlainText(text);
}

void FotoCaptureWindow::setControlsEnabled(bool enabled)
{
    for (QWidget *control : std::initializer_list<QWidget *>{
             buttonTakePhotos, buttonFocusing, buttonTestPhoto, comboBoxAperture, comboBoxShutter})
        control->setEnabled(enabled);
}

void FotoCaptureWindow::advanceProgress()
{
    const int next = progressBarImageRecording->value() + 1;
    progressBarImageRecording->setValue(std::min(next, progressBarImageRecording->maximum()));
}

void FotoCaptureWindow::everyProjector(uint32_t kind, int32_t color)
{
    for (int32_t i = 0; i < aconf.numProjs; ++i)
        SendProjectorsPattern(aconf, i, kind, 0, PatternColors(color));
}

void FotoCaptureWindow::Calview_Flush()
{
    aconf.send_U4(CALVIEW, CalviewCommand::Flush);
    uint32_t answer = 0;
    if (!aconf.read_U4(CALVIEW, answer))
        crWarning("Error flushing CALVIEW (command 20): no answer");
    else if (int32_t(answer) > 0)
        crWarning("Error flushing CALVIEW (command 20): answer = %d", int32_t(answer));
}

QString FotoCaptureWindow::expectedPhotoFile() const
{
    return QDir(QString::fromStdString(g_photopath)).filePath(photoName(g_startindex));
}

void FotoCaptureWindow::removeFile(const QString &path) const
{
    if (QFile::exists(path))
        QFile::remove(path);
}

FotoCaptureWindow::Shot FotoCaptureWindow::shoot()
{
    // A closed window has no camera any more.
    if (closed_ || !pRefMod)
        return Shot::Skipped;
    Calview_Flush();
    if (!capture(pRefMod.get(), ulSrcID))
        return Shot::CameraFailed;
    if (!QFile::exists(expectedPhotoFile()))
        return Shot::NoFile;
    return Shot::Taken;
}

// ---- Showing photos ----

void FotoCaptureWindow::showPhoto(const QImage &photo)
{
    shownPhoto_ = photo;
    refitPhoto();
}

void FotoCaptureWindow::refitPhoto()
{
    if (shownPhoto_.isNull()) {
        pictureBoxOverallImage->clear();
        pictureBoxOverallImage->resize(panelOverallImage->viewport()->size());
        return;
    }
    if (zoomenabled) {
        pictureBoxOverallImage->setPixmap(QPixmap::fromImage(shownPhoto_));
        pictureBoxOverallImage->resize(shownPhoto_.size());
        return;
    }
    const QSize area = panelOverallImage->viewport()->size();
    const QImage fitted =
        shownPhoto_.size().width() > area.width() || shownPhoto_.size().height() > area.height()
            ? shownPhoto_.scaled(area, Qt::KeepAspectRatio, Qt::SmoothTransformation)
            : shownPhoto_;
    pictureBoxOverallImage->setPixmap(QPixmap::fromImage(fitted));
    pictureBoxOverallImage->resize(area);
}

bool FotoCaptureWindow::showPhotoFile(const QString &path)
{
    QImage photo = loadPhoto(path, panelOverallImage->viewport()->size());
    showPhoto(photo);
    return !photo.isNull();
}

void FotoCaptureWindow::setZoom(bool on)
{
    zoomenabled = on;
    const Qt::ScrollBarPolicy policy = on ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    panelOverallImage->setHorizontalScrollBarPolicy(policy);
    panelOverallImage->setVerticalScrollBarPolicy(policy);
    applyButtonLook(buttonZoom, on ? ButtonLook::Highlighted : ButtonLook::Plain);
    refitPhoto();
}

// ---- List selection ----

void FotoCaptureWindow::comboBoxShutter_SelectedIndexChanged(int index)
{
    if (index >= 0 && pRefMod)
        SetShutterSpeed(pRefMod.get(), ulSrcID, uint32_t(index) + 1);
}

void FotoCaptureWindow::comboBoxAperture_SelectedIndexChanged(int index)
{
    if (index >= 0 && pRefMod)
        SetAperture(pRefMod.get(), ulSrcID, uint32_t(index) + 1);
}

// ---- Focusing ----

void FotoCaptureWindow::timerFocusImageStart_Tick()
{
    timerFocusImageStart->stop();
    if (closed_)
        return;
    if (assistantmode &&
        showDialog(QStringLiteral("Should the system try to focus the camera automatically?"),
                   QStringLiteral("Automatic Foucs Start"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        setControlsEnabled(true);
        return;
    }
    applyButtonLook(buttonFocusing, ButtonLook::Highlighted);
    autofocusmode = true;
    focusStep();
}

void FotoCaptureWindow::buttonFocusing_Click()
{
    focusStep();
}

void FotoCaptureWindow::buttonFocusYes_Click()
{
    focusOKbuttonState = 1;
}

void FotoCaptureWindow::buttonFocusNo_Click()
{
    focusOKbuttonState = 0;
}

void FotoCaptureWindow::buttonZoom_Click()
{
    setZoom(!zoomenabled);
}

void FotoCaptureWindow::focusStep()
{
    setControlsEnabled(false);
    setStatus(QStringLiteral("System is trying to autofocus the camera and take a preview image."));
    panelFocusQuestion->setVisible(true);
    QCoreApplication::processEvents();

    SetAFcPriority(pRefMod.get(), ulSrcID, 2);
    SetAFsPriority(pRefMod.get(), ulSrcID, 2);
    everyProjector(PatternKind::Focus, WHITE);
    Calview_Flush();

    bool focused = false;
    for (;;) {
        // Focus once and keep what was found: manual focus from here on.
        focus(pRefMod.get(), ulSrcID);
        SetLockFocus(pRefMod.get(), ulSrcID, 1);
        SetFocusMode(pRefMod.get(), ulSrcID, 0);
        showfocusimage = 1;
        g_photopath = ".";
        g_startindex = kTestPhotoNumber;

        QImage photo;
        for (;;) {
            removeFile(expectedPhotoFile());
            const Shot shot = shoot();
            if (shot == Shot::Skipped)
                return;
            if (shot == Shot::CameraFailed) {
                ClearAllProjectorPatterns(aconf, YELLOW);
                showDialog(QStringLiteral("System did not receive a valid test photo.\n\nPlease "
                                          "check the camera settings [Image mode JPEG Fine]?\n\n"
                                          "Do you wish to retry?"),
                           QStringLiteral("Check Camera"), DialogButtons::Ok, DialogIcon::Error);
                setStatus(QStringLiteral("Unknown Image Capture Error: Please check the camera!"));
                closeWindow();
                return;
            }
            if (shot == Shot::Taken) {
                photo = loadPhoto(expectedPhotoFile());
                if (!photo.isNull())
                    break;
            }
            const QString missing =
                QStringLiteral("System did not receive a valid focus test photo!");
            setStatus(missing);
            if (showDialog(missing, QStringLiteral("Check Camera"), DialogButtons::YesNo,
                           DialogIcon::Warning) == DialogResult::Yes &&
                !closed_)
                continue;
            setStatus(QStringLiteral(
                "Please check the camera that the set Image Quality is [JPEG Fine]!"));
            ClearAllProjectorPatterns(aconf, YELLOW);
            removeFile(expectedPhotoFile());
            closeWindow();
            return;
        }

        setStatus(QStringLiteral(
            "Focus test photo was taken. Please check that it is focused correctly."));
        applyButtonLook(buttonZoom, zoomenabled ? ButtonLook::Highlighted : ButtonLook::Plain);
        showPhoto(photo);
        photo = QImage();
        QScrollBar *across = panelOverallImage->horizontalScrollBar();
        across->setValue((across->minimum() + across->maximum()) / 2);
        QCoreApplication::processEvents();
        removeFile(expectedPhotoFile());
        setStatus(QStringLiteral("Please check the image: \n\nUse the Zoom button to enlarge the "
                                 "image."));
        for (QPushButton *button : {buttonFocusNo, buttonFocusYes, buttonZoom, buttonCancel})
            button->setEnabled(true);
        focusOKbuttonState = -1;
        while (focusOKbuttonState == -1 && !cancel)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (QPushButton *button : {buttonZoom, buttonFocusNo, buttonFocusYes})
            button->setEnabled(false);

        if (focusOKbuttonState == 1 && !cancel) {
            focused = true;
            break;
        }
        // No, or Cancel, which counts as No.
        if (showDialog(QStringLiteral(
                           "Should the system try to refocus the camera?\n\n If so, please check "
                           "the Autofocus settings of the camera!\n\n  AF Mode must be Continuous "
                           "[AF-C].\n  Lens AF-Switch must be in [A] position.\n  Camera "
                           "AF-Switch mus be in [AF] position.\n\nSystem will retry focussing "
                           "after OK was pressed."),
                       QStringLiteral("Check AF Settings"), DialogButtons::YesNo,
                       DialogIcon::Question) == DialogResult::Yes) {
            // A cancelled window has let its camera go: nothing to refocus.
            if (closed_)
                return;
            continue;
        }
        mySleep(200);
        showDialog(QStringLiteral("Please adjust camera focus manualy NOW and proceed with the "
                                  "test photo."),
                   QStringLiteral("Manual Focus"), DialogButtons::Ok, DialogIcon::Information);
        setStatus(QStringLiteral("Autofocus failed! Please adjust camera focus manualy NOW and "
                                 "proceed with the test photo."));
        mySleep(200);
        autofocusmode = false;
        setControlsEnabled(true);
        break;
    }

    if (focused) {
        autofocusmode = false;
        showDialog(QStringLiteral("Please set AF-Switch at the Lens to the [M] position.\n\nSystem "
                                  "will take an exposure test photo in the next step."),
                   QStringLiteral("Check AF Settings"), DialogButtons::Ok, DialogIcon::Information);
        setStatus(QStringLiteral("System is preparing to take a test photo to check suitable "
                                 "setting of time/aperture."));
        if (!closed_)
            timerYellowImageStart->start();
    }
    ClearAllProjectorPatterns(aconf, YELLOW);
    panelFocusQuestion->setVisible(false);
    setZoom(false);
}

// ---- Exposure test ----

void FotoCaptureWindow::timerYellowImageStart_Tick()
{
    timerYellowImageStart->stop();
    if (closed_)
        return;
    applyButtonLook(buttonTestPhoto, ButtonLook::Highlighted);
    exposureTest();
}

void FotoCaptureWindow::buttonTestPhoto_Click()
{
    exposureTest();
}

void FotoCaptureWindow::exposureTest()
{
    setControlsEnabled(false);
    pictureBoxHistogramm->setVisible(true);
    everyProjector(PatternKind::ColorField, YELLOW);
    g_photopath = ".";
    g_startindex = kTestPhotoNumber;
    setStatus(
        QStringLiteral("System is taking an aperture test photo. Please check the histogram."));
    mySleep(750);
    mySleep(1);

    removeFile(expectedPhotoFile());
    const Shot shot = shoot();
    if (shot == Shot::Skipped)
        return;
    if (shot == Shot::CameraFailed) {
        showDialog(QStringLiteral("Camera Error.\nImage Recording WIndow will be closed.\nCheck "
                                  "connection between camera and tablet!\nCheck cameras "
                                  "batteries!\n Reopen Recording Menu!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
        closeWindow();
        ClearAllProjectorPatterns(aconf, YELLOW);
        return;
    }
    QImage photo;
    if (shot == Shot::Taken)
        photo = loadPhoto(expectedPhotoFile());
    removeFile(expectedPhotoFile());
    if (photo.isNull()) {
        ClearAllProjectorPatterns(aconf, YELLOW);
        setStatus(QStringLiteral("Taking a test photo failed! "));
        return;
    }
    setStatus(
        QStringLiteral("System has taken the aperture test photo. Please check the historgram."));

    GreyHistogram histogram{};
    try {
        histogram = computeHistogram(photo);
    } catch (const std::invalid_argument &error) {
        crWarning("%s", error.what());
    }
    // The histogram is taken from the photo at its own size; the window
    // keeps only the size it shows.
    showPhoto(photo.scaled(panelOverallImage->viewport()->size(), Qt::KeepAspectRatio,
                           Qt::SmoothTransformation));
    photo = QImage();

    const HistogramLevels levels = usedLevels(histogram);
    if (levels.highest >= 0)
        pictureBoxHistogramm->setPixmap(
            QPixmap::fromImage(renderHistorgramBitmap(histogram, levels.lowest, levels.highest)));

    switch (judgeExposure(levels)) {
    case ExposureVerdict::TooDark:
        setStatus(
            QStringLiteral("Image too dark. Increase ISO value or choose longer exposure time!"));
        applyButtonLook(buttonTakePhotos, ButtonLook::Yellow);
        applyButtonLook(buttonTestPhoto, ButtonLook::Yellow);
        setControlsEnabled(true);
        break;
    case ExposureVerdict::Good:
        setStatus(
            QStringLiteral("Image looks good. Please proceed with taking calibration photos."));
        applyButtonLook(buttonTakePhotos, ButtonLook::Highlighted);
        QCoreApplication::processEvents();
        if (!closed_)
            timerStartCaputure->start();
        break;
    case ExposureVerdict::TooBright:
        setStatus(QStringLiteral(
            "Image too bright. Decrease ISO value or choose shorter exposure time!"));
        applyButtonLook(buttonTakePhotos, ButtonLook::Yellow);
        applyButtonLook(buttonTestPhoto, ButtonLook::Yellow);
        setControlsEnabled(true);
        break;
    }
    ClearAllProjectorPatterns(aconf, YELLOW);
}

// ---- The photo set ----

void FotoCaptureWindow::timerStartCaputure_Tick()
{
    timerStartCaputure->stop();
    if (closed_)
        return;
    if (assistantmode &&
        showDialog(QStringLiteral("Test image seems to be okay.\n\nStart automatic capturing of "
                                  "calibration images?"),
                   QStringLiteral("Automatic Capture Process"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        setControlsEnabled(true);
        return;
    }
    applyButtonLook(buttonTestPhoto, ButtonLook::Highlighted);
    takePhotoSet();
}

void FotoCaptureWindow::buttonTakePhotos_Click()
{
    takePhotoSet();
}

void FotoCaptureWindow::takePhotoSet()
{
    const int P = aconf.numProjs;
    const auto flag = [this](int i) {
        return i >= 0 && i < int(shootphoto.size()) && shootphoto[size_t(i)];
    };
    // The line photos of projector i / 2 have the flags 1 .. 12; the
    // full-field flag follows them.
    const auto lineFlag = [&](int i) { return i + 1 < kFullFieldFlag && flag(i + 1); };

    setControlsEnabled(false);
    const bool wasFlat = buttonTakePhotos->isFlat();
    buttonTakePhotos->setFlat(true);
    pictureBoxHistogramm->setVisible(false);
    setZoom(false);
    progressBarImageRecording->setRange(0, (P + 2) * aconf.numPixelprocessors * 2 + 1);
    progressBarImageRecording->setValue(0);
    progressBarImageRecording->setVisible(true);
    advanceProgress();

    setStatus(QStringLiteral("System is going to take the calibration photos. PLEASE DO NOT TOUCH "
                             "THE CAMERA!"));
    mySleep(50);
    QCoreApplication::processEvents();

    // Numbers already taken would move the new photos to higher numbers.
    const QDir folder(photodir);
    for (int i = 0; i <= 2 * P; ++i)
        if (i == 0 ? flag(0) : lineFlag(i - 1))
            removeFile(folder.filePath(photoName(i)));
    if (flag(kFullFieldFlag))
        removeFile(folder.filePath(photoName(2 * P + 1)));

    advanceProgress();
    setStatus(QStringLiteral("Recording black image on Pixelprocessor %1").arg(1));
    mySleep(50);
    QCoreApplication::processEvents();
    g_photopath = photodir.toStdString();

    photoCount_ = 0;
    int missingNumber = -1;
    bool cameraFailed = false;
    // One shot of the set: false ends the set.
    const auto take = [&](int number, bool keep) {
        g_startindex = number;
        const Shot shot = shoot();
        switch (shot) {
        case Shot::Skipped:
            return false;
        case Shot::CameraFailed:
            cameraFailed = true;
            return false;
        case Shot::NoFile:
            missingNumber = number;
            return false;
        case Shot::Taken:
            break;
        }
        ++photoCount_;
        const QString file = expectedPhotoFile();
        showPhotoFile(file);
        if (!keep)
            removeFile(file);
        return true;
    };

    bool going = true;
    if (flag(0) && !cancel) {
        ClearAllProjectorPatterns(aconf, YELLOW);
        going = take(0, true);
        if (going) {
            QCoreApplication::processEvents();
            mySleep(50);
        }
    }
    for (int i = 0; going && i < 2 * P; ++i) {
        if (!lineFlag(i) || cancel)
            continue;
        advanceProgress();
        setStatus(QStringLiteral("Recording calibration image %1 of projector %2 on "
                                 "Pixelprocessor %3")
                      .arg(i % 2 + 1)
                      .arg(i / 2 + 1)
                      .arg(1));
        ClearAllProjectorPatterns(aconf, YELLOW);
        SendProjectorsPattern(aconf, i / 2, uint32_t(i % 2 + 1), 0, YELLOW);
        going = take(i + 1, true);
        if (going) {
            QCoreApplication::processEvents();
            mySleep(50);
        }
    }
    if (going && flag(kFullFieldFlag) && !cancel) {
        advanceProgress();
        setStatus(QStringLiteral("Recording Yellow Image of Pixelprocessor %1").arg(1));
        mySleep(50);
        QCoreApplication::processEvents();
        everyProjector(PatternKind::ColorField, YELLOW);
        going = take(2 * P + 1, true);
        if (going) {
            QCoreApplication::processEvents();
            mySleep(50);
        }
        if (going && !cancel) {
            advanceProgress();
            setStatus(QStringLiteral("Recording Magenta Image of Pixelprocessor %1").arg(1));
            mySleep(50);
            QCoreApplication::processEvents();
            everyProjector(PatternKind::ColorField, MAGENTA);
            going = take(2 * P + 2, false);
            if (going) {
                mySleep(50);
                QCoreApplication::processEvents();
            }
        }
        if (going && !cancel) {
            advanceProgress();
            setStatus(QStringLiteral("Recording Cyan Image of Pixelprocessor %1").arg(1));
            everyProjector(PatternKind::ColorField, CYAN);
            going = take(2 * P + 3, false);
        }
        if (going) {
            mySleep(50);
            QCoreApplication::processEvents();
            ClearAllProjectorPatterns(aconf, YELLOW);
        }
    }

    if (cameraFailed) {
        showDialog(QStringLiteral("Camera Error.\nImage recording Window will be closed!\nCheck "
                                  "connection between camera and tablet!\nCheck cameras "
                                  "batteries!\n Reopen Recording Menu!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
        QCoreApplication::processEvents();
        ClearAllProjectorPatterns(aconf, YELLOW);
        closeWindow();
        return;
    }
    QString missing;
    if (missingNumber >= 0) {
        // The camera released but delivered no photo: the set stays
        // incomplete, and the user is told which one and why it may be.
        ClearAllProjectorPatterns(aconf, YELLOW);
        missing = QStringLiteral("Photo %1 was taken, but no image arrived from the camera. "
                                 "Please check that the camera records JPEG images [JPEG Fine].")
                      .arg(missingNumber);
        log(missing);
    }

    advanceProgress();
    progressBarImageRecording->setVisible(false);
    buttonTakePhotos->setFlat(wasFlat);

    if (!cancel && missingNumber < 0 && photoCount_ == 2 * P + 4) {
        setStatus(QStringLiteral("Success. Window will be closed automatically..."));
        buttonCancel->setText(QStringLiteral("Finish"));
        mySleep(50);
        QCoreApplication::processEvents();
        closeWindow();
    } else if (!cancel) {
        const QString error = QStringLiteral(
            "Error. Retry image recording after you checked camera and its connection or abort "
            "the image recording by clicking.");
        setStatus(missing.isEmpty() ? error : missing + QStringLiteral("\n\n") + error);
        buttonCancel->setText(QStringLiteral("Cancel"));
    } else {
        closeWindow();
    }
    setControlsEnabled(true);
}

// ---- Cancel ----

void FotoCaptureWindow::buttonCancel_Click()
{
    cancel = true;
    QCoreApplication::processEvents();
    closeWindow();
}

} // namespace Tessary
