// The calibration-management screen: the calibrations stored on the pixel
// processor with the default one marked; selecting a line applies it, and
// the operator can make it the default, delete or rename it. The two ways of
// making a new calibration start here: the console's calibration wizard
// (behind the calibration PIN) and the pixel processor's own automatic
// calibration.
#pragma once

#include "ConsoleFrame.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class panoryx;

namespace Tessary {

class MediaControlScreen;
class PictureViewerScreen;

inline constexpr const char *kDefaultCalibrationPrefix = "[Default] ";

// The one-time clean-up of the photo folders that earlier calibration runs
// left in folder. Removes, with all their content, the sub-folders whose whole
// name is the time stamp of a recording (timeStampText: a valid date and
// time) and is not one of keep. Only real sub-folders directly inside
// folder are considered: a symbolic link is never followed or removed, and
// nothing outside folder is touched. A folder that cannot be removed is
// skipped. Returns the names of the folders removed.
std::vector<std::string> removeOldPhotoFolders(const std::filesystem::path &folder,
                                               const std::vector<std::string> &keep);

class CalibrationScreen : public QObject {
    Q_OBJECT
public:
    // Fills frame.panelKalibManager and wires the frame's Calibration button.
    // The model and the two other screens are not owned.
    CalibrationScreen(panoryx &model, const ConsoleFrame &frame, MediaControlScreen &mediaControl,
                      PictureViewerScreen &pictureViewer, QObject *parent = nullptr);
    ~CalibrationScreen() override;

    // Runs the calibration wizard modally. Until one is installed, "New
    // Calibration (Tablet)" does nothing.
    std::function<void()> openCalibrationWizard;
    // Runs the webcam preview of the pixel processor at address modally.
    // Until one is installed, answering Yes to the preview question opens
    // nothing.
    std::function<void(const std::string &address)> openWebcamPreview;

    // ---- controls (objectName = member name) ----
    QLabel *labelavailablecalibs = nullptr;
    QListWidget *listBoxAvailableCalibs = nullptr;
    QPushButton *buttonmakedefault = nullptr;
    QPushButton *buttondeletecalib = nullptr;
    QPushButton *buttonrenameconfig = nullptr;
    QPushButton *buttonNewCalibration = nullptr;
    QPushButton *buttonNewQuickCalib = nullptr;

    // ---- state, with the start values ----
    // Plain names of the listed calibrations, index = list line; none until
    // the screen is first shown.
    std::optional<std::vector<std::optional<std::string>>> calibnames;
    int32_t numCalibs = 0;
    int32_t currentCalibSelectionIndex = -1; // line last applied here
    bool oldCalibDirectoriesWhereRemoved = false;
    // A quick calibration runs on the pixel processor: the names listed when
    // it was started, until a listing shows a new one.
    std::optional<std::vector<std::string>> namesBeforeQuickCalibration_;

    // The selected list line, -1 when none is.
    int selectedLine() const;

public slots:
    exchange::Task<void> buttonCalibrationMangement_Click();
    exchange::Task<void> GetCalibs();
    exchange::Task<void> listBoxAvailableCalibs_SelectedIndexChanged();
    exchange::Task<void> buttonmakedefault_Click();
    exchange::Task<void> buttondeletecalib_Click();
    void buttonrenameconfig_Click();
    void buttonNewCalibration_Click();
    void buttonNewQuickCalib_Click();

private:
    void buildControls();
    // Selects line (none when out of range) without applying it.
    void showSelection(int line);
    const std::optional<std::string> *nameOfLine(int line) const;
    exchange::Task<void> sendNameCommand(uint32_t command, std::string name);
    // The pixel processor's own calibration with its webcam, then the list.
    exchange::Task<void> startQuickCalibration();
    void removeOldPhotoFoldersOnce();

    panoryx &model_;
    ConsoleFrame frame_;
    MediaControlScreen &media_;
    PictureViewerScreen &viewer_;
};

} // namespace Tessary
