/*
 * A modal dialog that puts touch-sized controls on a LayoutEditor, sends each click to one editor
 * operation through start(), and redraws the buttons' looks from the editor's state after each
 * refresh. The constructor builds the controls, fills the description from the selected preset,
 * and connects the editor's hooks. It then disables every control and starts open(); when the load
 * ends, loaded() either enables the controls or closes the window. runLayoutEditor owns the window
 * on its stack and shows it only while a load is running or has found something to edit. showEvent
 * centres the window over its parent and records that place, which moveEvent keeps.
 */
#include "PosExtWindow.h"

#include <ArrowPad.h>
#include <RepeatButton.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QColorDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Tessary {

namespace {

// Finger-sized targets on the tablet.
constexpr int kButtonHeight = 52;
// Used both as the fixed size of the extend arrows and as the button size handed to the move pad,
// so the two pads match.
constexpr int kArrowSize = 72;

// Gives the group an object name as well as a title, the same way every button gets one.
QGroupBox *makeGroup(const QString &name, const QString &title, QWidget *parent)
{
    auto *group = new QGroupBox(title, parent);
    group->setObjectName(name);
    return group;
}

// Maps an on/off state to the highlighted or plain look; UpdatePosExtGUI uses it for every toggle
// button.
ButtonLook lookWhen(bool on)
{
    return on ? ButtonLook::Highlighted : ButtonLook::Plain;
}

} // namespace

