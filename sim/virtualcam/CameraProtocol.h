// The words of the simulator's camera service (docs/simulator.md), shared by
// the service and the virtual camera driver module.
#pragma once

#include <cstdint>

namespace cameraprotocol {

enum Command : uint32_t {
    kListCameras = 1,
    kGetList = 2,
    kSelect = 3,
    kFocusMode = 4,
    kLockFocus = 5,
    kAutofocus = 6,
    kCapture = 7,
};

// The first word of every answer.
enum Status : uint32_t { kOk = 0, kFailed = 1, kNoImage = 2, kOutOfRange = 4 };

enum List : uint32_t { kShutter = 1, kAperture = 2, kAfsPriority = 3, kAfcPriority = 4 };

} // namespace cameraprotocol
