// What the simulator keeps across a restart, and how it ends.

#include "SimClient.h"

#include <csignal>
#include <filesystem>

namespace fs = std::filesystem;
using simtest::listCalibrations;
using simtest::SimClient;

namespace {

// Each test stops and restarts the fixture's simulator and checks what it kept.
class Persistence : public simtest::SimTest {};

TEST_F(Persistence, StateSurvivesARestart)
{
    {
        SimClient client(renderer());
        client.u4(13).str("Installation");
        // The names checked after the restart follow from these commands: 17 then answers
        // "Installation" and the listing holds "Installation" and "Kept".
        client.u4(15).str("2024_5_14_10_30_0").str("Kept");
        client.u4(11).str("Factory");
        client.u4(81).str("split_lr");
        ASSERT_EQ(client.readU4(), 0u);
        // A changed layout stored for the current configuration.
        client.u4(29).str("split_lr");
        CRChunkFile_s *file = crChunkFileRecvNet(client.op());
        ASSERT_NE(file, nullptr);
        crChunkStringToBlockOption(crChunkFileFindTypeID(file, "calview", 0), "description",
                                   "Edited");
        client.u4(28);
        crChunkFileSendNet(client.op(), file);
        crChunkFileFree(file);
        // Among the state checked in state.cfg below are display_mode 8 and picture_folder
        // "pictures/3d/".
        client.u4(2).u4(8).u4(55).str("pictures/3d/").u4(54);
        client.u4(20);
        ASSERT_EQ(client.readU4(), 0u);
    }
    {
        SimClient serial(sim.port("serial"));
        serial.raw("\x0C");
        // The one-byte serial answer is read before the connection is ended with 0xFE.
        ASSERT_EQ(serial.readBytes(1).size(), 1u);
        serial.raw("\xFE");
    }
    // stop must return 0; otherwise the simulator's error output is printed.
    ASSERT_EQ(sim.stop(), 0) << sim.errorOutput();
    ASSERT_TRUE(sim.start()) << sim.lastError();

    SimClient client(renderer());
    client.u4(17);
    EXPECT_EQ(client.readStr(), "Installation");
    EXPECT_EQ(listCalibrations(client), (std::vector<std::string>{"Installation", "Kept"}));
    client.u4(36);
    EXPECT_EQ(client.readStr(), "split_lr");
    client.u4(29).str("split_lr");
    CRChunkFile_s *file = crChunkFileRecvNet(client.op());
    ASSERT_NE(file, nullptr);
    const char *description = nullptr;
    crChunkBlockOptionAsString(crChunkFileFindTypeID(file, "calview", 0), "description",
                               &description);
    EXPECT_STREQ(description, "Edited");
    crChunkFileFree(file);

    // The state file is read from disk directly, not through a service.
    CRChunkFile_s *state = crChunkFileRead((sim.stateDir() / "state.cfg").string().c_str());
    ASSERT_NE(state, nullptr);
    CRChunkBlock_s *block = crChunkFileFindTypeID(state, "ppsim", 0);
    uint32_t value = 0;
    // value is reused for each option, and each read fills one unsigned.
    crChunkBlockOptionAsUints(block, "display_mode", &value, 1);
    EXPECT_EQ(value, 8u);
    crChunkBlockOptionAsUints(block, "picture_index", &value, 1);
    EXPECT_EQ(value, 1u);
    crChunkBlockOptionAsUints(block, "blank", &value, 1);
    EXPECT_EQ(value, 1u);
    const char *folder = nullptr;
    crChunkBlockOptionAsString(block, "picture_folder", &folder);
    EXPECT_STREQ(folder, "pictures/3d/");
    crChunkFileFree(state);
}

TEST_F(Persistence, ADeletedSeedStaysDeleted)
{
    {
        SimClient client(renderer());
        // Deleting "Installation" leaves two calibrations listed.
        client.u4(11).str("Installation");
        EXPECT_EQ(listCalibrations(client).size(), 2u);
    }
    ASSERT_EQ(sim.stop(), 0);
    ASSERT_TRUE(sim.start()) << sim.lastError();
    SimClient client(renderer());
    // The deletion holds across the restart: the seed is not brought back.
    EXPECT_EQ(listCalibrations(client), (std::vector<std::string>{"2024_5_14_10_30_0", "Factory"}));
}

TEST_F(Persistence, EndsCleanlyOnSigtermWhileClientsAreConnectedMidCommand)
{
    // idle is served, halfway waits for a second name, tracking waits for a terminating zero.
    SimClient idle(renderer());
    SimClient halfway(renderer());
    halfway.u4(15).str("Factory"); // the second name never comes
    SimClient tracking(sim.port("tracking"));
    tracking.raw("dtrack 2"); // no terminating zero
    idle.u4(20);
    ASSERT_EQ(idle.readU4(), 0u);
    // Stopping must still end with status 0 while these two commands are unfinished, and idle's
    // connection is then closed.
    EXPECT_EQ(sim.stop(), 0) << sim.errorOutput();
    EXPECT_TRUE(idle.closedByPeer());
}

TEST(PersistenceStart, RefusesAPortInUse)
{
    testsupport::SimProcess first;
    ASSERT_TRUE(first.start()) << first.lastError();
    testsupport::SimProcess second;
    testsupport::SimProcess::Config config;
    // The second simulator is given the renderer port that the first one holds.
    config.extraArgs = {"--renderer-port", first.portText("renderer")};
    EXPECT_FALSE(second.start(config));
    // The start fails, and the error output names the service whose port was taken.
    EXPECT_NE(second.errorOutput().find("renderer"), std::string::npos) << second.errorOutput();
    EXPECT_EQ(first.stop(), 0);
}

} // namespace

namespace {

TEST(PersistenceStart, RefusesABadCommandLine)
{
    testsupport::SimProcess sim;
    testsupport::SimProcess::Config config;
    // An unknown rule on the command line stops the start rather than being ignored.
    config.extraArgs = {"--fail", "renderer:melt"};
    EXPECT_FALSE(sim.start(config));
    EXPECT_NE(sim.errorOutput().find("renderer:melt"), std::string::npos) << sim.errorOutput();
    // A failed start leaves no process running.
    EXPECT_FALSE(sim.running());
}

} // namespace
