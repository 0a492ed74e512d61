/*
 * Tests BinaryBitmap, a 1-bit image kept in a QImage Mono buffer. The tests cover its padded row
 * layout and bit access, which must sit between Lock and Unlock. They also cover the foreground
 * rectangle, which is measured in byte columns and rows, extraction of a sub-bitmap, and 3 x 3
 * erosion and dilation. Morphology results are checked against slow per-pixel references defined
 * here. Grid helpers from MaskGrid.h convert between bitmaps and plain cell grids. The property
 * tests use fixed seeds, so a failing mask can be reproduced.
 */
#include "BinaryBitmap.h"
#include "MaskGrid.h"

#include <gtest/gtest.h>

#include <random>

using namespace Snakes::ImageHandling;
using imagingtest::BitmapFromGrid;
using imagingtest::Grid;
using imagingtest::GridFromBitmap;
using imagingtest::GridFromRows;
using imagingtest::GridToText;

namespace {

// Per-pixel reference morphology with the 3 x 3 square; only centres
// 1 <= x <= W - 2, 1 <= y <= H - 2 are evaluated.
bool IsCentre(const Grid &g, int x, int y)
{
    // A centre has its whole 3 x 3 neighbourhood inside the image, so for width 7 only x 1..5
    // qualify. Images narrower or lower than 3 have no centres at all.
    return x >= 1 && x <= g.width - 2 && y >= 1 && y <= g.height - 2;
}

// Starts from an all-zero grid, so frame pixels always come out 0. A centre becomes 1 only if all
// nine pixels around and under it are set.
Grid ReferenceErode(const Grid &in)
{
    Grid out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            if (!IsCentre(in, x, y))
                continue;
            bool all = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    all = all && in.at(x + dx, y + dy);
            out.at(x, y) = all;
        }
    return out;
}

// Scatters rather than gathers: each set centre writes its 3 x 3 block, which may reach frame
// pixels. A set frame pixel is skipped, so it neither spreads nor survives. The writes stay in
// bounds because a centre is at least one pixel from every edge.
Grid ReferenceDilate(const Grid &in)
{
    Grid out(in.width, in.height);
    for (int y = 0; y < in.height; ++y)
        for (int x = 0; x < in.width; ++x) {
            if (!IsCentre(in, x, y) || !in.at(x, y))
                continue;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    out.at(x + dx, y + dy) = 1;
        }
    return out;
}

// Copies whole rows of Stride bytes, padding included. The copy is taken while locked because Data
// is null once unlocked.
std::vector<uint8_t> Bytes(BinaryBitmap &b)
{
    b.Lock();
    std::vector<uint8_t> bytes(b.Data(), b.Data() + size_t(b.Stride()) * b.Height());
    b.Unlock();
    return bytes;
}

} // namespace

// The stride is the width rounded up to a multiple of 32 bits, in bytes: 33 pixels round to 64
// bits, giving 8 bytes, and 65 pixels give 96 bits, or 12 bytes. A new bitmap is all zero and its
// rectangle spans the pixel size.
TEST(BinaryBitmapLayout, RowsArePaddedTo32BitsLikeAMonoImage)
{
    struct Case {
        int width, expectedStride;
    };
    for (Case c : {Case{1, 4}, Case{31, 4}, Case{32, 4}, Case{33, 8}, Case{64, 8}, Case{65, 12}}) {
        BinaryBitmap b(c.width, 3);
        EXPECT_EQ(b.Stride(), c.expectedStride) << c.width;
        EXPECT_EQ(b.InternalWidthBits(), c.expectedStride * 8) << c.width;
        EXPECT_EQ(b.Bmp().format(), QImage::Format_Mono);
        EXPECT_EQ(b.Bmp().bytesPerLine(), c.expectedStride);
        EXPECT_EQ(b.ForeGroundRectangle(), (Rectangle{0, 0, c.width, 3}));
        for (uint8_t byte : Bytes(b))
            EXPECT_EQ(byte, 0);
    }
}

