// How long the GUI thread could not paint or answer: a timer on it ticks
// every 10 ms and the longest gap between two ticks is kept.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

class Heartbeat {
public:
    Heartbeat()
    {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.restart());
        });
        timer_.start(10);
    }
    // The longest gap so far, the one still open included: a stall that
    // ends the flow under test has had no tick after it yet.
    qint64 longestGapMs() const { return std::max(longest_, clock_.elapsed()); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
};

// The window's longest stall may be at most this while an exchange waits on
// a device; a sanitizer build only reports it (its instrumentation alone
// costs more).
inline constexpr qint64 kLongestStallMs = 100;

// Prints the longest stall of what name did and holds it to the bound.
inline void expectResponsive(const Heartbeat &beat, const std::string &name)
{
    std::printf("longest GUI stall, %s: %lld ms\n", name.c_str(),
                static_cast<long long>(beat.longestGapMs()));
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(beat.longestGapMs(), kLongestStallMs) << name;
#endif
}

} // namespace testsupport
