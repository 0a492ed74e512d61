// The buttons of the wizard's panels: finger-sized, named as documented, and
// never taking the keyboard focus from the step.
#pragma once

#include <QString>

class QPushButton;
class QWidget;

namespace Tessary {

QPushButton *makeWizardButton(const QString &text, const char *name, QWidget *parent);

} // namespace Tessary
