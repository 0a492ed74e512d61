#include "GrayConversion.h"

#include "ImageAllocation.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define PANORYX_GREY_SSE2 1
#endif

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

// One row of 32-bit pixels (QRgb: B, G, R, A in memory order on little-endian
// machines); a pixel whose alpha is not 255 becomes 0.
void Grey32Row(const QRgb *px, uint8_t *out, int width)
{
    int x = 0;
#ifdef PANORYX_GREY_SSE2
    // The same sum with the weights split as w = a * 2^14 + b (a, b below
    // 2^15), so that 16-bit multiply-adds give both partial sums exactly:
    // sum >> 27 == (A + (B >> 14)) >> 13.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsHigh = _mm_setr_epi16(short(kWeightB >> 14), short(kWeightG >> 14),
                                               short(kWeightR >> 14), 0, short(kWeightB >> 14),
                                               short(kWeightG >> 14), short(kWeightR >> 14), 0);
    const __m128i weightsLow =
        _mm_setr_epi16(short(kWeightB & 0x3FFF), short(kWeightG & 0x3FFF),
                       short(kWeightR & 0x3FFF), 0, short(kWeightB & 0x3FFF),
                       short(kWeightG & 0x3FFF), short(kWeightR & 0x3FFF), 0);
    const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    // Adds the two 32-bit lanes of each pixel: (B, G) and (R, A) products.
    auto sumPairs = [](__m128i first, __m128i second) {
        const __m128 a = _mm_castsi128_ps(first), b = _mm_castsi128_ps(second);
        return _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0))),
                             _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1))));
    };
    for (; x + 4 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(px + x));
        const __m128i lo = _mm_unpacklo_epi8(p, zero), hi = _mm_unpackhi_epi8(p, zero);
        const __m128i high =
            sumPairs(_mm_madd_epi16(lo, weightsHigh), _mm_madd_epi16(hi, weightsHigh));
        const __m128i low =
            sumPairs(_mm_madd_epi16(lo, weightsLow), _mm_madd_epi16(hi, weightsLow));
        __m128i grey = _mm_srli_epi32(_mm_add_epi32(high, _mm_srli_epi32(low, 14)), 13);
        const __m128i opaque = _mm_cmpeq_epi32(_mm_and_si128(p, alpha), alpha);
        grey = _mm_and_si128(_mm_and_si128(grey, opaque), lowByte);
        const __m128i words = _mm_packs_epi32(grey, grey);
        const int bytes = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
        std::memcpy(out + x, &bytes, 4);
    }
#endif
    for (; x < width; ++x) {
        const uint32_t v = px[x];
        const uint8_t value = Grey((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        out[x] = (v >> 24) == 0xFF ? value : 0;
    }
}

QImage NewGreyImage(int width, int height)
{
    QImage grey = NewImage(width, height, QImage::Format_Indexed8, false);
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
        case QImage::Format_ARGB32:
            // RGB32 keeps 0xFF in its alpha byte, so the factor A / 255 is 1 there.
            Grey32Row(reinterpret_cast<const QRgb *>(in), out, width);
            break;
        default:
            break;
        }
    }
    return grey;
}

} // namespace Snakes::ImageHandling
