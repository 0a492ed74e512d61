/*
 * Shows the pixel processor's webcam in a fixed 640x480 box and can send the quick calibration
 * command to the renderer. The constructor builds the controls and starts enablewebcam as an
 * exchange. After the connect and a 500 ms pause, timercapture ticks every 66 ms, and each tick
 * starts showFrame. showFrame runs Connections::frame on the connections_ thread and shows the
 * decoded picture back on the GUI thread. links_ is copied into every job, so a job still running
 * keeps the Connections alive. exchange_ and frame_ own the running exchanges, and resetting them
 * ends those exchanges. Cancel and Auto-Calibrate both stop the timer, end the exchanges and post
 * a close of the webcam socket before the window closes.
 */
#include "WebcamPreviewWindow.h"

#include "BusyState.h"
#include "DialogService.h"
#include "ServiceCommands.h"

#include <crutil/crutil.h>

#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

namespace {

// Shown when the webcam connection cannot be opened; kNoCalibHelper below is shown when the
// calibration command does not go out.
const char *const kNoWebcamServer =
    "Error. No connection to WebcamServer on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";
const char *const kNoCalibHelper =
    "Error. No connection to Calview Process on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";

// 66 ms between ticks is about 15 ticks a second (1000 / 66 ≈ 15.2).
constexpr int kTickMs = 66;
// Minimum height of both buttons, in pixels.
constexpr int kFingerHeight = 56;
// The webcam server needs a moment before its first frame.
constexpr int kFirstFrameMs = 500;
// A frame's file may take the inactivity limit and this many bytes at the
// network library's minimum rate: a preview frame is far smaller.
constexpr uint64_t kFrameBytesAllowed = 8u << 20;

// failed and a null image mean different things: failed makes showFrame mark the connection lost,
// while a null image alone leaves the last picture shown.
struct WebcamFrame {
    bool failed = false; // the connection is out of step and was closed
    QImage image;        // null: no frame this time, or one that is not shown
};

// NoConnection is used when the connect fails, and NotSent when the 4-byte write falls short. Both
// lead to the same error dialog; only the logged warning differs.
enum class CalibrationStart { Sent, NoConnection, NotSent };

} // namespace

// The window's connections; used only on its worker thread (and closed when
// the window goes, once that thread has stopped).
class WebcamPreviewWindow::Connections {
public:
    // links_ is shared with posted jobs, so this runs when the last holder, GUI or worker, lets
    // go.
    ~Connections() { close(); }

    bool connect(const std::string &host, const std::string &port)
    {
        DeviceThread::checkNotGuiThread("webcam connect");
        // Any earlier socket is closed first, so a reconnect never keeps two open.
        close();
        webcamsock = cr_simple_net_connect_to(host.c_str(), port.c_str());
        return webcamsock != CR_INVALID_SOCKET;
    }

    void close()
    {
        // The check makes close a no-op the second time, e.g. after disablewebcam's posted close
        // and then the destructor.
        if (webcamsock != CR_INVALID_SOCKET)
            cr_simple_net_close(webcamsock);
        webcamsock = CR_INVALID_SOCKET;
    }

