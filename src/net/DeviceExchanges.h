// One-shot exchanges with the pixel processor's small services and the
// power-on packet. Each runs to its end on the caller's thread and keeps no
// state between calls. Ports and targets are parameters: the callers pass
// the model's settings (serialProxyPort, colorControlPort, wakeOnLanTarget,
// wakeOnLanPort), whose defaults are the values below.
//
// Connecting gives up after the library's connect limit (crNetConnectLimit,
// 5 s by default) for every exchange.
//
// Failures after the connection was made:
// - Serial proxy: when the command byte cannot be written no reply is
//   awaited and the result is -1 ("no reply byte"), the same as a proxy that
//   stays silent; a power-off therefore never takes it for the 0 that lets
//   the shutdown script run. The end byte 254 is still attempted. When only
//   the end byte cannot be written the reply byte already read stays the
//   result: the proxy has acted on the command.
// - Colour control: when the command byte cannot be written the result is
//   {"ERR"}, as for a service that cannot be reached. Reading is limited by
//   the library's inactivity limit (crNetInactivityLimit) per byte; a service
//   that closes the connection or falls silent before the announced number
//   of lines is complete ends the reading: the result holds the complete
//   lines received, an unfinished line is dropped and a warning is logged.
//   A failed end byte is ignored.
#pragma once

#include "DTrackSDK.h"
#include "StartProcess.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

inline constexpr int kDefaultSerialProxyPort = 30000;
inline constexpr int kDefaultColorControlPort = 30001;
inline constexpr int kDefaultWakeOnLanPort = 40000;
inline constexpr const char *kDefaultWakeOnLanTarget = "255.255.255.255";
inline constexpr uint8_t kExchangeEndByte = 254;

// One serial-proxy exchange: connect to IP:port, write command, read one
// reply byte within timeout milliseconds, write 254, close. Returns the
// reply byte (0..255), -1 when no reply byte arrived (time-out, end of
// stream, read error, or the command could not be written), and 0 after the
// "Communication Error (Beamer Control)" box when no connection could be
// made. timeout is the read and write limit; a non-positive value means the
// library's inactivity limit.
int32_t SendNet2SerialCommand(const std::string &IP, int port, int timeout, int command);

// One colour-control exchange: write command, read the line count n and n
// CR-terminated lines (the CR stays at the end of each), write 254, close.
// {"ERR"} when the service cannot be reached; see above for a reply that
// ends early.
std::vector<std::string> SendColorControlCommand(const std::string &IP, int port, int command);

// Six 0xFF bytes, then the first six bytes of mac sixteen times. mac must
// hold at least 6 bytes (std::invalid_argument otherwise).
std::array<uint8_t, 102> makeWakeOnLanPacket(const std::vector<uint8_t> &mac);

// Sends the Wake-on-LAN packet for mac once by UDP to target:port (an IPv4
// or IPv6 address; broadcast allowed). When the target cannot be used or the
// packet cannot be sent, shows the "Communication Error (Sending Wake On LAN
// Packet)" box. A MAC of fewer than 6 bytes sends nothing and logs a
// warning. True when the packet went out.
bool WakeOnLan(const std::vector<uint8_t> &mac, const std::string &target, int port);
