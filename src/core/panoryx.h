// The wall model: the installation as read from calinput.cfg, the open
// configuration file with its block handles, the projectors, the pixel
// processors, and the runtime state the windows share.
#pragma once

#include "BusyState.h"
#include "ConnectionType.h"
#include "DeviceThread.h"
#include "projector.h"

#include <QDateTime>
#include <QString>

#include <crutil/crutil.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class pixel_processor;

// Thrown while the model is built when the program has to end with a status
// of its own after telling the user why (the message box is already shown).
class ConfigurationExit : public std::runtime_error {
public:
    explicit ConfigurationExit(int status)
        : std::runtime_error("configuration refused"), status(status)
    {
    }
    int status;
};

inline constexpr const char *kNoPin = "ZZ::NIL";
inline constexpr int kPresetSlots = 8;
// Bounds of the log files when the frontend block does not set them
// ("LogFileSize" in KiB, "LogFiles" predecessors, "LogRepeatInterval" s).
inline constexpr uint32_t kLogFileSizeKiB = 4096;
inline constexpr uint32_t kLogFiles = 3;
inline constexpr uint32_t kMaxLogFiles = 9;
inline constexpr uint32_t kLogRepeatSeconds = 600;
inline constexpr int kToggleSlots = 9; // the eight presets and the picture viewer
inline constexpr int kPictureViewerSlot = 8;

class panoryx {
public:
    // Builds the model from the named file. The pixel-processor side (the
    // last step) lives with the connections in the network library.
    explicit panoryx(const char *config_file);
    ~panoryx();
    panoryx(const panoryx &) = delete;
    panoryx &operator=(const panoryx &) = delete;

    // ---- configuration and its blocks ----
    std::string configFileName;
    CRChunkFile_s *cf = nullptr;
    CRChunkBlock_s *configBlock = nullptr;
    CRChunkBlock_s *frontendBlock = nullptr;
    std::vector<CRChunkBlock_s *> projectorBlocks;
    CRChunkBlock_s *detectionBlock = nullptr;
    CRChunkBlock_s *cameraBlock = nullptr;
    std::optional<std::string> logfilename;
    std::string currentDirectory;
    std::string ServicePIN;
    std::string ProjPIN;
    std::string CalibPIN;
    std::string SavePresetsPIN;
    bool has_WoL = false;
    uint32_t has_ARM = 1;
    int32_t has_WLAN = 0;
    std::string WLAN_AP_IP;
    std::optional<std::string> Presets[kPresetSlots];
    int32_t blankPresetSwitch = 0;
    std::vector<double> wall_res; // 2 values, empty when not read
    int32_t selectedVC = -1;
    std::optional<std::string> ViewConfigs[kPresetSlots];
    QDateTime bootstarttime;
    std::string CalibMode;
    int32_t DTPort = -1;
    std::optional<std::string> DTIP;
    std::vector<std::vector<uint8_t>> CustomerMacs;
    bool PP_alive = false;
    bool NET_alive = false;
    bool PROJECTORS_alive = false;
    int32_t ping_timeout = 0;
    int32_t ping_interval = 0;
    uint32_t MaxFailCount = 0;
    uint32_t MaxFailCountWarning = 0;
    int16_t powerstate = 0; // 0 off, 1 on, 2 switching on
    int16_t standbyState = 0;
    int16_t freezeState = 0;
    int32_t numCustomerMacs = 0;
    int32_t numCustomerIPs = 0;
    int32_t numCustomerUAs = 0;
    std::vector<std::string> CustomerIPs;
    std::vector<std::string> CustomerUAs;
    std::vector<int32_t> toggleStereo;
    std::vector<int32_t> toggleViewMode;
    std::vector<int32_t> tempToggleStereo;
    std::vector<int32_t> tempToggleViewMode;
    int32_t togglesAreTemp = 0;
    int32_t current_viewMode = -1;
    int32_t numPixelprocessors = 0;
    std::vector<std::unique_ptr<pixel_processor>> pixelprocessors;
    std::string CUIP;
    std::string CVIP;
    std::string CUIPchars;
    std::string CVIPchars;
    int32_t calutil_port = 0;
    int32_t calview_port = 0;
    std::vector<uint8_t> PPmac;
    int32_t networkTimeout = 0;
    int32_t numProjs = 0;
    int32_t numProjectorIPs = 0;
    std::vector<std::string> ProjectorIPs;
    std::vector<uint32_t> alignment; // 2 values, empty when not read
    std::vector<projector> projectors;
    uint32_t m = 0;
    uint32_t n = 0;
    uint32_t linewidth = 0;
    int32_t threshold = 0;
    int32_t templatedetection = 0;
    int32_t separation = 0;
    double cutoff = 0.0;
    std::string CamModel = "none"; // also without a "camera" block
    int32_t CamCaptureMode = 0;
    int32_t CamQualityMode = 0;
    std::vector<uint32_t> CamResolution;
    std::vector<uint32_t> CamMargin;
    std::vector<double> CamFocalLength;
    std::vector<double> CamCenter;
    std::vector<double> CamDistortion;
    std::string pictureViewerPath2D;
    std::string pictureViewerPath3D;
    int32_t pictureViewerIs3D = 0;

