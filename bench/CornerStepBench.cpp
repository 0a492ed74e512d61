// The corner step on a photo of the largest camera (7360 x 4912) as the
// wizard runs it: the JPEG decoded once, then grey conversion, region growing
// from the centre, contour tracing and the four corners. The reference is the
// JPEG decode of the same photo in the same run, the one cost the step cannot
// avoid.
// Then the capture window's exposure check on the virtual DSLR's photo of
// that size: the histogram from a sample of rows and the picture decoded
// reduced to the window's photo box, against the full decode, its histogram
// and the picture smoothed down from it.
//
//   bench_corner_step [--runs N] [--width W --height H]

#include "BenchSupport.h"
#include "ExposureHistogram.h"
#include "GrayConversion.h"
#include "SyntheticPhoto.h"
#include "WallCorners.h"

#include <CustomThread.h>
#include <PhotoFile.h>
#include <SimState.h>
#include <WallPainter.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

using namespace Snakes::ImageHandling;
using Clock = std::chrono::steady_clock;
using bench::Median;

namespace {

double Seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

} // namespace

int main(int argc, char **argv)
{
    const bench::PhotoBenchArgs args = bench::ParsePhotoBenchArgs(argc, argv);
    const int runs = args.runs, width = args.width, height = args.height;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    CustomThread::SetTraceWriter([](const std::string &) {});
    std::cout.rdbuf(nullptr);

    const testsupport::SyntheticScene scene = testsupport::DefaultScene(width, height);
    QTemporaryDir dir;
    const QString file = QDir(dir.path()).filePath(QStringLiteral("00000009.jpg"));
    if (!testsupport::SyntheticPhoto(scene).save(file, "JPG", 92)) {
        std::printf("cannot write %s\n", qPrintable(file));
        return 1;
    }
    std::printf("photo %d x %d (JPEG %.1f MB), %d runs each\n", width, height,
                QFileInfo(file).size() / 1048576.0, runs);

    std::vector<double> decode, detect, grey;
    std::array<Point, 4> found{};
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        const QImage photo = loadPhoto(file);
        decode.push_back(Seconds(t0));
        if (photo.isNull()) {
            std::printf("cannot decode the photo\n");
            return 1;
        }
        t0 = Clock::now();
        const QImage g = ConvertColorBitmapToGrayscaleBitmap(photo);
        grey.push_back(Seconds(t0));
        const WallContour outer = FindScreenContour(g);
        if (outer.numpoints == 0) {
            std::printf("no contour found\n");
            return 1;
        }
        const auto corners = CornersFromContour(outer, g.width(), g.height());
        if (!corners) {
            std::printf("no corner in a quadrant\n");
            return 1;
        }
        found = *corners;
        detect.push_back(Seconds(t0));
    }
    // The scaled view's first showing: one reduced copy of the photo.
    std::vector<double> preview;
    {
        const QImage photo = loadPhoto(file);
        for (int r = 0; r < runs; ++r) {
            const auto t0 = Clock::now();
            const QImage reduced = photo.scaledToWidth(2048, Qt::SmoothTransformation);
            preview.push_back(Seconds(t0));
        }
    }
    // Top-left, top-right, bottom-left, bottom-right against the scene's
    // clockwise corners.
    const QPointF truth[4] = {scene.corners[0], scene.corners[1], scene.corners[3],
                              scene.corners[2]};
    double worst = 0;
    for (int i = 0; i < 4; ++i)
        worst = std::max(worst, std::hypot(found[i].X - truth[i].x(), found[i].Y - truth[i].y()));
    std::printf("check: corners within %.2f px of the truth\n", worst);
    std::printf("decode        median %.1f ms\n", Median(decode) * 1e3);
    std::printf("grey          median %.1f ms\n", Median(grey) * 1e3);
    std::printf("detection     median %.1f ms (grey, region, contour, corners)\n",
                Median(detect) * 1e3);
    std::printf("scaled view   median %.1f ms (reduced copy for the whole-photo view)\n",
                Median(preview) * 1e3);
    std::printf("ratio corner_detection_vs_jpeg_decode %.3f\n", Median(detect) / Median(decode));
    // The exposure check, both ways alternating, on the photo the virtual DSLR
    // sends at this size when it is well exposed.
    const QString dslrFile = QDir(dir.path()).filePath(QStringLiteral("00000099.jpg"));
    {
        const QImage wall = ppsim::paintWall(ppsim::yellowScreen(), 1600);
        const std::string jpeg =
            ppsim::encodeJpeg(ppsim::dslrPhoto(wall, width, height, 1.0, true, 7, nullptr), 88);
        QFile out(dslrFile);
        if (!out.open(QIODevice::WriteOnly) ||
            out.write(jpeg.data(), qint64(jpeg.size())) != qint64(jpeg.size())) {
            std::printf("cannot write %s\n", qPrintable(dslrFile));
            return 1;
        }
    }
    const QSize photoBox(1024, 683); // about the capture window's photo box
    std::vector<double> check, full;
    ExposureVerdict checked{}, fully{};
    for (int r = 0; r < runs; ++r) {
        auto t0 = Clock::now();
        {
            const QImage sample = loadPhoto(dslrFile, PhotoDecoding{QSize(), kExposureRowSample});
            checked = judgeExposure(usedLevels(computeHistogram(sample)));
            const QImage shown = loadPhoto(dslrFile, photoBox);
        }
        check.push_back(Seconds(t0));
        t0 = Clock::now();
        {
            const QImage photo = loadPhoto(dslrFile);
            fully = judgeExposure(usedLevels(computeHistogram(photo)));
            const QImage shown =
                photo.scaled(photoBox, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        }
        full.push_back(Seconds(t0));
    }
    std::printf("check: exposure verdict %d from the sample, %d from the full decode\n",
                int(checked), int(fully));
    std::printf(
        "exposure check median %.1f ms (sample of rows, histogram, picture decoded reduced)\n",
        Median(check) * 1e3);
    std::printf("full decode    median %.1f ms (whole photo, histogram, picture smoothed down)\n",
                Median(full) * 1e3);
    std::printf("ratio exposure_check_vs_full_decode %.3f\n", Median(check) / Median(full));
    return checked == fully ? 0 : 1;
}
