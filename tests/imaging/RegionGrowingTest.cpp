/*
 * Checks the region-growing worker end to end. Each test paints a grey image and runs one worker
 * through RunWorker until its idle event fires. It then reads the cut-out mask back into photo
 * coordinates with RegionOf, or inspects the outer and inner contours the worker traced. The
 * hand-made cases pin down the tolerance rule, the excluded one-pixel frame, the opening, the
 * minimum contour length and the dropping of contour points near the photo edge. The property test
 * holds the worker to ReferenceFill, a plain breadth-first fill, on seeded random images under two
 * row-sweep limits.
 */
#include "MaskGrid.h"
#include "SnakeInitializationByRegionGrowing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <random>

using namespace Snakes::ImageHandling;
using imagingtest::FillRect;
using imagingtest::GreyImage;
using imagingtest::Grid;
using imagingtest::GridToText;

namespace {

// Morphology starts off here although the worker's own default is on, so smoothing runs only in
// tests that ask for it. Options{t} sets just the tolerance, the first field.
struct Options {
    uint8_t tolerance = 10;
    bool morphology = false;
    int32_t percent = 10;
    bool thinOut = true;
    float scale = 1.0f;
    int rowSweepLimit = 64; // the worker's own
};

// Runs one worker to its end; keeps it for inspection.
std::unique_ptr<SnakeInitializationByRegionGrowing> RunWorker(const QImage &grey, int seedX,
                                                              int seedY, const Options &o)
{
    auto worker = std::make_unique<SnakeInitializationByRegionGrowing>();
    worker->AssignBitmap(grey, o.scale);
    worker->SetTolerance(o.tolerance);
    worker->SetPerformMorphologicalOperations(o.morphology);
    worker->SetAutoDeletePercentalLength(o.percent);
    worker->SetAutoThinOut(o.thinOut);
    worker->SetRowSweepLimit(o.rowSweepLimit);
    worker->StartRegionGrowing(seedX, seedY);
    // Waiting on the idle event before returning means the caller reads the mask and contours only
    // after the run has ended.
    worker->IdleEvent().Wait();
    return worker;
}

// The final mask in photo coordinates, from the cut-out and its offsets.
Grid RegionOf(SnakeInitializationByRegionGrowing &worker, int w, int h)
{
    // The mask is a cut-out: its pixel (x, y) is photo pixel (x + ColOffset, y + RowOffset), so
    // with RowOffset 6 mask row 0 is photo row 6.
    BinaryBitmap &mask = const_cast<BinaryBitmap &>(*worker.RegionGrowingMask());
    const Grid cut = imagingtest::GridFromBitmap(mask);
    Grid g(w, h);
    for (int y = 0; y < cut.height; ++y)
        for (int x = 0; x < cut.width; ++x)
            if (cut.at(x, y)) {
                const int px = x + worker.ColOffset(), py = y + worker.RowOffset();
                // Such a pixel fails the test but is skipped, so the grid can still be compared
                // and printed.
                if (!g.inside(px, py)) {
                    ADD_FAILURE() << "mask pixel outside the photo at " << px << "," << py;
                    continue;
                }
                g.at(px, py) = 1;
            }
    return g;
}

// Both corners are inclusive: Rect(w, h, 1, 1, 3, 2) sets 3 x 2 cells.
Grid Rect(int w, int h, int x0, int y0, int x1, int y1)
{
    Grid g(w, h);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            g.at(x, y) = 1;
    return g;
}

// Copies the points so EXPECT_EQ can compare the whole contour with a vector literal and print
// both on failure.
std::vector<Point> PointsOf(const WallContour &c)
{
    return c.points;
}

} // namespace

TEST(WallContour, AddPointTruncatesAndSumsTheUnconvertedValues)
{
    WallContour c;
    // Truncation goes toward zero, so -1.5 becomes -1, not -2.
    c.AddPoint(2.75f, -1.5f);
    c.AddPoint(10.0f, 3.25f);
    ASSERT_EQ(c.numpoints, 2);
    ASSERT_EQ(c.points.size(), 2u);
    EXPECT_EQ(c.points[0], (Point{2, -1}));
    EXPECT_EQ(c.points[1], (Point{10, 3}));
    // The midpoint fields are running sums of the float inputs, not means and not sums of the
    // truncated points: 2.75 + 10 = 12.75 and -1.5 + 3.25 = 1.75.
    EXPECT_DOUBLE_EQ(c.midpointX, 12.75);
    EXPECT_DOUBLE_EQ(c.midpointY, 1.75);
}

