/*
 * Shows the calibrations stored on the device and lets the operator apply, make default, delete or
 * rename one, or start a new one (the tablet wizard behind an optional PIN, or a quick calibration
 * with instructions and an optional webcam preview). Device work runs in lambdas handed to
 * exchange::onDevice, and each coroutine resumes afterwards to update the widgets. calibnames
 * holds the listed names by line, in step with listBoxAvailableCalibs, and
 * currentCalibSelectionIndex holds the line last applied (-1 before any listing). Each button is
 * wired through connectSteps or connectWhenIdle with model_.busy, and after the first non-empty
 * listing the old photo folders are removed once.
 */
#include "CalibrationScreen.h"

#include "MediaControlScreen.h"
#include "PasswordWindow.h"
#include "PictureViewerScreen.h"
#include "RenameWindow.h"

#include <ChangeProgress.h>
#include <DialogService.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <WallMetrics.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <system_error>

namespace Tessary {

namespace {

namespace fs = std::filesystem;

// The camera vendor's software folder lives beside the photo folders.
constexpr const char *kCameraSoftwareFolder = "nikonsdks";

// Shown by buttonNewQuickCalib_Click with Ok and Cancel; anything but Ok ends the quick
// calibration before it starts.
const char *const kQuickCalibrationInstructions =
    "Camera must be connected to Pixelprocesor via USB!!!\n\n"
    "In case of SLR camera:\n"
    "    1. Switch on Camera !\n"
    "    2. Make sure that Camera sees the whole screen !\n"
    "    3. Lens' switch for Autofocus System has to be set to M/A !\n"
    "    4. Autofocus should be switched to AF-C ! \n"
    "    5. Camera should record JPEG images in set resolution !\n"
    "    6. Exposure should be adjusted before !\n"
    "    7. Camera should be set to >>M<< mode !\n\n"
    "In case of USB camera:\n"
    "    1. Switch on Camera !\n"
    "    2. A Preview Window will be shown next.\n"
    "    3. Make sure that Camera sees the whole screen !\n";
// Asked after the instructions: Yes opens the webcam preview, No sends the quick calibration
// command directly.
const char *const kPreviewQuestion = "Show camera preview window (Only for USB Cam)? ";

// The same step count and time go to both the progress notice and the pause, so the panel stays
// disabled while the notice runs.
constexpr int kApplySteps = 100;
constexpr int kApplyTime = 2000;

} // namespace

// Collects the folders to remove first and removes them afterwards, then returns the names that
// were removed without error. If the folder can't be opened, nothing is collected and the result
// is empty. Example: with a camera-software folder, a time-stamped folder named in keep and an
// unlisted time-stamped folder, only the last is removed and returned.
std::vector<std::string> removeOldPhotoFolders(const fs::path &folder,
                                               const std::vector<std::string> &keep)
{
    // Removing while iterating would leave it unspecified whether the iterator still sees the
    // removed entries, so paths are gathered first.
    std::vector<fs::path> doomed;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    // The non-throwing increment: any iteration error ends the loop, and only the folders gathered
    // so far are removed.
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code statusError;
        // The entry itself, not what a link points to: a link is never a
        // real sub-folder and stays, whatever its name.
        const fs::file_status status = it->symlink_status(statusError);
        if (statusError || !fs::is_directory(status))
            continue;
        const std::string name = it->path().filename().string();
        // A photo folder is named by the time stamp of its recording; any
        // other folder is not ours to remove.
        if (name == kCameraSoftwareFolder || !isTimeStampText(name) ||
            std::find(keep.begin(), keep.end(), name) != keep.end())
            continue;
        doomed.push_back(it->path());
    }

    std::vector<std::string> removed;
    for (const fs::path &path : doomed) {
        // Checked again right before: the folder may have been replaced.
        std::error_code statusError;
        if (!fs::is_directory(fs::symlink_status(path, statusError)) || statusError)
            continue;
        // remove_all deletes links inside the folder, never what they point to.
        std::error_code removeError;
        // On an error the folder may be partly removed, but its name is not reported.
        fs::remove_all(path, removeError);
        if (!removeError)
            removed.push_back(path.filename().string());
    }
    return removed;
}

