// The adapter's tests call it the way the console does: on the camera module
// thread, never on the GUI thread (CameraSession.h).
#pragma once

#include <CameraSession.h>

#include <functional>
#include <future>

namespace capturetest {

// Runs body on the camera module thread and waits for it (at once when
// called there).
inline void onCameraThread(const std::function<void()> &body)
{
    if (cameraModuleThread().isCurrent()) {
        body();
        return;
    }
    std::promise<void> done;
    std::future<void> ended = done.get_future();
    cameraModuleThread().post([&body, &done] {
        body();
        done.set_value();
    });
    ended.wait();
}

} // namespace capturetest