TEST(RegionGrowing, DefaultsAndName)
{
    SnakeInitializationByRegionGrowing worker;
    EXPECT_EQ(worker.Name(), "Region-Growing-Thread");
    EXPECT_EQ(worker.RunMode(), RunModeType::Once);
    EXPECT_EQ(worker.Tolerance(), 10);
    EXPECT_EQ(worker.AutoDeletePercentalLength(), 10);
    EXPECT_TRUE(worker.PerformMorphologicalOperations());
    EXPECT_TRUE(worker.AutoThinOut());
    EXPECT_EQ(worker.SeedGray(), 0);
    EXPECT_EQ(worker.c_outer.numpoints, 0);
    EXPECT_EQ(worker.c_inner.numpoints, 0);
}

TEST(RegionGrowing, UniformRectangleIsGrownExactly)
{
    QImage grey = GreyImage(60, 40, 20);
    FillRect(grey, 13, 7, 41, 30, 200);
    // The seed (25, 20) lies in the 200 area, and the 20 background is far past tolerance 10, so
    // the region is exactly the rectangle.
    auto worker = RunWorker(grey, 25, 20, Options{});
    EXPECT_EQ(worker->SeedGray(), 200);
    const Grid region = RegionOf(*worker, 60, 40);
    EXPECT_EQ(region, Rect(60, 40, 13, 7, 41, 30)) << GridToText(region);
    // Cut out by byte columns and rows with a margin of one.
    EXPECT_EQ(worker->ColOffset(), 0);
    // RowOffset 6 is the rectangle's top row 7 less the margin; the height 26 covers rows 6..31,
    // the 24 rectangle rows plus one above and one below.
    EXPECT_EQ(worker->RowOffset(), 6);
    EXPECT_EQ(worker->RegionGrowingMask()->Width(), 8 * 7);
    EXPECT_EQ(worker->RegionGrowingMask()->Height(), 26);
}

// A pixel joins when |other - seed| <= tolerance on plain ints, so 5 and 251 are 246 apart with no
// wrap-around at 255, and 128 vs 8 at tolerance 120 just joins.
TEST(RegionGrowing, ToleranceIsInclusive)
{
    struct Case {
        uint8_t seed, other, tolerance;
        bool joins;
    };
    const Case cases[] = {
        {100, 110, 10, true},   {100, 90, 10, true},  {100, 111, 10, false}, {100, 89, 10, false},
        {100, 100, 0, true},    {100, 101, 0, false}, {5, 251, 10, false},   {250, 4, 10, false},
        {0, 255, 255, true},    {128, 8, 120, true},  {128, 7, 120, false},  {128, 248, 120, true},
        {128, 249, 120, false},
    };
    for (const Case &c : cases) {
        // A seed area with a band of the other value beside it.
        QImage grey = GreyImage(40, 20, c.seed);
        FillRect(grey, 20, 1, 38, 18, c.other);
        // The seed (5, 10) lies left of the band, so joining stretches the region's right end from
        // x 19 to x 38.
        auto worker = RunWorker(grey, 5, 10, Options{c.tolerance});
        const Grid region = RegionOf(*worker, 40, 20);
        // Column 39 has the seed's value but is the frame, so neither expectation reaches it.
        const Grid expected = Rect(40, 20, 1, 1, c.joins ? 38 : 19, 18);
        EXPECT_EQ(region, expected)
            << int(c.seed) << " vs " << int(c.other) << " tolerance " << int(c.tolerance);
    }
}

TEST(RegionGrowing, OnePixelLineKeepsTheSeedSide)
{
    QImage grey = GreyImage(50, 30, 10);
    FillRect(grey, 5, 5, 44, 24, 180);
    FillRect(grey, 27, 5, 27, 24, 30); // a dark line across the bright area
    // The line differs from the seed's 180 by 150, so 4-connected growth from x 35 cannot cross it
    // and the region is x 28..44.
    auto worker = RunWorker(grey, 35, 15, Options{});
    EXPECT_EQ(RegionOf(*worker, 50, 30), Rect(50, 30, 28, 5, 44, 24));
}