TEST(BinaryBitmapLayout, PixelIsBitOfItsByteWithTheMostSignificantBitLeftmost)
{
    BinaryBitmap b(40, 3);
    EXPECT_FALSE(b.IsLocked());
    b.Lock();
    ASSERT_TRUE(b.IsLocked());
    b.SetBit(0, 0);
    b.SetBit(9, 1);  // byte 1 of row 1, mask 0x40
    b.SetBit(39, 2); // byte 4 of row 2, mask 0x01
    const uint8_t *d = b.Data();
    // Pixel x of row y is in byte y * Stride + x / 8 under mask 0x80 >> (x % 8). With width 40 the
    // stride is 8, so row 1 starts at byte 8.
    EXPECT_EQ(d[0], 0x80);
    EXPECT_EQ(d[8 + 1], 0x40);
    EXPECT_EQ(d[16 + 4], 0x01);
    b.Unlock();
    EXPECT_EQ(b.Data(), nullptr);
    // The image reads the same pixels.
    EXPECT_EQ(b.Bmp().pixelIndex(0, 0), 1);
    EXPECT_EQ(b.Bmp().pixelIndex(9, 1), 1);
    EXPECT_EQ(b.Bmp().pixelIndex(39, 2), 1);
    // Pixel 8 is the top bit of the byte holding pixel 9, so this checks that only the intended
    // bit was set.
    EXPECT_EQ(b.Bmp().pixelIndex(8, 1), 0);
}

TEST(BinaryBitmapBits, SetResetToggleCheck)
{
    BinaryBitmap b(16, 4);
    b.Lock();
    b.SetBit(5, 2);
    EXPECT_TRUE(b.CheckBit(5, 2));
    EXPECT_FALSE(b.CheckBit(4, 2));
    EXPECT_FALSE(b.CheckBit(5, 1));
    // Setting a set bit again leaves it set, and resetting a clear bit at 122 leaves it clear.
    b.SetBit(5, 2);
    EXPECT_TRUE(b.CheckBit(5, 2));
    b.ToggleBit(5, 2);
    EXPECT_FALSE(b.CheckBit(5, 2));
    b.ToggleBit(6, 2);
    EXPECT_TRUE(b.CheckBit(6, 2));
    b.SetBit(7, 2);
    b.ResetBit(6, 2);
    EXPECT_FALSE(b.CheckBit(6, 2));
    EXPECT_TRUE(b.CheckBit(7, 2));
    b.ResetBit(6, 2);
    EXPECT_FALSE(b.CheckBit(6, 2));
    b.Unlock();
}

TEST(BinaryBitmapBits, PositionValidity)
{
    BinaryBitmap b(10, 4);
    EXPECT_TRUE(b.IsPositionValid(0, 0));
    EXPECT_TRUE(b.IsPositionValid(9, 3));
    // Validity follows the pixel width, not the stride. Width 10 still has 32 bits per row, yet x
    // = 10 is rejected.
    EXPECT_FALSE(b.IsPositionValid(10, 3));
    EXPECT_FALSE(b.IsPositionValid(9, 4));
    EXPECT_FALSE(b.IsPositionValid(-1, 0));
    EXPECT_FALSE(b.IsPositionValid(0, -1));
}

TEST(BinaryBitmapBits, ClearWritesEveryByteAndSetsTheRectangle)
{
    BinaryBitmap b(20, 3);
    b.Lock();
    // Clear fills padding bytes too. The rectangle it sets is in byte columns: width 20 gives
    // stride 4, so the rectangle is {0, 0, 4, 3}. A zero fill gives an empty rectangle.
    b.Clear(0xA5);
    b.Unlock();
    for (uint8_t byte : Bytes(b))
        EXPECT_EQ(byte, 0xA5);
    EXPECT_EQ(b.ForeGroundRectangle(), (Rectangle{0, 0, 4, 3}));
    b.Lock();
    b.Clear(0);
    b.Unlock();
    for (uint8_t byte : Bytes(b))
        EXPECT_EQ(byte, 0);
    EXPECT_TRUE(b.ForeGroundRectangle().IsEmpty());
}

