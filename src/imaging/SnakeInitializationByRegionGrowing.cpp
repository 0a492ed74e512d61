#include "SnakeInitializationByRegionGrowing.h"

#include "ContourTracer.h"

#include <array>
#include <cstdlib>
#include <iostream>
#include <vector>

namespace Snakes::ImageHandling {

namespace {

// First-in first-out queue of pixels packed as y << 16 | x, in a ring that
// doubles when full, so it holds no more than the pixels waiting at one time.
class PackedQueue {
public:
    PackedQueue() : ring(1024) {}
    bool Empty() const { return count == 0; }
    void Push(int32_t x, int32_t y)
    {
        if (count == ring.size())
            Grow();
        ring[(head + count) & (ring.size() - 1)] = (uint32_t(y) << 16) | uint32_t(x);
        ++count;
    }
    void Pop(int32_t &x, int32_t &y)
    {
        const uint32_t entry = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        x = int32_t(entry & 0xFFFFu);
        y = int32_t(entry >> 16);
    }

private:
    void Grow()
    {
        std::vector<uint32_t> bigger(ring.size() * 2);
        for (size_t i = 0; i < count; ++i)
            bigger[i] = ring[(head + i) & (ring.size() - 1)];
        ring.swap(bigger);
        head = 0;
    }

    std::vector<uint32_t> ring; // size a power of two
    size_t head = 0;
    size_t count = 0;
};

} // namespace

SnakeInitializationByRegionGrowing::SnakeInitializationByRegionGrowing()
    : CustomThread("Region-Growing-Thread")
{
}

SnakeInitializationByRegionGrowing::~SnakeInitializationByRegionGrowing()
{
    Dispose();
}

void SnakeInitializationByRegionGrowing::Dispose(bool disposing)
{
    if (disposing) {
        // The mask belongs to a running execution until the worker is idle.
        IdleEvent().Wait();
        regionGrowingMask.reset();
    }
    CustomThread::Dispose(disposing);
}

void SnakeInitializationByRegionGrowing::AssignBitmap(const QImage &bitmap,
                                                      float regionGrowingBitmapScale)
{
    regionGrowingBitmap = &bitmap;
    scale = regionGrowingBitmapScale;
}

void SnakeInitializationByRegionGrowing::StartRegionGrowing(int32_t x, int32_t y)
{
    seedPixel = Point{static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale)};
    StartExecution();
}

void SnakeInitializationByRegionGrowing::Execute()
{
    GrowRegion();
    if (performMorphologicalOperations)
        SmoothRegionBorder();
    ExtractInitialSnakes();
    std::cout << "Automatische Konturinitialisierung beendet!" << std::endl;
}

