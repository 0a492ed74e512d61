// The corner step's panel clicked as the user does, hosted by a small window
// in place of the calibration wizard, against the simulated pixel processor:
// entering with the photo choice, the automatic detection with its question,
// progress and failure, clicks in both views, arrows, Delete, Clear, the
// markers as painted, and the alignment block written when the step is left.
#include "CornerStepPanel.h"
#include "SyntheticPhoto.h"

#include <RunExchange.h>
#include <CalibrationBlocks.h>
#include <CustomThread.h>
#include <RunExchange.h>
#include <ScriptedDialogService.h>
#include <ServiceCommands.h>
#include <SimProcess.h>
#include <TestSupport.h>
#include <Utilities.h>
#include <panoryx.h>

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>

using namespace Tessary;
using Snakes::ImageHandling::Point;
using testsupport::SimEvent;
namespace fs = std::filesystem;

namespace {

// The wizard's side of the step: its message line, its "Next Step" button,
// the photo set and the mode flags, and the alignment block on leaving.
class WizardStandIn : public QWidget, public CornerStepHost {
public:
    // Builds the window: the panel takes the stretch above a read-only message line and the Next
    // Step button. Both widgets get object names, so click failures can name them. The model is
    // held by reference and must outlive the window.
    WizardStandIn(panoryx &model, QString photoDir) : model_(model), photoDir_(std::move(photoDir))
    {
        resize(1280, 800);
        auto *layout = new QVBoxLayout(this);
        panel = new CornerStepPanel(*this, this);
        layout->addWidget(panel, 1);
        textBoxSystemMessage = new QLineEdit(this);
        textBoxSystemMessage->setObjectName(QStringLiteral("textBoxSystemMessage"));
        textBoxSystemMessage->setReadOnly(true);
        layout->addWidget(textBoxSystemMessage);
        buttonNextFinish = new QPushButton(QStringLiteral("Next Step"), this);
        buttonNextFinish->setObjectName(QStringLiteral("buttonNextFinish"));
        layout->addWidget(buttonNextFinish);
    }

    panoryx &wallModel() override { return model_; }
    // Runs the switch on the device side through onDevice; the tests then find a CalibratedView
    // display-mode command in the renderer's log.
    void switchToCalibratedView() override
    {
        testsupport::onDevice(model_, [this] { SwitchToCalibratedViewMode(model_); });
    }
    QString photoDirectory() const override { return photoDir_; }
    // These overrides hand the public flags below to the panel, so a test sets them before showing
    // it to choose between manual and automatic photos and to decide whether detection is first
    // offered as a question.
    bool manualRecordingSelected() const override { return manual; }
    QStringList manualPhotoSet() const override { return photoSet; }
    int manualPhotoListCount() const override { return photoListCount; }
    bool allPhotosCaptured() const override { return allCaptured; }
    bool assistantEnabled() const override { return assistant; }
    void showSystemMessage(const QString &text) override { textBoxSystemMessage->setText(text); }
    void setNextStepText(const QString &text) override { buttonNextFinish->setText(text); }
    void setNextStepEnabled(bool enabled) override
    {
        // The button gets 0 when enabled and -1 when disabled; the tests read only isEnabled.
        updateButton(buttonNextFinish, enabled ? 0 : -1);
    }
    void returnToImageRecording() override
    {
        // Counts each return and hides the panel, as leaving the step would.
        ++returnedToRecording;
        panel->hide();
    }
    void storeWallCorners(const CornerStepPanel &step) override
    {
        // Writes the corners and the photo's width and height into the model's alignment block;
        // the tests then look for that block's pts_cam line in the configuration file on disk.
        ++stored;
        UpdateAlignmentBlock(model_, step.wallCorners(), step.numValidWallCorners(),
                             step.photo().width(), step.photo().height());
    }

