// The three working screens of the main window, built into the places the
// window gives them and linked to each other: media control, the picture
// viewer it opens, and calibration management.
#pragma once

#include "CalibrationScreen.h"
#include "ConsoleFrame.h"
#include "MediaControlScreen.h"
#include "PictureViewerScreen.h"

#include <QObject>

class panoryx;

namespace Tessary {

class ConsoleScreens : public QObject {
    Q_OBJECT
public:
    // Wires the frame's Blank, Freeze, Media Control and Calibration buttons
    // and the slideshow timer. The model is not owned.
    ConsoleScreens(panoryx &model, const ConsoleFrame &frame, QObject *parent = nullptr);
    ~ConsoleScreens() override;

    MediaControlScreen *const mediaControl;
    PictureViewerScreen *const pictureViewer;
    CalibrationScreen *const calibration;
};

} // namespace Tessary
