// The calibration wizard clicked as service staff do, against the simulated
// pixel processor: the steps and main buttons, the camera step, the
// projector setup with its border bars, the image recording (automatic
// through a stand-in recorder, manual with the pattern sequence), and the
// computation with the calibration service's replies and faults, the save
// with its retries, and the automatic mode that stores and closes by itself.
#include "WizardFixture.h"

#include <CameraModels.h>
#include <ComputationStepPanel.h>
#include <CornerStepPanel.h>
#include <ProjectorSetup.h>
#include <RecordingStepPanel.h>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTimer>

#include <SpokenNames.h>

#include <crutil/crutil.h>

#include <atomic>
#include <functional>
#include <memory>

using Tessary::NewCalibrationWindow;
using testsupport::SimEvent;
using wizardtest::Installation;
using wizardtest::WizardTest;
using Step = NewCalibrationWindow::Step;
namespace fs = std::filesystem;

namespace {

// Lets a unique_ptr free a parsed chunk block through the library's free function, so every early
// continue or failed assertion still releases it.
struct BlockDeleter {
    void operator()(CRChunkBlock_s *block) const { crChunkBlockFree(block); }
};
using Block = std::unique_ptr<CRChunkBlock_s, BlockDeleter>;

// Sizes the vector from the option's reported size, then shrinks it to the number of values the
// conversion returns.
std::vector<uint32_t> uints(const CRChunkBlock_s *block, const char *name)
{
    std::vector<uint32_t> values(crChunkBlockOptionSize(block, name));
    values.resize(crChunkBlockOptionAsUints(block, name, values.data(), values.size()));
    return values;
}

// Projector index (block ID - 2) and line mode of each pattern message.
std::vector<std::pair<uint32_t, uint32_t>> bars(const std::vector<SimEvent> &events)
{
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const SimEvent &e : events) {
        if (e.code != CalviewCommand::Pattern)
            continue;
        // A message whose second text does not parse as a parameter block is skipped rather than
        // failing the helper.
        Block parameter(crChunkBlockFromText(e.text(1), "parameter block"));
        if (!parameter)
            continue;
        // at(0) throws on a block without line_mode, which fails the test instead of reading past
        // the end.
        out.emplace_back(crChunkBlockID(parameter.get()) - 2,
                         uints(parameter.get(), "line_mode").at(0));
    }
    return out;
}

// Collects the first argument of each display-mode message; 999 marks one that carries no
// argument, so it still shows in the compared sequence.
std::vector<uint32_t> displayModes(const std::vector<SimEvent> &events)
{
    std::vector<uint32_t> out;
    for (const SimEvent &e : events)
        if (e.code == CalviewCommand::DisplayMode)
            out.push_back(e.arguments.empty() ? 999 : e.arguments[0].u4());
    return out;
}

// The code of every event in order, for comparing the exact message sequence a save sends.
std::vector<int64_t> codes(const std::vector<SimEvent> &events)
{
    std::vector<int64_t> out;
    for (const SimEvent &e : events)
        out.push_back(e.code);
    return out;
}

// The body text of the calibration failure box. Tests match it alone as a box text and, prefixed
// with its caption, as one of the boxes seen in the fault cases.
const QString kCalibrationError = QStringLiteral(
    "An error occured.\n\nPlease check calibration requirements and try again:\n\n  - Quality and "
    "number of calibration images\n\n  - Position of wall corners\n\n  - Network connection.");

} // namespace

// ---------------------------------------------------------------- steps, buttons, folder

TEST_F(WizardTest, OpensOnTheCameraStepWithAnEmptyPhotoFolderThatClosingRemoves)
{
    // open() starts the wizard on the camera step. mainButtonsEnabled() is compared by position,
    // and only the sixth main button is disabled here.
    open();
    EXPECT_EQ(w().windowTitle(), QStringLiteral("Norvane Smart Panoryx Service Menu"));
    EXPECT_TRUE(w().panelCamera->isVisible());
    EXPECT_EQ(mainButtonsEnabled(), (std::vector<bool>{true, true, true, true, true, false, true}));
    // The time stamp is four digits, then five fields of one or two digits, joined by underscores;
    // the photo folder is that stamp under the fixture's directory.
    const QRegularExpression stamp(
        QStringLiteral("^\\d{4}_\\d{1,2}_\\d{1,2}_\\d{1,2}_\\d{1,2}_\\d{1,2}$"));
    EXPECT_TRUE(stamp.match(w().timestring).hasMatch()) << w().timestring.toStdString();
    const QString folder = w().photodir;
    EXPECT_EQ(QDir(folder).absolutePath(),
              QDir(QString::fromStdString(dir.str())).filePath(w().timestring));
    ASSERT_TRUE(QDir(folder).exists());
    EXPECT_TRUE(QDir(folder).isEmpty());

    // Something in it, then the window closes by Back.
    wizardtest::WizardTest::writePhotoSet(folder + QStringLiteral("results"), 2);
    click(w().buttonBack);
    EXPECT_FALSE(w().isVisible());
    // (The folder goes on the device thread, after the wizard's last job.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
}

TEST_F(WizardTest, StepsFollowTheMainButtonsWithTheRendererModeOfEachStep)
{
    // Switching between the two setup steps keeps the same main-button pattern as the opening
    // step.
    open();
    click(w().buttonProjectors);
    EXPECT_TRUE(w().panelProjectors->isVisible());
    EXPECT_EQ(mainButtonsEnabled(), (std::vector<bool>{true, true, true, true, true, false, true}));
    click(w().buttonCamera);
    EXPECT_TRUE(w().panelCamera->isVisible());
    click(w().buttonNextFinish); // from the camera step: the projectors
    EXPECT_EQ(w().currentStep(), Step::Projector);
    // Renderer events are compared from this mark on, so the sequence below holds only what the
    // two Next presses sent.
    mark();
    click(w().buttonNextFinish); // from the projector step: assisted recording
    EXPECT_EQ(w().currentStep(), Step::Recording);
    EXPECT_TRUE(w().assistantIsEnnabled);
    // In assisted recording only the fourth to sixth main buttons can be used.
    EXPECT_EQ(mainButtonsEnabled(),
              (std::vector<bool>{false, false, false, true, true, true, false}));
    // The required count is two photos per projector plus two: 6 here, 8 with three projectors and
    // 16 with seven, as the later tests expect.
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("Start the automatic image recording or add 6 images manually."));
    // Leaving the projector step: calibrated view; the recording: helper direct mode.
    EXPECT_EQ(displayModes(renderer()), (std::vector<uint32_t>{1, 4}));
}

TEST_F(WizardTest, CancelAsksInAssistedModeOnly)
{
    open();
    click(w().buttonCalibration);
    const QString folder = w().photodir;
    // The queued No answers the abort question that Cancel asks.
    dialogs.answer(DialogResult::No);
    click(w().buttonCancel);
    // The question opens in the next turn; the wizard goes on meanwhile.
    ASSERT_TRUE(waitUntil(
        [&] { return dialogs.contains(QStringLiteral("Abort the calibration process?")); }));
    // A short wait shows that the No really kept the window open, rather than that closing had not
    // yet happened.
    QTest::qWait(50);
    EXPECT_TRUE(w().isVisible());
    EXPECT_FALSE(w().cancelFired);
    click(w().buttonCancel); // Yes
    // The close comes in a later turn, so the test waits for cancelFired rather than checking at
    // once.
    ASSERT_TRUE(waitUntil([&] { return w().cancelFired; }));
    EXPECT_FALSE(w().isVisible());
    // (The folder goes on the device thread, after the wizard's last job.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
}

// ---------------------------------------------------------------- camera step

TEST_F(WizardTest, CameraStepShowsTheTableAndStoresTheChoiceWhenLeft)
{
    Installation in;
    in.cameraModel = "D700";
    in.captureMode = 0;
    open(in);
    // The table has 16 buttons; those past the model count read N/A and are disabled.
    const int count = getCamModelCount();
    for (int i = 0; i < 16; ++i) {
        std::string name;
        if (i < count) {
            ASSERT_TRUE(getCamModel(i, name));
            EXPECT_EQ(w().panelCamera->camerabuttons[i]->text().toStdString(), name);
            EXPECT_TRUE(w().panelCamera->camerabuttons[i]->isEnabled());
        } else {
            EXPECT_EQ(w().panelCamera->camerabuttons[i]->text(), QStringLiteral("N/A"));
            EXPECT_FALSE(w().panelCamera->camerabuttons[i]->isEnabled());
        }
    }
    // The configured model D700 selects its button, and capture mode 0 from the installation is
    // shown as selected.
    ASSERT_GE(w().panelCamera->selectedCameraButton, 0);
    EXPECT_EQ(w().panelCamera->camerabuttons[w().panelCamera->selectedCameraButton]->text(),
              QStringLiteral("D700"));
    EXPECT_EQ(w().panelCamera->selectedCaptureMode, 0);
    EXPECT_EQ(w().panelCamera->labelResultingImageSize->text(),
              QStringLiteral("Resulting Image Size:\n4256 x 2832 Pixels"));
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("Please set up DSLR camera and shoot the test photos."));

    int width = 0, height = 0;
    // Index 2 is the small size: after clicking it, the step stores capture mode 2 and this width
    // and height.
    ASSERT_TRUE(getCamRes("D700", 2, width, height));
    click(w().panelCamera->buttonImageSizeSmall);
    EXPECT_EQ(w().panelCamera->labelResultingImageSize->text(),
              QStringLiteral("Resulting Image Size:\n%1 x %2 Pixels").arg(width).arg(height));
    // Basic quality is stored as qualitymode 2 below.
    click(w().panelCamera->buttonQualityBasic);
    // Only in memory until the step is left.
    EXPECT_EQ(onDisk("camera 0", "capturemode"), "capturemode = u 0");
    // Leaving the step writes the file, updates the model and logs the success line.
    click(w().buttonProjectors);
    EXPECT_EQ(onDisk("camera 0", "capturemode"), "capturemode = u 2");
    EXPECT_EQ(onDisk("camera 0", "qualitymode"), "qualitymode = u 2");
    EXPECT_EQ(onDisk("camera 0", "resolution"),
              "resolution = u " + std::to_string(width) + " " + std::to_string(height));
    EXPECT_EQ(model->CamCaptureMode, 2);
    EXPECT_EQ(model->CamResolution, (std::vector<uint32_t>{uint32_t(width), uint32_t(height)}));
    const std::vector<std::string> infos = log.infos();
    EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [](const std::string &l) {
        return l.find("Camera Setup: Parameters were saved successfully!") != std::string::npos;
    }));
}

