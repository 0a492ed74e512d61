// The simulator's PTP/IP camera on the wire, where no PTP initiator of the
// tests goes: the handshake's refusals, one initiator at a time, the event
// channel kept for its initiator, operations outside a session, unknown
// operations, cancels, values of the wrong form, captures that fail after
// their OK, and malformed packets, after which the camera still serves the
// next initiator.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

std::string le32(uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

std::string packet(uint32_t type, const std::string &payload)
{
    return le32(uint32_t(payload.size() + 8)) + le32(type) + payload;
}

uint32_t at32(const std::string &bytes, size_t i)
{
    return uint32_t(uint8_t(bytes[i])) | uint32_t(uint8_t(bytes[i + 1])) << 8 |
           uint32_t(uint8_t(bytes[i + 2])) << 16 | uint32_t(uint8_t(bytes[i + 3])) << 24;
}

// The next packet: type and payload; type 0 when none came whole.
std::pair<uint32_t, std::string> readPacket(simtest::SimClient &client)
{
    std::string header = client.readBytes(8);
    if (header.size() != 8 || at32(header, 0) < 8)
        return {0, {}};
    std::string payload = client.readBytes(at32(header, 0) - 8);
    return {at32(header, 4), payload};
}

// An init command request: a GUID and the initiator's name "t".
std::string initCommand()
{
    return packet(1, std::string(16, '\x11') + std::string("t\0\0\0", 4) + le32(0x00010000));
}

// dataPhase 2: the initiator sends data (dataPhase() below) after the request.
std::string operation(uint16_t code, uint32_t transaction, uint32_t param, uint32_t dataPhase = 1)
{
    return packet(6, le32(dataPhase) + std::string{char(code), char(code >> 8)} +
                         le32(transaction) + le32(param));
}

std::string dataPhase(uint32_t transaction, const std::string &data)
{
    return packet(9, le32(transaction) + le32(uint32_t(data.size())) + le32(0)) +
           packet(12, le32(transaction) + data);
}

uint16_t at16(const std::string &bytes, size_t i)
{
    return uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8);
}

uint16_t responseCode(const std::pair<uint32_t, std::string> &p)
{
    return p.first == 7 && p.second.size() >= 2
               ? uint16_t(uint8_t(p.second[0]) | uint8_t(p.second[1]) << 8)
               : 0;
}

class PtpIpService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start(config())) << sim.lastError(); }
    virtual testsupport::SimProcess::Config config() { return {}; }

    // A command channel through the handshake; its connection number.
    uint32_t handshake(simtest::SimClient &client)
    {
        EXPECT_TRUE(client.raw(initCommand()));
        auto ack = readPacket(client);
        EXPECT_EQ(ack.first, 2u);
        return ack.second.size() >= 4 ? at32(ack.second, 0) : 0;
    }

    // The camera takes its time to see that a channel has closed: the
    // request is repeated, on a new connection, until it is answered with
    // the packet wanted (a bound that only catches a hang).
    std::unique_ptr<simtest::SimClient> connectUntil(const std::string &request, uint32_t wanted)
    {
        for (int attempt = 0; attempt < 400; ++attempt) {
            auto client = std::make_unique<simtest::SimClient>(sim.port("ptpip"));
            if (client->raw(request) && readPacket(*client).first == wanted)
                return client;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return nullptr;
    }

    // Command and event channel with an open session.
    void openSession(std::unique_ptr<simtest::SimClient> &command,
                     std::unique_ptr<simtest::SimClient> &events)
    {
        command = std::make_unique<simtest::SimClient>(sim.port("ptpip"));
        const uint32_t number = handshake(*command);
        ASSERT_NE(number, 0u);
        events = std::make_unique<simtest::SimClient>(sim.port("ptpip"));
        ASSERT_TRUE(events->raw(packet(3, le32(number))));
        ASSERT_EQ(readPacket(*events).first, 4u);
        ASSERT_TRUE(command->raw(operation(0x1002, 1, 1)));
        ASSERT_EQ(responseCode(readPacket(*command)), 0x2001);
    }

    testsupport::SimProcess sim;
};

