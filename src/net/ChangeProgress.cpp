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

ChangeProgressFactory installChangeProgressFactory(ChangeProgressFactory factory)
{
    std::lock_guard<std::mutex> lock(factoryMutex);
    return std::exchange(installedFactory, std::move(factory));
}

std::unique_ptr<ChangeProgress> openChangeProgress(const QString &caption)
{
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
