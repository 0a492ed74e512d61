// Manual-reset and auto-reset events that a thread can wait on, alone or
// several at once (waiting for the first of them).
#pragma once

#include <chrono>
#include <condition_variable>
#include <initializer_list>
#include <memory>
#include <mutex>

namespace Snakes::ImageHandling {

// The lock and wake-up shared by events that are waited on together.
struct SyncEventGroup {
    std::mutex mutex;
    std::condition_variable changed;
};

class SyncEvent {
public:
    enum class ResetMode {
        Auto,   // a successful wait consumes the signal
        Manual, // stays signalled until Reset
    };

    // Events passed together to WaitAny must share one group.
    SyncEvent(ResetMode mode, bool initiallySignalled,
              std::shared_ptr<SyncEventGroup> group = nullptr);
    SyncEvent(const SyncEvent &) = delete;
    SyncEvent &operator=(const SyncEvent &) = delete;

    void Set();
    void Reset();
    // Blocks until signalled.
    void Wait();
    // False when the time ran out first.
    bool WaitFor(std::chrono::milliseconds timeout);
    // Tests without waiting; consumes the signal of an auto-reset event.
    bool TryWait();
    // Looks at the state without consuming it.
    bool IsSet() const;

    // Waits for the first signalled event of the list and returns its index;
    // when several are signalled, the earliest in the list wins. All events
    // must belong to the same group.
    static std::size_t WaitAny(std::initializer_list<SyncEvent *> events);

private:
    bool ConsumeLocked();

    std::shared_ptr<SyncEventGroup> group_;
    ResetMode mode_;
    bool signalled_;
};

} // namespace Snakes::ImageHandling
