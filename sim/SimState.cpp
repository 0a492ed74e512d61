/*
 * Keeps the simulator's persistent wall state in one folder: calibration folders, view
 * configuration files, pictures, scratch work folders, and a state.cfg chunk file holding the
 * display, projector, picture and tracking settings. open() prepares the folder, seeds it on first
 * use and loads state.cfg. Setters of values kept in state.cfg call save(), which rewrites the
 * whole file. Calibration and view configuration names map to paths under the state folder, and
 * the active calibration's geometry is reread whenever its folder changes. snapshot() copies what
 * the wall shows into a WallSnapshot, or hands out a held copy while the wall is frozen.
 */
#include "SimState.h"

#include "WallPainter.h"

#include <algorithm>
#include <ctime>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ppsim {

namespace {

// The only script commands runScript accepts; the match is exact, so the same words with other
// spacing or case are refused.
const char *const kKnownScripts[] = {"callf stereo_real.crs", "callf stereo_dynamic.crs",
                                     "callf mono_real.crs", "callf mono_dynamic.crs"};

// Calibration folders made in a fresh state folder; the first one becomes the default.
const char *const kSeedCalibrations[] = {"Factory", "Installation", "2024_5_14_10_30_0"};

// The leading-dot test keeps the .incoming staging folders out of listings and lookups.
bool isCalibrationFolderName(const std::string &name)
{
    return isPlainName(name) && name[0] != '.';
}

// Converts through unsigned char byte by byte, so picture extensions match whatever their case.
std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Falls back when the block is null, the option is missing or not a string, or no text comes back,
// so a partial state.cfg keeps the current member values.
std::string stringOption(CRChunkBlock_s *block, const char *name, const std::string &fallback)
{
    const char *text = nullptr;
    return block && crChunkBlockOptionAsString(block, name, &text) && text ? text : fallback;
}

// Only exactly one value counts; a missing option or any other count gives the fallback.
uint32_t uintOption(CRChunkBlock_s *block, const char *name, uint32_t fallback)
{
    uint32_t value = 0;
    return block && crChunkBlockOptionAsUints(block, name, &value, 1) == 1 ? value : fallback;
}

} // namespace

// Only stores the path; nothing touches the disk until open().
SimState::SimState(fs::path dir) : dir_(std::move(dir)) {}

SimState::~SimState() = default;

// Scratch folders live under work/, which open() empties on every start.
fs::path SimState::workDir(const std::string &name) const
{
    return dir_ / "work" / name;
}

fs::path SimState::calibrationPath(const std::string &name) const
{
    return dir_ / "calibrations" / name;
}

fs::path SimState::viewConfigPath(const std::string &name) const
{
    // A view configuration named wall is the file viewconfigs/wall.cfg.
    return dir_ / "viewconfigs" / (name + ".cfg");
}

// Returns false with a message when the folder cannot be created or state.cfg cannot be written;
// error must point at a string in those cases.
bool SimState::open(std::string *error)
{
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) {
        *error = "cannot create the state folder " + dir_.string() + ": " + ec.message();
        return false;
    }
    // Made absolute with symlinks resolved, so the paths built from it do not depend on the
    // working directory.
    dir_ = fs::canonical(dir_, ec);
    // Decided before anything is written, so a folder that already has state.cfg is never seeded
    // again, even after its seed calibrations were deleted.
    bool fresh = !fs::exists(dir_ / "state.cfg");
    for (const char *sub : {"calibrations", "viewconfigs", "pictures", "work"})
        fs::create_directories(dir_ / sub, ec);
    // Scratch space of exchanges that were cut off by the last end.
    for (const auto &entry : fs::directory_iterator(dir_ / "work", ec))
        fs::remove_all(entry.path(), ec);
    // Interrupted copies and stores leave .incoming-* folders beside the calibrations; they are
    // removed here.
    for (const auto &entry : fs::directory_iterator(dir_ / "calibrations", ec))
        if (entry.path().filename().string().rfind(".incoming", 0) == 0)
            fs::remove_all(entry.path(), ec);

    // Taken only after the file clean-up; seed, load and save work on the members under this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (fresh)
        seed();
    // Runs after seeding too: on a fresh folder no ppsim block is found, so the seeded default
    // calibration and view configuration stay.
    load();
    // Written only when missing, so an existing state.cfg is not rewritten at start; the second
    // check reports a write that failed.
    if (!fs::exists(dir_ / "state.cfg"))
        save();
    if (!fs::exists(dir_ / "state.cfg")) {
        *error = "cannot write " + (dir_ / "state.cfg").string();
        return false;
    }
    return true;
}