// Builds the controls first, so the widgets the handlers use exist before the management button is
// connected.
CalibrationScreen::CalibrationScreen(panoryx &model, const ConsoleFrame &frame,
                                     MediaControlScreen &mediaControl,
                                     PictureViewerScreen &pictureViewer, QObject *parent)
    : QObject(parent), model_(model), frame_(frame), media_(mediaControl), viewer_(pictureViewer)
{
    setObjectName(QStringLiteral("CalibrationScreen"));
    buildControls();
    connectSteps(frame_.buttonCalibrationMangement, model_.busy, this,
                 [this] { return buttonCalibrationMangement_Click(); });
}

CalibrationScreen::~CalibrationScreen() = default;

void CalibrationScreen::buildControls()
{
    QWidget *panel = frame_.panelKalibManager;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 14, 18, 18);
    layout->setSpacing(12);

    labelavailablecalibs = new QLabel(QStringLiteral("Calibration Management"), panel);
    labelavailablecalibs->setObjectName(QStringLiteral("labelavailablecalibs"));
    QFont title = labelavailablecalibs->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    labelavailablecalibs->setFont(title);
    layout->addWidget(labelavailablecalibs);

    auto *body = new QHBoxLayout;
    body->setSpacing(16);
    listBoxAvailableCalibs = new QListWidget(panel);
    listBoxAvailableCalibs->setObjectName(QStringLiteral("listBoxAvailableCalibs"));
    listBoxAvailableCalibs->setAccessibleName(QStringLiteral("Stored calibrations"));
    listBoxAvailableCalibs->setSelectionMode(QAbstractItemView::SingleSelection);
    QFont listFont = listBoxAvailableCalibs->font();
    listFont.setPointSizeF(listFont.pointSizeF() * 1.2);
    listBoxAvailableCalibs->setFont(listFont);
    listBoxAvailableCalibs->setSpacing(3);
    body->addWidget(listBoxAvailableCalibs, 1);

    auto *actions = new QVBoxLayout;
    actions->setSpacing(10);
    buttonmakedefault = makeScreenButton(QStringLiteral("buttonmakedefault"),
                                         QStringLiteral("Make Default"), panel);
    buttondeletecalib =
        makeScreenButton(QStringLiteral("buttondeletecalib"), QStringLiteral("Delete"), panel);
    buttonrenameconfig =
        makeScreenButton(QStringLiteral("buttonrenameconfig"), QStringLiteral("Rename"), panel);
    buttonNewCalibration = makeScreenButton(QStringLiteral("buttonNewCalibration"),
                                            QStringLiteral("New Calibration (Tablet)"), panel);
    buttonNewQuickCalib = makeScreenButton(QStringLiteral("buttonNewQuickCalib"),
                                           QStringLiteral("New Calibration (VEngine)"), panel);
    for (QPushButton *button : {buttonmakedefault, buttondeletecalib, buttonrenameconfig}) {
        button->setMinimumWidth(220);
        actions->addWidget(button);
    }
    actions->addStretch(1);
    actions->addWidget(buttonNewCalibration);
    actions->addWidget(buttonNewQuickCalib);
    body->addLayout(actions);
    layout->addLayout(body, 1);

    // Delete is enabled only by the selection handler, and only for a line that is not the
    // default.
    buttondeletecalib->setEnabled(false);

    // The operator's selection applies the line; a selection made by the
    // listing itself is handled inside the listing (GetCalibs).
    connect(listBoxAvailableCalibs, &QListWidget::itemSelectionChanged, this, [this] {
        // When startHolding reports false, the list goes back to the line already applied, with
        // signals blocked so this does not re-enter.
        if (!exchange::startHolding(model_.busy, this,
                                    listBoxAvailableCalibs_SelectedIndexChanged()))
            showSelection(currentCalibSelectionIndex);
    });
    connectSteps(buttonmakedefault, model_.busy, this, [this] { return buttonmakedefault_Click(); });
    connectSteps(buttondeletecalib, model_.busy, this, [this] { return buttondeletecalib_Click(); });
    // These open modal windows (the rename dialog, the PIN and the wizard,
    // the instructions and the webcam preview) and list again afterwards.
    connectWhenIdle(buttonrenameconfig, model_.busy, this, [this] { buttonrenameconfig_Click(); });
    connectWhenIdle(buttonNewCalibration, model_.busy, this,
                    [this] { buttonNewCalibration_Click(); });
    connectWhenIdle(buttonNewQuickCalib, model_.busy, this,
                    [this] { buttonNewQuickCalib_Click(); });
}

