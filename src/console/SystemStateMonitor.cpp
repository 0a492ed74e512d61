/*
 * Keeps a table of watched device addresses, counts missed pings per slot, and turns the slot
 * states into the model's alive flags, its power state and what the window shows. init() must run
 * first: it fixes the slot order (projectors, then pixel processor, then an optional access point)
 * and sizes every per-slot vector. bookReply() changes one slot per ping result. update() reads
 * the slots, writes the model's flags and powerstate, and returns a SystemStateView.
 */
#include "SystemStateMonitor.h"

#include <panoryx.h>

#include <algorithm>
#include <stdexcept>

namespace Tessary {

// A function-local static gives one shared instance, built on first use, which tests can change
// before any window reads it.
PowerTimings &powerTimings()
{
    static PowerTimings timings;
    return timings;
}

IndicatorView indicatorFor(int32_t state, const std::string &address)
{
    const QString where = QString::fromStdString(address);
    // Any state other than up or down, kDeviceUnknown included, shows the question image.
    switch (state) {
    case kDeviceUp:
        return {IndicatorImage::Ok, QStringLiteral("Power On (%1)\r\n").arg(where)};
    case kDeviceDown:
        return {IndicatorImage::Stop, QStringLiteral("Power Off (%1)\r\n").arg(where)};
    default:
        return {IndicatorImage::Question, QStringLiteral("N/A (%1)\r\n").arg(where)};
    }
}

QString powerToolTipFor(SystemCondition condition)
{
    // ProjectorDown returns an empty tip, which the header defines as leaving the current tip
    // unchanged.
    switch (condition) {
    case SystemCondition::NetworkDead:
        return QStringLiteral("WLAN Connection is dead...\r\nPlease check network settings");
    case SystemCondition::PixelProcessorDown:
        return QStringLiteral("Pixelprocessor is down.\r\nPress this Button to Power ON");
    case SystemCondition::Booting:
        return QStringLiteral("System is BOOTING.\r\nPlease wait.");
    case SystemCondition::Running:
        return QStringLiteral(
            "System is RUNNING in normal mode\r\nPress Button if you want to Power Off");
    case SystemCondition::ProjectorDown:
        return QString();
    }
    return QString();
}

QString conditionCaptionFor(SystemCondition condition)
{
    switch (condition) {
    case SystemCondition::NetworkDead:
        return QStringLiteral("The WLAN connection is dead.\nPlease check the network.");
    case SystemCondition::PixelProcessorDown:
        return QStringLiteral("The pixel processor is off.\nPress Power to switch on.");
    case SystemCondition::Booting:
        return QStringLiteral("The system is starting.\nPlease wait.");
    case SystemCondition::Running:
        return QStringLiteral("The system is running.");
    case SystemCondition::ProjectorDown:
        return QStringLiteral("Running, but a projector\ndoes not answer.");
    }
    return QString();
}

void SystemStateMonitor::init(panoryx &model)
{
    model.PP_alive = false;
    model.NET_alive = false;
    model.PROJECTORS_alive = false;

    // A negative projector count is treated as zero. Example: 3 projector addresses with WLAN give
    // slots 0..2 for projectors, 3 for the pixel processor and 4 for the access point, so
    // num_ips_to_ping is 5.
    const int projectors = std::max(model.numProjectorIPs, 0);
    num_ips_to_ping = projectors + 1;
    idx_PP = projectors;
    if (model.has_WLAN) {
        num_ips_to_ping += 1;
        idx_WLAN_AP = num_ips_to_ping - 1;
    } else {
        idx_WLAN_AP = -1;
    }

    // Copies the first projectors addresses, so ProjectorIPs must hold at least that many entries.
    ips_to_ping.assign(model.ProjectorIPs.begin(), model.ProjectorIPs.begin() + projectors);
    ips_to_ping.push_back(model.CVIP);
    if (idx_WLAN_AP >= 0)
        ips_to_ping.push_back(model.WLAN_AP_IP);
    // Every per-slot vector gets num_ips_to_ping entries, so one slot index is valid in each.
    // Every slot starts unknown with no misses.
    ping_failcounters.assign(static_cast<size_t>(num_ips_to_ping), 0u);
    deviceButtonState.assign(static_cast<size_t>(num_ips_to_ping), kDeviceUnknown);
    ping_RUNNING.assign(static_cast<size_t>(num_ips_to_ping), false);
    maxFailCount_ = model.MaxFailCount;
    maxFailCountWarning_ = model.MaxFailCountWarning;
}

void SystemStateMonitor::bookReply(int slot, bool success)
{
    if (slot < 0 || slot >= num_ips_to_ping)
        throw std::out_of_range("ping slot " + std::to_string(slot) + " does not exist");
    const auto i = static_cast<size_t>(slot);
    if (success) {
        ping_failcounters[i] = 0;
        deviceButtonState[i] = kDeviceUp;
        return;
    }
    // The comparisons are strict. With a warning limit of 3 and a fail limit of 10, misses 4 to 10
    // make the slot unknown and the 11th makes it down; one success resets the count at once.
    ping_failcounters[i] += 1;
    if (ping_failcounters[i] > maxFailCount_)
        deviceButtonState[i] = kDeviceDown;
    else if (ping_failcounters[i] > maxFailCountWarning_)
        deviceButtonState[i] = kDeviceUnknown;
    // 1 to MaxFailCountWarning misses keep the state: a single lost packet
    // must not make the console flicker.
}

SystemStateView SystemStateMonitor::update(panoryx &model, const QDateTime &now) const
{
    SystemStateView view;
    // Slots outside the table read as unknown instead of indexing out of range.
    auto stateOf = [this](int slot) {
        return slot >= 0 && slot < num_ips_to_ping ? deviceButtonState[static_cast<size_t>(slot)]
                                                   : kDeviceUnknown;
    };

    view.hasAccessPoint = model.has_WLAN != 0 && idx_WLAN_AP >= 0;
    if (view.hasAccessPoint)
        view.accessPoint = indicatorFor(stateOf(idx_WLAN_AP), ips_to_ping[idx_WLAN_AP]);
    view.pixelProcessor = indicatorFor(stateOf(idx_PP), ips_to_ping[idx_PP]);
    // The shown count is capped by kMaxProjectors and by the number of projector slots (idx_PP),
    // and is never below zero. Example: numProjs 10 with 9 projector slots shows 8.
    const int shown = std::clamp(model.numProjs, 0, std::min<int>(kMaxProjectors, idx_PP));
    for (int i = 0; i < shown; ++i)
        view.projectors.push_back(indicatorFor(stateOf(i), model.ProjectorIPs[i]));

    // An unknown projector counts as alive, an unknown pixel processor not.
    model.PROJECTORS_alive = true;
    // Stopping at idx_PP keeps the loop off the pixel processor and access point slots.
    for (int i = 0; i < model.numProjectorIPs && i < idx_PP; ++i) {
        if (stateOf(i) == kDeviceDown)
            model.PROJECTORS_alive = false;
    }
    // A down access point marks both the network and the pixel processor dead, whatever the pixel
    // processor slot says. Otherwise the pixel processor counts as alive only when its slot is up,
    // so unknown counts as not alive.
    if (view.hasAccessPoint && stateOf(idx_WLAN_AP) == kDeviceDown) {
        model.NET_alive = false;
        model.PP_alive = false;
    } else {
        model.NET_alive = true;
        model.PP_alive = stateOf(idx_PP) == kDeviceUp;
    }

    // Powerstate 2 is the boot phase. It ends when no start time was recorded, or when more than
    // bootLimitMs have passed since it. It then falls to 1 or 0 by PP_alive. Example: limit 30000,
    // started 31 s ago, pixel processor up gives powerstate 1.
    if (model.powerstate == 2 && (!model.bootstarttime.isValid() ||
                                  model.bootstarttime.msecsTo(now) > powerTimings().bootLimitMs)) {
        view.bootEnded = true;
        model.powerstate = model.PP_alive ? 1 : 0;
    }

    // First match wins. A boot still in its time limit with the pixel processor not answering
    // shows Booting and keeps powerstate 2; the ProjectorDown and Booting rows leave powerstate as
    // it is.
    if (!model.NET_alive) {
        view.condition = SystemCondition::NetworkDead;
        model.powerstate = 0;
    } else if (!model.PP_alive && model.powerstate != 2) {
        view.condition = SystemCondition::PixelProcessorDown;
        model.powerstate = 0;
    } else if (!model.PP_alive) {
        view.condition = SystemCondition::Booting;
    } else if (model.PROJECTORS_alive) {
        view.condition = SystemCondition::Running;
        model.powerstate = 1;
    } else {
        view.condition = SystemCondition::ProjectorDown;
    }
    return view;
}

} // namespace Tessary
