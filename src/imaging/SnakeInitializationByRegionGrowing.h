// Finds the outline of one bright, evenly lit area of a grey photo: grows the
// region of pixels within a tolerance of a seed's grey value, smooths its mask,
// traces its contours and delivers the longest ones in the caller's coordinates.
// A one-shot worker: configure, StartRegionGrowing, wait on IdleEvent, read
// c_outer and c_inner, dispose.
#pragma once

#include "BinaryBitmap.h"
#include "CustomThread.h"
#include "ImagingTypes.h"
#include "WallContour.h"

#include <QImage>

#include <cstdint>
#include <memory>

namespace Snakes::ImageHandling {

class SnakeInitializationByRegionGrowing : public CustomThread {
public:
    SnakeInitializationByRegionGrowing();
    ~SnakeInitializationByRegionGrowing() override;
    // Waits until the worker is idle, releases the mask, then ends the thread.
    void Dispose() { CustomThread::Dispose(); }

    // The photo: 8 bits per pixel (indexed or grey), not owned; it must stay
    // unchanged until the worker is idle. Input pixels = caller coordinates * scale.
    void AssignBitmap(const QImage &bitmap, float regionGrowingBitmapScale);

    uint8_t Tolerance() const { return tolerance; }
    void SetTolerance(uint8_t value) { tolerance = value; }
    int32_t AutoDeletePercentalLength() const { return autoDeletePercentalLength; }
    void SetAutoDeletePercentalLength(int32_t value) { autoDeletePercentalLength = value; }
    bool PerformMorphologicalOperations() const { return performMorphologicalOperations; }
    void SetPerformMorphologicalOperations(bool value) { performMorphologicalOperations = value; }
    bool AutoThinOut() const { return autoThinOut; }
    void SetAutoThinOut(bool value) { autoThinOut = value; }
    uint8_t SeedGray() const { return seedGray; }

    // Seed in caller coordinates; it must lie inside the photo's one-pixel
    // frame. Starts the worker.
    void StartRegionGrowing(int32_t x, int32_t y);

    // The three steps of Execute, usable one by one on the calling thread.
    void GrowRegion();
    void SmoothRegionBorder();
    void ExtractInitialSnakes();

    // The region is filled by sweeps over bit-packed rows; a region that
    // needs more sweeps than this is filled by vertical runs instead (same
    // result). Tests lower it to reach the second way.
    void SetRowSweepLimit(int sweeps) { rowSweepLimit = sweeps; }

    // After GrowRegion: the cut-out mask and the photo position of its pixel (0, 0).
    const BinaryBitmap *RegionGrowingMask() const { return regionGrowingMask.get(); }
    int32_t ColOffset() const { return colOffset; }
    int32_t RowOffset() const { return rowOffset; }

    // Kept contour points in caller coordinates; never emptied, so every run
    // needs a fresh worker.
    WallContour c_outer;
    WallContour c_inner;

protected:
    void Execute() override;
    void GrowRegionByRuns();
    void Dispose(bool disposing) override;

private:
    const QImage *regionGrowingBitmap = nullptr;
    float scale = 1.0f;
    Point seedPixel;
    uint8_t seedGray = 0;
    uint8_t tolerance = 10;
    int rowSweepLimit = 64;
    std::unique_ptr<BinaryBitmap> regionGrowingMask;
    int32_t colOffset = 0;
    int32_t rowOffset = 0;
    int32_t autoDeletePercentalLength = 10;
    bool performMorphologicalOperations = true;
    bool autoThinOut = true;
};

} // namespace Snakes::ImageHandling
