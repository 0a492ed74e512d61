/*
 * Follows the boundaries of a mask's foreground. FindContours finds pixels that differ from their
 * left neighbour and starts an outer trace where background turns to foreground, and an inner
 * trace where foreground turns to background. Each trace records its pixels and marks in
 * visitedRegion both those pixels and the background pixels probed beside them. A change already
 * on a traced boundary therefore starts no second trace. AssignBitmap must come before any
 * tracing.
 */
#include "ContourTracer.h"

#include <algorithm>
#include <bit>

namespace Snakes::ImageHandling {

namespace {

inline uint32_t LoadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

} // namespace

void ContourTracer::AssignBitmap(BinaryBitmap &bitmap)
{
    unmodifiedRegion = &bitmap;
    visitedRegion = std::make_unique<BinaryBitmap>(bitmap.Width(), bitmap.Height());
}

void ContourTracer::FindSuccessor(DirectionalPoint &p)
{
    for (int probe = 0; probe < 3; ++probe) {
        const Point c{p.Pixel.X + delta[p.Delta].X, p.Pixel.Y + delta[p.Delta].Y};
        if (unmodifiedRegion->CheckBit(c.X, c.Y)) {
            p.Pixel = c;
            return;
        }
        // Marking the probed background pixels lets FindContours skip the foreground-to-background
        // change beside them.
        visitedRegion->SetBit(c.X, c.Y);
        p.Delta = (p.Delta + 1) % 4;
    }
}

void ContourTracer::TraceContour(DirectionalPoint p, Contour &contour)
{
    const Point s = p.Pixel;
    FindSuccessor(p);
    const Point t = p.Pixel;
    contour.push_back(t);
    if (t == s) {
        // An isolated pixel.
        contour.push_back(s);
        return;
    }
    for (;;) {
        const Point previous = p.Pixel;
        contour.push_back(previous);
        visitedRegion->SetBit(previous.X, previous.Y);
        // Turning counter-clockwise and then probing clockwise tries left, straight on and right,
        // in that order.
        p.Delta = (p.Delta + 3) % 4;
        FindSuccessor(p);
        // A boundary can pass s more than once, so the walk ends only when it stands on s and its
        // next move repeats the first one, from s to t.
        if (previous == s && p.Pixel == t)
            return;
    }
}

void ContourTracer::TraceInto(std::vector<Contour> &list, const DirectionalPoint &start)
{
    // Both bitmaps are locked and unlocked together, so traces started by FindContours, which
    // holds both locks, do not lock again.
    const bool lockHere = !unmodifiedRegion->IsLocked();
    if (lockHere) {
        unmodifiedRegion->Lock();
        visitedRegion->Lock();
    }
    list.emplace_back();
    TraceContour(start, list.back());
    maxContourLength = std::max(maxContourLength, int32_t(list.back().size()));
    if (lockHere) {
        visitedRegion->Unlock();
        unmodifiedRegion->Unlock();
    }
}

void ContourTracer::TraceOuterContour(const DirectionalPoint &start)
{
    TraceInto(outerContours, start);
}

void ContourTracer::TraceInnerContour(const DirectionalPoint &start)
{
    TraceInto(innerContours, start);
}

void ContourTracer::FindContours()
{
    outerContours.clear();
    innerContours.clear();
    maxContourLength = 0;

    BinaryBitmap &region = *unmodifiedRegion;
    const int32_t width = region.Width();
    const int32_t height = region.Height();
    if (width < 3 || height < 3)
        return;
    region.Lock();
    visitedRegion->Lock();

    // Reading order, with an inside flag per row that holds the previous
    // pixel's value: only the pixels where the value changes can start a
    // contour, so the scan looks at 32 pixels at a time and visits those.
    const int32_t stride = region.Stride();
    const int32_t words = stride / 4;
    std::vector<uint32_t> scanned(words, 0); // columns 1 .. W - 2
    for (int32_t x = 1; x <= width - 2; ++x)
        scanned[x / 32] |= 0x80000000u >> (x % 32);

    for (int32_t y = 1; y <= height - 2; ++y) {
        const uint8_t *row = region.Data() + static_cast<std::ptrdiff_t>(y) * stride;
        uint32_t previousBit = 0; // the inside flag starts cleared at column 1
        for (int32_t i = 0; i < words; ++i) {
            uint32_t v = LoadBE32(row + 4 * i);
            if (i == 0)
                v &= 0x7FFFFFFFu; // column 0 is not scanned
            // Bit 31 of each number is compared with bit 0 of the number before, carried in
            // previousBit. Example: columns 1 to 3 set give an outer trace from (1, y) at column
            // 1, and a change at column 4 that starts an inner trace from (3, y) unless column 4
            // is already marked.
            uint32_t changes = (v ^ ((v >> 1) | (previousBit << 31))) & scanned[i];
            previousBit = v & 1u;
            while (changes != 0) {
                const int bit = std::countl_zero(changes);
                changes &= ~(0x80000000u >> bit);
                const int32_t x = 32 * i + bit;
                // Checked for each change, so pixels marked by a trace started earlier in the same
                // number are seen.
                if (visitedRegion->CheckBit(x, y))
                    continue;
                if (v & (0x80000000u >> bit))
                    TraceOuterContour(DirectionalPoint{{x, y}, 0});
                else
                    TraceInnerContour(DirectionalPoint{{x - 1, y}, 1});
            }
        }
    }

    visitedRegion->Unlock();
    region.Unlock();
}

} // namespace Snakes::ImageHandling
