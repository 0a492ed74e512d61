/*
 * Runs the picture viewer screen: it builds the navigation, folder, zoom, position and slideshow
 * controls in the frame's picture panel, and it handles the Close button that MediaControlScreen
 * places in the shared controls column. enter() and buttonpictureViewerClose_Click() swap the
 * media and picture panels, change which shared buttons are shown, and save and restore
 * model.selectedVC around the visit. Each button runs a task that sends a renderer command or a
 * PicturePlacement through exchange::onDevice and then returns focus to the Media Control button.
 * The slideshow is the frame's timer, whose tick sends NextPicture while holding the model's busy
 * state.
 */
#include "PictureViewerScreen.h"

#include "MediaControlScreen.h"

#include <ArrowPad.h>
#include <RepeatButton.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

// One shift step, in the renderer's picture units, before turbo.
constexpr double kShiftStep = 0.001;

// The turbo factor multiplies each shift step: 1 when off and 10 when on.
constexpr int32_t kTurboOff = 1;
constexpr int32_t kTurboOn = 10;

// Modes 2 and 3 are mono; together with isStereo this covers modes 0 to 3.
bool isMono(int32_t mode)
{
    return mode == 2 || mode == 3;
}

bool isStereo(int32_t mode)
{
    return mode == 0 || mode == 1;
}

QGroupBox *makeGroup(const QString &name, const QString &title, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    group->setObjectName(name);
    // A nested group would otherwise be announced by its outer group's title.
    group->setAccessibleName(title);
    return group;
}

} // namespace

// Only the crop field b is set, to 1 for on or 0 for off; the other fields keep their defaults.
PicturePlacement cropPlacement(bool cropOn)
{
    PicturePlacement p;
    p.mask = PicturePlacementMask::Crop;
    p.b = cropOn ? 1.0f : 0.0f;
    return p;
}

// Only the mask is set; every value field stays at its default.
PicturePlacement resetPlacement()
{
    PicturePlacement p;
    p.mask = PicturePlacementMask::Reset;
    return p;
}

// Each press scales both axes by 1.01 to zoom in or 0.99 to zoom out.
PicturePlacement zoomPlacement(bool zoomIn)
{
    PicturePlacement p;
    p.mask = PicturePlacementMask::Zoom;
    const float factor = zoomIn ? 1.01f : 0.99f;
    p.c = {factor, factor};
    return p;
}

// The offset is turbo * d * 0.001 per axis: with turbo 10 and dx 1, x = 0.01; with turbo 1 and dx
// -1, x = -0.001.
PicturePlacement shiftPlacement(int32_t turbo, float dx, float dy)
{
    PicturePlacement p;
    p.mask = PicturePlacementMask::Position;
    p.c = {0.99f, 0.99f};
    const double x = static_cast<double>(turbo) * static_cast<double>(dx) * kShiftStep;
    const double y = static_cast<double>(turbo) * static_cast<double>(dy) * kShiftStep;
    p.d = {static_cast<float>(x), static_cast<float>(y)};
    return p;
}

// All four value fields are sent every time, in the order a, b, c, d after the command, the mask
// and a 0, whatever the mask selects.
void sendPicturePlacement(panoryx &model, const PicturePlacement &placement)
{
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::PicturePlacement);
    model.send_U4(CALVIEW, placement.mask);
    model.send_U4(CALVIEW, 0);
    model.send_V2F(CALVIEW, placement.a.data());
    model.send_F4(CALVIEW, placement.b);
    model.send_V2F(CALVIEW, placement.c.data());
    model.send_V2F(CALVIEW, placement.d.data());
}

PictureViewerScreen::PictureViewerScreen(panoryx &model, const ConsoleFrame &frame,
                                         MediaControlScreen &mediaControl, QObject *parent)
    : QObject(parent), model_(model), frame_(frame), media_(mediaControl)
{
    setObjectName(QStringLiteral("PictureViewerScreen"));
    buildControls();
    // The timer interval is in milliseconds, so a slidetime of 10 seconds gives 10000.
    frame_.timerpictureViewerDiashow->setInterval(slidetime * 1000);
    connect(frame_.timerpictureViewerDiashow, &QTimer::timeout, this,
            &PictureViewerScreen::timerpictureViewerDiashow_Tick);
    // The Close button belongs to MediaControlScreen's column, but its click is handled here.
    connectSteps(media_.buttonpictureViewerClose, model_.busy, this,
                 [this] { return buttonpictureViewerClose_Click(); });
}

