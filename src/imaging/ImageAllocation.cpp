#include "ImageAllocation.h"

#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace Snakes::ImageHandling {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;
// From this size on a buffer is rounded up to whole huge pages: first touching
// 4 KiB pages costs far more (on virtual machines several microseconds each)
// than clearing the rest of a huge page.
constexpr size_t kLargeFrom = size_t(256) << 10;

void FreeBuffer(void *buffer)
{
    std::free(buffer);
}

} // namespace

void *AllocateLarge(size_t bytes)
{
#ifdef __linux__
    void *buffer = nullptr;
    if (bytes >= kLargeFrom) {
        const size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
        if (posix_memalign(&buffer, kHugePage, rounded) != 0)
            return nullptr;
        // Only a hint; failure is harmless.
        madvise(buffer, rounded, MADV_HUGEPAGE);
        return buffer;
    }
#endif
    return std::malloc(bytes > 0 ? bytes : 1);
}

QImage NewImage(int width, int height, QImage::Format format, bool zeroed)
{
    if (width <= 0 || height <= 0)
        return QImage();
    const int depth = QImage::toPixelFormat(format).bitsPerPixel();
    const qsizetype bytesPerLine = (qsizetype(width) * depth + 31) / 32 * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(height);
    if (bytes < kLargeFrom) {
        QImage image(width, height, format);
        if (zeroed && !image.isNull())
            std::memset(image.bits(), 0, size_t(image.sizeInBytes()));
        return image;
    }
    void *buffer = AllocateLarge(bytes);
    if (!buffer)
        return QImage();
    if (zeroed)
        std::memset(buffer, 0, bytes);
    return QImage(static_cast<uchar *>(buffer), width, height, bytesPerLine, format, FreeBuffer,
                  buffer);
}

} // namespace Snakes::ImageHandling
