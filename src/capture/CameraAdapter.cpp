/*
 * Loads a camera module library at run time, checks its operation table, and wraps its operations
 * in driver calls that return 1 for success and 0 for failure. A module is loaded with Load_Module
 * and then opened with Command_Open without a parent. Each camera call then goes through
 * withCamera, which opens the camera object, runs one operation and closes the camera again.
 * Captured photos are written by writePhoto under the first free eight-digit number in the photo
 * folder. The globals hold the loaded library, its table and the host callbacks that every module
 * object shares, and capture reports its outcome through g_lastphotofile and g_photowriteerror.
 */
#include "CameraAdapter.h"

#include "DeviceThread.h"
#include "DialogService.h"
#include "StepTimes.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string_view>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// Where the installation puts the camera modules, relative to the folder of
// the programs (set by the build from the install folders).
#ifndef PANORYX_MODULE_DIR_FROM_BIN
#define PANORYX_MODULE_DIR_FROM_BIN "../lib/panoryx"
#endif

// Both stay null while no module is loaded; Load_Module sets them only after every check has
// passed.
void *g_hInstModule = nullptr;
PxCamEntryPoint g_cameraEntry = nullptr;
// capture() reads these at each call, so a change takes effect from the next photo on.
std::string g_photopath = ".";
int32_t g_startindex = 0;
// Set by capture() to the written file and to any write error; both are cleared first.
std::string g_lastphotofile;
std::string g_photowriteerror;