// Creates the seed calibrations that do not exist yet, writes the seed view configurations that
// are missing and the demo pictures, then points the default calibration and view configuration at
// the first seeds.
void SimState::seed()
{
    std::error_code ec;
    WallGeometry geometry;
    // One row of four zero offsets for each projector of a default-built geometry.
    geometry.offsets.assign(geometry.projectors, std::vector<uint32_t>(4, 0));
    for (const char *name : kSeedCalibrations) {
        fs::path path = calibrationPath(name);
        if (fs::exists(path))
            continue;
        fs::create_directories(path, ec);
        writeCalibrationResult(path, geometry, "seed", {});
    }
    for (const auto &seedConfig : seedViewConfigs()) {
        fs::path path = viewConfigPath(seedConfig.name);
        if (!fs::exists(path))
            crChunkFileWrite(makeViewConfig(seedConfig).get(), path.string().c_str());
    }
    fs::create_directories(dir_ / "pictures" / "2d", ec);
    fs::create_directories(dir_ / "pictures" / "3d", ec);
    writeDemoPictures(dir_ / "pictures" / "2d", dir_ / "pictures" / "3d");
    defaultCalibration_ = kSeedCalibrations[0];
    viewConfig_ = seedViewConfigs().front().name;
}

// A missing or unreadable state.cfg leaves every member as it is. Otherwise most options fall back
// to the current member, so absent keys keep the class defaults or seeded values; picture_index
// and frozen fall back to zero instead. Booleans are read as true for any non-zero value.
void SimState::load()
{
    ChunkFilePtr file;
    if (fs::exists(dir_ / "state.cfg")) {
        file.reset(crChunkFileRead((dir_ / "state.cfg").string().c_str()));
        if (!file)
            crWarning("state.cfg cannot be read; starting from defaults");
    }
    CRChunkBlock_s *block = file ? crChunkFileFindTypeID(file.get(), "ppsim", 0) : nullptr;
    if (block) {
        defaultCalibration_ = stringOption(block, "default_calibration", defaultCalibration_);
        viewConfig_ = stringOption(block, "view_config", viewConfig_);
        displayMode_ = uintOption(block, "display_mode", displayMode_);
        eyesSwapped_ = uintOption(block, "eyes_swapped", eyesSwapped_) != 0;
        powerOn_ = uintOption(block, "power", powerOn_) != 0;
        blanked_ = uintOption(block, "blank", blanked_) != 0;
        projectorMode_ = uintOption(block, "projector_mode", projectorMode_);
        script_ = stringOption(block, "script", script_);
        pictureFolder_ = stringOption(block, "picture_folder", pictureFolder_);
        pictureIndex_ = static_cast<int>(uintOption(block, "picture_index", 0));
        trackingRunning_ = uintOption(block, "tracking", trackingRunning_) != 0;
        frozen_ = uintOption(block, "frozen", 0) != 0;
    }
    // A restart loads the default calibration.
    if (!defaultCalibration_.empty() && !fs::is_directory(calibrationPath(defaultCalibration_)))
        defaultCalibration_.clear();
    // The active calibration always starts as the default; with none, geometry_ is a default-built
    // WallGeometry.
    activeCalibration_ = defaultCalibration_;
    geometry_ = activeCalibration_.empty()
                    ? WallGeometry{}
                    : geometryOfCalibration(calibrationPath(activeCalibration_));
    // A view configuration whose file is gone is forgotten, and loadLiveConfig then leaves
    // liveConfig_ empty.
    if (!viewConfig_.empty() && !fs::exists(viewConfigPath(viewConfig_)))
        viewConfig_.clear();
    loadLiveConfig();
    // A wall frozen at the last end is frozen again on the state just loaded.
    if (frozen_)
        frozenSnapshot_ = snapshotLocked();
}