TEST(BinaryBitmapBits, BorderBitsAreTheOnePixelFrame)
{
    struct Case {
        int w, h;
    };
    // The sizes cover a single pixel, a two-wide image, and widths on both sides of a 32-bit row
    // boundary.
    for (Case c : {Case{10, 5}, Case{33, 3}, Case{1, 1}, Case{2, 7}, Case{64, 2}}) {
        BinaryBitmap b(c.w, c.h);
        b.Lock();
        b.SetBorderBits();
        b.Unlock();
        Grid g = GridFromBitmap(b);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool frame = x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1;
                EXPECT_EQ(g.at(x, y), frame ? 1 : 0)
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
        // Setting the frame must write no bit past the pixel width.
        EXPECT_EQ(imagingtest::PaddingBits(b), 0);

        b.Lock();
        b.Clear(0xFF);
        b.ResetBorderBits();
        b.Unlock();
        g = GridFromBitmap(b);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const bool frame = x == 0 || y == 0 || x == c.w - 1 || y == c.h - 1;
                EXPECT_EQ(g.at(x, y), frame ? 0 : 1)
                    << c.w << "x" << c.h << " at " << x << "," << y;
            }
    }
}

TEST(BinaryBitmapBoundingBox, OnePixelGivesItsByteColumnAndRowWidenedByOne)
{
    BinaryBitmap b(64, 10);
    b.Lock();
    b.SetBit(20, 5);
    // CalcBoundingBox works in byte columns. Pixel 20 is in byte 2 of row 5, and the box grows by
    // one byte and one row each way: left 1, top 4, and exclusive right 2 + 2 = 4, bottom 5 + 2 =
    // 7.
    b.CalcBoundingBox();
    b.Unlock();
    const Rectangle r = b.ForeGroundRectangle();
    EXPECT_EQ(r.Left(), 1);
    EXPECT_EQ(r.Top(), 4);
    EXPECT_EQ(r.Right(), 4);
    EXPECT_EQ(r.Bottom(), 7);

    auto sub = b.ExtractSubBitmap(r);
    EXPECT_FALSE(b.IsLocked());
    EXPECT_FALSE(sub->IsLocked());
    // Three byte columns make 24 pixels. Pixel 20 lands at x = 20 - 8 = 12 on row 5 - 4 = 1. The
    // new bitmap starts with an empty rectangle.
    ASSERT_EQ(sub->Width(), 24);
    ASSERT_EQ(sub->Height(), 3);
    EXPECT_TRUE(sub->ForeGroundRectangle().IsEmpty());
    Grid g = GridFromBitmap(*sub);
    Grid expected(24, 3);
    expected.at(12, 1) = 1;
    EXPECT_EQ(g, expected) << GridToText(g);
}

TEST(BinaryBitmapBoundingBox, ClampedToTheBuffer)
{
    struct Case {
        int x, y;
        Rectangle expected; // left, top, width, height
    };
    // The widened box is clamped to the buffer. (0, 0) gives 0, 0, 2, 2. Pixel 63 is in byte 7, so
    // its right edge becomes min(9, 8) = 8 and its bottom min(11, 10) = 10. Pixel 8 is byte 1,
    // whose left edge clamps to 0.
    const Case cases[] = {
        {0, 0, Rectangle::FromLTRB(0, 0, 2, 2)},
        {63, 9, Rectangle::FromLTRB(6, 8, 8, 10)},
        {8, 1, Rectangle::FromLTRB(0, 0, 3, 3)},
    };
    for (const Case &c : cases) {
        BinaryBitmap b(64, 10);
        b.Lock();
        b.SetBit(c.x, c.y);
        b.CalcBoundingBox();
        b.Unlock();
        EXPECT_EQ(b.ForeGroundRectangle(), c.expected) << c.x << "," << c.y;
    }
}

