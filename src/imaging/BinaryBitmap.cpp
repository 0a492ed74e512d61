/*
 * Implements the mask's storage and its 3 x 3 morphology. A mono QImage holds the bits; Lock
 * exposes its buffer through pixels and Unlock drops it. The bit helpers, Clear, the frame setters
 * and CalcBoundingBox need the lock, while ExtractSubBitmap, Morph_Ones and MorphWords take and
 * release it themselves. Morph_Ones builds each result byte by byte in a second bitmap through
 * three routines the caller passes in, then swaps that bitmap in. MorphWords runs a chain of
 * erosion and dilation steps over 64-pixel numbers as a row pipeline and writes each finished row
 * back into the same buffer; both treat images under three pixels in either direction as all
 * background.
 */
#include "BinaryBitmap.h"

#include "ImageAllocation.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

namespace Snakes::ImageHandling {

namespace {

// 32 pixels of a row as one number, leftmost pixel in the most significant bit.
inline uint32_t LoadBE32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// Writes the top eight bits first, so the leftmost pixel lands in the most significant bit of the
// first byte, as LoadBE32 reads it.
inline void StoreBE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

QImage NewMonoImage(int32_t width, int32_t height)
{
    // A non-positive side gives a null image, and Lock then leaves pixels null.
    if (width <= 0 || height <= 0)
        return QImage();
    QImage image = NewImage(width, height, QImage::Format_Mono, true);
    // A set bit selects index 1, so foreground shows white and background black when the image is
    // drawn.
    image.setColorCount(2);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    return image;
}

} // namespace

// Rows are padded to whole 32-bit words, like the rows of a mono QImage: width 100 gives
// internalWidthBits 128 and stride 16 bytes. Negative sizes are clamped to 0.
BinaryBitmap::BinaryBitmap(int32_t width_, int32_t height_)
    : width(std::max(width_, 0)), height(std::max(height_, 0)),
      internalWidthBits((width + 31) / 32 * 32), stride(internalWidthBits / 8),
      bitmap(NewMonoImage(width, height)), foreGroundRectangle{0, 0, width, height}
{
}

void BinaryBitmap::Lock()
{
    // For a null image pixels stays null, so IsLocked still reports false after Lock.
    pixels = bitmap.isNull() ? nullptr : bitmap.bits();
}

void BinaryBitmap::Unlock()
{
    pixels = nullptr;
}

void BinaryBitmap::Clear(uint8_t pattern)
{
    // When unlocked, only the rectangle changes.
    if (pixels)
        std::memset(pixels, pattern, static_cast<size_t>(stride) * height);
    // A non-zero pattern marks the whole buffer as foreground in byte columns (stride wide), the
    // unit CalcBoundingBox uses; zero leaves an empty rectangle.
    foreGroundRectangle = pattern != 0 ? Rectangle{0, 0, stride, height} : Rectangle{};
}

void BinaryBitmap::SetBorderBits()
{
    // Rows 0 and height - 1 first, then columns 0 and width - 1; both loops touch the corners with
    // the same result.
    for (int32_t x = 0; x < width; ++x) {
        SetBit(x, 0);
        SetBit(x, height - 1);
    }
    for (int32_t y = 0; y < height; ++y) {
        SetBit(0, y);
        SetBit(width - 1, y);
    }
}

void BinaryBitmap::ResetBorderBits()
{
    for (int32_t x = 0; x < width; ++x) {
        ResetBit(x, 0);
        ResetBit(x, height - 1);
    }
    for (int32_t y = 0; y < height; ++y) {
        ResetBit(0, y);
        ResetBit(width - 1, y);
    }
}

void BinaryBitmap::CalcBoundingBox()
{
    int32_t minX = INT_MAX, maxX = -1, minY = INT_MAX, maxY = -1;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        // Rows are whole 32-bit words, so look at four bytes at a time first.
        int32_t first = -1;
        for (int32_t i = 0; i < stride; i += 4) {
            uint32_t word;
            // memcpy reads the four bytes with no alignment requirement, and byte order does not
            // matter because the code only tests zero against non-zero.
            std::memcpy(&word, row + i, 4);
            if (word != 0) {
                first = i;
                // The word is non-zero, so this byte search stops inside it.
                while (row[first] == 0)
                    ++first;
                break;
            }
        }
        if (first < 0)
            continue;
        int32_t last = stride - 1;
        // This cannot run past the row start, because the byte at first is non-zero.
        while (row[last] == 0)
            --last;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, y);
        // Rows are visited in increasing order, so the latest foreground row is the largest.
        maxY = y;
    }
    // Example: non-zero bytes only in byte columns 3 to 5 of rows 10 to 12 give left 2, top 9,
    // right 7 and bottom 14, where right and bottom are exclusive ends one past the widened box.
    const int32_t left = std::max(minX - 1, 0);
    const int32_t top = std::max(minY - 1, 0);
    const int32_t right = std::min(maxX + 2, stride);
    const int32_t bottom = std::min(maxY + 2, height);
    foreGroundRectangle = Rectangle::FromLTRB(left, top, right, bottom);
}

