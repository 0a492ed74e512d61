#include "FotoCaptureSequence.h"

#include "ExposureHistogram.h"

#include <ChangeProgress.h>
#include <DialogService.h>
#include <PhotoFile.h>
#include <ServiceCommands.h>
#include <StepTimes.h>
#include <TestPatterns.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

namespace Tessary {

namespace {

constexpr int kTestPhotoNumber = 99;
constexpr int kFullFieldFlag = 13;
constexpr int kShortPause = 50;
constexpr const char *kCameraLog = "Nikon.log";

QString photoName(int number)
{
    return QStringLiteral("%1.jpg").arg(number & 0xFFFF, 8, 10, QLatin1Char('0'));
}

QTimer *makeTimer(const char *name, int interval, QObject *parent)
{
    auto *timer = new QTimer(parent);
    timer->setObjectName(QString::fromLatin1(name));
    timer->setInterval(interval);
    timer->setSingleShot(true);
    return timer;
}

QStringList listOf(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts)
        list << QString::fromStdString(text);
    return list;
}

} // namespace

FotoCaptureSequence::FotoCaptureSequence(panoryx &model, const QString &photodir_,
                                         const PhotoSelection &shootphoto_, bool assistantmode_,
                                         QObject *parent)
    : QObject(parent), aconf(model), photodir(photodir_), shootphoto(shootphoto_),
      assistantmode(assistantmode_)
{
    timerFocusImageStart = makeTimer("timerFocusImageStart", 100, this);
    timerYellowImageStart = makeTimer("timerYellowImageStart", 100, this);
    timerStartCaputure = makeTimer("timerStartCaputure", 1000, this);
    step_ = makeTimer("stepTimer", 0, this);
    connect(timerFocusImageStart, &QTimer::timeout, this,
            &FotoCaptureSequence::timerFocusImageStart_Tick);
    connect(timerYellowImageStart, &QTimer::timeout, this,
            &FotoCaptureSequence::timerYellowImageStart_Tick);
    connect(timerStartCaputure, &QTimer::timeout, this,
            &FotoCaptureSequence::timerStartCaputure_Tick);
    connect(step_, &QTimer::timeout, this, [this] {
        std::function<void()> next = std::move(next_);
        next_ = nullptr;
        if (next && state_ != CaptureState::Ended)
            next();
    });
}

FotoCaptureSequence::~FotoCaptureSequence()
{
    if (pRefMod || moduleLoaded_)
        unloadCamera();
}

// ---- States ----

bool FotoCaptureSequence::offers(Input input) const
{
    switch (input) {
    case Input::Controls:
        return state_ == CaptureState::Ready;
    case Input::FocusAnswer:
    case Input::Zoom:
        return state_ == CaptureState::FocusQuestion;
    case Input::Cancel:
        switch (state_) {
        case CaptureState::Idle:
        case CaptureState::Preparing:
        case CaptureState::PreparationFailed:
        case CaptureState::Prepared:
        case CaptureState::Ended:
            return false;
        default:
            return true;
        }
    }
    return false;
}

void FotoCaptureSequence::enter(CaptureState state)
{
    if (state_ == CaptureState::Ended)
        return;
    const bool changedState = state != state_;
    state_ = state;
    publish();
    if (changedState)
        emit stateChanged(state_);
}

void FotoCaptureSequence::publish()
{
    view_.controlsEnabled = offers(Input::Controls);
    view_.focusAnswersEnabled = offers(Input::FocusAnswer);
    view_.cancelEnabled = offers(Input::Cancel);
    emit changed();
}

void FotoCaptureSequence::after(int ms, std::function<void()> next)
{
    next_ = std::move(next);
    step_->start(ms);
}

