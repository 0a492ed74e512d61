#pragma once

#include <DialogService.h>

// Writes every box to standard error as "DIALOG caption | text" and answers
// it as somebody would who confirms nothing: OK where that is the only
// button, otherwise the button that leaves things as they are (No, Cancel,
// Abort). Chosen with PANORYX_UNATTENDED=1 for checks of an installation that
// run without anybody at the screen; it can never agree to a shutdown or a
// deletion.
class UnattendedDialogService : public DialogService {
public:
    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon) override;

    // The answer given to a box with these buttons.
    static DialogResult answerOf(DialogButtons buttons);
};
