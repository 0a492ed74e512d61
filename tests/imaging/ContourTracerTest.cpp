/*
 * Checks the contour tracer against small hand-drawn masks and against random masks. Each grid
 * becomes a bitmap and is assigned to a tracer, and FindContours fills the outer list, the inner
 * list and the longest length. The tests compare these results with exact point walks, or with
 * counts and properties computed independently by a flood fill over the same grid. A bitmap must
 * be assigned before tracing, and assigning it again gives fresh marks, so a second FindContours
 * starts over. Every trace must leave the bitmap unlocked.
 */
#include "ContourTracer.h"
#include "MaskGrid.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>
#include <sstream>

using namespace Snakes::ImageHandling;
using imagingtest::BitmapFromGrid;
using imagingtest::Grid;
using imagingtest::GridFromRows;
using imagingtest::GridToText;

namespace {

// The three results of one tracing run, copied out of the tracer so they outlive it.
struct Traced {
    std::vector<Contour> outer, inner;
    int32_t maxLength = 0;
};

// Runs the whole pipeline on a grid: it builds the bitmap, assigns it, finds all contours and
// checks that the bitmap is no longer locked, then returns copies of the lists and the maximum
// length.
Traced Trace(const Grid &g)
{
    auto b = BitmapFromGrid(g);
    ContourTracer tracer;
    tracer.AssignBitmap(*b);
    tracer.FindContours();
    EXPECT_FALSE(b->IsLocked());
    return {tracer.OuterContours(), tracer.InnerContours(), tracer.MaxContourLength()};
}

// Builds an expected contour from (x, y) pairs kept in the given order, so a test can write the
// expected walk inline.
Contour Points(std::initializer_list<std::pair<int, int>> list)
{
    Contour c;
    for (auto [x, y] : list)
        c.push_back(Point{x, y});
    return c;
}

// Formats a contour as "(x,y) " pairs for failure messages.
std::string ToText(const Contour &c)
{
    std::ostringstream s;
    for (const Point &p : c)
        s << "(" << p.X << "," << p.Y << ") ";
    return s.str();
}

} // namespace

// In image coordinates y grows downward, so the order right, down, left, up turns clockwise by a
// quarter with each step up the index.
TEST(ContourTracer, DirectionTableTurnsClockwiseByOne)
{
    EXPECT_EQ(ContourTracer::delta[0], (Point{1, 0}));
    EXPECT_EQ(ContourTracer::delta[1], (Point{0, 1}));
    EXPECT_EQ(ContourTracer::delta[2], (Point{-1, 0}));
    EXPECT_EQ(ContourTracer::delta[3], (Point{0, -1}));
}

TEST(ContourTracer, SinglePixel)
{
    // A lone pixel gives one contour of two entries, both the pixel itself, and the maximum length
    // counts those two entries.
    Traced t = Trace(GridFromRows({".....", ".....", "..#..", ".....", "....."}));
    ASSERT_EQ(t.outer.size(), 1u);
    EXPECT_EQ(t.outer[0], Points({{2, 2}, {2, 2}}));
    EXPECT_TRUE(t.inner.empty());
    EXPECT_EQ(t.maxLength, 2);
}

TEST(ContourTracer, TwoPixels)
{
    // A horizontal pair gives a walk that repeats the right pixel three times and the left pixel
    // twice, five entries in all, which maxLength matches.
    Traced t = Trace(GridFromRows({"......", "......", "..##..", "......", "......"}));
    ASSERT_EQ(t.outer.size(), 1u);
    EXPECT_EQ(t.outer[0], Points({{3, 2}, {3, 2}, {3, 2}, {2, 2}, {2, 2}})) << ToText(t.outer[0]);
    EXPECT_TRUE(t.inner.empty());
    EXPECT_EQ(t.maxLength, 5);
}

TEST(ContourTracer, FilledSquare)
{
    // The 3 x 3 block's walk starts with the top-middle pixel twice, then goes clockwise round the
    // eight border pixels, giving nine entries; the centre (2,2) never appears.
    Traced t = Trace(GridFromRows({".....", ".###.", ".###.", ".###.", "....."}));
    ASSERT_EQ(t.outer.size(), 1u);
    EXPECT_EQ(t.outer[0],
              Points({{2, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}, {1, 1}}))
        << ToText(t.outer[0]);
    EXPECT_TRUE(t.inner.empty());
    EXPECT_EQ(t.maxLength, 9);
}