TEST(BinaryBitmapBoundingBox, SpansAllSetPixelsIncludingPadding)
{
    BinaryBitmap b(70, 20); // stride 12, image bytes 0..8
    b.Lock();
    b.SetBit(30, 3);
    b.SetBit(50, 12);
    b.SetBit(41, 7);
    b.CalcBoundingBox();
    // Pixels 30, 41 and 50 fall in bytes 3, 5 and 6 on rows 3..12. Widening gives left 2, top 2,
    // right 6 + 2 = 8 and bottom 12 + 2 = 14.
    EXPECT_EQ(b.ForeGroundRectangle(), Rectangle::FromLTRB(2, 2, 8, 14));
    // Padding bytes are scanned too.
    b.Data()[5 * b.Stride() + 11] = 0x01;
    b.CalcBoundingBox();
    // Byte 11 is padding, since the image uses bytes 0..8. Its right edge min(13, 12) = 12 is the
    // full stride.
    EXPECT_EQ(b.ForeGroundRectangle(), Rectangle::FromLTRB(2, 2, 12, 14));
    b.Unlock();
}

TEST(BinaryBitmapBoundingBox, EmptyBitmapIsDegenerate)
{
    BinaryBitmap b(64, 10);
    b.Lock();
    b.CalcBoundingBox();
    b.Unlock();
    // An empty scan is marked by Right below Left rather than by IsEmpty.
    EXPECT_LT(b.ForeGroundRectangle().Right(), b.ForeGroundRectangle().Left());
}

TEST(BinaryBitmapExtract, CopiesByteColumnsAndRows)
{
    std::mt19937 rng(7);
    Grid g = imagingtest::RandomGrid(rng, 100, 30, 0.5);
    auto b = BitmapFromGrid(g);
    // Byte columns 3..8 make 48 pixels starting at pixel 24, and rows 4..24 make 21 rows.
    const Rectangle r = Rectangle::FromLTRB(3, 4, 9, 25);
    auto sub = b->ExtractSubBitmap(r);
    ASSERT_EQ(sub->Width(), 48);
    ASSERT_EQ(sub->Height(), 21);
    Grid s = GridFromBitmap(*sub);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 48; ++x)
            ASSERT_EQ(s.at(x, y), g.get(x + 24, y + 4)) << x << "," << y;
    // The 48-pixel result has a 64-bit row, and bits 48..63 must stay clear.
    EXPECT_EQ(imagingtest::PaddingBits(*sub), 0);
}

TEST(BinaryBitmapMorphology, SinglePixel)
{
    // Dilating the lone pixel at (3, 3) gives the 3 x 3 block. Closing, which erodes that block
    // again, returns the lone pixel, while opening erodes it away first.
    Grid single = GridFromRows({".......", ".......", ".......", "...#...", ".......", "......."});
    Grid block = GridFromRows({".......", ".......", "..###..", "..###..", "..###..", "......."});
    Grid empty(7, 6);

    auto b = BitmapFromGrid(single);
    b->Erode_Ones();
    EXPECT_EQ(GridFromBitmap(*b), empty);

    b = BitmapFromGrid(single);
    b->Dilate_Ones();
    EXPECT_EQ(GridFromBitmap(*b), block);

    b = BitmapFromGrid(single);
    b->Closing_Ones();
    EXPECT_EQ(GridFromBitmap(*b), single);

    b = BitmapFromGrid(single);
    b->Opening_Ones();
    EXPECT_EQ(GridFromBitmap(*b), empty);
}

TEST(BinaryBitmapMorphology, ErosionClearsTheFrameOfARectangleTouchingIt)
{
    // The block covers x 0..8 and y 0..5, touching the left and top edges. Only x 1..7 and y 1..4
    // keep a full neighbourhood off the frame.
    Grid full(12, 8);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x)
            full.at(x, y) = 1;
    auto b = BitmapFromGrid(full);
    b->Erode_Ones();
    Grid expected(12, 8);
    for (int y = 1; y < 5; ++y)
        for (int x = 1; x < 8; ++x)
            expected.at(x, y) = 1;
    EXPECT_EQ(GridFromBitmap(*b), expected) << GridToText(GridFromBitmap(*b));
}

