// Asynchronous ICMP echo ("ping") with completions on the thread that owns
// the pinger.
//
// The device monitor keeps one pinger per watched device and starts at most
// one request on it at a time. AsyncPinger is the small interface the monitor
// sees; IcmpPinger is the real one. Tests install a factory of their own to
// feed device answers.
#pragma once

#include <QObject>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;
class QTimer;

enum class IPStatus {
    Success,
    TimedOut,
    DestinationUnreachable,
    Error, // the request could be sent but failed on the way (send error)
};

struct PingReply {
    IPStatus Status = IPStatus::Error;
    std::string Address;       // who answered (the target for a time-out)
    int64_t RoundtripTime = 0; // milliseconds, 0 unless Success
};

// What a completion hands to its handler: the token given to SendAsync and the
// reply. A completion without a reply carries the reason in Error.
struct PingCompletedEventArgs {
    QVariant UserState;
    std::optional<PingReply> Reply;
    std::string Error;
};

class AsyncPinger {
public:
    using CompletedHandler = std::function<void(const PingCompletedEventArgs &)>;

    virtual ~AsyncPinger() = default;

    // Starts one echo request to host (an IPv4 address or a host name) that
    // ends with a reply or after timeoutMs. The completion is delivered later
    // on the pinger's thread, never inside this call. Throws
    // std::runtime_error when the request cannot be started (a request of
    // this pinger is still outstanding, the host is unknown, no ICMP socket
    // is permitted).
    virtual void SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken) = 0;

    void setCompletedHandler(CompletedHandler handler) { completed_ = std::move(handler); }

protected:
    void notifyCompleted(const PingCompletedEventArgs &args)
    {
        if (completed_)
            completed_(args);
    }

private:
    CompletedHandler completed_;
};

// The ICMP echo pinger: an unprivileged ICMP datagram socket where the system
// allows it, otherwise a raw ICMP socket (root or CAP_NET_RAW). IPv4 only.
class IcmpPinger : public QObject, public AsyncPinger {
    Q_OBJECT
public:
    enum class SocketKind {
        Automatic, // datagram when permitted, else raw
        Datagram,
        Raw,
    };

    explicit IcmpPinger(SocketKind kind = SocketKind::Automatic, QObject *parent = nullptr);
    ~IcmpPinger() override;

    void SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken) override;

    // The kind of socket in use; Automatic until the first request opened one.
    SocketKind socketKind() const { return openedKind_; }

private:
    void openSocket();
    void readReplies();
    void finish(IPStatus status, const std::string &address);
    void finishLater(IPStatus status, const std::string &address);
    // True when the ICMP message (starting at its type byte) belongs to the
    // outstanding request; sets *status for the completion.
    bool matches(const uint8_t *icmp, size_t length, IPStatus *status) const;

    SocketKind wanted_;
    SocketKind openedKind_ = SocketKind::Automatic;
    int fd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
    QTimer *timeout_ = nullptr;

    bool outstanding_ = false;
    uint16_t identifier_ = 0;
    uint16_t sequence_ = 0;
    uint32_t target_ = 0; // network byte order
    std::string targetText_;
    QVariant token_;
    int64_t sentAtMs_ = 0;
};

// Makes the pingers of the device monitor. The default makes IcmpPinger.
using PingerFactory = std::function<std::unique_ptr<AsyncPinger>()>;

// Installs a factory (nullptr restores the default) and returns the previous one.
PingerFactory installPingerFactory(PingerFactory factory);
std::unique_ptr<AsyncPinger> makePinger();
