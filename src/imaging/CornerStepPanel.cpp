/*
 * Runs the screen-corner step: showing the panel enters the step, and hiding it leaves the step.
 * On entry the panel picks the photo of the lit screen, either from the photo folder or from the
 * manual set it copies there, and decodes it. It then either keeps four usable corners or clears
 * them and defers automatic detection to a one-shot timer. Detection turns the photo grey, finds a
 * contour and derives four corners, while clicks, arrow buttons, Delete and Clear edit the same
 * WallCornerSet. CornerPictureBox reads the panel's photo, scale factors and corners to paint the
 * markers, and sends left clicks back to the panel.
 */
#include "CornerStepPanel.h"

#include "GrayConversion.h"

#include <DialogService.h>
#include <PhotoFile.h>
#include <ServiceCommands.h>
#include <StepTimes.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>
#include <stdexcept>

using Snakes::ImageHandling::ConvertColorBitmapToGrayscaleBitmap;
using Snakes::ImageHandling::CornersFromContour;
using Snakes::ImageHandling::FindScreenContour;
using Snakes::ImageHandling::PhotoPixelOfClick;
using Snakes::ImageHandling::Point;
using Snakes::ImageHandling::WallContour;

namespace Tessary {

namespace {

// Shown after a corner is deleted or all corners are cleared.
const QString kStartOrClick =
    QStringLiteral("Start automatic detection or click the wall corners in the image.");

// Shown when clicks reach four usable corners, and by RefreshCornerList when a usable set replaces
// the quarter warning.
const QString kCheckClickedCorners =
    QStringLiteral("Please check the wall corners and proceed if they are OK.");
// Shown by RefreshCornerList whenever four corners leave a quarter of the photo empty.
const QString kOneCornerPerQuadrant =
    QStringLiteral("Each quarter of the photo needs one corner: please move the corners to the "
                   "four corners of the screen.");

// The number is what is still missing, for example 4 - 1 = 3 after the first click.
QString ClickMoreCorners(int missing)
{
    return QStringLiteral("Please Click %1 additional corners!!!").arg(missing);
}

// Finger-sized buttons: the console runs on a tablet.
constexpr int kTouchHeight = 48;

// The scaled view draws from a copy of the photo of at most this width, made
// once, so that resizing the box never rescales the full-size photo.
constexpr int kPreviewWidth = 2048;

// Every button of the panel gets its object name and touch height here; the parent widget owns it.
QPushButton *MakeButton(const QString &name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setMinimumHeight(kTouchHeight);
    return button;
}

} // namespace

// ---------------------------------------------------------------------------
// The picture box
// ---------------------------------------------------------------------------

CornerPictureBox::CornerPictureBox(CornerStepPanel &panel, QWidget *parent)
    : QWidget(parent), panel_(panel)
{
    // paintEvent fills every exposed pixel itself, first with the window colour and then with the
    // image, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Box coordinates equal image coordinates in both views, which is why the exposed rectangle serves
// as both source and target. In the full view the box has the photo's size, and in the scaled view
// the scaled copy has the box's size.
void CornerPictureBox::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    const QRect exposed = event->rect();
    const QImage &image = panel_.showFullCornerImage ? panel_.scaledPhoto() : panel_.photo();
    // The fill covers the parts the image does not reach, and the whole area when there is no
    // image.
    painter.fillRect(exposed, palette().window());
    if (!image.isNull())
        painter.drawImage(exposed.topLeft(), image, exposed);

    // The markers: an X per valid corner, blue for the selected list entry.
    const int arm = panel_.MarkerArm();
    // currentRow is -1 when nothing is selected, and then every marker is red.
    const int selected = panel_.listBoxWallCorners->currentRow();
    for (int i = 0; i < panel_.numValidWallCorners(); ++i) {
        const QPointF c = panel_.MarkerPosition(i);
        // The X's bounding square is widened by 2 px on each side for the pen (at most 3 px wide).
        // With arm 20 that is a 44 by 44 square around the centre, and markers outside the exposed
        // area are skipped.
        const QRectF reach(c.x() - arm - 2, c.y() - arm - 2, 2 * arm + 4, 2 * arm + 4);
        if (!reach.intersects(exposed))
            continue;
        painter.setPen(QPen(i == selected ? Qt::blue : Qt::red, panel_.MarkerPenWidth()));
        // The two diagonals through the centre form the X, each reaching arm pixels along both
        // axes.
        painter.drawLine(QPointF(c.x() - arm, c.y() - arm), QPointF(c.x() + arm, c.y() + arm));
        painter.drawLine(QPointF(c.x() + arm, c.y() - arm), QPointF(c.x() - arm, c.y() + arm));
    }
}

// The position is in box coordinates; the panel turns it into a photo pixel with
// PhotoPixelOfClick.
void CornerPictureBox::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(event->position().toPoint());
    QWidget::mousePressEvent(event);
}

