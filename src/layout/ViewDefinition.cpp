/*
 * Geometry helpers for view layouts: the segment IDs for each input code, conversion between clip
 * and wall coordinates, and the wall rectangle a set of segments covers.
 */
#include "ViewDefinition.h"

#include <algorithm>

// numSegments is declared before segments, so the vector is sized from the clamped count; a
// negative count gives an empty view.
view_definition::view_definition(int32_t num_segments)
    : numSegments(std::max<int32_t>(num_segments, 0)), segments(static_cast<size_t>(numSegments))
{
    for (int32_t i = 0; i < numSegments; ++i)
        segments[static_cast<size_t>(i)].id = i + 1;
}

std::vector<int32_t> segmentIdsOfInput(int32_t code, int view)
{
    switch (code) {
    case 0:
        return {1, 2, 3, 4};
    case 1:
        return {1, 2};
    case 2:
        return {3, 4};
    case 3:
        return {view == 0 ? 1 : 5};
    default:
        return {};
    }
}

Rect4 NormalizeCS(const Rect4 &v)
{
    Rect4 out;
    // Maps -1..1 onto 0..1: -1 becomes 0, 0 becomes 0.5 and 1 becomes 1.
    for (size_t i = 0; i < 4; ++i)
        out[i] = v[i] * 0.5 + 0.5;
    return out;
}

Rect4 DeNormalizeCS(const Rect4 &v)
{
    Rect4 out;
    for (size_t i = 0; i < 4; ++i)
        out[i] = v[i] * 2 - 1;
    return out;
}

Rect4 GetBoundaryRectangle(const std::vector<fb_segment> &segments, int32_t n)
{
    if (n <= 0 || segments.empty())
        return {0, 0, 1, 1};
    const size_t count = std::min(static_cast<size_t>(n), segments.size());
    // Seeding from segment 0 keeps the extremes valid, and both corners of each rectangle are
    // compared, so a rectangle given right-to-left still counts; only the first min(n, size)
    // segments are used.
    double minX = segments[0].cs[0], maxX = segments[0].cs[0];
    double minY = segments[0].cs[1], maxY = segments[0].cs[1];
    for (size_t i = 0; i < count; ++i) {
        const Rect4 &cs = segments[i].cs;
        minX = std::min({minX, cs[0], cs[2]});
        maxX = std::max({maxX, cs[0], cs[2]});
        minY = std::min({minY, cs[1], cs[3]});
        maxY = std::max({maxY, cs[1], cs[3]});
    }
    return NormalizeCS({minX, minY, maxX, maxY});
}

bool P_isInsideBR(double x, double y)
{
    return x >= 0 && x <= 1 && y >= 0 && y <= 1;
}

bool isInsideBR(const Rect4 &newBR)
{
    // Any corner suffices: (0.9, 0.9, 1.2, 1.2) is inside because (0.9, 0.9) is.
    return P_isInsideBR(newBR[0], newBR[1]) || P_isInsideBR(newBR[0], newBR[3]) ||
           P_isInsideBR(newBR[2], newBR[1]) || P_isInsideBR(newBR[2], newBR[3]);
}