PictureViewerScreen::~PictureViewerScreen() = default;

void PictureViewerScreen::buildControls()
{
    QWidget *panel = frame_.panelPictureViewer;
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(18, 14, 18, 18);
    layout->setSpacing(12);

    labelPictureViewer = new QLabel(QStringLiteral("Picture Viewer"), panel);
    labelPictureViewer->setObjectName(QStringLiteral("labelPictureViewer"));
    QFont title = labelPictureViewer->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setBold(true);
    labelPictureViewer->setFont(title);
    layout->addWidget(labelPictureViewer);

    // Navigation: first, previous, next, last.
    groupBoxpictureViewerNavigation = makeGroup(QStringLiteral("groupBoxpictureViewerNavigation"),
                                                QStringLiteral("Navigation"), panel);
    auto *navigation = new QHBoxLayout(groupBoxpictureViewerNavigation);
    buttonpictureViewerFirst =
        makeScreenButton(QStringLiteral("buttonpictureViewerFirst"), QStringLiteral("|◀"),
                         groupBoxpictureViewerNavigation);
    buttonpictureViewerPrev =
        makeScreenButton(QStringLiteral("buttonpictureViewerPrev"), QStringLiteral("◀"),
                         groupBoxpictureViewerNavigation);
    buttonpictureViewerNext =
        makeScreenButton(QStringLiteral("buttonpictureViewerNext"), QStringLiteral("▶"),
                         groupBoxpictureViewerNavigation);
    buttonpictureViewerLast =
        makeScreenButton(QStringLiteral("buttonpictureViewerLast"), QStringLiteral("▶|"),
                         groupBoxpictureViewerNavigation);
    for (QPushButton *button : {buttonpictureViewerFirst, buttonpictureViewerPrev,
                                buttonpictureViewerNext, buttonpictureViewerLast}) {
        QFont glyph = button->font();
        glyph.setPointSizeF(glyph.pointSizeF() * 1.5);
        button->setFont(glyph);
        button->setMinimumHeight(56);
        navigation->addWidget(button);
    }
    layout->addWidget(groupBoxpictureViewerNavigation);

    // Options: the folder, zoom and crop, position.
    groupBoxpictureViewerOptions =
        makeGroup(QStringLiteral("groupBoxpictureViewerOptions"), QStringLiteral("Options"), panel);
    auto *options = new QGridLayout(groupBoxpictureViewerOptions);
    buttonPictureViewer_2D =
        makeScreenButton(QStringLiteral("buttonPictureViewer_2D"), QStringLiteral("2D Images"),
                         groupBoxpictureViewerOptions);
    buttonPictureViewer_3D =
        makeScreenButton(QStringLiteral("buttonPictureViewer_3D"), QStringLiteral("3D Images"),
                         groupBoxpictureViewerOptions);
    options->addWidget(buttonPictureViewer_2D, 0, 0);
    options->addWidget(buttonPictureViewer_3D, 0, 1);

    groupBoxZoom = makeGroup(QStringLiteral("groupBoxZoom"), QStringLiteral("Zoom"),
                             groupBoxpictureViewerOptions);
    auto *zoom = new QGridLayout(groupBoxZoom);
    buttonZoomPlus =
        new RepeatButton(QStringLiteral("+"), QStringLiteral("buttonZoomPlus"), groupBoxZoom);
    buttonZoomMinus =
        new RepeatButton(QStringLiteral("-"), QStringLiteral("buttonZoomMinus"), groupBoxZoom);
    buttonpictureViewerCrop = makeScreenButton(QStringLiteral("buttonpictureViewerCrop"),
                                               QStringLiteral("Crop"), groupBoxZoom);
    buttonpictureViewerReset = makeScreenButton(QStringLiteral("buttonpictureViewerReset"),
                                                QStringLiteral("Reset"), groupBoxZoom);
    zoom->addWidget(buttonZoomPlus, 0, 0);
    zoom->addWidget(buttonZoomMinus, 0, 1);
    zoom->addWidget(buttonpictureViewerCrop, 1, 0);
    zoom->addWidget(buttonpictureViewerReset, 1, 1);
    options->addWidget(groupBoxZoom, 1, 0);

    groupBoxPosition = makeGroup(QStringLiteral("groupBoxPosition"), QStringLiteral("Position"),
                                 groupBoxpictureViewerOptions);
    auto *position = new QGridLayout(groupBoxPosition);
    auto *pad = new ArrowPad(QStringLiteral("picture"), kTouchTargetPx + 16, groupBoxPosition);
    position->addWidget(pad, 0, 0, Qt::AlignCenter);
    // Each arrow captures its own dx and dy, so all eight arrows share update_pos.
    for (const ArrowPad::Arrow &arrow : pad->arrows()) {
        const float dx = static_cast<float>(arrow.dx);
        const float dy = static_cast<float>(arrow.dy);
        connectSteps(arrow.button, model_.busy, this, [this, dx, dy] { return update_pos(dx, dy); });
    }
    // A dy of 1 is the upward arrow, so the names here follow dx for left and right and dy for up
    // and down.
    buttonPosUpLeft = pad->arrow(-1, 1);
    buttonPosUp = pad->arrow(0, 1);
    buttonPosUpRight = pad->arrow(1, 1);
    buttonPosLeft = pad->arrow(-1, 0);
    buttonPosRight = pad->arrow(1, 0);
    buttonPosDownLeft = pad->arrow(-1, -1);
    buttonPosDown = pad->arrow(0, -1);
    buttonPosDownRight = pad->arrow(1, -1);
    buttonTurbo =
        makeScreenButton(QStringLiteral("buttonTurbo"), QStringLiteral("Turbo"), groupBoxPosition);
    pad->setCenter(buttonTurbo);
    options->addWidget(groupBoxPosition, 1, 1);
    layout->addWidget(groupBoxpictureViewerOptions);

    // Slideshow: the interval and the start/stop button.
    groupBoxSlideShow =
        makeGroup(QStringLiteral("groupBoxSlideShow"), QStringLiteral("Slideshow"), panel);
    auto *slideshow = new QHBoxLayout(groupBoxSlideShow);
    buttonSlideShowText = makeScreenButton(QStringLiteral("buttonSlideShowText"),
                                           QStringLiteral("Interval 10s"), groupBoxSlideShow);
    // A label in the look of the buttons beside it.
    buttonSlideShowText->setAttribute(Qt::WA_TransparentForMouseEvents);
    repeatButtonslidetimeminus = new RepeatButton(
        QStringLiteral("-"), QStringLiteral("repeatButtonslidetimeminus"), groupBoxSlideShow);
    repeatButtonslidetimeplus = new RepeatButton(
        QStringLiteral("+"), QStringLiteral("repeatButtonslidetimeplus"), groupBoxSlideShow);
    buttonpictureViewerSlideshow = makeScreenButton(QStringLiteral("buttonpictureViewerSlideshow"),
                                                    QStringLiteral("Slideshow"), groupBoxSlideShow);
    slideshow->addWidget(buttonSlideShowText, 2);
    slideshow->addWidget(repeatButtonslidetimeminus, 1);
    slideshow->addWidget(repeatButtonslidetimeplus, 1);
    slideshow->addWidget(buttonpictureViewerSlideshow, 2);
    layout->addWidget(groupBoxSlideShow);
    layout->addStretch(1);

    // What the glyphs and the two pairs of "+" and "-" do, for screen
    // readers and automation tools.
    const std::pair<QWidget *, const char *> spokenNames[] = {
        {buttonpictureViewerFirst, "First picture"},
        {buttonpictureViewerPrev, "Previous picture"},
        {buttonpictureViewerNext, "Next picture"},
        {buttonpictureViewerLast, "Last picture"},
        {buttonZoomPlus, "Zoom in"},
        {buttonZoomMinus, "Zoom out"},
        {repeatButtonslidetimeminus, "Shorter slideshow interval"},
        {repeatButtonslidetimeplus, "Longer slideshow interval"},
        {buttonpictureViewerSlideshow, "Start or stop the slideshow"},
    };
    for (const auto &[control, name] : spokenNames)
        control->setAccessibleName(QString::fromLatin1(name));

    // Connects a button to a member handler through a pointer to member; the 2D and 3D buttons
    // share one handler.
    auto wire = [this](QPushButton *button, exchange::Task<void> (PictureViewerScreen::*handler)()) {
        connectSteps(button, model_.busy, this, [this, handler] { return (this->*handler)(); });
    };
    wire(buttonpictureViewerFirst, &PictureViewerScreen::buttonpictureViewerFirst_Click);
    wire(buttonpictureViewerPrev, &PictureViewerScreen::buttonpictureViewerPrev_Click);
    wire(buttonpictureViewerNext, &PictureViewerScreen::buttonpictureViewerNext_Click);
    wire(buttonpictureViewerLast, &PictureViewerScreen::buttonpictureViewerLast_Click);
    wire(buttonPictureViewer_2D, &PictureViewerScreen::buttonPictureViewer_2D_3D_Click);
    wire(buttonPictureViewer_3D, &PictureViewerScreen::buttonPictureViewer_2D_3D_Click);
    wire(buttonZoomPlus, &PictureViewerScreen::buttonZoomPlus_Click);
    wire(buttonZoomMinus, &PictureViewerScreen::buttonZoomMinus_Click);
    wire(buttonpictureViewerCrop, &PictureViewerScreen::buttonpictureViewerCrop_Click);
    wire(buttonpictureViewerReset, &PictureViewerScreen::buttonpictureViewerReset_Click);
    wire(buttonTurbo, &PictureViewerScreen::buttonTurbo_Click);
    wire(repeatButtonslidetimeminus, &PictureViewerScreen::repeatButtonslidetimeminus_Click);
    wire(repeatButtonslidetimeplus, &PictureViewerScreen::repeatButtonslidetimeplus_Click);
    wire(buttonpictureViewerSlideshow, &PictureViewerScreen::buttonpictureViewerSlideshow_Click);
}

