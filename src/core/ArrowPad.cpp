/*
 * Builds the pad's eight repeat buttons from a fixed direction table. Each button goes into a 3 x
 * 3 grid by its dx/dy and is stored with its direction, so arrow() can find it later. The middle
 * cell stays free for setCenter().
 */
#include "ArrowPad.h"

#include "RepeatButton.h"

#include <QGridLayout>

namespace Tessary {

namespace {

struct Direction {
    const char *name;
    const char *glyph;
    const char *spoken;
    int dx, dy;
};

// The table order is also the order of arrows_; dy +1 means up.
constexpr Direction kDirections[8] = {
    {"buttonPosUpLeft", "↖", "up and left", -1, 1},
    {"buttonPosUp", "↑", "up", 0, 1},
    {"buttonPosUpRight", "↗", "up and right", 1, 1},
    {"buttonPosLeft", "←", "left", -1, 0},
    {"buttonPosRight", "→", "right", 1, 0},
    {"buttonPosDownLeft", "↙", "down and left", -1, -1},
    {"buttonPosDown", "↓", "down", 0, -1},
    {"buttonPosDownRight", "↘", "down and right", 1, -1},
};

// Glyphs read better a little larger than the text around them.
constexpr qreal kGlyphScale = 1.6;

} // namespace

ArrowPad::ArrowPad(const QString &spokenSubject, int buttonSizePx, QWidget *parent)
    : QWidget(parent), grid_(new QGridLayout(this)), buttonSizePx_(buttonSizePx)
{
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(6);
    // With the subject "picture", the up-left button is spoken as "Move picture up and left".
    const QString move = spokenSubject.isEmpty() ? QStringLiteral("Move ")
                                                 : QStringLiteral("Move %1 ").arg(spokenSubject);
    for (size_t k = 0; k < arrows_.size(); ++k) {
        const Direction &d = kDirections[k];
        auto *button = new RepeatButton(QString::fromUtf8(d.glyph), QString::fromLatin1(d.name),
                                        this, move + QString::fromLatin1(d.spoken));
        button->setFixedSize(buttonSizePx, buttonSizePx);
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * kGlyphScale);
        button->setFont(font);
        // Row 0 is the top: dy +1 is up.
        grid_->addWidget(button, 1 - d.dy, d.dx + 1);
        arrows_[k] = Arrow{button, d.dx, d.dy};
    }
}

RepeatButton *ArrowPad::arrow(int dx, int dy) const
{
    // A linear search over the eight entries; (0, 0) and values outside -1..1 match none and give
    // null.
    for (const Arrow &a : arrows_)
        if (a.dx == dx && a.dy == dy)
            return a.button;
    return nullptr;
}

void ArrowPad::setCenter(QWidget *center)
{
    // Reparenting gives the pad ownership, and the arrows' size keeps the grid square.
    center->setParent(this);
    center->setFixedSize(buttonSizePx_, buttonSizePx_);
    grid_->addWidget(center, 1, 1);
}

} // namespace Tessary
