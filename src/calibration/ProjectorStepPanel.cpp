/*
 * Drives the projector step of the calibration wizard. It keeps the index of the current
 * projector, builds the controls that pick it and move its four offsets, and sends border-bar
 * messages to the renderer whenever either changes. Every redraw goes through sendBars, which
 * hands a list of ProjectorsPolygon messages to sendToRenderer as one task; usually the list is a
 * reset of all projectors followed by the bars to show. showallpressed and the button's showAllOn
 * property track the Show All toggle, and any projector or offset change turns it off.
 * projectorPanelWasVisible, set in enterStep, is what makes leaveStep save the configuration and
 * switch the view back.
 */
#include "ProjectorStepPanel.h"

#include "CalibrationBlocks.h"
#include "ProjectorSetup.h"
#include "WizardControls.h"
#include "WizardDevice.h"

#include <DialogService.h>
#include <RepeatButton.h>
#include <ServiceCommands.h>
#include <Utilities.h>
#include <panoryx.h>

#include <crutil/crutil.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace Tessary {

namespace {

// The font of the projector information text, or the platform's nearest sans-serif.
QFont informationFont(double points)
{
    // The style hint lets Qt substitute a sans-serif family when the named font is not installed.
    QFont font(QStringLiteral("Microsoft Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(points);
    return font;
}

} // namespace

ProjectorStepPanel::ProjectorStepPanel(WizardStepHost &host, QWidget *parent)
    : QGroupBox(QStringLiteral("Projector Parameters"), parent), host_(host)
{
    setObjectName(QStringLiteral("panelProjectors"));
    auto *layout = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;

    auto *current = new QGroupBox(QStringLiteral("Current Projector"), this);
    current->setObjectName(QStringLiteral("groupBoxCurrentProjector"));
    auto *currentLayout = new QHBoxLayout(current);
    buttonPrevProjector = makeWizardButton(QStringLiteral("-"), "buttonPrevProjector", current);
    buttonPrevProjector->setAccessibleName(QStringLiteral("Previous projector"));
    buttonCurrentProjector =
        makeWizardButton(QStringLiteral("1"), "buttonCurrentProjector", current);
    buttonCurrentProjector->setAccessibleName(QStringLiteral("Projector 1"));
    buttonNextProjector = makeWizardButton(QStringLiteral("+"), "buttonNextProjector", current);
    buttonNextProjector->setAccessibleName(QStringLiteral("Next projector"));
    for (QPushButton *b : {buttonPrevProjector, buttonCurrentProjector, buttonNextProjector})
        currentLayout->addWidget(b);
    left->addWidget(current);
    connect(buttonPrevProjector, &QPushButton::clicked, this,
            [this] { buttonPrevProjector_Click(); });
    connect(buttonNextProjector, &QPushButton::clicked, this,
            [this] { buttonNextProjector_Click(); });

    auto *borders = new QGroupBox(QStringLiteral("Screen Space Borders"), this);
    borders->setObjectName(QStringLiteral("groupBoxScreenSpaceBorders"));
    auto *grid = new QGridLayout(borders);
    struct OffsetButton {
        QPushButton **button;
        const char *name;
        QString glyph;
        QString accessible;
        int side;
        int step;
        int row, col;
    };
    // Each entry gives the button's side as an OffsetSide value (0 left, 1 top, 2 right, 3
    // bottom), the sign of its one-pixel step, and its grid cell. The top pair sits in row 0, the
    // left pair in column 0, the right pair in column 3 and the bottom pair in row 3.
    const OffsetButton buttons[] = {
        {&repeatButtonOffsetTopInc, "repeatButtonOffsetTopInc", QStringLiteral("\u25BC"),
         QStringLiteral("Top border down"), 1, +1, 0, 2},
        {&repeatButtonOffsetTopDec, "repeatButtonOffsetTopDec", QStringLiteral("\u25B2"),
         QStringLiteral("Top border up"), 1, -1, 0, 1},
        {&repeatButtonOffsetLeftDec, "repeatButtonOffsetLeftDec", QStringLiteral("\u25C0"),
         QStringLiteral("Left border left"), 0, -1, 1, 0},
        {&repeatButtonOffsetLeftInc, "repeatButtonOffsetLeftInc", QStringLiteral("\u25B6"),
         QStringLiteral("Left border right"), 0, +1, 2, 0},
        {&repeatButtonOffsetRightInc, "repeatButtonOffsetRightInc", QStringLiteral("\u25C0"),
         QStringLiteral("Right border left"), 2, +1, 1, 3},
        {&repeatButtonOffsetRightDec, "repeatButtonOffsetRightDec", QStringLiteral("\u25B6"),
         QStringLiteral("Right border right"), 2, -1, 2, 3},
        {&repeatButtonOffsetButtomInc, "repeatButtonOffsetButtomInc", QStringLiteral("\u25B2"),
         QStringLiteral("Bottom border up"), 3, +1, 3, 1},
        {&repeatButtonOffsetButtomDec, "repeatButtonOffsetButtomDec", QStringLiteral("\u25BC"),
         QStringLiteral("Bottom border down"), 3, -1, 3, 2},
    };
    for (const OffsetButton &b : buttons) {
        *b.button = new RepeatButton(b.glyph, QString::fromLatin1(b.name), borders, b.accessible);
        grid->addWidget(*b.button, b.row, b.col);
        // Side and step are copied into the lambda because the table is a local array that is gone
        // once the constructor returns.
        const int side = b.side, step = b.step;
        connect(*b.button, &QPushButton::clicked, this,
                [this, side, step] { offsetButton_Click(side, step); });
    }
    left->addWidget(borders);

    buttonShowAllProjectors =
        makeWizardButton(QStringLiteral("Show All"), "buttonShowAllProjectors", this);
    buttonShowAllProjectors->setAccessibleName(QStringLiteral("Show All, off"));
    connect(buttonShowAllProjectors, &QPushButton::clicked, this,
            [this] { buttonShowAllProjectors_Click(); });
    left->addWidget(buttonShowAllProjectors);
    left->addStretch(1);
    layout->addLayout(left);

    auto *information = new QGroupBox(QStringLiteral("Projector Information"), this);
    information->setObjectName(QStringLiteral("groupBoxProjectorInformation"));
    auto *infoLayout = new QVBoxLayout(information);
    textBoxProjectorInformation = new QTextEdit(information);
    textBoxProjectorInformation->setObjectName(QStringLiteral("textBoxProjectorInformation"));
    textBoxProjectorInformation->setReadOnly(true);
    infoLayout->addWidget(textBoxProjectorInformation);
    layout->addWidget(information, 1);
}

void ProjectorStepPanel::sendBars(std::vector<ProjectorsPolygon> polygons)
{
    panoryx &aconf = host_.wallModel();
    // Each message counts 512 in the size argument passed to sendToRenderer, so three messages
    // give 1536.
    const uint64_t bytes = 512 * polygons.size();
    // The vector is moved into the task so it outlives this call, and its messages are sent in
    // vector order. The model is captured by reference and must stay alive until the task has run.
    sendToRenderer(
        this, aconf,
        [&aconf, polygons = std::move(polygons)] {
            for (const ProjectorsPolygon &polygon : polygons)
                SendProjectorsPolygon(aconf, polygon);
        },
        bytes);
}

void ProjectorStepPanel::enterStep()
{
    panoryx &aconf = host_.wallModel();
    // Set first, so that leaveStep, which saves only after this step was shown, writes the offsets
    // on the way out.
    projectorPanelWasVisible = true;
    switchToCalibHelperDirect(this, aconf);
    // Every projector is cleared before the All bars are added, so the renderer gets all reset
    // messages first and each projector's frame after them.
    std::vector<ProjectorsPolygon> bars = ResetAllPatterns(aconf);
    for (int i = 0; i < aconf.numProjs; ++i)
        bars.push_back(MakeProjectorsPolygon(aconf, i, BorderBars::All, 0));
    sendBars(std::move(bars));
    showCurrentProjector();
    host_.showSystemMessage(QStringLiteral(
        "Please adjust the green bars of all projectors to frame the whole screen."));
}

void ProjectorStepPanel::leaveStep()
{
    // Without a prior enterStep, nothing is saved and the view is not switched.
    if (!projectorPanelWasVisible)
        return;
    panoryx &aconf = host_.wallModel();
    // A failed write is reported in a dialog, but the view is switched and the flag cleared all
    // the same, so a second leave does not save again.
    if (aconf.writeConfigFile())
        crInfo("Projector Setup: Parameters were saved successfully!");
    else
        showDialog(QStringLiteral("Projector Setup: Save parameters failed!"),
                   QStringLiteral("Error"), DialogButtons::Ok, DialogIcon::Error);
    switchToCalibratedView(this, aconf);
    projectorPanelWasVisible = false;
}

void ProjectorStepPanel::showCurrentProjector()
{
    buttonCurrentProjector->setText(QString::number(currentProjector + 1));
    // Spoken with the projector it names, not as a bare number.
    buttonCurrentProjector->setAccessibleName(
        QStringLiteral("Projector %1").arg(currentProjector + 1));
    updateProjectorInformationGUI();
}

void ProjectorStepPanel::refreshProjectorBars(uint32_t lineMode)
{
    // The reset comes first so that only the current projector keeps bars. With three projectors,
    // four messages are sent.
    std::vector<ProjectorsPolygon> bars = ResetAllPatterns(host_.wallModel());
    bars.push_back(MakeProjectorsPolygon(host_.wallModel(), currentProjector, lineMode, 0));
    sendBars(std::move(bars));
}

void ProjectorStepPanel::buttonPrevProjector_Click()
{
    // The count is at least 1, so the modulo never divides by zero. With no projectors the index
    // stays 0.
    const int count = std::max(host_.wallModel().numProjs, 1);
    // Adding count before subtracting keeps the operand non-negative, since % of a negative number
    // is negative in C++. With three projectors, 0 goes to 2.
    currentProjector = (currentProjector + count - 1) % count;
    refreshProjectorBars(BorderBars::LeftRight);
    showCurrentProjector();
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void ProjectorStepPanel::buttonNextProjector_Click()
{
    const int count = std::max(host_.wallModel().numProjs, 1);
    // Wraps to the first projector: with three projectors, index 2 goes to 0.
    currentProjector = (currentProjector + 1) % count;
    refreshProjectorBars(BorderBars::LeftRight);
    showCurrentProjector();
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void ProjectorStepPanel::buttonShowAllProjectors_Click()
{
    panoryx &aconf = host_.wallModel();
    // The toggle flips first. On shows the All bars of every projector; off returns to the current
    // projector's top and bottom bars.
    showallpressed = !showallpressed;
    std::vector<ProjectorsPolygon> bars = ResetAllPatterns(aconf);
    if (showallpressed) {
        for (int i = 0; i < aconf.numProjs; ++i)
            bars.push_back(MakeProjectorsPolygon(aconf, i, BorderBars::All, 0));
    } else {
        bars.push_back(MakeProjectorsPolygon(aconf, currentProjector, BorderBars::TopBottom, 0));
    }
    sendBars(std::move(bars));
    update_buttonShowAllProjectors(showallpressed);
}

void ProjectorStepPanel::update_buttonShowAllProjectors(bool state)
{
    // The old state is read before it is overwritten, because only a change from on to off redraws
    // the bars.
    const bool wasOn = buttonShowAllProjectors->property("showAllOn").toBool();
    buttonShowAllProjectors->setProperty("showAllOn", state);
    // Its look carries the state: so does its spoken name.
    buttonShowAllProjectors->setAccessibleName(state ? QStringLiteral("Show All, on")
                                                     : QStringLiteral("Show All, off"));
    if (state) {
        buttonShowAllProjectors->setFlat(true);
        buttonShowAllProjectors->setAutoFillBackground(true);
        buttonShowAllProjectors->setStyleSheet(QStringLiteral(
            "QPushButton { background-color: #404040; color: white; border: none; }"));
    } else {
        buttonShowAllProjectors->setFlat(false);
        buttonShowAllProjectors->setStyleSheet(QString());
        applyButtonLook(buttonShowAllProjectors, ButtonLook::Plain);
        // This LeftRight redraw follows whatever bars the caller has just sent. So after Show All
        // is turned off, the current projector ends with left and right bars.
        if (wasOn)
            refreshProjectorBars(BorderBars::LeftRight);
    }
}

void ProjectorStepPanel::offsetButton_Click(int side, int step)
{
    panoryx &aconf = host_.wallModel();
    const uint32_t lineMode =
        ChangeProjectorOffset(aconf, currentProjector, OffsetSide(side), step);
    sendBars({MakeProjectorsPolygon(aconf, currentProjector, lineMode, 0)});
    // The changed projector goes to UpdateProjectorBlock only after its bars are queued.
    UpdateProjectorBlock(aconf, currentProjector);
    showallpressed = false;
    update_buttonShowAllProjectors(false);
}

void ProjectorStepPanel::updateProjectorInformationGUI()
{
    const ProjectorInformation info = ProjectorInformationText(host_.wallModel(), currentProjector);
    // The text box is emptied first, so the cursor at the start of the document writes the heading
    // in 11 point and then the body in 9.75 point.
    textBoxProjectorInformation->clear();
    QTextCursor cursor(textBoxProjectorInformation->document());
    QTextCharFormat heading;
    heading.setFont(informationFont(11));
    cursor.insertText(info.heading, heading);
    QTextCharFormat body;
    body.setFont(informationFont(9.75));
    cursor.insertText(info.body, body);
}

} // namespace Tessary
