// The simulator's PTP/IP camera on the wire, where no PTP initiator of the
// tests goes: the handshake's refusals, operations outside a session,
// unknown operations, and malformed packets, after which the camera still
// serves the next initiator.
#include "SimClient.h"

#include <gtest/gtest.h>

#include <string>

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

std::string operation(uint16_t code, uint32_t transaction, uint32_t param)
{
    return packet(6, le32(1) + std::string{char(code), char(code >> 8)} + le32(transaction) +
                         le32(param));
}

uint16_t responseCode(const std::pair<uint32_t, std::string> &p)
{
    return p.first == 7 && p.second.size() >= 2
               ? uint16_t(uint8_t(p.second[0]) | uint8_t(p.second[1]) << 8)
               : 0;
}

class PtpIpService : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sim.start()) << sim.lastError(); }

    // A command channel through the handshake; its connection number.
    uint32_t handshake(simtest::SimClient &client)
    {
        EXPECT_TRUE(client.raw(initCommand()));
        auto ack = readPacket(client);
        EXPECT_EQ(ack.first, 2u);
        return ack.second.size() >= 4 ? at32(ack.second, 0) : 0;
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

} // namespace
