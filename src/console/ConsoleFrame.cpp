#include "ConsoleFrame.h"

#include <Utilities.h>

#include <QPushButton>

namespace Tessary {

QPushButton *makeScreenButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    button->setMinimumHeight(44);
    applyButtonLook(button, ButtonLook::Plain);
    return button;
}

} // namespace Tessary
