// The photo capture sequence without its window: prepares the camera, lets
// it focus and asks whether the focus photo is sharp, checks the exposure of
// a test photo by its histogram, and takes the calibration photo set while
// the projectors show the patterns.
//
// Each flow (preparing, focusing, the exposure test, the set) is an exchange
// (Exchange.h): a coroutine whose steps are camera calls, renderer commands,
// photo decodes, pauses and questions. A camera call runs on the module
// thread and the sequence waits for it on its camera session's thread
// (CameraSession.h) within the installation's limit per call; renderer
// commands run on the wall model's device thread; photos are decoded on a
// worker, a photo of the set while the camera takes the next one. The GUI
// thread only starts the steps and shows their results. The explicit states
// below say what the user may do meanwhile; Cancel during a camera call stops
// waiting on it at once.
//
//   FotoCaptureSequence sequence(model, photodir, flags, assisted);
//   connect(&sequence, &FotoCaptureSequence::changed, ...)  show view()
//   connect(&sequence, &FotoCaptureSequence::ended, ...)    outcome, photos
//   sequence.start();
//   user input: focusing(), testPhoto(), takePhotos(), answerFocus(),
//   cancel(), toggleZoom(), selectShutter(), selectAperture(); each does
//   nothing unless the current state offers it (offers()).
//
// Files of the set in photodir, eight-digit numbers: 0 dark, 1 .. 2P the two
// line photos of each projector (P projectors), 2P + 1 the screen lit yellow.
// Test photos are taken as 00000099.jpg in the working folder and deleted.
// The camera log "Nikon.log" is kept in the working folder.
#pragma once

#include "CameraSession.h"

#include <Exchange.h>
#include <Utilities.h>

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class ChangeProgress;
class panoryx;

namespace Tessary {

// Which photos of the set to take: entry 0 the dark photo, entry i (1 to 2P)
// the line photos, entry 13 the full-field photos. At most 6 projectors.
using PhotoSelection = std::array<bool, 14>;

enum class CaptureState {
    Idle,              // not started
    Preparing,         // the camera is being opened (the progress notice)
    PreparationFailed, // the notice shows its error before the sequence ends
    Prepared,          // the camera is open; the notice closes
    FocusStart,        // a moment after the notice closed: asks or focuses
    Ready,             // the user chooses: Focusing, Test Photo, Take Photos, the lists
    Focusing,          // autofocus and the focus photo
    FocusQuestion,     // the focus photo is shown: Yes, No (Cancel counts as No)
    ManualFocus,       // after No and no refocus: the user focuses by hand
    ExposureStart,     // a moment before the exposure test
    ExposureTest,      // the exposure photo and its histogram
    TestPhotoFailed,   // no exposure photo arrived; only Cancel is left
    CaptureStart,      // a second after a good test photo: asks or takes the set
    PhotoSet,          // taking the photo set
    Ended,             // the camera is released; ended() was emitted
};

enum class CaptureOutcome {
    Completed,   // the whole set was taken
    Cancelled,   // the user broke the recording off (Cancel, Escape, close)
    CameraError, // the camera could not be prepared
    Failed,      // the camera failed or a photo did not arrive, and the sequence closed
};

// What a window shows of the sequence.
struct CaptureView {
    QString status = QStringLiteral("Camera is ready to take the autofocus test image!");
    // The controls switched as a whole: Take Photos, Focusing, Test Photo and
    // the two lists.
    bool controlsEnabled = false;
    bool focusQuestionVisible = false;
    bool focusAnswersEnabled = false; // Yes, No and Zoom
    bool cancelEnabled = false;
    QString cancelText = QStringLiteral("Cancel");
    bool zoom = false; // the photo at its own size (true) or fitted
    QImage photo;       // the photo shown (the focus photo at its own size once Zoom asked)
    QImage photoFitted; // when photo is larger than the photo area: photo fitted into it
    int photoNumber = 0; // grows with every photo shown
    bool histogramVisible = false;
    QImage histogram;
    bool progressVisible = false;
    int progressMaximum = 100;
    int progressValue = 0;
    ButtonLook focusingLook = ButtonLook::Plain;
    ButtonLook testPhotoLook = ButtonLook::Plain;
    ButtonLook takePhotosLook = ButtonLook::Plain;
    bool takePhotosFlat = false; // drawn flat while the set is taken
    QStringList shutterSpeeds, apertures;
    int shutterIndex = -1, apertureIndex = -1;
};

class FotoCaptureSequence : public QObject {
    Q_OBJECT
public:
    enum class Input { Controls, FocusAnswer, Zoom, Cancel };

    FotoCaptureSequence(panoryx &model, const QString &photodir, const PhotoSelection &shootphoto,
                        bool assistantmode, QObject *parent = nullptr);
    ~FotoCaptureSequence() override;

    // Prepares the camera; once it is open, the focus step follows.
    void start();

    // The user's input; each does nothing unless the state offers it.
    void focusing();
    void testPhoto();
    void takePhotos();
    void answerFocus(bool yes);
    void cancel();
    void toggleZoom();
    void selectShutter(int index);
    void selectAperture(int index);

