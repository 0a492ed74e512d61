/*
 * Takes the dialog service's place while alive. Each box shown is recorded under a mutex, then the
 * test's hook runs, then the answer comes from a queue filled by answer(), or from the first
 * button of the box's set when the queue is empty.
 */
#include "ScriptedDialogService.h"

namespace {

// A box without a queued answer is confirmed: its first button.
DialogResult firstButtonOf(DialogButtons buttons)
{
    switch (buttons) {
    case DialogButtons::Ok:
    case DialogButtons::OkCancel:
        return DialogResult::Ok;
    case DialogButtons::YesNo:
    case DialogButtons::YesNoCancel:
        return DialogResult::Yes;
    case DialogButtons::RetryCancel:
        return DialogResult::Retry;
    case DialogButtons::AbortRetryIgnore:
        return DialogResult::Abort;
    }
    // Reached only for a value outside the listed sets.
    return DialogResult::Ok;
}

} // namespace

ScriptedDialogService::ScriptedDialogService()
{
    previous_ = installDialogService(this);
}

ScriptedDialogService::~ScriptedDialogService()
{
    installDialogService(previous_);
}

DialogResult ScriptedDialogService::show(const QString &text, const QString &caption,
                                         DialogButtons buttons, DialogIcon icon)
{
    // The hook is copied under the lock and called without it. A hook may therefore call answer(),
    // count() or dialogs() without deadlocking on the non-recursive mutex, and an answer it queues
    // applies to this very box.
    std::function<void(const RecordedDialog &)> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dialogs_.push_back({text, caption, buttons, icon});
        hook = hook_;
    }
    if (hook)
        hook({text, caption, buttons, icon});
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answers_.empty()) {
        const DialogResult result = answers_.front();
        answers_.pop_front();
        return result;
    }
    return firstButtonOf(buttons);
}

void ScriptedDialogService::onShow(std::function<void(const RecordedDialog &)> hook)
{
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

// Answers are used in the order queued, one per box.
void ScriptedDialogService::answer(DialogResult result)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(result);
}

std::vector<RecordedDialog> ScriptedDialogService::dialogs() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return dialogs_;
}

int ScriptedDialogService::count() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(dialogs_.size());
}

bool ScriptedDialogService::contains(const QString &text) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto &d : dialogs_)
        if (d.text == text)
            return true;
    return false;
}

// Drops the recorded boxes and any unused answers; the hook stays.
void ScriptedDialogService::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    dialogs_.clear();
    answers_.clear();
}