// Signals are blocked so that a selection made in code never runs the apply handler; a line out of
// range, such as -1, clears the selection instead.
void CalibrationScreen::showSelection(int line)
{
    const QSignalBlocker quiet(listBoxAvailableCalibs);
    if (line >= 0 && line < listBoxAvailableCalibs->count())
        listBoxAvailableCalibs->setCurrentRow(line);
    else
        listBoxAvailableCalibs->clearSelection();
}

// The list allows one selection, so the first selected item is the selected line; -1 when nothing
// is selected.
int CalibrationScreen::selectedLine() const
{
    const QList<QListWidgetItem *> selected = listBoxAvailableCalibs->selectedItems();
    if (selected.isEmpty())
        return -1;
    return listBoxAvailableCalibs->row(selected.front());
}

// Returns nullptr when there is no name list, the line is out of range, or the slot is empty. The
// pointer aims into calibnames, which GetCalibs refills, so callers copy the name before any
// co_await.
const std::optional<std::string> *CalibrationScreen::nameOfLine(int line) const
{
    if (!calibnames || line < 0 || static_cast<size_t>(line) >= calibnames->size())
        return nullptr;
    const std::optional<std::string> &name = (*calibnames)[static_cast<size_t>(line)];
    return name ? &name : nullptr;
}

// name is taken by value and copied into the lambda, so it stays valid while the lambda runs on
// the device.
exchange::Task<void> CalibrationScreen::sendNameCommand(uint32_t command, std::string name)
{
    panoryx *m = &model_;
    auto send = [m, command, name] {
        SwitchToCalibratedViewMode(*m);
        const ServiceExchange exchange(*m, CALVIEW);
        m->send_U4(CALVIEW, command);
        m->send_str(CALVIEW, name.c_str());
    };
    co_await exchange::onDevice(model_.device, rendererName(model_), send);
}

// ---------------------------------------------------------------- screen, listing

exchange::Task<void> CalibrationScreen::buttonCalibrationMangement_Click()
{
    // With the pixel processor not alive, the click does nothing and the panels stay as they were.
    if (!model_.PP_alive)
        co_return;
    co_await media_.unFreezeSteps();
    if (viewer_.isOpen())
        co_await viewer_.buttonpictureViewerClose_Click();

    frame_.panelStartScreen->setVisible(false);
    frame_.panelMediaControl->setVisible(false);
    frame_.groupBoxControls->setVisible(false);
    frame_.panelBackground->setVisible(true);
    frame_.panelKalibManager->setVisible(true);
    applyButtonLook(frame_.buttonMediaControl, ButtonLook::Plain);
    applyButtonLook(frame_.buttonCalibrationMangement, ButtonLook::Green);

    // Later visits show the list as it is, unless there is none to show (a
    // listing that failed, or none stored yet) or a quick calibration's
    // result is still to come: then they ask again.
    if (!calibnames || listBoxAvailableCalibs->count() == 0 || namesBeforeQuickCalibration_) {
        // A first visit creates the name list with one empty slot before the first listing.
        if (!calibnames)
            calibnames.emplace(1);
        co_await GetCalibs();
    }
}

namespace {

// Carries the listing back from the device lambda; names stays empty when the default's name could
// not be read.
struct Listing {
    std::optional<std::string> defaultName;
    std::optional<std::vector<std::string>> names;
};

} // namespace