TEST_F(PtpIpService, AnEventChannelForNoOpenConnectionIsRefused)
{
    simtest::SimClient events(sim.port("ptpip"));
    ASSERT_TRUE(events.raw(packet(3, le32(4711))));
    EXPECT_EQ(readPacket(events).first, 5u); // init fail
    EXPECT_TRUE(events.closedByPeer());
}

TEST_F(PtpIpService, OperationsNeedASessionAndUnknownOnesAreRefused)
{
    simtest::SimClient command(sim.port("ptpip"));
    const uint32_t number = handshake(command);
    ASSERT_NE(number, 0u);
    simtest::SimClient events(sim.port("ptpip"));
    ASSERT_TRUE(events.raw(packet(3, le32(number))));
    EXPECT_EQ(readPacket(events).first, 4u); // init event ack
    // A second event channel for the same connection is refused.
    simtest::SimClient second(sim.port("ptpip"));
    ASSERT_TRUE(second.raw(packet(3, le32(number))));
    EXPECT_EQ(readPacket(second).first, 5u);

    ASSERT_TRUE(command.raw(operation(0x1004, 1, 0))); // GetStorageIDs
    EXPECT_EQ(responseCode(readPacket(command)), 0x2003);
    ASSERT_TRUE(command.raw(operation(0x1002, 2, 1))); // OpenSession
    EXPECT_EQ(responseCode(readPacket(command)), 0x2001);
    ASSERT_TRUE(command.raw(operation(0x1002, 3, 1)));
    EXPECT_EQ(responseCode(readPacket(command)), 0x201E); // already open
    ASSERT_TRUE(command.raw(operation(0x9999, 4, 0)));
    EXPECT_EQ(responseCode(readPacket(command)), 0x2005);
    ASSERT_TRUE(command.raw(operation(0x1008, 5, 77))); // GetObjectInfo of no photo
    EXPECT_EQ(responseCode(readPacket(command)), 0x2009);
    // Probes are answered on either channel.
    ASSERT_TRUE(events.raw(packet(13, "")));
    EXPECT_EQ(readPacket(events).first, 14u);
    ASSERT_TRUE(command.raw(packet(13, "")));
    EXPECT_EQ(readPacket(command).first, 14u);
}

TEST_F(PtpIpService, MalformedPacketsCloseTheirConnectionAndTheCameraServesTheNext)
{
    const std::string cases[] = {
        le32(0xFFFFFFFF) + le32(1),             // a length no camera would take
        le32(4) + le32(1),                      // shorter than its own header
        packet(1, std::string(8, '\x11')),      // an init without a whole GUID
        packet(6, "\x01"),                      // an operation before the handshake
        packet(9, le32(1) + le32(0) + le32(0)), // data before anything
    };
    for (const std::string &bytes : cases) {
        simtest::SimClient hostile(sim.port("ptpip"));
        ASSERT_TRUE(hostile.raw(bytes));
        EXPECT_TRUE(hostile.closedByPeer());
    }
    // After the handshake, an operation request cut short.
    simtest::SimClient cut(sim.port("ptpip"));
    ASSERT_NE(handshake(cut), 0u);
    ASSERT_TRUE(cut.raw(packet(6, le32(1) + "\x02")));
    EXPECT_TRUE(cut.closedByPeer());

    simtest::SimClient next(sim.port("ptpip"));
    EXPECT_NE(handshake(next), 0u);
}

