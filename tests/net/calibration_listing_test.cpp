// The listing of stored calibrations against a renderer on a loopback port
// that lists well, too much, or never ends.
#include "LoopbackPeer.h"
#include "ScriptedDialogService.h"
#include "TestSupport.h"

#include <ServiceCommands.h>
#include <panoryx.h>
#include <pixel_processor.h>

#include <crutil/crutil.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

using testpeer::Connection;
using testpeer::Listener;
using testpeer::PeerThread;
using testpeer::u4Bytes;

namespace {

std::string lengthPrefixed(const std::string &text)
{
    return u4Bytes(static_cast<uint32_t>(text.size())) + text;
}

struct ListingCase {
    const char *name;
    // Writes the renderer's reply to command 12; returns when done or when
    // the console has closed the connection.
    std::function<void(Connection &)> reply;
    std::optional<std::vector<std::string>> expected;
    const char *warning; // empty: none expected
};

void PrintTo(const ListingCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<std::string> numberedNames(size_t count)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i)
        names.push_back("calib_" + std::to_string(i));
    return names;
}

void writeNames(Connection &c, const std::vector<std::string> &names, bool end)
{
    std::string bytes;
    for (const std::string &name : names)
        bytes += lengthPrefixed(name);
    if (end)
        bytes += lengthPrefixed("");
    c.write(bytes);
}

// A model whose renderer is a peer on a loopback port.
class RendererPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousLimit_ = crNetInactivityLimit();
        crNetSetInactivityLimit(1000);
    }
    void TearDown() override { crNetSetInactivityLimit(previousLimit_); }

    std::unique_ptr<panoryx> makeModel(uint16_t rendererPort)
    {
        const auto path = dir.path() / "calinput.cfg";
        testsupport::writeFile(path, "[frontend 0]\nCVIP = s \"127.0.0.1\"\nCalUtilPort = u " +
                                         std::to_string(testpeer::unusedPort()) +
                                         "\nCalViewPort = u " + std::to_string(rendererPort) +
                                         "\n");
        return std::make_unique<panoryx>(path.string().c_str());
    }

    testsupport::ScratchDir dir;
    testsupport::LogCapture log;
    ScriptedDialogService dialogs;

private:
    int previousLimit_ = 0;
};

class CalibrationListingTest : public RendererPeerTest,
                               public ::testing::WithParamInterface<ListingCase> {};

TEST_P(CalibrationListingTest, ListsOrFailsWithinItsBounds)
{
    const ListingCase &c = GetParam();
    Listener renderer;
    auto model = makeModel(renderer.port());
    ASSERT_TRUE(model->connect(CALVIEW));
    Connection service = renderer.accept();
    log.clear(); // the file's own warnings
    PeerThread peer([&] {
        if (service.readU4() == 12u)
            c.reply(service);
    });

    EXPECT_EQ(listCalibrations(*model), c.expected);
    if (*c.warning) {
        EXPECT_TRUE(log.hasWarning(c.warning));
        // The rest of a failed listing is never read as a later reply.
        EXPECT_FALSE(model->pixelprocessors[0]->calviewConn->is_connected());
    } else {
        EXPECT_TRUE(log.warnings().empty());
        EXPECT_TRUE(model->pixelprocessors[0]->calviewConn->is_connected());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Listings, CalibrationListingTest,
    ::testing::Values(
        ListingCase{"ThreeNames",
                    [](Connection &c) {
                        writeNames(c, {"default", "hall_a", "hall_b"}, true);
                    },
                    std::vector<std::string>{"default", "hall_a", "hall_b"}, ""},
        ListingCase{"Empty", [](Connection &c) { writeNames(c, {}, true); },
                    std::vector<std::string>{}, ""},
        ListingCase{"AsManyAsAllowed",
                    [](Connection &c) { writeNames(c, numberedNames(4096), true); },
                    numberedNames(4096), ""},
        // Never ends: names keep coming until the console closes.
        ListingCase{"Endless",
                    [](Connection &c) {
                        for (size_t i = 0; c.write(lengthPrefixed("calib_" + std::to_string(i)));
                             ++i) {
                        }
                    },
                    std::nullopt, "more than 4096 calibrations"},
        ListingCase{"TooManyBytes",
                    [](Connection &c) {
                        writeNames(c, {std::string(600000, 'a'), std::string(600000, 'b')}, true);
                    },
                    std::nullopt, "more than 4096 calibrations or 1048576 bytes"},
        // Read up to its NUL, "a" would stand for another calibration, and a
        // name that starts with one would end the listing early.
        ListingCase{"NameWithNulByte",
                    [](Connection &c) {
                        writeNames(c, {"hall_a", std::string("a\0b", 3), "hall_b"}, true);
                    },
                    std::nullopt, "calibration name that holds a NUL byte"},
        // Each name comes just inside the inactivity limit (1 s here): the
        // listing as a whole gets the limit once, not once per name.
        ListingCase{"Trickling",
                    [](Connection &c) {
                        for (size_t i = 0; i < 12; ++i) {
                            std::this_thread::sleep_for(std::chrono::milliseconds(400));
                            if (!c.write(lengthPrefixed("calib_" + std::to_string(i))))
                                return;
                        }
                        writeNames(c, {}, true);
                    },
                    std::nullopt, "broke off after 2 names"},
        // Stops after two names without the empty one.
        ListingCase{"BrokenOff",
                    [](Connection &c) {
                        writeNames(c, {"a", "b"}, false);
                    },
                    std::nullopt, "broke off after 2 names"}),
    [](const auto &info) { return std::string(info.param.name); });

// The single names the renderer sends, the loaded view configuration (36)
// and the default calibration (17), are taken as the listing takes its
// names: whole, and none when one holds a NUL byte (read up to it, it would
// name another configuration or calibration).
struct NameReplyCase {
    const char *name;
    uint32_t command;
    std::optional<std::string> (*ask)(panoryx &);
    std::string reply;
    std::optional<std::string> expected;
};

void PrintTo(const NameReplyCase &c, std::ostream *os)
{
    *os << c.name;
}

class NameReplyTest : public RendererPeerTest,
                      public ::testing::WithParamInterface<NameReplyCase> {};

TEST_P(NameReplyTest, TakesTheWholeNameOrNone)
{
    const NameReplyCase &c = GetParam();
    Listener renderer;
    auto model = makeModel(renderer.port());
    ASSERT_TRUE(model->connect(CALVIEW));
    Connection service = renderer.accept();
    PeerThread peer([&] {
        if (service.readU4() == c.command)
            service.write(lengthPrefixed(c.reply));
    });
    EXPECT_EQ(c.ask(*model), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, NameReplyTest,
    ::testing::Values(NameReplyCase{"LoadedViewConfig", 36, askLoadedViewConfig, "pip", "pip"},
                      NameReplyCase{"LoadedViewConfigWithNulByte", 36, askLoadedViewConfig,
                                    std::string("pip\0fullwall", 12), std::nullopt},
                      NameReplyCase{"DefaultCalibration", 17, askDefaultCalibration, "Factory",
                                    "Factory"},
                      NameReplyCase{"NoDefaultCalibration", 17, askDefaultCalibration, "", ""},
                      NameReplyCase{"DefaultCalibrationWithNulByte", 17, askDefaultCalibration,
                                    std::string("\0Factory", 8), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
