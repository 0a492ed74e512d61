// The "Please Wait" progress notice.
#include <ChangeConfigNotice.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QtWait.h>

#include <gtest/gtest.h>

using Tessary::ChangeConfigNotice;

namespace {

// Found by object name; the first test's ASSERT_NE catches a rename before errorShown dereferences
// the result.
QPushButton *errorIndicator(ChangeConfigNotice &notice)
{
    return notice.findChild<QPushButton *>(QStringLiteral("buttonError"));
}

// Counts as shown only when the indicator is both visible and enabled.
bool errorShown(ChangeConfigNotice &notice)
{
    QPushButton *indicator = errorIndicator(notice);
    return !indicator->isHidden() && indicator->isEnabled();
}

// Every test starts from a notice that is shown and exposed, with the caption "Applying
// Calibration...".
class ChangeConfigNoticeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        notice.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    }
    ChangeConfigNotice notice{QStringLiteral("Applying Calibration...")};
};

TEST_F(ChangeConfigNoticeTest, StartsEmptyWithCaptionAndNoError)
{
    auto *label = notice.findChild<QLabel *>(QStringLiteral("labelChangeViewConfig"));
    auto *bar = notice.findChild<QProgressBar *>(QStringLiteral("progressBarViewConfig"));
    ASSERT_NE(label, nullptr);
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(errorIndicator(notice), nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Applying Calibration..."));
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 100);
    EXPECT_EQ(notice.progress(), 0);
    EXPECT_FALSE(errorShown(notice));
    EXPECT_EQ(errorIndicator(notice)->text(), QStringLiteral("E r r o r"));
    EXPECT_EQ(notice.windowTitle(), QStringLiteral("Please Wait"));
    EXPECT_TRUE(notice.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(notice.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(notice.windowFlags() & Qt::WindowMaximizeButtonHint);
}

// Each operation starts from progress 40.
struct ProgressCase {
    const char *name;
    void (*operation)(ChangeConfigNotice &);
    // The progress expected after the operation and any timer steps it started have run.
    int expected;
};

class NoticeProgressTest : public ::testing::TestWithParam<ProgressCase> {};

TEST_P(NoticeProgressTest, OperationGivesProgress)
{
    ChangeConfigNotice notice(QStringLiteral("Changing View Configuration..."));
    notice.show();
    notice.SetProgress(40);
    // An error is shown first, so each operation runs while the indicator is up.
    notice.SetError(QStringLiteral("Camera"));
    GetParam().operation(notice);
    // The steps over time come from the notice's timer.
    testsupport::waitUntil([&] { return notice.progress() == GetParam().expected; }, 5000);
    EXPECT_EQ(notice.progress(), GetParam().expected);
}

// Starting from 40: StepProgress(75) is clamped to 100, StepProgress(-75) is clamped to 0, and
// StepProgressOverTime(25, 20) ends at 40 + 25 = 65.
INSTANTIATE_TEST_SUITE_P(
    Operations, NoticeProgressTest,
    ::testing::Values(
        ProgressCase{"SetProgress", [](ChangeConfigNotice &n) { n.SetProgress(7); }, 7},
        ProgressCase{"SetProgressTo", [](ChangeConfigNotice &n) { n.SetProgressTo(100); }, 100},
        ProgressCase{"StepProgress", [](ChangeConfigNotice &n) { n.StepProgress(1); }, 41},
        ProgressCase{"StepProgressStopsAt100", [](ChangeConfigNotice &n) { n.StepProgress(75); },
                     100},
        ProgressCase{"StepProgressBackStopsAt0", [](ChangeConfigNotice &n) { n.StepProgress(-75); },
                     0},
        ProgressCase{"OverTimeSteps", [](ChangeConfigNotice &n) { n.StepProgressOverTime(25, 20); },
                     65},
        ProgressCase{"OverTimeStopsAt100",
                     [](ChangeConfigNotice &n) { n.StepProgressOverTime(100, 20); }, 100},
        ProgressCase{"OverTimeNoSteps",
                     [](ChangeConfigNotice &n) { n.StepProgressOverTime(0, 20); }, 40}),
    [](const ::testing::TestParamInfo<ProgressCase> &info) {
        return std::string(info.param.name);
    });

TEST_F(ChangeConfigNoticeTest, ErrorShowsUntilTheNextProgressOperation)
{
    notice.SetError(QStringLiteral("Camera not found"));
    EXPECT_TRUE(errorShown(notice));
    EXPECT_EQ(errorIndicator(notice)->text(), QStringLiteral("Camera not found"));

    // Any progress operation hides the indicator.
    notice.StepProgress(1);
    EXPECT_FALSE(errorShown(notice));

    // Without a text the indicator comes back with the one it had.
    notice.SetError();
    EXPECT_TRUE(errorShown(notice));
    EXPECT_EQ(errorIndicator(notice)->text(), QStringLiteral("Camera not found"));

    notice.SetProgressTo(50);
    EXPECT_FALSE(errorShown(notice));
    notice.SetError();
    // SetProgress hides it too, right after SetError has shown it again.
    notice.SetProgress(60);
    EXPECT_FALSE(errorShown(notice));
}

TEST_F(ChangeConfigNoticeTest, ErrorIndicatorHasNoAction)
{
    // A click on the indicator neither closes the notice nor hides the error, and progress stays
    // at 0.
    notice.SetError(QStringLiteral("E r r o r"));
    QTest::mouseClick(errorIndicator(notice), Qt::LeftButton);
    EXPECT_TRUE(notice.isVisible());
    EXPECT_TRUE(errorShown(notice));
    EXPECT_EQ(notice.progress(), 0);
}

// The notice never waits and never lets events through itself: the exchange
// that drives it returns to the event loop.
TEST_F(ChangeConfigNoticeTest, NoOperationWaitsOrLetsEventsThrough)
{
    bool delivered = false;
    // Queued with a zero delay, so it runs only if something processes events before the EXPECT
    // below.
    QTimer::singleShot(0, &notice, [&delivered] { delivered = true; });
    QElapsedTimer clock;
    clock.start();
    notice.StepProgress(1);
    notice.SetProgressTo(5);
    notice.StepProgressOverTime(3, 20);
    notice.Redraw();
    EXPECT_FALSE(delivered);
    EXPECT_LT(clock.elapsed(), 50);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered);
}

TEST_F(ChangeConfigNoticeTest, HundredStepsOverTwoSecondsTakeAboutASecondOfTimerTicks)
{
    // 2000 / 100 - 500 is below the minimum pause of 10 ms: 100 ticks of 10 ms.
    QElapsedTimer clock;
    clock.start();
    notice.StepProgressOverTime(100, 2000);
    EXPECT_EQ(notice.progress(), 0) << "returns at once";
    ASSERT_TRUE(testsupport::waitUntil([&] { return notice.progress() == 100; }, 10000));
    EXPECT_GE(clock.elapsed(), 1000);
    // 100 steps of the 10 ms minimum pause give 1000 ms.
    EXPECT_EQ(progressOverTimeMs(100, 2000), 1000);
}

TEST_F(ChangeConfigNoticeTest, ANewRunOverTimeFinishesTheStepsOfTheLastOneFirst)
{
    // The second call first finishes the first run's steps at once (progress 10), and its own 5
    // steps follow on the timer.
    notice.StepProgressOverTime(10, 20);
    notice.StepProgressOverTime(5, 20);
    EXPECT_EQ(notice.progress(), 10);
    ASSERT_TRUE(testsupport::waitUntil([&] { return notice.progress() == 15; }, 10000));
}

struct PauseCase {
    int32_t steps;
    int32_t stime;
    int expectedMs;
};

class NoticePauseTest : public ::testing::TestWithParam<PauseCase> {};

TEST_P(NoticePauseTest, PausePerStep)
{
    EXPECT_EQ(ChangeConfigNotice::stepPauseMs(GetParam().steps, GetParam().stime),
              GetParam().expectedMs);
}

// Each pause is the integer quotient of stime by steps minus 500 ms, and at least 10. For example,
// 2400 / 2 - 500 = 700, 511 / 1 - 500 = 11, and 2000 / 100 - 500 is negative, which gives 10.
INSTANTIATE_TEST_SUITE_P(Pauses, NoticePauseTest,
                         ::testing::Values(PauseCase{100, 2000, 10}, PauseCase{100, 4000, 10},
                                           PauseCase{25, 20, 10}, PauseCase{2, 2400, 700},
                                           PauseCase{1, 600, 100}, PauseCase{1, 510, 10},
                                           PauseCase{1, 511, 11},
                                           // the quotient is taken before the half second
                                           PauseCase{3, 2000, 166}));

TEST(ChangeConfigNoticeInstall, CommandFunctionsOpenTheNotice)
{
    // From here on, openChangeProgress builds this notice.
    Tessary::ChangeConfigNotice::installAsChangeProgress();
    {
        // The factory returns the notice already visible, with the given caption.
        std::unique_ptr<ChangeProgress> progress =
            openChangeProgress(QStringLiteral("Changing View Configuration..."));
        auto *notice = dynamic_cast<ChangeConfigNotice *>(progress.get());
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        EXPECT_EQ(notice->findChild<QLabel *>(QStringLiteral("labelChangeViewConfig"))->text(),
                  QStringLiteral("Changing View Configuration..."));
        progress->StepProgress(1);
        EXPECT_EQ(notice->progress(), 1);
    }
    // An empty factory replaces the notice, so later tests do not open windows.
    installChangeProgressFactory({});
}

} // namespace
