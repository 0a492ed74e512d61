/*
 * Sends one ICMP echo request at a time and turns a matching reply, an ICMP error about the
 * request, a send or receive failure, or the single-shot timer into one completion. SendAsync
 * resolves the host, opens the socket on first use, builds and sends the packet and arms the
 * timer. The socket notifier calls readReplies, which filters incoming messages through matches.
 * Every path ends in finish, which clears the outstanding flag so later arrivals are ignored. A
 * process-wide factory, once installed, replaces IcmpPinger in makePinger.
 */
#include "IcmpPinger.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr uint8_t kEchoReply = 0;
constexpr uint8_t kDestinationUnreachable = 3;
constexpr uint8_t kEchoRequest = 8;
constexpr uint8_t kTimeExceeded = 11;
constexpr size_t kHeaderSize = 8;
// The customary 32 bytes of payload.
constexpr char kPayload[] = "abcdefghijklmnopqrstuvwabcdefghi";
constexpr size_t kPayloadSize = sizeof(kPayload) - 1;

int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Big-endian 16-bit words are summed, an odd last byte is padded with a zero low byte, carries are
// folded back in, then the sum is complemented. Example: 0xFFFF plus 0x0002 gives 0x10001, which
// folds to 0x0002 and yields 0xFFFD.
uint16_t checksum(const uint8_t *data, size_t length)
{
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2)
        sum += static_cast<uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

uint16_t readU16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// A distinct identifier per pinger of this process, so that raw sockets,
// which all see every echo reply, tell their own replies apart.
uint16_t nextIdentifier()
{
    // Seeded from the process id, so pingers of two processes usually start at different values;
    // the 16-bit counter wraps.
    static uint16_t counter = static_cast<uint16_t>(::getpid() * 251);
    return ++counter;
}

uint32_t resolve(const std::string &host)
{
    in_addr address{};
    // A dotted IPv4 literal is taken without a lookup; anything else goes through getaddrinfo,
    // which can block the caller. The first IPv4 result is used, kept in network byte order.
    if (::inet_pton(AF_INET, host.c_str(), &address) == 1)
        return address.s_addr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        throw std::runtime_error("unknown host '" + host + "'");
    const uint32_t result = reinterpret_cast<sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(found);
    return result;
}

std::string addressText(uint32_t address)
{
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    ::inet_ntop(AF_INET, &in, text, sizeof text);
    return text;
}

PingerFactory &currentFactory()
{
    static PingerFactory factory;
    return factory;
}

} // namespace

IcmpPinger::IcmpPinger(SocketKind kind, QObject *parent)
    : QObject(parent), wanted_(kind), identifier_(nextIdentifier())
{
    timeout_ = new QTimer(this);
    timeout_->setSingleShot(true);
    // The timer is a child of the pinger and is deleted with it; a time-out reports the target's
    // address, not an answering host.
    connect(timeout_, &QTimer::timeout, this, [this] { finish(IPStatus::TimedOut, targetText_); });
}

IcmpPinger::~IcmpPinger()
{
    delete notifier_;
    if (fd_ >= 0)
        ::close(fd_);
}

void IcmpPinger::openSocket()
{
    if (fd_ >= 0)
        return;
    int fd = -1;
    int datagramError = 0;
    // Automatic tries the datagram socket and falls back to raw; Datagram never tries raw, and Raw
    // never tries datagram.
    if (wanted_ != SocketKind::Raw) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0)
            openedKind_ = SocketKind::Datagram;
        else
            datagramError = errno;
    }
    if (fd < 0 && wanted_ != SocketKind::Datagram) {
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0)
            openedKind_ = SocketKind::Raw;
    }
    if (fd < 0) {
        const int error = datagramError ? datagramError : errno;
        throw std::runtime_error(std::string("no ICMP socket permitted: ") + std::strerror(error));
    }
    fd_ = fd;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { readReplies(); });
}

void IcmpPinger::SendAsync(const std::string &host, int timeoutMs, const QVariant &userToken)
{
    if (outstanding_)
        throw std::runtime_error("an echo request of this pinger is still outstanding");
    // Resolving and opening come before any state changes, so a throw leaves the pinger idle with
    // its previous request data.
    const uint32_t target = resolve(host);
    openSocket();

    target_ = target;
    targetText_ = addressText(target);
    token_ = userToken;
    // Each request gets a new sequence number, wrapping at 16 bits, so a late reply to an earlier
    // request does not match.
    ++sequence_;

    // An 8-byte header of type, code, checksum, identifier and sequence, all big-endian, plus the
    // 32-byte payload makes 40 bytes; the checksum is computed while its own field is still zero.
    uint8_t packet[kHeaderSize + kPayloadSize] = {};
    packet[0] = kEchoRequest;
    packet[4] = static_cast<uint8_t>(identifier_ >> 8);
    packet[5] = static_cast<uint8_t>(identifier_);
    packet[6] = static_cast<uint8_t>(sequence_ >> 8);
    packet[7] = static_cast<uint8_t>(sequence_);
    std::memcpy(packet + kHeaderSize, kPayload, kPayloadSize);
    const uint16_t sum = checksum(packet, sizeof packet);
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target;
    // Set before sending so that the queued finish of a failed send is not dropped by the
    // outstanding_ check.
    outstanding_ = true;
    sentAtMs_ = nowMs();
    const ssize_t sent =
        ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&to), sizeof to);
    if (sent != static_cast<ssize_t>(sizeof packet)) {
        // The packet never left (no route, refused by a firewall): a failed
        // echo, reported like any other.
        const IPStatus status = (errno == EHOSTUNREACH || errno == ENETUNREACH)
                                    ? IPStatus::DestinationUnreachable
                                    : IPStatus::Error;
        // Queued rather than finished here, so the completion never arrives inside SendAsync; no
        // timer is started for this request.
        finishLater(status, targetText_);
        return;
    }
    if (openedKind_ == SocketKind::Datagram) {
        // The kernel puts its own identifier (the socket's port) into the
        // request and hands this socket only the replies carrying it.
        sockaddr_in local{};
        socklen_t length = sizeof local;
        if (::getsockname(fd_, reinterpret_cast<sockaddr *>(&local), &length) == 0)
            identifier_ = ntohs(local.sin_port);
    }
    // A negative timeout is clamped to 0, so the timer fires on the next pass of the event loop.
    timeout_->start(std::max(timeoutMs, 0));
}

