// The exposure check on made-up test photos: which grey levels count as
// used, the three verdicts, the pixel formats, and the histogram picture.
#include "ExposureHistogram.h"

#include <PhotoFile.h>
#include <Services.h>
#include <TestSupport.h>
#include <WallPainter.h>

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <vector>

namespace {

// A 32-bit photo with count pixels of each grey level given (every other
// pixel at the fullest level, 100000 pixels in all).
QImage photoWithLevels(const std::map<int, int> &counts, int fullestLevel)
{
    constexpr int kWidth = 1000, kHeight = 100;
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    image.fill(qRgb(fullestLevel, fullestLevel, fullestLevel));
    int at = 0;
    for (const auto &[level, count] : counts)
        for (int k = 0; k < count; ++k, ++at)
            image.setPixel(at % kWidth, at / kWidth, qRgb(level, level, level));
    return image;
}

TEST(ExposureHistogramTest, VerdictsOfTestPhotos)
{
    // 100000 pixels with at most ~80000 at the fullest level: a level is used
    // from about 80 pixels on. 200 pixels are clearly used, 5 are not.
    struct Case {
        const char *name;
        std::map<int, int> counts;
        int lowest, highest;
        ExposureVerdict verdict;
    } cases[] = {
        {"black to 210 is good", {{0, 200}, {1, 5}, {210, 200}}, 0, 210, ExposureVerdict::Good},
        {"nothing at 0, 1 and 2: too bright",
         {{0, 5}, {3, 200}, {210, 200}},
         3,
         210,
         ExposureVerdict::TooBright},
        {"highest 170: too dark",
         {{0, 200}, {170, 200}, {200, 5}},
         0,
         170,
         ExposureVerdict::TooDark},
        {"highest 170 without black: still too dark",
         {{20, 200}, {170, 200}},
         20,
         170,
         ExposureVerdict::TooDark},
        {"highest 236: too bright", {{0, 200}, {236, 200}}, 0, 236, ExposureVerdict::TooBright},
        {"highest 235 is good", {{0, 200}, {235, 200}}, 0, 235, ExposureVerdict::Good},
        {"highest 175 is not dark", {{0, 200}, {175, 200}}, 0, 175, ExposureVerdict::Good},
        {"highest 174 is dark", {{0, 200}, {174, 200}}, 0, 174, ExposureVerdict::TooDark},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GreyHistogram histogram = computeHistogram(photoWithLevels(c.counts, 100));
        EXPECT_DOUBLE_EQ(histogram[100], 1.0);
        const HistogramLevels levels = usedLevels(histogram);
        EXPECT_EQ(levels.lowest, c.lowest);
        EXPECT_EQ(levels.highest, c.highest);
        EXPECT_EQ(judgeExposure(levels), c.verdict);
    }
    EXPECT_EQ(judgeExposure(HistogramLevels{}), ExposureVerdict::TooDark);
}

TEST(ExposureHistogramTest, ALevelIsUsedFromOneThousandthOfTheFullestOn)
{
    // 10000 pixels at the fullest level: 10 pixels are exactly 0.001 of it.
    QImage image(10019, 1, QImage::Format_RGB32);
    image.fill(qRgb(180, 180, 180));
    for (int x = 0; x < 10; ++x)
        image.setPixel(x, 0, qRgb(0, 0, 0));
    for (int x = 10; x < 19; ++x)
        image.setPixel(x, 0, qRgb(250, 250, 250));
    const GreyHistogram histogram = computeHistogram(image);
    EXPECT_DOUBLE_EQ(histogram[0], 0.001);
    EXPECT_GT(histogram[250], 0.0);
    const HistogramLevels levels = usedLevels(histogram);
    EXPECT_EQ(levels.lowest, 0);
    EXPECT_EQ(levels.highest, 180); // 9 pixels at 250 are below the share
}

TEST(ExposureHistogramTest, GreyLevelsOfThePixelFormats)
{
    // The corner step's formula: 0.587 G + 0.114 B + 0.299 R, truncated.
    QImage rgb(2, 1, QImage::Format_RGB32);
    rgb.setPixel(0, 0, qRgb(255, 0, 0)); // 76.2 -> 76
    rgb.setPixel(1, 0, qRgb(0, 0, 255)); // 29.07 -> 29
    GreyHistogram h = computeHistogram(rgb);
    EXPECT_DOUBLE_EQ(h[76], 1.0);
    EXPECT_DOUBLE_EQ(h[29], 1.0);

    // 32-bit with alpha: only fully opaque pixels keep their grey.
    QImage argb(3, 1, QImage::Format_ARGB32);
    argb.setPixel(0, 0, qRgba(200, 200, 200, 255));
    argb.setPixel(1, 0, qRgba(200, 200, 200, 254));
    argb.setPixel(2, 0, qRgba(200, 200, 200, 0));
    h = computeHistogram(argb);
    EXPECT_DOUBLE_EQ(h[0], 1.0);
    EXPECT_DOUBLE_EQ(h[200], 0.5);

    // 24-bit.
    QImage rgb888(1, 1, QImage::Format_RGB888);
    rgb888.setPixel(0, 0, qRgb(10, 20, 30)); // 2.99 + 11.74 + 3.42 = 18.15
    EXPECT_DOUBLE_EQ(computeHistogram(rgb888)[18], 1.0);

    // 8-bit indexed: the low byte (blue) of the palette colour, not the index.
    QImage indexed(4, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgb(0, 0, 0), qRgb(200, 100, 42), qRgb(9, 9, 250)});
    indexed.setPixel(0, 0, 1);
    indexed.setPixel(1, 0, 1);
    indexed.setPixel(2, 0, 2);
    indexed.setPixel(3, 0, 0);
    h = computeHistogram(indexed);
    EXPECT_DOUBLE_EQ(h[42], 1.0);
    EXPECT_DOUBLE_EQ(h[250], 0.5);
    EXPECT_DOUBLE_EQ(h[0], 0.5);
    EXPECT_DOUBLE_EQ(h[1], 0.0);
    EXPECT_DOUBLE_EQ(h[2], 0.0);
}

