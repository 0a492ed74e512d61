// The serial-proxy and colour-control exchanges and the Wake-on-LAN packet,
// against peers on loopback ports.
#include "DeviceExchanges.h"

#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include <optional>
#include <string>

using testpeer::Connection;
using testpeer::Listener;
using testpeer::PeerThread;
using testsupport::LogCapture;

namespace {

// What a one-byte service peer saw of one exchange.
struct Seen {
    // nullopt means the peer's read failed or ran out of time.
    std::optional<std::string> command;
    std::optional<std::string> rest; // everything after the reply until the console closed
};

// ---- serial proxy ----

const QString kBeamerText = QStringLiteral(
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the net2serial command proxy is started!");
// Text and caption the dialog service must record when the proxy cannot be reached at all.
const QString kBeamerCaption = QStringLiteral("Communication Error (Beamer Control)");

// Rows include reply 0 and reply 255, showing the reply byte is returned unsigned: 255 comes back
// as 255, not as -1.
struct ProxyCase {
    int command;
    uint8_t reply;
};

// Prints the numbers, since the reply is a raw byte.
void PrintTo(const ProxyCase &c, std::ostream *os)
{
    *os << "command " << c.command << ", reply " << int(c.reply);
}

class SerialProxyTest : public ::testing::TestWithParam<ProxyCase> {
protected:
    ScriptedDialogService dialogs;
};

// The peer reads exactly one command byte, answers with one byte, then collects everything until
// the client closes; that remainder must be the single byte 254 sent after the reply.
TEST_P(SerialProxyTest, ReturnsTheReplyByteAndEndsWith254)
{
    Listener proxy;
    Seen seen;
    PeerThread peer([&] {
        Connection c = proxy.accept();
        seen.command = c.read(1);
        // A reply of 255 travels as '\xFF'; the client must read it back as 255 to match the
        // uint8_t reply.
        c.write(std::string(1, static_cast<char>(GetParam().reply)));
        seen.rest = c.readToEnd();
    });
    const int32_t result =
        SendNet2SerialCommand("127.0.0.1", proxy.port(), 1000, GetParam().command);
    // seen is written by the peer thread, so it is read only after the join.
    peer.join();
    EXPECT_EQ(result, GetParam().reply);
    EXPECT_EQ(seen.command, std::string(1, static_cast<char>(GetParam().command)));
    EXPECT_EQ(seen.rest, std::string("\xFE"));
    EXPECT_EQ(dialogs.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Replies, SerialProxyTest,
                         ::testing::Values(ProxyCase{12, 7}, ProxyCase{2, 0}, ProxyCase{0, 255},
                                           ProxyCase{203, 1}));

class SerialProxyFailureTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
};

TEST_F(SerialProxyFailureTest, SilentProxyGivesMinusOneAndStillGets254)
{
    Listener proxy;
    Seen seen;
    PeerThread peer([&] {
        Connection c = proxy.accept();
        seen.command = c.read(1);
        seen.rest = c.readToEnd(); // never answers
    });
    // The connection works but no reply arrives within 200 ms: the result is -1, 254 is still
    // sent, and no dialog appears.
    EXPECT_EQ(SendNet2SerialCommand("127.0.0.1", proxy.port(), 200, 12), -1);
    peer.join();
    EXPECT_EQ(seen.command, std::string("\x0C"));
    EXPECT_EQ(seen.rest, std::string("\xFE"));
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(SerialProxyFailureTest, NonPositiveTimeoutWaitsTheInactivityLimit)
{
    // The limit is global, so it is saved and restored for the tests that follow.
    const int saved = crNetInactivityLimit();
    crNetSetInactivityLimit(200);
    Listener proxy;
    Seen seen;
    PeerThread peer([&] {
        Connection c = proxy.accept();
        seen.command = c.read(1);
        seen.rest = c.readToEnd();
    });
    // A timeout of 0 makes the client wait the 200 ms inactivity limit set above.
    const int32_t result = SendNet2SerialCommand("127.0.0.1", proxy.port(), 0, 13);
    peer.join();
    crNetSetInactivityLimit(saved);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(seen.rest, std::string("\xFE"));
}

TEST_F(SerialProxyFailureTest, ProxyThatClosesWithoutAnswerGivesMinusOne)
{
    Listener proxy;
    PeerThread peer([&] {
        Connection c = proxy.accept();
        c.read(1);
        c.close();
    });
    // A proxy that closes after the command gives -1 and no dialog, because connecting worked.
    EXPECT_EQ(SendNet2SerialCommand("127.0.0.1", proxy.port(), 5000, 2), -1);
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(SerialProxyFailureTest, NoProxyShowsTheBoxAndGivesZeroEveryTime)
{
    const uint16_t port = testpeer::unusedPort();
    for (int command : {0, 2, 12, 254}) {
        // A failed connect gives 0, not -1, so callers can tell it apart from a missing reply.
        EXPECT_EQ(SendNet2SerialCommand("127.0.0.1", port, 200, command), 0) << command;
    }
    // One dialog per failed call: four calls, four dialogs.
    ASSERT_EQ(dialogs.count(), 4);
    for (const auto &box : dialogs.dialogs()) {
        EXPECT_EQ(box.text, kBeamerText);
        EXPECT_EQ(box.caption, kBeamerCaption);
    }
}

// ---- colour control ----

class ColorControlTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
    LogCapture log;
    // Short enough that a silent service ends a test quickly.
    int savedLimit = crNetInactivityLimit();
    void TearDown() override { crNetSetInactivityLimit(savedLimit); }

    // A service that answers every command with reply, then reads until the
    // console closes.
    std::vector<std::string> exchange(int command, const std::string &reply, Seen &seen,
                                      bool closeAfterReply = false)
    {
        Listener service;
        // The reply is written raw: a count byte, then that many CR-terminated lines, as the rows
        // show.
        PeerThread peer([&] {
            Connection c = service.accept();
            seen.command = c.read(1);
            c.write(reply);
            // Closing right after the reply makes the client see the end of the stream; seen.rest
            // stays unset then.
            if (closeAfterReply)
                c.close();
            else
                seen.rest = c.readToEnd();
        });
        return SendColorControlCommand("127.0.0.1", service.port(), command);
    }
};

struct ColorCase {
    const char *name;
    std::string reply;
    // The lines expected back, each keeping its CR.
    std::vector<std::string> lines;
};

void PrintTo(const ColorCase &c, std::ostream *os)
{
    *os << c.name;
}

class ColorControlReplyTest : public ColorControlTest,
                              public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorControlReplyTest, ReturnsTheLinesWithTheirCR)
{
    Seen seen;
    // Command 10 must arrive as the single byte 0x0A.
    EXPECT_EQ(exchange(10, GetParam().reply, seen), GetParam().lines);
    EXPECT_EQ(seen.command, std::string("\x0A"));
    EXPECT_EQ(seen.rest, std::string("\xFE"));
    EXPECT_FALSE(log.hasWarning("SendColorControlCommand"));
}

// A string is split after "\x02" because a hex escape takes every following hex digit, so "\x0212"
// would be read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Replies, ColorControlReplyTest,
    ::testing::Values(ColorCase{"TwoLines",
                                std::string("\x02"
                                            "12\r7\r"),
                                {"12\r", "7\r"}},
                      ColorCase{"NoLines", std::string("\x00", 1), {}},
                      ColorCase{"EmptyLine", std::string("\x01\r"), {"\r"}},
                      ColorCase{"HighBytes", std::string("\x01\xE9\xFF\r"), {"\xE9\xFF\r"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ColorControlTest, ServiceClosingEarlyEndsTheReadingWithTheCompleteLines)
{
    Seen seen;
    // The count says 3 but only "1\r2" arrives: the complete line is kept and the "2" without a CR
    // is dropped.
    EXPECT_EQ(exchange(13,
                       std::string("\x03"
                                   "1\r2"),
                       seen, true),
              std::vector<std::string>{"1\r"});
    EXPECT_EQ(log.countWarnings("ended after 1 of 3 lines"), 1);
}

TEST_F(ColorControlTest, ServiceClosingBeforeTheCountGivesNoLines)
{
    Seen seen;
    // Closing before the count byte gives no lines and a warning naming the address.
    EXPECT_EQ(exchange(13, std::string(), seen, true), std::vector<std::string>{});
    EXPECT_EQ(log.countWarnings("no reply of 127.0.0.1"), 1);
}

TEST_F(ColorControlTest, SilentServiceEndsTheReadingAfterTheInactivityLimit)
{
    crNetSetInactivityLimit(200);
    Seen seen;
    // The count says 2, one line arrives, and then silence; after the 200 ms limit the one
    // complete line is returned and 254 is still sent.
    EXPECT_EQ(exchange(10,
                       std::string("\x02"
                                   "5\r"),
                       seen),
              std::vector<std::string>{"5\r"});
    EXPECT_EQ(seen.rest, std::string("\xFE"));
}

// A service that sends each byte just inside the inactivity limit gets the
// limit once for its whole reply, not once per byte.
TEST_F(ColorControlTest, TricklingServiceEndsTheReadingAfterOneLimit)
{
    crNetSetInactivityLimit(300);
    Listener service;
    PeerThread peer([&] {
        Connection c = service.accept();
        c.read(1);
        // The count byte and 18 line bytes at 200 ms each take about 3.8 s; a 300 ms limit for the
        // whole reply stops after the count and roughly one more byte, so no line is complete.
        const std::string reply = std::string("\x02") + "P1 READY\rP2 READY\r";
        for (char byte : reply) {
            if (!c.write(std::string(1, byte)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        c.readToEnd();
    });
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> lines = SendColorControlCommand("127.0.0.1", service.port(), 10);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(log.countWarnings("ended after 0 of 2 lines"), 1);
}

TEST_F(ColorControlTest, NoServiceGivesErr)
{
    // Unlike the serial proxy, a missing service gives {"ERR"} and no dialog.
    EXPECT_EQ(SendColorControlCommand("127.0.0.1", testpeer::unusedPort(), 10),
              std::vector<std::string>{"ERR"});
    EXPECT_EQ(dialogs.count(), 0);
}

// ---- Wake-on-LAN ----

const QString kWakeText = QStringLiteral(
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the *WAKE ON PciE Devices* feature is activated in BIOS!");
// Text and caption recorded when the packet cannot be sent to the target.
const QString kWakeCaption = QStringLiteral("Communication Error (Sending Wake On LAN Packet)");

// Six 0xFF bytes, then the six-byte MAC sixteen times: 6 + 16 × 6 = 102 bytes.
std::string expectedPacket001B210A0B0C()
{
    std::string p(6, '\xFF');
    for (int i = 0; i < 16; ++i)
        p += std::string("\x00\x1B\x21\x0A\x0B\x0C", 6);
    return p;
}

class WakeOnLanTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
    LogCapture log;
};

TEST_F(WakeOnLanTest, SendsTheExact102BytePacketOnce)
{
    testpeer::UdpReceiver receiver;
    EXPECT_TRUE(WakeOnLan({0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}, "127.0.0.1", receiver.port()));
    const auto packet = receiver.receive();
    ASSERT_TRUE(packet.has_value());
    EXPECT_EQ(packet->size(), 102u);
    EXPECT_EQ(*packet, expectedPacket001B210A0B0C());
    // A second wait of 100 ms must find nothing, so the packet was sent only once.
    EXPECT_FALSE(receiver.receive(100).has_value()) << "sent more than once";
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(WakeOnLanTest, UsesOnlyTheFirstSixBytesOfALongerMac)
{
    testpeer::UdpReceiver receiver;
    // Bytes after the sixth are ignored.
    EXPECT_TRUE(
        WakeOnLan({0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C, 0x99, 0x98}, "127.0.0.1", receiver.port()));
    EXPECT_EQ(receiver.receive(), expectedPacket001B210A0B0C());
}

TEST_F(WakeOnLanTest, PacketLayout)
{
    const auto packet = makeWakeOnLanPacket({0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C});
    EXPECT_EQ(std::string(packet.begin(), packet.end()), expectedPacket001B210A0B0C());
    // Building a packet from fewer than six bytes throws instead of padding.
    EXPECT_THROW(makeWakeOnLanPacket({1, 2, 3, 4, 5}), std::invalid_argument);
}

TEST_F(WakeOnLanTest, UnusableTargetShowsTheBoxAndSendsNothing)
{
    // An address that cannot be parsed fails before sending; the port is never reached.
    EXPECT_FALSE(WakeOnLan({0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}, "not-an-address", 40000));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, kWakeText);
    EXPECT_EQ(dialogs.dialogs()[0].caption, kWakeCaption);
}

TEST_F(WakeOnLanTest, ShortMacSendsNothing)
{
    testpeer::UdpReceiver receiver;
    // WakeOnLan does not throw on a short MAC: it returns false, logs a warning, sends nothing and
    // shows no dialog.
    EXPECT_FALSE(WakeOnLan({0x00, 0x1B, 0x21}, "127.0.0.1", receiver.port()));
    EXPECT_FALSE(receiver.receive(100).has_value());
    EXPECT_EQ(log.countWarnings("WakeOnLan"), 1);
    EXPECT_EQ(dialogs.count(), 0);
}

} // namespace
