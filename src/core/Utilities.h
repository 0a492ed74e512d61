// Small functions shared by the console's windows and exchanges.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QAbstractButton;
class QDateTime;
class QFont;
class QImage;
class QWidget;

// Appends one time-stamped line "Y_M_D_h_m_s \t - text" (CR LF ended, UTF-8)
// to the file, creating it when missing. 0 on success, -1 when the file could
// be neither created nor opened.
int WriteLogfile(const QString &Filename, const QString &text);

// "Y_M_D_h_m_s" of a moment in plain decimal numbers without leading zeros
// (9:05:00 on 7 March 2014 gives 2014_3_7_9_5_0): the time of a log line and
// the name of a calibration run's photo folder.
std::string timeStampText(const QDateTime &when);
// True when text is exactly such a time stamp of a valid date (years 1 to
// 9999) and time of day.
bool isTimeStampText(const std::string &text);

// fn followed by ext.
std::string AddExtension(const std::string &fn, const std::string &ext);

// 8-bit copy of a text; none for a null or empty text.
std::optional<std::string> SystemStringToCharString(const QString &string);

// Bytes of a string of hexadecimal digit pairs; std::invalid_argument for an
// odd length or a character that is not a hexadecimal digit.
std::vector<uint8_t> hexStringToByteArray(const std::string &hex);

// The looks a button can carry. Nothing else sets button colours.
enum class ButtonLook {
    Plain,       // the platform's button colour and style
    Green,       // active Power/Blank/Freeze, selected screen button
    Highlighted, // medium sea green, flat
    Red,         // red in the platform's style: the network is dead
    Orange,      // orange, flat: switching, or running with a device down
    Yellow,      // yellow, flat: a setting to change before going on
};
void applyButtonLook(QAbstractButton *button, ButtonLook look);

// The console runs on a tablet: its font (the application's, at least 11
// points) and the least height of anything a finger presses or types into.
inline constexpr int kTouchTargetPx = 48;
QFont consoleFont();
// Gives a window (a dialog, a notice) the console's font and makes its
// buttons and text boxes finger-sized. Called once its controls exist.
void applyConsoleLook(QWidget *window);

// The four states of a step button: -1 disabled, 0 plain, 1 green (selected
// option), 2 highlighted (running step). Other states only log a warning.
void updateButton(QAbstractButton *button, int state);

// Keeps a window where it was put: once pinned, a move by the window system
// (a drag by the title bar) is undone in the next turn of the event loop.
// The window calls holdPlace() from its moveEvent.
class WindowPin {
public:
    bool pinned() const { return position_.has_value(); }
    void pin(const QPoint &position) { position_ = position; }
    void holdPlace(QWidget *window);

private:
    std::optional<QPoint> position_;
};
