// The rename dialog on its own: its two forms and what OK and Cancel send.
#include "ScreenFixture.h"

#include <RenameWindow.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

using namespace Tessary;
using namespace screentest;

namespace {

using RenameWindowTest = ScreensTest;

TEST_F(RenameWindowTest, TheCommandChoosesRenameOrCopy)
{
    open();
    struct Case {
        uint32_t cmd;
        const char *title;
        const char *ok;
    };
    // Each case builds a fresh dialog from the same old name and only the command differs: 15 must
    // give the Rename title and button, 16 the Copy ones.
    for (const Case c :
         {Case{15, "Rename Calibration", "Rename"}, Case{16, "Copy Calibration", "Copy"}}) {
        RenameWindow dialog(*model, QStringLiteral("Factory"), c.cmd, host.get());
        EXPECT_EQ(dialog.windowTitle(), c.title);
        EXPECT_EQ(dialog.buttonOK->text(), c.ok);
        EXPECT_EQ(dialog.buttoncANCEL->text(), "Cancel");
        EXPECT_EQ(dialog.textBoxoldname->text(), "Factory");
        EXPECT_TRUE(dialog.textBoxoldname->isReadOnly());
        EXPECT_TRUE(dialog.textBoxnewname->text().isEmpty());
        // The flag checks test bits, so any set bit of either hint fails the case.
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowSystemMenuHint) << "no control box";
        EXPECT_FALSE(dialog.windowFlags() & Qt::WindowMinMaxButtonsHint);
    }
}

TEST_F(RenameWindowTest, OkSendsTheCommandWithBothNames)
{
    open();
    RenameWindow dialog(*model, QStringLiteral("Installation"), 16, host.get());
    dialog.show();
    QTest::keyClicks(dialog.textBoxnewname, QStringLiteral("Installation copy"));
    QTest::mouseClick(dialog.buttonOK, Qt::LeftButton);
    // settle() waits until the model's exchange and device thread are idle, so the renderer has
    // been sent everything OK started before renderer() reads it.
    settle();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    const auto events = renderer();
    // renderer() counts from the mark taken in open(), so only the click's traffic appears: first
    // an event with code 2 and number 1, then command 16 carrying the old name and then the new
    // one.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].number(0), 1);
    EXPECT_EQ(events[1].code, 16);
    EXPECT_EQ(events[1].text(0), "Installation");
    EXPECT_EQ(events[1].text(1), "Installation copy");
}

TEST_F(RenameWindowTest, CancelSendsNothing)
{
    open();
    RenameWindow dialog(*model, QStringLiteral("Installation"), 15, host.get());
    dialog.show();
    QTest::keyClicks(dialog.textBoxnewname, QStringLiteral("x"));
    QTest::mouseClick(dialog.buttoncANCEL, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // renderer() flushes before reading, so an empty list means nothing reached the renderer since
    // open(), even though text had been typed.
    EXPECT_TRUE(renderer().empty());
}

} // namespace