    CornerStepPanel *panel = nullptr;
    QLineEdit *textBoxSystemMessage = nullptr;
    QPushButton *buttonNextFinish = nullptr;
    bool manual = false;
    QStringList photoSet;
    int photoListCount = 0;
    bool allCaptured = true;
    bool assistant = true;
    // Counters that the tests reset and compare after showing or hiding the panel.
    int returnedToRecording = 0;
    int stored = 0;

private:
    panoryx &model_;
    QString photoDir_;
};

// The list widget's lines in order, to compare with expected corner texts.
QStringList Entries(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

QString Q(const fs::path &path)
{
    return QString::fromStdString(path.string());
}

// A photo of one colour.
QImage Plain(int width, int height, QRgb colour)
{
    // RGB32, so fill takes the QRgb directly and every pixel holds that colour.
    QImage photo(width, height, QImage::Format_RGB32);
    photo.fill(colour);
    return photo;
}

// True when a pixel of this colour lies within two pixels of (x, y).
bool ColourNear(const QImage &image, int x, int y, QColor colour)
{
    // Searches the 5 x 5 block centred on (x, y) and skips points outside the image, so a marker
    // that lands a pixel or two away still matches.
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            const QPoint p(x + dx, y + dy);
            if (image.rect().contains(p) && image.pixelColor(p) == colour)
                return true;
        }
    return false;
}

class CornerStepPanelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Once per suite, the thread trace output is silenced and one simulated pixel-processor
        // process is started and shared by all tests; a failed start aborts the setup with its
        // error.
        Snakes::ImageHandling::CustomThread::SetTraceWriter([](const std::string &) {});
        sim = new testsupport::SimProcess;
        ASSERT_TRUE(sim->start()) << sim->lastError();
    }
    static void TearDownTestSuite()
    {
        // Deletes the shared simulator and clears the trace writer, the reverse of the suite
        // setup.
        delete sim;
        sim = nullptr;
        Snakes::ImageHandling::CustomThread::SetTraceWriter({});
    }

    void SetUp() override
    {
        // The C locale keeps number texts such as the aspect's "1.67" the same on every machine.
        QLocale::setDefault(QLocale::c());
        photoDir = dir.path() / "2026_12_13_18_0_0";
        fs::create_directories(photoDir);
        configPath = dir.path() / "calinput.cfg";
        // A small configuration with one projector, front-end addresses and the two ports the
        // simulator listens on, plus an alignment block of eight zeros that storing the corners
        // replaces.
        testsupport::writeFile(configPath,
                               "[config 0]\nprojectors = u 1\n[frontend 0]\n"
                               "CVIP = s \"127.0.0.1\"\nCUIP = s \"127.0.0.1\"\n"
                               "ProjectorIPs = s \"127.0.0.2\"\nNetworkTimeOut = u 5000\n"
                               "CalViewPort = u " +
                                   sim->portText("renderer") + "\nCalUtilPort = u " +
                                   sim->portText("calibration") +
                                   "\n[projector 1]\nresolution = u 1920 1080\n"
                                   "[alignment 0]\npts_cam = d 0 0 0 0 0 0 0 0\n");
        // The model loads the configuration file; without a configuration object the test stops
        // here.
        model = std::make_unique<panoryx>(configPath.string().c_str());
        ASSERT_NE(model->cf, nullptr);
        model->PP_alive = true;
        wizard = std::make_unique<WizardStandIn>(*model, Q(photoDir));
        wizard->show();
        // The flush comes before the event count is noted, so displayModes sees only commands sent
        // after setup.
        flushRenderer();
        rendererMark = sim->events("renderer").size();
    }

    void TearDown() override
    {
        // Everything this test sent is logged before the next test marks the log.
        if (model)
            flushRenderer();
        // The window, which holds the panel, is destroyed before the model it refers to.
        wizard.reset();
        model.reset();
    }

    CornerStepPanel &panel() { return *wizard->panel; }

    void click(QAbstractButton *button)
    {
        // Clicks only as a user could: a hidden or disabled button fails the test and is named by
        // its object name.
        ASSERT_TRUE(button->isVisible()) << button->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString() << " is disabled";
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // A click on the picture box, in box coordinates.
    void clickPhoto(int x, int y)
    {
        // The point is in the picture box's own coordinates; in the scaled view the panel converts
        // it, so (200,150) at scale 0.1 becomes (2000,1500).
        QTest::mouseClick(panel().pictureBoxWallCorners, Qt::LeftButton, {}, QPoint(x, y));
    }

    // Enters the step without the automatic detection (the question is answered No).
    void enterWithoutDetection()
    {
        // The answer is queued before showing, since showing the panel asks the question; waiting
        // for the one dialog and then clearing the record leaves the count at zero for the test.
        dialogs.answer(DialogResult::No);
        panel().show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count() == 1; }, 20000));
        dialogs.clear();
    }

    // The renderer's display-mode commands since the test began, as their modes.
    std::vector<uint32_t> displayModes()
    {
        // Flushes first so every command the panel sent is already logged; a command without
        // arguments is recorded as 999, which no expected mode matches.
        flushRenderer();
        std::vector<uint32_t> modes;
        const auto events = sim->events("renderer");
        for (size_t i = rendererMark; i < events.size(); ++i)
            if (events[i].code == CalviewCommand::DisplayMode)
                modes.push_back(events[i].arguments.empty() ? 999 : events[i].arguments[0].u4());
        return modes;
    }

    // The renderer answers a flush only after logging what came before.
    void flushRenderer()
    {
        // On the device side, the Flush command and the read of its reply wait until the renderer
        // has handled everything sent before.
        testsupport::onDevice(*model, [this] {
            model->send_U4(CALVIEW, CalviewCommand::Flush);
            model->read_U4(CALVIEW);
        });
    }

    void savePhoto(const QImage &photo, const fs::path &path)
    {
        // Quality 95; the file's extension picks the format, so .png files are stored lossless.
        ASSERT_TRUE(photo.save(Q(path), nullptr, 95)) << path;
    }

    static testsupport::SimProcess *sim;
    testsupport::ScratchDir dir;
    ScriptedDialogService dialogs;
    fs::path photoDir;
    fs::path configPath;
    std::unique_ptr<panoryx> model;
    std::unique_ptr<WizardStandIn> wizard;
    size_t rendererMark = 0;
};

