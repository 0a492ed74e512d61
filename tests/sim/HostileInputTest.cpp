// Malformed and hostile clients: each gets its connection closed and a warning
// line, nothing is written outside the state folder, and the simulator goes on
// serving everyone else.

#include "SimClient.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using simtest::SimClient;

namespace {

// Little-endian 32-bit word, low byte first: le32(0x01020304) gives the bytes 04 03 02 01.
std::string le32(uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF),
                       char(v >> 24)};
}

// A length word, then the text: wireString("abc") is 7 bytes, le32(3) followed by "abc".
std::string wireString(const std::string &text)
{
    return le32(uint32_t(text.size())) + text;
}

// Low word first, so le64(1) is the byte 01 followed by seven zero bytes.
std::string le64(uint64_t v)
{
    return le32(uint32_t(v)) + le32(uint32_t(v >> 32));
}

// One hostile client: the service it connects to and the raw bytes it sends; name also becomes the
// test's name.
struct HostileCase {
    const char *name;
    const char *service;
    std::string bytes;
    // The test closes its side after sending (a client that vanishes).
    bool vanish = false;
};

// Same encoding as wireString, used for the chunk-file text of a pattern command.
std::string block(const std::string &text)
{
    return wireString(text);
}

// Lets gtest print a case by its name rather than by its bytes.
void PrintTo(const HostileCase &c, std::ostream *out)
{
    *out << c.name;
}

// Each case is one byte string sent in a single write; the names say what is wrong with it.
std::vector<HostileCase> hostileCases()
{
    // A directory entry: a name, a 64-bit size of 1 and that one byte.
    const std::string photo = wireString("photo.jpg") + le64(1) + "x";
    return {
        {"UnknownRendererCode", "renderer", le32(4242)},
        {"StringLongerThanAllowed", "renderer", le32(10) + le32(0xFFFFFFF0u) + "abc"},
        {"TraversalCalibrationName", "renderer",
         le32(9) + wireString("../../escaped") + le32(1) + photo},
        {"TraversalFileInCalibrationFolder", "renderer",
         le32(9) + wireString("Fine") + le32(1) + wireString("../../escaped.txt") + le64(1) + "x"},
        {"AbsoluteFileInCalibrationFolder", "renderer",
         le32(9) + wireString("Fine") + le32(1) + wireString("/tmp/escaped.txt") + le64(1) + "x"},
        {"TraversalRenameTarget", "renderer",
         le32(15) + wireString("Factory") + wireString("../escaped")},
        {"TraversalViewConfigFetch", "renderer", le32(29) + wireString("../state")},
        {"TraversalViewConfigSwitch", "renderer", le32(81) + wireString("..")},
        {"HugeSegmentCount", "renderer", le32(50) + le32(1000000)},
        {"PatternWithWrongBlocks", "renderer",
         le32(18) + block("[- 0]\ncommand = s \"update_scene\"\n") +
             block("[parameter 99]\nline_mode = u 1\n") + block("[end 99]\n")},
        {"PatternThatDoesNotParse", "renderer", le32(18) + block("this is not a block")},
        {"VanishesMidCommand", "renderer", le32(15) + wireString("Factory") + le32(20), true},
        {"VanishesMidDirectory", "renderer",
         le32(9) + wireString("Half") + le32(2) + wireString("a.bin") + le64(1000) + "abc", true},
        {"UnknownCalibrationCode", "calibration", le32(99)},
        {"ComputationWithoutTheWordFour", "calibration", le32(7) + le32(5)},
        {"TraversalConfigurationFile", "calibration", le32(1) + wireString("../../etc/passwd.cfg")},
        {"TraversalPhotoName", "calibration",
         le32(7) + le32(4) + wireString("calinput.cfg") + block("[config 0]\n") + le32(1) +
             wireString("..") + le64(1) + "x"},
        {"UnknownSerialByte", "serial", "\x63"},
        {"SerialWithoutEndByte", "serial", "\x0C\x0C"},
        {"UnknownColourByte", "color", "\x05"},
        {"EndlessTrackingCommand", "tracking", std::string(5000, 'd')},
        {"UnknownWebcamRequest", "webcam", le32(7)},
    };
}

// Each instance runs one HostileCase against the simulator of the SimTest fixture.
class HostileInput : public simtest::SimTest, public ::testing::WithParamInterface<HostileCase> {};

