#include "ImageAllocation.h"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Snakes::ImageHandling {

namespace {

#ifdef __linux__
constexpr size_t kHugePage = size_t(2) << 20;

void FreeBuffer(void *buffer)
{
    std::free(buffer);
}
#endif

} // namespace

QImage NewImage(int width, int height, QImage::Format format, bool zeroed)
{
    if (width <= 0 || height <= 0)
        return QImage();
#ifdef __linux__
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    void *buffer = nullptr;
    if (bytes >= kHugePage && posix_memalign(&buffer, kHugePage, bytes) == 0) {
        // Only a hint, for the whole huge pages inside the buffer; failure is harmless.
        madvise(buffer, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
        if (zeroed)
            std::memset(buffer, 0, bytes);
        return QImage(static_cast<uchar *>(buffer), width, height, bytesPerLine, format, FreeBuffer,
                      buffer);
    }
#endif
    QImage image(width, height, format);
    if (zeroed && !image.isNull())
        std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
    return image;
}

} // namespace Snakes::ImageHandling
