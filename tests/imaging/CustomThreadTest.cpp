/*
 * Tests the worker-thread base class through TestWorker, whose Execute counts its runs and can
 * call a body supplied by the test. Event handlers and trace lines all feed one shared Recorder.
 * Gate objects hold a worker inside a chosen Execute call, or at its first trace line, so that
 * starts, stops and disposal are issued at a known point. Phases reduces the recorder to the event
 * sequence the tests compare. Every wait is bounded by kHang, so a hang fails the test instead of
 * blocking it. The last two tests check SyncEvent reset modes and WaitAny.
 */
#include "CustomThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using namespace Snakes::ImageHandling;
using namespace std::chrono_literals;

namespace {

// Generous bound that only catches hangs.
constexpr auto kHang = 30s;

// Thread-safe record of phase names and trace lines, with waiting for a state.
class Recorder {
public:
    void Add(const std::string &entry)
    {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(entry);
        }
        // Notifying after the push lets WaitCount's predicate see the new entry; it is done
        // outside the lock so woken waiters need not block on the mutex at once.
        changed_.notify_all();
    }
    std::vector<std::string> Entries() const
    {
        std::lock_guard lock(mutex_);
        // Returns a copy so callers can iterate while worker threads keep adding.
        return entries_;
    }
    int Count(const std::string &entry) const
    {
        std::lock_guard lock(mutex_);
        return int(std::count(entries_.begin(), entries_.end(), entry));
    }
    // Waits until entry has been recorded n times.
    bool WaitCount(const std::string &entry, int n) const
    {
        std::unique_lock lock(mutex_);
        // The predicate is also checked before the first wait, so entries recorded before the call
        // count; returns false only if fewer than n exist after kHang.
        return changed_.wait_for(
            lock, kHang, [&] { return std::count(entries_.begin(), entries_.end(), entry) >= n; });
    }

private:
    // Mutable so the const Entries, Count and WaitCount can lock and wait.
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> entries_;
};

// A gate a worker's Execute can wait at until the test opens it.
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    bool Pass()
    {
        std::unique_lock lock(mutex_);
        // Once opened the gate stays open, so every later Pass returns true at once; false means
        // kHang ran out.
        return changed_.wait_for(lock, kHang, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

class TestWorker : public CustomThread {
public:
    explicit TestWorker(Recorder &recorder, std::function<void(int)> body = {})
        : CustomThread("Test-Worker"), recorder_(recorder), body_(std::move(body))
    {
    }
    // Disposing here ends the thread while recorder_, body_ and executions_, which Execute uses,
    // are still alive; tests that dispose earlier rely on a repeated Dispose doing nothing.
    ~TestWorker() override { Dispose(); }
    int Executions() const { return executions_.load(); }

protected:
    void Execute() override
    {
        // Pre-increment gives the 1-based number of this run, so a body can act on, say, the third
        // run.
        const int n = ++executions_;
        recorder_.Add("Execute");
        if (body_)
            body_(n);
    }

private:
    Recorder &recorder_;
    std::function<void(int)> body_;
    std::atomic<int> executions_{0};
};

void Subscribe(CustomThread &worker, Recorder &recorder)
{
    // name is always a string literal here, so the captured pointer outlives every handler.
    auto record = [&recorder, &worker](const char *name) {
        return [&recorder, &worker, name](CustomThread *sender, const EventArgs &) {
            EXPECT_EQ(sender, &worker);
            recorder.Add(name);
        };
    };
    worker.ThreadCreate += record("ThreadCreate");
    worker.ThreadDestroy += record("ThreadDestroy");
    worker.ExecutionStarted += record("ExecutionStarted");
    worker.ExecutionStopped += record("ExecutionStopped");
    worker.OneExecutionComplete += record("OneExecutionComplete");
}

// Captures the trace lines; can hold a starting worker at its first trace line
// until the test has subscribed to its events.
class TraceCapture {
public:
    explicit TraceCapture(Recorder &recorder, Gate *startGate = nullptr)
    {
        // The writer is set through a static call, so it applies to every worker; the gate holds
        // the thread writing the start line until the test has subscribed.
        CustomThread::SetTraceWriter([&recorder, startGate](const std::string &line) {
            recorder.Add(line);
            if (startGate && line.starts_with("Thread gestartet")) {
                EXPECT_TRUE(startGate->Pass());
            }
        });
    }
    // Resetting keeps later workers from writing into this test's destroyed Recorder.
    ~TraceCapture() { CustomThread::SetTraceWriter({}); }
};

// The recorded phases without the trace lines and without ThreadCreate, which
// may be raised before a test has subscribed.
std::vector<std::string> Phases(const Recorder &r)
{
    std::vector<std::string> phases;
    for (const auto &e : r.Entries())
        if (!e.starts_with("Thread ") && e != "ThreadCreate")
            phases.push_back(e);
    return phases;
}

} // namespace

// Idle is already set before any start; the enum values 0 and 1 are pinned as well.
TEST(CustomThread, StartsParkedAndIdleInOnceMode)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    EXPECT_EQ(worker.Name(), "Test-Worker");
    EXPECT_EQ(worker.RunMode(), RunModeType::Once);
    EXPECT_TRUE(worker.IdleEvent().IsSet());
    EXPECT_EQ(int(RunModeType::Once), 0);
    EXPECT_EQ(int(RunModeType::Continously), 1);
    worker.SetRunMode(RunModeType::Continously);
    EXPECT_EQ(worker.RunMode(), RunModeType::Continously);
}

