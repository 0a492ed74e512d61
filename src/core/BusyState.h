// The busy state of long exchanges.
//
// An exchange that waits on the pixel processor while it lets events through
// (a preset switch, a calibration listing or apply, the wizard's stage loop)
// must not be re-entered: while it runs, no click and no timer tick may start
// another exchange or enable again the controls it disabled. The wall model
// carries the one BusyState all windows share (panoryx::busy). How to use it:
//
//   - an action that talks to the pixel processor runs through run(); while
//     another action runs it is dropped and run() returns false:
//         connect(button, &QPushButton::clicked, this,
//                 [this] { model.busy.run([this] { buttonSave_Click(); }); });
//   - a timer tick that enables controls or sends something checks busy()
//     and leaves things alone while it is set;
//   - work that must happen once, but not inside another exchange, goes to
//     whenIdle(): it runs at once when idle, else right after the exchange;
//   - a modal window (a dialog, the layout editor, the wizard) is opened
//     outside run(), only while idle: its own actions take the state.
#pragma once

#include <functional>
#include <vector>

class BusyState {
public:
    bool busy() const { return depth_ > 0; }

    // Runs exchange while holding the state; false (and nothing run) when
    // another exchange holds it. Actions queued by whenIdle() meanwhile run
    // after it, in order.
    bool run(const std::function<void()> &exchange);

    // Runs action now when idle, otherwise once the running exchange ends.
    void whenIdle(std::function<void()> action);

private:
    void runQueued();

    int depth_ = 0;
    std::vector<std::function<void()>> queued_;
};
