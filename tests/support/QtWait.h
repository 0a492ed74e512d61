// Waiting in the tests that run Qt: lets events through until a condition
// holds. (Qt's own QTRY_ macros report to Qt Test, which a GoogleTest test
// never sees: a failed QTRY_ check passes there.)
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace testsupport {

// True once condition() holds; false when it still does not after timeoutMs
// (a bound that only catches hangs).
inline bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 20000)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(2);
    }
    return true;
}

// Runs action once condition holds, checked every intervalMs while a wait of
// the code under test lets events through; the check stops with owner.
inline void when(QObject *owner, std::function<bool()> condition, std::function<void()> action,
                 int intervalMs)
{
    auto *poll = new QTimer(owner);
    poll->setInterval(intervalMs);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, condition, action] {
        if (!condition())
            return;
        poll->stop();
        action();
    });
    poll->start();
}

// Moves a shown window away twice, as a drag by its title bar does, and
// tells whether each move was undone; why says what happened otherwise. The
// first move comes back to within the frame's width (the offscreen window
// system adds its frame only then); from where the window then settles (a
// few turns of the event loop without a move), the second comes back
// exactly.
inline bool movesAreUndone(QWidget *window, std::string *why)
{
    const QPoint shown = window->pos();
    window->move(shown + QPoint(120, 45));
    if (!waitUntil([&] { return (window->pos() - shown).manhattanLength() <= 4; })) {
        *why = "the first move was not undone";
        return false;
    }
    QPoint home = window->pos();
    int stillTurns = 0;
    if (!waitUntil([&] {
            stillTurns = window->pos() == home ? stillTurns + 1 : 0;
            home = window->pos();
            return stillTurns >= 10;
        })) {
        *why = "the window did not settle";
        return false;
    }
    window->move(home + QPoint(-60, 30));
    if (!waitUntil([&] { return window->pos() == home; })) {
        *why = std::to_string(window->pos().x()) + "," + std::to_string(window->pos().y()) +
               " instead of " + std::to_string(home.x()) + "," + std::to_string(home.y());
        return false;
    }
    return true;
}

} // namespace testsupport
