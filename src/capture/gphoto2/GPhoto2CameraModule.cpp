// A camera driver module of the console (camera_module_abi.h) for real DSLRs
// over USB, built on libgphoto2.
//
// Settings: the file gphoto2cam.cfg beside the module file, lines
// "key = value" ('#' starts a comment), all optional:
//   port        the camera's port as libgphoto2 names it, e.g. "usb:001,004",
//               or a network camera's "ptpip:HOST[:PORT]" (default: every
//               camera found on USB)
//   model       the model libgphoto2 drives the camera at that port as, e.g.
//               "PTP/IP Camera" (default for a ptpip port); with a port, the
//               camera is taken as attached instead of looked for
//   timeout_ms  longest time one operation may take (default 60000)
//   idle_ms     how long the camera's session is kept without an operation
//               (default 5000; 0 closes it after every operation)
//
// One session a window. The host opens and closes its camera object around
// every operation; the module keeps the libgphoto2 camera (its session, the
// abilities list it was set up from, its connections) open across those
// opens and closes, for the same model and port. The session ends when the
// module object is closed (or the module unloaded), after idle_ms without an
// operation, at once after any failure of the camera or of libgphoto2, and
// when a network camera has dropped its connection meanwhile; the next
// operation then opens a fresh one. Answers that only say "no such setting"
// or "no such entry" keep it.
//
// Threads: every libgphoto2 call on the session, its opening and its closing
// run under the session's lock, so libgphoto2 is never entered by two
// threads at once. An operation holds the lock from start to end on the
// host's thread; the idle closer, a thread of the module, takes it only when
// no operation runs and closes a session that has been idle long enough.
// Only the host's thread, inside an operation, calls the host back.
//
// Every libgphoto2 call runs with a cancel function that stops it once the
// operation's time is up, so that a camera that stops answering ends in a
// failure, never in a hang. libgphoto2's PTP/IP driver does not ask that
// function while it waits for a capture to complete, so for a network camera a
// watchdog also cuts the camera's connections once the time is up: the
// driver's next read then ends. SIGPIPE is held back during every call, so a
// write to a connection the camera dropped is an error, not the end of the
// console.

#include "ModuleSettings.h"
#include "camera_module_abi.h"

#include <crutil/sigpipe_held.h>
#include <gphoto2/gphoto2.h>

#include <arpa/inet.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;

struct PxCamModule {
    const PxCamHost *host = nullptr;
    GPContext *context = nullptr;
    std::string port;
    std::string model;
    int timeoutMs = 60000;
    int idleMs = 5000;
    std::chrono::steady_clock::time_point deadline;
    std::string lastMessage;
    std::string error;
    // The cameras found by the last listing: model and port.
    std::vector<std::pair<std::string, std::string>> found;

    // The watchdog of a network camera: its address and ports, and the
    // operation it watches (armed until the operation returns).
    in_addr_t peer = 0;
    std::vector<uint16_t> peerPorts;
    std::thread watchdog;
    std::mutex watchMutex;
    std::condition_variable watchChanged;
    bool armed = false;
    bool quitting = false;
    bool cutOff = false; // the watchdog cut the connections of this operation

    // The kept session (see the top of this file). Everything below is
    // guarded by sessionMutex, which an operation holds from start to end.
    std::mutex sessionMutex;
    std::condition_variable sessionUsed; // wakes the idle closer
    Camera *session = nullptr;
    std::string sessionModel, sessionPort;
    bool sessionFailed = false; // a failure in the running operation ends the session
    std::chrono::steady_clock::time_point lastUse;
    std::thread idleCloser;
    bool closing = false; // the module object is being closed
    // The thread that may call the host back now: the host's, during an
    // operation; none while the idle closer works.
    std::atomic<std::thread::id> hostThread{};
};

struct PxCamCamera {
    PxCamModule *module = nullptr;
    // The camera the host opened, by libgphoto2's model and port; its session
    // is the module's.
    std::string model, port;
    Camera *camera = nullptr; // the session, during an operation on this camera
    std::vector<unsigned char> photo;
};

