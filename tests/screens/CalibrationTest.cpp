// Calibration management clicked against the simulated pixel processor: the
// listing and its default, applying on selection, make default, delete,
// rename, the photo-folder clean-up, the two ways to a new calibration.
#include "ScreenFixture.h"

#include <CalibrationScreen.h>
#include <ChangeConfigNotice.h>
#include <PasswordWindow.h>
#include <RenameWindow.h>

#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include <unistd.h>

using namespace Tessary;
using namespace screentest;
using testsupport::SimEvent;
using testsupport::withCode;

namespace fs = std::filesystem;

namespace {

// The simulator's seeded calibrations in listing order; Factory is the default.
const QStringList kSeededLines = {"2024_5_14_10_30_0", "[Default] Factory", "Installation"};

QStringList lines(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

class CalibrationTest : public ScreensTest {
protected:
    void openScreen(const Installation &in = {})
    {
        open(in);
        click(frame().buttonCalibrationMangement);
        mark();
    }

    QListWidget *list() { return calib().listBoxAvailableCalibs; }

    // Selects a line as the operator does.
    void select(int line)
    {
        QListWidgetItem *item = list()->item(line);
        ASSERT_NE(item, nullptr);
        const QRect where = list()->visualItemRect(item);
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, where.center());
        settle();
    }

    // Answers the next rename dialog with the new name (none: Cancel).
    void renameTo(std::optional<QString> newName)
    {
        whenModal([newName](QWidget *modal) {
            auto *dialog = qobject_cast<RenameWindow *>(modal);
            ASSERT_NE(dialog, nullptr);
            if (!newName) {
                QTest::mouseClick(dialog->buttoncANCEL, Qt::LeftButton);
                return;
            }
            dialog->textBoxnewname->setText(*newName);
            QTest::mouseClick(dialog->buttonOK, Qt::LeftButton);
        });
    }
};

TEST_F(CalibrationTest, TheFirstListingMarksAndSelectsTheDefaultWithoutApplyingIt)
{
    open();
    click(frame().buttonCalibrationMangement);
    EXPECT_TRUE(frame().panelKalibManager->isVisible());
    EXPECT_FALSE(frame().panelMediaControl->isVisible());
    EXPECT_FALSE(frame().groupBoxControls->isVisible());
    EXPECT_EQ(lookOf(frame().buttonCalibrationMangement), ButtonLook::Green);
    EXPECT_EQ(lookOf(frame().buttonMediaControl), ButtonLook::Plain);

    EXPECT_EQ(lines(list()), kSeededLines);
    EXPECT_EQ(calib().numCalibs, 3);
    EXPECT_EQ(calib().selectedLine(), 1);
    EXPECT_EQ(calib().currentCalibSelectionIndex, 1);
    EXPECT_FALSE(calib().buttondeletecalib->isEnabled());
    EXPECT_FALSE(calib().buttonmakedefault->isEnabled());
    EXPECT_TRUE(calib().buttonrenameconfig->isEnabled());
    const auto events = renderer();
    ASSERT_EQ(events.size(), 3u) << "2 1, 17, 12 and nothing applied";
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].number(0), 1);
    EXPECT_EQ(events[1].code, 17);
    EXPECT_EQ(events[2].code, 12);

    // Later visits show the list as it is.
    click(frame().buttonMediaControl);
    mark();
    click(frame().buttonCalibrationMangement);
    EXPECT_TRUE(withCode(renderer(), 12).empty());
}

