// The busy state of long exchanges, and the one rule for the user's input
// while one runs.
//
// An exchange that waits on the pixel processor or the camera while events
// go on (a preset switch, a calibration listing or apply, the wizard's
// computation, a photo set) must not be re-entered: while it runs, no click,
// key, close or timer tick may start another exchange or enable again the
// controls it disabled. The wall model carries the one BusyState all windows
// share (panoryx::busy). How to use it:
//
//   - a window that runs exchanges calls guard(this) once. While any
//     exchange runs, the user's input to a guarded window (mouse, wheel,
//     touch, keys, Escape, a close by the title bar) reaches only the
//     controls the exchange offers with offer(); everything else is dropped
//     before any handler sees it. Dialogs that ask the user something (the
//     dialog service's boxes) are not guarded and stay usable;
//   - an action that runs within one call (it waits inside, processing
//     events) goes through run(); while another exchange runs it is dropped
//     and run() returns false:
//         connect(button, &QPushButton::clicked, this,
//                 [this] { model.busy.run([this] { buttonSave_Click(); }); });
//   - an exchange that runs as states over many turns of the event loop
//     (timers, replies, answers) takes the state with begin() (false: another
//     one runs, start nothing) and gives it back with end(); between them it
//     offers what the user may still do:
//         if (!model.busy.begin()) return;
//         model.busy.offer(buttonCancel);   // Cancel stays live
//         ...                               // later, in the last state:
//         model.busy.end();                 // offers end with the exchange
//   - a timer tick that enables controls or starts something checks busy()
//     and leaves things alone while it is set;
//   - a pause inside an exchange (the projectors settling before its next
//     step) is continueAfter(ms, nextStep): the exchange keeps the state,
//     the caller returns to the event loop, and the next step runs when the
//     time is up; a pause after an exchange is holdFor(ms). Neither waits
//     in a nested event loop;
//   - work that must happen once, but not inside another exchange, goes to
//     whenIdle(): it runs at once when idle, else right after the exchange;
//   - a modal window (a dialog, the layout editor, the wizard) is opened
//     outside run(), only while idle: its own actions take the state.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class QObject;
class QWidget;

class BusyState {
public:
    BusyState();
    ~BusyState();
    BusyState(const BusyState &) = delete;
    BusyState &operator=(const BusyState &) = delete;

    bool busy() const { return depth_ > 0; }

    // Runs exchange while holding the state; false (and nothing run) when
    // another exchange holds it. Actions queued by whenIdle() meanwhile run
    // after it, in order.
    bool run(const std::function<void()> &exchange);

    // Takes the state for an exchange that runs as states; false when
    // another exchange holds it. end() gives it back (once per begin()),
    // withdraws every offer and runs the queued actions.
    bool begin();
    void end();

    // Takes the state for ms milliseconds (a timer gives it back); false
    // when another exchange holds it.
    bool holdFor(int ms);
    // Inside the running exchange: keeps it running, and runs step (if any)
    // as its next state in ms milliseconds. Called while idle, it takes the
    // state first. Pending steps go with the BusyState.
    void continueAfter(int ms, std::function<void()> step);

    // Runs action now when idle, otherwise once the running exchange ends.
    void whenIdle(std::function<void()> action);

    // The input rule (see above): window's controls take the user's input
    // only while no exchange runs, or when the running one offers them.
    void guard(QWidget *window);
    void offer(QWidget *control);
    void withdraw(QWidget *control);
    // Whether the user's input may reach widget now.
    bool reachable(const QWidget *widget) const;

private:
    void release();
    void runQueued();

    class InputGate;
    int depth_ = 0;
    std::vector<std::function<void()>> queued_;
    std::unique_ptr<InputGate> gate_;
    std::unique_ptr<QObject> pending_; // owns the timers of continueAfter
};