// Only the scaled view follows the box size; in the full view the box keeps the photo's size.
void CornerPictureBox::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (panel_.showFullCornerImage)
        panel_.ApplyScaledView();
}

// ---------------------------------------------------------------------------
// The panel
// ---------------------------------------------------------------------------

CornerStepPanel::CornerStepPanel(CornerStepHost &host, QWidget *parent)
    : QWidget(parent), host_(host)
{
    setObjectName(QStringLiteral("panelCornerDetection"));
    auto *layout = new QHBoxLayout(this);

    // Not widget-resizable, so in the full view the box keeps the photo's size and the scroll bars
    // pan it. The scaled view switches this on.
    panelPictureBox = new QScrollArea(this);
    panelPictureBox->setObjectName(QStringLiteral("panelPictureBox"));
    panelPictureBox->setAccessibleName(QStringLiteral("Corner photo"));
    panelPictureBox->setWidgetResizable(false);
    panelPictureBox->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    pictureBoxWallCorners = new CornerPictureBox(*this);
    pictureBoxWallCorners->setObjectName(QStringLiteral("pictureBoxWallCorners"));
    pictureBoxWallCorners->setAccessibleName(
        QStringLiteral("Photo of the lit screen: click the screen's corners"));
    // The box stays empty until ShowPhoto or ApplyScaledView sizes it.
    pictureBoxWallCorners->resize(0, 0);
    panelPictureBox->setWidget(pictureBoxWallCorners);
    layout->addWidget(panelPictureBox, 1);

    auto *side = new QVBoxLayout;
    layout->addLayout(side);

    listBoxWallCorners = new QListWidget(this);
    listBoxWallCorners->setObjectName(QStringLiteral("listBoxWallCorners"));
    listBoxWallCorners->setAccessibleName(QStringLiteral("Wall corners"));
    listBoxWallCorners->setFixedWidth(260);
    // Room for the four corner entries.
    listBoxWallCorners->setMinimumHeight(4 * 40);
    listBoxWallCorners->setSpacing(4);
    side->addWidget(listBoxWallCorners);

    textBoxaswpectratio = new QLineEdit(this);
    textBoxaswpectratio->setObjectName(QStringLiteral("textBoxaswpectratio"));
    textBoxaswpectratio->setAccessibleName(QStringLiteral("Screen aspect"));
    // Filled only from corners.AspectText, or "--" after Clear.
    textBoxaswpectratio->setReadOnly(true);
    textBoxaswpectratio->setFixedWidth(260);
    side->addWidget(textBoxaswpectratio);

    progressBarWallCornerDetectionStatus = new QProgressBar(this);
    progressBarWallCornerDetectionStatus->setObjectName(
        QStringLiteral("progressBarWallCornerDetectionStatus"));
    progressBarWallCornerDetectionStatus->setAccessibleName(
        QStringLiteral("Corner detection progress"));
    // AdvanceProgress adds 33 per detection stage on this 0 to 100 scale.
    progressBarWallCornerDetectionStatus->setRange(0, 100);
    progressBarWallCornerDetectionStatus->setValue(0);
    progressBarWallCornerDetectionStatus->setFixedWidth(260);
    side->addWidget(progressBarWallCornerDetectionStatus);

    groupBoxCornerAdjustment = new QGroupBox(QStringLiteral("Corner Adjustment"), this);
    groupBoxCornerAdjustment->setObjectName(QStringLiteral("groupBoxCornerAdjustment"));
    groupBoxCornerAdjustment->setFixedWidth(260);
    auto *grid = new QGridLayout(groupBoxCornerAdjustment);
    buttonStartFindWallCorners =
        MakeButton(QStringLiteral("buttonStartFindWallCorners"),
                   QStringLiteral("Screen Corner  Autodetection"), groupBoxCornerAdjustment);
    grid->addWidget(buttonStartFindWallCorners, 0, 0, 1, 3);

    // Each row of the table names the member to fill, the button's grid cell and the one-pixel
    // step it applies to the selected corner.
    struct Arrow {
        QPushButton **button;
        const char *name;
        const char *glyph;
        const char *accessible;
        int row, column, dx, dy;
    };
    const Arrow arrows[] = {
        {&buttonWallCorner_Up, "buttonWallCorner_Up", "↑", "Move corner up", 1, 1, 0, -1},
        {&buttonWallCorner_Left, "buttonWallCorner_Left", "←", "Move corner left", 2, 0, -1, 0},
        {&buttonWallCorner_Right, "buttonWallCorner_Right", "→", "Move corner right", 2, 2, 1, 0},
        {&buttonWallCorner_Down, "buttonWallCorner_Down", "↓", "Move corner down", 3, 1, 0, 1},
    };
    for (const Arrow &arrow : arrows) {
        QPushButton *button = MakeButton(QString::fromLatin1(arrow.name),
                                         QString::fromUtf8(arrow.glyph), groupBoxCornerAdjustment);
        button->setAccessibleName(QString::fromLatin1(arrow.accessible));
        button->setToolTip(QString::fromLatin1(arrow.accessible));
        QFont glyph = button->font();
        // The arrow glyph is drawn at 1.5 times the button's font size.
        glyph.setPointSizeF(glyph.pointSizeF() * 1.5);
        button->setFont(glyph);
        grid->addWidget(button, arrow.row, arrow.column);
        // The lambda copies the step by value, so each button keeps its own dx and dy.
        const int dx = arrow.dx, dy = arrow.dy;
        connect(button, &QPushButton::clicked, this,
                [this, dx, dy] { MoveSelectedCorner(dx, dy); });
        *arrow.button = button;
    }
    buttonRemoveCorner = MakeButton(QStringLiteral("buttonRemoveCorner"), QStringLiteral("Delete"),
                                    groupBoxCornerAdjustment);
    buttonClearCorner = MakeButton(QStringLiteral("buttonClearCorner"), QStringLiteral("Clear"),
                                   groupBoxCornerAdjustment);
    buttonShowFullImageCorner =
        MakeButton(QStringLiteral("buttonShowFullImageCorner"), QStringLiteral("Show Full Image"),
                   groupBoxCornerAdjustment);
    grid->addWidget(buttonRemoveCorner, 4, 0, 1, 3);
    grid->addWidget(buttonClearCorner, 5, 0, 1, 3);
    grid->addWidget(buttonShowFullImageCorner, 6, 0, 1, 3);
    side->addWidget(groupBoxCornerAdjustment);
    side->addStretch(1);

    // Both timers act once per start, because each tick handler stops its timer first. EnterStep
    // starts them, so the work runs from the event loop after the panel has been shown.
    timerWallCornersAutodetect = new QTimer(this);
    timerWallCornersAutodetect->setObjectName(QStringLiteral("timerWallCornersAutodetect"));
    timerWallCornersAutodetect->setInterval(100);
    timerRefreshWallCorners = new QTimer(this);
    timerRefreshWallCorners->setObjectName(QStringLiteral("timerRefreshWallCorners"));
    timerRefreshWallCorners->setInterval(100);

    connect(buttonStartFindWallCorners, &QPushButton::clicked, this,
            &CornerStepPanel::buttonStartFindWallCorners_Click);
    connect(buttonRemoveCorner, &QPushButton::clicked, this,
            &CornerStepPanel::buttonRemoveCorner_Click);
    connect(buttonClearCorner, &QPushButton::clicked, this,
            &CornerStepPanel::buttonClearCorner_Click);
    connect(buttonShowFullImageCorner, &QPushButton::clicked, this,
            &CornerStepPanel::buttonShowFullImageCorner_Click);
    connect(listBoxWallCorners, &QListWidget::currentRowChanged, this,
            &CornerStepPanel::listBoxWallCorners_SelectedIndexChanged);
    connect(pictureBoxWallCorners, &CornerPictureBox::clicked, this,
            &CornerStepPanel::pictureBoxWallCorners_Click);
    connect(timerWallCornersAutodetect, &QTimer::timeout, this,
            &CornerStepPanel::timerWallCornersAutodetect_Tick);
    connect(timerRefreshWallCorners, &QTimer::timeout, this,
            &CornerStepPanel::timerRefreshWallCorners_Tick);

    // Nothing to edit before there is a photo and a corner.
    SetEditingButtonsEnabled(false);
    // The step starts when the host shows the panel.
    QWidget::setVisible(false);
}

