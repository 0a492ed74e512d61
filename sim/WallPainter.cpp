/*
 * Renders what the simulated wall shows from a `WallSnapshot`. `paintWall` sizes the image from
 * the projector grid and stays black when the wall is off or blanked. Display mode 8 draws the
 * picture viewer, any mode other than 4 draws the views, and each projector's pattern is then
 * drawn on top in its own grid cell. `cameraView` and `dslrPhoto` map that wall image into a
 * skewed screen in a room and add noise, `encodeJpeg` serializes images, and `writeDemoPictures`
 * generates the demo files for the picture viewer.
 */
#include "WallPainter.h"

#include <QBuffer>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace ppsim {

namespace {

QColor colorOf(const double rgb[3], double alpha = 1.0)
{
    auto c = [](double v) { return std::clamp(v, 0.0, 1.0); };
    return QColor::fromRgbF(float(c(rgb[0])), float(c(rgb[1])), float(c(rgb[2])), float(c(alpha)));
}

// Clip coordinates (-1..1, y up) to wall pixels.
QRectF clipToWall(const double clip[4], const QSizeF &wall)
{
    // Using min and max accepts the corners in either order. Y is flipped because clip space
    // points up and image rows point down. On an 800x400 wall, clip {-1, 0, 0, 1} gives x 0..400
    // and y 0..200.
    double x0 = (std::min(clip[0], clip[2]) + 1) / 2 * wall.width();
    double x1 = (std::max(clip[0], clip[2]) + 1) / 2 * wall.width();
    double y0 = (1 - std::max(clip[1], clip[3])) / 2 * wall.height();
    double y1 = (1 - std::min(clip[1], clip[3])) / 2 * wall.height();
    return QRectF(QPointF(x0, y0), QPointF(x1, y1));
}

// The cache is keyed by path string and guarded by a static mutex, since painting may run on
// several threads. Images wider than 2048 are scaled down. Once more than 16 entries are held, the
// whole cache is emptied before inserting. A failed load is cached as a null image.
QImage loadPicture(const std::filesystem::path &path)
{
    // Pictures are decoded once; the viewer steps through a handful.
    static std::mutex mutex;
    static std::map<std::string, QImage> cache;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = cache.find(path.string());
    if (it != cache.end())
        return it->second;
    QImage image(QString::fromStdString(path.string()));
    if (!image.isNull() && image.width() > 2048)
        image = image.scaledToWidth(2048, Qt::SmoothTransformation);
    if (cache.size() > 16)
        cache.clear();
    cache[path.string()] = image;
    return image;
}

// Fills the background, then draws view A and view B. Each segment is filled with one gradient
// spanning all of that view's segments, gets a 7x7 grid over those bounds clipped to itself, and
// is labelled with its view letter and id.
void paintViews(QPainter &p, const WallSnapshot &s, const QSizeF &wall)
{
    p.fillRect(QRectF(QPointF(0, 0), wall), QColor(12, 12, 16));
    static const QColor tones[2][2] = {{QColor(20, 70, 160), QColor(40, 170, 170)},
                                       {QColor(200, 110, 30), QColor(170, 40, 60)}};
    for (int v = 0; v < 2; ++v) {
        const auto &segments = s.views[v];
        if (segments.empty())
            continue;
        // The view's picture spans the bounding box of its segments.
        QRectF bounds;
        // A default QRectF is null, so the first segment sets the bounds and each later one is
        // united into them.
        for (const auto &segment : segments)
            bounds = bounds.isNull() ? clipToWall(segment.clip, wall)
                                     : bounds.united(clipToWall(segment.clip, wall));
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, tones[v][0]);
        gradient.setColorAt(1, tones[v][1]);
        for (const auto &segment : segments) {
            QRectF r = clipToWall(segment.clip, wall);
            p.fillRect(r, gradient);
            p.save();
            p.setClipRect(r);
            p.setPen(QPen(QColor(255, 255, 255, 60), 1));
            for (int k = 1; k < 8; ++k) {
                double x = bounds.left() + bounds.width() * k / 8;
                double y = bounds.top() + bounds.height() * k / 8;
                p.drawLine(QPointF(x, bounds.top()), QPointF(x, bounds.bottom()));
                p.drawLine(QPointF(bounds.left(), y), QPointF(bounds.right(), y));
            }
            QFont font = p.font();
            // The label height is a fifth of the segment's smaller side, but at least 8 px.
            font.setPixelSize(std::max(8, int(std::min(r.height(), r.width()) / 5)));
            font.setBold(true);
            p.setFont(font);
            p.setPen(QColor(255, 255, 255, 200));
            p.drawText(r, Qt::AlignCenter,
                       QString("%1 · %2").arg(v == 0 ? "A" : "B").arg(segment.id));
            p.restore();
            const double *b = segment.border;
            // A negative border value means no bar on that side. Widths are in clip units, so b[0]
            // = 0.1 on an 800-px-wide wall gives a 40-px bar. The bars lie outside the segment,
            // and the left and right bars are extended by the top and bottom amounts to fill the
            // corners.
            if (b[0] >= 0 || b[1] >= 0 || b[2] >= 0 || b[3] >= 0) {
                QColor color = colorOf(segment.borderColor, segment.borderColor[3]);
                double left = std::max(0.0, b[0]) * wall.width() / 2;
                double top = std::max(0.0, b[1]) * wall.height() / 2;
                double right = std::max(0.0, b[2]) * wall.width() / 2;
                double bottom = std::max(0.0, b[3]) * wall.height() / 2;
                p.fillRect(QRectF(r.left() - left, r.top() - top, left, r.height() + top + bottom),
                           color);
                p.fillRect(QRectF(r.right(), r.top() - top, right, r.height() + top + bottom),
                           color);
                p.fillRect(QRectF(r.left(), r.top() - top, r.width(), top), color);
                p.fillRect(QRectF(r.left(), r.bottom(), r.width(), bottom), color);
            }
        }
    }
}