namespace {

// The adapter's diagnostics: standard output, one message at a time.
void say(const char *format, auto... args)
{
    std::printf(format, args...);
    // Flushed at once so each message shows even when stdout is buffered, and so the progress bar,
    // which ends in a carriage return without a newline, redraws in place.
    std::fflush(stdout);
}

// The table and path of the loaded module; Command_Open hands both to the module's open.
const PxCamOperations *g_operations = nullptr;
std::string g_modulePath;

// ---- Library loading, the one platform-specific piece ----

void *openLibrary(const std::string &path)
{
#if defined(_WIN32)
    return reinterpret_cast<void *>(LoadLibraryA(path.c_str()));
#else
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

void *librarySymbol(void *library, const char *name)
{
#if defined(_WIN32)
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

void closeLibrary(void *library)
{
#if defined(_WIN32)
    FreeLibrary(static_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

// ---- What the adapter offers a module ----

void hostLog(void *, const char *line)
{
    say("%s\n", line ? line : "");
}

int hostAsk(void *, int kind, const char *text)
{
    // Unknown kinds fall back to a plain Ok dialog.
    DialogButtons buttons = DialogButtons::Ok;
    switch (kind) {
    case PXCAM_ASK_OK_CANCEL:
        buttons = DialogButtons::OkCancel;
        break;
    case PXCAM_ASK_YES_NO:
        buttons = DialogButtons::YesNo;
        break;
    case PXCAM_ASK_YES_NO_CANCEL:
        buttons = DialogButtons::YesNoCancel;
        break;
    default:
        break;
    }
    say("Camera question: %s\n", text ? text : "");
    DialogResult answer = showDialog(QString::fromUtf8(text ? text : ""), QStringLiteral("Camera"),
                                     buttons, DialogIcon::Question);
    switch (answer) {
    case DialogResult::Yes:
        return PXCAM_ANSWER_YES;
    case DialogResult::No:
        return PXCAM_ANSWER_NO;
    case DialogResult::Cancel:
        return PXCAM_ANSWER_CANCEL;
    default:
        // Any other answer, such as Ok, is reported to the module as PXCAM_ANSWER_OK.
        return PXCAM_ANSWER_OK;
    }
}

void hostProgress(void *, uint64_t done, uint64_t total)
{
    constexpr int kWidth = 20;
    // For example, done 5 of total 20 gives 5*20/20 = 5 filled marks and 25%. With total 0 the bar
    // is full and shows 100%.
    int filled = total ? int(done * kWidth / total) : kWidth;
    // A newline ends the bar once done reaches total, so later messages start on a fresh line.
    say("\r[%s%s] %3d%%%s", std::string(size_t(filled), '#').c_str(),
        std::string(size_t(kWidth - filled), ' ').c_str(), total ? int(done * 100 / total) : 100,
        done >= total ? "\n" : "");
}

// The host every module object gets: diagnostics from the start, questions
// and progress once SetProc has installed them.
PxCamHost g_host{sizeof(PxCamHost), nullptr, hostLog, nullptr, nullptr};

// The operations a version-1 module must offer; lock_focus is optional.
bool completeTable(const PxCamOperations *ops)
{
    // lock_focus is left out, so a table without it still loads, and SetLockFocus then reports the
    // operation as unsupported.
    return ops->open && ops->close && ops->last_error && ops->list_cameras && ops->open_camera &&
           ops->close_camera && ops->get_list && ops->select_list && ops->set_focus_mode &&
           ops->autofocus && ops->capture;
}

const char *lastError(const RefObj *module)
{
    // A null text from the module becomes an empty string, so callers can always print the result.
    const char *text = module->operations->last_error(module->module);
    return text ? text : "";
}

void closeCamera(RefObj *module, RefObj *camera)
{
    if (camera->camera)
        module->operations->close_camera(camera->camera);
    camera->camera = nullptr;
    // Erasing the record from the module's children destroys it, so camera must not be used after
    // this call.
    std::erase_if(module->children, [camera](const auto &child) { return child.get() == camera; });
}

// The frame of every camera operation: open the camera object, run the
// action, close the camera again. 0 when the camera cannot be opened or the
// action reports a failure.
template <typename Action>
int withCamera(RefObj *module, uint32_t id, const char *what, Action action)
{
    DeviceThread::checkNotGuiThread(what);
    if (!module || !module->module || !module->operations)
        return 0;
    StepTimer cameraTime(TimedStep::Camera); // the window waits on the camera, not on itself
    RefObj *camera = nullptr;
    // An open child with the same id is reused; otherwise a new record is opened and kept in
    // module->children until closeCamera.
    for (const auto &child : module->children)
        if (child->ownId == id)
            camera = child.get();
    if (!camera) {
        auto record = std::make_unique<RefObj>();
        InitRefObj(record.get());
        if (!Command_Open(module, record.get(), id)) {
            say("Source object can't be opened.\n");
            return 0;
        }
        camera = record.get();
        module->children.push_back(std::move(record));
        say("Source object is opened.\n");
    }
    int result = action(camera->camera);
    // PXCAM_UNSUPPORTED counts as success, leaving the setting as the camera has it. Actions that
    // need the operation map it to PXCAM_ERROR themselves, as readList and capturePhoto do.
    if (result != PXCAM_OK && result != PXCAM_UNSUPPORTED)
        say("%s failed: %s\n", what, lastError(module));
    else if (result == PXCAM_UNSUPPORTED)
        say("%s: not offered by this camera; left as it is.\n", what);
    // The camera is closed after every action, so each call opens it afresh.
    closeCamera(module, camera);
    return result == PXCAM_OK || result == PXCAM_UNSUPPORTED ? 1 : 0;
}

void appendText(void *context, const char *text)
{
    // A null text still adds an empty entry, so positions in the vector keep matching the module's
    // list indices.
    static_cast<std::vector<std::string> *>(context)->push_back(text ? text : "");
}

int readList(RefObj *module, uint32_t id, int list, const char *what, uint32_t *current,
             std::vector<std::string> *texts, uint32_t *count)
{
    return withCamera(module, id, what, [&](PxCamCamera *camera) -> int {
        std::vector<std::string> read;
        // UINT32_MAX stays as the current index if the module reports none.
        uint32_t index = UINT32_MAX;
        int result = module->operations->get_list(camera, list, &index, appendText, &read);
        if (result != PXCAM_OK)
            return result == PXCAM_UNSUPPORTED ? PXCAM_ERROR : result;
        // The outputs are written only on success, and each one only when its pointer is given.
        if (current)
            *current = index;
        if (count)
            *count = uint32_t(read.size());
        if (texts)
            *texts = std::move(read);
        return PXCAM_OK;
    });
}

// Selects entry n (1-based) when it exists; otherwise changes nothing.
int selectEntry(RefObj *module, uint32_t id, int list, const char *what, uint32_t n)
{
    return withCamera(module, id, what, [&](PxCamCamera *camera) -> int {
        std::vector<std::string> texts;
        uint32_t index = UINT32_MAX;
        int result = module->operations->get_list(camera, list, &index, appendText, &texts);
        // Unlike in readList, an unsupported list passes through unchanged, so withCamera counts
        // it as success.
        if (result != PXCAM_OK)
            return result;
        // For example, n = 3 in a list of 2 entries is logged, changes nothing, and the call still
        // returns 1.
        if (n < 1 || n > texts.size()) {
            say("%s: entry %u is not in the list of %zu; nothing changed.\n", what, n,
                texts.size());
            return int(PXCAM_OK);
        }
        // The module's index is 0-based, hence n - 1.
        return module->operations->select_list(camera, list, n - 1);
    });
}

const char *extensionOf(uint32_t fileType)
{
    switch (fileType) {
    case PXCAM_FILE_JPEG:
        return ".jpg";
    case PXCAM_FILE_TIFF:
        return ".tif";
    case PXCAM_FILE_RAW:
        return ".nef";
    case PXCAM_FILE_OTHER:
        return ".ndf";
    default:
        // Unknown file types are still written, with a .dat extension.
        return ".dat";
    }
}

// Moves the finished file from to the name to unless a file of that name is
// there: EEXIST then, and from stays.
int renameNoReplace(const fs::path &from, const fs::path &to)
{
#if defined(_WIN32)
    // Without MOVEFILE_REPLACE_EXISTING the move fails when to already exists, and that case maps
    // to EEXIST. Any other failure is reported as EIO.
    if (MoveFileExW(from.wstring().c_str(), to.wstring().c_str(), MOVEFILE_WRITE_THROUGH))
        return 0;
    const DWORD error = GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : EIO;
#else
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // EINVAL or ENOSYS mean the flag or the call is not available here. Any other errno, including
    // EEXIST for a taken name, goes back to the caller.
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without that rename: a second name for the file, then
    // the temporary one goes.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    // Reached only after link has given the photo its final name. link refuses a name that is
    // taken with EEXIST, so the fallback keeps the no-replace rule too.
    return 0;
#endif
}

// Writes the photo under the first free number from the low 16 bits of
// number on, in folder. It is written whole under a temporary name first and
// then renamed to a name that is still free, so the folder never holds a
// half-written photo and a photo that is already there (even one that
// appears meanwhile) is never overwritten. keep (if given) is asked once the
// data are written: false removes them again and nothing is stored.
PhotoCapture writePhoto(const PxCamPhoto &photo, const std::string &folder, int32_t number,
                        const std::function<bool()> &keep)
{
    PhotoCapture out;
    // result 1 means the capture itself went through. A write failure shows as an empty file and a
    // set writeError, not in result.
    out.result = 1;
    const auto nameOf = [&](uint32_t n) {
        char name[32];
        std::snprintf(name, sizeof name, "%08u%s", n, extensionOf(photo.file_type));
        return fs::path(folder) / name;
    };
    // Only the low 16 bits of number are used: 70000 & 0xFFFF = 4464, so a JPEG becomes
    // 00004464.jpg.
    const fs::path intended = nameOf(uint32_t(number) & 0xFFFFu);
    // The leading dot and the .part suffix keep the half-written file apart from finished photos,
    // for example .00004464.jpg.part.
    const fs::path temporary =
        fs::path(folder) / ("." + intended.filename().string() + ".part");
    const auto cannotWrite = [&out](const fs::path &file, int error) {
        out.writeError = file.string() + " (" + std::strerror(error) + ")";
        say("The photo cannot be written to %s.\n", out.writeError.c_str());
        return out;
    };
    // errno is reset before each step so that a stale value is never reported. EIO is used when
    // the failing call set no errno.
    errno = 0;
    std::FILE *file = std::fopen(temporary.string().c_str(), "wb");
    if (!file)
        return cannotWrite(intended, errno ? errno : EIO);
    errno = 0;
    bool ok = std::fwrite(photo.data, 1, size_t(photo.size), file) == size_t(photo.size) &&
              std::fflush(file) == 0;
    // errno is taken before fclose, which may change it; fclose's own error is used only when the
    // write left none.
    int error = errno;
    if (std::fclose(file) != 0) {
        ok = false;
        error = error ? error : errno;
    }
    std::error_code ec;
    if (!ok) {
        fs::remove(temporary, ec);
        return cannotWrite(intended, error ? error : EIO);
    }
    // keep is asked only after all data are on disk and before a final name is taken, so a dropped
    // photo never appears under a photo name. The result then has neither a file nor a writeError.
    if (keep && !keep()) {
        fs::remove(temporary, ec);
        say("The photo was dropped: its capture was given up.\n");
        return out;
    }
    constexpr uint32_t kMaxTries = 100000;
    uint32_t free = uint32_t(number) & 0xFFFFu;
    // The search counts upward from the start number without wrapping: with 00004464 and 00004465
    // taken, the photo becomes 00004466. A name that another writer takes meanwhile also yields
    // EEXIST, and the next number is tried.
    for (uint32_t tries = 0; tries < kMaxTries; ++tries, ++free) {
        const fs::path target = nameOf(free);
        const int renamed = renameNoReplace(temporary, target);
        if (renamed == EEXIST)
            continue;
        // Any other rename error ends the search, and the temporary file is removed so nothing is
        // left behind.
        if (renamed != 0) {
            fs::remove(temporary, ec);
            return cannotWrite(target, renamed);
        }
        out.file = target.string();
        return out;
    }
    // All 100000 numbers from the start on were taken.
    fs::remove(temporary, ec);
    out.writeError = "no free photo number in " + folder;
    say("No free photo number in %s.\n", folder.c_str());
    return out;
}

} // namespace

// ---- Module ----

int searchModuleIn(std::string &path, const std::string &model,
                   const std::vector<std::string> &folders)
{
    // Returns 0 without looking when getCamModulePath knows no module for model.
    std::string relative;
    if (!getCamModulePath(model, relative))
        return 0;
    for (const std::string &folder : folders) {
        // An empty folder is skipped, such as the one Search_Module passes when the working folder
        // cannot be read.
        if (folder.empty())
            continue;
        // The parts are joined by plain concatenation, so any separator has to come from relative.
        // The first folder that holds the file wins.
        std::string candidate = folder + relative;
        std::error_code ec;
        if (fs::exists(candidate, ec)) {
            path = candidate;
            return 1;
        }
    }
    return 0;
}

std::string installedModuleFolder()
{
#if defined(_WIN32)
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(std::size(buffer)));
    // A length equal to the buffer size means the path was cut off, so no folder is returned.
    if (length == 0 || length >= std::size(buffer))
        return {};
    fs::path program(std::wstring(buffer, length));
#else
    std::error_code ec;
    fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
#endif
    // For example, /opt/app/bin/console with the default setting gives /opt/app/lib/panoryx.
    return (program.parent_path() / PANORYX_MODULE_DIR_FROM_BIN).lexically_normal().string();
}

int Search_Module(std::string &path, const std::string &model)
{
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    // The working folder is searched before the installation's module folder.
    return searchModuleIn(path, model,
                          {ec ? std::string() : cwd.string(), installedModuleFolder()});
}

int Load_Module(const std::string &path)
{
    DeviceThread::checkNotGuiThread("camera module: load");
    // A loaded module is unloaded before the new one is tried, so a failed load leaves no module
    // loaded.
    if (g_hInstModule)
        Unload_Module();
    void *library = openLibrary(path);
    if (!library) {
        say("\"%s\" cannot be opened.\n", path.c_str());
#if !defined(_WIN32)
        if (const char *why = dlerror())
            say("%s\n", why);
#endif
        return 0;
    }
    auto entry =
        reinterpret_cast<PxCamEntryPoint>(librarySymbol(library, PANORYX_CAMERA_ENTRY_POINT));
    if (!entry) {
        say("%s cannot be found.\n", PANORYX_CAMERA_ENTRY_POINT);
        closeLibrary(library);
        return 0;
    }
    // The module is asked for the interface version this program was built against, and it must
    // answer with exactly that version.
    const PxCamOperations *ops = entry(PANORYX_CAMERA_ABI_VERSION);
    if (!ops || ops->abi_version != PANORYX_CAMERA_ABI_VERSION) {
        if (ops)
            say("\"%s\" is a camera module of interface version %u; this console needs version "
                "%u.\n",
                path.c_str(), ops->abi_version, PANORYX_CAMERA_ABI_VERSION);
        else
            say("\"%s\" does not offer camera module interface version %u.\n", path.c_str(),
                PANORYX_CAMERA_ABI_VERSION);
        closeLibrary(library);
        return 0;
    }
    // A table smaller than this program's struct could lack fields that are read later, so it is
    // refused along with an incomplete one.
    if (ops->size < sizeof(PxCamOperations) || !completeTable(ops)) {
        say("\"%s\" offers an incomplete table of camera operations.\n", path.c_str());
        closeLibrary(library);
        return 0;
    }
    // No global changes until all the checks have passed.
    g_hInstModule = library;
    g_cameraEntry = entry;
    g_operations = ops;
    g_modulePath = path;
    return 1;
}

void Unload_Module()
{
    // Calling with nothing loaded skips the thread check and only clears the globals.
    if (g_hInstModule)
        DeviceThread::checkNotGuiThread("camera module: unload");
    if (g_hInstModule)
        closeLibrary(g_hInstModule);
    g_hInstModule = nullptr;
    g_cameraEntry = nullptr;
    g_operations = nullptr;
    g_modulePath.clear();
}

// ---- Driver objects ----

int InitRefObj(RefObj *record)
{
    if (!record)
        return 0;
    *record = RefObj();
    return 1;
}

int Command_Open(RefObj *parent, RefObj *object, uint32_t id)
{
    DeviceThread::checkNotGuiThread(parent ? "camera module: open camera"
                                           : "camera module: open");
    if (!object)
        return 0;
    // Without a parent, the module itself is opened with the shared g_host. With a parent, camera
    // id is opened within the parent's module.
    if (!parent) {
        if (!g_operations)
            return 0;
        const char *error = nullptr;
        PxCamModule *module = g_operations->open(g_modulePath.c_str(), &g_host, &error);
        if (!module) {
            say("The camera module cannot be opened: %s\n", error ? error : "no reason given");
            return 0;
        }
        object->module = module;
        object->operations = g_operations;
        object->ownId = 0x8000;
        return 1;
    }
    if (!parent->module || !parent->operations)
        return 0;
    PxCamCamera *camera = nullptr;
    int result = parent->operations->open_camera(parent->module, id, &camera);
    if (result != PXCAM_OK || !camera) {
        say("Camera %u cannot be opened: %s\n", id, lastError(parent));
        return 0;
    }
    object->camera = camera;
    object->operations = parent->operations;
    object->ownId = id;
    // The camera record points back to its module, but it is owned by whoever holds it; withCamera
    // keeps it in module->children.
    object->parent = parent;
    return 1;
}

int EnumCapabilities(RefObj *record, uint32_t *count)
{
    if (!record || !record->operations)
        return 0;
    const PxCamOperations *ops = record->operations;
    // For a table accepted by completeTable this counts 7, or 8 when lock_focus is offered.
    const void *offered[] = {
        reinterpret_cast<const void *>(ops->list_cameras),
        reinterpret_cast<const void *>(ops->open_camera),
        reinterpret_cast<const void *>(ops->get_list),
        reinterpret_cast<const void *>(ops->select_list),
        reinterpret_cast<const void *>(ops->set_focus_mode),
        reinterpret_cast<const void *>(ops->lock_focus),
        reinterpret_cast<const void *>(ops->autofocus),
        reinterpret_cast<const void *>(ops->capture),
    };
    uint32_t n = 0;
    for (const void *operation : offered)
        n += operation ? 1 : 0;
    record->capabilityCount = n;
    if (count)
        *count = n;
    return 1;
}

int SetProc(RefObj *record)
{
    if (!record || !record->module || !record->operations)
        return 0;
    // These go into the one host every module object shares, so questions and progress start for
    // all of them. Close_Module removes them again.
    g_host.ask = hostAsk;
    g_host.progress = hostProgress;
    record->callbacksSet = true;
    return 1;
}

int SelectSource(RefObj *module, uint32_t n, uint32_t *id)
{
    DeviceThread::checkNotGuiThread("camera module: list cameras");
    if (!module || !module->module || !module->operations)
        return 0;
    // At most 64 cameras are taken; a larger count from the module is cut to 64.
    uint32_t ids[64] = {};
    uint32_t count = 0;
    int result = module->operations->list_cameras(module->module, ids, 64, &count);
    if (result != PXCAM_OK) {
        say("The cameras cannot be listed: %s\n", lastError(module));
        return 0;
    }
    count = std::min<uint32_t>(count, 64);
    // Having no camera is not an error: 1 is returned and *id is left as it was. The same happens
    // for an n outside 1..count.
    if (count == 0) {
        say("No camera is attached.\n");
        return 1;
    }
    if (n >= 1 && n <= count && id)
        *id = ids[n - 1];
    return 1;
}

int Close_Module(RefObj *module)
{
    DeviceThread::checkNotGuiThread("camera module: close");
    if (!module || !module->operations)
        return 0;
    // closeCamera erases the child it closes, so taking the last one each time empties the list.
    while (!module->children.empty())
        closeCamera(module, module->children.back().get());
    if (module->module)
        module->operations->close(module->module);
    module->module = nullptr;
    // Questions and progress stay off until SetProc is called again.
    g_host.ask = nullptr;
    g_host.progress = nullptr;
    return 1;
}

// ---- Camera operations ----

int GetShutterSpeed(RefObj *module, uint32_t id, uint32_t *current, std::vector<std::string> *texts,
                    uint32_t *count)
{
    return readList(module, id, PXCAM_LIST_SHUTTER, "Reading the shutter speeds", current, texts,
                    count);
}

int GetAperture(RefObj *module, uint32_t id, uint32_t *current, std::vector<std::string> *texts,
                uint32_t *count)
{
    return readList(module, id, PXCAM_LIST_APERTURE, "Reading the apertures", current, texts,
                    count);
}

int SetShutterSpeed(RefObj *module, uint32_t id, uint32_t n)
{
    return selectEntry(module, id, PXCAM_LIST_SHUTTER, "Setting the shutter speed", n);
}

int SetAperture(RefObj *module, uint32_t id, uint32_t n)
{
    return selectEntry(module, id, PXCAM_LIST_APERTURE, "Setting the aperture", n);
}

int SetAFcPriority(RefObj *module, uint32_t id, uint32_t n)
{
    return selectEntry(module, id, PXCAM_LIST_AFC_PRIORITY, "Setting the AF-C priority", n);
}

int SetAFsPriority(RefObj *module, uint32_t id, uint32_t n)
{
    return selectEntry(module, id, PXCAM_LIST_AFS_PRIORITY, "Setting the AF-S priority", n);
}

int SetFocusMode(RefObj *module, uint32_t id, uint32_t value)
{
    return withCamera(module, id, "Setting the focus mode", [&](PxCamCamera *camera) -> int {
        return module->operations->set_focus_mode(camera, value);
    });
}

int SetLockFocus(RefObj *module, uint32_t id, uint32_t value)
{
    return withCamera(module, id, "Holding the focus", [&](PxCamCamera *camera) -> int {
        // A module without lock_focus is reported as unsupported, which withCamera counts as
        // success.
        if (!module->operations->lock_focus)
            return int(PXCAM_UNSUPPORTED);
        return module->operations->lock_focus(camera, value != 0 ? 1 : 0);
    });
}

int focus(RefObj *module, uint32_t id)
{
    return withCamera(module, id, "Autofocus", [&](PxCamCamera *camera) -> int {
        return module->operations->autofocus(camera);
    });
}

PhotoCapture capturePhoto(RefObj *module, uint32_t id, const std::string &folder, int32_t number,
                          const std::function<bool()> &keep)
{
    PhotoCapture out;
    // The right side of = is evaluated first, so out.result is stored after the lambda has run.
    // The camera result therefore replaces the result 1 that writePhoto set.
    out.result = withCamera(module, id, "Capture", [&](PxCamCamera *camera) -> int {
        PxCamPhoto photo{};
        int result = module->operations->capture(camera, &photo);
        // Unlike a setting, a capture that is not offered counts as a failure.
        if (result == PXCAM_UNSUPPORTED)
            return int(PXCAM_ERROR);
        if (result != PXCAM_OK)
            return result;
        // The capture still returns 1, but out holds no file, so the caller sees neither a photo
        // nor a write error.
        if (!photo.data || photo.size == 0) {
            say("The camera took the picture, but no image arrived.\n");
            return int(PXCAM_OK);
        }
        out = writePhoto(photo, folder, number, keep);
        if (!out.file.empty())
            say("Photo written to %s (%llu bytes).\n", out.file.c_str(),
                static_cast<unsigned long long>(photo.size));
        return int(PXCAM_OK);
    });
    return out;
}

int capture(RefObj *module, uint32_t id)
{
    // Cleared first so that a failed capture leaves no values from the previous photo.
    g_lastphotofile.clear();
    g_photowriteerror.clear();
    // Writes into g_photopath from g_startindex on, without a keep check.
    const PhotoCapture photo = capturePhoto(module, id, g_photopath, g_startindex);
    g_lastphotofile = photo.file;
    g_photowriteerror = photo.writeError;
    return photo.result;
}
