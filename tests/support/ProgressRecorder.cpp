/*
 * Installs, for a ProgressRecorder's lifetime, a progress factory whose notices append each call
 * they receive as a line of text to a list shared with the recorder. Destroying the recorder puts
 * back the factory it replaced.
 */
#include "ProgressRecorder.h"

namespace testsupport {

namespace {

// One notice per factory call; its life is bracketed by its open and close lines.
class RecordingProgress : public ChangeProgress {
public:
    RecordingProgress(std::shared_ptr<std::vector<std::string>> calls, const QString &caption)
        : calls_(std::move(calls))
    {
        calls_->push_back("open " + caption.toStdString());
    }
    ~RecordingProgress() override { calls_->push_back("close"); }

    void SetProgress(int32_t v) override { record("SetProgress " + std::to_string(v)); }
    void StepProgress(int32_t v) override { record("StepProgress " + std::to_string(v)); }
    void SetProgressTo(int32_t v) override { record("SetProgressTo " + std::to_string(v)); }
    void StepProgressOverTime(int32_t steps, int32_t stime) override
    {
        record("StepProgressOverTime " + std::to_string(steps) + " " + std::to_string(stime));
    }
    void SetError(const QString &text) override { record("SetError " + text.toStdString()); }
    void SetError() override { record("SetError"); }
    void Redraw() override { record("Redraw"); }

private:
    void record(const std::string &call) { calls_->push_back(call); }
    // Shared ownership keeps the list valid for a notice that outlives the recorder.
    std::shared_ptr<std::vector<std::string>> calls_;
};

} // namespace

ProgressRecorder::ProgressRecorder() : calls_(std::make_shared<std::vector<std::string>>())
{
    // The lambda captures the list, not this, so a notice's calls stay valid after the recorder is
    // gone.
    auto calls = calls_;
    previous_ = installChangeProgressFactory([calls](const QString &caption) {
        return std::make_unique<RecordingProgress>(calls, caption);
    });
}

ProgressRecorder::~ProgressRecorder()
{
    installChangeProgressFactory(previous_);
}

} // namespace testsupport