bool IcmpPinger::matches(const uint8_t *icmp, size_t length, IPStatus *status) const
{
    if (length < kHeaderSize)
        return false;
    if (icmp[0] == kEchoReply) {
        // Both fields must match, so an echo reply to an earlier, timed-out request of this pinger
        // is dropped.
        if (readU16(icmp + 4) != identifier_ || readU16(icmp + 6) != sequence_)
            return false;
        *status = IPStatus::Success;
        return true;
    }
    if (icmp[0] == kDestinationUnreachable || icmp[0] == kTimeExceeded) {
        // The error quotes the IP header and the first 8 bytes of our request.
        const uint8_t *quoted = icmp + kHeaderSize;
        const size_t quotedLength = length - kHeaderSize;
        // The quoted IP header's length nibble counts 32-bit words: 5 means 20 bytes, so 28 quoted
        // bytes are needed with the request header. The destination sits at offset 16 of that
        // header.
        if (quotedLength < 20)
            return false;
        const size_t ipHeader = static_cast<size_t>(quoted[0] & 0x0F) * 4;
        if (quotedLength < ipHeader + kHeaderSize)
            return false;
        const uint8_t *request = quoted + ipHeader;
        uint32_t destination = 0;
        std::memcpy(&destination, quoted + 16, 4);
        if (request[0] != kEchoRequest || destination != target_ ||
            readU16(request + 4) != identifier_ || readU16(request + 6) != sequence_)
            return false;
        *status =
            icmp[0] == kDestinationUnreachable ? IPStatus::DestinationUnreachable : IPStatus::Error;
        return true;
    }
    return false;
}

void IcmpPinger::readReplies()
{
    uint8_t buffer[1500];
    // The notifier fires once per readiness, so every queued datagram is read until the socket
    // would block.
    for (;;) {
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK && outstanding_ &&
                openedKind_ == SocketKind::Datagram) {
                // A datagram ICMP socket reports an ICMP error for its
                // request as a receive error.
                finish(errno == EHOSTUNREACH || errno == ENETUNREACH
                           ? IPStatus::DestinationUnreachable
                           : IPStatus::Error,
                       targetText_);
            }
            return;
        }
        if (!outstanding_)
            continue; // late replies of a timed-out request
        const uint8_t *icmp = buffer;
        size_t length = static_cast<size_t>(got);
        if (openedKind_ == SocketKind::Raw) {
            // A raw socket hands the whole IP packet.
            if (length < 20)
                continue;
            // The header length is the low 4 bits of the first byte in 32-bit words: 0x45 gives 20
            // bytes.
            const size_t ipHeader = static_cast<size_t>(buffer[0] & 0x0F) * 4;
            if (length < ipHeader)
                continue;
            icmp += ipHeader;
            length -= ipHeader;
        }
        IPStatus status = IPStatus::Error;
        if (!matches(icmp, length, &status))
            continue;
        // An echo reply must come from the target itself; an ICMP error is accepted from any
        // sender, such as a router on the way, and that sender becomes the reply's address.
        if (status == IPStatus::Success && from.sin_addr.s_addr != target_)
            continue;
        finish(status, addressText(from.sin_addr.s_addr));
    }
}

void IcmpPinger::finish(IPStatus status, const std::string &address)
{
    // Guards against a second completion, for example when a reply and the timer both arrive for
    // one request.
    if (!outstanding_)
        return;
    // The flag is cleared and the timer stopped before the handler runs, so the handler may start
    // the next request from inside the completion.
    outstanding_ = false;
    timeout_->stop();
    PingCompletedEventArgs args;
    args.UserState = token_;
    PingReply reply;
    reply.Status = status;
    reply.Address = address;
    if (status == IPStatus::Success)
        reply.RoundtripTime = nowMs() - sentAtMs_;
    args.Reply = reply;
    notifyCompleted(args);
}

void IcmpPinger::finishLater(IPStatus status, const std::string &address)
{
    // Queued on this object: dropped when the pinger goes away first.
    QMetaObject::invokeMethod(
        this, [this, status, address] { finish(status, address); }, Qt::QueuedConnection);
}

PingerFactory installPingerFactory(PingerFactory factory)
{
    PingerFactory previous = std::move(currentFactory());
    currentFactory() = std::move(factory);
    return previous;
}

std::unique_ptr<AsyncPinger> makePinger()
{
    // The default pinger uses automatic socket choice and has no Qt parent; the caller owns it
    // through the unique_ptr.
    if (currentFactory())
        return currentFactory()();
    return std::make_unique<IcmpPinger>();
}