// Builds a new chunk file with one ppsim block and writes it over state.cfg; a failed write only
// logs a warning and the caller is not told.
void SimState::save() const
{
    ChunkFilePtr file(crChunkFileCreate());
    CRChunkBlock_s *block = crChunkBlockCreateTypeID("ppsim", 0);
    // Booleans pass through here as 0 or 1.
    auto setUint = [&](const char *name, uint32_t value) {
        crChunkUintsToBlockOption(block, name, &value, 1);
    };
    crChunkStringToBlockOption(block, "default_calibration", defaultCalibration_.c_str());
    crChunkStringToBlockOption(block, "view_config", viewConfig_.c_str());
    setUint("display_mode", displayMode_);
    setUint("eyes_swapped", eyesSwapped_);
    setUint("frozen", frozen_);
    setUint("power", powerOn_);
    setUint("blank", blanked_);
    setUint("projector_mode", projectorMode_);
    crChunkStringToBlockOption(block, "script", script_.c_str());
    crChunkStringToBlockOption(block, "picture_folder", pictureFolder_.c_str());
    // The option is unsigned, so a negative index is stored as 0.
    setUint("picture_index", static_cast<uint32_t>(std::max(pictureIndex_, 0)));
    setUint("tracking", trackingRunning_);
    crChunkFileAddBlock(file.get(), block);
    if (crChunkFileWrite(file.get(), (dir_ / "state.cfg").string().c_str()) != 0)
        crWarning("cannot write %s", (dir_ / "state.cfg").string().c_str());
}

// liveConfig_ is the configuration the wall shows; rereading it from its file drops edits made by
// setClipSpace or showViewConfig, and a file that cannot be read leaves it null.
void SimState::loadLiveConfig()
{
    liveConfig_.reset();
    if (!viewConfig_.empty())
        liveConfig_.reset(crChunkFileRead(viewConfigPath(viewConfig_).string().c_str()));
}

// ---------------------------------------------------------------------------
// Calibrations

std::vector<std::string> SimState::calibrations() const
{
    // Only directories passing isCalibrationFolderName, sorted by byte order, so staging folders
    // and loose files never appear.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(dir_ / "calibrations", ec)) {
        std::string name = entry.path().filename().string();
        if (entry.is_directory(ec) && isCalibrationFolderName(name))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string SimState::defaultCalibration() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return defaultCalibration_;
}

// Takes no lock, which lets the locked methods here call it.
bool SimState::hasCalibration(const std::string &name) const
{
    std::error_code ec;
    return isCalibrationFolderName(name) && fs::is_directory(calibrationPath(name), ec);
}

// Changes only the in-memory active calibration; it is not saved, so a restart returns to the
// default.
bool SimState::activateCalibration(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCalibration(name))
        return false;
    activeCalibration_ = name;
    geometry_ = geometryOfCalibration(calibrationPath(name));
    return true;
}

bool SimState::setDefaultCalibration(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCalibration(name))
        return false;
    defaultCalibration_ = name;
    save();
    return true;
}

// The default is refused; when the deleted calibration was the active one, the default becomes
// active and its geometry is reread.
bool SimState::deleteCalibration(const std::string &name, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCalibration(name)) {
        *why = "no calibration named '" + name + "'";
        return false;
    }
    if (name == defaultCalibration_) {
        *why = "the default calibration is not deleted";
        return false;
    }
    std::error_code ec;
    fs::remove_all(calibrationPath(name), ec);
    if (ec) {
        *why = ec.message();
        return false;
    }
    if (activeCalibration_ == name) {
        activeCalibration_ = defaultCalibration_;
        geometry_ = geometryOfCalibration(calibrationPath(activeCalibration_));
    }
    return true;
}

