/*
 * Runs the one-shot device exchanges on sockets that live only for the call. Both TCP exchanges
 * follow one order: connect, write one command byte, read the reply, write the end byte, close. A
 * CountedExchange on the stack reports each outcome and its duration to the wall metrics on any
 * return path. Wake-on-LAN builds its datagram with makeWakeOnLanPacket and sends it through a
 * throwaway UDP socket.
 */
#include "DeviceExchanges.h"

#include "DialogService.h"
#include "TcpByteStream.h"

#include <WallMetrics.h>

#include <crutil/crutil.h>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpSocket>
#include <QUdpSocket>

#include <chrono>
#include <stdexcept>

namespace {

const char *const kBeamerControlText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the net2serial command proxy is started!";
const char *const kBeamerControlCaption = "Communication Error (Beamer Control)";

const char *const kWakeOnLanText =
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the *WAKE ON PciE Devices* feature is activated in BIOS!";
const char *const kWakeOnLanCaption = "Communication Error (Sending Wake On LAN Packet)";

// A colour-control line longer than this is not a line of that service; the
// reading stops instead of growing without end.
constexpr size_t kMaxColorControlLine = 64 * 1024;

// Counts the exchange in the metrics when it ends: unless marked ok, stopped
// or past the device job's deadline, or else failed.
struct CountedExchange {
    // started is taken at construction and the record is written by the destructor, so early
    // returns are counted too; the time covers connect, exchange and close, and ok stays false
    // unless set before returning.
    explicit CountedExchange(const char *service) : service(service) {}
    ~CountedExchange()
    {
        Tessary::metrics::WallMetrics::console().recordExchange(
            service,
            ok ? Tessary::metrics::ExchangeOutcome::Ok : Tessary::metrics::failedExchangeOutcome(),
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const char *service;
    bool ok = false;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

} // namespace

int32_t SendNet2SerialCommand(const std::string &IP, int port, int timeout, int command)
{
    CountedExchange counted(Tessary::metrics::kSerialProxyService);
    QTcpSocket socket;
    if (!tcpbytes::connect(socket, IP, port, crNetConnectLimit())) {
        showDialog(QString::fromLatin1(kBeamerControlText),
                   QString::fromLatin1(kBeamerControlCaption), DialogButtons::Ok,
                   DialogIcon::Error);
        // This 0 is also a valid reply byte, but counted.ok stays false, so the metrics still
        // record a failure.
        return 0;
    }

    int32_t result = -1;
    if (tcpbytes::writeByte(socket, static_cast<uint8_t>(command), timeout))
        result = tcpbytes::readByte(socket, timeout);
    else
        crWarning("SendNet2SerialCommand: could not write command %d to %s:%d", command, IP.c_str(),
                  port);
    // Sent whatever came before, so the proxy sees the exchange end even after a missing reply.
    tcpbytes::writeByte(socket, kExchangeEndByte, timeout);
    tcpbytes::close(socket, timeout);
    // Any reply byte 0..255 counts as ok; the -1 of a failed write or missing reply does not.
    counted.ok = result >= 0;
    return result;
}

std::vector<std::string> SendColorControlCommand(const std::string &IP, int port, int command)
{
    CountedExchange counted(Tessary::metrics::kColorControlService);
    const int limit = crNetInactivityLimit();
    QTcpSocket socket;
    if (!tcpbytes::connect(socket, IP, port, crNetConnectLimit()))
        return {"ERR"};
    if (!tcpbytes::writeByte(socket, static_cast<uint8_t>(command), limit)) {
        crWarning("SendColorControlCommand: could not write command %d to %s:%d", command,
                  IP.c_str(), port);
        tcpbytes::close(socket, limit);
        return {"ERR"};
    }

    // The reply has one deadline, not one per byte.
    tcpbytes::ReplyDeadline deadline(limit);
    std::vector<std::string> lines;
    // The count is a single byte, so at most 255 lines are announced; a count of 0 skips the loop
    // and gives an empty, complete result.
    const int count = tcpbytes::readByte(socket, deadline);
    bool complete = count >= 0;
    for (int i = 0; complete && i < count; ++i) {
        std::string line;
        for (;;) {
            const int byte = tcpbytes::readByte(socket, deadline);
            // The size check comes before the push, so an unterminated line fails once it already
            // holds 64 KiB and one more byte arrives.
            if (byte < 0 || line.size() >= kMaxColorControlLine) {
                complete = false;
                break;
            }
            line.push_back(static_cast<char>(byte));
            // Example: count 2 followed by the bytes A, 13, B, 13 gives {"A\r", "B\r"}.
            if (byte == 13)
                break;
        }
        if (complete)
            lines.push_back(std::move(line));
    }
    if (count < 0)
        crWarning("SendColorControlCommand: no reply of %s:%d to command %d", IP.c_str(), port,
                  command);
    else if (!complete)
        crWarning("SendColorControlCommand: reply of %s:%d to command %d ended after %zu of %d "
                  "lines",
                  IP.c_str(), port, command, lines.size(), count);

    tcpbytes::writeByte(socket, kExchangeEndByte, limit);
    tcpbytes::close(socket, limit);
    counted.ok = count >= 0 && complete;
    return lines;
}

std::array<uint8_t, 102> makeWakeOnLanPacket(const std::vector<uint8_t> &mac)
{
    if (mac.size() < 6)
        throw std::invalid_argument("a Wake-on-LAN packet needs a MAC address of 6 bytes");
    std::array<uint8_t, 102> packet{};
    for (size_t i = 0; i < 6; ++i)
        packet[i] = 0xFF;
    for (size_t repeat = 0; repeat < 16; ++repeat)
        for (size_t i = 0; i < 6; ++i)
            packet[6 + 6 * repeat + i] = mac[i];
    return packet;
}

bool WakeOnLan(const std::vector<uint8_t> &mac, const std::string &target, int port)
{
    // Checked before makeWakeOnLanPacket, so its throw never reaches this caller; this case shows
    // no dialog.
    if (mac.size() < 6) {
        crWarning("WakeOnLan: MAC address of %zu bytes, 6 needed; no packet sent", mac.size());
        return false;
    }
    // QHostAddress parses a literal address only, so a host name gives a null address and counts
    // as an unusable target.
    const QHostAddress address(QString::fromStdString(target));
    QUdpSocket sender;
    bool sent = false;
    // The range check comes before the quint16 cast, so a port such as 70000 is refused instead of
    // wrapping to 4464.
    if (!address.isNull() && port >= 1 && port <= 65535) {
        const auto packet = makeWakeOnLanPacket(mac);
        const qint64 written = sender.writeDatagram(reinterpret_cast<const char *>(packet.data()),
                                                    static_cast<qint64>(packet.size()), address,
                                                    static_cast<quint16>(port));
        // A short write counts as a failure, just as an error does.
        sent = written == static_cast<qint64>(packet.size());
        if (!sent)
            crWarning("WakeOnLan: sending to %s:%d failed: %s", target.c_str(), port,
                      sender.errorString().toLocal8Bit().constData());
    } else {
        crWarning("WakeOnLan: unusable target %s:%d", target.c_str(), port);
    }
    if (!sent)
        showDialog(QString::fromLatin1(kWakeOnLanText), QString::fromLatin1(kWakeOnLanCaption),
                   DialogButtons::Ok, DialogIcon::Error);
    return sent;
}
