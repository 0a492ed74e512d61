// What the screens of the main window share with it: the left-column buttons,
// the start screen, and the background panel with one place per screen.
//
// The main window builds these controls and hands them to the screens; each
// screen fills its own place with its controls and wires them up.
#pragma once

#include <QString>

#include <Exchange.h>

#include <functional>

class BusyState;
class QAbstractButton;
class QGroupBox;
class QObject;
class QPushButton;
class QTimer;
class QWidget;

namespace Tessary {

struct ConsoleFrame {
    QWidget *window = nullptr; // parent of the modal dialogs the screens open
    QPushButton *buttonPower = nullptr;
    QPushButton *buttonBlank = nullptr;
    QPushButton *buttonFreeze = nullptr;
    QPushButton *buttonMediaControl = nullptr;
    QPushButton *buttonCalibrationMangement = nullptr;
    QWidget *panelStartScreen = nullptr;
    QWidget *panelBackground = nullptr;
    QWidget *panelMediaControl = nullptr;  // the media-control screen's place
    QGroupBox *groupBoxControls = nullptr; // beside it, shared with the picture viewer
    QWidget *panelKalibManager = nullptr;  // the calibration-management screen's place
    QWidget *panelPictureViewer = nullptr; // the picture viewer's place
    QTimer *timerpictureViewerDiashow = nullptr;
};

// A push button of the screens: objectName, text, the plain look, and no
// keyboard focus of its own (the handlers hand the focus to Media Control).
QPushButton *makeScreenButton(const QString &name, const QString &text, QWidget *parent);

// A click that opens a modal window: dropped while an exchange runs; the
// window's own actions take the busy state themselves.
// Clicks on button start the exchange make() returns, holding busy until it
// ends (exchange::startHolding); a click while another exchange runs starts
// nothing.
void connectSteps(QAbstractButton *button, BusyState &busy, QObject *context,
                  std::function<exchange::Task<void>()> make);
void connectWhenIdle(QAbstractButton *button, const BusyState &busy, QObject *context,
                     std::function<void()> action);

} // namespace Tessary
