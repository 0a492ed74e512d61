/*
 * Implements a single-holder busy token. take() hands out a Hold with a fresh id when idle, and
 * the state is busy while holder_ equals that id. Releasing clears the holder, drops that holder's
 * offers and then runs the actions queued by whenIdle(). An application-wide event filter, created
 * by the first guard(), drops spontaneous input to guarded windows unless reachable() finds an
 * offered widget among the target's ancestors.
 */
#include "BusyState.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <utility>

// Drops the user's input to guarded windows while an exchange runs. Only
// events from the window system (and QTest, which sends them the same way)
// are looked at: a close() or a click() by the program itself passes.
class BusyState::InputGate : public QObject {
public:
    explicit InputGate(BusyState &state) : state_(state) {}

    struct Offer {
        QPointer<QWidget> control;
        uint64_t holder;
    };
    std::vector<QPointer<QWidget>> guarded;
    std::vector<Offer> offered;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Passes everything while idle, plus anything the program sent itself, non-input events
        // and events to non-widgets.
        if (!state_.busy() || !event->spontaneous() || !isInput(event->type()) ||
            !watched->isWidgetType())
            return false;
        if (state_.reachable(static_cast<QWidget *>(watched)))
            return false;
        // A close that is dropped must also be refused, or the window system
        // takes the unanswered event for consent.
        if (event->type() == QEvent::Close)
            event->ignore();
        return true;
    }

private:
    static bool isInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::ContextMenu:
        case QEvent::Close:
            return true;
        default:
            return false;
        }
    }

    BusyState &state_;
};

BusyState::BusyState() = default;

BusyState::~BusyState()
{
    // begin()'s token goes with the state, without running anything.
    kept_.state_ = nullptr;
    if (gate_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(gate_.get());
}

// The source is left empty, so its destructor releases nothing.
BusyState::Hold::Hold(Hold &&other) noexcept
    : state_(std::exchange(other.state_, nullptr)), id_(std::exchange(other.id_, 0))
{
}

BusyState::Hold &BusyState::Hold::operator=(Hold &&other) noexcept
{
    // This token's own hold is released before taking over, so assigning over a live token gives
    // the state back.
    if (this != &other) {
        release();
        state_ = std::exchange(other.state_, nullptr);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

BusyState::Hold::~Hold()
{
    release();
}

BusyState::Hold::operator bool() const
{
    // A token is live only while its id is still the state's holder. After its release, or once a
    // later token took the state, it reads false.
    return state_ && state_->holder_ == id_;
}

void BusyState::Hold::offer(QWidget *control)
{
    if (*this)
        state_->offerFor(id_, control);
}

void BusyState::Hold::withdraw(QWidget *control)
{
    if (*this)
        state_->withdraw(control);
}

void BusyState::Hold::release()
{
    // Clearing state_ first makes release take effect at most once per token.
    BusyState *state = std::exchange(state_, nullptr);
    if (state)
        state->release(std::exchange(id_, 0));
}

BusyState::Hold BusyState::take()
{
    if (busy())
        return {};
    // Ids count up from 1, so 0 stays free for idle, and an old token's id never equals a later
    // holder.
    holder_ = ++lastHolder_;
    return Hold(this, holder_);
}

void BusyState::release(uint64_t holder)
{
    // A token that no longer holds the state (it ended before) changes nothing.
    if (holder == 0 || holder != holder_)
        return;
    holder_ = 0;
    if (gate_)
        std::erase_if(gate_->offered, [holder](const InputGate::Offer &o) {
            return o.control.isNull() || o.holder == holder;
        });
    // Queued actions run after holder_ is cleared, so they find the state idle.
    runQueued();
}

bool BusyState::run(const std::function<void()> &exchange)
{
    const Hold hold = take();
    if (!hold)
        return false;
    exchange();
    return true;
}

bool BusyState::begin()
{
    Hold hold = take();
    if (!hold)
        return false;
    // Move-assigning first releases any earlier kept token.
    kept_ = std::move(hold);
    return true;
}

void BusyState::end()
{
    // Only the kept token is released; if it no longer holds, release(id) sees a different id and
    // changes nothing.
    kept_.release();
}

void BusyState::whenIdle(std::function<void()> action)
{
    if (busy()) {
        queued_.push_back(std::move(action));
        return;
    }
    action();
}

void BusyState::runQueued()
{
    // An action may start an exchange of its own and queue more.
    while (!queued_.empty() && !busy()) {
        std::function<void()> next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        next();
    }
}

void BusyState::guard(QWidget *window)
{
    // The filter is installed once, on the first guard(), and only when an application object
    // exists.
    if (!gate_) {
        gate_ = std::make_unique<InputGate>(*this);
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(gate_.get());
    }
    // Deleted windows are dropped before the new one is added, so the list does not fill with dead
    // entries.
    std::erase_if(gate_->guarded, [](const QPointer<QWidget> &w) { return w.isNull(); });
    gate_->guarded.emplace_back(window);
}

void BusyState::offer(QWidget *control)
{
    offerFor(holder_, control);
}

void BusyState::offerFor(uint64_t holder, QWidget *control)
{
    // Only the current holder's offers are kept, so an ended token or an idle state adds nothing.
    if (!gate_ || holder == 0 || holder != holder_)
        return;
    gate_->offered.push_back({control, holder});
}

void BusyState::withdraw(QWidget *control)
{
    if (gate_)
        std::erase_if(gate_->offered, [control](const InputGate::Offer &o) {
            return o.control.isNull() || o.control.data() == control;
        });
}

bool BusyState::reachable(const QWidget *widget) const
{
    if (!busy() || !gate_ || !widget)
        return true;
    // The check is per top-level window: widgets in unguarded windows, such as dialog boxes,
    // always pass.
    const QWidget *window = widget->window();
    const bool isGuarded =
        std::any_of(gate_->guarded.begin(), gate_->guarded.end(),
                    [window](const QPointer<QWidget> &w) { return w.data() == window; });
    if (!isGuarded)
        return true;
    // Walks from widget up to its window. An offer on any ancestor makes the widget reachable,
    // e.g. a button inside an offered group box.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (std::any_of(gate_->offered.begin(), gate_->offered.end(),
                        [w](const InputGate::Offer &o) { return o.control.data() == w; }))
            return true;
        if (w == window)
            break;
    }
    return false;
}
