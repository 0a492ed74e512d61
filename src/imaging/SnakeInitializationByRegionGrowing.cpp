#include "SnakeInitializationByRegionGrowing.h"

#include "ContourTracer.h"
#include "ImageAllocation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PANORYX_FILL_SSE2 1
#endif

namespace Snakes::ImageHandling {

namespace {

// First-in first-out queue of pixels packed as y << 16 | x, in a ring that
// doubles when full, so it holds no more than the pixels waiting at one time.
class PackedQueue {
public:
    PackedQueue() : ring(1024) {}
    bool Empty() const { return count == 0; }
    void Push(int32_t x, int32_t y)
    {
        if (count == ring.size())
            Grow();
        ring[(head + count) & (ring.size() - 1)] = (uint32_t(y) << 16) | uint32_t(x);
        ++count;
    }
    void Pop(int32_t &x, int32_t &y)
    {
        const uint32_t entry = ring[head];
        head = (head + 1) & (ring.size() - 1);
        --count;
        x = int32_t(entry & 0xFFFFu);
        y = int32_t(entry >> 16);
    }

private:
    void Grow()
    {
        std::vector<uint32_t> bigger(ring.size() * 2);
        for (size_t i = 0; i < count; ++i)
            bigger[i] = ring[(head + i) & (ring.size() - 1)];
        ring.swap(bigger);
        head = 0;
    }

    std::vector<uint32_t> ring; // size a power of two
    size_t head = 0;
    size_t count = 0;
};

#ifdef PANORYX_FILL_SSE2
// The vertical runs of 16 neighbouring columns at once. A column's run only
// reads and sets pixels of its own column, so the runs of the inner columns of
// a span can be found together and the queueing done afterwards in column
// order, with the same outcome as one column after the other.
class SixteenColumnRuns {
public:
    SixteenColumnRuns(const uint8_t *grey, std::ptrdiff_t greyStride, uint8_t *mask,
                      std::ptrdiff_t maskStride, uint8_t seedGray, uint8_t tolerance)
        : grey(grey), greyStride(greyStride), mask(mask), maskStride(maskStride),
          low(_mm_set1_epi8(char(std::max(0, int(seedGray) - int(tolerance))))),
          high(_mm_set1_epi8(char(std::min(255, int(seedGray) + int(tolerance)))))
    {
        for (int i = 0; i < 256; ++i) {
            uint8_t r = 0;
            for (int b = 0; b < 8; ++b)
                if (i & (1 << b))
                    r |= uint8_t(0x80 >> b);
            reversed[i] = r;
        }
    }

    // Columns c0 .. c0 + 15 from row y going up (step -1) or down (+1): sets
    // the qualifying pixels of each column's run and stores the last row set
    // of column c0 + i in ends[i] (y when none).
    void Run(int32_t c0, int32_t y, int32_t step, int32_t *ends) const
    {
        const int shift = 8 - (c0 & 7); // column c0 is bit 15 after shifting
        const uint8_t *g = grey + (y + step) * greyStride + c0;
        uint8_t *m = mask + (y + step) * maskStride + (c0 >> 3);
        const std::ptrdiff_t gStep = step * greyStride, mStep = step * maskStride;
        uint32_t active = 0xFFFF; // bit 15 - i: column c0 + i is still running
        int32_t r = y + step;
        for (;;) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(g));
            const __m128i inside = _mm_and_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, low), v),
                                                 _mm_cmpeq_epi8(_mm_min_epu8(v, high), v));
            const uint32_t bits = uint32_t(_mm_movemask_epi8(inside)); // bit i: column c0 + i
            const uint32_t within = (uint32_t(reversed[bits & 0xFF]) << 8) | reversed[bits >> 8];
            // The 16 columns span at most three bytes of the mask row.
            uint32_t word = (uint32_t(m[0]) << 16) | (uint32_t(m[1]) << 8) | m[2];
            const uint32_t set = (word >> shift) & 0xFFFF;
            const uint32_t still = active & within & ~set;
            for (uint32_t ended = active & ~still; ended != 0;) {
                const int bit = 31 - std::countl_zero(ended);
                ends[15 - bit] = r - step;
                ended &= ~(1u << bit);
            }
            active = still;
            if (active == 0)
                return;
            word |= active << shift;
            m[0] = uint8_t(word >> 16);
            m[1] = uint8_t(word >> 8);
            m[2] = uint8_t(word);
            r += step;
            g += gStep;
            m += mStep;
        }
    }