namespace {

// Whether the calling thread may call the host back now.
bool hostReachable(const PxCamModule *module)
{
    return module->host && module->hostThread.load() == std::this_thread::get_id();
}

void say(const PxCamModule *module, const std::string &line)
{
    if (hostReachable(module) && module->host->log)
        module->host->log(module->host->context, ("gphoto2 camera: " + line).c_str());
}

int fail(PxCamModule *module, int code, const std::string &why)
{
    module->error = why;
    if (!module->lastMessage.empty())
        module->error += " (" + module->lastMessage + ")";
    say(module, module->error);
    module->lastMessage.clear();
    return code;
}

// Failures that are the camera's clean answer "there is no such thing"; the
// exchange with the camera is in step after them, so the session stays.
bool keepsSession(int result)
{
    return result == GP_ERROR_NOT_SUPPORTED || result == GP_ERROR_BAD_PARAMETERS;
}

bool connectionsDropped(const PxCamModule *module);

// A libgphoto2 result as a module result.
int check(PxCamModule *module, int result, const std::string &what)
{
    if (result >= GP_OK)
        return PXCAM_OK;
    if (!keepsSession(result))
        module->sessionFailed = true;
    int code = PXCAM_ERROR;
    bool cutOff = false;
    {
        std::lock_guard<std::mutex> lock(module->watchMutex);
        cutOff = module->cutOff;
    }
    if (cutOff) {
        module->sessionFailed = true;
        return fail(module, PXCAM_TIMEOUT,
                    what + ": the camera did not finish within " +
                        std::to_string(module->timeoutMs) + " ms; its connection was cut");
    }
    // libgphoto2 also says "not supported" when the camera broke off
    // meanwhile; a network camera's connection tells.
    if (keepsSession(result) && module->session && module->watchdog.joinable() &&
        connectionsDropped(module)) {
        module->sessionFailed = true;
        return fail(module, PXCAM_NO_CAMERA, what + ": the camera closed its connection");
    }
    if (result == GP_ERROR_CANCEL || result == GP_ERROR_TIMEOUT)
        code = PXCAM_TIMEOUT;
    else if (result == GP_ERROR_MODEL_NOT_FOUND || result == GP_ERROR_IO_USB_FIND ||
             result == GP_ERROR_IO_USB_CLAIM || result == GP_ERROR_IO)
        code = PXCAM_NO_CAMERA;
    else if (result == GP_ERROR_NOT_SUPPORTED || result == GP_ERROR_BAD_PARAMETERS)
        code = PXCAM_UNSUPPORTED;
    return fail(module, code, what + ": " + gp_result_as_string(result));
}

// Whether socket is connected to the network camera (its address and one of
// its ports).
bool connectedToCamera(const PxCamModule *module, int socket)
{
    struct stat info {};
    if (::fstat(socket, &info) != 0 || !S_ISSOCK(info.st_mode))
        return false;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || peer.sin_addr.s_addr != module->peer)
        return false;
    const std::vector<uint16_t> &ports = module->peerPorts;
    return std::find(ports.begin(), ports.end(), ntohs(peer.sin_port)) != ports.end();
}

// Calls act with a descriptor of every socket of this process that is
// connected to the network camera.
//
// The driver's thread may close a socket while this runs, and its number may
// then be taken by another connection at once. So each descriptor is first
// duplicated: the copy holds on to one socket, and the check and act both
// work on that socket, whatever the number comes to mean meanwhile.
template <typename Act> void forEachCameraSocket(const PxCamModule *module, Act act)
{
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return;
    while (dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd < 0 || fd == ::dirfd(fds))
            continue;
        const int held = ::fcntl(int(fd), F_DUPFD_CLOEXEC, 0);
        if (held < 0)
            continue; // closed meanwhile
        if (connectedToCamera(module, held))
            act(held);
        ::close(held);
    }
    ::closedir(fds);
}

// Shuts down this process's connections to the network camera, so that the
// driver's reads and writes on them end at once. The driver still owns and
// closes the sockets; a socket it closed after the copy was made is still
// the camera's, and shutting it down harms nobody. True when there was one.
bool cutCameraConnections(const PxCamModule *module)
{
    bool cut = false;
    forEachCameraSocket(module, [&cut](int socket) {
        ::shutdown(socket, SHUT_RDWR);
        cut = true;
    });
    return cut;
}