TEST(ContourTracer, SquareWithHole)
{
    // A 5 x 5 block with one background pixel at (3,3): the outer walk has 17 entries, and the
    // eight pixels ringing the hole form the single inner contour.
    Traced t = Trace(GridFromRows(
        {".......", ".#####.", ".#####.", ".##.##.", ".#####.", ".#####.", "......."}));
    ASSERT_EQ(t.outer.size(), 1u);
    const Contour &outer = t.outer[0];
    ASSERT_EQ(outer.size(), 17u) << ToText(outer);
    EXPECT_EQ(Contour(outer.begin(), outer.begin() + 3), Points({{2, 1}, {2, 1}, {3, 1}}));
    EXPECT_EQ(Contour(outer.end() - 2, outer.end()), Points({{1, 2}, {1, 1}}));
    ASSERT_EQ(t.inner.size(), 1u);
    // The inner walk starts at (2,4) below the hole and runs right along row 4, up column 4, left
    // along row 2 and down column 2, the opposite sense to the outer walk.
    EXPECT_EQ(t.inner[0],
              Points({{2, 4}, {2, 4}, {3, 4}, {4, 4}, {4, 3}, {4, 2}, {3, 2}, {2, 2}, {2, 3}}))
        << ToText(t.inner[0]);
    // maxLength is the longest contour of either kind, here the outer one with 17 entries.
    EXPECT_EQ(t.maxLength, 17);
}

TEST(ContourTracer, EmptyBitmap)
{
    // A 9 x 6 grid with no pixel set gives no contours and a maximum length of zero.
    Traced t = Trace(Grid(9, 6));
    EXPECT_TRUE(t.outer.empty());
    EXPECT_TRUE(t.inner.empty());
    EXPECT_EQ(t.maxLength, 0);
}

TEST(ContourTracer, FindContoursStartsAfresh)
{
    auto b = BitmapFromGrid(GridFromRows({".....", ".###.", ".###.", ".###.", "....."}));
    ContourTracer tracer;
    tracer.AssignBitmap(*b);
    tracer.FindContours();
    ASSERT_EQ(tracer.OuterContours().size(), 1u);
    tracer.AssignBitmap(*b); // fresh marks
    tracer.FindContours();
    // The second run reports one contour of nine again, not two, so nothing from the first run is
    // kept in the lists.
    EXPECT_EQ(tracer.OuterContours().size(), 1u);
    EXPECT_EQ(tracer.MaxContourLength(), 9);
}

TEST(ContourTracer, TraceFromAGivenStart)
{
    // A vertical pair traced from its top pixel looking right: the successor
    // search turns clockwise to the pixel below.
    auto b = BitmapFromGrid(GridFromRows({".....", ".....", "..#..", "..#..", "....."}));
    ContourTracer tracer;
    tracer.AssignBitmap(*b);
    // Traces one outer contour from (2,2) with direction index 0 (right), without scanning the
    // whole bitmap.
    tracer.TraceOuterContour(DirectionalPoint{{2, 2}, 0});
    EXPECT_FALSE(b->IsLocked());
    ASSERT_EQ(tracer.OuterContours().size(), 1u);
    EXPECT_EQ(tracer.OuterContours()[0], Points({{2, 3}, {2, 3}, {2, 3}, {2, 2}, {2, 2}}))
        << ToText(tracer.OuterContours()[0]);
    EXPECT_EQ(tracer.MaxContourLength(), 5);

    // Looking left from the lower pixel: left, up (set).
    tracer.TraceInnerContour(DirectionalPoint{{2, 3}, 2});
    ASSERT_EQ(tracer.InnerContours().size(), 1u);
    // The inner trace started at the lower pixel lists the upper pixel (2,2) first and leaves the
    // outer list unchanged.
    EXPECT_EQ(tracer.InnerContours()[0].front(), (Point{2, 2}));
    EXPECT_EQ(tracer.OuterContours().size(), 1u);
}

