// Pixel buffers for the large images of the pipeline (photo-sized grey
// images and masks).
#pragma once

#include <QImage>

namespace Snakes::ImageHandling {

// A new image with rows padded to 32 bits, the usual QImage layout, that owns
// its buffer like any QImage. Large buffers are requested in huge pages where
// the system supports them (Linux with transparent huge pages on request):
// first touching a photo-sized buffer in 4 KiB pages costs more than the work
// done in it. With zeroed, all bytes start 0.
QImage NewImage(int width, int height, QImage::Format format, bool zeroed);

} // namespace Snakes::ImageHandling