// Whether a network camera has closed one of the session's connections (it
// went away, was switched off, or dropped the session), or the driver has
// given one up: a PTP/IP session holds two, commands and events. Called
// when no request of the driver is in flight on them; what the camera sent
// meanwhile stays unread.
bool connectionsDropped(const PxCamModule *module)
{
    int found = 0;
    bool dropped = false;
    forEachCameraSocket(module, [&](int socket) {
        ++found;
        pollfd p{socket, short(POLLIN | POLLRDHUP), 0};
        if (::poll(&p, 1, 0) <= 0)
            return;
        if (p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) {
            dropped = true;
        } else if (p.revents & POLLIN) {
            char byte = 0;
            ssize_t n = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                dropped = true;
        }
    });
    return dropped || found < 2;
}

void watch(PxCamModule *module)
{
    std::unique_lock<std::mutex> lock(module->watchMutex);
    while (!module->quitting) {
        if (!module->armed) {
            module->watchChanged.wait(lock);
            continue;
        }
        const auto deadline = module->deadline;
        module->watchChanged.wait_until(lock, deadline);
        if (module->armed && module->deadline == deadline &&
            std::chrono::steady_clock::now() >= deadline) {
            module->armed = false;
            module->cutOff = cutCameraConnections(module);
        }
    }
}

// The address of a network camera's port "ptpip:HOST[:PORT[:EVENTPORT]]";
// false for another port.
bool networkPeer(const std::string &port, in_addr_t *address, std::vector<uint16_t> *ports)
{
    if (port.rfind("ptpip:", 0) != 0)
        return false;
    std::string rest = port.substr(6);
    std::string host = rest.substr(0, rest.find(':'));
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) != 1)
        return false;
    *address = parsed.s_addr;
    ports->clear();
    for (size_t colon = rest.find(':'); colon != std::string::npos;
         colon = rest.find(':', colon + 1))
        ports->push_back(uint16_t(std::strtoul(rest.c_str() + colon + 1, nullptr, 10)));
    if (ports->empty())
        ports->push_back(15740);
    return true;
}

// One bounded stretch of libgphoto2 work: its time limit (the cancel
// function's and the watchdog's) from construction until it ends, with
// SIGPIPE held back. hostThread: the calling thread may call the host back
// meanwhile (an operation of the host; not the idle closer).
class Operation {
public:
    Operation(PxCamModule *module, int limitMs, bool hostThread) : module_(module)
    {
        std::lock_guard<std::mutex> lock(module->watchMutex);
        module->deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        module->lastMessage.clear();
        module->cutOff = false;
        module->armed = module->watchdog.joinable();
        module->hostThread = hostThread ? std::this_thread::get_id() : std::thread::id();
        module->watchChanged.notify_all();
    }
    ~Operation()
    {
        std::lock_guard<std::mutex> lock(module_->watchMutex);
        module_->armed = false;
        module_->hostThread = std::thread::id();
        module_->watchChanged.notify_all();
    }
    Operation(const Operation &) = delete;
    Operation &operator=(const Operation &) = delete;

private:
    PxCamModule *module_;
    crutil::SigpipeHeld sigpipeHeld_;
};

GPContextFeedback cancelWhenLate(GPContext *, void *data)
{
    auto *module = static_cast<PxCamModule *>(data);
    return std::chrono::steady_clock::now() > module->deadline ? GP_CONTEXT_FEEDBACK_CANCEL
                                                               : GP_CONTEXT_FEEDBACK_OK;
}

void keepMessage(GPContext *, const char *text, void *data)
{
    auto *module = static_cast<PxCamModule *>(data);
    module->lastMessage = text ? text : "";
    if (hostReachable(module) && module->host->log && text)
        module->host->log(module->host->context, (std::string("gphoto2: ") + text).c_str());
}

GPContextFeedback askOperator(GPContext *, const char *text, void *data)
{
    auto *module = static_cast<PxCamModule *>(data);
    if (!hostReachable(module) || !module->host->ask)
        return GP_CONTEXT_FEEDBACK_CANCEL;
    int answer = module->host->ask(module->host->context, PXCAM_ASK_OK_CANCEL, text ? text : "");
    return answer == PXCAM_ANSWER_OK ? GP_CONTEXT_FEEDBACK_OK : GP_CONTEXT_FEEDBACK_CANCEL;
}

