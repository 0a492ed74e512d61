/*
 * Routes message boxes through one replaceable service: showDialog() uses the installed service
 * or, when none is installed, a shared QtDialogService. The Qt service builds each box with
 * makeBox(), which maps the console's button and icon enums to QMessageBox values; fromQt() maps
 * the closing button back. show() blocks until the box is answered, while open() returns at once
 * and answers through a callback tied to a context object.
 */
#include "DialogService.h"

#include "Utilities.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

QtDialogService &qtService()
{
    static QtDialogService service;
    return service;
}

// Atomic so that installing and looking up may happen on different threads; exchange() returns the
// previous service in the same step.
std::atomic<DialogService *> installed{nullptr};

QMessageBox::StandardButtons toQt(DialogButtons buttons)
{
    switch (buttons) {
    case DialogButtons::Ok:
        return QMessageBox::Ok;
    case DialogButtons::OkCancel:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case DialogButtons::YesNo:
        return QMessageBox::Yes | QMessageBox::No;
    case DialogButtons::YesNoCancel:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case DialogButtons::RetryCancel:
        return QMessageBox::Retry | QMessageBox::Cancel;
    case DialogButtons::AbortRetryIgnore:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    }
    return QMessageBox::Ok;
}

QMessageBox::Icon toQt(DialogIcon icon)
{
    switch (icon) {
    case DialogIcon::None:
        return QMessageBox::NoIcon;
    case DialogIcon::Information:
        return QMessageBox::Information;
    case DialogIcon::Warning:
        return QMessageBox::Warning;
    case DialogIcon::Error:
        return QMessageBox::Critical;
    case DialogIcon::Question:
        return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

DialogResult fromQt(int button)
{
    switch (button) {
    case QMessageBox::Ok:
        return DialogResult::Ok;
    case QMessageBox::Cancel:
        return DialogResult::Cancel;
    case QMessageBox::Yes:
        return DialogResult::Yes;
    case QMessageBox::No:
        return DialogResult::No;
    case QMessageBox::Retry:
        return DialogResult::Retry;
    case QMessageBox::Abort:
        return DialogResult::Abort;
    case QMessageBox::Ignore:
        return DialogResult::Ignore;
    // Any other code, such as a button the console's enums do not name, gives None.
    default:
        return DialogResult::None;
    }
}

DialogResult showOnThisThread(const QString &text, const QString &caption, DialogButtons buttons,
                              DialogIcon icon)
{
    // The box lives only for this expression: exec() runs a nested event loop until the box
    // closes, then the unique_ptr deletes it.
    return fromQt(QtDialogService::makeBox(text, caption, buttons, icon)->exec());
}

} // namespace

DialogService *installDialogService(DialogService *service)
{
    return installed.exchange(service);
}

DialogService &dialogService()
{
    DialogService *service = installed.load();
    return service ? *service : qtService();
}

DialogResult showDialog(const QString &text, const QString &caption, DialogButtons buttons,
                        DialogIcon icon)
{
    return dialogService().show(text, caption, buttons, icon);
}

DialogResult QtDialogService::show(const QString &text, const QString &caption,
                                   DialogButtons buttons, DialogIcon icon)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object there is no other thread to hand the box to, so it is shown
    // here.
    if (!app || QThread::currentThread() == app->thread())
        return showOnThisThread(text, caption, buttons, icon);
    DialogResult result = DialogResult::None;
    // BlockingQueuedConnection runs the lambda on the application's thread and holds this thread
    // until it returns, so capturing result and the arguments by reference works.
    QMetaObject::invokeMethod(
        app, [&] { result = showOnThisThread(text, caption, buttons, icon); },
        Qt::BlockingQueuedConnection);
    return result;
}

void DialogService::open(const QString &text, const QString &caption, DialogButtons buttons,
                         DialogIcon icon, QObject *context, std::function<void(DialogResult)> done)
{
    // Runs on the next event-loop turn of context's thread and is dropped if context is destroyed
    // first; the arguments are copied because the caller's may be gone by then.
    QTimer::singleShot(0, context, [this, text, caption, buttons, icon, done = std::move(done)] {
        done(show(text, caption, buttons, icon));
    });
}

void QtDialogService::open(const QString &text, const QString &caption, DialogButtons buttons,
                           DialogIcon icon, QObject *context,
                           std::function<void(DialogResult)> done)
{
    // The box owns itself: WA_DeleteOnClose deletes it once it closes, and the destruction of
    // context deletes it if that comes first.
    QMessageBox *box = makeBox(text, caption, buttons, icon).release();
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(context, &QObject::destroyed, box, &QObject::deleteLater);
    // Because context is the receiver, done is never called once context is destroyed.
    QObject::connect(box, &QDialog::finished, context,
                     [done = std::move(done)](int button) { done(fromQt(button)); });
    box->open();
}

std::unique_ptr<QMessageBox> QtDialogService::makeBox(const QString &text, const QString &caption,
                                                      DialogButtons buttons, DialogIcon icon)
{
    auto box = std::make_unique<QMessageBox>(toQt(icon), caption, text, toQt(buttons));
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    applyConsoleLook(box.get());
    return box;
}
