// The reconnecting connection against a peer on a loopback port.
#include "simple_net_connection.h"

#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using testpeer::Connection;
using testpeer::Listener;
using testpeer::u4Bytes;
using testsupport::LogCapture;

namespace {

const QString kBoxText = QStringLiteral(
    "System is not able to talk to the Pixelprocessor!\n\nPlease make sure that the network is up "
    "and the Pixelprocessing Software is started!");
const QString kBoxCaption = QStringLiteral("Communication Error");

std::string addressOf(uint16_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Gives the expected wire form of a float: its 32 raw bits are copied out with memcpy and then
// encoded by u4Bytes, so an F4 send must carry the same bytes as a U4 send of that bit pattern.
std::string floatBytes(float f)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return u4Bytes(bits);
}

// Expected wire form of a string: its byte count as a U4, then the bytes with no terminator;
// "fullwall" becomes the U4 8 followed by eight characters, and an empty string is just the U4 0.
std::string lengthPrefixed(const std::string &text)
{
    return u4Bytes(static_cast<uint32_t>(text.size())) + text;
}

// What the chunk and directory sends carry, made once.
struct Payloads {
    // Sent by send_ChunkFileNetBlock; its expected bytes come from crChunkBlockToText on this same
    // object, so the expectation follows the text form whatever it is.
    CRChunkBlock_s *block = nullptr;
    CRChunkFile_s *file = nullptr;
    // Sent by send_Directory; it holds only a.txt, and the Directory case's expected bytes depend
    // on that.
    testsupport::ScratchDir dir;

