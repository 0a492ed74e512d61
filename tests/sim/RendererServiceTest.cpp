// The renderer of the simulator, command by command, as the console uses it.

#include "SimClient.h"

#include <filesystem>

namespace fs = std::filesystem;
using simtest::listCalibrations;
using simtest::SimClient;
using testsupport::SimEvent;

namespace {

// Each test gets a freshly started simulator from SimTest. SetUp asserts that it starts. TearDown
// prints simulator.log on failure and expects stop() to return 0, so a renderer that ends badly
// fails the test even when every check passed.
class Renderer : public simtest::SimTest {};

// Sends 29 with the name and reads the answer as one chunk file on the same connection, returned
// as text so tests can compare whole files as strings. When no file can be read it returns "<read
// failed>", which no expected value matches; an unknown name instead comes back as "", so the two
// outcomes stay apart.
std::string fetchViewConfig(SimClient &client, const std::string &name)
{
    client.u4(29).str(name);
    CRChunkFile_s *file = crChunkFileRecvNet(client.op());
    if (!file)
        return "<read failed>";
    std::string text = crChunkFileToText(file);
    // The text is its own string, so the file is freed here and the caller owns nothing.
    crChunkFileFree(file);
    return text;
}

// Waits until the renderer has handled everything sent before (20 answers 0).
void flush(SimClient &client)
{
    // An ASSERT in a void helper returns only from the helper. The calling test goes on, but the
    // failure stays recorded.
    client.u4(20);
    ASSERT_EQ(client.readU4(), 0u);
    ASSERT_FALSE(client.failed());
}

TEST_F(Renderer, ListsTheSeededCalibrationsAndTheDefault)
{
    SimClient client(renderer());
    ASSERT_TRUE(client.connected());
    // 17 answers a single string, the default calibration. listCalibrations then sends 12 and
    // reads names until an empty one, and the vector comparison checks order as well as content.
    client.u4(17);
    EXPECT_EQ(client.readStr(), "Factory");
    EXPECT_EQ(listCalibrations(client),
              (std::vector<std::string>{"2024_5_14_10_30_0", "Factory", "Installation"}));
    EXPECT_FALSE(client.failed());
}

TEST_F(Renderer, ManagesCalibrations)
{
    SimClient client(renderer());
    // Each command here is preceded by 2 with argument 1, which the log keeps as a separate event,
    // so these five lines make events 0 to 9. The list read below shows their effects: 13 sets the
    // default, 15 renames, 16 copies and 11 deletes.
    client.u4(2).u4(1).u4(13).str("Installation");
    client.u4(2).u4(1).u4(15).str("2024_5_14_10_30_0").str("Evening");
    client.u4(2).u4(1).u4(16).str("Factory").str("Factory copy");
    client.u4(2).u4(1).u4(11).str("Factory");
    // Renaming to nothing is ignored; the connection stays usable.
    client.u4(2).u4(1).u4(15).str("Factory copy").str("");
    client.u4(17);
    EXPECT_EQ(client.readStr(), "Installation");
    EXPECT_EQ(listCalibrations(client),
              (std::vector<std::string>{"Evening", "Factory copy", "Installation"}));
    // The default calibration is not deleted.
    client.u4(2).u4(1).u4(11).str("Installation");
    EXPECT_EQ(listCalibrations(client),
              (std::vector<std::string>{"Evening", "Factory copy", "Installation"}));
    // The copy is a folder under the state directory with its own calibration.cfg, so the files
    // were copied along with the name.
    EXPECT_TRUE(fs::exists(sim.stateDir() / "calibrations" / "Factory copy" / "calibration.cfg"));

    // Fifteen events: ten from the five pairs above, then 17, the 12 of the first listing, the 2
    // and 11 of the refused delete, and the last 12. Index 3 is therefore the rename to Evening,
    // and index 9 is the rename to "".
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 15);
    ASSERT_EQ(events.size(), 15u);
    EXPECT_EQ(events[0].code, 2);
    EXPECT_EQ(events[0].number(0), 1);
    EXPECT_EQ(events[1].code, 13);
    EXPECT_EQ(events[1].text(0), "Installation");
    EXPECT_EQ(events[3].code, 15);
    EXPECT_EQ(events[3].text(0), "2024_5_14_10_30_0");
    EXPECT_EQ(events[3].text(1), "Evening");
    EXPECT_EQ(events[9].code, 15);
    EXPECT_EQ(events[9].text(1), "");
    // The empty new name must be logged as a text argument, not dropped or read as a number.
    EXPECT_TRUE(events[9].arguments[1].isText);
    // All commands went through one SimClient, so every event has the same connection id;
    // ServesSeveralConsolesAtOnce checks the opposite.
    for (const auto &event : events)
        EXPECT_EQ(event.connection, events[0].connection);
}