std::unique_ptr<BinaryBitmap> BinaryBitmap::ExtractSubBitmap(const Rectangle &r)
{
    // The new bitmap is r.Width * 8 pixels wide, so its stride is r.Width rounded up to a multiple
    // of four bytes; padding bytes beyond r.Width are not written here.
    auto sub = std::make_unique<BinaryBitmap>(r.Width * 8, r.Height);
    // The copy's foreground rectangle starts empty, not at the constructor's full size.
    sub->foreGroundRectangle = Rectangle{};
    Lock();
    sub->Lock();
    for (int32_t i = 0; i < r.Height; ++i) {
        // r.Left() and r.Width are byte columns, so each pixel keeps its bit position. Example:
        // Left 2 and Width 5 copy bytes 2 to 6 of each row, which are pixels 16 to 55.
        const uint8_t *src = pixels + static_cast<std::ptrdiff_t>(r.Top() + i) * stride + r.Left();
        uint8_t *dst = sub->pixels + static_cast<std::ptrdiff_t>(i) * sub->stride;
        std::memcpy(dst, src, static_cast<size_t>(r.Width));
    }
    sub->Unlock();
    Unlock();
    return sub;
}

void BinaryBitmap::Erode_Ones()
{
    MorphWords({true});
}

void BinaryBitmap::Dilate_Ones()
{
    MorphWords({false});
}

void BinaryBitmap::Closing_Ones()
{
    MorphWords({false, true});
}

void BinaryBitmap::Opening_Ones()
{
    MorphWords({true, false});
}

void BinaryBitmap::ClosingThenOpening_Ones()
{
    // Four chained steps (dilate, erode, erode, dilate); a row leaves the chain four input rows
    // after it enters.
    MorphWords({false, true, true, false});
}

void BinaryBitmap::Morph_Ones(Morph_Func_Border_Delegate first, Morph_Func_Inner_Delegate inner,
                              Morph_Func_Border_Delegate last)
{
    Lock();
    // The result starts all zero, so only bits the routines set become foreground. The one-pixel
    // frame stays clear unless dilation spreads into it.
    BinaryBitmap result(width, height);
    result.Lock();
    if (width >= 3 && height >= 3) {
        // Example: width 10 gives lastByte 1. Byte 0 holds centres 1 to 7 (inner for bits 1 to 6,
        // last for bit 7); byte 1 has lo 0 and hi 0, so only first runs, for column 8.
        const int32_t lastByte = (width - 2) / 8; // byte of the rightmost centre column
        for (int32_t y = 1; y <= height - 2; ++y) {
            const uint8_t *in = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            uint8_t *out = result.pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int32_t b = 0; b <= lastByte; ++b) {
                // Bits lo..hi of this byte are centre columns.
                const int32_t lo = std::max(0, 1 - 8 * b);
                const int32_t hi = std::min(7, width - 2 - 8 * b);
                // Bit 0 is a centre only in bytes after the first, so first can safely read the
                // byte before.
                if (lo == 0)
                    first(in + b, out + b, stride);
                const int32_t start = std::max(lo, 1);
                const int32_t end = std::min(hi, 6) + 1;
                if (start < end)
                    inner(in + b, out + b, stride, start, end);
                // hi is 7 only when column 8b + 8 exists, so last can safely read the byte after.
                if (hi == 7)
                    last(in + b, out + b, stride);
            }
        }
    }
    result.Unlock();
    Unlock();
    // This bitmap is unlocked by now, so no pixels pointer still refers to the old image, which is
    // released together with result.
    std::swap(bitmap, result.bitmap);
}

