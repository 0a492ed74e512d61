#include "GrayConversion.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace Snakes::ImageHandling {

namespace {

// The single-precision factors in double precision are multiples of 2^-27, and
// every product and partial sum of the formula is exact in double precision,
// so the truncated double sum equals (wG G + wB B + wR R) >> 27 with the
// integer weights w = factor * 2^27. Each weight is split as w = h * 2^11 + l
// to keep the arithmetic in 32 bits:
// sum >> 27 == (hG G + hB B + hR R + ((lG G + lB B + lR R) >> 11)) >> 16.
constexpr double kScale = 134217728.0; // 2^27
constexpr double kFactorG = 0.587f;
constexpr double kFactorB = 0.114f;
constexpr double kFactorR = 0.299f;
constexpr uint32_t kWeightG = uint32_t(kFactorG * kScale);
constexpr uint32_t kWeightB = uint32_t(kFactorB * kScale);
constexpr uint32_t kWeightR = uint32_t(kFactorR * kScale);
static_assert(double(kWeightG) == kFactorG * kScale && double(kWeightB) == kFactorB * kScale &&
              double(kWeightR) == kFactorR * kScale);

constexpr uint32_t kHighG = kWeightG >> 11, kLowG = kWeightG & 0x7FF;
constexpr uint32_t kHighB = kWeightB >> 11, kLowB = kWeightB & 0x7FF;
constexpr uint32_t kHighR = kWeightR >> 11, kLowR = kWeightR & 0x7FF;

inline uint8_t Grey(uint32_t r, uint32_t g, uint32_t b)
{
    const uint32_t high = kHighG * g + kHighB * b + kHighR * r;
    const uint32_t low = kLowG * g + kLowB * b + kLowR * r;
    return uint8_t((high + (low >> 11)) >> 16);
}

QImage NewGreyImage(int width, int height)
{
    QImage grey(width, height, QImage::Format_Indexed8);
    QList<QRgb> palette(256);
    for (int i = 0; i < 256; ++i)
        palette[i] = qRgb(i, i, i);
    grey.setColorTable(palette);
    return grey;
}

} // namespace

QImage ConvertColorBitmapToGrayscaleBitmap(const QImage &image)
{
    const QImage::Format format = image.format();
    if (format == QImage::Format_Indexed8)
        return image.copy();

    const int width = image.width();
    const int height = image.height();
    switch (format) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        break;
    default:
        throw std::invalid_argument("Image format not supported");
    }

    QImage grey = NewGreyImage(width, height);
    for (int y = 0; y < height; ++y) {
        const uchar *in = image.constScanLine(y);
        uint8_t *out = grey.scanLine(y);
        switch (format) {
        case QImage::Format_Grayscale8:
            std::memcpy(out, in, size_t(width));
            break;
        case QImage::Format_RGB888:
            for (int x = 0; x < width; ++x)
                out[x] = Grey(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
            break;
        case QImage::Format_BGR888:
            for (int x = 0; x < width; ++x)
                out[x] = Grey(in[3 * x + 2], in[3 * x + 1], in[3 * x]);
            break;
        case QImage::Format_RGB32:
        case QImage::Format_ARGB32: {
            const QRgb *px = reinterpret_cast<const QRgb *>(in);
            // RGB32 keeps 0xFF in its alpha byte, so the factor A / 255 is 1 there.
            for (int x = 0; x < width; ++x) {
                const uint32_t v = px[x];
                const uint8_t value = Grey((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
                out[x] = (v >> 24) == 0xFF ? value : 0;
            }
            break;
        }
        default:
            break;
        }
    }
    return grey;
}

} // namespace Snakes::ImageHandling
