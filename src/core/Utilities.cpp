/*
 * Gathers the console's small helpers: timestamped lines appended to log files, the
 * underscore-separated timestamp text and its strict check, hexadecimal decoding, and the
 * touch-friendly look of windows and buttons. Button colours are style sheets built by
 * colouredLook() and chosen by applyButtonLook(), which updateButton() drives from a numeric
 * state. holdPlace() puts a moved window back at a remembered position on the next event-loop
 * turn.
 */
#include "Utilities.h"

#include <crutil/crutil.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>

// Each line is the timestamp text, a tab, a dash and text, ended by CR LF, in UTF-8. Only a -1
// from the log call returns -1; any other nonzero result is logged but still returns 0.
int WriteLogfile(const QString &Filename, const QString &text)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray name = Filename.toLocal8Bit();
    const bool existed = QFileInfo::exists(Filename);
    if (!existed)
        crInfo("Logfile %s does not exist !!! Trying to create one", name.constData());
    const QString line =
        QString::fromStdString(timeStampText(now)) + QStringLiteral(" \t - %1\r\n").arg(text);
    const QByteArray bytes = line.toUtf8();
    // Within the log limits; a line the disk cannot take is not left half.
    const int result =
        crAppendToLog(name.constData(), bytes.constData(), static_cast<size_t>(bytes.size()));
    if (result == -1) {
        crInfo(existed ? "No access to Logfile %s!!!" : "Could not create Logfile %s!!!",
               name.constData());
        return -1;
    }
    if (result != 0)
        crInfo("Fehler beim Schreiben in Config-File %s !!!", name.constData());
    return 0;
}

// Fields are not zero-padded: hour 9, minute 5 and second 0 end the text as _9_5_0, not _09_05_00.
std::string timeStampText(const QDateTime &when)
{
    const QDate d = when.date();
    const QTime t = when.time();
    return std::to_string(d.year()) + '_' + std::to_string(d.month()) + '_' +
           std::to_string(d.day()) + '_' + std::to_string(t.hour()) + '_' +
           std::to_string(t.minute()) + '_' + std::to_string(t.second());
}

// Accepts only what timeStampText() can write: six underscore-separated numbers with no leading
// zeros, forming a valid date with a year of at least 1 and a valid time.
bool isTimeStampText(const std::string &text)
{
    constexpr size_t kParts = 6;
    int parts[kParts] = {};
    size_t part = 0;
    size_t digits = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text closes the last part like an underscore does; an empty part, from __
        // or from an underscore at either end, fails.
        if (i == text.size() || text[i] == '_') {
            // Every part is a plain number: present, and no leading zero.
            if (digits == 0 || part >= kParts)
                return false;
            ++part;
            digits = 0;
            continue;
        }
        const char c = text[i];
        // A digit after a lone leading 0 fails, so 05 is rejected while 0 and 50 pass; a fifth
        // digit also fails, capping each part at 9999.
        if (part >= kParts || c < '0' || c > '9' || (digits == 1 && parts[part] == 0) ||
            digits == 4)
            return false;
        parts[part] = parts[part] * 10 + (c - '0');
        ++digits;
    }
    // Fewer than six parts fail here; a seventh part has already failed in the loop.
    if (part != kParts)
        return false;
    return parts[0] >= 1 && QDate::isValid(parts[0], parts[1], parts[2]) &&
           QTime::isValid(parts[3], parts[4], parts[5]);
}

std::string AddExtension(const std::string &fn, const std::string &ext)
{
    return fn + ext;
}

// Empty text gives nullopt, not an empty string; other text is converted to the local 8-bit
// encoding.
std::optional<std::string> SystemStringToCharString(const QString &string)
{
    if (string.isEmpty())
        return std::nullopt;
    return string.toLocal8Bit().toStdString();
}

static int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Reads two digits per byte, high digit first, in either case: "1F" gives 31. An odd length or a
// non-hex character throws invalid_argument naming the whole string; an empty string gives an
// empty vector.
std::vector<uint8_t> hexStringToByteArray(const std::string &hex)
{
    if (hex.size() % 2 != 0)
        throw std::invalid_argument("The hexadecimal string \"" + hex +
                                    "\" has an odd number of digits.");
    std::vector<uint8_t> bytes(hex.size() / 2);
    for (size_t k = 0; k < bytes.size(); ++k) {
        const int high = hexDigit(hex[2 * k]);
        const int low = hexDigit(hex[2 * k + 1]);
        if (high < 0 || low < 0)
            throw std::invalid_argument("The hexadecimal string \"" + hex +
                                        "\" contains a character that is not a hexadecimal digit.");
        bytes[k] = static_cast<uint8_t>(high * 16 + low);
    }
    return bytes;
}