namespace {

// The row loops of MorphWords, once for the baseline instruction set and once
// for AVX2 where the processor has it (four numbers at a time).
struct MorphRowLoops {
    // 8-byte groups of a mask row (leftmost pixel in the most significant
    // bit of each byte) to numbers and back.
    void (*load)(const uint8_t *bytes, uint64_t *row, int32_t count);
    void (*store)(const uint64_t *row, uint8_t *bytes, int32_t count);
    // Every number with its left and right neighbour (row[-1], row[count]):
    // ANDed, or, of the centre pixels only, ORed.
    void (*erodeRow)(const uint64_t *in, uint64_t *h, int32_t count);
    void (*dilateRow)(const uint64_t *in, const uint64_t *centres, uint64_t *h, int32_t count);
    // Three rows into one: ANDed within the centres, or ORed.
    void (*andRows)(const uint64_t *a, const uint64_t *b, const uint64_t *c,
                    const uint64_t *centres, uint64_t *o, int32_t count);
    void (*orRows)(const uint64_t *a, const uint64_t *b, const uint64_t *c, uint64_t *o,
                   int32_t count);
};

#if defined(__GNUC__)
// Forces the loop bodies into each wrapper, so they are compiled under that wrapper's target
// attribute, AVX2 or baseline.
#define PANORYX_INLINE_LOOP [[gnu::always_inline]] inline
#else
#define PANORYX_INLINE_LOOP inline
#endif

PANORYX_INLINE_LOOP void LoadLoop(const uint8_t *bytes, uint64_t *row, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        uint64_t v;
        std::memcpy(&v, bytes + 8 * i, 8);
        // Reversing the bytes makes the number big-endian on a little-endian processor, so byte 0
        // (the leftmost eight pixels) ends up in the top bits.
        row[i] = __builtin_bswap64(v);
    }
}

PANORYX_INLINE_LOOP void StoreLoop(const uint64_t *row, uint8_t *bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        const uint64_t v = __builtin_bswap64(row[i]);
        std::memcpy(bytes + 8 * i, &v, 8);
    }
}

PANORYX_INLINE_LOOP void ErodeRowLoop(const uint64_t *in, uint64_t *h, int32_t count)
{
    // in >> 1 moves each pixel's left neighbour onto it and in << 1 its right neighbour, with the
    // neighbouring number supplying the bit that crosses the boundary. This reads in[-1] and
    // in[count], the row's zero ends.
    for (int32_t i = 0; i < count; ++i)
        h[i] = in[i] & ((in[i] >> 1) | (in[i - 1] << 63)) & ((in[i] << 1) | (in[i + 1] >> 63));
}

PANORYX_INLINE_LOOP void DilateRowLoop(const uint64_t *in, const uint64_t *centres, uint64_t *h,
                                       int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        // Only centre pixels spread; without the mask, a set frame pixel would grow into column 1
        // or row 1, unlike Morph_Ones.
        const uint64_t c = in[i] & centres[i];
        const uint64_t left = in[i - 1] & centres[i - 1];
        const uint64_t right = in[i + 1] & centres[i + 1];
        h[i] = c | (c >> 1) | (left << 63) | (c << 1) | (right >> 63);
    }
}

