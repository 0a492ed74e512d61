// Pixel buffers for the large images of the pipeline (photo-sized grey
// images and masks) and its photo-sized work data.
#pragma once

#include <QImage>

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace Snakes::ImageHandling {

// A new image with rows padded to 32 bits, the usual QImage layout, that owns
// its buffer like any QImage. Large buffers are requested in huge pages where
// the system supports them (Linux with transparent huge pages on request):
// first touching a photo-sized buffer in 4 KiB pages costs more than the work
// done in it. With zeroed, all bytes start 0.
QImage NewImage(int width, int height, QImage::Format format, bool zeroed);

// bytes of memory, not cleared, in huge pages where the system supports them
// (as for NewImage); released with std::free. Null when there is no memory.
void *AllocateLarge(size_t bytes);

struct FreeLarge {
    void operator()(void *p) const { std::free(p); }
};
// count elements of T (a plain type), not initialised.
template <class T> std::unique_ptr<T[], FreeLarge> NewLargeArray(size_t count)
{
    void *p = AllocateLarge(count * sizeof(T));
    if (!p)
        throw std::bad_alloc();
    return std::unique_ptr<T[], FreeLarge>(static_cast<T *>(p));
}

} // namespace Snakes::ImageHandling
