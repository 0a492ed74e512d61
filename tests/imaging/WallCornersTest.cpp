// The corner step's logic without its panel: corners from a contour, clicks
// in both views, the fifth click, deleting, the aspect text, and detection on
// made-up photos of a lit screen held to the true corners.
#include "WallCorners.h"

#include "CustomThread.h"
#include "GrayConversion.h"
#include "SyntheticPhoto.h"
#include <WallPainter.h>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace Snakes::ImageHandling;

namespace {

WallContour ContourOf(const std::vector<Point> &points)
{
    WallContour contour;
    for (const Point &p : points)
        contour.AddPoint(float(p.X), float(p.Y));
    return contour;
}

// The scene's clockwise corners in the detection's order: top-left,
// top-right, bottom-left, bottom-right.
std::array<QPointF, 4> DetectionOrder(const testsupport::SyntheticScene &scene)
{
    return {scene.corners[0], scene.corners[1], scene.corners[3], scene.corners[2]};
}

// Detects the corners of the scene's photo and holds them to the truth.
void ExpectCornersFound(const testsupport::SyntheticScene &scene)
{
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(testsupport::SyntheticPhoto(scene));
    const WallContour outer = FindScreenContour(grey);
    ASSERT_GT(outer.numpoints, 0);
    const auto found = CornersFromContour(outer, grey.width(), grey.height());
    ASSERT_TRUE(found);
    const auto &corners = *found;
    const auto truth = DetectionOrder(scene);
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::hypot(corners[i].X - truth[i].x(), corners[i].Y - truth[i].y()), 2.0)
            << "photo " << scene.width << " x " << scene.height << ", corner " << i << " at ("
            << corners[i].X << "," << corners[i].Y << ")";
}

class QuietWorkers : public ::testing::Test {
protected:
    void SetUp() override
    {
        CustomThread::SetTraceWriter([](const std::string &) {});
    }
    void TearDown() override { CustomThread::SetTraceWriter(nullptr); }
};

} // namespace

TEST(CornersFromContour, FarthestPointFromTheMeanPerQuadrantInDetectionOrder)
{
    // A 100 x 80 photo, centre (50, 40); a contour with the mean point (50, 40).
    const WallContour contour = ContourOf({{10, 10},
                                           {20, 15},
                                           {90, 5},
                                           {80, 20},
                                           {85, 70},
                                           {60, 60},
                                           {15, 75},
                                           {40, 50},
                                           {50, 40},
                                           {50, 10}});
    const auto corners = *CornersFromContour(contour, 100, 80);
    EXPECT_EQ(corners[0], (Point{10, 10}));
    EXPECT_EQ(corners[1], (Point{90, 5}));
    EXPECT_EQ(corners[2], (Point{15, 75}));
    EXPECT_EQ(corners[3], (Point{85, 70}));
}

TEST(CornersFromContour, PointsOnACentreLineBelongToNoQuadrantAndAnEmptyQuadrantFails)
{
    // Photo 100 x 80: points with x == 50 or y == 40 are on a centre line.
    const WallContour contour = ContourOf({{50, 5}, {0, 40}, {10, 10}, {12, 12}, {90, 70}});
    EXPECT_FALSE(CornersFromContour(contour, 100, 80)) << "top-right and bottom-left have no point";
    const WallContour all = ContourOf({{50, 5}, {10, 10}, {90, 5}, {0, 40}, {10, 70}, {90, 70}});
    const auto corners = CornersFromContour(all, 100, 80);
    ASSERT_TRUE(corners);
    EXPECT_EQ((*corners)[0], (Point{10, 10})) << "the point on the centre line is no corner";
}

TEST(CornersFromContour, OnEqualDistancesTheEarlierPointStays)
{
    // A 100 x 100 photo; the mean point lies on the diagonal (230 / 7 on both
    // axes), so (4, 2) and (2, 4) are equally far from it.
    const WallContour contour =
        ContourOf({{4, 2}, {2, 4}, {16, 18}, {18, 16}, {90, 10}, {10, 90}, {90, 90}});
    EXPECT_EQ((*CornersFromContour(contour, 100, 100))[0], (Point{4, 2}));
}