// Growth needs a qualifying horizontal neighbour of the seed; the matching pixels at (10, 9) and
// (10, 11) are never reached.
TEST(RegionGrowing, SeedWithoutHorizontalNeighboursStaysOnePixel)
{
    QImage grey = GreyImage(20, 20, 200);
    // The seed's left and right neighbours fail; those above and below would qualify.
    grey.scanLine(10)[9] = 0;
    grey.scanLine(10)[11] = 0;
    auto worker = RunWorker(grey, 10, 10, Options{});
    Grid expected(20, 20);
    expected.at(10, 10) = 1;
    EXPECT_EQ(RegionOf(*worker, 20, 20), expected);
}

TEST(RegionGrowing, SinglePixelRegionIsRemovedByTheOpening)
{
    QImage grey = GreyImage(20, 20, 200);
    grey.scanLine(10)[9] = 0;
    grey.scanLine(10)[11] = 0;
    Options o;
    // With the opening on, the lone pixel vanishes, and an empty mask leaves both contours without
    // points.
    o.morphology = true;
    auto worker = RunWorker(grey, 10, 10, o);
    EXPECT_EQ(RegionOf(*worker, 20, 20), Grid(20, 20));
    EXPECT_EQ(worker->c_outer.numpoints, 0);
    EXPECT_EQ(worker->c_inner.numpoints, 0);
}

TEST(RegionGrowing, RegionNeverIncludesThePhotoFrame)
{
    QImage grey = GreyImage(33, 9, 77);
    Options o;
    auto worker = RunWorker(grey, 16, 4, o);
    // The whole image qualifies, yet the region is the photo less its one-pixel frame: x 1..31, y
    // 1..7.
    EXPECT_EQ(RegionOf(*worker, 33, 9), Rect(33, 9, 1, 1, 31, 7));
}

// The 5 x 5 square with a hole at its centre has an outer contour of 17
// points and an inner one of 9 (see the tracer's tests).
TEST(RegionGrowing, ContoursInPhotoCoordinates)
{
    // Tolerance 100 keeps the 0 background out, and percent 0 keeps every traced contour, so both
    // the square's outline and the hole's appear.
    QImage grey = GreyImage(12, 12, 0);
    FillRect(grey, 3, 3, 7, 7, 255);
    grey.scanLine(5)[5] = 0;
    Options o;
    o.tolerance = 100;
    o.percent = 0;
    auto worker = RunWorker(grey, 4, 4, o);
    const auto &outer = worker->c_outer.points;
    ASSERT_EQ(worker->c_outer.numpoints, 17);
    ASSERT_EQ(outer.size(), 17u);
    // The starting point appears twice, (4, 3) in outer[0] and outer[1], as (4, 6) does for the
    // inner contour.
    EXPECT_EQ(outer[0], (Point{4, 3}));
    EXPECT_EQ(outer[1], (Point{4, 3}));
    EXPECT_EQ(outer[2], (Point{5, 3}));
    EXPECT_EQ(outer[15], (Point{3, 4}));
    EXPECT_EQ(outer[16], (Point{3, 3}));
    EXPECT_EQ(PointsOf(worker->c_inner),
              (std::vector<Point>{
                  {4, 6}, {4, 6}, {5, 6}, {6, 6}, {6, 5}, {6, 4}, {5, 4}, {4, 4}, {4, 5}}));
    double sumX = 0, sumY = 0;
    for (const Point &p : outer) {
        sumX += p.X;
        sumY += p.Y;
    }
    // With scale 1 the midpoint fields equal the plain sums of the stored points.
    EXPECT_DOUBLE_EQ(worker->c_outer.midpointX, sumX);
    EXPECT_DOUBLE_EQ(worker->c_outer.midpointY, sumY);
}

