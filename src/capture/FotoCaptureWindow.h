// The photo capture window: shows the photo capture sequence
// (FotoCaptureSequence.h) and forwards the user's clicks to it. It opens the
// DSLR through its driver module, lets it focus on a test pattern and has the
// user confirm the focus on a test photo, checks the exposure of a test photo
// by its grey-level histogram, and takes the calibration photo set while the
// projectors show the patterns.
//
// Used by the calibration wizard, which goes on when the window ends:
//
//   auto *capture = new Tessary::FotoCaptureWindow(model, photodir, flags, assisted, this);
//   connect(capture, &FotoCaptureWindow::captureEnded, this, [](outcome, photos) { ... });
//   capture->start();   opens the window (modal to its parent) and returns;
//                       the camera is prepared once the window is shown
//
// The window closes itself when the sequence ends and then emits
// captureEnded once (a slot of it must not destroy the window at once:
// deleteLater). Cancel during a camera call stops waiting on it. Escape and the window's close button count as Cancel
// where the sequence offers it, and do nothing where it does not. While the
// sequence works, only the controls its state offers are enabled; the window
// is guarded by the wall model's BusyState, so while the recording holds it
// no other input reaches the window.
//
// Controls (objectName): comboBoxShutter in groupBoxShutter, comboBoxAperture
// in groupBoxAperture, buttonFocusing "Focusing", buttonTestPhoto "Test
// Photo", buttonTakePhotos "Take Photos", buttonCancel "Cancel", buttonZoom
// "Zoom", labelControls "Controls", textBoxStatusImageRecording,
// pictureBoxOverallImage in the scroll panel panelOverallImage,
// pictureBoxHistogramm, progressBarImageRecording, the focus question
// panelFocusQuestion with labelFocusQuestion and buttonFocusYes "Yes",
// buttonFocusNo "No".
#pragma once

#include "FotoCaptureSequence.h"

#include <Utilities.h>

#include <QDialog>
#include <QImage>
#include <QString>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class panoryx;

namespace Tessary {

class FotoCaptureWindow : public QDialog {
    Q_OBJECT
public:
    FotoCaptureWindow(panoryx &model, const QString &photodir, const PhotoSelection &shootphoto,
                      bool assistantmode, QWidget *parent = nullptr);
    ~FotoCaptureWindow() override;

    // Opens the window modal to its parent and returns; the sequence starts
    // once the window is shown.
    void start();

    FotoCaptureSequence &sequence() { return sequence_; }
    bool cameraError() const { return sequence_.cameraError(); }
    bool cancelled() const { return sequence_.cancelled(); }
    int photosCounted() const { return sequence_.photosCounted(); }

signals:
    // Once, after the window has closed at the end of the sequence.
    void captureEnded(Tessary::CaptureOutcome outcome, int photos);

public slots:
    // Escape: Cancel where the sequence offers it.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildControls();
    // Shows the sequence's view.
    void render();
    void sequenceEnded(CaptureOutcome outcome, int photos);
    void refitPhoto();
    void fillList(QComboBox *list, const QStringList &texts, int current);

    panoryx &aconf_;
    FotoCaptureSequence sequence_;
    bool started_ = false;
    int shownPhotoNumber_ = 0;
    QImage shownPhoto_;
    QImage shownFitted_;
    bool zoomShown_ = false;
    qint64 shownHistogram_ = 0;
    WindowPin pin_;

    QGroupBox *groupBoxShutter = nullptr;
    QGroupBox *groupBoxAperture = nullptr;
    QComboBox *comboBoxShutter = nullptr;
    QComboBox *comboBoxAperture = nullptr;
    QPushButton *buttonFocusing = nullptr;
    QPushButton *buttonTestPhoto = nullptr;
    QPushButton *buttonTakePhotos = nullptr;
    QPushButton *buttonCancel = nullptr;
    QPushButton *buttonZoom = nullptr;
    QLabel *labelControls = nullptr;
    QPlainTextEdit *textBoxStatusImageRecording = nullptr;
    QScrollArea *panelOverallImage = nullptr;
    QLabel *pictureBoxOverallImage = nullptr;
    QLabel *pictureBoxHistogramm = nullptr;
    QProgressBar *progressBarImageRecording = nullptr;
    QFrame *panelFocusQuestion = nullptr;
    QLabel *labelFocusQuestion = nullptr;
    QPushButton *buttonFocusYes = nullptr;
    QPushButton *buttonFocusNo = nullptr;
};

} // namespace Tessary
