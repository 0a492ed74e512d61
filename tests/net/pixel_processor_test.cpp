// Pixel-processor endpoints and the wall model's forwarding to them.
#include "pixel_processor.h"

#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"
#include "panoryx.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using testpeer::Connection;
using testpeer::Listener;
using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

// Each test gets its own scripted dialogs and log capture, so dialogs.count() and log.warnings()
// see only what that test caused.
class PixelProcessorTest : public ::testing::Test {
protected:
    ScriptedDialogService dialogs;
    LogCapture log;
};

TEST_F(PixelProcessorTest, MakesAConnectionForEveryPortAboveZeroWithoutOpeningIt)
{
    Listener calutil, calview;
    // Arguments are address, MAC bytes, calibration port, renderer port and a third port of 0. A
    // port of 0 gives no connection object at all, as the net2serial check shows.
    pixel_processor pp("127.0.0.1", {0, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}, calutil.port(),
                       calview.port(), 0);
    EXPECT_EQ(pp.IP, "127.0.0.1");
    EXPECT_EQ(pp.MAC, (std::vector<uint8_t>{0, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}));
    ASSERT_NE(pp.calutilConn, nullptr);
    ASSERT_NE(pp.calviewConn, nullptr);
    EXPECT_EQ(pp.net2serialConn, nullptr);
    EXPECT_EQ(pp.calutilConn->port, calutil.port());
    EXPECT_EQ(pp.calviewConn->port, calview.port());
    // No listener has a waiting connection, so constructing the endpoint opened nothing.
    EXPECT_FALSE(calutil.pending());
    EXPECT_FALSE(calview.pending());
}

struct SelectCase {
    // Held as a plain integer so that values outside the named enumerators, such as 2 and -1, can
    // be cast and tried.
    int32_t connType;
    bool reachesRenderer;
};

void PrintTo(const SelectCase &c, std::ostream *os)
{
    *os << "type " << c.connType;
}

class SelectTest : public PixelProcessorTest, public ::testing::WithParamInterface<SelectCase> {};

TEST_P(SelectTest, ConnectionTypeSelectsTheService)
{
    Listener calutil, calview;
    pixel_processor pp("127.0.0.1", {}, calutil.port(), calview.port(), 0);
    const auto type = static_cast<ConnectionType>(GetParam().connType);
    ASSERT_TRUE(pp.send_U4(type, 77));
    Listener &expected = GetParam().reachesRenderer ? calview : calutil;
    Listener &other = GetParam().reachesRenderer ? calutil : calview;
    Connection c = expected.accept();
    EXPECT_EQ(c.readU4(), 77u);
    // The word reached exactly one service.
    EXPECT_FALSE(other.pending());
}

// Only CALUTIL selects the calibration service; CALVIEW and any other value, 2 and -1 included, go
// to the renderer.
INSTANTIATE_TEST_SUITE_P(Types, SelectTest,
                         ::testing::Values(SelectCase{CALUTIL, false}, SelectCase{CALVIEW, true},
                                           SelectCase{2, true}, SelectCase{-1, true}));

TEST_F(PixelProcessorTest, MissingConnectionAnswersAtOnceAndSilently)
{
    Listener calview;
    // A calibration port of 0 leaves calutilConn null, so each CALUTIL call below must fail at
    // once with false, 0 or nullptr, log no warning and raise no dialog.
    pixel_processor pp("127.0.0.1", {}, 0, calview.port(), 0);
    const float v[4] = {0, 0, 0, 0};
    char *text = nullptr;
    EXPECT_FALSE(pp.connect(CALUTIL));
    EXPECT_FALSE(pp.connect(CALUTIL, true));
    EXPECT_FALSE(pp.check_connection(CALUTIL, 1));
    EXPECT_FALSE(pp.disconnect(CALUTIL));
    EXPECT_FALSE(pp.send_U4(CALUTIL, 1));
    EXPECT_FALSE(pp.send_F4(CALUTIL, 1));
    EXPECT_FALSE(pp.send_V2F(CALUTIL, v));
    EXPECT_FALSE(pp.send_V4F(CALUTIL, v));
    EXPECT_FALSE(pp.send_str(CALUTIL, "x"));
    EXPECT_FALSE(pp.send_ChunkFileNet(CALUTIL, nullptr));
    EXPECT_FALSE(pp.send_ChunkFileNetBlock(CALUTIL, nullptr));
    EXPECT_FALSE(pp.send_ChunkFile(CALUTIL, nullptr, "x"));
    EXPECT_FALSE(pp.send_Directory(CALUTIL, "."));
    EXPECT_EQ(pp.read_U4(CALUTIL), 0u);
    EXPECT_EQ(pp.read_str(CALUTIL, &text), 0u);
    EXPECT_EQ(pp.read_ChunkFileNet(CALUTIL), nullptr);
    EXPECT_FALSE(pp.receive_Directory(CALUTIL, "."));
    EXPECT_FALSE(pp.check_for_data(CALUTIL));
    EXPECT_TRUE(log.warnings().empty());
    EXPECT_EQ(dialogs.count(), 0);
    // Nothing may fall through to the renderer connection either.
    EXPECT_FALSE(calview.pending());
}

