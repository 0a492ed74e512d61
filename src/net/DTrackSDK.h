// A small client of the optical tracking controller (DTrack2), doing what the
// console needs of it: the local UDP data port is opened (tracking data is
// never read), and commands go over a TCP command connection as
// zero-terminated strings, answered by a zero-terminated string.
//
// The command connection is made lazily by the first command and again after
// a failed exchange, so a controller that is missing at start costs nothing
// until a command is sent. Connecting and waiting for an answer are limited
// (5 s each by default), so a missing controller fails instead of hanging.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class QTcpSocket;
class QUdpSocket;
class panoryx;

inline constexpr uint16_t kDefaultDTrackCommandPort = 50105;
inline constexpr const char *kDTrackShutdownCommand = "dtrack 2 system shutdown";

class DTrackSDK {
public:
    // Opens the UDP data port dataPort (0: any free port); the command
    // connection goes to host:commandPort.
    DTrackSDK(const std::string &host, uint16_t dataPort,
              uint16_t commandPort = kDefaultDTrackCommandPort);
    ~DTrackSDK();
    DTrackSDK(const DTrackSDK &) = delete;
    DTrackSDK &operator=(const DTrackSDK &) = delete;

    // Sends command with its terminating zero and reads the answer. True
    // only for the answer "dtrack2 ok"; another answer (e.g. one starting
    // with "dtrack2 err") or a communication failure gives false. answer, if
    // given, receives the answer text (empty when none arrived).
    bool sendDTrack2Command(const std::string &command, std::string *answer = nullptr);

    bool isLocalDataPortValid() const;
    // The bound UDP data port, 0 when it could not be opened.
    uint16_t getDataPort() const;
    // Connect and answer limits in milliseconds.
    void setLimits(int connectMs, int answerMs);

private:
    bool ensureConnected();
    void dropConnection();

    std::string host_;
    uint16_t commandPort_;
    std::unique_ptr<QUdpSocket> data_;
    std::unique_ptr<QTcpSocket> command_;
    int connectLimitMs_ = 5000;
    int answerLimitMs_ = 5000;
};

// The tracking client of an installation: one when DTIP is set (not empty)
// and DTPort is above 0, else nullptr. The data port is DTPort taken as a
// 16-bit value; a command port outside 1..65535 means the default 50105.
std::unique_ptr<DTrackSDK> makeTrackingClient(const std::optional<std::string> &DTIP,
                                              int32_t DTPort, int32_t commandPort);
std::unique_ptr<DTrackSDK> makeTrackingClient(const panoryx &model);

// Power-off of the tracking system: without a client nothing happens (true);
// otherwise sends "dtrack 2 system shutdown" and, when that fails, shows the
// "Communication Error (DTrack Shutdown)" box and returns false.
bool ShutdownTrackingSystem(DTrackSDK *client);
