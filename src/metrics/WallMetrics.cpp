/*
 * Turns the wall's last known state into the Prometheus text exposition format. The setters store
 * plain values under mutex_. Exchange counts and durations live in a prometheus-cpp registry, and
 * exchangeMutex_ guards only the maps that find each service's series. exposition() builds gauge
 * families from a snapshot taken under mutex_, then appends the registry's own families and
 * figures read from /proc for this process, and serializes them in that order.
 * failedExchangeOutcome() and the label helpers turn enum values into the strings that the series
 * carry.
 */
#include "WallMetrics.h"

#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <crutil/crutil.h>

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace Tessary::metrics {

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Gives fractional seconds since the clock's epoch, which for system_clock is the Unix epoch; a
// time point 1500 ms after it gives 1.5.
double secondsOf(WallMetrics::Clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Starts a family with no series; addGauge and addCounter append the samples, and the type
// defaults to gauge.
MetricFamily family(const char *name, const char *help, MetricType type = MetricType::Gauge)
{
    MetricFamily f;
    f.name = name;
    f.help = help;
    f.type = type;
    return f;
}

// The labels are taken by value, so sorting them here never reorders the caller's vector, which
// exposition() goes on extending for the state series.
void addGauge(MetricFamily &f, std::vector<ClientMetric::Label> labels, double value)
{
    ClientMetric m;
    std::sort(labels.begin(), labels.end()); // by name, as Prometheus shows them
    m.label = std::move(labels);
    m.gauge.value = value;
    f.metric.push_back(std::move(m));
}

// Appends one sample with no labels; the value is the running total, not an increment.
void addCounter(MetricFamily &f, double value)
{
    ClientMetric m;
    m.counter.value = value;
    f.metric.push_back(std::move(m));
}

// The process' own figures from /proc (the names other clients use).
struct ProcessFigures {
    // Each figure stays empty when its source could not be read, and exposition() then leaves that
    // metric out instead of showing 0.
    std::optional<double> startTime;
    std::optional<double> cpuSeconds;
    std::optional<double> residentBytes;
    std::optional<double> virtualBytes;
    std::optional<double> openFds;
    std::optional<double> maxFds;
};

// Reads the first word of each line as a key and skips the rest of the line, so the long numeric
// cpu lines are passed over; btime is the boot time in seconds since the epoch. A missing file, a
// missing key or an unparsable value gives nullopt.
std::optional<double> bootTime()
{
    std::ifstream stat("/proc/stat");
    std::string key;
    while (stat >> key) {
        if (key == "btime") {
            double value = 0;
            if (stat >> value)
                return value;
            return std::nullopt;
        }
        // After a non-matching key this moves to the next line, so the next word read is again a
        // line's first word.
        stat.ignore(1 << 16, '\n');
    }
    return std::nullopt;
}

// Three independent sources: /proc/self/stat for CPU, start and memory, the /proc/self/fd listing,
// and the RLIMIT_NOFILE soft limit. A failed source only leaves its own fields empty.
ProcessFigures processFigures()
{
    ProcessFigures p;
    // CPU and start times in /proc/self/stat are counted in clock ticks and rss in pages, so both
    // scales are needed; a failed sysconf for ticks makes the check below skip the whole stat
    // line.
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The fields after the command name, which is in parentheses and may
    // hold spaces: field 3 (state) comes first.
    const size_t close = stat.rfind(')');
    // rfind finds the last parenthesis even when the command name holds one; close + 2 skips it
    // and the following space, so the first word read is the state.
    if (close != std::string::npos && ticks > 0) {
        std::istringstream rest(stat.substr(close + 2));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;)
            fields.push_back(field);
        // fields[0] is field 3; utime 14, stime 15, starttime 22, vsize 23, rss 24.
        if (fields.size() > 21) {
            // utime plus stime in ticks over ticks per second; for example 300 + 100 ticks at 100
            // per second give 4.0 CPU seconds.
            p.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
            if (const auto boot = bootTime())
                p.startTime = *boot + std::stod(fields[19]) / ticks;
            p.virtualBytes = std::stod(fields[20]);
            // vsize is already in bytes, while rss counts pages; 2000 pages of 4096 bytes give
            // 8,192,000 bytes.
            p.residentBytes = std::stod(fields[21]) * page;
        }
    }
    if (DIR *dir = opendir("/proc/self/fd")) {
        double count = 0;
        // Each entry other than "." and ".." is one open descriptor.
        while (const dirent *entry = readdir(dir)) {
            if (entry->d_name[0] != '.')
                count += 1;
        }
        closedir(dir);
        p.openFds = count - 1; // the directory being read
    }
    rlimit limit{};
    // Only a finite soft limit is reported; an unlimited one leaves maxFds empty, and the metric
    // is omitted.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        p.maxFds = static_cast<double>(limit.rlim_cur);
    return p;
}

// Lists all four outcomes, so addService makes one counter per service and outcome up front.
// recordExchange's counterOf_.at relies on every pair already being there.
const ExchangeOutcome kOutcomes[] = {ExchangeOutcome::Ok, ExchangeOutcome::Failed,
                                     ExchangeOutcome::Deadline, ExchangeOutcome::Stopped};

} // namespace

