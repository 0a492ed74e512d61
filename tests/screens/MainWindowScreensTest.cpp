// The screens in the real main window: the window's buttons reach them, and
// the monitor's tick re-applies the window's enabled states over theirs.
#include "ScreenFixture.h"

#include <IcmpPinger.h>
#include <MainWindow.h>
#include <QtWait.h>

#include <DeviceIndicator.h>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace Tessary;
using namespace screentest;

namespace {

// Every device answers every ping, later, as a real pinger does.
class AnsweringPinger : public AsyncPinger {
public:
    void SendAsync(const std::string &host, int, const QVariant &userToken) override
    {
        QTimer::singleShot(0, &context_, [this, host, userToken] {
            PingCompletedEventArgs e;
            e.UserState = userToken;
            PingReply reply;
            reply.Status = IPStatus::Success;
            reply.Address = host;
            e.Reply = reply;
            notifyCompleted(e);
        });
    }

private:
    QObject context_;
};

class MainWindowScreensTest : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        previousPingers_ = installPingerFactory([] { return std::make_unique<AnsweringPinger>(); });
    }
    void TearDown() override
    {
        window.reset();
        installPingerFactory(previousPingers_);
        ScreensTest::TearDown();
    }

    // The window as start-up makes it, brought to the running state by one
    // round of answered pings and one monitor tick.
    void openWindow(const Installation &in = {})
    {
        makeModel(in);
        model->powerstate = 1;
        window = std::make_unique<MainWindow>(model.get());
        window->show();
        screens = window->screens;
        frame_ = window->frame();
        tick();
        ASSERT_TRUE(model->PP_alive);
        mark();
    }

    // The pings answered, then one tick of the monitor's update timer.
    void tick()
    {
        QCoreApplication::processEvents();
        window->timerUpdateSystemState_Tick();
        window->timerStateRequest_Tick();
    }

    std::unique_ptr<MainWindow> window;

private:
    PingerFactory previousPingers_;
};

TEST_F(MainWindowScreensTest, TheScreensFillTheWindowsPanels)
{
    openWindow();
    EXPECT_EQ(window->findChild<QPushButton *>("buttonPreset1")->text(), "Full Wall");
    EXPECT_EQ(window->panelMediaControl->findChild<QPushButton *>("buttonPreset9")->text(),
              "Picture Viewer");
    EXPECT_NE(window->groupBoxControls->findChild<QPushButton *>("buttonFlipEyes"), nullptr);
    EXPECT_NE(window->panelKalibManager->findChild<QWidget *>("listBoxAvailableCalibs"), nullptr);
    EXPECT_NE(window->panelPictureViewer->findChild<QWidget *>("groupBoxpictureViewerNavigation"),
              nullptr);
}

TEST_F(MainWindowScreensTest, BlankIsUndoneByTheNextMonitorTickButStaysOn)
{
    openWindow();
    click(window->buttonMediaControl);
    mark();
    click(window->buttonBlank);
    expectEnabled({window->panelBackground, window->buttonMediaControl,
                   window->buttonCalibrationMangement, window->buttonFreeze},
                  false);
    tick();
    expectEnabled({window->panelStartScreen, window->panelBackground, window->buttonMediaControl,
                   window->buttonCalibrationMangement, window->buttonFreeze},
                  true);
    EXPECT_EQ(model->standbyState, 1);
    EXPECT_EQ(lookOf(window->buttonBlank), ButtonLook::Green);
    click(window->buttonBlank);
    EXPECT_EQ(model->standbyState, 0);
    EXPECT_EQ(lookOf(window->buttonBlank), ButtonLook::Plain);
    EXPECT_EQ(codesSince("serial"), (std::vector<int64_t>{12, 13}));
}

TEST_F(MainWindowScreensTest, ThePowerButtonLeavesTheFreeze)
{
    openWindow();
    click(window->buttonMediaControl);
    click(window->buttonFreeze);
    dialogs.answer(DialogResult::No); // the shutdown question
    mark();
    click(window->buttonPower);
    EXPECT_EQ(model->freezeState, 0);
    EXPECT_EQ(lookOf(window->buttonFreeze), ButtonLook::Plain);
    EXPECT_TRUE(media().buttonFlipEyes->isEnabled());
    const auto events = renderer();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 70);
    EXPECT_EQ(events[0].number(1), 0);
}

