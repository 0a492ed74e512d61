// The pattern message as the simulated renderer receives it.
#include "SimWall.h"

#include <RunExchange.h>
#include <ServiceCommands.h>
#include <TestPatterns.h>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using commandtest::ProjectorSetup;
using commandtest::SimWallTest;
using testsupport::SimEvent;

namespace {

struct BlockDeleter {
    // Frees each parsed block when its PatternMessage goes away. unique_ptr never calls the
    // deleter for a null pointer.
    void operator()(CRChunkBlock_s *block) const { crChunkBlockFree(block); }
};
using Block = std::unique_ptr<CRChunkBlock_s, BlockDeleter>;

// The three blocks of one pattern event.
struct PatternMessage {
    Block command;
    Block parameter;
    Block end;
};

PatternMessage parse(const SimEvent &event)
{
    // A pattern event is code 18 with three text arguments, one per block.
    EXPECT_EQ(event.code, 18);
    EXPECT_EQ(event.arguments.size(), 3u);
    EXPECT_TRUE(event.error.empty()) << event.error;
    PatternMessage m;
    m.command.reset(crChunkBlockFromText(event.text(0), "command block"));
    m.parameter.reset(crChunkBlockFromText(event.text(1), "parameter block"));
    m.end.reset(crChunkBlockFromText(event.text(2), "end block"));
    // Failures here do not stop the test, so callers assert on the pointers again before using
    // them.
    EXPECT_TRUE(m.command && m.parameter && m.end) << event.line;
    return m;
}

std::vector<std::string> optionNames(const CRChunkBlock_s *block)
{
    std::vector<std::string> names;
    // Names come back in block order. The comparisons with kSevenOptions therefore check the order
    // as well as the set.
    for (unsigned i = 0; i < crChunkBlockOptionCount(block); ++i)
        names.push_back(crChunkBlockOptionName(block, i));
    return names;
}

std::vector<uint32_t> uints(const CRChunkBlock_s *block, const char *name)
{
    // The buffer is sized from the option, then shrunk to the count actually converted. The cases
    // rely on an absent option giving an empty vector.
    std::vector<uint32_t> values(crChunkBlockOptionSize(block, name));
    values.resize(crChunkBlockOptionAsUints(block, name, values.data(), values.size()));
    return values;
}

std::vector<double> doubles(const CRChunkBlock_s *block, const char *name)
{
    std::vector<double> values(crChunkBlockOptionSize(block, name));
    values.resize(crChunkBlockOptionAsDoubles(block, name, values.data(), values.size()));
    return values;
}

// The options of every parameter block, in the order they must appear.
const std::vector<std::string> kSevenOptions = {
    "point_on", "line_mode", "color", "line_width", "line_pattern", "offset", "visualize_offsets"};

// polygon_points is always appended, and polygon only when the projector has an outline.
std::vector<std::string> withPolygon(std::vector<std::string> names, bool polygon)
{
    names.push_back("polygon_points");
    if (polygon)
        names.push_back("polygon");
    return names;
}

// Projector 0 has a three-point outline, 1 has zero offsets and no outline, 2 has offsets but no
// outline, and 3 has a two-point outline.
std::vector<ProjectorSetup> fourProjectors()
{
    return {
        ProjectorSetup{{1, 2, 3, 4}, {0, 0, 100, 0, 100, 50}},
        ProjectorSetup{{0, 0, 0, 0}, {}},
        ProjectorSetup{{5, 6, 7, 8}, {}},
        ProjectorSetup{{10, 20, 30, 40}, {1.5, 2.5, 3.5, 4.5}},
    };
}

TEST_F(SimWallTest, PatternMessageCarriesTheParameters)
{
    auto model = makeModel(fourProjectors());
    // Projector 0, line mode 1, no points, yellow.
    testsupport::onDevice(*model, [&] { SendProjectorsPattern(*model, 0, 1, 0, YELLOW); });

    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(events.size(), 1u);
    PatternMessage m = parse(events[0]);
    ASSERT_TRUE(m.command && m.parameter && m.end);

    EXPECT_STREQ(crChunkBlockType(m.command.get()), "-");
    EXPECT_EQ(optionNames(m.command.get()), (std::vector<std::string>{"command"}));
    const char *command = nullptr;
    ASSERT_TRUE(crChunkBlockOptionAsString(m.command.get(), "command", &command));
    EXPECT_STREQ(command, "update_scene");

    EXPECT_STREQ(crChunkBlockType(m.parameter.get()), "parameter");
    // The block ID is the projector index plus 2, so projector 0 gives 2.
    EXPECT_EQ(crChunkBlockID(m.parameter.get()), 2u);
    EXPECT_EQ(optionNames(m.parameter.get()), kSevenOptions);
    EXPECT_EQ(uints(m.parameter.get(), "point_on"), (std::vector<uint32_t>{0}));
    EXPECT_EQ(uints(m.parameter.get(), "line_mode"), (std::vector<uint32_t>{1}));
    // Yellow is {1, 1, 0}, and line_width {3} and line_pattern {12, 8} come from the line_width, m
    // and n that makeModel writes.
    EXPECT_EQ(doubles(m.parameter.get(), "color"), (std::vector<double>{1, 1, 0}));
    EXPECT_EQ(uints(m.parameter.get(), "line_width"), (std::vector<uint32_t>{3}));
    EXPECT_EQ(uints(m.parameter.get(), "line_pattern"), (std::vector<uint32_t>{12, 8}));
    EXPECT_EQ(uints(m.parameter.get(), "offset"), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(uints(m.parameter.get(), "visualize_offsets"), (std::vector<uint32_t>{0}));

    EXPECT_STREQ(crChunkBlockType(m.end.get()), "end");
    EXPECT_EQ(crChunkBlockID(m.end.get()), 2u);
    EXPECT_EQ(crChunkBlockOptionCount(m.end.get()), 0u);
}

struct PatternCase {
    const char *name;
    int32_t projector;
    uint32_t lineMode;
    uint32_t pointOn;
    int32_t color;
    uint32_t expectedID;
    std::vector<double> expectedColor;
    std::vector<uint32_t> expectedOffset;
    std::vector<std::string> expectedOptions;
    // The polygon_points option appears only when pointOn is 1, so the point-free cases expect it
    // empty.
    std::vector<uint32_t> expectedPolygonPoints; // empty: option absent
    std::vector<double> expectedPolygon;         // empty: option absent
};

class PatternTest : public SimWallTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, BlocksOfOneProjector)
{
    const PatternCase &c = GetParam();
    auto model = makeModel(fourProjectors());
    testsupport::onDevice(*model, [&] {
        SendProjectorsPattern(*model, c.projector, c.lineMode, c.pointOn,
                              static_cast<PatternColors>(c.color));
    });

    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(events.size(), 1u);
    PatternMessage m = parse(events[0]);
    ASSERT_TRUE(m.parameter && m.end);
    // The parameter and end blocks of one message carry the same ID.
    EXPECT_EQ(crChunkBlockID(m.parameter.get()), c.expectedID);
    EXPECT_EQ(crChunkBlockID(m.end.get()), c.expectedID);
    EXPECT_EQ(optionNames(m.parameter.get()), c.expectedOptions);
    EXPECT_EQ(uints(m.parameter.get(), "point_on"), (std::vector<uint32_t>{c.pointOn}));
    EXPECT_EQ(uints(m.parameter.get(), "line_mode"), (std::vector<uint32_t>{c.lineMode}));
    EXPECT_EQ(doubles(m.parameter.get(), "color"), c.expectedColor);
    EXPECT_EQ(uints(m.parameter.get(), "offset"), c.expectedOffset);
    EXPECT_EQ(uints(m.parameter.get(), "polygon_points"), c.expectedPolygonPoints);
    EXPECT_EQ(doubles(m.parameter.get(), "polygon"), c.expectedPolygon);
}

// Colour 9 falls outside the named colours and comes out black. A pointOn of 1 adds polygon_points
// and, if the projector has an outline, its coordinates: projector 3's four numbers give 2 points.
INSTANTIATE_TEST_SUITE_P(
    Messages, PatternTest,
    ::testing::Values(
        PatternCase{
            "FirstProjector", 0, 2, 0, RED, 2, {1, 0, 0}, {1, 2, 3, 4}, kSevenOptions, {}, {}},
        PatternCase{"FourthProjector",
                    3,
                    3,
                    0,
                    CYAN,
                    5,
                    {0, 1, 1},
                    {10, 20, 30, 40},
                    kSevenOptions,
                    {},
                    {}},
        PatternCase{
            "ColourNineIsBlack", 2, 3, 0, 9, 4, {0, 0, 0}, {5, 6, 7, 8}, kSevenOptions, {}, {}},
        PatternCase{
            "FocusPatternWhite", 1, 5, 0, WHITE, 3, {1, 1, 1}, {0, 0, 0, 0}, kSevenOptions, {}, {}},
        PatternCase{"PointFlagAddsPolygon",
                    0,
                    0,
                    1,
                    GREEN,
                    2,
                    {0, 1, 0},
                    {1, 2, 3, 4},
                    withPolygon(kSevenOptions, true),
                    {3},
                    {0, 0, 100, 0, 100, 50}},
        PatternCase{"PointFlagTwoPoints",
                    3,
                    0,
                    1,
                    BLUE,
                    5,
                    {0, 0, 1},
                    {10, 20, 30, 40},
                    withPolygon(kSevenOptions, true),
                    {2},
                    {1.5, 2.5, 3.5, 4.5}},
        // A projector without an outline: no points, and no empty polygon.
        PatternCase{"PointFlagWithoutPolygon",
                    1,
                    0,
                    1,
                    MAGENTA,
                    3,
                    {1, 0, 1},
                    {0, 0, 0, 0},
                    withPolygon(kSevenOptions, false),
                    {0},
                    {}}),
    [](const ::testing::TestParamInfo<PatternCase> &info) { return std::string(info.param.name); });

// One message per projector in index order, with IDs 2 to 5. Each has line mode 0, no points and
// the given colour, and all arrive on one renderer connection.
TEST_F(SimWallTest, ClearAllSendsNoPatternToEveryProjectorInOrder)
{
    auto model = makeModel(fourProjectors());
    testsupport::onDevice(*model, [&] { ClearAllProjectorPatterns(*model, BLUE); });

    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 4);
    ASSERT_EQ(events.size(), 4u);
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        PatternMessage m = parse(events[i]);
        ASSERT_TRUE(m.parameter && m.end);
        EXPECT_EQ(crChunkBlockID(m.parameter.get()), i + 2);
        EXPECT_EQ(crChunkBlockID(m.end.get()), i + 2);
        EXPECT_EQ(optionNames(m.parameter.get()), kSevenOptions);
        EXPECT_EQ(uints(m.parameter.get(), "line_mode"), (std::vector<uint32_t>{0}));
        EXPECT_EQ(uints(m.parameter.get(), "point_on"), (std::vector<uint32_t>{0}));
        EXPECT_EQ(doubles(m.parameter.get(), "color"), (std::vector<double>{0, 0, 1}));
        // Every message arrives on the first message's connection.
        EXPECT_EQ(events[i].connection, events[0].connection);
    }
}