    // No destructor frees block or file; they live for the whole test run.
    Payloads()
    {
        block = crChunkBlockCreateTypeID("parameter", 2);
        const uint32_t values[2] = {12, 8};
        crChunkUintsToBlockOption(block, "line_pattern", values, 2);
        file = crChunkFileCreate();
        CRChunkBlock_s *inFile = crChunkBlockCreateTypeID("end", 2);
        const uint32_t one = 1;
        crChunkUintsToBlockOption(inFile, "done", &one, 1);
        crChunkFileAddBlock(file, inFile);
        // Three bytes of content, so the Directory case expects a size of 3 followed by "xyz".
        testsupport::writeFile(dir.path() / "a.txt", "xyz");
    }
    static Payloads &get()
    {
        // Function-local static: it is built on first use from a send or wire lambda and then
        // shared by all cases and tests, so each send and its expectation see the same objects.
        static Payloads payloads;
        return payloads;
    }
};

// One send operation with the bytes it puts on the wire and the words of its
// warnings ({} stands for the address).
struct SendCase {
    // Becomes the test-name suffix through INSTANTIATE_TEST_SUITE_P and is printed by PrintTo, so
    // it must stay a valid identifier part.
    const char *name;
    std::function<bool(simple_net_connection &)> send;
    // A function rather than a string, so Payloads is built only when a test runs and not when
    // sendCases runs during instantiation.
    std::function<std::string()> wire;
    std::string retryWarning;        // not connected, trying to reconnect
    std::string notConnectedWarning; // still not connected
    std::string writeRetryWarning;   // first write failed
    std::string writeAbortWarning;   // second write failed
};

// gtest calls this to show the parameter in failure messages; without it a struct holding
// std::function members would print as raw bytes.
void PrintTo(const SendCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string withAddress(std::string text, const std::string &address)
{
    // Searches from the start after each replacement; this ends only because the address that is
    // inserted contains no "{}".
    for (size_t pos; (pos = text.find("{}")) != std::string::npos;)
        text.replace(pos, 2, address);
    return text;
}

// Fixed vectors shared by the send and wire lambdas, so both use the same values.
const float kV2[2] = {1.5f, -2.0f};
const float kV4[4] = {0.25f, 0.5f, 0.75f, 1.0f};

std::vector<SendCase> sendCases()
{
    // Most sends warn in one pattern: a prefix and fixed phrases, with only the write-failure text
    // varying, e.g. "error writing 8 bytes to connection {}" for V2F.
    auto plain = [](const std::string &prefix, const std::string &writeText) {
        return std::array<std::string, 4>{
            prefix + ": not connected to {}, trying to reconnect...",
            prefix + ": not connected to {}",
            prefix + ": " + writeText + ", trying to reconnect.",
            prefix + ": " + writeText + ", aborting.",
        };
    };
    std::vector<SendCase> cases;
    // Unpacks the four warnings into the case in the order retry, not connected, write retry,
    // write abort.
    auto add = [&](const char *name, std::function<bool(simple_net_connection &)> send,
                   std::function<std::string()> wire, std::array<std::string, 4> w) {
        cases.push_back({name, std::move(send), std::move(wire), w[0], w[1], w[2], w[3]});
    };
    // 0x01020304 is expected as the bytes 04 03 02 01, least significant first.
    add(
        "U4", [](simple_net_connection &c) { return c.send_U4(0x01020304u); },
        [] { return std::string("\x04\x03\x02\x01", 4); },
        plain("cr_simple_net_send_U4", "error writing 4 bytes to connection {}"));
    add(
        "F4", [](simple_net_connection &c) { return c.send_F4(3.25f); },
        [] { return floatBytes(3.25f); },
        plain("cr_simple_net_send_F4", "error writing 4 bytes to connection {}"));
    add(
        "V2F", [](simple_net_connection &c) { return c.send_V2F(kV2); },
        [] { return floatBytes(kV2[0]) + floatBytes(kV2[1]); },
        plain("cr_simple_net_send_V2F", "error writing 8 bytes to connection {}"));
    add(
        "V4F", [](simple_net_connection &c) { return c.send_V4F(kV4); },
        [] {
            std::string s;
            for (float f : kV4)
                s += floatBytes(f);
            return s;
        },
        plain("cr_simple_net_send_V4F", "error writing 16 bytes to connection {}"));
    // The string send's write warnings echo the text and "result = -1", and its last warning has
    // no "aborting.", so all four are written out here instead of coming from plain.
    add(
        "Str", [](simple_net_connection &c) { return c.send_str("callf stereo_real.crs"); },
        [] { return lengthPrefixed("callf stereo_real.crs"); },
        {"cr_simple_net_send_str: not connected to {}, trying to reconnect...",
         "cr_simple_net_send_str: not connected to {}",
         "cr_simple_net_send_str: error writing string callf stereo_real.crs to connection {}, "
         "result = -1, trying to reconnect.",
         "cr_simple_net_send_str: error writing string callf stereo_real.crs to connection {}, "
         "result = -1"});
    // An empty string still sends its zero length; its warnings show two spaces where the text
    // would stand.
    add(
        "EmptyStr", [](simple_net_connection &c) { return c.send_str(""); },
        [] { return u4Bytes(0); },
        {"cr_simple_net_send_str: not connected to {}, trying to reconnect...",
         "cr_simple_net_send_str: not connected to {}",
         "cr_simple_net_send_str: error writing string  to connection {}, result = -1, trying to "
         "reconnect.",
         "cr_simple_net_send_str: error writing string  to connection {}, result = -1"});
    add(
        "ChunkFileNetBlock",
        [](simple_net_connection &c) { return c.send_ChunkFileNetBlock(Payloads::get().block); },
        [] { return lengthPrefixed(crChunkBlockToText(Payloads::get().block)); },
        plain("ChunkFileSendNetBlock", "error writing ChunkFileBlock to connection {}"));
    add(
        "ChunkFileNet",
        [](simple_net_connection &c) { return c.send_ChunkFileNet(Payloads::get().file); },
        [] { return lengthPrefixed(crChunkFileToText(Payloads::get().file)); },
        plain("ChunkFileSendNet", "error writing to connection {}"));
    // Sends the name and then the file text, each length-prefixed; its four warnings use four
    // different prefixes, so none can come from plain.
    add(
        "ChunkFile",
        [](simple_net_connection &c) {
            return c.send_ChunkFile(Payloads::get().file, "fullwall.cfg");
        },
        [] {
            return lengthPrefixed("fullwall.cfg") +
                   lengthPrefixed(crChunkFileToText(Payloads::get().file));
        },
        {"ChunkFileSend: not connected to {}, trying to reconnect...",
         "SendChunkFile: not connected to {}",
         "crSendChunkfile: error writing to connection {}, trying to reconnect.",
         "Send_ChunkFile: error writing to connection {}, aborting."});
    add(
        "Directory",
        [](simple_net_connection &c) {
            return c.send_Directory(Payloads::get().dir.str().c_str());
        },
        [] {
            // Expected stream: a U4 count of 1, the length-prefixed name, an 8-byte size of 3 with
            // the low byte first, then the three content bytes.
            return u4Bytes(1) + lengthPrefixed("a.txt") + std::string("\x03\0\0\0\0\0\0\0", 8) +
                   "xyz";
        },
        plain("send_Directory", "error writing to connection {}"));
    return cases;
}

// Warnings of this connection only (the library may add lines of its own).
std::vector<std::string> connectionWarnings(const LogCapture &log, const std::string &address)
{
    // The order of the log is kept, so the tests also check the order of the warnings.
    std::vector<std::string> out;
    for (const auto &w : log.warnings())
        if (w.find(address) != std::string::npos)
            out.push_back(w);
    return out;
}

// Waits until the connection sees bytes waiting, or notices that its peer
// closed or reset it.
void waitUntilSomethingWaits(simple_net_connection &c)
{
    // Polls every millisecond but stops after 10 seconds, so a connection that never notices the
    // peer's action lets the test go on and fail on its expectations instead of hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!c.check_for_data() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Each test gets its own dialog recorder and log capture as members, and its expectations count
// boxes and filter warnings through them.
class SendTest : public ::testing::TestWithParam<SendCase> {
protected:
    // The service ends the connection the way given; the next send reconnects
    // and the value arrives once, on the new connection.
    void expectValueOnceOnNewConnectionAfter(void (Connection::*endConnection)())
    {
        Listener peer;
        simple_net_connection conn("127.0.0.1", peer.port());
        // Connects first, so the later send meets an open socket whose peer has gone instead of
        // having no socket at all.
        ASSERT_TRUE(conn.reconnect());
        Connection first = peer.accept();
        ASSERT_TRUE(first.valid());
        (first.*endConnection)();
        // Without this wait the send could race the peer's reset or close and find the socket
        // still alive.
        waitUntilSomethingWaits(conn);
        // Drops the warnings from setup, so only those of the send are compared.
        log.clear();

        ASSERT_TRUE(GetParam().send(conn));

        Connection second = peer.accept();
        ASSERT_TRUE(second.valid());
        // Closing this end lets readToEnd on the peer side reach the end of the stream and return
        // every byte.
        conn.disconnect();
        EXPECT_EQ(second.readToEnd(), GetParam().wire());
        EXPECT_FALSE(peer.pending());
        // Exactly one warning: the first write fails and the reconnect and second write go through
        // without further warnings.
        EXPECT_EQ(connectionWarnings(log, addressOf(peer.port())),
                  std::vector<std::string>{
                      withAddress(GetParam().writeRetryWarning, addressOf(peer.port()))});
        EXPECT_EQ(dialogs.count(), 0);
    }

    ScriptedDialogService dialogs;
    LogCapture log;
};

TEST_P(SendTest, FirstSendConnectsAndPutsOneValueOnTheWire)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    // Construction alone opens nothing; the first send below has to connect by itself.
    ASSERT_FALSE(conn.is_connected());
    ASSERT_FALSE(peer.pending());

    ASSERT_TRUE(GetParam().send(conn));
    EXPECT_TRUE(conn.is_connected());

    Connection accepted = peer.accept();
    ASSERT_TRUE(accepted.valid());
    conn.disconnect();
    EXPECT_EQ(accepted.readToEnd(), GetParam().wire());
    // A connection still pending would mean the value went out twice.
    EXPECT_FALSE(peer.pending()) << "a second connection was opened";
    EXPECT_EQ(
        connectionWarnings(log, addressOf(peer.port())),
        std::vector<std::string>{withAddress(GetParam().retryWarning, addressOf(peer.port()))});
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_P(SendTest, PeerThatResetTheConnectionGetsTheValueOnceOnANewConnection)
{
    expectValueOnceOnNewConnectionAfter(&Connection::reset);
}

TEST_P(SendTest, PeerThatClosedTheConnectionGetsTheValueOnceOnANewConnection)
{
    expectValueOnceOnNewConnectionAfter(&Connection::close);
}

// Bytes the service sent that nobody read (a late reply, or a word after a
// command that has none) would be read as the reply to the command being
// sent: the send leaves that connection and puts its value, once, on a new
// one, whether the service kept its end open or closed it behind the bytes.
TEST_P(SendTest, UnreadBytesPutTheValueOnANewConnection)
{
    // Runs both variants in one test; SCOPED_TRACE labels every failure with the variant.
    for (const bool closedBehind : {false, true}) {
        SCOPED_TRACE(closedBehind ? "closed behind the bytes" : "kept open");
        Listener peer;
        const std::string address = addressOf(peer.port());
        simple_net_connection conn("127.0.0.1", peer.port());
        ASSERT_TRUE(conn.reconnect());
        Connection stray = peer.accept();
        // One word the client never reads; this is the "unread data" the send must notice.
        ASSERT_TRUE(stray.writeU4(1));
        if (closedBehind)
            stray.close();
        waitUntilSomethingWaits(conn);
        log.clear();

        ASSERT_TRUE(GetParam().send(conn));

        Connection fresh = peer.accept();
        ASSERT_TRUE(fresh.valid());
        conn.disconnect();
        EXPECT_EQ(fresh.readToEnd(), GetParam().wire());
        if (!closedBehind) {
            EXPECT_EQ(stray.readToEnd(), std::string()) << "the old connection got something";
        }
        EXPECT_FALSE(peer.pending());
        // The warning reuses the prefix of the case's write-retry warning, everything before the
        // first ": ", e.g. "crSendChunkfile" for ChunkFile or "cr_simple_net_send_U4" for U4.
        const std::string &retry = GetParam().writeRetryWarning;
        EXPECT_EQ(connectionWarnings(log, address),
                  std::vector<std::string>{retry.substr(0, retry.find(": ")) +
                                           ": unread data waiting on connection " + address +
                                           ", connection out of step, trying to reconnect."});
        EXPECT_EQ(dialogs.count(), 0);
    }
}

// A command's later parts travel only on the connection that carried its
// first part. When the service has reset or closed that connection after the
// code, or has sent something meanwhile, the part goes nowhere: the command
// has failed, its further parts are not sent either, and no box is shown for
// it. The next command starts on a new connection.
TEST_P(SendTest, APartAfterTheFirstIsNeverSentOnAnotherConnection)
{
    // Three ways the service can end the first part's connection; each loop pass uses a fresh
    // listener and connection.
    const std::pair<const char *, std::function<void(Connection &)>> endings[] = {
        {"reset", [](Connection &c) { c.reset(); }},
        {"closed", [](Connection &c) { c.close(); }},
        {"sent a word", [](Connection &c) { c.writeU4(1); }},
    };
    for (const auto &[label, end] : endings) {
        SCOPED_TRACE(label);
        Listener peer;
        simple_net_connection conn("127.0.0.1", peer.port());
        // Between begin_command and end_command, later sends are bound to the connection that the
        // first part used.
        conn.begin_command();
        // The first part connects by itself and carries 28, which the service reads below.
        ASSERT_TRUE(conn.send_U4(28));
        Connection first = peer.accept();
        ASSERT_EQ(first.readU4(), 28u);
        end(first);
        waitUntilSomethingWaits(conn);
        log.clear();

        // The case's send is now a later part of the command and must fail instead of
        // reconnecting.
        EXPECT_FALSE(GetParam().send(conn));
        EXPECT_FALSE(conn.send_U4(7)) << "a further part went out";
        EXPECT_FALSE(conn.is_connected());
        EXPECT_FALSE(peer.pending(200)) << "a part went out on a new connection";
        EXPECT_TRUE(log.hasWarning("command abandoned"));
        EXPECT_EQ(dialogs.count(), 0);
        // Ends the failed command, so the next begin_command starts on its own.
        conn.end_command();

        conn.begin_command();
        // The next command's first part opens a new connection, and only 41 arrives on it.
        ASSERT_TRUE(conn.send_U4(41));
        conn.end_command();
        Connection next = peer.accept();
        ASSERT_TRUE(next.valid());
        conn.disconnect();
        EXPECT_EQ(next.readToEnd(), u4Bytes(41));
    }
}

TEST_P(SendTest, ServiceDownOnANeverConnectedObject)
{
    // No listener is on this port, so every connection attempt fails.
    const uint16_t port = testpeer::unusedPort();
    const std::string address = addressOf(port);
    simple_net_connection conn("127.0.0.1", port);

    // The send tries to reconnect, fails, shows one box and logs three warnings in order:
    // retrying, the connect failure, still not connected.
    EXPECT_FALSE(GetParam().send(conn));

    EXPECT_FALSE(conn.is_connected());
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, kBoxText);
    EXPECT_EQ(dialogs.dialogs()[0].caption, kBoxCaption);
    EXPECT_EQ(
        connectionWarnings(log, address),
        (std::vector<std::string>{
            withAddress(GetParam().retryWarning, address),
            "Error: Establishing connection to pixelprocession software at " + address + " failed!",
            withAddress(GetParam().notConnectedWarning, address),
        }));
}

TEST_P(SendTest, SocketDiedAndServiceDownGivesUpAfterTheSecondWrite)
{
    // Held in a unique_ptr so it can be destroyed in the middle of the test, stopping the
    // listening while the accepted socket stays open.
    auto peer = std::make_unique<Listener>();
    const uint16_t port = peer->port();
    const std::string address = addressOf(port);
    simple_net_connection conn("127.0.0.1", port);
    ASSERT_TRUE(conn.reconnect());
    Connection accepted = peer->accept();
    ASSERT_TRUE(accepted.valid());
    peer.reset(); // the service stops listening
    // Resetting the accepted side kills the client's socket; with no listener, both the write and
    // its reconnect then fail.
    accepted.reset();
    waitUntilSomethingWaits(conn);
    log.clear();

    // The expected sequence is the write-retry warning, the connect failure, then the abort
    // warning, with one box shown.
    EXPECT_FALSE(GetParam().send(conn));

    EXPECT_FALSE(conn.is_connected());
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].caption, kBoxCaption);
    EXPECT_EQ(
        connectionWarnings(log, address),
        (std::vector<std::string>{
            withAddress(GetParam().writeRetryWarning, address),
            "Error: Establishing connection to pixelprocession software at " + address + " failed!",
            withAddress(GetParam().writeAbortWarning, address),
        }));
}