TEST_F(CalibrationTest, WithoutADefaultNothingIsSelectedUntilTheOperatorSelects)
{
    open();
    ASSERT_TRUE(sim.setFaults({"renderer:17:answer=0"})); // no default
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(lines(list()), (QStringList{"2024_5_14_10_30_0", "Factory", "Installation"}));
    EXPECT_EQ(calib().selectedLine(), -1);
    EXPECT_EQ(calib().currentCalibSelectionIndex, -1);
    ASSERT_TRUE(sim.setFaults({}));

    mark();
    click(calib().buttonmakedefault); // no line selected: nothing
    EXPECT_TRUE(renderer().empty());

    select(2);
    EXPECT_TRUE(calib().buttonmakedefault->isEnabled());
    EXPECT_TRUE(calib().buttondeletecalib->isEnabled());
    EXPECT_TRUE(withCode(renderer(), 10).empty()) << "nothing applied yet: nothing to follow";
    mark();
    click(calib().buttonmakedefault);
    const auto events = renderer();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[1].code, 13);
    EXPECT_EQ(events[1].text(0), "Installation");
    EXPECT_EQ(lines(list()),
              (QStringList{"2024_5_14_10_30_0", "Factory", "[Default] Installation"}));
    EXPECT_EQ(calib().currentCalibSelectionIndex, 2);
}

TEST_F(CalibrationTest, SelectingALineAppliesItAndTheDefaultGoesByItsPlainName)
{
    openScreen();
    select(2);
    auto events = renderer();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[1].code, 10);
    EXPECT_EQ(events[1].text(0), "Installation");
    EXPECT_EQ(notices.calls(),
              (std::vector<std::string>{"open Applying calibration...",
                                        "StepProgressOverTime 100 2000", "close"}));
    EXPECT_TRUE(frame().panelKalibManager->isEnabled());
    EXPECT_EQ(calib().currentCalibSelectionIndex, 2);
    EXPECT_TRUE(calib().buttondeletecalib->isEnabled());

    mark();
    select(1);
    events = renderer();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].text(0), "Factory");
    EXPECT_FALSE(calib().buttondeletecalib->isEnabled());
    EXPECT_FALSE(calib().buttonmakedefault->isEnabled());
}

// The real notice, wrapped: a while into the wait that follows its first
// operation it takes what the screen shows of its window and what the window
// would draw.
class GrabbingNotice : public ChangeProgress {
public:
    GrabbingNotice(std::unique_ptr<ChangeProgress> inner, QImage *seen, QImage *drawn)
        : inner_(std::move(inner)), seen_(seen), drawn_(drawn)
    {
    }
    void SetProgress(int32_t v) override { grab(), inner_->SetProgress(v); }
    void StepProgress(int32_t v) override { grab(), inner_->StepProgress(v); }
    void SetProgressTo(int32_t v) override { grab(), inner_->SetProgressTo(v); }
    void StepProgressOverTime(int32_t steps, int32_t stime) override
    {
        grab();
        inner_->StepProgressOverTime(steps, stime);
    }
    void SetError(const QString &text) override { inner_->SetError(text); }
    void SetError() override { inner_->SetError(); }
    void Redraw() override { inner_->Redraw(); }

private:
    void grab()
    {
        if (grabbed_)
            return;
        grabbed_ = true;
        auto *window = dynamic_cast<QWidget *>(inner_.get());
        ASSERT_NE(window, nullptr);
        QTimer::singleShot(300, window, [window, seen = seen_, drawn = drawn_] {
            // The bar moves on a timer: what the screen shows is brought up to
            // what the window would draw now, which it can be only when shown.
            window->repaint();
            *seen = window->screen()->grabWindow(window->winId()).toImage();
            *drawn = window->grab().toImage();
        });
    }
    std::unique_ptr<ChangeProgress> inner_;
    QImage *seen_;
    QImage *drawn_;
    bool grabbed_ = false;
};

