// The virtual DSLR: a camera in the room that photographs the simulated wall.
// Its settings (shutter speed, aperture, focus) live here for as long as the
// simulator runs, like those of a real camera between two sessions; the
// virtual camera driver module (sim/virtualcam) speaks to it. Protocol and
// status words: docs/simulator.md.

#include "Services.h"
#include "WallPainter.h"
#include "virtualcam/CameraProtocol.h"

#include <QPolygonF>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace ppsim {

namespace {

using namespace cameraprotocol;

// The only camera id the list reply reports.
constexpr uint32_t kCameraId = 1;
// The largest width or height a capture accepts. A side of 0, or anything above this, goes to
// reject.
constexpr uint32_t kLargestSide = 12000;

// A shutter speed's index in this list is its value on the wire. The list runs from 30 s down to
// 1/4000 s.
const std::vector<std::string> kShutterSpeeds = {
    "30",     "25",     "20",     "15",     "13",     "10",     "8",     "6",     "5",
    "4",      "3",      "2.5",    "2",      "1.6",    "1.3",    "1",     "1/1.3", "1/1.6",
    "1/2",    "1/2.5",  "1/3",    "1/4",    "1/5",    "1/6",    "1/8",   "1/10",  "1/13",
    "1/15",   "1/20",   "1/25",   "1/30",   "1/40",   "1/50",   "1/60",  "1/80",  "1/100",
    "1/125",  "1/160",  "1/200",  "1/250",  "1/320",  "1/400",  "1/500", "1/640", "1/800",
    "1/1000", "1/1250", "1/1600", "1/2000", "1/2500", "1/3200", "1/4000"};
// Apertures from widest to narrowest. The wire uses the index in this list as well.
const std::vector<std::string> kApertures = {
    "f/2.8", "f/3.2", "f/3.5", "f/4",  "f/4.5", "f/5",  "f/5.6", "f/6.3", "f/7.1", "f/8",
    "f/9",   "f/10",  "f/11",  "f/13", "f/14",  "f/16", "f/18",  "f/20",  "f/22"};
const std::vector<std::string> kAfPriorities = {"Release", "Focus"};
// The setting a well exposed photo of a lit screen needs.
const char *const kDefaultShutter = "1/30";
const char *const kDefaultAperture = "f/8";

// Returns the position of text in list, or 0 when it is absent, which for the shutter list is
// "30".
uint32_t indexOf(const std::vector<std::string> &list, const std::string &text)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == text)
            return uint32_t(i);
    return 0;
}

// "1/30" -> 1/30 s, "2.5" -> 2.5 s.
double seconds(const std::string &text)
{
    // "1/30" parses the digits after "1/" and gives 1/30 s; "2.5" gives 2.5 s.
    if (text.rfind("1/", 0) == 0)
        return 1.0 / std::atof(text.c_str() + 2);
    return std::atof(text.c_str());
}

// Skips the "f/" prefix, so "f/5.6" gives 5.6.
double fNumber(const std::string &text)
{
    return std::atof(text.c_str() + 2);
}

// Maps a list id from the camera protocol to its entries. Any other id gives nullptr, which the
// callers treat as an unknown list.
const std::vector<std::string> *listOf(uint32_t list)
{
    switch (list) {
    case kShutter:
        return &kShutterSpeeds;
    case kAperture:
        return &kApertures;
    case kAfsPriority:
    case kAfcPriority:
        return &kAfPriorities;
    default:
        return nullptr;
    }
}

// The code is the raw command word, so even an unknown command is logged with its number.
Event cameraEvent(uint32_t code, uint64_t connection)
{
    Event e;
    e.service = "camera";
    e.code = code;
    e.connection = connection;
    return e;
}

// Arguments built in place (a moved temporary variant trips a false warning
// of the compiler).
void addNumber(Event &e, int64_t value)
{
    e.arguments.emplace_back(std::in_place_type<int64_t>, value);
}

void addReal(Event &e, double value)
{
    e.arguments.emplace_back(std::in_place_type<double>, value);
}

