/*
 * Builds the console's main window and runs its device monitor and its power sequence. Two timers
 * at the model's ping interval take turns: one sends a ping to each address, with one pinger and
 * one running flag per slot, and the other turns the booked replies into indicator pictures, the
 * power button's colour and the enabled controls. Power on and power off run as coroutine
 * exchanges on the model's device thread while the busy state holds the window. A close that comes
 * while busy, or while the delayed projector power-off is pending, is put off until that work
 * ends.
 */
#include "MainWindow.h"

#include "ConsoleArt.h"
#include "ConsoleScreens.h"
#include "DeviceIndicator.h"
#include "LogStateLabel.h"
#include "WallStatePublisher.h"

#include <BusyState.h>
#include <ChangeProgress.h>
#include <DeviceExchanges.h>
#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <stdexcept>
#include <thread>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace Tessary {

namespace {

// The window has a fixed size, and the left column takes 300 of its 1180 pixels while the working
// area takes the rest.
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 760;
constexpr int kLeftColumnWidth = 300;

const char *imageName(IndicatorImage image)
{
    switch (image) {
    case IndicatorImage::Ok:
        return "ok";
    case IndicatorImage::Stop:
        return "stop";
    case IndicatorImage::Question:
        return "question";
    }
    // This return is reached only for a value outside the three enumerators.
    return "question";
}

// The look only when it changes: re-applying a style sheet on every monitor
// tick would re-polish the button twice a second.
void setLook(QPushButton *button, ButtonLook look)
{
    // An unset "look" property counts as a change, so the first call always styles the button.
    if (button->property("look").isValid() && button->property("look").toInt() == int(look))
        return;
    applyButtonLook(button, look);
}

QPushButton *makeButton(const QString &name, const QString &text, QWidget *parent, int height)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumHeight(height);
    button->setFocusPolicy(Qt::NoFocus);
    applyButtonLook(button, ButtonLook::Plain);
    return button;
}

QFrame *makePanel(const QString &name, QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(name);
    return panel;
}

void setEnabledAll(std::initializer_list<QWidget *> widgets, bool enabled)
{
    for (QWidget *widget : widgets)
        widget->setEnabled(enabled);
}

// The start image, drawn for the size it is shown at right after the window's
// first paint: the controls and the device states come up without waiting for
// the picture, which follows in the next turn of the event loop. Painted as
// it is: the start screen stays disabled until the installation runs, and a
// disabled label would grey its whole picture out, pixel by pixel, on every
// paint.
class StartPicture : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const QPixmap picture = pixmap();
        // A pixmap is used only at exactly the label's size; after a resize the old one no longer
        // matches, and the dark fill stands in until the new one is drawn.
        if (!picture.isNull() && picture.deviceIndependentSize().toSize() == size()) {
            p.drawPixmap(0, 0, picture);
            if (!shownOnce_) {
                shownOnce_ = true;
                crInfo("start image shown");
            }
            return;
        }
        p.fillRect(rect(), QColor(16, 22, 34)); // the room of the picture
        // drawPending_ makes sure that several paints before the next turn of the event loop queue
        // only one redraw.
        if (drawPending_)
            return;
        drawPending_ = true;
        QTimer::singleShot(0, this, [this] {
            drawPending_ = false;
            // setPixmap schedules another paint, which now finds a pixmap of the right size.
            setPixmap(startImage(size(), devicePixelRatioF()));
        });
    }

private:
    bool drawPending_ = false;
    bool shownOnce_ = false;
};

} // namespace

bool acceptsProjectorCount(const panoryx &model)
{
    // Both the projector count and the number of projector addresses must fit the kMaxProjectors
    // indicator rows; the message names the larger of the two, so counts of 5 and 6 report 6.
    if (model.numProjs <= kMaxProjectors && model.numProjectorIPs <= kMaxProjectors)
        return true;
    showDialog(QStringLiteral("Please check the config file: it names %1 projectors, but this "
                              "console can watch at most %2.")
                   .arg(std::max(model.numProjs, model.numProjectorIPs))
                   .arg(kMaxProjectors),
               QStringLiteral("Notification"), DialogButtons::Ok, DialogIcon::Error);
    return false;
}

MainWindow::MainWindow(panoryx *model, QWidget *parent) : QWidget(parent), aconf(model)
{
    setObjectName(QStringLiteral("MainWindow"));
    // buildControls must run first, because the busy guard, the screens and InitSystemState all
    // use the controls it creates.
    buildControls();
    // While an exchange runs, no click, key or close reaches the window.
    aconf->busy.guard(this);

    // The screens fill their places; media control fills the preset buttons
    // from the model and takes the picture viewer's viewing mode from it.
    screens = new ConsoleScreens(*aconf, frame(), this);
    // At start the start screen is the panel shown in the shared cell, while the background panel
    // stays hidden.
    panelStartScreen->setVisible(true);
    // The tracking client made from the model is used by powerOff, and the destructor hands it to
    // the device thread.
    dt = makeTrackingClient(*aconf);

    InitSystemState();
    // The first pings go out at once instead of after the first timer interval.
    GetSystemState();
}