// The child widgets and timers belong to the panel through Qt parenting, and the scroll area takes
// the picture box as its widget.
CornerStepPanel::~CornerStepPanel() = default;

// wasShown is read before the base call, so only real transitions enter or leave the step. A
// second show, or a hide of a hidden panel, does nothing.
void CornerStepPanel::setVisible(bool visible)
{
    const bool wasShown = !isHidden();
    QWidget::setVisible(visible);
    if (visible && !wasShown)
        EnterStep();
    else if (!visible && wasShown)
        LeaveStep();
}

// A photo pixel times the view scale. For example, a 4000-pixel-wide photo in a 1000-pixel box
// gives scalex 0.25, so X 2000 is drawn at 500. corner must be below 4, the size of the corner
// array.
QPointF CornerStepPanel::MarkerPosition(int corner) const
{
    const Point &p = corners.wallCorners[size_t(corner)];
    return QPointF(p.X * scalex, p.Y * scaley);
}

// All seven editing buttons, including the view switch, but not the detection button.
void CornerStepPanel::SetEditingButtonsEnabled(bool enabled)
{
    for (QPushButton *button :
         {buttonWallCorner_Down, buttonWallCorner_Up, buttonWallCorner_Left, buttonWallCorner_Right,
          buttonShowFullImageCorner, buttonRemoveCorner, buttonClearCorner})
        button->setEnabled(enabled);
}