TEST(PhotoPixelOfClick, FullViewTakesTheMouseAndScaledViewScalesInIntegers)
{
    EXPECT_EQ(PhotoPixelOfClick(200, 150, false, 4000, 3000, 4000, 3000), (Point{200, 150}));
    EXPECT_EQ(PhotoPixelOfClick(200, 150, true, 4000, 3000, 400, 300), (Point{2000, 1500}));
    // Integer division: 7360 * 333 / 1000 = 2450.88 -> 2450, 4912 * 699 / 700 = 4904.98 -> 4904.
    EXPECT_EQ(PhotoPixelOfClick(333, 699, true, 7360, 4912, 1000, 700), (Point{2450, 4904}));
}

TEST(WallCornerSet, ClicksFillFourCornersThenMoveTheNearest)
{
    WallCornerSet set;
    EXPECT_EQ(set.Click({100, 100}, 1200, 800), 0);
    EXPECT_EQ(set.Click({1100, 120}, 1200, 800), 1);
    EXPECT_EQ(set.Click({90, 700}, 1200, 800), 2);
    EXPECT_EQ(set.Click({1110, 710}, 1200, 800), 3);
    EXPECT_EQ(set.numValidWallCorners, 4);
    // The fifth click moves the nearest corner instead of adding one.
    EXPECT_EQ(set.Click({1000, 650}, 1200, 800), 3);
    EXPECT_EQ(set.numValidWallCorners, 4);
    EXPECT_EQ(set.wallCorners[3], (Point{1000, 650}));
    // Equal distances: the earlier corner moves.
    WallCornerSet tie;
    for (Point p : {Point{0, 0}, Point{10, 0}, Point{500, 500}, Point{600, 600}})
        tie.Click(p, 1000, 1000);
    EXPECT_EQ(tie.Click({5, 0}, 1000, 1000), 0);
}

TEST(WallCornerSet, RemoveMovesLaterCornersForwardAndTheOnlyCornerLeavesNone)
{
    WallCornerSet set;
    for (Point p : {Point{1, 1}, Point{2, 2}, Point{3, 3}})
        set.Click(p, 10, 10);
    set.Remove(0);
    EXPECT_EQ(set.numValidWallCorners, 2);
    EXPECT_EQ(set.wallCorners[0], (Point{2, 2}));
    EXPECT_EQ(set.wallCorners[1], (Point{3, 3}));

    WallCornerSet one;
    one.Click({5, 5}, 10, 10);
    one.Remove(0);
    EXPECT_EQ(one.numValidWallCorners, 0);
    EXPECT_EQ(one.AspectText(), QString());
}

TEST(WallCornerSet, EntriesAndTheAspectText)
{
    WallCornerSet set;
    set.Click({100, 100}, 1200, 800);
    set.Click({1100, 120}, 1200, 800);
    EXPECT_EQ(set.Entry(1), QStringLiteral("(1100,120)"));
    EXPECT_EQ(set.AspectText(QLocale::c()), QString()) << "two corners: empty";
    set.Click({90, 700}, 1200, 800);
    set.Click({1110, 710}, 1200, 800);
    // 1020 / 610 = 1.672...
    EXPECT_EQ(set.AspectText(QLocale::c()), QStringLiteral("Screen aspect: 1.67: 1"));
    EXPECT_EQ(set.AspectText(QLocale(QLocale::German)), QStringLiteral("Screen aspect: 1,67: 1"));

    struct Case {
        std::array<Point, 3> corners;
        const char *text;
    };
    const Case cases[] = {
        {{Point{0, 0}, Point{200, 0}, Point{0, 100}}, "Screen aspect: 2: 1"},   // no zeros
        {{Point{0, 0}, Point{150, 0}, Point{0, 100}}, "Screen aspect: 1.5: 1"}, // one decimal
        {{Point{0, 0}, Point{3, 0}, Point{0, 4}}, "Screen aspect: 0.75: 1"},    // below one
        {{Point{0, 0}, Point{1999, 0}, Point{0, 1000}}, "Screen aspect: 2: 1"}, // 1.999 rounds
        {{Point{0, 5}, Point{10, 5}, Point{20, 5}}, ""},                        // one row
    };
    for (const Case &c : cases) {
        WallCornerSet three;
        for (Point p : c.corners)
            three.Click(p, 5000, 5000);
        EXPECT_EQ(three.AspectText(QLocale::c()), QString::fromLatin1(c.text)) << c.text;
    }
}

