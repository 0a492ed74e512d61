// The device monitor's state: one slot per watched device (the projectors,
// then the pixel processor, then the wireless access point), the counting of
// missed pings, and the system state derived from the slots on every update.
//
// No widgets here: MainWindow feeds the ping results in and shows what
// update() decides, so the rules can be checked without a window.
#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

class panoryx;

namespace Tessary {

// The console has indicators for this many projectors; start-up refuses more.
inline constexpr int kMaxProjectors = 8;

// Waiting times of the power sequences. The console uses the defaults; tests
// shorten them before they build a window (the same code reads them).
struct PowerTimings {
    int bootLimitMs = 30000;          // a power-on counts as booting this long
    int armSafetyIntervalMs = 180000; // delay of the final projector command
};
PowerTimings &powerTimings();

// Per device: up, down, or not known yet / missing replies for a while.
inline constexpr int32_t kDeviceUp = 1;
inline constexpr int32_t kDeviceDown = 0;
inline constexpr int32_t kDeviceUnknown = -1;

// The three indicator pictures.
enum class IndicatorImage { Ok, Stop, Question };

struct IndicatorView {
    IndicatorImage image = IndicatorImage::Question;
    QString toolTip;
};

// Picture and tool tip for a device state and the device's address.
IndicatorView indicatorFor(int32_t state, const std::string &address);

// The rows of the power-button table, first match wins.
enum class SystemCondition {
    NetworkDead,        // red; everything disabled
    PixelProcessorDown, // plain; the button offers power-on
    Booting,            // look and enabled states unchanged
    Running,            // green; everything enabled
    ProjectorDown,      // orange; the rest unchanged
};

// Tool tip of the power button per row; empty = unchanged.
QString powerToolTipFor(SystemCondition condition);

// The state in words under the indicators: a tablet shows no tool tips.
QString conditionCaptionFor(SystemCondition condition);

struct SystemStateView {
    bool hasAccessPoint = false;
    IndicatorView accessPoint;
    IndicatorView pixelProcessor;
    std::vector<IndicatorView> projectors; // numProjs entries, at most kMaxProjectors
    bool bootEnded = false;                // the boot time ran out in this update
    SystemCondition condition = SystemCondition::PixelProcessorDown;
};

class SystemStateMonitor {
public:
    // Builds the slots from the model and clears the model's alive flags.
    void init(panoryx &model);

    // Books one answered (success) or missed ping of a slot. Slots outside
    // the table throw std::out_of_range.
    void bookReply(int slot, bool success);

    // Derives the model's PROJECTORS_alive, NET_alive, PP_alive, ends the boot
    // phase after powerTimings().bootLimitMs and sets powerstate by the first
    // matching row; returns what the window shows.
    SystemStateView update(panoryx &model, const QDateTime &now) const;

    int32_t num_ips_to_ping = 0;
    int32_t idx_PP = 0;
    int32_t idx_WLAN_AP = -1;
    std::vector<std::string> ips_to_ping;
    std::vector<uint32_t> ping_failcounters;
    std::vector<int32_t> deviceButtonState;
    std::vector<bool> ping_RUNNING;

private:
    uint32_t maxFailCount_ = 10;
    uint32_t maxFailCountWarning_ = 3;
};

} // namespace Tessary
