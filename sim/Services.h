// The connection handlers of the simulated services.
#pragma once

#include "EventLog.h"
#include "FaultRules.h"
#include "Protocol.h"
#include "Server.h"
#include "SimState.h"

#include <QImage>
#include <QPolygonF>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ppsim {

// The settings of the virtual DSLR, shared by the camera connections.
class VirtualCamera {
public:
    struct Settings {
        // Current entries of the shutter, aperture, AF-S and AF-C priority lists.
        std::array<uint32_t, 4> current;
        uint32_t focusMode;
        bool focusLocked;
        bool focused;
    };
    VirtualCamera();
    Settings settings() const;
    // false when the list or the entry does not exist.
    bool select(uint32_t list, uint32_t index);
    void setFocusMode(uint32_t mode);
    void lockFocus(bool on);
    void focus();
    uint32_t nextSeed();
    // The entries of list 1 shutter speeds, 2 apertures, 3 AF-S and 4 AF-C
    // priorities; empty for another number.
    static const std::vector<std::string> &list(uint32_t list);
    // Light of a photo with these settings relative to the default setting.
    static double exposureGain(const Settings &settings);

private:
    mutable std::mutex mutex_;
    std::array<uint32_t, 4> current_;
    uint32_t focusMode_ = 1;
    bool focusLocked_ = false;
    bool focused_ = false;
    uint32_t photos_ = 0;
};

class PtpIpCamera;

struct ServiceContext {
    SimState &state;
    EventLog &events;
    FaultSet &faults;
    // Pause between two status words of the calibration computation.
    uint32_t stagePauseMs = 200;
    // JPEG bytes of the current webcam frame; empty when none can be made.
    std::function<std::string()> webcamFrame;
    // The wall as it is now, at the given width.
    std::function<QImage(int)> wallImage;
    VirtualCamera *camera = nullptr;
    // The same camera as a PTP/IP device: its card and sessions.
    PtpIpCamera *ptpip = nullptr;
};

// One photo of the virtual DSLR with its current settings.
struct DslrShot {
    std::string jpeg; // empty when it could not be encoded
    std::string shutter;
    std::string aperture;
    QPolygonF corners; // the screen's corners in the photo: TL, TR, BR, BL
    int64_t madeMs = 0;
};
DslrShot takeDslrPhoto(ServiceContext &context, int width, int height);
// Appends the truth of a photo to its event: shutter, aperture, the corners
// (x0, y0 ... x3, y3) and the milliseconds it took.
void addShotTruth(Event &e, const DslrShot &shot);

// Applies the fault rule a received command hits. A close rule logs the
// event and throws ClosedByFault; a delay rule sleeps. Returns the rule when
// it replaces the normal handling (silent, answer, stage), with the event
// logged. Returns none when the command is to be carried out: the event is
// then held by the wire and logged once the command's effect is in place (at
// its first reply, or by Wire::release after it).
std::optional<FaultRule> logAndApplyFault(ServiceContext &context, Wire &wire, Event &event);
// A cut rule for a command whose code has just arrived: logs the command
// (without arguments) and throws ClosedByFault before any of its arguments is
// read. Returns when no cut rule matches.
void cutByFault(ServiceContext &context, Connection &connection, uint32_t code);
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
void serveCamera(ServiceContext &context, Connection &connection);
void servePtpIp(ServiceContext &context, Connection &connection);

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