// Renaming to the same name succeeds without touching the disk. A renamed default is saved under
// its new name; the active name follows too but needs no save, as it is not stored.
bool SimState::renameCalibration(const std::string &from, const std::string &to, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCalibration(from)) {
        *why = "no calibration named '" + from + "'";
        return false;
    }
    if (from == to)
        return true;
    if (hasCalibration(to)) {
        *why = "a calibration named '" + to + "' exists already";
        return false;
    }
    std::error_code ec;
    fs::rename(calibrationPath(from), calibrationPath(to), ec);
    if (ec) {
        *why = ec.message();
        return false;
    }
    if (defaultCalibration_ == from) {
        defaultCalibration_ = to;
        save();
    }
    if (activeCalibration_ == from)
        activeCalibration_ = to;
    return true;
}

// Copies into a dot-named staging folder and renames it into place, so a listing never shows a
// half-copied calibration; the process id in the name keeps staging folders of separate processes
// apart, and mutex_ keeps copies of one process from overlapping.
bool SimState::copyCalibration(const std::string &from, const std::string &to, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasCalibration(from)) {
        *why = "no calibration named '" + from + "'";
        return false;
    }
    if (hasCalibration(to)) {
        *why = "a calibration named '" + to + "' exists already";
        return false;
    }
    std::error_code ec;
    fs::path staging = dir_ / "calibrations" / (".incoming-copy-" + std::to_string(::getpid()));
    fs::remove_all(staging, ec);
    fs::copy(calibrationPath(from), staging, fs::copy_options::recursive, ec);
    if (!ec)
        fs::rename(staging, calibrationPath(to), ec);
    if (ec) {
        fs::remove_all(staging, ec);
        *why = "copy failed";
        return false;
    }
    return true;
}

// An existing target is moved aside to .incoming-old-<pid> first and moved back when the second
// rename fails; on success the old one is deleted. fs::rename does not move across file systems,
// so received has to be on the same one as the state folder.
bool SimState::storeCalibration(const std::string &name, const fs::path &received, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::error_code ec;
    fs::path target = calibrationPath(name);
    fs::path old = dir_ / "calibrations" / (".incoming-old-" + std::to_string(::getpid()));
    fs::remove_all(old, ec);
    bool replacing = fs::exists(target, ec);
    if (replacing)
        fs::rename(target, old, ec);
    fs::rename(received, target, ec);
    if (ec) {
        if (replacing)
            fs::rename(old, target, ec);
        *why = "cannot store the received folder";
        return false;
    }
    fs::remove_all(old, ec);
    // Reread so the active calibration shows the received content at once.
    if (activeCalibration_ == name)
        geometry_ = geometryOfCalibration(target);
    return true;
}

// Names the result Quick_Y_M_D_h_m_s from local time without zero padding; a second run in the
// same second gets _2, then _3. The current geometry is written under that name and made active
// but not default; on failure the folder is removed and an empty name returned.
std::string SimState::runQuickCalibration()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    // localtime_r fills tm rather than a shared static buffer; tm_year counts from 1900 and tm_mon
    // from 0, hence the corrections below.
    localtime_r(&t, &tm);
    std::string base = "Quick_" + std::to_string(tm.tm_year + 1900) + "_" +
                       std::to_string(tm.tm_mon + 1) + "_" + std::to_string(tm.tm_mday) + "_" +
                       std::to_string(tm.tm_hour) + "_" + std::to_string(tm.tm_min) + "_" +
                       std::to_string(tm.tm_sec);
    std::string name = base;
    for (int n = 2; hasCalibration(name); ++n)
        name = base + "_" + std::to_string(n);
    std::error_code ec;
    fs::create_directories(calibrationPath(name), ec);
    if (ec || !writeCalibrationResult(calibrationPath(name), geometry_, "quick calibration", {})) {
        fs::remove_all(calibrationPath(name), ec);
        return {};
    }
    activeCalibration_ = name;
    return name;
}

// ---------------------------------------------------------------------------
// View configurations

bool SimState::hasViewConfig(const std::string &name) const
{
    // Needs a plain name and a regular file; like hasCalibration it takes no lock.
    std::error_code ec;
    return isPlainName(name) && fs::is_regular_file(viewConfigPath(name), ec);
}

std::string SimState::currentViewConfig() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return viewConfig_;
}

