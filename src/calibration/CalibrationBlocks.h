// The calibration inputs that the wizard writes into calinput.cfg for the
// calibration service: how the photos are taken (camera block), each
// projector's usable area (projector blocks) and where the screen's corners
// lie in the corner photo (alignment block).
//
// The writers change the model's open configuration; the camera and
// projector blocks reach the disk when the wizard leaves their step
// (panoryx::writeConfigFile), the alignment block at once.
#pragma once

#include <ImagingTypes.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class panoryx;

// The camera table's photo size for a model and image size (0 large, 1
// medium, 2 small); 0, 0 when the table does not hold the model.
std::array<uint32_t, 2> CameraResolution(const std::string &model, int imageSize);

// The camera step's current choice.
struct CameraSelection {
    // Text of the selected model button; none when no button is selected
    // (the configured model is not in the camera table and none was picked).
    std::optional<std::string> model;
    int32_t captureMode = 0; // 0 Large, 1 Medium, 2 Small
    int32_t qualityMode = 0; // 0 Fine, 1 Normal, 2 Basic
};

// Writes "model", "capturemode", "qualitymode" and "resolution" (looked up
// for model and image size) into the camera block. Without a selected model
// nothing is written: the block keeps the model it names, with its own
// photo size, rather than a size that belongs to no camera.
void UpdateCameraBlock(panoryx &aconf, const CameraSelection &selection);

// Writes "resolution", "orientation" and "offset" (left, top, right, bottom)
// of projector projectorindex (0-based) into its block.
void UpdateProjectorBlock(panoryx &aconf, int projectorindex);

// Writes "pts_cam" from exactly four valid corners of a photo of the given
// size, as top-left, top-right, bottom-right, bottom-left (x, y each), and
// then the whole configuration file. Corners are sorted by the quadrant they
// lie in; one on a half line is not stored, a later one in the same quadrant
// replaces an earlier one, a quadrant without a corner stays 0, 0. Without an
// alignment block or with fewer than four corners nothing is written. False
// (and a warning) when the file could not be written.
bool UpdateAlignmentBlock(panoryx &aconf,
                          const std::array<Snakes::ImageHandling::Point, 4> &wallCorners,
                          int32_t numValidWallCorners, int photoWidth, int photoHeight);