TEST_F(CalibrationTest, TheApplyNoticeIsOnTheScreenWhileTheApplyRuns)
{
    openScreen();
    ChangeConfigNotice::installAsChangeProgress();
    const ChangeProgressFactory real = installChangeProgressFactory({});
    QImage seen, drawn;
    installChangeProgressFactory([&](const QString &caption) -> std::unique_ptr<ChangeProgress> {
        return std::make_unique<GrabbingNotice>(real(caption), &seen, &drawn);
    });
    select(2);
    ASSERT_FALSE(drawn.isNull());
    ASSERT_FALSE(seen.isNull()) << "nothing of the notice was on the screen";
    EXPECT_EQ(seen.convertToFormat(QImage::Format_RGB32),
              drawn.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(calib().currentCalibSelectionIndex, 2);
}

TEST_F(CalibrationTest, SelectingTheAppliedLineAgainDoesNothing)
{
    openScreen();
    select(0);
    list()->clearSelection();
    mark();
    select(0);
    EXPECT_EQ(calib().selectedLine(), 0);
    EXPECT_TRUE(renderer().empty());
}

TEST_F(CalibrationTest, ALaterListingAppliesTheDefaultUnlessItIsTheAppliedLine)
{
    openScreen();
    select(2); // Installation applied
    select(0);
    mark();
    click(calib().buttondeletecalib); // deletes 2024_5_14_10_30_0
    auto events = renderer();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[1].code, 11);
    EXPECT_EQ(events[1].text(0), "2024_5_14_10_30_0");
    EXPECT_EQ(lines(list()), (QStringList{"[Default] Factory", "Installation"}));
    // The default is now line 0, the line applied last: not applied again.
    EXPECT_TRUE(withCode(events, 10).empty());

    select(1); // Installation
    mark();
    run(calib().GetCalibs());
    events = renderer();
    ASSERT_EQ(withCode(events, 10).size(), 1u);
    EXPECT_EQ(withCode(events, 10)[0].text(0), "Factory");
    EXPECT_EQ(calib().currentCalibSelectionIndex, 0);
}

