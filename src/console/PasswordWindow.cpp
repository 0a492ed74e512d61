/*
 * A modal keypad dialog for a PIN: digit keys append to a read-only, masked box, C removes the
 * last digit, and OK compares the box with the PIN given to the constructor. The state field
 * records the outcome for getstate() and ask().
 */
#include "PasswordWindow.h"

#include <Utilities.h>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace Tessary {

PasswordWindow::PasswordWindow(const QString &NewPin, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      PIN(NewPin)
{
    setObjectName(QStringLiteral("PasswordWindow"));
    setWindowTitle(QStringLiteral("Service Menu Password Request"));
    setModal(true);

    auto *label = new QLabel(QStringLiteral("Enter Service PIN"), this);
    label->setObjectName(QStringLiteral("labelEnterPIN"));
    label->setAlignment(Qt::AlignCenter);

    // Only the keypad writes into the box.
    textBoxPIN = new QLineEdit(this);
    textBoxPIN->setObjectName(QStringLiteral("textBoxPIN"));
    textBoxPIN->setReadOnly(true);
    textBoxPIN->setEchoMode(QLineEdit::Password);
    textBoxPIN->setAlignment(Qt::AlignCenter);
    // With no focus the box takes no typing, and key focus stays on the keypad buttons.
    textBoxPIN->setFocusPolicy(Qt::NoFocus);
    label->setBuddy(textBoxPIN);

    auto *keypad = new QGridLayout;
    for (int digit = 0; digit <= 9; ++digit) {
        QPushButton *button =
            makeButton(QStringLiteral("button%1").arg(digit), QString::number(digit));
        connect(button, &QPushButton::clicked, this, &PasswordWindow::buttonDigit_Click);
        // 1 2 3 / 4 5 6 / 7 8 9 / C 0
        if (digit == 0)
            keypad->addWidget(button, 3, 1);
        else
            keypad->addWidget(button, (digit - 1) / 3, (digit - 1) % 3);
    }
    QPushButton *buttonclear = makeButton(QStringLiteral("buttonclear"), QStringLiteral("C"));
    buttonclear->setAccessibleName(QStringLiteral("Clear last digit"));
    connect(buttonclear, &QPushButton::clicked, this, &PasswordWindow::buttonclear_Click);
    keypad->addWidget(buttonclear, 3, 0);

    QPushButton *buttonOK = makeButton(QStringLiteral("buttonOK"), QStringLiteral("OK"));
    connect(buttonOK, &QPushButton::clicked, this, &PasswordWindow::buttonOK_Click);
    QPushButton *buttonCancel =
        makeButton(QStringLiteral("buttonCancel"), QStringLiteral("Cancel"));
    connect(buttonCancel, &QPushButton::clicked, this, &PasswordWindow::buttonCancel_Click);
    auto *actions = new QHBoxLayout;
    actions->addWidget(buttonOK);
    actions->addWidget(buttonCancel);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(label);
    layout->addWidget(textBoxPIN);
    layout->addLayout(keypad);
    layout->addLayout(actions);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    applyConsoleLook(this);
}

PasswordWindow::~PasswordWindow() = default;

bool PasswordWindow::ask(const QString &pin, QWidget *parent)
{
    PasswordWindow dialog(pin, parent);
    dialog.exec();
    // Only OK with a matching PIN sets 1; a cancel sets 0, and any other end to the run leaves -1,
    // so true means the PIN was entered.
    return dialog.getstate() > 0;
}

QPushButton *PasswordWindow::makeButton(const QString &name, const QString &text)
{
    auto *button = new QPushButton(text, this);
    button->setObjectName(name);
    // Return must not press whichever key happens to have the focus.
    button->setAutoDefault(false);
    button->setMinimumSize(kTouchTargetPx + 8, kTouchTargetPx);
    return button;
}

void PasswordWindow::buttonDigit_Click()
{
    // The button's text is its digit, so the box grows by one character per press.
    if (auto *button = qobject_cast<QPushButton *>(sender()))
        textBoxPIN->setText(textBoxPIN->text() + button->text());
}

void PasswordWindow::buttonclear_Click()
{
    QString text = textBoxPIN->text();
    if (!text.isEmpty()) {
        text.chop(1);
        textBoxPIN->setText(text);
    }
}

void PasswordWindow::buttonOK_Click()
{
    // A wrong PIN only clears the box; the dialog stays open for another try.
    if (textBoxPIN->text() == PIN) {
        state = 1;
        accept(); // hides the dialog and ends its modal run
        return;
    }
    textBoxPIN->clear();
}

void PasswordWindow::buttonCancel_Click()
{
    reject();
}

void PasswordWindow::reject()
{
    // QDialog sends Escape and window closing through reject(), so those also record 0.
    state = 0;
    QDialog::reject();
}

} // namespace Tessary