// The name lambda gives test names such as
// AllSends/SendTest.FirstSendConnectsAndPutsOneValueOnTheWire/U4.
INSTANTIATE_TEST_SUITE_P(AllSends, SendTest, ::testing::ValuesIn(sendCases()),
                         [](const auto &info) { return std::string(info.param.name); });

class ConnectionTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
    LogCapture log;
};

TEST_F(ConnectionTest, ConstructorDoesNotConnect)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    EXPECT_FALSE(conn.is_connected());
    // Before any connect the socket field holds CR_INVALID_SOCKET, and the port is kept as its
    // decimal string.
    EXPECT_EQ(conn.socket, CR_INVALID_SOCKET);
    EXPECT_EQ(conn.ipString, "127.0.0.1");
    EXPECT_EQ(conn.portString, std::to_string(peer.port()));
    ASSERT_NE(conn.op, nullptr);
    EXPECT_EQ(conn.op->word0, 0u);
    EXPECT_EQ(conn.op->socket, CR_INVALID_SOCKET);
    EXPECT_FALSE(peer.pending());
}

TEST_F(ConnectionTest, ConnectedRecordHoldsTheSocket)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    // The argument true is the silent form, as in the ReconnectCase with no box.
    ASSERT_TRUE(conn.reconnect(true));
    EXPECT_NE(conn.socket, CR_INVALID_SOCKET);
    EXPECT_EQ(conn.op->word0, 0u);
    EXPECT_EQ(conn.op->socket, conn.socket);
    EXPECT_TRUE(conn.disconnect());
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(conn.op->socket, CR_INVALID_SOCKET);
}

