/*
 * Fills the calibration and media-control screens' callbacks with lambdas that open modal windows
 * over the main window. The lambdas capture the model and the window by reference, so both must
 * outlive any call to those callbacks.
 */
#include "ConsoleWindows.h"

#include <CalibrationScreen.h>
#include <ConsoleScreens.h>
#include <MainWindow.h>
#include <MediaControlScreen.h>
#include <NewCalibrationWindow.h>
#include <PasswordWindow.h>
#include <PosExtWindow.h>
#include <WebcamPreviewWindow.h>
#include <panoryx.h>

namespace Tessary {

void connectConsoleWindows(panoryx &model, MainWindow &window)
{
    window.screens->calibration->openWebcamPreview = [&model, &window](const std::string &address) {
        // The ports are narrowed to 16 bits, and exec blocks the callback until the preview is
        // closed.
        WebcamPreviewWindow preview(model.busy, address, static_cast<uint16_t>(model.webcamPort),
                                    static_cast<uint16_t>(model.calview_port), &window);
        preview.exec();
    };
    // Edit Preset opens the layout editor; its Save asks the PIN.
    window.screens->mediaControl->openLayoutEditor = [&model, &window] {
        runLayoutEditor(model, &window, &PasswordWindow::ask);
    };
    window.screens->calibration->openCalibrationWizard = [&model, &window] {
        runCalibrationWizard(model, &window);
    };
}

} // namespace Tessary
