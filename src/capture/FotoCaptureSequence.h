// The photo capture sequence without its window: prepares the camera, lets
// it focus and asks whether the focus photo is sharp, checks the exposure of
// a test photo by its histogram, and takes the calibration photo set while
// the projectors show the patterns.
//
// The sequence is a set of explicit states. Timers, camera results and the
// user's answers move it from one to the next; no step waits in a nested
// event loop. A camera operation runs on the calling thread and returns
// before the next state is entered (the driver blocks meanwhile); every text
// that must be seen before it is shown first and the event loop gets a turn.
// Only the modal boxes that ask the user something wait for their answer.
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

#include "CameraAdapter.h"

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
#include <vector>

class ChangeProgress;
class QTimer;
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
    FocusStart,        // timerFocusImageStart runs; its tick asks or focuses
    Ready,             // the user chooses: Focusing, Test Photo, Take Photos, the lists
    Focusing,          // autofocus and the focus photo
    FocusQuestion,     // the focus photo is shown: Yes, No (Cancel counts as No)
    ManualFocus,       // after No and no refocus: the user focuses by hand
    ExposureStart,     // timerYellowImageStart runs
    ExposureTest,      // the exposure photo and its histogram
    TestPhotoFailed,   // no exposure photo arrived; only Cancel is left
    CaptureStart,      // timerStartCaputure runs; its tick asks or takes the set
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
    QImage photo;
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

    // Prepares the camera; once it is open, timerFocusImageStart starts.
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

    // The size set photos are decoded at for showing (none: their own size).
    void setPhotoArea(const QSize &area) { photoArea_ = area; }

    QTimer *timerFocusImageStart = nullptr;
    QTimer *timerYellowImageStart = nullptr;
    QTimer *timerStartCaputure = nullptr;

signals:
    void changed();
    void stateChanged(Tessary::CaptureState state);
    void ended(Tessary::CaptureOutcome outcome, int photos);

private:
    enum class Shot { Taken, NoFile, NotWritten, CameraFailed };
    struct SetShot {
        int number = 0;
        bool keep = true;
        bool advance = true;
        QString status;
        int waitBefore = 0;
        std::function<void()> patterns;
    };

    void enter(CaptureState state);
    void publish();
    // Runs next after ms milliseconds in the state given (one pending step).
    void after(int ms, std::function<void()> next);
    void end(CaptureOutcome outcome);

    void prepareCamera();
    void unloadCamera();

    void timerFocusImageStart_Tick();
    void focusStep();
    void focusAndShoot();
    void shootFocusPhoto();
    void focusAnswered(bool yes, bool cancelled);
    void leaveFocusStep();

    void timerYellowImageStart_Tick();
    void exposureTest();
    void shootExposurePhoto();

    void timerStartCaputure_Tick();
    void takePhotoSet();
    void clearSetFiles();
    void nextSetShot();
    void setShotFailed(Shot shot, int number);
    void finishPhotoSet(const QString &missing);

    void Calview_Flush();
    // Flush and capture into g_photopath / g_startindex.
    Shot shoot();
    QString expectedPhotoFile() const;
    // "<photo> was taken, but it could not be written: <file (reason)>. ..."
    QString notWritten(const QString &photo, const QString &folder) const;
    void removeFile(const QString &path) const;
    void everyProjector(uint32_t kind, int32_t color);
    void setStatus(const QString &text);
    void log(const QString &text) const;
    void advanceProgress();
    void showPhoto(const QImage &photo);
    void setZoom(bool on);

    panoryx &aconf;
    QString photodir;
    PhotoSelection shootphoto{};
    bool assistantmode = true;

    std::unique_ptr<RefObj> pRefMod;
    uint32_t ulModID = 0;
    uint32_t ulSrcID = 0;
    bool autofocusmode = false;
    int32_t showfocusimage = 0;

    CaptureState state_ = CaptureState::Idle;
    CaptureOutcome outcome_ = CaptureOutcome::Cancelled;
    CaptureView view_;
    bool cameraError_ = true;
    bool cancel_ = false;
    bool moduleLoaded_ = false;
    int photoCount_ = 0;
    QSize photoArea_;
    std::unique_ptr<ChangeProgress> notice_;

    QTimer *step_ = nullptr;
    std::function<void()> next_;

    std::vector<SetShot> plan_;
    size_t planIndex_ = 0;
    bool clearAfterSet_ = false;
};

} // namespace Tessary