TEST(ExposureHistogramTest, OtherPixelFormatsAreRefused)
{
    for (QImage::Format format : {QImage::Format_RGB16, QImage::Format_Mono, QImage::Format_RGBA64,
                                  QImage::Format_ARGB32_Premultiplied}) {
        SCOPED_TRACE(int(format));
        QImage image(4, 4, format);
        image.fill(0);
        try {
            computeHistogram(image);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument &error) {
            EXPECT_STREQ(error.what(), "computeHistogram: Image format not supported");
        }
    }
}

TEST(ExposureHistogramTest, PictureShowsLevelsInBlueAndTheEndsInRed)
{
    GreyHistogram h{};
    h[10] = 1.0;
    h[20] = 0.5;
    h[30] = 0.0009;
    h[200] = 0.25;
    const QImage picture = renderHistorgramBitmap(h, 10, 200);
    ASSERT_EQ(picture.size(), QSize(256, 256));
    const QRgb blue = qRgb(0, 0, 255), red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    auto at = [&](int x, int y) { return picture.pixel(x, y) & 0xFFFFFF; };
    // Count 0.5: the lower 128 rows.
    EXPECT_EQ(at(20, 127), white & 0xFFFFFF);
    EXPECT_EQ(at(20, 128), blue & 0xFFFFFF);
    EXPECT_EQ(at(20, 255), blue & 0xFFFFFF);
    // Too small a count for a whole row: nothing.
    EXPECT_EQ(at(30, 255), white & 0xFFFFFF);
    // The lowest and highest levels: red, two pixels wide, the whole height.
    for (int x : {10, 11, 200, 201}) {
        EXPECT_EQ(at(x, 0), red & 0xFFFFFF) << x;
        EXPECT_EQ(at(x, 255), red & 0xFFFFFF) << x;
    }
    EXPECT_EQ(at(9, 255), white & 0xFFFFFF);
    EXPECT_EQ(at(202, 255), white & 0xFFFFFF);

    // A highest level of 0 marks nothing.
    GreyHistogram black{};
    black[0] = 1.0;
    const QImage dark = renderHistorgramBitmap(black, 0, 0);
    EXPECT_EQ(dark.pixel(0, 0) & 0xFFFFFF, blue & 0xFFFFFF);
    EXPECT_EQ(dark.pixel(1, 0) & 0xFFFFFF, white & 0xFFFFFF);
}

// ---- The check from the photo file: a sample of rows against the full decode ----

struct FileVerdicts {
    ExposureVerdict full, sampled;
    HistogramLevels fullLevels, sampledLevels;
};

FileVerdicts verdictsOfFile(const QString &path)
{
    const QImage full = loadPhoto(path);
    const QImage sample = loadPhoto(path, PhotoDecoding{QSize(), kExposureRowSample});
    EXPECT_FALSE(full.isNull());
    EXPECT_LT(sample.height(), full.height() / 2) << "no sample taken";
    FileVerdicts v;
    v.fullLevels = usedLevels(computeHistogram(full));
    v.sampledLevels = usedLevels(computeHistogram(sample));
    v.full = judgeExposure(v.fullLevels);
    v.sampled = judgeExposure(v.sampledLevels);
    return v;
}

const char *nameOf(ExposureVerdict v)
{
    return v == ExposureVerdict::TooDark ? "too dark"
           : v == ExposureVerdict::Good  ? "good"
                                         : "too bright";
}