TEST_F(Renderer, StoresAReceivedCalibrationFolder)
{
    testsupport::ScratchDir folder;
    testsupport::writeFile(folder.path() / "warp.cfg", "[warp 1]\ncorners = d 0 0 1 1\n");
    // Eleven bytes of header text and one byte 0x80 above the ASCII range make 12 bytes. Because
    // the file is binary, only its size is compared after the transfer.
    testsupport::writeFile(folder.path() / "blend.pgm", std::string("P5\n1 1\n255\n\x80", 12));
    SimClient client(renderer());
    client.u4(9).str("2025_1_2_3_4_5");
    // 9 with the name comes first, then crSendDirectory streams the folder's files on the same
    // connection. The test accepts any result of zero or less.
    ASSERT_LE(crSendDirectory(client.op(), folder.str().c_str()), 0);
    // 13 makes the new calibration the default, which 17 confirms, and 10 is sent with the same
    // name; the four events are 9, 13, 10 and 17.
    client.u4(13).str("2025_1_2_3_4_5").u4(10).str("2025_1_2_3_4_5");
    client.u4(17);
    EXPECT_EQ(client.readStr(), "2025_1_2_3_4_5");
    fs::path stored = sim.stateDir() / "calibrations" / "2025_1_2_3_4_5";
    EXPECT_EQ(testsupport::readFile(stored / "warp.cfg"), "[warp 1]\ncorners = d 0 0 1 1\n");
    EXPECT_EQ(testsupport::readFile(stored / "blend.pgm").size(), 12u);

    std::vector<SimEvent> events = sim.waitForEvents("renderer", 4);
    EXPECT_EQ(events[0].code, 9);
    EXPECT_EQ(events[0].text(0), "2025_1_2_3_4_5");
    // The second argument of the 9 event joins the received file names with '/', here blend.pgm
    // before warp.cfg.
    EXPECT_EQ(events[0].text(1), "blend.pgm/warp.cfg");
}

TEST_F(Renderer, SwitchesViewConfigurationsByItself)
{
    SimClient client(renderer());
    // 36 answers the current view configuration name. 60 with 65537 answers two words, 1 and a
    // non-zero one. 81 switches by name and answers 0 on success; for an unknown name it answers
    // non-zero and the current configuration stays as it was.
    client.u4(36);
    EXPECT_EQ(client.readStr(), "fullwall");
    client.u4(60).u4(65537);
    EXPECT_EQ(client.readU4(), 1u);
    EXPECT_NE(client.readU4(), 0u);
    client.u4(81).str("pip");
    EXPECT_EQ(client.readU4(), 0u);
    client.u4(36);
    EXPECT_EQ(client.readStr(), "pip");
    client.u4(81).str("no_such_config");
    EXPECT_NE(client.readU4(), 0u);
    client.u4(36);
    EXPECT_EQ(client.readStr(), "pip");
    EXPECT_FALSE(client.failed());
}

TEST_F(Renderer, AnOtherQueryThan65537GetsOneWord)
{
    SimClient client(renderer());
    // Any query word other than 65537 gets a single 0 reply, unlike the two words above.
    client.u4(60).u4(7);
    EXPECT_EQ(client.readU4(), 0u);
    // Exactly one word: the next reply is that of 20.
    flush(client);
}

TEST_F(Renderer, FetchesTheViewConfigurationsOfTheDemoInstallation)
{
    SimClient client(renderer());
    struct Expected {
        const char *name;
        const char *inputs;
        std::vector<uint32_t> segments;
    };
    // Each row gives a seeded name, the two Inputs words as printed, and the framebuffer ids that
    // must exist. pip and training give input 3 twice and need segments 1 and 5, as
    // segmentsOfInput(3, 0) and segmentsOfInput(3, 1) in the unit tests give.
    const Expected expected[] = {
        {"fullwall", "0 4294967295", {1, 2, 3, 4}},
        {"split_lr", "1 2", {1, 2, 3, 4}},
        {"left_half", "1 4294967295", {1, 2}},
        {"right_half", "2 4294967295", {3, 4}},
        {"pip", "3 3", {1, 5}},
        {"presentation", "1 4294967295", {1, 2}},
        {"video_mono", "3 4294967295", {1}},
        {"training", "3 3", {1, 5}},
    };
    for (const auto &e : expected) {
        std::string text = fetchViewConfig(client, e.name);
        // ASSERT here ends the whole test at the first configuration that fails to parse, printing
        // its name and text.
        CRChunkFile_s *file = crChunkFileFromText(text, e.name);
        ASSERT_NE(file, nullptr) << e.name << ":\n" << text;
        CRChunkBlock_s *calview = crChunkFileFindTypeID(file, "calview", 0);
        ASSERT_NE(calview, nullptr) << e.name;
        const char *name = nullptr;
        ASSERT_TRUE(crChunkBlockOptionAsString(calview, "name", &name));
        EXPECT_STREQ(name, e.name);
        // Inputs is checked in the text, so the second word must print as the unsigned 4294967295.
        EXPECT_NE(text.find(std::string("Inputs = u ") + e.inputs), std::string::npos) << text;
        for (uint32_t id : e.segments)
            EXPECT_NE(crChunkFileFindTypeID(file, "framebuffer", id), nullptr)
                << e.name << " segment " << id;
        crChunkFileFree(file);
    }
    // An unknown name gets an empty file: no calview block.
    EXPECT_EQ(fetchViewConfig(client, "nothing_here"), "");
    EXPECT_FALSE(client.failed());
}