testsupport::SimProcess *CornerStepPanelTest::sim = nullptr;

} // namespace

TEST_F(CornerStepPanelTest, DetectsA36MegapixelPhotoCorrectsItAndStoresTheAlignment)
{
    // The automatic series: the lit screen is the last photo of the folder.
    const testsupport::SyntheticScene scene = testsupport::DefaultScene(7360, 4912);
    // The dark frames are written before and after the lit one, so the choice of photo follows the
    // names, not the order of writing.
    savePhoto(Plain(640, 480, qRgb(10, 10, 10)), photoDir / "00000000.jpg");
    savePhoto(testsupport::SyntheticPhoto(scene), photoDir / "00000003.jpg");
    savePhoto(Plain(640, 480, qRgb(10, 10, 10)), photoDir / "00000001.jpg");

    // On entry Next is disabled, and the picture box takes the photo's full 7360 x 4912 size,
    // unscaled.
    panel().show();
    EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    EXPECT_EQ(wizard->buttonNextFinish->text(), QStringLiteral("Next Step"));
    ASSERT_TRUE(panel().yellowWallPicture);
    EXPECT_EQ(*panel().yellowWallPicture, Q(photoDir / "00000003.jpg"));
    EXPECT_EQ(panel().photo().size(), QSize(7360, 4912));
    EXPECT_EQ(panel().pictureBoxWallCorners->size(), QSize(7360, 4912));

    // The question, answered Yes, and the detection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel().numValidWallCorners() == 4; }, 60000));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text,
              QStringLiteral("Should the system try to find the wall corners automatically?"));
    EXPECT_EQ(dialogs.dialogs()[0].caption, QStringLiteral("Automatic Corner Detection"));
    EXPECT_EQ(dialogs.dialogs()[0].buttons, DialogButtons::YesNo);
    // Exactly one display-mode command is expected: the switch to the calibrated view.
    EXPECT_EQ(displayModes(), std::vector<uint32_t>{DisplayMode::CalibratedView});

    // The scene's corners with the last two swapped, giving the order 0, 1, 3, 2; each detected
    // corner must lie within 2 pixels of its match.
    const QPointF truth[4] = {scene.corners[0], scene.corners[1], scene.corners[3],
                              scene.corners[2]};
    for (int i = 0; i < 4; ++i) {
        const Point c = panel().wallCorners()[size_t(i)];
        EXPECT_LE(std::hypot(c.X - truth[i].x(), c.Y - truth[i].y()), 2.0)
            << "corner " << i << " at (" << c.X << "," << c.Y << ")";
    }
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Please check the found screen corners and proceed if OK."));
    EXPECT_EQ(panel().progressBarWallCornerDetectionStatus->value(), 100);
    EXPECT_TRUE(wizard->buttonNextFinish->isEnabled());
    EXPECT_TRUE(panel().buttonStartFindWallCorners->isEnabled());
    QStringList expected;
    for (int i = 0; i < 4; ++i)
        expected << QStringLiteral("(%1,%2)")
                        .arg(panel().wallCorners()[size_t(i)].X)
                        .arg(panel().wallCorners()[size_t(i)].Y);
    EXPECT_EQ(Entries(panel().listBoxWallCorners), expected);
    // Only the start is checked, since the ratio depends on the detected corners.
    EXPECT_TRUE(panel().textBoxaswpectratio->text().startsWith(QStringLiteral("Screen aspect: 1.")))
        << panel().textBoxaswpectratio->text().toStdString();

    // Correct the top-left corner: a fifth click moves the nearest corner,
    // then the arrows move it pixel by pixel.
    const Point detected = panel().wallCorners()[0];
    // With four corners set, a click 12 right of and 9 below the top-left corner moves that corner
    // there and selects row 0; three Left presses and one Up then take it to an offset of (+9,
    // +8).
    clickPhoto(detected.X + 12, detected.Y + 9);
    EXPECT_EQ(panel().numValidWallCorners(), 4);
    EXPECT_EQ(panel().listBoxWallCorners->currentRow(), 0);
    for (int i = 0; i < 3; ++i)
        click(panel().buttonWallCorner_Left);
    click(panel().buttonWallCorner_Up);
    const Point corrected{detected.X + 9, detected.Y + 8};
    EXPECT_EQ(panel().wallCorners()[0], corrected);
    EXPECT_EQ(panel().listBoxWallCorners->item(0)->text(),
              QStringLiteral("(%1,%2)").arg(corrected.X).arg(corrected.Y));
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Please check the wall corners and proceed if they are OK."));

    // The selected corner is scrolled to and painted blue with arms of 20.
    QScrollBar *h = panel().panelPictureBox->horizontalScrollBar();
    QScrollBar *v = panel().panelPictureBox->verticalScrollBar();
    // The view scrolls so that the selected corner sits 300 pixels from the left and 100 from the
    // top, clamped to each scroll bar's range.
    EXPECT_EQ(h->value(), std::clamp(corrected.X - 300, h->minimum(), h->maximum()));
    EXPECT_EQ(v->value(), std::clamp(corrected.Y - 100, v->minimum(), v->maximum()));
    QCoreApplication::processEvents();
    const QImage full = panel().panelPictureBox->viewport()->grab().toImage();
    // Viewport coordinates of the corner; points 15 pixels to its lower right and upper right lie
    // on the marker's diagonal arms.
    const int vx = corrected.X - h->value(), vy = corrected.Y - v->value();
    EXPECT_TRUE(ColourNear(full, vx + 15, vy + 15, Qt::blue));
    EXPECT_TRUE(ColourNear(full, vx + 15, vy - 15, Qt::blue));

    // The whole photo scaled into the box: all four markers, small, the
    // selected one blue and the others red.
    click(panel().buttonShowFullImageCorner);
    EXPECT_EQ(panel().buttonShowFullImageCorner->text(), QStringLiteral("Zoom"));
    QCoreApplication::processEvents();
    const QImage scaled = panel().pictureBoxWallCorners->grab().toImage();
    for (int i = 0; i < 4; ++i) {
        // MarkerPosition gives each marker's place in the scaled box, and the check looks 3 pixels
        // down and right of it.
        const QPointF m = panel().MarkerPosition(i);
        EXPECT_TRUE(ColourNear(scaled, int(m.x()) + 3, int(m.y()) + 3, i == 0 ? Qt::blue : Qt::red))
            << "marker " << i;
    }
    // When the screenshot directory variable is set, the full and zoomed views are saved there; on
    // either branch the view ends zoomed again.
    if (const char *keep = std::getenv("PANORYX_SCREENSHOT_DIR")) {
        panel().grab().save(QDir(QString::fromLocal8Bit(keep)).filePath("corner-step-full.png"));
        click(panel().buttonShowFullImageCorner);
        QCoreApplication::processEvents();
        wizard->grab().save(QDir(QString::fromLocal8Bit(keep)).filePath("corner-step-zoom.png"));
    } else {
        click(panel().buttonShowFullImageCorner);
    }
    EXPECT_EQ(panel().buttonShowFullImageCorner->text(), QStringLiteral("Show Full Image"));

    // Leaving the step stores the corners as top-left, top-right, bottom-right, bottom-left.
    panel().hide();
    EXPECT_EQ(wizard->stored, 1);
    EXPECT_TRUE(panel().AllCornersAreDetected);
    const auto &c = panel().wallCorners();
    // The stored line lists corners 0, 1, 3 and 2, the same swap as the truth array, so the list's
    // order and the stored order differ in their last two.
    const std::string expectedLine =
        "pts_cam = d " + std::to_string(c[0].X) + " " + std::to_string(c[0].Y) + " " +
        std::to_string(c[1].X) + " " + std::to_string(c[1].Y) + " " + std::to_string(c[3].X) + " " +
        std::to_string(c[3].Y) + " " + std::to_string(c[2].X) + " " + std::to_string(c[2].Y);
    // The line must be in the file on disk, not only in the model.
    EXPECT_NE(testsupport::readFile(configPath).find(expectedLine), std::string::npos)
        << testsupport::readFile(configPath);
}