// With scale 2 the caller's seed is doubled into the photo, and each traced point is halved and
// truncated on the way back.
TEST(RegionGrowing, ScaleMapsSeedAndPoints)
{
    QImage grey = GreyImage(12, 12, 0);
    FillRect(grey, 3, 3, 7, 7, 255);
    grey.scanLine(5)[5] = 0;
    Options o;
    o.tolerance = 100;
    o.percent = 0;
    o.scale = 2.0f;
    // Caller (2, 2) is photo pixel (4, 4).
    auto worker = RunWorker(grey, 2, 2, o);
    ASSERT_EQ(worker->c_outer.numpoints, 17);
    EXPECT_EQ(worker->c_outer.points[0], (Point{2, 1})); // (4, 3) / 2, truncated
    EXPECT_EQ(worker->c_outer.points[2], (Point{2, 1})); // (5, 3) / 2
    EXPECT_EQ(worker->c_outer.points[16], (Point{1, 1}));
    ASSERT_EQ(worker->c_inner.numpoints, 9);
    // The float sums keep what truncation loses: the inner x values sum to 38, giving 19, whereas
    // the halved, truncated points would sum to 21.
    EXPECT_EQ(worker->c_inner.points[2], (Point{2, 3})); // (5, 6) / 2
    // The sums keep the halves.
    EXPECT_DOUBLE_EQ(worker->c_inner.midpointX, (4 + 4 + 5 + 6 + 6 + 6 + 5 + 4 + 4) / 2.0);
}

TEST(RegionGrowing, MinimumLengthPercentage)
{
    // Outer 17, inner 9: the minimum is round(17 * p / 100), halves away from zero.
    struct Case {
        int32_t percent;
        int outerPoints, innerPoints;
    };
    // A contour is kept when its count reaches a minimum taken from the longest contour, the outer
    // 17. At 53 % the minimum 9 keeps the 9-point hole, 56 % gives 10 and drops it, and 103 %
    // gives 18 and drops the outer contour as well.
    const Case cases[] = {
        {100, 17, 0},               // only the longest
        {10, 17, 9},                // 1.7 -> 2
        {50, 17, 9},                // 8.5 -> 9
        {53, 17, 9},                // 9.01 -> 9
        {56, 17, 0},                // 9.52 -> 10
        {0, 17, 9},   {102, 17, 0}, // 17.34 -> 17
        {103, 0, 0},                // 17.51 -> 18
    };
    QImage grey = GreyImage(12, 12, 0);
    FillRect(grey, 3, 3, 7, 7, 255);
    grey.scanLine(5)[5] = 0;
    for (const Case &c : cases) {
        Options o;
        o.tolerance = 100;
        o.percent = c.percent;
        auto worker = RunWorker(grey, 4, 4, o);
        EXPECT_EQ(worker->c_outer.numpoints, c.outerPoints) << c.percent;
        EXPECT_EQ(worker->c_inner.numpoints, c.innerPoints) << c.percent;
    }
}

TEST(RegionGrowing, PercentageTenKeepsLongHolesAndDropsShortOnes)
{
    // A 40 x 40 square with a 12 x 12 hole and a one-pixel hole.
    QImage grey = GreyImage(60, 60, 0);
    FillRect(grey, 10, 10, 49, 49, 230);
    FillRect(grey, 15, 15, 26, 26, 0);
    grey.scanLine(40)[40] = 0;
    Options o;
    o.tolerance = 50;
    o.percent = 10;
    auto worker = RunWorker(grey, 30, 35, o);
    ASSERT_GT(worker->c_outer.numpoints, 100);
    ASSERT_GT(worker->c_inner.numpoints, 0);
    // Every inner point must lie on the big hole's outline, one pixel around 15..26, which shows
    // the one-pixel hole's contour was dropped.
    for (const Point &p : worker->c_inner.points) {
        EXPECT_TRUE(p.X >= 14 && p.X <= 27 && p.Y >= 14 && p.Y <= 27) << p.X << "," << p.Y;
    }
    // At 100 % the minimum equals the outer contour's own length, so no hole's contour can reach
    // it.
    o.percent = 100;
    worker = RunWorker(grey, 30, 35, o);
    EXPECT_EQ(worker->c_inner.numpoints, 0);
    EXPECT_GT(worker->c_outer.numpoints, 100);
}

