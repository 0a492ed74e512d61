// The photo capture window: opens the DSLR through its driver module, lets
// it focus on a test pattern and has the user confirm the focus on a test
// photo, checks the exposure of a test photo by its grey-level histogram, and
// takes the calibration photo set while the projectors show the patterns.
//
// Used modally by the calibration wizard:
//
//   Tessary::FotoCaptureWindow capture(model, photodir, flags, assisted, this);
//   if (capture.cameraError) -> report; the window has closed itself
//   capture.timerFocusImageStart->start();
//   capture.exec();
//   capture.cancel -> the user broke the recording off
//
// Files of the set in photodir, eight-digit numbers: 0 dark, 1 .. 2P the two
// line photos of each projector (P projectors), 2P + 1 the screen lit yellow.
// Test photos are taken as 00000099.jpg in the working folder and deleted.
// The camera log "Nikon.log" is kept in the working folder.
//
// Controls (objectName): comboBoxShutter in groupBoxShutter, comboBoxAperture
// in groupBoxAperture, buttonFocusing "Focusing", buttonTestPhoto "Test
// Photo", buttonTakePhotos "Take Photos", buttonCancel "Cancel", buttonZoom
// "Zoom", labelControls "Controls", textBoxStatusImageRecording,
// pictureBoxOverallImage in the scroll panel panelOverallImage,
// pictureBoxHistogramm, progressBarImageRecording, the focus question
// panelFocusQuestion with labelFocusQuestion and buttonFocusYes "Yes",
// buttonFocusNo "No"; timers timerFocusImageStart, timerYellowImageStart,
// timerStartCaputure.
#pragma once

#include "CameraAdapter.h"

#include <Utilities.h>

#include <QDialog>
#include <QImage>
#include <QString>

#include <array>
#include <cstdint>
#include <memory>

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTimer;
class panoryx;

namespace Tessary {

// Which photos of the set to take: entry 0 the dark photo, entry i (1 to 2P)
// the line photos, entry 13 the full-field photos. At most 6 projectors.
using PhotoSelection = std::array<bool, 14>;

class FotoCaptureWindow : public QDialog {
    Q_OBJECT
public:
    // Builds the window and prepares the camera (with the progress notice).
    // When that fails, cameraError stays true and the window has closed.
    FotoCaptureWindow(panoryx &model, const QString &photodir, const PhotoSelection &shootphoto,
                      bool assistantmode, QWidget *parent = nullptr);
    ~FotoCaptureWindow() override;

    bool cameraError = true;
    bool cancel = false;
    // Started by the wizard just before it runs the window; begins focusing.
    QTimer *timerFocusImageStart = nullptr;

    // The number of photos the last set counted, and whether one arrived
    // without a file.
    int photosCounted() const { return photoCount_; }

public slots:
    // Escape and the window manager's close count as Cancel.
    void reject() override;
    void done(int result) override;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private slots:
    void timerFocusImageStart_Tick();
    void timerYellowImageStart_Tick();
    void timerStartCaputure_Tick();
    void buttonFocusing_Click();
    void buttonTestPhoto_Click();
    void buttonTakePhotos_Click();
    void buttonCancel_Click();
    void buttonZoom_Click();
    void buttonFocusYes_Click();
    void buttonFocusNo_Click();
    void comboBoxShutter_SelectedIndexChanged(int index);
    void comboBoxAperture_SelectedIndexChanged(int index);

private:
    enum class Shot { Taken, NoFile, CameraFailed, Skipped };

    void buildControls();
    void prepareCamera();
    void unloadCamera();
    // Closes the window for good: the camera is unloaded, no camera
    // operation follows.
    void closeWindow();

    void focusStep();
    void exposureTest();
    void takePhotoSet();

    // Makes the renderer draw what it was sent (command 20 and its reply).
    void Calview_Flush();
    // Flush and capture into g_photopath / g_startindex. Taken only when the
    // expected JPEG file is there.
    Shot shoot();
    QString expectedPhotoFile() const;
    void removeFile(const QString &path) const;

    void everyProjector(uint32_t kind, int32_t color);
    void setStatus(const QString &text);
    void log(const QString &text) const;
    void setControlsEnabled(bool enabled);
    void advanceProgress();

    // Shows a decoded photo, at its own size or fitted to the panel.
    void showPhoto(const QImage &photo);
    void refitPhoto();
    // Decodes a set photo at the size it is shown at and shows it.
    bool showPhotoFile(const QString &path);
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
    bool zoomenabled = false;
    int32_t focusOKbuttonState = -1;

    bool moduleLoaded_ = false;
    bool closed_ = false;
    int photoCount_ = 0;
    QImage shownPhoto_; // the photo as decoded (own size for a test photo)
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
    QTimer *timerYellowImageStart = nullptr;
    QTimer *timerStartCaputure = nullptr;
};

} // namespace Tessary
