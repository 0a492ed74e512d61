// Conversion of a photo to the 8-bit grey image that region growing works on.
#pragma once

#include <QImage>

namespace Snakes::ImageHandling {

// An 8-bit indexed image of the same size whose palette maps i to (i, i, i).
// Indexed 8-bit input is returned as an unchanged copy and 8-bit grey input
// with its bytes as they are. 24-bit (RGB888, BGR888) and 32-bit (RGB32,
// ARGB32) input: grey = 0.587 G + 0.114 B + 0.299 R with single-precision
// factors summed in double precision, truncated, low 8 bits; for the 32-bit
// formats the grey value is multiplied by the integer part of A / 255.
// Any other format throws std::invalid_argument("Image format not supported").
QImage ConvertColorBitmapToGrayscaleBitmap(const QImage &image);

} // namespace Snakes::ImageHandling