    // One frame: word 0, the status word, and with status 0 the frame file,
    // decoded here and removed.
    WebcamFrame frame(const QString &folder)
    {
        DeviceThread::checkNotGuiThread("webcam frame");
        WebcamFrame out;
        // With no socket there is nothing to ask, and this counts as a lost connection.
        if (webcamsock == CR_INVALID_SOCKET) {
            out.failed = true;
            return out;
        }
        cr_simple_net_op_t op;
        cr_simple_net_op_init(&op);
        op.word0 = 0;
        op.socket = webcamsock;
        uint32_t status = 0;
        // The status is read only when all four bytes of the request went out.
        if (cr_simple_net_write_U4(&op, 0) == 4)
            status = cr_simple_net_read_U4(&op);
        char *received = nullptr;
        // The frame file is received only for status 0; any other status leaves out empty without
        // failing, so this tick shows nothing.
        if (!op.error && status == 0 && !folder.isEmpty() &&
            crReceiveFile(&op, folder.toLocal8Bit().constData(), &received) != 0)
            op.error = 1;
        if (op.error) {
            // The stream is out of step: the connection is dropped, and the
            // next tick ends the preview.
            crWarning("webcam server: no frame, the connection is closed");
            close();
            out.failed = true;
        } else if (received) {
            const QString file = QString::fromLocal8Bit(received);
            QImageReader reader(file);
            const QSize size = reader.size();
            // The size comes from the file header, before any decoding. 640 x 480 = 307,200 pixels
            // passes, but 5000 x 4000 = 20,000,000 exceeds 4096 x 4096 = 16,777,216 and is only
            // logged. The qint64 product keeps large header values from overflowing int.
            if (size.isValid() && qint64(size.width()) * size.height() <= kMaxFramePixels)
                out.image = reader.read();
            else
                crWarning("webcam server: frame of %d x %d pixels not shown (at most %lld "
                          "pixels are taken)",
                          size.width(), size.height(), static_cast<long long>(kMaxFramePixels));
            // Decoded (or undecodable): 15 frames a second must not pile up.
            QFile::remove(file);
        }
        // The received path is freed in every branch, including the out-of-step one.
        if (received)
            crFree(received);
        return out;
    }

    uint32_t webcamsock = CR_INVALID_SOCKET;
};

// The ports are kept as decimal strings because the connect call takes strings.
WebcamPreviewWindow::WebcamPreviewWindow(BusyState &busy, const std::string &address,
                                         uint16_t webcamPort, uint16_t calibHelperPort,
                                         QWidget *parent)
    : QDialog(parent), busy_(busy), CVIP(address), webcamPort_(std::to_string(webcamPort)),
      calibHelperPort_(std::to_string(calibHelperPort)),
      links_(std::make_shared<Connections>())
{
    setObjectName(QStringLiteral("WebcamPreviewWindow"));
    setWindowTitle(QStringLiteral("Smart Panoryx WebCAM Preview"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);

    auto *labelSmartPanoryx = new QLabel(QStringLiteral("SmartPanoryx"), this);
    labelSmartPanoryx->setObjectName(QStringLiteral("labelSmartPanoryx"));
    QFont title = labelSmartPanoryx->font();
    title.setPointSizeF(title.pointSizeF() * 1.8);
    title.setBold(true);
    labelSmartPanoryx->setFont(title);
    auto *labelManager = new QLabel(QStringLiteral("Manager"), this);
    labelManager->setObjectName(QStringLiteral("labelManager"));

    pictureBox1 = new QLabel(this);
    pictureBox1->setObjectName(QStringLiteral("pictureBox1"));
    pictureBox1->setAccessibleName(QStringLiteral("Webcam picture"));
    // Whatever a frame's size, the box keeps its size, so the fixed-size layout never changes.
    pictureBox1->setFixedSize(640, 480);
    pictureBox1->setScaledContents(true); // the frame is stretched to the box
    pictureBox1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    pictureBox1->setStyleSheet(QStringLiteral("background: black;"));

    textBox1 = new QLineEdit(this);
    textBox1->setObjectName(QStringLiteral("textBox1"));
    textBox1->setReadOnly(true);
    textBox1->setAccessibleName(QStringLiteral("Webcam status"));
    textBox1->setMinimumHeight(textBox1->fontMetrics().lineSpacing() + 16);

    buttonAutoCalibrate = new QPushButton(QStringLiteral("Auto-Calibrate"), this);
    buttonAutoCalibrate->setObjectName(QStringLiteral("buttonAutoCalibrate"));
    buttonCancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttonCancel->setObjectName(QStringLiteral("buttonCancel"));
    for (QPushButton *button : {buttonAutoCalibrate, buttonCancel}) {
        button->setMinimumHeight(kFingerHeight);
        button->setMinimumWidth(160);
        // With auto-default off, Enter does not click Auto-Calibrate or Cancel.
        button->setAutoDefault(false);
    }

    auto *heading = new QHBoxLayout;
    heading->addWidget(labelSmartPanoryx);
    heading->addWidget(labelManager, 0, Qt::AlignBottom);
    heading->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(buttonAutoCalibrate);
    buttons->addWidget(buttonCancel);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(heading);
    layout->addWidget(pictureBox1, 0, Qt::AlignHCenter);
    layout->addWidget(textBox1);
    layout->addLayout(buttons);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttonAutoCalibrate, &QPushButton::clicked, this,
            &WebcamPreviewWindow::buttonAutoCalibrate_Click);
    connect(buttonCancel, &QPushButton::clicked, this, &WebcamPreviewWindow::buttonCancel_Click);
    timercapture.setInterval(kTickMs);
    connect(&timercapture, &QTimer::timeout, this, &WebcamPreviewWindow::timercapture_Tick);

    // The guard is in place before the first exchange starts.
    busy_.guard(this);
    // The network library is set up before enablewebcam's first connect.
    crNetInit(nullptr, nullptr);
    setStatus(QStringLiteral("Connecting..."));
    exchange_ = std::make_unique<QObject>();
    // When startHolding returns false, the connect still runs, as a plain exchange without holding
    // the rule.
    if (!exchange::startHolding(busy_, exchange_.get(), enablewebcam()))
        exchange::start(exchange_.get(), enablewebcam());
    busy_.offer(buttonCancel);
}