TEST(BinaryBitmapMorphology, FramePixelsNeitherSpreadNorStay)
{
    // Both set pixels are corners, so dilation clears the image.
    Grid g = GridFromRows({"#.....", "......", "......", "......", ".....#"});
    auto b = BitmapFromGrid(g);
    b->Dilate_Ones();
    EXPECT_EQ(GridFromBitmap(*b), Grid(6, 5));

    // A centre next to the frame sets frame pixels.
    g = GridFromRows({"......", "#.....", ".#....", "......", "......"});
    b = BitmapFromGrid(g);
    b->Dilate_Ones();
    // (0, 1) is a frame pixel and is dropped, while (1, 2) is a centre and fills x 0..2, y 1..3.
    EXPECT_EQ(GridFromBitmap(*b), GridFromRows({"......", "###...", "###...", "###...", "......"}));
}

TEST(BinaryBitmapMorphology, ImagesNarrowerOrLowerThanThreeGiveZero)
{
    struct Case {
        int w, h;
    };
    // Even an all-ones image must come out all zero, because it has no centres. Ops 2 and 3 run
    // the same operations through Morph_Ones.
    for (Case c : {Case{2, 10}, Case{10, 2}, Case{1, 1}, Case{2, 2}, Case{1, 40}, Case{40, 1}}) {
        Grid all(c.w, c.h);
        std::fill(all.cells.begin(), all.cells.end(), 1);
        for (int op = 0; op < 4; ++op) {
            auto b = BitmapFromGrid(all);
            switch (op) {
            case 0:
                b->Erode_Ones();
                break;
            case 1:
                b->Dilate_Ones();
                break;
            case 2:
                b->Morph_Ones(BinaryBitmap::Erode_Ones_First, BinaryBitmap::Erode_Ones_Inner,
                              BinaryBitmap::Erode_Ones_Last);
                break;
            case 3:
                b->Morph_Ones(BinaryBitmap::Dilate_Ones_First, BinaryBitmap::Dilate_Ones_Inner,
                              BinaryBitmap::Dilate_Ones_Last);
                break;
            }
            EXPECT_EQ(GridFromBitmap(*b), Grid(c.w, c.h)) << c.w << "x" << c.h << " op " << op;
        }
    }
}

TEST(BinaryBitmapMorphology, StepReplacesTheImageAndKeepsTheRectangle)
{
    BinaryBitmap b(20, 20);
    b.Lock();
    b.SetBit(5, 5);
    b.CalcBoundingBox();
    b.Unlock();
    const Rectangle before = b.ForeGroundRectangle();
    // The cache key shows that the step builds a new image rather than editing pixels in place.
    // The rectangle stays unchanged and the bitmap ends unlocked.
    const qint64 oldKey = b.Bmp().cacheKey();
    b.Dilate_Ones();
    EXPECT_NE(b.Bmp().cacheKey(), oldKey);
    EXPECT_EQ(b.ForeGroundRectangle(), before);
    EXPECT_FALSE(b.IsLocked());
}