private:
    const uint8_t *grey;
    std::ptrdiff_t greyStride;
    uint8_t *mask;
    std::ptrdiff_t maskStride;
    __m128i low, high;
    uint8_t reversed[256];
};
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PANORYX_FILL_AVX2 1
#define PANORYX_AVX2_FILL __attribute__((target("avx2")))

// Columns x .. x + 63 of a grey row within low .. low + range as bits, column
// x in bit 0.
PANORYX_AVX2_FILL inline uint64_t Inside64Avx2(const uint8_t *p, __m256i low, __m256i range)
{
    const __m256i a =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)), low);
    const __m256i b =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + 32)), low);
    const uint32_t lo =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(a, range), a)));
    const uint32_t hi =
        uint32_t(_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(b, range), b)));
    return uint64_t(lo) | uint64_t(hi) << 32;
}

// The leading whole 64-pixel words of a row; returns how many pixels.
PANORYX_AVX2_FILL int32_t PackWordsAvx2(const uint8_t *grey, uint64_t *out, int32_t width,
                                        uint8_t low, uint8_t high)
{
    const __m256i lo = _mm256_set1_epi8(char(low)), range = _mm256_set1_epi8(char(high - low));
    int32_t x = 0;
    for (; x + 64 <= width; x += 64)
        out[x / 64] = Inside64Avx2(grey + x, lo, range);
    return x;
}

const bool fillHasAvx2 = __builtin_cpu_supports("avx2");
#endif

// The bits of each byte of v in reverse order: little-endian words, whose
// byte k holds columns 8 k .. 8 k + 7 in bits 0 .. 7, become mask bytes with
// the leftmost pixel in the most significant bit.
inline uint64_t ReverseBitsOfBytes(uint64_t v)
{
    v = ((v >> 1) & 0x5555555555555555u) | ((v & 0x5555555555555555u) << 1);
    v = ((v >> 2) & 0x3333333333333333u) | ((v & 0x3333333333333333u) << 2);
    return ((v >> 4) & 0x0F0F0F0F0F0F0F0Fu) | ((v & 0x0F0F0F0F0F0F0F0Fu) << 4);
}

// The 4-connected region of the seed on bit-packed rows, 64 pixels a word
// (bit i of word k is column 64 k + i): sweeps down and up the rows add, row
// by row, every qualifying run that touches the filled pixels of the row
// before, until a sweep adds nothing. A row's qualifying pixels are packed
// from the grey image when a filled neighbour first needs them, so rows the
// region never comes near are not read; a row is only compared again with a
// neighbour that has changed since, and only over the words that neighbour's
// fill spans. A region that winds up and down many times would need many
// sweeps; Grow gives up after a limit and the caller fills by runs.
class RowSweepFill {
public:
    RowSweepFill(const QImage &grey, uint8_t seedGray, uint8_t tolerance)
        : grey(grey), width(grey.width()), height(grey.height()), words((width + 63) / 64),
          low(uint8_t(std::max(0, int(seedGray) - int(tolerance)))),
          high(uint8_t(std::min(255, int(seedGray) + int(tolerance)))),
          // Rows are written before they are read: rows the region does not
          // come near never are, and cost no memory.
          qualifying(NewLargeArray<uint64_t>(size_t(words) * height)),
          filled(NewLargeArray<uint64_t>(size_t(words) * height)), packed(height, 0),
          rowHasFill(height, 0), spanFirst(height, 0), spanLast(height, 0), changedAt(height, 0),
          seenAbove(height, 0), seenBelow(height, 0), seeds(words, 0), run(words, 0)
    {
    }