// Asks the device for the default and the names, rebuilds the list and calibnames, selects the
// default line, sets the button states, decides whether a pending quick calibration has produced
// its result and, once, removes old photo folders.
exchange::Task<void> CalibrationScreen::GetCalibs()
{
    panoryx *m = &model_;
    auto list = [m] {
        Listing listing;
        SwitchToCalibratedViewMode(*m);
        // Without the default's name no line could be marked as the default,
        // and Delete would be offered for it: the listing fails as a whole.
        listing.defaultName = askDefaultCalibration(*m);
        if (listing.defaultName)
            listing.names = listCalibrations(*m);
        return listing;
    };
    const Listing listing = co_await exchange::onDevice(model_.device, rendererName(model_), list);
    const std::optional<std::string> &defaultName = listing.defaultName;

    {
        const QSignalBlocker quiet(listBoxAvailableCalibs);
        listBoxAvailableCalibs->clear();
    }
    if (!calibnames)
        calibnames.emplace();
    // The slots are emptied but their count is kept. Example: five names before and three now
    // leaves slots 3 and 4 empty, so nameOfLine returns nullptr for them.
    std::fill(calibnames->begin(), calibnames->end(), std::nullopt);
    numCalibs = 0;
    int defaultLine = -1;

    // A failed listing shows nothing rather than a part of the list.
    for (const std::string &name : listing.names.value_or(std::vector<std::string>())) {
        ++numCalibs;
        // The name list grows one slot at a time when a listing has more names than slots.
        if (calibnames->size() < static_cast<size_t>(numCalibs))
            calibnames->resize(static_cast<size_t>(numCalibs));
        (*calibnames)[static_cast<size_t>(numCalibs - 1)] = name;
        QString shown = QString::fromLocal8Bit(name.c_str());
        if (defaultName && name == *defaultName) {
            shown = QString::fromLatin1(kDefaultCalibrationPrefix) + shown;
            defaultLine = numCalibs - 1;
        }
        listBoxAvailableCalibs->addItem(shown);
    }

    // The first listing selects the default without applying it (nothing
    // applied yet); a later one applies it unless it is the line applied.
    if (defaultLine >= 0) {
        showSelection(defaultLine);
        co_await listBoxAvailableCalibs_SelectedIndexChanged();
        if (currentCalibSelectionIndex == -1)
            currentCalibSelectionIndex = defaultLine;
    }

    // An empty list disables all three line actions; otherwise only Rename is enabled here, while
    // Delete and Make Default are left to the selection handler.
    if (listBoxAvailableCalibs->count() == 0) {
        buttondeletecalib->setEnabled(false);
        buttonmakedefault->setEnabled(false);
        buttonrenameconfig->setEnabled(false);
    } else {
        buttonrenameconfig->setEnabled(true);
    }

    // The result has arrived once any listed name is missing from the snapshot taken before the
    // quick calibration. Example: before {A, B} and now {A, B, C}: the snapshot is dropped and
    // later visits stop listing again.
    if (namesBeforeQuickCalibration_ && listing.names) {
        const std::vector<std::string> &before = *namesBeforeQuickCalibration_;
        const bool newName = std::any_of(
            listing.names->begin(), listing.names->end(), [&before](const std::string &name) {
                return std::find(before.begin(), before.end(), name) == before.end();
            });
        if (newName)
            namesBeforeQuickCalibration_.reset();
    }

    // Skipped while no name is listed, so an empty or failed listing never runs the removal with
    // an empty keep-list.
    if (!oldCalibDirectoriesWhereRemoved && numCalibs > 0)
        removeOldPhotoFoldersOnce();
}

// Keeps every folder named by a listed calibration; the flag is set even if some removals failed,
// so no retry follows.
void CalibrationScreen::removeOldPhotoFoldersOnce()
{
    std::vector<std::string> listed;
    for (const std::optional<std::string> &name : *calibnames)
        if (name)
            listed.push_back(*name);
    const std::vector<std::string> removed =
        removeOldPhotoFolders(fs::path(model_.currentDirectory), listed);
    for (const std::string &name : removed)
        crInfo("removed the photo folder '%s' of an earlier calibration run", name.c_str());
    oldCalibDirectoriesWhereRemoved = true;
}

// Sets the button states for the selected line, then sends ActivateCalibration for its name unless
// nothing has been applied yet or the line is already the applied one.
exchange::Task<void> CalibrationScreen::listBoxAvailableCalibs_SelectedIndexChanged()
{
    const int line = selectedLine();
    if (line < 0)
        co_return;
    // The default can be neither deleted nor made default again.
    const bool isDefault =
        listBoxAvailableCalibs->item(line)->text().contains(QStringLiteral("[Default]"));
    buttondeletecalib->setEnabled(!isDefault);
    buttonmakedefault->setEnabled(!isDefault);

    if (currentCalibSelectionIndex == -1 || currentCalibSelectionIndex == line)
        co_return;

    // The panel stays disabled from here until the apply and its progress pause end, so no other
    // action starts meanwhile.
    frame_.panelKalibManager->setEnabled(false);
    currentCalibSelectionIndex = line;
    panoryx *m = &model_;
    const std::optional<std::string> *name = nameOfLine(line);
    // Copied now, since calibnames can change while the coroutine waits.
    std::optional<std::string> toApply = name ? **name : std::optional<std::string>();
    auto apply = [m, toApply] {
        SwitchToCalibratedViewMode(*m);
        // For an empty slot only the view mode is switched and nothing is applied.
        if (!toApply)
            return;
        const ServiceExchange exchange(*m, CALVIEW);
        m->send_U4(CALVIEW, CalviewCommand::ActivateCalibration);
        m->send_str(CALVIEW, toApply->c_str());
    };
    co_await exchange::onDevice(model_.device, rendererName(model_), apply);
    if (toApply) {
        // Records the applied name in the wall metrics before showing the progress notice.
        metrics::WallMetrics::console().setAppliedCalibration(*toApply);
        auto notice = openChangeProgress(QStringLiteral("Applying calibration..."));
        notice->StepProgressOverTime(kApplySteps, kApplyTime);
        co_await exchange::pause(progressOverTimeMs(kApplySteps, kApplyTime));
    }
    frame_.panelKalibManager->setEnabled(true);
}

