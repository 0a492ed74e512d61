// The virtual DSLR's camera driver module: a camera module of the console
// (src/capture/camera_module_abi.h) whose camera is the camera service of
// panoryx-ppsim. It is a self-contained library: a few plain sockets and the
// model table, nothing of the console.
//
// Settings: the file virtualcam.cfg beside the module file, lines
// "key = value" ('#' starts a comment):
//   host        address of the simulator (default 127.0.0.1)
//   port        its camera port (default 60006)
//   timeout_ms  longest wait for one answer (default 30000)
//   model       the camera model it acts as (default: the model whose
//               module folder holds this file, e.g. cameras/d800 -> D800)
//   size        photo size of that model: 0 large, 1 medium, 2 small (default 0)

#include "CameraModels.h"
#include "CameraProtocol.h"
#include "ModuleSettings.h"
#include "camera_module_abi.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

// Settings shared by every camera opened from this module. error holds the latest failure text,
// which lastError hands out.
struct PxCamModule {
    const PxCamHost *host = nullptr;
    std::string address = "127.0.0.1";
    uint16_t port = 60006;
    int timeoutMs = 30000;
    std::string model;
    // Filled by getCamRes from model and size, and sent with every capture request.
    int width = 0, height = 0;
    std::string error;
};

// One open camera: its own TCP connection, and the buffer behind the photo that capture hands out.
struct PxCamCamera {
    PxCamModule *module = nullptr;
    // -1 means not connected. Exchange::broken sets it back to -1, and after that every request
    // answers PXCAM_NO_CAMERA without reconnecting.
    int fd = -1;
    std::vector<unsigned char> photo;
};

namespace {

using namespace cameraprotocol;

// Upper bounds on the counts and sizes the service announces, checked before anything is
// allocated. 512u << 20 is 512 MiB.
constexpr uint32_t kMaxCameras = 64;
constexpr uint32_t kMaxText = 4096;
constexpr uint32_t kMaxListEntries = 1024;
constexpr uint32_t kMaxPhotoBytes = 512u << 20;

// Records the reason, passes it to the host's log when one is given, and returns code so callers
// can write return fail(...).
int fail(PxCamModule *module, int code, const std::string &why)
{
    module->error = why;
    if (module->host && module->host->log)
        module->host->log(module->host->context, ("virtual camera: " + why).c_str());
    return code;
}

// Reads the settings file; false and a reason when a line is wrong.
bool readSettings(PxCamModule *module, const fs::path &file, std::string *why)
{
    // Only used to look up the resolution; 0 (large) unless the file sets it.
    int size = 0;
    // A line is accepted only for a known key with a valid value. An empty host, a port of 0, a
    // size of 3 or any unknown key makes the callback return false.
    bool ok = modulesettings::read(
        file.string(),
        [&](const std::string &key, const std::string &value) {
            long n = 0;
            if (key == "host" && !value.empty())
                module->address = value;
            else if (key == "port" && modulesettings::number(value, 1, 65535, &n))
                module->port = uint16_t(n);
            else if (key == "timeout_ms" && modulesettings::number(value, 1, 600000, &n))
                module->timeoutMs = int(n);
            else if (key == "model" && !value.empty())
                module->model = value;
            else if (key == "size" && modulesettings::number(value, 0, 2, &n))
                size = int(n);
            else
                return false;
            return true;
        },
        why);
    // This runs after the whole file is read, so a model line overrides the folder's model. It
    // also fails when neither the folder nor the file names a model that getCamRes knows.
    if (ok && !getCamRes(module->model, size, module->width, module->height)) {
        *why = file.string() + ": '" + module->model + "' is not a supported camera model";
        return false;
    }
    return ok;
}

// Clamped at 0 so that a deadline already past polls without waiting; a negative timeout would
// make poll wait forever.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return int(std::max<int64_t>(0, left.count()));
}

// Retries after EINTR with the time left recomputed, so signals never stretch the wait past the
// deadline. Any returned event counts as ready, errors included; the send or recv that follows
// then reports them.
bool waitFor(int fd, short events, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, millisecondsLeft(deadline));
        if (r > 0)
            return true;
        if (r == 0 || errno != EINTR)
            return false;
    }
}