    // False when the sweeps did not settle within the limit.
    bool Grow(int32_t sx, int32_t sy, int sweepLimit)
    {
        EnsurePacked(sy);
        uint64_t *seedRow = Filled(sy);
        std::fill_n(seedRow, words, 0);
        seedRow[sx / 64] |= uint64_t(1) << (sx % 64);
        rowHasFill[sy] = 1;
        spanFirst[sy] = spanLast[sy] = sx / 64;
        changedAt[sy] = ++stamp;
        // A seed whose horizontal neighbours both fail stays alone.
        if (!Qualifies(sx - 1, sy) && !Qualifies(sx + 1, sy))
            return true;
        FillRuns(sy, seedRow, sx / 64, sx / 64, seedRow);
        for (int sweep = 0; sweep < sweepLimit; ++sweep) {
            bool changed = false;
            if (sweep % 2 == 0) {
                // The first sweep down starts below the seed: nothing above it is filled yet.
                for (int32_t y = sweep == 0 ? sy + 1 : 2; y < height - 1; ++y)
                    changed |= AddTouching(y, y - 1, seenAbove[y]);
            } else {
                for (int32_t y = height - 3; y >= 1; --y)
                    changed |= AddTouching(y, y + 1, seenBelow[y]);
            }
            // Settled: this sweep's direction is closed, and the other one was
            // closed by the sweep before, which nothing has changed since.
            if (!changed && sweep > 0)
                return true;
        }
        return false;
    }

    // In bytes of a mask row, as the mask's bounding box: one byte and one
    // row of margin where the photo has them.
    Rectangle BoundingBox() const
    {
        int32_t minX = INT32_MAX, maxX = -1, minY = INT32_MAX, maxY = -1;
        for (int32_t y = 0; y < height; ++y) {
            if (!rowHasFill[y])
                continue;
            const uint64_t *row = Filled(y);
            int32_t first = spanFirst[y], last = spanLast[y];
            while (row[first] == 0)
                ++first;
            while (row[last] == 0)
                --last;
            minX = std::min(minX, 64 * first + std::countr_zero(row[first]));
            maxX = std::max(maxX, 64 * last + 63 - std::countl_zero(row[last]));
            minY = std::min(minY, y);
            maxY = y;
        }
        const int32_t stride = (width + 31) / 32 * 4;
        return Rectangle::FromLTRB(std::max(minX / 8 - 1, 0), std::max(minY - 1, 0),
                                   std::min(maxX / 8 + 2, stride), std::min(maxY + 2, height));
    }

    // The filled pixels inside box (in bytes and rows) as a mask of their own.
    std::unique_ptr<BinaryBitmap> CutOut(const Rectangle &box) const
    {
        auto mask = std::make_unique<BinaryBitmap>(box.Width * 8, box.Height);
        mask->Lock();
        mask->Clear(0); // also an empty foreground rectangle, as for any cut-out
        for (int32_t i = 0; i < box.Height; ++i) {
            const int32_t y = box.Top() + i;
            if (!rowHasFill[y])
                continue;
            // Little-endian words: byte k of the row holds columns 8 k .. 8 k + 7.
            const uint8_t *src = reinterpret_cast<const uint8_t *>(Filled(y)) + box.Left();
            uint8_t *dst = mask->Data() + std::ptrdiff_t(i) * mask->Stride();
            const int32_t inRow = 8 * words - box.Left(); // bytes of the row from src on
            int32_t b = 0;
            for (; b + 8 <= box.Width && b + 8 <= inRow; b += 8) {
                uint64_t v;
                std::memcpy(&v, src + b, 8);
                v = ReverseBitsOfBytes(v);
                std::memcpy(dst + b, &v, 8);
            }
            for (; b < box.Width; ++b)
                dst[b] = uint8_t(ReverseBitsOfBytes(src[b]));
        }
        mask->Unlock();
        return mask;
    }

private:
    uint64_t *Qualifying(int32_t y) { return qualifying.get() + std::ptrdiff_t(y) * words; }
    const uint64_t *Qualifying(int32_t y) const
    {
        return qualifying.get() + std::ptrdiff_t(y) * words;
    }
    uint64_t *Filled(int32_t y) { return filled.get() + std::ptrdiff_t(y) * words; }
    const uint64_t *Filled(int32_t y) const { return filled.get() + std::ptrdiff_t(y) * words; }
    bool Qualifies(int32_t x, int32_t y) const { return (Qualifying(y)[x / 64] >> (x % 64)) & 1; }