// The stop is checked first, so an exchange that was stopped and also ran out of time counts as
// Stopped. Otherwise a result of crNetBoundedWait below kNearMs, for example 3, gives Deadline,
// and 5 or more leaves Failed.
ExchangeOutcome failedExchangeOutcome()
{
    constexpr int kNearMs = 5;
    if (crNetStopRequested())
        return ExchangeOutcome::Stopped;
    if (crNetBoundedWait(kNearMs) < kNearMs)
        return ExchangeOutcome::Deadline;
    return ExchangeOutcome::Failed;
}

// Each helper returns a string literal, so the pointer stays valid for the program's life. The
// return after the switch is reached only for a value outside the enumerators.
const char *deviceLabel(DeviceKind kind)
{
    switch (kind) {
    case DeviceKind::Projector:
        return "projector";
    case DeviceKind::PixelProcessor:
        return "pixel_processor";
    case DeviceKind::AccessPoint:
        return "access_point";
    }
    return "unknown";
}

const char *stateLabel(DeviceState state)
{
    switch (state) {
    case DeviceState::Up:
        return "up";
    case DeviceState::Down:
        return "down";
    case DeviceState::Unknown:
        return "unknown";
    }
    return "unknown";
}

const char *powerLabel(PowerState state)
{
    switch (state) {
    case PowerState::Off:
        return "off";
    case PowerState::Starting:
        return "starting";
    case PowerState::Running:
        return "running";
    case PowerState::SwitchingOff:
        return "switching_off";
    }
    // An out-of-range power value is shown as "off".
    return "off";
}

const char *outcomeLabel(ExchangeOutcome outcome)
{
    switch (outcome) {
    case ExchangeOutcome::Ok:
        return "ok";
    case ExchangeOutcome::Failed:
        return "failed";
    case ExchangeOutcome::Deadline:
        return "deadline";
    case ExchangeOutcome::Stopped:
        return "stopped";
    }
    // Here an out-of-range outcome is labelled "failed"; counterOf_ is keyed by the enum value,
    // not by this text.
    return "failed";
}

// startTime_ comes from /proc when it can be read, else from the construction time. Register
// returns a family owned by registry_, so exchanges_ and durations_ stay valid while registry_
// lives. The four known services are added here without exchangeMutex_, because no other thread
// can reach the object before its constructor returns.
WallMetrics::WallMetrics() : registry_(std::make_shared<prometheus::Registry>())
{
    startTime_ = processFigures().startTime.value_or(secondsOf(Clock::now()));
    exchanges_ = &prometheus::BuildCounter()
                      .Name("panoryx_exchanges_total")
                      .Help("Exchanges with the pixel processor's services, by how they ended.")
                      .Register(*registry_);
    durations_ = &prometheus::BuildHistogram()
                      .Name("panoryx_exchange_duration_seconds")
                      .Help("Duration of the exchanges with the pixel processor's services.")
                      .Register(*registry_);
    for (const char *service :
         {kRendererService, kCalibrationService, kSerialProxyService, kColorControlService})
        addService(service);
}

