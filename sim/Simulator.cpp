/*
 * Starts the simulated pixel processor and keeps it running. `start` builds the state folder, the
 * log file, the event log and the initial fault rules, then registers each service handler with
 * the server and launches the threads. While it runs, the control thread rereads the control file
 * and replaces the fault rules on each change, and the optional Wake-on-LAN thread checks incoming
 * UDP packets and wakes the state. `stop` ends both loops and the server. Wall and webcam images
 * are painted from a state snapshot.
 */
#include "Simulator.h"

#include "WallPainter.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ppsim {

namespace {

// How often, in milliseconds, `controlLoop` rereads the control file, so an edit takes effect
// within about this delay.
constexpr int kControlPollMs = 100;

// Reads the whole file as raw bytes; a file that cannot be opened gives an empty string.
std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes a sibling ".tmp" file and renames it over the target, so a poller such as `controlLoop`
// sees either the old text or the complete new text. The inner block closes the stream before the
// rename.
bool writeTextAtomically(const fs::path &path, const std::string &text)
{
    fs::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out)
            return false;
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    return !ec;
}

// Keeps each line trimmed of spaces, tabs and carriage returns, and drops blank lines and lines
// starting with '#'. For example, "  abc\r" becomes "abc".
std::vector<std::string> ruleLines(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        size_t a = line.find_first_not_of(" \t\r");
        size_t b = line.find_last_not_of(" \t\r");
        if (a == std::string::npos || line[a] == '#')
            continue;
        lines.push_back(line.substr(a, b - a + 1));
    }
    return lines;
}

} // namespace

Simulator::Simulator(Options options) : options_(std::move(options)) {}

Simulator::~Simulator()
{
    stop();
}

bool Simulator::start(std::string *error)
{
    state_ = std::make_unique<SimState>(options_.stateDir);
    std::error_code ec;
    fs::create_directories(options_.stateDir, ec);
    // Diagnostics go to the state folder, never to the working directory.
    crSetLogFile((fs::path(options_.stateDir) / "simulator.log").string());
    crNetInit(nullptr, nullptr);
    if (!state_->open(error))
        return false;
    if (!options_.eventsFile.empty() && !events_.open(options_.eventsFile)) {
        *error = "cannot open the event log " + options_.eventsFile;
        return false;
    }

    // Rules from the options become the active set and are also written to the control file.
    // Setting `lastControlText_` to the same text keeps the first poll from applying them a second
    // time.
    std::vector<FaultRule> rules;
    std::string text = "# Active fault rules, one per line (docs/simulator.md).\n";
    for (const auto &line : options_.failRules) {
        rules.push_back(*parseFaultRule(line, nullptr));
        text += line + "\n";
    }
    faults_.replace(std::move(rules));
    if (!writeTextAtomically(state_->dir() / "faults", text)) {
        *error = "cannot write " + (state_->dir() / "faults").string();
        return false;
    }
    lastControlText_ = text;

    // The webcam callback encodes a camera view of the wall at JPEG quality 80, and the wall
    // callback paints the wall at the requested width.
    context_ = std::make_unique<ServiceContext>(ServiceContext{
        *state_, events_, faults_, 200, [this] { return encodeJpeg(webcamImage(), 80); },
        [this](int width) { return wallImage(width); }, &camera_});
    ptpip_ = std::make_unique<PtpIpCamera>(options_.ptpipModel, options_.ptpipSize,
                                           options_.ptpipInitiators);
    context_->ptpip = ptpip_.get();
    server_ = std::make_unique<Server>(options_.bindAddress, faults_);
    server_->setLimits(options_.firstCommandMs, size_t(options_.connectionsPerService));
    ServiceContext *context = context_.get();
    // Each name must be a key of `options_.ports`, because `at` throws on a missing key.
    const std::pair<const char *, void (*)(ServiceContext &, Connection &)> services[] = {
        {"renderer", serveRenderer}, {"calibration", serveCalibration},
        {"serial", serveSerial},     {"color", serveColor},
        {"webcam", serveWebcam},     {"tracking", serveTracking},
        {"camera", serveCamera},     {"ptpip", servePtpIp},
    };
    for (const auto &[name, serve] : services) {
        // The handler holds a raw pointer to `context_`, which the Simulator owns for as long as
        // the server runs.
        auto handler = [context, serve](Connection &connection) { serve(*context, connection); };
        // The console opens its pixel-processor connections ahead of their
        // first command.
        const bool connectAhead =
            std::string(name) == "renderer" || std::string(name) == "calibration";
        if (!server_->addService(name, options_.ports.at(name), handler, error, connectAhead))
            return false;
    }
    // The listener opens only for a port of 0 or more. Port 0 binds a port chosen by the system,
    // which `openWakeOnLan` then reads back.
    if (options_.wakeOnLanPort >= 0 && !openWakeOnLan(error))
        return false;
    // Every service is added before the server starts, and the threads start only after that.
    server_->start();
    if (wakeOnLanFd_ >= 0)
        wakeOnLanThread_ = std::thread([this] { wakeOnLanLoop(); });
    controlThread_ = std::thread([this] { controlLoop(); });
    crInfo("panoryx-ppsim: serving from %s", state_->dir().string().c_str());
    return true;
}

// Dereferences `server_`, so it may be called only after `start` has succeeded.
std::string Simulator::readyLine() const
{
    std::string line = "ready";
    for (const char *name :
         {"renderer", "calibration", "serial", "color", "webcam", "tracking", "camera", "ptpip"})
        line += std::string(" ") + name + "=" + std::to_string(server_->port(name));
    if (wakeOnLanFd_ >= 0)
        line += " wakeonlan=" + std::to_string(wakeOnLanPort_);
    return line;
}

