// The one way the console shows message boxes and asks questions.
//
// Windows and free functions call showDialog(); the application installs the
// Qt implementation, tests install a scripted one that records every box and
// answers from a queue.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QMessageBox;
class QObject;

enum class DialogButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class DialogIcon { None, Information, Warning, Error, Question };
enum class DialogResult { None, Ok, Cancel, Yes, No, Retry, Abort, Ignore };

class DialogService {
public:
    virtual ~DialogService() = default;
    // Shows one modal box and returns the button that closed it. Callable from
    // any thread.
    virtual DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                              DialogIcon icon) = 0;
    // Opens one box without waiting for it, on the GUI thread: done gets the
    // button that closed it, unless context is gone by then (the box then
    // closes with it). By default the box is shown by show() on the next turn
    // of the event loop, which suits services that answer by themselves.
    virtual void open(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon, QObject *context, std::function<void(DialogResult)> done);
};

// Installs the service used by showDialog(); nullptr restores the Qt one.
// Returns the previous service. The caller keeps ownership.
DialogService *installDialogService(DialogService *service);
DialogService &dialogService();

DialogResult showDialog(const QString &text, const QString &caption = QString(),
                        DialogButtons buttons = DialogButtons::Ok,
                        DialogIcon icon = DialogIcon::None);

// QMessageBox on the UI thread; a call from another thread blocks that thread
// until the box is closed on the UI thread.
class QtDialogService : public DialogService {
public:
    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon) override;
    // QMessageBox::open(): the box is window-modal to nothing and the event
    // loop goes on.
    void open(const QString &text, const QString &caption, DialogButtons buttons, DialogIcon icon,
              QObject *context, std::function<void(DialogResult)> done) override;

    // The box show() runs: the console's font, finger-sized buttons.
    static std::unique_ptr<QMessageBox> makeBox(const QString &text, const QString &caption,
                                                DialogButtons buttons, DialogIcon icon);
};
