// Photos of a lit projection screen made up for the corner-detection tests
// and benchmarks: a dark room with a lamp, a bright screen quadrilateral in
// perspective, lit yellow, with a lens vignette, noise, dust specks and a
// thin bright cable leaving the screen.
#pragma once

#include <QImage>
#include <QPointF>

#include <array>
#include <cstdint>

namespace testsupport {

struct SyntheticScene {
    int width = 7360;
    int height = 4912;
    // The screen's corners, clockwise from the top-left, in photo pixels
    // (pixel centres at x + 0.5, y + 0.5 inside the quadrilateral are screen).
    std::array<QPointF, 4> corners;
    bool lamp = true;  // a bright lamp outside the screen
    bool dust = true;  // small dark specks and a few larger blots on the screen
    bool cable = true; // a one-pixel bright line from the screen's right edge outwards
    uint64_t seed = 0x9E3779B97F4A7C15ull;
};

// The screen of the demo camera position, scaled to the photo size.
SyntheticScene DefaultScene(int width = 7360, int height = 4912);

// A 32-bit RGB photo of the scene.
QImage SyntheticPhoto(const SyntheticScene &scene);

} // namespace testsupport
