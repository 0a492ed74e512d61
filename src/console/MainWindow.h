// The console's only top-level window: the device monitor, the power
// sequences, and the four screens (start, media control, calibration
// management, picture viewer).
#pragma once

#include "ConsoleFrame.h"
#include "SystemStateMonitor.h"

#include <IcmpPinger.h>
#include <Utilities.h>

#include <QElapsedTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

class ChangeProgress;
class DTrackSDK;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class panoryx;

namespace Tessary {

class ConsoleScreens;
class DeviceIndicator;

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(panoryx *model, QWidget *parent = nullptr);
    ~MainWindow() override;

    panoryx *model() const { return aconf; }
    const SystemStateMonitor &monitor() const { return state_; }

    // ---- controls (objectName = member name) ----
    QLabel *labelSmartPanoryx = nullptr;
    QLabel *labelManager = nullptr;
    QPushButton *buttonPower = nullptr;
    QPushButton *buttonBlank = nullptr;
    QPushButton *buttonFreeze = nullptr;
    QPushButton *buttonMediaControl = nullptr;
    QPushButton *buttonCalibrationMangement = nullptr;
    QFrame *PanelState = nullptr;
    QLabel *labelSystemState = nullptr;
    QLabel *labelSystemStateText = nullptr; // the state in words, under the indicators
    QLabel *labelLogState = nullptr;        // shown while the log file is not written
    QLabel *labelPixelProcessor = nullptr;
    DeviceIndicator *checkBoxPP1 = nullptr;
    QLabel *labelWLAN = nullptr;
    DeviceIndicator *checkBoxWLAN = nullptr;
    std::array<QLabel *, kMaxProjectors> ProjLabels{};         // labelP1..labelP8
    std::array<DeviceIndicator *, kMaxProjectors> ProjBoxes{}; // checkBoxP1..checkBoxP8
    std::array<DeviceIndicator *, 1> PPBoxes{};                // checkBoxPP1
    QFrame *panelStartScreen = nullptr;
    QLabel *pictureBoxStartScreen = nullptr;
    QFrame *panelBackground = nullptr;
    QFrame *panelMediaControl = nullptr;
    QGroupBox *groupBoxControls = nullptr;
    QFrame *panelKalibManager = nullptr;
    QFrame *panelPictureViewer = nullptr;
    QSystemTrayIcon *notifyIconTaskBar = nullptr;

    // ---- timers ----
    QTimer *timerStateRequest = nullptr;
    QTimer *timerUpdateSystemState = nullptr;
    QTimer *timerARMSafety = nullptr;
    QTimer *timerpictureViewerDiashow = nullptr;

    // The three working screens, built into the places above.
    ConsoleScreens *screens = nullptr;

    // The tracking-system client, when the installation has one.
    DTrackSDK *trackingClient() const { return dt.get(); }

    // The controls the screens share with the window.
    ConsoleFrame frame() const;

public slots:
    // ---- the device monitor ----
    void InitSystemState();
    void GetSystemState();
    void async_ping(const std::string &host, int32_t ping_index);
    void UpdateSystemState();
    void timerStateRequest_Tick();
    void timerUpdateSystemState_Tick();

    // ---- power ----
    exchange::Task<void> buttonPower_Click();
    void timerARMSafety_Tick();

public:
    // Completion handler of every pinger.
    void async_PingCompletedCallback(const PingCompletedEventArgs &e, int pingerSlot);

    // Shutdown of the window: connections closed, monitor stopped.
    void MainWindow_Closed();

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    bool nativeEvent(const QByteArray &eventType, void *message, qintptr *result) override;

private:
    void buildControls();
    QWidget *buildLeftColumn();
    QFrame *buildStatePanel();
    void showIndicator(DeviceIndicator *box, const IndicatorView &view);
    exchange::Task<void> powerOn();
    exchange::Task<void> powerOff();
    // One serial-proxy exchange (its reply byte) and one colour-control one.
    exchange::Task<int32_t> sendSerialProxy(int command);
    exchange::Task<void> sendColorControl(int command);
    // Serial-proxy command 14, the last step of a power-off with BeamerARM 2.
    exchange::Task<void> sendDelayedPowerOff();
    // The end of the wait at close: command 14, then the window closes.
    exchange::Task<void> lastPowerOffCommandThenClose();
    // At close: waits out a running safety interval with a progress notice
    // (timer steps, the window's input held), then sends command 14 and
    // closes the window again.
    void finishDelayedPowerOff();
    void powerOffWait_Tick();

    panoryx *aconf;
    SystemStateMonitor state_;
    std::vector<std::unique_ptr<AsyncPinger>> pingobjects;
    std::vector<bool> pingStartWarned_;
    std::unique_ptr<DTrackSDK> dt;
    WindowPin pin_;
    bool powerButtonOwed_ = false; // the boot ended while an exchange ran
    bool closeQueued_ = false;     // a close waits for the running exchange
    // The wait for the last power-off command at close.
    QTimer *powerOffWait_ = nullptr;
    QElapsedTimer powerOffClock_;
    int powerOffWaitMs_ = 0;
    std::unique_ptr<ChangeProgress> powerOffNotice_;
};

// Start-up refuses an installation with more projectors than the console has
// indicators: shows why and returns false.
bool acceptsProjectorCount(const panoryx &model);

} // namespace Tessary