WebcamPreviewWindow::~WebcamPreviewWindow()
{
    // The timer stops first so no new tick starts a frame. The exchanges end next, and the worker
    // thread is shut down while the other members still exist.
    timercapture.stop();
    stopExchanges();
    connections_.shutdown();
}

QString WebcamPreviewWindow::webcamName() const
{
    return QStringLiteral("the webcam server at %1:%2")
        .arg(QString::fromStdString(CVIP), QString::fromStdString(webcamPort_));
}

void WebcamPreviewWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The position is pinned only on the first show, so later shows keep the spot where it first
    // opened.
    if (!pin_.pinned())
        pin_.pin(pos());
}

void WebcamPreviewWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it opened: a drag by the title bar is undone.
    pin_.holdPlace(this);
}

void WebcamPreviewWindow::setStatus(const QString &text)
{
    textBox1->setText(text);
}

// ticking_ is cleared so a later tick is not blocked by a frame that was dropped.
void WebcamPreviewWindow::stopExchanges()
{
    exchange_.reset();
    frame_.reset();
    ticking_ = false;
    connections_.stopWaiting();
}

// Only the frame exchange is ended here. exchange_ is left alone, because accept() is reached from
// inside startCalibration, which exchange_ owns.
void WebcamPreviewWindow::done(int result)
{
    timercapture.stop();
    // A frame on its way is not waited for.
    if (frame_) {
        frame_.reset();
        ticking_ = false;
        connections_.stopWaiting();
    }
    QDialog::done(result);
}

void WebcamPreviewWindow::reject()
{
    stopExchanges();
    QDialog::reject();
}

exchange::Task<void> WebcamPreviewWindow::enablewebcam()
{
    // The job captures copies only, because it runs on the worker thread after this frame may have
    // gone.
    auto open = [links = links_, host = CVIP, port = webcamPort_] {
        return links->connect(host, port);
    };
    // The wait limit is the library's connect limit plus a 1000 ms margin.
    connected_ = co_await exchange::onDevice(connections_, webcamName(), open,
                                             crNetConnectLimit() + 1000);
    // Even without a connection the pause and the timer still follow. The first tick then sees
    // connected_ false and closes the window through reject.
    if (!connected_) {
        crWarning("no connection to webcamserver");
        co_await exchange::ask(QString::fromLatin1(kNoWebcamServer), QString(),
                               DialogButtons::Ok, DialogIcon::Error);
        setStatus(QStringLiteral("No Connection!!!"));
    } else {
        setStatus(QStringLiteral("Connected!!!"));
    }
    co_await exchange::pause(kFirstFrameMs);
    timercapture.start();
    setStatus(QStringLiteral("Starting Preview..."));
}

void WebcamPreviewWindow::disablewebcam()
{
    // The socket is used only on the worker thread, so the close is posted there. connected_ drops
    // at once on the GUI thread.
    auto close = [links = links_] { links->close(); };
    connections_.post(close, webcamName());
    connected_ = false;
    setStatus(QStringLiteral("Disconnected!"));
}