// The same set without the view switch, so after Clear the view can still be changed.
void CornerStepPanel::SetCornerButtonsEnabled(bool enabled)
{
    for (QPushButton *button : {buttonWallCorner_Down, buttonWallCorner_Up, buttonWallCorner_Left,
                                buttonWallCorner_Right, buttonRemoveCorner, buttonClearCorner})
        button->setEnabled(enabled);
}

// Used by the view switch: the scaled view disables detection and every corner edit, and leaves
// only the switch itself enabled.
void CornerStepPanel::SetZoomSensitiveButtonsEnabled(bool enabled)
{
    for (QPushButton *button :
         {buttonClearCorner, buttonStartFindWallCorners, buttonRemoveCorner, buttonWallCorner_Down,
          buttonWallCorner_Left, buttonWallCorner_Right, buttonWallCorner_Up})
        button->setEnabled(enabled);
}

// ---------------------------------------------------------------------------
// Entering and leaving
// ---------------------------------------------------------------------------

void CornerStepPanel::EnterStep()
{
    // Lets LeaveStep ignore hides that no entry preceded.
    entered_ = true;
    host_.setNextStepText(QStringLiteral("Next Step"));
    // Corners kept from an earlier visit let the step be left at once.
    if (AllCornersAreDetected) {
        host_.setNextStepEnabled(true);
        SetEditingButtonsEnabled(true);
    } else {
        host_.setNextStepEnabled(false);
    }

    host_.switchToCalibratedView();

    // ChoosePhoto fails only when a manual photo could not be copied, and it has already told the
    // user.
    if (!ChoosePhoto()) {
        host_.returnToImageRecording();
        return;
    }
    if (yellowWallPicture)
        ShowPhoto();
    // A photo that exists but did not decode is reported here. A missing file falls through to the
    // "take all calibration images" dialog below.
    if (yellowWallPicture && photo_.isNull() && QFileInfo::exists(*yellowWallPicture)) {
        // A photo that is there but cannot be read: said with its name, and
        // the set is recorded again, as for a photo that cannot be copied.
        showDialog(QStringLiteral("The photo %1 could not be read (%2).\n\nPlease record the "
                                  "photos again or add another photo.")
                       .arg(QDir::toNativeSeparators(*yellowWallPicture), photoError_),
                   QStringLiteral("Incomplete Calibration Data"), DialogButtons::Ok,
                   DialogIcon::Error);
        host_.returnToImageRecording();
        return;
    }

    // Only a completed automatic recording re-judges the kept corners here; otherwise
    // AllCornersAreDetected keeps its previous value.
    if (host_.allPhotosCaptured()) {
        if (corners.numValidWallCorners < 4) {
            host_.showSystemMessage(ClickMoreCorners(4 - corners.numValidWallCorners));
        } else if (CornersUsable()) {
            host_.showSystemMessage(
                QStringLiteral("Check the four selected corners and proceed if ok."));
            AllCornersAreDetected = true;
        } else {
            // Four that leave a quarter empty are cleared below.
            AllCornersAreDetected = false;
            host_.showSystemMessage(ClickMoreCorners(4));
        }
    }

    // Usable corners are kept, and only a deferred redraw is scheduled.
    if (AllCornersAreDetected) {
        timerRefreshWallCorners->start();
        return;
    }
    // The list is cleared directly as well, since Clear alone does not rebuild it.
    corners.Clear();
    listBoxWallCorners->clear();
    if (yellowWallPicture && QFileInfo::exists(*yellowWallPicture)) {
        // Detection is deferred to the timer, so the panel is shown before the question dialog or
        // the blocking detection starts.
        timerWallCornersAutodetect->start();
    } else {
        showDialog(QStringLiteral("Please take all calibration images first!"),
                   QStringLiteral("Incomplete Calibration Data"), DialogButtons::Ok,
                   DialogIcon::Warning);
        host_.returnToImageRecording();
    }
}