TEST_F(CornerStepPanelTest, ClickingDeletingClearingAndTheAspect)
{
    // A plain dark photo, so the corners come only from clicks.
    savePhoto(Plain(1200, 800, qRgb(30, 30, 30)), photoDir / "00000000.jpg");
    enterWithoutDetection();
    EXPECT_EQ(panel().numValidWallCorners(), 0);
    EXPECT_FALSE(panel().buttonRemoveCorner->isEnabled());

    // Glyph-only buttons carry names for assistive technology.
    QStringList names;
    for (QPushButton *arrow : {panel().buttonWallCorner_Left, panel().buttonWallCorner_Right,
                               panel().buttonWallCorner_Up, panel().buttonWallCorner_Down})
        names << arrow->accessibleName();
    EXPECT_EQ(names, (QStringList{"Move corner left", "Move corner right", "Move corner up",
                                  "Move corner down"}));

    // After the first click the message counts the corners still needed.
    clickPhoto(100, 100);
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Please Click 3 additional corners!!!"));
    EXPECT_TRUE(panel().buttonRemoveCorner->isEnabled());
    clickPhoto(1100, 120);
    // With two corners the aspect text stays empty; it appears only once four are set.
    EXPECT_EQ(panel().textBoxaswpectratio->text(), QString());
    EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    clickPhoto(90, 700);
    clickPhoto(1110, 710);
    EXPECT_EQ(Entries(panel().listBoxWallCorners),
              (QStringList{"(100,100)", "(1100,120)", "(90,700)", "(1110,710)"}));
    EXPECT_EQ(panel().textBoxaswpectratio->text(), QStringLiteral("Screen aspect: 1.67: 1"));
    EXPECT_TRUE(wizard->buttonNextFinish->isEnabled());
    EXPECT_EQ(panel().listBoxWallCorners->currentRow(), 3);

    // The fifth click moves the nearest corner and selects it.
    clickPhoto(120, 650);
    EXPECT_EQ(Entries(panel().listBoxWallCorners),
              (QStringList{"(100,100)", "(1100,120)", "(120,650)", "(1110,710)"}));
    EXPECT_EQ(panel().listBoxWallCorners->currentRow(), 2);

    // Delete the selected corner: the later one moves up, Next is disabled.
    click(panel().buttonRemoveCorner);
    EXPECT_EQ(Entries(panel().listBoxWallCorners),
              (QStringList{"(100,100)", "(1100,120)", "(1110,710)"}));
    EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Start automatic detection or click the wall corners in the image."));

    // Clear empties the list and shows "--" as the aspect; with no corner, every editing button is
    // disabled.
    click(panel().buttonClearCorner);
    EXPECT_EQ(panel().numValidWallCorners(), 0);
    EXPECT_EQ(panel().listBoxWallCorners->count(), 0);
    EXPECT_EQ(panel().textBoxaswpectratio->text(), QStringLiteral("--"));
    for (QPushButton *b :
         {panel().buttonWallCorner_Down, panel().buttonWallCorner_Up, panel().buttonWallCorner_Left,
          panel().buttonWallCorner_Right, panel().buttonRemoveCorner, panel().buttonClearCorner})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();

    // Deleting the only corner leaves an empty list.
    clickPhoto(5, 6);
    click(panel().buttonRemoveCorner);
    EXPECT_EQ(panel().listBoxWallCorners->count(), 0);
    EXPECT_EQ(panel().numValidWallCorners(), 0);

    // Leaving with fewer than four corners stores nothing.
    panel().hide();
    EXPECT_EQ(wizard->stored, 0);
}

