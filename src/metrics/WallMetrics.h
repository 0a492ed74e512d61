// What the console tells a Prometheus server: the last known state of the
// wall (devices, power, picture, preset, calibration, log), the exchanges
// with the pixel processor, the longest stall of the GUI thread and the
// process' own figures, as the text exposition format.
//
// Every member may be called from any thread. The setters only store values
// under a short lock; exposition() copies them and writes the text, so the
// thread that serves the endpoint never waits for the console's thread, and
// the console's thread never waits for a device or a client because of it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace prometheus {
class Registry;
class Histogram;
class Counter;
template <typename T> class Family;
} // namespace prometheus

namespace Tessary::metrics {

enum class DeviceKind { Projector, PixelProcessor, AccessPoint };
enum class DeviceState { Unknown, Up, Down };
enum class PowerState { Off, Starting, Running, SwitchingOff };
// How an exchange with a service ended: its reply came (Ok), it failed on
// the connection, its deadline passed, or the user stopped it.
enum class ExchangeOutcome { Ok, Failed, Deadline, Stopped };

// The services of the pixel processor the console exchanges with; their
// counters exist (at 0) from the start, so that rates work from the first
// scrape. Other names are counted as they come.
inline constexpr const char *kRendererService = "renderer";
inline constexpr const char *kCalibrationService = "calibration";
inline constexpr const char *kSerialProxyService = "serial_proxy";
inline constexpr const char *kColorControlService = "color_control";

struct DeviceKey {
    DeviceKind kind = DeviceKind::Projector;
    int number = 0; // projectors 1 … n; 0 for the other devices
    std::string address;
    auto tie() const { return std::tie(kind, number, address); }
    bool operator<(const DeviceKey &other) const { return tie() < other.tie(); }
    bool operator==(const DeviceKey &other) const { return tie() == other.tie(); }
};

class WallMetrics {
public:
    using Clock = std::chrono::system_clock;

    WallMetrics();
    ~WallMetrics();
    WallMetrics(const WallMetrics &) = delete;
    WallMetrics &operator=(const WallMetrics &) = delete;

    // The console's one instance (the device monitor, the exchanges and the
    // endpoint meet there).
    static WallMetrics &console();

    // The devices watched, in the monitor's order; devices not in the list
    // are dropped from the output.
    void setDevices(const std::vector<DeviceKey> &devices);
    // A device's state; its change time is stamped when the state differs
    // from the one stored (the first state counts as a change).
    void setDeviceState(const DeviceKey &device, DeviceState state, Clock::time_point now);
    // The round-trip time of the device's last answered ping.
    void setPingRoundTrip(const DeviceKey &device, double seconds);

    // The power state; also whether the wall is meant to be on: from its
    // start (or the first time it is seen running) until it is switched
    // off, whatever the devices do meanwhile.
    void setPowerState(PowerState state);
    void setPicture(bool blanked, bool frozen);
    // The preset on the wall: its slot (-1: none), its button text and its
    // view configuration.
    void setPreset(int slot, const std::string &description, const std::string &viewConfig);

    // One exchange with a service ended after seconds.
    void recordExchange(std::string_view service, ExchangeOutcome outcome, double seconds);

    // A stall of the GUI thread; the longest one is kept.
    void noteGuiStall(double seconds);

    // The log file is written or not; lines that did not reach it.
    void setLogWritten(bool written);
    void noteLogLinesLost(unsigned lines);
    bool logWritten() const;

    // The renderer's default calibration and the one applied last (empty:
    // not known); the end of a successful calibration.
    void setDefaultCalibration(const std::string &name);
    void setAppliedCalibration(const std::string &name);
    void noteCalibrationSucceeded(Clock::time_point when);

    // The text exposition format (version 0.0.4) of everything above and the
    // process' figures.
    std::string exposition() const;

private:
    struct Device {
        DeviceState state = DeviceState::Unknown;
        bool stateKnown = false;
        std::optional<double> roundTripSeconds;
        std::optional<double> changedAt;
    };
    mutable std::mutex mutex_;
    std::vector<DeviceKey> order_;
    std::map<DeviceKey, Device> devices_;
    PowerState power_ = PowerState::Off;
    bool switchedOn_ = false;
    bool blanked_ = false;
    bool frozen_ = false;
    int presetSlot_ = -1;
    std::string presetDescription_;
    std::string presetViewConfig_;
    double longestStall_ = 0.0;
    bool logWritten_ = true;
    double logLinesLost_ = 0.0;
    std::string defaultCalibration_;
    std::string appliedCalibration_;
    std::optional<double> calibratedAt_;
    double startTime_ = 0.0;

    // Counters and histograms of the exchanges (prometheus-cpp keeps them
    // thread-safe on its own).
    std::shared_ptr<prometheus::Registry> registry_;
    prometheus::Family<prometheus::Counter> *exchanges_ = nullptr;
    prometheus::Family<prometheus::Histogram> *durations_ = nullptr;
    std::mutex exchangeMutex_; // finding or adding a service's series
    std::map<std::string, prometheus::Histogram *, std::less<>> durationOf_;
    std::map<std::pair<std::string, ExchangeOutcome>, prometheus::Counter *> counterOf_;
    void addService(const std::string &service);
};

// How an exchange that failed on the calling thread ended: stopped when the
// thread's stop has fired, deadline when its deadline has passed (or is
// within a few milliseconds: the library's waits end on whole milliseconds
// before it), failed otherwise (crutil's wait bounds of a device job).
ExchangeOutcome failedExchangeOutcome();

// Label values used in the output, for tests and the console's wiring.
const char *deviceLabel(DeviceKind kind);
const char *stateLabel(DeviceState state);
const char *powerLabel(PowerState state);
const char *outcomeLabel(ExchangeOutcome outcome);

} // namespace Tessary::metrics
