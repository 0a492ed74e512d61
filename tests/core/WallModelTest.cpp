// The wall model as built from calinput.cfg.
#include <ScriptedDialogService.h>
#include <TestSupport.h>
#include <panoryx.h>

#include <gtest/gtest.h>

#include <memory>
#include <regex>

using testsupport::LogCapture;
using testsupport::ScratchDir;

namespace {

// A minimal installation; tests replace or drop lines of it.
const char *kBaseConfig = R"([config 0]
projectors    = u 2
m             = u 12
n             = u 8
line_width    = u 3
prj_alignment = u 2 1
wall_res      = d 3840 1080

[frontend 0]
ProjectorIPs  = s "127.0.0.2 127.0.0.3"
CVIP          = s "127.0.0.1"
ViewConfigDesc0 = s "Full Wall"
ViewConfig0     = s "fullwall"

[projector 1]
resolution     = u 1920 1080
orientation    = u 1
offset         = u 1 2 3 4
polygon_points = u 2
polygon        = d 0 0 10 10

[projector 2]
resolution     = u 1280 800
orientation    = u 0
offset         = u 0 0 0 0
polygon_points = u 0

[detection 0]
threshold  = u 120
template   = u 1
separation = u 10
cutoff     = d 0.35

[camera 0]
model        = s "D810"
resolution   = u 7360 4912
margin       = u 50 50
focal_length = d 4500 4501
center       = d 3680 2456
distortion   = d 0.1 0.2 0.3 0.4 0.5
)";

// Matches a key at the start of the text or of a line, followed by blanks and '=', up to the line
// end, and replaces only the first match. The key is spliced into the regex unescaped. Because '='
// must follow, "m" skips "margin" and "polygon" skips "polygon_points". An empty replacement keeps
// the captured newline and blanks the line.
std::string replaceLine(std::string text, const std::string &key, const std::string &line)
{
    const std::regex pattern("(^|\n)" + key + "[ \t]*=[^\n]*");
    return std::regex_replace(text, pattern, line.empty() ? "$1" : "$1" + line,
                              std::regex_constants::format_first_only);
}

std::string addToFrontend(const std::string &text, const std::string &lines)
{
    std::string out = text;
    // "[frontend 0]\n" is 13 characters long, so the new lines go directly after the block header.
    out.insert(out.find("[frontend 0]\n") + 13, lines + "\n");
    return out;
}

// Each test gets its own scratch folder, a log capture for warnings and info lines, and a scripted
// dialog service that records boxes instead of showing them.
class WallModelTest : public ::testing::Test {
protected:
    // Every call writes the same calinput.cfg, so a second load in one test replaces the first
    // file.
    std::unique_ptr<panoryx> load(const std::string &text)
    {
        const auto path = dir.path() / "calinput.cfg";
        testsupport::writeFile(path, text);
        return std::make_unique<panoryx>(path.string().c_str());
    }

    ScratchDir dir;
    LogCapture log;
    ScriptedDialogService dialogs;
};