// A model name missing from the table selects no button, yet leaving the step still writes the
// name unchanged; choosing the first button afterwards replaces it with the table's first name.
TEST_F(WizardTest, ConfiguredModelOutsideTheTableSelectsNoButtonAndKeepsTheModel)
{
    Installation in;
    in.cameraModel = "D9999";
    open(in);
    // -1 is the value for no selected button.
    EXPECT_EQ(w().panelCamera->selectedCameraButton, -1);
    click(w().panelCamera->buttonImageSizeMedium);
    click(w().buttonProjectors);
    EXPECT_EQ(onDisk("camera 0", "model"), "model = s \"D9999\"");
    EXPECT_EQ(model->CamModel, "D9999");
    std::string first;
    // The table's first model name is read so the later choice can be checked against the file.
    ASSERT_TRUE(getCamModel(0, first));
    click(w().buttonCamera);
    click(w().panelCamera->camerabuttons[0]);
    click(w().buttonProjectors);
    EXPECT_EQ(onDisk("camera 0", "model"), "model = s \"" + first + "\"");
}

// ---------------------------------------------------------------- projector setup

TEST_F(WizardTest, ProjectorStepFramesEveryProjectorAndShowsItsInformation)
{
    Installation in;
    in.projectors = 4;
    open(in);
    // Entering the step switches the renderer once to mode 4 and sends two pattern messages per
    // projector: line mode 0 for all four, then mode 5 for all four.
    mark();
    click(w().buttonProjectors);
    const auto events = renderer();
    EXPECT_EQ(displayModes(events), (std::vector<uint32_t>{4}));
    EXPECT_EQ(bars(events), (std::vector<std::pair<uint32_t, uint32_t>>{
                                {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 5}, {1, 5}, {2, 5}, {3, 5}}));
    // The border message: no colour, offsets always, visualize_offsets only for modes 1, 2.
    Block parameter(crChunkBlockFromText(events.back().text(1), "parameter block"));
    // The last pattern message is projector 4's mode 5 frame; its option names are checked in
    // order.
    ASSERT_TRUE(parameter);
    std::vector<std::string> names;
    for (unsigned i = 0; i < crChunkBlockOptionCount(parameter.get()); ++i)
        names.push_back(crChunkBlockOptionName(parameter.get(), i));
    EXPECT_EQ(names, (std::vector<std::string>{"point_on", "line_mode", "line_width",
                                               "line_pattern", "offset", "visualize_offsets"}));
    EXPECT_EQ(uints(parameter.get(), "visualize_offsets"), (std::vector<uint32_t>{0}));
    EXPECT_EQ(uints(parameter.get(), "line_pattern"), (std::vector<uint32_t>{12, 8}));
    // The first projector is current on entry, and its information names the 1920 x 1080
    // resolution that bounds the offsets.
    EXPECT_EQ(w().panelProjectors->buttonCurrentProjector->text(), QStringLiteral("1"));
    EXPECT_EQ(w().panelProjectors->textBoxProjectorInformation->toPlainText(),
              QStringLiteral("Projector 1 Basic Settings\n\n   Resolution: \t 1920 x 1080 Pixel\n"
                             "   Orientation:\t Normal\n\n   IP Address:\t 127.0.0.2\n\n"
                             "   AVR ID:\t 0\n   Measurements\n       \tRed:\t 0\n"
                             "       \tGreen:\t 0\n       \tBlue:\t 0\n       \tWhite:\t 0\n"));
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("Please adjust the green bars of all projectors to frame the whole "
                             "screen."));

    // "-" on the first selects the last, "+" on the last the first.
    mark();
    // Each press clears all four projectors with mode 0 and then frames the newly current one with
    // mode 2: index 3 for the fourth projector, then index 0 for the first.
    click(w().panelProjectors->buttonPrevProjector);
    EXPECT_EQ(w().panelProjectors->buttonCurrentProjector->text(), QStringLiteral("4"));
    EXPECT_TRUE(w().panelProjectors->textBoxProjectorInformation->toPlainText().startsWith(
        QStringLiteral("Projector 4 Basic Settings")));
    click(w().panelProjectors->buttonNextProjector);
    EXPECT_EQ(w().panelProjectors->buttonCurrentProjector->text(), QStringLiteral("1"));
    EXPECT_EQ(bars(renderer()),
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 2}, {0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 2}}));
}

TEST_F(WizardTest, OffsetButtonsStayWithinTheProjectorAndReachTheDiskWhenTheStepIsLeft)
{
    // side indexes the four offsets: 0 left, 1 top, 2 right, 3 bottom, both in the button names
    // and in the offset string's order. expected is the value after one click, and lineMode is the
    // mode that the single pattern message carries.
    struct Case {
        const char *button;
        std::string offsets; // before
        int side;
        int32_t expected;
        uint32_t lineMode;
    };
    // The limits come from the 1920 x 1080 resolution: left and bottom at 0 stay 0 on a decrease,
    // right 1919 rises to 1920 and stays there, top 1079 reaches 1080, and bottom 1080 stays 1080.
    // Left and right changes use line mode 2, top and bottom changes mode 1.
    const Case cases[] = {
        {"repeatButtonOffsetLeftDec", "0 0 0 0", 0, 0, 2},
        {"repeatButtonOffsetLeftInc", "0 0 0 0", 0, 1, 2},
        {"repeatButtonOffsetButtomInc", "0 0 0 1080", 3, 1080, 1},
        {"repeatButtonOffsetRightInc", "0 0 1919 0", 2, 1920, 2},
        {"repeatButtonOffsetRightInc", "0 0 1920 0", 2, 1920, 2},
        {"repeatButtonOffsetTopDec", "0 5 0 0", 1, 4, 1},
        {"repeatButtonOffsetTopInc", "0 1079 0 0", 1, 1080, 1},
        {"repeatButtonOffsetButtomDec", "0 0 0 0", 3, 0, 1},
        {"repeatButtonOffsetRightDec", "0 0 7 0", 2, 6, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.button) + " from " + c.offsets);
        // Each case opens a new wizard so that the offsets come from its own installation.
        closeWizard();
        Installation in;
        in.offsets = c.offsets;
        open(in);
        click(w().buttonProjectors);
        mark();
        auto *button = w().findChild<QPushButton *>(QString::fromLatin1(c.button));
        ASSERT_NE(button, nullptr);
        // The buttons repeat while held down; one click gives one step.
        EXPECT_TRUE(button->autoRepeat());
        click(button);
        EXPECT_EQ(model->projectors[0].offset[c.side], c.expected);
        const auto events = renderer();
        // One offset click sends exactly one pattern message, for projector index 0.
        ASSERT_EQ(bars(events).size(), 1u);
        EXPECT_EQ(bars(events)[0], std::make_pair(uint32_t(0), c.lineMode));
        Block parameter(crChunkBlockFromText(events.back().text(1), "parameter block"));
        EXPECT_EQ(uints(parameter.get(), "visualize_offsets"), (std::vector<uint32_t>{1}));
        EXPECT_EQ(uints(parameter.get(), "offset")[c.side], uint32_t(c.expected));
        // The block holds it at once, the file only after the step is left.
        std::vector<uint32_t> inBlock(4);
        // The model's projector block already holds the new value while the step is still open.
        crChunkBlockOptionAsUints(model->projectorBlocks[0], "offset", inBlock.data(), 4);
        EXPECT_EQ(inBlock[c.side], uint32_t(c.expected));
        EXPECT_EQ(onDisk("projector 1", "offset"), "offset = u " + c.offsets);
        // Leaving for the camera step is what writes the offset to the file.
        click(w().buttonCamera);
        std::vector<uint32_t> expected(4);
        // The expected file line is the case's starting offsets with only the changed side
        // replaced, e.g. "0 0 1919 0" on right increase becomes "0 0 1920 0".
        std::sscanf(c.offsets.c_str(), "%u %u %u %u", &expected[0], &expected[1], &expected[2],
                    &expected[3]);
        expected[c.side] = uint32_t(c.expected);
        EXPECT_EQ(onDisk("projector 1", "offset"),
                  "offset = u " + std::to_string(expected[0]) + " " + std::to_string(expected[1]) +
                      " " + std::to_string(expected[2]) + " " + std::to_string(expected[3]));
    }
}

TEST_F(WizardTest, ShowAllTogglesAndAnOffsetChangeSwitchesItOff)
{
    Installation in;
    in.projectors = 3;
    open(in);
    click(w().buttonProjectors);
    // One press of + makes the second projector current, index 1.
    click(w().panelProjectors->buttonNextProjector); // projector 2 is current
    mark();
    click(w().panelProjectors->buttonShowAllProjectors);
    EXPECT_TRUE(w().panelProjectors->showallpressed);
    EXPECT_TRUE(w().panelProjectors->buttonShowAllProjectors->isFlat());
    // Show All on clears every projector with mode 0 and then frames each with mode 5, the same
    // pairs as entering the step.
    EXPECT_EQ(bars(renderer()), (std::vector<std::pair<uint32_t, uint32_t>>{
                                    {0, 0}, {1, 0}, {2, 0}, {0, 5}, {1, 5}, {2, 5}}));
    mark();
    click(w().panelProjectors->buttonShowAllProjectors);
    EXPECT_FALSE(w().panelProjectors->showallpressed);
    EXPECT_FALSE(w().panelProjectors->buttonShowAllProjectors->isFlat());
    // Mode 1 from the toggle, then the look's change from on to off: mode 2.
    EXPECT_EQ(bars(renderer()),
              (std::vector<std::pair<uint32_t, uint32_t>>{
                  {0, 0}, {1, 0}, {2, 0}, {1, 1}, {0, 0}, {1, 0}, {2, 0}, {1, 2}}));

    // Show All is switched on again so that the offset change below must switch it off.
    click(w().panelProjectors->buttonShowAllProjectors);
    mark();
    // The offset change first redraws the current projector, index 1, with mode 1 and ends with
    // mode 2 for it.
    click(w().panelProjectors->repeatButtonOffsetTopInc);
    EXPECT_FALSE(w().panelProjectors->showallpressed);
    EXPECT_FALSE(w().panelProjectors->buttonShowAllProjectors->isFlat());
    const auto after = bars(renderer());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(after.back(), std::make_pair(uint32_t(1), uint32_t(2)));
    EXPECT_EQ(after.front(), std::make_pair(uint32_t(1), uint32_t(1)));
}

