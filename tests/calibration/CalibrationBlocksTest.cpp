// The calibration inputs written into calinput.cfg: the camera block, the
// projector blocks and the alignment block with its quadrant sorting, and
// when each of them reaches the disk.
#include <CalibrationBlocks.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using Snakes::ImageHandling::Point;
using testsupport::LogCapture;
using testsupport::optionOnDisk;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

// Two projectors and two IP addresses, so the projector count check passes. Projector 2 has 1920 x
// 1200, which the projector-block test expects to be kept.
const std::string kFrontend = "[config 0]\nprojectors = u 2\n"
                              "[frontend 0]\nCVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n"
                              "ProjectorIPs = s \"127.0.0.2 127.0.0.3\"\n"
                              "[projector 1]\nresolution = u 1920 1080\n"
                              "[projector 2]\nresolution = u 1920 1200\n";
// The model D700 and the 4256 x 2832 size are what the camera test expects the model's copy and
// the disk to keep.
const std::string kCamera = "[camera 0]\nmodel = s \"D700\"\ncapturemode = u 0\n"
                            "qualitymode = u 0\nresolution = u 4256 2832\n";
// The placeholder values 1..8 let a test tell untouched coordinates from written ones. The comment
// line is checked to survive a write-back.
const std::string kAlignment = "# where the screen lies in the corner photo\n"
                               "[alignment 0]\npts_cam = d 1 2 3 4 5 6 7 8\n";

class CalibrationBlocks : public ::testing::Test {
protected:
    // Each call writes the file again and builds a new model from it. Tests use it a second time
    // to reload what a write left on disk.
    void open(const std::string &text)
    {
        path = dir.path() / "calinput.cfg";
        writeFile(path, text);
        model = std::make_unique<panoryx>(path.string().c_str());
        ASSERT_NE(model->cf, nullptr);
    }

    // The option as the file on disk holds it, e.g. "pts_cam = d 1 2 ...".
    std::string onDisk(const std::string &block, const std::string &option) const
    {
        return optionOnDisk(path, block, option);
    }

    std::vector<double> ptsCamInMemory() const
    {
        // Pre-filled with -1, then cut to the count the call reports. A missing option gives an
        // empty vector, and a shorter one gives fewer values.
        std::vector<double> values(8, -1.0);
        CRChunkBlock_s *block = crChunkFileFindTypeID(model->cf, "alignment", 0);
        values.resize(crChunkBlockOptionAsDoubles(block, "pts_cam", values.data(), 8));
        return values;
    }

    ScratchDir dir;
    std::filesystem::path path;
    std::unique_ptr<panoryx> model;
};

} // namespace

TEST_F(CalibrationBlocks, CornersInAnyOrderAreStoredTopLeftTopRightBottomRightBottomLeft)
{
    open(kFrontend + kCamera + kAlignment);
    // A 4288 x 2848 photo: one corner in each quadrant.
    const Point topLeft{612, 401}, topRight{3701, 388}, bottomRight{3690, 2500},
        bottomLeft{598, 2470};
    // next_permutation only visits every order when it starts from the smallest one under the same
    // comparator. So the corners are sorted by (X, Y) first, and the same lambda is passed to both
    // calls.
    std::array<Point, 4> corners = {topLeft, topRight, bottomLeft, bottomRight};
    std::sort(corners.begin(), corners.end(),
              [](Point a, Point b) { return std::pair(a.X, a.Y) < std::pair(b.X, b.Y); });
    int orders = 0;
    do {
        // For every order the write must give the same sequence. For example, (3690, 2500) has x >
        // 2144 and y > 1424, so it is bottom-right and always lands in the third pair.
        UpdateAlignmentBlock(*model, corners, 4, 4288, 2848);
        ASSERT_EQ(onDisk("alignment 0", "pts_cam"),
                  "pts_cam = d 612 401 3701 388 3690 2500 598 2470")
            << "order " << orders;
        ++orders;
    } while (std::next_permutation(corners.begin(), corners.end(), [](Point a, Point b) {
        return std::pair(a.X, a.Y) < std::pair(b.X, b.Y);
    }));
    // 24 = 4!, so every ordering of the four corners was tried.
    EXPECT_EQ(orders, 24);
    // The comment in front of the block survives the write-back.
    EXPECT_NE(readFile(path).find("# where the screen lies in the corner photo"),
              std::string::npos);
}

