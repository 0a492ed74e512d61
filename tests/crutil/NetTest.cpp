// Simple-net wire encoding over real loopback connections, checked against
// bytes built by hand, and the defensive receive side against hostile peers.
#include <crutil/crutil.h>
#include <crutil/crutil_testing.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::ScratchDir;
using testsupport::writeFile;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Generous bound that only catches a hang.
constexpr auto kHang = 20s;

// Bytes in wire order, built by hand.
struct Bytes {
    // Holds the wire image built so far; each builder appends to it and returns *this so calls
    // chain, and the finished bytes are read from here.
    std::string data;
    // Writes the least significant byte first, so 0x01020304 becomes 04 03 02 01, the same bytes
    // the U4 write case expects.
    Bytes &u4(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    // Writes the same byte order as u4 over eight bytes; the file transfer formats use it for body
    // lengths.
    Bytes &u8(uint64_t v)
    {
        for (int i = 0; i < 8; ++i)
            data += static_cast<char>((v >> (8 * i)) & 0xff);
        return *this;
    }
    // Takes the float's bit pattern through memcpy, with no numeric conversion, and writes it as
    // u4 does. For example, 1.0f has bits 0x3f800000 and becomes 00 00 80 3f, and -0.0f keeps its
    // sign bit as 00 00 00 80.
    Bytes &f4(float f)
    {
        uint32_t v;
        std::memcpy(&v, &f, 4);
        return u4(v);
    }
    // Writes a four-byte length and then the bytes, with no terminator. "hello" becomes 05 00 00
    // 00 followed by hello, nine bytes in all. The length counts bytes, so the two-byte UTF-8
    // letter plus x announces 3.
    Bytes &str(const std::string &s)
    {
        u4(static_cast<uint32_t>(s.size()));
        data += s;
        return *this;
    }
    // Appends the bytes with no length prefix, for file bodies after their u8 length and for bytes
    // that follow a value.
    Bytes &raw(const std::string &s)
    {
        data += s;
        return *this;
    }
};

// Loops because one send may take only part of the buffer. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a signal.
void sendRaw(int fd, const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        // A failing ASSERT in a void helper returns only from this helper, so the calling test
        // goes on and reports the mismatch later.
        ASSERT_GT(n, 0) << std::strerror(errno);
        done += static_cast<size_t>(n);
    }
}

// Up to n bytes; fewer when the peer closes or nothing comes for a while.
std::string recvRaw(int fd, size_t n)
{
    std::string out;
    char buf[65536];
    // Each poll waits up to 10 s. A timeout, an error or an end of stream stops the loop with what
    // has come, so a short stream shows up as a mismatch and not as a hang.
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0)
            break;
        // Asks for no more than is still missing, so bytes beyond n stay in the socket for later
        // reads.
        const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
        if (got <= 0)
            break;
        out.append(buf, static_cast<size_t>(got));
    }
    return out;
}

// Renders at most the first 200 bytes as two lowercase hex digits and a space each, to keep
// failure messages short.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s.substr(0, 200)) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Sorts the names so that comparisons do not depend on the order in which the directory lists
// them; only the last path component is kept.
std::vector<std::string> entries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Gives the same bytes for the same seed, so a test can build its data again; each byte is the low
// eight bits of one mt19937 output.
std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(rng());
    return s;
}

