#include "BusyState.h"

#include <utility>

bool BusyState::run(const std::function<void()> &exchange)
{
    if (busy())
        return false;
    struct Hold {
        int &depth;
        explicit Hold(int &d) : depth(d) { ++depth; }
        ~Hold() { --depth; }
    };
    {
        Hold hold(depth_);
        exchange();
    }
    runQueued();
    return true;
}

void BusyState::whenIdle(std::function<void()> action)
{
    if (busy()) {
        queued_.push_back(std::move(action));
        return;
    }
    action();
}

void BusyState::runQueued()
{
    // An action may start an exchange of its own and queue more.
    while (!queued_.empty() && !busy()) {
        std::function<void()> next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        next();
    }
}