bool readSettings(PxCamModule *module, const fs::path &file, std::string *why)
{
    return modulesettings::read(
        file.string(),
        [module](const std::string &key, const std::string &value) {
            long n = 0;
            in_addr_t address = 0;
            std::vector<uint16_t> ports;
            if (key == "port" && value.rfind("ptpip:", 0) == 0 &&
                !networkPeer(value, &address, &ports))
                return false; // a network camera is named by its IPv4 address
            if (key == "port" && !value.empty())
                module->port = value;
            else if (key == "model" && !value.empty())
                module->model = value;
            else if (key == "timeout_ms" && modulesettings::number(value, 1, 600000, &n))
                module->timeoutMs = int(n);
            else if (key == "idle_ms" && modulesettings::number(value, 0, 3600000, &n))
                module->idleMs = int(n);
            else
                return false;
            return true;
        },
        why);
}

// A PTP/IP camera answers command and event channel on one port; libgphoto2
// takes "ptpip:HOST:PORT" as the command port only and looks for the events
// at 15740, so the port is named twice.
std::string libgphoto2Port(const std::string &port)
{
    if (port.rfind("ptpip:", 0) != 0)
        return port;
    std::string address = port.substr(6);
    size_t colon = address.find(':');
    if (colon == std::string::npos || address.find(':', colon + 1) != std::string::npos)
        return port;
    return port + address.substr(colon);
}

// The camera the settings name, when they name one: a port with a model, or a
// network port (which no detection finds).
bool configuredCamera(const PxCamModule *module, std::string *model, std::string *port)
{
    if (module->port.empty())
        return false;
    bool network = module->port.rfind("ptpip:", 0) == 0;
    if (module->model.empty() && !network)
        return false;
    *model = module->model.empty() ? "PTP/IP Camera" : module->model;
    *port = libgphoto2Port(module->port);
    return true;
}

// ---- The session ----

// The longest a session's closing may take: the camera is told the session
// ends, and a camera that does not answer must not hold the next operation
// for long.
constexpr int kCloseLimitMs = 5000;

// Ends the session (under the session's lock). onHostThread: the caller is
// the host's thread inside an operation, and may tell the host.
void closeSession(PxCamModule *module, bool onHostThread, const std::string &why)
{
    if (!module->session)
        return;
    {
        Operation operation(module, std::min(module->timeoutMs, kCloseLimitMs), onHostThread);
        gp_camera_exit(module->session, module->context);
        gp_camera_unref(module->session);
        module->session = nullptr;
        say(module, "session with " + module->sessionModel + " at " + module->sessionPort +
                        " closed (" + why + ")");
    }
    module->sessionModel.clear();
    module->sessionPort.clear();
}

// Opens a session with the camera (under the session's lock, inside an
// operation): libgphoto2's abilities list and port list are read once for it.
int openSession(PxCamModule *module, const std::string &model, const std::string &port)
{
    Camera *camera = nullptr;
    gp_camera_new(&camera);

    CameraAbilitiesList *abilitiesList = nullptr;
    gp_abilities_list_new(&abilitiesList);
    int result = gp_abilities_list_load(abilitiesList, module->context);
    int index =
        result >= GP_OK ? gp_abilities_list_lookup_model(abilitiesList, model.c_str()) : result;
    CameraAbilities abilities;
    if (index >= GP_OK)
        result = gp_abilities_list_get_abilities(abilitiesList, index, &abilities);
    else
        result = index;
    gp_abilities_list_free(abilitiesList);
    if (result >= GP_OK)
        result = gp_camera_set_abilities(camera, abilities);

    if (result >= GP_OK) {
        GPPortInfoList *ports = nullptr;
        gp_port_info_list_new(&ports);
        result = gp_port_info_list_load(ports);
        int p = result >= GP_OK ? gp_port_info_list_lookup_path(ports, port.c_str()) : result;
        GPPortInfo info;
        if (p >= GP_OK)
            result = gp_port_info_list_get_info(ports, p, &info);
        else
            result = p;
        if (result >= GP_OK)
            result = gp_camera_set_port_info(camera, info);
        gp_port_info_list_free(ports);
    }
    if (result >= GP_OK)
        result = gp_camera_init(camera, module->context);
    if (result < GP_OK) {
        gp_camera_unref(camera);
        return check(module, result, "opening " + model + " at " + port);
    }
    module->session = camera;
    module->sessionModel = model;
    module->sessionPort = port;
    say(module, "session with " + model + " at " + port + " opened");
    return PXCAM_OK;
}