TEST_F(CalibrationTest, RenameSendsTheOldAndTheTypedNameThenListsAgain)
{
    struct Case {
        const char *name;
        int line;
        std::optional<QString> typed;  // none: Cancel
        std::vector<std::string> sent; // old, new of command 15; empty: none sent
    };
    const Case cases[] = {
        {"the default by its plain name", 1, QString("Main"), {"Factory", "Main"}},
        // Factory is Main now, listed after Installation.
        {"an empty name", 1, QString(""), {"Installation", ""}},
        {"cancelled", 1, std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        openScreen();
        select(c.line);
        mark();
        renameTo(c.typed);
        click(calib().buttonrenameconfig);
        const auto events = renderer();
        const auto renames = withCode(events, 15);
        if (c.sent.empty()) {
            EXPECT_TRUE(renames.empty());
        } else {
            ASSERT_EQ(renames.size(), 1u);
            EXPECT_EQ(renames[0].text(0), c.sent[0]);
            EXPECT_EQ(renames[0].text(1), c.sent[1]);
            EXPECT_EQ(events[0].code, 2);
        }
        // Listed again whatever the outcome.
        EXPECT_EQ(withCode(events, 12).size(), 1u);
        host.reset();
        model.reset();
    }
    // The simulator ignored the empty name; the renamed default is listed.
    open();
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(lines(list()), (QStringList{"2024_5_14_10_30_0", "Installation", "[Default] Main"}));
}

TEST_F(CalibrationTest, AnEmptyListingDisablesTheActions)
{
    open();
    ASSERT_TRUE(sim.setFaults({"renderer:12:answer=0"}));
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(calib().numCalibs, 0);
    for (QPushButton *b :
         {calib().buttondeletecalib, calib().buttonmakedefault, calib().buttonrenameconfig})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(dialogs.count(), 0);
}

// Without the default's name no line could be marked as the default, and
// Delete would be offered for it: the listing fails as a whole, and the next
// visit asks again.
TEST_F(CalibrationTest, AListingWithoutTheDefaultsNameShowsNothing)
{
    open();
    ASSERT_TRUE(sim.setFaults({"renderer:17:close:1"}));
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(list()->count(), 0);
    for (QPushButton *b :
         {calib().buttondeletecalib, calib().buttonmakedefault, calib().buttonrenameconfig})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    EXPECT_EQ(dialogs.count(), 0);

    click(frame().buttonMediaControl);
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(lines(list()), kSeededLines);
    EXPECT_FALSE(calib().buttondeletecalib->isEnabled());
}

// ---------------------------------------------------------------- photo folders

class PhotoFolderTest : public CalibrationTest {
protected:
    fs::path folder(const std::string &name)
    {
        const fs::path path = dir.path() / name;
        fs::create_directories(path / "inner");
        testsupport::writeFile(path / "inner" / "photo_1.jpg", "jpeg");
        return path;
    }
    bool exists(const std::string &name) const
    {
        return fs::exists(fs::symlink_status(dir.path() / name));
    }
};

// Only folders named exactly as the wizard names a recording (its time
// stamp, a valid date and time) and named by no listed calibration go.
TEST_F(PhotoFolderTest, TheFirstListingRemovesOldPhotoFoldersOnly)
{
    folder("2024_5_14_10_30_0");   // a listed calibration
    folder("2019_3_1_12_0_0");     // an old run
    folder("2026_12_13_9_5_0");    // a run of this decade
    folder("2016_2_29_23_59_59");  // leap day, last second
    folder("2013_photos");         // not a time stamp
    folder("my2019backup");        // contains a year, belongs to somebody
    folder("2019_03_01_12_00_00"); // leading zeros: not the wizard's form
    folder("2019_2_29_12_0_0");    // no such day
    folder("2019_3_1_24_0_0");     // no such hour
    folder("2019_3_1_12_0_0_1");   // one part too many
    folder("photos");
    folder("nikonsdks"); // the camera software
    testsupport::writeFile(dir.path() / "2018_1_1_0_0_0", "a file, not a folder");
    // A link to a folder elsewhere, named like a photo folder: neither
    // followed nor removed.
    testsupport::ScratchDir elsewhere;
    fs::create_directories(elsewhere.path() / "keep");
    testsupport::writeFile(elsewhere.path() / "keep" / "precious.txt", "x");
    fs::create_directory_symlink(elsewhere.path() / "keep", dir.path() / "2017_1_1_0_0_0");
    // A link inside an old run: removed with the run, its target stays.
    fs::create_directory_symlink(elsewhere.path() / "keep",
                                 folder("2016_7_4_9_5_3") / "inner" / "outside");

    openScreen();
    EXPECT_TRUE(calib().oldCalibDirectoriesWhereRemoved);
    struct Expectation {
        const char *name;
        bool kept;
    };
    const Expectation expectations[] = {
        {"2024_5_14_10_30_0", true},   {"2019_3_1_12_0_0", false}, {"2026_12_13_9_5_0", false},
        {"2016_2_29_23_59_59", false}, {"2013_photos", true},      {"my2019backup", true},
        {"2019_03_01_12_00_00", true}, {"2019_2_29_12_0_0", true}, {"2019_3_1_24_0_0", true},
        {"2019_3_1_12_0_0_1", true},   {"photos", true},           {"nikonsdks", true},
        {"2018_1_1_0_0_0", true},      {"2017_1_1_0_0_0", true},   {"2016_7_4_9_5_3", false},
        {"calinput.cfg", true},
    };
    for (const Expectation &e : expectations)
        EXPECT_EQ(exists(e.name), e.kept) << e.name;
    EXPECT_TRUE(fs::exists(elsewhere.path() / "keep" / "precious.txt"));
}

TEST_F(PhotoFolderTest, TheCleanUpRunsOncePerRun)
{
    openScreen();
    ASSERT_TRUE(calib().oldCalibDirectoriesWhereRemoved);
    folder("2019_7_1_8_0_0");
    run(calib().GetCalibs());
    EXPECT_TRUE(exists("2019_7_1_8_0_0"));
}

TEST_F(PhotoFolderTest, NoCleanUpWhileNoCalibrationIsListed)
{
    folder("2019_3_1_12_0_0");
    open();
    ASSERT_TRUE(sim.setFaults({"renderer:12:answer=0"}));
    click(frame().buttonCalibrationMangement);
    EXPECT_TRUE(exists("2019_3_1_12_0_0"));
    EXPECT_FALSE(calib().oldCalibDirectoriesWhereRemoved);

    ASSERT_TRUE(sim.setFaults({}));
    run(calib().GetCalibs());
    EXPECT_FALSE(exists("2019_3_1_12_0_0"));
    EXPECT_TRUE(calib().oldCalibDirectoriesWhereRemoved);
}

TEST_F(PhotoFolderTest, AListingThatBreaksOffShowsNothingAndRemovesNothing)
{
    folder("2019_3_1_12_0_0");
    open();
    // One name ("A"), then the renderer falls silent in the middle of the next.
    ASSERT_TRUE(sim.setFaults({"renderer:12:answer=1,65"}));
    const int previousLimit = crNetInactivityLimit();
    crNetSetInactivityLimit(500);
    click(frame().buttonCalibrationMangement);
    crNetSetInactivityLimit(previousLimit);

    EXPECT_EQ(list()->count(), 0);
    EXPECT_EQ(calib().numCalibs, 0);
    EXPECT_TRUE(exists("2019_3_1_12_0_0"));
    EXPECT_FALSE(calib().oldCalibDirectoriesWhereRemoved);
}

TEST_F(PhotoFolderTest, AFolderThatCannotBeRemovedIsSkipped)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root removes write-protected folders";
    const fs::path stuck = folder("2019_1_1_0_0_0");
    folder("2019_1_2_0_0_0");
    fs::permissions(stuck / "inner", fs::perms::owner_read | fs::perms::owner_exec);
    const auto removed = removeOldPhotoFolders(dir.path(), {});
    fs::permissions(stuck / "inner", fs::perms::owner_all);
    EXPECT_EQ(removed, std::vector<std::string>{"2019_1_2_0_0_0"});
    EXPECT_TRUE(exists("2019_1_1_0_0_0"));
}