void FotoCaptureSequence::end(CaptureOutcome outcome)
{
    if (state_ == CaptureState::Ended)
        return;
    step_->stop();
    next_ = nullptr;
    timerFocusImageStart->stop();
    timerYellowImageStart->stop();
    timerStartCaputure->stop();
    unloadCamera();
    notice_.reset();
    outcome_ = outcome;
    cancel_ = outcome == CaptureOutcome::Cancelled;
    state_ = CaptureState::Ended;
    publish();
    emit stateChanged(state_);
    emit ended(outcome_, photoCount_);
}

// ---- Small pieces ----

void FotoCaptureSequence::log(const QString &text) const
{
    WriteLogfile(QString::fromLatin1(kCameraLog), text);
}

void FotoCaptureSequence::setStatus(const QString &text)
{
    view_.status = text;
    publish();
}

void FotoCaptureSequence::advanceProgress()
{
    view_.progressValue = std::min(view_.progressValue + 1, view_.progressMaximum);
    publish();
}

void FotoCaptureSequence::everyProjector(uint32_t kind, int32_t color)
{
    for (int32_t i = 0; i < aconf.numProjs; ++i)
        SendProjectorsPattern(aconf, i, kind, 0, PatternColors(color));
}

void FotoCaptureSequence::Calview_Flush()
{
    StepTimer patterns(TimedStep::Patterns);
    aconf.send_U4(CALVIEW, CalviewCommand::Flush);
    uint32_t answer = 0;
    if (!aconf.read_U4(CALVIEW, answer))
        crWarning("Error flushing CALVIEW (command 20): no answer");
    else if (int32_t(answer) > 0)
        crWarning("Error flushing CALVIEW (command 20): answer = %d", int32_t(answer));
}

QString FotoCaptureSequence::expectedPhotoFile() const
{
    return QDir(QString::fromStdString(g_photopath)).filePath(photoName(g_startindex));
}

void FotoCaptureSequence::removeFile(const QString &path) const
{
    if (QFile::exists(path))
        QFile::remove(path);
}

FotoCaptureSequence::Shot FotoCaptureSequence::shoot()
{
    Calview_Flush();
    {
        StepTimer camera(TimedStep::Camera);
        if (!capture(pRefMod.get(), ulSrcID))
            return Shot::CameraFailed;
    }
    if (!g_photowriteerror.empty())
        return Shot::NotWritten;
    if (!QFile::exists(expectedPhotoFile()))
        return Shot::NoFile;
    return Shot::Taken;
}

QString FotoCaptureSequence::notWritten(const QString &photo, const QString &folder) const
{
    return QStringLiteral("%1 was taken, but it could not be written: %2. Please check that the "
                          "%3 folder exists and the disk has room.")
        .arg(photo, QString::fromStdString(g_photowriteerror), folder);
}

void FotoCaptureSequence::showPhoto(const QImage &photo)
{
    view_.photo = photo;
    ++view_.photoNumber;
    publish();
}

void FotoCaptureSequence::setZoom(bool on)
{
    view_.zoom = on;
    publish();
}

void FotoCaptureSequence::toggleZoom()
{
    if (offers(Input::Zoom))
        setZoom(!view_.zoom);
}

void FotoCaptureSequence::selectShutter(int index)
{
    if (!offers(Input::Controls) || index < 0 || index >= view_.shutterSpeeds.size())
        return;
    view_.shutterIndex = index;
    SetShutterSpeed(pRefMod.get(), ulSrcID, uint32_t(index) + 1);
    publish();
}

void FotoCaptureSequence::selectAperture(int index)
{
    if (!offers(Input::Controls) || index < 0 || index >= view_.apertures.size())
        return;
    view_.apertureIndex = index;
    SetAperture(pRefMod.get(), ulSrcID, uint32_t(index) + 1);
    publish();
}

// ---- Camera preparation and unloading ----

void FotoCaptureSequence::start()
{
    if (state_ != CaptureState::Idle)
        return;
    enter(CaptureState::Preparing);
    prepareCamera();
}