// ---------------------------------------------------------------- image recording

TEST_F(WizardTest, AutomaticRecordingCountsExactlyTheCompleteSet)
{
    struct Case {
        int files;
        bool cancel;
        bool cameraError;
        bool complete;
    };
    const Case cases[] = {
        {8, false, false, true},  {9, false, false, false}, // an extra file
        {7, false, false, false}, {8, true, false, false},  {0, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.files << " files, cancel " << c.cancel
                                          << ", camera error " << c.cameraError);
        // Closing the wizard and clearing the dialogs keep one case's state and queued answers out
        // of the next.
        closeWizard();
        dialogs.clear();
        Installation in;
        in.projectors = 3;
        open(in);
        w().panelImageRecording->photoRecorder = recorderWriting(c.files, c.cancel, c.cameraError);
        click(w().buttonCalibration);
        dialogs.answer(DialogResult::Ok); // instructions
        dialogs.answer(DialogResult::No); // no automatic corner detection
        click(w().panelImageRecording->buttonImageRecordingAssistant);
        // The instructions are answered in the next turn, then the recording runs.
        ASSERT_TRUE(waitUntil([&] { return !w().panelImageRecording->recordingRuns(); }));
        EXPECT_TRUE(dialogs.contains(QStringLiteral(
            "Instructions:\n   1. Make sure that the camera is set up to sees the whole screen! \n"
            "   2. Connect the camera via USB to the Tablet PC! \n   3. Power on the camera! \n"
            "   4. Set up [AF-C] Mode, JPEG Fine, autofocus switch on [M/A] position. \n\nPlease "
            "note: It may take a minute to establish a connection to the camera.")));
        if (c.complete) {
            EXPECT_EQ(w().currentStep(), Step::Corner);
            EXPECT_TRUE(w().panelImageRecording->AllPhotosAreCaptured);
            // The corner step shows the last photo of the set; eight photos are numbered from
            // 00000000, so the last is 00000007.
            EXPECT_EQ(w().panelWallCorners->yellowWallPicture,
                      QDir(w().photodir).filePath(QStringLiteral("00000007.jpg")));
        } else {
            EXPECT_EQ(w().currentStep(), Step::Recording);
            EXPECT_FALSE(w().panelImageRecording->AllPhotosAreCaptured);
            EXPECT_FALSE(w().buttonNextFinish->isEnabled());
            if (c.cameraError) {
                EXPECT_EQ(w().textBoxSystemMessage->text(),
                          QStringLiteral("Automatic recording of calibration image set failed. "
                                         "Please check the camera."));
                EXPECT_TRUE(dialogs.contains(
                    QStringLiteral("Camera Error.\n\nPlease check connection between camera and "
                                   "tablet!\n\nCheck cameras batteries!\n\nRestart Automatic "
                                   "Calibration!")));
            } else {
                // An incomplete set, too many or too few, gives the same line naming the required
                // 8.
                EXPECT_EQ(w().textBoxSystemMessage->text(),
                          QStringLiteral("The image set is not complete yet - 8 photos required!"));
            }
        }
    }
}

TEST_F(WizardTest, ManualPatternSequenceRunsFromAllClearedToEveryProjectorLit)
{
    Installation in;
    in.projectors = 3;
    open(in);
    click(w().buttonCalibration);
    click(w().panelImageRecording->buttonManualRecording);
    EXPECT_TRUE(w().panelImageRecording->ManualCaptureModeSelected);
    EXPECT_FALSE(w().panelImageRecording->groupBoxAutomaticRecording->isEnabled());
    EXPECT_FALSE(w().panelImageRecording->buttonPreviousPattern->isEnabled());
    mark();
    // patterncnt starts at -1, so the first press shows pattern 0.
    click(w().panelImageRecording->buttonNextPattern); // from -1
    EXPECT_EQ(w().panelImageRecording->patterncnt, 0);
    auto shown = bars(renderer());
    ASSERT_FALSE(shown.empty());
    // The first pattern clears projector index 0 with mode 0, then shows mode 1 on it.
    EXPECT_EQ(shown.back(), std::make_pair(uint32_t(0), uint32_t(1)));
    EXPECT_EQ(shown[shown.size() - 2], std::make_pair(uint32_t(0), uint32_t(0)));
    // Presses two to six take patterncnt from 0 to 5.
    for (int press = 2; press <= 6; ++press)
        click(w().panelImageRecording->buttonNextPattern);
    EXPECT_EQ(w().panelImageRecording->patterncnt, 5);
    mark();
    click(w().panelImageRecording->buttonNextPattern); // the seventh press: every projector lit
    // Seven presses reach the last pattern, 6; it lights all three projectors with mode 3, and
    // Next is disabled there.
    EXPECT_EQ(w().panelImageRecording->patterncnt, 6);
    EXPECT_FALSE(w().panelImageRecording->buttonNextPattern->isEnabled());
    EXPECT_EQ(bars(renderer()),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {1, 3}, {2, 3}}));
    mark();
    // Going back from 6 to 5 ends with projector index 2 in mode 2 and enables Next again.
    click(w().panelImageRecording->buttonPreviousPattern);
    EXPECT_EQ(w().panelImageRecording->patterncnt, 5);
    shown = bars(renderer());
    EXPECT_EQ(shown.back(), std::make_pair(uint32_t(2), uint32_t(2)));
    EXPECT_TRUE(w().panelImageRecording->buttonNextPattern->isEnabled());
}

TEST_F(WizardTest, ManualPhotosAreAddedUpToTheSetAndCopiedUnderTheirSlotNames)
{
    Installation in;
    in.projectors = 3;
    open(in);
    // Nine numbered photos, 0 to 8, are written so that more than the set of eight is available.
    const fs::path shots = dir.path() / "shots";
    writePhotoSet(QString::fromStdString(shots.string()), 9);
    // The path of photo i, named by eight zero-padded digits, e.g. 3 becomes 00000003.jpg.
    auto shot = [&](int i) {
        return QString::fromStdString(
            (shots / QStringLiteral("%1.jpg").arg(i, 8, 10, QLatin1Char('0')).toStdString())
                .string());
    };
    // One photo with another extension and dots in its name, at slot 3.
    const QString odd = QString::fromStdString((shots / "img.07.jpg").string());
    // The odd-named file is a copy of photo 3, chosen in slot 3 in place of it.
    ASSERT_TRUE(QFile::copy(shot(3), odd));
    click(w().buttonCalibration);
    click(w().panelImageRecording->buttonManualRecording);

    // The chooser is replaced by a function returning fixed files; seven of eight slots get
    // filled.
    w().panelImageRecording->choosePhotoFiles = [&] {
        return QStringList{shot(0), shot(1), shot(2), odd, shot(4), shot(5), shot(6)};
    };
    click(w().panelImageRecording->buttonAddPhoto);
    EXPECT_EQ(w().panelImageRecording->listBoxPhotos->count(), 7);
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("Please complete data set by adding 1 more photos!"));
    EXPECT_FALSE(w().buttonNextFinish->isEnabled());
    // Two files are chosen while only one slot is free.
    w().panelImageRecording->choosePhotoFiles = [&] { return QStringList{shot(8), shot(7)}; };
    click(w().panelImageRecording->buttonAddPhoto);
    ASSERT_EQ(w().panelImageRecording->listBoxPhotos->count(), 8);
    EXPECT_EQ(w().panelImageRecording->listBoxPhotos->item(7)->text(),
              shot(8)); // only the first of the two
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("The data set is complete. Please make next step."));
    EXPECT_TRUE(w().buttonNextFinish->isEnabled());
    // A full set disables Add.
    EXPECT_FALSE(w().panelImageRecording->buttonAddPhoto->isEnabled());

    // Remove one, then put it back.
    w().panelImageRecording->listBoxPhotos->setCurrentRow(7);
    // Row 7 holds photo 8; removing it empties slot 7, disables Next and enables Add again.
    click(w().panelImageRecording->buttonRemovePhoto);
    EXPECT_FALSE(w().buttonNextFinish->isEnabled());
    EXPECT_TRUE(w().panelImageRecording->buttonAddPhoto->isEnabled());
    EXPECT_TRUE(w().panelImageRecording->images[7].isEmpty());
    w().panelImageRecording->choosePhotoFiles = [&] { return QStringList{shot(8)}; };
    click(w().panelImageRecording->buttonAddPhoto);

    dialogs.answer(DialogResult::No); // no automatic corner detection
    click(w().buttonNextFinish);
    EXPECT_EQ(w().currentStep(), Step::Corner);
    const QDir folder(w().photodir);
    // Copies are named after their slot with an upper-case JPG ending, whatever the source name:
    // the odd name lands as 00000003.JPG and photo 8 as 00000007.JPG.
    EXPECT_TRUE(folder.exists(QStringLiteral("00000003.JPG")));
    EXPECT_TRUE(folder.exists(QStringLiteral("00000007.JPG")));
    // Exactly eight files, one per slot, so the removed entry left no copy behind.
    EXPECT_EQ(folder.entryList(QDir::Files).size(), 8);
    // The corner step is given the source path of the last slot, not the copy in the photo folder.
    EXPECT_EQ(w().panelWallCorners->yellowWallPicture, shot(8));
}

