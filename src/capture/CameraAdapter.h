// The camera driver adapter: the table of supported camera models, loading
// the driver module of a model (camera_module_abi.h, docs/camera-modules.md)
// and the few camera operations the photo capture window needs.
//
// How a window uses it (once per window, every call on the one thread that
// owns the camera session, never on the GUI thread: CameraSession.h):
//
//   std::string path;
//   if (!Search_Module(path, model) || !Load_Module(path)) -> report, close
//   auto record = std::make_unique<RefObj>();
//   InitRefObj(record.get());
//   Command_Open(nullptr, record.get(), 0)      the module object
//   EnumCapabilities(record.get(), &count)      what the module offers
//   SetProc(record.get())                       driver questions and progress
//   SelectSource(record.get(), 1, &cameraId)    the first attached camera
//   GetShutterSpeed / GetAperture(record.get(), cameraId, ...) fill the lists
//   ... SetShutterSpeed, SetAperture, SetAFcPriority, SetAFsPriority, focus,
//       SetLockFocus, SetFocusMode, and per photo: g_photopath, g_startindex,
//       capture; the photo is then the file g_lastphotofile ...
//   Close_Module(record.get()); record.reset(); Unload_Module();
//
// Every function returns 1 for success and 0 for failure, and blocks the
// calling thread while the driver works (a capture takes a few seconds).
// Every call into the module checks that it does not run on the GUI thread
// (DeviceThread::checkNotGuiThread). The camera object is opened and closed
// again around every camera operation. Diagnostics go to standard output;
// the window reports failures to the user. A question of the driver to the
// user is shown through the dialog service.
#pragma once

#include "CameraModels.h"
#include "camera_module_abi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// ---- Module -------------------------------------------------------------

// The loaded module's library handle and its entry point; empty when no
// module is loaded.
extern void *g_hInstModule;
extern PxCamEntryPoint g_cameraEntry;

// Photo files: the folder and number of the next photo. The file is
// g_photopath / eight decimal digits of the low 16 bits of g_startindex
// (raised until the name is free) + the extension of the file type.
extern std::string g_photopath;
extern int32_t g_startindex;
// The file the last capture wrote; empty when it wrote none.
extern std::string g_lastphotofile;
// Why the photo of the last capture could not be written (the file and the
// system's reason); empty when it was written or none arrived.
extern std::string g_photowriteerror;

// 1 and path = the model's module file (docs/camera-modules.md): below the
// working directory when it is there, otherwise below the installation's
// module folder; 0 when neither exists or the model is not in the table.
int Search_Module(std::string &path, const std::string &model);
// The same search below the given folders, the first one first.
int searchModuleIn(std::string &path, const std::string &model,
                   const std::vector<std::string> &folders);
// The camera module folder of the installation, found from where the running
// program lies: <program folder>/PANORYX_MODULE_DIR_FROM_BIN (../lib/panoryx);
// empty when the program's location cannot be found.
std::string installedModuleFolder();
// Loads the module file and checks its entry point and interface version;
// 1 only when all succeeded. On failure writes why to standard output and
// nothing stays loaded.
int Load_Module(const std::string &path);
// Releases the module library (after Close_Module) and clears g_hInstModule.
void Unload_Module();

// ---- Driver objects -----------------------------------------------------

struct RefObj {
    uint32_t ownId = 0x8000;
    RefObj *parent = nullptr;
    std::vector<std::unique_ptr<RefObj>> children;
    // The module object (the module record) or a camera (a child).
    PxCamModule *module = nullptr;
    PxCamCamera *camera = nullptr;
    const PxCamOperations *operations = nullptr;
    uint32_t capabilityCount = 0;
    bool callbacksSet = false;
};

int InitRefObj(RefObj *record);
// Opens the loaded module's object (parent nullptr, id 0) or a camera of the
// module (parent = the module record, id = the camera id).
int Command_Open(RefObj *parent, RefObj *object, uint32_t id);
// The number of operations the opened module offers.
int EnumCapabilities(RefObj *record, uint32_t *count);
// Routes the module's diagnostics to standard output, its questions to the
// dialog service and its progress to a text bar on standard output.
int SetProc(RefObj *record);
// The n-th (1-based) attached camera's id. With no camera attached id is left
// as it is and the result is still 1; 0 when the module cannot be asked.
int SelectSource(RefObj *module, uint32_t n, uint32_t *id);
// Closes every open camera and then the module object.
int Close_Module(RefObj *module);

// ---- Camera operations (module record, camera id from SelectSource) -----

// The list's texts, the 0-based index of the current entry and the count.
int GetShutterSpeed(RefObj *module, uint32_t id, uint32_t *current, std::vector<std::string> *texts,
                    uint32_t *count);
int GetAperture(RefObj *module, uint32_t id, uint32_t *current, std::vector<std::string> *texts,
                uint32_t *count);
// Select entry n (1-based). n = 0 or past the end changes nothing and still
// returns 1.
int SetShutterSpeed(RefObj *module, uint32_t id, uint32_t n);
int SetAperture(RefObj *module, uint32_t id, uint32_t n);
int SetAFcPriority(RefObj *module, uint32_t id, uint32_t n);
int SetAFsPriority(RefObj *module, uint32_t id, uint32_t n);
// 0 "MF", 1 "AF-S", 2 "AF-C", 3 "AF-A".
int SetFocusMode(RefObj *module, uint32_t id, uint32_t value);
// value != 0 holds the focus the last autofocus found for the following
// photos, 0 releases it; a module that cannot hold focus ignores it.
int SetLockFocus(RefObj *module, uint32_t id, uint32_t value);
// Runs the autofocus once; 0 when the camera could not focus.
int focus(RefObj *module, uint32_t id);
// What capturePhoto did.
struct PhotoCapture {
    int result = 0;         // as capture() returns it
    std::string file;       // the photo file written; empty when none was
    std::string writeError; // why a photo that arrived is not there (file and reason)
};
// Takes a photo and writes it as a new file in folder, under the low 16 bits
// of number (raised until the name is free; never over an existing file).
// The file appears whole or not at all: it is written under a temporary name
// and renamed. keep (when given) is asked once the photo is written: false
// drops it, and no file is left.
PhotoCapture capturePhoto(RefObj *module, uint32_t id, const std::string &folder, int32_t number,
                          const std::function<bool()> &keep = {});
// The same into g_photopath under g_startindex.
// 1 when the camera took the picture, also when no image arrived or it could
// not be written (then g_lastphotofile is empty, and g_photowriteerror says
// why a photo that arrived is not there); 0 when the camera could not be
// opened or the capture failed.
int capture(RefObj *module, uint32_t id);
