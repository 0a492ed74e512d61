// Where the time of a long run goes: the console adds the wall time of a few
// kinds of step to process-wide totals, which the end-to-end calibration
// benchmark reads. Two clock reads per step; nothing in the console reads the
// totals or acts on them.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>

enum class TimedStep {
    Camera,      // the camera driver takes a photo and delivers its file
    Patterns,    // test patterns sent to the renderer and its flush (command 20)
    PhotoDecode, // photo files decoded, and the exposure histogram
    CornerStep,  // grey conversion, region growing, contour and corners
    Count
};

using StepSeconds = std::array<double, std::size_t(TimedStep::Count)>;

// The totals since the start or the last reset.
StepSeconds stepSeconds();
void resetStepTimes();
// How many timers run now, on any thread (a step that lets the event loop run
// while it waits is not idle time).
int runningStepTimers();

// Adds its lifetime to a step's total. Nested timers of one kind count once.
class StepTimer {
public:
    explicit StepTimer(TimedStep step);
    ~StepTimer();
    StepTimer(const StepTimer &) = delete;
    StepTimer &operator=(const StepTimer &) = delete;

private:
    TimedStep step_;
    bool outermost_;
    std::chrono::steady_clock::time_point start_;
};
