/*
 * Copies the device monitor's slots and the model's power, picture and preset fields into the
 * console's metrics store. publishWallState() rebuilds the device list on each call and stamps
 * every device state with one time. publishPingReply() records one slot's round trip.
 * publishSwitchingOff() sets a flag that publishWallState() reads to report a switch-off in
 * progress.
 */
#include "WallStatePublisher.h"

#include "MediaControlScreen.h"
#include "SystemStateMonitor.h"

#include <WallMetrics.h>
#include <panoryx.h>

#include <algorithm>
#include <atomic>

namespace Tessary {

namespace {

using metrics::DeviceKey;
using metrics::DeviceKind;
using metrics::DeviceState;
using metrics::PowerState;
using metrics::WallMetrics;

// Set by publishSwitchingOff() and cleared by publishWallState(); it is atomic, so reads and
// writes from different threads do not race.
std::atomic<bool> switchingOff{false};

DeviceKey keyOf(const SystemStateMonitor &monitor, int slot)
{
    const std::string &address = monitor.ips_to_ping[static_cast<size_t>(slot)];
    if (slot == monitor.idx_PP)
        return {DeviceKind::PixelProcessor, 0, address};
    if (slot == monitor.idx_WLAN_AP)
        return {DeviceKind::AccessPoint, 0, address};
    // Projector keys are numbered from 1 (slot 0 is projector 1); the other kinds use 0. The slot
    // must lie inside ips_to_ping.
    return {DeviceKind::Projector, slot + 1, address};
}

DeviceState stateOf(int32_t state)
{
    switch (state) {
    case kDeviceUp:
        return DeviceState::Up;
    case kDeviceDown:
        return DeviceState::Down;
    default:
        return DeviceState::Unknown;
    }
}

} // namespace

void publishWallState(const SystemStateMonitor &monitor, const panoryx &model)
{
    WallMetrics &metrics = WallMetrics::console();
    const auto now = WallMetrics::Clock::now();
    // Taking the smaller of the slot count and the state vector's size means a monitor not yet
    // initialised publishes no devices.
    const int watched =
        std::min<int>(monitor.num_ips_to_ping, static_cast<int>(monitor.deviceButtonState.size()));
    std::vector<DeviceKey> devices;
    for (int slot = 0; slot < watched; ++slot)
        devices.push_back(keyOf(monitor, slot));
    metrics.setDevices(devices);
    for (int slot = 0; slot < watched; ++slot)
        metrics.setDeviceState(devices[static_cast<size_t>(slot)],
                               stateOf(monitor.deviceButtonState[static_cast<size_t>(slot)]), now);

    PowerState power = PowerState::Off;
    // A boot (powerstate 2) wins and cancels a pending switch-off. A switch-off is reported only
    // while the pixel processor still answers; after that the flag is dropped and the state falls
    // back to running or off.
    if (model.powerstate == 2) {
        switchingOff = false;
        power = PowerState::Starting;
    } else if (switchingOff && model.PP_alive) {
        power = PowerState::SwitchingOff;
    } else {
        switchingOff = false;
        power = model.powerstate == 1 ? PowerState::Running : PowerState::Off;
    }
    metrics.setPowerState(power);
    metrics.setPicture(model.standbyState != 0, model.freezeState != 0);

    // Preset slots 0..kPresetSlots-1 report their name and view config, or empty text when unset.
    // The picture viewer slot gets fixed text, and anything else is published as -1 with empty
    // text.
    const int slot = model.selectedVC;
    if (slot >= 0 && slot < kPresetSlots)
        metrics.setPreset(slot, model.Presets[slot].value_or(std::string()),
                          model.ViewConfigs[slot].value_or(std::string()));
    else if (slot == kPictureViewerSlot)
        metrics.setPreset(slot, kPictureViewerPresetText, std::string());
    else
        metrics.setPreset(-1, std::string(), std::string());
}

void publishPingReply(const SystemStateMonitor &monitor, int slot, int64_t roundTripMs)
{
    // Slots outside the table are ignored. The round trip is converted from ms to seconds, e.g.
    // 250 becomes 0.25.
    if (slot < 0 || slot >= monitor.num_ips_to_ping ||
        static_cast<size_t>(slot) >= monitor.ips_to_ping.size())
        return;
    WallMetrics::console().setPingRoundTrip(keyOf(monitor, slot),
                                            static_cast<double>(roundTripMs) / 1000.0);
}

void publishSwitchingOff()
{
    switchingOff = true;
}

} // namespace Tessary
