// The exposure check of the photo capture window: the grey-level histogram of
// a test photo, its lowest and highest used levels, the verdict, and the
// small picture of the histogram the window shows.
#pragma once

#include <QImage>

#include <array>

// Normalised counts of the 256 grey levels: the fullest level is 1.0.
using GreyHistogram = std::array<double, 256>;

// The grey level of a pixel is the one the corner step works with
// (Snakes::ImageHandling::ConvertColorBitmapToGrayscaleBitmap); for an 8-bit
// indexed image it is the low byte (blue) of the pixel's palette colour.
// Other pixel formats throw std::invalid_argument with the text
// "computeHistogram: Image format not supported". An empty image gives all 0.
GreyHistogram computeHistogram(const QImage &image);

// The exposure check decodes every this many bands of rows of a photo file
// (PhotoDecoding::rowSample): the used levels are tails of the distribution
// (black reached, the brightest pixels), which a reduced decode averages away
// (a dark room with noise loses its black) but a sample of full-resolution
// rows keeps.
inline constexpr int kExposureRowSample = 4;

// The share of the fullest level from which a level counts as used.
inline constexpr double kHistogramLevelThreshold = 0.001;

struct HistogramLevels {
    int lowest = -1;  // first level at or above the threshold, -1 for none
    int highest = -1; // last such level, -1 for none
};
HistogramLevels usedLevels(const GreyHistogram &histogram,
                           double threshold = kHistogramLevelThreshold);

enum class ExposureVerdict { TooDark, Good, TooBright };

// Too dark: no used level, or the highest below 175. Good: black is reached
// (lowest 0) and nothing is above 235. Too bright: otherwise.
ExposureVerdict judgeExposure(const HistogramLevels &levels);

// A 256 x 256 picture: per level x a blue line one pixel wide from the bottom
// up to count x 256 rows; when highest > 0 also red lines two pixels wide
// (columns x and x + 1) at the lowest and the highest level.
QImage renderHistorgramBitmap(const GreyHistogram &histogram, int lowest, int highest);