ConsoleFrame MainWindow::frame() const
{
    ConsoleFrame frame;
    // The const_cast is there because the frame hands the window out as a non-const parent for
    // modal dialogs.
    frame.window = const_cast<MainWindow *>(this);
    frame.buttonPower = buttonPower;
    frame.buttonBlank = buttonBlank;
    frame.buttonFreeze = buttonFreeze;
    frame.buttonMediaControl = buttonMediaControl;
    frame.buttonCalibrationMangement = buttonCalibrationMangement;
    frame.panelStartScreen = panelStartScreen;
    frame.panelBackground = panelBackground;
    frame.panelMediaControl = panelMediaControl;
    frame.groupBoxControls = groupBoxControls;
    frame.panelKalibManager = panelKalibManager;
    frame.panelPictureViewer = panelPictureViewer;
    frame.timerpictureViewerDiashow = timerpictureViewerDiashow;
    return frame;
}

MainWindow::~MainWindow()
{
    timerStateRequest->stop();
    timerUpdateSystemState->stop();
    timerARMSafety->stop();
    // Gone in the middle of the wait at close: the exchange ends with it.
    if (powerOffNotice_) {
        powerOffWait_->stop();
        powerOffNotice_.reset();
        // The busy state that finishDelayedPowerOff began is released here, because
        // lastPowerOffCommandThenClose will never reach its own end.
        aconf->busy.end();
    }
    // The tracking client's connection belongs to the device thread: the
    // client goes there with the job (or here, with a job that never ran).
    if (dt)
        aconf->device.post([tracking = std::shared_ptr<DTrackSDK>(std::move(dt))] {});
}

// ---------------------------------------------------------------- layout