struct ReconnectCase {
    // Whether reconnect runs silently, and the number of boxes that must follow: 0 when silent, 1
    // otherwise.
    bool silent;
    int boxes;
};

void PrintTo(const ReconnectCase &c, std::ostream *os)
{
    *os << (c.silent ? "silent" : "with box");
}

// Inherits ConnectionTest's dialog and log members while taking a ReconnectCase as its parameter.
class ReconnectTest : public ConnectionTest, public ::testing::WithParamInterface<ReconnectCase> {};

TEST_P(ReconnectTest, ServiceDownWarnsAndShowsTheBoxUnlessSilent)
{
    const uint16_t port = testpeer::unusedPort();
    simple_net_connection conn("127.0.0.1", port);
    // Both modes log the same connect-failure warning; silent only suppresses the box.
    EXPECT_FALSE(conn.reconnect(GetParam().silent));
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(connectionWarnings(log, addressOf(port)),
              std::vector<std::string>{"Error: Establishing connection to pixelprocession "
                                       "software at " +
                                       addressOf(port) + " failed!"});
    ASSERT_EQ(dialogs.count(), GetParam().boxes);
    if (GetParam().boxes) {
        EXPECT_EQ(dialogs.dialogs()[0].text, kBoxText);
        EXPECT_EQ(dialogs.dialogs()[0].caption, kBoxCaption);
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, ReconnectTest,
                         ::testing::Values(ReconnectCase{true, 0}, ReconnectCase{false, 1}));

TEST_F(ConnectionTest, ReconnectReplacesAnOpenConnection)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    ASSERT_TRUE(conn.reconnect());
    Connection first = peer.accept();
    // A reconnect while connected replaces the connection; the empty readToEnd below shows the
    // first one was ended.
    ASSERT_TRUE(conn.reconnect());
    Connection second = peer.accept();
    ASSERT_TRUE(second.valid());
    EXPECT_EQ(first.readToEnd(), std::string()) << "the old connection was not closed";
    // Later sends use only the newer connection.
    ASSERT_TRUE(conn.send_U4(5));
    EXPECT_EQ(second.readU4(), 5u);
}

