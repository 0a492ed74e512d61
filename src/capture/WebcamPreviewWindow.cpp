#include "WebcamPreviewWindow.h"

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

#include <chrono>
#include <thread>

namespace Tessary {

namespace {

const char *const kNoWebcamServer =
    "Error. No connection to WebcamServer on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";
const char *const kNoCalibHelper =
    "Error. No connection to Calview Process on Pixelprocessor. Check Settings and Network "
    "Connection to Pixelprocessor!!! Make sure that Pixelprocessing Software ist started on "
    "Pixelprocessor!";

constexpr int kTickMs = 66;
constexpr int kFingerHeight = 56;

} // namespace

WebcamPreviewWindow::WebcamPreviewWindow(const std::string &address, uint16_t webcamPort,
                                         uint16_t calibHelperPort, QWidget *parent)
    : QDialog(parent), CVIP(address), webcamPort_(std::to_string(webcamPort)),
      calibHelperPort_(std::to_string(calibHelperPort))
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
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(buttonAutoCalibrate, &QPushButton::clicked, this,
            &WebcamPreviewWindow::buttonAutoCalibrate_Click);
    connect(buttonCancel, &QPushButton::clicked, this, &WebcamPreviewWindow::buttonCancel_Click);
    timercapture.setInterval(kTickMs);
    connect(&timercapture, &QTimer::timeout, this, &WebcamPreviewWindow::timercapture_Tick);

    crNetInit(nullptr, nullptr);
    setStatus(QStringLiteral("Connecting..."));
    enablewebcam();
    // The webcam server needs a moment before its first frame.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    timercapture.start();
    setStatus(QStringLiteral("Starting Preview..."));
}

WebcamPreviewWindow::~WebcamPreviewWindow()
{
    timercapture.stop();
    if (webcamsock != CR_INVALID_SOCKET)
        cr_simple_net_close(webcamsock);
}

void WebcamPreviewWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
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

void WebcamPreviewWindow::enablewebcam()
{
    webcamsock = cr_simple_net_connect_to(CVIP.c_str(), webcamPort_.c_str());
    if (webcamsock == CR_INVALID_SOCKET) {
        crWarning("no connection to webcamserver");
        showDialog(QString::fromLatin1(kNoWebcamServer), QString(), DialogButtons::Ok,
                   DialogIcon::Error);
        setStatus(QStringLiteral("No Connection!!!"));
        return;
    }
    setStatus(QStringLiteral("Connected!!!"));
}

void WebcamPreviewWindow::disablewebcam()
{
    if (webcamsock != CR_INVALID_SOCKET)
        cr_simple_net_close(webcamsock);
    webcamsock = CR_INVALID_SOCKET;
    setStatus(QStringLiteral("Disconnected!"));
}

void WebcamPreviewWindow::timercapture_Tick()
{
    // A slow frame must not be asked for twice at once.
    if (ticking_)
        return;
    if (webcamsock == CR_INVALID_SOCKET) {
        crWarning("no connection to webcamserver");
        timercapture.stop();
        setStatus(QStringLiteral("No Connection!!!"));
        reject();
        return;
    }
    ticking_ = true;
    setStatus(QStringLiteral("Showing Preview Image..."));
    cr_simple_net_op_t op;
    cr_simple_net_op_init(&op);
    op.word0 = 0;
    op.socket = webcamsock;
    uint32_t status = 0;
    if (cr_simple_net_write_U4(&op, 0) == 4)
        status = cr_simple_net_read_U4(&op);
    char *received = nullptr;
    if (!op.error && status == 0 && frameFolder_.isValid() &&
        crReceiveFile(&op, frameFolder_.path().toLocal8Bit().constData(), &received) != 0)
        op.error = 1;
    if (op.error) {
        // The stream is out of step: the connection is dropped, and the next
        // tick ends the preview.
        crWarning("webcam server: no frame, the connection is closed");
        cr_simple_net_close(webcamsock);
        webcamsock = CR_INVALID_SOCKET;
        setStatus(QStringLiteral("No Connection!!!"));
    } else if (received) {
        QString file = QString::fromLocal8Bit(received);
        QImageReader reader(file);
        const QSize size = reader.size();
        QImage frame;
        if (size.isValid() && qint64(size.width()) * size.height() <= kMaxFramePixels)
            frame = reader.read();
        else
            crWarning("webcam server: frame of %d x %d pixels not shown (at most %lld pixels "
                      "are taken)",
                      size.width(), size.height(), static_cast<long long>(kMaxFramePixels));
        if (!frame.isNull()) {
            pictureBox1->setPixmap(QPixmap::fromImage(frame));
            ++framesShown_;
        }
        // Shown (or undecodable): 15 frames a second must not pile up.
        QFile::remove(file);
    }
    if (received)
        crFree(received);
    ticking_ = false;
}

void WebcamPreviewWindow::buttonAutoCalibrate_Click()
{
    timercapture.stop();
    disablewebcam();
    uint32_t calibhelpersock = cr_simple_net_connect_to(CVIP.c_str(), calibHelperPort_.c_str());
    if (calibhelpersock == CR_INVALID_SOCKET) {
        crWarning("connection to calibhelper failed");
        showDialog(QString::fromLatin1(kNoCalibHelper), QString(), DialogButtons::Ok,
                   DialogIcon::Error);
    } else {
        cr_simple_net_op_t op;
        cr_simple_net_op_init(&op);
        op.word0 = 0;
        op.socket = calibhelpersock;
        const bool sent = cr_simple_net_write_U4(&op, CalviewCommand::QuickCalibration) == 4;
        cr_simple_net_close(calibhelpersock);
        if (!sent) {
            crWarning("the start of the calibration could not be sent to calibhelper");
            showDialog(QString::fromLatin1(kNoCalibHelper), QString(), DialogButtons::Ok,
                       DialogIcon::Error);
        }
    }
    accept();
}

void WebcamPreviewWindow::buttonCancel_Click()
{
    timercapture.stop();
    disablewebcam();
    reject();
}

} // namespace Tessary