// With CustomizeWindowHint and only WindowTitleHint set, the title bar has no close, minimise or
// maximise button. The window closes only through back, a finished save, or loaded() finding
// nothing to edit.
PosExtWindow::PosExtWindow(panoryx &model, PinPrompt askPin, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      askPin_(std::move(askPin)), editor_(model)
{
    setObjectName(QStringLiteral("PosExtWindow"));
    setWindowTitle(QStringLiteral("Input Sizing and Positioning"));
    // Roomy on the tablet's 1280 x 800 screen.
    resize(1100, 720);
    // Must come before the loop that disables the controls, because controls() finds the buttons
    // among the children this call creates.
    buildControls();
    // While an exchange runs, no click, key or close reaches the editor.
    model.busy.guard(this);

    // The slot is checked against both ends of the preset array and against an empty entry; with
    // no usable preset the description starts blank.
    const int32_t slot = model.selectedVC;
    if (slot >= 0 && slot < kPresetSlots && model.Presets[slot])
        textBoxDescription->setText(QString::fromLocal8Bit(model.Presets[slot]->c_str()));

    // When no prompt was given this answers false, so a save that needs a PIN is refused rather
    // than let through.
    editor_.askPin = [this](const std::string &pin) {
        return askPin_ && askPin_(QString::fromStdString(pin), this);
    };
    // Both hooks hold this window; the destructor clears them.
    editor_.onRefresh = [this] { UpdatePosExtGUI(); };
    editor_.onClose = [this] { accept(); };

    // Nothing can be edited before the configuration has arrived.
    for (QWidget *control : controls())
        control->setEnabled(false);
    // open() returns false when another exchange already runs, and nothing is then fetched.
    // fetching_ stays false, so runLayoutEditor never shows the window, and loaded() is never
    // called.
    fetching_ = editor_.open([this] { loaded(); });
    if (!fetching_)
        crWarning("layout editor: not opened while another exchange runs");
}

// findChildren searches recursively, so the list also reaches the buttons inside group boxes and
// the move pad, not only the direct children. The description box is added by hand because it is
// not a push button.
QList<QWidget *> PosExtWindow::controls() const
{
    QList<QWidget *> all;
    for (QPushButton *b : findChildren<QPushButton *>())
        all.append(b);
    all.append(textBoxDescription);
    return all;
}

// Called when load() ends. If the load ended before exec(), the window is not visible yet: nothing
// is rejected here, and runLayoutEditor sees loaded() without opened() and skips showing it.
void PosExtWindow::loaded()
{
    if (!editor_.opened()) {
        // Nothing to edit: a window already shown closes.
        if (isVisible())
            reject();
        return;
    }
    for (QWidget *control : controls())
        control->setEnabled(true);
    // These two lines run after the enabling loop and override it. The primary button works only
    // when view 0 has segments, and the secondary button only when view 1 is already the active
    // one.
    buttonSelectPrimaryView->setEnabled(editor_.hasSegments(0));
    buttonSelectSecondaryView->setEnabled(editor_.activeView == 1);
    // refresh() ends in onRefresh, which is UpdatePosExtGUI, so the first drawing of the state
    // happens here.
    editor_.refresh();
}

// The editor member is destroyed after this body and ends its exchange in its own destructor;
// clearing the hooks first keeps that ending from calling back into the window.
PosExtWindow::~PosExtWindow()
{
    editor_.onRefresh = nullptr;
    editor_.onClose = nullptr;
}

// Turning autoDefault off means Enter in the description box presses no button in this QDialog.
// NoFocus keeps taps from taking keyboard focus, and the equal minimum sides keep short labels
// such as "-" square.
QPushButton *PosExtWindow::button(const QString &name, const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    b->setMinimumHeight(kButtonHeight);
    b->setMinimumWidth(kButtonHeight);
    applyButtonLook(b, ButtonLook::Plain);
    return b;
}

// The glyph is the button text, and the accessible name describes the button for assistive tools.
QPushButton *PosExtWindow::arrowButton(const QString &name, const char *glyph,
                                       const QString &accessibleName, QWidget *parent)
{
    // Move and extend steps are small: holding an arrow repeats it.
    auto *b = new RepeatButton(QString::fromUtf8(glyph), name, parent, accessibleName);
    // A fixed square of kArrowSize, with the glyph scaled 1.6 times so it fills the larger button.
    b->setFixedSize(kArrowSize, kArrowSize);
    QFont font = b->font();
    font.setPointSizeF(font.pointSizeF() * 1.6);
    b->setFont(font);
    return b;
}

// One vertical stack: a top row (brand and view selection), two columns sharing width 2:3, and a
// bottom row (Reset, Save, back). Each control's object name repeats its member name.
void PosExtWindow::buildControls()
{
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(18, 14, 18, 14);
    root->setSpacing(12);

    // Branding and the view selection.
    auto *top = new QHBoxLayout;
    labelSmartPanoryx = new QLabel(QStringLiteral("SmartPanoryx"), this);
    labelSmartPanoryx->setObjectName(QStringLiteral("labelSmartPanoryx"));
    QFont brand = labelSmartPanoryx->font();
    brand.setPointSizeF(brand.pointSizeF() * 1.6);
    brand.setBold(true);
    labelSmartPanoryx->setFont(brand);
    labelManager = new QLabel(QStringLiteral("Manager"), this);
    labelManager->setObjectName(QStringLiteral("labelManager"));
    QFont manager = labelManager->font();
    manager.setPointSizeF(manager.pointSizeF() * 1.3);
    labelManager->setFont(manager);
    top->addWidget(labelSmartPanoryx);
    top->addWidget(labelManager, 0, Qt::AlignBottom);
    top->addStretch(1);
    buttonSelectPrimaryView =
        button(QStringLiteral("buttonSelectPrimaryView"), QStringLiteral("Primary View"), this);
    buttonSelectSecondaryView =
        button(QStringLiteral("buttonSelectSecondaryView"), QStringLiteral("Secondary View"), this);
    // The equal minimum width keeps both view buttons the same size whatever their text.
    for (QPushButton *b : {buttonSelectPrimaryView, buttonSelectSecondaryView}) {
        b->setMinimumWidth(170);
        top->addWidget(b);
    }
    root->addLayout(top);

    auto *columns = new QHBoxLayout;
    columns->setSpacing(14);
    root->addLayout(columns, 1);

    // Left column: description, viewing mode, border.
    auto *leftColumn = new QWidget(this);
    // Room for "Stereo Mode" and "Dynamic Mode" side by side in any look.
    leftColumn->setMinimumWidth(360);
    auto *left = new QVBoxLayout(leftColumn);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(12);
    columns->addWidget(leftColumn, 2);

    groupBoxDescription =
        makeGroup(QStringLiteral("groupBoxDescription"), QStringLiteral("Description"), leftColumn);
    auto *description = new QVBoxLayout(groupBoxDescription);
    textBoxDescription = new QLineEdit(groupBoxDescription);
    textBoxDescription->setObjectName(QStringLiteral("textBoxDescription"));
    textBoxDescription->setMinimumHeight(kButtonHeight - 8);
    description->addWidget(textBoxDescription);
    left->addWidget(groupBoxDescription);

    groupBoxViewingMode = makeGroup(QStringLiteral("groupBoxViewingMode"),
                                    QStringLiteral("Viewing Mode"), leftColumn);
    auto *mode = new QGridLayout(groupBoxViewingMode);
    buttonStereoMode = button(QStringLiteral("buttonStereoMode"), QStringLiteral("Stereo Mode"),
                              groupBoxViewingMode);
    buttonDynamicMode = button(QStringLiteral("buttonDynamicMode"), QStringLiteral("Dynamic Mode"),
                               groupBoxViewingMode);
    buttonFlipEyes = button(QStringLiteral("buttonFlipEyes"), QStringLiteral("3D Flip Eyes"),
                            groupBoxViewingMode);
    mode->addWidget(buttonStereoMode, 0, 0);
    mode->addWidget(buttonDynamicMode, 0, 1);
    mode->addWidget(buttonFlipEyes, 1, 0, 1, 2);
    left->addWidget(groupBoxViewingMode);

    groupBoxBorder =
        makeGroup(QStringLiteral("groupBoxBorder"), QStringLiteral("Border"), leftColumn);
    auto *border = new QVBoxLayout(groupBoxBorder);
    groupBoxBorderWidth =
        makeGroup(QStringLiteral("groupBoxBorderWidth"), QStringLiteral("Width"), groupBoxBorder);
    auto *width = new QHBoxLayout(groupBoxBorderWidth);
    buttonShowBorder =
        button(QStringLiteral("buttonShowBorder"), QStringLiteral("Show"), groupBoxBorderWidth);
    buttonBorderMinus =
        button(QStringLiteral("buttonBorderMinus"), QStringLiteral("-"), groupBoxBorderWidth);
    buttonBorderPlus =
        button(QStringLiteral("buttonBorderPlus"), QStringLiteral("+"), groupBoxBorderWidth);
    for (QPushButton *b : {buttonShowBorder, buttonBorderMinus, buttonBorderPlus})
        width->addWidget(b);
    border->addWidget(groupBoxBorderWidth);
    groupBoxBorderAlpha = makeGroup(QStringLiteral("groupBoxBorderAlpha"),
                                    QStringLiteral("Transparency"), groupBoxBorder);
    auto *alpha = new QHBoxLayout(groupBoxBorderAlpha);
    buttonBorderAlphaMinus =
        button(QStringLiteral("buttonBorderAlphaMinus"), QStringLiteral("-"), groupBoxBorderAlpha);
    buttonBorderAlphaSemi = button(QStringLiteral("buttonBorderAlphaSemi"), QStringLiteral("Semi"),
                                   groupBoxBorderAlpha);
    buttonBorderAlphaPlus =
        button(QStringLiteral("buttonBorderAlphaPlus"), QStringLiteral("+"), groupBoxBorderAlpha);
    for (QPushButton *b : {buttonBorderAlphaMinus, buttonBorderAlphaSemi, buttonBorderAlphaPlus})
        alpha->addWidget(b);
    border->addWidget(groupBoxBorderAlpha);
    buttonBorderColor =
        button(QStringLiteral("buttonBorderColor"), QStringLiteral("Color"), groupBoxBorder);
    border->addWidget(buttonBorderColor);
    left->addWidget(groupBoxBorder);
    left->addStretch(1);

    // One colour dialog is created here and reused by buttonBorderColor_Click. DontUseNativeDialog
    // makes it Qt's own widget instead of the platform's dialog.
    colorDialogPrimary = new QColorDialog(this);
    colorDialogPrimary->setObjectName(QStringLiteral("colorDialogPrimary"));
    colorDialogPrimary->setOption(QColorDialog::DontUseNativeDialog);

    // Right column: the viewing area.
    groupBoxViewingArea =
        makeGroup(QStringLiteral("groupBoxViewingArea"), QStringLiteral("Viewing Area"), this);
    auto *area = new QVBoxLayout(groupBoxViewingArea);
    area->setSpacing(12);
    columns->addWidget(groupBoxViewingArea, 3);

    auto *fits = new QHBoxLayout;
    buttonFullscreen = button(QStringLiteral("buttonFullscreen"), QStringLiteral("Fullscreen"),
                              groupBoxViewingArea);
    buttonFitLeft =
        button(QStringLiteral("buttonFitLeft"), QStringLiteral("Left"), groupBoxViewingArea);
    buttonFitCenter =
        button(QStringLiteral("buttonFitCenter"), QStringLiteral("Center"), groupBoxViewingArea);
    buttonFitRight =
        button(QStringLiteral("buttonFitRight"), QStringLiteral("Right"), groupBoxViewingArea);
    for (QPushButton *b : {buttonFullscreen, buttonFitLeft, buttonFitCenter, buttonFitRight})
        fits->addWidget(b);
    area->addLayout(fits);

    groupBoxAspectRatio = makeGroup(QStringLiteral("groupBoxAspectRatio"),
                                    QStringLiteral("Aspect Ratio"), groupBoxViewingArea);
    auto *ratios = new QHBoxLayout(groupBoxAspectRatio);
    buttonARLock =
        button(QStringLiteral("buttonARLock"), QStringLiteral("Lock"), groupBoxAspectRatio);
    buttonAR43 = button(QStringLiteral("buttonAR43"), QStringLiteral("4:3"), groupBoxAspectRatio);
    buttonAR169 =
        button(QStringLiteral("buttonAR169"), QStringLiteral("16:9"), groupBoxAspectRatio);
    buttonAR1610 =
        button(QStringLiteral("buttonAR1610"), QStringLiteral("16:10"), groupBoxAspectRatio);
    buttonARCine =
        button(QStringLiteral("buttonARCine"), QStringLiteral("Cine"), groupBoxAspectRatio);
    ratios->addWidget(buttonARLock);
    ratios->addSpacing(12);
    for (QPushButton *b : {buttonAR43, buttonAR169, buttonAR1610, buttonARCine})
        ratios->addWidget(b);
    area->addWidget(groupBoxAspectRatio);

    // The extend cross (the lower left corner stays) beside the move pad.
    auto *pads = new QHBoxLayout;
    // The cross uses a 3 x 3 grid: up (0,1), left (1,0), right (1,2), down (2,1). The centre cell
    // stays empty.
    pads->setSpacing(28);
    auto *extend = new QGridLayout;
    extend->setSpacing(6);
    buttonExtUp = arrowButton(QStringLiteral("buttonExtUp"), "⇑", QStringLiteral("Extend up"),
                              groupBoxViewingArea);
    buttonExtLeft = arrowButton(QStringLiteral("buttonExtLeft"), "⇐", QStringLiteral("Extend left"),
                                groupBoxViewingArea);
    buttonExtRight = arrowButton(QStringLiteral("buttonExtRight"), "⇒",
                                 QStringLiteral("Extend right"), groupBoxViewingArea);
    buttonExtDown = arrowButton(QStringLiteral("buttonExtDown"), "⇓", QStringLiteral("Extend down"),
                                groupBoxViewingArea);
    extend->addWidget(buttonExtUp, 0, 1);
    extend->addWidget(buttonExtLeft, 1, 0);
    extend->addWidget(buttonExtRight, 1, 2);
    extend->addWidget(buttonExtDown, 2, 1);
    pads->addStretch(1);
    pads->addLayout(extend);

    // Each arrow's dx and dy are copied into its lambda, so a click sends a fixed step; the
    // up-left arrow, for example, starts move(-1, 1).
    auto *move = new ArrowPad(QString(), kArrowSize, groupBoxViewingArea);
    for (const ArrowPad::Arrow &arrow : move->arrows()) {
        const int dx = arrow.dx;
        const int dy = arrow.dy;
        connect(arrow.button, &QPushButton::clicked, this,
                [this, dx, dy] { editor_.start(editor_.move(dx, dy)); });
    }
    // Positive dy is up: arrow(0, 1) is the up button and arrow(0, -1) the down button.
    buttonPosUpLeft = move->arrow(-1, 1);
    buttonPosUp = move->arrow(0, 1);
    buttonPosUpRight = move->arrow(1, 1);
    buttonPosLeft = move->arrow(-1, 0);
    buttonPosRight = move->arrow(1, 0);
    buttonPosDownLeft = move->arrow(-1, -1);
    buttonPosDown = move->arrow(0, -1);
    buttonPosDownRight = move->arrow(1, -1);
    buttonTurbo =
        button(QStringLiteral("buttonTurbo"), QStringLiteral("Turbo"), groupBoxViewingArea);
    // Turbo sits in the pad's centre, among the arrows whose step it changes.
    move->setCenter(buttonTurbo);
    pads->addWidget(move);
    pads->addStretch(1);
    area->addLayout(pads);
    area->addStretch(1);

    // Bottom row.
    auto *bottom = new QHBoxLayout;
    bottom->addStretch(1);
    buttonReset = button(QStringLiteral("buttonReset"), QStringLiteral("Reset"), this);
    buttonSave = button(QStringLiteral("buttonSave"), QStringLiteral("Save"), this);
    buttonBack = button(QStringLiteral("buttonBack"), QStringLiteral("back"), this);
    for (QPushButton *b : {buttonReset, buttonSave, buttonBack}) {
        b->setMinimumWidth(130);
        bottom->addWidget(b);
    }
    root->addLayout(bottom);

    // Wiring.
    connect(buttonSelectPrimaryView, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.selectView(0)); });
    connect(buttonSelectSecondaryView, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.selectView(1)); });
    connect(buttonStereoMode, &QPushButton::clicked, this, [this] { editor_.start(editor_.toggleStereoMode()); });
    connect(buttonDynamicMode, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.toggleDynamicMode()); });
    connect(buttonFlipEyes, &QPushButton::clicked, this, [this] { editor_.start(editor_.flipEyes()); });
    connect(buttonShowBorder, &QPushButton::clicked, this, [this] { editor_.start(editor_.toggleShowBorder()); });
    connect(buttonBorderPlus, &QPushButton::clicked, this, [this] { editor_.start(editor_.borderWidthPlus()); });
    connect(buttonBorderMinus, &QPushButton::clicked, this, [this] { editor_.start(editor_.borderWidthMinus()); });
    connect(buttonBorderAlphaPlus, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.borderAlphaPlus()); });
    connect(buttonBorderAlphaMinus, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.borderAlphaMinus()); });
    connect(buttonBorderAlphaSemi, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.borderAlphaSemi()); });
    // The colour needs its own slot because the modal colour dialog runs before any exchange is
    // started.
    connect(buttonBorderColor, &QPushButton::clicked, this, &PosExtWindow::buttonBorderColor_Click);
    connect(buttonFullscreen, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.fit(FitPosition::Fullscreen)); });
    connect(buttonFitLeft, &QPushButton::clicked, this, [this] { editor_.start(editor_.fit(FitPosition::Left)); });
    connect(buttonFitCenter, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.fit(FitPosition::Center)); });
    connect(buttonFitRight, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.fit(FitPosition::Right)); });
    connect(buttonARLock, &QPushButton::clicked, this, [this] { editor_.start(editor_.toggleARLock()); });
    connect(buttonAR43, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.setAspectRatio(AspectRatio::R4x3)); });
    connect(buttonAR169, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.setAspectRatio(AspectRatio::R16x9)); });
    connect(buttonAR1610, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.setAspectRatio(AspectRatio::R16x10)); });
    connect(buttonARCine, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.setAspectRatio(AspectRatio::Cine)); });
    connect(buttonExtLeft, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.extend(ExtendDirection::Left)); });
    connect(buttonExtRight, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.extend(ExtendDirection::Right)); });
    connect(buttonExtUp, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.extend(ExtendDirection::Up)); });
    connect(buttonExtDown, &QPushButton::clicked, this,
            [this] { editor_.start(editor_.extend(ExtendDirection::Down)); });
    connect(buttonTurbo, &QPushButton::clicked, this, [this] { editor_.start(editor_.toggleTurbo()); });
    connect(buttonReset, &QPushButton::clicked, this, &PosExtWindow::buttonReset_Click);
    connect(buttonSave, &QPushButton::clicked, this, &PosExtWindow::buttonSave_Click);
    connect(buttonBack, &QPushButton::clicked, this, &PosExtWindow::buttonBack_Click);
}