    bool offers(Input input) const;
    CaptureState state() const { return state_; }
    const CaptureView &view() const { return view_; }
    CaptureOutcome outcome() const { return outcome_; }
    bool cameraError() const { return cameraError_; }
    bool cancelled() const { return cancel_; }
    // The photos the last set counted.
    int photosCounted() const { return photoCount_; }

    // The size photos are decoded at for showing (none: their own size).
    void setPhotoArea(const QSize &area) { photoArea_ = area; }

    // The camera's name to the person who may stop waiting on it.
    static QString cameraName() { return QStringLiteral("the camera"); }

signals:
    void changed();
    void stateChanged(Tessary::CaptureState state);
    void ended(Tessary::CaptureOutcome outcome, int photos);

private:
    enum class Shot { Taken, NoFile, NotWritten, CameraFailed };
    struct ShotResult {
        Shot kind = Shot::CameraFailed;
        QString file; // the photo file the shot was to give
        QString writeError;
    };
    struct SetShot {
        int number = 0;
        bool keep = true;
        bool advance = true;
        QString status;
        int waitBefore = 0;
        std::function<void(panoryx &)> patterns; // run on the device thread
    };
    enum class Waiting { Nothing, Camera, Renderer };

    void enter(CaptureState state);
    void publish();
    // Starts task as the sequence's running exchange.
    void run(exchange::Task<void> task);
    // Ends the running exchange where it stands and stops waiting on what it
    // waits for.
    void stopRun();
    void end(CaptureOutcome outcome);

    // Steps.
    template <typename F> auto cameraCall(F &action);
    template <typename F, typename D> auto cameraCall(F &action, D &discard);
    template <typename R>
    exchange::Task<std::optional<R>> cameraTask(std::function<R(CameraModule &)> action,
                                                std::function<void(R &)> discard);
    template <typename F> auto onRenderer(F &job);
    exchange::Task<void> rendererTask(std::function<void()> job);
    exchange::Task<void> clearPatterns();

    exchange::Task<void> prepareCamera();
    exchange::Task<QString> openCamera(std::string model);

    exchange::Task<void> focusStart();
    exchange::Task<void> focusStep();
    exchange::Task<void> focusAndShoot();
    exchange::Task<void> shootFocusPhoto();
    exchange::Task<void> focusCameraFailed();
    exchange::Task<void> focusAnswered(bool yes, bool cancelled);
    exchange::Task<void> leaveFocusStep();
    exchange::Task<void> zoomIn(QString file);

    exchange::Task<void> exposureTest();
    exchange::Task<void> captureStart();

    exchange::Task<void> takePhotoSet();
    void clearSetFiles();
    exchange::Task<void> showSetPhoto(QString file, bool keep, QSize area);
    exchange::Task<void> setShotFailed(ShotResult shot, int number);
    exchange::Task<void> finishPhotoSet(QString missing);
    exchange::Task<void> decodesDone();

    exchange::Task<void> setListEntry(int list, uint32_t n);

    // Flush (and the patterns before it) and capture into folder under number.
    exchange::Task<ShotResult> shoot(QString folder, int number,
                                     std::function<void(panoryx &)> patterns = {});
    // "<photo> was taken, but it could not be written: <file (reason)>. ..."
    static QString notWritten(const QString &photo, const QString &folder,
                              const QString &writeError);
    void removeFile(const QString &path) const;
    void setStatus(const QString &text);
    void log(const QString &text) const;
    void advanceProgress();
    void showPhoto(const QImage &photo, const QImage &fitted = {});
    void setZoom(bool on);

    panoryx &aconf;
    QString photodir;
    PhotoSelection shootphoto{};
    bool assistantmode = true;

    std::unique_ptr<CameraSession> camera_;
    static constexpr uint32_t ulModID = 0;
    bool autofocusmode = false;
    int32_t showfocusimage = 0;

    CaptureState state_ = CaptureState::Idle;
    CaptureOutcome outcome_ = CaptureOutcome::Cancelled;
    CaptureView view_;
    bool cameraError_ = true;
    bool cancel_ = false;
    bool settingCamera_ = false; // a list entry is being set on the camera
    int photoCount_ = 0;
    QSize photoArea_;
    std::unique_ptr<ChangeProgress> notice_;

    std::unique_ptr<QObject> run_;     // owns the running exchange
    std::unique_ptr<QObject> decodes_; // owns the set's photo decodes
    std::unique_ptr<QObject> zoom_;    // owns the focus photo's decode at its own size
    QString focusPhotoFile_;           // the focus photo's file, while the question waits
    bool focusPhotoFull_ = false;      // the view holds the focus photo at its own size
    Waiting waiting_ = Waiting::Nothing;
    // Photos to remove when the sequence ends before it removed them (the
    // test photo, the photos of the set that are not kept).
    QStringList pendingRemovals_;

    std::vector<SetShot> plan_;
    bool clearAfterSet_ = false;
};

} // namespace Tessary