TEST_F(WizardTest, ResetEmptiesTheListAndThePhotoSet)
{
    open();
    // addManualSet(6) fills the default installation's set, which enables Next.
    addManualSet(6);
    ASSERT_TRUE(w().buttonNextFinish->isEnabled());
    click(w().panelImageRecording->buttonResetManualRecording);
    EXPECT_EQ(w().panelImageRecording->listBoxPhotos->count(), 0);
    EXPECT_FALSE(w().buttonNextFinish->isEnabled());
    EXPECT_FALSE(w().panelImageRecording->buttonRemovePhoto->isEnabled());
    // Reset returns the pattern counter to -1, its starting value.
    EXPECT_EQ(w().panelImageRecording->patterncnt, -1);
    for (const QString &slot : w().panelImageRecording->images)
        EXPECT_TRUE(slot.isEmpty());
}

// ---------------------------------------------------------------- computation

TEST_F(WizardTest, ComputationFollowsTheStagesAndTheSaveStoresTheResult)
{
    open();
    // reachComputation(Yes) walks to the computation step and answers Yes to the automatic
    // computation question.
    reachComputation(DialogResult::Yes);
    EXPECT_TRUE(dialogs.contains(
        QStringLiteral("Should the system try to compute the new calibration automatically?")));
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("The new Calibration received successfully!"));
    EXPECT_TRUE(waitUntil([&] {
        return dialogs.contains(
            QStringLiteral("The calibration process finished successfully. \n\n  - You may assign "
                           "a new name to the result now. \n  - Please proceed with 'Save new "
                           "Calibration'."));
    }));
    // 2 at the start, 50 after sending, four times 10, then the download from 0 to 100.
    const auto at = [&](int value) {
        return std::find(progressValues.begin(), progressValues.end(), value);
    };
    // Both 50 and 90 must occur before the slice between them is taken.
    ASSERT_NE(at(50), progressValues.end());
    ASSERT_NE(at(90), progressValues.end());
    // After the data is sent, the bar climbs by 10 four times; the value right after 90 is 0,
    // where the download starts, and it ends at 100.
    EXPECT_EQ(std::vector<int>(at(50), at(90) + 1), (std::vector<int>{50, 60, 70, 80, 90}));
    EXPECT_EQ(*(at(90) + 1), 0);
    EXPECT_EQ(progressValues.back(), 100);
    EXPECT_LE(*std::max_element(progressValues.begin(), progressValues.end()), 100);
    // The name field is filled with the run's time stamp by default.
    EXPECT_EQ(w().panelComputation->textBoxCalibrationName->text(), w().timestring);
    EXPECT_TRUE(w().panelComputation->groupBoxStorage->isEnabled());
    EXPECT_FALSE(w().panelComputation->labelCalibrationFailed->isVisible());
    EXPECT_FALSE(w().buttonCancel->isEnabled());
    // The received result lies in the photo folder's results subfolder.
    EXPECT_TRUE(QFileInfo::exists(w().photodir + QStringLiteral("results/calibration.cfg")));
    // The service got command 7 with the configuration and the photo set.
    const auto seven = since("calibration");
    ASSERT_FALSE(seven.empty());
    EXPECT_EQ(seven.back().code, 7);
    EXPECT_EQ(seven.back().number(0), 4);

    // Renderer events from here on are only those of the save.
    mark();
    w().panelComputation->textBoxCalibrationName->setText(QStringLiteral("Hall B"));
    click(w().panelComputation->buttonSaveNewCalibration);
    ASSERT_TRUE(exchangeEnded());
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("New calibration was successfully saved."));
    EXPECT_EQ(w().buttonNextFinish->text(), QStringLiteral("Finish"));
    EXPECT_TRUE(w().buttonNextFinish->isEnabled());
    EXPECT_TRUE(w().buttonCancel->isEnabled());
    const auto saved = renderer();
    // A save sends renderer codes 9, 13 and 10 in this order, each carrying the chosen name as its
    // first text.
    ASSERT_EQ(codes(saved), (std::vector<int64_t>{9, 13, 10}));
    EXPECT_EQ(saved[0].text(0), "Hall B");
    EXPECT_EQ(saved[1].text(0), "Hall B");
    EXPECT_EQ(saved[2].text(0), "Hall B");

    const QString folder = w().photodir;
    mark();
    // Finish closes the window and puts the renderer back into display mode 1 once.
    click(w().buttonNextFinish);
    EXPECT_FALSE(w().isVisible());
    EXPECT_EQ(displayModes(renderer()), (std::vector<uint32_t>{1}));
    // (The folder goes on the device thread, after the wizard's last job.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
    // The simulator stores the saved calibration under its name.
    EXPECT_TRUE(fs::exists(sim->stateDir() / "calibrations" / "Hall B"));
}

TEST_F(WizardTest, StageRepliesAndServiceFaultsEndWithTheirTexts)
{
    const std::string calibrationError = "Calibration Error: " + kCalibrationError.toStdString();
    const std::string noConnection =
        "Communication Error: System is not able to talk to the Pixelprocessor!\n\nPlease make "
        "sure that the network is up and the Pixelprocessing Software is started!";
    // A case names the fault given to the simulator and what the user should end up seeing.
    struct Case {
        std::string fault;
        QString text;  // the message line at the end of the loop, "" to skip
        int indicator; // the red failure indicator shown (1) or not (0); -1 either
        const char *warning;
        std::vector<std::string> boxes; // what the user sees once the computation has started
    };
    // The first three cases end in a stage's own message line with the red indicator shown; a
    // refused connection also shows the connection box and logs a warning; a close after the
    // command leaves both the line and the indicator open.
    const Case cases[] = {
        {"calibration:7:answer=5",
         QStringLiteral("Sending data failed - check your network "
                        "connection and try again."),
         1,
         nullptr,
         {calibrationError}},
        {"calibration:7:answer=0,0,5",
         QStringLiteral("Computation of geometry failed - check "
                        "setup and photos and try again."),
         1,
         nullptr,
         {calibrationError}},
        {"calibration:7:stage=3",
         QStringLiteral("Computation of masks failed - check setup and "
                        "photos and try again."),
         1,
         nullptr,
         {calibrationError}},
        {"calibration:refuse",
         QString(),
         0,
         "Error connecting to CALUTIL",
         {noConnection, calibrationError}},
        // Closed after the command: the send or the first read fails; either
        // way the user is told the calibration failed, once.
        {"calibration:7:close", QString(), -1, nullptr, {calibrationError}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fault);
        closeWizard();
        dialogs.clear();
        log.clear();
        progressValues.clear();
        // Faults are set before the wizard opens, so the very first exchange meets them.
        ASSERT_TRUE(sim->setFaults({c.fault}));
        open();
        reachComputation(DialogResult::Yes);
        // The failure box comes first; exchangeEnded() then waits until the step has given its
        // exchange back.
        ASSERT_TRUE(waitUntil([&] { return dialogs.contains(kCalibrationError); }));
        ASSERT_TRUE(exchangeEnded());
        // The boxes the user sees once the computation has started.
        std::vector<std::string> seen;
        // Boxes count only after the one captioned "Start automatic computation?". started is
        // updated after the push, so that box itself is left out, along with every box on the way
        // to the step.
        bool started = false;
        for (const RecordedDialog &d : dialogs.dialogs()) {
            if (started)
                seen.push_back((d.caption + QStringLiteral(": ") + d.text).toStdString());
            started = started || d.caption == QStringLiteral("Start automatic computation?");
        }
        EXPECT_EQ(seen, c.boxes);
        if (!c.text.isEmpty()) {
            EXPECT_EQ(w().textBoxSystemMessage->text(), c.text);
        }
        if (c.indicator >= 0) {
            EXPECT_EQ(w().panelComputation->labelCalibrationFailed->isVisible(), c.indicator == 1);
        }
        if (c.warning) {
            EXPECT_TRUE(log.hasWarning(c.warning));
        }
        // Whatever the fault, nothing can be stored, the start button is usable for another try
        // and Next stays off.
        EXPECT_FALSE(w().panelComputation->groupBoxStorage->isEnabled());
        EXPECT_FALSE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
        EXPECT_TRUE(w().panelComputation->buttonstartcomputation->isEnabled());
        EXPECT_FALSE(w().buttonNextFinish->isEnabled());
    }
}

TEST_F(WizardTest, AFourthStageKeepsTheMasksTextAndTheBarStaysWithinItsRange)
{
    // The service answers command 7 with a fourth stage after the masks stage.
    ASSERT_TRUE(sim->setFaults({"calibration:7:answer=0,0,0,0,1"}));
    open();
    std::vector<QString> texts;
    // No leaves the step waiting at its ready line, so the start can be watched from the first
    // message on.
    reachComputation(DialogResult::No);
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("Ready to start computation of calibration parameters..."));
    // Every text the message line shows is recorded from here on, including repeats.
    QObject::connect(w().textBoxSystemMessage, &QLineEdit::textChanged,
                     [&](const QString &t) { texts.push_back(t); });
    progressValues.clear();
    // Ok answers the confirmation the start button asks.
    dialogs.answer(DialogResult::Ok);
    click(w().panelComputation->buttonstartcomputation);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    const QString masks =
        QStringLiteral("Computation of edge blending masks on Doriro Vorudu - Please Wait...");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), masks), 1); // shown once, then kept
    EXPECT_NE(std::find(progressValues.begin(), progressValues.end(), 100), progressValues.end());
    // The extra stage must not push the bar past 100.
    EXPECT_LE(*std::max_element(progressValues.begin(), progressValues.end()), 100);
}

