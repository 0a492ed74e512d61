/*
 * Runs a capture session as a chain of coroutine steps: the camera is prepared through a series of
 * camera calls, a focus photo is taken and the user is asked about it, an exposure test photo is
 * judged from its histogram, and then a planned photo set is taken. Each shot first sends
 * projector patterns through the renderer and then triggers the camera. Camera calls run through
 * the camera session with a time limit, renderer jobs run on the model's device, and decodes run
 * on one shared decode thread. Between awaits the steps edit view_ and call publish(). One
 * exchange at a time is owned by run_, while zoom_ and decodes_ own their own tasks; resetting
 * these owners is how the sequence drops an exchange, and waiting_ tells stopRun which device wait
 * to stop.
 */
#include "FotoCaptureSequence.h"

#include "ExposureHistogram.h"
#include "WorkerStep.h"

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

#include <algorithm>
#include <climits>
#include <filesystem>
#include <stdexcept>

namespace Tessary {

namespace {

// Both the focus and the exposure test photos use this number in the working folder ".", so each
// test removes the previous file before it shoots.
constexpr int kTestPhotoNumber = 99;
// The index in shootphoto whose flag adds the yellow, magenta and cyan full-field shots; the line
// flags must also stay below it.
constexpr int kFullFieldFlag = 13;
// The pause between steps of the photo set; it is also the wait before the yellow and magenta
// full-field shots.
constexpr int kShortPause = 50;
// The pauses before the focus step, before the exposure test and before the
// set: the moments a freshly shown state is seen before it goes on.
constexpr int kFocusStartMs = 100;
constexpr int kExposureStartMs = 100;
constexpr int kCaptureStartMs = 1000;
constexpr int kExposureSettleMs = 750 + 1; // the projectors settle on yellow
// This pause is used twice, once before and once after the manual-focus dialog.
constexpr int kManualFocusPauseMs = 200;
constexpr int kPreparationErrorMs = 3000; // the notice shows its error this long
// Every log() call writes to this one file through WriteLogfile.
constexpr const char *kCameraLog = "Nikon.log";

// Only the low 16 bits of the number are used, zero-padded to eight decimal digits. For example,
// 99 gives "00000099.jpg" and 65537 gives "00000001.jpg".
QString photoName(int number)
{
    return QStringLiteral("%1.jpg").arg(number & 0xFFFF, 8, 10, QLatin1Char('0'));
}

// Keeps the order of texts; an empty vector gives an empty list.
QStringList listOf(const std::vector<std::string> &texts)
{
    QStringList list;
    for (const std::string &text : texts)
        list << QString::fromStdString(text);
    return list;
}

// The thread photos are decoded on: not the GUI thread, not the camera's;
// one photo at a time, in the order asked. It lives as long as the program.
DeviceThread &photoDecodeThread()
{
    // Created on the first call under the language's once-only static initialisation and never
    // deleted, so every decode shares the same thread.
    static DeviceThread *const thread = new DeviceThread;
    return *thread;
}

// The longest time one camera call may take: "call_limit" of the camera
// block in milliseconds, kDefaultCameraCallLimitMs when it is not set.
int cameraCallLimit(const panoryx &model)
{
    // The option must yield exactly one value above zero. An absent block, a missing option or 0
    // gives the default; 5000 gives 5000; values above INT_MAX are clamped to INT_MAX.
    uint32_t ms = 0;
    if (model.cameraBlock &&
        crChunkBlockOptionAsUints(model.cameraBlock, "call_limit", &ms, 1) == 1 && ms > 0)
        return int(std::min<uint32_t>(ms, INT_MAX));
    return kDefaultCameraCallLimitMs;
}

// ---- On the device thread ----

void everyProjector(panoryx &model, uint32_t kind, int32_t color)
{
    // Sends the same kind and colour to projectors 0 to numProjs - 1. A count of zero or less
    // sends nothing.
    for (int32_t i = 0; i < model.numProjs; ++i)
        SendProjectorsPattern(model, i, kind, 0, PatternColors(color));
}

// The renderer draws the patterns it was sent (command 20) before a shot.
void Calview_Flush(panoryx &model)
{
    // The timer covers the whole send-and-answer, and the ServiceExchange object is held for that
    // whole pair.
    StepTimer patterns(TimedStep::Patterns);
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::Flush);
    uint32_t answer = 0;
    // A missing answer or a positive one is only warned about. Zero or a negative answer passes
    // silently, and the caller is never told either way.
    if (!model.read_U4(CALVIEW, answer))
        crWarning("Error flushing CALVIEW (command 20): no answer");
    else if (int32_t(answer) > 0)
        crWarning("Error flushing CALVIEW (command 20): answer = %d", int32_t(answer));
}

// ---- On the decode thread ----

struct DecodedExposure {
    // False when the sampled decode came back null; exposureTest then treats the test as failed.
    bool read = false; // the photo could be read
    // The photo decoded to fit photoArea_, for the panel.
    QImage shown;
    GreyHistogram histogram{};
    // When levels.highest is below 0 no picture is rendered and view_.histogram keeps its earlier
    // image.
    HistogramLevels levels;
    QImage picture; // of the histogram
};

} // namespace

// Only the camera session is built here, with the call limit taken from the model; nothing runs
// until start().
FotoCaptureSequence::FotoCaptureSequence(panoryx &model, const QString &photodir_,
                                         const PhotoSelection &shootphoto_, bool assistantmode_,
                                         QObject *parent)
    : QObject(parent), aconf(model), photodir(photodir_), shootphoto(shootphoto_),
      assistantmode(assistantmode_),
      camera_(std::make_unique<CameraSession>(cameraCallLimit(model)))
{
}

FotoCaptureSequence::~FotoCaptureSequence()
{
    // The exchanges go first; the camera session then ends without waiting
    // for a call that may still run.
    stopRun();
    decodes_.reset();
    zoom_.reset();
    camera_.reset();
}

// ---- States ----

