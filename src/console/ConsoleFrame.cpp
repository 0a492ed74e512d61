/*
 * Builds the screens' push buttons and ties their clicks to the shared busy state in two ways.
 * connectSteps starts a coroutine exchange that holds busy until it ends, and connectWhenIdle runs
 * a plain action. Both drop a click that comes while busy.
 */
#include "ConsoleFrame.h"

#include <BusyState.h>
#include <Utilities.h>

#include <QPushButton>

namespace Tessary {

QPushButton *makeScreenButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFocusPolicy(Qt::NoFocus);
    // kTouchTargetPx is the smallest height the button may have.
    button->setMinimumHeight(kTouchTargetPx);
    applyButtonLook(button, ButtonLook::Plain);
    return button;
}

void connectSteps(QAbstractButton *button, BusyState &busy, QObject *context,
                  std::function<exchange::Task<void>()> make)
{
    // busy is captured by reference and must outlive the connection, which ends when context is
    // destroyed.
    QObject::connect(button, &QAbstractButton::clicked, context,
                     [&busy, context, make = std::move(make)] {
                         if (!busy.busy())
                             exchange::startHolding(busy, context, make());
                     });
}

void connectWhenIdle(QAbstractButton *button, const BusyState &busy, QObject *context,
                     std::function<void()> action)
{
    QObject::connect(button, &QAbstractButton::clicked, context,
                     [&busy, action = std::move(action)] {
                         if (!busy.busy())
                             action();
                     });
}

} // namespace Tessary
