// The virtual wall: what the simulated pixel processor shows now, as an
// image, and that image as a camera in the room sees it.
#pragma once

#include "SimState.h"

#include <QImage>
#include <QPolygonF>

#include <cstdint>
#include <filesystem>
#include <string>

namespace ppsim {

// The wall as the corner photo shows it: every projector a yellow full field.
WallSnapshot yellowScreen();
// The wall at the given width; the height follows the wall's aspect ratio.
QImage paintWall(const WallSnapshot &snapshot, int width);
// The wall image on a screen in a dark room, seen from the left and below, with
// sensor noise; seed varies the noise from frame to frame.
QImage cameraView(const QImage &wall, int width, int height, uint32_t seed);
// Where the screen lies in a camera image of width x height: its top-left,
// top-right, bottom-right and bottom-left corners, in pixels (x right, y
// down, pixel edges at whole numbers).
QPolygonF screenInView(int width, int height, double wallAspect);

// A DSLR photo of the wall: the screen in the room as cameraView shows it,
// made at a working size of at most about 1840 pixels across and scaled up,
// times the exposure gain (1 = a well exposed photo), with sensor noise at
// full size. An unsharp photo is made at half the working size. *corners
// (optional) receives screenInView of the photo.
QImage dslrPhoto(const QImage &wall, int width, int height, double gain, bool sharp, uint32_t seed,
                 QPolygonF *corners);
// JPEG bytes of an image; empty on failure.
std::string encodeJpeg(const QImage &image, int quality);
// A few plain pictures into twoD and side-by-side stereo pictures into threeD.
bool writeDemoPictures(const std::filesystem::path &twoD, const std::filesystem::path &threeD);

} // namespace ppsim
