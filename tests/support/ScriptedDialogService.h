// A dialog service for tests: records every box and answers from a queue.
#pragma once

#include <DialogService.h>

#include <QString>

#include <deque>
#include <mutex>
#include <vector>

struct RecordedDialog {
    QString text;
    QString caption;
    DialogButtons buttons;
    DialogIcon icon;
};

class ScriptedDialogService : public DialogService {
public:
    // Installs itself for its lifetime.
    ScriptedDialogService();
    ~ScriptedDialogService() override;

    DialogResult show(const QString &text, const QString &caption, DialogButtons buttons,
                      DialogIcon icon) override;

    // Queues the answer of the next box. Without a queued answer a box is
    // answered with Ok, Yes or Retry (the first button of its set).
    void answer(DialogResult result);
    std::vector<RecordedDialog> dialogs() const;
    int count() const;
    bool contains(const QString &text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedDialog> dialogs_;
    std::deque<DialogResult> answers_;
    DialogService *previous_;
};