namespace {

// A background colour alone is ignored by most styles, and a flat button
// draws no background at all: the border makes the style sheet paint the
// whole button. The pressed and disabled rules keep the feedback a style
// would give.
QString colouredLook(const char *background, const char *text, const char *disabledText,
                     const char *edge, const char *borderStyle)
{
    return QStringLiteral("QAbstractButton { background-color: %1; color: %2; border: 1px %5 %4;"
                          " border-radius: 4px; padding: 4px 10px; }"
                          " QAbstractButton:pressed { background-color: %4; }"
                          " QAbstractButton:disabled { color: %3; }")
        .arg(QLatin1String(background), QLatin1String(text), QLatin1String(disabledText),
             QLatin1String(edge), QLatin1String(borderStyle));
}

} // namespace

QFont consoleFont()
{
    QFont font = QApplication::font();
    // The size is at least 11 points; a larger application size is kept.
    font.setPointSizeF(std::max<qreal>(font.pointSizeF(), 11.0));
    return font;
}

void applyConsoleLook(QWidget *window)
{
    if (!window)
        return;
    window->setFont(consoleFont());
    // findChildren searches the whole subtree, so nested buttons and line edits also get the touch
    // height; a larger existing minimum stays.
    for (QWidget *control : window->findChildren<QWidget *>()) {
        if (qobject_cast<QAbstractButton *>(control) || qobject_cast<QLineEdit *>(control))
            control->setMinimumHeight(std::max(control->minimumHeight(), kTouchTargetPx));
    }
}

void applyButtonLook(QAbstractButton *button, ButtonLook look)
{
    if (!button)
        return;
    // Null for other kinds of button, which get the style sheet but no flat setting.
    auto *push = qobject_cast<QPushButton *>(button);
    switch (look) {
    case ButtonLook::Plain: {
        // Clearing a style sheet drops the font the button had from its
        // window to the application's default: keep it.
        const QFont font = button->font();
        button->setStyleSheet(QString());
        button->setFont(font);
        if (push)
            push->setFlat(false);
        break;
    }
    case ButtonLook::Green:
        button->setStyleSheet(colouredLook("green", "white", "#b8d8b8", "#0b5a0b", "solid"));
        if (push)
            push->setFlat(true);
        break;
    case ButtonLook::Highlighted:
        button->setStyleSheet(
            colouredLook("mediumseagreen", "white", "#d0eadb", "#2a7a4f", "solid"));
        if (push)
            push->setFlat(true);
        break;
    case ButtonLook::Red:
        button->setStyleSheet(colouredLook("red", "white", "#ffd0d0", "#a00000", "outset"));
        if (push)
            push->setFlat(false);
        break;
    case ButtonLook::Orange:
        button->setStyleSheet(colouredLook("orange", "black", "#6b4a00", "#b36b00", "solid"));
        if (push)
            push->setFlat(true);
        break;
    case ButtonLook::Yellow:
        button->setStyleSheet(colouredLook("yellow", "black", "#6b6b00", "#b3b300", "solid"));
        if (push)
            push->setFlat(true);
        break;
    }
    button->setProperty("look", static_cast<int>(look));
}

void updateButton(QAbstractButton *button, int state)
{
    if (!button) {
        crWarning("UpdateButton invalid button");
        return;
    }
    // State -1 disables the button with the plain look, 0 enables it plain, 1 green and 2
    // highlighted; any other value is logged and changes nothing.
    switch (state) {
    case -1:
        button->setEnabled(false);
        applyButtonLook(button, ButtonLook::Plain);
        break;
    case 0:
        button->setEnabled(true);
        applyButtonLook(button, ButtonLook::Plain);
        break;
    case 1:
        button->setEnabled(true);
        applyButtonLook(button, ButtonLook::Green);
        break;
    case 2:
        button->setEnabled(true);
        applyButtonLook(button, ButtonLook::Highlighted);
        break;
    default:
        crWarning("UpdateButton invalid buttonState");
        break;
    }
}

void WindowPin::holdPlace(QWidget *window)
{
    if (!position_ || window->pos() == *position_)
        return;
    // The move waits for the next event-loop turn and checks again then, since the position may
    // have changed in the meantime. The timer is tied to window, so it is dropped if the window is
    // deleted first.
    QTimer::singleShot(0, window, [this, window] {
        if (position_ && window->pos() != *position_)
            window->move(*position_);
    });
}
