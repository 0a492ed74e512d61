#include "TcpByteStream.h"

#include <crutil/crutil.h>

#include <QString>

namespace tcpbytes {

int effectiveLimit(int milliseconds)
{
    return milliseconds > 0 ? milliseconds : crNetInactivityLimit();
}

bool connect(QTcpSocket &socket, const std::string &host, int port, int limitMs)
{
    if (port < 1 || port > 65535 || host.empty())
        return false;
    socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    if (!socket.waitForConnected(effectiveLimit(limitMs))) {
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
    while (socket.bytesToWrite() > 0)
        if (!socket.waitForBytesWritten(effectiveLimit(limitMs)))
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
    if (socket.bytesAvailable() <= 0 && !socket.waitForReadyRead(effectiveLimit(limitMs)))
        return -1;
    char c = 0;
    if (!socket.getChar(&c))
        return -1;
    return static_cast<uint8_t>(c);
}

void close(QTcpSocket &socket, int limitMs)
{
    if (socket.state() == QAbstractSocket::UnconnectedState)
        return;
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState &&
        !socket.waitForDisconnected(effectiveLimit(limitMs)))
        socket.abort();
}

} // namespace tcpbytes
