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
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

struct PxCamModule {
    const PxCamHost *host = nullptr;
    GPContext *context = nullptr;
    std::string port;
    std::string model;
    int timeoutMs = 60000;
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
};

struct PxCamCamera {
    PxCamModule *module = nullptr;
    Camera *camera = nullptr;
    std::vector<unsigned char> photo;
};

namespace {

int fail(PxCamModule *module, int code, const std::string &why)
{
    module->error = why;
    if (!module->lastMessage.empty())
        module->error += " (" + module->lastMessage + ")";
    if (module->host && module->host->log)
        module->host->log(module->host->context, ("gphoto2 camera: " + module->error).c_str());
    module->lastMessage.clear();
    return code;
}

// A libgphoto2 result as a module result.
int check(PxCamModule *module, int result, const std::string &what)
{
    if (result >= GP_OK)
        return PXCAM_OK;
    int code = PXCAM_ERROR;
    bool cutOff = false;
    {
        std::lock_guard<std::mutex> lock(module->watchMutex);
        cutOff = module->cutOff;
    }
    if (cutOff)
        return fail(module, PXCAM_TIMEOUT,
                    what + ": the camera did not finish within " +
                        std::to_string(module->timeoutMs) + " ms; its connection was cut");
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

// Shuts down this process's connections to the network camera, so that the
// driver's reads and writes on them end at once. The driver still owns and
// closes the sockets. True when there was one.
//
// The driver's thread may close a socket while this runs, and its number may
// then be taken by another connection at once. So each descriptor is first
// duplicated: the copy holds on to one socket, and the check and the
// shutdown both act on that socket, whatever the number comes to mean
// meanwhile. A socket closed by the driver after the copy was made is still
// the camera's; shutting it down harms nobody.
bool cutCameraConnections(const PxCamModule *module)
{
    bool cut = false;
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    while (dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        long fd = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || fd < 0 || fd == ::dirfd(fds))
            continue;
        const int held = ::fcntl(int(fd), F_DUPFD_CLOEXEC, 0);
        if (held < 0)
            continue; // closed meanwhile
        if (connectedToCamera(module, held)) {
            ::shutdown(held, SHUT_RDWR);
            cut = true;
        }
        ::close(held);
    }
    ::closedir(fds);
    return cut;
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

// One operation of the interface: its time limit (the cancel function's and
// the watchdog's) from construction until it returns, with SIGPIPE held back.
class Operation {
public:
    explicit Operation(PxCamModule *module) : module_(module)
    {
        std::lock_guard<std::mutex> lock(module->watchMutex);
        module->deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(module->timeoutMs);
        module->lastMessage.clear();
        module->cutOff = false;
        module->armed = module->watchdog.joinable();
        module->watchChanged.notify_all();
    }
    ~Operation()
    {
        std::lock_guard<std::mutex> lock(module_->watchMutex);
        module_->armed = false;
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
    if (module->host && module->host->log && text)
        module->host->log(module->host->context, (std::string("gphoto2: ") + text).c_str());
}

GPContextFeedback askOperator(GPContext *, const char *text, void *data)
{
    auto *module = static_cast<PxCamModule *>(data);
    if (!module->host || !module->host->ask)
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
        if (gp_camera_get_single_config(camera->camera, candidate, &found, module->context) < GP_OK)
            continue;
        CameraWidgetType type;
        gp_widget_get_type(found, &type);
        if (type == GP_WIDGET_RADIO || type == GP_WIDGET_MENU) {
            *widget = found;
            *name = candidate;
            return PXCAM_OK;
        }
        gp_widget_free(found);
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
    return module.release();
}

void moduleClose(PxCamModule *module)
{
    if (!module)
        return;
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
    Operation operation(module);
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
    if (id < 1 || id > module->found.size())
        return fail(module, PXCAM_NO_CAMERA, "no camera with id " + std::to_string(id));
    const auto &[model, port] = module->found[id - 1];
    Operation operation(module);
    auto camera = std::make_unique<PxCamCamera>();
    camera->module = module;
    gp_camera_new(&camera->camera);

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
        result = gp_camera_set_abilities(camera->camera, abilities);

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
            result = gp_camera_set_port_info(camera->camera, info);
        gp_port_info_list_free(ports);
    }
    if (result >= GP_OK)
        result = gp_camera_init(camera->camera, module->context);
    if (result < GP_OK) {
        gp_camera_unref(camera->camera);
        return check(module, result, "opening " + model + " at " + port);
    }
    *opened = camera.release();
    return PXCAM_OK;
}

void closeCamera(PxCamCamera *camera)
{
    if (!camera)
        return;
    if (camera->camera) {
        Operation operation(camera->module);
        gp_camera_exit(camera->camera, camera->module->context);
        gp_camera_unref(camera->camera);
    }
    delete camera;
}

int getList(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink, void *context)
{
    Operation operation(camera->module);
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
    Operation operation(camera->module);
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
    if (mode >= texts.size())
        return fail(camera->module, PXCAM_OUT_OF_RANGE, "no focus mode " + std::to_string(mode));
    Operation operation(camera->module);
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
    Operation operation(module);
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
    Operation operation(module);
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
    if (gp_camera_file_delete(camera->camera, path.folder, path.name, module->context) < GP_OK &&
        module->host && module->host->log)
        module->host->log(
            module->host->context,
            ("gphoto2 camera: " + std::string(path.name) + " stays on the card").c_str());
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