// ---------------------------------------------------------------- new calibrations

TEST_F(CalibrationTest, NewCalibrationDoesNothingWithoutTheWizard)
{
    Installation in;
    in.calibPin = "4711";
    openScreen(in);
    click(calib().buttonNewCalibration);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(renderer().empty());
}

TEST_F(CalibrationTest, TheWizardOpensBehindTheCalibrationPin)
{
    struct Case {
        const char *name;
        std::string configuredPin;
        std::vector<QString> attempts; // each typed, then OK
        bool cancel;                   // Cancel after the attempts
        bool opens;
    };
    const Case cases[] = {
        {"no PIN configured", "ZZ::NIL", {}, false, true},
        {"right PIN", "4711", {"4711"}, false, true},
        {"wrong PIN, then the right one", "4711", {"4712", "4711"}, false, true},
        {"wrong PIN, then cancelled", "4711", {"4712"}, true, false},
        {"cancelled", "4711", {}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Installation in;
        in.calibPin = c.configuredPin;
        openScreen(in);
        int wizardRuns = 0;
        bool pinAsked = false;
        calib().openCalibrationWizard = [&] {
            ++wizardRuns;
            EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the PIN dialog is gone";
        };
        whenModal([&](QWidget *modal) {
            pinAsked = true;
            auto *pin = qobject_cast<PasswordWindow *>(modal);
            ASSERT_NE(pin, nullptr);
            auto press = [pin](const QString &name) {
                QTest::mouseClick(pin->findChild<QPushButton *>(name), Qt::LeftButton);
            };
            for (const QString &attempt : c.attempts) {
                for (QChar digit : attempt)
                    press(QStringLiteral("button") + digit);
                press(QStringLiteral("buttonOK"));
            }
            if (c.cancel)
                press(QStringLiteral("buttonCancel"));
        });
        click(calib().buttonNewCalibration);
        EXPECT_EQ(pinAsked, c.configuredPin != "ZZ::NIL");
        EXPECT_EQ(wizardRuns, c.opens ? 1 : 0);
        // Listed again only after the wizard.
        EXPECT_EQ(withCode(renderer(), 12).size(), c.opens ? 1u : 0u);
        host.reset(); // drops a poll that found no dialog
        model.reset();
    }
}

TEST_F(CalibrationTest, QuickCalibrationShowsTheInstructionsFirst)
{
    openScreen();
    dialogs.answer(DialogResult::Cancel);
    click(calib().buttonNewQuickCalib);
    ASSERT_EQ(dialogs.count(), 1);
    const RecordedDialog box = dialogs.dialogs()[0];
    EXPECT_EQ(box.caption, "Instructions");
    EXPECT_EQ(box.buttons, DialogButtons::OkCancel);
    EXPECT_EQ(box.text,
              "Camera must be connected to Pixelprocesor via USB!!!\n\nIn case of SLR camera:\n"
              "    1. Switch on Camera !\n    2. Make sure that Camera sees the whole screen !\n"
              "    3. Lens' switch for Autofocus System has to be set to M/A !\n"
              "    4. Autofocus should be switched to AF-C ! \n"
              "    5. Camera should record JPEG images in set resolution !\n"
              "    6. Exposure should be adjusted before !\n"
              "    7. Camera should be set to >>M<< mode !\n\nIn case of USB camera:\n"
              "    1. Switch on Camera !\n    2. A Preview Window will be shown next.\n"
              "    3. Make sure that Camera sees the whole screen !\n");
    EXPECT_TRUE(renderer().empty()) << "Cancel ends here";
}

TEST_F(CalibrationTest, QuickCalibrationWithoutPreviewStartsThePixelProcessorsCalibration)
{
    openScreen();
    dialogs.answer(DialogResult::Ok);
    dialogs.answer(DialogResult::No);
    click(calib().buttonNewQuickCalib);
    ASSERT_EQ(dialogs.count(), 2);
    const RecordedDialog question = dialogs.dialogs()[1];
    EXPECT_EQ(question.caption, "Notice");
    EXPECT_EQ(question.text, "Show camera preview window (Only for USB Cam)? ");
    EXPECT_EQ(question.buttons, DialogButtons::YesNo);
    const auto events = renderer();
    ASSERT_GE(events.size(), 1u);
    EXPECT_EQ(events[0].code, 67);
    // The new calibration is listed.
    bool quick = false;
    for (const QString &line : lines(list()))
        quick = quick || line.startsWith("Quick_");
    EXPECT_TRUE(quick) << lines(list()).join(", ").toStdString();
}

TEST_F(CalibrationTest, QuickCalibrationWithPreviewOpensIt)
{
    openScreen();
    std::vector<std::string> previews;
    calib().openWebcamPreview = [&](const std::string &address) { previews.push_back(address); };
    dialogs.answer(DialogResult::Ok);
    dialogs.answer(DialogResult::Yes);
    click(calib().buttonNewQuickCalib);
    EXPECT_EQ(previews, std::vector<std::string>{"127.0.0.1"});
    const auto events = renderer();
    EXPECT_TRUE(withCode(events, 67).empty());
    EXPECT_EQ(withCode(events, 12).size(), 1u);
}

} // namespace