PANORYX_INLINE_LOOP void AndRowsLoop(const uint64_t *a, const uint64_t *b, const uint64_t *c,
                                     const uint64_t *centres, uint64_t *o, int32_t count)
{
    // The centres mask clears the frame columns and every padding column, whatever the horizontal
    // pass left there.
    for (int32_t i = 0; i < count; ++i)
        o[i] = a[i] & b[i] & c[i] & centres[i];
}

PANORYX_INLINE_LOOP void OrRowsLoop(const uint64_t *a, const uint64_t *b, const uint64_t *c,
                                    uint64_t *o, int32_t count)
{
    for (int32_t i = 0; i < count; ++i)
        o[i] = a[i] | b[i] | c[i];
}

#define PANORYX_MORPH_LOOPS(SUFFIX, ATTRIBUTE)                                                     \
    ATTRIBUTE void Load##SUFFIX(const uint8_t *bytes, uint64_t *row, int32_t count)                \
    {                                                                                              \
        LoadLoop(bytes, row, count);                                                               \
    }                                                                                              \
    ATTRIBUTE void Store##SUFFIX(const uint64_t *row, uint8_t *bytes, int32_t count)               \
    {                                                                                              \
        StoreLoop(row, bytes, count);                                                              \
    }                                                                                              \
    ATTRIBUTE void ErodeRow##SUFFIX(const uint64_t *in, uint64_t *h, int32_t count)                \
    {                                                                                              \
        ErodeRowLoop(in, h, count);                                                                \
    }                                                                                              \
    ATTRIBUTE void DilateRow##SUFFIX(const uint64_t *in, const uint64_t *centres, uint64_t *h,     \
                                     int32_t count)                                                \
    {                                                                                              \
        DilateRowLoop(in, centres, h, count);                                                      \
    }                                                                                              \
    ATTRIBUTE void AndRows##SUFFIX(const uint64_t *a, const uint64_t *b, const uint64_t *c,        \
                                   const uint64_t *centres, uint64_t *o, int32_t count)            \
    {                                                                                              \
        AndRowsLoop(a, b, c, centres, o, count);                                                   \
    }                                                                                              \
    ATTRIBUTE void OrRows##SUFFIX(const uint64_t *a, const uint64_t *b, const uint64_t *c,         \
                                  uint64_t *o, int32_t count)                                      \
    {                                                                                              \
        OrRowsLoop(a, b, c, o, count);                                                             \
    }

// Baseline wrappers have no extra attribute; the AVX2 set is built only for x86-64 with a
// GCC-compatible compiler.
PANORYX_MORPH_LOOPS(Plain, )
#if defined(__GNUC__) && defined(__x86_64__)
PANORYX_MORPH_LOOPS(Avx2, __attribute__((target("avx2"))))
#endif

const MorphRowLoops &RowLoops()
{
    static const MorphRowLoops plain{LoadPlain,      StorePlain,   ErodeRowPlain,
                                     DilateRowPlain, AndRowsPlain, OrRowsPlain};
#if defined(__GNUC__) && defined(__x86_64__)
    static const MorphRowLoops avx2{LoadAvx2,      StoreAvx2,   ErodeRowAvx2,
                                    DilateRowAvx2, AndRowsAvx2, OrRowsAvx2};
    // Checked once, at the first call; C++ initialises static locals in a thread-safe way.
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    if (hasAvx2)
        return avx2;
#endif
    return plain;
}

// One 3 x 3 step on a stream of rows, for MorphWords. A row is 64 pixels a
// number, leftmost pixel in the most significant bit, with one zero number
// before and after it. The step takes its input rows from the top down and
// gives each output row as soon as the input row below it has arrived.
class MorphStep {
public:
    // centres: the centre columns as such a row, without its first zero.
    MorphStep(bool erode, int32_t words, int32_t height, const uint64_t *centres)
        : erode(erode), words(words), height(height), centres(centres), loops(RowLoops()),
          ring(3 * size_t(words), 0), zero(size_t(words), 0), out(size_t(words) + 2, 0)
    {
    }