// The description goes out in the local 8-bit encoding, the same one used to read the preset name
// in the constructor. The result is ignored: after a refused PIN the window stays open, and a
// finished store closes it through onClose.
void PosExtWindow::buttonSave_Click()
{
    editor_.save(textBoxDescription->text().toLocal8Bit().toStdString());
}

// Reset runs as an exchange like the other operations, and is dropped in the same way while
// another exchange runs.
void PosExtWindow::buttonReset_Click()
{
    editor_.start(editor_.reset());
}

// Closes without calling save, so neither the renderer's stored configuration nor calinput.cfg is
// written from here.
void PosExtWindow::buttonBack_Click()
{
    reject();
}

// The opened() check protects active(), which indexes views by activeView and is only valid once a
// view was found.
void PosExtWindow::buttonBorderColor_Click()
{
    if (!editor_.opened())
        return;
    const view_definition &view = editor_.active();
    // The dialog starts at the first segment's border colour. Each channel is clamped to 0..1, the
    // range fromRgbF takes, so a stored {1.2, 0.5, -0.1} shows as {1.0, 0.5, 0.0}.
    if (!view.segments.empty()) {
        const Rect4 &c = view.segments.front().border_color;
        colorDialogPrimary->setCurrentColor(QColor::fromRgbF(float(std::clamp(c[0], 0.0, 1.0)),
                                                             float(std::clamp(c[1], 0.0, 1.0)),
                                                             float(std::clamp(c[2], 0.0, 1.0))));
    }
    // Cancelling the dialog sends nothing; an accepted colour goes to setBorderColor as 0-255
    // components.
    if (colorDialogPrimary->exec() != QDialog::Accepted)
        return;
    const QColor chosen = colorDialogPrimary->selectedColor();
    editor_.start(editor_.setBorderColor(chosen.red(), chosen.green(), chosen.blue()));
}

