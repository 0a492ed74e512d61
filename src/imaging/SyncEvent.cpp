/*
 * Threads wait on these events, which Set signals and which Reset or, in Auto mode, the wait that
 * takes them clears. Events built with the same group share one mutex and condition variable, so
 * WaitAny can wait on several of them at once. Each read and write of a signal happens under the
 * group's mutex, and Set wakes every waiter of the group, each rechecking its own event.
 */
#include "SyncEvent.h"

#include <stdexcept>

namespace Snakes::ImageHandling {

SyncEvent::SyncEvent(ResetMode mode, bool initiallySignalled, std::shared_ptr<SyncEventGroup> group)
    : group_(group ? std::move(group) : std::make_shared<SyncEventGroup>()), mode_(mode),
      signalled_(initiallySignalled)
{
}

void SyncEvent::Set()
{
    {
        std::lock_guard lock(group_->mutex);
        signalled_ = true;
    }
    // This notifies after the lock is released, and no wakeup is lost: signalled_ was set under
    // the mutex, and each waiter rechecks it there.
    group_->changed.notify_all();
}

void SyncEvent::Reset()
{
    std::lock_guard lock(group_->mutex);
    signalled_ = false;
}

bool SyncEvent::ConsumeLocked()
{
    if (!signalled_)
        return false;
    if (mode_ == ResetMode::Auto)
        signalled_ = false;
    return true;
}

void SyncEvent::Wait()
{
    std::unique_lock lock(group_->mutex);
    group_->changed.wait(lock, [this] { return signalled_; });
    ConsumeLocked();
}

bool SyncEvent::WaitFor(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(group_->mutex);
    if (!group_->changed.wait_for(lock, timeout, [this] { return signalled_; }))
        return false;
    return ConsumeLocked();
}

bool SyncEvent::TryWait()
{
    std::lock_guard lock(group_->mutex);
    return ConsumeLocked();
}

bool SyncEvent::IsSet() const
{
    std::lock_guard lock(group_->mutex);
    return signalled_;
}

std::size_t SyncEvent::WaitAny(std::initializer_list<SyncEvent *> events)
{
    if (events.size() == 0)
        throw std::invalid_argument("WaitAny needs at least one event");
    SyncEventGroup &group = *(*events.begin())->group_;
    for (SyncEvent *e : events)
        if (e->group_.get() != &group)
            throw std::invalid_argument("WaitAny needs events of one group");

    std::unique_lock lock(group.mutex);
    std::size_t index = 0;
    // The first signalled event in list order wins, and only that one is consumed in Auto mode.
    group.changed.wait(lock, [&] {
        index = 0;
        for (SyncEvent *e : events) {
            if (e->signalled_)
                return true;
            ++index;
        }
        return false;
    });
    (*(events.begin() + index))->ConsumeLocked();
    return index;
}

} // namespace Snakes::ImageHandling