TEST_F(CornerStepPanelTest, ScaledViewConvertsClicksAndDisablesTheEditingButtons)
{
    // A 4000 x 3000 photo in a 400 x 300 viewport gives a scale of exactly 0.1 on both axes.
    savePhoto(Plain(4000, 3000, qRgb(30, 30, 30)), photoDir / "00000000.jpg");
    // A box of 400 x 300 pixels in the scaled view.
    const int frame = 2 * panel().panelPictureBox->frameWidth();
    panel().panelPictureBox->setFixedSize(400 + frame, 300 + frame);
    enterWithoutDetection();

    click(panel().buttonShowFullImageCorner);
    QCoreApplication::processEvents();
    EXPECT_EQ(panel().pictureBoxWallCorners->size(), QSize(400, 300));
    EXPECT_DOUBLE_EQ(panel().scalex, 0.1);
    EXPECT_DOUBLE_EQ(panel().scaley, 0.1);
    // In the scaled view, detection and every editing button are disabled, so the only way to add
    // a corner there is a click.
    for (QPushButton *b :
         {panel().buttonClearCorner, panel().buttonStartFindWallCorners, panel().buttonRemoveCorner,
          panel().buttonWallCorner_Down, panel().buttonWallCorner_Left,
          panel().buttonWallCorner_Right, panel().buttonWallCorner_Up})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();

    // The box point (200,150) divided by 0.1 becomes the photo point (2000,1500).
    clickPhoto(200, 150);
    EXPECT_EQ(panel().wallCorners()[0], (Point{2000, 1500}));

    // Zooming back restores the photo's size, a scale of 1 and the editing buttons.
    click(panel().buttonShowFullImageCorner);
    EXPECT_EQ(panel().pictureBoxWallCorners->size(), QSize(4000, 3000));
    EXPECT_DOUBLE_EQ(panel().scalex, 1.0);
    EXPECT_TRUE(panel().buttonStartFindWallCorners->isEnabled());
    EXPECT_TRUE(panel().buttonWallCorner_Up->isEnabled());
}

