#include "MainWindow.h"

#include <panoryx.h>

namespace Tessary {

MainWindow::MainWindow(panoryx *model, QWidget *parent) : QWidget(parent), aconf(model)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("Norvane Smart Panoryx Manager"));
    resize(1024, 700);
}

} // namespace Tessary