// One operation of the host: holds the session's lock from start to end,
// runs within the operation's time limit, and ends the session when anything
// failed on it.
class Call {
public:
    explicit Call(PxCamModule *module) : module_(module), lock_(module->sessionMutex)
    {
        module->sessionFailed = false;
        operation_.emplace(module, module->timeoutMs, true);
    }
    ~Call()
    {
        operation_.reset();
        if (module_->sessionFailed)
            closeSession(module_, true, "after a failure");
        module_->lastUse = std::chrono::steady_clock::now();
        module_->sessionUsed.notify_all();
    }
    Call(const Call &) = delete;
    Call &operator=(const Call &) = delete;

    // The session with the host's camera in camera->camera: the kept one when
    // it is for that camera and still connected, otherwise a fresh one.
    int session(PxCamCamera *camera)
    {
        camera->camera = nullptr;
        std::string why;
        if (module_->session &&
            (module_->sessionModel != camera->model || module_->sessionPort != camera->port))
            why = "another camera is opened";
        else if (module_->session && module_->watchdog.joinable() && connectionsDropped(module_))
            why = "the camera closed its connection";
        if (!why.empty()) {
            operation_.reset();
            closeSession(module_, true, why);
            operation_.emplace(module_, module_->timeoutMs, true);
        }
        if (!module_->session) {
            int result = openSession(module_, camera->model, camera->port);
            if (result != PXCAM_OK)
                return result;
        }
        camera->camera = module_->session;
        return PXCAM_OK;
    }

private:
    PxCamModule *module_;
    std::unique_lock<std::mutex> lock_;
    std::optional<Operation> operation_;
};

// The idle closer: ends a session no operation has used for idle_ms.
void closeWhenIdle(PxCamModule *module)
{
    std::unique_lock<std::mutex> lock(module->sessionMutex);
    while (!module->closing) {
        if (!module->session) {
            module->sessionUsed.wait(lock);
            continue;
        }
        const auto due = module->lastUse + std::chrono::milliseconds(module->idleMs);
        if (std::chrono::steady_clock::now() < due) {
            module->sessionUsed.wait_until(lock, due);
            continue;
        }
        closeSession(module, false, "idle");
    }
}

// Module objects not yet closed: a host that unloads the module without
// closing them still has their sessions and threads ended before the code
// goes away.
std::mutex g_openModulesMutex;
std::set<PxCamModule *> g_openModules;

// ---- The camera's configuration ----

// Names of a setting across camera makes, the first the camera has wins.
const std::vector<const char *> &settingNames(int list)
{
    static const std::vector<const char *> shutter = {"shutterspeed", "shutterspeed2"};
    static const std::vector<const char *> aperture = {"f-number", "aperture"};
    static const std::vector<const char *> afs = {"afspriority", "afs-priority"};
    static const std::vector<const char *> afc = {"afcpriority", "afc-priority"};
    static const std::vector<const char *> focus = {"focusmode", "focusmode2"};
    static const std::vector<const char *> none;
    switch (list) {
    case PXCAM_LIST_SHUTTER:
        return shutter;
    case PXCAM_LIST_APERTURE:
        return aperture;
    case PXCAM_LIST_AFS_PRIORITY:
        return afs;
    case PXCAM_LIST_AFC_PRIORITY:
        return afc;
    case 0:
        return focus;
    default:
        return none;
    }
}

// The camera's widget of a choice setting; *name the name it has.
int findChoice(PxCamCamera *camera, const std::vector<const char *> &names, CameraWidget **widget,
               const char **name)
{
    PxCamModule *module = camera->module;
    for (const char *candidate : names) {
        CameraWidget *found = nullptr;
        int result = gp_camera_get_single_config(camera->camera, candidate, &found, module->context);
        if (result < GP_OK && !keepsSession(result))
            return check(module, result, std::string("reading the setting ") + candidate);
        if (result < GP_OK)
            continue; // the camera has no setting of this name
        CameraWidgetType type;
        gp_widget_get_type(found, &type);
        if (type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
            *widget = found;
            *name = candidate;
            return PXCAM_OK;
        }
        gp_widget_free(found);
    }
    // libgphoto2 also answers "no such setting" when the camera broke off
    // while the setting was read; a network camera's connection tells.
    if (module->watchdog.joinable() && connectionsDropped(module)) {
        module->sessionFailed = true;
        return fail(module, PXCAM_NO_CAMERA,
                    std::string("reading the setting ") + names.front() +
                        ": the camera closed its connection");
    }
    return fail(module, PXCAM_UNSUPPORTED,
                std::string("the camera has no setting ") + names.front());
}

