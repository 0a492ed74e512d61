// The serial command proxy, the colour-control service and the tracking
// controller's command port: single bytes and short texts, no library
// encoding.

#include "Services.h"

namespace ppsim {

namespace {

// A command byte of 254 ends an exchange with no reply. Every served serial or colour command must
// also be followed by this byte, which expectEndByte checks.
constexpr uint8_t kEndOfExchange = 254;
// The number of text bytes allowed before the terminating zero. A 4096-byte command passes; a
// 4097th byte throws ProtocolError.
constexpr size_t kMaxTrackingCommand = 4096;

// The fifteen serial command codes the proxy accepts. Any other byte goes to reject before fault
// handling.
bool isSerialCommand(uint8_t c)
{
    switch (c) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 12:
    case 13:
    case 14:
    case 18:
    case 160:
    case 170:
    case 171:
    case 200:
    case 201:
    case 202:
    case 203:
        return true;
    default:
        return false;
    }
}

// Builds the logged event for a byte service, with no arguments. serveTracking reuses it with code
// 0 and adds the command text itself.
Event byteEvent(const Connection &connection, const char *service, uint8_t code)
{
    Event e;
    e.service = service;
    e.code = code;
    e.connection = connection.id();
    return e;
}

// The answer of a rule for the one-byte services: its words as bytes.
std::string answerBytes(const FaultRule &rule)
{
    // Only the low 8 bits of each word survive: the words {1, 300} become the bytes 1 and 44.
    std::string bytes;
    for (uint32_t word : rule.words)
        bytes += static_cast<char>(word & 0xFF);
    return bytes;
}

void expectEndByte(Wire &wire, const char *service)
{
    uint8_t end = wire.byte("the end byte");
    if (end != kEndOfExchange)
        throw ProtocolError(std::string(service) + ": expected the end byte 254, got " +
                            std::to_string(end));
}

} // namespace

// Serves a single exchange per call, unlike serveTracking, which loops. It reads one command byte,
// replies, and then requires the end byte.
void serveSerial(ServiceContext &context, Connection &connection)
{
    Wire wire(connection);
    if (!connection.waitForNextCommand())
        return;
    uint8_t command = wire.byte("the command byte");
    Event e = byteEvent(connection, "serial", command);
    if (command == kEndOfExchange)
        return; // an empty exchange
    if (!isSerialCommand(command))
        reject(context, e, "unknown command byte " + std::to_string(command));
    // With no fault, the reply is the one byte that state.serialCommand returns. An Answer fault
    // sends its words as bytes instead. Any other fault action sends nothing here, but the end
    // byte is still read.
    std::optional<FaultRule> fault = logAndApplyFault(context, wire, e);
    if (!fault)
        wire.sendBytes(std::string(1, static_cast<char>(context.state.serialCommand(command))));
    else if (fault->action == FaultAction::Answer)
        wire.sendBytes(answerBytes(*fault));
    expectEndByte(wire, "serial");
}

void serveColor(ServiceContext &context, Connection &connection)
{
    Wire wire(connection);
    if (!connection.waitForNextCommand())
        return;
    uint8_t command = wire.byte("the command byte");
    Event e = byteEvent(connection, "color", command);
    if (command == kEndOfExchange)
        return;
    // Only the codes 10 and 13 are colour commands.
    if (command != 10 && command != 13)
        reject(context, e, "unknown command byte " + std::to_string(command));
    std::optional<FaultRule> fault = logAndApplyFault(context, wire, e);
    if (!fault) {
        std::vector<std::string> lines = context.state.colorCommand(command);
        // The reply starts with the number of lines as one byte, so 256 lines would count as 0.
        // The lines follow back to back with nothing between them: {"ab", "c"} gives the bytes 2,
        // 'a', 'b', 'c'.
        std::string reply(1, static_cast<char>(lines.size()));
        for (const auto &line : lines)
            reply += line;
        wire.sendBytes(reply);
    } else if (fault->action == FaultAction::Answer) {
        wire.sendBytes(answerBytes(*fault));
    }
    expectEndByte(wire, "color");
}

// Keeps serving zero-terminated text commands on the one connection until waitForNextCommand
// returns false. Each reply is text with a trailing zero byte.
void serveTracking(ServiceContext &context, Connection &connection)
{
    Wire wire(connection);
    while (connection.waitForNextCommand()) {
        std::string command;
        while (true) {
            uint8_t c = wire.byte("the command text");
            if (c == 0)
                break;
            if (command.size() >= kMaxTrackingCommand)
                throw ProtocolError("a command longer than 4096 bytes");
            command += static_cast<char>(c);
        }
        Event e = byteEvent(connection, "tracking", 0);
        e.arguments = {command};
        std::optional<FaultRule> fault = logAndApplyFault(context, wire, e);
        std::string answer;
        if (fault) {
            // A fault other than Answer leaves the command with no reply at all, and the loop goes
            // on to wait for the next command.
            if (fault->action != FaultAction::Answer)
                continue;
            answer = fault->text;
        } else if (command == "dtrack 2 system shutdown") {
            context.state.trackingShutdown();
            answer = "dtrack2 ok";
        } else {
            crWarning("tracking: unknown command '%s'", command.c_str());
            answer = "dtrack2 err 1";
        }
        wire.sendBytes(answer + std::string(1, '\0'));
    }
}

} // namespace ppsim
