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
//   - an exchange holds the state with a token: take() gives a Hold (empty
//     while another exchange holds it), and the state is given back when
//     the token ends or is released. The controls it offers through the
//     token (offer()) stay reachable while it holds, and only its own offers
//     end with it; a token that has ended no longer touches the state.
//     exchange::startHolding (Exchange.h) holds one for an exchange written
//     as steps:
//         BusyState::Hold hold = model.busy.take();
//         if (!hold) return;               // another exchange runs
//         hold.offer(buttonCancel);        // Cancel stays live
//   - begin() / end() hold the state for an exchange whose states are
//     spread over a window's members: begin() takes a token the state keeps,
//     end() releases that token only; offer() without a token offers on
//     behalf of whoever holds the state now;
//   - a timer tick that enables controls or starts something checks busy()
//     and leaves things alone while it is set;
//   - work that must happen once, but not inside another exchange, goes to
//     whenIdle(): it runs at once when idle, else right after the exchange;
//   - a modal window (a dialog, the layout editor, the wizard) is opened
//     outside any exchange, only while idle: its own actions take the state.
#pragma once

#include <cstdint>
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

    bool busy() const { return holder_ != 0; }

    // The state as held by one exchange (see above). Move-only; the state
    // must outlive it.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        ~Hold();
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;

        // Whether this token holds the state now.
        explicit operator bool() const;
        // The user's input reaches control (and its children) while this
        // token holds the state.
        void offer(QWidget *control);
        void withdraw(QWidget *control);
        // Gives the state back (once), withdraws this token's offers and
        // runs the queued actions.
        void release();

    private:
        friend class BusyState;
        Hold(BusyState *state, uint64_t id) : state_(state), id_(id) {}
        BusyState *state_ = nullptr;
        uint64_t id_ = 0;
    };

    // Takes the state; an empty token when another exchange holds it.
    Hold take();

    // Runs exchange while holding the state; false (and nothing run) when
    // another exchange holds it. Actions queued by whenIdle() meanwhile run
    // after it, in order.
    bool run(const std::function<void()> &exchange);

    // Takes the state with a token the state keeps; false when another
    // exchange holds it. end() releases that token (and only that one: it
    // does nothing while another exchange holds the state).
    bool begin();
    void end();

    // Runs action now when idle, otherwise once the running exchange ends.
    void whenIdle(std::function<void()> action);

    // The input rule (see above): window's controls take the user's input
    // only while no exchange runs, or when the running one offers them.
    void guard(QWidget *window);
    // Offers control on behalf of the exchange that holds the state now
    // (nothing while idle); withdraw() takes back every offer of control.
    void offer(QWidget *control);
    void withdraw(QWidget *control);
    // Whether the user's input may reach widget now.
    bool reachable(const QWidget *widget) const;

private:
    void release(uint64_t holder);
    void offerFor(uint64_t holder, QWidget *control);
    void runQueued();

    class InputGate;
    uint64_t holder_ = 0; // the token holding the state; 0 while idle
    uint64_t lastHolder_ = 0;
    Hold kept_; // begin()'s token
    std::vector<std::function<void()>> queued_;
    std::unique_ptr<InputGate> gate_;
};
