/*
 * Checks ConvertColorBitmapToGrayscaleBitmap pixel by pixel against ExpectedGrey: every 24-bit
 * colour once, row widths 1 to 80 with random alpha, the byte order of both 24-bit formats, and
 * the alpha cutoff. Colour and grey input must come back as an 8-bit indexed image with an
 * identity grey palette. Indexed input comes back unchanged. Other formats must throw
 * invalid_argument with a fixed message.
 */
#include "GrayConversion.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

using Snakes::ImageHandling::ConvertColorBitmapToGrayscaleBitmap;

namespace {

// The formula as written: single-precision factors, double sum in this order.
uint8_t ExpectedGrey(int r, int g, int b)
{
    // Example (100,150,200): about 88.05 + 22.80 + 29.90 = 140.75, truncated to 140.
    const double sum = double(0.587f) * g + double(0.114f) * b + double(0.299f) * r;
    // int() truncates toward zero; for white the three factors sum just above 1.0, so 255 gives
    // 255.
    return uint8_t(int(sum) & 0xFF);
}

void ExpectGreyPalette(const QImage &grey)
{
    // With the identity palette, pixelIndex equals the grey value, which the later checks compare
    // directly.
    ASSERT_EQ(grey.format(), QImage::Format_Indexed8);
    ASSERT_EQ(grey.colorCount(), 256);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(grey.color(i), qRgb(i, i, i));
}

} // namespace

TEST(GrayConversion, EveryColourOfA32BitImage)
{
    // 4096 x 4096 pixels hold all 2^24 colours once.
    QImage image(4096, 4096, QImage::Format_RGB32);
    for (int y = 0; y < 4096; ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < 4096; ++x) {
            const int v = y * 4096 + x;
            // v = y * 4096 + x; e.g. y = 16, x = 3 gives v = 65539, so r = 1, g = 0, b = 3.
            line[x] = qRgb(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        }
    }
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(image);
    ExpectGreyPalette(grey);
    int wrong = 0;
    for (int y = 0; y < 4096; ++y) {
        const uchar *line = grey.constScanLine(y);
        for (int x = 0; x < 4096; ++x) {
            const int v = y * 4096 + x;
            // Counting mismatches avoids up to 2^24 separate failure messages.
            wrong += line[x] != ExpectedGrey(v >> 16, (v >> 8) & 0xFF, v & 0xFF);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(GrayConversion, EveryRowWidthWithRandomAlpha)
{
    // Widths around the lengths processed together, with opaque and
    // translucent pixels mixed.
    std::mt19937 rng(5);
    for (int width = 1; width <= 80; ++width) {
        QImage image(width, 3, QImage::Format_ARGB32);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t v = rng();
                // Alpha comes from the top byte for about one pixel in three; that byte can itself
                // be 255.
                const int a = (v >> 24) % 3 == 0 ? int(v >> 24) : 255;
                image.setPixel(x, y, qRgba(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, a));
            }
        const QImage grey = ConvertColorBitmapToGrayscaleBitmap(image);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x) {
                const QRgb p = image.pixel(x, y);
                const int expected =
                    qAlpha(p) == 255 ? ExpectedGrey(qRed(p), qGreen(p), qBlue(p)) : 0;
                ASSERT_EQ(grey.pixelIndex(x, y), expected) << width << ": " << x << "," << y;
            }
    }
}

TEST(GrayConversion, ChannelOrderOfThe24BitFormats)
{
    struct Case {
        QImage::Format format;
        uchar bytes[3];
        int r, g, b;
    };
    const Case cases[] = {
        {QImage::Format_RGB888, {200, 10, 30}, 200, 10, 30},
        {QImage::Format_BGR888, {30, 10, 200}, 200, 10, 30},
        {QImage::Format_BGR888, {0, 255, 0}, 0, 255, 0},
        {QImage::Format_RGB888, {255, 255, 255}, 255, 255, 255},
    };
    for (const Case &c : cases) {
        QImage image(3, 2, c.format);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                std::memcpy(image.scanLine(y) + 3 * x, c.bytes, 3);
        const QImage grey = ConvertColorBitmapToGrayscaleBitmap(image);
        ExpectGreyPalette(grey);
        // The last pixel of the last row is checked, where a wrong row or pixel offset would show.
        EXPECT_EQ(grey.pixelIndex(2, 1), ExpectedGrey(c.r, c.g, c.b)) << int(c.format);
    }
}

TEST(GrayConversion, AlphaBelowOpaqueGivesBlack)
{
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(100, 150, 200, 255));
    image.setPixel(1, 0, qRgba(100, 150, 200, 254));
    image.setPixel(2, 0, qRgba(100, 150, 200, 0));
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(image);
    EXPECT_EQ(grey.pixelIndex(0, 0), ExpectedGrey(100, 150, 200));
    // 254 already counts as non-opaque; only 255 keeps the colour.
    EXPECT_EQ(grey.pixelIndex(1, 0), 0);
    EXPECT_EQ(grey.pixelIndex(2, 0), 0);
}

TEST(GrayConversion, IndexedInputIsCopiedUnchanged)
{
    QImage image(5, 3, QImage::Format_Indexed8);
    image.setColorCount(2);
    image.setColor(0, qRgb(255, 0, 0));
    image.setColor(1, qRgb(0, 0, 255));
    image.fill(1);
    image.setPixel(2, 1, 0);
    const QImage copy = ConvertColorBitmapToGrayscaleBitmap(image);
    // The non-grey colour table survives as well.
    EXPECT_EQ(copy, image);
    EXPECT_EQ(copy.colorTable(), image.colorTable());
}

TEST(GrayConversion, GreyInputKeepsItsValues)
{
    QImage image(7, 2, QImage::Format_Grayscale8);
    for (int x = 0; x < 7; ++x) {
        image.scanLine(0)[x] = uchar(x * 30);
        image.scanLine(1)[x] = uchar(255 - x);
    }
    const QImage grey = ConvertColorBitmapToGrayscaleBitmap(image);
    ExpectGreyPalette(grey);
    for (int x = 0; x < 7; ++x) {
        EXPECT_EQ(grey.pixelIndex(x, 0), x * 30);
        EXPECT_EQ(grey.pixelIndex(x, 1), 255 - x);
    }
}

TEST(GrayConversion, OtherFormatsAreRefused)
{
    // The premultiplied and RGBA8888 formats hold 32-bit pixels but are still refused.
    for (QImage::Format f : {QImage::Format_Mono, QImage::Format_RGB16,
                             QImage::Format_ARGB32_Premultiplied, QImage::Format_RGBA8888}) {
        QImage image(4, 4, f);
        try {
            ConvertColorBitmapToGrayscaleBitmap(image);
            // Reached only if no exception was thrown.
            ADD_FAILURE() << "accepted format " << int(f);
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "Image format not supported");
        }
    }
}