bool PictureViewerScreen::isOpen() const
{
    // isHidden reports the panel's own shown or hidden state, whatever its parents' visibility.
    return !frame_.panelPictureViewer->isHidden();
}

void PictureViewerScreen::focusMediaControl()
{
    frame_.buttonMediaControl->setFocus();
}

exchange::Task<void> PictureViewerScreen::sendRenderer(uint32_t command)
{
    panoryx *m = &model_;
    // The command is captured by value, and the job sends it as one word inside its own exchange.
    auto send = [m, command] {
        const ServiceExchange exchange(*m, CALVIEW);
        m->send_U4(CALVIEW, command);
    };
    co_await exchange::onDevice(model_.device, rendererName(model_), send);
    focusMediaControl();
}

exchange::Task<void> PictureViewerScreen::sendPlacement(PicturePlacement placement)
{
    panoryx *m = &model_;
    auto send = [m, placement] { sendPicturePlacement(*m, placement); };
    co_await exchange::onDevice(model_.device, rendererName(model_), send);
    focusMediaControl();
}

// ---------------------------------------------------------------- entering, leaving

exchange::Task<void> PictureViewerScreen::enter()
{
    // Entering swaps the two panels, and in the shared column it hides Edit Preset and shows the
    // three picture-viewer controls.
    frame_.panelMediaControl->setVisible(false);
    frame_.panelPictureViewer->setVisible(true);
    media_.buttonFlipEyes->setEnabled(true);
    media_.buttonPosEx->setVisible(false);
    media_.buttonStereoMode->setVisible(true);
    media_.buttonDynamicMode->setVisible(true);
    media_.buttonpictureViewerClose->setVisible(true);

    // The preset selection is saved for Close to restore; with selectedVC on the picture viewer
    // slot, Flip Eyes stores its swap in the file at once.
    selectedVCbackup = model_.selectedVC;
    model_.selectedVC = kPictureViewerSlot;

    panoryx *m = &model_;
    // The folder and the swap flag are read on the GUI thread and copied into the job.
    const std::string folder =
        model_.pictureViewerIs3D ? model_.pictureViewerPath3D : model_.pictureViewerPath2D;
    const bool swapped = model_.toggleStereo[kPictureViewerSlot] != 0;
    // The job sets the display mode, then the folder, and swaps eyes only when the viewer's slot
    // is flagged.
    auto show = [m, folder, swapped] {
        {
            // The mode and its argument are one command.
            const ServiceExchange exchange(*m, CALVIEW);
            m->send_U4(CALVIEW, CalviewCommand::DisplayMode);
            m->send_U4(CALVIEW, DisplayMode::PictureViewer);
        }
        switchPictureFolder(*m, folder);
        if (swapped)
            switchEyes(*m);
    };
    showFolderChoice();
    applyButtonLook(media_.buttonFlipEyes, swapped ? ButtonLook::Highlighted : ButtonLook::Plain);
    co_await exchange::onDevice(model_.device, rendererName(model_), show);

    const int32_t mode = model_.toggleViewMode[kPictureViewerSlot];
    // A stored mode outside 0 to 3 leaves both flags as they were.
    if (mode >= 0 && mode <= 3) {
        media_.pictureViewerIsStereo = isStereo(mode);
        media_.pictureViewerIsDynamic = mode == 1 || mode == 3;
    }
    applyButtonLook(media_.buttonDynamicMode,
                    media_.pictureViewerIsDynamic ? ButtonLook::Highlighted : ButtonLook::Plain);
    applyButtonLook(media_.buttonStereoMode,
                    media_.pictureViewerIsStereo ? ButtonLook::Highlighted : ButtonLook::Plain);

    // The viewing mode is switched last, after the display mode and folder commands have been
    // sent.
    co_await viewModeSwitch(model_, false);
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerClose_Click()
{
    // The slideshow stops before the screen is left, so no tick fires while the media screen is
    // shown.
    stopSlideshow();
    model_.selectedVC = selectedVCbackup;

    frame_.panelPictureViewer->setVisible(false);
    frame_.panelMediaControl->setVisible(true);
    media_.buttonStereoMode->setVisible(false);
    media_.buttonDynamicMode->setVisible(false);
    media_.buttonpictureViewerClose->setVisible(false);
    media_.buttonPosEx->setVisible(true);

    const int32_t slot = model_.selectedVC;
    // Flip Eyes follows the restored preset; with no valid slot it is disabled and plain.
    if (slot >= 0 && slot < kToggleSlots) {
        applyButtonLook(media_.buttonFlipEyes, model_.toggleStereo[static_cast<size_t>(slot)] == 1
                                                   ? ButtonLook::Highlighted
                                                   : ButtonLook::Plain);
        media_.buttonFlipEyes->setEnabled(true);
    } else {
        media_.buttonFlipEyes->setEnabled(false);
        applyButtonLook(media_.buttonFlipEyes, ButtonLook::Plain);
    }

    // Back to the calibrated view; the preset's viewing mode and eye swap are
    // not sent again.
    panoryx *m = &model_;
    auto calibrated = [m] { SwitchToCalibratedViewMode(*m); };
    co_await exchange::onDevice(model_.device, rendererName(model_), calibrated);
    focusMediaControl();
}

// ---------------------------------------------------------------- folder, 2D / 3D

void switchPictureFolder(panoryx &model, const std::string &path)
{
    // The folder command and its path string are sent inside one exchange.
    const ServiceExchange exchange(model, CALVIEW);
    model.send_U4(CALVIEW, CalviewCommand::PictureFolder);
    model.send_str(CALVIEW, path.c_str());
}

void PictureViewerScreen::showFolderChoice()
{
    const bool threeD = model_.pictureViewerIs3D != 0;
    applyButtonLook(buttonPictureViewer_3D, threeD ? ButtonLook::Highlighted : ButtonLook::Plain);
    applyButtonLook(buttonPictureViewer_2D, threeD ? ButtonLook::Plain : ButtonLook::Highlighted);
}

exchange::Task<void> PictureViewerScreen::buttonPictureViewer_2D_3D_Click()
{
    const int32_t slot = model_.selectedVC;
    const bool validSlot = slot >= 0 && slot < kToggleSlots;
    const int32_t current = model_.current_viewMode;
    // Either button switches to the other folder; 3D pictures need a stereo
    // mode, 2D pictures a mono one. Neither change is stored in the file.
    const bool to3D = model_.pictureViewerIs3D == 0;
    model_.pictureViewerIs3D = to3D ? 1 : 0;
    media_.pictureViewerIsStereo = to3D;
    showFolderChoice();
    applyButtonLook(media_.buttonStereoMode,
                    media_.pictureViewerIsStereo ? ButtonLook::Highlighted : ButtonLook::Plain);
    panoryx *m = &model_;
    const std::string folder = to3D ? model_.pictureViewerPath3D : model_.pictureViewerPath2D;
    auto switchFolder = [m, folder] { switchPictureFolder(*m, folder); };
    co_await exchange::onDevice(model_.device, rendererName(model_), switchFolder);
    // Only a mode of the wrong kind changes, keeping its dynamic part: going to 3D turns 3 into 1,
    // and going to 2D turns 0 into 2.
    if (validSlot && (to3D ? isMono(current) : isStereo(current))) {
        model_.toggleViewMode[static_cast<size_t>(slot)] = to3D ? current - 2 : current + 2;
        co_await viewModeSwitch(model_, true);
    }
    focusMediaControl();
}

// ---------------------------------------------------------------- navigation, slideshow

exchange::Task<void> PictureViewerScreen::buttonpictureViewerFirst_Click()
{
    stopSlideshow();
    // Not a coroutine: the slideshow stops at once and the send task itself is returned.
    return sendRenderer(CalviewCommand::FirstPicture);
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerPrev_Click()
{
    stopSlideshow();
    return sendRenderer(CalviewCommand::PreviousPicture);
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerNext_Click()
{
    stopSlideshow();
    return sendRenderer(CalviewCommand::NextPicture);
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerLast_Click()
{
    stopSlideshow();
    return sendRenderer(CalviewCommand::LastPicture);
}

void PictureViewerScreen::stopSlideshow()
{
    // Stops the timer and resets both the flag and the button look; called by navigation and by
    // Close.
    frame_.timerpictureViewerDiashow->stop();
    Slideshowrunning = false;
    applyButtonLook(buttonpictureViewerSlideshow, ButtonLook::Plain);
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerSlideshow_Click()
{
    if (!Slideshowrunning) {
        applyButtonLook(buttonpictureViewerSlideshow, ButtonLook::Highlighted);
        frame_.timerpictureViewerDiashow->start();
    } else {
        applyButtonLook(buttonpictureViewerSlideshow, ButtonLook::Plain);
        frame_.timerpictureViewerDiashow->stop();
    }
    // The flag is flipped after the timer changes, so it records whether a timer was just started.
    Slideshowrunning = !Slideshowrunning;
    focusMediaControl();
    co_return;
}

// Fires once per interval while the slideshow runs and sends one NextPicture per tick.
void PictureViewerScreen::timerpictureViewerDiashow_Tick()
{
    // A step in the middle of another exchange would come between its command
    // and its reply; the next tick shows the next picture.
    exchange::startHolding(model_.busy, this, sendRenderer(CalviewCommand::NextPicture));
}

void PictureViewerScreen::setSlideTime(int32_t seconds)
{
    // Stays inside kMinSlideTime to kMaxSlideTime, so pressing minus at the minimum leaves the
    // value unchanged.
    slidetime = std::clamp(seconds, kMinSlideTime, kMaxSlideTime);
    // A running timer keeps running with the new interval.
    frame_.timerpictureViewerDiashow->setInterval(slidetime * 1000);
    // The label shows the clamped value, not the requested one.
    buttonSlideShowText->setText(QStringLiteral("Interval %1s").arg(slidetime));
}

exchange::Task<void> PictureViewerScreen::repeatButtonslidetimeminus_Click()
{
    setSlideTime(slidetime - 1);
    focusMediaControl();
    co_return;
}

exchange::Task<void> PictureViewerScreen::repeatButtonslidetimeplus_Click()
{
    setSlideTime(slidetime + 1);
    focusMediaControl();
    co_return;
}

// ---------------------------------------------------------------- zoom, crop, shift

exchange::Task<void> PictureViewerScreen::buttonpictureViewerCrop_Click()
{
    // Each press flips the crop state and sends it as a crop placement.
    isCrop = !isCrop;
    applyButtonLook(buttonpictureViewerCrop, isCrop ? ButtonLook::Highlighted : ButtonLook::Plain);
    return sendPlacement(cropPlacement(isCrop));
}

exchange::Task<void> PictureViewerScreen::buttonpictureViewerReset_Click()
{
    // A reset also turns the crop state and its button look off.
    isCrop = false;
    applyButtonLook(buttonpictureViewerCrop, ButtonLook::Plain);
    return sendPlacement(resetPlacement());
}

exchange::Task<void> PictureViewerScreen::buttonZoomPlus_Click()
{
    // Zooming leaves the crop in the window only: no crop placement is sent.
    isCrop = false;
    applyButtonLook(buttonpictureViewerCrop, ButtonLook::Plain);
    return sendPlacement(zoomPlacement(true));
}

exchange::Task<void> PictureViewerScreen::buttonZoomMinus_Click()
{
    isCrop = false;
    applyButtonLook(buttonpictureViewerCrop, ButtonLook::Plain);
    return sendPlacement(zoomPlacement(false));
}

exchange::Task<void> PictureViewerScreen::update_pos(float dx, float dy)
{
    // Uses the turbo value in effect at the moment of the press.
    return sendPlacement(shiftPlacement(turbo, dx, dy));
}

exchange::Task<void> PictureViewerScreen::buttonTurbo_Click()
{
    // A value of 1 becomes 10, and any other value becomes 1.
    turbo = turbo == kTurboOff ? kTurboOn : kTurboOff;
    applyButtonLook(buttonTurbo, turbo == kTurboOn ? ButtonLook::Highlighted : ButtonLook::Plain);
    focusMediaControl();
    co_return;
}

} // namespace Tessary
