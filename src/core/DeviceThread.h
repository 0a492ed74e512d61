// The thread on which the console waits for its devices.
//
// Every blocking call to a device (a command to the pixel processor's
// services, a projector command, a process) runs here as a job, one at a
// time and in the order posted; the GUI thread only posts jobs and takes
// their results (Exchange.h). A job runs within the wait bounds of one
// exchange: its waits end when the person stops waiting (stopWaiting), and
// the network library's waits never pass its deadline.
#pragma once

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class DeviceThread {
public:
    DeviceThread();
    // Stops waiting on the running job and drops the queued ones (their
    // results never arrive), then joins the thread.
    ~DeviceThread();
    // The same, before the owner's connections go; later posts are dropped.
    void shutdown();
    DeviceThread(const DeviceThread &) = delete;
    DeviceThread &operator=(const DeviceThread &) = delete;

    // Queues job. device names what it waits for ("the renderer at
    // 127.0.0.1:60001"), for the person who may stop waiting on it.
    // deadlineMs > 0: none of the job's waits goes past that many
    // milliseconds from its start.
    // False (and job dropped) once the thread is shut down.
    bool post(std::function<void()> job, const QString &device = {}, int deadlineMs = 0);

    // Ends the waits of the running job at once (its connection operations
    // fail as stopped); false when no job runs.
    bool stopWaiting();
    // No job runs and none is queued.
    bool idle() const;
    // The device the running job waits for, empty when none runs.
    QString waitingFor() const;

    // Whether the caller runs on this device thread.
    bool isCurrent() const;

    // Whether the caller runs on the application's GUI thread.
    static bool onGuiThread();
    // The check that no device call runs on the GUI thread: installed, a call
    // there is logged and, when fatal, aborts the program (the tests' setting).
    static void installGuiThreadCheck(bool fatal);
    // The check itself, made by every device operation.
    static void checkNotGuiThread(const char *operation);

private:
    struct Job {
        std::function<void()> run;
        QString device;
        int deadlineMs;
    };
    void loop();
    void clearStop();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool quit_ = false;
    bool running_ = false;
    QString runningDevice_;
    int stopPipe_[2] = {-1, -1};
    std::thread thread_;
};