TEST_F(WizardTest, CancelEndsAComputationThatNeverAnswers)
{
    // The service takes command 7 and never answers, so the step waits until cancelled.
    ASSERT_TRUE(sim->setFaults({"calibration:7:silent"}));
    open();
    const QString folder = w().photodir;
    // The user's click comes once the service has the data and the step
    // waits for its first stage (seen on two ticks in a row).
    bool paintedWhileWaiting = false;
    // Command 7s seen before this run are counted, so the poll reacts only to the one sent now.
    const size_t sevensBefore = testsupport::withCode(sim->events("calibration"), 7).size();
    int ready = 0;
    QTimer poll;
    poll.setInterval(50);
    // Each 50 ms tick checks for the computation step, an enabled Cancel and a new command 7. A
    // failing tick resets ready, so the click comes only after two good ticks in a row.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w().currentStep() != Step::Computation || !w().buttonCancel->isEnabled() ||
            testsupport::withCode(sim->events("calibration"), 7).size() == sevensBefore) {
            ready = 0;
            return;
        }
        if (++ready < 2)
            return;
        poll.stop();
        // Waiting with the window painted on the screen and Cancel usable:
        // the screen's pixels are what the window draws now.
        const QImage seen = w().screen()->grabWindow(w().winId()).toImage();
        // The grab from the screen equals the widget's own rendering only if the window painted
        // its current state while the computation waits.
        const QImage drawn = w().grab().toImage();
        paintedWhileWaiting =
            !seen.isNull() &&
            seen.convertToFormat(QImage::Format_RGB32) ==
                drawn.convertToFormat(QImage::Format_RGB32) &&
            w().textBoxSystemMessage->text() == QStringLiteral("Sending calibration data to "
                                                               "Doriro Vorudu - Please Wait...");
        QTest::mouseClick(w().buttonCancel, Qt::LeftButton); // answered Yes
    });
    poll.start();
    // reachComputation waits inside event loops, so the poll timer's ticks run during it.
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }));
    EXPECT_TRUE(paintedWhileWaiting);
    EXPECT_TRUE(w().cancelFired);
    // Cancel gives the model's busy state back even though the service never answered.
    EXPECT_FALSE(model->busy.busy());
    EXPECT_FALSE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
    EXPECT_FALSE(dialogs.contains(kCalibrationError));
    EXPECT_FALSE(dialogs.contains(QStringLiteral("The new Calibration received successfully!")));
    // No save reached the renderer.
    EXPECT_TRUE(testsupport::withCode(renderer(), 9).empty());
    // (The folder goes on the device thread, after the wizard's last job.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
}

TEST_F(WizardTest, ASaveThatFailsTwiceIsSentAgainInFull)
{
    open();
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    // The renderer is gone until the second retry question has been asked.
    onDevice([this] { model->disconnect(CALVIEW); });
    // Besides the disconnect, the simulator refuses renderer connections, so each save attempt
    // fails until the fault is lifted.
    ASSERT_TRUE(sim->setFaults({"renderer:refuse"}));
    const QString retry = QStringLiteral("Should the system try to re-send the calibration data?");
    std::atomic<int> questions{0};
    // On the second retry question the fault is lifted, so the third attempt succeeds: two failed
    // saves, then one success.
    dialogs.onShow([&](const RecordedDialog &d) {
        if (d.text == retry && d.caption == QStringLiteral("Communication Error") &&
            ++questions == 2)
            sim->setFaults({});
    });
    log.clear();
    mark();
    click(w().panelComputation->buttonSaveNewCalibration); // every question answered Yes
    // exchangeEnded() waits until the whole retry sequence has finished.
    ASSERT_TRUE(exchangeEnded());
    // The handler is removed so it cannot act on later boxes.
    dialogs.onShow({});
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("New calibration was successfully saved."));
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(log.countWarnings("backgroundWorkerSavecalibrationData_DoWork: Error saving new "
                                "calibration."),
              2);
    EXPECT_TRUE(log.hasWarning("backgroundWorkerSavecalibrationData_DoWork: Successfully saved new "
                               "calibration."));
    // Only the successful attempt reached the renderer, and it sent all three messages of a save.
    EXPECT_EQ(codes(renderer()), (std::vector<int64_t>{9, 13, 10}));

    // A failure answered No leaves the result to be saved again.
    onDevice([this] { model->disconnect(CALVIEW); });
    ASSERT_TRUE(sim->setFaults({"renderer:refuse"}));
    dialogs.clear();
    questions = 0;
    // Counts retry questions; a fourth one lifts the fault, so a loop that ignored the No still
    // ends, and the count of 1 below still fails.
    dialogs.onShow([&](const RecordedDialog &d) {
        if (d.text == retry && ++questions > 3)
            sim->setFaults({}); // ends a loop that did not take the No
    });
    dialogs.answer(DialogResult::Ok); // the connection's own box for the failed reconnect
    dialogs.answer(DialogResult::No);
    click(w().panelComputation->buttonSaveNewCalibration);
    ASSERT_TRUE(exchangeEnded());
    dialogs.onShow({});
    // The single No ended the save after one question.
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(w().textBoxSystemMessage->text(),
              QStringLiteral("The calibration finished with ERRORs :-("));
    EXPECT_TRUE(dialogs.contains(kCalibrationError));
    // The result stays in the step: saving can be tried again.
    EXPECT_TRUE(w().panelComputation->buttonSaveNewCalibration->isEnabled());
    EXPECT_TRUE(w().panelComputation->groupBoxStorage->isEnabled());
    // Clearing the faults here leaves the simulator usable for later tests.
    ASSERT_TRUE(sim->setFaults({}));
}

TEST_F(WizardTest, AnEmptyNameIsRefused)
{
    open();
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    // An empty name field is refused before anything is sent.
    w().panelComputation->textBoxCalibrationName->clear();
    mark();
    click(w().panelComputation->buttonSaveNewCalibration);
    EXPECT_TRUE(dialogs.contains(QStringLiteral("Please enter a name for the new calibration.")));
    // The renderer received no save message.
    EXPECT_TRUE(testsupport::withCode(renderer(), 9).empty());
}

TEST_F(WizardTest, ComputationStepRefusesAnIncompleteSet)
{
    open();
    click(w().buttonCalibration);
    // The step is forced directly, without the photos the recording step would require.
    w().updateMainPanels(Step::Computation);
    EXPECT_TRUE(dialogs.contains(QStringLiteral("Please take all calibration photos first!")));
    EXPECT_FALSE(w().panelComputation->buttonstartcomputation->isEnabled());
    // The return to the recording step happens in a later turn, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return w().currentStep() == Step::Recording; }));
}

TEST_F(WizardTest, AutomaticModeStoresUnderTheTimeStampAndCloses)
{
    Installation in;
    in.projectors = 2;
    open(in);
    // Six photos make the set for two projectors.
    w().panelImageRecording->photoRecorder = recorderWriting(6);
    const QString folder = w().photodir;
    const QString stamp = w().timestring;
    mark();
    click(w().buttonAutoCalibration);
    // The whole run, from recording to save and close, gets up to 60 seconds; on failure the
    // message line is printed.
    ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }, 60000))
        << w().textBoxSystemMessage->text().toStdString();
    // The automatic mode must ask nothing: every recorded box fails the test.
    for (const RecordedDialog &d : dialogs.dialogs())
        ADD_FAILURE() << "unexpected box: " << d.caption.toStdString() << " | "
                      << d.text.toStdString();
    const auto saved = renderer();
    const auto nines = testsupport::withCode(saved, 9);
    // Exactly one save, under the time stamp taken when the wizard opened.
    ASSERT_EQ(nines.size(), 1u);
    EXPECT_EQ(QString::fromStdString(nines[0].text(0)), stamp);
    EXPECT_EQ(QString::fromStdString(testsupport::withCode(saved, 13).at(0).text(0)), stamp);
    EXPECT_EQ(QString::fromStdString(testsupport::withCode(saved, 10).at(0).text(0)), stamp);
    // (The folder goes on the device thread, after the wizard's last job.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
    // The corners found on the photos were stored in the alignment section, so it no longer holds
    // all zeros.
    EXPECT_NE(onDisk("alignment 0", "pts_cam"), "pts_cam = d 0 0 0 0 0 0 0 0");
}

// ---------------------------------------------------------------- dead ends, ways out, leftovers

