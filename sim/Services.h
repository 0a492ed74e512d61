// The connection handlers of the simulated services.
#pragma once

#include "EventLog.h"
#include "FaultRules.h"
#include "Protocol.h"
#include "Server.h"
#include "SimState.h"

#include <functional>
#include <optional>
#include <string>

namespace ppsim {

struct ServiceContext {
    SimState &state;
    EventLog &events;
    FaultSet &faults;
    // Pause between two status words of the calibration computation.
    uint32_t stagePauseMs = 200;
    // JPEG bytes of the current webcam frame; empty when none can be made.
    std::function<std::string()> webcamFrame;
};

// Applies the fault rule a received command hits. A close rule logs the
// event and throws ClosedByFault; a delay rule sleeps. Returns the rule when
// it replaces the normal handling (silent, answer, stage), with the event
// logged. Returns none when the command is to be carried out: the event is
// then held by the wire and logged once the command's effect is in place (at
// its first reply, or by Wire::release after it).
std::optional<FaultRule> logAndApplyFault(ServiceContext &context, Wire &wire, Event &event);
// Logs a rejected command and throws ProtocolError with the reason.
[[noreturn]] void reject(ServiceContext &context, Event &event, const std::string &why);
// For a rule returned above: writes its answer words (32-bit) when it has
// some. Always true, so callers can write `if (fault && answeredByFault(...))`.
bool answeredByFault(Wire &wire, const FaultRule &rule);

void serveRenderer(ServiceContext &context, Connection &connection);
void serveCalibration(ServiceContext &context, Connection &connection);
void serveSerial(ServiceContext &context, Connection &connection);
void serveColor(ServiceContext &context, Connection &connection);
void serveTracking(ServiceContext &context, Connection &connection);
void serveWebcam(ServiceContext &context, Connection &connection);

// A scratch folder of one exchange, removed with everything in it when the
// exchange ends, however it ends.
class ScopedFolder {
public:
    explicit ScopedFolder(std::filesystem::path path);
    ~ScopedFolder();
    ScopedFolder(const ScopedFolder &) = delete;
    ScopedFolder &operator=(const ScopedFolder &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Names of the regular files of a folder, sorted, joined by '/'.
std::string folderListing(const std::filesystem::path &dir);

} // namespace ppsim