TEST_F(QuietWorkers, DetectionFindsTheCornersOfMadeUpPhotosWithinTwoPixels)
{
    std::vector<testsupport::SyntheticScene> scenes;
    scenes.push_back(testsupport::DefaultScene(1472, 982));
    // A screen seen from the left and below: strong perspective.
    testsupport::SyntheticScene skewed = testsupport::DefaultScene(1600, 1200);
    skewed.corners = {QPointF(260.3, 180.7), QPointF(1380.2, 330.4), QPointF(1300.8, 900.1),
                      QPointF(340.6, 1080.9)};
    scenes.push_back(skewed);
    // A screen filling most of the photo, no dust, no lamp.
    testsupport::SyntheticScene large = testsupport::DefaultScene(1200, 800);
    large.corners = {QPointF(40, 30), QPointF(1150, 55), QPointF(1160, 770), QPointF(25, 760)};
    large.dust = large.lamp = large.cable = false;
    scenes.push_back(large);

    for (const auto &scene : scenes)
        ExpectCornersFound(scene);
}

TEST_F(QuietWorkers, DetectionOnAThirtySixMegapixelPhoto)
{
    ExpectCornersFound(testsupport::DefaultScene(7360, 4912));
}

TEST_F(QuietWorkers, ASeedWithoutMatchingNeighboursGivesNoContour)
{
    // A dark photo with one bright pixel at the centre: the one-pixel region
    // is removed by the opening.
    QImage photo(64, 48, QImage::Format_RGB32);
    photo.fill(qRgb(20, 20, 20));
    photo.setPixel(32, 24, qRgb(250, 250, 250));
    EXPECT_EQ(FindScreenContour(ConvertColorBitmapToGrayscaleBitmap(photo)).numpoints, 0);
}

TEST_F(QuietWorkers, DetectionOnThePhotoOfTheSimulatorsVirtualDslr)
{
    const QImage painted = ppsim::paintWall(ppsim::yellowScreen(), 1600);
    // The virtual camera renders at about 1840 pixels across and scales up: a
    // photo of that size is held to 2 pixels, the largest photo to one pixel
    // of the camera's working size (4 photo pixels).
    struct Case {
        int width, height;
        double tolerance;
    };
    for (const Case &c : {Case{1840, 1228, 2.0}, Case{7360, 4912, 4.0}}) {
        QPolygonF truth; // top-left, top-right, bottom-right, bottom-left; pixel edges whole
        const QImage photo = ppsim::dslrPhoto(painted, c.width, c.height, 1.0, true, 7, &truth);
        ASSERT_EQ(truth.size(), 4);
        const QImage grey = ConvertColorBitmapToGrayscaleBitmap(photo);
        const WallContour outer = FindScreenContour(grey);
        ASSERT_GT(outer.numpoints, 0);
        const auto found = CornersFromContour(outer, grey.width(), grey.height());
        ASSERT_TRUE(found);
        const auto &corners = *found;
        const QPointF expected[4] = {truth[0], truth[1], truth[3], truth[2]};
        for (int i = 0; i < 4; ++i) {
            // The corner pixel lies inside the screen: its centre is half a pixel in.
            const QPointF centre(corners[i].X + 0.5, corners[i].Y + 0.5);
            EXPECT_LE(std::hypot(centre.x() - expected[i].x(), centre.y() - expected[i].y()),
                      c.tolerance)
                << c.width << " x " << c.height << ": corner " << i << " at (" << corners[i].X
                << "," << corners[i].Y << "), truth (" << expected[i].x() << "," << expected[i].y()
                << ")";
        }
    }
}
