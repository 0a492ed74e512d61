/*
 * Runs posted jobs one at a time, in post order, on a thread of its own, and lets other threads
 * cut short the running job's network waits. Each job's waits are bounded by its own deadline and
 * by a self-pipe; stopWaiting() writes a byte to that pipe, which the crutil wait bounds watch.
 * mutex_ guards the queue, the quit flag and the running device. shutdown() empties the queue and
 * joins the thread.
 */
#include "DeviceThread.h"

#include <crutil/crutil.h>

#include <QCoreApplication>
#include <QThread>

#include <chrono>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_checkFatal{false};

void guiThreadCheck(const char *operation)
{
    DeviceThread::checkNotGuiThread(operation);
}

int64_t steadyNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

DeviceThread::DeviceThread()
{
    // Non-blocking so clearStop() can drain without blocking, and close-on-exec so child processes
    // do not inherit it. On failure both ends become -1, and a stop then writes nothing.
    if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        stopPipe_[0] = stopPipe_[1] = -1;
        crWarning("DeviceThread: no stop signal (pipe failed); waits end only by their limits");
    }
    thread_ = std::thread([this] { loop(); });
}

DeviceThread::~DeviceThread()
{
    shutdown();
    for (int fd : stopPipe_)
        if (fd >= 0)
            ::close(fd);
}

void DeviceThread::shutdown()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
        // Queued jobs are discarded, not run; the running one is then asked to stop waiting.
        jobs_.clear();
    }
    stopWaiting();
    wake_.notify_all();
    // Joining from the worker itself would deadlock, so a shutdown called inside a job only
    // signals.
    if (thread_.joinable() && !isCurrent())
        thread_.join();
}

bool DeviceThread::post(std::function<void()> job, const QString &device, int deadlineMs)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // After shutdown, posts are refused: the job is dropped and false returned.
        if (quit_)
            return false;
        jobs_.push_back(Job{std::move(job), device, deadlineMs});
    }
    wake_.notify_one();
    return true;
}

bool DeviceThread::stopWaiting()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // While no job runs, nothing is written and false is returned.
    if (!running_)
        return false;
    if (stopPipe_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &byte, 1);
    }
    return true;
}

bool DeviceThread::idle() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return !running_ && jobs_.empty();
}

QString DeviceThread::waitingFor() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return running_ ? runningDevice_ : QString();
}

bool DeviceThread::isCurrent() const
{
    return std::this_thread::get_id() == thread_.get_id();
}

void DeviceThread::clearStop()
{
    if (stopPipe_[0] < 0)
        return;
    char buffer[64];
    // Reads until the non-blocking pipe is empty, swallowing any number of stop bytes.
    while (::read(stopPipe_[0], buffer, sizeof buffer) > 0) {
    }
}

void DeviceThread::loop()
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // quit_ is tested before the queue, so jobs still queued at shutdown never run.
            wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
            if (quit_)
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // A stop meant for an earlier job does not reach this one.
            clearStop();
            running_ = true;
            runningDevice_ = job.device;
        }
        // The deadline is in steady-clock nanoseconds, and 0 means no time limit. Example: 1500 ms
        // gives now + 1 500 000 000 ns.
        const int64_t deadline =
            job.deadlineMs > 0 ? steadyNowNs() + int64_t(job.deadlineMs) * 1000000 : 0;
        // The job runs outside the lock, so post(), stopWaiting() and idle() stay usable while it
        // waits.
        crNetSetWaitBounds(stopPipe_[0], deadline);
        job.run();
        crNetClearWaitBounds();
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
        runningDevice_.clear();
    }
}

bool DeviceThread::onGuiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void DeviceThread::installGuiThreadCheck(bool fatal)
{
    g_checkFatal = fatal;
    crNetSetThreadCheck(&guiThreadCheck);
}

void DeviceThread::checkNotGuiThread(const char *operation)
{
    if (!onGuiThread())
        return;
    crWarning("device call on the GUI thread: %s", operation ? operation : "?");
    // In fatal mode, a device call from the GUI thread aborts the process instead of only warning.
    if (g_checkFatal)
        std::abort();
}