TEST_F(SimWallTest, ClearAllOnAWallWithoutProjectorsSendsNothing)
{
    // An empty projector list writes "projectors = u 0" and no ProjectorIPs.
    auto model = makeModel({});
    ASSERT_EQ(model->numProjs, 0);
    testsupport::onDevice(*model, [&] { ClearAllProjectorPatterns(*model, WHITE); });
    // A marker on the same connection: whatever came before it has arrived.
    testsupport::onDevice(*model, [&] { switchEyes(*model); });
    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 25);
}

TEST_F(SimWallTest, PatternForAMissingProjectorIsRefused)
{
    auto model = makeModel(fourProjectors());
    // 4 is past the last of the four projectors and -1 is below the first. Each refusal logs one
    // warning and sends nothing.
    testsupport::onDevice(*model, [&] { SendProjectorsPattern(*model, 4, 1, 0, WHITE); });
    testsupport::onDevice(*model, [&] { SendProjectorsPattern(*model, -1, 1, 0, WHITE); });
    EXPECT_EQ(log.countWarnings("no projector with index"), 2);
    // The marker being the first and only renderer event shows that neither refused pattern went
    // out.
    testsupport::onDevice(*model, [&] { switchEyes(*model); });
    const std::vector<SimEvent> events = sim.waitForEvents("renderer", 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, 25);
}

} // namespace