// A non-blocking connect bounded by timeoutMs.
int connectTo(PxCamModule *module, int *fd)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(module->port);
    if (inet_pton(AF_INET, module->address.c_str(), &address.sin_addr) != 1)
        return fail(module, PXCAM_ERROR, "not an IPv4 address: " + module->address);
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return fail(module, PXCAM_ERROR, std::string("socket: ") + std::strerror(errno));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(module->timeoutMs);
    int r = ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address);
    // A pending connect is finished once the socket is writable, and SO_ERROR then holds its
    // outcome.
    if (r != 0 && errno == EINPROGRESS && waitFor(s, POLLOUT, deadline)) {
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
        r = error == 0 ? 0 : -1;
        // Sets errno so that strerror below names the real reason.
        errno = error ? error : ETIMEDOUT;
    } else if (r != 0 && errno == EINPROGRESS) {
        errno = ETIMEDOUT;
    }
    if (r != 0) {
        std::string why = std::strerror(errno);
        ::close(s);
        // Returns PXCAM_NO_CAMERA rather than PXCAM_ERROR, so that listCameras can treat an
        // unreachable simulator as no camera attached.
        return fail(module, PXCAM_NO_CAMERA,
                    "no camera at " + module->address + ":" + std::to_string(module->port) + " (" +
                        why + ")");
    }
    // Turns off Nagle's algorithm, so the short request words go out without delay.
    int one = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    *fd = s;
    return PXCAM_OK;
}

// One exchange's reads and writes on a camera connection; the first failure
// closes the connection (it is out of step) and is remembered.
class Exchange {
public:
    // The deadline is set once here, so timeoutMs bounds the whole exchange, not each read.
    explicit Exchange(PxCamCamera *camera)
        : camera_(camera), deadline_(std::chrono::steady_clock::now() +
                                     std::chrono::milliseconds(camera->module->timeoutMs))
    {
    }

    bool ok() const { return result_ == PXCAM_OK; }
    int result() const { return result_; }

    // Words go out little-endian: kCapture (7) becomes 07 00 00 00. Nothing is sent once an
    // earlier step has failed. MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE.
    void send(std::initializer_list<uint32_t> words)
    {
        std::vector<unsigned char> bytes;
        for (uint32_t w : words)
            for (int i = 0; i < 4; ++i)
                bytes.push_back((w >> (8 * i)) & 0xFF);
        size_t done = 0;
        while (ok() && done < bytes.size()) {
            if (!waitFor(camera_->fd, POLLOUT, deadline_)) {
                broken("the camera did not take the request in time", PXCAM_TIMEOUT);
                return;
            }
            ssize_t n = ::send(camera_->fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            // Poll said ready but the call would still block, or it was interrupted; the loop
            // waits and tries again.
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                broken("the connection to the camera broke", PXCAM_NO_CAMERA);
                return;
            }
            done += size_t(n);
        }
    }

