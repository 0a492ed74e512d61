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

// The state belongs to the token that took it: an exchange that ended (or a
// stray end()) cannot end the next one or withdraw its offers.
TEST(BusyState, OnlyTheHoldingTokenGivesTheStateBackAndItsOwnOffersGoWithIt)
{
    BusyState busy;
    Window w;
    busy.guard(&w.dialog);
    bool ran = false;

    BusyState::Hold first = busy.take();
    ASSERT_TRUE(first);
    EXPECT_FALSE(busy.take()) << "one at a time";
    EXPECT_FALSE(busy.begin());
    first.offer(w.cancel);
    busy.whenIdle([&] { ran = true; });
    first.release();
    EXPECT_TRUE(ran);
    EXPECT_FALSE(first);

    BusyState::Hold second = busy.take();
    ASSERT_TRUE(second);
    // The first exchange's offer ended with it; the ended token and a stray
    // end() leave the second one alone.
    EXPECT_FALSE(busy.reachable(w.cancel));
    first.release();
    first.offer(w.start);
    busy.end();
    EXPECT_TRUE(busy.busy());
    EXPECT_FALSE(busy.reachable(w.start));
    QTest::mouseClick(w.start, Qt::LeftButton);
    EXPECT_EQ(w.starts, 0);

    second.offer(w.cancel);
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    EXPECT_EQ(w.cancels, 1);

    // A moved token holds for its new owner; the moved-from one is empty.
    BusyState::Hold moved = std::move(second);
    EXPECT_FALSE(second);
    EXPECT_TRUE(moved);
    second.release();
    EXPECT_TRUE(busy.busy());
    { const BusyState::Hold ending = std::move(moved); }
    EXPECT_FALSE(busy.busy());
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