void CornerStepPanel::LeaveStep()
{
    if (!entered_)
        return;
    entered_ = false;
    // Stopped so that a pending detection or redraw does not run on the hidden panel.
    timerWallCornersAutodetect->stop();
    timerRefreshWallCorners->stop();
    // Corners that leave a quarter of the photo without one are not stored:
    // the calibration would get a corner at (0, 0).
    if (CornersUsable()) {
        AllCornersAreDetected = true;
        // The host reads the corners through the panel's public accessors.
        host_.storeWallCorners(*this);
    }
}

// The photo's size defines the quarters, so without a photo no set counts as usable.
bool CornerStepPanel::CornersUsable() const
{
    return corners.numValidWallCorners == 4 && !photo_.isNull() &&
           Snakes::ImageHandling::OneCornerPerQuadrant(corners.wallCorners, photo_.width(),
                                                       photo_.height());
}

bool CornerStepPanel::ChoosePhoto()
{
    // Reset first, so a folder or list without a lit-screen photo leaves no path from an earlier
    // entry.
    yellowWallPicture.reset();
    const QDir directory(host_.photoDirectory());
    // Every file in the folder, hidden ones included, is deleted, so afterwards it holds only the
    // manual set.
    if (host_.manualRecordingSelected()) {
        // The manual set replaces whatever the folder holds, under the names
        // the automatic recording uses, in slot order.
        for (const QFileInfo &file : directory.entryInfoList(QDir::Files | QDir::Hidden))
            QFile::remove(file.absoluteFilePath());
        const QStringList set = host_.manualPhotoSet();
        for (int i = 0; i < set.size(); ++i) {
            if (set[i].isEmpty())
                continue;
            const QString suffix = QFileInfo(set[i]).suffix().toUpper();
            // The slot index is zero-padded to eight digits, keeping the original suffix in upper
            // case. For example, slot 3 holding shot.jpg becomes 00000003.JPG.
            QString name = QStringLiteral("%1").arg(i, 8, 10, QLatin1Char('0'));
            if (!suffix.isEmpty())
                name += QLatin1Char('.') + suffix;
            const QString target = directory.filePath(name);
            // QFile::copy does not overwrite an existing file, so the target is removed first.
            QFile::remove(target);
            if (!QFile::copy(set[i], target)) {
                // An incomplete folder would go to the calibration service.
                crWarning("Corner step: cannot copy the photo %s to %s", qPrintable(set[i]),
                          qPrintable(target));
                showDialog(QStringLiteral("The photo %1 could not be copied into the photo "
                                          "folder.\n\nPlease check the photo and add it again.")
                               .arg(QDir::toNativeSeparators(set[i])),
                           QStringLiteral("Incomplete Calibration Data"), DialogButtons::Ok,
                           DialogIcon::Error);
                return false;
            }
        }
        // The last entry of the manual list is taken as the lit-screen photo. For example, a count
        // of 5 picks set[4], as long as that slot is filled. The path is the original file, not
        // the copy.
        const int listed = host_.manualPhotoListCount();
        if (listed > 0 && listed <= set.size() && !set[listed - 1].isEmpty())
            yellowWallPicture = set[listed - 1];
    } else {
        // The recording's names sort in recording order: the last is the lit screen.
        const QFileInfoList files = directory.entryInfoList(QDir::Files, QDir::Name);
        // An empty folder leaves no photo, and EnterStep then sends the user back to recording.
        if (!files.isEmpty())
            yellowWallPicture = files.last().absoluteFilePath();
    }
    return true;
}

// Needs yellowWallPicture to be set; EnterStep calls it only then.
void CornerStepPanel::ShowPhoto()
{
    // A photo is decoded once: re-entering the step with the same, unchanged
    // file keeps the decoded image.
    const QFileInfo info(*yellowWallPicture);
    // Path, size and modification time together, so a file replaced under the same name is decoded
    // again.
    const QString identity = info.absoluteFilePath() + QLatin1Char('|') +
                             QString::number(info.size()) + QLatin1Char('|') +
                             QString::number(info.lastModified().toMSecsSinceEpoch());
    if (photo_.isNull() || identity != loadedPhotoKey_) {
        StepTimer decode(TimedStep::PhotoDecode);
        photoError_.clear();
        // A missing file gives a null image and no error text; loadPhoto reports its reason in
        // photoError_.
        photo_ = info.exists() ? loadPhoto(*yellowWallPicture, {}, &photoError_) : QImage();
        // The derived copies belong to the old photo and are rebuilt on demand by ApplyScaledView.
        previewPhoto_ = QImage();
        scaledPhoto_ = QImage();
        // The key is kept only after a successful decode, so a failed photo is tried again on the
        // next entry.
        loadedPhotoKey_ = photo_.isNull() ? QString() : identity;
    }
    // The view can be switched as soon as there is a photo to show.
    buttonShowFullImageCorner->setEnabled(!photo_.isNull());
    if (showFullCornerImage) {
        ApplyScaledView();
    } else {
        // In the full view the box is exactly the photo, so one box pixel is one photo pixel.
        pictureBoxWallCorners->resize(photo_.size());
        scalex = scaley = 1.0;
    }
    RedrawMarkers();
}