void MainWindow::buildControls()
{
    setWindowTitle(QStringLiteral("Norvane Smart Panoryx Manager"));
    // Drawn once for the window and the tray.
    const QIcon icon = consoleIcon();
    setWindowIcon(icon);
    // A fixed single border with only a close box; a tool window keeps the
    // console out of the task bar (the tray icon stands for it), but closing
    // it still ends the program.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    setAttribute(Qt::WA_QuitOnClose, true);
    setFixedSize(kWindowWidth, kWindowHeight);

    setFont(consoleFont());
    QPalette room = palette();
    room.setColor(QPalette::Window, QColor(233, 237, 243));
    setPalette(room);
    setAutoFillBackground(true);

    auto *top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addWidget(buildLeftColumn());

    // The working area: the start screen and the background panel of the
    // screens share one place.
    auto *work = new QWidget(this);
    work->setObjectName(QStringLiteral("workArea"));
    auto *workLayout = new QGridLayout(work);
    workLayout->setContentsMargins(16, 16, 16, 16);
    top->addWidget(work, 1);

    // The start screen and the background panel share grid cell (0, 0), and their visibility
    // decides which one shows.
    panelStartScreen = makePanel(QStringLiteral("panelStartScreen"), work);
    panelStartScreen->setFrameShape(QFrame::StyledPanel);
    auto *startLayout = new QVBoxLayout(panelStartScreen);
    startLayout->setContentsMargins(0, 0, 0, 0);
    pictureBoxStartScreen = new StartPicture(panelStartScreen);
    pictureBoxStartScreen->setObjectName(QStringLiteral("pictureBoxStartScreen"));
    pictureBoxStartScreen->setAlignment(Qt::AlignCenter);
    pictureBoxStartScreen->setMinimumSize(1, 1);
    pictureBoxStartScreen->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    startLayout->addWidget(pictureBoxStartScreen);
    workLayout->addWidget(panelStartScreen, 0, 0);

    panelBackground = makePanel(QStringLiteral("panelBackground"), work);
    auto *places = new QGridLayout(panelBackground);
    places->setContentsMargins(0, 0, 0, 0);
    places->setHorizontalSpacing(16);
    panelMediaControl = makePanel(QStringLiteral("panelMediaControl"), panelBackground);
    panelKalibManager = makePanel(QStringLiteral("panelKalibManager"), panelBackground);
    panelPictureViewer = makePanel(QStringLiteral("panelPictureViewer"), panelBackground);
    // The three screens also share one cell, with the controls group beside them in column 1.
    for (QFrame *screen : {panelMediaControl, panelKalibManager, panelPictureViewer}) {
        screen->setFrameShape(QFrame::StyledPanel);
        places->addWidget(screen, 0, 0);
    }
    groupBoxControls = new QGroupBox(QStringLiteral("Controls"), panelBackground);
    groupBoxControls->setObjectName(QStringLiteral("groupBoxControls"));
    groupBoxControls->setFixedWidth(220);
    // The group gets an empty layout for the controls the screens add to it.
    new QVBoxLayout(groupBoxControls);
    places->addWidget(groupBoxControls, 0, 1);
    places->setColumnStretch(0, 1);
    workLayout->addWidget(panelBackground, 0, 0);

    // Initial states of the layout.
    panelStartScreen->setEnabled(false);
    buttonBlank->setEnabled(false);
    buttonMediaControl->setEnabled(false);
    buttonCalibrationMangement->setEnabled(false);
    // The device rows stay hidden until InitSystemState shows the ones the model names.
    checkBoxPP1->setVisible(false);
    checkBoxWLAN->setVisible(false);
    for (int i = 0; i < kMaxProjectors; ++i) {
        ProjBoxes[i]->setVisible(false);
        ProjLabels[i]->setVisible(false);
    }
    panelBackground->setVisible(false);
    panelKalibManager->setVisible(false);
    panelPictureViewer->setVisible(false);

    notifyIconTaskBar = new QSystemTrayIcon(icon, this);
    notifyIconTaskBar->setObjectName(QStringLiteral("notifyIconTaskBar"));
    notifyIconTaskBar->setToolTip(QStringLiteral("Tessary"));
    notifyIconTaskBar->setVisible(true);

    timerStateRequest = new QTimer(this);
    timerStateRequest->setObjectName(QStringLiteral("timerStateRequest"));
    timerStateRequest->setInterval(500);
    connect(timerStateRequest, &QTimer::timeout, this, &MainWindow::timerStateRequest_Tick);
    timerUpdateSystemState = new QTimer(this);
    timerUpdateSystemState->setObjectName(QStringLiteral("timerUpdateSystemState"));
    timerUpdateSystemState->setInterval(500);
    connect(timerUpdateSystemState, &QTimer::timeout, this,
            &MainWindow::timerUpdateSystemState_Tick);
    timerARMSafety = new QTimer(this);
    timerARMSafety->setObjectName(QStringLiteral("timerARMSafety"));
    // powerOff sets this interval again before each start.
    timerARMSafety->setInterval(powerTimings().armSafetyIntervalMs);
    connect(timerARMSafety, &QTimer::timeout, this, &MainWindow::timerARMSafety_Tick);
    powerOffWait_ = new QTimer(this);
    // This timer ticks every 100 ms to move the notice's bar during the final power-off wait.
    powerOffWait_->setInterval(100);
    connect(powerOffWait_, &QTimer::timeout, this, &MainWindow::powerOffWait_Tick);
    timerpictureViewerDiashow = new QTimer(this);
    timerpictureViewerDiashow->setObjectName(QStringLiteral("timerpictureViewerDiashow"));
    // The slideshow timer is only created here; the screens receive it through the frame and wire
    // it.
    timerpictureViewerDiashow->setInterval(10000);

    // Power is the only left-column button wired here; the screens wire the others.
    connectSteps(buttonPower, aconf->busy, this, [this] { return buttonPower_Click(); });
}

