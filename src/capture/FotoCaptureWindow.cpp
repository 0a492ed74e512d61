/*
 * A dialog that shows a FotoCaptureSequence and passes the user's input to it. buildControls
 * creates the widgets and connects each button and list to an input method of the sequence. render
 * redraws every widget from the sequence's view() whenever the sequence emits changed. The
 * sequence decides what is allowed; the window only enables what the view says and turns Escape
 * and the close button into Cancel until the state is Ended. The first show starts the sequence,
 * and its ended signal closes the dialog and is passed on as captureEnded with the outcome and the
 * photo count.
 */
#include "FotoCaptureWindow.h"

#include <Utilities.h>
#include <panoryx.h>

#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Tessary {

namespace {

// The dialog's fixed size, applied in buildControls, so the photo area changes only through the
// layout.
constexpr int kWindowWidth = 1180;
constexpr int kWindowHeight = 780;
// Buttons are not auto-default, so Enter in the dialog does not click whichever button has focus;
// the object name lets the widget be found by name.
QPushButton *makeButton(const char *name, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setAutoDefault(false);
    button->setMinimumHeight(48);
    return button;
}

} // namespace

FotoCaptureWindow::FotoCaptureWindow(panoryx &model, const QString &photodir,
                                     const PhotoSelection &shootphoto, bool assistantmode,
                                     QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      aconf_(model), sequence_(model, photodir, shootphoto, assistantmode)
{
    // Widgets must exist before the first render below reads them.
    buildControls();
    // While the recording runs, the user's input reaches only what the
    // sequence's state offers.
    aconf_.busy.guard(this);
    connect(&sequence_, &FotoCaptureSequence::changed, this, &FotoCaptureWindow::render);
    connect(&sequence_, &FotoCaptureSequence::ended, this, &FotoCaptureWindow::sequenceEnded);
    // Draws the initial view, with all controls disabled, before start() runs.
    render();
}

FotoCaptureWindow::~FotoCaptureWindow() = default;

void FotoCaptureWindow::buildControls()
{
    setObjectName(QStringLiteral("FotoCaptureWindow"));
    setWindowTitle(QStringLiteral("Photo Capture"));
    setWindowIcon(QIcon());
    setFixedSize(kWindowWidth, kWindowHeight);

    panelOverallImage = new QScrollArea(this);
    panelOverallImage->setObjectName(QStringLiteral("panelOverallImage"));
    panelOverallImage->setAccessibleName(QStringLiteral("Photo view"));
    panelOverallImage->setAlignment(Qt::AlignCenter);
    // The label keeps the size refitPhoto gives it, so a zoomed photo larger than the viewport can
    // be scrolled instead of squeezed.
    panelOverallImage->setWidgetResizable(false);
    panelOverallImage->setBackgroundRole(QPalette::Dark);
    pictureBoxOverallImage = new QLabel;
    pictureBoxOverallImage->setObjectName(QStringLiteral("pictureBoxOverallImage"));
    pictureBoxOverallImage->setAlignment(Qt::AlignCenter);
    pictureBoxOverallImage->setAccessibleName(QStringLiteral("Photo"));
    panelOverallImage->setWidget(pictureBoxOverallImage);
    // Scroll bars stay off while the photo is fitted; render switches them to as-needed only while
    // zoomed.
    panelOverallImage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    panelOverallImage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    labelControls = new QLabel(QStringLiteral("Controls"), this);
    labelControls->setObjectName(QStringLiteral("labelControls"));
    QFont bold = labelControls->font();
    bold.setBold(true);
    labelControls->setFont(bold);

    groupBoxShutter = new QGroupBox(QStringLiteral("Shutter"), this);
    groupBoxShutter->setObjectName(QStringLiteral("groupBoxShutter"));
    comboBoxShutter = new QComboBox(groupBoxShutter);
    comboBoxShutter->setObjectName(QStringLiteral("comboBoxShutter"));
    comboBoxShutter->setAccessibleName(QStringLiteral("Shutter"));
    (new QVBoxLayout(groupBoxShutter))->addWidget(comboBoxShutter);
    groupBoxAperture = new QGroupBox(QStringLiteral("Aperture"), this);
    groupBoxAperture->setObjectName(QStringLiteral("groupBoxAperture"));
    comboBoxAperture = new QComboBox(groupBoxAperture);
    comboBoxAperture->setObjectName(QStringLiteral("comboBoxAperture"));
    comboBoxAperture->setAccessibleName(QStringLiteral("Aperture"));
    (new QVBoxLayout(groupBoxAperture))->addWidget(comboBoxAperture);
    for (QComboBox *list : {comboBoxShutter, comboBoxAperture})
        list->setMinimumHeight(44);

    buttonFocusing = makeButton("buttonFocusing", QStringLiteral("Focusing"), this);
    buttonTestPhoto = makeButton("buttonTestPhoto", QStringLiteral("Test Photo"), this);
    buttonTakePhotos = makeButton("buttonTakePhotos", QStringLiteral("Take Photos"), this);
    buttonZoom = makeButton("buttonZoom", QStringLiteral("Zoom"), this);
    buttonCancel = makeButton("buttonCancel", QStringLiteral("Cancel"), this);
    // Zoom is enabled later by render, from offers(Input::Zoom).
    buttonZoom->setEnabled(false);

    pictureBoxHistogramm = new QLabel(this);
    pictureBoxHistogramm->setObjectName(QStringLiteral("pictureBoxHistogramm"));
    pictureBoxHistogramm->setAccessibleName(QStringLiteral("Exposure histogram"));
    // The histogram image is stretched into the fixed 256 by 180 box, whatever size the sequence
    // draws it at.
    pictureBoxHistogramm->setScaledContents(true);
    pictureBoxHistogramm->setFixedSize(256, 180);
    pictureBoxHistogramm->setFrameShape(QFrame::Box);
    pictureBoxHistogramm->setVisible(false);

    panelFocusQuestion = new QFrame(this);
    panelFocusQuestion->setObjectName(QStringLiteral("panelFocusQuestion"));
    panelFocusQuestion->setFrameShape(QFrame::StyledPanel);
    labelFocusQuestion =
        new QLabel(QStringLiteral("Does the image look focussed correctly?"), panelFocusQuestion);
    labelFocusQuestion->setObjectName(QStringLiteral("labelFocusQuestion"));
    labelFocusQuestion->setWordWrap(true);
    labelFocusQuestion->setFont(bold);
    buttonFocusYes = makeButton("buttonFocusYes", QStringLiteral("Yes"), panelFocusQuestion);
    buttonFocusNo = makeButton("buttonFocusNo", QStringLiteral("No"), panelFocusQuestion);
    buttonFocusYes->setEnabled(false);
    buttonFocusNo->setEnabled(false);
    auto *question = new QVBoxLayout(panelFocusQuestion);
    question->addWidget(labelFocusQuestion);
    auto *answers = new QHBoxLayout;
    answers->addWidget(buttonFocusYes);
    answers->addWidget(buttonFocusNo);
    question->addLayout(answers);
    panelFocusQuestion->setVisible(false);

    textBoxStatusImageRecording = new QPlainTextEdit(this);
    textBoxStatusImageRecording->setObjectName(QStringLiteral("textBoxStatusImageRecording"));
    textBoxStatusImageRecording->setReadOnly(true);
    textBoxStatusImageRecording->setAccessibleName(QStringLiteral("Status"));
    textBoxStatusImageRecording->setFixedHeight(96);
    // Same text as CaptureView's default status, so the first render finds nothing to replace.
    textBoxStatusImageRecording->setPlainText(
        QStringLiteral("Camera is ready to take the autofocus test image!"));

    progressBarImageRecording = new QProgressBar(this);
    progressBarImageRecording->setObjectName(QStringLiteral("progressBarImageRecording"));
    progressBarImageRecording->setAccessibleName(QStringLiteral("Photos taken"));
    progressBarImageRecording->setVisible(false);

    auto *side = new QVBoxLayout;
    side->addWidget(labelControls);
    side->addWidget(groupBoxShutter);
    side->addWidget(groupBoxAperture);
    for (QPushButton *button : {buttonFocusing, buttonTestPhoto, buttonTakePhotos, buttonZoom})
        side->addWidget(button);
    side->addWidget(panelFocusQuestion);
    // The stretch pushes the histogram and Cancel to the bottom of the side column.
    side->addStretch(1);
    side->addWidget(pictureBoxHistogramm, 0, Qt::AlignHCenter);
    side->addWidget(buttonCancel);

    auto *grid = new QGridLayout(this);
    grid->addWidget(panelOverallImage, 0, 0);
    grid->addLayout(side, 0, 1);
    grid->addWidget(textBoxStatusImageRecording, 1, 0, 1, 2);
    grid->addWidget(progressBarImageRecording, 2, 0, 1, 2);
    // The photo column takes all extra width; the side column keeps at least 270 pixels.
    grid->setColumnStretch(0, 1);
    grid->setColumnMinimumWidth(1, 270);
    grid->setRowStretch(0, 1);

    // Each click goes straight to the sequence, which ignores input its current state does not
    // offer, so a button left enabled for a moment does nothing.
    connect(buttonFocusing, &QPushButton::clicked, &sequence_, &FotoCaptureSequence::focusing);
    connect(buttonTestPhoto, &QPushButton::clicked, &sequence_, &FotoCaptureSequence::testPhoto);
    connect(buttonTakePhotos, &QPushButton::clicked, &sequence_, &FotoCaptureSequence::takePhotos);
    connect(buttonCancel, &QPushButton::clicked, &sequence_, &FotoCaptureSequence::cancel);
    connect(buttonZoom, &QPushButton::clicked, &sequence_, &FotoCaptureSequence::toggleZoom);
    // The sequence is the connection's context, so these lambdas are disconnected when it is
    // destroyed.
    connect(buttonFocusYes, &QPushButton::clicked, &sequence_,
            [this] { sequence_.answerFocus(true); });
    connect(buttonFocusNo, &QPushButton::clicked, &sequence_,
            [this] { sequence_.answerFocus(false); });
    // currentIndexChanged carries the new index; fillList blocks these signals, so render's own
    // updates never come back as selections.
    connect(comboBoxShutter, &QComboBox::currentIndexChanged, &sequence_,
            &FotoCaptureSequence::selectShutter);
    connect(comboBoxAperture, &QComboBox::currentIndexChanged, &sequence_,
            &FotoCaptureSequence::selectAperture);
}

// ---- Window behaviour ----

void FotoCaptureWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The position is recorded at the first show only; moveEvent later returns the window to it.
    if (!pin_.pinned())
        pin_.pin(pos());
    // The viewport has its real size only once the window is shown.
    refitPhoto();
    // A later show event, for example after the window is restored, must not start the sequence a
    // second time.
    if (!started_) {
        started_ = true;
        // Its first step lets the window be drawn before the camera is prepared.
        sequence_.start();
    }
}

