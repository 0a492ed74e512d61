// How long the virtual DSLR takes to make a 7360 x 4912 JPEG of the wall, as
// ratios against references measured in the same run:
//   direct       the camera view painted at full size (the webcam's way)
//                and encoded alike;
//   encode_only  encoding a full-size photo alone (the floor).
// Usage: bench_dslr_photo [runs]

#include "SimState.h"
#include "WallPainter.h"

#include <QGuiApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

constexpr int kWidth = 7360, kHeight = 4912, kQuality = 88;

double medianMs(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;

    // The exposure test's wall: every projector a yellow full field.
    const ppsim::WallSnapshot s = ppsim::yellowScreen();
    QImage wall = ppsim::paintWall(s, 1600);
    size_t bytes = 0;
    double dslr = medianMs(runs, [&] {
        QImage photo = ppsim::dslrPhoto(wall, kWidth, kHeight, 1.0, true, 1, nullptr);
        bytes = ppsim::encodeJpeg(photo, kQuality).size();
    });
    QImage fullWall = ppsim::paintWall(s, 6400);
    double direct = medianMs(runs, [&] {
        QImage photo = ppsim::cameraView(fullWall, kWidth, kHeight, 1);
        ppsim::encodeJpeg(photo, kQuality);
    });
    QImage ready = ppsim::dslrPhoto(wall, kWidth, kHeight, 1.0, true, 1, nullptr);
    double encodeOnly = medianMs(runs, [&] { ppsim::encodeJpeg(ready, kQuality); });

    std::printf("dslr_photo_ms %.0f (JPEG %zu bytes)\n", dslr, bytes);
    std::printf("direct_ms %.0f\n", direct);
    std::printf("encode_only_ms %.0f\n", encodeOnly);
    std::printf("ratio dslr_photo_vs_direct %.3f\n", dslr / direct);
    std::printf("ratio dslr_photo_vs_encode_only %.3f\n", dslr / encodeOnly);
    return 0;
}
