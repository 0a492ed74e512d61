/*
 * Runs a session's camera calls on the one process-wide module thread, while the session's waiter
 * thread waits for each result within bounds. On the module thread, run exposes the call's
 * given-up flag, reopens the module object when an earlier call was given up, and closes it when
 * this call's result cannot be delivered. CallBase waits in short slices so that a stop or a
 * deadline ends the wait. Waits keeps the one call being waited on, so that stopWaiting can give
 * it up from the GUI thread. end posts unload to the module thread, where it runs after every call
 * already posted.
 */
#include "CameraSession.h"

#include <crutil/crutil.h>

#include <chrono>

DeviceThread &cameraModuleThread()
{
    // Never destroyed: a call stuck in a module may outlive every window,
    // and the program must not wait for it when it ends.
    static DeviceThread *const thread = new DeviceThread;
    return *thread;
}

// ---- On the module thread ----

void CameraModule::run(const std::function<void()> &action, std::atomic<bool> &givenUp,
                       const std::function<bool()> &delivered)
{
    // The action can see through givenUp() whether its call was given up; the pointer is cleared
    // afterwards, so outside a call givenUp() is false.
    current_ = &givenUp;
    // Once unload has run, the action is skipped, but delivered still hands over the empty result,
    // so the waiter gets none at once instead of waiting until its deadline.
    if (!ended_) {
        if (reopen_)
            reopen();
        action();
    }
    current_ = nullptr;
    // delivered is false only when the call was given up before its result was handed over.
    if (!delivered())
        endAfterGivingUp();
}

void CameraModule::reopen()
{
    reopen_ = false;
    // Reopens only when this session loaded the library, has a record, and the record's module
    // object is closed.
    if (!loaded || !pRefMod || pRefMod->module)
        return;
    crInfo("camera: opening the module object again for a new session");
    // SetProc and SelectSource run only after a successful open, in the order the adapter
    // requires.
    if (Command_Open(nullptr, pRefMod.get(), 0)) {
        SetProc(pRefMod.get());
        SelectSource(pRefMod.get(), 1, &ulSrcID);
    }
}

void CameraModule::endAfterGivingUp()
{
    crWarning("camera: a call returned after it was given up; its result is dropped and the "
              "camera session ends");
    if (pRefMod && pRefMod->module) {
        Close_Module(pRefMod.get());
        // The next call's run reopens the module object before its action.
        reopen_ = true;
    }
}

void CameraModule::unload()
{
    // Set first, so that calls posted after end skip their action.
    ended_ = true;
    crWarning("Try to unload Nikon module...");
    if (pRefMod) {
        Close_Module(pRefMod.get());
        pRefMod.reset();
    }
    if (loaded) {
        Unload_Module();
        loaded = false;
    }
    crWarning("Nikon Module was unloaded.");
}

// ---- On the waiting thread ----

bool CameraSession::CallBase::waitForResult()
{
    constexpr int kSliceMs = 20;
    std::unique_lock<std::mutex> lock(mutex);
    // Each pass waits at most one slice (20 ms, or less when crNetBoundedWait gives less), so a
    // stop request and the deadline are checked between slices; a slice of 0 or less ends the
    // wait.
    while (!done && !givenUp) {
        // The waiting job's bounds: a stop, and its deadline.
        if (crNetStopRequested())
            break;
        const int slice = crNetBoundedWait(kSliceMs);
        if (slice <= 0)
            break;
        arrived.wait_for(lock, std::chrono::milliseconds(slice));
    }
    if (done)
        return true;
    // Set under the lock, so a deliver that comes later sees it and returns false, and the module
    // thread then closes the module object.
    givenUp = true;
    return false;
}

void CameraSession::CallBase::giveUp()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // A result that is already there stays delivered.
        if (!done)
            givenUp = true;
    }
    arrived.notify_all();
}

void CameraSession::Waits::begin(std::shared_ptr<CallBase> call)
{
    std::lock_guard<std::mutex> lock(mutex);
    current = std::move(call);
}

void CameraSession::Waits::end()
{
    std::lock_guard<std::mutex> lock(mutex);
    current.reset();
}

void CameraSession::Waits::giveUp()
{
    std::lock_guard<std::mutex> lock(mutex);
    if (current)
        current->giveUp();
}

// ---- On the GUI thread ----

CameraSession::CameraSession(int callLimitMs)
    : callLimitMs_(callLimitMs > 0 ? callLimitMs : kDefaultCameraCallLimitMs)
{
}

CameraSession::~CameraSession()
{
    // end queues the unload before the waiter thread is shut down.
    end();
    waiter_.shutdown();
}

bool CameraSession::stopWaiting()
{
    waits_->giveUp();
    return waiter_.stopWaiting();
}

void CameraSession::end()
{
    if (ended_)
        return;
    ended_ = true;
    // The lambda holds its own reference to the module state, so unload can run after this session
    // is destroyed.
    cameraModuleThread().post([module = module_] { module->unload(); });
}
