#include "Simulator.h"

#include "WallPainter.h"

#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ppsim {

namespace {

constexpr int kControlPollMs = 100;

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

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

    context_ = std::make_unique<ServiceContext>(ServiceContext{
        *state_, events_, faults_, 200, [this] { return encodeJpeg(webcamImage(), 80); }});
    server_ = std::make_unique<Server>(options_.bindAddress, faults_);
    ServiceContext *context = context_.get();
    const std::pair<const char *, void (*)(ServiceContext &, Connection &)> services[] = {
        {"renderer", serveRenderer}, {"calibration", serveCalibration}, {"serial", serveSerial},
        {"color", serveColor},       {"webcam", serveWebcam},           {"tracking", serveTracking},
    };
    for (const auto &[name, serve] : services) {
        auto handler = [context, serve](Connection &connection) { serve(*context, connection); };
        if (!server_->addService(name, options_.ports.at(name), handler, error))
            return false;
    }
    server_->start();
    controlThread_ = std::thread([this] { controlLoop(); });
    crInfo("panoryx-ppsim: serving from %s", state_->dir().string().c_str());
    return true;
}

std::string Simulator::readyLine() const
{
    std::string line = "ready";
    for (const char *name : {"renderer", "calibration", "serial", "color", "webcam", "tracking"})
        line += std::string(" ") + name + "=" + std::to_string(server_->port(name));
    return line;
}

void Simulator::stop()
{
    if (stopping_.exchange(true))
        return;
    if (controlThread_.joinable())
        controlThread_.join();
    if (server_)
        server_->stop();
}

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

QImage Simulator::wallImage(int width) const
{
    return paintWall(state_->snapshot(), width);
}

QImage Simulator::webcamImage() const
{
    return cameraView(wallImage(960), 640, 480, frameCounter_++);
}

} // namespace ppsim
