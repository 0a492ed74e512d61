// Base of a background job on one long-lived thread: the thread parks until it
// is told to start, runs Execute once or repeatedly, goes idle again and
// reports every phase through events raised on the worker thread.
#pragma once

#include "SyncEvent.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Snakes::ImageHandling {

enum class RunModeType : int {
    Once = 0,
    Continously = 1,
};

struct EventArgs {};

class CustomThread;

using ThreadEventHandler = std::function<void(CustomThread *sender, const EventArgs &e)>;

// A list of handlers called in the order they were added. Adding and removing
// may happen on any thread; a raise calls the handlers present when it began.
class ThreadEvent {
public:
    using HandlerId = int;

    HandlerId Add(ThreadEventHandler handler);
    void Remove(HandlerId id);
    ThreadEvent &operator+=(ThreadEventHandler handler)
    {
        Add(std::move(handler));
        return *this;
    }
    void Raise(CustomThread *sender, const EventArgs &e) const;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<HandlerId, ThreadEventHandler>> handlers_;
    HandlerId nextId_ = 1;
};

class CustomThread {
public:
    // Receives the two trace lines of every worker ("Thread gestartet: ...",
    // "Thread beendet: ..."). The default writes them to standard error.
    using TraceWriter = std::function<void(const std::string &line)>;
    static void SetTraceWriter(TraceWriter writer);

    explicit CustomThread(std::string threadName);
    CustomThread(const CustomThread &) = delete;
    CustomThread &operator=(const CustomThread &) = delete;
    virtual ~CustomThread();

    void StartExecution();
    void StopExecution();
    // Signalled whenever no execution is in progress. Valid until disposal.
    SyncEvent &IdleEvent() { return *threadIdleEvent; }
    RunModeType RunMode() const { return runMode.load(); }
    void SetRunMode(RunModeType mode) { runMode.store(mode); }
    const std::string &Name() const { return name; }

    // Ends the thread (after a running execution has finished) and releases the
    // events. Derived classes call it from their destructor so that the worker
    // never runs on a partly destroyed object. Not to be called on the worker.
    void Dispose();

    ThreadEvent ThreadCreate;
    ThreadEvent ThreadDestroy;
    ThreadEvent ExecutionStarted;
    ThreadEvent ExecutionStopped;
    ThreadEvent OneExecutionComplete;

protected:
    // The work; runs on the worker thread.
    virtual void Execute() = 0;
    virtual void Dispose(bool disposing);

    void OnThreadCreate(const EventArgs &e) { ThreadCreate.Raise(this, e); }
    void OnThreadDestroy(const EventArgs &e) { ThreadDestroy.Raise(this, e); }
    void OnExecutionStarted(const EventArgs &e) { ExecutionStarted.Raise(this, e); }
    void OnExecutionStopped(const EventArgs &e) { ExecutionStopped.Raise(this, e); }
    void OnOneExecutionComplete(const EventArgs &e) { OneExecutionComplete.Raise(this, e); }

private:
    void ThreadProc();
    void Trace(const char *what) const;

    const std::string name;
    std::atomic<RunModeType> runMode{RunModeType::Once};
    std::shared_ptr<SyncEventGroup> eventGroup;
    std::unique_ptr<SyncEvent> threadStartEvent;
    std::unique_ptr<SyncEvent> threadStopEvent;
    std::unique_ptr<SyncEvent> threadKillEvent;
    std::unique_ptr<SyncEvent> threadIdleEvent;
    std::thread thread;
    bool disposed = false;
};

} // namespace Snakes::ImageHandling
