// The simulator started and stopped with UndefinedBehaviorSanitizer in its
// own code: with and without its window, nothing is reported.
#include "SimProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SimUndefinedBehavior, StartAndStopReportNothing)
{
    // --show needs a screen: the offscreen platform stands in for one.
    const std::vector<std::vector<std::string>> runs = {{}, {"--show"}};
    for (const std::vector<std::string> &extraArgs : runs) {
        SCOPED_TRACE(extraArgs.empty() ? "without window" : "with window");
        testsupport::SimProcess sim;
        testsupport::SimProcess::Config config;
        config.program = "panoryx-ppsim-ubsan";
        config.extraArgs = extraArgs;
        ASSERT_TRUE(sim.start(config)) << sim.lastError();
        EXPECT_EQ(sim.stop(), 0) << sim.errorOutput();
        EXPECT_EQ(sim.errorOutput().find("runtime error"), std::string::npos) << sim.errorOutput();
    }
}

} // namespace
