// Running an exchange to its end from a test: it starts under a scratch
// owner and the test lets events through until it has ended.
#pragma once

#include <Exchange.h>
#include <panoryx.h>
#include <QtWait.h>

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <functional>
#include <optional>
#include <utility>

namespace testsupport {

// Lets events through until no exchange holds the model's busy state and its
// device thread has nothing to do (a click's exchange has ended).
inline bool exchangesEnded(panoryx &model, int timeoutMs = 60000)
{
    return waitUntil([&model] { return !model.busy.busy() && model.device.idle(); }, timeoutMs);
}

// Runs job on the model's device thread, where the console's exchanges run
// their blocking calls, and lets events through until it has ended (the test
// waits; the console never does).
inline void onDevice(panoryx &model, const std::function<void()> &job)
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    model.device.post([job, done] {
        job();
        *done = true;
    });
    EXPECT_TRUE(waitUntil([&] { return done->load(); }, 60000)) << "the device job did not end";
}

namespace detail {
template <typename T>
exchange::Task<void> keepResult(exchange::Task<T> task, std::optional<T> &out, bool &done)
{
    out.emplace(co_await task);
    done = true;
}
inline exchange::Task<void> keepDone(exchange::Task<void> task, bool &done)
{
    co_await task;
    done = true;
}
} // namespace detail

template <typename T> T runExchange(exchange::Task<T> task, int timeoutMs = 60000)
{
    QObject owner;
    std::optional<T> result;
    bool done = false;
    exchange::start(&owner, detail::keepResult(std::move(task), result, done));
    EXPECT_TRUE(waitUntil([&] { return done; }, timeoutMs)) << "the exchange did not end";
    return result ? std::move(*result) : T{};
}

inline void runExchange(exchange::Task<void> task, int timeoutMs = 60000)
{
    QObject owner;
    bool done = false;
    exchange::start(&owner, detail::keepDone(std::move(task), done));
    EXPECT_TRUE(waitUntil([&] { return done; }, timeoutMs)) << "the exchange did not end";
}

} // namespace testsupport
