// The tracking-controller client against a controller on a loopback port.
#include "DTrackSDK.h"

#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"
#include "panoryx.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

#include <memory>
#include <optional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using testpeer::Connection;
using testpeer::Listener;
using testpeer::PeerThread;

namespace {

// The dialog service records text and caption exactly, so any change to the shutdown message
// wording must be made here as well.
const QString kShutdownText = QStringLiteral(
    "System is not able to shutdown DTrack!\n\nPlease make sure that the network is up!");
const QString kShutdownCaption = QStringLiteral("Communication Error (DTrack Shutdown)");

// name becomes the test-name suffix and is what PrintTo shows; answer is sent without its zero
// byte, which the peer appends; ok is the result expected from sendDTrack2Command.
struct AnswerCase {
    const char *name;
    std::string answer;
    bool ok;
};

// Lets gtest print a failing row by its name instead of dumping its fields.
void PrintTo(const AnswerCase &c, std::ostream *os)
{
    *os << c.name;
}

class DTrackAnswerTest : public ::testing::TestWithParam<AnswerCase> {
protected:
    ScriptedDialogService dialogs;
    testsupport::LogCapture log;
};

TEST_P(DTrackAnswerTest, SendsTheZeroTerminatedCommandAndComparesTheAnswer)
{
    Listener controller;
    std::optional<std::string> received;
    // The peer reads the command up to its zero byte, answers with the row's text plus one zero
    // byte, then drains until the client closes, so the client always sees a complete, terminated
    // answer.
    PeerThread peer([&] {
        Connection c = controller.accept();
        received = c.readUntilZero();
        c.write(GetParam().answer + std::string(1, '\0'));
        c.readToEnd();
    });
    auto sdk = std::make_unique<DTrackSDK>("127.0.0.1", 0, controller.port());
    std::string answer;
    // The "Other" row starts like a success but is not exactly "dtrack2 ok", so only an exact
    // match counts; the answer is filled in for failing rows too.
    EXPECT_EQ(sdk->sendDTrack2Command("dtrack 2 system shutdown", &answer), GetParam().ok);
    EXPECT_EQ(answer, GetParam().answer);
    // Destroying the client ends the peer's readToEnd, so the join below does not wait out the
    // peer's read limit.
    sdk.reset(); // closes the command connection
    peer.join();
    // received is written by the peer thread and read only after the join.
    EXPECT_EQ(received, std::string("dtrack 2 system shutdown"));
}

INSTANTIATE_TEST_SUITE_P(Answers, DTrackAnswerTest,
                         ::testing::Values(AnswerCase{"Ok", "dtrack2 ok", true},
                                           AnswerCase{"Error", "dtrack2 err 7 \"unknown\"", false},
                                           AnswerCase{"Other", "dtrack2 set ok", false},
                                           AnswerCase{"Empty", "", false}),
                         [](const auto &info) { return std::string(info.param.name); });

class DTrackTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
    testsupport::LogCapture log;
};

// Binds a UDP socket of its own to the port, without sharing it: false when
// someone holds the port.
bool udpPortIsFree(uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    ::close(fd);
    return free;
}

TEST_F(DTrackTest, OpensTheDataPort)
{
    uint16_t port = 0;
    {
        // Scoping the receiver lets the system pick a free port and release it before the client
        // is built, so the port is known but not held by the test.
        testpeer::UdpReceiver probe; // a port the system hands out, then freed
        port = probe.port();
    }
    // If something else grabbed the port in between, the checks below would prove nothing.
    ASSERT_TRUE(udpPortIsFree(port));
    {
        DTrackSDK sdk("127.0.0.1", port, testpeer::unusedPort());
        EXPECT_TRUE(sdk.isLocalDataPortValid());
        EXPECT_EQ(sdk.getDataPort(), port);
        EXPECT_FALSE(udpPortIsFree(port)) << "the data port is not held";
    }
    // The client's destructor must release the data socket.
    EXPECT_TRUE(udpPortIsFree(port)) << "the data port outlives the client";
}

TEST_F(DTrackTest, MissingControllerFails)
{
    DTrackSDK sdk("127.0.0.1", 0, testpeer::unusedPort());
    // Low limits keep the failed connect quick.
    sdk.setLimits(1000, 1000);
    std::string answer = "stale";
    EXPECT_FALSE(sdk.sendDTrack2Command(kDTrackShutdownCommand, &answer));
    // Even on failure the answer is cleared; the "stale" text must not survive.
    EXPECT_EQ(answer, "");
}

TEST_F(DTrackTest, SilentControllerFailsAfterTheAnswerLimit)
{
    Listener controller;
    PeerThread peer([&] {
        Connection c = controller.accept();
        c.readToEnd();
    });
    DTrackSDK sdk("127.0.0.1", 0, controller.port());
    // The peer accepts but never answers, so the call must give up after the 200 ms answer limit
    // instead of blocking.
    sdk.setLimits(5000, 200);
    EXPECT_FALSE(sdk.sendDTrack2Command(kDTrackShutdownCommand));
}

