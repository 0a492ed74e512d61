// The camera of a photo capture window, driven off the GUI thread.
//
// The loaded camera module and the adapter's state are process-wide
// (CameraAdapter.h), and so is the one thread that calls into them: every
// call of the adapter runs on cameraModuleThread(), one at a time and in the
// order asked. A window's CameraSession waits for each of its calls on a
// DeviceThread of its own, thread(), which is the device the person may stop
// waiting on ("the camera"), within the call's deadline:
//
//   auto read = session.job<int>([](CameraModule &camera) { return ...adapter call...; });
//   const std::optional<int> done =
//       co_await exchange::onDevice(session.thread(), cameraName, read, session.callLimitMs());
//
// none: the wait was stopped (session.stopWaiting(), or the offer to stop
// waiting) or passed the deadline. The GUI goes on at once; the module call
// itself cannot be interrupted and goes on on the module thread. When it
// returns, its result is dropped (a photo it brought is not kept) and the
// module object is closed, which ends the camera session: the next call
// opens the module object afresh. end() closes the module object and
// releases the library once every call asked for has returned; nothing ever
// waits for that on the GUI thread.
#pragma once

#include "CameraAdapter.h"

#include <DeviceThread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

// The one thread that calls into the loaded camera module; it lives as long
// as the program.
DeviceThread &cameraModuleThread();

// The longest time one camera call may take when the installation does not
// say ("call_limit" of the camera block, milliseconds).
inline constexpr int kDefaultCameraCallLimitMs = 60000;

// What the module thread keeps of one session: the module object and the
// camera. Only calls running on the module thread touch it.
class CameraModule {
public:
    std::unique_ptr<RefObj> pRefMod; // the module object, once opened
    uint32_t ulSrcID = 0;            // the camera (SelectSource)
    bool loaded = false; // this session loaded the module library

    // Whether the call running now has been given up: its result will be
    // dropped.
    bool givenUp() const { return current_ && current_->load(); }

private:
    friend class CameraSession;
    // Runs action as one call of the session: opens the module object again
    // first when an earlier call was given up, and afterwards, when this one
    // was given up, closes it (the session ends; the next call opens it).
    void run(const std::function<void()> &action, std::atomic<bool> &givenUp,
             const std::function<bool()> &delivered);
    void reopen();
    void endAfterGivingUp();
    void unload();

    std::atomic<bool> *current_ = nullptr;
    bool reopen_ = false;
    bool ended_ = false;
};

class CameraSession {
public:
    explicit CameraSession(int callLimitMs = kDefaultCameraCallLimitMs);
    // Ends the session (end()) and stops waiting.
    ~CameraSession();
    CameraSession(const CameraSession &) = delete;
    CameraSession &operator=(const CameraSession &) = delete;

    // Where the window's camera calls wait.
    DeviceThread &thread() { return waiter_; }
    int callLimitMs() const { return callLimitMs_; }

    // A job for exchange::onDevice(thread(), ...) that runs action on the
    // module thread and gives its result; none when the wait was stopped or
    // passed the job's deadline. A result that arrives after that goes to
    // discard (which removes what it left) and is dropped.
    template <typename R>
    std::function<std::optional<R>()> job(std::function<R(CameraModule &)> action,
                                          std::function<void(R &)> discard = {})
    {
        return [module = module_, waits = waits_, action = std::move(action),
                discard = std::move(discard)]() -> std::optional<R> {
            auto call = std::make_shared<Call<R>>();
            waits->begin(call);
            const bool posted = cameraModuleThread().post([module, action, discard, call] {
                std::optional<R> result;
                module->run([&] { result.emplace(action(*module)); }, call->givenUp,
                            [&] { return call->deliver(result); });
                if (result && call->givenUp && discard)
                    discard(*result);
            });
            std::optional<R> result = posted ? call->await() : std::nullopt;
            waits->end();
            return result;
        };
    }

    // Stops waiting on the call that runs now: it is given up at once (its
    // result, should it arrive now, is dropped all the same); false when none
    // runs.
    bool stopWaiting();

    // Ends the session: once every call asked for has returned, the module
    // object is closed and the library released on the module thread. Returns
    // at once; later calls do nothing.
    void end();

private:
    // One call handed to the module thread, as its waiter sees it.
    struct CallBase {
        std::mutex mutex;
        std::condition_variable arrived;
        bool done = false;
        std::atomic<bool> givenUp{false};
        // Waits until the result is there, the wait is stopped or its
        // deadline has passed (the wait bounds of the waiting job), or the
        // call is given up; false unless the result came, and the call is
        // then given up.
        bool waitForResult();
        // Gives the call up unless its result is there.
        void giveUp();
    };
    // The call the session waits for now (on its waiting thread).
    struct Waits {
        std::mutex mutex;
        std::shared_ptr<CallBase> current;
        void begin(std::shared_ptr<CallBase> call);
        void end();
        void giveUp();
    };
    template <typename R> struct Call : CallBase {
        std::optional<R> result;
        // On the module thread: hands the result over unless the call was
        // given up.
        bool deliver(std::optional<R> &value)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (givenUp)
                    return false;
                result = std::move(value);
                done = true;
            }
            arrived.notify_all();
            return true;
        }
        std::optional<R> await()
        {
            if (!waitForResult())
                return std::nullopt;
            std::lock_guard<std::mutex> lock(mutex);
            return std::move(result);
        }
    };

    std::shared_ptr<CameraModule> module_ = std::make_shared<CameraModule>();
    std::shared_ptr<Waits> waits_ = std::make_shared<Waits>();
    int callLimitMs_;
    bool ended_ = false;
    DeviceThread waiter_; // last: stopped and joined first
};
