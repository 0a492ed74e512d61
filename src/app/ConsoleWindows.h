// What the main window's screens open: the layout editor, the calibration
// wizard and the webcam preview, each modal over the main window. The program
// and the guides' screenshot driver wire the same windows.
#pragma once

class panoryx;

namespace Tessary {

class MainWindow;

void connectConsoleWindows(panoryx &model, MainWindow &window);

} // namespace Tessary
