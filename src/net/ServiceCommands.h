// The numbered commands of the pixel processor's renderer (calview) and
// calibration service (calutil), and the functions that change the renderer's
// view configuration and viewing mode.
//
// A command is its code as a 32-bit word followed by its arguments, each sent
// with the model's operation of its kind; a reply, where there is one, is read
// on the same connection. Every code the console sends is named here and only
// here.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ConnectionType.h>
#include <Exchange.h>

#include <QString>

class panoryx;

// One command on the connections of a service, from its code to its reply:
// construct it before the command's first part and let it end after the
// reply (or after the last part when there is none, or when the reply is
// read only after a deliberate wait). Meanwhile all its parts travel on one
// connection: only the first part may open it anew; after a part that fails
// the rest of the command is not sent (those sends return false) and the
// connection is closed, so no argument ever arrives alone as a command of
// its own. The reads of the reply share one deadline: the inactivity limit
// plus all the bytes read at the minimum rate, from the first of them.
class ServiceExchange {
public:
    ServiceExchange(panoryx &model, ConnectionType connType);
    ~ServiceExchange();
    ServiceExchange(const ServiceExchange &) = delete;
    ServiceExchange &operator=(const ServiceExchange &) = delete;

private:
    panoryx &model_;
    ConnectionType connType_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

// Calibration service (CALUTIL).
namespace CalutilCommand {
inline constexpr uint32_t StartRenderer = 1;      // string name + ".cfg"; word: 0 success
inline constexpr uint32_t BeginViewChange = 2;    // word, not examined
inline constexpr uint32_t StereoSetting = 3;      // word 2 stereo / 1 mono, word 0; word reply
inline constexpr uint32_t ComputeCalibration = 7; // word 4, named config file, photo folder
} // namespace CalutilCommand

// Renderer (CALVIEW).
namespace CalviewCommand {
inline constexpr uint32_t DisplayMode = 2;            // word: a DisplayMode value
inline constexpr uint32_t StoreCalibration = 9;       // string name, result folder
inline constexpr uint32_t ActivateCalibration = 10;   // string name
inline constexpr uint32_t DeleteCalibration = 11;     // string name
inline constexpr uint32_t ListCalibrations = 12;      // strings, ended by an empty one
inline constexpr uint32_t SetDefaultCalibration = 13; // string name
inline constexpr uint32_t RenameCalibration = 15;     // string old, string new
inline constexpr uint32_t CopyCalibration = 16;       // string old, string new
inline constexpr uint32_t DefaultCalibration = 17;    // string: the default's name
inline constexpr uint32_t Pattern = 18;               // command, parameter and end blocks
inline constexpr uint32_t Flush = 20;                 // word: above 0 failure
inline constexpr uint32_t SwapEyes = 25;              // words 0, 0, 1
inline constexpr uint32_t StoreViewConfig = 28;       // chunk file
inline constexpr uint32_t FetchViewConfig = 29;       // string name; chunk file
inline constexpr uint32_t CurrentViewConfig = 36;     // string: the current name
inline constexpr uint32_t ShowBorders = 38;           // chunk file
inline constexpr uint32_t RestoreViewConfig = 41;
inline constexpr uint32_t SetClipSpaces = 50; // word N; N x (word ID, word 0, four floats)
inline constexpr uint32_t NextPicture = 54;
inline constexpr uint32_t PictureFolder = 55;   // string folder
inline constexpr uint32_t RunScript = 58;       // string script; word: 0 success
inline constexpr uint32_t QueryViewChange = 60; // word 65537; word [, word]
inline constexpr uint32_t QuickCalibration = 67;
inline constexpr uint32_t Freeze = 70; // words 0, flag, 0
inline constexpr uint32_t PreviousPicture = 77;
inline constexpr uint32_t FirstPicture = 78;
inline constexpr uint32_t LastPicture = 79;
inline constexpr uint32_t PicturePlacement = 80; // mask, 0, V2F, F4, V2F, V2F
inline constexpr uint32_t SwitchViewConfig = 81; // string name; word: 0 switched
} // namespace CalviewCommand

// The argument of QueryViewChange.
inline constexpr uint32_t kViewChangeQuery = 65537;

// Arguments of CalviewCommand::DisplayMode.
namespace DisplayMode {
inline constexpr uint32_t CalibratedView = 1;
inline constexpr uint32_t CalibHelperDirect = 4;
inline constexpr uint32_t PictureViewer = 8;
} // namespace DisplayMode

// Masks of CalviewCommand::PicturePlacement.
namespace PicturePlacementMask {
inline constexpr uint32_t Reset = 7;
inline constexpr uint32_t Crop = 15;
inline constexpr uint32_t Zoom = 144;
inline constexpr uint32_t Position = 2336;
} // namespace PicturePlacementMask

// Command bytes of the serial command proxy (net2serial).
namespace SerialProxyCommand {
inline constexpr int PowerOnStart = 0;
inline constexpr int PowerOffFinal = 1;
inline constexpr int PowerOff = 2;
inline constexpr int Blank = 12;
inline constexpr int Unblank = 13;
inline constexpr int PowerOffDelayed = 14;
inline constexpr int MonoDynamic = 200;
inline constexpr int StereoReal = 201;
inline constexpr int StereoDynamic = 202;
inline constexpr int MonoReal = 203;
// The power-on without Wake-on-LAN, in its order.
inline constexpr int PowerOnSequence[] = {PowerOnStart, 4, 18, 160, 170, 171};
} // namespace SerialProxyCommand

// Command bytes of the colour-control service.
namespace ColorControlCommand {
inline constexpr int PowerOff = 10;
inline constexpr int PowerOffFinal = 13;
} // namespace ColorControlCommand

inline constexpr const char *kChangingViewConfiguration = "Changing View Configuration...";

// What SetViewConfig returns when the calibration service gave no reply.
inline constexpr int32_t kNoReply = -1;

// The devices an exchange waits for, as the offer to stop waiting names them.
QString rendererName(const panoryx &model);
QString calibrationServiceName(const panoryx &model);
QString serialProxyName(const panoryx &model);

// Activates the renderer's view configuration ConfigName: through the
// renderer itself when it offers to switch, otherwise through the calibration
// service with the progress notice. 0 on success, otherwise the service's
// word, or kNoReply when a reply failed to arrive (the user has then seen the
// communication error box). Every wait runs on the model's device thread.
exchange::Task<int32_t> SetViewConfig(panoryx &model, std::string ConfigName, int32_t stereoflag);

// The viewing mode of a stereo/mono and real/dynamic choice: 0 stereo real,
// 1 stereo dynamic, 2 mono real, 3 mono dynamic.
int32_t viewModeOf(bool stereo, bool dynamic);

// Asks the renderer for the name of the loaded view configuration (command
// 36); none when no string came back or the name holds a NUL byte (cut there
// it would name another configuration).
std::optional<std::string> askLoadedViewConfig(panoryx &model);

// Asks the renderer for the name of its default calibration (command 17);
// none, as above, when no name came back. An empty name: no default.
std::optional<std::string> askDefaultCalibration(panoryx &model);

// Brings the renderer and the projectors into the viewing mode of the selected
// slot, as the steps of an exchange, every wait on the device thread; skips
// an unchanged mode unless forced. False when the renderer reported a failed
// script or did not answer (the user has then seen the error box), or when
// the slot's mode cannot be sent; true otherwise. With blanking configured,
// the projectors are blanked and get half a second before the script. The
// mode is recorded as the current one only once the renderer has switched.
exchange::Task<bool> viewModeSwitch(panoryx &model, bool force);

// Blank / unblank the projectors when the configuration asks for it
// (blankPresetSwitch; blankScreen then says true); otherwise nothing.
bool blankScreen(panoryx &model);
void unblankScreen(panoryx &model);

// Bounds of a calibration listing, far beyond what a renderer stores: a
// renderer that never ends its listing cannot freeze the console or fill its
// memory.
inline constexpr size_t kMaxListedCalibrations = 4096;
inline constexpr size_t kMaxCalibrationListingBytes = size_t(1) << 20; // all names together

// Lists the renderer's stored calibrations (names until the empty one).
// nullopt when the listing failed: a name did not arrive (the connection is
// then closed), a name holds a NUL byte, or the renderer sent more names or
// bytes than the bounds allow (a warning; the connection is closed, since the
// rest of the listing would follow).
std::optional<std::vector<std::string>> listCalibrations(panoryx &model);

// Swaps the eyes of the stereo picture.
void switchEyes(panoryx &model);

// Renderer display modes: calibration-helper direct mode and calibrated view.
void SwitchToCalibHelperDIRECTMode(panoryx &model);
void SwitchToCalibratedViewMode(panoryx &model);