QWidget *MainWindow::buildLeftColumn()
{
    auto *column = new QFrame(this);
    column->setObjectName(QStringLiteral("leftColumn"));
    column->setFixedWidth(kLeftColumnWidth);
    QPalette dark = column->palette();
    dark.setColor(QPalette::Window, QColor(27, 36, 54));
    dark.setColor(QPalette::WindowText, QColor(236, 240, 246));
    column->setPalette(dark);
    column->setAutoFillBackground(true);

    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(20, 18, 20, 18);
    layout->setSpacing(10);

    labelSmartPanoryx = new QLabel(QStringLiteral("SmartPanoryx"), column);
    labelSmartPanoryx->setObjectName(QStringLiteral("labelSmartPanoryx"));
    QFont brand = font();
    brand.setPointSizeF(font().pointSizeF() * 2.0);
    brand.setBold(true);
    labelSmartPanoryx->setFont(brand);
    labelManager = new QLabel(QStringLiteral("Manager"), column);
    labelManager->setObjectName(QStringLiteral("labelManager"));
    QFont sub = font();
    sub.setPointSizeF(font().pointSizeF() * 1.2);
    sub.setLetterSpacing(QFont::PercentageSpacing, 130);
    labelManager->setFont(sub);
    QPalette muted = labelManager->palette();
    muted.setColor(QPalette::WindowText, QColor(150, 170, 200));
    labelManager->setPalette(muted);
    layout->addWidget(labelSmartPanoryx);
    layout->addWidget(labelManager);
    layout->addSpacing(10);

    buttonPower = makeButton(QStringLiteral("buttonPower"), QStringLiteral("Power"), column, 72);
    QFont big = font();
    big.setPointSizeF(font().pointSizeF() * 1.5);
    big.setBold(true);
    buttonPower->setFont(big);
    layout->addWidget(buttonPower);

    buttonBlank = makeButton(QStringLiteral("buttonBlank"), QStringLiteral("Blank"), column, 52);
    buttonFreeze = makeButton(QStringLiteral("buttonFreeze"), QStringLiteral("Freeze"), column, 52);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(10);
    pair->addWidget(buttonBlank);
    pair->addWidget(buttonFreeze);
    layout->addLayout(pair);
    buttonMediaControl = makeButton(QStringLiteral("buttonMediaControl"),
                                    QStringLiteral("Media Control"), column, 56);
    buttonCalibrationMangement = makeButton(QStringLiteral("buttonCalibrationMangement"),
                                            QStringLiteral("Calibration"), column, 56);
    layout->addWidget(buttonMediaControl);
    layout->addWidget(buttonCalibrationMangement);
    layout->addSpacing(6);
    layout->addWidget(buildStatePanel(), 1);
    return column;
}

QFrame *MainWindow::buildStatePanel()
{
    PanelState = makePanel(QStringLiteral("PanelState"), this);
    PanelState->setFrameShape(QFrame::StyledPanel);
    QPalette inner = PanelState->palette();
    inner.setColor(QPalette::Window, QColor(36, 48, 71));
    PanelState->setPalette(inner);
    PanelState->setAutoFillBackground(true);

    auto *grid = new QGridLayout(PanelState);
    grid->setContentsMargins(14, 10, 14, 12);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    labelSystemState = new QLabel(QStringLiteral("System State"), PanelState);
    labelSystemState->setObjectName(QStringLiteral("labelSystemState"));
    QFont heading = font();
    heading.setBold(true);
    labelSystemState->setFont(heading);
    grid->addWidget(labelSystemState, 0, 0, 1, 2);
    labelSystemStateText = new QLabel(QStringLiteral("Checking the devices..."), PanelState);
    labelSystemStateText->setObjectName(QStringLiteral("labelSystemStateText"));
    // The text is at least two lines tall, so a caption that wraps onto a second line does not
    // push the rows below.
    labelSystemStateText->setMinimumHeight(2 * labelSystemStateText->fontMetrics().lineSpacing());
    labelSystemStateText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette muted = labelSystemStateText->palette();
    muted.setColor(QPalette::WindowText, QColor(190, 204, 226));
    labelSystemStateText->setPalette(muted);
    grid->addWidget(labelSystemStateText, 1, 0, 1, 2);
    labelLogState = new LogStateLabel(PanelState);
    grid->addWidget(labelLogState, 2, 0, 1, 2);
    grid->setRowMinimumHeight(2, 6);

    int row = 3;
    // Each call adds one indicator and its label, starting under the log line at row 3, and
    // advances row so the stretch lands after the last device.
    auto addRow = [&](const QString &boxName, const QString &labelName, const QString &text,
                      DeviceIndicator **box, QLabel **label) {
        *box = new DeviceIndicator(PanelState);
        (*box)->setObjectName(boxName);
        // A picture only: named after its device, its state in the description.
        (*box)->setAccessibleName(text + QStringLiteral(" state"));
        *label = new QLabel(text, PanelState);
        (*label)->setObjectName(labelName);
        grid->addWidget(*box, row, 0);
        grid->addWidget(*label, row, 1);
        ++row;
    };
    addRow(QStringLiteral("checkBoxPP1"), QStringLiteral("labelPixelProcessor"),
           QStringLiteral("Pixel Processor"), &checkBoxPP1, &labelPixelProcessor);
    // PPBoxes[0] is the same indicator as checkBoxPP1.
    PPBoxes[0] = checkBoxPP1;
    addRow(QStringLiteral("checkBoxWLAN"), QStringLiteral("labelWLAN"), QStringLiteral("WLAN AP"),
           &checkBoxWLAN, &labelWLAN);
    for (int i = 0; i < kMaxProjectors; ++i) {
        const QString n = QString::number(i + 1);
        addRow(QStringLiteral("checkBoxP") + n, QStringLiteral("labelP") + n,
               QStringLiteral("Projector ") + n, &ProjBoxes[i], &ProjLabels[i]);
    }
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
    return PanelState;
}

// ---------------------------------------------------------------- monitor