TEST_F(WizardTest, ARecordingThatEndsWithoutTheSetCanBeStartedAgain)
{
    // How the recording was started first, and so started again.
    enum class Start { AutoCalibration, AutomaticRecording, Assistant };
    // A way the recording can be started first, paired with the button that starts it again.
    struct Mode {
        const char *name;
        Start start;
    };
    const Mode modes[] = {
        {"Auto Calibration", Start::AutoCalibration},
        {"Calibration, then Automatic Recording", Start::AutomaticRecording},
        {"Calibration, then Image Recording Assistant", Start::Assistant},
    };
    struct Failure {
        const char *name;
        Tessary::PhotoRecorder first;
    };
    // recorderWriting(files, cancel, cameraError): three files fall short of the set of six, two
    // come with a cancel, and none with a camera error.
    const Failure failures[] = {
        {"a capture fault mid-set", recorderWriting(3)},
        {"cancelled", recorderWriting(2, true)},
        {"camera error", recorderWriting(0, false, true)},
    };
    for (const Mode &mode : modes) {
        for (const Failure &failure : failures) {
            SCOPED_TRACE(std::string(mode.name) + ", " + failure.name);
            closeWizard();
            dialogs.clear();
            open();
            int recordings = 0;
            // Only the first recording fails; every later one writes the full set of six. first is
            // copied into the lambda so it stays valid after the loop's iteration ends.
            w().panelImageRecording->photoRecorder =
                [&, first = failure.first](panoryx &m, const QString &folder, bool a, QWidget *p,
                                           const Tessary::PhotoRecordingDone &done) {
                    if (++recordings == 1)
                        first(m, folder, a, p, done);
                    else
                        recorderWriting(6)(m, folder, a, p, done);
                };
            QPushButton *restart = nullptr;
            switch (mode.start) {
            case Start::AutoCalibration:
                click(w().buttonAutoCalibration);
                // Auto calibration starts the recording in a later turn, so the test waits for it;
                // the automatic recording button starts it at once.
                ASSERT_TRUE(waitUntil([&] { return recordings == 1; }));
                restart = w().buttonAutoCalibration; // as "Restart Automatic Calibration!" asks
                break;
            case Start::AutomaticRecording:
                click(w().buttonCalibration);
                click(w().panelImageRecording->buttonAutomaticRecording);
                restart = w().panelImageRecording->buttonAutomaticRecording;
                break;
            case Start::Assistant:
                click(w().buttonCalibration);
                click(w().panelImageRecording->buttonImageRecordingAssistant);
                restart = w().panelImageRecording->buttonImageRecordingAssistant;
                // The instructions come first, in the next turn.
                ASSERT_TRUE(waitUntil([&] { return recordings == 1; }));
                break;
            }
            ASSERT_EQ(recordings, 1);
            EXPECT_EQ(w().currentStep(), Step::Recording);
            // A failed recording gives the model's busy state back.
            EXPECT_FALSE(model->busy.busy());
            EXPECT_FALSE(w().buttonNextFinish->isEnabled());
            // Not a dead end: both ways of recording are offered again, the
            // automatic one in either mode.
            EXPECT_TRUE(w().panelImageRecording->buttonAutomaticRecording->isEnabled());
            EXPECT_FALSE(w().panelImageRecording->buttonAutomaticRecording->isFlat())
                << "drawn normal again";
            EXPECT_TRUE(w().panelImageRecording->buttonManualRecording->isEnabled());
            EXPECT_TRUE(w().panelImageRecording->groupBoxManualRecording->isEnabled());
            if (mode.start == Start::AutoCalibration) {
                EXPECT_TRUE(w().buttonAutoCalibration->isEnabled());
            }
            if (mode.start == Start::Assistant) {
                EXPECT_TRUE(w().panelImageRecording->buttonImageRecordingAssistant->isEnabled());
                // The restart through the assistant asks the same two questions again.
                dialogs.answer(DialogResult::Ok); // instructions
                dialogs.answer(DialogResult::No); // no automatic corner detection
            }
            click(restart);
            ASSERT_TRUE(waitUntil([&] { return recordings == 2; }));
            // The second recording completes the set and moves on to the corner step.
            EXPECT_EQ(w().currentStep(), Step::Corner);
            EXPECT_TRUE(w().panelImageRecording->AllPhotosAreCaptured);
            EXPECT_EQ(QDir(w().photodir).entryList(QDir::Files).size(), 6);
        }
    }
}

TEST_F(WizardTest, BackToTheRecordingStepKeepsThePhotosAddedByHandAfterTheCameraFailed)
{
    struct Case {
        const char *name;
        // Both cases lead the wizard back to the recording step after the photos were added by
        // hand.
        bool copyFails; // else the computation step sends the wizard back
    };
    const Case cases[] = {{"a photo that cannot be copied", true},
                          {"the computation step's requirements", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        closeWizard();
        dialogs.clear();
        open();
        int recordings = 0;
        // Every recording reports a camera error, so the hand-added photos are the only set.
        w().panelImageRecording->photoRecorder = [&](panoryx &m, const QString &folder, bool a,
                                                     QWidget *p,
                                                     const Tessary::PhotoRecordingDone &done) {
            ++recordings;
            recorderWriting(0, false, true)(m, folder, a, p, done); // camera error
        };
        click(w().buttonAutoCalibration);
        ASSERT_TRUE(waitUntil([&] { return recordings == 1; }));
        // The photos are added by hand instead.
        const fs::path shots = dir.path() / "shots";
        // Six photos, the set of the default installation.
        writePhotoSet(QString::fromStdString(shots.string()), 6);
        QStringList files;
        for (int i = 0; i < 6; ++i)
            files << QString::fromStdString(
                (shots / QStringLiteral("%1.jpg").arg(i, 8, 10, QLatin1Char('0')).toStdString())
                    .string());
        w().panelImageRecording->choosePhotoFiles = [files] { return files; };
        click(w().panelImageRecording->buttonManualRecording);
        click(w().panelImageRecording->buttonAddPhoto);
        ASSERT_TRUE(w().buttonNextFinish->isEnabled());
        if (c.copyFails) {
            // Removing one source file makes its copy fail when Next is pressed.
            ASSERT_TRUE(QFile::remove(files[2]));
            click(w().buttonNextFinish);
            EXPECT_TRUE(dialogs.contains(QStringLiteral("The photo %1 could not be copied into "
                                                        "the photo folder.\n\nPlease check the "
                                                        "photo and add it again.")
                                             .arg(QDir::toNativeSeparators(files[2]))));
        } else {
            // The computation step is forced; it finds too few photos in the folder and sends the
            // wizard back.
            w().updateMainPanels(Step::Computation);
            EXPECT_TRUE(
                dialogs.contains(QStringLiteral("Please take all calibration photos first!")));
        }
        ASSERT_TRUE(waitUntil([&] { return w().currentStep() == Step::Recording; }));
        QTest::qWait(300); // the automatic mode's start would have come by now
        // After the failure the automatic mode must not start the camera again over the photos
        // added by hand.
        EXPECT_EQ(recordings, 1) << "the camera was started over the photos added by hand";
        EXPECT_FALSE(model->busy.busy());
        EXPECT_TRUE(w().panelImageRecording->ManualCaptureModeSelected);
        EXPECT_EQ(w().panelImageRecording->listBoxPhotos->count(), 6);
        EXPECT_TRUE(w().buttonNextFinish->isEnabled());
        // The list still holds all six entries and the step still counts the set as complete.
        EXPECT_EQ(w().textBoxSystemMessage->text(),
                  QStringLiteral("The data set is complete. Please make next step."));
    }
}

namespace {

// The host side of the step panels, with its two panels as children; it
// notes whether a panel reaches it once its destructor has run (the panels,
// its children, are destroyed after that).
class PanelHost : public QWidget, public Tessary::WizardStepHost {
public:
    PanelHost(panoryx &model, const QString &folder, bool &reachedWhenGone)
        : model_(model), folder_(folder), reachedWhenGone_(reachedWhenGone)
    {
        recording = new Tessary::RecordingStepPanel(*this, this);
        computation = new Tessary::ComputationStepPanel(*this, this);
    }
    // Set before the base destructors run, so any call reaching the host from then on is noticed.
    ~PanelHost() override { gone_ = true; }

    // Only this override records a call after destruction; the other overrides return fixed
    // values.
    panoryx &wallModel() override
    {
        // Once set, the flag stays set.
        reachedWhenGone_ = reachedWhenGone_ || gone_;
        return model_;
    }
    QString photoDirectory() const override { return folder_; }
    void switchToCalibratedView() override {}
    bool manualRecordingSelected() const override { return false; }
    QStringList manualPhotoSet() const override { return {}; }
    int manualPhotoListCount() const override { return 0; }
    bool allPhotosCaptured() const override { return false; }
    bool assistantEnabled() const override { return true; }
    void showSystemMessage(const QString &) override {}
    void setNextStepText(const QString &) override {}
    void setNextStepEnabled(bool) override {}
    void returnToImageRecording() override {}
    void storeWallCorners(const Tessary::CornerStepPanel &) override {}
    QString runName() const override { return QStringLiteral("run"); }
    // Two photos per projector plus two.
    int photosRequired() const override { return 2 * model_.numProjs + 2; }
    void setAssistantEnabled(bool) override {}
    void setNextStepState(int) override {}
    void setCancelState(int) override {}
    Tessary::WizardStep currentStep() const override { return Tessary::WizardStep::Recording; }
    void showStep(Tessary::WizardStep) override {}
    void showStepLater(Tessary::WizardStep) override {}
    int photoFileCount() const override { return 0; }
    int cornerCount() const override { return 0; }
    bool cornerPhotoExists() const override { return false; }
    bool cancelRequested() const override { return false; }
    bool wizardClosed() const override { return false; }
    void closeWizard() override {}

    Tessary::RecordingStepPanel *recording = nullptr;
    Tessary::ComputationStepPanel *computation = nullptr;

private:
    panoryx &model_;
    QString folder_;
    bool &reachedWhenGone_;
    bool gone_ = false;
};

} // namespace

TEST_F(WizardTest, StepPanelsDoNotReachTheirHostOnceItIsGone)
{
    struct Case {
        const char *name;
        std::function<void(PanelHost &)> holdTheExchange;
    };
    // Each case starts an exchange that does not end on its own: a recorder that never calls done,
    // or a computation started against the simulator.
    const Case cases[] = {
        {"a recording runs",
         [](PanelHost &host) {
             host.recording->photoRecorder = [](panoryx &, const QString &, bool, QWidget *,
                                                const Tessary::PhotoRecordingDone &) {};
             host.recording->StartAutomaticRecording();
         }},
        {"a computation has started",
         [](PanelHost &host) { host.computation->buttonstartcomputation_Click(); }},
    };
    // The model is built without a wizard, so only the host and its panels use it.
    buildModel();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool reachedWhenGone = false;
        // The folder path ends with a slash, as the panels join file names to it.
        auto host = std::make_unique<PanelHost>(*model, QString::fromStdString(dir.str()) + "/",
                                                reachedWhenGone);
        c.holdTheExchange(*host);
        // Starting the exchange took the model's busy state.
        ASSERT_TRUE(model->busy.busy());
        // Destroying the host sets gone_, then deletes its child panels.
        host.reset();
        EXPECT_FALSE(reachedWhenGone);
        // Without a wizard, the busy state is ended here so the next case starts free.
        model->busy.end(); // what the wizard's own closing gives back
    }
}

