/*
 * Measures event-loop stalls by timing the actual gap between successive 10 ms timer ticks and
 * reporting each new maximum.
 */
#include "GuiHeartbeat.h"

namespace Tessary::metrics {

GuiHeartbeat::GuiHeartbeat(std::function<void(double)> sink, QObject *parent)
    : QObject(parent), sink_(std::move(sink))
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(kIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &GuiHeartbeat::tick);
    clock_.start();
    timer_.start();
}

void GuiHeartbeat::reset()
{
    longest_ = 0.0;
    // Restarting the clock makes the next gap count from the reset, not from the previous tick.
    clock_.restart();
}

void GuiHeartbeat::tick()
{
    const double gap = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
    clock_.restart();
    if (gap > longest_) {
        longest_ = gap;
        if (sink_)
            sink_(gap);
    }
}

} // namespace Tessary::metrics
