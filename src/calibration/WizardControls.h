// The buttons of the wizard's panels: finger-sized, named as documented, and
// never taking the keyboard focus from the step.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace Tessary {

QPushButton *makeWizardButton(const QString &text, const char *name, QWidget *parent);
// A press-and-hold button showing a glyph; accessible is its spoken name.
QPushButton *makeWizardRepeatButton(const QString &glyph, const char *name,
                                    const QString &accessible, QWidget *parent);

} // namespace Tessary
