#pragma once

#include <DialogService.h>

// Writes every box to standard error as "DIALOG caption | text" and answers
// with its first button. Chosen with PANORYX_UNATTENDED=1 for installations
// and checks that run without anybody at the screen.
class UnattendedDialogService : public DialogService {
public:
    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon) override;
};
