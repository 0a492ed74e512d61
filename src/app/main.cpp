// panoryx-manager: the operator console of the Panoryx wall.
//
// Everything comes from calinput.cfg in the working directory; arguments are
// not used.
#include "ConsoleWindows.h"
#include "InstanceLock.h"
#include "MetricsEndpoint.h"
#include "UnattendedDialogService.h"

#include <ChangeConfigNotice.h>
#include <StopWaitingOffer.h>
#include <DialogService.h>
#include <MainWindow.h>
#include <RendererProbe.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <exception>
#include <functional>
#include <memory>

namespace {

const QString kConfigFile = QStringLiteral("calinput.cfg");
const QString kNotification = QStringLiteral("Notification");
// The renderer is probed after the main window's first paint, and at the
// latest this long after the window was shown.
constexpr int kProbeAtTheLatestMs = 500;

// One instance per user, held by a lock in the runtime directory.
QString instanceLockPath()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir + QStringLiteral("/panoryx-manager.lock");
}

// Runs its action once, in the turn of the event loop after the watched
// window's first paint.
class AfterFirstPaint : public QObject {
public:
    explicit AfterFirstPaint(std::function<void()> action) : action_(std::move(action)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, action_);
        }
        return false;
    }

private:
    std::function<void()> action_;
};

int runConsole(QApplication &app)
{
    InstanceLock instanceLock(instanceLockPath());
    if (!instanceLock.tryLock()) {
        showDialog(QStringLiteral("This application can only be startet once."), kNotification,
                   DialogButtons::Ok, DialogIcon::Information);
        return -1;
    }

    if (!QFileInfo::exists(kConfigFile)) {
        showDialog(QStringLiteral("Missing the configuration file: %1").arg(kConfigFile),
                   kNotification, DialogButtons::Ok, DialogIcon::Information);
        return -1;
    }

    try {
        crNetInit(nullptr, nullptr);
        panoryx model(kConfigFile.toLocal8Bit().constData());
        if (!model.cf)
            return -1;
        if (!Tessary::acceptsProjectorCount(model))
            return -1;
        model.powerstate = 0; // until the renderer probe has answered
        // Before the window: its log-state line joins the endpoint's watch.
        const std::unique_ptr<Tessary::MetricsEndpoint> metricsEndpoint =
            Tessary::MetricsEndpoint::startFor(model);
        Tessary::MainWindow window(&model);
        Tessary::connectConsoleWindows(model, window);
        bool probed = false;
        const auto probeOnce = [&model, &window, &probed] {
            if (!probed) {
                probed = true;
                Tessary::probeRenderer(model, &window);
            }
        };
        AfterFirstPaint afterFirstPaint([probeOnce] {
            // The moment an operator sees the console (start-up benchmark).
            crInfo("main window first painted");
            probeOnce();
        });
        // A window that is not painted (shown minimised, or on a display that
        // sends no exposure) still gets its probe.
        QTimer::singleShot(kProbeAtTheLatestMs, &window, probeOnce);
        window.installEventFilter(&afterFirstPaint);
        window.show();
        crInfo("main window opened");
        app.exec();
        return 0;
    } catch (const ConfigurationExit &exit) {
        return exit.status;
    } catch (const std::exception &error) {
        showDialog(QStringLiteral("Exception: %1").arg(QString::fromLocal8Bit(error.what())),
                   kNotification, DialogButtons::Ok, DialogIcon::Error);
        return -1;
    }
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("panoryx-manager"));
    // The view changes of the network library show their progress in the notice.
    Tessary::ChangeConfigNotice::installAsChangeProgress();
    // A person can stop an exchange that waits long on a device.
    Tessary::installStopWaitingOffer();
    UnattendedDialogService unattended;
    if (qEnvironmentVariableIntValue("PANORYX_UNATTENDED") == 1)
        installDialogService(&unattended);
    const int status = runConsole(app);
    installDialogService(nullptr);
    return status;
}