WallMetrics::~WallMetrics() = default;

// A function-local static is built once, on the first call, even when several threads call at the
// same time, and lives until the program exits.
WallMetrics &WallMetrics::console()
{
    static WallMetrics instance;
    return instance;
}

// Callers other than the constructor must hold exchangeMutex_. emplace keeps an entry that already
// exists for the service. The bucket bounds are upper limits in seconds: a 0.3 s exchange is
// counted in the 0.5 bucket and every larger one, and one over 60 s only in +Inf.
void WallMetrics::addService(const std::string &service)
{
    // Up to a minute: a calibration's computation takes that long.
    static const prometheus::Histogram::BucketBoundaries kBuckets = {
        0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60};
    durationOf_.emplace(service, &durations_->Add({{"service", service}}, kBuckets));
    for (ExchangeOutcome outcome : kOutcomes)
        counterOf_.emplace(
            std::make_pair(service, outcome),
            &exchanges_->Add({{"service", service}, {"outcome", outcomeLabel(outcome)}}));
}

// Rebuilds devices_ so that it holds exactly the listed keys. A device still listed keeps its
// state, round trip and change time, a new one starts as a default Device, and a dropped one is
// erased. exposition() depends on every key of order_ being in devices_.
void WallMetrics::setDevices(const std::vector<DeviceKey> &devices)
{
    std::lock_guard lock(mutex_);
    if (devices == order_)
        return; // the monitor's table, every tick
    order_ = devices;
    std::map<DeviceKey, Device> kept;
    for (const DeviceKey &key : devices) {
        auto found = devices_.find(key);
        kept.emplace(key, found != devices_.end() ? found->second : Device{});
    }
    devices_ = std::move(kept);
}

// A device not yet listed by setDevices is ignored. stateKnown is needed because a new device
// already holds Unknown: a first report of Unknown still stamps changedAt, and a repeated equal
// state leaves the stamp alone.
void WallMetrics::setDeviceState(const DeviceKey &device, DeviceState state, Clock::time_point now)
{
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found == devices_.end())
        return;
    Device &d = found->second;
    if (!d.stateKnown || d.state != state) {
        d.state = state;
        d.stateKnown = true;
        d.changedAt = secondsOf(now);
    }
}

void WallMetrics::setPingRoundTrip(const DeviceKey &device, double seconds)
{
    // As with the state, a round trip for an unlisted device is dropped.
    std::lock_guard lock(mutex_);
    auto found = devices_.find(device);
    if (found != devices_.end())
        found->second.roundTripSeconds = seconds;
}

void WallMetrics::setPowerState(PowerState state)
{
    std::lock_guard lock(mutex_);
    power_ = state;
    // Off leaves switchedOn_ as it was, and only SwitchingOff clears it; Off, then Running, then
    // Off keeps the gauge at 1.
    if (state == PowerState::Starting || state == PowerState::Running)
        switchedOn_ = true;
    else if (state == PowerState::SwitchingOff)
        switchedOn_ = false;
}

void WallMetrics::setPicture(bool blanked, bool frozen)
{
    std::lock_guard lock(mutex_);
    blanked_ = blanked;
    frozen_ = frozen;
}

void WallMetrics::setPreset(int slot, const std::string &description, const std::string &viewConfig)
{
    std::lock_guard lock(mutex_);
    presetSlot_ = slot;
    presetDescription_ = description;
    presetViewConfig_ = viewConfig;
}

// The lock covers only finding or adding the service's series; Increment and Observe run after it,
// on the metrics' own locking. durationOf_ uses std::less<>, so the string_view is looked up
// without building a string, but counterOf_'s key needs one. A negative duration is observed as 0.
void WallMetrics::recordExchange(std::string_view service, ExchangeOutcome outcome, double seconds)
{
    prometheus::Histogram *duration = nullptr;
    prometheus::Counter *counter = nullptr;
    {
        std::lock_guard lock(exchangeMutex_);
        auto found = durationOf_.find(service);
        if (found == durationOf_.end()) {
            addService(std::string(service));
            found = durationOf_.find(service);
        }
        duration = found->second;
        counter = counterOf_.at(std::make_pair(std::string(service), outcome));
    }
    counter->Increment();
    duration->Observe(std::max(0.0, seconds));
}

