#include "BusyState.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <utility>

// Drops the user's input to guarded windows while an exchange runs. Only
// events from the window system (and QTest, which sends them the same way)
// are looked at: a close() or a click() by the program itself passes.
class BusyState::InputGate : public QObject {
public:
    explicit InputGate(BusyState &state) : state_(state) {}

    std::vector<QPointer<QWidget>> guarded;
    std::vector<QPointer<QWidget>> offered;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
    if (gate_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(gate_.get());
}

bool BusyState::run(const std::function<void()> &exchange)
{
    if (!begin())
        return false;
    struct Hold {
        BusyState &state;
        ~Hold() { state.end(); }
    } hold{*this};
    exchange();
    return true;
}

bool BusyState::begin()
{
    if (busy())
        return false;
    ++depth_;
    return true;
}

void BusyState::end()
{
    if (!busy())
        return;
    --depth_;
    if (gate_)
        gate_->offered.clear();
    runQueued();
}

bool BusyState::holdFor(int ms)
{
    if (busy())
        return false;
    continueAfter(ms, {});
    return true;
}

void BusyState::continueAfter(int ms, std::function<void()> step)
{
    ++depth_;
    if (!pending_)
        pending_ = std::make_unique<QObject>();
    QTimer::singleShot(ms, pending_.get(), [this, step = std::move(step)] {
        if (step)
            step();
        end();
    });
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
    if (!gate_) {
        gate_ = std::make_unique<InputGate>(*this);
        if (QCoreApplication::instance())
            QCoreApplication::instance()->installEventFilter(gate_.get());
    }
    std::erase_if(gate_->guarded, [](const QPointer<QWidget> &w) { return w.isNull(); });
    gate_->guarded.emplace_back(window);
}

void BusyState::offer(QWidget *control)
{
    if (!gate_ || !busy())
        return;
    gate_->offered.emplace_back(control);
}

void BusyState::withdraw(QWidget *control)
{
    if (gate_)
        std::erase_if(gate_->offered, [control](const QPointer<QWidget> &w) {
            return w.isNull() || w.data() == control;
        });
}

bool BusyState::reachable(const QWidget *widget) const
{
    if (!busy() || !gate_ || !widget)
        return true;
    const QWidget *window = widget->window();
    const bool isGuarded =
        std::any_of(gate_->guarded.begin(), gate_->guarded.end(),
                    [window](const QPointer<QWidget> &w) { return w.data() == window; });
    if (!isGuarded)
        return true;
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (std::any_of(gate_->offered.begin(), gate_->offered.end(),
                        [w](const QPointer<QWidget> &o) { return o.data() == w; }))
            return true;
        if (w == window)
            break;
    }
    return false;
}
