// Blocking byte exchanges on a QTcpSocket with a time limit for every step,
// shared by the one-shot exchanges and the tracking client. Internal to
// panoryx_net.
#pragma once

#include <QElapsedTimer>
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

// One deadline for the whole reply of an exchange, however its bytes come:
// from the start, the limit plus the bytes read so far at the library's
// minimum rate. A peer that sends each byte just inside the limit cannot
// hold the exchange for longer.
class ReplyDeadline {
public:
    explicit ReplyDeadline(int limitMs);
    // Milliseconds left; 0 once passed.
    int remainingMs() const;
    void arrived(size_t bytes) { bytes_ += bytes; }

private:
    QElapsedTimer clock_;
    int limitMs_;
    uint64_t bytes_ = 0;
};

// The next byte within the deadline (counted in it), or -1 after a read
// error, the end of the stream or the deadline.
int readByte(QTcpSocket &socket, ReplyDeadline &deadline);
// Closes after the written bytes are out; never waits longer than limitMs.
void close(QTcpSocket &socket, int limitMs);

} // namespace tcpbytes
