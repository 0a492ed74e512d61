#include "DeviceIndicator.h"

#include "ConsoleArt.h"

#include <QPainter>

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
    // Drawn as the picture alone: disabled, but never greyed out.
    QPainter p(this);
    const int side = std::min(width(), height());
    const QPixmap pixmap = indicatorPixmap(image_, side, devicePixelRatioF());
    p.drawPixmap((width() - side) / 2, (height() - side) / 2, pixmap);
}

} // namespace Tessary