void FotoCaptureWindow::reject()
{
    // Escape: the user breaks the recording off, where that is offered.
    if (sequence_.state() == CaptureState::Ended)
        QDialog::reject();
    else
        sequence_.cancel();
}

void FotoCaptureWindow::closeEvent(QCloseEvent *event)
{
    // The window's close button counts as Cancel; the window closes when the
    // sequence has ended.
    if (sequence_.state() == CaptureState::Ended) {
        QDialog::closeEvent(event);
        return;
    }
    // Ignoring the event keeps the window open; it closes when sequenceEnded calls done.
    event->ignore();
    sequence_.cancel();
}

void FotoCaptureWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it opened: a drag by the title bar is undone.
    pin_.holdPlace(this);
}

void FotoCaptureWindow::resizeEvent(QResizeEvent *event)
{
    QDialog::resizeEvent(event);
    refitPhoto();
}

// ---- Showing the sequence ----

void FotoCaptureWindow::start()
{
    // open() shows the dialog window-modal and returns at once; the result arrives through
    // captureEnded, and the show event starts the sequence.
    open();
}

// Items are rebuilt only when the texts differ, so an unchanged list keeps its items; the blocker
// keeps clear, addItems and setCurrentIndex from calling selectShutter or selectAperture. An index
// of -1 leaves the list with no selection.
void FotoCaptureWindow::fillList(QComboBox *list, const QStringList &texts, int current)
{
    QSignalBlocker quiet(list);
    QStringList shown;
    for (int i = 0; i < list->count(); ++i)
        shown << list->itemText(i);
    if (shown != texts) {
        list->clear();
        list->addItems(texts);
    }
    list->setCurrentIndex(current);
}

