// A progress notice for tests: installed while it lives, it records every
// operation as text: "open <caption>", "StepProgress 1",
// "StepProgressOverTime 5 20", "Redraw", "SetError", ..., "close".
#pragma once

#include <ChangeProgress.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

class ProgressRecorder {
public:
    ProgressRecorder();
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    std::vector<std::string> calls() const { return *calls_; }
    void clear() { calls_->clear(); }

private:
    std::shared_ptr<std::vector<std::string>> calls_;
    ChangeProgressFactory previous_;
};

} // namespace testsupport