// Without crop the picture fits inside the wall; with crop it fills the wall. On a 1000x500 wall a
// 1000x1000 picture fits at scale 0.5 (500x500), or crops at scale 1. A shift of 1 moves the
// centre by half the wall, and y is subtracted because clip space points up.
void paintPicture(QPainter &p, const WallSnapshot &s, const QSizeF &wall)
{
    p.fillRect(QRectF(QPointF(0, 0), wall), Qt::black);
    QImage picture = s.picture.empty() ? QImage() : loadPicture(s.picture);
    if (picture.isNull()) {
        QFont font = p.font();
        font.setPixelSize(std::max(8, int(wall.height() / 14)));
        p.setFont(font);
        p.setPen(QColor(160, 160, 160));
        p.drawText(QRectF(QPointF(0, 0), wall), Qt::AlignCenter,
                   QString("No pictures in %1").arg(QString::fromStdString(s.pictureFolder)));
        return;
    }
    double fit = s.placement.crop
                     ? std::max(wall.width() / picture.width(), wall.height() / picture.height())
                     : std::min(wall.width() / picture.width(), wall.height() / picture.height());
    double scale = fit * s.placement.zoom;
    QSizeF size(picture.width() * scale, picture.height() * scale);
    QPointF centre(wall.width() / 2 + s.placement.shift[0] * wall.width() / 2,
                   wall.height() / 2 - s.placement.shift[1] * wall.height() / 2);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), picture);
}

