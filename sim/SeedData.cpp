/*
 * Builds the chunk files that seed a fresh state folder and the files a finished calibration
 * writes. seedViewConfigs holds eight fixed presets as plain structs. makeViewConfig turns one
 * preset into a chunk file: a "calview" block first, then one "framebuffer" block per segment. The
 * segment IDs in the presets are the ones segmentsOfInput gives for each preset's input codes,
 * such as 1 and 5 for "pip" with codes {3, 3}. writeCalibrationResult writes "config" and
 * "projector" blocks under the same type names, IDs and option names that geometryFromConfig looks
 * up, so a written calibration.cfg reads back through geometryOfCalibration.
 */
#include "SeedData.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

namespace ppsim {

namespace {

// All four slots at -1 is the "no border" value that every unbordered segment carries.
constexpr double kNoBorder[4] = {-1, -1, -1, -1};
// Opaque white, the border colour a plain segment starts with.
constexpr double kWhite[4] = {1, 1, 1, 1};

// The empty braces zero border and color, and the copies then overwrite them. The clip rectangle
// is stored exactly as given.
SeedSegment segment(uint32_t id, double x0, double y0, double x1, double y1)
{
    SeedSegment s{id, {x0, y0, x1, y1}, {}, {}};
    std::copy(std::begin(kNoBorder), std::end(kNoBorder), s.border);
    std::copy(std::begin(kWhite), std::end(kWhite), s.color);
    return s;
}

// Takes the segment by value and returns the changed copy, so calls nest as bordered(segment(...),
// ...). The horizontal width goes to slots 0 and 2 and the vertical width to slots 1 and 3, so the
// "pip" inset gets 0.006 and 0.02. Alpha is always set to 1.
SeedSegment bordered(SeedSegment s, double horizontal, double vertical, double r, double g,
                     double b)
{
    s.border[0] = s.border[2] = horizontal;
    s.border[1] = s.border[3] = vertical;
    s.color[0] = r;
    s.color[1] = g;
    s.color[2] = b;
    s.color[3] = 1;
    return s;
}

// Formats local time as "YYYY-MM-DD HH:MM:SS", which is 19 characters plus the terminator and fits
// the 32-byte buffer. localtime_r is the reentrant POSIX form and writes into a local struct.
std::string nowText()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

} // namespace

// The function-local static is built once on first use and shared by reference for the rest of the
// program. In "fullwall", for example, the four segments split clip x from -1 to 1 into columns
// 0.5 wide, each over the full height.
const std::vector<SeedViewConfig> &seedViewConfigs()
{
    static const std::vector<SeedViewConfig> seeds = {
        {"fullwall",
         "Full Wall",
         {0, kNoInput},
         {segment(1, -1, -1, -0.5, 1), segment(2, -0.5, -1, 0, 1), segment(3, 0, -1, 0.5, 1),
          segment(4, 0.5, -1, 1, 1)}},
        {"split_lr",
         "Split Left/Right",
         {1, 2},
         {segment(1, -1, -1, -0.5, 1), segment(2, -0.5, -1, 0, 1), segment(3, 0, -1, 0.5, 1),
          segment(4, 0.5, -1, 1, 1)}},
        {"left_half",
         "Left Half",
         {1, kNoInput},
         {segment(1, -1, -1, -0.5, 1), segment(2, -0.5, -1, 0, 1)}},
        {"right_half",
         "Right Half",
         {2, kNoInput},
         {segment(3, 0, -1, 0.5, 1), segment(4, 0.5, -1, 1, 1)}},
        {"pip",
         "Picture In Picture",
         {3, 3},
         {segment(1, -1, -1, 1, 1),
          bordered(segment(5, 0.4, 0.15, 0.95, 0.9), 0.006, 0.02, 1, 1, 1)}},
        {"presentation",
         "Presentation",
         {1, kNoInput},
         {bordered(segment(1, -0.7, -0.8, 0, 0.8), 0.008, 0.03, 0.2, 0.2, 0.2),
          bordered(segment(2, 0, -0.8, 0.7, 0.8), 0.008, 0.03, 0.2, 0.2, 0.2)}},
        {"video_mono", "Video Mono", {3, kNoInput}, {segment(1, -0.6, -0.9, 0.6, 0.9)}},
        {"training",
         "Training",
         {3, 3},
         {bordered(segment(1, -0.97, -0.7, -0.03, 0.7), 0.006, 0.02, 0.1, 0.3, 0.9),
          bordered(segment(5, 0.03, -0.7, 0.97, 0.7), 0.006, 0.02, 0.9, 0.5, 0.1)}},
    };
    return seeds;
}

// Both input codes are written as uints, kNoInput included. Each framebuffer block takes its
// segment's id as its type ID, and its clipspace, border and border_color are all written as four
// doubles.
ChunkFilePtr makeViewConfig(const SeedViewConfig &seed)
{
    ChunkFilePtr file(crChunkFileCreate());
    CRChunkBlock_s *calview = crChunkBlockCreateTypeID("calview", 0);
    crChunkUintsToBlockOption(calview, "Inputs", seed.inputs, 2);
    crChunkStringToBlockOption(calview, "name", seed.name.c_str());
    crChunkStringToBlockOption(calview, "description", seed.description.c_str());
    crChunkFileAddBlock(file.get(), calview);
    for (const auto &s : seed.segments) {
        CRChunkBlock_s *block = crChunkBlockCreateTypeID("framebuffer", s.id);
        crChunkDoublesToBlockOption(block, "clipspace", s.clip, 4);
        crChunkDoublesToBlockOption(block, "border", s.border, 4);
        crChunkDoublesToBlockOption(block, "border_color", s.color, 4);
        crChunkFileAddBlock(file.get(), block);
    }
    return file;
}

// Only code 3 depends on the view: view 0 gets segment 1 and any other view gets 5. kNoInput lands
// in the default case, so a view with no input shows no segments.
std::vector<uint32_t> segmentsOfInput(uint32_t code, int view)
{
    switch (code) {
    case 0:
        return {1, 2, 3, 4};
    case 1:
        return {1, 2};
    case 2:
        return {3, 4};
    case 3:
        return {view == 0 ? 1u : 5u};
    default:
        return {};
    }
}

// Starts from the WallGeometry defaults (2 projectors, 2x1, 1920x1080). A null config returns them
// with an empty offsets list.
WallGeometry geometryFromConfig(const CRChunkFile_s *config)
{
    WallGeometry g;
    if (!config)
        return g;
    // The cast is needed only because the lookup functions take a non-const pointer; this function
    // only reads from the file.
    auto *file = const_cast<CRChunkFile_s *>(config);
    if (CRChunkBlock_s *block = crChunkFileFindTypeID(file, "config", 0)) {
        uint32_t value[2] = {0, 0};
        // The count is taken only when exactly one value is read and it lies in 1..8; otherwise
        // the default of 2 stays.
        if (crChunkBlockOptionAsUints(block, "projectors", value, 1) == 1 && value[0] >= 1 &&
            value[0] <= 8)
            g.projectors = value[0];
        // The layout is reset to one row with one column per projector, even when the count kept
        // its default.
        g.columns = g.projectors;
        g.rows = 1;
        // The alignment replaces that row only when both values are in 1..8 and the grid has a
        // cell for every projector. With 3 projectors, 2x2 is accepted (4 >= 3), but 2x1 is
        // rejected and leaves 3x1.
        if (crChunkBlockOptionAsUints(block, "prj_alignment", value, 2) == 2 && value[0] >= 1 &&
            value[1] >= 1 && value[0] <= 8 && value[1] <= 8 &&
            value[0] * value[1] >= g.projectors) {
            g.columns = value[0];
            g.rows = value[1];
        }
    }
    // Projector blocks are numbered from 1. An entry is pushed for every projector, even one with
    // no block, so offsets.size() equals projectors.
    for (uint32_t i = 0; i < g.projectors; ++i) {
        std::vector<uint32_t> offset(4, 0);
        if (CRChunkBlock_s *block = crChunkFileFindTypeID(file, "projector", i + 1)) {
            uint32_t resolution[2];
            // Only projector 1's resolution is read and used for the whole wall, and only when
            // both values are between 16 and 16384.
            if (i == 0 && crChunkBlockOptionAsUints(block, "resolution", resolution, 2) == 2 &&
                resolution[0] >= 16 && resolution[1] >= 16 && resolution[0] <= 16384 &&
                resolution[1] <= 16384) {
                g.projectorWidth = resolution[0];
                g.projectorHeight = resolution[1];
            }
            // The returned count is not checked here; the vector starts as four zeros.
            crChunkBlockOptionAsUints(block, "offset", offset.data(), 4);
        }
        g.offsets.push_back(offset);
    }
    return g;
}

// The error_code overload keeps is_regular_file from throwing. A missing file or a failed query
// yields the defaults.
WallGeometry geometryOfCalibration(const std::filesystem::path &calibrationDir)
{
    std::error_code ec;
    std::filesystem::path path = calibrationDir / "calibration.cfg";
    if (!std::filesystem::is_regular_file(path, ec))
        return geometryFromConfig(nullptr);
    // If the read yields null, geometryFromConfig returns the defaults as well.
    ChunkFilePtr file(crChunkFileRead(path.string().c_str()));
    WallGeometry g = geometryFromConfig(file.get());
    return g;
}

// Writes calibration.cfg, then the masks, then photos.txt, and returns false at the first failure.
// Files written before that point stay in the folder.
bool writeCalibrationResult(const std::filesystem::path &dir, const WallGeometry &geometry,
                            const std::string &source,
                            const std::vector<std::pair<std::string, uintmax_t>> &photos)
{
    // calibration.cfg keeps the blocks of a configuration file for the wall
    // and the projectors, so geometryFromConfig reads it back.
    ChunkFilePtr file(crChunkFileCreate());
    // A header block with the creation time, the source text and the number of photos.
    CRChunkBlock_s *info = crChunkBlockCreateTypeID("calibration", 0);
    crChunkStringToBlockOption(info, "created", nowText().c_str());
    crChunkStringToBlockOption(info, "source", source.c_str());
    uint32_t photoCount = static_cast<uint32_t>(photos.size());
    crChunkUintsToBlockOption(info, "photos", &photoCount, 1);
    crChunkFileAddBlock(file.get(), info);

    CRChunkBlock_s *config = crChunkBlockCreateTypeID("config", 0);
    crChunkUintsToBlockOption(config, "projectors", &geometry.projectors, 1);
    uint32_t alignment[2] = {geometry.columns, geometry.rows};
    crChunkUintsToBlockOption(config, "prj_alignment", alignment, 2);
    // Computed as doubles. Two columns of 1920x1080 projectors give 3840 by 1080.
    double wallRes[2] = {double(geometry.columns) * geometry.projectorWidth,
                         double(geometry.rows) * geometry.projectorHeight};
    crChunkDoublesToBlockOption(config, "wall_res", wallRes, 2);
    crChunkFileAddBlock(file.get(), config);

    for (uint32_t i = 0; i < geometry.projectors; ++i) {
        CRChunkBlock_s *block = crChunkBlockCreateTypeID("projector", i + 1);
        uint32_t resolution[2] = {geometry.projectorWidth, geometry.projectorHeight};
        crChunkUintsToBlockOption(block, "resolution", resolution, 2);
        // A projector with no offsets entry is written with zero offsets.
        std::vector<uint32_t> offset =
            i < geometry.offsets.size() ? geometry.offsets[i] : std::vector<uint32_t>(4, 0);
        crChunkUintsToBlockOption(block, "offset", offset.data(), 4);
        // Corners of the projector's usable area on the wall, clip coordinates.
        double cellW = 2.0 / geometry.columns, cellH = 2.0 / geometry.rows;
        // Projectors fill the grid row by row, with row 0 at the top (y = 1). With 2 columns and i
        // = 1: cellW = 1, x0 = 0 and y1 = 1.
        double x0 = -1 + (i % geometry.columns) * cellW;
        double y1 = 1 - (i / geometry.columns) * cellH;
        // Pixel offsets pull each edge inwards, scaled by cell size over projector pixels. With
        // the values above, a left offset of 96 at width 1920 gives left = 0 + 1 * 96 / 1920 =
        // 0.05.
        double left = x0 + cellW * offset[0] / geometry.projectorWidth;
        double right = x0 + cellW - cellW * offset[2] / geometry.projectorWidth;
        double top = y1 - cellH * offset[1] / geometry.projectorHeight;
        double bottom = y1 - cellH + cellH * offset[3] / geometry.projectorHeight;
        // The corners run top-left, top-right, bottom-right, bottom-left.
        double corners[8] = {left, top, right, top, right, bottom, left, bottom};
        crChunkDoublesToBlockOption(block, "warp_corners", corners, 8);
        crChunkFileAddBlock(file.get(), block);
    }
    if (crChunkFileWrite(file.get(), (dir / "calibration.cfg").string().c_str()) != 0)
        return false;

    // Edge-blending masks: a ramp where a projector meets its neighbours.
    const int w = 96, h = 54, ramp = 12;
    for (uint32_t i = 0; i < geometry.projectors; ++i) {
        // Only vertical seams are blended: the left edge unless the projector is in the first
        // column, the right edge unless it is in the last. Rows are never blended.
        bool blendLeft = i % geometry.columns > 0;
        bool blendRight = i % geometry.columns + 1 < geometry.columns;
        std::ofstream out(dir / ("blend_" + std::to_string(i + 1) + ".pgm"), std::ios::binary);
        // A binary PGM header giving width, height and the maximum value 255; raw bytes follow,
        // one per pixel.
        out << "P5\n" << w << " " << h << "\n255\n";
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                double v = 1.0;
                // A linear ramp over 12 pixels: x = 0 gives 0 and x = 6 gives 0.5. The right ramp
                // mirrors it through w - 1 - x, so x = 95 gives 0.
                if (blendLeft && x < ramp)
                    v = std::min(v, double(x) / ramp);
                if (blendRight && x >= w - ramp)
                    v = std::min(v, double(w - 1 - x) / ramp);
                // Adding 0.5 rounds to the nearest byte, so 0.5 becomes 128.
                out.put(static_cast<char>(static_cast<unsigned char>(v * 255 + 0.5)));
            }
        // Stream state is checked after the whole mask has been written.
        if (!out)
            return false;
    }

    std::ofstream list(dir / "photos.txt", std::ios::binary);
    list << "# photos used by the computation: name and size in bytes\n";
    // One "name size" line per photo, after the header comment line.
    for (const auto &[name, size] : photos)
        list << name << " " << size << "\n";
    return static_cast<bool>(list);
}

} // namespace ppsim
