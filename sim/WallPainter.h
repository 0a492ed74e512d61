// The virtual wall: what the simulated pixel processor shows now, as an
// image, and that image as a camera in the room sees it.
#pragma once

#include "SimState.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ppsim {

// The wall at the given width; the height follows the wall's aspect ratio.
QImage paintWall(const WallSnapshot &snapshot, int width);
// The wall image on a screen in a dark room, seen from the left and below, with
// sensor noise; seed varies the noise from frame to frame.
QImage cameraView(const QImage &wall, int width, int height, uint32_t seed);
// JPEG bytes of an image; empty on failure.
std::string encodeJpeg(const QImage &image, int quality);
// A few plain pictures into twoD and side-by-side stereo pictures into threeD.
bool writeDemoPictures(const std::filesystem::path &twoD, const std::filesystem::path &threeD);

} // namespace ppsim