// A camera serves one initiator: another one hears Init Fail "busy" (2) and
// cannot reach the first one's session or photos; once the first has gone,
// the next is served.
TEST_F(PtpIpService, ServesOneInitiatorAndAnswersOthersBusy)
{
    auto first = std::make_unique<simtest::SimClient>(sim.port("ptpip"));
    ASSERT_NE(handshake(*first), 0u);
    simtest::SimClient second(sim.port("ptpip"));
    ASSERT_TRUE(second.raw(initCommand()));
    auto refused = readPacket(second);
    EXPECT_EQ(refused.first, 5u);
    ASSERT_EQ(refused.second.size(), 4u);
    EXPECT_EQ(at32(refused.second, 0), 2u);
    EXPECT_TRUE(second.closedByPeer());
    const auto logged = sim.waitFor([](const std::vector<testsupport::SimEvent> &events) {
        for (const auto &e : events)
            if (e.service == "ptpip" && e.code == 0 && !e.error.empty())
                return true;
        return false;
    });
    EXPECT_FALSE(logged.empty()) << "no event of the busy answer";

    ASSERT_TRUE(first->raw(operation(0x1002, 1, 1)));
    EXPECT_EQ(responseCode(readPacket(*first)), 0x2001);
    first.reset();
    EXPECT_NE(connectUntil(initCommand(), 2u), nullptr);
}

// The event channel goes only to the host whose command channel has the
// connection number, and a channel that was closed can be opened again.
TEST_F(PtpIpService, TheEventChannelIsTheInitiatorsAndCanBeOpenedAgain)
{
    simtest::SimClient command(sim.port("ptpip"));
    const uint32_t number = handshake(command);
    ASSERT_NE(number, 0u);
    simtest::SimClient intruder(sim.port("ptpip"), "127.0.0.2");
    ASSERT_TRUE(intruder.connected());
    ASSERT_TRUE(intruder.raw(packet(3, le32(number))));
    EXPECT_EQ(readPacket(intruder).first, 5u);
    EXPECT_TRUE(intruder.closedByPeer());

    auto events = std::make_unique<simtest::SimClient>(sim.port("ptpip"));
    ASSERT_TRUE(events->raw(packet(3, le32(number))));
    ASSERT_EQ(readPacket(*events).first, 4u);
    events.reset();
    auto again = connectUntil(packet(3, le32(number)), 4u);
    ASSERT_NE(again, nullptr);
    // The command channel went on meanwhile, and a capture reaches the new
    // event channel.
    ASSERT_TRUE(command.raw(operation(0x1002, 1, 1)));
    ASSERT_EQ(responseCode(readPacket(command)), 0x2001);
    ASSERT_TRUE(command.raw(operation(0x100E, 2, 0)));
    ASSERT_EQ(responseCode(readPacket(command)), 0x2001);
    auto added = readPacket(*again);
    ASSERT_EQ(added.first, 8u);
    EXPECT_EQ(at16(added.second, 0), 0x4002);
}

struct WireCase {
    const char *name;
    std::string bytes; // transaction 7
    uint16_t response; // 0: none
};

void PrintTo(const WireCase &c, std::ostream *out)
{
    *out << c.name;
}

class PtpIpWire : public PtpIpService, public ::testing::WithParamInterface<WireCase> {};

// What a camera answers (or quietly takes) without dropping the connection:
// the session stays open afterwards.
TEST_P(PtpIpWire, IsAnsweredAndTheSessionGoesOn)
{
    std::unique_ptr<simtest::SimClient> command, events;
    openSession(command, events);
    ASSERT_TRUE(command->raw(GetParam().bytes));
    if (GetParam().response != 0) {
        EXPECT_EQ(responseCode(readPacket(*command)), GetParam().response);
    }
    ASSERT_TRUE(command->raw(operation(0x1002, 8, 1)));
    EXPECT_EQ(responseCode(readPacket(*command)), 0x201E); // still open
}

