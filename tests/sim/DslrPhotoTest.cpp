// The virtual DSLR's photos: exposure by shutter speed and aperture, judged as
// the photo capture window judges a test photo, and the reported corners.

#include "Services.h"
#include "SimState.h"
#include "WallPainter.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

using ppsim::VirtualCamera;

// The lit screen of the exposure test: every projector a yellow full field.
QImage yellowWall()
{
    return ppsim::paintWall(ppsim::yellowScreen(), 1600);
}

enum class Exposure { TooDark, Good, TooBright };

// The capture window's judgement: grey levels whose share of the fullest
// level is at least 0.001; good when one of them is 0 and the highest lies in
// 175..235.
Exposure judge(const QImage &photo)
{
    std::array<double, 256> counts{};
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x) {
            QRgb c = photo.pixel(x, y);
            int grey = int(0.587f * qGreen(c) + 0.114f * qBlue(c) + 0.299f * qRed(c));
            counts[size_t(grey)] += 1;
        }
    double fullest = *std::max_element(counts.begin(), counts.end());
    int lowest = -1, highest = -1;
    for (int level = 0; level < 256; ++level)
        if (counts[size_t(level)] / fullest >= 0.001) {
            if (lowest < 0)
                lowest = level;
            highest = level;
        }
    if (highest < 175)
        return Exposure::TooDark;
    if (lowest == 0 && highest <= 235)
        return Exposure::Good;
    return Exposure::TooBright;
}

VirtualCamera::Settings setting(const char *shutter, const char *aperture)
{
    VirtualCamera::Settings s = VirtualCamera().settings();
    auto find = [](const std::vector<std::string> &list, const char *text) {
        return uint32_t(std::find(list.begin(), list.end(), text) - list.begin());
    };
    s.current[0] = find(VirtualCamera::list(1), shutter);
    s.current[1] = find(VirtualCamera::list(2), aperture);
    EXPECT_LT(s.current[0], VirtualCamera::list(1).size()) << shutter;
    EXPECT_LT(s.current[1], VirtualCamera::list(2).size()) << aperture;
    return s;
}

TEST(DslrPhoto, ExposureFollowsShutterAndAperture)
{
    QImage wall = yellowWall();
    struct Case {
        const char *shutter, *aperture;
        Exposure expected;
    } cases[] = {
        {"1/30", "f/8", Exposure::Good},        // the camera's default
        {"1/4000", "f/8", Exposure::TooDark},   // far too short
        {"1/30", "f/22", Exposure::TooDark},    // lens closed down
        {"30", "f/8", Exposure::TooBright},     // far too long
        {"1/30", "f/2.8", Exposure::TooBright}, // lens wide open
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.shutter) + " " + c.aperture);
        double gain = VirtualCamera::exposureGain(setting(c.shutter, c.aperture));
        QImage photo = ppsim::dslrPhoto(wall, 2144, 1424, gain, true, 1, nullptr);
        ASSERT_EQ(photo.size(), QSize(2144, 1424));
        EXPECT_EQ(judge(photo), c.expected);
    }
    EXPECT_EQ(VirtualCamera().settings().current, setting("1/30", "f/8").current);
}

TEST(DslrPhoto, ReportedCornersBoundTheLitScreen)
{
    QImage wall = yellowWall();
    QPolygonF corners;
    QImage photo = ppsim::dslrPhoto(wall, 3680, 2456, 1.0, true, 2, &corners);
    ASSERT_EQ(corners.size(), 4);
    QPointF centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4;
    auto grey = [&photo](QPointF p) { return qGray(photo.pixel(p.toPoint())); };
    for (const QPointF &corner : corners) {
        QPointF towardsCentre = centre - corner;
        towardsCentre /= std::hypot(towardsCentre.x(), towardsCentre.y());
        EXPECT_GT(grey(corner + towardsCentre * 12), 150) << corner.x() << "," << corner.y();
        EXPECT_LT(grey(corner - towardsCentre * 12), 30) << corner.x() << "," << corner.y();
    }
}

} // namespace