void FotoCaptureWindow::render()
{
    const CaptureView &view = sequence_.view();
    // Compared first so an unchanged status does not reset the text box's cursor and scroll
    // position.
    if (textBoxStatusImageRecording->toPlainText() != view.status)
        textBoxStatusImageRecording->setPlainText(view.status);
    fillList(comboBoxShutter, view.shutterSpeeds, view.shutterIndex);
    fillList(comboBoxAperture, view.apertures, view.apertureIndex);
    for (QWidget *control : std::initializer_list<QWidget *>{
             buttonTakePhotos, buttonFocusing, buttonTestPhoto, comboBoxAperture, comboBoxShutter})
        control->setEnabled(view.controlsEnabled);
    for (QWidget *control : std::initializer_list<QWidget *>{buttonFocusYes, buttonFocusNo})
        control->setEnabled(view.focusAnswersEnabled);
    // Zoom is judged by offers(Input::Zoom) rather than by focusAnswersEnabled.
    buttonZoom->setEnabled(sequence_.offers(FotoCaptureSequence::Input::Zoom));
    buttonCancel->setEnabled(view.cancelEnabled);
    // Where Cancel is offered, so are Escape and the close button: the window
    // is offered, and of its controls only those enabled above take input.
    aconf_.busy.withdraw(this);
    if (view.cancelEnabled)
        aconf_.busy.offer(this);
    buttonCancel->setText(view.cancelText);
    panelFocusQuestion->setVisible(view.focusQuestionVisible);

    applyButtonLook(buttonFocusing, view.focusingLook);
    applyButtonLook(buttonTestPhoto, view.testPhotoLook);
    applyButtonLook(buttonTakePhotos, view.takePhotosLook);
    if (view.takePhotosFlat)
        buttonTakePhotos->setFlat(true);

    pictureBoxHistogramm->setVisible(view.histogramVisible);
    // The cache key changes whenever the sequence puts a different image into the view, so the
    // pixmap is rebuilt only then.
    if (view.histogram.cacheKey() != shownHistogram_) {
        shownHistogram_ = view.histogram.cacheKey();
        if (view.histogram.isNull())
            pictureBoxHistogramm->clear();
        else
            pictureBoxHistogramm->setPixmap(QPixmap::fromImage(view.histogram));
    }

    // Range before value, so a value above the old maximum is not clamped.
    progressBarImageRecording->setRange(0, view.progressMaximum);
    progressBarImageRecording->setValue(view.progressValue);
    progressBarImageRecording->setVisible(view.progressVisible);

    // photoNumber grows with every photo shown; for example, view 5 against shown 4 marks a new
    // photo even if its size and pixels match the last one.
    const bool newPhoto = view.photoNumber != shownPhotoNumber_;
    // A zoom change alone redraws the same photo at its other size.
    if (newPhoto || view.zoom != zoomShown_) {
        zoomShown_ = view.zoom;
        const Qt::ScrollBarPolicy policy =
            view.zoom ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        panelOverallImage->setHorizontalScrollBarPolicy(policy);
        panelOverallImage->setVerticalScrollBarPolicy(policy);
        // The Zoom button is highlighted while the photo is shown at its own size.
        applyButtonLook(buttonZoom, view.zoom ? ButtonLook::Highlighted : ButtonLook::Plain);
        shownPhotoNumber_ = view.photoNumber;
        // The window keeps its own copies, so refitPhoto can redraw on a resize without asking the
        // sequence.
        shownPhoto_ = view.photo;
        shownFitted_ = view.photoFitted;
        refitPhoto();
        // Only a new photo recentres the horizontal scroll; toggling zoom keeps the scroll
        // position.
        if (newPhoto) {
            QScrollBar *across = panelOverallImage->horizontalScrollBar();
            across->setValue((across->minimum() + across->maximum()) / 2);
        }
    }
}