    // Columns 1 .. W - 2 of grey row y (1 .. H - 2) within [low, high] as bits.
    void EnsurePacked(int32_t y)
    {
        if (packed[y])
            return;
        packed[y] = 1;
        const uint8_t *row = grey.constScanLine(y);
        uint64_t *out = Qualifying(y);
        int32_t x = 0;
#ifdef PANORYX_FILL_AVX2
        if (fillHasAvx2)
            x = PackWordsAvx2(row, out, width, low, high);
#endif
        for (; x < width; x += 64) { // the rest, and every word without AVX2
            uint64_t w = 0;
            for (int32_t i = 0; i < 64 && x + i < width; ++i)
                w |= uint64_t(row[x + i] >= low && row[x + i] <= high) << i;
            out[x / 64] = w;
        }
        out[0] &= ~uint64_t(1); // column 0
        for (int32_t c = width - 1; c < 64 * words; ++c)
            out[c / 64] &= ~(uint64_t(1) << (c % 64));
    }

    // Adds to row y the qualifying runs that touch the filled pixels of row
    // from; true when something was added. seen: from's change stamp when row
    // y last took from it; with no change since, there is nothing to take.
    bool AddTouching(int32_t y, int32_t from, uint32_t &seen)
    {
        if (!rowHasFill[from] || changedAt[from] == seen)
            return false;
        seen = changedAt[from];
        EnsurePacked(y);
        const uint64_t *a = Qualifying(y), *n = Filled(from);
        uint64_t *f = Filled(y);
        if (!rowHasFill[y])
            std::fill_n(f, words, 0);
        // The new seeds lie in runs with nothing filled yet (a filled run is
        // always whole), so widening them alone gives the new pixels.
        const int32_t first = spanFirst[from], last = spanLast[from];
        uint64_t any = 0;
        for (int32_t i = first; i <= last; ++i) {
            seeds[i] = a[i] & n[i] & ~f[i];
            any |= seeds[i];
        }
        if (any == 0)
            return false;
        FillRuns(y, seeds.data(), first, last, f);
        rowHasFill[y] = 1;
        changedAt[y] = ++stamp;
        return true;
    }

