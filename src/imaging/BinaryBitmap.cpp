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

inline void StoreBE32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

QImage NewMonoImage(int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return QImage();
    QImage image = NewImage(width, height, QImage::Format_Mono, true);
    image.setColorCount(2);
    image.setColor(0, qRgb(0, 0, 0));
    image.setColor(1, qRgb(255, 255, 255));
    return image;
}

} // namespace

BinaryBitmap::BinaryBitmap(int32_t width_, int32_t height_)
    : width(std::max(width_, 0)), height(std::max(height_, 0)),
      internalWidthBits((width + 31) / 32 * 32), stride(internalWidthBits / 8),
      bitmap(NewMonoImage(width, height)), foreGroundRectangle{0, 0, width, height}
{
}

void BinaryBitmap::Lock()
{
    pixels = bitmap.isNull() ? nullptr : bitmap.bits();
}

void BinaryBitmap::Unlock()
{
    pixels = nullptr;
}

void BinaryBitmap::Clear(uint8_t pattern)
{
    if (pixels)
        std::memset(pixels, pattern, static_cast<size_t>(stride) * height);
    foreGroundRectangle = pattern != 0 ? Rectangle{0, 0, stride, height} : Rectangle{};
}

void BinaryBitmap::SetBorderBits()
{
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
            std::memcpy(&word, row + i, 4);
            if (word != 0) {
                first = i;
                while (row[first] == 0)
                    ++first;
                break;
            }
        }
        if (first < 0)
            continue;
        int32_t last = stride - 1;
        while (row[last] == 0)
            --last;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, y);
        maxY = y;
    }
    const int32_t left = std::max(minX - 1, 0);
    const int32_t top = std::max(minY - 1, 0);
    const int32_t right = std::min(maxX + 2, stride);
    const int32_t bottom = std::min(maxY + 2, height);
    foreGroundRectangle = Rectangle::FromLTRB(left, top, right, bottom);
}

