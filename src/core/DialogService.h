// The one way the console shows message boxes and asks questions.
//
// Windows and free functions call showDialog(); the application installs the
// Qt implementation, tests install a scripted one that records every box and
// answers from a queue.
#pragma once

#include <QString>

#include <memory>

class QMessageBox;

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

    // The box show() runs: the console's font, finger-sized buttons.
    static std::unique_ptr<QMessageBox> makeBox(const QString &text, const QString &caption,
                                                DialogButtons buttons, DialogIcon icon);
};