// A service that takes no more data: the value is cut off on the old
// connection and again on the fresh one. The send gives up and closes the
// fresh connection as well; what it carries is out of step.
TEST_F(ConnectionTest, ASendThatFailsAgainOnTheFreshConnectionClosesIt)
{
    // Saved here and restored right after the send, so later tests run with the limit they had
    // before.
    const int previousLimit = crNetInactivityLimit();
    crNetSetInactivityLimit(300);
    testsupport::ScratchDir folder;
    // More than the two sides' buffers hold (sparse, so it costs no disk).
    {
        // Writes one byte; resize_file then extends the file to 64u << 20, i.e. 67108864 bytes.
        std::ofstream(folder.path() / "big.bin").put('x');
    }
    std::filesystem::resize_file(folder.path() / "big.bin", 64u << 20);
    Listener peer; // accepts in the system, never reads
    const std::string address = addressOf(peer.port());
    simple_net_connection conn("127.0.0.1", peer.port());
    ASSERT_TRUE(conn.reconnect());
    log.clear();

    // Fails twice: one write-retry warning, then the abort warning, with no connect-failure
    // warning because the second connect succeeds.
    EXPECT_FALSE(conn.send_Directory(folder.str().c_str()));
    crNetSetInactivityLimit(previousLimit);

    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(
        connectionWarnings(log, address),
        (std::vector<std::string>{
            "send_Directory: error writing to connection " + address + ", trying to reconnect.",
            "send_Directory: error writing to connection " + address + ", aborting.",
        }));
    // Taking the original connection first leaves the fresh one for the second accept.
    Connection first = peer.accept();
    Connection fresh = peer.accept();
    ASSERT_TRUE(fresh.valid());
    EXPECT_TRUE(fresh.readToEnd().has_value()) << "the fresh connection was left open";
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(ConnectionTest, SendStrRefusesNoText)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    // A null text is refused before any connect: the listener sees nothing and exactly one warning
    // names the string send.
    EXPECT_FALSE(conn.send_str(nullptr));
    EXPECT_FALSE(peer.pending());
    EXPECT_EQ(log.countWarnings("cr_simple_net_send_str"), 1);
}