void SnakeInitializationByRegionGrowing::GrowRegion()
{
    const QImage &grey = *regionGrowingBitmap;
    const int32_t width = grey.width();
    const int32_t height = grey.height();
    const uint8_t *greyPixels = grey.constBits();
    const std::ptrdiff_t greyStride = grey.bytesPerLine();

    seedGray = greyPixels[seedPixel.Y * greyStride + seedPixel.X];
    std::array<bool, 256> withinTolerance{};
    for (int v = 0; v < 256; ++v)
        withinTolerance[v] = std::abs(v - int(seedGray)) <= int(tolerance);

    auto region = std::make_unique<BinaryBitmap>(width, height);
    BinaryBitmap queued(width, height);
    BinaryBitmap &m = *region;
    m.Lock();
    queued.Lock();
    m.SetBorderBits(); // no run can leave the image
    m.SetBit(seedPixel.X, seedPixel.Y);

    // A pixel qualifies when it is clear in M and its grey value is within the
    // tolerance; M's set frame ends every run at the image border.
    uint8_t *const mBits = m.Data();
    const std::ptrdiff_t mStride = m.Stride();
    auto qualifies = [&](int32_t x, int32_t y) {
        return !(mBits[y * mStride + (x >> 3)] & (0x80u >> (x & 7))) &&
               withinTolerance[greyPixels[y * greyStride + x]];
    };
    auto set = [&](int32_t x, int32_t y) {
        mBits[y * mStride + (x >> 3)] |= uint8_t(0x80u >> (x & 7));
    };
    // Vertical run in column c from row y going up (step -1) or down (+1):
    // sets each qualifying pixel, hands its row to onSet, returns the last row
    // set (y when none).
    auto run = [&](int32_t c, int32_t y, int32_t step, auto &&onSet) {
        const uint8_t bit = uint8_t(0x80u >> (c & 7));
        const std::ptrdiff_t mStep = step * mStride, gStep = step * greyStride;
        uint8_t *mp = mBits + (y + step) * mStride + (c >> 3);
        const uint8_t *gp = greyPixels + (y + step) * greyStride + c;
        int32_t r = y;
        while (!(*mp & bit) && withinTolerance[*gp]) {
            *mp |= bit;
            r += step;
            onSet(r);
            mp += mStep;
            gp += gStep;
        }
        return r;
    };
    auto noAction = [](int32_t) {};

    PackedQueue queue;
    auto enqueue = [&](int32_t x, int32_t y) {
        if (!queued.CheckBit(x, y)) {
            queued.SetBit(x, y);
            queue.Push(x, y);
        }
    };

    enqueue(seedPixel.X, seedPixel.Y);
    while (!queue.Empty()) {
        int32_t x, y;
        queue.Pop(x, y);

        int32_t left = x;
        while (qualifies(left - 1, y))
            set(--left, y);
        int32_t right = x;
        while (qualifies(right + 1, y))
            set(++right, y);
        if (left >= right)
            continue;

        // Column left: its runs up and down are queued whole.
        int32_t tPrev = run(left, y, -1, [&](int32_t r) { enqueue(left, r); });
        int32_t bPrev = run(left, y, +1, [&](int32_t r) { enqueue(left, r); });

        // Inner columns: only the parts of a run that stick out beyond the
        // neighbouring column's run by two rows or more can have unfilled
        // neighbours sideways, so only those are queued.
        for (int32_t c = left + 1; c < right; ++c) {
            const int32_t t = run(c, y, -1, noAction);
            for (int32_t r = t - 2; r >= tPrev; --r)
                enqueue(c - 1, r);
            for (int32_t r = tPrev - 2; r >= t; --r)
                enqueue(c, r);
            tPrev = t;

            const int32_t b = run(c, y, +1, noAction);
            for (int32_t r = b + 2; r <= bPrev; ++r)
                enqueue(c - 1, r);
            for (int32_t r = bPrev + 2; r <= b; ++r)
                enqueue(c, r);
            bPrev = b;
        }

        // Column right: queued whole, plus what sticks out of the column before.
        const int32_t t = run(right, y, -1, [&](int32_t r) { enqueue(right, r); });
        for (int32_t r = t - 2; r >= tPrev; --r)
            enqueue(right - 1, r);
        const int32_t b = run(right, y, +1, [&](int32_t r) { enqueue(right, r); });
        for (int32_t r = b + 2; r <= bPrev; ++r)
            enqueue(right - 1, r);
    }

    m.ResetBorderBits();
    m.CalcBoundingBox();
    m.Unlock();
    queued.Unlock();
    const Rectangle box = m.ForeGroundRectangle();
    colOffset = box.Left() * 8;
    rowOffset = box.Top();
    regionGrowingMask = m.ExtractSubBitmap(box);
}

void SnakeInitializationByRegionGrowing::SmoothRegionBorder()
{
    regionGrowingMask->Closing_Ones();
    regionGrowingMask->Opening_Ones();
}

void SnakeInitializationByRegionGrowing::ExtractInitialSnakes()
{
    const float inv = 1.0f / scale;
    const int32_t width = regionGrowingBitmap->width();
    const int32_t height = regionGrowingBitmap->height();

    ContourTracer tracer;
    tracer.AssignBitmap(*regionGrowingMask);
    tracer.FindContours();

    // MaxContourLength * percentage / 100, rounded half away from zero.
    const int64_t product = int64_t(tracer.MaxContourLength()) * autoDeletePercentalLength;
    int64_t minimumLength = product / 100;
    const int64_t remainder = product % 100;
    if (2 * std::llabs(remainder) >= 100)
        minimumLength += product < 0 ? -1 : 1;

    const float thinOutDistance = 0.0f * scale;
    auto keep = [&](const std::vector<Contour> &contours, WallContour &result) {
        for (const Contour &contour : contours) {
            if (int64_t(contour.size()) < minimumLength)
                continue;
            Point lastKept{0, 0};
            for (const Point &p : contour) {
                const int32_t x = p.X + colOffset;
                const int32_t y = p.Y + rowOffset;
                if (!(1 < x && x < width - 2 && 1 < y && y < height - 2))
                    break;
                if (autoThinOut) {
                    const double dx = p.X - lastKept.X;
                    const double dy = p.Y - lastKept.Y;
                    if (dx * dx + dy * dy < double(thinOutDistance) * thinOutDistance)
                        continue;
                }
                result.AddPoint(float(x) * inv, float(y) * inv);
                lastKept = p;
            }
        }
    };
    keep(tracer.OuterContours(), c_outer);
    keep(tracer.InnerContours(), c_inner);
}

} // namespace Snakes::ImageHandling
