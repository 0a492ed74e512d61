#pragma once

#include <cstdint>

// The service of a pixel processor an operation goes to. Every value other
// than CALUTIL means the renderer.
enum ConnectionType : int32_t {
    CALUTIL = 0, // calibration service
    CALVIEW = 1, // renderer
};
