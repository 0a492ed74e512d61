/*
 * Creates the three screens in the order their constructors need: the viewer takes media control,
 * calibration takes both, and media control is handed the viewer last.
 */
#include "ConsoleScreens.h"

namespace Tessary {

ConsoleScreens::ConsoleScreens(panoryx &model, const ConsoleFrame &frame, QObject *parent)
    : QObject(parent), mediaControl(new MediaControlScreen(model, frame, this)),
      pictureViewer(new PictureViewerScreen(model, frame, *mediaControl, this)),
      calibration(new CalibrationScreen(model, frame, *mediaControl, *pictureViewer, this))
{
    setObjectName(QStringLiteral("ConsoleScreens"));
    mediaControl->setPictureViewer(pictureViewer);
}

ConsoleScreens::~ConsoleScreens() = default;

} // namespace Tessary
