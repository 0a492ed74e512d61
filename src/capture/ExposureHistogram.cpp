/*
 * Counts the grey levels of an image into 256 bins and scales them so that the fullest bin is 1.0.
 * From those values it finds the lowest and highest levels at or above a threshold, and it judges
 * exposure from those two levels. It also draws the histogram as a 256 by 256 picture with
 * optional markers at the two levels.
 */
#include "ExposureHistogram.h"

#include <GrayConversion.h>

#include <QColor>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

GreyHistogram computeHistogram(const QImage &image)
{
    std::array<uint64_t, 256> counts{};
    // An indexed image maps each pixel through a palette lookup table and is not converted.
    if (image.format() == QImage::Format_Indexed8) {
        // The palette's low byte is the grey level of a grey palette.
        const QList<QRgb> palette = image.colorTable();
        std::array<uint8_t, 256> level{};
        // Palette entries past 256 are ignored; pixel indices with no palette entry keep level 0.
        for (int i = 0; i < int(palette.size()) && i < 256; ++i)
            level[size_t(i)] = uint8_t(palette[i] & 0xFF);
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                ++counts[level[row[x]]];
        }
    } else if (!image.isNull()) {
        QImage grey;
        try {
            // The converter's invalid_argument is rethrown with this function's own text.
            grey = Snakes::ImageHandling::ConvertColorBitmapToGrayscaleBitmap(image);
        } catch (const std::invalid_argument &) {
            throw std::invalid_argument("computeHistogram: Image format not supported");
        }
        for (int y = 0; y < grey.height(); ++y) {
            const uchar *row = grey.constScanLine(y);
            for (int x = 0; x < grey.width(); ++x)
                ++counts[row[x]];
        }
    }

    GreyHistogram histogram{};
    // Scaling by the fullest count turns counts of 50 and 200 into 0.25 and 1.0. An empty image
    // leaves every count 0, and the result is then all zeros.
    const uint64_t fullest = *std::max_element(counts.begin(), counts.end());
    if (fullest == 0)
        return histogram;
    for (size_t i = 0; i < counts.size(); ++i)
        histogram[i] = double(counts[i]) / double(fullest);
    return histogram;
}

HistogramLevels usedLevels(const GreyHistogram &histogram, double threshold)
{
    HistogramLevels levels;
    for (int i = 0; i < 256; ++i) {
        // With the default threshold of 0.001 and a fullest level of 100000 pixels, a level needs
        // at least 100 pixels to count as used.
        if (histogram[size_t(i)] >= threshold) {
            if (levels.lowest < 0)
                levels.lowest = i;
            levels.highest = i;
        }
    }
    return levels;
}

ExposureVerdict judgeExposure(const HistogramLevels &levels)
{
    // Examples: lowest 0 and highest 200 is Good; lowest 3 and highest 200 is TooBright because
    // black is not reached; highest 240 is TooBright; highest 150 is TooDark.
    if (levels.highest < 0 || levels.highest < 175)
        return ExposureVerdict::TooDark;
    if (levels.lowest == 0 && levels.highest <= 235)
        return ExposureVerdict::Good;
    return ExposureVerdict::TooBright;
}

QImage renderHistorgramBitmap(const GreyHistogram &histogram, int lowest, int highest)
{
    constexpr int kSize = 256;
    QImage picture(kSize, kSize, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QRgb blue = qRgb(0, 0, 255);
    const QRgb red = qRgb(255, 0, 0);
    for (int x = 0; x < kSize; ++x) {
        // A value of 0.5 gives 128 blue rows from the bottom, and 1.0 fills the whole column; the
        // clamp keeps any other value within the picture.
        const int height = std::clamp(int(histogram[size_t(x)] * kSize), 0, kSize);
        for (int y = kSize - height; y < kSize; ++y)
            picture.setPixel(x, y, blue);
    }
    // A highest level of 0 or -1 draws no markers.
    if (highest > 0) {
        for (int level : {lowest, highest})
            for (int x = level; x <= level + 1; ++x)
                if (x >= 0 && x < kSize)
                    for (int y = 0; y < kSize; ++y)
                        picture.setPixel(x, y, red);
    }
    return picture;
}