    // Widens the seeds s (words first .. last, all qualifying) of row y to
    // their whole runs and adds those to f (s may be f itself); widens the
    // row's span to the words they reach.
    void FillRuns(int32_t y, const uint64_t *s, int32_t first, int32_t last, uint64_t *f)
    {
        const uint64_t *a = Qualifying(y);
        // Rightwards: an addition carries from each seed to its run's end,
        // across words through the carry.
        uint64_t carry = 0;
        int32_t i = first;
        for (; i < words && (i <= last || carry != 0); ++i) {
            const uint64_t si = i <= last ? s[i] : 0;
            if ((si | carry) == 0) {
                run[i] = 0;
                continue;
            }
            const uint64_t u = a[i] & ~si;
            const unsigned __int128 sum =
                (unsigned __int128)u + (unsigned __int128)(si << 1) + (unsigned __int128)carry;
            run[i] = ((uint64_t(sum) ^ u) & a[i]) | si;
            carry = uint64_t(sum >> 64) | (si >> 63);
        }
        const int32_t reachedRight = i - 1;
        // Leftwards: doubling shifts within a word, the word's lowest bit
        // carried into the highest bit of the word before.
        uint64_t in = 0;
        int32_t j = reachedRight;
        for (; j >= 0 && (j >= first || in != 0); --j) {
            uint64_t g = (j >= first ? run[j] : 0) | ((in << 63) & a[j]);
            if (g != 0 && (a[j] & ~g) != 0) { // a word already whole needs nothing
                uint64_t p = a[j];
                g |= p & (g >> 1);
                p &= p >> 1;
                g |= p & (g >> 2);
                p &= p >> 2;
                g |= p & (g >> 4);
                p &= p >> 4;
                g |= p & (g >> 8);
                p &= p >> 8;
                g |= p & (g >> 16);
                p &= p >> 16;
                g |= p & (g >> 32);
            }
            f[j] |= g;
            in = g & 1;
        }
        const int32_t reachedLeft = j + 1;
        if (rowHasFill[y] && spanFirst[y] <= spanLast[y]) {
            spanFirst[y] = std::min(spanFirst[y], reachedLeft);
            spanLast[y] = std::max(spanLast[y], reachedRight);
        } else {
            spanFirst[y] = reachedLeft;
            spanLast[y] = reachedRight;
        }
    }

    const QImage &grey;
    int32_t width, height, words;
    uint8_t low, high;
    std::unique_ptr<uint64_t[], FreeLarge> qualifying;
    std::unique_ptr<uint64_t[], FreeLarge> filled;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> rowHasFill;
    // Words outside spanFirst .. spanLast of a row with fill are 0.
    std::vector<int32_t> spanFirst, spanLast;
    // Change stamps: when each row last gained pixels, and the stamp of the
    // row above and below when this row last took from them.
    uint32_t stamp = 0;
    std::vector<uint32_t> changedAt, seenAbove, seenBelow;
    std::vector<uint64_t> seeds, run;
};

} // namespace

SnakeInitializationByRegionGrowing::SnakeInitializationByRegionGrowing()
    : CustomThread("Region-Growing-Thread")
{
}

SnakeInitializationByRegionGrowing::~SnakeInitializationByRegionGrowing()
{
    Dispose();
}

void SnakeInitializationByRegionGrowing::Dispose(bool disposing)
{
    if (disposing) {
        // The mask belongs to a running execution until the worker is idle.
        IdleEvent().Wait();
        regionGrowingMask.reset();
    }
    CustomThread::Dispose(disposing);
}

void SnakeInitializationByRegionGrowing::AssignBitmap(const QImage &bitmap,
                                                      float regionGrowingBitmapScale)
{
    regionGrowingBitmap = &bitmap;
    scale = regionGrowingBitmapScale;
}

void SnakeInitializationByRegionGrowing::StartRegionGrowing(int32_t x, int32_t y)
{
    seedPixel = Point{static_cast<int32_t>(x * scale), static_cast<int32_t>(y * scale)};
    StartExecution();
}

void SnakeInitializationByRegionGrowing::Execute()
{
    GrowRegion();
    if (performMorphologicalOperations)
        SmoothRegionBorder();
    ExtractInitialSnakes();
    std::cout << "Automatische Konturinitialisierung beendet!" << std::endl;
}

void SnakeInitializationByRegionGrowing::GrowRegion()
{
    const QImage &grey = *regionGrowingBitmap;
    seedGray = grey.constScanLine(seedPixel.Y)[seedPixel.X];
    RowSweepFill fill(grey, seedGray, tolerance);
    if (fill.Grow(seedPixel.X, seedPixel.Y, rowSweepLimit)) {
        const Rectangle box = fill.BoundingBox();
        colOffset = box.Left() * 8;
        rowOffset = box.Top();
        regionGrowingMask = fill.CutOut(box);
        return;
    }
    GrowRegionByRuns();
}