// `sx` and `sy` convert projector pixels to cell pixels. Offsets are clamped to the projector size
// and trim the area from each edge. A 1920-px projector in a 480-px cell gives sx = 0.25, so an
// offset[0] of 100 trims 25 px.
void paintPattern(QPainter &p, const ProjectorPattern &pattern, const QRectF &cell,
                  const WallGeometry &g)
{
    double sx = cell.width() / g.projectorWidth;
    double sy = cell.height() / g.projectorHeight;
    auto clampOffset = [](uint32_t v, uint32_t limit) { return double(std::min(v, limit)); };
    double left = clampOffset(pattern.offset[0], g.projectorWidth);
    double top = clampOffset(pattern.offset[1], g.projectorHeight);
    double right = g.projectorWidth - clampOffset(pattern.offset[2], g.projectorWidth);
    double bottom = g.projectorHeight - clampOffset(pattern.offset[3], g.projectorHeight);
    QRectF area(QPointF(cell.left() + left * sx, cell.top() + top * sy),
                QPointF(cell.left() + right * sx, cell.top() + bottom * sy));
    // At least two screen pixels, so a line is seen at every wall size.
    double width = std::max(2.0, pattern.lineWidth * std::min(sx, sy) * 2);
    p.save();
    p.setClipRect(cell);
    // The polygon form greys the cell outside the area when offsets are shown. Line modes 1, 2 and
    // 5 draw green lines along the area's edges across the whole cell. It returns before the
    // coloured patterns.
    if (pattern.polygon) {
        // Border bars of the projector setup.
        if (pattern.visualizeOffsets) {
            QPainterPath outside;
            outside.addRect(cell);
            QPainterPath inside;
            inside.addRect(area);
            p.fillPath(outside.subtracted(inside), QColor(90, 90, 90, 120));
        }
        if (pattern.lineMode == 1 || pattern.lineMode == 2 || pattern.lineMode == 5) {
            QPen pen(QColor(0, 230, 0), std::max(2.0, width));
            p.setPen(pen);
            p.drawLine(QPointF(area.left(), cell.top()), QPointF(area.left(), cell.bottom()));
            p.drawLine(QPointF(area.right(), cell.top()), QPointF(area.right(), cell.bottom()));
            p.drawLine(QPointF(cell.left(), area.top()), QPointF(cell.right(), area.top()));
            p.drawLine(QPointF(cell.left(), area.bottom()), QPointF(cell.right(), area.bottom()));
        }
        p.restore();
        return;
    }
    QColor color = colorOf(pattern.color);
    // Mode 1 draws lines[0] vertical lines and mode 2 draws lines[1] horizontal ones, each capped
    // at 256. Mode 3 fills the area, mode 5 draws the focus pattern, and any other mode leaves the
    // cell unpainted here.
    switch (pattern.lineMode) {
    case 1:
    case 2: {
        p.fillRect(area, Qt::black);
        p.setPen(QPen(color, width));
        uint32_t count = std::min<uint32_t>(pattern.lines[pattern.lineMode == 1 ? 0 : 1], 256);
        for (uint32_t k = 0; k < count; ++k) {
            // The outer lines lie on the edges of the area, wholly inside it.
            double f = count > 1 ? double(k) / (count - 1) : 0.5;
            // With count 3, an area 100 wide and a line width of 2, the lines fall at left+1,
            // left+50 and left+99.
            if (pattern.lineMode == 1) {
                double x = area.left() + width / 2 + f * (area.width() - width);
                p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
            } else {
                double y = area.top() + width / 2 + f * (area.height() - width);
                p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
            }
        }
        break;
    }
    case 3:
        p.fillRect(area, color);
        break;
    case 5: {
        // Focus pattern: a fine checkerboard with a star in the middle.
        p.fillRect(area, Qt::black);
        // The checkerboard is a 32x18 grid, and the star has 36 spokes 10 degrees apart, with a
        // radius of a third of the area's smaller side.
        int columns = 32, rows = 18;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < columns; ++x)
                if ((x + y) % 2 == 0)
                    p.fillRect(QRectF(area.left() + area.width() * x / columns,
                                      area.top() + area.height() * y / rows, area.width() / columns,
                                      area.height() / rows),
                               color);
        p.setPen(QPen(color, 1));
        QPointF c = area.center();
        double radius = std::min(area.width(), area.height()) / 3;
        for (int k = 0; k < 36; ++k) {
            double angle = k * M_PI / 18;
            p.drawLine(c, c + QPointF(std::cos(angle) * radius, std::sin(angle) * radius));
        }
        break;
    }
    default:
        break;
    }
    // The points are x,y pairs in projector pixels, and at least two points are needed. A trailing
    // unpaired value is ignored.
    if (pattern.pointOn && pattern.polygonPoints.size() >= 4) {
        QPolygonF polygon;
        for (size_t k = 0; k + 1 < pattern.polygonPoints.size(); k += 2)
            polygon << QPointF(cell.left() + pattern.polygonPoints[k] * sx,
                               cell.top() + pattern.polygonPoints[k + 1] * sy);
        p.setPen(QPen(color, std::max(2.0, width)));
        p.drawPolygon(polygon);
    }
    p.restore();
}

} // namespace

// Display mode 4 skips both the views and the picture, so only the patterns show. Every projector
// of the default geometry is filled (mode 3) with red plus green, which is yellow.
WallSnapshot yellowScreen()
{
    WallSnapshot s;
    s.displayMode = 4;
    for (uint32_t p = 0; p < s.geometry.columns * s.geometry.rows; ++p) {
        ProjectorPattern pattern;
        pattern.lineMode = 3;
        pattern.color[0] = pattern.color[1] = 1;
        s.patterns[p] = pattern;
    }
    return s;
}