// Port 0 lets the system pick a free port, which is read back through getsockname and stored in
// port; returns the listening descriptor.
int listenOnLoopback(int backlog, uint16_t &port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    // Any failure of socket, bind or listen gives -1.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0)
        return -1;
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// A loopback connection: the library's end in op, the hand-driven end in peer.
class NetTest : public ::testing::Test {
protected:
    // Connects before accepting. On loopback the connection completes into the listen queue, so
    // accept4 afterwards returns it on the same thread and no helper thread is needed.
    void SetUp() override
    {
        // The library has to be set up with this call, which must return 0, before any connection
        // is made.
        ASSERT_EQ(crNetInit(nullptr, nullptr), 0);
        uint16_t port = 0;
        listener_ = listenOnLoopback(8, port);
        ASSERT_GE(listener_, 0);
        client_ = cr_simple_net_connect_to("127.0.0.1", std::to_string(port).c_str());
        ASSERT_NE(client_, CR_INVALID_SOCKET);
        peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(peer_, 0);
        // op_ drives the library's end. word0 is cleared and the socket is set only after init has
        // filled the record.
        cr_simple_net_op_init(&op_);
        op_.word0 = 0;
        op_.socket = client_;
        // The peer's end driven by the library too, for round trips.
        cr_simple_net_op_init(&peerOp_);
        peerOp_.word0 = 0;
        // The raw descriptor is stored in the library's uint32_t socket field so that round trips
        // can use library calls on both ends.
        peerOp_.socket = static_cast<uint32_t>(peer_);
    }

    // Puts back 30000 ms of inactivity and 5000 ms for connecting. These setters take no
    // connection, so a value one test sets would otherwise stay for the tests after it.
    void TearDown() override
    {
        crNetSetInactivityLimit(30000);
        crNetSetConnectLimit(5000);
        // peer_ is -1 after closePeer and client_ is CR_INVALID_SOCKET after the write cases close
        // it early; both are checked or tolerated here.
        if (peer_ >= 0)
            ::close(peer_);
        cr_simple_net_close(client_);
        if (listener_ >= 0)
            ::close(listener_);
    }

    // Setting -1 keeps TearDown from closing the same number again, which could close a descriptor
    // that was reused in the meantime.
    void closePeer()
    {
        ::close(peer_);
        peer_ = -1;
    }

    // Runs a receive with a bound that only catches hangs; a hang fails the
    // test and shuts the connection down so that the call returns.
    template <class F> auto bounded(F f) -> decltype(f())
    {
        // Runs the call on a thread of its own. If it is not done within kHang, shutting the
        // library's socket makes a blocked receive there return, and get() then waits for the call
        // to end.
        auto result = std::async(std::launch::async, f);
        if (result.wait_for(kHang) != std::future_status::ready) {
            ADD_FAILURE() << "receive did not end";
            ::shutdown(static_cast<int>(client_), SHUT_RDWR);
        }
        // Returns the call's own value whether or not the bound was hit.
        return result.get();
    }

    // Stays open for the whole test; SetUp's accept4 takes the connection from it.
    int listener_ = -1;
    // The library's socket, closed through cr_simple_net_close in TearDown.
    uint32_t client_ = CR_INVALID_SOCKET;
    // The raw accepted descriptor that the tests write to and read from by hand.
    int peer_ = -1;
    cr_simple_net_op_t op_{};
    cr_simple_net_op_t peerOp_{};
};

// --- values ----------------------------------------------------------------

struct WriteCase {
    // Used as the test name suffix.
    const char *name;
    // Returns the library's result for one write on the given record.
    std::function<int(cr_simple_net_op_t *)> write;
    // The result the write must return, which is the number of bytes it put on the wire.
    int result;
    // The exact wire image expected at the peer.
    std::string bytes;
};

// Combines the connection fixture with one write case as its parameter.
class NetWrite : public NetTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(NetWrite, PutsExactlyTheseBytesOnTheWire)
{
    const WriteCase &c = GetParam();
    // For example, the write of "hello" returns 9: four length bytes and five text bytes.
    EXPECT_EQ(c.write(&op_), c.result);
    EXPECT_EQ(op_.error, 0);
    // Closing the library's end gives the peer an end of stream, so recvRaw returns as soon as
    // everything has come instead of waiting out its poll.
    cr_simple_net_close(client_); // the peer then reads up to the end
    client_ = CR_INVALID_SOCKET;
    // Asks for 16 bytes more than expected, so any extra bytes the write put on the wire show up
    // in the comparison.
    const std::string got = recvRaw(peer_, c.bytes.size() + 16);
    EXPECT_EQ(got, c.bytes) << "got " << hex(got) << "\nwanted " << hex(c.bytes);
}

// Kept at namespace scope so that the capture-less lambdas below can use them.
const float kV2[2] = {1.5f, -2.0f};
// -0.0f differs from 0.0f only in its sign bit, so the V4f case checks that bits are sent
// unchanged.
const float kV4[4] = {0.0f, -0.0f, 3.25f, 1e-3f};

INSTANTIATE_TEST_SUITE_P(
    Values, NetWrite,
    ::testing::Values(
        WriteCase{"U4", [](auto *op) { return cr_simple_net_write_U4(op, 0x01020304u); }, 4,
                  std::string("\x04\x03\x02\x01", 4)},
        WriteCase{"U4Max", [](auto *op) { return cr_simple_net_write_U4(op, 0xFFFFFFFFu); }, 4,
                  std::string("\xff\xff\xff\xff", 4)},
        WriteCase{"F4", [](auto *op) { return cr_simple_net_write_F4(op, 1.0f); }, 4,
                  std::string("\x00\x00\x80\x3f", 4)},
        WriteCase{"F4Negative", [](auto *op) { return cr_simple_net_write_F4(op, -2.5f); }, 4,
                  Bytes().f4(-2.5f).data},
        WriteCase{"V2f", [](auto *op) { return cr_simple_net_write_V2f(op, kV2); }, 8,
                  Bytes().f4(1.5f).f4(-2.0f).data},
        WriteCase{"V4f", [](auto *op) { return cr_simple_net_write_V4f(op, kV4); }, 16,
                  Bytes().f4(0.0f).f4(-0.0f).f4(3.25f).f4(1e-3f).data},
        WriteCase{"Str", [](auto *op) { return cr_simple_net_write_str(op, "hello"); }, 9,
                  std::string("\x05\x00\x00\x00hello", 9)},
        WriteCase{"EmptyStr", [](auto *op) { return cr_simple_net_write_str(op, ""); }, 4,
                  std::string(4, '\0')},
        WriteCase{"NullStrIsEmpty", [](auto *op) { return cr_simple_net_write_str(op, nullptr); },
                  4, std::string(4, '\0')},
        WriteCase{"Utf8Str", [](auto *op) { return cr_simple_net_write_str(op, "\xc3\xa4x"); }, 7,
                  Bytes().str("\xc3\xa4x").data}),
    [](const auto &info) { return std::string(info.param.name); });

// The sender puts 48 bytes on the wire: 4 for the U4, 4 for the F4, 8 for two floats, 16 for four
// floats, 12 for "a string" and 4 for the empty string. The reads below consume them in the same
// order.
TEST_F(NetTest, ReadsEveryValueKindFromHandBuiltBytes)
{
    sendRaw(peer_, Bytes()
                       .u4(0xA1B2C3D4u)
                       .f4(-0.75f)
                       .f4(1.0f)
                       .f4(2.0f)
                       .f4(3.0f)
                       .f4(4.0f)
                       .f4(5.0f)
                       .f4(6.0f)
                       .str("a string")
                       .str("")
                       .data);
    EXPECT_EQ(cr_simple_net_read_U4(&op_), 0xA1B2C3D4u);
    EXPECT_EQ(cr_simple_net_read_F4(&op_), -0.75f);
    float v2[2] = {};
    // V2f and V4f report success as nonzero; they take 1,2 and then 3 to 6 in wire order.
    EXPECT_NE(cr_simple_net_read_V2f(&op_, v2), 0);
    EXPECT_EQ(v2[0], 1.0f);
    EXPECT_EQ(v2[1], 2.0f);
    float v4[4] = {};
    EXPECT_NE(cr_simple_net_read_V4f(&op_, v4), 0);
    EXPECT_EQ(v4[0], 3.0f);
    EXPECT_EQ(v4[3], 6.0f);
    char *text = nullptr;
    // read_str allocates the text, which the test releases with crFree; an announced length of 0
    // still gives a non-null empty string.
    ASSERT_NE(cr_simple_net_read_str(&op_, &text), 0);
    EXPECT_STREQ(text, "a string");
    crFree(text);
    ASSERT_NE(cr_simple_net_read_str(&op_, &text), 0);
    EXPECT_STREQ(text, "");
    crFree(text);
    EXPECT_EQ(op_.error, 0);
    // Zero here shows that every read took exactly its announced bytes and no more.
    EXPECT_EQ(cr_simple_net_check_for_data(client_), 0); // nothing left over
}

TEST_F(NetTest, ValuesSplitAcrossSegmentsAreJoined)
{
    // Each byte goes in a send of its own with 2 ms between them, so the reads see many partial
    // arrivals and must keep collecting until each value is complete.
    auto writer = std::thread([this] {
        const std::string bytes = Bytes().u4(77).str("split").data;
        for (char c : bytes) {
            sendRaw(peer_, std::string(1, c));
            std::this_thread::sleep_for(2ms);
        }
    });
    EXPECT_EQ(cr_simple_net_read_U4(&op_), 77u);
    char *text = nullptr;
    EXPECT_NE(cr_simple_net_read_str(&op_, &text), 0);
    EXPECT_STREQ(text, "split");
    crFree(text);
    // Joined only after the reads, because the writer needs the reader to be running.
    writer.join();
}

TEST_F(NetTest, LargeStringRoundTrip)
{
    // 16 << 20 is 16777216 bytes; one byte more is refused in the NetOverLong String case.
    const std::string big(16u << 20, 'z'); // exactly the limit
    // The write runs on its own thread because 16 MiB is more than the socket buffers hold, so it
    // can only finish while the read below takes the bytes.
    auto writer = std::async(std::launch::async,
                             [&] { return cr_simple_net_write_str(&peerOp_, big.c_str()); });
    char *text = nullptr;
    ASSERT_NE(bounded([&] { return cr_simple_net_read_str(&op_, &text); }), 0);
    // The write returns the text length plus its 4-byte length prefix, 16777220.
    EXPECT_EQ(writer.get(), static_cast<int>(big.size()) + 4);
    EXPECT_EQ(std::strlen(text), big.size());
    crFree(text);
}

TEST_F(NetTest, ReadFromClosedPeerFailsAndMarksTheRecord)
{
    // Only two of the four bytes come before the close, so the read cannot complete.
    sendRaw(peer_, std::string("\x01\x02", 2)); // half a U4
    closePeer();
    // A failed read returns 0 and sets the record's error.
    EXPECT_EQ(cr_simple_net_read_U4(&op_), 0u);
    EXPECT_NE(op_.error, 0);
    // A non-null value that is never dereferenced, so the test can see that the failed read sets
    // the output to nullptr.
    char *text = reinterpret_cast<char *>(1);
    EXPECT_EQ(cr_simple_net_read_str(&op_, &text), 0);
    EXPECT_EQ(text, nullptr);
}

TEST_F(NetTest, WriteToClosedPeerFailsWithoutKillingTheProcess)
{
    closePeer();
    int result = 0;
    // The first writes may still be buffered; the reset arrives soon after.
    for (int i = 0; i < 200 && result >= 0; ++i) {
        result = cr_simple_net_write_str(&op_, "into the void");
        if (result >= 0)
            std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(op_.error, 0);
}

TEST_F(NetTest, OperationsOnNoConnectionFail)
{
    // A record that was only initialised has CR_INVALID_SOCKET as its socket.
    cr_simple_net_op_t none;
    cr_simple_net_op_init(&none);
    EXPECT_EQ(none.socket, CR_INVALID_SOCKET);
    // A write without a connection returns -1 and a read returns 0; either one sets the error.
    EXPECT_EQ(cr_simple_net_write_U4(&none, 1), -1);
    EXPECT_EQ(cr_simple_net_read_U4(&none), 0u);
    EXPECT_NE(none.error, 0);
    EXPECT_LE(cr_simple_net_check_for_data(CR_INVALID_SOCKET), 0);
}

TEST_F(NetTest, CheckForDataNeverBlocks)
{
    // With nothing pending the call returns 0 at once instead of waiting for data.
    EXPECT_EQ(cr_simple_net_check_for_data(client_), 0);
    sendRaw(peer_, Bytes().u4(5).data);
    // Arrival on loopback is not instant, so the check is repeated up to 1000 times at 5 ms, about
    // 5 s, which is well inside kHang.
    ASSERT_TRUE(bounded([&] {
        for (int i = 0; i < 1000; ++i) {
            if (cr_simple_net_check_for_data(client_) > 0)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }));
    // Reading the value empties the socket, and the check returns 0 again.
    EXPECT_EQ(cr_simple_net_read_U4(&op_), 5u);
    EXPECT_EQ(cr_simple_net_check_for_data(client_), 0);
    closePeer();
    ASSERT_TRUE(bounded([&] {
        for (int i = 0; i < 1000; ++i) {
            if (cr_simple_net_check_for_data(client_) > 0)
                return true; // the close is news too
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }));
}

TEST_F(NetTest, ConnectionsSetNoDelay)
{
    int value = 0;
    socklen_t len = sizeof value;
    // Reads TCP_NODELAY straight from the socket the library connected.
    ASSERT_EQ(::getsockopt(static_cast<int>(client_), IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    EXPECT_NE(value, 0);
}

// --- chunk blocks and files ------------------------------------------------

TEST_F(NetTest, ChunkBlockGoesAsLengthAndText)
{
    // A block of type "pattern" with ID 2 and two options. The expected text puts the header in
    // brackets and writes each option as a name, a type letter (u for unsigned values, s for a
    // quoted string) and the values.
    CRChunkBlock_s *b = crChunkBlockCreateTypeID("pattern", 2);
    const uint32_t v[] = {1, 2, 3};
    crChunkUintsToBlockOption(b, "lines", v, 3);
    crChunkStringToBlockOption(b, "name", "grid");
    const std::string text = "[pattern 2]\nlines = u 1 2 3\nname = s \"grid\"\n";
    // The block goes as one length-prefixed text, with no terminating NUL.
    EXPECT_GE(crChunkFileSendNetBlock(&op_, b), 0);
    crChunkBlockFree(b);
    // Asks for exactly the length prefix plus the text, which must match byte for byte.
    EXPECT_EQ(recvRaw(peer_, text.size() + 4), Bytes().str(text).data);
}

TEST_F(NetTest, ChunkBlockFromHandBuiltBytes)
{
    // The text uses CRLF line ends and a d option holding two doubles.
    sendRaw(peer_, Bytes().str("[pattern 4]\r\nx = d 0.5 1\r\n").data);
    CRChunkBlock_s *b = crChunkBlockRecvNet(&op_);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(crChunkBlockType(b), "pattern");
    EXPECT_EQ(crChunkBlockID(b), 4u);
    double d[2] = {};
    // The call returns how many values it stored, here both.
    EXPECT_EQ(crChunkBlockOptionAsDoubles(b, "x", d, 2), 2u);
    EXPECT_EQ(d[0], 0.5);
    crChunkBlockFree(b);
}

TEST_F(NetTest, UnparsableChunkTextFailsWithAWarning)
{
    LogCapture log;
    sendRaw(peer_, Bytes().str("[a 0]\nx = u -1\n").str("no block at all\n").data);
    EXPECT_EQ(crChunkBlockRecvNet(&op_), nullptr);
    EXPECT_NE(op_.error, 0);
    EXPECT_TRUE(log.hasWarning("line 2"));
    // The second text fails too and adds a second warning; the count is checked across both reads.
    EXPECT_EQ(crChunkFileRecvNet(&op_), nullptr);
    EXPECT_EQ(log.warnings().size(), 2u);
}

TEST_F(NetTest, ChunkFileGoesAsLengthAndText)
{
    // The expected bytes come from crChunkFileToText, so the check does not depend on how the
    // comment and the blank line of the source text are written back.
    CRChunkFile_s *file = crChunkFileFromText("# c\n[a 1]\nx = u 1\n\n[b 2]\n", "t");
    ASSERT_NE(file, nullptr);
    const std::string text = crChunkFileToText(file);
    // Success here is any result not above zero.
    EXPECT_LE(crChunkFileSendNet(&op_, file), 0);
    // The named send puts the name first and then the text. That makes 2 × text length + 22 bytes
    // in all: three 4-byte length prefixes plus the 10 bytes of "view_3.cfg".
    EXPECT_LE(crSendChunkfile(&op_, file, "view_3.cfg"), 0);
    crChunkFileFree(file);
    EXPECT_EQ(recvRaw(peer_, 2 * text.size() + 22),
              Bytes().str(text).str("view_3.cfg").str(text).data);
}

TEST_F(NetTest, ChunkFileFromHandBuiltBytes)
{
    // The first string is read by crChunkFileRecvNet; the name and the text after it are read by
    // crRecvChunkfile.
    sendRaw(peer_, Bytes()
                       .str("[a 1]\nx = u 9\n")
                       .str("calinput.cfg")
                       .str("[frontend 0]\nCVIP = s \"127.0.0.1\"\n")
                       .data);
    CRChunkFile_s *file = crChunkFileRecvNet(&op_);
    ASSERT_NE(file, nullptr);
    uint32_t x = 0;
    // The option lookup returns the number of values it stored, here one.
    EXPECT_EQ(crChunkBlockOptionAsUints(crChunkFileFindTypeID(file, "a", 1), "x", &x, 1), 1u);
    EXPECT_EQ(x, 9u);
    crChunkFileFree(file);

    char *name = nullptr;
    file = crRecvChunkfile(&op_, &name);
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(name, "calinput.cfg");
    const char *ip = nullptr;
    // The string call returns 1 when it finds the option. The test reads ip before freeing the
    // file and never frees ip itself.
    EXPECT_EQ(crChunkBlockOptionAsString(crChunkFileFindTypeID(file, "frontend", 0), "CVIP", &ip),
              1);
    EXPECT_STREQ(ip, "127.0.0.1");
    crChunkFileFree(file);
    // The received name was allocated by the library and is released with crFree.
    crFree(name);
}

TEST_F(NetTest, NamedChunkFileWithPathNameIsRefused)
{
    LogCapture log;
    sendRaw(peer_, Bytes().str("../calinput.cfg").str("[a 0]\n").data);
    // A non-null sentinel, so the test can see that the refused receive sets the name to nullptr.
    char *name = reinterpret_cast<char *>(1);
    EXPECT_EQ(crRecvChunkfile(&op_, &name), nullptr);
    EXPECT_EQ(name, nullptr);
    EXPECT_NE(op_.error, 0);
    // The warning quotes the refused name.
    EXPECT_TRUE(log.hasWarning("../calinput.cfg"));
}

// --- over-long lengths -----------------------------------------------------

struct LengthCase {
    // Used as the test name suffix.
    const char *name;
    // The length put in the four length bytes, above the limit for its kind of value.
    uint32_t announced;
    std::function<bool(cr_simple_net_op_t *)> read; // true when the read succeeded
};

class NetOverLong : public NetTest, public ::testing::WithParamInterface<LengthCase> {};

// Only the length and four more bytes are sent. A receive that waited for the announced body would
// block until kHang, so the read has to fail on the length alone.
TEST_P(NetOverLong, FailsAtOnceWithoutReadingTheBody)
{
    const LengthCase &c = GetParam();
    LogCapture log;
    sendRaw(peer_, Bytes().u4(c.announced).raw("rest").data);
    EXPECT_FALSE(bounded([&] { return c.read(&op_); }));
    EXPECT_NE(op_.error, 0);
    // Exactly one warning for the refused length.
    EXPECT_EQ(log.warnings().size(), 1u);
    // The announced body was not waited for: what followed is still there.
    EXPECT_EQ(recvRaw(static_cast<int>(client_), 4), "rest");
}

// The limits tested here are 16 MiB for a string, where 16777217 is refused and the
// LargeStringRoundTrip size is accepted, and 64 MiB for chunk texts. The largest u4 value is also
// tried. For the file name, 256 bytes is announced, the same length as the refused TooLong name.
INSTANTIATE_TEST_SUITE_P(Limits, NetOverLong,
                         ::testing::Values(LengthCase{"String", (16u << 20) + 1,
                                                      [](auto *op) {
                                                          char *t = nullptr;
                                                          const int ok =
                                                              cr_simple_net_read_str(op, &t);
                                                          // The text is released whatever the outcome; the
                                                          // result alone tells whether the read succeeded.
                                                          crFree(t);
                                                          return ok != 0;
                                                      }},
                                           LengthCase{"StringHuge", 0xFFFFFFFFu,
                                                      [](auto *op) {
                                                          char *t = nullptr;
                                                          const int ok =
                                                              cr_simple_net_read_str(op, &t);
                                                          crFree(t);
                                                          return ok != 0;
                                                      }},
                                           LengthCase{"ChunkBlock", (64u << 20) + 1,
                                                      [](auto *op) {
                                                          CRChunkBlock_s *b =
                                                              crChunkBlockRecvNet(op);
                                                          // Only the pointer value is compared after the free,
                                                          // never dereferenced.
                                                          crChunkBlockFree(b);
                                                          return b != nullptr;
                                                      }},
                                           LengthCase{"ChunkFile", (64u << 20) + 1,
                                                      [](auto *op) {
                                                          CRChunkFile_s *f = crChunkFileRecvNet(op);
                                                          crChunkFileFree(f);
                                                          return f != nullptr;
                                                      }},
                                           LengthCase{"FileName", 256,
                                                      [](auto *op) {
                                                          char *name = nullptr;
                                                          CRChunkFile_s *f =
                                                              crRecvChunkfile(op, &name);
                                                          crChunkFileFree(f);
                                                          crFree(name);
                                                          return f != nullptr;
                                                      }}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- files and directories -------------------------------------------------

TEST_F(NetTest, DirectoryGoesAsRegularFilesInByteOrder)
{
    // Four regular files, a subfolder and a symlink. Only the four regular files go, so the count
    // is 4. They go in byte order, and "B" (0x42) sorts before any lowercase name.
    ScratchDir src;
    writeFile(src.path() / "b.txt", "bee");
    writeFile(src.path() / "a.bin", std::string("\0\1\2", 3));
    writeFile(src.path() / "B", "upper");
    writeFile(src.path() / "empty", "");
    fs::create_directory(src.path() / "sub");
    writeFile(src.path() / "sub" / "inner", "not sent");
    fs::create_symlink(src.path() / "b.txt", src.path() / "link");

    // As elsewhere in this file, a result not above zero counts as success.
    EXPECT_LE(crSendDirectory(&op_, src.str().c_str()), 0);
    // The wire format is a u4 file count and then, for each file, its name as a string, a u8 body
    // length and the raw body.
    const std::string want = Bytes()
                                 .u4(4)
                                 .str("B")
                                 .u8(5)
                                 .raw("upper")
                                 .str("a.bin")
                                 .u8(3)
                                 .raw(std::string("\0\1\2", 3))
                                 .str("b.txt")
                                 .u8(3)
                                 .raw("bee")
                                 .str("empty")
                                 .u8(0)
                                 .data;
    const std::string got = recvRaw(peer_, want.size());
    EXPECT_EQ(got, want) << "got " << hex(got) << "\nwanted " << hex(want);
    // Nothing is left over after the expected bytes, so the subfolder, its file and the link were
    // not sent.
    EXPECT_EQ(cr_simple_net_check_for_data(static_cast<uint32_t>(peer_)), 0);
}

TEST_F(NetTest, DirectoryRoundTrip)
{
    // The target already holds an old params.cfg, which must be replaced, and an unrelated file,
    // which must stay.
    ScratchDir src, dst;
    const std::string big = randomBytes(3u << 20, 7);
    writeFile(src.path() / "photo_01.jpg", big);
    writeFile(src.path() / "params.cfg", "[a 0]\n");
    writeFile(src.path() / "empty", "");
    writeFile(dst.path() / "params.cfg", "old contents");
    writeFile(dst.path() / "unrelated", "stays");

    // The send runs on its own thread because the 3 MiB file is more than the socket buffers hold.
    auto sender =
        std::async(std::launch::async, [&] { return crSendDirectory(&op_, src.str().c_str()); });
    // The receive runs on the peer's record and returns the number of files stored, here 3.
    EXPECT_EQ(bounded([&] { return crReceiveDirectory(&peerOp_, dst.str().c_str()); }), 3);
    EXPECT_LE(sender.get(), 0);
    EXPECT_EQ(entries(dst.path()),
              (std::vector<std::string>{"empty", "params.cfg", "photo_01.jpg", "unrelated"}));
    EXPECT_EQ(readFile(dst.path() / "photo_01.jpg"), big);
    EXPECT_EQ(readFile(dst.path() / "params.cfg"), "[a 0]\n");
    EXPECT_EQ(readFile(dst.path() / "unrelated"), "stays");
}

TEST_F(NetTest, EmptyDirectoryRoundTrip)
{
    ScratchDir src, dst;
    // The whole send is a 4-byte count of 0, which fits in the socket buffer, so it can finish
    // before the receive starts on the same thread.
    EXPECT_LE(crSendDirectory(&op_, src.str().c_str()), 0);
    // A count of 0 stores nothing and returns 0.
    EXPECT_EQ(bounded([&] { return crReceiveDirectory(&peerOp_, dst.str().c_str()); }), 0);
    EXPECT_TRUE(entries(dst.path()).empty());
}

TEST_F(NetTest, SendingAMissingDirectoryFailsBeforeAnyByte)
{
    LogCapture log;
    // crSendDirectory reports failure as a positive result.
    EXPECT_GT(crSendDirectory(&op_, "/nonexistent/folder/for/sure"), 0);
    EXPECT_EQ(cr_simple_net_check_for_data(static_cast<uint32_t>(peer_)), 0);
}

// With one descriptor left the folder opens but cannot be listed: the send
// fails before its first byte (an empty folder sent as a success would let
// the receiver go on without the files) and leaves that descriptor free.
TEST_F(NetTest, DirectoryThatCannotBeListedFailsBeforeAnyByte)
{
    ScratchDir src;
    writeFile(src.path() / "photo_01.jpg", "jpeg");
    LogCapture log;
    // The limit is saved and restored. Lowering it to at most 512 keeps the filling loop short.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 512);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    // Opens descriptors until the limit is reached, so that every descriptor is in use.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
        fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    ::close(fillers.back());
    fillers.pop_back();

    const int result = crSendDirectory(&op_, src.str().c_str());
    // Probes before the fillers are closed, so it succeeds only if the send gave its descriptor
    // back.
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0)
        ::close(probe);
    for (int fd : fillers)
        ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_GT(result, 0);
    EXPECT_GE(probe, 0) << "the send left a descriptor open";
    EXPECT_TRUE(log.hasWarning("cannot list folder"));
    EXPECT_EQ(cr_simple_net_check_for_data(static_cast<uint32_t>(peer_)), 0);
}

TEST_F(NetTest, SingleFileRoundTrip)
{
    ScratchDir src, dst;
    // 200000 random bytes with a fixed seed.
    const std::string data = randomBytes(200000, 3);
    writeFile(src.path() / "capture.jpg", data);
    const std::string path = (src.path() / "capture.jpg").string();
    // crSendFile returns 0 on success.
    EXPECT_EQ(crSendFile(&op_, path.c_str()), 0);
    char *written = nullptr;
    // Through written, the receive hands back the path it stored, allocated by the library: the
    // target folder joined with the sent base name.
    EXPECT_EQ(bounded([&] { return crReceiveFile(&peerOp_, dst.str().c_str(), &written); }), 0);
    ASSERT_NE(written, nullptr);
    EXPECT_EQ(fs::path(written), dst.path() / "capture.jpg");
    EXPECT_EQ(readFile(written), data);
    crFree(written);
}

TEST_F(NetTest, SingleFileBytesOnTheWire)
{
    ScratchDir src;
    writeFile(src.path() / "x.txt", "abc");
    EXPECT_EQ(crSendFile(&op_, (src.path() / "x.txt").c_str()), 0);
    // A single file goes without a count: its base name as a string, a u8 length, and the body.
    const std::string want = Bytes().str("x.txt").u8(3).raw("abc").data;
    EXPECT_EQ(recvRaw(peer_, want.size()), want);
}

// File bodies move in steps (up to 1 MiB) and, from 64 KiB on, without a copy
// through memory where the system allows; the ordinary copy is the other way.
// Sizes on both sides of those bounds arrive byte for byte either way.
class NetFileSizes : public NetTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // setZeroCopyForTests returns the previous setting, which TearDown puts back.
        previous_ = crutil::setZeroCopyForTests(GetParam());
    }
    void TearDown() override
    {
        crutil::setZeroCopyForTests(previous_);
        NetTest::TearDown();
    }
    // Starts as true and is replaced by the setting that SetUp found.
    bool previous_ = true;
};

// The sizes sit on both sides of 64 KiB and 1 MiB. The last, 2097155 bytes, takes two full 1 MiB
// steps and a 3-byte tail.
const std::vector<size_t> kBodySizes = {0,
                                        1,
                                        (64u << 10) - 1,
                                        64u << 10,
                                        (64u << 10) + 1,
                                        (1u << 20) - 1,
                                        1u << 20,
                                        (1u << 20) + 1,
                                        (2u << 20) + 3};

// Each file is named and seeded by its index, so every body differs.
TEST_P(NetFileSizes, DirectoryArrivesByteForByte)
{
    ScratchDir src, dst;
    std::vector<std::string> names;
    for (size_t i = 0; i < kBodySizes.size(); ++i) {
        names.push_back("file_" + std::to_string(i));
        writeFile(src.path() / names.back(), randomBytes(kBodySizes[i], unsigned(i)));
    }
    auto sender =
        std::async(std::launch::async, [&] { return crSendDirectory(&op_, src.str().c_str()); });
    // The receive returns the number of files, 9.
    EXPECT_EQ(bounded([&] { return crReceiveDirectory(&peerOp_, dst.str().c_str()); }),
              int(kBodySizes.size()));
    // Here the sender's success must be exactly 0.
    EXPECT_EQ(sender.get(), 0);
    EXPECT_EQ(entries(dst.path()), entries(src.path()));
    for (const std::string &name : names)
        EXPECT_EQ(readFile(dst.path() / name), readFile(src.path() / name)) << name;
    // No bytes are left on the peer after all bodies, so each body was read in full.
    EXPECT_EQ(cr_simple_net_check_for_data(static_cast<uint32_t>(peer_)), 0);
}

TEST_P(NetFileSizes, SingleFilesArriveByteForByteAndKeepTheStreamInStep)
{
    ScratchDir src, dst;
    // SCOPED_TRACE tags any failure with the size that caused it.
    for (size_t size : kBodySizes) {
        SCOPED_TRACE(size);
        const fs::path file = src.path() / ("photo_" + std::to_string(size) + ".jpg");
        const std::string data = randomBytes(size, unsigned(size));
        writeFile(file, data);
        // A value after the file: the receive takes the body and nothing more.
        auto sender = std::async(std::launch::async, [&] {
            // && skips the U4 when the file send fails, and the result is true only if both writes
            // succeeded.
            return crSendFile(&op_, file.c_str()) == 0 && cr_simple_net_write_U4(&op_, 77) == 4;
        });
        char *path = nullptr;
        EXPECT_EQ(bounded([&] { return crReceiveFile(&peerOp_, dst.str().c_str(), &path); }), 0);
        // 77 is read back only if the receive took exactly the body's bytes and left the next
        // value in place.
        EXPECT_EQ(cr_simple_net_read_U4(&peerOp_), 77u);
        EXPECT_TRUE(sender.get());
        ASSERT_NE(path, nullptr);
        EXPECT_EQ(readFile(path), data);
        crFree(path);
    }
}

// Every test of the class runs once with each way of moving file bodies.
INSTANTIATE_TEST_SUITE_P(Copy, NetFileSizes, ::testing::Values(true, false), [](const auto &info) {
    return std::string(info.param ? "ZeroCopy" : "ThroughMemory");
});

// --- hostile senders -------------------------------------------------------

// The target folder lives inside a scratch folder, beside a marker, so that
// anything written next to it shows.
class NetHostile : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        // The target is a subfolder, so a name such as "../x" would land next to the marker.
        target_ = scratch_.path() / "target";
        fs::create_directory(target_);
        writeFile(scratch_.path() / "marker", "m");
        // Records whether /etc/x already existed, so the absolute path case compares with the
        // state before the test.
        etcBefore_ = fs::exists("/etc/x");
    }

    // Checks that nothing appeared in the target, that nothing but marker and target sits beside
    // it, and that /etc/x is unchanged.
    void expectNothingWritten()
    {
        // The streamed message is built only when the expectation fails, so front() is called only
        // on a non-empty list.
        EXPECT_TRUE(entries(target_).empty()) << entries(target_).front();
        EXPECT_EQ(entries(scratch_.path()), (std::vector<std::string>{"marker", "target"}));
        EXPECT_EQ(fs::exists("/etc/x"), etcBefore_);
    }

    // The scratch folder for the test, holding the marker and the target folder.
    ScratchDir scratch_;
    fs::path target_;
    bool etcBefore_ = false;
};

struct NameCase {
    const char *label;
    std::string name;
};

class NetHostileName : public NetHostile, public ::testing::WithParamInterface<NameCase> {};

// A valid file "good" comes before the bad name. The whole receive fails with a negative result
// and stores neither file.
TEST_P(NetHostileName, DirectoryReceiveRefusesTheName)
{
    LogCapture log;
    sendRaw(peer_,
            Bytes().u4(2).str("good").u8(2).raw("ok").str(GetParam().name).u8(3).raw("bad").data);
    closePeer();
    EXPECT_LT(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 0);
    EXPECT_NE(op_.error, 0);
    EXPECT_GE(log.warnings().size(), 1u);
    expectNothingWritten(); // not even the good file before it
}

TEST_P(NetHostileName, SingleFileReceiveRefusesTheName)
{
    // A single file with the bad name, followed by its body and a close.
    sendRaw(peer_, Bytes().str(GetParam().name).u8(3).raw("bad").data);
    closePeer();
    // A non-null sentinel; a refused receive must set the path to nullptr.
    char *path = reinterpret_cast<char *>(1);
    EXPECT_NE(bounded([&] { return crReceiveFile(&op_, target_.c_str(), &path); }), 0);
    EXPECT_EQ(path, nullptr);
    expectNothingWritten();
}

INSTANTIATE_TEST_SUITE_P(
    Names, NetHostileName,
    ::testing::Values(NameCase{"ParentPath", "../x"}, NameCase{"AbsolutePath", "/etc/x"},
                      NameCase{"SubPath", "a/b"}, NameCase{"Backslash", "..\\x"},
                      NameCase{"Drive", "c:x"}, NameCase{"Dot", "."}, NameCase{"DotDot", ".."},
                      NameCase{"Empty", ""}, NameCase{"Nul", std::string("x\0y", 3)},
                      NameCase{"TooLong", std::string(256, 'n')}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(NetHostile, LongestPlainNameIsAccepted)
{
    // 255 bytes is accepted, while the 256-byte TooLong name is refused.
    const std::string name(255, 'n');
    sendRaw(peer_, Bytes().u4(1).str(name).u8(1).raw("x").data);
    EXPECT_EQ(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 1);
    EXPECT_EQ(readFile(target_ / name), "x");
}

TEST_F(NetHostile, StreamCutInTheMiddleOfAFileLeavesNoPartialFile)
{
    // The first file is complete. The second announces 1000 bytes but only 500 come before the
    // close, so nothing may be stored, not even the first file.
    sendRaw(peer_, Bytes()
                       .u4(2)
                       .str("first")
                       .u8(2)
                       .raw("ok")
                       .str("second")
                       .u8(1000)
                       .raw(std::string(500, 'p'))
                       .data);
    closePeer();
    EXPECT_LT(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 0);
    expectNothingWritten();
}

TEST_F(NetHostile, SingleFileCutShortLeavesNoPartialFile)
{
    // The existing file must keep its old contents when the new body is cut short.
    writeFile(target_ / "keep", "old");
    sendRaw(peer_, Bytes().str("keep").u8(100).raw("new").data);
    closePeer();
    char *path = nullptr;
    EXPECT_NE(bounded([&] { return crReceiveFile(&op_, target_.c_str(), &path); }), 0);
    EXPECT_EQ(entries(target_), std::vector<std::string>{"keep"});
    EXPECT_EQ(readFile(target_ / "keep"), "old");
}

// A large file broken off half-way, by a close or by a peer that goes silent,
// through either way of moving file bodies: the folder stays as it was.
struct BrokenBodyCase {
    // Used as the test name suffix.
    const char *label;
    // Which way file bodies move during the receive.
    bool zeroCopy;
    // Whether the stream is a directory with a small file first, or a single file.
    bool directory;
    // Whether the peer keeps the connection open and sends nothing more.
    bool silent; // else the peer closes
};

class NetBrokenBody : public NetHostile, public ::testing::WithParamInterface<BrokenBodyCase> {};

TEST_P(NetBrokenBody, LeavesTheFolderAsItWas)
{
    const BrokenBodyCase &c = GetParam();
    // The setting is put back after the receive, before the expectations.
    const bool previous = crutil::setZeroCopyForTests(c.zeroCopy);
    // 300 ms lets the silent cases end quickly.
    crNetSetInactivityLimit(300);
    writeFile(target_ / "big.jpg", "old big");
    writeFile(target_ / "other", "old other");
    Bytes bytes;
    if (c.directory)
        bytes.u4(2).str("a_small").u8(3).raw("new");
    // The body is announced as 3 MiB, but only half of it, 1.5 MiB, is sent.
    bytes.str("big.jpg").u8(3u << 20).raw(randomBytes((3u << 20) / 2, 5));
    // More than the connection's buffers may hold: sent while the receive runs.
    std::thread peer([&] {
        sendRaw(peer_, bytes.data);
        if (!c.silent)
            closePeer();
    });
    const int result = bounded([&] {
        // A null path output is allowed for the single file receive.
        return c.directory ? crReceiveDirectory(&op_, target_.c_str())
                           : crReceiveFile(&op_, target_.c_str(), nullptr);
    });
    peer.join();
    crutil::setZeroCopyForTests(previous);
    if (c.directory) {
        EXPECT_LT(result, 0);
    } else {
        EXPECT_NE(result, 0);
    }
    EXPECT_NE(op_.error, 0);
    // Both old files are there with their old contents, and no new file came in.
    EXPECT_EQ(entries(target_), (std::vector<std::string>{"big.jpg", "other"}));
    EXPECT_EQ(readFile(target_ / "big.jpg"), "old big");
    EXPECT_EQ(readFile(target_ / "other"), "old other");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetBrokenBody,
    ::testing::Values(BrokenBodyCase{"DirectoryClosedZeroCopy", true, true, false},
                      BrokenBodyCase{"DirectoryClosedThroughMemory", false, true, false},
                      BrokenBodyCase{"DirectorySilentZeroCopy", true, true, true},
                      BrokenBodyCase{"DirectorySilentThroughMemory", false, true, true},
                      BrokenBodyCase{"FileClosedZeroCopy", true, false, false},
                      BrokenBodyCase{"FileSilentZeroCopy", true, false, true}),
    [](const auto &info) { return std::string(info.param.label); });

// An urgent byte is not part of the stream; one in the middle of a large
// file must not leave the receive spinning on a connection that is readable
// but gives no bytes, and must not take the place of a byte of the file. A
// whole file arrives byte for byte; a file one byte short of what was
// announced is ended by the peer's close and leaves nothing.
class NetUrgentByte : public NetHostile, public ::testing::WithParamInterface<bool> {};

TEST_P(NetUrgentByte, InsideAFileNeitherSpinsNorEntersTheFile)
{
    // With the parameter true the whole body comes; otherwise one byte fewer than announced.
    const bool whole = GetParam();
    const std::string body = randomBytes(1u << 20, 11);
    const size_t sent = whole ? body.size() : body.size() - 1;
    std::thread peer([&] {
        // The header announces the full 1 MiB in both cases, followed by the first 300000 bytes of
        // the body.
        sendRaw(peer_, Bytes().str("photo.jpg").u8(body.size()).raw(body.substr(0, 300000)).data);
        ::send(peer_, "U", 1, MSG_OOB | MSG_NOSIGNAL);
        // The rest of the body: 748576 bytes for the whole file, or 748575 when one byte short.
        sendRaw(peer_, body.substr(300000, sent - 300000));
        // The pause gives the receive time to take the bytes before the close.
        std::this_thread::sleep_for(200ms);
        closePeer();
    });
    const auto start = std::chrono::steady_clock::now();
    const int result = bounded([&] { return crReceiveFile(&op_, target_.c_str(), nullptr); });
    peer.join();
    // The receive must end in well under kHang.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    if (whole) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(entries(target_), std::vector<std::string>{"photo.jpg"});
        // Compared through EXPECT_TRUE so that a failure does not print a megabyte of data.
        EXPECT_TRUE(readFile(target_ / "photo.jpg") == body)
            << "the file differs from what was sent";
    } else {
        EXPECT_NE(result, 0);
        expectNothingWritten();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, NetUrgentByte, ::testing::Values(true, false),
                         [](const auto &info) {
                             return std::string(info.param ? "WholeFile" : "OneByteShort");
                         });

TEST_F(NetHostile, SenderThatStopsSendingIsGivenUpOn)
{
    // The getter reports the value just set.
    crNetSetInactivityLimit(300);
    EXPECT_EQ(crNetInactivityLimit(), 300);
    // The connection stays open; the rest of the file never comes.
    sendRaw(peer_, Bytes().u4(1).str("slow").u8(1000).raw(std::string(10, 's')).data);
    EXPECT_LT(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 0);
    EXPECT_NE(op_.error, 0);
    expectNothingWritten();
}

TEST_F(NetHostile, SilentPeerEndsAValueRead)
{
    crNetSetInactivityLimit(300);
    sendRaw(peer_, std::string("\x01", 1));
    EXPECT_EQ(bounded([&] { return cr_simple_net_read_U4(&op_); }), 0u);
    EXPECT_NE(op_.error, 0);
}

// Sends the bytes in pieces with a pause after each, from a thread of its own.
void trickle(int fd, const std::string &bytes, size_t piece, std::chrono::milliseconds pause)
{
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const std::string part = bytes.substr(at, piece);
        if (::send(fd, part.data(), part.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(part.size()))
            return;
        std::this_thread::sleep_for(pause);
    }
}

TEST_F(NetHostile, PeerTricklingBytesInsideTheInactivityLimitIsGivenUpOn)
{
    // Every byte comes well inside the limit, but the value as a whole does
    // not come inside the limit plus its size at the minimum rate.
    crNetSetInactivityLimit(500);
    // A 44-byte value, 4 length bytes and 40 text bytes, sent one byte per 50 ms, takes about 2.2
    // s. At the default minimum rate of 256 KiB/s its allowance is the 0.5 s limit plus a fraction
    // of a millisecond.
    const std::string bytes = Bytes().str(std::string(40, 't')).data;
    std::thread peer([&] { trickle(peer_, bytes, 1, 50ms); });
    char *text = nullptr;
    // A failed read returns 0 and leaves text null.
    EXPECT_EQ(bounded([&] { return cr_simple_net_read_str(&op_, &text); }), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_NE(op_.error, 0);
    peer.join();
}

// Peak resident memory of this process in KiB (each test runs in a process of
// its own), 0 where the system does not tell.
long peakResidentKiB()
{
    // The line reads like "VmHWM:  12345 kB". stol skips the spaces after the label and stops
    // before the unit.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return 0;
}

TEST_F(NetHostile, AnnouncedLengthIsNotReservedBeforeItsBytesArrive)
{
    // Four bytes announcing a chunk file just under its limit, a few bytes of
    // it, then nothing: the read fails at the inactivity limit without having
    // taken memory for the whole announced length.
    crNetSetInactivityLimit(300);
    const long before = peakResidentKiB();
    if (before == 0)
        GTEST_SKIP() << "no peak memory figure on this system";
    // 64 << 20 is 67108864 bytes, exactly the chunk limit, so the length alone is not refused.
    // Only 11 bytes follow.
    sendRaw(peer_, Bytes().u4(64u << 20).raw("[config 0]\n").data);
    CRChunkFile_s *file = bounded([&] { return crChunkFileRecvNet(&op_); });
    EXPECT_EQ(file, nullptr);
    crChunkFileFree(file);
    EXPECT_NE(op_.error, 0);
    // Growth must stay under 16384 KiB, a quarter of the announced 64 MiB.
    EXPECT_LT(peakResidentKiB() - before, 16 * 1024);
}

TEST_F(NetHostile, SlowValueInsideItsSizeAtTheMinimumRateArrives)
{
    // 2000 bytes at 1000 bytes/s may take 0.5 s + 2 s; they come in about 1 s.
    crNetSetInactivityLimit(500);
    // The default minimum rate is 256 KiB/s.
    EXPECT_EQ(crNetMinimumRate(), 256 * 1024);
    crNetSetMinimumRate(1000);
    const std::string value = randomBytes(2000, 3);
    const std::string bytes = Bytes().str(value).data;
    // 2004 bytes in pieces of 201 make 10 sends with 100 ms pauses, about 1 s. The allowance is
    // 0.5 s plus 2004 bytes at 1000 bytes/s, about 2.5 s.
    std::thread peer([&] { trickle(peer_, bytes, 201, 100ms); });
    char *text = nullptr;
    const int ok = bounded([&] { return cr_simple_net_read_str(&op_, &text); });
    // The default rate is put back before the expectations.
    crNetSetMinimumRate(256 * 1024);
    peer.join();
    EXPECT_NE(ok, 0);
    ASSERT_NE(text, nullptr);
    // The random value may contain NUL bytes, so exactly value.size() bytes are compared instead
    // of using strlen.
    EXPECT_EQ(std::string(text, value.size()), value);
    crFree(text);
}

TEST_F(NetHostile, FileOverTheSizeLimitIsRefusedBeforeItsBytes)
{
    // The peer announces more than 256 MiB and sends nothing more: the
    // receive ends at once, without waiting for bytes.
    crNetSetInactivityLimit(60000);
    // 268435457, one byte over 256 MiB.
    const uint64_t over = (uint64_t(256) << 20) + 1;
    for (bool directory : {false, true}) {
        SCOPED_TRACE(directory ? "directory" : "single file");
        LogCapture log;
        Bytes bytes;
        if (directory)
            bytes.u4(1);
        // The directory variant starts with a count of 1. Only one body byte follows the announced
        // length.
        sendRaw(peer_, bytes.str("endless.jpg").u8(over).raw("x").data);
        const int result = bounded([&] {
            return directory ? crReceiveDirectory(&op_, target_.c_str())
                             : crReceiveFile(&op_, target_.c_str(), nullptr);
        });
        EXPECT_NE(result, 0);
        EXPECT_NE(op_.error, 0);
        // The warning names the file and its announced size.
        EXPECT_TRUE(log.hasWarning("endless.jpg of " + std::to_string(over) + " bytes refused"));
        expectNothingWritten();
        // The record's error is cleared so the second round starts fresh.
        op_.error = 0;
        // Drop what is left of the stream before the next round.
        char drain[16];
        // Takes whatever was not consumed without blocking; the loop ends when recv reports no
        // more data.
        while (::recv(static_cast<int>(client_), drain, sizeof drain, MSG_DONTWAIT) > 0) {
        }
    }
}

TEST_F(NetHostile, PhotoSizedFileIsReceived)
{
    // A full-size camera photo is about 60 MB.
    ScratchDir src;
    // 62000000 bytes, well below the 256 MiB limit.
    const fs::path photo = src.path() / "DSC_0001.JPG";
    writeFile(photo, "");
    // resize_file extends the empty file to the full size with zero bytes.
    fs::resize_file(photo, 62u * 1000 * 1000);
    // The send runs on its own thread from the peer's record because the file is far larger than
    // the socket buffers.
    std::thread peer([&] { EXPECT_EQ(crSendFile(&peerOp_, photo.c_str()), 0); });
    char *path = nullptr;
    EXPECT_EQ(bounded([&] { return crReceiveFile(&op_, target_.c_str(), &path); }), 0);
    peer.join();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(fs::file_size(path), 62u * 1000 * 1000);
    crFree(path);
}

// Fails the rename that would store the file named "c".
int renameFailingForC(int fromDir, const char *from, int toDir, const char *to)
{
    if (std::string(to) == "c") {
        errno = EIO;
        return -1;
    }
    return ::renameat(fromDir, from, toDir, to);
}

TEST_F(NetHostile, RenameFailingHalfWayLeavesTheFolderAsItWas)
{
    // Old a and d exist. The stream brings a new a, then b, then c, and c is the one whose rename
    // fails.
    writeFile(target_ / "a", "old a");
    writeFile(target_ / "d", "old d");
    sendRaw(peer_, Bytes()
                       .u4(3)
                       .str("a")
                       .u8(5)
                       .raw("new a")
                       .str("b")
                       .u8(5)
                       .raw("new b")
                       .str("c")
                       .u8(5)
                       .raw("new c")
                       .data);
    LogCapture log;
    // setRenameAtForTests returns the hook in place, which is restored right after the receive.
    const auto previous = crutil::setRenameAtForTests(&renameFailingForC);
    const int result = bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); });
    crutil::setRenameAtForTests(previous);

    EXPECT_LT(result, 0);
    EXPECT_TRUE(log.hasWarning("cannot store received file c"));
    // After the failure the folder holds only the old a and d: neither the new a nor b is left
    // behind.
    EXPECT_EQ(entries(target_), (std::vector<std::string>{"a", "d"}));
    EXPECT_EQ(readFile(target_ / "a"), "old a");
    EXPECT_EQ(readFile(target_ / "d"), "old d");
}

TEST_F(NetHostile, TooManyFilesIsRefused)
{
    LogCapture log;
    // The stream announces 65537 files but carries only one; the count alone is refused and named
    // in the warning.
    sendRaw(peer_, Bytes().u4(65537).str("a").u8(0).data);
    EXPECT_LT(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 0);
    EXPECT_TRUE(log.hasWarning("65537"));
    expectNothingWritten();
}

TEST_F(NetHostile, LinkAtTheTargetNameIsReplacedNotFollowed)
{
    fs::create_directory(scratch_.path() / "outside");
    // The victim sits outside the target folder. Both x and y in the target are links to it.
    const fs::path victim = scratch_.path() / "outside" / "victim";
    writeFile(victim, "original");
    fs::create_symlink(victim, target_ / "x");
    fs::create_symlink(victim, target_ / "y");
    // x arrives through a directory receive and y through a single file receive, covering both
    // paths.
    sendRaw(peer_, Bytes().u4(1).str("x").u8(3).raw("new").data);
    EXPECT_EQ(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 1);
    sendRaw(peer_, Bytes().str("y").u8(3).raw("new").data);
    EXPECT_EQ(bounded([&] { return crReceiveFile(&op_, target_.c_str(), nullptr); }), 0);
    EXPECT_EQ(readFile(victim), "original");
    for (const char *name : {"x", "y"}) {
        // Each name is now a regular file with the new contents, and the victim still has its
        // original contents.
        EXPECT_FALSE(fs::is_symlink(target_ / name));
        EXPECT_EQ(readFile(target_ / name), "new");
    }
}

TEST_F(NetHostile, FileNamedLikeAFolderInTheTargetIsRefused)
{
    fs::create_directory(target_ / "sub");
    // A file named like the existing subfolder is refused and the folder stays.
    sendRaw(peer_, Bytes().u4(1).str("sub").u8(1).raw("x").data);
    EXPECT_LT(bounded([&] { return crReceiveDirectory(&op_, target_.c_str()); }), 0);
    EXPECT_TRUE(fs::is_directory(target_ / "sub"));
    EXPECT_EQ(entries(target_), std::vector<std::string>{"sub"});
}

TEST_F(NetHostile, MissingTargetFolderFails)
{
    LogCapture log;
    sendRaw(peer_, Bytes().u4(1).str("a").u8(1).raw("x").data);
    // The target path names a folder that does not exist; the receive fails, with a negative
    // result, and writes nothing anywhere.
    EXPECT_LT(crReceiveDirectory(&op_, (target_ / "absent").c_str()), 0);
    expectNothingWritten();
}

TEST_F(NetHostile, PeerThatStopsReadingEndsASend)
{
    // More than the connection's buffers can hold, to a peer that never reads.
    ScratchDir src;
    writeFile(src.path() / "big", "");
    // A 48 MiB file of zeros, far more than the socket buffers hold for a peer that never reads.
    fs::resize_file(src.path() / "big", 48u << 20);
    crNetSetInactivityLimit(300);
    // A send that fails returns a positive result and sets the error.
    EXPECT_GT(bounded([&] { return crSendDirectory(&op_, src.str().c_str()); }), 0);
    EXPECT_NE(op_.error, 0);
}

// Reads what arrives in pieces with a pause after each, until the sender
// goes or stop is set.
void drain(int fd, size_t piece, std::chrono::milliseconds pause, const std::atomic<bool> &stop)
{
    // Each turn takes at most piece bytes without blocking. A return of 0 means the sender closed;
    // any other result just leads to the pause.
    std::string buffer(piece, '\0');
    while (!stop) {
        const ssize_t n = ::recv(fd, buffer.data(), piece, MSG_DONTWAIT);
        if (n == 0)
            return;
        std::this_thread::sleep_for(pause);
    }
}

TEST_F(NetHostile, PeerTakingBytesInsideTheInactivityLimitButTooSlowlyEndsASend)
{
    // The peer takes a piece well inside the limit each time (about 5 MB/s),
    // but the file as a whole not inside the limit plus its size at the
    // minimum rate: 48 MiB at 64 MiB/s may take 2 s + 0.75 s, at the peer's
    // pace they take about ten.
    ScratchDir src;
    writeFile(src.path() / "big", "");
    fs::resize_file(src.path() / "big", 48u << 20);
    // Each 256 KiB piece comes every 50 ms, about 5 MiB/s. The file's allowance is 2 s plus 48/64
    // s, 2.75 s in all, while at that pace the file takes about 9.6 s.
    crNetSetInactivityLimit(2000);
    crNetSetMinimumRate(64 << 20);
    std::atomic<bool> stop{false};
    std::thread peer([&] { drain(peer_, 256 << 10, 50ms, stop); });
    const int failed = bounded([&] { return crSendDirectory(&op_, src.str().c_str()); });
    // Set once the send has ended, so the drain thread stops and can be joined.
    stop = true;
    peer.join();
    // The default rate is put back before the expectations.
    crNetSetMinimumRate(256 * 1024);
    EXPECT_GT(failed, 0) << "the slow peer was given the whole file";
    EXPECT_NE(op_.error, 0);
}

TEST_F(NetHostile, WriteToAGoneConnectionFailsTheSendWithoutEndingTheProgram)
{
    // The peer takes a little and goes away, or the connection is already
    // shut for writing: the send fails, and the signal such a write raises
    // does not end the program.
    ScratchDir src;
    writeFile(src.path() / "big", randomBytes(8u << 20, 9));
    // All four combinations of body moving and of how the connection ends.
    for (bool zeroCopy : {true, false}) {
        for (bool peerGoes : {true, false}) {
            SCOPED_TRACE(std::string(zeroCopy ? "zero copy" : "through memory") +
                         (peerGoes ? ", peer goes" : ", shut for writing"));
            const bool previous = crutil::setZeroCopyForTests(zeroCopy);
            cr_simple_net_op_t op;
            cr_simple_net_op_init(&op);
            uint16_t port = 0;
            // A connection of its own for each round, apart from the fixture's.
            const int listener = listenOnLoopback(1, port);
            ASSERT_GE(listener, 0);
            op.socket = cr_simple_net_connect_to("127.0.0.1", std::to_string(port).c_str());
            ASSERT_NE(op.socket, CR_INVALID_SOCKET);
            const int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            ASSERT_GE(peer, 0);
            // Shutting the library's own write side makes every write fail from the start.
            if (!peerGoes)
                ::shutdown(static_cast<int>(op.socket), SHUT_WR);
            std::thread reader([&] {
                // In this case the peer takes up to 100000 bytes and then closes, so later writes
                // meet a closed connection.
                if (peerGoes)
                    recvRaw(peer, 100000);
                ::close(peer);
            });
            EXPECT_NE(bounded([&] { return crSendFile(&op, (src.path() / "big").c_str()); }), 0);
            reader.join();
            EXPECT_NE(op.error, 0);
            crutil::setZeroCopyForTests(previous);
            // The connection and the listener are closed at the end of each round.
            cr_simple_net_close(op.socket);
            ::close(listener);
        }
    }
}

// --- connecting ------------------------------------------------------------

TEST(NetConnect, ClosedPortFailsFast)
{
    uint16_t port = 0;
    // Gets a port that was free a moment ago by listening on it and then closing it.
    const int fd = listenOnLoopback(1, port);
    ASSERT_GE(fd, 0);
    ::close(fd); // nobody listens there now
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(cr_simple_net_connect_to("127.0.0.1", std::to_string(port).c_str()),
              CR_INVALID_SOCKET);
    // Refused at once, long before the connect limit would end the attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
}

TEST(NetConnect, HostByName)
{
    uint16_t port = 0;
    const int fd = listenOnLoopback(1, port);
    ASSERT_GE(fd, 0);
    const uint32_t s = cr_simple_net_connect_to("localhost", std::to_string(port).c_str());
    // localhost may resolve to ::1 first; the IPv4 address is tried as well.
    EXPECT_NE(s, CR_INVALID_SOCKET);
    cr_simple_net_close(s);
    ::close(fd);
}

TEST(NetConnect, BadInputFails)
{
    // A null host, a port that is not a number and an address with an octet over 255 all fail with
    // CR_INVALID_SOCKET.
    EXPECT_EQ(cr_simple_net_connect_to(nullptr, "1"), CR_INVALID_SOCKET);
    EXPECT_EQ(cr_simple_net_connect_to("127.0.0.1", "not-a-port"), CR_INVALID_SOCKET);
    EXPECT_EQ(cr_simple_net_connect_to("999.1.1.1", "80"), CR_INVALID_SOCKET);
}

TEST(NetConnect, ConnectLimitEndsAnUnansweredAttempt)
{
    testsupport::UnansweredPort unanswered;
    // The port's listen queue must be full, so a connect to it gets no answer.
    ASSERT_TRUE(unanswered.ready()) << "could not fill the listen queue";

    // The default connect limit is 5000 ms; the test lowers it to 300 ms and puts it back right
    // after the attempt.
    EXPECT_EQ(crNetConnectLimit(), 5000);
    crNetSetConnectLimit(300);
    const auto start = std::chrono::steady_clock::now();
    const uint32_t s =
        cr_simple_net_connect_to("127.0.0.1", std::to_string(unanswered.port()).c_str());
    const auto took = std::chrono::steady_clock::now() - start;
    crNetSetConnectLimit(5000);
    EXPECT_EQ(s, CR_INVALID_SOCKET);
    cr_simple_net_close(s);
    // Well under the 5 s default, so the setting is what ended it.
    EXPECT_LT(took, 4s);
}

} // namespace