namespace {

// 4-connected components of the foreground.
int CountComponents(const Grid &g, bool foreground, bool eightConnected, bool skipOuter)
{
    // seen marks each pixel once it is claimed by a component, so no pixel is counted twice.
    Grid seen(g.width, g.height);
    int count = 0;
    for (int y = 0; y < g.height; ++y)
        for (int x = 0; x < g.width; ++x) {
            // A new component starts only at an unvisited pixel whose set-state matches
            // foreground.
            if (seen.at(x, y) || (g.at(x, y) != 0) != foreground)
                continue;
            bool touchesFrame = false;
            std::deque<std::pair<int, int>> queue{{x, y}};
            seen.at(x, y) = 1;
            while (!queue.empty()) {
                auto [cx, cy] = queue.front();
                queue.pop_front();
                // A component with any pixel in the outermost row or column touches the frame;
                // with skipOuter such background counts as surroundings, not as a hole.
                if (cx == 0 || cy == 0 || cx == g.width - 1 || cy == g.height - 1)
                    touchesFrame = true;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) {
                        // Without eightConnected the four diagonal offsets are skipped, which
                        // leaves the 4-neighbours.
                        if ((dx == 0 && dy == 0) || (!eightConnected && dx != 0 && dy != 0))
                            continue;
                        const int nx = cx + dx, ny = cy + dy;
                        if (!g.inside(nx, ny) || seen.at(nx, ny) ||
                            (g.at(nx, ny) != 0) != foreground)
                            continue;
                        seen.at(nx, ny) = 1;
                        queue.emplace_back(nx, ny);
                    }
            }
            if (!(skipOuter && touchesFrame))
                ++count;
        }
    return count;
}

// True for equal points or for points one horizontal or vertical step apart: (2,3) and (3,3) give
// 1 and pass, (2,3) and (3,4) give 2 and fail.
bool FourAdjacentOrSame(const Point &a, const Point &b)
{
    return std::abs(a.X - b.X) + std::abs(a.Y - b.Y) <= 1;
}

} // namespace

// Random masks with a clear frame: one outer contour per 4-connected region,
// one inner contour per hole (8-connected background not reaching the frame);
// each contour is a closed walk of 4-steps over boundary pixels, and every
// region pixel with a 4-neighbour in the background lies on some contour.
TEST(ContourTracerProperty, OneContourPerRegionAndHole)
{
    // The fixed seed makes the same 300 masks on every run.
    std::mt19937 rng(4242);
    for (int round = 0; round < 300; ++round) {
        // Widths run from 3 to 42 and heights from 3 to 32; the fill density steps through seven
        // values from 0.3 (round % 7 == 0) to 0.9 (round % 7 == 6).
        const int w = 3 + int(rng() % 40), h = 3 + int(rng() % 30);
        const Grid g = imagingtest::WithClearFrame(
            imagingtest::RandomGrid(rng, w, h, 0.3 + 0.6 * (round % 7) / 6.0));
        const Traced t = Trace(g);
        const std::string where = GridToText(g);

        // Regions are counted with 4-connectivity, and holes with 8-connectivity, leaving out any
        // background that touches the frame.
        ASSERT_EQ(int(t.outer.size()), CountComponents(g, true, false, false)) << where;
        ASSERT_EQ(int(t.inner.size()), CountComponents(g, false, true, true)) << where;

        std::set<std::pair<int, int>> onContour;
        size_t longest = 0;
        for (const auto *list : {&t.outer, &t.inner})
            for (const Contour &c : *list) {
                longest = std::max(longest, c.size());
                // Even a single pixel yields two entries, so no contour can be shorter.
                ASSERT_GE(c.size(), 2u);
                for (size_t i = 0; i < c.size(); ++i) {
                    const Point &p = c[i];
                    ASSERT_TRUE(g.at(p.X, p.Y)) << where;
                    // Each entry and the next, the last wrapping to the first, are the same pixel
                    // or 4-neighbours, so the walk is closed.
                    ASSERT_TRUE(FourAdjacentOrSame(p, c[(i + 1) % c.size()])) << where << ToText(c);
                    bool nearBackground = false;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx)
                            nearBackground = nearBackground || !g.get(p.X + dx, p.Y + dy);
                    // Every contour pixel has at least one background pixel in its 3 x 3
                    // neighbourhood.
                    ASSERT_TRUE(nearBackground) << where;
                    onContour.insert({p.X, p.Y});
                }
            }
        ASSERT_EQ(t.maxLength, int32_t(longest));
        // The loops skip the frame, which is clear, so the four neighbours read with at stay
        // inside the grid.
        for (int y = 1; y < h - 1; ++y)
            for (int x = 1; x < w - 1; ++x) {
                if (g.at(x, y) &&
                    (!g.at(x - 1, y) || !g.at(x + 1, y) || !g.at(x, y - 1) || !g.at(x, y + 1))) {
                    // A set pixel with a background 4-neighbour must appear on some contour.
                    ASSERT_TRUE(onContour.count({x, y})) << where << x << "," << y;
                }
            }
    }
}
