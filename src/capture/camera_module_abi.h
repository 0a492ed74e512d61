/*
 * The camera driver module interface of SmartPanoryx Manager, version 1.
 *
 * A camera driver module is a shared library (.so on Linux, .dll on Windows)
 * that exports one C function, PANORYX_CAMERA_ENTRY_POINT. The console loads
 * the module of the configured camera model at run time, calls the entry
 * point with the interface version it speaks, and drives the camera through
 * the table of operations it gets back. docs/camera-modules.md describes the
 * contract in full; this header is all a module needs to include.
 *
 * Rules every operation follows:
 *  - Operations return PXCAM_OK (0) on success and a non-zero PXCAM_ code on
 *    failure; after a failure last_error() names what went wrong.
 *  - Every operation is called from one thread and blocks until it is done.
 *    No operation may wait without a time limit: a camera that does not
 *    answer is a failure after a bounded time.
 *  - Texts are UTF-8 and NUL-terminated. Memory the module hands out stays
 *    valid as stated and is always released by the module itself.
 *  - Selection indices across this interface are 0-based.
 */
#ifndef PANORYX_CAMERA_MODULE_ABI_H
#define PANORYX_CAMERA_MODULE_ABI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PANORYX_CAMERA_ABI_VERSION 1u
#define PANORYX_CAMERA_ENTRY_POINT "PanoryxCameraModuleEntry"

#if defined(_WIN32)
#define PANORYX_CAMERA_EXPORT __declspec(dllexport)
#else
#define PANORYX_CAMERA_EXPORT __attribute__((visibility("default")))
#endif

/* Result codes. */
enum {
    PXCAM_OK = 0,
    PXCAM_ERROR = 1,        /* the operation failed; see last_error() */
    PXCAM_NO_CAMERA = 2,    /* no camera is attached or it went away */
    PXCAM_UNSUPPORTED = 3,  /* the camera has no such setting */
    PXCAM_OUT_OF_RANGE = 4, /* an index past the end of a list */
    PXCAM_TIMEOUT = 5       /* the camera did not answer in time */
};

/* The selectable lists of a camera. */
enum {
    PXCAM_LIST_SHUTTER = 1,      /* shutter speeds, e.g. "1/60" */
    PXCAM_LIST_APERTURE = 2,     /* apertures, e.g. "f/8" */
    PXCAM_LIST_AFS_PRIORITY = 3, /* what single-servo autofocus gives priority to */
    PXCAM_LIST_AFC_PRIORITY = 4  /* the same for continuous-servo autofocus */
};

/* Focus modes. */
enum {
    PXCAM_FOCUS_MANUAL = 0,     /* "MF" */
    PXCAM_FOCUS_SINGLE = 1,     /* "AF-S" */
    PXCAM_FOCUS_CONTINUOUS = 2, /* "AF-C" */
    PXCAM_FOCUS_AUTO = 3        /* "AF-A" */
};

/* File types of a photo; the console names the file by them. */
enum {
    PXCAM_FILE_JPEG = 1,     /* .jpg */
    PXCAM_FILE_TIFF = 2,     /* .tif */
    PXCAM_FILE_RAW = 4,      /* .nef */
    PXCAM_FILE_OTHER = 0x101 /* .ndf */
};

/* Kinds of question a module may put to the user, and the answers. */
enum {
    PXCAM_ASK_OK = 0,
    PXCAM_ASK_OK_CANCEL = 1,
    PXCAM_ASK_YES_NO = 2,
    PXCAM_ASK_YES_NO_CANCEL = 3
};
enum { PXCAM_ANSWER_OK = 1, PXCAM_ANSWER_CANCEL = 2, PXCAM_ANSWER_YES = 3, PXCAM_ANSWER_NO = 4 };

/* What the console offers a module, handed to open() and valid until
 * close(). Its members may be called only from within an operation, on the
 * thread that called it, and each of them may be NULL (not offered at the
 * moment): check before calling. */
typedef struct PxCamHost {
    uint32_t size; /* sizeof(PxCamHost) of the console */
    void *context;
    /* One diagnostic line (without a line break). */
    void (*log)(void *context, const char *line);
    /* A question to the operator; returns one of the PXCAM_ANSWER_ values.
     * Modules should need none during the calibration photos. */
    int (*ask)(void *context, int kind, const char *text);
    /* Progress of a long step, 0 to total. */
    void (*progress)(void *context, uint64_t done, uint64_t total);
} PxCamHost;

typedef struct PxCamModule PxCamModule; /* the module's state, opaque */
typedef struct PxCamCamera PxCamCamera; /* one opened camera, opaque */

/* A photo held by the module until the next call on its camera or until the
 * camera is closed. size 0 means the camera took the picture but no image
 * arrived. */
typedef struct PxCamPhoto {
    uint32_t file_type; /* a PXCAM_FILE_ value */
    const unsigned char *data;
    uint64_t size;
} PxCamPhoto;

/* Receives the texts of a list, in order. */
typedef void (*PxCamTextSink)(void *context, const char *text);

typedef struct PxCamOperations {
    uint32_t abi_version;    /* PANORYX_CAMERA_ABI_VERSION the module was built for */
    uint32_t size;           /* sizeof(PxCamOperations) of the module */
    const char *module_name; /* e.g. "Virtual DSLR" */

    /* module_path: the full path of the loaded module file, so that a module
     * can read settings kept beside it. NULL on failure; *error (static or
     * module-owned text) then says why. */
    PxCamModule *(*open)(const char *module_path, const PxCamHost *host, const char **error);
    void (*close)(PxCamModule *module);
    /* Text of the last failure of any operation of this module; never NULL. */
    const char *(*last_error)(PxCamModule *module);

    /* Ids of the attached cameras: at most capacity of them into ids, their
     * number into *count (which may exceed capacity). No camera: PXCAM_OK
     * with *count 0. */
    int (*list_cameras)(PxCamModule *module, uint32_t *ids, uint32_t capacity, uint32_t *count);
    int (*open_camera)(PxCamModule *module, uint32_t id, PxCamCamera **camera);
    void (*close_camera)(PxCamCamera *camera);

    /* The texts of a PXCAM_LIST_ list through sink, and the index of the
     * current entry (or UINT32_MAX when none is current). */
    int (*get_list)(PxCamCamera *camera, int list, uint32_t *current, PxCamTextSink sink,
                    void *sink_context);
    /* Makes entry index (0-based) of the list current. */
    int (*select_list)(PxCamCamera *camera, int list, uint32_t index);
    int (*set_focus_mode)(PxCamCamera *camera, uint32_t mode);
    /* lock != 0: keep the focus the last autofocus found for the following
     * photos; 0: release it. May be NULL when the module cannot. */
    int (*lock_focus)(PxCamCamera *camera, int lock);
    /* Drives the autofocus once and returns when it has settled. */
    int (*autofocus)(PxCamCamera *camera);
    /* Takes one photo, brings it into memory and removes it from the camera. */
    int (*capture)(PxCamCamera *camera, PxCamPhoto *photo);
} PxCamOperations;

/* The entry point: returns the module's table when it speaks the console's
 * version host_abi_version, or NULL. The table lives as long as the module is
 * loaded. */
typedef const PxCamOperations *(*PxCamEntryPoint)(uint32_t host_abi_version);

#ifdef __cplusplus
}
#endif

#endif /* PANORYX_CAMERA_MODULE_ABI_H */
