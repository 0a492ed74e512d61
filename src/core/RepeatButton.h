#pragma once

#include <QPushButton>

namespace Tessary {

// A button that keeps raising its click while it is held down: the zoom,
// position and offset steps and the slide time. Finger-sized, never takes
// the keyboard focus, plain look. One delay and one rate for all of them.
class RepeatButton : public QPushButton {
public:
    static constexpr int kRepeatDelayMs = 400;
    static constexpr int kRepeatIntervalMs = 80;

    // A glyph-only text needs a spoken name: give it with accessibleName.
    RepeatButton(const QString &text, const QString &objectName, QWidget *parent,
                 const QString &accessibleName = QString());
};

} // namespace Tessary
