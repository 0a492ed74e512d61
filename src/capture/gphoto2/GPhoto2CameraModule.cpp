// A camera driver module of the console (camera_module_abi.h) for real DSLRs
// over USB, built on libgphoto2.
//
// Settings: the file gphoto2cam.cfg beside the module file, lines
// "key = value" ('#' starts a comment), all optional:
//   port        the camera's port as libgphoto2 names it, e.g. "usb:001,004"
//               (default: every camera found)
//   timeout_ms  longest time one operation may take (default 60000)
//
// Every libgphoto2 call runs with a cancel function that stops it once the
// operation's time is up, so that a camera that stops answering ends in a
// failure, never in a hang.

#include "ModuleSettings.h"
#include "camera_module_abi.h"

#include <gphoto2/gphoto2.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

struct PxCamModule {
    const PxCamHost *host = nullptr;
    GPContext *context = nullptr;
    std::string port;
    int timeoutMs = 60000;
    std::chrono::steady_clock::time_point deadline;
    std::string lastMessage;
    std::string error;
    // The cameras found by the last listing: model and port.
    std::vector<std::pair<std::string, std::string>> found;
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
    if (result == GP_ERROR_CANCEL || result == GP_ERROR_TIMEOUT)
        code = PXCAM_TIMEOUT;
    else if (result == GP_ERROR_MODEL_NOT_FOUND || result == GP_ERROR_IO_USB_FIND ||
             result == GP_ERROR_IO_USB_CLAIM || result == GP_ERROR_IO)
        code = PXCAM_NO_CAMERA;
    else if (result == GP_ERROR_NOT_SUPPORTED || result == GP_ERROR_BAD_PARAMETERS)
        code = PXCAM_UNSUPPORTED;
    return fail(module, code, what + ": " + gp_result_as_string(result));
}

// Starts the time limit of one operation.
void startOperation(PxCamModule *module, int milliseconds = 0)
{
    module->deadline =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(milliseconds > 0 ? milliseconds : module->timeoutMs);
    module->lastMessage.clear();
}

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
            if (key == "port" && !value.empty())
                module->port = value;
            else if (key == "timeout_ms" && modulesettings::number(value, 1, 600000, &n))
                module->timeoutMs = int(n);
            else
                return false;
            return true;
        },
        why);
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
    return module.release();
}

void moduleClose(PxCamModule *module)
{
    if (module && module->context)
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
    startOperation(module);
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
    startOperation(module);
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
        startOperation(camera->module);
        gp_camera_exit(camera->camera, camera->module->context);
        gp_camera_unref(camera->camera);
    }
    delete camera;
}

int getList(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink, void *context)
{
    startOperation(camera->module);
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
    startOperation(camera->module);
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
    startOperation(camera->module);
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
    startOperation(module);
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
    startOperation(module);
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