// A controller that sends each byte of its answer just inside the answer
// limit gets the limit once for the whole answer.
TEST_F(DTrackTest, TricklingControllerFailsAfterOneAnswerLimit)
{
    Listener controller;
    PeerThread peer([&] {
        Connection c = controller.accept();
        c.readUntilZero();
        // 11 bytes (10 characters and the zero) at 200 ms each take about 2.2 s; a 300 ms limit
        // per byte would never fire, so ending under 1.2 s shows the limit covers the whole
        // answer.
        for (char byte : std::string("dtrack2 ok") + '\0') {
            // Once the client has closed, write fails and the peer stops instead of sleeping
            // through the rest.
            if (!c.write(std::string(1, byte)))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        c.readToEnd();
    });
    DTrackSDK sdk("127.0.0.1", 0, controller.port());
    sdk.setLimits(5000, 300);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sdk.sendDTrack2Command(kDTrackShutdownCommand));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1200));
}

TEST_F(DTrackTest, ReconnectsAfterAFailedExchange)
{
    Listener controller;
    PeerThread peer([&] {
        // The first connection is closed unanswered, so the first exchange fails; the second call
        // succeeds only if the client opens a fresh connection.
        controller.accept().close(); // drops the first connection unanswered
        Connection c = controller.accept();
        c.readUntilZero();
        // The length 11 includes the terminating zero after the 10 characters.
        c.write(std::string("dtrack2 ok", 11));
        c.readToEnd();
    });
    auto sdk = std::make_unique<DTrackSDK>("127.0.0.1", 0, controller.port());
    EXPECT_FALSE(sdk->sendDTrack2Command(kDTrackShutdownCommand));
    EXPECT_TRUE(sdk->sendDTrack2Command(kDTrackShutdownCommand));
    sdk.reset();
}

TEST_F(DTrackTest, ShutdownWithoutClientDoesNothing)
{
    // Without a client there is nothing to shut down; this counts as success and shows no dialog.
    EXPECT_TRUE(ShutdownTrackingSystem(nullptr));
    EXPECT_EQ(dialogs.count(), 0);
}

TEST_F(DTrackTest, FailedShutdownShowsTheBox)
{
    // No one listens on this port, so the command fails and exactly one dialog appears.
    DTrackSDK sdk("127.0.0.1", 0, testpeer::unusedPort());
    EXPECT_FALSE(ShutdownTrackingSystem(&sdk));
    ASSERT_EQ(dialogs.count(), 1);
    EXPECT_EQ(dialogs.dialogs()[0].text, kShutdownText);
    EXPECT_EQ(dialogs.dialogs()[0].caption, kShutdownCaption);
}

TEST_F(DTrackTest, SuccessfulShutdownShowsNothing)
{
    Listener controller;
    PeerThread peer([&] {
        Connection c = controller.accept();
        c.readUntilZero();
        c.write(std::string("dtrack2 ok", 11));
        c.readToEnd();
    });
    {
        // The client is destroyed before the dialog count is checked, which also ends the peer's
        // read.
        DTrackSDK sdk("127.0.0.1", 0, controller.port());
        EXPECT_TRUE(ShutdownTrackingSystem(&sdk));
    }
    EXPECT_EQ(dialogs.count(), 0);
}

struct ClientCase {
    const char *name;
    // An optional address tells an unset address apart from an empty one; the signed port allows
    // -1.
    std::optional<std::string> ip;
    int32_t dataPort;
    bool made;
};

void PrintTo(const ClientCase &c, std::ostream *os)
{
    *os << c.name;
}

class TrackingClientTest : public ::testing::TestWithParam<ClientCase> {};

TEST_P(TrackingClientTest, OnlyWithAddressAndDataPortAboveZero)
{
    // The third argument stays the same across rows; only the address and the data port decide
    // whether a client is made.
    const auto client = makeTrackingClient(GetParam().ip, GetParam().dataPort, 50105);
    EXPECT_EQ(client != nullptr, GetParam().made);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, TrackingClientTest,
    ::testing::Values(ClientCase{"NoAddress", std::nullopt, 5000, false},
                      ClientCase{"EmptyAddress", std::string(), 5000, false},
                      ClientCase{"NoPort", std::string("127.0.0.1"), -1, false},
                      ClientCase{"PortZero", std::string("127.0.0.1"), 0, false},
                      ClientCase{"Both", std::string("127.0.0.1"), 5000, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TrackingClientModelTest, TakesTheModelsSettings)
{
    testsupport::ScratchDir dir;
    testsupport::LogCapture log;
    const auto path = dir.path() / "calinput.cfg";
    // This first configuration has no DTPort, so no client may be made.
    testsupport::writeFile(path, "[frontend 0]\nCVIP = s \"127.0.0.1\"\nDTIP = s \"127.0.0.1\"\n");
    {
        panoryx model(path.string().c_str());
        EXPECT_EQ(makeTrackingClient(model), nullptr);
    }
    // The number only needs to be free so the client can bind its data port to it.
    const uint16_t dataPort = testpeer::unusedPort(); // a free number, used for UDP
    testsupport::writeFile(path, "[frontend 0]\nCVIP = s \"127.0.0.1\"\nDTIP = s \"127.0.0.1\"\n"
                                 "DTPort = u " +
                                     std::to_string(dataPort) + "\n");
    panoryx model(path.string().c_str());
    const auto client = makeTrackingClient(model);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->getDataPort(), dataPort);
}

} // namespace