void SnakeInitializationByRegionGrowing::GrowRegionByRuns()
{
    const QImage &grey = *regionGrowingBitmap;
    const int32_t width = grey.width();
    const int32_t height = grey.height();
    const uint8_t *greyPixels = grey.constBits();
    const std::ptrdiff_t greyStride = grey.bytesPerLine();

    seedGray = greyPixels[seedPixel.Y * greyStride + seedPixel.X];
    std::array<bool, 256> withinTolerance{};
    for (int v = 0; v < 256; ++v)
        withinTolerance[v] = std::abs(v - int(seedGray)) <= int(tolerance);

    auto region = std::make_unique<BinaryBitmap>(width, height);
    BinaryBitmap queued(width, height);
    BinaryBitmap &m = *region;
    m.Lock();
    queued.Lock();
    m.SetBorderBits(); // no run can leave the image
    m.SetBit(seedPixel.X, seedPixel.Y);

    // A pixel qualifies when it is clear in M and its grey value is within the
    // tolerance; M's set frame ends every run at the image border.
    uint8_t *const mBits = m.Data();
    const std::ptrdiff_t mStride = m.Stride();
    auto qualifies = [&](int32_t x, int32_t y) {
        return !(mBits[y * mStride + (x >> 3)] & (0x80u >> (x & 7))) &&
               withinTolerance[greyPixels[y * greyStride + x]];
    };
    auto set = [&](int32_t x, int32_t y) {
        mBits[y * mStride + (x >> 3)] |= uint8_t(0x80u >> (x & 7));
    };
    // Vertical run in column c from row y going up (step -1) or down (+1):
    // sets each qualifying pixel, hands its row to onSet, returns the last row
    // set (y when none).
    auto run = [&](int32_t c, int32_t y, int32_t step, auto &&onSet) {
        const uint8_t bit = uint8_t(0x80u >> (c & 7));
        const std::ptrdiff_t mStep = step * mStride, gStep = step * greyStride;
        uint8_t *mp = mBits + (y + step) * mStride + (c >> 3);
        const uint8_t *gp = greyPixels + (y + step) * greyStride + c;
        int32_t r = y;
        while (!(*mp & bit) && withinTolerance[*gp]) {
            *mp |= bit;
            r += step;
            onSet(r);
            mp += mStep;
            gp += gStep;
        }
        return r;
    };
    auto noAction = [](int32_t) {};
#ifdef PANORYX_FILL_SSE2
    const SixteenColumnRuns sixteen(greyPixels, greyStride, mBits, mStride, seedGray, tolerance);
#endif

    PackedQueue queue;
    auto enqueue = [&](int32_t x, int32_t y) {
        if (!queued.CheckBit(x, y)) {
            queued.SetBit(x, y);
            queue.Push(x, y);
        }
    };

    enqueue(seedPixel.X, seedPixel.Y);
    while (!queue.Empty()) {
        int32_t x, y;
        queue.Pop(x, y);

        int32_t left = x;
        while (qualifies(left - 1, y))
            set(--left, y);
        int32_t right = x;
        while (qualifies(right + 1, y))
            set(++right, y);
        if (left >= right)
            continue;

        // Column left: its runs up and down are queued whole.
        int32_t tPrev = run(left, y, -1, [&](int32_t r) { enqueue(left, r); });
        int32_t bPrev = run(left, y, +1, [&](int32_t r) { enqueue(left, r); });

        // Inner columns: only the parts of a run that stick out beyond the
        // neighbouring column's run by two rows or more can have unfilled
        // neighbours sideways, so only those are queued.
        int32_t c = left + 1;
#ifdef PANORYX_FILL_SSE2
        for (; c + 16 <= right; c += 16) {
            int32_t tops[16], bottoms[16];
            sixteen.Run(c, y, -1, tops);
            sixteen.Run(c, y, +1, bottoms);
            for (int i = 0; i < 16; ++i) {
                const int32_t t = tops[i], b = bottoms[i], col = c + i;
                for (int32_t r = t - 2; r >= tPrev; --r)
                    enqueue(col - 1, r);
                for (int32_t r = tPrev - 2; r >= t; --r)
                    enqueue(col, r);
                tPrev = t;
                for (int32_t r = b + 2; r <= bPrev; ++r)
                    enqueue(col - 1, r);
                for (int32_t r = bPrev + 2; r <= b; ++r)
                    enqueue(col, r);
                bPrev = b;
            }
        }
#endif
        for (; c < right; ++c) {
            const int32_t t = run(c, y, -1, noAction);
            for (int32_t r = t - 2; r >= tPrev; --r)
                enqueue(c - 1, r);
            for (int32_t r = tPrev - 2; r >= t; --r)
                enqueue(c, r);
            tPrev = t;

            const int32_t b = run(c, y, +1, noAction);
            for (int32_t r = b + 2; r <= bPrev; ++r)
                enqueue(c - 1, r);
            for (int32_t r = bPrev + 2; r <= b; ++r)
                enqueue(c, r);
            bPrev = b;
        }

        // Column right: queued whole, plus what sticks out of the column before.
        const int32_t t = run(right, y, -1, [&](int32_t r) { enqueue(right, r); });
        for (int32_t r = t - 2; r >= tPrev; --r)
            enqueue(right - 1, r);
        const int32_t b = run(right, y, +1, [&](int32_t r) { enqueue(right, r); });
        for (int32_t r = b + 2; r <= bPrev; ++r)
            enqueue(right - 1, r);
    }

    m.ResetBorderBits();
    m.CalcBoundingBox();
    m.Unlock();
    queued.Unlock();
    const Rectangle box = m.ForeGroundRectangle();
    colOffset = box.Left() * 8;
    rowOffset = box.Top();
    regionGrowingMask = m.ExtractSubBitmap(box);
}