    // On failure the target may be partly filled, so callers check ok() before using it.
    void read(void *target, size_t size)
    {
        auto *p = static_cast<unsigned char *>(target);
        size_t done = 0;
        while (ok() && done < size) {
            if (!waitFor(camera_->fd, POLLIN, deadline_)) {
                broken("the camera did not answer in time", PXCAM_TIMEOUT);
                return;
            }
            ssize_t n = ::recv(camera_->fd, p + done, size - done, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (n <= 0) {
                broken("the camera closed the connection", PXCAM_NO_CAMERA);
                return;
            }
            done += size_t(n);
        }
    }

    // Returns 0 after a failure, so a caller can read several words in a row and check ok() once.
    uint32_t u4()
    {
        unsigned char b[4] = {};
        read(b, 4);
        return ok() ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                          uint32_t(b[3]) << 24
                    : 0;
    }

    // A length word followed by that many bytes, at most kMaxText. The result is empty once the
    // exchange has failed.
    std::string text()
    {
        uint32_t size = u4();
        if (ok() && size > kMaxText)
            broken("the camera sent a text of " + std::to_string(size) + " bytes", PXCAM_ERROR);
        std::string text(ok() ? size : 0, '\0');
        read(text.data(), text.size());
        return text;
    }

    // A status word: kOk goes on; anything else ends the exchange with a code.
    bool status(const char *what)
    {
        uint32_t word = u4();
        if (!ok())
            return false;
        if (word == kOk)
            return true;
        // Only kOutOfRange has its own code; every other non-zero status becomes PXCAM_ERROR.
        result_ = word == kOutOfRange ? PXCAM_OUT_OF_RANGE : PXCAM_ERROR;
        fail(camera_->module, result_,
             std::string(what) + ": the camera answers status " + std::to_string(word));
        // Lets callers tell a refusal from the service apart from a broken connection; after a
        // broken connection it stays kOk.
        statusWord_ = word;
        return false;
    }
    uint32_t statusWord() const { return statusWord_; }

    // The socket must be closed: unread bytes of this answer would otherwise be taken as the start
    // of the next one.
    void broken(const std::string &why, int code)
    {
        if (camera_->fd >= 0)
            ::close(camera_->fd);
        camera_->fd = -1;
        result_ = fail(camera_->module, code, why);
    }

private:
    PxCamCamera *camera_;
    std::chrono::steady_clock::time_point deadline_;
    int result_ = PXCAM_OK;
    uint32_t statusWord_ = kOk;
};

// The ids the service lists, on a connection of its own or the camera's.
int listIds(PxCamCamera *camera, std::vector<uint32_t> *ids)
{
    // No connection means no camera, reported without a network round trip.
    if (camera->fd < 0)
        return fail(camera->module, PXCAM_NO_CAMERA, "the camera is not connected");
    Exchange x(camera);
    x.send({kListCameras});
    // If the status word was not kOk, the service refused, and that counts as zero cameras with
    // PXCAM_OK. If it is still kOk, the connection broke, and its code is returned.
    if (!x.status("listing the cameras")) // a refusal means no camera
        return x.statusWord() != kOk ? int(PXCAM_OK) : x.result();
    uint32_t count = x.u4();
    if (x.ok() && count > kMaxCameras)
        x.broken("the camera service lists " + std::to_string(count) + " cameras", PXCAM_ERROR);
    for (uint32_t i = 0; x.ok() && i < count; ++i) {
        // Each entry is an id followed by a name; the name is read only to stay in step and is
        // dropped.
        uint32_t id = x.u4();
        x.text();
        if (x.ok())
            ids->push_back(id);
    }
    return x.result();
}

// Builds a module from the folder's model and the settings file beside the module file; on
// failure, *error receives the reason.
PxCamModule *moduleOpen(const char *modulePath, const PxCamHost *host, const char **error)
{
    // One thread calls the module; the reason outlives the call.
    static std::string reason;
    auto *module = new PxCamModule;
    module->host = host;
    fs::path path = modulePath ? fs::path(modulePath) : fs::path();
    // The folder's model is looked up before the file is read, so a model line in the file
    // overrides it.
    getCamModelOfFolder(path.parent_path().filename().string(), module->model);
    if (!readSettings(module, path.parent_path() / "virtualcam.cfg", &reason)) {
        delete module;
        if (error)
            *error = reason.c_str();
        return nullptr;
    }
    if (host && host->log)
        host->log(host->context, ("virtual camera: " + module->model + " at " + module->address +
                                  ":" + std::to_string(module->port))
                                     .c_str());
    return module;
}

// Cameras keep a raw pointer to their module, so close them before this.
void moduleClose(PxCamModule *module)
{
    delete module;
}

const char *lastError(PxCamModule *module)
{
    // Returns an empty string for a null module; otherwise the text lasts until the next failure
    // replaces it.
    return module ? module->error.c_str() : "";
}

int listCameras(PxCamModule *module, uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    *count = 0;
    // A short-lived connection used only for the listing and closed right after.
    PxCamCamera probe;
    probe.module = module;
    if (connectTo(module, &probe.fd) != PXCAM_OK)
        return PXCAM_OK; // nothing to talk to: no camera attached
    std::vector<uint32_t> found;
    int result = listIds(&probe, &found);
    if (probe.fd >= 0)
        ::close(probe.fd);
    if (result != PXCAM_OK)
        return result;
    // *count is the full number found even when capacity is smaller, so the caller can see the
    // cut: with 3 found and capacity 2, ids[0] and ids[1] are filled and *count is 3.
    for (uint32_t i = 0; i < found.size() && i < capacity; ++i)
        ids[i] = found[i];
    *count = uint32_t(found.size());
    return PXCAM_OK;
}

int openCamera(PxCamModule *module, uint32_t id, PxCamCamera **camera)
{
    // The unique_ptr frees the camera on every early return; release hands it to the caller, who
    // frees it with closeCamera.
    auto opened = std::make_unique<PxCamCamera>();
    opened->module = module;
    int result = connectTo(module, &opened->fd);
    if (result != PXCAM_OK)
        return result;
    std::vector<uint32_t> ids;
    // The id is checked on the same connection that the camera then keeps.
    result = listIds(opened.get(), &ids);
    // A refusing service yields an empty list with PXCAM_OK, which ends up here as "no camera with
    // id".
    if (result == PXCAM_OK && std::find(ids.begin(), ids.end(), id) == ids.end())
        result = fail(module, PXCAM_NO_CAMERA, "no camera with id " + std::to_string(id));
    if (result != PXCAM_OK) {
        if (opened->fd >= 0)
            ::close(opened->fd);
        return result;
    }
    *camera = opened.release();
    return PXCAM_OK;
}

void closeCamera(PxCamCamera *camera)
{
    // Null is accepted.
    if (camera && camera->fd >= 0)
        ::close(camera->fd);
    delete camera;
}

int getList(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink, void *context)
{
    if (camera->fd < 0)
        return fail(camera->module, PXCAM_NO_CAMERA, "the camera is not connected");
    Exchange x(camera);
    x.send({kGetList, uint32_t(list)});
    if (!x.status("reading a list"))
        return x.result();
    uint32_t index = x.u4();
    uint32_t count = x.u4();
    if (x.ok() && count > kMaxListEntries)
        x.broken("the camera lists " + std::to_string(count) + " entries", PXCAM_ERROR);
    // The whole answer is read before the sink sees anything, so a failure partway delivers no
    // entries.
    std::vector<std::string> texts;
    for (uint32_t i = 0; x.ok() && i < count; ++i)
        texts.push_back(x.text());
    if (!x.ok())
        return x.result();
    if (current)
        *current = index < count ? index : UINT32_MAX;
    for (const std::string &text : texts)
        if (sink)
            sink(context, text.c_str());
    return PXCAM_OK;
}

// One request with a status word as its whole answer.
int simpleRequest(PxCamCamera *camera, std::initializer_list<uint32_t> words, const char *what)
{
    if (camera->fd < 0)
        return fail(camera->module, PXCAM_NO_CAMERA, "the camera is not connected");
    Exchange x(camera);
    x.send(words);
    // After a refusal, the result carries PXCAM_OUT_OF_RANGE or PXCAM_ERROR from status().
    x.status(what);
    return x.result();
}

int selectList(PxCamCamera *camera, int list, uint32_t index)
{
    return simpleRequest(camera, {kSelect, uint32_t(list), index}, "selecting a list entry");
}

int setFocusMode(PxCamCamera *camera, uint32_t mode)
{
    return simpleRequest(camera, {kFocusMode, mode}, "setting the focus mode");
}

int lockFocus(PxCamCamera *camera, int lock)
{
    return simpleRequest(camera, {kLockFocus, lock ? 1u : 0u}, "holding the focus");
}

int autofocus(PxCamCamera *camera)
{
    return simpleRequest(camera, {kAutofocus}, "autofocus");
}

int capture(PxCamCamera *camera, PxCamPhoto *photo)
{
    // Cleared first, so every failure leaves an empty photo.
    camera->photo.clear();
    *photo = PxCamPhoto{PXCAM_FILE_JPEG, nullptr, 0};
    if (camera->fd < 0)
        return fail(camera->module, PXCAM_NO_CAMERA, "the camera is not connected");
    PxCamModule *module = camera->module;
    Exchange x(camera);
    // Asks for the size of the model and size setting from the settings file.
    x.send({kCapture, uint32_t(module->width), uint32_t(module->height)});
    if (!x.status("capture"))
        return x.statusWord() == kNoImage ? PXCAM_OK : x.result();
    // Passed on to the caller as the service sends it.
    uint32_t fileType = x.u4();
    uint32_t size = x.u4();
    if (x.ok() && size > kMaxPhotoBytes)
        x.broken("the camera announces a photo of " + std::to_string(size) + " bytes", PXCAM_ERROR);
    if (!x.ok())
        return x.result();
    // Memory grows with the bytes that arrive, a piece at a time: a camera
    // that announces a large photo and sends nothing costs one piece.
    const PxCamHost *host = module->host;
    constexpr size_t kPiece = 1u << 20;
    for (size_t done = 0; x.ok() && done < size;) {
        // A 2.5 MiB photo arrives as reads of 1, 1 and 0.5 MiB; progress is reported with done at
        // 1, 2 and 2.5 MiB.
        size_t piece = std::min<size_t>(kPiece, size - done);
        camera->photo.resize(done + piece);
        x.read(camera->photo.data() + done, piece);
        done += piece;
        if (host && host->progress)
            host->progress(host->context, done, size);
    }
    if (!x.ok()) {
        camera->photo.clear();
        return x.result();
    }
    *photo = PxCamPhoto{fileType, camera->photo.data(), camera->photo.size()};
    return PXCAM_OK;
}

// Initialized by position, so the order must match the declaration of PxCamOperations. The size
// entry lets the host compare layouts.
const PxCamOperations kOperations = {
    PANORYX_CAMERA_ABI_VERSION,
    sizeof(PxCamOperations),
    "Virtual DSLR",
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
    // Any other ABI version gets null, so the host never calls a table laid out differently.
    return hostAbiVersion == PANORYX_CAMERA_ABI_VERSION ? &kOperations : nullptr;
}
