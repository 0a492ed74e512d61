/*
 * Sets up the command-test fixture. SetUp shortens the console's network inactivity limit and
 * starts the simulator, and TearDown restores the limit. makeModel writes a calinput.cfg that
 * points every service port at the running simulator and builds the wall model from it. codes
 * reduces one service's logged events to their codes.
 */
#include "SimWall.h"

#include <crutil/crutil.h>

#include <sstream>

namespace commandtest {

namespace {

// Joins with single spaces and no leading or trailing space: {1, 2, 3, 4} gives "1 2 3 4", and an
// empty list gives "".
std::string join(const std::vector<uint32_t> &values)
{
    std::string out;
    for (uint32_t v : values)
        out += (out.empty() ? "" : " ") + std::to_string(v);
    return out;
}

} // namespace

void SimWallTest::SetUp()
{
    // A reply the console waits for in vain should fail the test soon.
    previousInactivityLimit = crNetInactivityLimit();
    crNetSetInactivityLimit(5000);
    // Stops the test with the simulator's own error when it cannot start.
    ASSERT_TRUE(sim.start()) << sim.lastError();
}

void SimWallTest::TearDown()
{
    crNetSetInactivityLimit(previousInactivityLimit);
}

std::unique_ptr<panoryx> SimWallTest::makeModel(const std::vector<ProjectorSetup> &projectors,
                                                const std::string &extraFrontend)
{
    std::ostringstream text;
    text << "[config 0]\n"
         << "projectors = u " << projectors.size() << "\n"
         << "m = u 12\nn = u 8\nline_width = u 3\n"
         << "prj_alignment = u " << projectors.size() << " 1\n"
         << "wall_res = d 3840 1080\n\n";
    text << "[frontend 0]\n";
    if (!projectors.empty()) {
        std::string ips;
        for (size_t i = 0; i < projectors.size(); ++i)
            ips += (i ? " 127.0.0." : "127.0.0.") + std::to_string(i + 2);
        text << "ProjectorIPs = s \"" << ips << "\"\n";
    }
    text << "CVIP = s \"127.0.0.1\"\n"
         << "CalViewPort = u " << sim.port("renderer") << "\n"
         << "CalUtilPort = u " << sim.port("calibration") << "\n"
         << "SerialProxyPort = u " << sim.port("serial") << "\n"
         << "ColorControlPort = u " << sim.port("color") << "\n"
         << "NetworkTimeOut = u 5000\n"
         << extraFrontend << "\n";
    for (size_t i = 0; i < projectors.size(); ++i) {
        const ProjectorSetup &p = projectors[i];
        // Projector sections are numbered from 1. polygon_points is half the coordinate count: {0,
        // 0, 100, 0, 100, 50} gives 3.
        text << "[projector " << i + 1 << "]\n"
             << "resolution = u 1920 1080\norientation = u 0\n"
             << "offset = u " << join(p.offset) << "\n"
             << "polygon_points = u " << p.polygon.size() / 2 << "\n";
        if (!p.polygon.empty()) {
            text << "polygon = d";
            for (double v : p.polygon)
                text << " " << v;
            text << "\n";
        }
        text << "\n";
    }
    // The file is rewritten in the test's scratch directory on each call and read when the model
    // is constructed.
    const auto path = dir.path() / "calinput.cfg";
    testsupport::writeFile(path, text.str());
    auto model = std::make_unique<panoryx>(path.string().c_str());
    // A null cf means the configuration did not load. EXPECT is used because the function returns
    // a value.
    EXPECT_NE(model->cf, nullptr);
    return model;
}

std::vector<int64_t> SimWallTest::codes(const std::string &service) const
{
    std::vector<int64_t> out;
    for (const auto &event : sim.events(service))
        out.push_back(event.code);
    return out;
}

} // namespace commandtest