void MainWindow::InitSystemState()
{
    checkBoxPP1->setVisible(true);
    // A has_WLAN above 0 shows the access-point row; otherwise only its label is hidden here,
    // since the box has been hidden since buildControls.
    if (aconf->has_WLAN > 0) {
        labelWLAN->setVisible(true);
        checkBoxWLAN->setVisible(true);
    } else {
        labelWLAN->setVisible(false);
    }
    // Only as many projector rows are shown as the model has addresses, capped at kMaxProjectors.
    for (int i = 0; i < kMaxProjectors && i < aconf->numProjectorIPs; ++i) {
        ProjBoxes[i]->setVisible(true);
        ProjLabels[i]->setVisible(true);
    }

    state_.init(*aconf);
    pingobjects.clear();
    // There is one warning flag and one pinger per slot, and each pinger's handler captures its
    // slot number, so a completion without a usable token can still clear the right running flag.
    pingStartWarned_.assign(static_cast<size_t>(state_.num_ips_to_ping), false);
    for (int slot = 0; slot < state_.num_ips_to_ping; ++slot) {
        pingobjects.push_back(makePinger());
        pingobjects.back()->setCompletedHandler([this, slot](const PingCompletedEventArgs &e) {
            async_PingCompletedCallback(e, slot);
        });
    }

    // A ping_interval of 0 leaves the monitor off, with neither timer running.
    if (aconf->ping_interval != 0) {
        timerStateRequest->setInterval(aconf->ping_interval);
        timerUpdateSystemState->setInterval(aconf->ping_interval);
        timerStateRequest->start();
        timerUpdateSystemState->start();
    } else {
        timerStateRequest->stop();
        timerUpdateSystemState->stop();
    }
}

void MainWindow::GetSystemState()
{
    for (int slot = 0; slot < state_.num_ips_to_ping; ++slot)
        async_ping(state_.ips_to_ping[static_cast<size_t>(slot)], slot);
}

void MainWindow::async_ping(const std::string &host, int32_t ping_index)
{
    if (ping_index < 0 || ping_index >= state_.num_ips_to_ping)
        return;
    const auto slot = static_cast<size_t>(ping_index);
    // A slot whose ping is still outstanding is skipped, so a slow reply never has two requests in
    // flight for one address.
    if (state_.ping_RUNNING[slot])
        return;
    state_.ping_RUNNING[slot] = true;
    try {
        // ping_index travels as the request's token and comes back in the completion's UserState.
        pingobjects[slot]->SendAsync(host, aconf->ping_timeout, QVariant(ping_index));
        // A start that succeeds arms the warning again for the next run of failures.
        pingStartWarned_[slot] = false;
    } catch (const std::exception &error) {
        // Tried again on the next tick (a name that did not resolve may
        // resolve later); the indicator keeps its state meanwhile. One
        // warning per run of failures is enough.
        state_.ping_RUNNING[slot] = false;
        if (!pingStartWarned_[slot])
            crWarning("Exception in async_ping: %s", error.what());
        pingStartWarned_[slot] = true;
    }
}

void MainWindow::async_PingCompletedCallback(const PingCompletedEventArgs &e, int pingerSlot)
{
    int slot = pingerSlot;
    try {
        bool ok = false;
        const int token = e.UserState.toInt(&ok);
        // When the completion carries no int token, slot stays at pingerSlot, and only that slot's
        // running flag is cleared.
        if (!ok)
            throw std::runtime_error("the completion carries no slot");
        slot = token;
        // A missing reply books neither success nor failure, and its error text, or a fixed one
        // when the text is empty, goes to the warning.
        if (!e.Reply)
            throw std::runtime_error(e.Error.empty() ? "the completion carries no reply" : e.Error);
        state_.bookReply(slot, e.Reply->Status == IPStatus::Success);
        // Only successful replies are published, together with their round-trip time.
        if (e.Reply->Status == IPStatus::Success)
            publishPingReply(state_, slot, e.Reply->RoundtripTime);
    } catch (const std::exception &error) {
        crWarning("Exception in ping_async_Callback: %s", error.what());
    }
    // The running flag is cleared even after an exception, and the slot from the token is checked
    // against the range first.
    if (slot >= 0 && slot < state_.num_ips_to_ping)
        state_.ping_RUNNING[static_cast<size_t>(slot)] = false;
    // When the token names a slot other than the pinger's own, both flags are cleared, so neither
    // slot stays blocked.
    if (pingerSlot != slot && pingerSlot >= 0 && pingerSlot < state_.num_ips_to_ping)
        state_.ping_RUNNING[static_cast<size_t>(pingerSlot)] = false;
}