TEST(CustomThread, OnceRunsExecuteExactlyOnce)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    Subscribe(worker, r);
    worker.StartExecution();
    // Both waits are needed before comparing Phases, which requires ExecutionStopped to be
    // recorded.
    ASSERT_TRUE(worker.IdleEvent().WaitFor(kHang));
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 1));
    EXPECT_EQ(worker.Executions(), 1);
    EXPECT_EQ(Phases(r), (std::vector<std::string>{"ExecutionStarted", "Execute",
                                                   "OneExecutionComplete", "ExecutionStopped"}));
    EXPECT_TRUE(worker.IdleEvent().IsSet());

    worker.StartExecution();
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 2));
    EXPECT_EQ(worker.Executions(), 2);
}

TEST(CustomThread, IdleIsResetBeforeStartSoAWaiterSeesTheExecution)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    // If idle were still set from the previous run when WaitFor is called, the wait would return
    // early and Executions would lag behind i.
    for (int i = 1; i <= 20; ++i) {
        worker.StartExecution();
        ASSERT_TRUE(worker.IdleEvent().WaitFor(kHang));
        EXPECT_EQ(worker.Executions(), i);
    }
}

TEST(CustomThread, ContinuousRunsUntilStopAfterTheRunningExecute)
{
    Recorder r;
    TraceCapture trace(r);
    Gate thirdRunning, release;
    // Holds the third run open until the test has called StopExecution.
    TestWorker worker(r, [&](int n) {
        if (n == 3) {
            thirdRunning.Open();
            EXPECT_TRUE(release.Pass());
        }
    });
    Subscribe(worker, r);
    worker.SetRunMode(RunModeType::Continously);
    worker.StartExecution();
    ASSERT_TRUE(thirdRunning.Pass());
    // In continuous mode the worker is not idle between runs.
    EXPECT_FALSE(worker.IdleEvent().IsSet());
    worker.StopExecution();
    release.Open();
    ASSERT_TRUE(worker.IdleEvent().WaitFor(kHang));
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 1));
    // Exactly three: the stop takes effect after the running Execute, with no fourth run.
    EXPECT_EQ(worker.Executions(), 3);
    EXPECT_EQ(Phases(r),
              (std::vector<std::string>{"ExecutionStarted", "Execute", "OneExecutionComplete",
                                        "Execute", "OneExecutionComplete", "Execute",
                                        "OneExecutionComplete", "ExecutionStopped"}));
}

