// Reading camera photos: the one decode that everything reading a photo file
// goes through (the capture window, the corner step, the benchmarks).
#pragma once

#include <QImage>
#include <QSize>
#include <QString>

// How much of a photo to decode.
struct PhotoDecoding {
    // With a valid size, a larger photo is decoded reduced to fit into it, for
    // showing it: a JPEG is scaled while it decodes (by 1/2, 1/4 or 1/8) and
    // only the rest by smoothing.
    QSize fitInto;
    // With a value n above 1, only every n-th band of rows of a JPEG is decoded
    // (a band is the JPEG's row of blocks, 8 or 16 rows), at full resolution,
    // and the bands are stacked into a shorter image: a sample of the photo's
    // pixels for statistics (the exposure histogram), not a picture to show.
    // The other bands are only entropy-decoded. Chroma is then taken per block
    // pair instead of interpolated, which moves a pixel's grey level by a
    // level or two, more only at hard colour edges. Other files, and photos of less than 2
    // megapixels, are decoded whole.
    int rowSample = 1;
};

// Decodes a camera photo file; a null image when it cannot be read (logged as
// a warning, and the reason given in why, if asked for). A JPEG comes back as
// Format_RGB32, other files as their reader gives them. A photo of the largest
// cameras (7360 x 4912) decodes to 145 MB, more than Qt's default image
// allocation limit allows; photos are allowed up to 1 GiB decoded.
QImage loadPhoto(const QString &path, const PhotoDecoding &how = {}, QString *why = nullptr);
inline QImage loadPhoto(const QString &path, const QSize &fitInto)
{
    return loadPhoto(path, PhotoDecoding{fitInto, 1});
}
