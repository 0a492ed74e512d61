// The demo installation's calinput.cfg pointed at a running simulator, for
// tests that run a whole flow on the example configuration.
#pragma once

#include "SimProcess.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

namespace testsupport {

// examples/calinput.cfg with the simulator's service ports, a network time-out
// of 5 s, and the given options (name -> typed value, e.g. {"model", "s \"D800\""})
// set in place. Every option must already stand in the example.
inline std::string demoConfig(const SimProcess &sim,
                              const std::map<std::string, std::string> &options = {})
{
    std::string text = readFile(sourceDir() / "examples/calinput.cfg");
    std::map<std::string, std::string> values = {
        {"CalViewPort", "u " + sim.portText("renderer")},
        {"CalUtilPort", "u " + sim.portText("calibration")},
        {"SerialProxyPort", "u " + sim.portText("serial")},
        {"ColorControlPort", "u " + sim.portText("color")},
        {"WebcamPort", "u " + sim.portText("webcam")},
        {"NetworkTimeOut", "u 5000"},
    };
    for (const auto &[key, value] : options)
        values[key] = value;
    for (const auto &[key, value] : values) {
        const std::regex line("(^|\\n)(" + key + "\\s*=)[^\\n]*");
        EXPECT_TRUE(std::regex_search(text, line)) << key;
        text = std::regex_replace(text, line, "$1$2 " + value);
    }
    return text;
}

} // namespace testsupport