// ---------------------------------------------------------------------------
// Automatic detection
// ---------------------------------------------------------------------------

void CornerStepPanel::AdvanceProgress()
{
    QProgressBar *bar = progressBarWallCornerDetectionStatus;
    // Three stages give 33, 66 and 99, and the final step is capped at 100.
    bar->setValue(std::min(bar->value() + 33, bar->maximum()));
}

void CornerStepPanel::ShowProgressStep(const QString &message)
{
    AdvanceProgress();
    host_.showSystemMessage(message);
    // The message and the bar are painted before the next step blocks.
    window()->repaint();
}

void CornerStepPanel::FailDetection()
{
    host_.showSystemMessage(
        QStringLiteral("Error detecting the screen corners! Check camera and wall setup."));
    showDialog(QStringLiteral("Algorithm was not able to find four screen corners!\n\nPlease check "
                              "the calibration images.\n\nPlease re-check camera and wall setup."),
               QStringLiteral("Error"), DialogButtons::Ok, DialogIcon::Error);
    // The corners are cleared and the list emptied, so no partial result remains and the step
    // cannot be left.
    corners.Clear();
    RefreshCornerList();
    progressBarWallCornerDetectionStatus->setValue(0);
}

void CornerStepPanel::buttonStartFindWallCorners_Click()
{
    // A detection already running is not started again.
    if (detecting_)
        return;
    if (!photo_.isNull()) {
        detecting_ = true;
        updateButton(buttonStartFindWallCorners, 2);
        // The step cannot be left while the old corners are being replaced.
        host_.setNextStepEnabled(false);
        progressBarWallCornerDetectionStatus->setValue(0);
        ShowProgressStep(QStringLiteral("Preprocesing image data..."));

        // Held in an optional so that reset() destroys the timer right after the corners are
        // computed, before the results are shown.
        std::optional<StepTimer> detection(std::in_place, TimedStep::CornerStep);
        QImage grey;
        try {
            // Only std::invalid_argument is caught. grey then stays null, the steps below are
            // skipped and detecting_ is still cleared.
            grey = ConvertColorBitmapToGrayscaleBitmap(photo_);
        } catch (const std::invalid_argument &error) {
            // A photo in a pixel format the detection cannot read: said once,
            // and the corners can still be clicked.
            showDialog(QString::fromUtf8(error.what()), QStringLiteral("Error"), DialogButtons::Ok,
                       DialogIcon::Error);
            progressBarWallCornerDetectionStatus->setValue(0);
        }

        if (!grey.isNull()) {
            ShowProgressStep(QStringLiteral("Finding the screen contour in the image..."));
            // The worker runs on its own thread; this thread waits for it.
            const WallContour outer = FindScreenContour(grey);
            // Without a contour, this message is skipped and found becomes nullopt, which leads to
            // FailDetection.
            if (outer.numpoints > 0)
                ShowProgressStep(QStringLiteral("Finding the screen corners..."));
            const auto found = outer.numpoints > 0
                                   ? CornersFromContour(outer, grey.width(), grey.height())
                                   : std::nullopt;
            detection.reset();
            if (!found) {
                // No contour, or one that leaves a quadrant without a corner.
                FailDetection();
            } else {
                // A found set always replaces the old corners completely, all four at once.
                corners.wallCorners = *found;
                corners.numValidWallCorners = 4;
                AdvanceProgress();
                host_.showSystemMessage(
                    QStringLiteral("Please check the found screen corners and proceed if OK."));
                host_.setNextStepEnabled(true);
                SetEditingButtonsEnabled(true);
                RedrawMarkers();
                RefreshCornerList();
                RefreshImageBox();
                // Called last, after the list, markers and scroll position show the new corners.
                host_.cornersDetected();
            }
        }
        detecting_ = false;
    }
    // Runs on every path, including when there is no photo.
    updateButton(buttonStartFindWallCorners, 0);
}

void CornerStepPanel::timerWallCornersAutodetect_Tick()
{
    // Stopped first, so the tick acts once even while the question dialog is open.
    timerWallCornersAutodetect->stop();
    if (detecting_)
        return;
    // Without the assistant, detection starts without asking.
    if (host_.assistantEnabled()) {
        const DialogResult answer = showDialog(
            QStringLiteral("Should the system try to find the wall corners automatically?"),
            QStringLiteral("Automatic Corner Detection"), DialogButtons::YesNo,
            DialogIcon::Question);
        if (answer != DialogResult::Yes)
            return;
    }
    buttonStartFindWallCorners_Click();
}

