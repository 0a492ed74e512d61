// The virtual wall: what the simulator paints for a given state.

#include "WallPainter.h"
#include "SimState.h"

#include <TestSupport.h>

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using ppsim::ProjectorPattern;
using ppsim::WallSnapshot;

// Each image pixel covers 3840 / 800 = 4.8 wall pixels. The left 400 columns show the first
// 1920-wide projector and the right 400 the second.
constexpr int kWidth = 800; // the demo wall, 3840 x 1080, gives 800 x 225

// The pattern tests start from this wall; patterns[0] lands on the left half of the image and
// patterns[1] on the right.
WallSnapshot calibrationHelperWall()
{
    WallSnapshot s;
    s.displayMode = 4;
    return s;
}

// One colour, channels 0 to 1, in line mode 3, which these tests treat as a filled field.
ProjectorPattern field(double r, double g, double b)
{
    ProjectorPattern p;
    p.lineMode = 3;
    p.color[0] = r;
    p.color[1] = g;
    p.color[2] = b;
    return p;
}

// fx and fy run from 0 to 1 across the first to the last pixel and are truncated: on 800 x 225,
// (0.25, 0.5) is pixel (199, 112).
QColor at(const QImage &image, double fx, double fy)
{
    return image.pixelColor(int(fx * (image.width() - 1)), int(fy * (image.height() - 1)));
}

bool isBlack(const QColor &c)
{
    return c.red() < 8 && c.green() < 8 && c.blue() < 8;
}

TEST(WallPainter, HasTheAspectOfTheProjectorGrid)
{
    WallSnapshot s;
    QImage wall = ppsim::paintWall(s, kWidth);
    EXPECT_EQ(wall.size(), QSize(800, 225));
    // Two rows of 1080 make 2160, so the same 800 width gives 2160 * 800 / 3840 = 450 rows.
    s.geometry.columns = 2;
    s.geometry.rows = 2;
    s.geometry.projectors = 4;
    EXPECT_EQ(ppsim::paintWall(s, kWidth).size(), QSize(800, 450));
}

TEST(WallPainter, FullFieldFillsItsProjectorOnly)
{
    WallSnapshot s = calibrationHelperWall();
    s.patterns[0] = field(1, 1, 0);
    QImage wall = ppsim::paintWall(s, kWidth);
    // 0.25 lies inside the left projector's half (fx 0 to 0.5); 0.75 lies in the right one, which
    // has no pattern.
    EXPECT_EQ(at(wall, 0.25, 0.5), QColor(Qt::yellow));
    EXPECT_TRUE(isBlack(at(wall, 0.75, 0.5)));
}

TEST(WallPainter, PatternsStayInsideTheOffsets)
{
    WallSnapshot s = calibrationHelperWall();
    ProjectorPattern p = field(1, 1, 1);
    p.offset[0] = 960; // the left half of projector 2 is cut off
    s.patterns[1] = p;
    QImage wall = ppsim::paintWall(s, kWidth);
    // Projector 2 covers fx 0.5 to 1, and only 0.75 to 1 stays lit, so 0.6 is black and 0.9 is
    // white.
    EXPECT_TRUE(isBlack(at(wall, 0.6, 0.5)));
    EXPECT_EQ(at(wall, 0.9, 0.5), QColor(Qt::white));
}

TEST(WallPainter, LinePatternDrawsItsLineCount)
{
    WallSnapshot s = calibrationHelperWall();
    ProjectorPattern p = field(0, 1, 0);
    p.lineMode = 1;
    p.lines[0] = 5;
    p.lineWidth = 2;
    s.patterns[0] = p;
    QImage wall = ppsim::paintWall(s, kWidth);
    // Count the green runs along the middle row of the first projector.
    int runs = 0;
    bool inRun = false;
    // Scans the left projector's half only. A run begins where a pixel is green and the one before
    // was not, so each line counts once however wide it is.
    for (int x = 0; x < wall.width() / 2; ++x) {
        bool green = wall.pixelColor(x, wall.height() / 2).green() > 128;
        runs += green && !inRun;
        inRun = green;
    }
    EXPECT_EQ(runs, 5);
}