void FotoCaptureWindow::refitPhoto()
{
    // Every refit tells the sequence the current viewport size, so the photos it decodes next
    // arrive already fitted.
    sequence_.setPhotoArea(panelOverallImage->viewport()->size());
    if (shownPhoto_.isNull()) {
        pictureBoxOverallImage->clear();
        // With no photo, the empty label still fills the viewport.
        pictureBoxOverallImage->resize(panelOverallImage->viewport()->size());
        return;
    }
    if (zoomShown_) {
        pictureBoxOverallImage->setPixmap(QPixmap::fromImage(shownPhoto_));
        // The label takes the photo's own size, so the as-needed scroll bars appear when it is
        // larger than the viewport.
        pictureBoxOverallImage->resize(shownPhoto_.size());
        return;
    }
    // The photo is used as it is if it fits; otherwise the sequence's fitted copy is used if it
    // fits and touches the area's width or height; otherwise it is scaled here. Example: area
    // 800x600, photo 4000x3000, fitted 800x600 gives the fitted copy; after the area grows to
    // 900x650, the same copy touches neither side and the photo is scaled anew.
    const QSize area = panelOverallImage->viewport()->size();
    const auto fits = [&area](const QImage &image) {
        return image.width() <= area.width() && image.height() <= area.height();
    };
    // The sequence decodes photos fitted to the panel; scaling here is left
    // for a panel whose size changed since.
    const QImage fitted = fits(shownPhoto_) ? shownPhoto_
                          : !shownFitted_.isNull() && fits(shownFitted_) &&
                                  (shownFitted_.width() == area.width() ||
                                   shownFitted_.height() == area.height())
                              ? shownFitted_
                              : shownPhoto_.scaled(area, Qt::KeepAspectRatio,
                                                   Qt::SmoothTransformation);
    pictureBoxOverallImage->setPixmap(QPixmap::fromImage(fitted));
    // The label fills the whole area, so its centred alignment places a smaller photo in the
    // middle.
    pictureBoxOverallImage->resize(area);
}

void FotoCaptureWindow::sequenceEnded(CaptureOutcome outcome, int photos)
{
    // The photo of the sequence is no longer needed.
    shownPhoto_ = QImage();
    shownFitted_ = QImage();
    // Accepted only for a completed set; Cancelled, CameraError and Failed all close the dialog as
    // Rejected.
    QDialog::done(outcome == CaptureOutcome::Completed ? QDialog::Accepted : QDialog::Rejected);
    // Emitted after the dialog is closed, with the count the sequence passed to ended.
    emit captureEnded(outcome, photos);
}

} // namespace Tessary
