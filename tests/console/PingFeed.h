// Device answers for the window tests: while a PingFeed lives, the monitor's
// pingers are FeedPingers that keep their request outstanding until the test
// answers it (or answer by themselves in automatic mode).
#pragma once

#include <IcmpPinger.h>

#include <QObject>
#include <QTimer>

#include <optional>

#include <stdexcept>
#include <string>
#include <vector>

class FeedPinger : public AsyncPinger {
public:
    void SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken) override
    {
        if (throwOnStart)
            throw std::runtime_error("start refused by the test");
        if (outstanding)
            throw std::runtime_error("an echo request of this pinger is still outstanding");
        outstanding = true;
        lastHost = host;
        lastTimeout = timeoutMs;
        lastToken = userToken;
        ++requests;
        if (autoAnswer) {
            // Delivered later, as a real pinger does.
            QTimer::singleShot(0, &context_, [this] {
                if (autoAnswer)
                    complete(*autoAnswer);
            });
        }
    }

    // Completes the outstanding request; false when none was outstanding.
    bool complete(bool success)
    {
        if (!outstanding)
            return false;
        outstanding = false;
        PingCompletedEventArgs e;
        e.UserState = lastToken;
        PingReply reply;
        reply.Status = success ? IPStatus::Success : IPStatus::TimedOut;
        reply.Address = lastHost;
        e.Reply = reply;
        notifyCompleted(e);
        return true;
    }

    // Completes the outstanding request with a completion that carries no reply.
    bool completeWithoutReply()
    {
        if (!outstanding)
            return false;
        outstanding = false;
        PingCompletedEventArgs e;
        e.UserState = lastToken;
        e.Error = "the request was cancelled";
        notifyCompleted(e);
        return true;
    }

    bool outstanding = false;
    bool throwOnStart = false;
    std::optional<bool> autoAnswer;
    int requests = 0;
    std::string lastHost;
    int lastTimeout = -1;
    QVariant lastToken;

private:
    QObject context_; // drops a pending automatic answer with the pinger
};

class PingFeed {
public:
    PingFeed()
    {
        previous_ = installPingerFactory([this] {
            auto pinger = std::make_unique<FeedPinger>();
            pingers_.push_back(pinger.get());
            return pinger;
        });
    }
    ~PingFeed() { installPingerFactory(std::move(previous_)); }
    PingFeed(const PingFeed &) = delete;
    PingFeed &operator=(const PingFeed &) = delete;

    // The pinger of a slot, in the order the monitor made them.
    FeedPinger &slot(size_t i)
    {
        if (i >= pingers_.size())
            throw std::out_of_range("no pinger for slot " + std::to_string(i));
        return *pingers_[i];
    }
    size_t size() const { return pingers_.size(); }
    // Forgets the pingers (the window that owned them is gone).
    void reset() { pingers_.clear(); }

private:
    std::vector<FeedPinger *> pingers_;
    PingerFactory previous_;
};