// Random masks of many shapes against the per-pixel reference, through the
// word-parallel steps and through the byte-at-a-time driver with each routine
// triple. Random padding bits in the input must not matter.
TEST(BinaryBitmapMorphologyProperty, MatchesPerPixelReference)
{
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> size(1, 90);
    std::uniform_int_distribution<int> wide(120, 330); // rows of several 64-bit numbers
    std::uniform_real_distribution<double> density(0.05, 0.97);
    for (int round = 0; round < 400; ++round) {
        // The first 40 rounds sweep widths 1..40 with heights 1 + (7 * round) % 11; round 3, for
        // example, gives 4 x 11. The last 40 rounds use rows spanning several 64-bit words.
        const int w = round < 40 ? 1 + round : round >= 360 ? wide(rng) : size(rng);
        const int h = round < 40 ? 1 + (round * 7) % 11 : size(rng) / 2 + 1;
        const Grid g = imagingtest::RandomGrid(rng, w, h, density(rng));
        const Grid erodeRef = ReferenceErode(g);
        const Grid dilateRef = ReferenceDilate(g);

        // Each operation gets a fresh bitmap. Random set bits past the width check that padding
        // never leaks into the result. The shared rng gives each call a different padding pattern.
        auto make = [&] {
            auto b = BitmapFromGrid(g);
            b->Lock();
            for (int y = 0; y < h; ++y)
                for (int x = w; x < b->InternalWidthBits(); ++x)
                    if (rng() & 1)
                        b->Data()[y * b->Stride() + x / 8] |= uint8_t(0x80 >> (x % 8));
            b->Unlock();
            return b;
        };
        const std::string where =
            std::to_string(w) + "x" + std::to_string(h) + "\n" + GridToText(g);

        auto b = make();
        b->Erode_Ones();
        ASSERT_EQ(GridFromBitmap(*b), erodeRef) << where;
        // Padding must also come out cleared, not just ignored.
        ASSERT_EQ(imagingtest::PaddingBits(*b), 0) << where;

        b = make();
        b->Dilate_Ones();
        ASSERT_EQ(GridFromBitmap(*b), dilateRef) << where;
        ASSERT_EQ(imagingtest::PaddingBits(*b), 0) << where;

        b = make();
        b->Morph_Ones(BinaryBitmap::Erode_Ones_First, BinaryBitmap::Erode_Ones_Inner,
                      BinaryBitmap::Erode_Ones_Last);
        ASSERT_EQ(GridFromBitmap(*b), erodeRef) << where;

        b = make();
        b->Morph_Ones(BinaryBitmap::Dilate_Ones_First, BinaryBitmap::Dilate_Ones_Inner,
                      BinaryBitmap::Dilate_Ones_Last);
        ASSERT_EQ(GridFromBitmap(*b), dilateRef) << where;
        ASSERT_EQ(imagingtest::PaddingBits(*b), 0) << where;

        b = make();
        b->Closing_Ones();
        // Closing dilates and then erodes, so the innermost reference call runs first.
        ASSERT_EQ(GridFromBitmap(*b), ReferenceErode(ReferenceDilate(g))) << where;

        b = make();
        b->Opening_Ones();
        ASSERT_EQ(GridFromBitmap(*b), ReferenceDilate(ReferenceErode(g))) << where;

        b = make();
        b->ClosingThenOpening_Ones();
        // Closing then opening is the sequence dilate, erode, erode, dilate.
        ASSERT_EQ(GridFromBitmap(*b),
                  ReferenceDilate(ReferenceErode(ReferenceErode(ReferenceDilate(g)))))
            << where;
        ASSERT_EQ(imagingtest::PaddingBits(*b), 0) << where;
    }
}

TEST(BinaryBitmapBoundingBoxProperty, MatchesByteScanOfRandomSparseMasks)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        const int w = 1 + int(rng() % 150), h = 1 + int(rng() % 40);
        // Every tenth round has density 0, which exercises the empty mask.
        const Grid g = imagingtest::RandomGrid(rng, w, h, 0.002 * (round % 10));
        auto b = BitmapFromGrid(g);
        const int stride = b->Stride();
        // The sentinels stay in place when no pixel is set. maxX < 0 then marks the empty case
        // below.
        int minX = 1 << 30, maxX = -1, minY = 1 << 30, maxY = -1;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                if (g.at(x, y)) {
                    minX = std::min(minX, x / 8);
                    maxX = std::max(maxX, x / 8);
                    minY = std::min(minY, y);
                    maxY = std::max(maxY, y);
                }
        b->Lock();
        b->CalcBoundingBox();
        b->Unlock();
        const Rectangle r = b->ForeGroundRectangle();
        if (maxX < 0) {
            EXPECT_LT(r.Right(), r.Left());
            continue;
        }
        // Rebuilds the rule traced above: byte-column and row bounds grow by one on each side and
        // are clamped to [0, stride] and [0, h].
        EXPECT_EQ(r, Rectangle::FromLTRB(std::max(minX - 1, 0), std::max(minY - 1, 0),
                                         std::min(maxX + 2, stride), std::min(maxY + 2, h)));
    }
}