bool FotoCaptureSequence::offers(Input input) const
{
    // The single gate that every user entry point checks. Controls also wait for a pending list
    // entry, and Zoom is refused while a zoom decode runs.
    switch (input) {
    case Input::Controls:
        return state_ == CaptureState::Ready && !settingCamera_;
    case Input::FocusAnswer:
        return state_ == CaptureState::FocusQuestion;
    case Input::Zoom:
        return state_ == CaptureState::FocusQuestion && !zoom_;
    case Input::Cancel:
        // Cancel is refused before preparation has succeeded and after the end; the states in
        // between may be cancelled.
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
    // Reached only for a value outside the enum's cases.
    return false;
}

void FotoCaptureSequence::enter(CaptureState state)
{
    // Once Ended, nothing can move the state again, so a late step cannot revive the sequence.
    if (state_ == CaptureState::Ended)
        return;
    // publish runs even when the state is unchanged, so view_ edits made just before enter() still
    // reach the view; stateChanged fires only on a real change.
    const bool changedState = state != state_;
    state_ = state;
    publish();
    if (changedState)
        emit stateChanged(state_);
}

void FotoCaptureSequence::publish()
{
    // These flags are recomputed from offers() on each publish, so they cannot drift from the
    // gate.
    view_.controlsEnabled = offers(Input::Controls);
    view_.focusAnswersEnabled = offers(Input::FocusAnswer);
    view_.cancelEnabled = offers(Input::Cancel);
    emit changed();
}

void FotoCaptureSequence::run(exchange::Task<void> task)
{
    // The exchange before has ended (the user's input that starts one is
    // offered only between exchanges); its frame goes once it has returned.
    if (run_)
        run_.release()->deleteLater();
    // Each exchange gets a fresh QObject as the owner its task is started on.
    run_ = std::make_unique<QObject>();
    exchange::start(run_.get(), std::move(task));
}

void FotoCaptureSequence::stopRun()
{
    // Read and cleared in one step, so the wait that was pending is still known after run_ drops
    // the exchange.
    const Waiting waiting = std::exchange(waiting_, Waiting::Nothing);
    run_.reset();
    // Only the device that was being waited on is told to stop; camera jobs also check givenUp()
    // between their own calls.
    if (waiting == Waiting::Camera)
        camera_->stopWaiting();
    else if (waiting == Waiting::Renderer)
        aconf.device.stopWaiting();
    // Cleared here because setListEntry's own reset after its await never runs once its exchange
    // is dropped.
    settingCamera_ = false;
}

void FotoCaptureSequence::end(CaptureOutcome outcome)
{
    if (state_ == CaptureState::Ended)
        return;
    // Decodes still on their way are not shown; the photos they were to
    // remove go now.
    decodes_.reset();
    zoom_.reset();
    // Removes the test files, and any set photos not yet decoded and removed, that are still
    // listed; std::exchange empties the list in the same step.
    for (const QString &file : std::exchange(pendingRemovals_, {}))
        removeFile(file);
    camera_->end();
    notice_.reset();
    outcome_ = outcome;
    // cancel_ is true only for the Cancelled outcome.
    cancel_ = outcome == CaptureOutcome::Cancelled;
    state_ = CaptureState::Ended;
    publish();
    // stateChanged comes before ended, and ended carries the count of set photos taken.
    emit stateChanged(state_);
    emit ended(outcome_, photoCount_);
}

// ---- Steps ----

template <typename R>
exchange::Task<std::optional<R>>
FotoCaptureSequence::cameraTask(std::function<R(CameraModule &)> action,
                                std::function<void(R &)> discard)
{
    // The discard function receives a result that arrives only after the call was given up; shoot
    // uses it to delete a late photo file.
    auto job = camera_->job<R>(std::move(action), std::move(discard));
    // If the exchange is dropped during the await, the reset below never runs, which is why
    // stopRun also clears waiting_.
    waiting_ = Waiting::Camera;
    std::optional<R> result =
        co_await exchange::onDevice(camera_->thread(), cameraName(), job, camera_->callLimitMs());
    waiting_ = Waiting::Nothing;
    co_return result;
}

// One camera call; none when it was given up (the wait stopped, or the call
// passed its limit).
template <typename F> auto FotoCaptureSequence::cameraCall(F &action)
{
    using R = std::invoke_result_t<F &, CameraModule &>;
    // std::function copies the callable, so the job does not refer back to the caller's local
    // lambda; there is no discard step here.
    return cameraTask<R>(std::function<R(CameraModule &)>(action), std::function<void(R &)>());
}

template <typename F, typename D> auto FotoCaptureSequence::cameraCall(F &action, D &discard)
{
    using R = std::invoke_result_t<F &, CameraModule &>;
    return cameraTask<R>(std::function<R(CameraModule &)>(action),
                         std::function<void(R &)>(discard));
}

// The same waiting_ bookkeeping as cameraTask, for a job on the renderer's device with no time
// limit passed.
exchange::Task<void> FotoCaptureSequence::rendererTask(std::function<void()> job)
{
    waiting_ = Waiting::Renderer;
    co_await exchange::onDevice(aconf.device, rendererName(aconf), job);
    waiting_ = Waiting::Nothing;
}

template <typename F> auto FotoCaptureSequence::onRenderer(F &job)
{
    return rendererTask(std::function<void()>(job));
}

exchange::Task<void> FotoCaptureSequence::clearPatterns()
{
    // Clears every projector's patterns, passing YELLOW as the colour, through one renderer job.
    auto clear = [&model = aconf] { ClearAllProjectorPatterns(model, YELLOW); };
    co_await onRenderer(clear);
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
    // The value stops at the maximum; with a maximum of 9 and a value of 9 it stays at 9.
    view_.progressValue = std::min(view_.progressValue + 1, view_.progressMaximum);
    publish();
}

void FotoCaptureSequence::removeFile(const QString &path) const
{
    // A missing path does nothing.
    if (QFile::exists(path))
        QFile::remove(path);
}

exchange::Task<FotoCaptureSequence::ShotResult>
FotoCaptureSequence::shoot(QString folder, int number, std::function<void(panoryx &)> patterns)
{
    // The file check below uses this name built from the number, not the path the capture reports.
    const QString expected = QDir(folder).filePath(photoName(number));
    // The optional patterns are sent and flushed in the same renderer job, so they are drawn
    // before the camera is triggered.
    auto flush = [&model = aconf, patterns] {
        if (patterns)
            patterns(model);
        Calview_Flush(model);
    };
    co_await onRenderer(flush);
    auto take = [folder = folder.toStdString(), number](CameraModule &camera) {
        StepTimer timer(TimedStep::Camera);
        // The predicate lets capturePhoto stop once the session has given up the call.
        return capturePhoto(camera.pRefMod.get(), camera.ulSrcID, folder, number,
                            [&camera] { return !camera.givenUp(); });
    };
    // A photo that arrives after the call was given up is not kept.
    auto discard = [](PhotoCapture &photo) {
        std::error_code ec;
        if (!photo.file.empty())
            std::filesystem::remove(photo.file, ec);
    };
    const std::optional<PhotoCapture> photo = co_await cameraCall(take, discard);
    ShotResult out;
    out.file = expected;
    // With no result, or a false one, out keeps the kind that ShotResult starts with.
    if (!photo || !photo->result)
        co_return out;
    out.writeError = QString::fromStdString(photo->writeError);
    // A write error takes precedence over a missing file; only when both checks pass is the shot
    // Taken.
    if (!out.writeError.isEmpty())
        out.kind = Shot::NotWritten;
    else if (!QFile::exists(expected))
        out.kind = Shot::NoFile;
    else
        out.kind = Shot::Taken;
    co_return out;
}

QString FotoCaptureSequence::notWritten(const QString &photo, const QString &folder,
                                        const QString &writeError)
{
    // For example, ("Photo 5", "photo", "disk full") reads "Photo 5 was taken, but it could not be
    // written: disk full. Please check that the photo folder exists and the disk has room."
    return QStringLiteral("%1 was taken, but it could not be written: %2. Please check that the "
                          "%3 folder exists and the disk has room.")
        .arg(photo, writeError, folder);
}

void FotoCaptureSequence::showPhoto(const QImage &photo, const QImage &fitted)
{
    view_.photo = photo;
    view_.photoFitted = fitted;
    // photoNumber counts every photo shown, including a null image.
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
    if (!offers(Input::Zoom))
        return;
    // When already zoomed, or once the full-size photo is in view_.photo, only the flag flips.
    if (view_.zoom || focusPhotoFull_) {
        setZoom(!view_.zoom);
        return;
    }
    // The photo at its own size is decoded the first time it is asked for.
    zoom_ = std::make_unique<QObject>();
    // Publishing with zoom_ set turns Zoom off in offers() until the decode returns.
    publish();
    exchange::start(zoom_.get(), zoomIn(focusPhotoFile_));
}

exchange::Task<void> FotoCaptureSequence::zoomIn(QString file)
{
    // Decoded at full size, with no area passed, on the shared decode thread.
    auto decode = [file] {
        StepTimer timer(TimedStep::PhotoDecode);
        return loadPhoto(file);
    };
    const QImage photo = co_await onWorker(photoDecodeThread(), decode);
    if (!photo.isNull()) {
        focusPhotoFull_ = true;
        // The fitted image moves to photoFitted, so both sizes are kept for later toggles.
        view_.photoFitted = view_.photo;
        view_.photo = photo;
    }
    // Released rather than reset, so the task's owner is deleted only after this frame has
    // returned.
    zoom_.release()->deleteLater();
    setZoom(!photo.isNull());
}

// ---- The lists ----

exchange::Task<void> FotoCaptureSequence::setListEntry(int list, uint32_t n)
{
    // The controls wait until the camera has taken the entry.
    settingCamera_ = true;
    publish();
    auto set = [list, n](CameraModule &camera) {
        // The camera takes the entry as index + 1, matching the re-select in openCamera; for
        // example, index 2 is sent as 3.
        return list == PXCAM_LIST_SHUTTER ? SetShutterSpeed(camera.pRefMod.get(), camera.ulSrcID, n)
                                          : SetAperture(camera.pRefMod.get(), camera.ulSrcID, n);
    };
    const std::optional<int> done = co_await cameraCall(set);
    // Only a given-up call is warned about; the returned int is not examined.
    if (!done)
        crWarning("camera: the %s was not set: the camera did not answer in time",
                  list == PXCAM_LIST_SHUTTER ? "shutter speed" : "aperture");
    settingCamera_ = false;
    publish();
}

void FotoCaptureSequence::selectShutter(int index)
{
    if (!offers(Input::Controls) || index < 0 || index >= view_.shutterSpeeds.size())
        return;
    // The view's index changes at once, before the camera call runs.
    view_.shutterIndex = index;
    run(setListEntry(PXCAM_LIST_SHUTTER, uint32_t(index) + 1));
}

void FotoCaptureSequence::selectAperture(int index)
{
    if (!offers(Input::Controls) || index < 0 || index >= view_.apertures.size())
        return;
    view_.apertureIndex = index;
    run(setListEntry(PXCAM_LIST_APERTURE, uint32_t(index) + 1));
}

// ---- Camera preparation ----

void FotoCaptureSequence::start()
{
    // Runs only once, from Idle.
    if (state_ != CaptureState::Idle)
        return;
    enter(CaptureState::Preparing);
    run(prepareCamera());
}

exchange::Task<void> FotoCaptureSequence::prepareCamera()
{
    // The window is drawn before the camera is prepared.
    co_await exchange::pause(0);
    notice_ = openChangeProgress(QStringLiteral("Initializing Camera ..."));
    notice_->StepProgress(1);
    notice_->Redraw();
    notice_->StepProgressOverTime(15, 100);
    log(QStringLiteral("Initializing Camera ..."));

    auto direct = [&model = aconf] { SwitchToCalibHelperDIRECTMode(model); };
    co_await onRenderer(direct);

    // openCamera takes the model by value, so its coroutine frame holds its own copy across
    // awaits.
    const std::string model = aconf.CamModel;
    crInfo("Modelstr = %s", model.c_str());
    log(QStringLiteral("Model = %1").arg(QString::fromStdString(model)));

    const QString failure = co_await openCamera(model);
    // On failure the camera is ended and the notice shows its error. In PreparationFailed, Cancel
    // is not offered, and after 3000 ms the sequence ends with CameraError.
    if (!failure.isEmpty()) {
        setStatus(failure);
        log(failure);
        camera_->end();
        log(QStringLiteral("Aborting..."));
        notice_->SetError();
        enter(CaptureState::PreparationFailed);
        // The notice shows its error for a while before the sequence ends.
        co_await exchange::pause(kPreparationErrorMs);
        end(CaptureOutcome::CameraError);
        co_return;
    }
    // Prepared lasts only kShortPause before the notice closes and focusing begins.
    enter(CaptureState::Prepared);
    co_await exchange::pause(kShortPause);
    notice_.reset();
    log(QStringLiteral("Finished successfuly."));
    enter(CaptureState::FocusStart);
    co_await exchange::pause(kFocusStartMs);
    co_await focusStart();
}

// The steps of opening the camera, each a camera call of its own; the text
// of the first that fails, or an empty one.
exchange::Task<QString> FotoCaptureSequence::openCamera(std::string model)
{
    // Each step is a separate camera call, so a give-up stops the chain at that step; a give-up
    // and a failure return the same text.
    auto search = [model](CameraModule &) {
        std::string path;
        return Search_Module(path, model) ? path : std::string();
    };
    const std::optional<std::string> found = co_await cameraCall(search);
    // An empty path covers both a search that failed and one that returned nothing.
    if (!found || found->empty())
        co_return QStringLiteral("Nikon camera communication module was not found.");
    const std::string path = *found;
    const QString qpath = QString::fromStdString(path);

    auto load = [path](CameraModule &camera) {
        // The result is also recorded on the session record as loaded.
        camera.loaded = Load_Module(path) != 0;
        return camera.loaded;
    };
    const std::optional<bool> loaded = co_await cameraCall(load);
    if (!loaded || !*loaded)
        co_return QStringLiteral("Failed in loading camera driver module %1 .\n").arg(qpath);
    crInfo("Module %s loaded", model.c_str());
    log(QStringLiteral("Module loaded: %1").arg(qpath));
    notice_->StepProgressOverTime(15, 100);

    // These messages are logged without a call of their own; the module object is made in the open
    // step that follows.
    crInfo("Got Object pRefMod.");
    log(QStringLiteral("Got camera object"));
    crInfo("Object pRefMod initalized .");
    log(QStringLiteral("Camera module init: OK"));
    // The module's own object lives in the record itself.
    crInfo("Got Object pRefMod->Object.");
    log(QStringLiteral("Got ref object"));
    auto open = [](CameraModule &camera) {
        // Each run of this step makes a fresh RefObj, which replaces any earlier one held by the
        // record.
        camera.pRefMod = std::make_unique<RefObj>();
        InitRefObj(camera.pRefMod.get());
        return Command_Open(nullptr, camera.pRefMod.get(), ulModID) != 0;
    };
    const std::optional<bool> opened = co_await cameraCall(open);
    if (!opened || !*opened)
        co_return QStringLiteral("Camera driver module object can't be opened.");
    notice_->StepProgressOverTime(20, 100);

    auto enumerate = [](CameraModule &camera) -> int64_t {
        uint32_t count = 0;
        // Failure is reported as -1, so a count of zero still counts as success.
        return EnumCapabilities(camera.pRefMod.get(), &count) ? int64_t(count) : -1;
    };
    const std::optional<int64_t> capabilities = co_await cameraCall(enumerate);
    if (!capabilities || *capabilities < 0)
        co_return QStringLiteral("Failed in enumeration of camera capabilities.");
    crInfo("Got Capabilities.");
    log(QStringLiteral("Got capabilities: %1").arg(*capabilities));
    notice_->StepProgressOverTime(10, 100);

    auto callbacks = [](CameraModule &camera) { return SetProc(camera.pRefMod.get()) != 0; };
    const std::optional<bool> set = co_await cameraCall(callbacks);
    if (!set || !*set)
        co_return QStringLiteral("Failed in setting a call back function.");
    crInfo("Set Callback function.");
    log(QStringLiteral("Callback function set"));
    notice_->StepProgressOverTime(10, 100);

    auto source = [](CameraModule &camera) {
        // The source id written into ulSrcID is used by every later camera call.
        return SelectSource(camera.pRefMod.get(), 1, &camera.ulSrcID) != 0;
    };
    const std::optional<bool> cameraFound = co_await cameraCall(source);
    if (!cameraFound || !*cameraFound)
        co_return QStringLiteral("Could not select source camera.");
    notice_->StepProgressOverTime(10, 100);

    // A list from the camera, whose current entry is then selected again,
    // which sets it on the camera.
    struct ListRead {
        bool read = false;
        uint32_t current = 0, count = 0;
        std::vector<std::string> texts;
    };
    auto readShutter = [](CameraModule &camera) {
        ListRead out;
        out.read = GetShutterSpeed(camera.pRefMod.get(), camera.ulSrcID, &out.current, &out.texts,
                                   &out.count) != 0;
        // current is taken as a 0-based index into texts. For example, current 3 of 10 entries
        // sends 4 and the view shows index 3. The re-select is skipped when the index is out of
        // range or the call was given up.
        if (out.read && out.current < out.texts.size() && !camera.givenUp())
            SetShutterSpeed(camera.pRefMod.get(), camera.ulSrcID, out.current + 1);
        return out;
    };
    auto readAperture = [](CameraModule &camera) {
        ListRead out;
        out.read = GetAperture(camera.pRefMod.get(), camera.ulSrcID, &out.current, &out.texts,
                               &out.count) != 0;
        if (out.read && out.current < out.texts.size() && !camera.givenUp())
            SetAperture(camera.pRefMod.get(), camera.ulSrcID, out.current + 1);
        return out;
    };
    const auto fillList = [this](QStringList &list, int &current, const ListRead &from,
                                 const char *logFormat) {
        list = listOf(from.texts);
        for (int i = 0; i < list.size(); ++i)
            log(QString::fromLatin1(logFormat).arg(i).arg(list[i]));
        // An out-of-range current, such as 10 with 10 texts, leaves no entry selected (-1).
        current = from.current < from.texts.size() ? int(from.current) : -1;
    };

    const std::optional<ListRead> shutter = co_await cameraCall(readShutter);
    if (!shutter || !shutter->read)
        co_return QStringLiteral("Could not read shutter values from camera.");
    crInfo("Got shutter speeds.");
    log(QStringLiteral("Got shutter speeds: count %1").arg(shutter->count));
    fillList(view_.shutterSpeeds, view_.shutterIndex, *shutter, "Shutter speed %1: %2");
    notice_->StepProgressOverTime(10, 100);

    const std::optional<ListRead> aperture = co_await cameraCall(readAperture);
    if (!aperture || !aperture->read)
        co_return QStringLiteral("Could not read aperture values from camera.");
    crInfo("Got Aperture values.");
    log(QStringLiteral("Got aperture values: count %1").arg(aperture->count));
    fillList(view_.apertures, view_.apertureIndex, *aperture, "Aperture %1: %2");
    // cameraError_ is cleared only when every step has passed.
    cameraError_ = false;
    co_return QString();
}

// ---- Cancel ----

void FotoCaptureSequence::cancel()
{
    if (!offers(Input::Cancel))
        return;
    // During the focus question, Cancel goes through focusAnswered with cancelled set, so the
    // question's own clean-up still runs.
    if (state_ == CaptureState::FocusQuestion) {
        // Cancel counts as No: the refocus question still comes, and the
        // sequence then ends.
        run(focusAnswered(false, true));
        return;
    }
    // A camera call in progress is given up at once.
    stopRun();
    end(CaptureOutcome::Cancelled);
}

// ---- Focusing ----

exchange::Task<void> FotoCaptureSequence::focusStart()
{
    // In assistant mode, any answer but Yes returns to Ready without focusing; otherwise focusing
    // starts at once.
    if (assistantmode) {
        const DialogResult answer = co_await exchange::ask(
            QStringLiteral("Should the system try to focus the camera automatically?"),
            QStringLiteral("Automatic Foucs Start"), DialogButtons::YesNo, DialogIcon::Question);
        if (answer != DialogResult::Yes) {
            enter(CaptureState::Ready);
            co_return;
        }
    }
    view_.focusingLook = ButtonLook::Highlighted;
    autofocusmode = true;
    co_await focusStep();
}

void FotoCaptureSequence::focusing()
{
    // The user's focus entry runs only while the controls are offered.
    if (offers(Input::Controls))
        run(focusStep());
}

exchange::Task<void> FotoCaptureSequence::focusStep()
{
    // Set before enter() so that one publish carries the status, the question panel and the new
    // state.
    view_.status = QStringLiteral("System is trying to autofocus the camera and take a preview "
                                  "image.");
    view_.focusQuestionVisible = true;
    enter(CaptureState::Focusing);
    auto priorities = [](CameraModule &camera) {
        // The second call is skipped once the session has given up. The job returns true
        // regardless, so only a give-up fails this step.
        SetAFcPriority(camera.pRefMod.get(), camera.ulSrcID, 2);
        if (!camera.givenUp())
            SetAFsPriority(camera.pRefMod.get(), camera.ulSrcID, 2);
        return true;
    };
    const std::optional<bool> prioritiesSet = co_await cameraCall(priorities);
    if (!prioritiesSet) {
        co_await focusCameraFailed();
        co_return;
    }
    auto focusPattern = [&model = aconf] {
        // Every projector shows the focus pattern, and it is flushed before the camera focuses.
        everyProjector(model, PatternKind::Focus, WHITE);
        Calview_Flush(model);
    };
    co_await onRenderer(focusPattern);
    co_await focusAndShoot();
}

exchange::Task<void> FotoCaptureSequence::focusAndShoot()
{
    // Focus once and keep what was found: manual focus from here on.
    auto autofocus = [](CameraModule &camera) {
        return focus(camera.pRefMod.get(), camera.ulSrcID);
    };
    auto hold = [](CameraModule &camera) {
        return SetLockFocus(camera.pRefMod.get(), camera.ulSrcID, 1);
    };
    auto manual = [](CameraModule &camera) {
        return SetFocusMode(camera.pRefMod.get(), camera.ulSrcID, 0);
    };
    // A call given up ends the focus step as a failed camera.
    const std::optional<int> focused = co_await cameraCall(autofocus);
    std::optional<int> held, switched;
    if (focused)
        held = co_await cameraCall(hold);
    if (held)
        switched = co_await cameraCall(manual);
    if (!switched) {
        co_await focusCameraFailed();
        co_return;
    }
    // Marks that a focus image is being shown before the focus photo is taken.
    showfocusimage = 1;
    co_await shootFocusPhoto();
}

exchange::Task<void> FotoCaptureSequence::focusCameraFailed()
{
    co_await clearPatterns();
    // The dialog offers only Ok; the sequence then ends as Failed.
    co_await exchange::ask(QStringLiteral("System did not receive a valid test photo.\n\nPlease "
                                          "check the camera settings [Image mode JPEG "
                                          "Fine]?\n\nDo you wish to retry?"),
                           QStringLiteral("Check Camera"), DialogButtons::Ok, DialogIcon::Error);
    setStatus(QStringLiteral("Unknown Image Capture Error: Please check the camera!"));
    end(CaptureOutcome::Failed);
}

exchange::Task<void> FotoCaptureSequence::shootFocusPhoto()
{
    const QString folder = QStringLiteral(".");
    for (;;) {
        const QString file = QDir(folder).filePath(photoName(kTestPhotoNumber));
        // Removed and listed before the shot, so an end() during the shot or the question still
        // deletes the file.
        removeFile(file);
        pendingRemovals_ << file;
        const ShotResult shot = co_await shoot(folder, kTestPhotoNumber);
        if (shot.kind == Shot::CameraFailed) {
            co_await focusCameraFailed();
            co_return;
        }
        // Fitted to the panel; at its own size only once Zoom asks for it
        // (the file stays until the question is answered).
        QImage photo;
        if (shot.kind == Shot::Taken) {
            // photoArea_ is copied when the job is made, so the decode uses the area from that
            // moment.
            auto decode = [file, area = photoArea_] {
                StepTimer timer(TimedStep::PhotoDecode);
                return loadPhoto(file, area);
            };
            photo = co_await onWorker(photoDecodeThread(), decode);
        }
        // A null photo covers NotWritten, NoFile and a decode that failed; on Yes the loop shoots
        // again with the same file name.
        if (photo.isNull()) {
            const QString missing =
                shot.kind == Shot::NotWritten
                    ? notWritten(QStringLiteral("The focus test photo"), QStringLiteral("working"),
                                 shot.writeError)
                    : QStringLiteral("System did not receive a valid focus test photo!");
            setStatus(missing);
            const DialogResult retry = co_await exchange::ask(
                missing, QStringLiteral("Check Camera"), DialogButtons::YesNo, DialogIcon::Warning);
            if (retry == DialogResult::Yes)
                continue;
            setStatus(QStringLiteral(
                "Please check the camera that the set Image Quality is [JPEG Fine]!"));
            co_await clearPatterns();
            removeFile(file);
            end(CaptureOutcome::Failed);
            co_return;
        }

        view_.status = QStringLiteral(
            "Focus test photo was taken. Please check that it is focused correctly.");
        showPhoto(photo);
        // The image is released before the pause, so the frame does not keep a second copy while
        // the question waits.
        photo = QImage();
        // The file is kept for Zoom's full-size decode and removed when the question is answered.
        focusPhotoFile_ = file;
        focusPhotoFull_ = false;
        // The photo is painted before the question is put.
        co_await exchange::pause(0);
        view_.status =
            QStringLiteral("Please check the image: \n\nUse the Zoom button to enlarge the image.");
        enter(CaptureState::FocusQuestion);
        co_return;
    }
}

void FotoCaptureSequence::answerFocus(bool yes)
{
    // Answers are taken only during FocusQuestion.
    if (offers(Input::FocusAnswer))
        run(focusAnswered(yes, false));
}

exchange::Task<void> FotoCaptureSequence::focusAnswered(bool yes, bool cancelled)
{
    // The answer buttons and Zoom are off until the next question; the focus
    // photo's file has served.
    zoom_.reset();
    removeFile(focusPhotoFile_);
    pendingRemovals_.removeAll(focusPhotoFile_);
    enter(CaptureState::Focusing);
    // Yes fixes the focus as it is and moves straight on to the exposure test.
    if (yes) {
        autofocusmode = false;
        co_await exchange::ask(QStringLiteral("Please set AF-Switch at the Lens to the [M] "
                                              "position.\n\nSystem will take an exposure test "
                                              "photo in the next step."),
                               QStringLiteral("Check AF Settings"), DialogButtons::Ok,
                               DialogIcon::Information);
        setStatus(QStringLiteral("System is preparing to take a test photo to check suitable "
                                 "setting of time/aperture."));
        co_await leaveFocusStep();
        enter(CaptureState::ExposureStart);
        co_await exchange::pause(kExposureStartMs);
        view_.testPhotoLook = ButtonLook::Highlighted;
        co_await exposureTest();
        co_return;
    }
    const DialogResult refocusAnswer =
        co_await exchange::ask(
            QStringLiteral("Should the system try to refocus the camera?\n\n If so, please check "
                           "the Autofocus settings of the camera!\n\n  AF Mode must be Continuous "
                           "[AF-C].\n  Lens AF-Switch must be in [A] position.\n  Camera "
                           "AF-Switch mus be in [AF] position.\n\nSystem will retry focussing "
                           "after OK was pressed."),
            QStringLiteral("Check AF Settings"), DialogButtons::YesNo, DialogIcon::Question);
    const bool refocus = refocusAnswer == DialogResult::Yes;
    // On cancel, the refocus answer is asked for but ignored, and the sequence ends as Cancelled.
    if (cancelled) {
        co_await leaveFocusStep();
        end(CaptureOutcome::Cancelled);
        co_return;
    }
    if (refocus) {
        // Refocusing repeats the focus, the photo and the question, without setting the priorities
        // again.
        co_await focusAndShoot();
        co_return;
    }
    // Without a refocus, the user focuses by hand and the sequence waits in Ready for the test
    // photo.
    enter(CaptureState::ManualFocus);
    co_await exchange::pause(kManualFocusPauseMs);
    co_await exchange::ask(
        QStringLiteral("Please adjust camera focus manualy NOW and proceed with the test photo."),
        QStringLiteral("Manual Focus"), DialogButtons::Ok, DialogIcon::Information);
    setStatus(QStringLiteral("Autofocus failed! Please adjust camera focus manualy NOW and "
                             "proceed with the test photo."));
    co_await exchange::pause(kManualFocusPauseMs);
    autofocusmode = false;
    co_await leaveFocusStep();
    enter(CaptureState::Ready);
}

exchange::Task<void> FotoCaptureSequence::leaveFocusStep()
{
    // Hides the question panel and turns zoom off before the patterns are cleared.
    view_.focusQuestionVisible = false;
    setZoom(false);
    co_await clearPatterns();
}

// ---- Exposure test ----

void FotoCaptureSequence::testPhoto()
{
    // The user's test-photo entry runs only while the controls are offered.
    if (offers(Input::Controls))
        run(exposureTest());
}

exchange::Task<void> FotoCaptureSequence::exposureTest()
{
    view_.histogramVisible = true;
    view_.status =
        QStringLiteral("System is taking an aperture test photo. Please check the histogram.");
    enter(CaptureState::ExposureTest);
    // A yellow field on every projector, held for kExposureSettleMs before the shot.
    auto yellow = [&model = aconf] { everyProjector(model, PatternKind::ColorField, YELLOW); };
    co_await onRenderer(yellow);
    co_await exchange::pause(kExposureSettleMs);

    const QString folder = QStringLiteral(".");
    const QString file = QDir(folder).filePath(photoName(kTestPhotoNumber));
    removeFile(file);
    pendingRemovals_ << file;
    const ShotResult shot = co_await shoot(folder, kTestPhotoNumber);
    // A camera failure here ends the whole sequence; a missing or unreadable photo only sets
    // TestPhotoFailed.
    if (shot.kind == Shot::CameraFailed) {
        co_await exchange::ask(QStringLiteral("Camera Error.\nImage Recording WIndow will be "
                                              "closed.\nCheck connection between camera and "
                                              "tablet!\nCheck cameras batteries!\n Reopen "
                                              "Recording Menu!"),
                               QString(), DialogButtons::Ok, DialogIcon::Error);
        co_await clearPatterns();
        end(CaptureOutcome::Failed);
        co_return;
    }
    // The histogram from a sample of the photo's rows at full resolution, the
    // picture decoded reduced to the size it is shown at.
    DecodedExposure decoded;
    if (shot.kind == Shot::Taken) {
        auto decode = [file, area = photoArea_] {
            StepTimer timer(TimedStep::PhotoDecode);
            DecodedExposure out;
            const QImage sample = loadPhoto(file, PhotoDecoding{QSize(), kExposureRowSample});
            if (sample.isNull())
                return out;
            out.read = true;
            out.shown = loadPhoto(file, area);
            // If computeHistogram throws, the error is logged and the histogram keeps its
            // value-initialised contents.
            try {
                out.histogram = computeHistogram(sample);
            } catch (const std::invalid_argument &error) {
                crWarning("%s", error.what());
            }
            out.levels = usedLevels(out.histogram);
            if (out.levels.highest >= 0)
                out.picture =
                    renderHistorgramBitmap(out.histogram, out.levels.lowest, out.levels.highest);
            return out;
        };
        decoded = co_await onWorker(photoDecodeThread(), decode);
    }
    // The test photo is removed whether or not it decoded.
    removeFile(file);
    pendingRemovals_.removeAll(file);
    if (!decoded.read) {
        co_await clearPatterns();
        setStatus(shot.kind == Shot::NotWritten
                      ? notWritten(QStringLiteral("The exposure test photo"),
                                   QStringLiteral("working"), shot.writeError)
                      : QStringLiteral("Taking a test photo failed! "));
        enter(CaptureState::TestPhotoFailed);
        co_return;
    }
    view_.status =
        QStringLiteral("System has taken the aperture test photo. Please check the historgram.");
    showPhoto(decoded.shown);
    if (decoded.levels.highest >= 0)
        view_.histogram = decoded.picture;

    // Only a Good verdict goes on to the photo set; too dark or too bright returns to Ready with
    // the buttons marked yellow.
    CaptureState next = CaptureState::Ready;
    switch (judgeExposure(decoded.levels)) {
    case ExposureVerdict::TooDark:
        view_.status =
            QStringLiteral("Image too dark. Increase ISO value or choose longer exposure time!");
        view_.takePhotosLook = view_.testPhotoLook = ButtonLook::Yellow;
        break;
    case ExposureVerdict::Good:
        view_.status =
            QStringLiteral("Image looks good. Please proceed with taking calibration photos.");
        view_.takePhotosLook = ButtonLook::Highlighted;
        next = CaptureState::CaptureStart;
        break;
    case ExposureVerdict::TooBright:
        view_.status =
            QStringLiteral("Image too bright. Decrease ISO value or choose shorter exposure time!");
        view_.takePhotosLook = view_.testPhotoLook = ButtonLook::Yellow;
        break;
    }
    // Published before the renderer call, so the verdict shows while the patterns clear.
    publish();
    co_await clearPatterns();
    enter(next);
    if (next == CaptureState::CaptureStart) {
        co_await exchange::pause(kCaptureStartMs);
        co_await captureStart();
    }
}

// ---- The photo set ----

exchange::Task<void> FotoCaptureSequence::captureStart()
{
    // In assistant mode, any answer but Yes stays in Ready; otherwise the set starts at once.
    if (assistantmode) {
        const DialogResult answer = co_await exchange::ask(
            QStringLiteral("Test image seems to be okay.\n\nStart automatic capturing of "
                           "calibration images?"),
            QStringLiteral("Automatic Capture Process"), DialogButtons::YesNo,
            DialogIcon::Question);
        if (answer != DialogResult::Yes) {
            enter(CaptureState::Ready);
            co_return;
        }
    }
    view_.testPhotoLook = ButtonLook::Highlighted;
    co_await takePhotoSet();
}

void FotoCaptureSequence::takePhotos()
{
    // The user's entry runs only while the controls are offered.
    if (offers(Input::Controls))
        run(takePhotoSet());
}

exchange::Task<void> FotoCaptureSequence::takePhotoSet()
{
    const int P = aconf.numProjs;
    // Flags beyond the end of shootphoto count as off.
    const auto flag = [this](int i) {
        return i >= 0 && i < int(shootphoto.size()) && shootphoto[size_t(i)];
    };
    // The line photos of projector i / 2 have the flags 1 .. 12; the
    // full-field flag follows them.
    const auto lineFlag = [&](int i) { return i + 1 < kFullFieldFlag && flag(i + 1); };

    // The shots of the set in order, each with what the projectors show.
    plan_.clear();
    // Flag 0 adds shot 0, taken with all patterns cleared.
    if (flag(0))
        plan_.push_back({0, true, false, QString(), 0,
                         [](panoryx &model) { ClearAllProjectorPatterns(model, YELLOW); }});
    for (int i = 0; i < 2 * P; ++i) {
        if (!lineFlag(i))
            continue;
        // Line shot i takes number i + 1 and shows kind i % 2 + 1 on projector i / 2. For example,
        // with i = 3 the photo is 4, on projector 1 with kind 2, and the status reads "image 2 of
        // projector 2".
        plan_.push_back({i + 1, true, true,
                         QStringLiteral("Recording calibration image %1 of projector %2 on "
                                        "Pixelprocessor %3")
                             .arg(i % 2 + 1)
                             .arg(i / 2 + 1)
                             .arg(1),
                         0, [i](panoryx &model) {
                             ClearAllProjectorPatterns(model, YELLOW);
                             SendProjectorsPattern(model, i / 2, uint32_t(i % 2 + 1), 0, YELLOW);
                         }});
    }
    clearAfterSet_ = flag(kFullFieldFlag);
    if (flag(kFullFieldFlag)) {
        const auto fullField = [](int32_t color) {
            return [color](panoryx &model) {
                everyProjector(model, PatternKind::ColorField, color);
            };
        };
        // The full-field shots follow the lines; with 2 projectors they are numbered 5, 6 and 7.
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
    // For example, 2 projectors and one pixel processor give a maximum of (2 + 2) * 1 * 2 + 1 = 9.
    view_.progressMaximum = (P + 2) * aconf.numPixelprocessors * 2 + 1;
    view_.progressValue = 0;
    view_.progressVisible = true;
    photoCount_ = 0;
    // A fresh owner for this set's decodes; replacing it drops the decodes of an earlier set.
    decodes_ = std::make_unique<QObject>();
    view_.status = QStringLiteral("System is going to take the calibration photos. PLEASE DO NOT "
                                  "TOUCH THE CAMERA!");
    enter(CaptureState::PhotoSet);
    advanceProgress();
    co_await exchange::pause(kShortPause);
    // Run after plan_ is built, since it reads the numbers from it.
    clearSetFiles();
    advanceProgress();
    setStatus(QStringLiteral("Recording black image on Pixelprocessor %1").arg(1));
    co_await exchange::pause(kShortPause);

    // The coroutine frame iterates its own copy across its awaits.
    const std::vector<SetShot> plan = plan_;
    for (const SetShot &shot : plan) {
        if (shot.advance)
            advanceProgress();
        if (!shot.status.isEmpty())
            setStatus(shot.status);
        if (shot.waitBefore > 0)
            co_await exchange::pause(shot.waitBefore);
        const ShotResult result = co_await shoot(photodir, shot.number, shot.patterns);
        // Any shot that is not Taken stops the set and hands over to setShotFailed.
        if (result.kind != Shot::Taken) {
            co_await setShotFailed(result, shot.number);
            co_return;
        }
        ++photoCount_;
        // Shown once decoded, while the camera takes the next photo.
        if (!shot.keep)
            pendingRemovals_ << result.file;
        // The decode is not awaited; the camera goes on to the next shot while it runs.
        exchange::start(decodes_.get(), showSetPhoto(result.file, shot.keep, photoArea_));
        co_await exchange::pause(kShortPause);
    }
    // The patterns are cleared only after the full-field shots.
    if (clearAfterSet_)
        co_await clearPatterns();
    co_await finishPhotoSet(QString());
}

void FotoCaptureSequence::clearSetFiles()
{
    // Numbers already taken would move the new photos to higher numbers.
    const QDir folder(photodir);
    // Only photos marked to be kept are cleared, all in photodir.
    for (const SetShot &shot : plan_)
        if (shot.keep)
            removeFile(folder.filePath(photoName(shot.number)));
}

exchange::Task<void> FotoCaptureSequence::showSetPhoto(QString file, bool keep, QSize area)
{
    auto decode = [file, area] {
        StepTimer timer(TimedStep::PhotoDecode);
        return loadPhoto(file, area);
    };
    const QImage photo = co_await onWorker(photoDecodeThread(), decode);
    // Shown even when the decode failed, as a null image.
    showPhoto(photo);
    if (!keep) {
        removeFile(file);
        pendingRemovals_.removeAll(file);
    }
}

exchange::Task<void> FotoCaptureSequence::decodesDone()
{
    // The decode thread takes one photo at a time in order: once this has
    // run, the photos before it are shown.
    auto nothing = [] {};
    co_await onWorker(photoDecodeThread(), nothing);
}

exchange::Task<void> FotoCaptureSequence::setShotFailed(ShotResult shot, int number)
{
    // A camera failure ends the sequence; any other failure keeps the photos taken so far and
    // returns to Ready.
    if (shot.kind == Shot::CameraFailed) {
        co_await exchange::ask(QStringLiteral("Camera Error.\nImage recording Window will be "
                                              "closed!\nCheck connection between camera and "
                                              "tablet!\nCheck cameras batteries!\n Reopen "
                                              "Recording Menu!"),
                               QString(), DialogButtons::Ok, DialogIcon::Error);
        co_await clearPatterns();
        end(CaptureOutcome::Failed);
        co_return;
    }
    // The camera released but the photo is not there: the set stays
    // incomplete, and the user is told which one and why it may be.
    co_await clearPatterns();
    const QString missing =
        shot.kind == Shot::NotWritten
            ? notWritten(QStringLiteral("Photo %1").arg(number), QStringLiteral("photo"),
                         shot.writeError)
            : QStringLiteral("Photo %1 was taken, but no image arrived from the camera. Please "
                             "check that the camera records JPEG images [JPEG Fine].")
                  .arg(number);
    log(missing);
    co_await finishPhotoSet(missing);
}

exchange::Task<void> FotoCaptureSequence::finishPhotoSet(QString missing)
{
    // Waits until every decode started for the set has been shown before the result is judged.
    co_await decodesDone();
    const int P = aconf.numProjs;
    advanceProgress();
    view_.progressVisible = false;
    view_.takePhotosFlat = false;
    // Completion needs exactly 2P + 4 photos: shot 0, 2P lines and 3 full fields. With 2
    // projectors that is 8 photos, so every needed flag must be set.
    if (missing.isEmpty() && photoCount_ == 2 * P + 4) {
        view_.cancelText = QStringLiteral("Finish");
        setStatus(QStringLiteral("Success. Window will be closed automatically..."));
        co_await exchange::pause(kShortPause);
        end(CaptureOutcome::Completed);
        co_return;
    }
    const QString error =
        QStringLiteral("Error. Retry image recording after you checked camera and its connection "
                       "or abort the image recording by clicking.");
    // A missing-photo text comes first, then a blank line, then the general error; the button then
    // reads Cancel, and the user may start again from Ready.
    view_.status = missing.isEmpty() ? error : missing + QStringLiteral("\n\n") + error;
    view_.cancelText = QStringLiteral("Cancel");
    enter(CaptureState::Ready);
}

} // namespace Tessary
