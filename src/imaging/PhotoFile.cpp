#include "PhotoFile.h"

#include "ImageAllocation.h"

#include <crutil/crutil.h>

#include <QFile>
#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

// Room for 32-bit photos of up to about 250 megapixels.
constexpr int kPhotoAllocationLimitMB = 1024;
constexpr qint64 kPhotoLimitBytes = qint64(kPhotoAllocationLimitMB) << 20;
// Smaller photos are decoded whole even when a sample of rows is asked for.
constexpr qint64 kSampleFromPixels = 2'000'000;

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void FailJpeg(j_common_ptr info)
{
    auto *errors = reinterpret_cast<JpegErrors *>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// A recoverable fault (a truncated file, a corrupt block): the decode goes on,
// as Qt's reader does; said once per photo.
void WarnJpeg(j_common_ptr info, int level)
{
    if (level >= 0 || info->err->num_warnings++ > 0)
        return;
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    crWarning("Photo decode: %s", message);
}

enum class JpegResult { Decoded, NotJpeg, Failed };

// The decode itself, in a function of its own: nothing here lives across the
// jump back from a libjpeg error but the decompressor and the caller's image.
JpegResult DecodeJpeg(std::FILE *file, const PhotoDecoding &how, QImage &out, QString &error)
{
    jpeg_decompress_struct info;
    JpegErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = FailJpeg;
    errors.manager.emit_message = WarnJpeg;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        out = QImage();
        error = QString::fromLatin1(errors.message);
        return JpegResult::Failed;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    // CMYK and other rare kinds go to Qt's reader.
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_GRAYSCALE &&
        info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return JpegResult::NotJpeg;
    }
    const qint64 fullBytes = qint64(info.image_width) * info.image_height * 4;
    if (fullBytes > kPhotoLimitBytes) {
        jpeg_destroy_decompress(&info);
        error = QStringLiteral("%1 x %2 pixels is more than a photo may have")
                    .arg(info.image_width)
                    .arg(info.image_height);
        return JpegResult::Failed;
    }

    QSize target;
    if (how.fitInto.isValid() && !how.fitInto.isEmpty()) {
        const QSize full(int(info.image_width), int(info.image_height));
        if (full.width() > how.fitInto.width() || full.height() > how.fitInto.height()) {
            target = full.scaled(how.fitInto, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            // The largest reduction that still leaves at least the target size.
            for (unsigned denominator : {8u, 4u, 2u}) {
                const unsigned w = (info.image_width + denominator - 1) / denominator;
                const unsigned h = (info.image_height + denominator - 1) / denominator;
                if (int(w) >= target.width() && int(h) >= target.height()) {
                    info.scale_num = 1;
                    info.scale_denom = denominator;
                    break;
                }
            }
        }
    }
    const bool large = qint64(info.image_width) * info.image_height >= kSampleFromPixels;
    const int sample = target.isValid() || !large ? 1 : std::max(1, how.rowSample);
    // Skipping bands is cheap only without interpolated chroma, which would
    // need the rows around every band.
    if (sample > 1)
        info.do_fancy_upsampling = FALSE;
    info.out_color_space = JCS_EXT_BGRX; // QImage::Format_RGB32 in memory, X = 0xFF
    jpeg_start_decompress(&info);

    const int width = int(info.output_width);
    const int height = int(info.output_height);
    const int band = int(info.max_v_samp_factor) * DCTSIZE;
    int rows = height;
    if (sample > 1) {
        rows = 0;
        for (int y = 0; y < height; y += band * sample)
            rows += std::min(band, height - y);
    }
    out = Snakes::ImageHandling::NewImage(width, rows, QImage::Format_RGB32, false);
    if (out.isNull()) {
        jpeg_destroy_decompress(&info);
        error = QStringLiteral("no memory for %1 x %2 pixels").arg(width).arg(rows);
        return JpegResult::Failed;
    }
    int written = 0;
    while (info.output_scanline < info.output_height) {
        const int y = int(info.output_scanline);
        if (sample > 1 && (y / band) % sample != 0) {
            // To the next kept band, or to the end.
            const int next = (y / band / sample + 1) * sample * band;
            jpeg_skip_scanlines(&info, JDIMENSION(std::min(next, height) - y));
            continue;
        }
        JSAMPROW row = out.scanLine(written);
        if (jpeg_read_scanlines(&info, &row, 1) == 1)
            ++written;
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (target.isValid() && out.size() != target)
        out = out.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return JpegResult::Decoded;
}

bool StartsLikeJpeg(std::FILE *file)
{
    unsigned char magic[2] = {};
    const bool jpeg = std::fread(magic, 1, 2, file) == 2 && magic[0] == 0xFF && magic[1] == 0xD8;
    std::rewind(file);
    return jpeg;
}

QImage ReadWithQt(const QString &path, const QSize &fitInto, QString &error)
{
    // The raised limit holds for this photo only: every other image (a webcam
    // frame from the network) stays under the program's usual limit.
    struct RaisedLimit {
        const int previous = QImageReader::allocationLimit();
        RaisedLimit()
        {
            if (previous < kPhotoAllocationLimitMB)
                QImageReader::setAllocationLimit(kPhotoAllocationLimitMB);
        }
        ~RaisedLimit() { QImageReader::setAllocationLimit(previous); }
    } raised;
    QImageReader reader(path);
    if (fitInto.isValid()) {
        const QSize full = reader.size();
        if (full.isValid() && (full.width() > fitInto.width() || full.height() > fitInto.height()))
            reader.setScaledSize(full.scaled(fitInto, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull())
        error = reader.errorString();
    return image;
}

} // namespace

QImage loadPhoto(const QString &path, const PhotoDecoding &how, QString *why)
{
    QString error;
    QImage image;
    JpegResult result = JpegResult::NotJpeg;
    if (std::FILE *file = std::fopen(QFile::encodeName(path).constData(), "rb")) {
        if (StartsLikeJpeg(file))
            result = DecodeJpeg(file, how, image, error);
        std::fclose(file);
    }
    if (result == JpegResult::NotJpeg)
        image = ReadWithQt(path, how.fitInto, error);
    if (image.isNull()) {
        if (error.isEmpty())
            error = QStringLiteral("the file cannot be opened");
        crWarning("Cannot read the photo %s: %s", qPrintable(path), qPrintable(error));
        if (why)
            *why = error;
    }
    return image;
}