    // Input row y (y = 0, 1, ...; words + 2 numbers with the zero ends).
    // Returns output row y - 1 once there is one, else nullptr.
    const uint64_t *Take(int32_t y, const uint64_t *row)
    {
        // Row y's horizontal result overwrites slot y % 3, which last held row y - 3. Nothing
        // needs that row any more, because Give(y - 1) reads only rows y - 2 to y.
        uint64_t *h = Slot(y);
        const uint64_t *in = row + 1;
        // Erosion combines the full row and masks the centres later. Dilation zeroes rows 0 and
        // height - 1, which are not centre rows and must not spread.
        if (erode)
            loops.erodeRow(in, h, words);
        else if (y == 0 || y == height - 1)
            std::fill_n(h, words, uint64_t(0)); // only centres spread
        else
            loops.dilateRow(in, centres, h, words);
        // Output row y - 1 needs input row y, so the first output arrives with input row 1 and the
        // last one needs Finish.
        return y >= 1 ? Give(y - 1) : nullptr;
    }

    // The last output row, after the last input row.
    const uint64_t *Finish() { return Give(height - 1); }

private:
    uint64_t *Slot(int32_t y) { return ring.data() + size_t(y % 3) * size_t(words); }

    // Output row r from the combined input rows r - 1, r and r + 1.
    const uint64_t *Give(int32_t r)
    {
        // out keeps a zero number at each end, so the returned row is ready as the next step's
        // input. The next Give overwrites it, so the caller must consume it first.
        uint64_t *o = out.data() + 1;
        if (erode) {
            // Erosion leaves the top and bottom rows clear, matching Morph_Ones, which never
            // writes them.
            if (r == 0 || r == height - 1) {
                std::fill_n(o, words, uint64_t(0));
            } else {
                loops.andRows(Slot(r - 1), Slot(r), Slot(r + 1), centres, o, words);
            }
        } else {
            // Rows outside the image count as zero, so Slot(-1) and Slot(height) are never read.
            loops.orRows(r > 0 ? Slot(r - 1) : zero.data(), Slot(r),
                         r + 1 < height ? Slot(r + 1) : zero.data(), o, words);
        }
        return out.data();
    }

    bool erode;
    int32_t words, height;
    const uint64_t *centres;
    const MorphRowLoops &loops;
    std::vector<uint64_t> ring; // combined input rows, by row number modulo 3
    // An all-zero row used as the missing neighbour of rows 0 and height - 1 in dilation.
    std::vector<uint64_t> zero;
    std::vector<uint64_t> out; // the output row, with its zero ends
};

} // namespace

void BinaryBitmap::MorphWords(std::initializer_list<bool> erodeSteps)
{
    Lock();
    // Too small to hold a centre pixel, so the result is all background, as Morph_Ones gives.
    if (width < 3 || height < 3) {
        std::memset(pixels, 0, static_cast<size_t>(stride) * height);
        Unlock();
        return;
    }
    // Rows are whole 32-bit words, so the last number of a row may be half a
    // number (its low half zero).
    const int32_t words = (stride + 7) / 8;
    // Example: width 70 gives stride 12, words 2 and halfLast true; 8 bytes load as one number and
    // the last 4 fill the high half of the second.
    const bool halfLast = stride % 8 != 0;
    std::vector<uint64_t> centres(size_t(words) + 2, 0); // columns 1 .. W - 2
    for (int32_t x = 1; x <= width - 2; ++x)
        centres[1 + x / 64] |= uint64_t(1) << (63 - x % 64);
    std::vector<MorphStep> steps;
    for (bool erode : erodeSteps)
        steps.emplace_back(erode, words, height, centres.data() + 1);

    // Row r of the last step is stored once input row r + steps has been
    // read, so the result can replace the input row by row.
    const MorphRowLoops &loops = RowLoops();
    const int32_t whole = halfLast ? words - 1 : words; // numbers of 8 bytes
    auto store = [&](int32_t r, const uint64_t *row) {
        uint8_t *bytes = pixels + static_cast<std::ptrdiff_t>(r) * stride;
        loops.store(row + 1, bytes, whole);
        if (halfLast)
            StoreBE32(bytes + 8 * whole, uint32_t(row[words] >> 32));
    };
    // Hands row y of step k on down the chain.
    auto pass = [&](auto &self, size_t k, int32_t y, const uint64_t *row) -> void {
        // Past the last step the row is final and goes straight back into the buffer.
        if (k == steps.size()) {
            store(y, row);
            return;
        }
        // Take returns null for a step's first input row, which ends the chain for that row.
        if (const uint64_t *next = steps[k].Take(y, row))
            self(self, k + 1, y - 1, next);
    };
    std::vector<uint64_t> input(size_t(words) + 2, 0);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *bytes = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        // The row is copied into input before any store, and a store during this row reaches only
        // row y - steps, so no unread row below y is overwritten.
        loops.load(bytes, input.data() + 1, whole);
        if (halfLast)
            input[words] = uint64_t(LoadBE32(bytes + 8 * whole)) << 32;
        // pass recurses once per step that yields a row. After the loop the steps are flushed
        // first to last, so each later step has all its input rows before its own Finish.
        pass(pass, 0, y, input.data());
    }
    // The rows still inside the chain.
    for (size_t k = 0; k < steps.size(); ++k)
        pass(pass, k + 1, height - 1, steps[k].Finish());
    Unlock();
}