void FotoCaptureSequence::prepareCamera()
{
    notice_ = openChangeProgress(QStringLiteral("Initializing Camera ..."));
    ChangeProgress *notice = notice_.get();
    notice->StepProgress(1);
    notice->Redraw();
    notice->StepProgressOverTime(15, 100);
    log(QStringLiteral("Initializing Camera ..."));

    SwitchToCalibHelperDIRECTMode(aconf);

    const std::string model = aconf.CamModel;
    crInfo("Modelstr = %s", model.c_str());
    log(QStringLiteral("Model = %1").arg(QString::fromStdString(model)));

    // Fills a list from the camera and selects its current entry, which sets
    // it on the camera.
    auto fillList = [this](QStringList &list, int &selected, const std::vector<std::string> &texts,
                           uint32_t current, const char *logFormat,
                           int (*set)(RefObj *, uint32_t, uint32_t)) {
        list = listOf(texts);
        for (int i = 0; i < list.size(); ++i)
            log(QString::fromLatin1(logFormat).arg(i).arg(list[i]));
        selected = -1;
        if (current < texts.size()) {
            selected = int(current);
            set(pRefMod.get(), ulSrcID, current + 1);
        }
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
        fillList(view_.shutterSpeeds, view_.shutterIndex, texts, current, "Shutter speed %1: %2",
                 SetShutterSpeed);
        notice->StepProgressOverTime(10, 100);

        texts.clear();
        if (!GetAperture(pRefMod.get(), ulSrcID, &current, &texts, &count)) {
            failure = QStringLiteral("Could not read aperture values from camera.");
            return;
        }
        crInfo("Got Aperture values.");
        log(QStringLiteral("Got aperture values: count %1").arg(count));
        fillList(view_.apertures, view_.apertureIndex, texts, current, "Aperture %1: %2",
                 SetAperture);
        cameraError_ = false;
    }();

    if (!failure.isEmpty()) {
        setStatus(failure);
        log(failure);
        unloadCamera();
        log(QStringLiteral("Aborting..."));
        notice->SetError();
        enter(CaptureState::PreparationFailed);
        // The notice shows its error for a while before the sequence ends.
        after(3000, [this] { end(CaptureOutcome::CameraError); });
        return;
    }
    enter(CaptureState::Prepared);
    after(kShortPause, [this] {
        notice_.reset();
        log(QStringLiteral("Finished successfuly."));
        enter(CaptureState::FocusStart);
        timerFocusImageStart->start();
    });
}

void FotoCaptureSequence::unloadCamera()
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

// ---- Cancel ----

void FotoCaptureSequence::cancel()
{
    if (!offers(Input::Cancel))
        return;
    if (state_ == CaptureState::FocusQuestion) {
        // Cancel counts as No: the refocus question still comes, and the
        // sequence then ends.
        focusAnswered(false, true);
        return;
    }
    end(CaptureOutcome::Cancelled);
}

// ---- Focusing ----

