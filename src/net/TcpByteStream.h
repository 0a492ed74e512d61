// Blocking byte exchanges on a QTcpSocket with a time limit for every step,
// shared by the one-shot exchanges and the tracking client. Internal to
// panoryx_net.
#pragma once

#include <QTcpSocket>

#include <cstdint>
#include <string>

namespace tcpbytes {

// A non-positive limit means the library's inactivity limit, so no step can
// wait forever.
int effectiveLimit(int milliseconds);

// Connects within limitMs (TCP_NODELAY on); false when refused, unreachable,
// timed out or when the port is outside 1..65535.
bool connect(QTcpSocket &socket, const std::string &host, int port, int limitMs);
// Writes all bytes within limitMs per wait; false on any failure.
bool write(QTcpSocket &socket, const char *data, qint64 size, int limitMs);
bool writeByte(QTcpSocket &socket, uint8_t byte, int limitMs);
// The next byte (0..255), or -1 after a read error, the end of the stream or
// limitMs without data.
int readByte(QTcpSocket &socket, int limitMs);
// Closes after the written bytes are out; never waits longer than limitMs.
void close(QTcpSocket &socket, int limitMs);

} // namespace tcpbytes
