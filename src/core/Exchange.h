// The one way a long exchange is written: a sequence of steps, each of which
// starts one job on the device thread, a pause or a question and returns to
// the event loop; the job's result, the end of the pause or the answer
// advances the exchange to its next step.
//
// The steps are written as a coroutine returning Task<T>; every co_await is a
// step boundary at which the GUI thread is free:
//
//     exchange::Task<void> presetSwitch(panoryx &model, std::string name)
//     {
//         const bool switched = co_await exchange::onDevice(
//             model.device, "the renderer", [&model, name] { return switchInRenderer(model, name); });
//         co_await exchange::pause(500);
//         if (!switched)
//             co_await exchange::ask(text, caption, DialogButtons::Ok, DialogIcon::Error);
//     }
//
// A task runs when it is awaited by another one, or when start() hands it to
// an owner: a QObject (the window) whose end ends the exchange wherever it
// stands; nothing of it runs after its owner is gone. Every step resumes on
// the GUI thread. A job must not touch widgets or the exchange's locals by
// reference (the exchange may end while the job runs): it takes copies and
// the model, and gives its result back.
#pragma once

#include "BusyState.h"
#include "DeviceThread.h"
#include "DialogService.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace exchange {

template <typename T> class Task;

// After this long on one device step the person is offered to stop waiting.
inline constexpr int kStopOfferMs = 3000;

// The console's offer to stop waiting: called on the GUI thread when a step
// has waited kStopOfferMs on device (what names it); stepContext is
// destroyed when the step ends, and the offer goes with it. Stopping is
// device.stopWaiting(): the step's job fails as stopped and the exchange
// reports it as failed. Returns the previous offer.
using WaitOffer = std::function<void(DeviceThread &device, const QString &what, QObject *stepContext)>;
WaitOffer installWaitOffer(WaitOffer offer);