void WebcamPreviewWindow::timercapture_Tick()
{
    // A slow frame is not asked for twice at once.
    if (ticking_)
        return;
    if (!connected_) {
        crWarning("no connection to webcamserver");
        timercapture.stop();
        setStatus(QStringLiteral("No Connection!!!"));
        reject();
        return;
    }
    ticking_ = true;
    setStatus(QStringLiteral("Showing Preview Image..."));
    // A fresh owner is made for each frame. The previous one has finished, since ticking_ was
    // false.
    frame_ = std::make_unique<QObject>();
    exchange::start(frame_.get(), showFrame());
}

exchange::Task<void> WebcamPreviewWindow::showFrame()
{
    // The folder path is copied when the frame is asked for; it is empty when the private folder
    // is not valid.
    auto grab = [links = links_,
                 folder = frameFolder_.isValid() ? frameFolder_.path() : QString()] {
        return links->frame(folder);
    };
    // The limit is the inactivity limit plus the time 8 MiB takes at the library's minimum rate.
    const WebcamFrame frame =
        co_await exchange::onDevice(connections_, webcamName(), grab,
                                    int(crNetInactivityLimit() +
                                        crNetTransferTimeMs(kFrameBytesAllowed)));
    ticking_ = false;
    // The timer keeps running; the next tick sees connected_ false.
    if (frame.failed) {
        connected_ = false;
        setStatus(QStringLiteral("No Connection!!!"));
        co_return;
    }
    if (!frame.image.isNull()) {
        pictureBox1->setPixmap(QPixmap::fromImage(frame.image));
        ++framesShown_;
    }
}

// The preview and the webcam connection are ended before the command goes out. Cancel is offered
// only when the command holds the input rule.
void WebcamPreviewWindow::buttonAutoCalibrate_Click()
{
    timercapture.stop();
    stopExchanges();
    disablewebcam();
    exchange_ = std::make_unique<QObject>();
    if (exchange::startHolding(busy_, exchange_.get(), startCalibration()))
        busy_.offer(buttonCancel);
}

exchange::Task<void> WebcamPreviewWindow::startCalibration()
{
    // The command uses a connection of its own, opened and closed inside this one job on the
    // worker.
    auto start = [host = CVIP, port = calibHelperPort_] {
        DeviceThread::checkNotGuiThread("calibhelper command");
        const uint32_t calibhelpersock = cr_simple_net_connect_to(host.c_str(), port.c_str());
        if (calibhelpersock == CR_INVALID_SOCKET)
            return CalibrationStart::NoConnection;
        cr_simple_net_op_t op;
        cr_simple_net_op_init(&op);
        op.word0 = 0;
        op.socket = calibhelpersock;
        const bool sent = cr_simple_net_write_U4(&op, CalviewCommand::QuickCalibration) == 4;
        cr_simple_net_close(calibhelpersock);
        return sent ? CalibrationStart::Sent : CalibrationStart::NotSent;
    };
    const QString renderer = QStringLiteral("the renderer at %1:%2")
                                 .arg(QString::fromStdString(CVIP),
                                      QString::fromStdString(calibHelperPort_));
    const CalibrationStart started = co_await exchange::onDevice(
        connections_, renderer, start, crNetConnectLimit() + crNetInactivityLimit());
    if (started == CalibrationStart::NoConnection)
        crWarning("connection to calibhelper failed");
    else if (started == CalibrationStart::NotSent)
        crWarning("the start of the calibration could not be sent to calibhelper");
    if (started != CalibrationStart::Sent)
        co_await exchange::ask(QString::fromLatin1(kNoCalibHelper), QString(), DialogButtons::Ok,
                               DialogIcon::Error);
    // The window is accepted whatever the outcome; on failure this happens only after the error
    // dialog is answered.
    accept();
}

void WebcamPreviewWindow::buttonCancel_Click()
{
    timercapture.stop();
    stopExchanges();
    disablewebcam();
    // reject runs stopExchanges again, which finds the owners already empty.
    reject();
}

} // namespace Tessary