TEST(RegionGrowing, AreaReachingTheEdgeStopsAtTheOutermostTwoColumns)
{
    // Bright from the left edge to x = 19, rows 5 to 14; the region is x 1..19.
    QImage grey = GreyImage(40, 20, 0);
    FillRect(grey, 0, 5, 19, 14, 220);
    Options o;
    o.percent = 100;
    auto worker = RunWorker(grey, 10, 10, o);
    // The expected walk starts at (2, 5), doubled as in the contour tests above, then runs along
    // row 5, down column 19 and back along row 14 to x 2.
    std::vector<Point> expected{{2, 5}, {2, 5}};
    for (int x = 3; x <= 19; ++x)
        expected.push_back({x, 5});
    for (int y = 6; y <= 14; ++y)
        expected.push_back({19, y});
    for (int x = 18; x >= 2; --x)
        expected.push_back({x, 14});
    // (1, 14) is in the outermost two columns: it and all after it are dropped.
    EXPECT_EQ(PointsOf(worker->c_outer), expected);
}

TEST(RegionGrowing, AreaReachingTheRightEdgeWithSmoothing)
{
    // The region is x 20..38, y 5..14; the closing and opening keep the
    // rectangle, and the walk along its top row stops at x = 38 (W - 2).
    QImage grey = GreyImage(40, 20, 0);
    FillRect(grey, 20, 5, 39, 14, 220);
    Options o;
    o.morphology = true;
    o.percent = 100;
    auto worker = RunWorker(grey, 30, 10, o);
    // Only part of the top row survives: the walk is cut on reaching column 38, so its points run
    // from x 21 to x 37.
    std::vector<Point> expected{{21, 5}, {21, 5}};
    for (int x = 22; x <= 37; ++x)
        expected.push_back({x, 5});
    EXPECT_EQ(PointsOf(worker->c_outer), expected);
}

TEST(RegionGrowing, AreaReachingTheTopEdgeStartsOutsideTheWindow)
{
    // The smoothed region begins in row 1, so the outer contour's first point
    // is already outside the accepted window and nothing is kept.
    QImage grey = GreyImage(40, 30, 0);
    FillRect(grey, 10, 0, 30, 20, 220);
    Options o;
    o.morphology = true;
    o.percent = 100;
    auto worker = RunWorker(grey, 20, 10, o);
    // numpoints 0 shows that when the first point is dropped, nothing after it is kept either.
    EXPECT_EQ(worker->c_outer.numpoints, 0);
}

namespace {

// Breadth-first 4-connected fill of the qualifying pixels inside the frame;
// a seed whose horizontal neighbours both fail stays alone.
Grid ReferenceFill(const QImage &grey, int sx, int sy, int tolerance)
{
    // The frame bounds and the tolerance are tested together in qualifies, so row 0, column 0, row
    // h-1 and column w-1 never join, as the worker's frame test requires.
    const int w = grey.width(), h = grey.height();
    const int seed = grey.constScanLine(sy)[sx];
    auto qualifies = [&](int x, int y) {
        return x >= 1 && y >= 1 && x <= w - 2 && y <= h - 2 &&
               std::abs(grey.constScanLine(y)[x] - seed) <= tolerance;
    };
    Grid g(w, h);
    g.at(sx, sy) = 1;
    // This mirrors the worker's lone-seed case: with both horizontal neighbours failing, the fill
    // stops even if a vertical neighbour qualifies.
    if (!qualifies(sx - 1, sy) && !qualifies(sx + 1, sy))
        return g;
    std::deque<std::pair<int, int>> queue{{sx, sy}};
    while (!queue.empty()) {
        auto [x, y] = queue.front();
        queue.pop_front();
        const int dx[] = {1, -1, 0, 0}, dy[] = {0, 0, 1, -1};
        for (int k = 0; k < 4; ++k) {
            const int nx = x + dx[k], ny = y + dy[k];
            // Marking before queueing puts each pixel in the queue at most once.
            if (qualifies(nx, ny) && !g.at(nx, ny)) {
                g.at(nx, ny) = 1;
                queue.emplace_back(nx, ny);
            }
        }
    }
    return g;
}

QImage RandomGrey(std::mt19937 &rng, int w, int h, int kind)
{
    QImage grey = GreyImage(w, h, 0);
    std::uniform_int_distribution<int> any(0, 255);
    if (kind == 0) {
        // Three levels: mazes of equal values.
        const int levels[] = {40, 128, 220};
        // Weights 5:3:2 favour 40; the levels are at least 88 apart, so at tolerance 30 only equal
        // neighbours join.
        std::discrete_distribution<int> pick({5, 3, 2});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                grey.scanLine(y)[x] = uint8_t(levels[pick(rng)]);
    } else if (kind == 1) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                grey.scanLine(y)[x] = uint8_t(any(rng));
    } else if (kind == 3) {
        // A smooth random landscape with noise: large, ragged regions with long spans.
        std::uniform_real_distribution<double> phase(0, 6.3), freq(0.02, 0.2);
        const double fx = freq(rng), fy = freq(rng), p1 = phase(rng), p2 = phase(rng);
        std::uniform_int_distribution<int> noise(-12, 12);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double v =
                    128 + 60 * std::sin(fx * x + p1) + 60 * std::cos(fy * y + p2) + noise(rng);
                // The sum spans about -4 to 260 (128 ± 120 ± 12); the clamp keeps it inside a
                // byte.
                grey.scanLine(y)[x] = uint8_t(std::clamp(int(v), 0, 255));
            }
    } else {
        // Random rectangles drawn over each other.
        for (int i = 0; i < 12; ++i) {
            // Clamping x1 and y1 to the last column and row lets a rectangle be cut short but
            // never run past the image.
            const int x0 = int(rng() % w), y0 = int(rng() % h);
            const int x1 = std::min(w - 1, x0 + int(rng() % w)),
                      y1 = std::min(h - 1, y0 + int(rng() % h));
            FillRect(grey, x0, y0, x1, y1, uint8_t(any(rng)));
        }
        // Up to one pixel in twenty gets a random value, breaking up the rectangles' flat areas.
        for (int i = 0; i < w * h / 20; ++i)
            grey.scanLine(int(rng() % h))[int(rng() % w)] = uint8_t(any(rng));
    }
    return grey;
}

} // namespace

