// The calibration service of the simulator: the view-configuration change and
// the calibration computation.

#include "SimClient.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;
using simtest::listCalibrations;
using simtest::SimClient;
using testsupport::SimEvent;

namespace {

class CalibrationService : public simtest::SimTest {};

// A photo folder as the wizard leaves it: a dark photo, two line photos per
// projector and the lit photo.
void writePhotos(const fs::path &dir)
{
    // Six files, photo_0 to photo_5, of 100 to 105 bytes, so the size listed in photos.txt
    // identifies each one.
    for (int i = 0; i < 6; ++i)
        testsupport::writeFile(dir / ("photo_" + std::to_string(i) + ".jpg"),
                               std::string(100 + i, char(0xD8)));
}

TEST_F(CalibrationService, ChangesTheViewConfigurationInThreeSteps)
{
    SimClient calutil(calibration());
    // Each request is answered with one u4: 0 for the first three and nonzero for the unknown file
    // name. The connection must stay usable after the refusal.
    calutil.u4(2);
    EXPECT_EQ(calutil.readU4(), 0u);
    calutil.u4(3).u4(2).u4(0);
    EXPECT_EQ(calutil.readU4(), 0u);
    calutil.u4(1).str("training.cfg");
    EXPECT_EQ(calutil.readU4(), 0u);
    calutil.u4(1).str("unknown.cfg");
    EXPECT_NE(calutil.readU4(), 0u);
    EXPECT_FALSE(calutil.failed());

    SimClient client(renderer());
    // Command 36 on the renderer must read back the configuration chosen by training.cfg, without
    // the .cfg suffix.
    client.u4(36);
    EXPECT_EQ(client.readStr(), "training");

    // Four requests give four events. Index 1 keeps the two numbers sent after 3, and index 2
    // keeps the file name sent after 1.
    std::vector<SimEvent> events = sim.waitForEvents("calibration", 4);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[1].code, 3);
    EXPECT_EQ(events[1].number(0), 2);
    EXPECT_EQ(events[1].number(1), 0);
    EXPECT_EQ(events[2].code, 1);
    EXPECT_EQ(events[2].text(0), "training.cfg");
}

TEST_F(CalibrationService, ComputesACalibrationFromTheConfigurationAndThePhotos)
{
    CRChunkFile_s *config =
        crChunkFileRead((testsupport::sourceDir() / "examples" / "calinput.cfg").string().c_str());
    ASSERT_NE(config, nullptr);
    testsupport::ScratchDir photos;
    writePhotos(photos.path());

    SimClient calutil(calibration());
    // The request is 7 and 4, then the configuration file and then the photo directory. Four stage
    // words follow, the last one 1, and only then does the result directory arrive.
    calutil.u4(7).u4(4);
    ASSERT_LE(crSendChunkfile(calutil.op(), config, "calinput.cfg"), 0);
    ASSERT_LE(crSendDirectory(calutil.op(), photos.str().c_str()), 0);
    std::vector<uint32_t> stages;
    for (int i = 0; i < 4; ++i)
        stages.push_back(calutil.readU4());
    EXPECT_EQ(stages, (std::vector<uint32_t>{0, 0, 0, 1}));
    testsupport::ScratchDir results;
    ASSERT_GE(crReceiveDirectory(calutil.op(), results.str().c_str()), 0);

    // The results describe the wall of the configuration that was sent.
    CRChunkFile_s *result = crChunkFileRead((results.path() / "calibration.cfg").string().c_str());
    ASSERT_NE(result, nullptr);
    uint32_t projectors = 0;
    crChunkBlockOptionAsUints(crChunkFileFindTypeID(result, "config", 0), "projectors", &projectors,
                              1);
    EXPECT_EQ(projectors, 2u);
    EXPECT_NE(crChunkFileFindTypeID(result, "projector", 2), nullptr);
    crChunkFileFree(result);
    // The example configuration has two projectors, so blend_1 and blend_2 exist but blend_3 does
    // not.
    EXPECT_TRUE(fs::exists(results.path() / "blend_1.pgm"));
    EXPECT_TRUE(fs::exists(results.path() / "blend_2.pgm"));
    EXPECT_FALSE(fs::exists(results.path() / "blend_3.pgm"));
    std::string list = testsupport::readFile(results.path() / "photos.txt");
    for (int i = 0; i < 6; ++i)
        EXPECT_NE(list.find("photo_" + std::to_string(i) + ".jpg " + std::to_string(100 + i)),
                  std::string::npos)
            << list;

    std::vector<SimEvent> events = sim.waitForEvents("calibration", 1);
    ASSERT_EQ(events[0].code, 7);
    ASSERT_EQ(events[0].arguments.size(), 4u);
    EXPECT_EQ(events[0].number(0), 4);
    EXPECT_EQ(events[0].text(1), "calinput.cfg");
    // The event keeps the sent configuration's text and the photo names joined by '/' in numeric
    // order.
    EXPECT_NE(events[0].text(2).find("ViewConfig0"), std::string::npos);
    EXPECT_EQ(events[0].text(3),
              "photo_0.jpg/photo_1.jpg/photo_2.jpg/photo_3.jpg/photo_4.jpg/photo_5.jpg");

    // The wizard then hands the result to the renderer.
    SimClient client(renderer());
    // The same name is used for the upload (9) and then for 13 and 10. Command 17 must read that
    // name back, and the list afterwards must hold 4 calibrations.
    client.u4(9).str("2025_6_1_12_0_0");
    ASSERT_LE(crSendDirectory(client.op(), results.str().c_str()), 0);
    client.u4(13).str("2025_6_1_12_0_0").u4(10).str("2025_6_1_12_0_0");
    client.u4(17);
    EXPECT_EQ(client.readStr(), "2025_6_1_12_0_0");
    EXPECT_EQ(listCalibrations(client).size(), 4u);
    crChunkFileFree(config);

    // Nothing of the computation is left behind (removed once the result
    // has gone out, so it may still be going).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::is_empty(sim.stateDir() / "work") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::is_empty(sim.stateDir() / "work"));
}

} // namespace