// The file is read before anything changes, so an unreadable one leaves the current configuration
// in place.
bool SimState::switchViewConfig(const std::string &name)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasViewConfig(name))
        return false;
    ChunkFilePtr file(crChunkFileRead(viewConfigPath(name).string().c_str()));
    if (!file)
        return false;
    viewConfig_ = name;
    liveConfig_ = std::move(file);
    // A freshly loaded configuration shows the eyes the normal way round.
    eyesSwapped_ = false;
    save();
    return true;
}

// Returns a new copy read from disk, not the live one, so clip space edits are not in it.
ChunkFilePtr SimState::storedViewConfig(const std::string &name) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hasViewConfig(name))
        return nullptr;
    return ChunkFilePtr(crChunkFileRead(viewConfigPath(name).string().c_str()));
}

// Going through text yields a new file object the caller's file does not share; it is written over
// the current configuration's file and then made live.
bool SimState::storeCurrentViewConfig(const CRChunkFile_s *file, std::string *why)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (viewConfig_.empty()) {
        *why = "no current view configuration";
        return false;
    }
    std::string text = crChunkFileToText(file);
    ChunkFilePtr copy(crChunkFileFromText(text, "received view configuration"));
    if (!copy || crChunkFileWrite(copy.get(), viewConfigPath(viewConfig_).string().c_str()) != 0) {
        *why = "cannot write the view configuration";
        return false;
    }
    liveConfig_ = std::move(copy);
    return true;
}

// Shows a configuration without writing it; revertViewConfig or a switch brings back the stored
// one.
void SimState::showViewConfig(ChunkFilePtr file)
{
    std::lock_guard<std::mutex> lock(mutex_);
    liveConfig_ = std::move(file);
}

void SimState::revertViewConfig()
{
    std::lock_guard<std::mutex> lock(mutex_);
    loadLiveConfig();
}

// Edits only the clipspace option of the live configuration's framebuffer block for that segment,
// widened to doubles; nothing is written, and no live configuration or an unknown segment changes
// nothing.
void SimState::setClipSpace(uint32_t segment, const float clip[4])
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!liveConfig_)
        return;
    if (CRChunkBlock_s *block = crChunkFileFindTypeID(liveConfig_.get(), "framebuffer", segment)) {
        double values[4] = {clip[0], clip[1], clip[2], clip[3]};
        crChunkDoublesToBlockOption(block, "clipspace", values, 4);
    }
}

// ---------------------------------------------------------------------------
// Display state

void SimState::setDisplayMode(uint32_t mode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    displayMode_ = mode;
    save();
}

void SimState::swapEyes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    eyesSwapped_ = !eyesSwapped_;
    save();
}

// The snapshot is taken only on the change from unfrozen, so freezing twice keeps the first
// picture; unfreezing drops it.
void SimState::setFrozen(bool frozen)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (frozen && !frozen_)
        frozenSnapshot_ = snapshotLocked();
    if (!frozen)
        frozenSnapshot_.reset();
    frozen_ = frozen;
    save();
}

// The lock is taken only on a match, so an unknown script returns false without touching the
// state.
bool SimState::runScript(const std::string &script)
{
    for (const char *known : kKnownScripts)
        if (script == known) {
            std::lock_guard<std::mutex> lock(mutex_);
            script_ = script;
            save();
            return true;
        }
    return false;
}

// A lineMode of 0 removes the projector's pattern, any other stores or replaces it; patterns are
// not saved.
void SimState::setPattern(uint32_t projector, const ProjectorPattern &pattern)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pattern.lineMode == 0)
        patterns_.erase(projector);
    else
        patterns_[projector] = pattern;
}