void MainWindow::showIndicator(DeviceIndicator *box, const IndicatorView &view)
{
    box->setImage(QString::fromLatin1(imageName(view.image)));
    // The tooltip and the accessible description are set only when they change, just as setImage
    // already skips an unchanged picture.
    if (box->toolTip() != view.toolTip) {
        box->setToolTip(view.toolTip);
        box->setAccessibleDescription(view.toolTip.trimmed());
    }
}

void MainWindow::UpdateSystemState()
{
    const SystemStateView view = state_.update(*aconf, QDateTime::currentDateTime());
    // The wall state is published from the state as it was just updated.
    publishWallState(state_, *aconf);

    if (view.hasAccessPoint) {
        showIndicator(checkBoxWLAN, view.accessPoint);
        checkBoxWLAN->setVisible(true);
        labelWLAN->setVisible(true);
    } else {
        checkBoxWLAN->setVisible(false);
        labelWLAN->setVisible(false);
    }
    showIndicator(checkBoxPP1, view.pixelProcessor);
    for (size_t i = 0; i < view.projectors.size(); ++i)
        showIndicator(ProjBoxes[i], view.projectors[i]);

    // While an exchange runs, the enabled states are its own: they are
    // applied again by the first tick after it (the end of the boot too).
    const bool busy = aconf->busy.busy();
    // The end of the boot is remembered through busy ticks, so the power button is enabled on the
    // first idle tick after the exchange that held the window.
    powerButtonOwed_ = powerButtonOwed_ || view.bootEnded;
    if (powerButtonOwed_ && !busy) {
        buttonPower->setEnabled(true);
        powerButtonOwed_ = false;
    }

    const QString toolTip = powerToolTipFor(view.condition);
    switch (view.condition) {
    // NetworkDead disables everything including Power, but leaves Freeze as it is.
    case SystemCondition::NetworkDead:
        setLook(buttonPower, ButtonLook::Red);
        if (!busy)
            setEnabledAll({buttonPower, panelStartScreen, panelBackground, buttonBlank,
                           buttonMediaControl, buttonCalibrationMangement},
                          false);
        break;
    case SystemCondition::PixelProcessorDown:
        setLook(buttonPower, ButtonLook::Plain);
        if (!busy) {
            buttonPower->setEnabled(true);
            setEnabledAll({panelStartScreen, panelBackground, buttonBlank, buttonMediaControl,
                           buttonCalibrationMangement, buttonFreeze},
                          false);
        }
        break;
    // Booting changes nothing here, so the orange look and the disabled Power button that powerOn
    // set stay in place.
    case SystemCondition::Booting:
        break;
    case SystemCondition::Running:
        setLook(buttonPower, ButtonLook::Green);
        if (!busy)
            setEnabledAll({buttonPower, panelStartScreen, panelBackground, buttonBlank,
                           buttonMediaControl, buttonCalibrationMangement, buttonFreeze},
                          true);
        break;
    // ProjectorDown only recolours the button, and the enabled states stay as the last condition
    // left them.
    case SystemCondition::ProjectorDown:
        setLook(buttonPower, ButtonLook::Orange);
        break;
    }
    // An empty tooltip from powerToolTipFor leaves the old tooltip in place.
    if (!toolTip.isEmpty() && buttonPower->toolTip() != toolTip)
        buttonPower->setToolTip(toolTip);
    const QString caption = conditionCaptionFor(view.condition);
    if (labelSystemStateText->text() != caption)
        labelSystemStateText->setText(caption);
}

void MainWindow::timerStateRequest_Tick()
{
    GetSystemState();
}

void MainWindow::timerUpdateSystemState_Tick()
{
    UpdateSystemState();
}

// ---------------------------------------------------------------- power

exchange::Task<void> MainWindow::buttonPower_Click()
{
    // Freeze is released first whenever the pixel processor is alive, before either power
    // direction.
    if (aconf->PP_alive)
        co_await screens->mediaControl->unFreezeSteps();
    // A powerstate of 0 starts powerOn and 1 starts powerOff; powerOn itself sets 2, which matches
    // neither branch.
    if (aconf->powerstate == 0)
        co_await powerOn();
    else if (aconf->powerstate == 1)
        co_await powerOff();
    // Booting: the button is disabled in this phase anyway.
}

exchange::Task<int32_t> MainWindow::sendSerialProxy(int command)
{
    // The address, port and timeout are copied out of the model on the UI thread, so the device
    // job reads no model field.
    const std::string ip = aconf->CVIP;
    const int port = aconf->serialProxyPort;
    const int timeout = aconf->networkTimeout;
    auto send = [ip, port, timeout, command] {
        return SendNet2SerialCommand(ip, port, timeout, command);
    };
    // The proxy's reply is passed on, and powerOff tests it for 0.
    co_return co_await exchange::onDevice(aconf->device, serialProxyName(*aconf), send);
}

