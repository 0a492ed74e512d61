/*
 * Finds the four corners of a bright screen in a grey photo and keeps a hand-edited set of them.
 * The automatic path grows a region from the photo's centre, takes its outer contour, and picks
 * one extreme contour point per quadrant. Corner sets can be checked for one corner per quarter,
 * and mouse clicks in a scaled or unscaled view are mapped to photo pixels. WallCornerSet fills
 * its four slots in click order, then moves the nearest corner on later clicks, and reports the
 * width-to-height ratio of the valid corners as text.
 */
#include "WallCorners.h"

#include "SnakeInitializationByRegionGrowing.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace Snakes::ImageHandling {

WallContour FindScreenContour(const QImage &grey)
{
    SnakeInitializationByRegionGrowing worker;
    worker.AssignBitmap(grey, 1.0f);
    worker.SetTolerance(kCornerTolerance);
    worker.SetAutoDeletePercentalLength(kCornerAutoDeletePercentalLength);
    worker.SetAutoThinOut(false);
    worker.SetPerformMorphologicalOperations(true);
    worker.StartRegionGrowing(grey.width() / 2, grey.height() / 2);
    // Blocks this thread until the worker's idle event is signalled, so c_outer is read only after
    // the growing has finished.
    worker.IdleEvent().Wait();
    // The worker is a local destroyed on return, so its outer contour is moved out.
    return std::move(worker.c_outer);
}

std::optional<std::array<Point, 4>> CornersFromContour(const WallContour &outer, int width,
                                                       int height)
{
    // The sums are divided by the count, which is why an empty contour must not be passed.
    const double meanX = outer.midpointX / outer.numpoints;
    const double meanY = outer.midpointY / outer.numpoints;
    const double centreX = width * 0.5;
    const double centreY = height * 0.5;

    enum { TopLeft, TopRight, BottomLeft, BottomRight };
    std::array<std::optional<Point>, 4> candidate;
    // Distances start at zero and the test is strict, so a point exactly on the mean is never
    // taken and, on equal distances, the earlier point stays.
    std::array<double, 4> distance{0.0, 0.0, 0.0, 0.0};
    for (const Point &p : outer.points) {
        int quadrant;
        // The centre is a double: for width 8, centreX is 4.0 and points with x 4 are skipped; for
        // width 7 it is 3.5 and no integer x lies on it.
        if (p.X < centreX && p.Y < centreY)
            quadrant = TopLeft;
        else if (p.X > centreX && p.Y < centreY)
            quadrant = TopRight;
        else if (p.X < centreX && p.Y > centreY)
            quadrant = BottomLeft;
        else if (p.X > centreX && p.Y > centreY)
            quadrant = BottomRight;
        else
            continue;
        const double dx = p.X - meanX, dy = p.Y - meanY;
        const double d = std::sqrt(dx * dx + dy * dy);
        if (d > distance[quadrant]) {
            distance[quadrant] = d;
            candidate[quadrant] = p;
        }
    }
    std::array<Point, 4> corners;
    for (int i = 0; i < 4; ++i) {
        // One empty quadrant is enough to give no corners at all.
        if (!candidate[i])
            return std::nullopt;
        corners[i] = *candidate[i];
    }
    return corners;
}

std::optional<int> CornerQuadrant(Point corner, int width, int height)
{
    // Integer halves: for width 7, halfW is 3, so a corner at x 3 gets no quarter here although
    // CornersFromContour, splitting at 3.5, counts it as left.
    const int halfW = width / 2;
    const int halfH = height / 2;
    // The numbering runs clockwise (bottom-right is 2), unlike the index order of
    // CornersFromContour, where bottom-left is 2.
    if (corner.X < halfW && corner.Y < halfH)
        return 0;
    if (corner.X > halfW && corner.Y < halfH)
        return 1;
    if (corner.X > halfW && corner.Y > halfH)
        return 2;
    if (corner.X < halfW && corner.Y > halfH)
        return 3;
    return std::nullopt;
}

bool OneCornerPerQuadrant(const std::array<Point, 4> &corners, int width, int height)
{
    std::array<bool, 4> taken{};
    for (const Point &corner : corners) {
        const std::optional<int> quadrant = CornerQuadrant(corner, width, height);
        // A corner on a half line, or a second corner in an already taken quarter, fails the whole
        // set.
        if (!quadrant || taken[size_t(*quadrant)])
            return false;
        taken[size_t(*quadrant)] = true;
    }
    return true;
}

