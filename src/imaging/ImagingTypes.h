// Small value types shared by the mask, the contour tracer and region growing.
#pragma once

#include <cstdint>

namespace Snakes::ImageHandling {

// A pixel position: x to the right, y downwards.
struct Point {
    int32_t X = 0;
    int32_t Y = 0;

    friend bool operator==(const Point &, const Point &) = default;
};

// Left, top, width and height. Built from edges, a rectangle can be degenerate
// (right left of left); BinaryBitmap::CalcBoundingBox reports an empty mask that way.
struct Rectangle {
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Width = 0;
    int32_t Height = 0;

    static Rectangle FromLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom)
    {
        return Rectangle{left, top, right - left, bottom - top};
    }
    int32_t Left() const { return X; }
    int32_t Top() const { return Y; }
    int32_t Right() const { return X + Width; }
    int32_t Bottom() const { return Y + Height; }
    bool IsEmpty() const { return Width <= 0 || Height <= 0; }

    friend bool operator==(const Rectangle &, const Rectangle &) = default;
};

} // namespace Snakes::ImageHandling
