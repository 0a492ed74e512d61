// The photo decode: a JPEG read whole, reduced for showing, or as a sample
// of its rows, against Qt's own reader of the same file; files it cannot read.
#include "PhotoFile.h"

#include "SyntheticPhoto.h"
#include <TestSupport.h>

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

QString pathIn(const ScratchDir &dir, const char *name)
{
    return QString::fromStdString((dir.path() / name).string());
}

// A small photo with colour in every direction: a lit screen, gradients and
// hard colour edges, so that chroma and block edges matter.
QImage colourfulPhoto(int width, int height)
{
    testsupport::SyntheticScene scene = testsupport::DefaultScene(width, height);
    QImage photo = testsupport::SyntheticPhoto(scene);
    QPainter p(&photo);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor(200, 20, 40));
    g.setColorAt(1, QColor(10, 90, 230));
    p.fillRect(QRect(0, 0, width / 5, height), g);
    p.fillRect(QRect(width - width / 6, height / 3, width / 6, height / 4), QColor(0, 255, 0));
    return photo;
}

// The grey level the exposure check and the corner step work with.
int grey(QRgb c)
{
    return int(0.587f * qGreen(c) + 0.114f * qBlue(c) + 0.299f * qRed(c));
}

TEST(PhotoFile, AJpegDecodesAsQtsReaderDecodesIt)
{
    ScratchDir dir;
    const QString path = pathIn(dir, "photo.jpg");
    ASSERT_TRUE(colourfulPhoto(1203, 797).save(path, "JPEG", 90));
    const QImage ours = loadPhoto(path);
    const QImage qt = QImage(path).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(ours.format(), QImage::Format_RGB32);
    ASSERT_EQ(ours.size(), qt.size());
    EXPECT_EQ(ours, qt);
}

TEST(PhotoFile, DecodesARealSizePhotoAndKeepsQtsAllocationLimit)
{
    ScratchDir dir;
    const QString path = pathIn(dir, "photo.jpg");
    {
        QImage picture(7360, 4912, QImage::Format_RGB888);
        picture.fill(QColor(90, 120, 150));
        ASSERT_TRUE(picture.save(path, "JPEG", 50));
    }
    const int usual = QImageReader::allocationLimit();
    ASSERT_LT(usual, 145);
    const QImage photo = loadPhoto(path);
    EXPECT_EQ(photo.size(), QSize(7360, 4912));
    const QRgb corner = photo.pixel(7359, 4911);
    EXPECT_LE(std::abs(qRed(corner) - 90) + std::abs(qGreen(corner) - 120) +
                  std::abs(qBlue(corner) - 150),
              4);
    EXPECT_EQ(QImageReader::allocationLimit(), usual);
    // A PNG of that size goes through Qt's reader, under the raised limit.
    const QString png = pathIn(dir, "photo.png");
    ASSERT_TRUE(photo.save(png, "PNG"));
    EXPECT_EQ(loadPhoto(png).size(), QSize(7360, 4912));
    EXPECT_EQ(QImageReader::allocationLimit(), usual);
}

TEST(PhotoFile, AReducedDecodeFitsTheSizeAsked)
{
    ScratchDir dir;
    const QString path = pathIn(dir, "photo.jpg");
    const QImage original = colourfulPhoto(1600, 1000);
    ASSERT_TRUE(original.save(path, "JPEG", 90));
    const QImage full = loadPhoto(path);
    struct Case {
        QSize fitInto, expected;
    } cases[] = {
        {{400, 400}, {400, 250}},     // 1/4 decoded, exactly
        {{500, 500}, {500, 312}},     // 1/2 decoded, then smoothed
        {{1600, 1000}, {1600, 1000}}, // fits already: whole
        {{3000, 3000}, {1600, 1000}}, // a larger box never enlarges
        {{150, 1000}, {150, 93}},     // the narrow side decides
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.fitInto.width() << " x " << c.fitInto.height());
        const QImage reduced = loadPhoto(path, c.fitInto);
        ASSERT_EQ(reduced.size(), c.expected);
        // What it shows is the photo: the full decode smoothed to that size
        // differs only by the filters' rounding away from the hard edges.
        const QImage smoothed =
            full.scaled(c.expected, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        int close = 0;
        for (int y = 0; y < reduced.height(); ++y)
            for (int x = 0; x < reduced.width(); ++x)
                close += std::abs(qGray(reduced.pixel(x, y)) - qGray(smoothed.pixel(x, y))) <= 12;
        EXPECT_GT(close, reduced.width() * reduced.height() * 95 / 100);
    }
}