TEST_F(CornerStepPanelTest, ASeedWithoutMatchingNeighboursFailsWithTheMessages)
{
    // A dark photo with one bright pixel at its centre (lossless, so the pixel stays alone).
    QImage photo = Plain(64, 48, qRgb(20, 20, 20));
    photo.setPixel(32, 24, qRgb(250, 250, 250));
    savePhoto(photo, photoDir / "00000000.png");
    wizard->assistant = false; // the automatic mode does not ask
    panel().show();
    // With assistant off there is no question, so the one dialog is the detection's failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count() == 1; }, 20000));
    const RecordedDialog box = dialogs.dialogs()[0];
    EXPECT_EQ(box.text, QStringLiteral("Algorithm was not able to find four screen corners!\n\n"
                                       "Please check the calibration images.\n\n"
                                       "Please re-check camera and wall setup."));
    EXPECT_EQ(box.caption, QStringLiteral("Error"));
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Error detecting the screen corners! Check camera and wall setup."));
    // Failure leaves no corners, the progress at zero and Next disabled, but detection can be
    // started again.
    EXPECT_EQ(panel().numValidWallCorners(), 0);
    EXPECT_EQ(panel().listBoxWallCorners->count(), 0);
    EXPECT_EQ(panel().progressBarWallCornerDetectionStatus->value(), 0);
    EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    EXPECT_TRUE(panel().buttonStartFindWallCorners->isEnabled());
}

TEST_F(CornerStepPanelTest, AScreenReachingThePhotosEdgeFailsInsteadOfGivingFalseCorners)
{
    // The lit screen runs out of the photo at its right edge: the contour
    // stops in the outermost column, so the bottom quadrants get no point.
    testsupport::SyntheticScene scene = testsupport::DefaultScene(800, 600);
    // The right corners are at x 900, beyond the photo's 800-pixel width, so the right edge cuts
    // the screen off.
    scene.corners = {QPointF(150, 100), QPointF(900, 100), QPointF(900, 470), QPointF(150, 480)};
    scene.lamp = false;
    savePhoto(testsupport::SyntheticPhoto(scene), photoDir / "00000000.jpg");
    wizard->assistant = false; // the automatic mode goes on by itself after a success
    panel().show();
    // Waits for either outcome, so a false success is reported with its corners instead of running
    // into a timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dialogs.count() == 1 || panel().numValidWallCorners() == 4; }, 20000));
    ASSERT_EQ(dialogs.count(), 1) << "corners taken as found: "
                                  << Entries(panel().listBoxWallCorners).join(' ').toStdString();
    const RecordedDialog box = dialogs.dialogs()[0];
    EXPECT_EQ(box.text, QStringLiteral("Algorithm was not able to find four screen corners!\n\n"
                                       "Please check the calibration images.\n\n"
                                       "Please re-check camera and wall setup."));
    EXPECT_EQ(box.caption, QStringLiteral("Error"));
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Error detecting the screen corners! Check camera and wall setup."));
    EXPECT_EQ(panel().numValidWallCorners(), 0);
    EXPECT_EQ(panel().listBoxWallCorners->count(), 0);
    EXPECT_EQ(panel().progressBarWallCornerDetectionStatus->value(), 0);
    EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    EXPECT_TRUE(panel().buttonStartFindWallCorners->isEnabled());
}