TEST_F(ConnectionTest, ReplyIsReadOnTheConnectionThatCarriedTheCommand)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    // The first send connects by itself; the reply has to be read on that same socket.
    ASSERT_TRUE(conn.send_U4(60));
    Connection service = peer.accept();
    ASSERT_EQ(service.readU4(), 60u);
    // 65537 needs more than 16 bits, so a reader that kept only the low two bytes would return 1
    // and fail here.
    ASSERT_TRUE(service.writeU4(65537));
    ASSERT_TRUE(service.write(lengthPrefixed("fullwall")));
    EXPECT_EQ(conn.read_U4(), 65537u);
    char *text = nullptr;
    // read_str returns nonzero on success and hands back a buffer that the caller releases with
    // crFree.
    EXPECT_NE(conn.read_str(&text), 0u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "fullwall");
    crFree(text);
}

TEST_F(ConnectionTest, CheckForDataSeesWaitingBytesWithoutBlocking)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    ASSERT_TRUE(conn.reconnect());
    Connection service = peer.accept();
    // With nothing waiting, check_for_data returns false at once.
    EXPECT_FALSE(conn.check_for_data());
    ASSERT_TRUE(service.writeU4(1));
    // The word may not have arrived yet, so this polls for up to 10 seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!conn.check_for_data() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(conn.check_for_data());
    // check_for_data only looks: the word is still there for read_U4.
    EXPECT_EQ(conn.read_U4(), 1u);
}

