/*
 * Wraps blocking QTcpSocket calls so that every connect, write, read and close waits in 50 ms
 * slices under a time limit and ends early on a stop request. A byte read either takes a fresh
 * limit or counts against a ReplyDeadline shared by the whole reply, which grows by the transfer
 * time of each byte received. Failures come back as false or -1. A failed connect aborts the
 * socket, and so does a close that runs out of time.
 */
#include "TcpByteStream.h"

#include <crutil/crutil.h>

#include <QElapsedTimer>
#include <QString>

#include <algorithm>
#include <cstdint>

namespace tcpbytes {

int effectiveLimit(int milliseconds)
{
    // For example, 0 or -5 gives crNetInactivityLimit(), while 200 stays 200.
    return milliseconds > 0 ? milliseconds : crNetInactivityLimit();
}

namespace {

// Waits with wait(ms) for at most limitMs (shortened by the thread's
// deadline), in slices, so that a person's stop (crNetStopRequested) ends it
// at once; false on time-out, stop or a socket error.
template <typename Wait> bool waitSliced(QTcpSocket &socket, int limitMs, Wait wait)
{
    constexpr int kSliceMs = 50;
    QElapsedTimer clock;
    clock.start();
    // The thread's deadline shortens the limit once, before the first slice.
    const int limit = crNetBoundedWait(limitMs);
    for (;;) {
        if (crNetStopRequested())
            return false;
        const qint64 left = limit - clock.elapsed();
        if (left <= 0)
            return false;
        if (wait(static_cast<int>(std::min<qint64>(left, kSliceMs))))
            return true;
        // A false return for any reason other than the slice's own time-out, such as a refused or
        // reset connection, ends the wait at once instead of retrying.
        if (socket.error() != QAbstractSocket::SocketTimeoutError)
            return false;
    }
}

} // namespace

bool connect(QTcpSocket &socket, const std::string &host, int port, int limitMs)
{
    // The port is checked before the quint16 cast, where 70000 would wrap to port 4464.
    if (port < 1 || port > 65535 || host.empty())
        return false;
    crNetCheckThread("tcp connect");
    socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    if (!waitSliced(socket, effectiveLimit(limitMs),
                    [&socket](int ms) { return socket.waitForConnected(ms); })) {
        // Abort drops the pending attempt and leaves the socket unconnected.
        socket.abort();
        return false;
    }
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return true;
}

bool write(QTcpSocket &socket, const char *data, qint64 size, int limitMs)
{
    if (socket.state() != QAbstractSocket::ConnectedState)
        return false;
    if (socket.write(data, size) != size)
        return false;
    crNetCheckThread("tcp write");
    // Each round gets the full limit again, so the limit bounds one wait for progress, not the
    // whole write.
    while (socket.bytesToWrite() > 0)
        if (!waitSliced(socket, effectiveLimit(limitMs),
                        [&socket](int ms) { return socket.waitForBytesWritten(ms); }))
            return false;
    return true;
}

bool writeByte(QTcpSocket &socket, uint8_t byte, int limitMs)
{
    const char c = static_cast<char>(byte);
    return write(socket, &c, 1, limitMs);
}

int readByte(QTcpSocket &socket, int limitMs)
{
    // A fresh deadline is made, so this single byte gets the whole limit.
    ReplyDeadline deadline(limitMs);
    return readByte(socket, deadline);
}

ReplyDeadline::ReplyDeadline(int limitMs) : limitMs_(effectiveLimit(limitMs))
{
    clock_.start();
}

int ReplyDeadline::remainingMs() const
{
    // For example, a limit of 5000 ms with 100 bytes read leaves 5000 plus their transfer time,
    // minus the elapsed time. The result is clamped to 0..INT32_MAX.
    const int64_t left = int64_t(limitMs_) + crNetTransferTimeMs(bytes_) - clock_.elapsed();
    return static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

int readByte(QTcpSocket &socket, ReplyDeadline &deadline)
{
    // Bytes already buffered are taken without waiting, even after the deadline has passed.
    if (socket.bytesAvailable() <= 0) {
        crNetCheckThread("tcp read");
        const int left = deadline.remainingMs();
        if (left <= 0 ||
            !waitSliced(socket, left, [&socket](int ms) { return socket.waitForReadyRead(ms); }))
            return -1;
    }
    char c = 0;
    if (!socket.getChar(&c))
        return -1;
    // Counting the byte extends the deadline by its transfer time.
    deadline.arrived(1);
    return static_cast<uint8_t>(c);
}

void close(QTcpSocket &socket, int limitMs)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return;
    socket.disconnectFromHost();
    // disconnectFromHost may finish at once when nothing is left to write, and only otherwise is
    // the disconnect waited for. Whatever is still unsent after the limit is dropped by abort.
    if (socket.state() != QAbstractSocket::UnconnectedState &&
        !waitSliced(socket, effectiveLimit(limitMs),
                    [&socket](int ms) { return socket.waitForDisconnected(ms); }))
        socket.abort();
}

} // namespace tcpbytes
