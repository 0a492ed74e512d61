/*
 * Runs each object's work on a worker thread it starts on construction. The worker waits for a
 * start or kill request, repeats Execute until a stop request, then signals idle and waits again.
 * Every phase raises a ThreadEvent on the worker. Dispose signals kill, joins the thread and only
 * then releases the events. One trace writer and mutex are shared by all instances.
 */
#include "CustomThread.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#ifdef __linux__
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace Snakes::ImageHandling {

namespace {

std::mutex traceMutex;
CustomThread::TraceWriter traceWriter;

// On Linux this is the kernel thread id; elsewhere it is a hash of std::thread::id.
long long CurrentThreadNumber()
{
#ifdef __linux__
    return static_cast<long long>(syscall(SYS_gettid));
#else
    return static_cast<long long>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
#endif
}

void NameCurrentThread(const std::string &name)
{
#ifdef __linux__
    // The kernel keeps at most 15 characters.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
#else
    (void)name;
#endif
}

} // namespace

ThreadEvent::HandlerId ThreadEvent::Add(ThreadEventHandler handler)
{
    std::lock_guard lock(mutex_);
    handlers_.emplace_back(nextId_, std::move(handler));
    // Ids start at 1 and grow with each Add, so Remove never hits a later handler.
    return nextId_++;
}

void ThreadEvent::Remove(HandlerId id)
{
    std::lock_guard lock(mutex_);
    std::erase_if(handlers_, [id](const auto &h) { return h.first == id; });
}

void ThreadEvent::Raise(CustomThread *sender, const EventArgs &e) const
{
    std::vector<std::pair<HandlerId, ThreadEventHandler>> current;
    {
        std::lock_guard lock(mutex_);
        // Handlers run on a copy outside the lock, so a handler may Add or Remove on the same
        // event without deadlock. A handler removed during a raise may still be called by that
        // raise.
        current = handlers_;
    }
    for (const auto &h : current)
        h.second(sender, e);
}

void CustomThread::SetTraceWriter(TraceWriter writer)
{
    std::lock_guard lock(traceMutex);
    traceWriter = std::move(writer);
}

CustomThread::CustomThread(std::string threadName)
    : name(std::move(threadName)), eventGroup(std::make_shared<SyncEventGroup>()),
      threadStartEvent(std::make_unique<SyncEvent>(SyncEvent::ResetMode::Auto, false, eventGroup)),
      threadStopEvent(std::make_unique<SyncEvent>(SyncEvent::ResetMode::Auto, false, eventGroup)),
      threadKillEvent(std::make_unique<SyncEvent>(SyncEvent::ResetMode::Manual, false, eventGroup)),
      threadIdleEvent(std::make_unique<SyncEvent>(SyncEvent::ResetMode::Manual, true, eventGroup))
{
    // The thread starts after the events exist, and OnThreadCreate runs at once, possibly before a
    // derived constructor finishes.
    thread = std::thread(&CustomThread::ThreadProc, this);
}

CustomThread::~CustomThread()
{
    Dispose();
}

void CustomThread::StartExecution()
{
    // Reset first: a caller waiting on IdleEvent right after this call must not
    // pass before the execution has run.
    threadIdleEvent->Reset();
    threadStartEvent->Set();
}

void CustomThread::StopExecution()
{
    threadStopEvent->Set();
}

void CustomThread::Dispose()
{
    if (disposed)
        return;
    disposed = true;
    Dispose(true);
}

void CustomThread::Dispose(bool disposing)
{
    if (!disposing)
        return;
    if (thread.joinable()) {
        // Kill is seen only while the worker waits for a start, so join returns once any running
        // execution has stopped.
        threadKillEvent->Set();
        thread.join();
    }
    // The events are freed only after join, because the worker still uses them until it returns.
    threadIdleEvent.reset();
    threadKillEvent.reset();
    threadStartEvent.reset();
    threadStopEvent.reset();
}

void CustomThread::Trace(const char *what) const
{
    std::ostringstream line;
    line << what << ":  ID = " << CurrentThreadNumber() << ",  Name = '" << name << "'";
    std::lock_guard lock(traceMutex);
    if (traceWriter)
        traceWriter(line.str());
    else
        std::clog << line.str() << std::endl;
}

void CustomThread::ThreadProc()
{
    NameCurrentThread(name);
    Trace("Thread gestartet");
    OnThreadCreate(EventArgs{});
    for (;;) {
        // The start request is listed first and wins when both are signalled.
        if (SyncEvent::WaitAny({threadStartEvent.get(), threadKillEvent.get()}) == 1) {
            OnThreadDestroy(EventArgs{});
            Trace("Thread beendet");
            return;
        }
        OnExecutionStarted(EventArgs{});
        // A stop already requested before the loop means Execute is skipped for this start.
        if (!threadStopEvent->TryWait()) {
            do {
                Execute();
                OnOneExecutionComplete(EventArgs{});
                // Run mode is read on every pass, so a change during a run takes effect after the
                // current Execute.
                if (runMode.load() == RunModeType::Once)
                    threadStopEvent->Set();
            } while (!threadStopEvent->TryWait());
        }
        threadIdleEvent->Set();
        OnExecutionStopped(EventArgs{});
    }
}

} // namespace Snakes::ImageHandling