INSTANTIATE_TEST_SUITE_P(
    Requests, PtpIpWire,
    ::testing::Values(
        WireCase{"empty_string_value", operation(0x1016, 7, 0x5003, 2) + dataPhase(7, ""), 0x201B},
        WireCase{"string_shorter_than_its_count",
                 operation(0x1016, 7, 0x5003, 2) + dataPhase(7, std::string("\x05"
                                                                            "a\0",
                                                                            3)),
                 0x201B},
        WireCase{"number_of_the_wrong_width",
                 operation(0x1016, 7, 0x500D, 2) + dataPhase(7, std::string("\x02\x00", 2)),
                 0x201B},
        WireCase{"size_not_offered",
                 operation(0x1016, 7, 0x5003, 2) + dataPhase(7, std::string("\x02"
                                                                            "1\0\0\0",
                                                                            5)),
                 0x201C},
        WireCase{"cancel_between_operations", packet(11, le32(1)), 0},
        WireCase{"cancel_in_the_data_phase",
                 operation(0x1016, 7, 0x5003, 2) + packet(9, le32(7) + le32(10) + le32(0)) +
                     packet(11, le32(7)),
                 0x201F}),
    [](const auto &info) { return std::string(info.param.name); });

struct CaptureFaultCase {
    const char *rule;
    uint16_t event;
    std::vector<uint32_t> params;
    const char *error;
};

void PrintTo(const CaptureFaultCase &c, std::ostream *out)
{
    *out << c.rule;
}

class PtpIpCaptureFault : public PtpIpService,
                          public ::testing::WithParamInterface<CaptureFaultCase> {};

// A capture that fails after its OK: the initiator hears it on the event
// channel, and the card holds no photo.
TEST_P(PtpIpCaptureFault, TellsTheInitiatorOnTheEventChannel)
{
    const CaptureFaultCase &c = GetParam();
    std::unique_ptr<simtest::SimClient> command, events;
    openSession(command, events);
    ASSERT_TRUE(sim.setFaults({c.rule}));
    ASSERT_TRUE(command->raw(operation(0x100E, 5, 0)));
    EXPECT_EQ(responseCode(readPacket(*command)), 0x2001);
    auto heard = readPacket(*events);
    ASSERT_EQ(heard.first, 8u);
    ASSERT_EQ(heard.second.size(), 6 + 4 * c.params.size());
    EXPECT_EQ(at16(heard.second, 0), c.event);
    EXPECT_EQ(at32(heard.second, 2), 5u);
    for (size_t i = 0; i < c.params.size(); ++i)
        EXPECT_EQ(at32(heard.second, 6 + 4 * i), c.params[i]);
    const auto captures = testsupport::withCode(sim.waitForEvents("ptpip", 3), 0x100E);
    ASSERT_EQ(captures.size(), 1u);
    EXPECT_EQ(captures[0].error, c.error);
    ASSERT_TRUE(command->raw(operation(0x1006, 6, 0xFFFFFFFF)));
    auto count = readPacket(*command);
    EXPECT_EQ(responseCode(count), 0x2001);
    ASSERT_EQ(count.second.size(), 10u);
    EXPECT_EQ(at32(count.second, 6), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PtpIpCaptureFault,
    ::testing::Values(
        CaptureFaultCase{"ptpip:4110:stage=1", 0x4001, {}, "the photo could not be encoded"},
        CaptureFaultCase{
            "ptpip:4110:stage=2", 0x400A, {0x00010001}, "the card could not store the photo"}),
    [](const auto &info) {
        return std::string(info.param.rule)
            .substr(std::string("ptpip:4110:").size())
            .replace(5, 1, "_");
    });

// With --ptpip-initiators 2 two initiators share the camera, and a third is
// busy; connection numbers follow no sequence.
class PtpIpServiceForTwo : public PtpIpService {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--ptpip-initiators", "2"};
        return config;
    }
};

TEST_F(PtpIpServiceForTwo, TakesTwoInitiators)
{
    simtest::SimClient first(sim.port("ptpip")), second(sim.port("ptpip")),
        third(sim.port("ptpip"));
    const uint32_t a = handshake(first);
    const uint32_t b = handshake(second);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(b, a + 1);
    ASSERT_TRUE(third.raw(initCommand()));
    EXPECT_EQ(readPacket(third).first, 5u);
}

} // namespace
