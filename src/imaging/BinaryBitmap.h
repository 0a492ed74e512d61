// A one-bit-per-pixel mask held as a QImage::Format_Mono image: rows padded to
// 32 bits, the most significant bit of a byte is the leftmost of its pixels,
// a set bit is foreground. Morphology uses the 3 x 3 square.
#pragma once

#include "ImagingTypes.h"

#include <QImage>

#include <cstdint>
#include <initializer_list>
#include <memory>

namespace Snakes::ImageHandling {

class BinaryBitmap {
public:
    // One edge bit of one byte; in and out point at the same byte position of
    // the input and output rows, the rows above and below are at -/+ stride.
    using Morph_Func_Border_Delegate = void (*)(const uint8_t *in, uint8_t *out, int32_t stride);
    // The bits start <= i < end of one byte (bit 0 is the leftmost pixel, mask 0x80).
    using Morph_Func_Inner_Delegate = void (*)(const uint8_t *in, uint8_t *out, int32_t stride,
                                               int32_t start, int32_t end);

    // All bits 0; ForeGroundRectangle (0, 0, width, height).
    BinaryBitmap(int32_t width, int32_t height);
    BinaryBitmap(const BinaryBitmap &) = delete;
    BinaryBitmap &operator=(const BinaryBitmap &) = delete;

    void Lock();
    void Unlock();
    bool IsLocked() const { return pixels != nullptr; }

    int32_t Width() const { return width; }
    int32_t Height() const { return height; }
    int32_t InternalWidthBits() const { return internalWidthBits; }
    // First byte of the locked buffer; null while unlocked.
    uint8_t *Data() const { return pixels; }
    int32_t Stride() const { return stride; }
    const QImage &Bmp() const { return bitmap; }
    Rectangle ForeGroundRectangle() const { return foreGroundRectangle; }

    bool IsPositionValid(int32_t x, int32_t y) const
    {
        return x >= 0 && x < width && y >= 0 && y < height;
    }

    // Bit access: the bitmap must be locked and (x, y) inside the image.
    bool CheckBit(int32_t x, int32_t y) const { return (*ByteOf(x, y) & MaskOf(x)) != 0; }
    void SetBit(int32_t x, int32_t y) { *ByteOf(x, y) |= MaskOf(x); }
    void ResetBit(int32_t x, int32_t y) { *ByteOf(x, y) &= static_cast<uint8_t>(~MaskOf(x)); }
    void ToggleBit(int32_t x, int32_t y) { *ByteOf(x, y) ^= MaskOf(x); }

    // Locked: writes pattern into every byte, padding included.
    void Clear(uint8_t pattern);
    // Locked: set or clear the one-pixel frame.
    void SetBorderBits();
    void ResetBorderBits();
    // Locked: bounding box of the non-zero bytes in byte columns and rows,
    // widened by one on each side and clamped to the buffer.
    void CalcBoundingBox();

    // Unlocked: copy of the byte columns and rows of r (as CalcBoundingBox
    // reports them) into a new bitmap of r.Width * 8 by r.Height pixels.
    std::unique_ptr<BinaryBitmap> ExtractSubBitmap(const Rectangle &r);

    // Unlocked: one 3 x 3 step each; only centres 1 <= x <= W - 2,
    // 1 <= y <= H - 2 are evaluated. The result replaces the pixels.
    void Erode_Ones();
    void Dilate_Ones();
    void Closing_Ones(); // dilation, then erosion
    void Opening_Ones(); // erosion, then dilation
    // Closing_Ones, then Opening_Ones, in one pass over the rows.
    void ClosingThenOpening_Ones();
    // Unlocked: the byte-at-a-time driver: calls first for bit 0, inner for
    // bits 1 to 6 and last for bit 7 of every byte of rows 1 to H - 2 that
    // holds centre columns.
    void Morph_Ones(Morph_Func_Border_Delegate first, Morph_Func_Inner_Delegate inner,
                    Morph_Func_Border_Delegate last);

    static void Erode_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                 int32_t end);
    static void Erode_Ones_First(const uint8_t *in, uint8_t *out, int32_t stride);
    static void Erode_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride);
    static void Dilate_Ones_Inner(const uint8_t *in, uint8_t *out, int32_t stride, int32_t start,
                                  int32_t end);
    static void Dilate_Ones_First(const uint8_t *in, uint8_t *out, int32_t stride);
    static void Dilate_Ones_Last(const uint8_t *in, uint8_t *out, int32_t stride);

private:
    uint8_t *ByteOf(int32_t x, int32_t y) const
    {
        return pixels + static_cast<std::ptrdiff_t>(y) * stride + (x >> 3);
    }
    static uint8_t MaskOf(int32_t x) { return static_cast<uint8_t>(0x80u >> (x & 7)); }
    // The steps (true: erosion, false: dilation) one after the other, 64
    // pixels at a time, in one pass over the rows and in place: each step
    // the same result as Morph_Ones with its three routines.
    void MorphWords(std::initializer_list<bool> erodeSteps);

    int32_t width;
    int32_t height;
    int32_t internalWidthBits;
    int32_t stride;
    QImage bitmap;
    uint8_t *pixels = nullptr;
    Rectangle foreGroundRectangle;
};

} // namespace Snakes::ImageHandling
