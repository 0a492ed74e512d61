/*
 * Keeps process-wide totals for each step kind and a count of running timers, all updated with
 * relaxed atomic operations; a thread-local flag per kind makes nested timers on one thread add
 * their time once.
 */
#include "StepTimes.h"

#include <atomic>
#include <cstdint>

namespace {

std::array<std::atomic<int64_t>, std::size_t(TimedStep::Count)> g_nanoseconds{};
std::atomic<int> g_running{0};
// Per thread: which kinds have a timer running (nested timers count once).
thread_local std::array<bool, std::size_t(TimedStep::Count)> t_running{};

} // namespace

StepSeconds stepSeconds()
{
    StepSeconds seconds{};
    for (std::size_t i = 0; i < seconds.size(); ++i)
        seconds[i] = double(g_nanoseconds[i].load(std::memory_order_relaxed)) * 1e-9;
    return seconds;
}

int runningStepTimers()
{
    return g_running.load(std::memory_order_relaxed);
}

void resetStepTimes()
{
    for (auto &total : g_nanoseconds)
        total.store(0, std::memory_order_relaxed);
}

// outermost_ is read before the flag is set, so an inner timer of the same kind sees the flag
// already set. A 10 ms outer timer around a 4 ms inner one therefore adds 10 ms, not 14.
StepTimer::StepTimer(TimedStep step)
    : step_(step), outermost_(!t_running[std::size_t(step)]),
      start_(std::chrono::steady_clock::now())
{
    t_running[std::size_t(step)] = true;
    if (outermost_)
        g_running.fetch_add(1, std::memory_order_relaxed);
}

StepTimer::~StepTimer()
{
    if (!outermost_)
        return;
    t_running[std::size_t(step_)] = false;
    g_running.fetch_sub(1, std::memory_order_relaxed);
    const auto spent = std::chrono::steady_clock::now() - start_;
    g_nanoseconds[std::size_t(step_)].fetch_add(
        std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count(),
        std::memory_order_relaxed);
}