TEST(RegionGrowingProperty, GrowsTheFourConnectedComponentOfTheSeed)
{
    // A fixed seed gives the same images, seed points and tolerances on each run.
    std::mt19937 rng(1234567);
    int nonTrivial = 0;
    for (int round = 0; round < 320; ++round) {
        // Large rounds (round % 8 == 3) all fall on kind 3, so the sizes up to 402 x 252 are all
        // landscapes.
        const int kind = round % 4;
        const bool large = round % 8 == 3;
        // The smallest size, 3, leaves exactly one pixel inside the frame.
        const int w = 3 + int(rng() % (large ? 400 : 120)), h = 3 + int(rng() % (large ? 250 : 80));
        const QImage grey = RandomGrey(rng, w, h, kind);
        // Seeds come from 1..w-2 and 1..h-2, off the frame, because the reference marks the seed
        // without checking it.
        const int sx = 1 + int(rng() % (w - 2)), sy = 1 + int(rng() % (h - 2));
        // Tolerances are 30 for the three-level mazes, 40..99 for landscapes and 0..139 for the
        // other kinds.
        const int tolerance = kind == 0 ? 30 : kind == 3 ? 40 + int(rng() % 60) : int(rng() % 140);
        const Grid expected = ReferenceFill(grey, sx, sy, tolerance);
        // The row sweeps, and the vertical runs that take over when a region
        // needs more sweeps than allowed (one sweep never settles).
        for (const int sweeps : {64, 1}) {
            Options o;
            o.tolerance = uint8_t(tolerance);
            o.rowSweepLimit = sweeps;
            // Both sweep limits must reproduce the reference grid exactly.
            auto worker = RunWorker(grey, sx, sy, o);
            const Grid region = RegionOf(*worker, w, h);
            ASSERT_EQ(region, expected) << w << "x" << h << " seed " << sx << "," << sy << " kind "
                                        << kind << " sweeps " << sweeps << "\n"
                                        << GridToText(region) << "\n"
                                        << GridToText(expected);
        }
        // Counts the rounds whose fill covers more than 20 pixels, so the final check fails if the
        // seeds mostly grew trivial regions.
        nonTrivial += std::count(expected.cells.begin(), expected.cells.end(), 1) > 20;
    }
    EXPECT_GT(nonTrivial, 100); // the rounds exercised real fills
}