struct ReadCase {
    const char *name;
    // True when the read gave its empty result: 0, a null text, a null file or false.
    std::function<bool(simple_net_connection &)> readGivesNothing;
    std::string warning;
};

void PrintTo(const ReadCase &c, std::ostream *os)
{
    *os << c.name;
}

class NotConnectedReadTest : public ConnectionTest,
                             public ::testing::WithParamInterface<ReadCase> {};

TEST_P(NotConnectedReadTest, WarnsReturnsNothingAndDoesNotConnect)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());
    // A read on an unconnected object must not connect; it logs "<prefix>: not connected to
    // <address>" and shows no box.
    EXPECT_TRUE(GetParam().readGivesNothing(conn));
    EXPECT_FALSE(conn.is_connected());
    EXPECT_FALSE(peer.pending()) << "a read tried to connect";
    EXPECT_EQ(connectionWarnings(log, addressOf(peer.port())),
              std::vector<std::string>{GetParam().warning + ": not connected to " +
                                       addressOf(peer.port())});
    EXPECT_EQ(dialogs.count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllReads, NotConnectedReadTest,
    ::testing::Values(
        ReadCase{"U4", [](simple_net_connection &c) { return c.read_U4() == 0; },
                 "cr_simple_net_read_U4"},
        ReadCase{"Str",
                 [](simple_net_connection &c) {
                     char *text = nullptr;
                     return c.read_str(&text) == 0 && text == nullptr;
                 },
                 "cr_simple_net_read_str"},
        ReadCase{"ChunkFileNet",
                 [](simple_net_connection &c) { return c.read_ChunkFileNet() == nullptr; },
                 "read_ChunkFileNet"},
        ReadCase{"Directory", [](simple_net_connection &c) { return !c.receive_Directory("."); },
                 "receive_Directory"},
        ReadCase{"CheckForData", [](simple_net_connection &c) { return !c.check_for_data(); },
                 "check_for_data"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, CheckConnectionProbesWithoutTouchingTheConnection)
{
    Listener peer;
    simple_net_connection conn("127.0.0.1", peer.port());

    // Without a connection of its own, check_connection opens a separate probe and closes it,
    // leaving the object unconnected.
    EXPECT_TRUE(conn.check_connection(1));
    EXPECT_FALSE(conn.is_connected());
    Connection probe = peer.accept();
    ASSERT_TRUE(probe.valid());
    EXPECT_EQ(probe.readToEnd(), std::string()) << "the probe was not closed";

    ASSERT_TRUE(conn.reconnect());
    Connection own = peer.accept();
    // Compared after the probe: a check made while connected leaves the object's own socket in
    // place and usable.
    const uint32_t socketBefore = conn.socket;
    EXPECT_TRUE(conn.check_connection(1));
    EXPECT_TRUE(conn.is_connected());
    EXPECT_EQ(conn.socket, socketBefore);
    ASSERT_TRUE(conn.send_U4(9));
    EXPECT_EQ(own.readU4(), 9u);
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(ConnectionTest, CheckConnectionToAServiceThatIsDownIsFalse)
{
    simple_net_connection conn("127.0.0.1", testpeer::unusedPort());
    EXPECT_FALSE(conn.check_connection(1));
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(ConnectionTest, CheckConnectionGivesUpOnAnUnansweredConnectAfterItsLimit)
{
    // The handshake is never answered: only the probe's own limit ends it
    // (the system would keep trying for minutes).
    testsupport::UnansweredPort unanswered;
    // The test needs a port whose listen queue is full, so connect attempts there get no answer.
    ASSERT_TRUE(unanswered.ready()) << "could not fill the listen queue";
    simple_net_connection conn("127.0.0.1", unanswered.port());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(conn.check_connection(1));
    const auto took = std::chrono::steady_clock::now() - start;
    // It waited for its limit (a refused port answers at once) ...
    EXPECT_GE(took, std::chrono::milliseconds(900));
    // ... and not for the system's attempts (a bound that only catches that).
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_FALSE(conn.is_connected());
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(ConnectionTest, DisconnectOfANeverOpenedConnectionIsTrue)
{
    simple_net_connection conn("127.0.0.1", testpeer::unusedPort());
    // Disconnecting when nothing was ever opened still reports success.
    EXPECT_TRUE(conn.disconnect());
    EXPECT_FALSE(conn.is_connected());
}

TEST_F(ConnectionTest, DestructorClosesTheConnection)
{
    Listener peer;
    auto conn = std::make_unique<simple_net_connection>("127.0.0.1", peer.port());
    ASSERT_TRUE(conn->reconnect());
    Connection service = peer.accept();
    // Destroying the object closes its socket; the service then reads the end of the stream with
    // no bytes.
    conn.reset();
    EXPECT_EQ(service.readToEnd(), std::string());
}

} // namespace
