// An ordered list of contour points with the running sums of their coordinates.
#pragma once

#include "ImagingTypes.h"

#include <cstdint>
#include <vector>

namespace Snakes::ImageHandling {

class WallContour {
public:
    int32_t numpoints = 0;
    std::vector<Point> points; // exactly numpoints long, in the order added
    // Sums (not means) of the added coordinates; divide by numpoints for the mean.
    double midpointX = 0.0;
    double midpointY = 0.0;

    // Stores the point truncated toward zero and adds the unconverted values to the sums.
    void AddPoint(float x, float y);
};

} // namespace Snakes::ImageHandling