TEST(PhotoFile, ARowSampleHoldsEveryNthBandOfRows)
{
    ScratchDir dir;
    // Heights that end in a whole band and in a part of one, a grey JPEG
    // (8-row bands) beside colour ones (4:2:0, 16-row bands), and a photo of
    // less than 2 megapixels, decoded whole.
    struct Case {
        int width, height, sample;
        bool grey;
        int band;
    } cases[] = {
        {1840, 1120, 4, false, 16}, {1840, 1130, 4, false, 16}, {1840, 1130, 8, false, 16},
        {1840, 1130, 3, true, 8},   {1840, 1130, 1, false, 16}, {1000, 1130, 4, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << ", every " << c.sample
                                        << (c.grey ? ", grey" : ""));
        const QString path = pathIn(dir, "sample.jpg");
        QImage photo = colourfulPhoto(c.width, c.height);
        if (c.grey)
            photo = photo.convertToFormat(QImage::Format_Grayscale8);
        ASSERT_TRUE(photo.save(path, "JPEG", 90));
        const QImage full = loadPhoto(path);
        const QImage sample = loadPhoto(path, PhotoDecoding{QSize(), c.sample});
        std::vector<int> kept;
        for (int y = 0; y < c.height; ++y)
            if (c.band == 1 || (y / c.band) % c.sample == 0)
                kept.push_back(y);
        ASSERT_EQ(sample.height(), int(kept.size()));
        ASSERT_EQ(sample.width(), full.width());
        // Each kept row is the photo's row. Chroma per block pair instead of
        // interpolated leaves the grey level within a level or two; more only
        // at hard colour edges.
        int moved = 0, pixels = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            const auto *a = reinterpret_cast<const QRgb *>(sample.constScanLine(int(i)));
            const auto *b = reinterpret_cast<const QRgb *>(full.constScanLine(kept[i]));
            for (int x = 0; x < full.width(); ++x, ++pixels)
                moved += std::abs(grey(a[x]) - grey(b[x])) > 2;
        }
        if (c.grey || c.sample == 1 || c.band == 1)
            EXPECT_EQ(moved, 0);
        else
            EXPECT_LT(moved, pixels / 100) << moved;
    }
}

TEST(PhotoFile, FilesThatCannotBeReadGiveNoPhotoAndAWarning)
{
    ScratchDir dir;
    QByteArray jpeg;
    {
        const QString path = pathIn(dir, "good.jpg");
        ASSERT_TRUE(colourfulPhoto(320, 200).save(path, "JPEG", 90));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        jpeg = f.readAll();
    }
    // The frame header's height and width (after FF C0, length and precision).
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    ASSERT_GT(sof, 0);
    QByteArray huge = jpeg;
    huge[sof + 5] = char(0x9C); // 40000: within JPEG's limits, 6.4 GB decoded
    huge[sof + 6] = char(0x40);
    huge[sof + 7] = char(0x9C);
    huge[sof + 8] = char(0x40);

    struct Case {
        const char *name;
        QByteArray bytes;
        const char *warning;
    } cases[] = {
        {"empty", QByteArray(), "Cannot read the photo"},
        {"only the start of a JPEG", jpeg.left(sof + 4), "Cannot read the photo"},
        {"40000 x 40000 pixels", huge, "more than a photo may have"},
        {"not a picture", QByteArray("plain text, no photo"), "Cannot read the photo"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = pathIn(dir, "bad.jpg");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.bytes);
        f.close();
        LogCapture log;
        EXPECT_TRUE(loadPhoto(path).isNull());
        EXPECT_TRUE(log.hasWarning(c.warning));
    }
    LogCapture log;
    EXPECT_TRUE(loadPhoto(pathIn(dir, "missing.jpg")).isNull());
    EXPECT_TRUE(log.hasWarning("Cannot read the photo"));

    // A photo cut off in its data decodes, the missing part grey, and says so.
    const QString cut = pathIn(dir, "cut.jpg");
    QFile f(cut);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(jpeg.left(jpeg.size() / 2));
    f.close();
    log.clear();
    const QImage partial = loadPhoto(cut);
    EXPECT_EQ(partial.size(), QSize(320, 200));
    EXPECT_TRUE(log.hasWarning("Photo decode"));
}

} // namespace
