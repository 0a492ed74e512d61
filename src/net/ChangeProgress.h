// The progress notice a long view change shows, as the command functions see
// it. The console's ChangeConfigNotice implements it; the network library
// stays free of widgets, and tests install a recording fake.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// How long an exchange gives each operation of the notice to be seen, and
// the time StepProgressOverTime(steps, stime) takes: steps pauses of
// stime / steps - 500 ms, at least 10 ms each. The notice itself never
// waits; the exchange pauses for these as its own steps.
inline constexpr int kProgressOperationMs = 100;
int progressStepPauseMs(int32_t steps, int32_t stime);
int progressOverTimeMs(int32_t steps, int32_t stime);

class ChangeProgress {
public:
    virtual ~ChangeProgress() = default; // closes the notice

    virtual void SetProgress(int32_t toValue) = 0;
    virtual void StepProgress(int32_t inc) = 0;
    virtual void SetProgressTo(int32_t val) = 0;
    // Advances by steps single steps, one every progressStepPauseMs(steps,
    // stime), driven by a timer; returns at once.
    virtual void StepProgressOverTime(int32_t steps, int32_t stime) = 0;
    virtual void SetError(const QString &errorText) = 0;
    virtual void SetError() = 0;
    // Repaints the notice at once.
    virtual void Redraw() = 0;
};

// Makes and shows a notice with the caption; the notice closes when the
// returned object is destroyed.
using ChangeProgressFactory = std::function<std::unique_ptr<ChangeProgress>(const QString &)>;

// Installs the factory used by openChangeProgress() and returns the previous
// one. Without a factory the notice is a silent stand-in.
ChangeProgressFactory installChangeProgressFactory(ChangeProgressFactory factory);

// A shown notice with the caption (never null).
std::unique_ptr<ChangeProgress> openChangeProgress(const QString &caption);