TEST_F(CornerStepPanelTest, ManualPhotosAreCopiedUnderEightDigitNames)
{
    // The manual photos live in a separate folder; the stale file placed in the photo folder must
    // be gone after entry.
    const fs::path shots = dir.path() / "shots";
    fs::create_directories(shots);
    testsupport::writeFile(photoDir / "stale.jpg", "from an earlier run");
    const QImage small = Plain(64, 48, qRgb(30, 30, 30));
    // Mixed extensions and letter case: the copies are numbered from 00000000 with upper-case
    // extensions, and .jpeg keeps its four letters.
    for (const char *name : {"first.jpg", "second.jpeg", "img.07.jpg", "last.Jpg"})
        savePhoto(small, shots / name);
    wizard->manual = true;
    wizard->photoSet = {Q(shots / "first.jpg"), Q(shots / "second.jpeg"), Q(shots / "img.07.jpg"),
                        Q(shots / "last.Jpg"), QString()};
    wizard->photoListCount = 4;
    enterWithoutDetection();

    QStringList names = QDir(Q(photoDir)).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names,
              (QStringList{"00000000.JPG", "00000001.JPEG", "00000002.JPG", "00000003.JPG"}));
    ASSERT_TRUE(panel().yellowWallPicture);
    EXPECT_EQ(*panel().yellowWallPicture, Q(shots / "last.Jpg"))
        << "the recorded file, not the copy";
    EXPECT_EQ(panel().photo().size(), QSize(64, 48));
}