void CornerStepPanel::timerRefreshWallCorners_Tick()
{
    timerRefreshWallCorners->stop();
    RedrawMarkers();
}

// ---------------------------------------------------------------------------
// Editing by hand
// ---------------------------------------------------------------------------

void CornerStepPanel::pictureBoxWallCorners_Click(QPoint mouse)
{
    // Clicks do nothing without a photo or while detection runs.
    if (photo_.isNull() || detecting_)
        return;
    SetEditingButtonsEnabled(true);
    // Uses the view mode and both sizes, so the same box point maps to different photo pixels in
    // the scaled and full views.
    const Point p = PhotoPixelOfClick(mouse.x(), mouse.y(), showFullCornerImage, photo_.width(),
                                      photo_.height(), pictureBoxWallCorners->width(),
                                      pictureBoxWallCorners->height());
    // Click returns the index of the corner it set. Selecting that corner fires currentRowChanged,
    // which scrolls to it in the full view.
    const int index = corners.Click(p, photo_.width(), photo_.height());
    RefreshCornerList();
    listBoxWallCorners->setCurrentRow(index);
    RedrawMarkers();
    // When four corners are not usable, RefreshCornerList has already shown the quarter warning.
    if (corners.numValidWallCorners < 4)
        host_.showSystemMessage(ClickMoreCorners(4 - corners.numValidWallCorners));
    else if (CornersUsable())
        host_.showSystemMessage(kCheckClickedCorners);
}

void CornerStepPanel::MoveSelectedCorner(int dx, int dy)
{
    const int s = listBoxWallCorners->currentRow();
    // Needs a selected row that names a valid corner; the arrows step by one photo pixel.
    if (detecting_ || s < 0 || s >= corners.numValidWallCorners)
        return;
    // No limit at the photo's edge: a corner just outside stays possible.
    corners.wallCorners[size_t(s)].X += dx;
    corners.wallCorners[size_t(s)].Y += dy;
    // RefreshCornerList rebuilds the entries and the aspect and checks the quarters again, so a
    // move can enable or disable Next Step.
    RefreshCornerList();
    RedrawMarkers();
}

void CornerStepPanel::buttonRemoveCorner_Click()
{
    const int s = listBoxWallCorners->currentRow();
    if (detecting_ || s < 0 || s >= corners.numValidWallCorners)
        return;
    // The remaining corners close up in the list; RefreshCornerList then keeps the selection in
    // range.
    corners.Remove(s);
    RefreshCornerList();
    // Fewer than four corners cannot be stored, so the step cannot be left.
    host_.setNextStepEnabled(false);
    host_.showSystemMessage(kStartOrClick);
    progressBarWallCornerDetectionStatus->setValue(0);
}

void CornerStepPanel::buttonClearCorner_Click()
{
    if (detecting_)
        return;
    corners.Clear();
    listBoxWallCorners->clear();
    // The markers are drawn over the photo, never into it: repainting the
    // decoded photo removes them without reading the file again.
    if (yellowWallPicture && !showFullCornerImage)
        pictureBoxWallCorners->resize(photo_.size());
    RedrawMarkers();
    // Stays until RefreshCornerList writes an aspect again.
    textBoxaswpectratio->setText(QStringLiteral("--"));
    host_.setNextStepEnabled(false);
    host_.showSystemMessage(kStartOrClick);
    progressBarWallCornerDetectionStatus->setValue(0);
    // The view switch stays enabled.
    SetCornerButtonsEnabled(false);
}

void CornerStepPanel::buttonShowFullImageCorner_Click()
{
    if (detecting_)
        return;
    if (!showFullCornerImage) {
        // Without scroll bars and with a resizable widget, the box follows the viewport, and each
        // resize calls ApplyScaledView.
        showFullCornerImage = true;
        panelPictureBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panelPictureBox->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        panelPictureBox->setWidgetResizable(true);
        ApplyScaledView();
        SetZoomSensitiveButtonsEnabled(false);
        buttonShowFullImageCorner->setText(QStringLiteral("Zoom"));
    } else {
        showFullCornerImage = false;
        panelPictureBox->setWidgetResizable(false);
        panelPictureBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        panelPictureBox->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // Back to one box pixel per photo pixel; the reduced preview is kept for the next switch.
        pictureBoxWallCorners->resize(photo_.size());
        scalex = scaley = 1.0;
        scaledPhoto_ = QImage();
        SetZoomSensitiveButtonsEnabled(true);
        buttonShowFullImageCorner->setText(QStringLiteral("Show Full Image"));
    }
    // In the full view this scrolls to the selected corner.
    RefreshImageBox();
}