TEST_F(CalibrationBlocks, CornersOnAHalfLineOrSharingAQuadrant)
{
    struct Case {
        const char *what;
        std::array<Point, 4> corners;
        std::vector<double> expected;
    };
    // 4288 x 2848: the half lines are x = 2144 and y = 1424.
    const Case cases[] = {
        {"x on the half line",
         {Point{2144, 300}, Point{3700, 390}, Point{3690, 2500}, Point{600, 2470}},
         {0, 0, 3700, 390, 3690, 2500, 600, 2470}},
        {"y on the half line",
         {Point{600, 400}, Point{3700, 1424}, Point{3690, 2500}, Point{600, 2470}},
         {600, 400, 0, 0, 3690, 2500, 600, 2470}},
        {"two corners top-left: the later one stays, top-right stays empty",
         {Point{600, 400}, Point{700, 500}, Point{3690, 2500}, Point{600, 2470}},
         {700, 500, 0, 0, 3690, 2500, 600, 2470}},
    };
    // An empty slot is written as 0 0. A point on either half line fills no slot, so (2144, 300)
    // leaves top-left empty. When two points share a quadrant, the one later in the array
    // overwrites the earlier.
    for (const Case &c : cases) {
        open(kFrontend + kCamera + kAlignment);
        UpdateAlignmentBlock(*model, c.corners, 4, 4288, 2848);
        EXPECT_EQ(ptsCamInMemory(), c.expected) << c.what;
        // The old model is dropped before reopening. open then rewrites the file with its own
        // text, so the second check reads what the write put on disk.
        model.reset();
        // What reached the disk is the same.
        open(readFile(path));
        EXPECT_EQ(ptsCamInMemory(), c.expected) << c.what << " (on disk)";
    }
}

TEST_F(CalibrationBlocks, FewerThanFourCornersOrNoAlignmentBlockLeaveTheFileAlone)
{
    open(kFrontend + kCamera + kAlignment);
    const std::string before = readFile(path);
    const std::array<Point, 4> corners = {Point{600, 400}, Point{3700, 390}, Point{3690, 2500},
                                          Point{}};
    LogCapture log;
    // A count of 3 means nothing is written: the file stays byte-identical and the placeholders
    // stay in memory, even though the array holds four entries.
    UpdateAlignmentBlock(*model, corners, 3, 4288, 2848);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(ptsCamInMemory(), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));

    open(kFrontend + kCamera);
    log.clear();
    const std::string withoutBlock = readFile(path);
    // With no alignment block, the call creates none and logs nothing.
    UpdateAlignmentBlock(*model, {Point{6, 4}, Point{60, 4}, Point{60, 40}, Point{6, 40}}, 4, 100,
                         80);
    EXPECT_EQ(readFile(path), withoutBlock);
    EXPECT_EQ(crChunkFileFindTypeID(model->cf, "alignment", 0), nullptr);
    EXPECT_TRUE(log.warnings().empty()) << "nothing is reported";
}

// The corners stay in memory (the computation sends them from there), and a
// file that cannot take them is reported, not passed over.
TEST_F(CalibrationBlocks, CornersTheFileCannotTakeAreReported)
{
    open(kFrontend + kCamera + kAlignment);
    const std::array<Point, 4> corners = {Point{600, 400}, Point{3700, 390}, Point{3690, 2500},
                                          Point{598, 2470}};
    LogCapture log;
    // The path now lies under a directory that does not exist, so the write fails and the call
    // returns false. The new corners are still stored in the in-memory block.
    model->configFileName = (dir.path() / "gone" / "calinput.cfg").string();
    EXPECT_FALSE(UpdateAlignmentBlock(*model, corners, 4, 4288, 2848));
    EXPECT_TRUE(log.hasWarning("could not be written"));
    EXPECT_EQ(ptsCamInMemory(), (std::vector<double>{600, 400, 3700, 390, 3690, 2500, 598, 2470}));

    model->configFileName = path.string();
    // With the real path restored, the same corners reach the disk.
    EXPECT_TRUE(UpdateAlignmentBlock(*model, corners, 4, 4288, 2848));
    EXPECT_EQ(onDisk("alignment 0", "pts_cam"), "pts_cam = d 600 400 3700 390 3690 2500 598 2470");
    // Nothing to write is no failure.
    EXPECT_TRUE(UpdateAlignmentBlock(*model, corners, 3, 4288, 2848));
}