TEST(WallPainter, BorderBarsAreGreenAtTheOffsets)
{
    WallSnapshot s = calibrationHelperWall();
    ProjectorPattern bars;
    bars.polygon = true;
    bars.lineMode = 5;
    bars.lineWidth = 3;
    bars.offset[0] = 480; // a quarter of the projector width
    s.patterns[0] = bars;
    QImage wall = ppsim::paintWall(s, kWidth);
    // 480 of the 3840 wall pixels is 480 / 3840 = 0.125 of the image, where the bar is expected.
    QColor bar = at(wall, 0.125, 0.5);
    EXPECT_GT(bar.green(), 150);
    EXPECT_LT(bar.red(), 80);
    EXPECT_TRUE(isBlack(at(wall, 0.3, 0.5)));
}

TEST(WallPainter, PowerOffAndBlankAreBlack)
{
    // The first pass sets powerOn to false; the second sets blanked to true and leaves powerOn at
    // its default, so each switch is tested on its own.
    for (bool blank : {false, true}) {
        WallSnapshot s;
        s.patterns[0] = field(1, 1, 1);
        (blank ? s.blanked : s.powerOn) = blank;
        QImage wall = ppsim::paintWall(s, kWidth);
        for (double fx : {0.1, 0.5, 0.9})
            EXPECT_TRUE(isBlack(at(wall, fx, 0.5))) << blank << " " << fx;
    }
}

TEST(WallPainter, ViewConfigurationSegmentsAndBorders)
{
    WallSnapshot s;
    ppsim::SegmentView full;
    full.id = 1;
    double wholeWall[4] = {-1, -1, 1, 1};
    std::copy(wholeWall, wholeWall + 4, full.clip);
    ppsim::SegmentView inset;
    inset.id = 5;
    // Clip x 0.5 to 0.9 maps to fx = (x + 1) / 2 = 0.75 to 0.95, and clip y 0 to 0.8, measured
    // upward, maps to fy 0.5 to 0.1.
    double corner[4] = {0.5, 0.0, 0.9, 0.8};
    double border[4] = {0.02, 0.1, 0.02, 0.1};
    double red[4] = {1, 0, 0, 1};
    std::copy(corner, corner + 4, inset.clip);
    std::copy(border, border + 4, inset.border);
    std::copy(red, red + 4, inset.borderColor);
    // Each views entry is a list of segments; the inset, in the second, must win where it overlaps
    // the full segment.
    s.views[0] = {full};
    s.views[1] = {inset};
    QImage wall = ppsim::paintWall(s, kWidth);
    QColor primary = at(wall, 0.1, 0.8);
    QColor secondary = at(wall, 0.85, 0.3);
    EXPECT_GT(primary.blue(), primary.red());     // view A is blue
    EXPECT_GT(secondary.red(), secondary.blue()); // view B is orange
    // The border lies outside the inset: just left of x = 0.5 in clip space.
    QColor left = at(wall, 0.745, 0.3);
    EXPECT_EQ(left, QColor(Qt::red));
}

TEST(WallPainter, PictureViewerShowsThePicture)
{
    testsupport::ScratchDir dir;
    // 320 / 90 equals the wall's 800 / 225, so at zoom 1 the picture fills the wall.
    QImage picture(320, 90, QImage::Format_RGB32);
    picture.fill(QColor(200, 30, 40));
    ASSERT_TRUE(picture.save(QString::fromStdString((dir.path() / "red.png").string())));
    WallSnapshot s;
    s.displayMode = 8;
    s.picture = dir.path() / "red.png";
    QImage wall = ppsim::paintWall(s, kWidth);
    EXPECT_EQ(at(wall, 0.5, 0.5), QColor(200, 30, 40));
    // Zoomed out to a quarter, the edges of the wall are black.
    s.placement.zoom = 0.25;
    // At a quarter of the width and centred, the picture spans fx 0.375 to 0.625.
    wall = ppsim::paintWall(s, kWidth);
    EXPECT_TRUE(isBlack(at(wall, 0.05, 0.5)));
    EXPECT_EQ(at(wall, 0.5, 0.5), QColor(200, 30, 40));
    // Shifted right by a quarter of the wall (0.5 in clip units), the centre
    // shows the wall behind it.
    s.placement.shift[0] = 0.5;
    // The picture now spans fx 0.625 to 0.875, with its middle at 0.75.
    wall = ppsim::paintWall(s, kWidth);
    EXPECT_TRUE(isBlack(at(wall, 0.5, 0.5)));
    EXPECT_EQ(at(wall, 0.75, 0.5), QColor(200, 30, 40));
}

