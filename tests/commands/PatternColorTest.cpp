// The colours of the test patterns.
#include <TestPatterns.h>

#include <gtest/gtest.h>

#include <array>

namespace {

struct ColorCase {
    int32_t value;
    std::array<double, 3> rgb;
};

class PatternColorTest : public ::testing::TestWithParam<ColorCase> {};

TEST_P(PatternColorTest, ValueGivesColour)
{
    // Filled with garbage first: every component must be written.
    double color[3] = {-7.0, -7.0, -7.0};
    setPatternColor(static_cast<PatternColors>(GetParam().value), color);
    EXPECT_DOUBLE_EQ(color[0], GetParam().rgb[0]);
    EXPECT_DOUBLE_EQ(color[1], GetParam().rgb[1]);
    EXPECT_DOUBLE_EQ(color[2], GetParam().rgb[2]);
}

INSTANTIATE_TEST_SUITE_P(Table, PatternColorTest,
                         // by number: the values travel between windows as plain integers
                         ::testing::Values(ColorCase{0, {0, 0, 0}}, ColorCase{1, {1, 1, 1}},
                                           ColorCase{2, {1, 1, 0}}, ColorCase{3, {1, 0, 0}},
                                           ColorCase{4, {0, 1, 0}}, ColorCase{5, {0, 0, 1}},
                                           ColorCase{6, {1, 0, 1}}, ColorCase{7, {0, 1, 1}},
                                           // everything else is black
                                           ColorCase{8, {0, 0, 0}}, ColorCase{9, {0, 0, 0}},
                                           ColorCase{-1, {0, 0, 0}},
                                           ColorCase{65536 + 1, {0, 0, 0}}));

} // namespace
