#include "DeviceIndicator.h"

#include "ConsoleArt.h"

#include <QPainter>
#include <QPixmapCache>

namespace Tessary {

namespace {
constexpr int kIndicatorSize = 30;
}

DeviceIndicator::DeviceIndicator(QWidget *parent) : QCheckBox(parent)
{
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setProperty("image", image_);
}

void DeviceIndicator::setImage(const QString &name)
{
    if (name == image_)
        return;
    image_ = name;
    setProperty("image", image_);
    update();
}

QSize DeviceIndicator::sizeHint() const
{
    return QSize(kIndicatorSize, kIndicatorSize);
}

void DeviceIndicator::paintEvent(QPaintEvent *)
{
    // Drawn as the picture alone: disabled, but never greyed out. Every
    // indicator shows one of three pictures: each is drawn once per size.
    QPainter p(this);
    const int side = std::min(width(), height());
    const qreal ratio = devicePixelRatioF();
    const QString key =
        QStringLiteral("panoryx-indicator-%1-%2-%3").arg(image_).arg(side).arg(ratio);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = indicatorPixmap(image_, side, ratio);
        QPixmapCache::insert(key, pixmap);
    }
    p.drawPixmap((width() - side) / 2, (height() - side) / 2, pixmap);
}

} // namespace Tessary