// Returns early while nothing is open, so a refresh before a successful load leaves every control
// as it was.
void PosExtWindow::UpdatePosExtGUI()
{
    if (!editor_.opened())
        return;
    const view_definition &view = editor_.active();

    QPushButton *selected =
        editor_.activeView == 0 ? buttonSelectPrimaryView : buttonSelectSecondaryView;
    QPushButton *other =
        editor_.activeView == 0 ? buttonSelectSecondaryView : buttonSelectPrimaryView;
    // The non-active view button is reset to plain only while enabled, so a disabled one keeps
    // whatever look it had.
    applyButtonLook(selected, ButtonLook::Green);
    if (other->isEnabled())
        applyButtonLook(other, ButtonLook::Plain);

    applyButtonLook(buttonTurbo, lookWhen(editor_.turboMode));

    // There is at most one match, so at most one ratio button is highlighted, and none when the
    // view fits no listed ratio. The table follows the enum's order.
    const std::optional<AspectRatio> match = editor_.highlightedAspectRatio();
    const std::pair<QPushButton *, AspectRatio> ratioButtons[] = {
        {buttonAR169, AspectRatio::R16x9},
        {buttonAR1610, AspectRatio::R16x10},
        {buttonARCine, AspectRatio::Cine},
        {buttonAR43, AspectRatio::R4x3}};
    for (const auto &[b, ratio] : ratioButtons)
        applyButtonLook(b, lookWhen(match && *match == ratio));

    applyButtonLook(buttonARLock, lookWhen(view.ARLock));

    // Show can be disabled yet still highlighted when the view has a border but is not a
    // single-segment view. The six width, transparency and colour buttons work only while the
    // border is shown.
    buttonShowBorder->setEnabled(editor_.borderAllowed());
    applyButtonLook(buttonShowBorder, lookWhen(view.showBorder));
    for (QPushButton *b : {buttonBorderColor, buttonBorderAlphaSemi, buttonBorderAlphaPlus,
                           buttonBorderAlphaMinus, buttonBorderPlus, buttonBorderMinus})
        b->setEnabled(view.showBorder);

    applyButtonLook(buttonStereoMode, lookWhen(editor_.IsStereo));
    applyButtonLook(buttonDynamicMode, lookWhen(editor_.IsDynamic));
    // The flip-eyes look follows the preset's stored entry rather than a member flag of the
    // editor.
    applyButtonLook(buttonFlipEyes, lookWhen(editor_.eyesSwapped()));
}