TEST_F(PixelProcessorTest, DisconnectOfANeverOpenedConnectionIsTrue)
{
    pixel_processor pp("127.0.0.1", {}, testpeer::unusedPort(), testpeer::unusedPort(), 0);
    // Ports nobody listens on, and never connected: disconnecting counts as success.
    EXPECT_TRUE(pp.disconnect(CALUTIL));
    EXPECT_TRUE(pp.disconnect(CALVIEW));
}

TEST_F(PixelProcessorTest, ConnectForwardsTheSilentMode)
{
    pixel_processor pp("127.0.0.1", {}, testpeer::unusedPort(), testpeer::unusedPort(), 0);
    // Nobody listens, so both connects fail; only the one without the silent flag raises a dialog,
    // which makes the count go from 0 to 1.
    EXPECT_FALSE(pp.connect(CALVIEW, true));
    EXPECT_EQ(dialogs.count(), 0);
    EXPECT_FALSE(pp.connect(CALVIEW));
    EXPECT_EQ(dialogs.count(), 1);
}

// ---- the wall model ----

std::string frontend(const std::string &cvip, uint16_t calutil, uint16_t calview)
{
    // Builds the configuration text of one frontend block. The 12 hex digits of CVMAC are parsed
    // into the six MAC bytes 00 1B 21 0A 0B 0C that the tests expect.
    return "[frontend 0]\nCVIP = s \"" + cvip + "\"\nCalUtilPort = u " + std::to_string(calutil) +
           "\nCalViewPort = u " + std::to_string(calview) + "\nCVMAC = s \"001B210A0B0C\"\n";
}

class ModelTest : public PixelProcessorTest {
protected:
    ScratchDir dir;

    std::unique_ptr<panoryx> makeModel(const std::string &text)
    {
        const auto path = dir.path() / "calinput.cfg";
        testsupport::writeFile(path, text);
        return std::make_unique<panoryx>(path.string().c_str());
    }

    // A model with two pixel processors whose renderers are first and
    // second (calibration service on a port nobody uses).
    std::unique_ptr<panoryx> twoProcessors(uint16_t first, uint16_t second)
    {
        auto model = makeModel(frontend("127.0.0.1", testpeer::unusedPort(), first));
        // The second endpoint is appended by hand, so the count kept beside the vector has to be
        // raised to match.
        model->pixelprocessors.push_back(std::make_unique<pixel_processor>(
            "127.0.0.1", std::vector<uint8_t>{}, testpeer::unusedPort(), second, 0));
        model->numPixelprocessors = 2;
        return model;
    }
};