TEST_F(MainWindowScreensTest, CalibrationLeavesThePictureViewer)
{
    openWindow();
    click(window->buttonMediaControl);
    click(preset(9));
    click(window->buttonCalibrationMangement);
    EXPECT_FALSE(window->panelPictureViewer->isVisible());
    EXPECT_TRUE(window->panelKalibManager->isVisible());
    EXPECT_NE(model->selectedVC, 8);
    click(window->buttonMediaControl);
    EXPECT_TRUE(window->panelMediaControl->isVisible());
    EXPECT_FALSE(window->panelKalibManager->isVisible());
    EXPECT_FALSE(window->panelPictureViewer->isVisible());
}

// A slow preset switch through the calibration service lets events through
// while it waits. What arrives meanwhile (the monitor's tick, a click on
// another preset, the slideshow's tick, closing the window) neither starts a
// second exchange nor enables the controls the switch disabled.
TEST_F(MainWindowScreensTest, NothingStartsOrReenablesDuringASlowSwitch)
{
    openWindow();
    click(window->buttonMediaControl);
    ASSERT_TRUE(sim.setFaults({"renderer:60:answer=0", "calibration:1:delay=800"}));
    mark();

    bool ran = false;
    bool busyThen = false;
    bool panelEnabledAfterTick = true;
    bool powerEnabledAfterTick = true;
    QTimer::singleShot(0, window.get(), [&] {
        ran = true;
        busyThen = model->busy.busy();
        window->timerUpdateSystemState_Tick();
        panelEnabledAfterTick = window->panelBackground->isEnabled();
        powerEnabledAfterTick = window->buttonPower->isEnabled();
        QTest::mouseClick(preset(3), Qt::LeftButton);
        QTest::mouseClick(window->buttonCalibrationMangement, Qt::LeftButton);
        window->screens->pictureViewer->timerpictureViewerDiashow_Tick();
        window->close();
    });
    click(preset(2));
    // What was held back while the switch ran (the close) happens after it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !window->isVisible(); }));

    ASSERT_TRUE(ran);
    EXPECT_TRUE(busyThen);
    EXPECT_FALSE(panelEnabledAfterTick);
    EXPECT_FALSE(powerEnabledAfterTick);
    EXPECT_EQ(codesSince("calibration"), (std::vector<int64_t>{2, 3, 1}));
    const auto events = renderer();
    for (const auto &event : events)
        EXPECT_TRUE(event.code == 60 || event.code == 58) << "renderer code " << event.code;
    EXPECT_EQ(testsupport::withCode(events, 60).size(), 1u);
    EXPECT_EQ(model->selectedVC, 1);
    EXPECT_EQ(lookOf(preset(2)), ButtonLook::Highlighted);
    EXPECT_EQ(lookOf(preset(3)), ButtonLook::Plain);
    EXPECT_FALSE(window->panelKalibManager->isVisible());
}

// What an accessibility tool sees of the window as it is now: the name of
// every control it can act on (and of the device indicators), which must say
// what the control does (not a glyph) and tell it apart from the others.
void expectNamedControls(QWidget *window, const char *screen)
{
    SCOPED_TRACE(screen);
    std::map<QString, QString> owners; // name -> objectName
    int checked = 0;
    for (QWidget *control : window->findChildren<QWidget *>()) {
        const bool indicator = qobject_cast<DeviceIndicator *>(control) != nullptr;
        const bool actionable =
            qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control) ||
            qobject_cast<QAbstractItemView *>(control) || qobject_cast<QGroupBox *>(control);
        if (!control->isVisibleTo(window) || !(indicator || (actionable && control->isEnabled())))
            continue;
        ++checked;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(accessible, nullptr) << control->objectName().toStdString();
        const QString name = accessible->text(QAccessible::Name);
        const std::string object = control->objectName().toStdString();
        EXPECT_TRUE(
            std::any_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            << object << " is named \"" << name.toStdString() << "\"";
        const auto [it, fresh] = owners.emplace(name, control->objectName());
        EXPECT_TRUE(fresh) << object << " and " << it->second.toStdString() << " share the name \""
                           << name.toStdString() << "\"";
    }
    EXPECT_GT(checked, 5);
}

TEST_F(MainWindowScreensTest, EveryControlOfEachScreenHasItsOwnName)
{
    openWindow();
    expectNamedControls(window.get(), "start screen");
    click(window->buttonMediaControl);
    expectNamedControls(window.get(), "media control");
    click(preset(9));
    expectNamedControls(window.get(), "picture viewer");
    click(window->buttonCalibrationMangement);
    expectNamedControls(window.get(), "calibration management");
}

} // namespace
