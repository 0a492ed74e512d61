// Hands what the device monitor and the model know to the metrics
// (src/metrics): called by the main window on its own thread, it only
// stores values, so the endpoint reports the last known state without ever
// asking a device.
#pragma once

#include <QDateTime>

#include <cstdint>

class panoryx;

namespace Tessary {

class SystemStateMonitor;

// The devices, power state, picture and preset after a monitor update.
void publishWallState(const SystemStateMonitor &monitor, const panoryx &model);

// A ping of the monitor's slot was answered after roundTripMs.
void publishPingReply(const SystemStateMonitor &monitor, int slot, int64_t roundTripMs);

// The wall is being switched off: shown as such while the pixel processor
// still answers.
void publishSwitchingOff();

} // namespace Tessary