void addText(Event &e, const std::string &text)
{
    e.arguments.emplace_back(std::in_place_type<std::string>, text);
}

} // namespace

// Starts at the default shutter and aperture, with 1 and 0 in the other two slots of current_.
VirtualCamera::VirtualCamera()
    : current_{indexOf(kShutterSpeeds, kDefaultShutter), indexOf(kApertures, kDefaultAperture), 1,
               0}
{
}

// The copy is taken under the lock, so a caller reads all the settings from one moment, even while
// other connections are changing them.
VirtualCamera::Settings VirtualCamera::settings() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return Settings{current_, focusMode_, focusLocked_, focused_};
}

// The list and index are checked before the lock is taken. A false return leaves the settings
// untouched.
bool VirtualCamera::select(uint32_t list, uint32_t index)
{
    const std::vector<std::string> *entries = listOf(list);
    if (!entries || index >= entries->size())
        return false;
    std::lock_guard<std::mutex> lock(mutex_);
    // Slot list - 1 of current_ holds the chosen index for that list.
    current_[list - 1] = index;
    return true;
}

void VirtualCamera::setFocusMode(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    focusMode_ = mode;
}

void VirtualCamera::lockFocus(bool on)
{
    std::lock_guard<std::mutex> lock(mutex_);
    focusLocked_ = on;
}

void VirtualCamera::focus()
{
    std::lock_guard<std::mutex> lock(mutex_);
    focused_ = true;
}

// An unknown list gives a static empty list instead of nullptr, so callers can always iterate over
// the result.
const std::vector<std::string> &VirtualCamera::list(uint32_t list)
{
    static const std::vector<std::string> none;
    const std::vector<std::string> *entries = listOf(list);
    return entries ? *entries : none;
}

// Counts photos across all connections. The first photo gets 1, and each later seed is one higher
// than the last.
uint32_t VirtualCamera::nextSeed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ++photos_;
}

// Gives the exposure relative to the default 1/30 at f/8. It grows linearly with exposure time and
// falls with the square of the f-number: 1/60 at f/8 gives 0.5, and 1/30 at f/5.6 gives 64/31.36,
// about 2.04.
double VirtualCamera::exposureGain(const Settings &settings)
{
    double t = seconds(kShutterSpeeds[settings.current[0]]);
    double n = fNumber(kApertures[settings.current[1]]);
    double t0 = seconds(kDefaultShutter), n0 = fNumber(kDefaultAperture);
    return (t / t0) * (n0 * n0) / (n * n);
}

// One settings snapshot feeds both the reported shutter and aperture and the gain, so a concurrent
// change cannot make them disagree. madeMs covers both drawing the photo and encoding the JPEG.
DslrShot takeDslrPhoto(ServiceContext &context, int width, int height)
{
    VirtualCamera &camera = *context.camera;
    VirtualCamera::Settings settings = camera.settings();
    auto started = std::chrono::steady_clock::now();
    DslrShot shot;
    shot.shutter = kShutterSpeeds[settings.current[0]];
    shot.aperture = kApertures[settings.current[1]];
    // The wall at about the size the screen covers in the working image.
    QImage wall = context.wallImage(1600);
    QImage photo = dslrPhoto(wall, width, height, VirtualCamera::exposureGain(settings),
                             settings.focused, camera.nextSeed(), &shot.corners);
    shot.jpeg = encodeJpeg(photo, 88);
    shot.madeMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count();
    return shot;
}

void addShotTruth(Event &e, const DslrShot &shot)
{
    // Settings, where the screen's corners lie (top-left, top-right,
    // bottom-right, bottom-left) and how long the photo took to make.
    addText(e, shot.shutter);
    addText(e, shot.aperture);
    for (const QPointF &corner : shot.corners) {
        addReal(e, corner.x());
        addReal(e, corner.y());
    }
    addNumber(e, shot.madeMs);
}