Point PhotoPixelOfClick(int mouseX, int mouseY, bool scaledView, int imageWidth, int imageHeight,
                        int boxWidth, int boxHeight)
{
    // A box without size falls back to the mouse position, which also keeps the divisions below
    // from dividing by zero.
    if (!scaledView || boxWidth <= 0 || boxHeight <= 0)
        return Point{mouseX, mouseY};
    // 64-bit products: a photo width times a mouse position can pass 2^31.
    return Point{int32_t(int64_t(imageWidth) * mouseX / boxWidth),
                 int32_t(int64_t(imageHeight) * mouseY / boxHeight)};
}

int WallCornerSet::Click(Point p, int photoWidth, int photoHeight)
{
    if (numValidWallCorners < 4) {
        wallCorners[numValidWallCorners] = p;
        // Returns the slot that was filled, then counts it as valid.
        return numValidWallCorners++;
    }
    // With a strict comparison, corner 0 is the one moved when no corner is closer than this
    // bound.
    int64_t best = int64_t(photoWidth) * photoWidth + int64_t(photoHeight) * photoHeight;
    int nearest = 0;
    for (int i = 0; i < numValidWallCorners; ++i) {
        // Differences and squares are taken in 64 bits so large coordinates cannot overflow.
        const int64_t dx = int64_t(wallCorners[i].X) - p.X;
        const int64_t dy = int64_t(wallCorners[i].Y) - p.Y;
        const int64_t d = dx * dx + dy * dy;
        if (d < best) {
            best = d;
            nearest = i;
        }
    }
    wallCorners[nearest] = p;
    return nearest;
}

void WallCornerSet::Remove(int s)
{
    if (s < 0 || s >= numValidWallCorners)
        return;
    // The old last entry stays in the array but falls outside the valid range after the count
    // drops.
    for (int i = s; i + 1 < numValidWallCorners; ++i)
        wallCorners[i] = wallCorners[i + 1];
    --numValidWallCorners;
}

void WallCornerSet::Clear()
{
    wallCorners.fill(Point{});
    numValidWallCorners = 0;
}

QString WallCornerSet::Entry(int i) const
{
    return QStringLiteral("(%1,%2)").arg(wallCorners[i].X).arg(wallCorners[i].Y);
}

std::optional<double> WallCornerSet::Aspect() const
{
    if (numValidWallCorners <= 2)
        return std::nullopt;
    // Only the valid prefix is measured; the slots beyond the count are ignored.
    const auto valid = std::span(wallCorners).first(numValidWallCorners);
    const auto [minX, maxX] = std::minmax_element(
        valid.begin(), valid.end(), [](const Point &a, const Point &b) { return a.X < b.X; });
    const auto [minY, maxY] = std::minmax_element(
        valid.begin(), valid.end(), [](const Point &a, const Point &b) { return a.Y < b.Y; });
    // Corners all on one row, such as (0,0), (10,0), (20,0), would divide by zero.
    if (maxY->Y == minY->Y)
        return std::nullopt;
    // Example: x from 0 to 1600 and y from 0 to 900 give 1600 / 900 = 1.777...
    return double(maxX->X - minX->X) / double(maxY->Y - minY->Y);
}

QString WallCornerSet::AspectText(const QLocale &locale) const
{
    const std::optional<double> aspect = Aspect();
    if (!aspect)
        return QString();
    QLocale plain = locale;
    // Grouping is turned off so a value of 1000 or more keeps only digits and the decimal point.
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    // Always two decimals here; the trimming below turns "1.50" into "1.5" and "2.00" into "2".
    QString value = plain.toString(*aspect, 'f', 2);
    // At most two decimals, no trailing zeros (and no separator left alone).
    const QString separator = locale.decimalPoint();
    if (value.contains(separator)) {
        while (value.endsWith(QLatin1Char('0')))
            value.chop(1);
        if (value.endsWith(separator))
            value.chop(separator.size());
    }
    return QStringLiteral("Screen aspect: ") + value + QStringLiteral(": 1");
}

} // namespace Snakes::ImageHandling
