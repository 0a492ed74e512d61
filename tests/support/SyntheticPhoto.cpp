/*
 * Builds a made-up screen photo one row at a time. For each row it finds where the quadrilateral's
 * edges cross the row's pixel centres, and that span is the screen. Screen pixels get a vignetted
 * yellow with noise; the other pixels get the lamp disc or a dim room gradient. Dust and the cable
 * are then painted over the finished image. A single XorShift seeded from the scene drives all
 * noise and speck positions, so the order of the calls to it shapes every pixel after them.
 */
#include "SyntheticPhoto.h"

#include <algorithm>

namespace testsupport {

namespace {

// Small fast generator for the photo's noise.
struct XorShift {
    uint64_t s;
    // One xorshift step on the 64-bit state; the upper 32 bits are returned.
    uint32_t Next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return uint32_t(s >> 32);
    }
    // Returns a value in [-amplitude, amplitude]: for 10, Next() % 21 gives 0..20, and subtracting
    // 10 gives -10..10.
    int Noise(int amplitude) { return int(Next() % uint32_t(2 * amplitude + 1)) - amplitude; }
};

int Clamp255(int v)
{
    return std::clamp(v, 0, 255);
}

} // namespace

SyntheticScene DefaultScene(int width, int height)
{
    SyntheticScene scene;
    scene.width = width;
    scene.height = height;
    // Maps the 7360 x 4912 reference layout to the requested size: at width 3680, sx is 0.5 and x
    // 1500 becomes 750.
    const double sx = width / 7360.0, sy = height / 4912.0;
    scene.corners = {QPointF(1500 * sx, 1000 * sy), QPointF(5900 * sx, 1150 * sy),
                     QPointF(6050 * sx, 3800 * sy), QPointF(1350 * sx, 3950 * sy)};
    return scene;
}

QImage SyntheticPhoto(const SyntheticScene &scene)
{
    const int w = scene.width, h = scene.height;
    QImage photo(w, h, QImage::Format_RGB32);
    const double sx = w / 7360.0, sy = h / 4912.0;
    const std::array<QPointF, 4> &quad = scene.corners;
    XorShift rng{scene.seed};
    const QPointF lamp(6700 * sx, 600 * sy);
    // A radius of 0 turns the lamp off, because no squared distance is below 0.
    const double lampRadius = scene.lamp ? 180 * std::min(sx, sy) : 0.0;

    for (int y = 0; y < h; ++y) {
        // Span of the convex quadrilateral in this row (pixel centres).
        const double py = y + 0.5;
        // If no edge crosses the row, left stays above right and no pixel in it is screen.
        double left = 1e9, right = -1e9;
        for (int i = 0; i < 4; ++i) {
            const QPointF a = quad[i], b = quad[(i + 1) % 4];
            // Skips edges that do not span py, and horizontal edges, whose slope would divide by
            // zero.
            if ((py < std::min(a.y(), b.y())) || (py > std::max(a.y(), b.y())) || a.y() == b.y())
                continue;
            // Interpolates the edge's x at py.
            const double x = a.x() + (py - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
            left = std::min(left, x);
            right = std::max(right, x);
        }
        QRgb *line = reinterpret_cast<QRgb *>(photo.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5;
            int r, g, b;
            if (px >= left && px <= right) {
                // The vignette: light falls off towards the photo's edges.
                const double dx = (px - w * 0.5) / w, dy = (py - h * 0.5) / h;
                // Light is 1 at the centre; at a corner, dx = dy = 0.5 gives 1 - 0.6 * 0.5 = 0.7.
                const double light = 1.0 - 0.6 * (dx * dx + dy * dy);
                // Red and green share one noise value so the yellow keeps its hue; blue draws its
                // own, smaller one.
                const int n = rng.Noise(10);
                r = Clamp255(int(238 * light) + n);
                g = Clamp255(int(226 * light) + n);
                b = Clamp255(int(84 * light) + rng.Noise(6));
            } else {
                const double ldx = px - lamp.x(), ldy = py - lamp.y();
                if (ldx * ldx + ldy * ldy < lampRadius * lampRadius) {
                    r = g = b = 250;
                } else {
                    // The room brightens from 22 at the top-left to 22 + 15 + 9 = 46 at the
                    // bottom-right; red +3 and blue -2 tint it warm.
                    const int base = 22 + int(16.0 * x / w) + int(10.0 * y / h);
                    const int n = rng.Noise(9);
                    r = Clamp255(base + n + 3);
                    g = Clamp255(base + n);
                    b = Clamp255(base + n - 2);
                }
            }
            line[x] = qRgb(r, g, b);
        }
    }
    // Clips only at the right and bottom edges; the callers pass non-negative origins.
    auto paint = [&](int x0, int y0, int size, int value) {
        for (int y = y0; y < y0 + size && y < h; ++y)
            for (int x = x0; x < x0 + size && x < w; ++x)
                photo.setPixel(x, y, qRgb(value, value, value));
    };
    if (scene.dust) {
        // One- and two-pixel specks (closed by the closing) and a few larger
        // dark blots (holes that stay), inside the demo screen.
        for (int i = 0; i < 400; ++i)
            paint(int((2000 + rng.Next() % 3400) * sx), int((1500 + rng.Next() % 2000) * sy),
                  1 + int(rng.Next() % 2), 20);
        // Six blots 500 reference pixels apart on reference row 2000, each int(12 * sx) + 3 wide
        // (15 at full size).
        for (int i = 0; i < 6; ++i)
            paint(int((2200 + 500 * i) * sx), int(2000 * sy), int(12 * sx) + 3, 15);
    }
    // At full size the right edge crosses reference row 2500 near x 5976, so the line starts just
    // inside the screen at 5950 and runs outwards.
    if (scene.cable)
        for (int x = int(5950 * sx); x < int(6900 * sx); ++x)
            photo.setPixel(x, int(2500 * sy), qRgb(240, 230, 90));
    return photo;
}

} // namespace testsupport