std::vector<std::string> choicesOf(CameraWidget *widget)
{
    std::vector<std::string> choices;
    int count = gp_widget_count_choices(widget);
    for (int i = 0; i < count; ++i) {
        const char *choice = nullptr;
        if (gp_widget_get_choice(widget, i, &choice) >= GP_OK && choice)
            choices.push_back(choice);
    }
    return choices;
}

int setChoice(PxCamCamera *camera, CameraWidget *widget, const char *name, const std::string &value)
{
    PxCamModule *module = camera->module;
    int result = gp_widget_set_value(widget, value.c_str());
    if (result >= GP_OK)
        result = gp_camera_set_single_config(camera->camera, name, widget, module->context);
    return check(module, result, std::string("setting ") + name + " to " + value);
}

// ---- Operations ----

PxCamModule *moduleOpen(const char *modulePath, const PxCamHost *host, const char **error)
{
    static std::string reason;
    auto module = std::make_unique<PxCamModule>();
    module->host = host;
    fs::path path = modulePath ? fs::path(modulePath) : fs::path();
    if (!readSettings(module.get(), path.parent_path() / "gphoto2cam.cfg", &reason)) {
        *error = reason.c_str();
        return nullptr;
    }
    module->context = gp_context_new();
    if (!module->context) {
        *error = "libgphoto2 cannot make a context";
        return nullptr;
    }
    gp_context_set_cancel_func(module->context, cancelWhenLate, module.get());
    gp_context_set_error_func(module->context, keepMessage, module.get());
    gp_context_set_message_func(module->context, keepMessage, module.get());
    gp_context_set_question_func(module->context, askOperator, module.get());
    if (networkPeer(libgphoto2Port(module->port), &module->peer, &module->peerPorts)) {
        PxCamModule *watched = module.get();
        module->watchdog = std::thread([watched] { watch(watched); });
    }
    PxCamModule *opened = module.get();
    module->idleCloser = std::thread([opened] { closeWhenIdle(opened); });
    std::lock_guard<std::mutex> lock(g_openModulesMutex);
    g_openModules.insert(opened);
    return module.release();
}

void moduleClose(PxCamModule *module)
{
    if (!module)
        return;
    {
        std::lock_guard<std::mutex> lock(g_openModulesMutex);
        g_openModules.erase(module);
    }
    {
        std::lock_guard<std::mutex> lock(module->sessionMutex);
        module->closing = true;
    }
    module->sessionUsed.notify_all();
    if (module->idleCloser.joinable())
        module->idleCloser.join();
    {
        std::lock_guard<std::mutex> lock(module->sessionMutex);
        closeSession(module, true, "the camera module is closed");
    }
    if (module->watchdog.joinable()) {
        {
            std::lock_guard<std::mutex> lock(module->watchMutex);
            module->quitting = true;
        }
        module->watchChanged.notify_all();
        module->watchdog.join();
    }
    if (module->context)
        gp_context_unref(module->context);
    delete module;
}

// Closes what a host left open when the module is unloaded.
struct CloseLeftModules {
    ~CloseLeftModules()
    {
        std::vector<PxCamModule *> left;
        {
            std::lock_guard<std::mutex> lock(g_openModulesMutex);
            left.assign(g_openModules.begin(), g_openModules.end());
        }
        for (PxCamModule *module : left) {
            module->host = nullptr; // the host may be gone
            moduleClose(module);
        }
    }
} g_closeLeftModules;

const char *lastError(PxCamModule *module)
{
    return module ? module->error.c_str() : "";
}