// The height follows the grid's aspect, clamped to 0.1..20, and is at least 1. For example, 4
// columns of 1920 over 2 rows of 1080 gives an aspect of about 3.56, so a width of 960 gives a
// height of 270. Cells are indexed row by row: with 4 columns, projector 5 is column 1, row 1.
// Projectors outside the grid are skipped.
QImage paintWall(const WallSnapshot &s, int width)
{
    const WallGeometry &g = s.geometry;
    double aspect = double(g.columns) * g.projectorWidth / (double(g.rows) * g.projectorHeight);
    int height = std::max(1, int(std::lround(width / std::clamp(aspect, 0.1, 20.0))));
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::black);
    if (!s.powerOn || s.blanked)
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QSizeF wall(width, height);
    if (s.displayMode == 8)
        paintPicture(p, s, wall);
    else if (s.displayMode != 4)
        paintViews(p, s, wall);
    double cellW = wall.width() / g.columns, cellH = wall.height() / g.rows;
    for (const auto &[projector, pattern] : s.patterns) {
        if (projector >= g.columns * g.rows)
            continue;
        QRectF cell((projector % g.columns) * cellW, (projector / g.columns) * cellH, cellW, cellH);
        paintPattern(p, pattern, cell, g);
    }
    return image;
}

// Returns the corners top-left, top-right, bottom-right, bottom-left. For a 640x480 frame and
// aspect 3.56, the width is 550.4 and the height is min(297.6, 154.8) = 154.8.
QPolygonF screenInView(int width, int height, double aspect)
{
    // The screen seen from a little left of its centre and below: the left
    // edge is nearer and therefore taller.
    double screenW = width * 0.86;
    double screenH = std::min(height * 0.62, screenW / std::max(aspect, 0.1));
    double cx = width / 2.0, cy = height * 0.45;
    QPolygonF quad;
    quad << QPointF(cx - screenW / 2, cy - screenH / 2 - screenH * 0.06)
         << QPointF(cx + screenW / 2 - width * 0.02, cy - screenH / 2 + screenH * 0.04)
         << QPointF(cx + screenW / 2 - width * 0.03, cy + screenH / 2 - screenH * 0.03)
         << QPointF(cx - screenW / 2 + width * 0.01, cy + screenH / 2 + screenH * 0.07);
    return quad;
}

namespace {

// The colours differ per caller: brighter for the webcam, near-dark scene light for the photo
// before exposure.
struct RoomLook {
    QColor top, middle, bottom; // the room around the screen
    QColor frame, surface;      // the screen's frame and its unlit surface
};

// The room, the screen and the wall's picture on it, without noise.
void paintRoom(QImage &image, const QImage &wall, const QPolygonF &quad, const RoomLook &look,
               double frameWidth)
{
    // Paints the room gradient and the framed, unlit screen, then maps the wall image's rectangle
    // onto the quad. If no such transform exists, only the unlit surface shows.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QLinearGradient room(0, 0, 0, image.height());
    room.setColorAt(0, look.top);
    room.setColorAt(0.7, look.middle);
    room.setColorAt(1, look.bottom);
    p.fillRect(image.rect(), room);
    QPolygonF source;
    source << QPointF(0, 0) << QPointF(wall.width(), 0) << QPointF(wall.width(), wall.height())
           << QPointF(0, wall.height());
    p.setPen(QPen(look.frame, frameWidth));
    p.setBrush(look.surface);
    p.drawPolygon(quad);
    QTransform transform;
    if (QTransform::quadToQuad(source, quad, transform)) {
        p.setTransform(transform);
        p.drawImage(QPointF(0, 0), wall);
    }
}

// Noise of -3..3 grey levels (more often near 0), the same on all three
// channels of a pixel. One step of the generator serves four pixels.
void addNoise(QImage &image, uint32_t seed)
{
    // The same seed always gives the same noise. Each pixel uses the low 8 bits and then shifts
    // them away. A low byte of 0x07 gives 3 + 1 - 3 = 1.
    uint32_t state = seed * 2654435761u + 12345u;
    const int width = image.width();
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        uint32_t bits = 0;
        for (int x = 0; x < width; ++x) {
            if ((x & 3) == 0) {
                state = state * 1664525u + 1013904223u;
                bits = state;
            }
            int n = int(bits & 3) + int((bits >> 2) & 3) - 3;
            bits >>= 8;
            QRgb c = line[x];
            auto ch = [n](int v) { return std::clamp(v + n, 0, 255); };
            line[x] = qRgb(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)));
        }
    }
}

} // namespace

