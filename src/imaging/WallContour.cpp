/*
 * Appends a truncated point and keeps the point count and coordinate sums in step with it.
 */
#include "WallContour.h"

namespace Snakes::ImageHandling {

void WallContour::AddPoint(float x, float y)
{
    points.push_back(Point{static_cast<int32_t>(x), static_cast<int32_t>(y)});
    ++numpoints;
    midpointX += x;
    midpointY += y;
}

} // namespace Snakes::ImageHandling