// Example: "C:\data\pictures\2d\" becomes data/pictures/2d/ and splits into data, pictures and 2d.
// A ".." part anywhere makes the whole path unusable, as does a path with no parts.
fs::path SimState::resolvePictureFolder(const std::string &folder) const
{
    // Windows or POSIX path from the console's configuration, taken relative
    // to the state folder; a drive letter and leading separators are dropped.
    std::string text = folder;
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.size() >= 2 && text[1] == ':')
        text = text.substr(2);
    std::vector<std::string> parts;
    size_t start = 0;
    // Running to start == size lets a trailing separator give one last empty part; empty parts
    // from doubled separators are skipped as well.
    while (start <= text.size()) {
        size_t end = text.find('/', start);
        std::string part = text.substr(start, end == std::string::npos ? end : end - start);
        if (part == "..")
            return {};
        if (!part.empty() && part != ".")
            parts.push_back(part);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    if (parts.empty())
        return {};
    fs::path relative;
    for (const auto &part : parts)
        relative /= part;
    std::error_code ec;
    if (fs::is_directory(dir_ / relative, ec))
        return dir_ / relative;
    // "c:\panoryx\pictures\2d\" finds pictures/2d.
    if (fs::is_directory(dir_ / "pictures" / parts.back(), ec))
        return dir_ / "pictures" / parts.back();
    return {};
}