TEST_F(Renderer, LiveChangesStayUntilStoredOrReverted)
{
    SimClient client(renderer());
    // stored is the file before any change, and every fetch is compared to it until 28 is sent.
    std::string stored = fetchViewConfig(client, "fullwall");
    // 50: live clip spaces; the stored file does not change.
    client.u4(50).u4(2).u4(1).u4(0).f4(-0.9f).f4(-0.8f).f4(-0.5f).f4(0.8f);
    client.u4(2).u4(0).f4(-0.5f).f4(-0.8f).f4(0.0f).f4(0.8f);
    flush(client);
    EXPECT_EQ(fetchViewConfig(client, "fullwall"), stored);
    // 38 shows a changed file, 41 returns to the stored one.
    CRChunkFile_s *file = crChunkFileFromText(stored, "fullwall");
    ASSERT_NE(file, nullptr);
    // The border is changed in the local copy only; 38 and 28 both send this same file, and it is
    // freed only after both.
    double border[4] = {0.01, 0.02, 0.01, 0.02};
    crChunkDoublesToBlockOption(crChunkFileFindTypeID(file, "framebuffer", 1), "border", border, 4);
    client.u4(38);
    ASSERT_LE(crChunkFileSendNet(client.op(), file), 0);
    flush(client);
    EXPECT_EQ(fetchViewConfig(client, "fullwall"), stored);
    client.u4(41);
    flush(client);
    EXPECT_EQ(fetchViewConfig(client, "fullwall"), stored);
    // 28 stores it as the current view configuration.
    client.u4(28);
    ASSERT_LE(crChunkFileSendNet(client.op(), file), 0);
    flush(client);
    std::string after = fetchViewConfig(client, "fullwall");
    EXPECT_NE(after.find("border = d 0.01 0.02 0.01 0.02"), std::string::npos) << after;
    crChunkFileFree(file);

    // The events run in this order: 29, 50, the flush's 20, 29, 38 and its 20. Index 4 is the 38,
    // and its first text is the file it received.
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 6);
    ASSERT_EQ(events[1].code, 50);
    EXPECT_EQ(events[3].code, 29);
    EXPECT_EQ(events[4].code, 38);
    EXPECT_NE(events[4].text(0).find("border = d 0.01 0.02"), std::string::npos);
    // The floats went out as F4, so they are compared as float: -0.9f widened to double is not
    // -0.9.
    std::vector<double> expected = {2, 1, 0,     -0.9f, -0.8f, -0.5f, 0.8f,
                                    2, 0, -0.5f, -0.8f, 0,     0.8f};
    ASSERT_EQ(events[1].arguments.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ(float(events[1].number(i)), float(expected[i])) << i;
}

TEST_F(Renderer, TakesPatternAndPolygonMessages)
{
    SimClient client(renderer());
    // Writes 18 and then three blocks: an untyped command block, a parameter block with the given
    // id and an end block with the same id, all freed after sending. color is added only when
    // withColor is true, and visualize_offsets is then 0; without color it is 1.
    auto send18 = [&](uint32_t id, bool withColor) {
        CRChunkBlock_s *command = crChunkBlockCreate();
        crChunkStringToBlockOption(command, "command", "update_scene");
        CRChunkBlock_s *parameter = crChunkBlockCreateTypeID("parameter", id);
        uint32_t one = 1, lines[2] = {12, 8}, offset[4] = {10, 20, 30, 40}, zero = 0;
        crChunkUintsToBlockOption(parameter, "point_on", &zero, 1);
        crChunkUintsToBlockOption(parameter, "line_mode", &one, 1);
        if (withColor) {
            double color[3] = {1, 1, 0};
            crChunkDoublesToBlockOption(parameter, "color", color, 3);
        }
        crChunkUintsToBlockOption(parameter, "line_width", &one, 1);
        crChunkUintsToBlockOption(parameter, "line_pattern", lines, 2);
        crChunkUintsToBlockOption(parameter, "offset", offset, 4);
        crChunkUintsToBlockOption(parameter, "visualize_offsets", withColor ? &zero : &one, 1);
        CRChunkBlock_s *end = crChunkBlockCreateTypeID("end", id);
        client.u4(18);
        crChunkFileSendNetBlock(client.op(), command);
        crChunkFileSendNetBlock(client.op(), parameter);
        crChunkFileSendNetBlock(client.op(), end);
        crChunkBlockFree(command);
        crChunkBlockFree(parameter);
        crChunkBlockFree(end);
    };
    send18(2, true);
    send18(3, false);
    // flush waits until both 18 messages are handled, so the first two events are both 18, each
    // with one text per block in the order sent.
    flush(client);
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 2);
    ASSERT_EQ(events[0].code, 18);
    ASSERT_EQ(events[0].arguments.size(), 3u);
    EXPECT_NE(events[0].text(0).find("update_scene"), std::string::npos);
    EXPECT_NE(events[0].text(1).find("[parameter 2]"), std::string::npos);
    EXPECT_NE(events[0].text(1).find("line_pattern = u 12 8"), std::string::npos);
    EXPECT_NE(events[0].text(2).find("[end 2]"), std::string::npos);
    EXPECT_NE(events[1].text(1).find("[parameter 3]"), std::string::npos);
    // The second message had no color option, and none appears in its logged text.
    EXPECT_EQ(events[1].text(1).find("color"), std::string::npos);
}