TEST(WallPainter, CameraSeesTheWallInTheMiddleOfA640By480Frame)
{
    WallSnapshot s = calibrationHelperWall();
    s.patterns[0] = field(1, 1, 1);
    s.patterns[1] = field(1, 1, 1);
    // Painted 960 wide, the wall is 1080 * 960 / 3840 = 270 high. In the 640 x 480 frame, (320,
    // 216) lies on it, while a corner and the bottom rows do not.
    QImage frame = ppsim::cameraView(ppsim::paintWall(s, 960), 640, 480, 1);
    ASSERT_EQ(frame.size(), QSize(640, 480));
    EXPECT_GT(frame.pixelColor(320, 216).lightness(), 200);
    EXPECT_LT(frame.pixelColor(10, 10).lightness(), 80);
    EXPECT_LT(frame.pixelColor(320, 470).lightness(), 80);
    std::string jpeg = ppsim::encodeJpeg(frame, 80);
    ASSERT_GT(jpeg.size(), 4u);
    // FF D8 is the start-of-image marker every JPEG begins with.
    EXPECT_EQ(uint8_t(jpeg[0]), 0xFF);
    EXPECT_EQ(uint8_t(jpeg[1]), 0xD8);
}

TEST(SimState, FreezeHoldsTheImageButNotThePower)
{
    testsupport::ScratchDir dir;
    ppsim::SimState state(dir.path() / "state");
    std::string error;
    ASSERT_TRUE(state.open(&error)) << error;
    state.setDisplayMode(4);
    state.setFrozen(true);
    // Set while frozen: the snapshot keeps the image from before the freeze, which had no pattern.
    state.setPattern(0, field(1, 1, 1));
    WallSnapshot frozen = state.snapshot();
    EXPECT_TRUE(frozen.frozen);
    EXPECT_TRUE(frozen.patterns.empty());
    // While frozen, a serial command still changes the power seen in the snapshot.
    state.serialCommand(2);
    EXPECT_FALSE(state.snapshot().powerOn);
    state.serialCommand(0);
    state.setFrozen(false);
    EXPECT_EQ(state.snapshot().patterns.size(), 1u);
}

TEST(SimState, PictureFoldersResolveInsideTheStateFolder)
{
    testsupport::ScratchDir dir;
    ppsim::SimState state(dir.path() / "state");
    std::string error;
    ASSERT_TRUE(state.open(&error)) << error;
    struct Case {
        const char *folder;
        int pictures;
    };
    // The counts show four pictures in pictures/2d and two in pictures/3d. A Windows-style path
    // and a leading slash both find them; any "..", an unknown name and an empty one give 0.
    for (const Case &c : {Case{"pictures/2d/", 4}, Case{"c:\\panoryx\\pictures\\3d\\", 2},
                          Case{"/pictures/2d", 4}, Case{"../state/pictures/2d", 0},
                          Case{"pictures/../pictures/2d", 0}, Case{"nowhere", 0}, Case{"", 0}}) {
        state.setPictureFolder(c.folder);
        EXPECT_EQ(state.snapshot().pictureCount, c.pictures) << c.folder;
    }
    state.setPictureFolder("pictures/2d/");
    state.stepPicture(77); // previous from the first wraps to the last
    EXPECT_EQ(state.snapshot().pictureIndex, 3);
    state.stepPicture(54);
    EXPECT_EQ(state.snapshot().pictureIndex, 0);
    state.stepPicture(79);
    EXPECT_EQ(state.snapshot().pictureIndex, 3);
    state.stepPicture(78);
    EXPECT_EQ(state.snapshot().pictureIndex, 0);
}