void CornerStepPanel::ApplyScaledView()
{
    // Each axis is scaled on its own, ignoring the aspect. For example, a 4000 by 3000 photo in a
    // 1000 by 600 box gives scalex 0.25 and scaley 0.2.
    const QSize box = panelPictureBox->viewport()->size();
    // The resize event calls back here, and that inner call finds the sizes equal and goes on.
    if (pictureBoxWallCorners->size() != box)
        pictureBoxWallCorners->resize(box); // comes back here through the resize event
    if (photo_.isNull() || box.isEmpty()) {
        scaledPhoto_ = QImage();
        return;
    }
    scalex = double(box.width()) / photo_.width();
    scaley = double(box.height()) / photo_.height();
    // The scale factors are always updated, but an existing copy of the right size is reused.
    if (scaledPhoto_.size() == box)
        return;
    // One reduced copy per photo: following the box size is then cheap.
    if (previewPhoto_.isNull())
        previewPhoto_ = photo_.width() > kPreviewWidth
                            ? photo_.scaledToWidth(kPreviewWidth, Qt::SmoothTransformation)
                            : photo_;
    // The copy fills the box exactly, which matches scalex and scaley.
    scaledPhoto_ = previewPhoto_.scaled(box, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    RedrawMarkers();
}

void CornerStepPanel::listBoxWallCorners_SelectedIndexChanged()
{
    RefreshImageBox();
}

// ---------------------------------------------------------------------------
// List, aspect, markers, scrolling
// ---------------------------------------------------------------------------

void CornerStepPanel::RefreshCornerList()
{
    const int n = corners.numValidWallCorners;
    // Below four corners the step's own click messages take over, so the quarter warning counts as
    // no longer shown.
    if (n < 4)
        quadrantMessageShown_ = false; // the step's own messages follow
    if (n == 0) {
        listBoxWallCorners->clear();
        return;
    }
    // A row of -1 (no selection) counts as 0.
    const int remembered = std::max(listBoxWallCorners->currentRow(), 0);
    {
        // Blocked so that clearing and refilling do not fire currentRowChanged for every entry;
        // the setCurrentRow call below fires it once.
        const QSignalBlocker quiet(listBoxWallCorners);
        listBoxWallCorners->clear();
        for (int i = 0; i < n; ++i)
            listBoxWallCorners->addItem(corners.Entry(i));
    }
    // Keeps the selection in range. For example, row 3 with a corner removed (n becomes 3) selects
    // row 2.
    listBoxWallCorners->setCurrentRow(remembered < n ? remembered : n - 1);
    RedrawMarkers();

    textBoxaswpectratio->setText(corners.AspectText());

    // Next Step is enabled only here, once four corners have one in each quarter.
    if (n == 4 && CornersUsable()) {
        host_.setNextStepEnabled(true);
        AllCornersAreDetected = true;
        // Replaces the quarter warning with the check message only when that warning was on
        // screen.
        if (quadrantMessageShown_)
            host_.showSystemMessage(kCheckClickedCorners);
        quadrantMessageShown_ = false;
    } else if (n == 4) {
        // Not a set the calibration can use: the step cannot be left with it.
        host_.setNextStepEnabled(false);
        AllCornersAreDetected = false;
        host_.showSystemMessage(kOneCornerPerQuadrant);
        quadrantMessageShown_ = true;
    } else {
        host_.setNextStepEnabled(false);
        if (listBoxWallCorners->currentRow() < 0)
            SetCornerButtonsEnabled(false);
    }
}

void CornerStepPanel::RedrawMarkers()
{
    // update only schedules a paint, and Qt merges several calls into one.
    pictureBoxWallCorners->update();
}

void CornerStepPanel::RefreshImageBox()
{
    const int s = listBoxWallCorners->currentRow();
    // Scrolling applies only in the full view, where scroll values are photo pixels.
    if (s >= 0 && s < corners.numValidWallCorners && !showFullCornerImage) {
        const Point &p = corners.wallCorners[size_t(s)];
        QScrollBar *h = panelPictureBox->horizontalScrollBar();
        QScrollBar *v = panelPictureBox->verticalScrollBar();
        // The corner ends up 300 px from the viewport's left and 100 px from its top, within the
        // scroll range. For example, corner (1500, 800) gives 1200 and 700.
        h->setValue(std::clamp(p.X - 300, h->minimum(), h->maximum()));
        v->setValue(std::clamp(p.Y - 100, v->minimum(), v->maximum()));
    }
    RedrawMarkers();
}

} // namespace Tessary
