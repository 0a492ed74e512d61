// The console runs on a tablet: its dialogs (message boxes, the PIN dialog,
// the rename dialog, the progress notice) use the console's font, and what a
// finger presses or types into is finger-sized. Every accessible control of
// the screens says what it does.
#include "ScreenFixture.h"

#include <ChangeConfigNotice.h>
#include <DialogService.h>
#include <PasswordWindow.h>
#include <RenameWindow.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>

using namespace Tessary;
using namespace screentest;

namespace {

class DialogLookTest : public ScreensTest {
protected:
    // Shows the dialog and checks its font and the size of what it offers to
    // be pressed or typed into.
    void expectTabletLook(QWidget *dialog)
    {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QFont expected = consoleFont();
        EXPECT_EQ(dialog->font().family(), expected.family());
        EXPECT_EQ(dialog->font().pointSizeF(), expected.pointSizeF());
        int checked = 0;
        for (QWidget *control : dialog->findChildren<QWidget *>()) {
            if (!control->isVisible() ||
                !(qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control)))
                continue;
            ++checked;
            EXPECT_GE(control->height(), kTouchTargetPx) << control->objectName().toStdString();
            EXPECT_EQ(control->font().pointSizeF(), expected.pointSizeF())
                << control->objectName().toStdString();
        }
        EXPECT_GT(checked, 0);
        const QString shots = qEnvironmentVariable("PANORYX_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            dialog->grab().save(shots + QLatin1Char('/') + dialog->objectName() +
                                QStringLiteral(".png"));
        dialog->hide();
    }
};

TEST_F(DialogLookTest, DialogsUseTheConsoleFontAndFingerSizedControls)
{
    open();
    // The application's own font is smaller than the console's.
    ASSERT_LT(QApplication::font().pointSizeF(), consoleFont().pointSizeF());

    const std::unique_ptr<QMessageBox> shutdown = QtDialogService::makeBox(
        QStringLiteral("Shutdown Projectors and Pixelprocessor?"),
        QStringLiteral("Shutdown Request"), DialogButtons::YesNo, DialogIcon::Question);
    shutdown->setObjectName(QStringLiteral("shutdownQuestion"));
    expectTabletLook(shutdown.get());

    PasswordWindow pin(QStringLiteral("1234"), frame().window);
    expectTabletLook(&pin);

    RenameWindow rename(*model, QStringLiteral("Factory"), CalviewCommand::RenameCalibration,
                        frame().window);
    expectTabletLook(&rename);

    ChangeConfigNotice notice(QStringLiteral("Applying calibration..."));
    notice.SetError(QStringLiteral("E r r o r"));
    expectTabletLook(&notice);
}

// The rename dialog's text boxes carry the names of their labels.
TEST_F(DialogLookTest, TheRenameBoxesAreNamedByTheirLabels)
{
    open();
    RenameWindow rename(*model, QStringLiteral("Factory"), CalviewCommand::RenameCalibration,
                        frame().window);
    for (const auto &[box, label] :
         {std::pair{"textBoxoldname", "Old Name"}, std::pair{"textBoxnewname", "New Name"}}) {
        auto *edit = rename.findChild<QLineEdit *>(QString::fromLatin1(box));
        ASSERT_NE(edit, nullptr) << box;
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString::fromLatin1(label));
    }
}

} // namespace
