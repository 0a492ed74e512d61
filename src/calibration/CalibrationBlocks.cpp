/*
 * Copies the wizard's camera choice, a projector's settings and the found wall corners into the
 * matching blocks of the model's open chunk configuration. Each writer first finds its block and
 * returns when it is missing: the camera and projector writers warn, and the alignment writer
 * returns quietly with true. Only the alignment writer also writes the configuration file itself.
 */
#include "CalibrationBlocks.h"

#include <CameraAdapter.h>
#include <WallCorners.h>
#include <panoryx.h>

#include <crutil/crutil.h>

std::array<uint32_t, 2> CameraResolution(const std::string &model, int imageSize)
{
    int width = 0, height = 0;
    // A failed lookup or a negative size yields 0, 0, so no negative value is turned into a huge
    // unsigned one.
    if (!getCamRes(model, imageSize, width, height) || width < 0 || height < 0)
        return {0, 0};
    return {uint32_t(width), uint32_t(height)};
}

void UpdateCameraBlock(panoryx &aconf, const CameraSelection &selection)
{
    CRChunkBlock_s *block = aconf.cameraBlock;
    if (!block) {
        crWarning("UpdateCameraBlock: missing CAMERA BLOCK.");
        return;
    }
    if (!selection.model) {
        crWarning(
            "UpdateCameraBlock: no camera model selected, the camera block is left as it is.");
        return;
    }
    crChunkStringToBlockOption(block, "model", selection.model->c_str());
    const uint32_t capturemode = uint32_t(selection.captureMode);
    crChunkUintsToBlockOption(block, "capturemode", &capturemode, 1);
    const uint32_t qualitymode = uint32_t(selection.qualityMode);
    crChunkUintsToBlockOption(block, "qualitymode", &qualitymode, 1);
    // The resolution follows the capture mode; capture mode 1, for example, looks up the chosen
    // model's medium photo size.
    const std::array<uint32_t, 2> resolution =
        CameraResolution(*selection.model, selection.captureMode);
    crChunkUintsToBlockOption(block, "resolution", resolution.data(), 2);
}

void UpdateProjectorBlock(panoryx &aconf, int projectorindex)
{
    // The index must be valid for both the projector list and the block list, since either may be
    // shorter; a negative or too large index ends in the missing-block warning.
    const bool known = projectorindex >= 0 && size_t(projectorindex) < aconf.projectors.size() &&
                       size_t(projectorindex) < aconf.projectorBlocks.size();
    CRChunkBlock_s *block = known ? aconf.projectorBlocks[size_t(projectorindex)] : nullptr;
    if (!block) {
        crWarning("UpdateProjectorBlock: missing PROJECTOR BLOCK!");
        return;
    }
    const projector &p = aconf.projectors[size_t(projectorindex)];
    uint32_t resolution[2];
    p.get_Resolution(resolution);
    crChunkUintsToBlockOption(block, "resolution", resolution, 2);
    const uint32_t orientation = uint32_t(p.get_Orientation());
    crChunkUintsToBlockOption(block, "orientation", &orientation, 1);
    uint32_t offset[4];
    p.get_Offset(offset);
    crChunkUintsToBlockOption(block, "offset", offset, 4);
}

bool UpdateAlignmentBlock(panoryx &aconf,
                          const std::array<Snakes::ImageHandling::Point, 4> &wallCorners,
                          int32_t numValidWallCorners, int photoWidth, int photoHeight)
{
    CRChunkBlock_s *block = aconf.cf ? crChunkFileFindTypeID(aconf.cf, "alignment", 0) : nullptr;
    if (!block)
        return true;
    double pts_cam[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    if (numValidWallCorners != 4)
        return true;
    for (const Snakes::ImageHandling::Point &c : wallCorners) {
        // Top-left, top-right, bottom-right, bottom-left; one on a half line is left out.
        const std::optional<int> quadrant =
            Snakes::ImageHandling::CornerQuadrant(c, photoWidth, photoHeight);
        if (!quadrant)
            continue;
        // Two doubles per quadrant: a corner in quadrant 2 (bottom-right) lands in pts_cam[4] and
        // pts_cam[5].
        const int slot = 2 * *quadrant;
        pts_cam[slot] = c.X;
        pts_cam[slot + 1] = c.Y;
    }
    crChunkDoublesToBlockOption(block, "pts_cam", pts_cam, 8);
    // The file is written even when a corner was left out for lying on a half line.
    if (aconf.writeConfigFile())
        return true;
    crWarning("UpdateAlignmentBlock: %s could not be written", aconf.configFileName.c_str());
    return false;
}