TEST_F(WizardTest, AWizardDestroyedDuringARecordingGivesItsExchangeBack)
{
    open();
    bool started = false;
    // A recording that has not ended when the wizard goes.
    w().panelImageRecording->photoRecorder = [&](panoryx &, const QString &, bool, QWidget *,
                                                 const Tessary::PhotoRecordingDone &) {
        // The recorder never calls done, so the recording is still running when the wizard is
        // destroyed.
        started = true;
    };
    click(w().buttonCalibration);
    click(w().panelImageRecording->buttonAutomaticRecording);
    ASSERT_TRUE(started);
    ASSERT_TRUE(model->busy.busy());
    wizard.reset();
    // Destroying the wizard gives the busy state back without the recording ending.
    EXPECT_FALSE(model->busy.busy());
}

TEST_F(WizardTest, AutomaticModeWaitsForNextStepAfterCornersSetByHand)
{
    open();
    // A lit screen the detection cannot find: a dark photo with one bright
    // pixel (lossless, so it stays alone).
    w().panelImageRecording->photoRecorder = [](panoryx &, const QString &folder, bool, QWidget *,
                                                const Tessary::PhotoRecordingDone &done) {
        // PNG is lossless, so the single bright pixel in the last photo stays alone instead of
        // spreading.
        QImage photo(800, 600, QImage::Format_RGB32);
        photo.fill(QColor(20, 20, 20));
        for (int i = 0; i < 6; ++i) {
            if (i == 5)
                photo.setPixel(400, 300, qRgb(250, 250, 250));
            photo.save(
                QDir(folder).filePath(QStringLiteral("%1.png").arg(i, 8, 10, QLatin1Char('0'))));
        }
        Tessary::PhotoRecording result;
        result.cameraError = false;
        done(result);
    };
    click(w().buttonAutoCalibration);
    ASSERT_TRUE(waitUntil([&] {
        return dialogs.contains(
            QStringLiteral("Algorithm was not able to find four screen corners!\n\nPlease check "
                           "the calibration images.\n\nPlease re-check camera and wall setup."));
    }));
    ASSERT_EQ(w().currentStep(), Step::Corner);
    // The four clicks form a rectangle inside the picture box.
    for (const QPoint p : {QPoint(160, 120), QPoint(640, 120), QPoint(640, 480), QPoint(160, 480)})
        QTest::mouseClick(w().panelWallCorners->pictureBoxWallCorners, Qt::LeftButton, {}, p);
    // All four corners are valid, which enables Next.
    ASSERT_EQ(w().panelWallCorners->numValidWallCorners(), 4);
    ASSERT_TRUE(w().buttonNextFinish->isEnabled());
    // The operator may still correct the corners: nothing goes on by itself.
    QTest::qWait(400);
    EXPECT_EQ(w().currentStep(), Step::Corner);
    // No command 7 reached the service, so the computation did not start by itself.
    EXPECT_TRUE(testsupport::withCode(since("calibration"), 7).empty());
    click(w().buttonNextFinish);
    // Only the operator's Next moves on to the computation.
    EXPECT_EQ(w().currentStep(), Step::Computation);
}

TEST_F(WizardTest, CloseAndEscapeLeaveTheStepAsBackAndCancelDo)
{
    struct Case {
        const char *name;
        Step step;
        bool escape; // else the title bar's close
    };
    const Case cases[] = {
        {"Escape on the camera step", Step::Camera, true},
        {"close on the camera step", Step::Camera, false},
        {"Escape on the projector step", Step::Projector, true},
        {"close on the projector step", Step::Projector, false},
        {"close on the recording step", Step::Recording, false},
        {"Escape on the recording step", Step::Recording, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        closeWizard();
        dialogs.clear();
        Installation in;
        // Zero offsets make one left increase give 1 0 0 0 in the file.
        in.offsets = "0 0 0 0";
        open(in);
        const QString folder = w().photodir;
        if (c.step == Step::Camera) {
            // Choosing the small size sets capture mode 2, which the close must store as leaving
            // the step would.
            click(w().panelCamera->buttonImageSizeSmall);
        } else {
            click(w().buttonProjectors);
            click(w().panelProjectors->repeatButtonOffsetLeftInc);
            if (c.step == Step::Recording)
                click(w().buttonCalibration);
        }
        ASSERT_EQ(w().currentStep(), c.step);
        mark();
        // Only the recording step asks before it closes.
        if (c.step == Step::Recording)
            dialogs.answer(DialogResult::Yes); // "Abort the calibration process?"
        if (c.escape) {
            QTest::keyClick(&w(), Qt::Key_Escape);
        } else {
            // Sending the close event to the window handle reaches the window as the window
            // system's close would.
            QCloseEvent titleBarClose; // as the window system sends it
            QApplication::sendEvent(w().windowHandle(), &titleBarClose);
        }
        // (Cancel's question opens in the next turn.)
        ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }));
        // (The folder goes on the device thread, after the wizard's last job.)
        EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
        // Closing stores the step's changes as leaving it does: capture mode 2, or the left offset
        // of 1.
        if (c.step == Step::Camera) {
            EXPECT_EQ(onDisk("camera 0", "capturemode"), "capturemode = u 2");
            EXPECT_EQ(model->CamCaptureMode, 2);
        } else {
            EXPECT_EQ(onDisk("projector 1", "offset"), "offset = u 1 0 0 0");
        }
        if (c.step == Step::Projector) {
            // Back in the calibrated view: no green bars left on the wall.
            EXPECT_EQ(displayModes(renderer()), (std::vector<uint32_t>{1}));
        }
        if (c.step == Step::Recording) {
            EXPECT_TRUE(dialogs.contains(QStringLiteral("Abort the calibration process?")));
            EXPECT_TRUE(w().cancelFired);
            EXPECT_EQ(displayModes(renderer()), (std::vector<uint32_t>{1}));
        }
    }
}

TEST_F(WizardTest, TheCameraStepWritesTheCameraBlockOnlyWhenTheUserChooses)
{
    Installation in;
    in.cameraModel = "D700";
    // The configured resolution is kept, not replaced by the table's value for a D700.
    in.resolution = "1000 800"; // not the table's size for a D700
    open(in);
    std::vector<uint32_t> inBlock(2);
    crChunkBlockOptionAsUints(model->cameraBlock, "resolution", inBlock.data(), 2);
    EXPECT_EQ(inBlock, (std::vector<uint32_t>{1000, 800}));
    // Leaving without a choice: the file and the model still agree.
    click(w().buttonProjectors);
    // Without a choice on the camera step, the file keeps the installation's resolution and the
    // model agrees with it.
    EXPECT_EQ(onDisk("camera 0", "resolution"), "resolution = u 1000 800");
    EXPECT_EQ(model->CamResolution, (std::vector<uint32_t>{1000, 800}));
}

TEST_F(WizardTest, AManualPhotoThatCannotBeCopiedStopsWithItsName)
{
    open();
    const QStringList files = addManualSet(6);
    // The file is removed after it was added, so only the copy on Next fails.
    ASSERT_TRUE(QFile::remove(files[2])); // gone before it is copied
    click(w().buttonNextFinish);
    const QString box = QStringLiteral("The photo %1 could not be copied into the photo "
                                       "folder.\n\nPlease check the photo and add it again.")
                            .arg(QDir::toNativeSeparators(files[2]));
    // The box names the missing photo with the platform's path separators.
    EXPECT_TRUE(dialogs.contains(box));
    ASSERT_TRUE(waitUntil([&] { return w().currentStep() == Step::Recording; }));

    // The computation counts the files in the folder, not the list's entries.
    dialogs.clear();
    // The copy failed, so the folder holds fewer than six files and the step refuses, although the
    // list has six entries.
    w().updateMainPanels(Step::Computation);
    EXPECT_TRUE(dialogs.contains(QStringLiteral("Please take all calibration photos first!")));
    EXPECT_FALSE(w().panelComputation->buttonstartcomputation->isEnabled());
}

TEST_F(WizardTest, ASecondComputationReceivesIntoAnEmptyResultsFolder)
{
    open();
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    ASSERT_TRUE(exchangeEnded());
    // A file left over from the first result must not survive the second computation.
    const QString stale = w().photodir + QStringLiteral("results/stale.cfg");
    testsupport::writeFile(stale.toStdString(), "left from the first result\n");
    dialogs.answer(DialogResult::Ok);
    // The second computation is started from the same step after the first result was received.
    click(w().panelComputation->buttonstartcomputation);
    ASSERT_TRUE(exchangeEnded());
    EXPECT_TRUE(QFileInfo::exists(w().photodir + QStringLiteral("results/calibration.cfg")));
    // The results folder is emptied before the new result arrives.
    EXPECT_FALSE(QFileInfo::exists(stale));
}

TEST_F(WizardTest, SevenOrEightProjectorsAreToldToRecordByHand)
{
    for (const bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "Auto Calibration" : "Calibration");
        closeWizard();
        dialogs.clear();
        Installation in;
        // Seven projectors need 16 photos, more than the automatic recording covers.
        in.projectors = 7;
        open(in);
        int recordings = 0;
        w().panelImageRecording->photoRecorder = [&](panoryx &, const QString &, bool, QWidget *,
                                                     const Tessary::PhotoRecordingDone &done) {
            ++recordings;
            // If it were ever called, the recorder would report at once; the count shows it never
            // is.
            done(Tessary::PhotoRecording{});
        };
        click(automatic ? w().buttonAutoCalibration : w().buttonCalibration);
        QTest::qWait(300); // the automatic mode would start the recording by now
        const QString text = QStringLiteral(
            "The automatic recording takes the photos of at most 6 projectors; this installation "
            "has 7.\n\nPlease add the 16 photos by hand (Manual Recording).");
        // The message line shows the box text with its blank line replaced by a space.
        EXPECT_EQ(w().textBoxSystemMessage->text(), QString(text).replace("\n\n", " "));
        // Only the automatic mode shows the text as a box as well.
        EXPECT_EQ(dialogs.contains(text), automatic);
        EXPECT_EQ(recordings, 0);
        EXPECT_FALSE(w().panelImageRecording->buttonAutomaticRecording->isEnabled());
        EXPECT_FALSE(w().panelImageRecording->buttonImageRecordingAssistant->isEnabled());
        EXPECT_TRUE(w().panelImageRecording->buttonManualRecording->isEnabled());
    }
}

