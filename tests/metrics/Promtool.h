// promtool of the Prometheus package (scripts/setup installs it): the
// field's own check of the exposition format.
#pragma once

#include <TestSupport.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>

namespace metricstest {

inline std::string promtoolPath()
{
    return PANORYX_PROMTOOL;
}

// Runs "promtool check metrics" on text; its exit status and output.
inline int checkMetrics(const std::string &text, std::string *output)
{
    testsupport::ScratchDir dir;
    const std::string file = dir.str() + "/metrics.txt";
    testsupport::writeFile(file, text);
    const std::string command = promtoolPath() + " check metrics < " + file + " 2>&1";
    FILE *pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output->append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace metricstest

// Fails the test (not skipped: scripts/setup installs the package) when
// promtool is missing.
#define ASSERT_PROMTOOL()                                                                          \
    ASSERT_EQ(::access(metricstest::promtoolPath().c_str(), X_OK), 0)                              \
        << metricstest::promtoolPath()                                                             \
        << " is not installed (Debian package prometheus; scripts/setup)"