    // ---- ports and targets of the pixel processor's further services ----
    int32_t serialProxyPort = 30000;
    int32_t colorControlPort = 30001;
    int32_t webcamPort = 60005;
    int32_t dtrackCommandPort = 50105;
    std::string wakeOnLanTarget = "255.255.255.255";
    int32_t wakeOnLanPort = 40000;

    // Held by every exchange that lets events through while it waits
    // (BusyState.h): the windows start nothing else meanwhile.
    BusyState busy;
    // Runs every wait on the pixel processor's services and the projectors
    // (DeviceThread.h); stopped first when the model goes.
    DeviceThread device;

    // Writes the whole in-memory configuration back to its file; true on success.
    bool writeConfigFile();

    // ---- the pixel processors (defined with the connections) ----
    bool check_connection(ConnectionType connType, int timeout);
    bool connect(ConnectionType connType, bool silentMode);
    bool connect(ConnectionType connType);
    bool disconnect(ConnectionType connType);
    // A command of several parts and its reply follow on each pixel
    // processor's connection (simple_net_connection::begin_command); use
    // ServiceExchange (ServiceCommands.h) rather than these.
    void begin_command(ConnectionType connType);
    void end_command(ConnectionType connType);
    bool send_U4(ConnectionType connType, uint32_t value);
    bool send_str(ConnectionType connType, const char *str);
    bool send_sysStr(ConnectionType connType, const QString &sysStr);
    bool send_V2F(ConnectionType connType, const float *values);
    bool send_V4F(ConnectionType connType, const float *values);
    bool send_F4(ConnectionType connType, float value);
    bool send_ChunkFileNetBlock(ConnectionType connType, const CRChunkBlock_s *block);
    bool send_ChunkFileNet(ConnectionType connType, const CRChunkFile_s *chunkfile);
    bool send_ChunkFile(ConnectionType connType, const CRChunkFile_s *chunkfile,
                        const char *filename);
    bool send_Directory(ConnectionType connType, const char *directory);
    // Reads come from the first pixel processor. A failed read closes that
    // connection and gives 0, nullptr or false; read a word whose value
    // matters with the second form, which tells a 0 from a failure.
    uint32_t read_U4(ConnectionType connType);
    bool read_U4(ConnectionType connType, uint32_t &value);
    // *length (when asked for): the string's byte count, see
    // simple_net_connection::read_str.
    uint32_t read_str(ConnectionType connType, char **str, size_t *length = nullptr);
    CRChunkFile_s *read_ChunkFileNet(ConnectionType connType);
    bool receive_Directory(ConnectionType connType, const char *directory);
    bool check_for_data(ConnectionType connType);

private:
    // Steps of construction that read calinput.cfg (everything but the pixel
    // processors).
    void readConfiguration(const char *config_file);
    void readConfigBlock();
    void readFrontendBlock();
    void readProjectorBlocks();
    void readDetectionBlock();
    void readCameraBlock();
    // Makes the pixel processor from the addresses and ports read.
    void makePixelProcessors();
};