// Serves camera commands until waitForNextCommand returns false. Each command reads its arguments,
// records them in the event and validates them. A fault then gets its chance, and otherwise the
// reply goes out with a status word first.
void serveCamera(ServiceContext &context, Connection &connection)
{
    Wire wire(connection);
    VirtualCamera &camera = *context.camera;
    // Returns true when a fault took over the reply, so the case sends nothing of its own.
    auto faulted = [&](Event &e) {
        std::optional<FaultRule> fault = logAndApplyFault(context, wire, e);
        return fault && answeredByFault(wire, *fault);
    };
    while (connection.waitForNextCommand()) {
        Event e = cameraEvent(wire.u4("the camera command"), connection.id());
        switch (e.code) {
        // The reply is the status, a count of 1, the camera id, then its name.
        case kListCameras:
            if (faulted(e))
                break;
            wire.sendU4(kOk);
            wire.sendU4(1);
            wire.sendU4(kCameraId);
            wire.sendStr("Virtual DSLR");
            break;
        case kGetList: {
            uint32_t list = wire.u4("the list");
            addNumber(e, list);
            const std::vector<std::string> *entries = listOf(list);
            if (!entries)
                reject(context, e, "unknown list " + std::to_string(list));
            if (faulted(e))
                break;
            // The reply is the status, the list's current index and the entry count, then each
            // entry as a string.
            uint32_t current = camera.settings().current[list - 1];
            wire.sendU4(kOk);
            wire.sendU4(current);
            wire.sendU4(uint32_t(entries->size()));
            for (const std::string &text : *entries)
                wire.sendStr(text);
            break;
        }
        case kSelect: {
            uint32_t list = wire.u4("the list");
            uint32_t index = wire.u4("the entry");
            addNumber(e, list);
            addNumber(e, index);
            if (!listOf(list))
                reject(context, e, "unknown list " + std::to_string(list));
            // The chosen entry's text is logged only when the index is in range. An out-of-range
            // index still reaches select, and the reply is then kOutOfRange.
            if (index < listOf(list)->size())
                addText(e, (*listOf(list))[index]);
            if (faulted(e))
                break;
            wire.sendU4(camera.select(list, index) ? kOk : kOutOfRange);
            break;
        }
        case kFocusMode: {
            uint32_t mode = wire.u4("the focus mode");
            addNumber(e, mode);
            // Focus modes 0 to 3 are accepted and stored as they are.
            if (mode > 3)
                reject(context, e, "unknown focus mode " + std::to_string(mode));
            if (faulted(e))
                break;
            camera.setFocusMode(mode);
            wire.sendU4(kOk);
            break;
        }
        case kLockFocus: {
            // Any non-zero word locks the focus, and 0 unlocks it.
            uint32_t on = wire.u4("the focus lock");
            addNumber(e, on);
            if (faulted(e))
                break;
            camera.lockFocus(on != 0);
            wire.sendU4(kOk);
            break;
        }
        case kAutofocus:
            if (faulted(e))
                break;
            camera.focus();
            wire.sendU4(kOk);
            break;
        case kCapture: {
            uint32_t width = wire.u4("the photo width");
            uint32_t height = wire.u4("the photo height");
            addNumber(e, width);
            addNumber(e, height);
            // Each side must be from 1 to 12000 pixels.
            if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide)
                reject(context, e,
                       "no photo size " + std::to_string(width) + " x " + std::to_string(height));
            if (faulted(e))
                break;
            DslrShot shot = takeDslrPhoto(context, int(width), int(height));
            // The event tells the truth about the photo.
            if (Event *held = wire.pending())
                addShotTruth(*held, shot);
            // An empty JPEG gets kFailed alone, with no format, size or data.
            if (shot.jpeg.empty()) {
                wire.sendU4(kFailed);
                break;
            }
            // On success the reply is kOk, the format word and the JPEG's byte count, then its
            // bytes.
            wire.sendU4(kOk);
            wire.sendU4(1); // JPEG
            wire.sendU4(uint32_t(shot.jpeg.size()));
            wire.sendBytes(shot.jpeg);
            break;
        }
        default:
            reject(context, e, "unknown camera command " + std::to_string(e.code));
        }
    }
}

} // namespace ppsim
