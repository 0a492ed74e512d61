#include "UnattendedDialogService.h"

#include <cstdio>

DialogResult UnattendedDialogService::show(const QString &text, const QString &caption,
                                           DialogButtons buttons, DialogIcon)
{
    QString oneLine = text;
    oneLine.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    std::fprintf(stderr, "DIALOG %s | %s\n", caption.toUtf8().constData(),
                 oneLine.toUtf8().constData());
    std::fflush(stderr);
    return firstButtonOf(buttons);
}