// The streamed front() is only evaluated when the expectation fails, that is when the list is not
// empty.
TEST_F(WallModelTest, DemoInstallationLoadsEveryKey)
{
    const auto model = std::make_unique<panoryx>(
        (testsupport::sourceDir() / "examples" / "calinput.cfg").string().c_str());
    ASSERT_NE(model->cf, nullptr);
    EXPECT_EQ(model->numProjs, 2);
    EXPECT_EQ(model->ProjectorIPs, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
    EXPECT_EQ(model->CVIP, "127.0.0.1");
    EXPECT_EQ(model->CVIPchars, "127.0.0.1");
    EXPECT_EQ(model->calview_port, 60001);
    EXPECT_EQ(model->calutil_port, 60000);
    // The six bytes of the configured MAC address, checked byte by byte.
    EXPECT_EQ(model->PPmac, (std::vector<uint8_t>{0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(model->numCustomerMacs, 1);
    EXPECT_EQ(model->has_WLAN, 1);
    // The demo file fills every preset slot with both a description and a view config.
    for (int slot = 0; slot < kPresetSlots; ++slot) {
        EXPECT_TRUE(model->Presets[slot].has_value()) << slot;
        EXPECT_TRUE(model->ViewConfigs[slot].has_value()) << slot;
    }
    EXPECT_EQ(model->toggleViewMode[3], 3);
    EXPECT_EQ(model->tempToggleViewMode, model->toggleViewMode);
    EXPECT_EQ(model->wakeOnLanTarget, "127.0.0.1");
    EXPECT_EQ(model->numPixelprocessors, 1);
    EXPECT_EQ(model->pixelprocessors.size(), 1u);
    EXPECT_TRUE(log.warnings().empty()) << log.warnings().front();
    EXPECT_EQ(dialogs.count(), 0);
}

// The file's "[projector 1]" lands at index 0, and resolution indices start at 0, so index 0 gives
// 1920.
TEST_F(WallModelTest, ReadsEveryBlockIntoItsFields)
{
    const auto model = load(kBaseConfig);
    EXPECT_EQ(model->m, 12u);
    EXPECT_EQ(model->n, 8u);
    EXPECT_EQ(model->linewidth, 3u);
    EXPECT_EQ(model->alignment, (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(model->wall_res, (std::vector<double>{3840, 1080}));
    ASSERT_EQ(model->projectors.size(), 2u);
    EXPECT_EQ(model->projectors[0].get_Resolution(0), 1920);
    EXPECT_EQ(model->projectors[0].get_Orientation(), 1);
    EXPECT_EQ(model->projectors[0].get_Offset(3), 4);
    EXPECT_EQ(model->projectors[0].PolygonPoints, (std::vector<double>{0, 0, 10, 10}));
    EXPECT_EQ(model->projectors[1].get_Resolution(1), 800);
    EXPECT_EQ(model->projectorBlocks.size(), 2u);
    EXPECT_EQ(model->threshold, 120);
    EXPECT_EQ(model->templatedetection, 1);
    EXPECT_EQ(model->separation, 10);
    EXPECT_DOUBLE_EQ(model->cutoff, 0.35);
    EXPECT_EQ(model->CamModel, "D810");
    EXPECT_EQ(model->CamResolution, (std::vector<uint32_t>{7360, 4912}));
    EXPECT_EQ(model->CamDistortion.size(), 5u);
    // Frontend defaults.
    EXPECT_EQ(model->has_ARM, 1u);
    EXPECT_FALSE(model->has_WoL);
    EXPECT_EQ(model->WLAN_AP_IP, "N/A");
    EXPECT_EQ(model->has_WLAN, 0);
    EXPECT_EQ(model->ping_interval, 500);
    EXPECT_EQ(model->ping_timeout, 100);
    EXPECT_EQ(model->MaxFailCount, 10u);
    EXPECT_EQ(model->networkTimeout, 10);
    EXPECT_EQ(*model->logfilename, "colors.log");
    EXPECT_EQ(model->CUIP, "192.168.100.100");
    EXPECT_EQ(model->PPmac, std::vector<uint8_t>(6, 0));
    // Without a DTrack address the port is -1 and the address is empty.
    EXPECT_EQ(model->DTPort, -1);
    EXPECT_FALSE(model->DTIP.has_value());
    EXPECT_EQ(model->CalibMode, "none");
    EXPECT_EQ(model->pictureViewerPath2D, "c:\\panoryx\\pictures\\2d\\");
    EXPECT_EQ(model->pictureViewerIs3D, 0);
    EXPECT_EQ(model->serialProxyPort, 30000);
    EXPECT_EQ(model->colorControlPort, 30001);
    EXPECT_EQ(model->webcamPort, 60005);
    EXPECT_EQ(model->dtrackCommandPort, 50105);
    EXPECT_EQ(model->wakeOnLanTarget, "255.255.255.255");
    EXPECT_EQ(model->wakeOnLanPort, 40000);
    // The only warning of this file: the second projector has no polygon.
    EXPECT_EQ(log.warnings(), (std::vector<std::string>{"Polygon invalid!"}));
}

// Only the known step messages are kept, so other info lines may come and go. The kept ones must
// appear once each and in this order.
TEST_F(WallModelTest, LogsTheLoadingStepsInOrder)
{
    load(kBaseConfig);
    const std::vector<std::string> expected = {
        "start loading config", "done config block", "done NetworkTimeout", "done ProjectorIPS",
        "done CVIP",            "done PIN",          "done CVMAC",         "done CustomerMACs",
        "done DTPORT",          "done ViewfrontendBlocks", "done Path",    "done frontend block",
        "done projector block", "done detection block",    "done camera block", "config loaded"};
    std::vector<std::string> infos;
    for (const auto &line : log.infos())
        if (std::find(expected.begin(), expected.end(), line) != expected.end())
            infos.push_back(line);
    EXPECT_EQ(infos, expected);
}

struct ProjectorListCase {
    const char *name;
    // An empty text makes replaceLine blank the line, so the option is absent.
    std::string projectors; // the "projectors" line, empty = absent
    std::string ips;        // the "ProjectorIPs" line, empty = absent
    bool loads;
    int addresses;
};

class ProjectorListTest : public WallModelTest,
                          public ::testing::WithParamInterface<ProjectorListCase> {};

// A mismatch shows one box and ends the load with ConfigurationExit, status 0. FAIL() inside the
// try catches a load that returns instead.
TEST_P(ProjectorListTest, CountOfAddressesMustMatchProjectors)
{
    const auto &c = GetParam();
    std::string text = replaceLine(kBaseConfig, "projectors", c.projectors);
    text = replaceLine(text, "ProjectorIPs", c.ips);
    if (c.loads) {
        const auto model = load(text);
        EXPECT_EQ(model->numProjectorIPs, c.addresses);
        EXPECT_EQ(dialogs.count(), 0);
    } else {
        try {
            load(text);
            FAIL() << "the model loaded";
        } catch (const ConfigurationExit &exit) {
            EXPECT_EQ(exit.status, 0);
        }
        ASSERT_EQ(dialogs.count(), 1);
        EXPECT_EQ(dialogs.dialogs()[0].text,
                  "Please check the config file: Number of projectors does not match count of "
                  "IP addresses!");
    }
}

// Addresses are split at each single space, so two spaces or a trailing space add an empty address
// (3 for 2 projectors). Empty text is one empty address, which matches one projector. No list fits
// only zero projectors.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProjectorListTest,
    ::testing::Values(
        ProjectorListCase{"OneSpace", "projectors = u 2", "ProjectorIPs = s \"a b\"", true, 2},
        ProjectorListCase{"TwoSpacesGiveThree", "projectors = u 2",
                          "ProjectorIPs = s \"a  b\"", false, 3},
        ProjectorListCase{"TrailingSpaceCounts", "projectors = u 2",
                          "ProjectorIPs = s \"a b \"", false, 3},
        ProjectorListCase{"NoneForNoProjectors", "projectors = u 0", "", true, 0},
        ProjectorListCase{"NoneForOneProjector", "projectors = u 1", "", false, 0},
        ProjectorListCase{"EmptyTextIsOneEmptyAddress", "projectors = u 1",
                          "ProjectorIPs = s \"\"", true, 1}),
    [](const auto &info) { return info.param.name; });

struct FrontendValueCase {
    const char *name;
    std::string lines;
    uint32_t maxFailCount;
    uint32_t maxFailCountWarning;
    uint32_t arm;
};

class FrontendValueTest : public WallModelTest,
                          public ::testing::WithParamInterface<FrontendValueCase> {};

TEST_P(FrontendValueTest, FailCountsAndArm)
{
    const auto &c = GetParam();
    const auto model = load(addToFrontend(kBaseConfig, c.lines));
    EXPECT_EQ(model->MaxFailCount, c.maxFailCount);
    EXPECT_EQ(model->MaxFailCountWarning, c.maxFailCountWarning);
    EXPECT_EQ(model->has_ARM, c.arm);
}

// A warning count equal to MaxFailCount is kept, and one above it is halved (10 gives 5). An
// absent or valueless warning count is 3, even above a count of 2. BeamerARM is capped at 2, 0 is
// kept, and a string value falls back to 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrontendValueTest,
    ::testing::Values(
        FrontendValueCase{"WarningEqualKept", "MaxFailCount = u 10\nMaxFailCountWarning = u 10",
                          10, 10, 1},
        FrontendValueCase{"WarningAboveHalved",
                          "MaxFailCount = u 10\nMaxFailCountWarning = u 11", 10, 5, 1},
        FrontendValueCase{"WarningAbsentIsThree", "MaxFailCount = u 40", 40, 3, 1},
        FrontendValueCase{"WarningAbsentEvenAboveCount", "MaxFailCount = u 2", 2, 3, 1},
        FrontendValueCase{"WarningWithoutValueIsThree", "MaxFailCountWarning = u", 10, 3, 1},
        FrontendValueCase{"ArmAboveTwoIsTwo", "BeamerARM = u 7", 10, 3, 2},
        FrontendValueCase{"ArmZeroKept", "BeamerARM = u 0", 10, 3, 0},
        FrontendValueCase{"ArmOfWrongKindIsDefault", "BeamerARM = s \"2\"", 10, 3, 1}),
    [](const auto &info) { return info.param.name; });

// Both lists always hold 9 entries, with missing ones padded with 0, and the temp copies start out
// equal to them.
TEST_F(WallModelTest, PartialTogglesFillTheRestWithZero)
{
    const auto model =
        load(addToFrontend(kBaseConfig, "ToggleStereo = u 1 1 1\nToggleViewMode = u 3 2"));
    EXPECT_EQ(model->toggleStereo, (std::vector<int32_t>{1, 1, 1, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->toggleViewMode, (std::vector<int32_t>{3, 2, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(model->tempToggleStereo, model->toggleStereo);
    EXPECT_EQ(model->tempToggleViewMode, model->toggleViewMode);
}

// Description and config are read per slot and independently. Slot 5 has only a description, and
// slot 7 has neither.
TEST_F(WallModelTest, MissingSlotStaysEmptyBetweenFilledOnes)
{
    const auto model = load(addToFrontend(
        kBaseConfig, "ViewConfigDesc4 = s \"Four\"\nViewConfig4 = s \"four\"\n"
                     "ViewConfigDesc5 = s \"Five\"\n"
                     "ViewConfigDesc6 = s \"Six\"\nViewConfig6 = s \"six\""));
    EXPECT_EQ(*model->ViewConfigs[4], "four");
    EXPECT_FALSE(model->ViewConfigs[5].has_value());
    EXPECT_EQ(*model->Presets[5], "Five");
    EXPECT_EQ(*model->ViewConfigs[6], "six");
    EXPECT_FALSE(model->Presets[7].has_value());
}

struct PolygonCountCase {
    const char *name;
    const char *count;   // the "polygon_points" line
    const char *polygon; // the "polygon" line
};

class PolygonCountTest : public WallModelTest,
                         public ::testing::WithParamInterface<PolygonCountCase> {};

// A mismatch drops all of the first projector's points and logs exactly one count warning and one
// "polygon ignored".
TEST_P(PolygonCountTest, CountThatTheDataDoesNotHoldLeavesNoPointsWithAWarning)
{
    std::string text = replaceLine(kBaseConfig, "polygon_points", GetParam().count);
    text = replaceLine(text, "polygon", GetParam().polygon);
    const auto model = load(text);
    EXPECT_TRUE(model->projectors[0].PolygonPoints.empty());
    EXPECT_EQ(log.countWarnings("projector 1: 'polygon_points' is"), 1);
    EXPECT_EQ(log.countWarnings("polygon ignored"), 1);
    // The second projector's "no polygon" warning stays as it was.
    EXPECT_EQ(log.countWarnings("Polygon invalid!"), 1);
}

// Each point takes two doubles: 4 points need 8 values but 6 are given, and 1 point needs 2 but 4
// are given. 200000000 points would be 3.2e9 bytes of doubles. Twice 2147483647 exceeds int. A
// string value is not doubles at all.
INSTANTIATE_TEST_SUITE_P(
    Counts, PolygonCountTest,
    ::testing::Values(
        PolygonCountCase{"MoreThanTheData", "polygon_points = u 4", "polygon = d 0 0 1 1 2 2"},
        PolygonCountCase{"FewerThanTheData", "polygon_points = u 1", "polygon = d 0 0 1 1"},
        // Would reserve 3.2 GB (and take half a minute) if trusted.
        PolygonCountCase{"Huge", "polygon_points = u 200000000", "polygon = d 0 0 1 1"},
        PolygonCountCase{"HugerThanInt", "polygon_points = u 2147483647", "polygon = d 0 0"},
        PolygonCountCase{"NotDoubles", "polygon_points = u 2", "polygon = s \"0 0 1 1\""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(WallModelTest, PolygonOfWrongCountKeepsItsCount)
{
    std::string text = replaceLine(kBaseConfig, "polygon_points", "polygon_points = u 4");
    text = replaceLine(text, "polygon", "polygon = d 0 0 1 1 2 2");
    const auto model = load(text);
    // The stated count is kept even though the points were dropped.
    EXPECT_EQ(model->projectors[0].numPolyPoints, 4);
    EXPECT_TRUE(model->projectors[0].PolygonPoints.empty());
}

// ServicePIN defaults to "9160" and the other PINs to "ZZ::NIL". A PIN stays text, so "0042" keeps
// its leading zeros.
TEST_F(WallModelTest, PinDefaults)
{
    auto model = load(kBaseConfig);
    EXPECT_EQ(model->ServicePIN, "9160");
    EXPECT_EQ(model->CalibPIN, "ZZ::NIL");
    EXPECT_EQ(model->SavePresetsPIN, "ZZ::NIL");
    EXPECT_EQ(model->ProjPIN, "ZZ::NIL");
    model = load(addToFrontend(kBaseConfig, "PIN = s \"0042\"\nCalibPIN = s \"1234\""));
    EXPECT_EQ(model->ServicePIN, "0042");
    EXPECT_EQ(model->CalibPIN, "1234");
}

// CustomerMacs is split at spaces into 12-digit MACs. The double space in CustomerIPs gives an
// empty second entry (3 in all). ",," in CustomerUAs gives an empty third entry (4 in all).
TEST_F(WallModelTest, ListsSplitAtTheirSeparators)
{
    const auto model = load(addToFrontend(
        kBaseConfig, "CustomerMacs = s \"001122334455 AABBCCDDEEFF\"\n"
                     "CustomerIPs = s \"10.0.0.1  10.0.0.2\"\n"
                     "CustomerUAs = s \"one,two,,three\""));
    ASSERT_EQ(model->numCustomerMacs, 2);
    EXPECT_EQ(model->CustomerMacs[1], (std::vector<uint8_t>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
    EXPECT_EQ(model->numCustomerIPs, 3);
    EXPECT_EQ(model->CustomerIPs[1], "");
    EXPECT_EQ(model->numCustomerUAs, 4);
    EXPECT_EQ(model->CustomerUAs[3], "three");
}

// An odd digit count or a non-hex digit in any MAC throws std::invalid_argument out of the
// constructor, including a short second MAC in a list.
TEST_F(WallModelTest, BadMacAddressFailsTheLoad)
{
    for (const char *mac : {"CVMAC = s \"ABC\"", "CVMAC = s \"00112233445G\""}) {
        EXPECT_THROW(load(addToFrontend(kBaseConfig, mac)), std::invalid_argument) << mac;
    }
    EXPECT_THROW(load(addToFrontend(kBaseConfig, "CustomerMacs = s \"0011 223\"")),
                 std::invalid_argument);
}

// Each option that is malformed (too few values, no value, or missing) logs one warning and leaves
// the field at its default: 0, 0.0 or empty.
TEST_F(WallModelTest, InvalidOptionsWarnAndKeepEarlierValues)
{
    std::string text = replaceLine(kBaseConfig, "m", "m = u");
    text = replaceLine(text, "wall_res", "wall_res = d 3840");
    text = replaceLine(text, "offset", "offset = u 1 2 3");
    text = replaceLine(text, "cutoff", "");
    text = replaceLine(text, "center", "center = d 1");
    const auto model = load(text);
    EXPECT_EQ(model->m, 0u);
    EXPECT_TRUE(model->wall_res.empty());
    EXPECT_EQ(model->projectors[0].get_Offset(0), 0);
    EXPECT_DOUBLE_EQ(model->cutoff, 0.0);
    EXPECT_TRUE(model->CamCenter.empty());
    for (const char *warning : {"config file: 'm' invalid!", "wall_res invalid!",
                                "offset invalid!", "cutoff invalid!", "center invalid!"})
        EXPECT_EQ(log.countWarnings(warning), 1) << warning;
}

TEST_F(WallModelTest, MissingBlocksWarnAndLoadingGoesOn)
{
    // This is a minimal file with only the config and frontend blocks.
    const std::string text = "[config 0]\nprojectors = u 1\n"
                             "[frontend 0]\nProjectorIPs = s \"127.0.0.2\"\nCVIP = s \"127.0.0.1\"\n";
    const auto model = load(text);
    ASSERT_NE(model->cf, nullptr);
    for (const char *warning :
         {"config file: 'projector' block was not found!",
          "config file: 'detection' block was not found!",
          "config file: 'camera' block was not found!"})
        EXPECT_EQ(log.countWarnings(warning), 1) << warning;
    // The projector list still has the one projector the count asks for, but it has no block
    // behind it.
    EXPECT_EQ(model->projectors.size(), 1u);
    EXPECT_EQ(model->projectorBlocks[0], nullptr);
    EXPECT_EQ(model->CamModel, "none");
}

TEST_F(WallModelTest, WithoutConfigBlockThereAreNoProjectors)
{
    const auto model = load("[frontend 0]\nCVIP = s \"127.0.0.1\"\n");
    EXPECT_EQ(log.countWarnings("config file: 'config' block was not found!"), 1);
    EXPECT_EQ(model->numProjs, 0);
}

// Only a missing frontend block stops the load, with std::runtime_error after its warning.
TEST_F(WallModelTest, WithoutFrontendBlockTheLoadFails)
{
    EXPECT_THROW(load("[config 0]\nprojectors = u 0\n"), std::runtime_error);
    EXPECT_EQ(log.countWarnings("config file: 'frontend' block was not found!"), 1);
}

// Neither text that is not a chunk file nor a missing file gives a chunk file, and the first also
// loads no pixel processors.
TEST_F(WallModelTest, UnreadableFileLeavesNoChunkFile)
{
    auto model = load("this is not a chunk file\n");
    EXPECT_EQ(model->cf, nullptr);
    EXPECT_TRUE(model->pixelprocessors.empty());
    EXPECT_EQ(log.countWarnings("Missing the config file... Aborting"), 1);
    model = std::make_unique<panoryx>((dir.path() / "missing.cfg").string().c_str());
    EXPECT_EQ(model->cf, nullptr);
}

TEST_F(WallModelTest, WriteBackKeepsTheCommentsAndChanges)
{
    const std::string text = std::string("# the wall\n") + kBaseConfig;
    auto model = load(text);
    const uint32_t toggles[9] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
    // The toggles are changed in the loaded chunk block itself, so writeConfigFile writes them
    // back to the same path.
    crChunkUintsToBlockOption(model->frontendBlock, "ToggleStereo", toggles, 9);
    ASSERT_TRUE(model->writeConfigFile());
    const std::string written = testsupport::readFile(dir.path() / "calinput.cfg");
    // rfind starting at position 0 can only match at 0, so this is a starts-with check for the
    // leading comment.
    EXPECT_EQ(written.rfind("# the wall\n", 0), 0u);
    model = load(written);
    EXPECT_EQ(model->toggleStereo[8], 1);
}

// Resolution takes indices 0–1 and offset takes 0–3. Each out-of-range call shows one box and
// returns -1, giving three boxes for the three bad calls.
TEST(Projector, IndexOutOfRangeShowsABoxAndGivesMinusOne)
{
    ScriptedDialogService dialogs;
    projector p;
    EXPECT_EQ(p.sock, 0xFFFFFFFFu);
    EXPECT_EQ(p.get_Resolution(2), -1);
    EXPECT_EQ(p.get_Offset(-1), -1);
    EXPECT_EQ(p.get_Offset(4), -1);
    ASSERT_EQ(dialogs.count(), 3);
    EXPECT_EQ(dialogs.dialogs()[0].text, "Error in projector::get_Resolution: Index out of range");
    EXPECT_EQ(dialogs.dialogs()[2].text, "Error in projector::get_Offset: Index out of range");
    p.set_Offset(12.9, 2);
    // The offset is stored as a whole number, so 12.9 becomes 12.
    EXPECT_EQ(p.get_Offset(2), 12);
    const double points[4] = {1, 2, 3, 4};
    p.numPolyPoints = 5;
    // Two points take four doubles. numPolyPoints keeps its 5 because set_PolygonPoints does not
    // change it.
    p.set_PolygonPoints(2, points);
    EXPECT_EQ(p.numPolyPoints, 5);
    EXPECT_EQ(p.PolygonPoints.size(), 4u);
}

} // namespace