exchange::Task<void> MainWindow::sendColorControl(int command)
{
    const std::string ip = aconf->CVIP;
    const int port = aconf->colorControlPort;
    auto send = [ip, port, command] { SendColorControlCommand(ip, port, command); };
    co_await exchange::onDevice(
        aconf->device,
        QStringLiteral("the colour control at %1:%2").arg(QString::fromStdString(ip)).arg(port),
        send);
}

exchange::Task<void> MainWindow::powerOn()
{
    // The UI switches to the booting look before any command goes out: orange, Power disabled, and
    // the boot start time stamped as now.
    applyButtonLook(buttonPower, ButtonLook::Orange);
    aconf->powerstate = 2;
    buttonPower->setEnabled(false);
    aconf->bootstarttime = QDateTime::currentDateTime();

    // The start screen is enabled while the screens' panel stays disabled during the boot.
    panelStartScreen->setEnabled(true);
    panelBackground->setEnabled(false);
    setEnabledAll({buttonBlank, buttonMediaControl, buttonCalibrationMangement}, true);

    if (aconf->has_WoL) {
        // The pixel processor's MAC comes first, then up to numCustomerMacs more, never more than
        // CustomerMacs holds.
        std::vector<std::vector<uint8_t>> macs{aconf->PPmac};
        for (int i = 0; i < aconf->numCustomerMacs && i < int(aconf->CustomerMacs.size()); ++i)
            macs.push_back(aconf->CustomerMacs[static_cast<size_t>(i)]);
        const std::string target = aconf->wakeOnLanTarget;
        const int port = aconf->wakeOnLanPort;
        // All wake packets go out in one device job, which works on its own copy of the list and
        // target.
        auto wake = [macs, target, port] {
            for (const std::vector<uint8_t> &mac : macs)
                WakeOnLan(mac, target, port);
        };
        co_await exchange::onDevice(aconf->device,
                                    QStringLiteral("the network (Wake-on-LAN)"), wake);
    } else {
        // Without Wake-on-LAN, each command of the power-on sequence goes through the serial proxy
        // in turn, and each is awaited before the next.
        for (int command : SerialProxyCommand::PowerOnSequence)
            co_await sendSerialProxy(command);
    }
}

exchange::Task<void> MainWindow::powerOff()
{
    // Any answer other than Yes ends the call here, before any state changes.
    if (co_await exchange::ask(QStringLiteral("Shutdown Projectors and Pixelprocessor?"),
                               QStringLiteral("Shutdown Request"), DialogButtons::YesNo,
                               DialogIcon::Question) != DialogResult::Yes)
        co_return;

    applyButtonLook(buttonPower, ButtonLook::Orange);
    aconf->powerstate = 0;
    publishSwitchingOff();
    setEnabledAll({panelStartScreen, panelBackground, buttonBlank, buttonMediaControl,
                   buttonCalibrationMangement},
                  false);

    // The first command's reply is kept, because it decides below whether the shutdown script must
    // run.
    const int32_t reply = co_await sendSerialProxy(SerialProxyCommand::PowerOff);
    // has_ARM picks the route for the last commands: 0 sends them through the serial proxy, 1
    // sends both colour-control commands at once, and 2 sends one now and leaves the delayed proxy
    // command to timerARMSafety; any other value sends nothing more.
    switch (aconf->has_ARM) {
    case 0:
        co_await sendSerialProxy(SerialProxyCommand::PowerOffFinal);
        break;
    case 1:
        co_await sendColorControl(ColorControlCommand::PowerOff);
        co_await sendColorControl(ColorControlCommand::PowerOffFinal);
        break;
    case 2:
        co_await sendColorControl(ColorControlCommand::PowerOff);
        timerARMSafety->setInterval(powerTimings().armSafetyIntervalMs);
        timerARMSafety->start();
        break;
    default:
        break;
    }

    // Both renderer connections are closed inside one device job.
    panoryx *m = aconf;
    auto disconnect = [m] {
        m->disconnect(CALVIEW);
        m->disconnect(CALUTIL);
    };
    co_await exchange::onDevice(aconf->device, rendererName(*aconf), disconnect);

    // 0 is also what the proxy exchange gives when it could not connect: the
    // pixel processor is then shut down by its own script.
    if (reply == 0) {
        const QString script = shutdownScriptPath();
        auto run = [script] { StartProcess(script, QStringList()); };
        co_await exchange::onDevice(aconf->device,
                                    QStringLiteral("the shutdown script %1").arg(script), run);
    }

    // The tracking controller is shut down only when there is an address, a positive port and a
    // client, and the raw pointer stays valid because dt is held until the destructor.
    if (aconf->DTIP && aconf->DTPort > 0 && dt) {
        DTrackSDK *tracking = dt.get();
        auto shutdown = [tracking] { ShutdownTrackingSystem(tracking); };
        co_await exchange::onDevice(
            aconf->device,
            QStringLiteral("the tracking controller at %1").arg(QString::fromStdString(*aconf->DTIP)),
            shutdown);
    }
}