void Simulator::stop()
{
    // The exchange makes `stop` run only once, since the destructor calls it again. Both loops
    // check `stopping_` every 100 to 200 ms, so each join waits at most about that long.
    if (stopping_.exchange(true))
        return;
    if (controlThread_.joinable())
        controlThread_.join();
    if (wakeOnLanThread_.joinable())
        wakeOnLanThread_.join();
    // The socket is closed only after its thread has joined, so the loop never polls a closed
    // descriptor.
    if (wakeOnLanFd_ >= 0)
        ::close(wakeOnLanFd_);
    wakeOnLanFd_ = -1;
    // `server_` is null when `start` was never called.
    if (server_)
        server_->stop();
}

// A missing control file leaves the rules as they are. Any change to the text, even to a comment
// or whitespace, triggers `applyControlText`.
void Simulator::controlLoop()
{
    fs::path path = state_->dir() / "faults";
    while (!stopping_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kControlPollMs));
        std::error_code ec;
        if (!fs::exists(path, ec))
            continue;
        std::string text = readText(path);
        if (text != lastControlText_) {
            lastControlText_ = text;
            applyControlText(text);
        }
    }
}

// Applies all lines or none. If any line fails to parse, the event gets code 1 and the error of
// the last bad line, and the current rules stay in force. Otherwise the new set replaces the old
// one and refusals are reapplied. A file holding only comments therefore clears every rule. Every
// kept line is recorded as an event argument in both cases.
void Simulator::applyControlText(const std::string &text)
{
    Event event;
    event.service = "control";
    std::vector<FaultRule> rules;
    for (const auto &line : ruleLines(text)) {
        event.arguments.push_back(line);
        std::string why;
        std::optional<FaultRule> rule = parseFaultRule(line, &why);
        if (!rule) {
            event.code = 1;
            event.error = "bad rule '" + line + "': " + why;
        } else {
            rules.push_back(*rule);
        }
    }
    if (event.code != 0) {
        crWarning("faults: %s; the rules stay as they were", event.error.c_str());
    } else {
        faults_.replace(std::move(rules));
        server_->applyRefusals();
        crInfo("faults: %zu rule(s) active", event.arguments.size());
    }
    events_.write(event);
}

// The bind address must be an IPv4 literal. On any failure the descriptor is closed and reset to
// -1, so `start` and `readyLine` treat the listener as off. `getsockname` reports the port
// actually bound.
bool Simulator::openWakeOnLan(std::string *error)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options_.wakeOnLanPort));
    if (inet_pton(AF_INET, options_.bindAddress.c_str(), &address.sin_addr) != 1) {
        *error = "not an IPv4 address: " + options_.bindAddress;
        return false;
    }
    wakeOnLanFd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (wakeOnLanFd_ < 0 ||
        ::bind(wakeOnLanFd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = "wakeonlan: " + options_.bindAddress + ":" +
                 std::to_string(options_.wakeOnLanPort) + ": " + std::strerror(errno);
        if (wakeOnLanFd_ >= 0)
            ::close(wakeOnLanFd_);
        wakeOnLanFd_ = -1;
        return false;
    }
    socklen_t length = sizeof address;
    ::getsockname(wakeOnLanFd_, reinterpret_cast<sockaddr *>(&address), &length);
    wakeOnLanPort_ = ntohs(address.sin_port);
    return true;
}

// The 200 ms poll timeout lets the loop notice `stopping_`, and receive errors are skipped. A
// valid packet has 102 bytes, six 0xFF bytes followed by sixteen copies of a six-byte address.
// Byte i is compared with byte 6 + (i - 6) % 6, so byte 12 is checked against byte 6. Invalid
// packets are still logged as events but never wake the state. The address text stays empty for
// packets under 12 bytes.
void Simulator::wakeOnLanLoop()
{
    while (!stopping_) {
        pollfd p{wakeOnLanFd_, POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        unsigned char packet[512];
        ssize_t n = ::recv(wakeOnLanFd_, packet, sizeof packet, 0);
        if (n < 0)
            continue;
        // Six bytes 255, then one MAC address sixteen times.
        bool valid = n == 102;
        for (int i = 0; valid && i < 6; ++i)
            valid = packet[i] == 0xFF;
        for (int i = 6; valid && i < 102; ++i)
            valid = packet[i] == packet[6 + (i - 6) % 6];
        Event event;
        event.service = "wakeonlan";
        char mac[13] = {};
        if (n >= 12)
            for (int i = 0; i < 6; ++i)
                std::snprintf(mac + 2 * i, 3, "%02X", packet[6 + i]);
        event.arguments = {std::string(mac)};
        if (!valid) {
            event.error = "not a Wake-on-LAN packet (" + std::to_string(n) + " bytes)";
            crWarning("wakeonlan: %s; ignored", event.error.c_str());
        }
        if (valid)
            state_->wakeUp();
        events_.write(event);
    }
}

// The snapshot is copied under the state's lock, and the painting then runs without holding it.
QImage Simulator::wallImage(int width) const
{
    return paintWall(state_->snapshot(), width);
}

// Each call takes a new value from the atomic counter as the noise seed, so successive frames
// differ even when callers run at the same time.
QImage Simulator::webcamImage() const
{
    return cameraView(wallImage(960), 640, 480, frameCounter_++);
}

} // namespace ppsim