// Every path below dir at any depth, relative to dir; with the error_code form, a missing or
// unreadable folder yields an empty set instead of an exception.
std::set<std::string> entriesBelow(const fs::path &dir)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &entry : fs::recursive_directory_iterator(dir, ec))
        names.insert(fs::relative(entry.path(), dir).string());
    return names;
}

TEST_P(HostileInput, ClosesTheConnectionWarnsAndServesOthers)
{
    const HostileCase &c = GetParam();
    // The state folder's parent; its top-level names are recorded before and after to catch files
    // written beside the state folder.
    fs::path scratch = sim.stateDir().parent_path();
    std::set<std::string> outsideBefore;
    for (const auto &entry : fs::directory_iterator(scratch))
        outsideBefore.insert(entry.path().filename().string());
    // The log's size marks where new lines start, so a warning written earlier is not counted.
    size_t warningsBefore = testsupport::readFile(sim.stateDir() / "simulator.log").size();

    // A well-behaved client connected before stays served.
    SimClient bystander(renderer());
    ASSERT_TRUE(bystander.connected());

    {
        SimClient hostile(sim.port(c.service));
        // The connection must be accepted first, so a close seen below answers the bytes and not
        // the connect.
        ASSERT_TRUE(hostile.connected());
        hostile.raw(c.bytes);
        // A vanishing client closes on its own, so there is no close by the peer to wait for.
        if (!c.vanish) {
            EXPECT_TRUE(hostile.closedByPeer()) << c.name;
        }
    }

    // The warning line names the service.
    std::string log;
    // The predicate ignores the events and polls the new part of the log until a warning appears.
    sim.waitFor([&](const std::vector<testsupport::SimEvent> &) {
        log = testsupport::readFile(sim.stateDir() / "simulator.log").substr(warningsBefore);
        return log.find("WARNING") != std::string::npos;
    });
    // The warning must be followed by the service's name, e.g. "WARNING renderer".
    EXPECT_NE(log.find("WARNING " + std::string(c.service)), std::string::npos) << log;

    // The client connected before the hostile one is still answered.
    bystander.u4(17);
    EXPECT_EQ(bystander.readStr(), "Factory");
    SimClient newcomer(renderer());
    newcomer.u4(36);
    EXPECT_EQ(newcomer.readStr(), "fullwall");
    // Serial is checked too: a one-byte command answered by a zero byte, then 0xFE, which ends
    // that connection.
    SimClient serial(sim.port("serial"));
    serial.raw("\x0D");
    EXPECT_EQ(serial.readBytes(1), std::string(1, '\0'));
    serial.raw("\xFE");

    // Nothing new beside the state folder, nothing stored under a bad name.
    std::set<std::string> outsideAfter;
    for (const auto &entry : fs::directory_iterator(scratch))
        outsideAfter.insert(entry.path().filename().string());
    // No file or folder appeared beside the state folder.
    EXPECT_EQ(outsideAfter, outsideBefore);
    // The absolute-path case must not have written its file either.
    EXPECT_FALSE(fs::exists("/tmp/escaped.txt"));
    // No name below the state folder, at any depth, may contain "escaped" or ".incoming".
    for (const auto &name : entriesBelow(sim.stateDir())) {
        EXPECT_EQ(name.find("escaped"), std::string::npos) << name;
        EXPECT_EQ(name.find(".incoming"), std::string::npos) << name;
    }
    // The calibration folders named by the directory cases must not exist, whether the transfer
    // was rejected or cut off.
    EXPECT_FALSE(fs::exists(sim.stateDir() / "calibrations" / "Fine"));
    EXPECT_FALSE(fs::exists(sim.stateDir() / "calibrations" / "Half"));
}

// gtest builds the test names from the case names, so these must stay unique and made only of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Clients, HostileInput, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase> &info) {
                             return std::string(info.param.name);
                         });

class RejectedCommands : public simtest::SimTest {};

// Besides the close, the event keeps the refused argument and a reason in its error field.
TEST_F(RejectedCommands, AreLoggedWithTheReason)
{
    SimClient client(renderer());
    client.u4(81).str("../../etc");
    EXPECT_TRUE(client.closedByPeer());
    std::vector<testsupport::SimEvent> events = sim.waitForEvents("renderer", 1);
    EXPECT_EQ(events[0].code, 81);
    EXPECT_EQ(events[0].text(0), "../../etc");
    EXPECT_NE(events[0].error.find("not a plain name"), std::string::npos) << events[0].line;
}