void MainWindow::timerARMSafety_Tick()
{
    // This stop makes the timer fire only once, and whenIdle then sends the command now or as soon
    // as the busy state ends.
    timerARMSafety->stop();
    // Once, also while the window is busy elsewhere: then right after that.
    aconf->busy.whenIdle(
        [this] { exchange::startHolding(aconf->busy, this, sendDelayedPowerOff()); });
}

exchange::Task<void> MainWindow::sendDelayedPowerOff()
{
    co_await sendSerialProxy(SerialProxyCommand::PowerOffDelayed);
}

exchange::Task<void> MainWindow::lastPowerOffCommandThenClose()
{
    co_await sendDelayedPowerOff();
    // Dropping the notice here also keeps the destructor from ending the busy state a second time.
    powerOffNotice_.reset();
    // A close asked for meanwhile comes with the end of the exchange.
    aconf->busy.end();
    // Only a window that is still shown is closed, and that close meets a stopped timer and an
    // idle busy state, so it goes through.
    if (isVisible())
        close();
}

// ---------------------------------------------------------------- window

void MainWindow::MainWindow_Closed()
{
    aconf->disconnect(CALUTIL);
    aconf->disconnect(CALVIEW);
    timerStateRequest->stop();
    timerUpdateSystemState->stop();
    notifyIconTaskBar->hide();
    // The tray gets a moment to take the icon away; nothing is left to paint.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    // Closing in the middle of an exchange would pull its connections away:
    // the window closes right after it.
    if (aconf->busy.busy()) {
        event->ignore();
        // closeQueued_ makes sure that repeated closes while busy queue only one retry.
        if (!closeQueued_) {
            closeQueued_ = true;
            aconf->busy.whenIdle([this] {
                closeQueued_ = false;
                close();
            });
        }
        return;
    }
    // The projectors get their last command only after the safety interval:
    // the close waits it out instead of losing it, and comes again then.
    if (timerARMSafety->isActive()) {
        event->ignore();
        finishDelayedPowerOff();
        return;
    }
    MainWindow_Closed();
    event->accept();
}

void MainWindow::finishDelayedPowerOff()
{
    // When the busy state is already held, the method returns without starting the wait, and the
    // window stays open because the close was ignored.
    if (!aconf->busy.begin())
        return;
    // The remaining safety time becomes the wait, never below 0.
    powerOffWaitMs_ = std::max(0, timerARMSafety->remainingTime());
    timerARMSafety->stop();
    // The whole window stays disabled while the notice counts down.
    setEnabled(false);
    powerOffNotice_ = openChangeProgress(QStringLiteral("Switching the projectors off..."));
    powerOffClock_.start();
    powerOffWait_->start();
}

void MainWindow::powerOffWait_Tick()
{
    const qint64 elapsed = powerOffClock_.elapsed();
    // A wait of 0 goes straight to the final command on the first tick, so the division below
    // never sees 0.
    if (elapsed < powerOffWaitMs_) {
        // The bar shows the elapsed share of the wait, so 3000 ms into a 12000 ms wait gives 25.
        powerOffNotice_->SetProgressTo(static_cast<int32_t>(100 * elapsed / powerOffWaitMs_));
        return;
    }
    powerOffWait_->stop();
    powerOffNotice_->SetProgressTo(100);
    // This last exchange runs under the busy state that finishDelayedPowerOff began.
    exchange::start(this, lastPowerOffCommandThenClose());
}

void MainWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The window is centred only on its first show, and after that pin_ holds the pinned place.
    if (pin_.pinned())
        return;
    // A window with no screen yet is not moved, but its position is pinned all the same.
    if (QScreen *where = screen()) {
        const QRect area = where->availableGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    pin_.pin(pos());
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // The window stays where it was put: a drag by the title bar (or any
    // other move by the window manager) is undone.
    pin_.holdPlace(this);
}

bool MainWindow::nativeEvent(const QByteArray &eventType, void *message, qintptr *result)
{
#ifdef Q_OS_WIN
    // Drop the system command "move by the title bar".
    const MSG *msg = static_cast<const MSG *>(message);
    if (msg->message == WM_SYSCOMMAND && msg->wParam == 61458)
        return true;
#endif
    return QWidget::nativeEvent(eventType, message, result);
}

} // namespace Tessary