// The noise here takes one generator step per pixel and spans -6..6 from the top byte. This needs
// `width` and `height` of at least 1 to paint.
QImage cameraView(const QImage &wall, int width, int height, uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    double aspect = double(wall.width()) / std::max(1, wall.height());
    paintRoom(image, wall, screenInView(width, height, aspect),
              {QColor(28, 28, 32), QColor(16, 16, 18), QColor(34, 30, 26), QColor(70, 70, 74),
               QColor(22, 22, 24)},
              3);
    // Sensor noise.
    uint32_t state = seed * 2654435761u + 12345u;
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            int n = int((state >> 24) % 13) - 6;
            QRgb c = line[x];
            auto ch = [n](int v) { return std::clamp(v + n, 0, 255); };
            line[x] = qRgb(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)));
        }
    }
    return image;
}

// Renders at a working width near 1840 and scales up afterwards; not sharp halves the working size
// again, which blurs the result. A width of 6000 gives divisor 3, or 6 when not sharp. `corners`
// receives the screen quad in full-size coordinates.
QImage dslrPhoto(const QImage &wall, int width, int height, double gain, bool sharp, uint32_t seed,
                 QPolygonF *corners)
{
    constexpr int kWorkingWidth = 1840;
    int divisor = std::max(1, int(std::lround(double(width) / kWorkingWidth)));
    if (!sharp)
        divisor *= 2;
    int workW = std::max(1, width / divisor), workH = std::max(1, height / divisor);
    double aspect = double(wall.width()) / std::max(1, wall.height());
    QPolygonF quad = screenInView(width, height, aspect);
    if (corners)
        *corners = quad;
    QPolygonF workQuad;
    for (const QPointF &point : quad)
        workQuad << QPointF(point.x() * workW / width, point.y() * workH / height);

    // The scene's light (what a well exposed photo shows), then the exposure.
    QImage work(workW, workH, QImage::Format_RGB32);
    paintRoom(
        work, wall, workQuad,
        {QColor(5, 5, 6), QColor(3, 3, 3), QColor(6, 5, 4), QColor(14, 14, 15), QColor(6, 6, 7)},
        std::max(1.0, workW / 600.0));
    // Exposure scales the scene light by 0.85 times the gain, rounds, and clips at 255.
    const double scale = gain * 0.85;
    for (int y = 0; y < workH; ++y) {
        auto *line = reinterpret_cast<QRgb *>(work.scanLine(y));
        for (int x = 0; x < workW; ++x) {
            QRgb c = line[x];
            auto ch = [scale](int v) { return int(std::min(255.0, v * scale + 0.5)); };
            line[x] = qRgb(ch(qRed(c)), ch(qGreen(c)), ch(qBlue(c)));
        }
    }
    QImage photo =
        work.size() == QSize(width, height)
            ? work
            : work.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Releasing `work` matters when no scaling happened and `photo` shares its data, because
    // `addNoise` could otherwise copy the buffer before writing.
    work = QImage();
    addNoise(photo, seed);
    return photo;
}

// Returns an empty string when encoding fails.
std::string encodeJpeg(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", quality))
        return {};
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

namespace {

// The shift moves the sun and the three ridge layers by a third, two thirds and all of itself.
// Left and right images made with opposite shifts therefore differ more in the nearer layers.
QImage landscape(int w, int h, double shift)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(20, 30, 80));
    sky.setColorAt(0.6, QColor(230, 120, 60));
    sky.setColorAt(1, QColor(250, 200, 120));
    p.fillRect(image.rect(), sky);
    QRadialGradient sun(w * 0.7 + shift, h * 0.55, h * 0.25);
    sun.setColorAt(0, QColor(255, 240, 180));
    sun.setColorAt(1, QColor(255, 240, 180, 0));
    p.fillRect(image.rect(), sun);
    for (int layer = 0; layer < 3; ++layer) {
        QPolygonF ridge;
        ridge << QPointF(0, h);
        double parallax = shift * (layer + 1) / 3;
        for (int k = 0; k <= 24; ++k) {
            double x = w * k / 24.0;
            double y = h * (0.55 + 0.12 * layer) -
                       h * 0.12 * std::fabs(std::sin(k * 0.9 + layer * 1.7)) * (3 - layer) / 3;
            ridge << QPointF(x + parallax, y);
        }
        ridge << QPointF(w, h);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(40 - layer * 12, 30 - layer * 8, 60 - layer * 18));
        p.drawPolygon(ridge);
    }
    return image;
}

