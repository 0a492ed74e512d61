#include "Exchange.h"

#include <crutil/crutil.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

namespace exchange {

namespace {
WaitOffer g_waitOffer;
}

WaitOffer installWaitOffer(WaitOffer offer)
{
    return std::exchange(g_waitOffer, std::move(offer));
}

namespace detail {

void offerToStopWaiting(DeviceThread &device, const QString &what, QObject *stepContext)
{
    if (g_waitOffer)
        g_waitOffer(device, what, stepContext);
}

Holder::~Holder()
{
    if (handle)
        handle.destroy();
}

Resumer::Resumer(std::coroutine_handle<> handle) : context_(new QObject), handle_(handle) {}

Resumer::~Resumer()
{
    // The step releases it on the GUI thread before it goes; a context still
    // here is handed to its own thread.
    if (context_)
        context_->deleteLater();
}

void Resumer::resume()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!context_)
        return;
    QMetaObject::invokeMethod(
        context_, [handle = handle_] { handle.resume(); }, Qt::QueuedConnection);
}

void Resumer::release()
{
    QObject *context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        context = std::exchange(context_, nullptr);
    }
    // Deleting it drops a resumption already posted to it.
    delete context;
}

PauseStep::~PauseStep() = default;

void PauseStep::await_suspend(std::coroutine_handle<> handle)
{
    context_ = std::make_unique<QObject>();
    QTimer::singleShot(ms_, context_.get(), [handle] { handle.resume(); });
}

QuestionStep::~QuestionStep() = default;

void QuestionStep::await_suspend(std::coroutine_handle<> handle)
{
    context_ = std::make_unique<QObject>();
    dialogService().open(text_, caption_, buttons_, icon_, context_.get(),
                         [this, handle](DialogResult answer) {
                             answer_ = answer;
                             handle.resume();
                         });
}

} // namespace detail

void start(QObject *owner, Task<void> task)
{
    if (!owner)
        owner = QCoreApplication::instance();
    auto *holder = new detail::Holder(owner);
    auto handle = task.release();
    if (!handle) {
        delete holder;
        return;
    }
    holder->handle = handle;
    handle.promise().onDone = [holder, handle] {
        if (handle.promise().error) {
            try {
                std::rethrow_exception(handle.promise().error);
            } catch (const std::exception &e) {
                crWarning("exchange ended by an exception: %s", e.what());
            } catch (...) {
                crWarning("exchange ended by an exception");
            }
        }
        holder->deleteLater();
    };
    handle.resume();
}

} // namespace exchange

namespace exchange {

namespace {

// The state is given back when the exchange ends, however it ends: at its
// last step (a local ends with the body), or with its owner.
Task<void> holding(BusyState::Hold hold, Task<void> task)
{
    const BusyState::Hold held = std::move(hold);
    co_await task;
}

} // namespace

bool startHolding(BusyState &busy, QObject *owner, Task<void> task)
{
    BusyState::Hold hold = busy.take();
    if (!hold)
        return false;
    start(owner, holding(std::move(hold), std::move(task)));
    return true;
}

} // namespace exchange