void BinaryBitmap::Erode_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                    int32_t end)
{
    // ANDing the three rows first leaves a bit set only where its whole column of three is set.
    // Example: i = 1 tests mask 0xE0 (bits 0 to 2) and sets 0x40.
    const uint8_t all = in[-stride] & in[0] & in[stride];
    for (int32_t i = start; i < end; ++i) {
        const uint8_t three = static_cast<uint8_t>(0xE0u >> (i - 1));
        if ((all & three) == three)
            out[0] |= static_cast<uint8_t>(0x80u >> i);
    }
}

void BinaryBitmap::Erode_Ones_First(const uint8_t *in, uint8_t *out, int32_t stride)
{
    // Bit 0's left neighbour is bit 7 (mask 0x01) of the byte before, in the same three rows.
    const uint8_t left = in[-1 - stride] & in[-1] & in[-1 + stride];
    const uint8_t all = in[-stride] & in[0] & in[stride];
    if ((left & 0x01) && (all & 0xC0) == 0xC0)
        out[0] |= 0x80;
}

void BinaryBitmap::Erode_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride)
{
    const uint8_t all = in[-stride] & in[0] & in[stride];
    // Bit 7's right neighbour is bit 0 (mask 0x80) of the byte after.
    const uint8_t right = in[1 - stride] & in[1] & in[1 + stride];
    if ((all & 0x03) == 0x03 && (right & 0x80))
        out[0] |= 0x01;
}

void BinaryBitmap::Dilate_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                     int32_t end)
{
    for (int32_t i = start; i < end; ++i) {
        // Each set centre ORs its three-bit window into the rows above, at and below. Example: i =
        // 6 writes 0x07 (bits 5 to 7).
        if (in[0] & (0x80u >> i)) {
            const uint8_t three = static_cast<uint8_t>(0xE0u >> (i - 1));
            out[-stride] |= three;
            out[0] |= three;
            out[stride] |= three;
        }
    }
}

void BinaryBitmap::Dilate_Ones_First(const uint8_t *in, uint8_t *out, int32_t stride)
{
    if (in[0] & 0x80) {
        for (int32_t row : {-stride, 0, stride}) {
            // The window crosses into the byte before: bit 7 there, and bits 0 and 1 of this byte.
            out[row - 1] |= 0x01;
            out[row] |= 0xC0;
        }
    }
}

void BinaryBitmap::Dilate_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride)
{
    if (in[0] & 0x01) {
        for (int32_t row : {-stride, 0, stride}) {
            // Bits 6 and 7 here, and bit 0 of the byte after.
            out[row] |= 0x03;
            out[row + 1] |= 0x80;
        }
    }
}

} // namespace Snakes::ImageHandling
