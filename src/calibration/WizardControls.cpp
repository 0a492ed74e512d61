/*
 * Builds a wizard button owned by parent, with the given object name, a touch-sized minimum height
 * and no keyboard focus.
 */
#include "WizardControls.h"

#include <Utilities.h>

#include <QPushButton>

namespace Tessary {

QPushButton *makeWizardButton(const QString &text, const char *name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setMinimumHeight(kTouchTargetPx);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace Tessary
