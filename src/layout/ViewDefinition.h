// The layout of a view configuration: views (picture sources) made of
// framebuffer segments, and the geometry the layout editor works with.
//
// Two coordinate systems meet here: a segment's clip rectangle `cs` is in the
// renderer's clip coordinates (-1..1, y upward); a view's boundary rectangle
// `BR` is in normalised wall coordinates (0..1, y upward, x0/y0 the lower
// left corner).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// x0, y0, x1, y1 (or four values of one kind: border widths, a colour).
using Rect4 = std::array<double, 4>;

// One framebuffer segment of a view. Copies are deep (plain values).
class fb_segment {
public:
    fb_segment() = default;
    fb_segment(const fb_segment &) = default;
    fb_segment &operator=(const fb_segment &) = default;

    int32_t id = -1;  // 1..5: the "framebuffer" block of the same ID
    int32_t pin = -1; // kept and copied
    Rect4 cs{0, 0, 0, 0};
    Rect4 border{0, 0, 0, 0};       // 0 and 2 horizontal, 1 and 3 vertical; all -1: none
    Rect4 border_color{0, 0, 0, 0}; // red, green, blue, alpha, each 0..1
};

// One view laid out on the wall. Copies are deep: the segments are copied.
class view_definition {
public:
    // num_segments new segments with the IDs 1..num_segments.
    explicit view_definition(int32_t num_segments = 0);
    view_definition(const view_definition &) = default;
    view_definition &operator=(const view_definition &) = default;

    int32_t numSegments = 0;
    std::vector<fb_segment> segments;
    Rect4 BR{0, 0, 0, 0};
    double AR = 1.0;
    bool ARLock = true;
    bool showBorder = false;
    bool hasBorder = false; // kept and copied
    double borderAlpha = 1.0;
    double borderWidth = 0.0; // 0: not set yet
};

// The segment IDs an input layout code gives a view (0 primary, 1 secondary):
// 0 → 1-4, 1 → 1-2, 2 → 3-4, 3 → 1 (primary) or 5 (secondary); any other
// code (-1 included) → none.
std::vector<int32_t> segmentIdsOfInput(int32_t code, int view);

// Clip coordinates to normalised wall coordinates (v × 0.5 + 0.5) and back.
Rect4 NormalizeCS(const Rect4 &v);
Rect4 DeNormalizeCS(const Rect4 &v);

// The normalised rectangle around all segments' clip rectangles; (0, 0, 1, 1)
// without segments.
Rect4 GetBoundaryRectangle(const std::vector<fb_segment> &segments, int32_t n);

// Whether a point lies on the wall (0..1, bounds included), and whether at
// least one corner of a rectangle does.
bool P_isInsideBR(double x, double y);
bool isInsideBR(const Rect4 &newBR);
