// A step of an exchange (Exchange.h) that runs work which waits on no device
// (decoding a photo) on a worker thread and gives its result: the GUI thread
// is free meanwhile, and no offer to stop waiting is made for it.
//
//   auto decode = [file, area] { return loadPhoto(file, area); };
//   const QImage photo = co_await onWorker(decoder, decode);   // decoder: a DeviceThread
//
// As with onDevice, the job is a named callable that takes copies, never the
// exchange's locals by reference; when the exchange ends first, its result
// is dropped.
#pragma once

#include <DeviceThread.h>
#include <Exchange.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace Tessary {

namespace detail {

template <typename R> class WorkerStep {
public:
    WorkerStep(DeviceThread &worker, std::function<R()> job)
        : worker_(worker), job_(std::move(job))
    {
    }
    WorkerStep(WorkerStep &&) = default;
    ~WorkerStep()
    {
        if (shared_)
            shared_->resumer.release();
    }

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        shared_ = std::make_shared<Shared>(handle);
        worker_.post([shared = shared_, job = std::move(job_)]() mutable {
            if constexpr (std::is_void_v<R>)
                job();
            else
                shared->result.emplace(job());
            shared->resumer.resume();
        });
    }
    R await_resume()
    {
        if constexpr (!std::is_void_v<R>)
            return std::move(*shared_->result);
    }

private:
    struct Shared {
        explicit Shared(std::coroutine_handle<> handle) : resumer(handle) {}
        exchange::detail::Resumer resumer;
        std::conditional_t<std::is_void_v<R>, char, std::optional<R>> result;
    };
    DeviceThread &worker_;
    std::function<R()> job_;
    std::shared_ptr<Shared> shared_;
};

} // namespace detail

template <typename F> auto onWorker(DeviceThread &worker, F &job)
{
    using R = std::invoke_result_t<F &>;
    return detail::WorkerStep<R>(worker, std::function<R()>(job));
}

} // namespace Tessary