namespace detail {

struct PromiseBase {
    std::coroutine_handle<> continuation;
    std::function<void()> onDone; // a started task: tells its holder it ended
    std::exception_ptr error;

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept
        {
            PromiseBase &promise = handle.promise();
            if (promise.continuation)
                return promise.continuation;
            if (promise.onDone)
                promise.onDone();
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    std::suspend_always initial_suspend() noexcept { return {}; }
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { error = std::current_exception(); }
};

template <typename T> struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object();
    template <typename U> void return_value(U &&v) { value.emplace(std::forward<U>(v)); }
    T take()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct Promise<void> : PromiseBase {
    Task<void> get_return_object();
    void return_void() {}
    void take()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

// Runs a started task to its end and keeps it until then; a child of the
// task's owner, so the owner's end destroys the task where it stands.
class Holder : public QObject {
public:
    explicit Holder(QObject *owner) : QObject(owner) {}
    ~Holder() override;
    std::coroutine_handle<> handle;
};

// The context of a step's resumption, shared with whoever resumes it from
// another thread: the step drops it when the exchange ends first, and then
// nothing is resumed.
class Resumer {
public:
    explicit Resumer(std::coroutine_handle<> handle);
    ~Resumer();
    // Resumes the waiting coroutine on the GUI thread, unless it has ended;
    // callable from any thread, once.
    void resume();

    // The step has gone (its exchange ended): nothing is resumed any more.
    void release();
    // Lives on the GUI thread as long as the step waits (GUI thread only).
    QObject *context() const { return context_; }

private:
    std::mutex mutex_;
    QObject *context_; // lives on the GUI thread; null once the step is gone
    std::coroutine_handle<> handle_;
};

// Tells the installed offer that a step has waited long (see installWaitOffer).
void offerToStopWaiting(DeviceThread &device, const QString &what, QObject *stepContext);

} // namespace detail

template <typename T = void> class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task &&other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task &operator=(Task &&other) noexcept
    {
        if (this != &other) {
            if (handle_)
                handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    ~Task()
    {
        if (handle_)
            handle_.destroy();
    }

    bool await_ready() const noexcept { return !handle_ || handle_.done(); }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

    Handle release() { return std::exchange(handle_, {}); }

private:
    Handle handle_;
};

template <typename T> Task<T> detail::Promise<T>::get_return_object()
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> detail::Promise<void>::get_return_object()
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// Starts task under owner (see above). It runs up to its first step at once.
void start(QObject *owner, Task<void> task);

// Starts task as an exchange that holds busy (the input rule, BusyState.h)
// from now to its end, or to its owner's end; false, and nothing started,
// while another exchange holds it.
bool startHolding(BusyState &busy, QObject *owner, Task<void> task);

// ---- steps ----

namespace detail {

template <typename R> class DeviceStep {
public:
    DeviceStep(DeviceThread &device, QString what, std::function<R()> job, int deadlineMs)
        : device_(device), what_(std::move(what)), job_(std::move(job)), deadlineMs_(deadlineMs)
    {
    }
    DeviceStep(DeviceStep &&) = default;
    ~DeviceStep()
    {
        if (shared_)
            shared_->resumer.release();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        shared_ = std::make_shared<Shared>(handle);
        QObject *context = shared_->resumer.context();
        QTimer::singleShot(kStopOfferMs, context, [&device = device_, what = what_, context] {
            offerToStopWaiting(device, what, context);
        });
        device_.post(
            [shared = shared_, job = std::move(job_)]() mutable {
                if constexpr (std::is_void_v<R>)
                    job();
                else
                    shared->result.emplace(job());
                shared->resumer.resume();
            },
            what_, deadlineMs_);
    }
    R await_resume()
    {
        if constexpr (!std::is_void_v<R>)
            return std::move(*shared_->result);
    }

private:
    struct Shared {
        explicit Shared(std::coroutine_handle<> handle) : resumer(handle) {}
        Resumer resumer;
        std::conditional_t<std::is_void_v<R>, char, std::optional<R>> result;
    };
    DeviceThread &device_;
    QString what_;
    std::function<R()> job_;
    int deadlineMs_;
    std::shared_ptr<Shared> shared_;
};

class PauseStep {
public:
    explicit PauseStep(int ms) : ms_(ms) {}
    PauseStep(PauseStep &&) = default;
    ~PauseStep();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}

private:
    int ms_;
    std::unique_ptr<QObject> context_;
};

class QuestionStep {
public:
    QuestionStep(QString text, QString caption, DialogButtons buttons, DialogIcon icon)
        : text_(std::move(text)), caption_(std::move(caption)), buttons_(buttons), icon_(icon)
    {
    }
    QuestionStep(QuestionStep &&) = default;
    ~QuestionStep();
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    DialogResult await_resume() const noexcept { return answer_; }

private:
    QString text_;
    QString caption_;
    DialogButtons buttons_;
    DialogIcon icon_;
    DialogResult answer_ = DialogResult::None;
    std::unique_ptr<QObject> context_;
};

} // namespace detail

// A step that runs job on the device thread and gives its result; what
// names the device it waits for. job is a named callable (a lambda with
// captures written straight into a co_await expression is destroyed twice
// by GCC 12), which is why it is taken by lvalue reference and copied. deadlineMs > 0 bounds every wait of the job
// (see DeviceThread::post).
template <typename F>
auto onDevice(DeviceThread &device, const QString &what, F &job, int deadlineMs = 0)
{
    using R = std::invoke_result_t<F &>;
    return detail::DeviceStep<R>(device, what, std::function<R()>(job), deadlineMs);
}

// A step that goes on after ms milliseconds.
inline detail::PauseStep pause(int ms)
{
    return detail::PauseStep(ms);
}

// A step that shows a box through the dialog service and goes on with the
// button that closed it.
inline detail::QuestionStep ask(const QString &text, const QString &caption = QString(),
                                DialogButtons buttons = DialogButtons::Ok,
                                DialogIcon icon = DialogIcon::None)
{
    return detail::QuestionStep(text, caption, buttons, icon);
}

} // namespace exchange