void PosExtWindow::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Centres the window over its parent's top-level frame, so a parent widget inside a larger
    // window still gives the whole window's centre.
    if (parentWidget()) {
        const QRect area = parentWidget()->window()->frameGeometry();
        move(area.center() - QPoint(frameGeometry().width() / 2, frameGeometry().height() / 2));
    }
    // This is called after the centring, so the centred position is the one moveEvent holds the
    // window to.
    pin_.pin(pos());
}

void PosExtWindow::moveEvent(QMoveEvent *event)
{
    QDialog::moveEvent(event);
    // The window stays where it was put: a drag by its title bar is undone.
    pin_.holdPlace(this);
}

// The editor lives inside the window on this stack, so its exchange ends when this function
// returns, whether or not the window was shown.
void runLayoutEditor(panoryx &model, QWidget *parent, PinPrompt askPin)
{
    PosExtWindow window(model, std::move(askPin), parent);
    // The window opens while the configuration is fetched, and closes by
    // itself when there turns out to be nothing to edit; one that knows that
    // already, or could not start fetching, is not shown.
    if (!window.fetching() || (window.editor().loaded() && !window.editor().opened()))
        return;
    // Blocks until accept (a finished store) or reject (back, or a load that found nothing to
    // edit).
    window.exec();
}

} // namespace Tessary
