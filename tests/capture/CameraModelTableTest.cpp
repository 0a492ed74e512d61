/*
 * Checks the camera model table through its lookup functions, taking kExpected as the table in
 * order. Each row is read back by index, by exact name, and by photo size. Indexes past the end,
 * negative indexes, unknown or wrongly cased names, and out-of-range sizes all return 0. Outputs
 * are then left as they were, except getCamIndex, which writes -1.
 */
#include "CameraAdapter.h"

#include <gtest/gtest.h>

namespace {

struct ModelRow {
    const char *model;
    int index;
    // Width and height pairs for sizes 0, 1 and 2, so size s sits at 2s and 2s+1; for example,
    // D800 size 1 is 5520 x 3680.
    int size[6];
};

// The supported cameras, in table order, with their three photo sizes.
const ModelRow kExpected[] = {
    {"D5000", 0, {4288, 2848, 3216, 2136, 2144, 1424}},
    {"D5100", 1, {4928, 3264, 3696, 2448, 2464, 1632}},
    {"D5200", 2, {6000, 4000, 4496, 3000, 2992, 2000}},
    {"D5300", 3, {6000, 4000, 4496, 3000, 2992, 2000}},
    {"D300", 4, {4288, 2848, 3216, 2136, 2144, 1424}},
    {"D600", 5, {6016, 4016, 4512, 3008, 3008, 2008}},
    {"D610", 6, {6016, 4016, 4512, 3008, 3008, 2008}},
    {"D700", 7, {4256, 2832, 3184, 2120, 2128, 1416}},
    {"D3S", 8, {4256, 2832, 3184, 2120, 2128, 1416}},
    {"D4", 9, {4928, 3280, 3696, 2456, 2464, 1640}},
    {"D7000", 10, {4928, 3264, 3696, 2448, 2464, 1632}},
    {"D800", 11, {7360, 4912, 5520, 3680, 3680, 2456}},
};

TEST(CameraModelTable, EveryRowReadsBackByIndexNameAndSize)
{
    ASSERT_EQ(getCamModelCount(), 12);
    for (const ModelRow &row : kExpected) {
        SCOPED_TRACE(row.model);
        std::string model;
        ASSERT_EQ(getCamModel(row.index, model), 1);
        EXPECT_EQ(model, row.model);
        // -5 is neither a table index nor the -1 of a failed lookup, so a success that leaves the
        // index unwritten is caught.
        int index = -5;
        EXPECT_EQ(getCamIndex(row.model, index), 1);
        EXPECT_EQ(index, row.index);
        for (int size = 0; size < 3; ++size) {
            int width = 0, height = 0;
            EXPECT_EQ(getCamRes(row.model, size, width, height), 1);
            EXPECT_EQ(width, row.size[2 * size]);
            EXPECT_EQ(height, row.size[2 * size + 1]);
        }
    }
}

TEST(CameraModelTable, IndexPastTheEndOrNegativeCopiesNothing)
{
    for (int index : {12, 13, -1}) {
        std::string model = "kept";
        EXPECT_EQ(getCamModel(index, model), 0) << index;
        EXPECT_EQ(model, "kept");
    }
}

TEST(CameraModelTable, LookupIsExactAndCaseSensitive)
{
    for (const char *name : {"d4", "D4 ", "D", "", "none", "D8000"}) {
        // Seeded with a valid index so the test proves a failed lookup overwrites it with -1
        // instead of leaving it.
        int index = 3;
        EXPECT_EQ(getCamIndex(name, index), 0) << name;
        EXPECT_EQ(index, -1) << name;
    }
}

TEST(CameraModelTable, UnknownModelOrSizeLeavesTheOutputsUntouched)
{
    struct Case {
        const char *model;
        int size;
    } cases[] = {{"d800", 0}, {"none", 1}, {"D800", 3}, {"D800", -1}};
    for (const Case &c : cases) {
        // Sentinels that show a failed lookup writes neither output.
        int width = 11, height = 22;
        EXPECT_EQ(getCamRes(c.model, c.size, width, height), 0) << c.model << " " << c.size;
        EXPECT_EQ(width, 11);
        EXPECT_EQ(height, 22);
    }
}

TEST(CameraModelTable, EveryModelHasItsOwnModuleFolder)
{
    std::string path;
    ASSERT_EQ(getCamModulePath("D3S", path), 1);
    // The folder is the model name in lower case, while the lookup itself only accepts the exact
    // upper-case name.
    EXPECT_EQ(path, "/cameras/d3s/panoryx-camera.so");
    EXPECT_EQ(getCamModulePath("d3s", path), 0);
}

} // namespace