void SnakeInitializationByRegionGrowing::SmoothRegionBorder()
{
    regionGrowingMask->ClosingThenOpening_Ones();
}

void SnakeInitializationByRegionGrowing::ExtractInitialSnakes()
{
    const float inv = 1.0f / scale;
    const int32_t width = regionGrowingBitmap->width();
    const int32_t height = regionGrowingBitmap->height();

    ContourTracer tracer;
    tracer.AssignBitmap(*regionGrowingMask);
    tracer.FindContours();

    // MaxContourLength * percentage / 100, rounded half away from zero.
    const int64_t product = int64_t(tracer.MaxContourLength()) * autoDeletePercentalLength;
    int64_t minimumLength = product / 100;
    const int64_t remainder = product % 100;
    if (2 * std::llabs(remainder) >= 100)
        minimumLength += product < 0 ? -1 : 1;

    const float thinOutDistance = 0.0f * scale;
    auto keep = [&](const std::vector<Contour> &contours, WallContour &result) {
        for (const Contour &contour : contours) {
            if (int64_t(contour.size()) < minimumLength)
                continue;
            Point lastKept{0, 0};
            for (const Point &p : contour) {
                const int32_t x = p.X + colOffset;
                const int32_t y = p.Y + rowOffset;
                if (!(1 < x && x < width - 2 && 1 < y && y < height - 2))
                    break;
                if (autoThinOut) {
                    const double dx = p.X - lastKept.X;
                    const double dy = p.Y - lastKept.Y;
                    if (dx * dx + dy * dy < double(thinOutDistance) * thinOutDistance)
                        continue;
                }
                result.AddPoint(float(x) * inv, float(y) * inv);
                lastKept = p;
            }
        }
    };
    keep(tracer.OuterContours(), c_outer);
    keep(tracer.InnerContours(), c_inner);
}

} // namespace Snakes::ImageHandling
