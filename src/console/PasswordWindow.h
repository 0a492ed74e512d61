// The keypad dialog that asks for a service PIN before a protected action.
//
// Callers construct it with the expected PIN, run it modally, read getstate()
// and proceed only when it is greater than 0. The PIN is a secret: it is never
// logged or shown.
#pragma once

#include <QDialog>
#include <QString>

#include <cstdint>

class QLineEdit;
class QPushButton;

namespace Tessary {

class PasswordWindow : public QDialog {
    Q_OBJECT
public:
    explicit PasswordWindow(const QString &NewPin, QWidget *parent = nullptr);
    ~PasswordWindow() override;

    // -1 no decision yet, 0 cancelled, 1 accepted.
    int16_t getstate() const { return state; }

    // The calling pattern of a protected action: the dialog modally over
    // parent, disposed afterwards; true when the PIN was entered.
    static bool ask(const QString &pin, QWidget *parent);

public slots:
    // Closing the dialog any other way than OK counts as cancelling.
    void reject() override;

private slots:
    void buttonDigit_Click();
    void buttonclear_Click();
    void buttonOK_Click();
    void buttonCancel_Click();

private:
    QPushButton *makeButton(const QString &name, const QString &text);

    QString PIN;
    int16_t state = -1;
    QLineEdit *textBoxPIN = nullptr;
};

} // namespace Tessary
