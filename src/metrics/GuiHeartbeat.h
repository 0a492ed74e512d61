// A 10 ms timer on the thread that makes it (the GUI thread): the gap between
// two of its ticks is how long that thread's event loop did not turn. The
// longest gap is kept and handed to a sink (the metrics) when it grows.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

namespace Tessary::metrics {

class GuiHeartbeat : public QObject {
    Q_OBJECT
public:
    static constexpr int kIntervalMs = 10;

    // sink: told the new longest gap, in seconds, on this object's thread.
    explicit GuiHeartbeat(std::function<void(double)> sink = {}, QObject *parent = nullptr);

    // The longest gap between two ticks since the start or the last reset.
    double longestGapSeconds() const { return longest_; }
    void reset();

private:
    void tick();

    std::function<void(double)> sink_;
    QTimer timer_;
    QElapsedTimer clock_;
    double longest_ = 0.0;
};

} // namespace Tessary::metrics
