// The live preview of the pixel processor's webcam before its own quick
// calibration: a frame every 66 ms from the webcam server, and
// "Auto-Calibrate" to start the calibration (command 67 on a connection of
// its own to the renderer).
//
// The caller constructs it, shows it modally and disposes it; no result is
// read. Frames are received into a private folder and removed as soon as they
// are shown.
#pragma once

#include "Utilities.h"

#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Tessary {

class WebcamPreviewWindow : public QDialog {
    Q_OBJECT
public:
    // address: the pixel processor; the ports are the installation's webcam
    // and renderer ports (60005 and 60001 by default).
    explicit WebcamPreviewWindow(const std::string &address, uint16_t webcamPort = 60005,
                                 uint16_t calibHelperPort = 60001, QWidget *parent = nullptr);
    ~WebcamPreviewWindow() override;

    QLabel *pictureBox1 = nullptr;
    QLineEdit *textBox1 = nullptr;
    QPushButton *buttonAutoCalibrate = nullptr;
    QPushButton *buttonCancel = nullptr;
    QTimer timercapture;

    // Frames shown so far (each one replaced the picture).
    int framesShown() const { return framesShown_; }
    // The private folder frames arrive in; empty between two ticks.
    QString frameFolder() const { return frameFolder_.path(); }

    // The largest frame decoded, in pixels: a preview frame is far smaller,
    // and a frame file's header, which the peer writes, is checked against it
    // before any memory is taken for the picture.
    static constexpr qint64 kMaxFramePixels = 4096 * 4096;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    void enablewebcam();
    void disablewebcam();
    void timercapture_Tick();
    void buttonAutoCalibrate_Click();
    void buttonCancel_Click();
    void setStatus(const QString &text);

    std::string CVIP;
    std::string webcamPort_;
    std::string calibHelperPort_;
    uint32_t webcamsock = UINT32_MAX;
    QTemporaryDir frameFolder_;
    int framesShown_ = 0;
    bool ticking_ = false;
    WindowPin pin_;
};

} // namespace Tessary