// Reads the folder on each call, keeping regular png, jpg, jpeg and bmp files sorted by path;
// takes no lock, and the callers in this file hold mutex_.
std::vector<fs::path> SimState::pictures() const
{
    std::vector<fs::path> files;
    fs::path folder = resolvePictureFolder(pictureFolder_);
    if (folder.empty())
        return files;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        std::string ext = lower(entry.path().extension().string());
        if (entry.is_regular_file(ec) &&
            (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".bmp"))
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The folder is stored even when it does not resolve, with only a warning; the index and the
// placement start over.
void SimState::setPictureFolder(const std::string &folder)
{
    std::lock_guard<std::mutex> lock(mutex_);
    pictureFolder_ = folder;
    pictureIndex_ = 0;
    placement_ = PicturePlacement{};
    if (resolvePictureFolder(folder).empty())
        crWarning("renderer: no picture folder '%s' on this pixel processor", folder.c_str());
    save();
}

// 54 steps forward and 77 back, both wrapping: with 5 pictures, 77 at index 0 gives (0 + 5 - 1) %
// 5 = 4. 78 and 79 jump to the first and last. Any other code, or an empty folder, changes and
// saves nothing.
void SimState::stepPicture(int how)
{
    std::lock_guard<std::mutex> lock(mutex_);
    int count = static_cast<int>(pictures().size());
    if (count == 0)
        return;
    switch (how) {
    case 54:
        pictureIndex_ = (pictureIndex_ + 1) % count;
        break;
    case 77:
        pictureIndex_ = (pictureIndex_ + count - 1) % count;
        break;
    case 78:
        pictureIndex_ = 0;
        break;
    case 79:
        pictureIndex_ = count - 1;
        break;
    default:
        return;
    }
    save();
}

// The mask picks one adjustment: 7 resets, 15 sets cropping from b, 144 multiplies the zoom by
// c[0] within 0.05 to 20 (0.1 times 0.25 stays at 0.05), 2336 adds d to the shift within -4 to 4
// on each axis. Other masks return false; the placement is not saved.
bool SimState::placePicture(uint32_t mask, const float[2], float b, const float c[2],
                            const float d[2])
{
    std::lock_guard<std::mutex> lock(mutex_);
    switch (mask) {
    case 7:
        placement_ = PicturePlacement{};
        return true;
    case 15:
        placement_.crop = b != 0.0f;
        return true;
    case 144:
        placement_.zoom = std::clamp(placement_.zoom * c[0], 0.05, 20.0);
        return true;
    case 2336:
        placement_.shift[0] = std::clamp(placement_.shift[0] + d[0], -4.0, 4.0);
        placement_.shift[1] = std::clamp(placement_.shift[1] + d[1], -4.0, 4.0);
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------
// Projector control

uint8_t SimState::serialCommand(uint8_t command)
{
    // Returns 0 for any accepted code and 255 for an unknown one; 200 to 203 become the projector
    // mode itself, and accepted codes without an effect still save.
    std::lock_guard<std::mutex> lock(mutex_);
    switch (command) {
    case 0:
        powerOn_ = true;
        break;
    case 4:
    case 18:
    case 160:
    case 170:
    case 171:
        break;
    case 1:
    case 2:
    case 14:
        powerOn_ = false;
        break;
    case 12:
        blanked_ = true;
        break;
    case 13:
        blanked_ = false;
        break;
    case 200:
    case 201:
    case 202:
    case 203:
        projectorMode_ = command;
        break;
    default:
        return 255;
    }
    save();
    return 0;
}

// One line for each projector of the active geometry: with two projectors, 10 gives "P1 READY\r"
// and "P2 READY\r", any other code "OFF". Only 13 also powers off and saves.
std::vector<std::string> SimState::colorCommand(uint8_t command)
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> lines;
    const char *word = command == 10 ? "READY" : "OFF";
    for (uint32_t i = 0; i < geometry_.projectors; ++i)
        lines.push_back("P" + std::to_string(i + 1) + " " + word + "\r");
    if (command == 13) {
        powerOn_ = false;
        save();
    }
    return lines;
}

void SimState::wakeUp()
{
    std::lock_guard<std::mutex> lock(mutex_);
    powerOn_ = true;
    save();
}

void SimState::trackingShutdown()
{
    std::lock_guard<std::mutex> lock(mutex_);
    trackingRunning_ = false;
    save();
}

// ---------------------------------------------------------------------------
// Snapshot

WallSnapshot SimState::snapshotLocked() const
{
    // Expects mutex_ held: copies the members, then picks the current picture and reads each
    // view's segments from the live configuration.
    WallSnapshot s;
    s.powerOn = powerOn_;
    s.blanked = blanked_;
    s.frozen = frozen_;
    s.displayMode = displayMode_;
    s.viewConfig = viewConfig_;
    s.script = script_;
    s.eyesSwapped = eyesSwapped_;
    s.projectorMode = projectorMode_;
    s.geometry = geometry_;
    s.calibration = activeCalibration_;
    s.patterns = patterns_;
    s.placement = placement_;
    s.pictureFolder = pictureFolder_;
    std::vector<fs::path> files = pictures();
    s.pictureCount = static_cast<int>(files.size());
    if (!files.empty()) {
        // The stored index may exceed a folder that has since shrunk, so it is clamped: index 7
        // with 3 files shows the third.
        s.pictureIndex = std::clamp(pictureIndex_, 0, s.pictureCount - 1);
        s.picture = files[s.pictureIndex];
    }
    if (liveConfig_) {
        CRChunkFile_s *file = liveConfig_.get();
        if (CRChunkBlock_s *calview = crChunkFileFindTypeID(file, "calview", 0)) {
            // Inputs must give two values, one per view, or both views stay empty. A segment takes
            // clipspace, border and border colour only where the option has exactly four values;
            // otherwise the SegmentView defaults remain.
            uint32_t inputs[2] = {kNoInput, kNoInput};
            if (crChunkBlockOptionAsUints(calview, "Inputs", inputs, 2) == 2) {
                for (int v = 0; v < 2; ++v)
                    for (uint32_t id : segmentsOfInput(inputs[v], v)) {
                        SegmentView segment;
                        segment.id = id;
                        if (CRChunkBlock_s *fb = crChunkFileFindTypeID(file, "framebuffer", id)) {
                            double values[4];
                            if (crChunkBlockOptionAsDoubles(fb, "clipspace", values, 4) == 4)
                                std::copy(values, values + 4, segment.clip);
                            if (crChunkBlockOptionAsDoubles(fb, "border", values, 4) == 4)
                                std::copy(values, values + 4, segment.border);
                            if (crChunkBlockOptionAsDoubles(fb, "border_color", values, 4) == 4)
                                std::copy(values, values + 4, segment.borderColor);
                        }
                        s.views[v].push_back(segment);
                    }
            }
        }
    }
    return s;
}

WallSnapshot SimState::snapshot() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (frozenSnapshot_) {
        // Freeze holds the picture; the projectors still go dark or blank.
        WallSnapshot s = *frozenSnapshot_;
        s.powerOn = powerOn_;
        s.blanked = blanked_;
        // setFrozen takes the held copy before it sets frozen_, so the copy itself may say
        // unfrozen.
        s.frozen = true;
        return s;
    }
    return snapshotLocked();
}

} // namespace ppsim
