/*
 * Paints the console's pictures with QPainter at run time, with nothing loaded from files: the
 * indicator badges, the start screen's scene and the icon. Each function creates its pixmap at
 * size times the device pixel ratio and marks it with that ratio, so the coordinates below are
 * device-independent and the picture stays sharp on dense screens. Shapes are placed as fractions
 * of the side, or of the width and height, so every picture scales with the size asked for.
 */
#include "ConsoleArt.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cmath>

namespace Tessary {

namespace {

// The canvas is transparent, so pixels the badge does not cover stay see-through; 30 x 30 at ratio
// 2 gives 60 x 60 device pixels.
QPixmap blankPixmap(const QSize &size, qreal ratio)
{
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A round badge: a soft shadow, a rim, a domed fill.
void drawBadge(QPainter &p, const QRectF &r, const QColor &colour)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 50));
    // The shadow is the same ellipse moved down by 4% of its height and drawn before the dome,
    // which then covers all of it but its lower edge.
    p.drawEllipse(r.translated(0, r.height() * 0.04));
    // The gradient's centre is shifted up and to the left of the middle, so the light spot sits at
    // the top left and the far edge is darkest.
    QRadialGradient dome(r.center() - QPointF(r.width() * 0.18, r.height() * 0.22),
                         r.width() * 0.75);
    dome.setColorAt(0.0, colour.lighter(150));
    dome.setColorAt(0.55, colour);
    dome.setColorAt(1.0, colour.darker(135));
    p.setBrush(dome);
    p.setPen(QPen(colour.darker(170), r.width() * 0.05));
    // The ellipse is inset by 3% of the width on every side, so half of the 5% rim pen still falls
    // inside r.
    p.drawEllipse(
        r.adjusted(r.width() * 0.03, r.width() * 0.03, -r.width() * 0.03, -r.width() * 0.03));
}

} // namespace

QPixmap indicatorPixmap(const QString &name, int size, qreal devicePixelRatio)
{
    QPixmap pixmap = blankPixmap(QSize(size, size), devicePixelRatio);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    // The badge leaves 4% on the left and 2% at the top, and its 92% square ends at 94%, leaving
    // room below for the shadow's 4% drop.
    const QRectF badge(s * 0.04, s * 0.02, s * 0.92, s * 0.92);

    if (name == QLatin1String("ok")) {
        drawBadge(p, badge, QColor(46, 160, 67));
        QPainterPath tick;
        tick.moveTo(s * 0.28, s * 0.50);
        tick.lineTo(s * 0.44, s * 0.66);
        tick.lineTo(s * 0.73, s * 0.33);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(Qt::white, s * 0.12, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(tick);
    } else if (name == QLatin1String("stop")) {
        // An octagon, as road signs have taught everybody.
        const QPointF c = badge.center();
        const qreal r = badge.width() / 2.0;
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            // Corners sit at 22.5 degrees plus multiples of 45, so the top, bottom and side edges
            // lie flat instead of a corner pointing up.
            const double a = (22.5 + 45.0 * i) * M_PI / 180.0;
            octagon << QPointF(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 50));
        p.drawPolygon(octagon.translated(0, s * 0.04));
        QLinearGradient fill(badge.topLeft(), badge.bottomLeft());
        fill.setColorAt(0.0, QColor(232, 72, 64));
        fill.setColorAt(1.0, QColor(176, 28, 28));
        p.setBrush(fill);
        p.setPen(QPen(QColor(110, 14, 14), s * 0.05));
        p.drawPolygon(octagon);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        // The bar is centred on the octagon: 0.24 + 0.52 / 2 = 0.5 across, and 0.41 + 0.13 / 2 =
        // 0.475 down, against the badge centre at 0.48.
        p.drawRoundedRect(QRectF(s * 0.24, s * 0.41, s * 0.52, s * 0.13), s * 0.04, s * 0.04);
    } else {
        drawBadge(p, badge, QColor(240, 173, 40));
        // The question mark as strokes: a picture needs no font of its own.
        const QColor ink(60, 40, 0);
        const qreal r = s * 0.15;
        const QPointF hookCentre(badge.center().x(), s * 0.34);
        QPainterPath hook;
        // The path starts at 160 degrees on the circle around hookCentre, and the negative sweep
        // of 250 degrees runs clockwise to 270, the bottom of the circle in Qt's angles; from
        // there the stem drops to 58% of the side.
        hook.arcMoveTo(QRectF(hookCentre.x() - r, hookCentre.y() - r, 2 * r, 2 * r), 160);
        hook.arcTo(QRectF(hookCentre.x() - r, hookCentre.y() - r, 2 * r, 2 * r), 160, -250);
        hook.lineTo(hookCentre.x(), s * 0.58);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ink, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(hook);
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        // The dot sits at 73% of the side, clear of the stem's end at 58% plus its round cap.
        p.drawEllipse(QPointF(hookCentre.x(), s * 0.73), s * 0.065, s * 0.065);
    }
    return pixmap;
}