void FotoCaptureSequence::timerFocusImageStart_Tick()
{
    timerFocusImageStart->stop();
    if (state_ != CaptureState::FocusStart)
        return;
    if (assistantmode &&
        showDialog(QStringLiteral("Should the system try to focus the camera automatically?"),
                   QStringLiteral("Automatic Foucs Start"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        enter(CaptureState::Ready);
        return;
    }
    view_.focusingLook = ButtonLook::Highlighted;
    autofocusmode = true;
    focusStep();
}

void FotoCaptureSequence::focusing()
{
    if (offers(Input::Controls))
        focusStep();
}

void FotoCaptureSequence::focusStep()
{
    view_.status = QStringLiteral("System is trying to autofocus the camera and take a preview "
                                  "image.");
    view_.focusQuestionVisible = true;
    enter(CaptureState::Focusing);
    // The status is painted before the camera works.
    after(0, [this] {
        SetAFcPriority(pRefMod.get(), ulSrcID, 2);
        SetAFsPriority(pRefMod.get(), ulSrcID, 2);
        everyProjector(PatternKind::Focus, WHITE);
        Calview_Flush();
        focusAndShoot();
    });
}

void FotoCaptureSequence::focusAndShoot()
{
    // Focus once and keep what was found: manual focus from here on.
    focus(pRefMod.get(), ulSrcID);
    SetLockFocus(pRefMod.get(), ulSrcID, 1);
    SetFocusMode(pRefMod.get(), ulSrcID, 0);
    showfocusimage = 1;
    shootFocusPhoto();
}

void FotoCaptureSequence::shootFocusPhoto()
{
    g_photopath = ".";
    g_startindex = kTestPhotoNumber;
    removeFile(expectedPhotoFile());
    const Shot shot = shoot();
    if (shot == Shot::CameraFailed) {
        ClearAllProjectorPatterns(aconf, YELLOW);
        showDialog(QStringLiteral("System did not receive a valid test photo.\n\nPlease check the "
                                  "camera settings [Image mode JPEG Fine]?\n\nDo you wish to "
                                  "retry?"),
                   QStringLiteral("Check Camera"), DialogButtons::Ok, DialogIcon::Error);
        setStatus(QStringLiteral("Unknown Image Capture Error: Please check the camera!"));
        end(CaptureOutcome::Failed);
        return;
    }
    QImage photo;
    if (shot == Shot::Taken) {
        StepTimer decode(TimedStep::PhotoDecode);
        photo = loadPhoto(expectedPhotoFile());
    }
    if (photo.isNull()) {
        const QString missing =
            shot == Shot::NotWritten
                ? notWritten(QStringLiteral("The focus test photo"), QStringLiteral("working"))
                : QStringLiteral("System did not receive a valid focus test photo!");
        setStatus(missing);
        if (showDialog(missing, QStringLiteral("Check Camera"), DialogButtons::YesNo,
                       DialogIcon::Warning) == DialogResult::Yes) {
            after(0, [this] { shootFocusPhoto(); });
            return;
        }
        setStatus(
            QStringLiteral("Please check the camera that the set Image Quality is [JPEG Fine]!"));
        ClearAllProjectorPatterns(aconf, YELLOW);
        removeFile(expectedPhotoFile());
        end(CaptureOutcome::Failed);
        return;
    }

    view_.status =
        QStringLiteral("Focus test photo was taken. Please check that it is focused correctly.");
    showPhoto(photo);
    photo = QImage();
    // The photo is painted before the question is put.
    after(0, [this] {
        removeFile(expectedPhotoFile());
        view_.status =
            QStringLiteral("Please check the image: \n\nUse the Zoom button to enlarge the image.");
        enter(CaptureState::FocusQuestion);
    });
}

void FotoCaptureSequence::answerFocus(bool yes)
{
    if (offers(Input::FocusAnswer))
        focusAnswered(yes, false);
}

void FotoCaptureSequence::focusAnswered(bool yes, bool cancelled)
{
    // The answer buttons and Zoom are off until the next question.
    enter(CaptureState::Focusing);
    if (yes) {
        autofocusmode = false;
        showDialog(QStringLiteral("Please set AF-Switch at the Lens to the [M] position.\n\nSystem "
                                  "will take an exposure test photo in the next step."),
                   QStringLiteral("Check AF Settings"), DialogButtons::Ok, DialogIcon::Information);
        setStatus(QStringLiteral("System is preparing to take a test photo to check suitable "
                                 "setting of time/aperture."));
        leaveFocusStep();
        enter(CaptureState::ExposureStart);
        timerYellowImageStart->start();
        return;
    }
    const bool refocus =
        showDialog(QStringLiteral(
                       "Should the system try to refocus the camera?\n\n If so, please check the "
                       "Autofocus settings of the camera!\n\n  AF Mode must be Continuous "
                       "[AF-C].\n  Lens AF-Switch must be in [A] position.\n  Camera AF-Switch "
                       "mus be in [AF] position.\n\nSystem will retry focussing after OK was "
                       "pressed."),
                   QStringLiteral("Check AF Settings"), DialogButtons::YesNo,
                   DialogIcon::Question) == DialogResult::Yes;
    if (cancelled) {
        leaveFocusStep();
        end(CaptureOutcome::Cancelled);
        return;
    }
    if (refocus) {
        after(0, [this] { focusAndShoot(); });
        return;
    }
    enter(CaptureState::ManualFocus);
    after(200, [this] {
        showDialog(QStringLiteral("Please adjust camera focus manualy NOW and proceed with the "
                                  "test photo."),
                   QStringLiteral("Manual Focus"), DialogButtons::Ok, DialogIcon::Information);
        setStatus(QStringLiteral("Autofocus failed! Please adjust camera focus manualy NOW and "
                                 "proceed with the test photo."));
        after(200, [this] {
            autofocusmode = false;
            leaveFocusStep();
            enter(CaptureState::Ready);
        });
    });
}

void FotoCaptureSequence::leaveFocusStep()
{
    ClearAllProjectorPatterns(aconf, YELLOW);
    view_.focusQuestionVisible = false;
    setZoom(false);
}

// ---- Exposure test ----

void FotoCaptureSequence::timerYellowImageStart_Tick()
{
    timerYellowImageStart->stop();
    if (state_ != CaptureState::ExposureStart)
        return;
    view_.testPhotoLook = ButtonLook::Highlighted;
    exposureTest();
}

void FotoCaptureSequence::testPhoto()
{
    if (offers(Input::Controls))
        exposureTest();
}

void FotoCaptureSequence::exposureTest()
{
    view_.histogramVisible = true;
    enter(CaptureState::ExposureTest);
    everyProjector(PatternKind::ColorField, YELLOW);
    g_photopath = ".";
    g_startindex = kTestPhotoNumber;
    setStatus(
        QStringLiteral("System is taking an aperture test photo. Please check the histogram."));
    after(750 + 1, [this] { shootExposurePhoto(); });
}

void FotoCaptureSequence::shootExposurePhoto()
{
    removeFile(expectedPhotoFile());
    const Shot shot = shoot();
    if (shot == Shot::CameraFailed) {
        showDialog(QStringLiteral("Camera Error.\nImage Recording WIndow will be closed.\nCheck "
                                  "connection between camera and tablet!\nCheck cameras "
                                  "batteries!\n Reopen Recording Menu!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
        end(CaptureOutcome::Failed);
        ClearAllProjectorPatterns(aconf, YELLOW);
        return;
    }
    // The histogram from a sample of the photo's rows at full resolution, the
    // picture decoded reduced to the size it is shown at.
    QImage sample, shown;
    if (shot == Shot::Taken) {
        StepTimer decode(TimedStep::PhotoDecode);
        sample = loadPhoto(expectedPhotoFile(), PhotoDecoding{QSize(), kExposureRowSample});
        if (!sample.isNull())
            shown = loadPhoto(expectedPhotoFile(), photoArea_);
    }
    removeFile(expectedPhotoFile());
    if (sample.isNull()) {
        ClearAllProjectorPatterns(aconf, YELLOW);
        setStatus(shot == Shot::NotWritten ? notWritten(QStringLiteral("The exposure test photo"),
                                                        QStringLiteral("working"))
                                           : QStringLiteral("Taking a test photo failed! "));
        enter(CaptureState::TestPhotoFailed);
        return;
    }
    view_.status =
        QStringLiteral("System has taken the aperture test photo. Please check the historgram.");

    GreyHistogram histogram{};
    try {
        StepTimer decode(TimedStep::PhotoDecode);
        histogram = computeHistogram(sample);
    } catch (const std::invalid_argument &error) {
        crWarning("%s", error.what());
    }
    sample = QImage();
    showPhoto(shown);

    const HistogramLevels levels = usedLevels(histogram);
    if (levels.highest >= 0)
        view_.histogram = renderHistorgramBitmap(histogram, levels.lowest, levels.highest);

    switch (judgeExposure(levels)) {
    case ExposureVerdict::TooDark:
        view_.status =
            QStringLiteral("Image too dark. Increase ISO value or choose longer exposure time!");
        view_.takePhotosLook = view_.testPhotoLook = ButtonLook::Yellow;
        enter(CaptureState::Ready);
        break;
    case ExposureVerdict::Good:
        view_.status =
            QStringLiteral("Image looks good. Please proceed with taking calibration photos.");
        view_.takePhotosLook = ButtonLook::Highlighted;
        enter(CaptureState::CaptureStart);
        timerStartCaputure->start();
        break;
    case ExposureVerdict::TooBright:
        view_.status =
            QStringLiteral("Image too bright. Decrease ISO value or choose shorter exposure time!");
        view_.takePhotosLook = view_.testPhotoLook = ButtonLook::Yellow;
        enter(CaptureState::Ready);
        break;
    }
    ClearAllProjectorPatterns(aconf, YELLOW);
}

// ---- The photo set ----

void FotoCaptureSequence::timerStartCaputure_Tick()
{
    timerStartCaputure->stop();
    if (state_ != CaptureState::CaptureStart)
        return;
    if (assistantmode &&
        showDialog(QStringLiteral("Test image seems to be okay.\n\nStart automatic capturing of "
                                  "calibration images?"),
                   QStringLiteral("Automatic Capture Process"), DialogButtons::YesNo,
                   DialogIcon::Question) != DialogResult::Yes) {
        enter(CaptureState::Ready);
        return;
    }
    view_.testPhotoLook = ButtonLook::Highlighted;
    takePhotoSet();
}

void FotoCaptureSequence::takePhotos()
{
    if (offers(Input::Controls))
        takePhotoSet();
}

void FotoCaptureSequence::takePhotoSet()
{
    const int P = aconf.numProjs;
    const auto flag = [this](int i) {
        return i >= 0 && i < int(shootphoto.size()) && shootphoto[size_t(i)];
    };
    // The line photos of projector i / 2 have the flags 1 .. 12; the
    // full-field flag follows them.
    const auto lineFlag = [&](int i) { return i + 1 < kFullFieldFlag && flag(i + 1); };

    // The shots of the set in order, each with what the projectors show.
    plan_.clear();
    planIndex_ = 0;
    if (flag(0))
        plan_.push_back(
            {0, true, false, QString(), 0, [this] { ClearAllProjectorPatterns(aconf, YELLOW); }});
    for (int i = 0; i < 2 * P; ++i) {
        if (!lineFlag(i))
            continue;
        plan_.push_back({i + 1, true, true,
                         QStringLiteral("Recording calibration image %1 of projector %2 on "
                                        "Pixelprocessor %3")
                             .arg(i % 2 + 1)
                             .arg(i / 2 + 1)
                             .arg(1),
                         0, [this, i] {
                             ClearAllProjectorPatterns(aconf, YELLOW);
                             SendProjectorsPattern(aconf, i / 2, uint32_t(i % 2 + 1), 0, YELLOW);
                         }});
    }
    clearAfterSet_ = flag(kFullFieldFlag);
    if (flag(kFullFieldFlag)) {
        const auto fullField = [this](int32_t color) {
            return [this, color] { everyProjector(PatternKind::ColorField, color); };
        };
        plan_.push_back({2 * P + 1, true, true,
                         QStringLiteral("Recording Yellow Image of Pixelprocessor %1").arg(1),
                         kShortPause, fullField(YELLOW)});
        plan_.push_back({2 * P + 2, false, true,
                         QStringLiteral("Recording Magenta Image of Pixelprocessor %1").arg(1),
                         kShortPause, fullField(MAGENTA)});
        plan_.push_back({2 * P + 3, false, true,
                         QStringLiteral("Recording Cyan Image of Pixelprocessor %1").arg(1), 0,
                         fullField(CYAN)});
    }

    view_.takePhotosFlat = true;
    view_.histogramVisible = false;
    view_.zoom = false;
    view_.progressMaximum = (P + 2) * aconf.numPixelprocessors * 2 + 1;
    view_.progressValue = 0;
    view_.progressVisible = true;
    photoCount_ = 0;
    view_.status = QStringLiteral("System is going to take the calibration photos. PLEASE DO NOT "
                                  "TOUCH THE CAMERA!");
    enter(CaptureState::PhotoSet);
    advanceProgress();
    after(kShortPause, [this] {
        clearSetFiles();
        advanceProgress();
        setStatus(QStringLiteral("Recording black image on Pixelprocessor %1").arg(1));
        g_photopath = photodir.toStdString();
        after(kShortPause, [this] { nextSetShot(); });
    });
}

void FotoCaptureSequence::clearSetFiles()
{
    // Numbers already taken would move the new photos to higher numbers.
    const QDir folder(photodir);
    for (const SetShot &shot : plan_)
        if (shot.keep)
            removeFile(folder.filePath(photoName(shot.number)));
}

void FotoCaptureSequence::nextSetShot()
{
    if (planIndex_ >= plan_.size()) {
        if (clearAfterSet_)
            ClearAllProjectorPatterns(aconf, YELLOW);
        finishPhotoSet(QString());
        return;
    }
    const SetShot &shot = plan_[planIndex_];
    if (shot.advance)
        advanceProgress();
    if (!shot.status.isEmpty())
        setStatus(shot.status);
    // The status is painted before the camera works.
    after(shot.waitBefore, [this] {
        const SetShot &now = plan_[planIndex_];
        now.patterns();
        g_startindex = now.number;
        const Shot result = shoot();
        if (result != Shot::Taken) {
            setShotFailed(result, now.number);
            return;
        }
        ++photoCount_;
        const QString file = expectedPhotoFile();
        {
            StepTimer decode(TimedStep::PhotoDecode);
            showPhoto(loadPhoto(file, photoArea_));
        }
        if (!now.keep)
            removeFile(file);
        ++planIndex_;
        after(kShortPause, [this] { nextSetShot(); });
    });
}

void FotoCaptureSequence::setShotFailed(Shot shot, int number)
{
    if (shot == Shot::CameraFailed) {
        showDialog(QStringLiteral("Camera Error.\nImage recording Window will be closed!\nCheck "
                                  "connection between camera and tablet!\nCheck cameras "
                                  "batteries!\n Reopen Recording Menu!"),
                   QString(), DialogButtons::Ok, DialogIcon::Error);
        ClearAllProjectorPatterns(aconf, YELLOW);
        end(CaptureOutcome::Failed);
        return;
    }
    // The camera released but the photo is not there: the set stays
    // incomplete, and the user is told which one and why it may be.
    ClearAllProjectorPatterns(aconf, YELLOW);
    const QString missing =
        shot == Shot::NotWritten
            ? notWritten(QStringLiteral("Photo %1").arg(number), QStringLiteral("photo"))
            : QStringLiteral("Photo %1 was taken, but no image arrived from the camera. Please "
                             "check that the camera records JPEG images [JPEG Fine].")
                  .arg(number);
    log(missing);
    finishPhotoSet(missing);
}

void FotoCaptureSequence::finishPhotoSet(const QString &missing)
{
    const int P = aconf.numProjs;
    advanceProgress();
    view_.progressVisible = false;
    view_.takePhotosFlat = false;
    if (missing.isEmpty() && photoCount_ == 2 * P + 4) {
        view_.cancelText = QStringLiteral("Finish");
        setStatus(QStringLiteral("Success. Window will be closed automatically..."));
        after(kShortPause, [this] { end(CaptureOutcome::Completed); });
        return;
    }
    const QString error =
        QStringLiteral("Error. Retry image recording after you checked camera and its connection "
                       "or abort the image recording by clicking.");
    view_.status = missing.isEmpty() ? error : missing + QStringLiteral("\n\n") + error;
    view_.cancelText = QStringLiteral("Cancel");
    enter(CaptureState::Ready);
}

} // namespace Tessary
