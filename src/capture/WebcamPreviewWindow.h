// The live preview of the pixel processor's webcam before its own quick
// calibration: a frame every 66 ms from the webcam server, and
// "Auto-Calibrate" to start the calibration (command 67 on a connection of
// its own to the renderer).
//
// The caller constructs it, shows it modally and disposes it; no result is
// read. Its connections live on a worker thread of the window's own: every
// frame is a job there (request, reply, the frame file, its decoding), and
// the GUI thread only shows the decoded picture; a tick while a frame is on
// its way asks for none. Connecting, the frames and Auto-Calibrate's command
// are exchanges (Exchange.h) whose waits the person can stop ("Waiting for
// the webcam server at ..."); Cancel, Escape and closing the window stop
// waiting on a frame at once. The window is guarded by the input rule
// (BusyState.h): while it connects and while Auto-Calibrate's command goes
// out it holds the rule and offers only Cancel. Frames are received into a
// private folder and removed as soon as they are decoded.
#pragma once

#include "Utilities.h"

#include <DeviceThread.h>
#include <Exchange.h>

#include <QDialog>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdint>
#include <memory>
#include <string>

class BusyState;
class QLabel;
class QLineEdit;
class QPushButton;

namespace Tessary {

class WebcamPreviewWindow : public QDialog {
    Q_OBJECT
public:
    // busy: the wall model's input rule; address: the pixel processor; the
    // ports are the installation's webcam and renderer ports (60005 and 60001
    // by default).
    WebcamPreviewWindow(BusyState &busy, const std::string &address, uint16_t webcamPort = 60005,
                        uint16_t calibHelperPort = 60001, QWidget *parent = nullptr);
    ~WebcamPreviewWindow() override;

    QLabel *pictureBox1 = nullptr;
    QLineEdit *textBox1 = nullptr;
    QPushButton *buttonAutoCalibrate = nullptr;
    QPushButton *buttonCancel = nullptr;
    QTimer timercapture;

    // Frames shown so far (each one replaced the picture).
    int framesShown() const { return framesShown_; }
    // The private folder frames arrive in; empty between two frames.
    QString frameFolder() const { return frameFolder_.path(); }
    // The thread the window's connections wait on.
    DeviceThread &connectionThread() { return connections_; }
    // The webcam server as the offer to stop waiting names it.
    QString webcamName() const;

    // The largest frame decoded, in pixels: a preview frame is far smaller,
    // and a frame file's header, which the peer writes, is checked against it
    // before any memory is taken for the picture.
    static constexpr qint64 kMaxFramePixels = 4096 * 4096;

public slots:
    // Every way the window closes (Cancel, Auto-Calibrate, Escape, the close
    // button, a lost connection) stops waiting on the connections first.
    void done(int result) override;
    // Escape, the close button, Cancel, a lost connection: the window's
    // exchanges end where they stand.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;

private:
    class Connections;

    exchange::Task<void> enablewebcam();
    void disablewebcam();
    void timercapture_Tick();
    exchange::Task<void> showFrame();
    void buttonAutoCalibrate_Click();
    exchange::Task<void> startCalibration();
    void buttonCancel_Click();
    void setStatus(const QString &text);
    // Ends the window's exchanges where they stand and stops waiting.
    void stopExchanges();

    BusyState &busy_;
    std::string CVIP;
    std::string webcamPort_;
    std::string calibHelperPort_;
    bool connected_ = false; // the webcam connection is open (on the worker)
    QTemporaryDir frameFolder_;
    int framesShown_ = 0;
    bool ticking_ = false; // a frame is on its way
    WindowPin pin_;
    std::shared_ptr<Connections> links_;
    std::unique_ptr<QObject> exchange_; // owns connecting or Auto-Calibrate's command
    std::unique_ptr<QObject> frame_;    // owns the frame on its way
    DeviceThread connections_;          // last: stopped and joined first
};

} // namespace Tessary