// Every exposure the virtual DSLR makes, at its real size (7360 x 4912, JPEG
// as the camera sends it): its light is the gain of the shutter and aperture
// setting, and the verdict can only rise with it (too dark, good, too
// bright). The full decode's verdict is found where it changes (by halving
// over all distinct gains of the 52 x 19 settings); the sample must give the
// same verdict there, on both sides of each change, and at both ends.
TEST(ExposureCheckFromFile, SameVerdictAsTheFullDecodeOnEveryVirtualDslrExposure)
{
    std::set<double> distinct;
    const size_t shutters = ppsim::VirtualCamera::list(1).size();
    const size_t apertures = ppsim::VirtualCamera::list(2).size();
    ASSERT_GT(shutters * apertures, 100u);
    for (uint32_t s = 0; s < shutters; ++s)
        for (uint32_t a = 0; a < apertures; ++a) {
            ppsim::VirtualCamera::Settings settings{};
            settings.current = {s, a, 0, 0};
            distinct.insert(ppsim::VirtualCamera::exposureGain(settings));
        }
    // Gains closer than this make the same photo.
    std::vector<double> gains;
    for (double g : distinct)
        if (gains.empty() || g > gains.back() * 1.0001)
            gains.push_back(g);

    testsupport::ScratchDir dir;
    const QString path = QString::fromStdString((dir.path() / "00000099.jpg").string());
    const QImage wall = ppsim::paintWall(ppsim::yellowScreen(), 1600);
    std::map<size_t, ExposureVerdict> seen;
    auto verdictAt = [&](size_t i) {
        if (auto known = seen.find(i); known != seen.end())
            return known->second;
        const QImage photo = ppsim::dslrPhoto(wall, 7360, 4912, gains[i], true, 7, nullptr);
        const std::string jpeg = ppsim::encodeJpeg(photo, 88);
        testsupport::writeFile(dir.path() / "00000099.jpg", jpeg);
        const FileVerdicts v = verdictsOfFile(path);
        EXPECT_STREQ(nameOf(v.sampled), nameOf(v.full))
            << "gain " << gains[i] << ": full decode levels " << v.fullLevels.lowest << " to "
            << v.fullLevels.highest << ", sample " << v.sampledLevels.lowest << " to "
            << v.sampledLevels.highest;
        seen[i] = v.full;
        return v.full;
    };
    // The first gain whose verdict is above `below`.
    auto firstAbove = [&](ExposureVerdict below) {
        size_t lo = 0, hi = gains.size();
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (verdictAt(mid) > below)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    ASSERT_EQ(verdictAt(0), ExposureVerdict::TooDark);
    ASSERT_EQ(verdictAt(gains.size() - 1), ExposureVerdict::TooBright);
    const size_t good = firstAbove(ExposureVerdict::TooDark);
    const size_t bright = firstAbove(ExposureVerdict::Good);
    ASSERT_LT(good, bright);
    for (size_t i : {good - 1, good, bright - 1, bright})
        verdictAt(i);
    EXPECT_EQ(verdictAt(good), ExposureVerdict::Good);
    EXPECT_EQ(verdictAt(bright - 1), ExposureVerdict::Good);
    std::printf("verdicts of %zu exposures: good from gain %.3f, too bright from gain %.3f; "
                "%zu photos decoded both ways\n",
                gains.size(), gains[good], gains[bright], seen.size());
}

// The test photos above as files the check reads: larger (2400 x 1000) so that
// only a sample of rows is decoded, the pixels of each level scattered over the
// whole photo, saved as JPEG (which blurs single pixels: the verdict compared
// is the full decode's of the same file, not the image's).
TEST(ExposureCheckFromFile, SameVerdictAsTheFullDecodeOnTheTestPhotos)
{
    struct Case {
        const char *name;
        std::map<int, int> counts;
        int fullest;
    } cases[] = {
        {"black to 210", {{0, 4800}, {210, 4800}}, 100},
        {"nothing black", {{3, 4800}, {210, 4800}}, 100},
        {"highest 170", {{0, 4800}, {170, 4800}}, 100},
        {"highest 240", {{0, 4800}, {240, 4800}}, 100},
        {"a dark room, a lit screen", {{0, 300000}, {190, 900000}}, 8},
        {"a few bright pixels only", {{0, 4800}, {250, 1000}}, 60},
    };
    testsupport::ScratchDir dir;
    const QString path = QString::fromStdString((dir.path() / "photo.jpg").string());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        constexpr int kWidth = 2400, kHeight = 1000;
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        image.fill(qRgb(c.fullest, c.fullest, c.fullest));
        std::mt19937 random(7);
        std::uniform_int_distribution<int> x(0, kWidth - 1), y(0, kHeight - 1);
        for (const auto &[level, count] : c.counts)
            for (int k = 0; k < count; ++k)
                image.setPixel(x(random), y(random), qRgb(level, level, level));
        ASSERT_TRUE(image.save(path, "JPEG", 95));
        const FileVerdicts v = verdictsOfFile(path);
        EXPECT_STREQ(nameOf(v.sampled), nameOf(v.full));
    }
}

} // namespace