std::unique_ptr<BinaryBitmap> BinaryBitmap::ExtractSubBitmap(const Rectangle &r)
{
    auto sub = std::make_unique<BinaryBitmap>(r.Width * 8, r.Height);
    sub->foreGroundRectangle = Rectangle{};
    Lock();
    sub->Lock();
    for (int32_t i = 0; i < r.Height; ++i) {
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
    MorphWords(true);
}

void BinaryBitmap::Dilate_Ones()
{
    MorphWords(false);
}

void BinaryBitmap::Closing_Ones()
{
    Dilate_Ones();
    Erode_Ones();
}

void BinaryBitmap::Opening_Ones()
{
    Erode_Ones();
    Dilate_Ones();
}

void BinaryBitmap::Morph_Ones(Morph_Func_Border_Delegate first, Morph_Func_Inner_Delegate inner,
                              Morph_Func_Border_Delegate last)
{
    Lock();
    BinaryBitmap result(width, height);
    result.Lock();
    if (width >= 3 && height >= 3) {
        const int32_t lastByte = (width - 2) / 8; // byte of the rightmost centre column
        for (int32_t y = 1; y <= height - 2; ++y) {
            const uint8_t *in = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            uint8_t *out = result.pixels + static_cast<std::ptrdiff_t>(y) * stride;
            for (int32_t b = 0; b <= lastByte; ++b) {
                // Bits lo..hi of this byte are centre columns.
                const int32_t lo = std::max(0, 1 - 8 * b);
                const int32_t hi = std::min(7, width - 2 - 8 * b);
                if (lo == 0)
                    first(in + b, out + b, stride);
                const int32_t start = std::max(lo, 1);
                const int32_t end = std::min(hi, 6) + 1;
                if (start < end)
                    inner(in + b, out + b, stride, start, end);
                if (hi == 7)
                    last(in + b, out + b, stride);
            }
        }
    }
    result.Unlock();
    Unlock();
    std::swap(bitmap, result.bitmap);
}

void BinaryBitmap::MorphWords(bool erode)
{
    Lock();
    BinaryBitmap result(width, height);
    result.Lock();
    if (width >= 3 && height >= 3) {
        // 64 pixels of a row as one number, leftmost pixel in the most
        // significant bit; rows are whole 32-bit words, so the last of a row
        // may be half a number (its low half zero).
        const int32_t words = (stride + 7) / 8;
        const bool halfLast = stride % 8 != 0;
        auto load = [&](const uint8_t *row, int32_t i) {
            if (halfLast && i == words - 1)
                return uint64_t(LoadBE32(row + 8 * i)) << 32;
            uint64_t v;
            std::memcpy(&v, row + 8 * i, 8);
            return __builtin_bswap64(v);
        };
        auto store = [&](uint8_t *row, int32_t i, uint64_t v) {
            if (halfLast && i == words - 1) {
                StoreBE32(row + 8 * i, uint32_t(v >> 32));
                return;
            }
            v = __builtin_bswap64(v);
            std::memcpy(row + 8 * i, &v, 8);
        };
        // Centre columns 1 .. W - 2 of each number.
        std::vector<uint64_t> centres(words, 0);
        for (int32_t x = 1; x <= width - 2; ++x)
            centres[x / 64] |= uint64_t(1) << (63 - x % 64);

        std::vector<uint64_t> above(words), here(words), below(words);
        // Combines every pixel with its left and right neighbour (AND or OR).
        auto horizontal = [&](int32_t y, std::vector<uint64_t> &h, bool onlyCentres) {
            const uint8_t *row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
            uint64_t previous = 0;
            uint64_t current = load(row, 0);
            if (onlyCentres)
                current &= centres[0];
            for (int32_t i = 0; i < words; ++i) {
                uint64_t next = 0;
                if (i + 1 < words) {
                    next = load(row, i + 1);
                    if (onlyCentres)
                        next &= centres[i + 1];
                }
                const uint64_t left = (current >> 1) | (previous << 63);
                const uint64_t right = (current << 1) | (next >> 63);
                h[i] = erode ? (current & left & right) : (current | left | right);
                previous = current;
                current = next;
            }
        };

        if (erode) {
            horizontal(0, above, false);
            horizontal(1, here, false);
            for (int32_t y = 1; y <= height - 2; ++y) {
                horizontal(y + 1, below, false);
                uint8_t *row = result.pixels + static_cast<std::ptrdiff_t>(y) * stride;
                for (int32_t i = 0; i < words; ++i)
                    store(row, i, above[i] & here[i] & below[i] & centres[i]);
                std::swap(above, here);
                std::swap(here, below);
            }
        } else {
            // Only centres spread: rows 0 and H - 1 and the frame columns are left out.
            std::fill(above.begin(), above.end(), 0u);
            horizontal(1, here, true);
            for (int32_t y = 0; y < height; ++y) {
                if (y + 1 <= height - 2)
                    horizontal(y + 1, below, true);
                else
                    std::fill(below.begin(), below.end(), 0u);
                uint8_t *row = result.pixels + static_cast<std::ptrdiff_t>(y) * stride;
                for (int32_t i = 0; i < words; ++i)
                    store(row, i, above[i] | here[i] | below[i]);
                std::swap(above, here);
                std::swap(here, below);
            }
        }
    }
    result.Unlock();
    Unlock();
    std::swap(bitmap, result.bitmap);
}

void BinaryBitmap::Erode_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                    int32_t end)
{
    const uint8_t all = in[-stride] & in[0] & in[stride];
    for (int32_t i = start; i < end; ++i) {
        const uint8_t three = static_cast<uint8_t>(0xE0u >> (i - 1));
        if ((all & three) == three)
            out[0] |= static_cast<uint8_t>(0x80u >> i);
    }
}

void BinaryBitmap::Erode_Ones_First(const uint8_t *in, uint8_t *out, int32_t stride)
{
    const uint8_t left = in[-1 - stride] & in[-1] & in[-1 + stride];
    const uint8_t all = in[-stride] & in[0] & in[stride];
    if ((left & 0x01) && (all & 0xC0) == 0xC0)
        out[0] |= 0x80;
}

void BinaryBitmap::Erode_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride)
{
    const uint8_t all = in[-stride] & in[0] & in[stride];
    const uint8_t right = in[1 - stride] & in[1] & in[1 + stride];
    if ((all & 0x03) == 0x03 && (right & 0x80))
        out[0] |= 0x01;
}

void BinaryBitmap::Dilate_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                     int32_t end)
{
    for (int32_t i = start; i < end; ++i) {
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
            out[row - 1] |= 0x01;
            out[row] |= 0xC0;
        }
    }
}

void BinaryBitmap::Dilate_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride)
{
    if (in[0] & 0x01) {
        for (int32_t row : {-stride, 0, stride}) {
            out[row] |= 0x03;
            out[row + 1] |= 0x80;
        }
    }
}

} // namespace Snakes::ImageHandling
