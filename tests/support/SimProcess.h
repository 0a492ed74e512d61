// Runs the simulated pixel processor (build/bin/panoryx-ppsim) for a test: a
// scratch state folder, every port picked freely, an event log the test reads,
// optional fault rules, SIGTERM at the end. No Qt: any test can use it.
//
//   testsupport::SimProcess sim;
//   ASSERT_TRUE(sim.start()) << sim.lastError();
//   ... talk to 127.0.0.1:sim.port("renderer") ...
//   auto sent = sim.waitForEvents("renderer", 3);
//   EXPECT_EQ(sent[0].code, 60);
//
// The event schema and the fault-rule syntax are in docs/simulator.md.
#pragma once

#include "TestSupport.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// One argument of an event: a number or a text.
struct SimArgument {
    bool isText = false;
    double number = 0;
    std::string text;

    uint32_t u4() const { return static_cast<uint32_t>(number); }
    bool operator==(const SimArgument &other) const = default;
};

// One line of the event log.
struct SimEvent {
    std::string service; // renderer, calibration, serial, color, webcam, tracking, camera,
                         // wakeonlan, control
    int64_t code = 0;
    std::vector<SimArgument> arguments;
    int64_t time = 0; // milliseconds since 1970
    uint64_t connection = 0;
    std::string fault; // the rule applied, if any
    std::string error; // why the command was rejected, if it was
    std::string line;  // the JSON text

    // Argument i as a number or a text; 0 / "" when absent or of the other kind.
    double number(size_t i) const;
    std::string text(size_t i) const;
};

// Parses one line of the event log; false when it is not a flat event object.
bool parseSimEvent(const std::string &line, SimEvent *event);

// The events with this code, in their order.
std::vector<SimEvent> withCode(const std::vector<SimEvent> &events, int64_t code);

class SimProcess {
public:
    struct Config {
        // Empty: a scratch folder owned by this object (kept across restarts).
        std::filesystem::path stateDir;
        std::vector<std::string> failRules; // --fail RULE each
        std::vector<std::string> extraArgs;
    };

    SimProcess();
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    // Starts the simulator and waits for its ready line; false (see
    // lastError) when it does not come up. A second start after stop() reuses
    // the same state folder and event log.
    bool start(const Config &config = {});
    // SIGTERM, then waits for the end; the exit status, or -1 when it had to
    // be killed or was not running.
    int stop();
    bool running() const { return pid_ > 0; }
    const std::string &lastError() const { return lastError_; }

    // renderer, calibration, serial, color, webcam, tracking, and wakeonlan
    // when started with extraArgs {"--wakeonlan-port", "0"}; 0 when unknown.
    uint16_t port(const std::string &service) const;
    std::string portText(const std::string &service) const;
    const std::filesystem::path &stateDir() const { return stateDir_; }
    const std::filesystem::path &eventsFile() const { return eventsFile_; }
    // What the simulator wrote to standard error so far.
    std::string errorOutput() const;

    // The complete lines of the event log so far (every run of this object).
    std::vector<SimEvent> events() const;
    std::vector<SimEvent> events(const std::string &service) const;
    // Waits (at most timeoutMs, a guard against hangs) until the event list
    // satisfies the condition; the list at that moment, or empty on time-out.
    std::vector<SimEvent> waitFor(const std::function<bool(const std::vector<SimEvent> &)> &done,
                                  int timeoutMs = 20000) const;
    // The events of the service once there are at least count of them.
    std::vector<SimEvent> waitForEvents(const std::string &service, size_t count,
                                        int timeoutMs = 20000) const;

    // Replaces the active fault rules through the control file and waits until
    // the simulator has applied them; false when it refused them.
    bool setFaults(const std::vector<std::string> &rules, int timeoutMs = 20000);

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::filesystem::path stateDir_;
    std::filesystem::path eventsFile_;
    std::filesystem::path stderrFile_;
    std::map<std::string, uint16_t> ports_;
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    std::string lastError_;
};

} // namespace testsupport
