/*
 * Answers every dialog without a person: the text is flattened onto one line of standard error,
 * and the result follows from the buttons alone.
 */
#include "UnattendedDialogService.h"

#include <cstdio>

DialogResult UnattendedDialogService::answerOf(DialogButtons buttons)
{
    switch (buttons) {
    case DialogButtons::Ok:
        return DialogResult::Ok;
    case DialogButtons::YesNo:
        return DialogResult::No;
    case DialogButtons::OkCancel:
    case DialogButtons::YesNoCancel:
    case DialogButtons::RetryCancel:
        return DialogResult::Cancel;
    case DialogButtons::AbortRetryIgnore:
        return DialogResult::Abort;
    }
    // Reached only for a buttons value outside the listed ones, which then gets Cancel.
    return DialogResult::Cancel;
}

DialogResult UnattendedDialogService::show(const QString &text, const QString &caption,
                                           DialogButtons buttons, DialogIcon)
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::fprintf(stderr, "DIALOG %s | %s\n", caption.toUtf8().constData(),
                 oneLine.toUtf8().constData());
    std::fflush(stderr);
    return answerOf(buttons);
}
