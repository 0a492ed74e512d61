// Finds the boundaries of the foreground regions of a mask: one outer contour
// per region (clockwise on the screen) and one inner contour per hole
// (counter-clockwise), each the ordered list of the region's boundary pixels.
#pragma once

#include "BinaryBitmap.h"
#include "ImagingTypes.h"

#include <array>
#include <memory>
#include <vector>

namespace Snakes::ImageHandling {

using Contour = std::vector<Point>;

// The follower's pixel and the direction (index into ContourTracer::delta) it tries first.
struct DirectionalPoint {
    Point Pixel;
    int32_t Delta = 0;
};

class ContourTracer {
public:
    // right, down, left, up; +1 turns clockwise on the screen, +3 counter-clockwise.
    static constexpr std::array<Point, 4> delta{{{1, 0}, {0, 1}, {-1, 0}, {0, -1}}};

    ContourTracer() = default;
    ContourTracer(const ContourTracer &) = delete;
    ContourTracer &operator=(const ContourTracer &) = delete;

    // Keeps the mask (not owned; it must outlive the tracer) and a fresh,
    // all-zero map of visited pixels of its size.
    void AssignBitmap(BinaryBitmap &bitmap);

    // Traces every boundary of the assigned mask, which must be unlocked and
    // have a clear one-pixel frame.
    void FindContours();

    const std::vector<Contour> &OuterContours() const { return outerContours; }
    const std::vector<Contour> &InnerContours() const { return innerContours; }
    int32_t MaxContourLength() const { return maxContourLength; }

    // Append a new contour to the outer or inner list and follow it from start,
    // as FindContours does for every start it finds. The assigned mask is
    // locked here unless the caller has locked it already.
    void TraceOuterContour(const DirectionalPoint &start);
    void TraceInnerContour(const DirectionalPoint &start);

private:
    // At most three probes from p's direction on, turning clockwise; moves p to
    // the first set pixel found, marking the clear ones probed on the way.
    void FindSuccessor(DirectionalPoint &p);
    void TraceContour(DirectionalPoint start, Contour &contour);
    void TraceInto(std::vector<Contour> &list, const DirectionalPoint &start);

    BinaryBitmap *unmodifiedRegion = nullptr;
    std::unique_ptr<BinaryBitmap> visitedRegion;
    std::vector<Contour> outerContours;
    std::vector<Contour> innerContours;
    int32_t maxContourLength = 0;
};

} // namespace Snakes::ImageHandling