TEST_F(CalibrationBlocks, CameraBlockTakesTheSelectionAndTheTablesPhotoSize)
{
    open(kFrontend + kCamera + kAlignment);
    // The selection gives the model, the capture mode (1) and the quality mode (2), in that order.
    // The 5520 x 3680 resolution comes from the table entry for "D800", not from the selection.
    UpdateCameraBlock(*model, CameraSelection{"D800", 1, 2});
    const std::string cameraText = crChunkBlockToText(model->cameraBlock);
    EXPECT_NE(cameraText.find("model = s \"D800\""), std::string::npos) << cameraText;
    uint32_t values[2] = {0, 0};
    ASSERT_EQ(crChunkBlockOptionAsUints(model->cameraBlock, "capturemode", values, 2), 1u);
    EXPECT_EQ(values[0], 1u);
    ASSERT_EQ(crChunkBlockOptionAsUints(model->cameraBlock, "qualitymode", values, 2), 1u);
    EXPECT_EQ(values[0], 2u);
    ASSERT_EQ(crChunkBlockOptionAsUints(model->cameraBlock, "resolution", values, 2), 2u);
    EXPECT_EQ(values[0], 5520u);
    EXPECT_EQ(values[1], 3680u);
    // The model's own copies and the disk are not touched.
    EXPECT_EQ(model->CamModel, "D700");
    EXPECT_EQ(onDisk("camera 0", "model"), "model = s \"D700\"");

    // A model the table does not hold: photo size 0 x 0.
    UpdateCameraBlock(*model, CameraSelection{"D9000", 0, 0});
    ASSERT_EQ(crChunkBlockOptionAsUints(model->cameraBlock, "resolution", values, 2), 2u);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0u);

    // The step is left: the whole file, with the block as changed, reaches the disk.
    ASSERT_TRUE(model->writeConfigFile());
    // writeConfigFile writes the in-memory blocks as they stand, so the last update (D9000, 0 0)
    // reaches the disk, not D800.
    EXPECT_EQ(onDisk("camera 0", "model"), "model = s \"D9000\"");
    EXPECT_EQ(onDisk("camera 0", "resolution"), "resolution = u 0 0");
}

TEST_F(CalibrationBlocks, CameraBlockWithoutASelectedModelOrWithoutBlock)
{
    open(kFrontend + kCamera + kAlignment);
    const std::string before = crChunkBlockToText(model->cameraBlock);
    LogCapture log;
    // Without a model, the whole update is skipped: the capture and quality modes 2 and 1 are not
    // applied either.
    UpdateCameraBlock(*model, CameraSelection{std::nullopt, 2, 1});
    EXPECT_EQ(crChunkBlockToText(model->cameraBlock), before);
    EXPECT_TRUE(log.hasWarning("no camera model selected"));

    open(kFrontend + kAlignment);
    log.clear();
    UpdateCameraBlock(*model, CameraSelection{"D700", 0, 0});
    // Without a camera block, exactly one warning is logged, and it has this text.
    EXPECT_EQ(log.warnings(), std::vector<std::string>{"UpdateCameraBlock: missing CAMERA BLOCK."});
}

TEST_F(CalibrationBlocks, ProjectorBlockReachesTheDiskOnlyWhenTheStepIsLeft)
{
    open(kFrontend + kCamera + kAlignment);
    // Projectors are indexed from 0 while blocks are numbered from 1, so index 1 is the block
    // [projector 2].
    projector &second = model->projectors[1];
    second.set_Offset(std::vector<int32_t>{10, 20, 30, 40});
    second.set_Orientation(3);
    // The resolution stays as the file had it (1920 1200). Orientation and offset come from the
    // projector object.
    UpdateProjectorBlock(*model, 1);
    // Written in the order resolution, orientation, offset.
    EXPECT_EQ(
        crChunkBlockToText(model->projectorBlocks[1]),
        "[projector 2]\nresolution = u 1920 1200\norientation = u 3\noffset = u 10 20 30 40\n");
    EXPECT_EQ(onDisk("projector 2", "offset"), "") << "only in memory until the step is left";
    ASSERT_TRUE(model->writeConfigFile());
    EXPECT_EQ(onDisk("projector 2", "offset"), "offset = u 10 20 30 40");
    EXPECT_EQ(onDisk("projector 1", "offset"), "") << "the other projector is untouched";

    LogCapture log;
    // Index 2 has no block with only two projectors, so the call only logs this warning.
    UpdateProjectorBlock(*model, 2);
    EXPECT_EQ(log.warnings(),
              std::vector<std::string>{"UpdateProjectorBlock: missing PROJECTOR BLOCK!"});
}