// The pixel processor makes a quick calibration's result after a while: the
// screen lists again at each visit until a new name appears, then no more.
TEST_F(CalibrationTest, AQuickCalibrationsLateResultIsListedAtTheNextVisit)
{
    openScreen();
    // The pixel processor takes the command and has no result yet.
    ASSERT_TRUE(sim.setFaults({"renderer:67:silent"}));
    dialogs.answer(DialogResult::Ok);
    dialogs.answer(DialogResult::No);
    click(calib().buttonNewQuickCalib);
    const QStringList before = lines(list());
    ASSERT_TRUE(sim.setFaults({}));

    // A visit before the result is there lists again and finds nothing new.
    click(frame().buttonMediaControl);
    mark();
    click(frame().buttonCalibrationMangement);
    EXPECT_EQ(withCode(renderer(), 12).size(), 1u) << "the screen did not ask again";
    EXPECT_EQ(lines(list()), before);

    // The result arrives (stored as the pixel processor would).
    onDevice([this] {
        const ServiceExchange copy(*model, CALVIEW);
        model->send_U4(CALVIEW, CalviewCommand::CopyCalibration);
        model->send_str(CALVIEW, "Factory");
        model->send_str(CALVIEW, "Quick_late");
    });
    click(frame().buttonMediaControl);
    click(frame().buttonCalibrationMangement);
    EXPECT_TRUE(lines(list()).contains(QStringLiteral("Quick_late")))
        << lines(list()).join(", ").toStdString();

    // Found: later visits show the list as it is.
    click(frame().buttonMediaControl);
    mark();
    click(frame().buttonCalibrationMangement);
    EXPECT_TRUE(withCode(renderer(), 12).empty());
}