TEST(CustomThread, StopWhileParkedEndsTheNextStartBeforeExecute)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    Subscribe(worker, r);
    // A stop on a parked worker is kept for the next start, which raises started and stopped
    // without Execute.
    worker.StopExecution();
    worker.StartExecution();
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 1));
    EXPECT_EQ(worker.Executions(), 0);
    EXPECT_EQ(Phases(r), (std::vector<std::string>{"ExecutionStarted", "ExecutionStopped"}));
    // The pending stop was used up.
    worker.StartExecution();
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 2));
    EXPECT_EQ(worker.Executions(), 1);
}

TEST(CustomThread, StartWhileRunningIsRememberedOnce)
{
    Recorder r;
    TraceCapture trace(r);
    Gate firstRunning, release;
    TestWorker worker(r, [&](int n) {
        if (n == 1) {
            firstRunning.Open();
            EXPECT_TRUE(release.Pass());
        }
    });
    Subscribe(worker, r);
    worker.StartExecution();
    ASSERT_TRUE(firstRunning.Pass());
    // Three starts during run 1 collapse into one pending start, giving two runs in all.
    worker.StartExecution();
    worker.StartExecution();
    worker.StartExecution();
    release.Open();
    ASSERT_TRUE(r.WaitCount("ExecutionStopped", 2));
    // Disposal lets a pending start run first, so a third execution would show here.
    worker.Dispose();
    EXPECT_EQ(worker.Executions(), 2);
    EXPECT_EQ(r.Count("ExecutionStarted"), 2);
    EXPECT_EQ(r.Count("ThreadDestroy"), 1);
}

TEST(CustomThread, StartWinsOverAKillSignalledAfterIt)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    Subscribe(worker, r);
    worker.StartExecution();
    // The start was signalled before the kill, so a full run precedes ThreadDestroy.
    worker.Dispose();
    EXPECT_EQ(worker.Executions(), 1);
    EXPECT_EQ(Phases(r),
              (std::vector<std::string>{"ExecutionStarted", "Execute", "OneExecutionComplete",
                                        "ExecutionStopped", "ThreadDestroy"}));
}

TEST(CustomThread, DisposingAParkedWorkerEndsItsThreadWithTraceLines)
{
    Recorder r;
    Gate subscribed;
    // The gate holds the new thread at its first trace line until Subscribe has run, so
    // ThreadCreate is recorded.
    TraceCapture trace(r, &subscribed);
    TestWorker worker(r);
    Subscribe(worker, r);
    subscribed.Open();
    ASSERT_TRUE(r.WaitCount("ThreadCreate", 1));
    worker.Dispose();
    worker.Dispose(); // a second disposal does nothing

    const auto entries = r.Entries();
    ASSERT_EQ(entries.size(), 4u);
    const std::regex started(R"(Thread gestartet:  ID = (\d+),  Name = 'Test-Worker')");
    const std::regex ended(R"(Thread beendet:  ID = (\d+),  Name = 'Test-Worker')");
    std::smatch a, b;
    ASSERT_TRUE(std::regex_match(entries[0], a, started)) << entries[0];
    EXPECT_EQ(entries[1], "ThreadCreate");
    EXPECT_EQ(entries[2], "ThreadDestroy");
    ASSERT_TRUE(std::regex_match(entries[3], b, ended)) << entries[3];
    // Both trace lines carry the same thread ID, captured by group 1 of each regex.
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(worker.Executions(), 0);
}