// ---------------------------------------------------------------- actions on a line

exchange::Task<void> CalibrationScreen::buttonmakedefault_Click()
{
    const std::optional<std::string> *name = nameOfLine(selectedLine());
    if (!name)
        co_return;
    // Copied before the command, since GetCalibs refills calibnames afterwards.
    const std::string chosen = **name;
    co_await sendNameCommand(CalviewCommand::SetDefaultCalibration, chosen);
    co_await GetCalibs();
}

exchange::Task<void> CalibrationScreen::buttondeletecalib_Click()
{
    const std::optional<std::string> *name = nameOfLine(selectedLine());
    if (!name)
        co_return;
    // Copied for the same reason as in Make Default; the list is read again after the delete.
    const std::string chosen = **name;
    co_await sendNameCommand(CalviewCommand::DeleteCalibration, chosen);
    co_await GetCalibs();
}

void CalibrationScreen::buttonrenameconfig_Click()
{
    const int line = selectedLine();
    if (line < 0)
        return;
    const std::optional<std::string> *name = nameOfLine(line);
    // An empty slot opens the dialog with an empty name.
    const QString current = name ? QString::fromLocal8Bit((*name)->c_str()) : QString();
    {
        // The dialog sends the rename itself with the given command; it is scoped so it is gone
        // before the list is read again, whatever its result.
        RenameWindow dialog(model_, current, CalviewCommand::RenameCalibration, frame_.window);
        dialog.exec();
    }
    exchange::startHolding(model_.busy, this, GetCalibs());
}

// ---------------------------------------------------------------- new calibrations

void CalibrationScreen::buttonNewCalibration_Click()
{
    // Without a wizard callback the button does nothing.
    if (!openCalibrationWizard)
        return;
    // The PIN is asked only when one is set; a state of zero or less ends the click without
    // opening the wizard.
    if (model_.CalibPIN != kNoPin) {
        int16_t state = 0;
        {
            PasswordWindow pin(QString::fromStdString(model_.CalibPIN), frame_.window);
            pin.exec();
            state = pin.getstate();
        }
        if (state <= 0)
            return;
    }
    openCalibrationWizard();
    // The wizard may have stored a new calibration.
    exchange::startHolding(model_.busy, this, GetCalibs());
}

void CalibrationScreen::buttonNewQuickCalib_Click()
{
    if (showDialog(QString::fromLatin1(kQuickCalibrationInstructions),
                   QStringLiteral("Instructions"), DialogButtons::OkCancel,
                   DialogIcon::Information) != DialogResult::Ok)
        return;
    if (showDialog(QString::fromLatin1(kPreviewQuestion), QStringLiteral("Notice"),
                   DialogButtons::YesNo, DialogIcon::Question) == DialogResult::Yes) {
        // The preview starts the automatic calibration itself.
        if (openWebcamPreview)
            openWebcamPreview(model_.CVIP);
        // The list is read again right after the preview window returns.
        exchange::startHolding(model_.busy, this, GetCalibs());
    } else {
        exchange::startHolding(model_.busy, this, startQuickCalibration());
    }
}

} // namespace Tessary

namespace Tessary {

// Snapshots the listed names, sends QuickCalibration, then lists once; while the snapshot exists
// every visit lists again until a new name appears.
exchange::Task<void> CalibrationScreen::startQuickCalibration()
{
    // The pixel processor makes the result after a while: the screen lists
    // again at every visit until it shows up.
    std::vector<std::string> before;
    if (calibnames)
        for (const std::optional<std::string> &name : *calibnames)
            if (name)
                before.push_back(*name);
    namesBeforeQuickCalibration_ = std::move(before);
    panoryx *m = &model_;
    auto start = [m] { m->send_U4(CALVIEW, CalviewCommand::QuickCalibration); };
    co_await exchange::onDevice(model_.device, rendererName(model_), start);
    // This listing may come before the result exists; the snapshot then stays and later visits
    // keep listing.
    co_await GetCalibs();
}

} // namespace Tessary
