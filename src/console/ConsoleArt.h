// The console's pictures, drawn at run time: the three device indicators, the
// start image and the console's icon.
#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

namespace Tessary {

// "ok", "stop" or "question" at size x size device-independent pixels; any
// other name gives "question".
QPixmap indicatorPixmap(const QString &name, int size, qreal devicePixelRatio = 1.0);

// The picture of the start screen, filling size.
QPixmap startImage(const QSize &size, qreal devicePixelRatio = 1.0);

// The console's icon (window, tray, desktop menu) at size x size pixels.
QPixmap consoleIconPixmap(int size);
QIcon consoleIcon();

} // namespace Tessary
