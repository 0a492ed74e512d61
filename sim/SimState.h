// The state a pixel processor keeps, in a state folder that survives
// restarts:
//
//   DIR/state.cfg              default calibration, current view configuration,
//                              display mode, eyes, freeze, power, blank, picture
//                              folder and index, ... (chunk file)
//   DIR/calibrations/NAME/     one folder of result files per calibration
//   DIR/viewconfigs/NAME.cfg   the stored view configurations
//   DIR/pictures/2d, 3d        demo pictures of the picture viewer
//   DIR/faults                 the active fault rules (control file)
//   DIR/work/                  scratch space of running exchanges
//   DIR/simulator.log          diagnostics
//   DIR/runtime/               Qt's runtime folder when no display is used
//
// Everything a client sends that becomes a path is a plain name checked by
// the services; this class only ever builds paths below DIR.
#pragma once

#include "Protocol.h"
#include "SeedData.h"

#include <array>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ppsim {

// The last pattern or polygon message of one projector (command 18).
struct ProjectorPattern {
    bool polygon = false; // border bars of the projector setup (no colour)
    uint32_t pointOn = 0;
    uint32_t lineMode = 0;
    double color[3] = {0, 0, 0};
    uint32_t lineWidth = 1;
    uint32_t lines[2] = {0, 0}; // vertical, horizontal
    uint32_t offset[4] = {0, 0, 0, 0};
    uint32_t visualizeOffsets = 0;
    std::vector<double> polygonPoints;
};

struct SegmentView {
    uint32_t id = 0;
    double clip[4] = {0, 0, 1, 1};
    double border[4] = {-1, -1, -1, -1};
    double borderColor[4] = {1, 1, 1, 1};
};

struct PicturePlacement {
    bool crop = false;
    double zoom = 1.0;
    double shift[2] = {0, 0}; // clip units
};

// Everything the virtual wall shows, copied under the lock.
struct WallSnapshot {
    bool powerOn = true;
    bool blanked = false;
    bool frozen = false;
    uint32_t displayMode = 1;
    std::string viewConfig;
    std::array<std::vector<SegmentView>, 2> views;
    std::string script;
    bool eyesSwapped = false;
    uint32_t projectorMode = 0;
    WallGeometry geometry;
    std::string calibration;
    std::map<uint32_t, ProjectorPattern> patterns;
    std::filesystem::path picture; // empty: none
    std::string pictureFolder;
    int pictureIndex = 0;
    int pictureCount = 0;
    PicturePlacement placement;
};

class SimState {
public:
    explicit SimState(std::filesystem::path dir);
    ~SimState();
    SimState(const SimState &) = delete;
    SimState &operator=(const SimState &) = delete;

    // Creates the folders, seeds a new state folder, reads state.cfg.
    bool open(std::string *error);
    const std::filesystem::path &dir() const { return dir_; }
    std::filesystem::path workDir(const std::string &name) const;

    // Calibrations (names are checked plain names).
    std::vector<std::string> calibrations() const;
    std::string defaultCalibration() const;
    bool hasCalibration(const std::string &name) const;
    bool activateCalibration(const std::string &name);
    bool setDefaultCalibration(const std::string &name);
    bool deleteCalibration(const std::string &name, std::string *why);
    bool renameCalibration(const std::string &from, const std::string &to, std::string *why);
    bool copyCalibration(const std::string &from, const std::string &to, std::string *why);
    // Moves a received folder in as calibration name (replacing one of that name).
    bool storeCalibration(const std::string &name, const std::filesystem::path &received,
                          std::string *why);
    // The pixel processor's own calibration: a new calibration, activated.
    std::string runQuickCalibration();

    // View configurations.
    bool hasViewConfig(const std::string &name) const;
    std::string currentViewConfig() const;
    bool switchViewConfig(const std::string &name);
    ChunkFilePtr storedViewConfig(const std::string &name) const;
    bool storeCurrentViewConfig(const CRChunkFile_s *file, std::string *why);
    void showViewConfig(ChunkFilePtr file);
    void revertViewConfig();
    void setClipSpace(uint32_t segment, const float clip[4]);

    // Renderer display state.
    void setDisplayMode(uint32_t mode);
    void swapEyes();
    void setFrozen(bool frozen);
    bool runScript(const std::string &script);
    void setPattern(uint32_t projector, const ProjectorPattern &pattern);
    void setPictureFolder(const std::string &folder);
    void stepPicture(int how); // 54 next, 77 previous, 78 first, 79 last
    bool placePicture(uint32_t mask, const float a[2], float b, const float c[2], const float d[2]);

    // Projector control.
    uint8_t serialCommand(uint8_t command); // the reply byte
    std::vector<std::string> colorCommand(uint8_t command);
    void trackingShutdown();
    // A Wake-on-LAN packet: the pixel processor starts and powers the
    // projectors on.
    void wakeUp();

    WallSnapshot snapshot() const;

private:
    void seed();
    void load();
    void save() const;
    void loadLiveConfig();
    std::filesystem::path calibrationPath(const std::string &name) const;
    std::filesystem::path viewConfigPath(const std::string &name) const;
    std::filesystem::path resolvePictureFolder(const std::string &folder) const;
    std::vector<std::filesystem::path> pictures() const;
    WallSnapshot snapshotLocked() const;

    std::filesystem::path dir_;
    mutable std::mutex mutex_;

    // Persistent.
    std::string defaultCalibration_;
    std::string viewConfig_;
    uint32_t displayMode_ = 1;
    bool eyesSwapped_ = false;
    bool frozen_ = false;
    bool powerOn_ = true;
    bool blanked_ = false;
    uint32_t projectorMode_ = 201;
    std::string script_ = "callf stereo_real.crs";
    std::string pictureFolder_ = "pictures/2d/";
    int pictureIndex_ = 0;
    bool trackingRunning_ = true;

    // Until the next restart.
    std::string activeCalibration_;
    WallGeometry geometry_;
    ChunkFilePtr liveConfig_;
    std::map<uint32_t, ProjectorPattern> patterns_;
    PicturePlacement placement_;
    std::optional<WallSnapshot> frozenSnapshot_;
    int quickCounter_ = 0;
};

} // namespace ppsim
