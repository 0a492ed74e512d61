// What a fresh state folder is seeded with, and the result files of a
// calibration: the view configurations of the demo installation, a few stored
// calibrations, and the geometry of the wall they describe.
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ppsim {

// Input layout code meaning "no view". Written as an unsigned value, it reads
// back as -1 in a 16-bit signed field.
constexpr uint32_t kNoInput = 0xFFFFFFFFu;

struct SeedSegment {
    uint32_t id;
    double clip[4];   // x0, y0, x1, y1 in clip coordinates, y up
    double border[4]; // all -1: no border
    double color[4];  // border colour r, g, b, a
};

struct SeedViewConfig {
    std::string name;
    std::string description;
    uint32_t inputs[2];
    std::vector<SeedSegment> segments;
};

// The eight presets of examples/calinput.cfg (ViewConfig0..7).
const std::vector<SeedViewConfig> &seedViewConfigs();
ChunkFilePtr makeViewConfig(const SeedViewConfig &seed);

// The segments an input layout code gives a view (0: 1-4, 1: 1-2, 2: 3-4,
// 3: 1 for the primary and 5 for the secondary view, anything else none).
std::vector<uint32_t> segmentsOfInput(uint32_t code, int view);

struct WallGeometry {
    uint32_t projectors = 2;
    uint32_t columns = 2;
    uint32_t rows = 1;
    uint32_t projectorWidth = 1920;
    uint32_t projectorHeight = 1080;
    std::vector<std::vector<uint32_t>> offsets; // per projector: left, top, right, bottom
};

// The wall as a configuration file (calinput.cfg) describes it; defaults for
// whatever is missing or implausible.
WallGeometry geometryFromConfig(const CRChunkFile_s *config);
// The wall of a stored calibration (its calibration.cfg).
WallGeometry geometryOfCalibration(const std::filesystem::path &calibrationDir);

// Writes the result files of a calibration into an existing folder:
// calibration.cfg (wall, per-projector warp corners), blend_N.pgm (edge
// blending masks) and photos.txt (what the computation was given).
bool writeCalibrationResult(const std::filesystem::path &dir, const WallGeometry &geometry,
                            const std::string &source,
                            const std::vector<std::pair<std::string, uintmax_t>> &photos);

} // namespace ppsim