TEST_F(WizardTest, TheCurrentProjectorIsSpokenWithItsNumber)
{
    Installation in;
    in.projectors = 3;
    open(in);
    click(w().buttonProjectors);
    QPushButton *current = w().panelProjectors->buttonCurrentProjector;
    // The current projector's spoken name carries its number, which the button's text alone shows
    // only as a digit.
    EXPECT_EQ(current->accessibleName(), QStringLiteral("Projector 1"));
    click(w().panelProjectors->buttonNextProjector);
    EXPECT_EQ(current->text(), QStringLiteral("2"));
    EXPECT_EQ(current->accessibleName(), QStringLiteral("Projector 2"));
    click(w().panelProjectors->buttonPrevProjector);
    click(w().panelProjectors->buttonPrevProjector);
    // Two presses of - from projector 2 wrap around to projector 3.
    EXPECT_EQ(current->accessibleName(), QStringLiteral("Projector 3"));
    // Show All carries its state in its look: also in its name.
    QPushButton *all = w().panelProjectors->buttonShowAllProjectors;
    // The spoken name carries the on or off state that the button's flat look shows.
    EXPECT_EQ(all->accessibleName(), QStringLiteral("Show All, off"));
    click(all);
    EXPECT_EQ(all->accessibleName(), QStringLiteral("Show All, on"));
}

TEST_F(WizardTest, WhileTheServiceComputesOnlyCancelEscapeAndCloseTakeTheUser)
{
    ASSERT_TRUE(sim->setFaults({"calibration:7:silent"}));
    open();
    int recordings = 0;
    // Counts recordings, so a main button that restarted one would be seen.
    w().panelImageRecording->photoRecorder = [&](panoryx &, const QString &, bool, QWidget *,
                                                 const Tessary::PhotoRecordingDone &done) {
        ++recordings;
        done(Tessary::PhotoRecording{});
    };
    const size_t sevensBefore = testsupport::withCode(sim->events("calibration"), 7).size();
    bool clicked = false;
    QTimer poll;
    poll.setInterval(50);
    // Once this run's command 7 has reached the service, every main button and the start button
    // are clicked once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w().currentStep() != Step::Computation || !w().buttonCancel->isEnabled() ||
            testsupport::withCode(sim->events("calibration"), 7).size() == sevensBefore)
            return;
        poll.stop();
        // Every main button and the start button: none starts anything.
        for (QPushButton *b : {w().buttonAutoCalibration, w().buttonCalibration, w().buttonCamera,
                               w().buttonProjectors, w().buttonBack, w().buttonNextFinish,
                               w().panelComputation->buttonstartcomputation})
            QTest::mouseClick(b, Qt::LeftButton);
        clicked = true;
    });
    poll.start();
    reachComputation(DialogResult::Yes);
    ASSERT_TRUE(waitUntil([&] { return clicked; }));
    QTest::qWait(200);
    EXPECT_EQ(w().currentStep(), Step::Computation);
    EXPECT_TRUE(w().isVisible());
    EXPECT_EQ(recordings, 0);
    // Exactly one command 7 was sent: the start button did not send another.
    EXPECT_EQ(testsupport::withCode(sim->events("calibration"), 7).size(), sevensBefore + 1);
    EXPECT_FALSE(dialogs.contains(QStringLiteral("Abort the calibration process?")));

    // Escape and the title bar's close are the Cancel the waiting step offers,
    // with its question.
    const QString abort = QStringLiteral("Abort the calibration process?");
    // No answers the question that Escape asks, so the window stays and the computation goes on.
    dialogs.answer(DialogResult::No);
    QTest::keyClick(&w(), Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return dialogs.contains(abort); }));
    QTest::qWait(100);
    EXPECT_TRUE(w().isVisible());
    // The sequence is still computing after the refused abort.
    EXPECT_EQ(w().panelComputation->sequence.state(), ComputationSequence::State::Computing);
    dialogs.clear();
    dialogs.answer(DialogResult::Yes);
    // The title bar's close asks the same question; this time it is answered Yes.
    QCloseEvent titleBarClose;
    QApplication::sendEvent(w().windowHandle(), &titleBarClose);
    ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }));
    EXPECT_TRUE(dialogs.contains(abort));
    EXPECT_TRUE(w().cancelFired);
    // Closing during the computation gives the busy state back.
    EXPECT_FALSE(model->busy.busy());
}

TEST_F(WizardTest, YesToAbortWhileTheResultIsReceivedClosesWithoutKeepingIt)
{
    open();
    const QString folder = w().photodir;
    // The test watches the computation sequence's state directly.
    ComputationSequence &sequence = w().panelComputation->sequence;
    using State = ComputationSequence::State;
    // The question is open while the service finishes and the download starts.
    bool answeredWhileReceiving = false;
    // The abort question's text, matched in the handler below.
    const QString abort = QStringLiteral("Abort the calibration process?");
    // When the question appears while the sequence is still computing, a nested event loop runs
    // until it leaves that state, so the answer comes only after the download has started;
    // workerRunning() then records whether it is still running at that moment.
    dialogs.onShow([&](const RecordedDialog &d) {
        if (d.text != abort)
            return;
        if (sequence.state() == State::Computing) {
            QEventLoop untilReceiving;
            QObject::connect(&sequence, &ComputationSequence::stateChanged, &untilReceiving,
                             [&](State state) {
                                 if (state != State::Computing)
                                     untilReceiving.quit();
                             });
            untilReceiving.exec();
        }
        answeredWhileReceiving = sequence.workerRunning();
    });
    bool clicked = false; // the question is answered Yes
    QTimer poll;
    poll.setInterval(20);
    // Each 20 ms tick waits for the computing state with Cancel enabled, then clicks Cancel once.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (w().currentStep() != Step::Computation || sequence.state() != State::Computing ||
            !w().buttonCancel->isEnabled())
            return;
        poll.stop();
        clicked = true;
        QTest::mouseClick(w().buttonCancel, Qt::LeftButton);
    });
    poll.start();
    reachComputation(DialogResult::Yes);
    // Up to 60 seconds for the computation and the stopped download; on failure the message line
    // is printed.
    ASSERT_TRUE(waitUntil([&] { return !w().isVisible(); }, 60000))
        << w().textBoxSystemMessage->text().toStdString();
    dialogs.onShow({});
    ASSERT_TRUE(clicked);
    EXPECT_TRUE(answeredWhileReceiving) << "the download had ended before the answer";
    EXPECT_TRUE(w().cancelFired);
    EXPECT_FALSE(w().panelComputation->ComputationOfCalibrationWasSuccessfull);
    EXPECT_FALSE(dialogs.contains(
        QStringLiteral("The calibration process finished successfully. \n\n  - You may assign a "
                       "new name to the result now. \n  - Please proceed with 'Save new "
                       "Calibration'.")));
    EXPECT_FALSE(model->busy.busy());
    // The result was not saved: no save message reached the renderer.
    EXPECT_TRUE(testsupport::withCode(renderer(), 9).empty());
    // (Once the stopped download has let go of it.)
    EXPECT_TRUE(waitUntil([&] { return !QDir(folder).exists(); }));
}

TEST_F(WizardTest, EveryControlTheUserCanReachHasASpokenName)
{
    QStringList unnamed;
    // Records each unnamed control that can be reached, labelled with the state it was found in,
    // so one failure lists them all.
    const auto walk = [&](const char *state) {
        for (const QString &control : testsupport::unnamedControls(&w()))
            unnamed << QString::fromLatin1(state) + QStringLiteral(": ") + control;
    };
    open();
    walk("camera step");
    click(w().buttonProjectors);
    walk("projector step");
    click(w().panelProjectors->buttonShowAllProjectors);
    walk("projector step, all shown");

    // A recording that fails, then the photos by hand.
    w().panelImageRecording->photoRecorder = recorderWriting(0, false, true);
    // The failing recorder leaves the recording step in its state after a camera error, so the
    // controls of that state are walked too.
    click(w().buttonCalibration);
    walk("recording step");
    click(w().panelImageRecording->buttonAutomaticRecording);
    walk("recording step, after a failed recording");
    addManualSet(w().photosRequired()); // "Calibration" again: the assisted mode

    // A selected row enables the controls that act on a chosen photo, so they are walked too.
    w().panelImageRecording->listBoxPhotos->setCurrentRow(1);
    walk("recording step, photos added");

    dialogs.answer(DialogResult::No); // no automatic corner detection
    click(w().buttonNextFinish);
    // The corner photo loads in a later turn, so the test waits for it.
    ASSERT_TRUE(waitUntil([&] { return !w().panelWallCorners->photo().isNull(); }));
    walk("corner step");
    // Four clicks give four corners, which enable the corner step's further controls.
    for (const QPoint p : {QPoint(160, 120), QPoint(640, 120), QPoint(640, 480), QPoint(160, 480)})
        QTest::mouseClick(w().panelWallCorners->pictureBoxWallCorners, Qt::LeftButton, {}, p);
    walk("corner step, four corners");
    click(w().panelWallCorners->buttonShowFullImageCorner);
    walk("corner step, scaled view");
    // The second click returns the view to its former state before moving on.
    click(w().panelWallCorners->buttonShowFullImageCorner);

    dialogs.answer(DialogResult::No); // no automatic computation
    click(w().buttonNextFinish);
    // The ready line shows that the step has finished setting itself up.
    ASSERT_TRUE(waitUntil([&] {
        return w().textBoxSystemMessage->text() ==
               QStringLiteral("Ready to start computation of calibration parameters...");
    }));
    walk("computation step");
    dialogs.answer(DialogResult::Ok);
    click(w().panelComputation->buttonstartcomputation);
    ASSERT_TRUE(
        waitUntil([&] { return w().panelComputation->ComputationOfCalibrationWasSuccessfull; }));
    ASSERT_TRUE(exchangeEnded());
    walk("computation step, result received");
    // The failure message lists every unnamed control with its state, one per line.
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral("\n")).toStdString();
}