QPixmap startImage(const QSize &size, qreal devicePixelRatio)
{
    // Opaque: the room fills every pixel, and an opaque pixmap is cheaper to
    // draw into and to paint than one with an alpha channel.
    QPixmap pixmap(size * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(QColor(10, 14, 22));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal w = size.width();
    const qreal h = size.height();

    // A darkened room.
    QLinearGradient room(0, 0, 0, h);
    room.setColorAt(0.0, QColor(22, 30, 46));
    room.setColorAt(1.0, QColor(10, 14, 22));
    p.fillRect(QRectF(0, 0, w, h), room);

    // The curved wall, seen from the operator's desk.
    const qreal left = w * 0.08, right = w * 0.92;
    // The wall's top and bottom edges are quadratic curves whose control point lies bow below the
    // ends, so each edge sags by half of bow at the middle.
    const qreal top = h * 0.16, bottom = h * 0.60, bow = h * 0.07;
    QPainterPath wall;
    wall.moveTo(left, top);
    wall.quadTo(w / 2, top + bow, right, top);
    wall.lineTo(right, bottom);
    wall.quadTo(w / 2, bottom + bow, left, bottom);
    wall.closeSubpath();

    // Two projector beams meeting in the middle of the wall.
    const QPointF lens[2] = {QPointF(w * 0.36, h * 0.86), QPointF(w * 0.64, h * 0.86)};
    const qreal overlap = w * 0.05;
    // Each beam spreads from its lens to one half of the wall's bottom, and both halves reach
    // overlap past the middle, so the beams cross in a band 2 x overlap wide that the seam below
    // lightens.
    const qreal split[2][2] = {{left, w / 2 + overlap}, {w / 2 - overlap, right}};
    for (int i = 0; i < 2; ++i) {
        QPainterPath beam;
        beam.moveTo(lens[i]);
        // bottom + bow * 0.5 is exactly where the curved bottom edge lies at the middle, the
        // lowest point the quadratic reaches.
        beam.lineTo(split[i][0], bottom + bow * 0.5);
        beam.lineTo(split[i][1], bottom + bow * 0.5);
        beam.closeSubpath();
        QLinearGradient light(lens[i], QPointF(lens[i].x(), bottom));
        light.setColorAt(0.0, QColor(255, 244, 214, 90));
        light.setColorAt(1.0, QColor(255, 244, 214, 10));
        p.fillPath(beam, light);
    }

    // The picture on the wall: a dawn sky over hills.
    // Each fill covers only what it can reach inside the wall.
    const QRectF onWall = wall.boundingRect();
    p.save();
    // The clip keeps the sky, hills, sun and seam inside the curved outline, and restore drops it
    // again before the outline itself is stroked.
    p.setClipPath(wall);
    QLinearGradient sky(0, top, 0, bottom + bow);
    sky.setColorAt(0.0, QColor(48, 92, 160));
    sky.setColorAt(0.55, QColor(120, 170, 214));
    sky.setColorAt(0.75, QColor(250, 200, 140));
    sky.setColorAt(1.0, QColor(250, 170, 110));
    p.fillRect(onWall, sky);
    QPainterPath hills;
    hills.moveTo(left, bottom + bow);
    hills.cubicTo(w * 0.25, bottom - h * 0.18, w * 0.40, bottom - h * 0.02, w * 0.55,
                  bottom - h * 0.12);
    hills.cubicTo(w * 0.68, bottom - h * 0.20, w * 0.80, bottom - h * 0.06, right,
                  bottom - h * 0.10);
    hills.lineTo(right, bottom + bow);
    hills.closeSubpath();
    p.fillPath(hills, QColor(36, 72, 64));
    const QPointF sunAt(w * 0.62, bottom - h * 0.15);
    const qreal sunRadius = h * 0.12;
    QRadialGradient sun(sunAt, sunRadius);
    sun.setColorAt(0.0, QColor(255, 250, 220, 230));
    sun.setColorAt(1.0, QColor(255, 230, 160, 0));
    // The sun's gradient fades out at sunRadius, so its fill is limited to the square around it,
    // cut to the wall's bounds.
    p.fillRect(QRectF(sunAt.x() - sunRadius, sunAt.y() - sunRadius, 2 * sunRadius, 2 * sunRadius)
                   .intersected(onWall),
               sun);
    // The seam where the two projectors blend.
    QLinearGradient seam(w / 2 - overlap, 0, w / 2 + overlap, 0);
    seam.setColorAt(0.0, QColor(255, 255, 255, 0));
    seam.setColorAt(0.5, QColor(255, 255, 255, 28));
    seam.setColorAt(1.0, QColor(255, 255, 255, 0));
    p.fillRect(QRectF(w / 2 - overlap, onWall.top(), 2 * overlap, onWall.height()), seam);
    p.restore();
    p.setPen(QPen(QColor(200, 210, 230, 160), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wall);

    // The two projectors.
    for (const QPointF &at : lens) {
        const QRectF body(at.x() - w * 0.045, at.y() - h * 0.005, w * 0.09, h * 0.05);
        p.setPen(QPen(QColor(90, 100, 120), 1.5));
        p.setBrush(QColor(52, 60, 76));
        p.drawRoundedRect(body, 4, 4);
        p.setBrush(QColor(255, 244, 214));
        p.setPen(Qt::NoPen);
        p.drawEllipse(at, h * 0.012, h * 0.012);
    }

    QFont font;
    // The text is 3.5% of the picture high and at least 12 pixels, so a picture 600 high gets 21
    // pixels.
    font.setPixelSize(static_cast<int>(std::max(12.0, h * 0.035)));
    p.setFont(font);
    p.setPen(QColor(190, 200, 220));
    p.drawText(QRectF(0, h * 0.92, w, h * 0.06), Qt::AlignCenter,
               QStringLiteral("Choose Media Control or Calibration on the left"));
    return pixmap;
}

QPixmap consoleIconPixmap(int size)
{
    QPixmap pixmap = blankPixmap(QSize(size, size), 1.0);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(22, 30, 46));
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);
    QPainterPath wall;
    wall.moveTo(s * 0.12, s * 0.22);
    wall.quadTo(s * 0.5, s * 0.34, s * 0.88, s * 0.22);
    wall.lineTo(s * 0.88, s * 0.62);
    wall.quadTo(s * 0.5, s * 0.74, s * 0.12, s * 0.62);
    wall.closeSubpath();
    QLinearGradient sky(0, s * 0.22, 0, s * 0.7);
    sky.setColorAt(0.0, QColor(80, 140, 210));
    sky.setColorAt(1.0, QColor(250, 190, 120));
    p.fillPath(wall, sky);
    p.setBrush(QColor(46, 160, 67));
    p.drawEllipse(QPointF(s * 0.5, s * 0.84), s * 0.09, s * 0.09);
    return pixmap;
}

QIcon consoleIcon()
{
    QIcon icon;
    // One pixmap is drawn for each common icon size, so the platform can pick a drawn one instead
    // of scaling a single picture.
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(consoleIconPixmap(size));
    return icon;
}

} // namespace Tessary