TEST_F(CornerStepPanelTest, WithoutAReadablePhotoTheUserGoesBackToTheRecording)
{
    struct Case {
        const char *name;
        // Each case clears the photo folder and writes at most one file before the panel is shown.
        std::string content; // of 00000000.jpg; none: no photo
        bool manual;
    };
    const Case cases[] = {
        {"no photo", "", false},
        {"not a picture", "this is no photo at all", false},
        {"a JPEG that breaks off in its header", std::string("\xFF\xD8\xFF\xE0\x00\x10JF", 8),
         false},
        {"a photo added by hand that is not a picture", "this is no photo at all", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.clear();
        wizard->returnedToRecording = 0;
        for (const QString &file : QDir(Q(photoDir)).entryList(QDir::Files))
            QFile::remove(QDir(Q(photoDir)).filePath(file));
        // A manual photo sits outside the photo folder, so the panel reads it from the recorded
        // path.
        const fs::path shot = (c.manual ? dir.path() : photoDir) / "00000000.jpg";
        if (!c.content.empty())
            testsupport::writeFile(shot, c.content);
        wizard->manual = c.manual;
        wizard->photoSet = c.manual ? QStringList{Q(shot)} : QStringList{};
        wizard->photoListCount = c.manual ? 1 : 0;
        panel().show();
        ASSERT_EQ(dialogs.count(), 1);
        const RecordedDialog box = dialogs.dialogs()[0];
        EXPECT_EQ(box.caption, QStringLiteral("Incomplete Calibration Data"));
        if (c.content.empty()) {
            EXPECT_EQ(box.text, QStringLiteral("Please take all calibration images first!"));
        } else {
            // The file by its name, and why it cannot be read.
            const QString start = QStringLiteral("The photo %1 could not be read (")
                                      .arg(QDir::toNativeSeparators(Q(shot)));
            EXPECT_TRUE(box.text.startsWith(start)) << box.text.toStdString();
            // The closing ")." must lie more than one character past the prefix, so the reason in
            // the brackets has at least two characters.
            EXPECT_GT(box.text.indexOf(QStringLiteral(")."), start.size()), start.size() + 1)
                << "a reason is given: " << box.text.toStdString();
        }
        // Each unreadable case sends the user back once, hides the panel, stops the detection
        // timer and leaves Next disabled.
        EXPECT_EQ(wizard->returnedToRecording, 1);
        EXPECT_FALSE(panel().isVisible());
        EXPECT_FALSE(panel().timerWallCornersAutodetect->isActive());
        EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
    }
}

TEST_F(CornerStepPanelTest, FourCornersGoOnlyOnePerQuarterOfThePhoto)
{
    // A 1200 x 800 photo: its quarters meet at (600, 400).
    savePhoto(Plain(1200, 800, qRgb(30, 30, 30)), photoDir / "00000000.jpg");
    const QString onePerQuarter =
        QStringLiteral("Each quarter of the photo needs one corner: please move the corners to "
                       "the four corners of the screen.");
    struct Case {
        const char *name;
        std::array<Point, 4> clicked;
        std::optional<Point> correction; // a fifth click; none: the step is left as it is
    };
    // The first two cases put two corners, (100,100) and (150,120), in the top-left quarter; the
    // third puts one at x 600, on the line between quarters. The fifth click moves the nearest
    // corner, (150,120) or (600,100), into the empty quarter.
    const Case cases[] = {
        {"two in the top-left quarter, left so",
         {Point{100, 100}, Point{150, 120}, Point{1100, 120}, Point{1110, 710}},
         std::nullopt},
        {"two in the top-left quarter",
         {Point{100, 100}, Point{150, 120}, Point{1100, 120}, Point{1110, 710}},
         Point{90, 700}},
        {"one on the vertical half line",
         {Point{600, 100}, Point{1100, 120}, Point{90, 700}, Point{1110, 710}},
         Point{100, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        wizard->stored = 0;
        // The panel lives across cases, so its corners and the confirmed flag are reset by hand.
        panel().AllCornersAreDetected = false;
        panel().corners.Clear();
        enterWithoutDetection();
        for (const Point p : c.clicked)
            clickPhoto(p.X, p.Y);
        ASSERT_EQ(panel().numValidWallCorners(), 4);
        EXPECT_FALSE(wizard->buttonNextFinish->isEnabled());
        EXPECT_EQ(wizard->textBoxSystemMessage->text(), onePerQuarter);
        if (c.correction) {
            clickPhoto(c.correction->X, c.correction->Y);
            EXPECT_TRUE(wizard->buttonNextFinish->isEnabled());
            EXPECT_EQ(wizard->textBoxSystemMessage->text(),
                      QStringLiteral("Please check the wall corners and proceed if they are OK."));
        }
        panel().hide();
        EXPECT_EQ(wizard->stored, c.correction ? 1 : 0);
        // When the step is left with a misplaced corner, nothing is stored and the file keeps its
        // eight zeros.
        if (!c.correction) {
            EXPECT_NE(testsupport::readFile(configPath).find("pts_cam = d 0 0 0 0 0 0 0 0"),
                      std::string::npos)
                << "no corner at (0, 0) goes to the calibration";
        }
    }
}

TEST_F(CornerStepPanelTest, ConfirmedCornersSurviveLeavingAndReentering)
{
    savePhoto(Plain(1200, 800, qRgb(30, 30, 30)), photoDir / "00000000.jpg");
    enterWithoutDetection();
    for (Point p : {Point{100, 100}, Point{1100, 120}, Point{90, 700}, Point{1110, 710}})
        clickPhoto(p.X, p.Y);
    panel().hide();
    EXPECT_EQ(wizard->stored, 1);
    // Clicked as top-left, top-right, bottom-left, bottom-right, the corners are stored as
    // top-left, top-right, bottom-right, bottom-left.
    EXPECT_NE(
        testsupport::readFile(configPath).find("pts_cam = d 100 100 1100 120 1110 710 90 700"),
        std::string::npos);

    // Re-entering with four confirmed corners asks nothing, starts the refresh timer and enables
    // Next at once.
    panel().show();
    EXPECT_EQ(wizard->textBoxSystemMessage->text(),
              QStringLiteral("Check the four selected corners and proceed if ok."));
    EXPECT_EQ(panel().numValidWallCorners(), 4);
    EXPECT_TRUE(wizard->buttonNextFinish->isEnabled());
    EXPECT_TRUE(panel().timerRefreshWallCorners->isActive());
    // A 300 ms wait shows that no question turns up later.
    QTest::qWait(300);
    EXPECT_EQ(dialogs.count(), 0) << "no detection is offered";
    // One switch to the calibrated view for each entry into the step.
    EXPECT_EQ(displayModes(),
              (std::vector<uint32_t>{DisplayMode::CalibratedView, DisplayMode::CalibratedView}));
}

TEST_F(CornerStepPanelTest, APhotoInAPixelFormatTheDetectionCannotReadIsReportedOnce)
{
    // A one-bit photo: the grey conversion refuses its format.
    QImage photo(64, 48, QImage::Format_Mono);
    // A one-bit image filled with index 1 and saved as PNG loads back in the same one-bit format,
    // as the assertion below confirms.
    photo.fill(1);
    savePhoto(photo, photoDir / "00000000.png");
    wizard->assistant = false;
    panel().show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.count() == 1; }, 20000));
    ASSERT_EQ(panel().photo().format(), QImage::Format_Mono);
    // The failure appears as an Error dialog while the photo stays loaded, and corners can still
    // be clicked.
    EXPECT_EQ(dialogs.dialogs()[0].text, QStringLiteral("Image format not supported"));
    EXPECT_EQ(dialogs.dialogs()[0].caption, QStringLiteral("Error"));
    EXPECT_EQ(panel().numValidWallCorners(), 0);
    EXPECT_EQ(panel().progressBarWallCornerDetectionStatus->value(), 0);
    EXPECT_TRUE(panel().buttonStartFindWallCorners->isEnabled());
    // The corners can still be clicked.
    clickPhoto(10, 10);
    EXPECT_EQ(panel().numValidWallCorners(), 1);
}
