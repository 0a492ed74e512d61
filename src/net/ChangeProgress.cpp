/*
 * Keeps one process-wide notice factory behind a mutex. openChangeProgress copies that factory and
 * falls back to a notice that does nothing, so callers always get an object. The pause helpers
 * give the times that a caller of StepProgressOverTime waits for.
 */
#include "ChangeProgress.h"

#include <mutex>
#include <utility>

namespace {

// Stands in when no console is there to show a notice (command-line use).
class SilentProgress : public ChangeProgress {
public:
    void SetProgress(int32_t) override {}
    void StepProgress(int32_t) override {}
    void SetProgressTo(int32_t) override {}
    void StepProgressOverTime(int32_t, int32_t) override {}
    void SetError(const QString &) override {}
    void SetError() override {}
    void Redraw() override {}
};

std::mutex factoryMutex;
ChangeProgressFactory installedFactory;

} // namespace

int progressStepPauseMs(int32_t steps, int32_t stime)
{
    if (steps <= 0)
        return 0;
    // The division is integer, so the remainder is dropped: 4 steps over 3000 give 750 - 500 =
    // 250, while 10 steps over 3000 give 300 - 500, which is raised to 10.
    const float pause = static_cast<float>(stime / steps) - 500.0f;
    return pause < 10.0f ? 10 : static_cast<int>(pause);
}

int progressOverTimeMs(int32_t steps, int32_t stime)
{
    // The total is the number of steps times each pause: 4 × 250 = 1000.
    return steps <= 0 ? 0 : steps * progressStepPauseMs(steps, stime);
}

ChangeProgressFactory installChangeProgressFactory(ChangeProgressFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    // Swaps under the lock and hands back the previous factory, so a caller can restore it later.
    return std::exchange(installedFactory, std::move(factory));
}

std::unique_ptr<ChangeProgress> openChangeProgress(const QString &caption)
{
    // The factory is copied under the lock and called after it is released, so building a notice
    // never holds factoryMutex. A factory that returns null also falls back to the silent notice.
    ChangeProgressFactory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex);
        factory = installedFactory;
    }
    if (factory) {
        if (auto progress = factory(caption))
            return progress;
    }
    return std::make_unique<SilentProgress>();
}
