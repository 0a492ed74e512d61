// A dialog service for tests: records every box and answers from a queue.
#pragma once

#include <DialogService.h>

#include <QString>

#include <deque>
#include <functional>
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
    // Runs on the showing thread for every box, after it is recorded and
    // before it is answered (a test changes the world while a worker waits).
    void onShow(std::function<void(const RecordedDialog &)> hook);
    std::vector<RecordedDialog> dialogs() const;
    int count() const;
    bool contains(const QString &text) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedDialog> dialogs_;
    std::deque<DialogResult> answers_;
    DialogService *previous_;
    std::function<void(const RecordedDialog &)> hook_;
};
