/* A camera module whose camera a test holds in its hand, set in the file
 * "controlled.cfg" beside the module:
 *
 *   photo PATH             the photo every capture delivers (a JPEG file)
 *   stall OPERATION N MS   the N-th call (1-based) of OPERATION takes MS
 *                          milliseconds; MS -1: it returns only once the file
 *                          "release" appears beside the module (at the
 *                          latest after 120 s)
 *
 * OPERATION is one of open, list_cameras, get_list, select_list,
 * set_focus_mode, lock_focus, autofocus, capture. One camera (id 5), shutter
 * speeds "1/60" and "1/30" (the second current), aperture "f/8", no AF
 * priorities. Every call is appended to "calls.log" beside the module
 * ("open", "close", the operation's name, and "NAME returned" after a stall),
 * so a test sees what reached the camera and in which order. */
#include "camera_module_abi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define MAX_STALLS 8

struct Stall {
    char operation[32];
    unsigned nth;
    long ms;
};

static struct {
    char folder[4096];
    char photo_path[4096];
    struct Stall stalls[MAX_STALLS];
    unsigned stall_count;
    unsigned calls[16];
} g_settings;

struct PxCamModule {
    const PxCamHost *host;
    unsigned char *photo;
    size_t photo_size;
    char error[256];
};

struct PxCamCamera {
    PxCamModule *module;
};

static void note(const char *line)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/calls.log", g_settings.folder);
    FILE *out = fopen(path, "a");
    if (out) {
        fprintf(out, "%s\n", line);
        fclose(out);
    }
}

static int released(void)
{
    char path[4200];
    snprintf(path, sizeof path, "%s/release", g_settings.folder);
    return access(path, F_OK) == 0;
}

static void sleep_ms(long ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

/* Counts the call of an operation (index: its slot in calls) and stalls it
 * as set. */
static void call(const char *operation, unsigned index)
{
    unsigned n = ++g_settings.calls[index];
    note(operation);
    for (unsigned i = 0; i < g_settings.stall_count; ++i) {
        const struct Stall *stall = &g_settings.stalls[i];
        if (strcmp(stall->operation, operation) != 0 || stall->nth != n)
            continue;
        if (stall->ms >= 0) {
            sleep_ms(stall->ms);
        } else {
            for (long waited = 0; waited < 120000 && !released(); waited += 10)
                sleep_ms(10);
        }
        char line[64];
        snprintf(line, sizeof line, "%s returned", operation);
        note(line);
    }
}

static void read_settings(const char *module_path)
{
    const char *slash = strrchr(module_path, '/');
    int length = slash ? (int)(slash - module_path) : 0;
    snprintf(g_settings.folder, sizeof g_settings.folder, "%.*s", length, module_path);
    char path[4200];
    snprintf(path, sizeof path, "%s/controlled.cfg", g_settings.folder);
    FILE *in = fopen(path, "r");
    if (!in)
        return;
    char line[4400];
    g_settings.stall_count = 0;
    while (fgets(line, sizeof line, in)) {
        struct Stall stall;
        if (sscanf(line, "photo %4095s", g_settings.photo_path) == 1)
            continue;
        if (sscanf(line, "stall %31s %u %ld", stall.operation, &stall.nth, &stall.ms) == 3 &&
            g_settings.stall_count < MAX_STALLS)
            g_settings.stalls[g_settings.stall_count++] = stall;
    }
    fclose(in);
}

static PxCamModule *module_open(const char *path, const PxCamHost *host, const char **error)
{
    if (!g_settings.folder[0])
        read_settings(path);
    call("open", 0);
    PxCamModule *module = calloc(1, sizeof *module);
    module->host = host;
    FILE *in = g_settings.photo_path[0] ? fopen(g_settings.photo_path, "rb") : NULL;
    if (in) {
        fseek(in, 0, SEEK_END);
        long size = ftell(in);
        fseek(in, 0, SEEK_SET);
        module->photo = malloc(size > 0 ? (size_t)size : 1);
        module->photo_size = fread(module->photo, 1, (size_t)(size > 0 ? size : 0), in);
        fclose(in);
    }
    (void)error;
    return module;
}

static void module_close(PxCamModule *module)
{
    note("close");
    free(module->photo);
    free(module);
}

static const char *last_error(PxCamModule *module)
{
    return module->error;
}

static int list_cameras(PxCamModule *module, uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    (void)module;
    call("list_cameras", 1);
    if (capacity > 0)
        ids[0] = 5;
    *count = 1;
    return PXCAM_OK;
}

static int open_camera(PxCamModule *module, uint32_t id, PxCamCamera **camera)
{
    if (id != 5) {
        snprintf(module->error, sizeof module->error, "no camera %u", id);
        return PXCAM_NO_CAMERA;
    }
    *camera = calloc(1, sizeof **camera);
    (*camera)->module = module;
    return PXCAM_OK;
}

static void close_camera(PxCamCamera *camera)
{
    free(camera);
}

static int get_list(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink,
                    void *context)
{
    (void)camera;
    call("get_list", 2);
    if (list == PXCAM_LIST_SHUTTER) {
        sink(context, "1/60");
        sink(context, "1/30");
        *current = 1;
        return PXCAM_OK;
    }
    if (list == PXCAM_LIST_APERTURE) {
        sink(context, "f/8");
        *current = 0;
        return PXCAM_OK;
    }
    return PXCAM_UNSUPPORTED;
}

static int select_list(PxCamCamera *camera, int list, uint32_t index)
{
    (void)camera;
    (void)list;
    call("select_list", 3);
    return index < 2 ? PXCAM_OK : PXCAM_OUT_OF_RANGE;
}

static int set_focus_mode(PxCamCamera *camera, uint32_t mode)
{
    (void)camera;
    (void)mode;
    call("set_focus_mode", 4);
    return PXCAM_OK;
}

static int lock_focus(PxCamCamera *camera, int lock)
{
    (void)camera;
    (void)lock;
    call("lock_focus", 5);
    return PXCAM_OK;
}

static int autofocus(PxCamCamera *camera)
{
    (void)camera;
    call("autofocus", 6);
    return PXCAM_OK;
}

static int capture(PxCamCamera *camera, PxCamPhoto *photo)
{
    call("capture", 7);
    photo->file_type = PXCAM_FILE_JPEG;
    photo->data = camera->module->photo;
    photo->size = camera->module->photo_size;
    return PXCAM_OK;
}

static const PxCamOperations table = {
    .abi_version = PANORYX_CAMERA_ABI_VERSION,
    .size = sizeof(PxCamOperations),
    .module_name = "Controlled",
    .open = module_open,
    .close = module_close,
    .last_error = last_error,
    .list_cameras = list_cameras,
    .open_camera = open_camera,
    .close_camera = close_camera,
    .get_list = get_list,
    .select_list = select_list,
    .set_focus_mode = set_focus_mode,
    .lock_focus = lock_focus,
    .autofocus = autofocus,
    .capture = capture,
};

PANORYX_CAMERA_EXPORT const PxCamOperations *PanoryxCameraModuleEntry(uint32_t host_abi_version)
{
    return host_abi_version == PANORYX_CAMERA_ABI_VERSION ? &table : NULL;
}