// Each of the eight bars is one pixel wider than its eighth, so rounding leaves no gaps. The title
// is drawn over a translucent circle.
QImage testCard(int w, int h, const QString &title)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    static const QColor bars[] = {Qt::white,   Qt::yellow, Qt::cyan, Qt::green,
                                  Qt::magenta, Qt::red,    Qt::blue, Qt::black};
    for (int k = 0; k < 8; ++k)
        p.fillRect(QRectF(w * k / 8.0, 0, w / 8.0 + 1, h), bars[k]);
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(QColor(0, 0, 0, 160));
    p.drawEllipse(QPointF(w / 2.0, h / 2.0), h * 0.4, h * 0.4);
    QFont font = p.font();
    font.setPixelSize(h / 8);
    font.setBold(true);
    p.setFont(font);
    p.drawText(image.rect(), Qt::AlignCenter, title);
    return image;
}

// The fixed seed makes every call lay out the same buildings and windows, so two images differ
// only by their shift. About one window in three is lit.
QImage cityNight(int w, int h, double shift)
{
    QImage image(w, h, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(5, 5, 20));
    sky.setColorAt(1, QColor(30, 20, 50));
    p.fillRect(image.rect(), sky);
    uint32_t state = 7;
    auto next = [&state](uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    for (int b = 0; b < 28; ++b) {
        double bw = w / 24.0 + next(w / 30 + 1);
        double x = w * b / 28.0 + shift * (1 + b % 3) / 3;
        double bh = h * (0.3 + next(50) / 100.0);
        QRectF building(x, h - bh, bw, bh);
        p.fillRect(building, QColor(15 + b % 4 * 5, 15, 25));
        for (double wy = building.top() + 8; wy < h - 8; wy += 14)
            for (double wx = building.left() + 5; wx < building.right() - 6; wx += 10)
                if (next(3) == 0)
                    p.fillRect(QRectF(wx, wy, 5, 7), QColor(250, 210, 120));
    }
    return image;
}

bool saveJpeg(const QImage &image, const std::filesystem::path &path)
{
    return image.save(QString::fromStdString(path.string()), "JPEG", 85);
}

// The height comes from `left`, so both halves are expected to have the same height.
QImage sideBySide(const QImage &left, const QImage &right)
{
    QImage image(left.width() + right.width(), left.height(), QImage::Format_RGB32);
    QPainter p(&image);
    p.drawImage(0, 0, left);
    p.drawImage(left.width(), 0, right);
    return image;
}

} // namespace

// Placing `&& ok` after each save means every file is attempted even after a failure, and the
// result is true only if all six saved. Each 3D picture holds two half-width images side by side,
// 1920 px in total.
bool writeDemoPictures(const std::filesystem::path &twoD, const std::filesystem::path &threeD)
{
    const int w = 1920, h = 540;
    bool ok = saveJpeg(landscape(w, h, 0), twoD / "01_dusk.jpg");
    ok = saveJpeg(testCard(w, h, "SmartPanoryx"), twoD / "02_testcard.jpg") && ok;
    ok = saveJpeg(cityNight(w, h, 0), twoD / "03_city.jpg") && ok;
    ok = saveJpeg(testCard(w, h, "Picture Viewer"), twoD / "04_viewer.jpg") && ok;
    ok = saveJpeg(sideBySide(landscape(w / 2, h, -6), landscape(w / 2, h, 6)),
                  threeD / "01_dusk_sbs.jpg") &&
         ok;
    ok = saveJpeg(sideBySide(cityNight(w / 2, h, -5), cityNight(w / 2, h, 5)),
                  threeD / "02_city_sbs.jpg") &&
         ok;
    return ok;
}

} // namespace ppsim