void WallMetrics::noteGuiStall(double seconds)
{
    std::lock_guard lock(mutex_);
    // Only the maximum is kept, and nothing resets it, so the gauge covers the whole run.
    longestStall_ = std::max(longestStall_, seconds);
}

void WallMetrics::setLogWritten(bool written)
{
    std::lock_guard lock(mutex_);
    logWritten_ = written;
}

void WallMetrics::noteLogLinesLost(unsigned lines)
{
    std::lock_guard lock(mutex_);
    // The total is kept as a double, so exposition() can hand it to the counter sample as it is.
    logLinesLost_ += lines;
}

bool WallMetrics::logWritten() const
{
    std::lock_guard lock(mutex_);
    return logWritten_;
}

void WallMetrics::setDefaultCalibration(const std::string &name)
{
    std::lock_guard lock(mutex_);
    defaultCalibration_ = name;
}

void WallMetrics::setAppliedCalibration(const std::string &name)
{
    std::lock_guard lock(mutex_);
    appliedCalibration_ = name;
}

void WallMetrics::noteCalibrationSucceeded(Clock::time_point when)
{
    std::lock_guard lock(mutex_);
    // Stored as epoch seconds; until the first call the timestamp family is left out.
    calibratedAt_ = secondsOf(when);
}

// Works in three steps: a snapshot of the stored state under mutex_, then the registry's families,
// then the process figures. The last two run without mutex_, so setters are never blocked by a
// scrape's reads of /proc.
std::string WallMetrics::exposition() const
{
    std::vector<MetricFamily> out;
    {
        std::lock_guard lock(mutex_);
        MetricFamily up = family("panoryx_device_up", "1 while the device answers its pings.");
        MetricFamily state = family("panoryx_device_state",
                                    "The device monitor's state of the device (up, down, unknown "
                                    "while pings are missed).");
        MetricFamily rtt = family("panoryx_device_ping_round_trip_seconds",
                                  "Round-trip time of the device's last answered ping.");
        MetricFamily changed = family("panoryx_device_last_change_timestamp_seconds",
                                      "When the device's state last changed.");
        // Follows order_, so the output keeps the monitor's order. The `at` call cannot miss,
        // because setDevices keeps devices_ and order_ in step.
        for (const DeviceKey &key : order_) {
            const Device &d = devices_.at(key);
            std::vector<ClientMetric::Label> labels = {{"device", deviceLabel(key.kind)},
                                                       {"address", key.address}};
            if (key.kind == DeviceKind::Projector)
                labels.push_back({"projector", std::to_string(key.number)});
            // A device in the Unknown state counts as not up.
            addGauge(up, labels, d.state == DeviceState::Up ? 1 : 0);
            // Writes one series per possible state, with exactly one of them at 1; a Down device
            // gives up 0, state down 1, and up and unknown 0.
            for (DeviceState s : {DeviceState::Up, DeviceState::Down, DeviceState::Unknown}) {
                auto withState = labels;
                withState.push_back({"state", stateLabel(s)});
                addGauge(state, withState, d.state == s ? 1 : 0);
            }
            // The round trip and change time appear only once they have a value, instead of as a
            // misleading 0.
            if (d.roundTripSeconds)
                addGauge(rtt, labels, *d.roundTripSeconds);
            if (d.changedAt)
                addGauge(changed, labels, *d.changedAt);
        }
        out.push_back(std::move(up));
        out.push_back(std::move(state));
        out.push_back(std::move(rtt));
        out.push_back(std::move(changed));

        MetricFamily power = family("panoryx_wall_power_state", "The wall's power state.");
        for (PowerState s :
             {PowerState::Off, PowerState::Starting, PowerState::Running, PowerState::SwitchingOff})
            addGauge(power, {{"state", powerLabel(s)}}, power_ == s ? 1 : 0);
        out.push_back(std::move(power));
        MetricFamily switchedOn =
            family("panoryx_wall_switched_on", "1 from the wall's start until it is switched off, "
                                               "whatever its devices do meanwhile.");
        addGauge(switchedOn, {}, switchedOn_ ? 1 : 0);
        out.push_back(std::move(switchedOn));
        MetricFamily blanked =
            family("panoryx_wall_blanked", "1 while the projectors are blanked.");
        addGauge(blanked, {}, blanked_ ? 1 : 0);
        out.push_back(std::move(blanked));
        MetricFamily frozen = family("panoryx_wall_frozen", "1 while the picture is frozen.");
        addGauge(frozen, {}, frozen_ ? 1 : 0);
        out.push_back(std::move(frozen));
        MetricFamily preset = family("panoryx_wall_preset_info",
                                     "The preset on the wall and its view configuration.");
        // An info-style gauge: the value is always 1 and the data is in the labels; a slot of -1
        // gives an empty slot label.
        addGauge(preset,
                 {{"slot", presetSlot_ >= 0 ? std::to_string(presetSlot_) : std::string()},
                  {"preset", presetDescription_},
                  {"view_config", presetViewConfig_}},
                 1);
        out.push_back(std::move(preset));

        MetricFamily stall = family("panoryx_gui_longest_stall_seconds",
                                    "Longest time the console's GUI thread did not turn its event "
                                    "loop since the start.");
        addGauge(stall, {}, longestStall_);
        out.push_back(std::move(stall));

        MetricFamily written = family("panoryx_log_written",
                                      "1 while the log file is written, 0 after a line was lost.");
        addGauge(written, {}, logWritten_ ? 1 : 0);
        out.push_back(std::move(written));
        MetricFamily lost =
            family("panoryx_log_lines_lost_total", "Log lines that did not reach the log file.",
                   MetricType::Counter);
        addCounter(lost, logLinesLost_);
        out.push_back(std::move(lost));

        MetricFamily calibration = family("panoryx_calibration_info",
                                          "The renderer's default calibration and the one applied "
                                          "last (empty while not known).");
        addGauge(calibration, {{"default", defaultCalibration_}, {"applied", appliedCalibration_}},
                 1);
        out.push_back(std::move(calibration));
        // Before any successful calibration there is no timestamp, so the whole family is left
        // out.
        if (calibratedAt_) {
            MetricFamily calibrated = family("panoryx_calibration_last_success_timestamp_seconds",
                                             "When the last calibration was computed and saved.");
            addGauge(calibrated, {}, *calibratedAt_);
            out.push_back(std::move(calibrated));
        }
    }

    // Collect returns copies of the exchange families; they follow the state families in the
    // output.
    for (MetricFamily &f : registry_->Collect())
        out.push_back(std::move(f));

    // The figures are read again on every scrape. The start time comes from startTime_, fixed at
    // construction, not from this read.
    const ProcessFigures p = processFigures();
    const auto processGauge = [&out](const char *name, const char *help,
                                     const std::optional<double> &value) {
        if (!value)
            return;
        MetricFamily f = family(name, help);
        addGauge(f, {}, *value);
        out.push_back(std::move(f));
    };
    // CPU time only grows, so it is written as a counter, while the other figures are gauges.
    if (p.cpuSeconds) {
        MetricFamily cpu =
            family("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.",
                   MetricType::Counter);
        addCounter(cpu, *p.cpuSeconds);
        out.push_back(std::move(cpu));
    }
    processGauge("process_start_time_seconds",
                 "Start time of the process since unix epoch in seconds.", startTime_);
    processGauge("process_resident_memory_bytes", "Resident memory size in bytes.",
                 p.residentBytes);
    processGauge("process_virtual_memory_bytes", "Virtual memory size in bytes.", p.virtualBytes);
    processGauge("process_open_fds", "Number of open file descriptors.", p.openFds);
    processGauge("process_max_fds", "Maximum number of open file descriptors.", p.maxFds);

    std::ostringstream text;
    // The families are written in the order of out.
    prometheus::TextSerializer().Serialize(text, out);
    return text.str();
}

} // namespace Tessary::metrics