TEST(CustomThread, DisposingAContinuousWorkerWaitsForItsStop)
{
    Recorder r;
    TraceCapture trace(r);
    std::atomic<int> disposeCalledAt{-1};
    // The body reads self only after disposeCalledAt is set, which happens after self is assigned
    // below.
    TestWorker *self = nullptr;
    TestWorker worker(r, [&](int n) {
        const int at = disposeCalledAt.load();
        // Keep running well after disposal began, then stop.
        if (at >= 0 && n == at + 5)
            self->StopExecution();
    });
    self = &worker;
    Subscribe(worker, r);
    worker.SetRunMode(RunModeType::Continously);
    worker.StartExecution();
    ASSERT_TRUE(r.WaitCount("OneExecutionComplete", 2));

    std::thread disposer([&] {
        disposeCalledAt.store(worker.Executions());
        worker.Dispose();
    });
    disposer.join();
    EXPECT_GE(worker.Executions(), disposeCalledAt.load() + 5);
    const auto phases = Phases(r);
    ASSERT_GE(phases.size(), 2u);
    EXPECT_EQ(phases[phases.size() - 2], "ExecutionStopped");
    EXPECT_EQ(phases.back(), "ThreadDestroy");
}

TEST(CustomThread, HandlersAreMulticastInOrderAndRemovable)
{
    Recorder r;
    TraceCapture trace(r);
    TestWorker worker(r);
    std::vector<std::string> calls;
    // Handlers run on the worker thread, so calls is guarded.
    std::mutex callsMutex;
    auto add = [&](std::string what) {
        return [&, what](CustomThread *sender, const EventArgs &) {
            EXPECT_EQ(sender, &worker);
            std::lock_guard lock(callsMutex);
            calls.push_back(what);
        };
    };
    worker.OneExecutionComplete += add("first");
    // Add returns a handle that Remove takes; += gives none, so those handlers cannot be removed
    // this way.
    const auto second = worker.OneExecutionComplete.Add(add("second"));
    worker.OneExecutionComplete += add("third");
    worker.StartExecution();
    ASSERT_TRUE(worker.IdleEvent().WaitFor(kHang));
    worker.OneExecutionComplete.Remove(second);
    worker.StartExecution();
    ASSERT_TRUE(worker.IdleEvent().WaitFor(kHang));
    worker.Dispose();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "second", "third", "first", "third"}));
}

TEST(SyncEvent, AutoResetIsConsumedManualResetStays)
{
    SyncEvent autoEvent(SyncEvent::ResetMode::Auto, false);
    SyncEvent manual(SyncEvent::ResetMode::Manual, true);
    EXPECT_FALSE(autoEvent.TryWait());
    autoEvent.Set();
    // Auto reset does not count: two Sets allow one successful TryWait.
    autoEvent.Set(); // not counted
    EXPECT_TRUE(autoEvent.TryWait());
    EXPECT_FALSE(autoEvent.TryWait());
    EXPECT_TRUE(manual.TryWait());
    EXPECT_TRUE(manual.TryWait());
    manual.Reset();
    EXPECT_FALSE(manual.WaitFor(1ms));
}

TEST(SyncEvent, WaitAnyPrefersTheFirstListed)
{
    auto group = std::make_shared<SyncEventGroup>();
    SyncEvent a(SyncEvent::ResetMode::Auto, false, group);
    // WaitAny needs all events to share one group; other, built without this group, makes it throw
    // invalid_argument.
    SyncEvent b(SyncEvent::ResetMode::Manual, false, group);
    b.Set();
    a.Set();
    // Both are set; the lower index wins and auto-reset a is consumed, so the next call returns 1
    // while manual b stays set.
    EXPECT_EQ(SyncEvent::WaitAny({&a, &b}), 0u);
    EXPECT_EQ(SyncEvent::WaitAny({&a, &b}), 1u);
    EXPECT_TRUE(b.IsSet());
    SyncEvent other(SyncEvent::ResetMode::Auto, true);
    EXPECT_THROW(SyncEvent::WaitAny({&a, &other}), std::invalid_argument);

    std::thread setter([&] { a.Set(); });
    b.Reset();
    // The setter may set a before or during the wait; either way the result is a's index in this
    // list.
    EXPECT_EQ(SyncEvent::WaitAny({&b, &a}), 1u);
    setter.join();
}
