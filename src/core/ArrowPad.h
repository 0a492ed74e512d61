#pragma once

#include <QWidget>

#include <array>

class QGridLayout;

namespace Tessary {

class RepeatButton;

// The eight move arrows around a middle control (the Turbo button), as a
// 3 x 3 grid of square repeat buttons named buttonPosUpLeft ... buttonPosDownRight.
// Their spoken names say what moves: "Move picture up and left", or
// "Move up and left" without a subject. dx is +1 to the right, dy +1 up.
class ArrowPad : public QWidget {
public:
    struct Arrow {
        RepeatButton *button;
        int dx;
        int dy;
    };

    ArrowPad(const QString &spokenSubject, int buttonSizePx, QWidget *parent);

    const std::array<Arrow, 8> &arrows() const { return arrows_; }
    // The arrow for one direction; null for (0, 0) and anything outside -1..1.
    RepeatButton *arrow(int dx, int dy) const;
    // Puts a control in the middle of the pad, at the arrows' size.
    void setCenter(QWidget *center);

private:
    QGridLayout *grid_ = nullptr;
    int buttonSizePx_;
    std::array<Arrow, 8> arrows_{};
};

} // namespace Tessary