int listCameras(PxCamModule *module, uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    *count = 0;
    module->found.clear();
    std::string model, port;
    if (configuredCamera(module, &model, &port)) {
        module->found.emplace_back(model, port);
        if (capacity > 0)
            ids[0] = 1;
        *count = 1;
        return PXCAM_OK;
    }
    Call call(module);
    CameraList *list = nullptr;
    gp_list_new(&list);
    int result = gp_camera_autodetect(list, module->context);
    if (result < GP_OK) {
        gp_list_free(list);
        return check(module, result, "looking for cameras");
    }
    for (int i = 0; i < gp_list_count(list); ++i) {
        const char *model = nullptr, *port = nullptr;
        gp_list_get_name(list, i, &model);
        gp_list_get_value(list, i, &port);
        if (!model || !port || (!module->port.empty() && module->port != port))
            continue;
        module->found.emplace_back(model, port);
    }
    gp_list_free(list);
    for (uint32_t i = 0; i < module->found.size() && i < capacity; ++i)
        ids[i] = i + 1;
    *count = uint32_t(module->found.size());
    return PXCAM_OK;
}

int openCamera(PxCamModule *module, uint32_t id, PxCamCamera **opened)
{
    Call call(module);
    if (id < 1 || id > module->found.size())
        return fail(module, PXCAM_NO_CAMERA, "no camera with id " + std::to_string(id));
    auto camera = std::make_unique<PxCamCamera>();
    camera->module = module;
    std::tie(camera->model, camera->port) = module->found[id - 1];
    if (int result = call.session(camera.get()); result != PXCAM_OK)
        return result;
    *opened = camera.release();
    return PXCAM_OK;
}

// The session stays for the next operation; the idle closer ends it.
void closeCamera(PxCamCamera *camera)
{
    if (!camera)
        return;
    {
        std::lock_guard<std::mutex> lock(camera->module->sessionMutex);
        camera->module->lastUse = std::chrono::steady_clock::now();
    }
    camera->module->sessionUsed.notify_all();
    delete camera;
}

int getList(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink, void *context)
{
    Call call(camera->module);
    if (int result = call.session(camera); result != PXCAM_OK)
        return result;
    CameraWidget *widget = nullptr;
    const char *name = nullptr;
    int result = findChoice(camera, settingNames(list), &widget, &name);
    if (result != PXCAM_OK)
        return result;
    std::vector<std::string> choices = choicesOf(widget);
    const char *value = nullptr;
    gp_widget_get_value(widget, &value);
    auto at = std::find(choices.begin(), choices.end(), value ? value : "");
    if (current)
        *current = at == choices.end() ? UINT32_MAX : uint32_t(at - choices.begin());
    gp_widget_free(widget);
    for (const std::string &choice : choices)
        if (sink)
            sink(context, choice.c_str());
    return PXCAM_OK;
}

int selectList(PxCamCamera *camera, int list, uint32_t index)
{
    Call call(camera->module);
    if (int result = call.session(camera); result != PXCAM_OK)
        return result;
    CameraWidget *widget = nullptr;
    const char *name = nullptr;
    int result = findChoice(camera, settingNames(list), &widget, &name);
    if (result != PXCAM_OK)
        return result;
    std::vector<std::string> choices = choicesOf(widget);
    result = index < choices.size()
                 ? setChoice(camera, widget, name, choices[index])
                 : fail(camera->module, PXCAM_OUT_OF_RANGE,
                        std::string("no entry ") + std::to_string(index) + " in " + name);
    gp_widget_free(widget);
    return result;
}

int setFocusMode(PxCamCamera *camera, uint32_t mode)
{
    // The texts cameras give the four modes.
    static const std::vector<std::vector<std::string>> texts = {
        {"Manual", "MF", "Manual Focus"},
        {"AF-S", "Single-Servo AF", "One Shot"},
        {"AF-C", "Continuous-Servo AF", "AI Servo"},
        {"AF-A", "Automatic AF", "AI Focus"}};
    Call call(camera->module);
    if (mode >= texts.size())
        return fail(camera->module, PXCAM_OUT_OF_RANGE, "no focus mode " + std::to_string(mode));
    if (int result = call.session(camera); result != PXCAM_OK)
        return result;
    CameraWidget *widget = nullptr;
    const char *name = nullptr;
    int result = findChoice(camera, settingNames(0), &widget, &name);
    if (result != PXCAM_OK)
        return result;
    std::vector<std::string> choices = choicesOf(widget);
    result = fail(camera->module, PXCAM_UNSUPPORTED,
                  "the camera offers no focus mode like " + texts[mode].front());
    for (const std::string &text : texts[mode])
        if (std::find(choices.begin(), choices.end(), text) != choices.end()) {
            result = setChoice(camera, widget, name, text);
            break;
        }
    gp_widget_free(widget);
    return result;
}

