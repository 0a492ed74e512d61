// Waiting in the tests that run Qt: lets events through until a condition
// holds. (Qt's own QTRY_ macros report to Qt Test, which a GoogleTest test
// never sees: a failed QTRY_ check passes there.)
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <functional>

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

} // namespace testsupport
