#include <ArrowPad.h>
#include <RepeatButton.h>

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace Tessary {
namespace {

int sign(int v)
{
    return (v > 0) - (v < 0);
}

// Each arrow sits on the side of the middle control it points to, says so
// in its spoken name, and repeats while held.
TEST(ArrowPadTest, EveryArrowSitsWhereItPointsAndSaysWhatItMoves)
{
    QWidget window;
    auto *pad = new ArrowPad(QStringLiteral("picture"), 60, &window);
    auto *middle = new QPushButton(QStringLiteral("Turbo"));
    pad->setCenter(middle);
    window.resize(400, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const struct {
        const char *name;
        const char *spoken;
        int dx, dy;
    } expected[] = {
        {"buttonPosUpLeft", "Move picture up and left", -1, 1},
        {"buttonPosUp", "Move picture up", 0, 1},
        {"buttonPosUpRight", "Move picture up and right", 1, 1},
        {"buttonPosLeft", "Move picture left", -1, 0},
        {"buttonPosRight", "Move picture right", 1, 0},
        {"buttonPosDownLeft", "Move picture down and left", -1, -1},
        {"buttonPosDown", "Move picture down", 0, -1},
        {"buttonPosDownRight", "Move picture down and right", 1, -1},
    };
    const QPoint centre = middle->geometry().center();
    EXPECT_EQ(middle->size(), QSize(60, 60));
    for (const auto &e : expected) {
        SCOPED_TRACE(e.name);
        RepeatButton *arrow = pad->findChild<RepeatButton *>(QString::fromLatin1(e.name));
        ASSERT_NE(arrow, nullptr);
        EXPECT_EQ(pad->arrow(e.dx, e.dy), arrow);
        EXPECT_EQ(arrow->accessibleName(), QString::fromLatin1(e.spoken));
        EXPECT_TRUE(arrow->autoRepeat());
        EXPECT_EQ(arrow->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(arrow->size(), QSize(60, 60));
        const QPoint at = arrow->geometry().center() - centre;
        // Screen y grows downwards; dy +1 is up.
        EXPECT_EQ(sign(at.x()), e.dx);
        EXPECT_EQ(sign(at.y()), -e.dy);
    }
    EXPECT_EQ(pad->arrow(0, 0), nullptr);
    EXPECT_EQ(pad->arrow(2, 0), nullptr);

    // Without a subject the names say only the direction.
    ArrowPad plain(QString(), 48, nullptr);
    EXPECT_EQ(plain.arrow(1, -1)->accessibleName(), QStringLiteral("Move down and right"));
}

} // namespace
} // namespace Tessary