// Holding the focus: manual focus keeps the lens where the autofocus left it;
// releasing goes back to single-servo autofocus.
int lockFocus(PxCamCamera *camera, int lock)
{
    return setFocusMode(camera, lock ? PXCAM_FOCUS_MANUAL : PXCAM_FOCUS_SINGLE);
}

int autofocus(PxCamCamera *camera)
{
    PxCamModule *module = camera->module;
    Call call(module);
    if (int result = call.session(camera); result != PXCAM_OK)
        return result;
    CameraWidget *widget = nullptr;
    int result =
        gp_camera_get_single_config(camera->camera, "autofocusdrive", &widget, module->context);
    if (result < GP_OK)
        return check(module, result, "the camera has no autofocus drive");
    int on = 1;
    result = gp_widget_set_value(widget, &on);
    if (result >= GP_OK)
        result =
            gp_camera_set_single_config(camera->camera, "autofocusdrive", widget, module->context);
    gp_widget_free(widget);
    return check(module, result, "autofocus");
}

uint32_t fileTypeOf(const std::string &name)
{
    std::string extension = fs::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (extension == ".jpg" || extension == ".jpeg")
        return PXCAM_FILE_JPEG;
    if (extension == ".tif" || extension == ".tiff")
        return PXCAM_FILE_TIFF;
    if (extension == ".nef")
        return PXCAM_FILE_RAW;
    return 0;
}

int capture(PxCamCamera *camera, PxCamPhoto *photo)
{
    PxCamModule *module = camera->module;
    camera->photo.clear();
    *photo = PxCamPhoto{PXCAM_FILE_JPEG, nullptr, 0};
    Call call(module);
    if (int result = call.session(camera); result != PXCAM_OK)
        return result;
    CameraFilePath path;
    std::memset(&path, 0, sizeof path);
    int result = gp_camera_capture(camera->camera, GP_CAPTURE_IMAGE, &path, module->context);
    if (result < GP_OK)
        return check(module, result, "capture");
    if (path.name[0] == '\0')
        return PXCAM_OK; // released, but the camera names no image

    CameraFile *file = nullptr;
    gp_file_new(&file);
    result = gp_camera_file_get(camera->camera, path.folder, path.name, GP_FILE_TYPE_NORMAL, file,
                                module->context);
    const char *data = nullptr;
    unsigned long size = 0;
    if (result >= GP_OK)
        result = gp_file_get_data_and_size(file, &data, &size);
    if (result >= GP_OK && data && size > 0)
        camera->photo.assign(data, data + size);
    gp_file_unref(file);
    if (result < GP_OK)
        return check(module, result, std::string("download of ") + path.folder + "/" + path.name);
    // The photo is in memory: remove it from the camera's card.
    result = gp_camera_file_delete(camera->camera, path.folder, path.name, module->context);
    if (result < GP_OK) {
        if (!keepsSession(result))
            module->sessionFailed = true;
        say(module, std::string(path.name) + " stays on the card (" + gp_result_as_string(result) +
                        ")");
    }
    *photo = PxCamPhoto{fileTypeOf(path.name), camera->photo.data(), camera->photo.size()};
    return PXCAM_OK;
}

const PxCamOperations kOperations = {
    PANORYX_CAMERA_ABI_VERSION,
    sizeof(PxCamOperations),
    "libgphoto2 DSLR",
    moduleOpen,
    moduleClose,
    lastError,
    listCameras,
    openCamera,
    closeCamera,
    getList,
    selectList,
    setFocusMode,
    lockFocus,
    autofocus,
    capture,
};

} // namespace

extern "C" PANORYX_CAMERA_EXPORT const PxCamOperations *
PanoryxCameraModuleEntry(uint32_t hostAbiVersion)
{
    return hostAbiVersion == PANORYX_CAMERA_ABI_VERSION ? &kOperations : nullptr;
}