TEST_F(Renderer, AnswersTheFourScriptsWithZeroAndOthersWithAnError)
{
    SimClient client(renderer());
    for (const char *script : {"callf stereo_real.crs", "callf stereo_dynamic.crs",
                               "callf mono_real.crs", "callf mono_dynamic.crs"}) {
        // 58 takes the script line as a string and answers one word: 0 for these four lines,
        // non-zero for the other line tested.
        client.u4(58).str(script);
        EXPECT_EQ(client.readU4(), 0u) << script;
    }
    client.u4(58).str("callf party_mode.crs");
    EXPECT_NE(client.readU4(), 0u);
    EXPECT_FALSE(client.failed());
}

TEST_F(Renderer, RunsThePictureViewerCommands)
{
    SimClient client(renderer());
    // Commands are written back to back and checked only through the event log: 2 with 8, 55 with
    // a folder path, then 54, 54, 77, 79 and 78 as bare codes.
    client.u4(2).u4(8).u4(55).str("pictures/2d/").u4(54).u4(54).u4(77).u4(79).u4(78);
    // Each 80 carries two words and seven floats, nine arguments in all; 70 and 25 carry three
    // words each. The flush's 20 is the thirteenth event.
    client.u4(80).u4(144).u4(0).f4(-1).f4(-1).f4(0).f4(1.01f).f4(1.01f).f4(0).f4(0);
    client.u4(80).u4(2336).u4(0).f4(-1).f4(-1).f4(0).f4(0.99f).f4(0.99f).f4(0.01f).f4(0);
    client.u4(70).u4(0).u4(1).u4(0).u4(70).u4(0).u4(0).u4(0).u4(25).u4(0).u4(0).u4(1);
    flush(client);
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 13);
    std::vector<int64_t> codes;
    for (const auto &event : events)
        codes.push_back(event.code);
    EXPECT_EQ(codes, (std::vector<int64_t>{2, 55, 54, 54, 77, 79, 78, 80, 80, 70, 70, 25, 20}));
    EXPECT_EQ(events[1].text(0), "pictures/2d/");
    ASSERT_EQ(events[7].arguments.size(), 9u);
    EXPECT_EQ(events[7].number(0), 144);
    EXPECT_EQ(float(events[7].number(5)), 1.01f);
    EXPECT_EQ(float(events[8].number(7)), 0.01f);
    EXPECT_EQ(events[9].number(1), 1);
}

TEST_F(Renderer, QuickCalibrationStoresANewCalibration)
{
    SimClient client(renderer());
    client.u4(67);
    std::vector<std::string> names = listCalibrations(client);
    // Three seeded calibrations plus the one 67 stores. rfind(prefix, 0) == 0 tests whether a name
    // starts with Quick_.
    ASSERT_EQ(names.size(), 4u);
    bool quick = false;
    for (const auto &name : names)
        quick = quick || name.rfind("Quick_", 0) == 0;
    EXPECT_TRUE(quick) << ::testing::PrintToString(names);
}

TEST_F(Renderer, ServesSeveralConsolesAtOnce)
{
    SimClient first(renderer());
    SimClient second(renderer());
    first.u4(36);
    second.u4(17);
    // The replies are read in the opposite order to the sends, which works because each reply
    // returns on its own connection; the events show two connection ids.
    EXPECT_EQ(second.readStr(), "Factory");
    EXPECT_EQ(first.readStr(), "fullwall");
    std::vector<SimEvent> events = sim.waitForEvents("renderer", 2);
    EXPECT_NE(events[0].connection, events[1].connection);
}

} // namespace