// A client that connects and says nothing is closed once the first-command
// limit has passed (2 s here); one that has begun may idle between commands,
// and the console's connections to the renderer, opened ahead of their first
// command, are kept while the service has room.
class IdleClients : public simtest::SimTest {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--first-command-ms", "2000"};
        return config;
    }
};

// silent and ahead connect without a command; talking keeps answering while the limit runs out.
TEST_F(IdleClients, AreClosedWhenNoFirstCommandComes)
{
    SimClient silent(sim.port("ptpip"));
    SimClient ahead(renderer());
    SimClient talking(sim.port("tracking"));
    // Both strings carry their terminating zero: 18 characters plus one, and 13 plus one.
    const std::string question("dtrack2 get status\0", 19), answer("dtrack2 err 1\0", 14);
    talking.raw(question);
    EXPECT_EQ(talking.readBytes(answer.size()), answer);
    // The ptpip client sent nothing within 2000 ms and is closed.
    EXPECT_TRUE(silent.closedByPeer());
    talking.raw(question);
    EXPECT_EQ(talking.readBytes(answer.size()), answer);
    // The renderer connection, just as silent until now, was kept and is served.
    ahead.u4(36);
    EXPECT_EQ(ahead.readStr(), "fullwall");
    const std::string log = testsupport::readFile(sim.stateDir() / "simulator.log");
    // The log gives the limit in its reason.
    EXPECT_NE(log.find("no command within 2000 ms"), std::string::npos) << log;
}

// Each service keeps its own number of connections (3 here): idle clients
// of one service never lock out another.
class ConnectionCap : public simtest::SimTest {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--connections-per-service", "3"};
        return config;
    }
};

// Three idle ptpip clients fill that service.
TEST_F(ConnectionCap, IsKeptPerService)
{
    std::vector<std::unique_ptr<SimClient>> idle;
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<SimClient>(sim.port("ptpip")));
        ASSERT_TRUE(idle.back()->connected());
    }
    SimClient fourth(sim.port("ptpip"));
    // A fourth ptpip client, over the cap, is closed.
    EXPECT_TRUE(fourth.closedByPeer());
    // The cap is per service: the renderer still accepts and answers.
    SimClient other(renderer());
    other.u4(36);
    EXPECT_EQ(other.readStr(), "fullwall");
    // A place that is given up is taken again.
    idle.front().reset();
    bool served = false;
    // The freed place is seen with some delay, so new clients retry every 25 ms, at most 400
    // times, about 10 s.
    for (int attempt = 0; attempt < 400 && !served; ++attempt) {
        SimClient next(sim.port("ptpip"));
        // served needs both the write and a whole 8-byte reply.
        served = next.raw(std::string("\x08\x00\x00\x00\x0d\x00\x00\x00", 8)) && // probe
                 next.readBytes(8).size() == 8;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(served);
}

// A service whose clients connect ahead (the renderer), full of connections
// that have said nothing for longer than the first-command limit (1 ms
// here): the oldest of them gives its place to a newcomer.
class ConnectAhead : public simtest::SimTest {
protected:
    testsupport::SimProcess::Config config() override
    {
        testsupport::SimProcess::Config config;
        config.extraArgs = {"--connections-per-service", "2", "--first-command-ms", "1"};
        return config;
    }
};

TEST_F(ConnectAhead, TheOldestSilentConnectionGivesItsPlaceWhenTheServiceIsFull)
{
    // These two fill the cap of 2 and, with a 1 ms limit, are soon past the first-command limit.
    SimClient oldest(renderer());
    SimClient younger(renderer());
    bool served = false;
    // Retried until a newcomer gets its 36 answered, at most 400 times 25 ms.
    for (int attempt = 0; attempt < 400 && !served; ++attempt) {
        SimClient newcomer(renderer());
        newcomer.u4(36);
        served = newcomer.readStr() == "fullwall";
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(served);
    // The place given up was the oldest connection's; the younger one is not checked.
    EXPECT_TRUE(oldest.closedByPeer());
}

} // namespace
