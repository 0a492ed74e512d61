#include "GrayConversion.h"

#include "ImageAllocation.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define PANORYX_GREY_AVX2 1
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

#ifdef PANORYX_GREY_AVX2
// The same sum with the weights split as w = a * 2^14 + b (a, b below 2^15), so
// that 16-bit multiply-adds give both partial sums exactly:
// sum >> 27 == (A + (B >> 14)) >> 13. Eight pixels (B, G, R, A bytes) per
// vector; every grey value is below 256.
#define PANORYX_AVX2 __attribute__((target("avx2")))

// The weights of one 16-bit multiply-add: (B, G) pairs and (R, 0) pairs.
struct GreyWeights {
    __m256i highBG, highR, lowBG, lowR;
};

// Grey values of eight pixels as 32-bit numbers, alpha not looked at.
PANORYX_AVX2 inline __m256i EightGrey(__m256i p, const GreyWeights &w)
{
    // Each pixel's 32 bits become the 16-bit pair (B, G), and (R, 0).
    const __m256i pickBG =
        _mm256_setr_epi8(0, -1, 1, -1, 4, -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1, 0, -1, 1, -1, 4,
                         -1, 5, -1, 8, -1, 9, -1, 12, -1, 13, -1);
    const __m256i pickR =
        _mm256_setr_epi8(2, -1, -1, -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1, 2, -1, -1,
                         -1, 6, -1, -1, -1, 10, -1, -1, -1, 14, -1, -1, -1);
    const __m256i bg = _mm256_shuffle_epi8(p, pickBG), r = _mm256_shuffle_epi8(p, pickR);
    const __m256i high =
        _mm256_add_epi32(_mm256_madd_epi16(bg, w.highBG), _mm256_madd_epi16(r, w.highR));
    const __m256i low =
        _mm256_add_epi32(_mm256_madd_epi16(bg, w.lowBG), _mm256_madd_epi16(r, w.lowR));
    return _mm256_srli_epi32(_mm256_add_epi32(high, _mm256_srli_epi32(low, 14)), 13);
}

// Converts the leading multiple of 32 pixels; returns how many.
PANORYX_AVX2 int Grey32RowAvx2(const QRgb *px, uint8_t *out, int width)
{
    constexpr int hB = kWeightB >> 14, hG = kWeightG >> 14, hR = kWeightR >> 14;
    constexpr int lB = kWeightB & 0x3FFF, lG = kWeightG & 0x3FFF, lR = kWeightR & 0x3FFF;
    const GreyWeights w{_mm256_set1_epi32(hG << 16 | hB), _mm256_set1_epi32(hR),
                        _mm256_set1_epi32(lG << 16 | lB), _mm256_set1_epi32(lR)};
    const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
    // Packing works within 128-bit halves; this puts the 32 bytes back in order.
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    // A photo-sized result does not stay in the cache: where the row allows,
    // it is written past the cache, which spares reading its lines first.
    const bool stream = (reinterpret_cast<uintptr_t>(out) & 31) == 0;
    int x = 0;
    for (; x + 32 <= width; x += 32) {
        const auto *v = reinterpret_cast<const __m256i *>(px + x);
        const __m256i p0 = _mm256_loadu_si256(v), p1 = _mm256_loadu_si256(v + 1);
        const __m256i p2 = _mm256_loadu_si256(v + 2), p3 = _mm256_loadu_si256(v + 3);
        __m256i a = EightGrey(p0, w), b = EightGrey(p1, w);
        __m256i c = EightGrey(p2, w), d = EightGrey(p3, w);
        // A pixel whose alpha is not 255 is black; one test for the usual
        // case of 32 opaque pixels.
        const __m256i all = _mm256_and_si256(_mm256_and_si256(p0, p1), _mm256_and_si256(p2, p3));
        if (!_mm256_testc_si256(all, alpha)) {
            a = _mm256_and_si256(a, _mm256_cmpeq_epi32(_mm256_and_si256(p0, alpha), alpha));
            b = _mm256_and_si256(b, _mm256_cmpeq_epi32(_mm256_and_si256(p1, alpha), alpha));
            c = _mm256_and_si256(c, _mm256_cmpeq_epi32(_mm256_and_si256(p2, alpha), alpha));
            d = _mm256_and_si256(d, _mm256_cmpeq_epi32(_mm256_and_si256(p3, alpha), alpha));
        }
        const __m256i bytes = _mm256_permutevar8x32_epi32(
            _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d)), order);
        if (stream)
            _mm256_stream_si256(reinterpret_cast<__m256i *>(out + x), bytes);
        else
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), bytes);
    }
    return x;
}

const bool hasAvx2 = __builtin_cpu_supports("avx2");
#endif

// One row of 32-bit pixels; a pixel whose alpha is not 255 becomes 0.
void Grey32Row(const QRgb *px, uint8_t *out, int width)
{
    int x = 0;
#ifdef PANORYX_GREY_AVX2
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    if (hasAvx2)
        x = Grey32RowAvx2(px, out, width);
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
#ifdef PANORYX_GREY_AVX2
    _mm_sfence(); // the streamed rows are complete before the image is used
#endif
    return grey;
}

} // namespace Snakes::ImageHandling
