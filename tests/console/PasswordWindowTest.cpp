// The PIN dialog, driven by clicking its keypad.
#include <PasswordWindow.h>
#include <TestSupport.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using Tessary::PasswordWindow;

namespace {

// Looks up a keypad button by object name. A missing button gives a non-fatal failure that names
// it, and the function returns null, so each caller decides whether to stop.
QPushButton *key(PasswordWindow &window, const QString &name)
{
    auto *button = window.findChild<QPushButton *>(name);
    EXPECT_NE(button, nullptr) << name.toStdString();
    return button;
}

// Finds the PIN line edit by its object name. A missing box gives a non-fatal failure and a null
// return.
QLineEdit *pinBox(PasswordWindow &window)
{
    auto *box = window.findChild<QLineEdit *>(QStringLiteral("textBoxPIN"));
    EXPECT_NE(box, nullptr);
    return box;
}

// Clicks keys by their face: digits, "C", "OK", "Cancel".
void press(PasswordWindow &window, const std::vector<std::string> &keys)
{
    // Maps each face to an object name. "C", "OK" and "Cancel" have fixed names, and any other
    // face is appended to "button", so "7" becomes "button7".
    for (const std::string &face : keys) {
        QString name;
        if (face == "C")
            name = QStringLiteral("buttonclear");
        else if (face == "OK")
            name = QStringLiteral("buttonOK");
        else if (face == "Cancel")
            name = QStringLiteral("buttonCancel");
        else
            name = QStringLiteral("button") + QString::fromStdString(face);
        QPushButton *button = key(window, name);
        // ASSERT inside a void helper returns only from press, so the keys after a missing button
        // are skipped while the calling test carries on.
        ASSERT_NE(button, nullptr);
        // The click is sent straight to the button, so its handler has run before the next key is
        // pressed.
        QTest::mouseClick(button, Qt::LeftButton);
    }
}

// One keypad scenario: the PIN the dialog is built with, the faces clicked in order, and the
// expected getstate(), box text and visibility afterwards. The name becomes the test name suffix,
// so each name must be unique and valid as a gtest name.
struct KeypadCase {
    const char *name;
    const char *pin;
    std::vector<std::string> keys;
    // Across the cases, -1 means still waiting, 1 means accepted after the right PIN and 0 means
    // cancelled.
    int expectedState;
    const char *expectedBox;
    bool staysOpen;
};

class PasswordKeypadTest : public ::testing::TestWithParam<KeypadCase> {};

TEST_P(PasswordKeypadTest, KeysGiveStateAndBox)
{
    const KeypadCase &c = GetParam();
    PasswordWindow window(QString::fromLatin1(c.pin));
    window.show();
    // Waits until the window is exposed so that clicks reach widgets that are really shown.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    press(window, c.keys);
    EXPECT_EQ(window.getstate(), c.expectedState);
    EXPECT_EQ(pinBox(window)->text(), QString::fromLatin1(c.expectedBox));
    EXPECT_EQ(window.isVisible(), c.staysOpen);
}

// Trace of ClearRemovesLastDigit: 4, 7, 2 fill "472", C drops the last digit to "47", then 1 gives
// "471". A wrong OK empties the box and keeps the dialog open. NonDigitPinCannotBeEntered cannot
// succeed because no key produces 'a'.
INSTANTIATE_TEST_SUITE_P(
    Keypad, PasswordKeypadTest,
    ::testing::Values(
        KeypadCase{"Untouched", "4711", {}, -1, "", true},
        KeypadCase{"OkOnEmptyBox", "4711", {"OK"}, -1, "", true},
        KeypadCase{"ClearOnEmptyBox", "4711", {"C"}, -1, "", true},
        KeypadCase{"ClearRemovesLastDigit", "4711", {"4", "7", "2", "C", "1"}, -1, "471", true},
        KeypadCase{"ClearTwice", "4711", {"4", "7", "C", "C", "C"}, -1, "", true},
        KeypadCase{"WrongPinClearsAndStays", "4711", {"4", "7", "1", "2", "OK"}, -1, "", true},
        KeypadCase{"PrefixIsNotEnough", "4711", {"4", "7", "1", "OK"}, -1, "", true},
        KeypadCase{"LongerIsNotEnough", "4711", {"4", "7", "1", "1", "0", "OK"}, -1, "", true},
        KeypadCase{"RightPinAccepts", "4711", {"4", "7", "1", "1", "OK"}, 1, "4711", false},
        KeypadCase{"RightAfterWrong",
                   "0815",
                   {"0", "8", "OK", "0", "8", "1", "5", "OK"},
                   1,
                   "0815",
                   false},
        KeypadCase{"RightAfterCorrection", "90", {"9", "1", "C", "0", "OK"}, 1, "90", false},
        KeypadCase{"EveryDigitKey",
                   "1234567890",
                   {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "OK"},
                   1,
                   "1234567890",
                   false},
        KeypadCase{"Cancel", "4711", {"4", "Cancel"}, 0, "4", false},
        KeypadCase{"NonDigitPinCannotBeEntered", "47a1", {"4", "7", "1", "OK"}, -1, "", true}),
    [](const ::testing::TestParamInfo<KeypadCase> &info) { return std::string(info.param.name); });

// exec() blocks in its own event loop, so the clicks are queued with a zero timer and run inside
// that loop. The wrong entry must leave the loop running, and the right one must end it with
// Accepted.
TEST(PasswordWindowTest, ModalRunEndsAcceptedOnRightPin)
{
    PasswordWindow window(QStringLiteral("2580"));
    QTimer::singleShot(0, &window, [&window] {
        press(window, {"1", "OK"}); // wrong: stays in the modal run
        EXPECT_TRUE(window.isVisible());
        press(window, {"2", "5", "8", "0", "OK"});
    });
    const int result = window.exec();
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(window.getstate(), 1);
    EXPECT_FALSE(window.isVisible());
}

TEST(PasswordWindowTest, ModalRunEndsCancelled)
{
    PasswordWindow window(QStringLiteral("2580"));
    // Cancel ends the modal run. Only the state and the visibility are checked, not exec's return
    // value.
    QTimer::singleShot(0, &window, [&window] { press(window, {"2", "5", "Cancel"}); });
    window.exec();
    EXPECT_EQ(window.getstate(), 0);
    EXPECT_FALSE(window.isVisible());
}

// The box must mask its text, be read-only, never take focus and be centred.
TEST(PasswordWindowTest, BoxIsMaskedAndOnlyTheKeypadWrites)
{
    PasswordWindow window(QStringLiteral("4711"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLineEdit *box = pinBox(window);
    EXPECT_EQ(box->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(box->isReadOnly());
    EXPECT_EQ(box->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(box->alignment() & Qt::AlignHCenter);

    // Typing at the dialog does not reach the box.
    QTest::keyClicks(&window, QStringLiteral("4711"));
    // Keystrokes sent to the dialog must neither fill the box nor change the state, so the keypad
    // is the only way in.
    EXPECT_EQ(box->text(), QString());
    EXPECT_EQ(window.getstate(), -1);
}

TEST(PasswordWindowTest, TextsAndKeys)
{
    PasswordWindow window(QStringLiteral("4711"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Service Menu Password Request"));
    // Scans every QLabel child for one whose text matches exactly, because the prompt label is not
    // looked up by name.
    bool labelFound = false;
    for (QLabel *label : window.findChildren<QLabel *>())
        labelFound = labelFound || label->text() == QStringLiteral("Enter Service PIN");
    EXPECT_TRUE(labelFound);
    // The digit keys are named button0 to button9, and each face must show its own digit.
    for (int digit = 0; digit <= 9; ++digit)
        EXPECT_EQ(key(window, QStringLiteral("button%1").arg(digit))->text(),
                  QString::number(digit));
    EXPECT_EQ(key(window, QStringLiteral("buttonclear"))->text(), QStringLiteral("C"));
    EXPECT_EQ(key(window, QStringLiteral("buttonOK"))->text(), QStringLiteral("OK"));
    EXPECT_EQ(key(window, QStringLiteral("buttonCancel"))->text(), QStringLiteral("Cancel"));
    // The dialog must offer no minimize button, no maximize button and no system menu.
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowSystemMenuHint);
}

TEST(PasswordWindowTest, PinNeverReachesTheLog)
{
    // LogCapture collects info and warning lines for as long as it lives.
    testsupport::LogCapture log;
    {
        // The window lives in its own block so that anything it logs while being destroyed is
        // captured before the log is searched.
        PasswordWindow window(QStringLiteral("73915"));
        window.show();
        // A wrong three-digit prefix followed by the full PIN exercises both the rejection path
        // and the acceptance path.
        press(window, {"7", "3", "9", "OK", "7", "3", "9", "1", "5", "OK"});
        EXPECT_EQ(window.getstate(), 1);
    }
    // No captured line may contain the PIN anywhere.
    for (const std::string &line : log.infos())
        EXPECT_EQ(line.find("73915"), std::string::npos) << line;
    for (const std::string &line : log.warnings())
        EXPECT_EQ(line.find("73915"), std::string::npos) << line;
}

} // namespace
