// The busy state and its input rule: while an exchange runs, the user's
// input to a guarded window reaches only what the exchange offers; dialogs
// that ask something, windows that are not guarded and the program's own
// calls are not held back.
#include <BusyState.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A guarded window with two buttons that count their clicks.
struct Window {
    QDialog dialog;
    QPushButton *start = nullptr;
    QPushButton *cancel = nullptr;
    int starts = 0;
    int cancels = 0;

    Window()
    {
        auto *layout = new QVBoxLayout(&dialog);
        start = new QPushButton(QStringLiteral("Start"), &dialog);
        cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
        layout->addWidget(start);
        layout->addWidget(cancel);
        QObject::connect(start, &QPushButton::clicked, [this] { ++starts; });
        QObject::connect(cancel, &QPushButton::clicked, [this] { ++cancels; });
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    }
};

TEST(BusyState, AnExchangeTakesTheStateOnceAndRunsQueuedWorkAfterIt)
{
    BusyState busy;
    std::vector<int> order;
    EXPECT_TRUE(busy.begin());
    EXPECT_FALSE(busy.begin());
    EXPECT_FALSE(busy.run([&] { order.push_back(1); }));
    busy.whenIdle([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    busy.end();
    EXPECT_FALSE(busy.busy());
    EXPECT_EQ(order, (std::vector<int>{2}));
    busy.end(); // a second end changes nothing
    EXPECT_TRUE(busy.run([&] {
        EXPECT_TRUE(busy.busy());
        order.push_back(3);
    }));
    EXPECT_EQ(order, (std::vector<int>{2, 3}));
}

// A pause after an exchange holds the state without a nested wait: the
// caller returns at once, input is held until the timer gives it back.
TEST(BusyState, AHoldEndsByItselfAndThenRunsWhatWaited)
{
    BusyState busy;
    Window w;
    busy.guard(&w.dialog);
    ASSERT_TRUE(busy.holdFor(150));
    EXPECT_FALSE(busy.holdFor(150)) << "one at a time";
    EXPECT_FALSE(busy.run([] {}));
    bool ran = false;
    busy.whenIdle([&] { ran = true; });
    QTest::mouseClick(w.start, Qt::LeftButton);
    EXPECT_EQ(w.starts, 0);
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !busy.busy(); }, 5000));
    EXPECT_TRUE(ran);
    QTest::mouseClick(w.start, Qt::LeftButton);
    EXPECT_EQ(w.starts, 1);
}

TEST(BusyState, WhileAnExchangeRunsOnlyWhatItOffersTakesTheUsersInput)
{
    BusyState busy;
    Window w;
    busy.guard(&w.dialog);
    Window unguarded;

    ASSERT_TRUE(busy.begin());
    busy.offer(w.cancel);
    QTest::mouseClick(w.start, Qt::LeftButton);
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    QTest::mouseClick(unguarded.start, Qt::LeftButton);
    EXPECT_EQ(w.starts, 0);
    EXPECT_EQ(w.cancels, 1);
    EXPECT_EQ(unguarded.starts, 1);
    EXPECT_FALSE(busy.reachable(w.start));
    EXPECT_TRUE(busy.reachable(w.cancel));

    // Escape and a close by the title bar do nothing; the program's own close() does.
    QTest::keyClick(&w.dialog, Qt::Key_Escape);
    EXPECT_TRUE(w.dialog.isVisible());
    QCloseEvent titleBarClose; // as the window system sends it, to the window
    QApplication::sendEvent(w.dialog.windowHandle(), &titleBarClose);
    EXPECT_TRUE(w.dialog.isVisible());
    // The program's own click passes.
    w.start->click();
    EXPECT_EQ(w.starts, 1);

    // A withdrawn offer is gone; after the exchange everything is live again.
    busy.withdraw(w.cancel);
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    EXPECT_EQ(w.cancels, 1);
    busy.end();
    QTest::mouseClick(w.start, Qt::LeftButton);
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    EXPECT_EQ(w.starts, 2);
    EXPECT_EQ(w.cancels, 2);

    // Offers end with their exchange.
    ASSERT_TRUE(busy.begin());
    busy.offer(w.cancel);
    busy.end();
    ASSERT_TRUE(busy.begin());
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    EXPECT_EQ(w.cancels, 2);
    busy.end();
    w.dialog.close();
    EXPECT_FALSE(w.dialog.isVisible());
}

} // namespace