TEST_F(ModelTest, MakesOnePixelProcessorFromTheFrontendBlock)
{
    auto model = makeModel(frontend("127.0.0.1", 61000, 61001));
    ASSERT_EQ(model->numPixelprocessors, 1);
    ASSERT_EQ(model->pixelprocessors.size(), 1u);
    const pixel_processor &pp = *model->pixelprocessors[0];
    EXPECT_EQ(pp.IP, "127.0.0.1");
    EXPECT_EQ(pp.MAC, (std::vector<uint8_t>{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(pp.calutilPort, 61000u);
    EXPECT_EQ(pp.calviewPort, 61001u);
    EXPECT_EQ(pp.net2serialPort, 0u);
    EXPECT_EQ(pp.net2serialConn, nullptr);
}

TEST_F(ModelTest, WithoutAFrontendBlockThereIsNoPixelProcessorToMake)
{
    // A configuration without a frontend block makes the constructor throw.
    EXPECT_THROW(makeModel("[config 0]\nprojectors = u 0\n"), std::runtime_error);
}

TEST_F(ModelTest, SendsGoToEveryPixelProcessor)
{
    Listener first, second;
    auto model = twoProcessors(first.port(), second.port());
    const float v2[2] = {1, 2};
    ASSERT_TRUE(model->send_U4(CALVIEW, 18));
    ASSERT_TRUE(model->send_V2F(CALVIEW, v2));
    ASSERT_TRUE(model->send_sysStr(CALVIEW, QStringLiteral("callf mono_real.crs")));
    Connection a = first.accept(), b = second.accept();
    // Each renderer gets the same stream in order: the word 18, the two floats as 8 bytes, then
    // the system string as its length 19 followed by its 19 bytes with no terminator.
    for (Connection *c : {&a, &b}) {
        EXPECT_EQ(c->readU4(), 18u);
        // Only the arrival of the 8 float bytes is checked, not their values.
        EXPECT_TRUE(c->read(8).has_value());
        EXPECT_EQ(c->readU4(), 19u);
        EXPECT_EQ(c->read(19), "callf mono_real.crs");
    }
}

TEST_F(ModelTest, AFailureOnTheFirstStopsBeforeTheSecond)
{
    Listener second;
    auto model = twoProcessors(testpeer::unusedPort(), second.port());
    // The first renderer is unreachable, so forwarding stops there and returns false. The one
    // dialog comes from that failed connect; the second listener never sees an attempt.
    EXPECT_FALSE(model->send_U4(CALVIEW, 18));
    EXPECT_FALSE(second.pending()) << "the second pixel processor was tried";
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_FALSE(model->connect(CALVIEW, true));
    EXPECT_FALSE(second.pending());
}

TEST_F(ModelTest, AFailureOnTheSecondMakesTheResultFalse)
{
    Listener first;
    // The first endpoint still received the word; one failure later in the list is enough to make
    // the whole result false.
    auto model = twoProcessors(first.port(), testpeer::unusedPort());
    EXPECT_FALSE(model->send_U4(CALVIEW, 18));
    Connection a = first.accept();
    EXPECT_EQ(a.readU4(), 18u);
}

TEST_F(ModelTest, CheckConnectionAndConnectReachAll)
{
    Listener first, second;
    auto model = twoProcessors(first.port(), second.port());
    EXPECT_TRUE(model->check_connection(CALVIEW, 1));
    EXPECT_TRUE(model->connect(CALVIEW));
    EXPECT_TRUE(model->pixelprocessors[0]->calviewConn->is_connected());
    EXPECT_TRUE(model->pixelprocessors[1]->calviewConn->is_connected());
    EXPECT_TRUE(model->disconnect(CALVIEW));
    EXPECT_FALSE(model->pixelprocessors[0]->calviewConn->is_connected());
    EXPECT_FALSE(model->pixelprocessors[1]->calviewConn->is_connected());
}

TEST_F(ModelTest, ReadsComeFromTheFirstOnly)
{
    Listener first, second;
    auto model = twoProcessors(first.port(), second.port());
    ASSERT_TRUE(model->connect(CALVIEW));
    Connection a = first.accept(), b = second.accept();
    // The second endpoint's data is sent first, and the loop waits until it has arrived, so the
    // model's false answer below cannot come from data still in transit.
    ASSERT_TRUE(b.writeU4(222));
    // The second one's data waits; the model looks only at the first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!model->pixelprocessors[1]->check_for_data(CALVIEW) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(model->check_for_data(CALVIEW));
    ASSERT_TRUE(a.writeU4(111));
    EXPECT_EQ(model->read_U4(CALVIEW), 111u);
    // The model's read left the second endpoint's word unconsumed.
    EXPECT_EQ(model->pixelprocessors[1]->read_U4(CALVIEW), 222u);
}

TEST_F(ModelTest, SendDirectoryGoesToTheFirstOnly)
{
    Listener first, second;
    auto model = twoProcessors(first.port(), second.port());
    ScratchDir results;
    testsupport::writeFile(results.path() / "r.txt", "1");
    ASSERT_TRUE(model->send_Directory(CALVIEW, results.str().c_str()));
    Connection a = first.accept();
    EXPECT_EQ(a.readU4(), 1u);
    // The directory goes only to the first endpoint; the second never gets a connection.
    EXPECT_FALSE(second.pending());
}

TEST_F(ModelTest, SendSysStrRefusesNoTextButSendStrSendsTheEmptyString)
{
    Listener first, second;
    auto model = twoProcessors(first.port(), second.port());
    // A null string and an empty one are both refused before anything is connected.
    EXPECT_FALSE(model->send_sysStr(CALVIEW, QString()));
    EXPECT_FALSE(model->send_sysStr(CALVIEW, QStringLiteral("")));
    EXPECT_FALSE(first.pending());
    EXPECT_FALSE(second.pending());
    EXPECT_TRUE(model->send_str(CALVIEW, ""));
    Connection a = first.accept(), b = second.accept();
    // send_str, by contrast, sends the empty string as a bare length word of 0 to both.
    EXPECT_EQ(a.readU4(), 0u);
    EXPECT_EQ(b.readU4(), 0u);
}

TEST_F(ModelTest, WithoutPixelProcessorsSendsAreTrueAndReadsEmpty)
{
    // Ports 1 and 2 are never contacted, because the endpoint list is emptied next.
    auto model = makeModel(frontend("127.0.0.1", 1, 2));
    model->pixelprocessors.clear();
    model->numPixelprocessors = 0;
    // With no endpoints, sends and connect succeed by default and reads give 0 or false, but
    // sending a directory still fails.
    EXPECT_TRUE(model->send_U4(CALVIEW, 1));
    EXPECT_TRUE(model->connect(CALVIEW));
    EXPECT_EQ(model->read_U4(CALVIEW), 0u);
    EXPECT_FALSE(model->check_for_data(CALVIEW));
    EXPECT_FALSE(model->send_Directory(CALVIEW, "."));
}

TEST_F(ModelTest, DestroyingTheModelClosesItsConnections)
{
    Listener calutil, calview;
    auto model = makeModel(frontend("127.0.0.1", calutil.port(), calview.port()));
    ASSERT_TRUE(model->connect(CALVIEW));
    ASSERT_TRUE(model->connect(CALUTIL));
    Connection v = calview.accept(), u = calutil.accept();
    model.reset();
    // An empty string rather than nullopt means each peer saw an orderly close, with no data,
    // within the limit.
    EXPECT_EQ(v.readToEnd(), std::string());
    EXPECT_EQ(u.readToEnd(), std::string());
}

} // namespace