TEST(SimState, TheWallShowsTheLiveLayoutUntilRevertedAndARestartKeepsWhatWasStored)
{
    testsupport::ScratchDir dir;
    const auto stateDir = dir.path() / "state";
    const QColor background(12, 12, 16);
    // Clip -1 to 0 on both axes is the lower-left quarter: fx 0 to 0.5 and fy 0.5 to 1, since clip
    // y points up.
    const float lowerLeft[4] = {-1, -1, 0, 0};
    {
        // This state is destroyed at the closing brace, before restarted opens the same folder.
        ppsim::SimState state(stateDir);
        std::string error;
        ASSERT_TRUE(state.open(&error)) << error;
        ASSERT_TRUE(state.switchViewConfig("video_mono")); // segment 1, centred
        // 50: the segment moves on the wall at once.
        state.setClipSpace(1, lowerLeft);
        QImage wall = ppsim::paintWall(state.snapshot(), kWidth);
        EXPECT_NE(at(wall, 0.25, 0.75), background);
        EXPECT_EQ(at(wall, 0.75, 0.25), background);
        EXPECT_EQ(at(wall, 0.55, 0.75), background);

        // 38: a changed file shows its border at once.
        ppsim::ChunkFilePtr shown = state.storedViewConfig("video_mono");
        ASSERT_TRUE(shown);
        CRChunkBlock_s *segment = crChunkFileFindTypeID(shown.get(), "framebuffer", 1);
        const double clip[4] = {-1, -1, 0, 0}, border[4] = {0.02, 0.04, 0.02, 0.04},
                     red[4] = {1, 0, 0, 1};
        crChunkDoublesToBlockOption(segment, "clipspace", clip, 4);
        crChunkDoublesToBlockOption(segment, "border", border, 4);
        crChunkDoublesToBlockOption(segment, "border_color", red, 4);
        state.showViewConfig(std::move(shown));
        wall = ppsim::paintWall(state.snapshot(), kWidth);
        // Border widths of 0.02 along x put a band at clip x 0 to 0.02, which is fx 0.5 to 0.51.
        EXPECT_EQ(at(wall, 0.505, 0.75), QColor(Qt::red));

        // 41: the stored file again, centred and without a border.
        state.revertViewConfig();
        wall = ppsim::paintWall(state.snapshot(), kWidth);
        EXPECT_NE(at(wall, 0.75, 0.25), background);
        EXPECT_NE(at(wall, 0.505, 0.75), QColor(Qt::red));

        // 28 stores the lower-left layout; a later live change is not stored.
        ppsim::ChunkFilePtr stored = state.storedViewConfig("video_mono");
        crChunkDoublesToBlockOption(crChunkFileFindTypeID(stored.get(), "framebuffer", 1),
                                    "clipspace", clip, 4);
        ASSERT_TRUE(state.storeCurrentViewConfig(stored.get(), &error)) << error;
        const float upperRight[4] = {0, 0, 1, 1};
        state.setClipSpace(1, upperRight);
    }
    // Reopening the folder must give the stored view config with its lower-left clip, not the
    // later upper-right live one.
    ppsim::SimState restarted(stateDir);
    std::string error;
    ASSERT_TRUE(restarted.open(&error)) << error;
    const WallSnapshot s = restarted.snapshot();
    EXPECT_EQ(s.viewConfig, "video_mono");
    ASSERT_EQ(s.views[0].size(), 1u);
    EXPECT_EQ(std::vector<double>(s.views[0][0].clip, s.views[0][0].clip + 4),
              (std::vector<double>{-1, -1, 0, 0}));
}

} // namespace
