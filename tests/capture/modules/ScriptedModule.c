/* A complete camera module with one camera whose behaviour a test sets in the
 * file "scripted.cfg" beside the module: the file type of its photos (a
 * number). Its autofocus asks the operator whether the lens cap is off and
 * fails on No; it cannot hold focus (no lock_focus). */
#include "camera_module_abi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Holds the host for the autofocus question, the file type put into every photo (JPEG unless the
   settings file says otherwise), and the text returned by last_error. */
struct PxCamModule {
    const PxCamHost *host;
    unsigned file_type;
    char error[256];
};

struct PxCamCamera {
    PxCamModule *module;
    /* The photo lives in the camera, so the data pointer handed out by capture stays valid until
       close_camera. It has 4 bytes: "PXC" and its terminator. */
    unsigned char photo[4];
};

/* The settings file is looked up in the folder of the module path, up to its last '/'. For
   example, "/tmp/m/libscripted.so" gives "/tmp/m/scripted.cfg". A path without a slash gives
   "/scripted.cfg". A missing file or one without a leading number leaves JPEG. */
static PxCamModule *module_open(const char *path, const PxCamHost *host, const char **error)
{
    PxCamModule *module = calloc(1, sizeof *module);
    char settings[4096];
    const char *slash = strrchr(path, '/');
    int folder = slash ? (int)(slash - path) : 0;
    (void)error;
    module->host = host;
    module->file_type = PXCAM_FILE_JPEG;
    snprintf(settings, sizeof settings, "%.*s/scripted.cfg", folder, path);
    FILE *in = fopen(settings, "r");
    if (in) {
        if (fscanf(in, "%u", &module->file_type) != 1)
            module->file_type = PXCAM_FILE_JPEG;
        fclose(in);
    }
    return module;
}

static void module_close(PxCamModule *module)
{
    free(module);
}

static const char *last_error(PxCamModule *module)
{
    return module->error;
}

static int list_cameras(PxCamModule *module, uint32_t *ids, uint32_t capacity, uint32_t *count)
{
    (void)module;
    if (capacity > 0)
        ids[0] = 42;
    *count = 1;
    return PXCAM_OK;
}

/* Only id 42, the one list_cameras reports, opens; any other id sets the error text. */
static int open_camera(PxCamModule *module, uint32_t id, PxCamCamera **camera)
{
    if (id != 42) {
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
    /* Only the shutter list is offered, with one entry, "1/60", which is current. */
    if (list != PXCAM_LIST_SHUTTER)
        return PXCAM_UNSUPPORTED;
    *current = 0;
    sink(context, "1/60");
    return PXCAM_OK;
}

static int select_list(PxCamCamera *camera, int list, uint32_t index)
{
    (void)camera;
    (void)list;
    /* Index 0 is the only valid one, matching the single shutter entry. */
    return index == 0 ? PXCAM_OK : PXCAM_OUT_OF_RANGE;
}

static int set_focus_mode(PxCamCamera *camera, uint32_t mode)
{
    (void)camera;
    (void)mode;
    /* Every focus mode is refused, whatever the value. */
    return PXCAM_UNSUPPORTED;
}

static int autofocus(PxCamCamera *camera)
{
    const PxCamHost *host = camera->module->host;
    /* Without an ask callback autofocus fails and leaves the error text unchanged. */
    if (!host->ask)
        return PXCAM_ERROR;
    /* Only an explicit Yes lets focus succeed; any other answer records why it failed. */
    if (host->ask(host->context, PXCAM_ASK_YES_NO, "Is the lens cap off?") != PXCAM_ANSWER_YES) {
        snprintf(camera->module->error, sizeof camera->module->error, "the lens cap is on");
        return PXCAM_ERROR;
    }
    return PXCAM_OK;
}

static int capture(PxCamCamera *camera, PxCamPhoto *photo)
{
    /* Copies 4 bytes, the terminator included, while the photo's size of 3 leaves it out. */
    memcpy(camera->photo, "PXC", 4);
    photo->file_type = camera->module->file_type;
    photo->data = camera->photo;
    photo->size = 3;
    return PXCAM_OK;
}

/* With lock_focus left NULL, the table itself tells the host that this camera cannot hold focus. */
static const PxCamOperations table = {
    .abi_version = PANORYX_CAMERA_ABI_VERSION,
    .size = sizeof(PxCamOperations),
    .module_name = "Scripted",
    .open = module_open,
    .close = module_close,
    .last_error = last_error,
    .list_cameras = list_cameras,
    .open_camera = open_camera,
    .close_camera = close_camera,
    .get_list = get_list,
    .select_list = select_list,
    .set_focus_mode = set_focus_mode,
    .lock_focus = NULL,
    .autofocus = autofocus,
    .capture = capture,
};

PANORYX_CAMERA_EXPORT const PxCamOperations *PanoryxCameraModuleEntry(uint32_t host_abi_version)
{
    /* Any other host version gets NULL, so the host refuses to use the module. */
    return host_abi_version == PANORYX_CAMERA_ABI_VERSION ? &table : NULL;
}
