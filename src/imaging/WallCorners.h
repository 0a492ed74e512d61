// The four corners of the projection screen in a photo: found automatically
// from the screen's contour, or clicked and corrected by hand. The logic of
// the corner step without its widgets.
#pragma once

#include "ImagingTypes.h"
#include "WallContour.h"

#include <QImage>
#include <QLocale>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace Snakes::ImageHandling {

// How the corner step grows the screen region: a bright screen against a
// dark room, only the longest contours, every contour point kept, the mask
// smoothed before tracing.
inline constexpr uint8_t kCornerTolerance = 120;
inline constexpr int32_t kCornerAutoDeletePercentalLength = 100;

// The outer contour of the bright area around the centre of a grey photo
// (8 bits per pixel, see ConvertColorBitmapToGrayscaleBitmap): a region-
// growing worker seeded at (width / 2, height / 2), waited for on this
// thread. Empty (numpoints 0) when no usable contour was found.
WallContour FindScreenContour(const QImage &grey);

// The screen's corners from its outer contour: per quadrant of the photo
// (split at width * 0.5 and height * 0.5, points on a centre line belong to
// none) the contour point farthest from the contour's mean point, the
// earliest on equal distances. Returned in the order top-left, top-right,
// bottom-left, bottom-right. None when a quadrant has no point: the screen
// was not found as a whole (it runs out of the photo, or lies off its
// centre), and the detection has failed. The contour must not be empty.
std::optional<std::array<Point, 4>> CornersFromContour(const WallContour &outer, int width,
                                                       int height);

// The quarter of a photo of width x height pixels a corner lies in, split at
// width / 2 and height / 2 (rounded down), as the alignment block takes
// them: 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left; none for a
// corner on a half line.
std::optional<int> CornerQuadrant(Point corner, int width, int height);
// The four corners lie one in each quarter of the photo: only such a set
// gives the calibration four corners.
bool OneCornerPerQuadrant(const std::array<Point, 4> &corners, int width, int height);

// The clicked photo pixel: the mouse position itself in the full-resolution
// view; in the scaled view (image size * mouse) / box size in integers.
Point PhotoPixelOfClick(int mouseX, int mouseY, bool scaledView, int imageWidth, int imageHeight,
                        int boxWidth, int boxHeight);

// The corners of the step: wallCorners[0 .. numValidWallCorners - 1] are valid.
struct WallCornerSet {
    std::array<Point, 4> wallCorners{};
    int32_t numValidWallCorners = 0;

    // A click at p: while fewer than four are valid, p becomes the next corner;
    // otherwise the nearest valid corner (squared distance, the earlier one on
    // equal distances, searched from the bound width^2 + height^2 of the
    // photo) moves to p. Returns the index of the corner set.
    int Click(Point p, int photoWidth, int photoHeight);
    // Removes corner s; the later ones move one place forward.
    void Remove(int s);
    void Clear();

    // "(x,y)" of corner i.
    QString Entry(int i) const;
    // With more than two valid corners: (largest x - smallest x) / (largest y -
    // smallest y) over them; none with fewer, or when all lie on one row.
    std::optional<double> Aspect() const;
    // "Screen aspect: 1.67: 1" with at most two decimals, no trailing zeros,
    // the locale's decimal separator; "" when there is no aspect.
    QString AspectText(const QLocale &locale = QLocale()) const;
};

} // namespace Snakes::ImageHandling
