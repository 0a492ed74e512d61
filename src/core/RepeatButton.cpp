/*
 * Configures the held-down button: it auto-repeats after kRepeatDelayMs and then every
 * kRepeatIntervalMs, is never the default button or the focus holder, is at least kTouchTargetPx
 * square, and has the plain look.
 */
#include "RepeatButton.h"

#include "Utilities.h"

namespace Tessary {

RepeatButton::RepeatButton(const QString &text, const QString &objectName, QWidget *parent,
                           const QString &accessibleName)
    : QPushButton(text, parent)
{
    setObjectName(objectName);
    if (!accessibleName.isEmpty())
        setAccessibleName(accessibleName);
    setAutoDefault(false);
    setFocusPolicy(Qt::NoFocus);
    setMinimumSize(kTouchTargetPx, kTouchTargetPx);
    setAutoRepeat(true);
    setAutoRepeatDelay(kRepeatDelayMs);
    setAutoRepeatInterval(kRepeatIntervalMs);
    applyButtonLook(this, ButtonLook::Plain);
}

} // namespace Tessary
