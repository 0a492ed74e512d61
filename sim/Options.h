// Command line of panoryx-ppsim.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ppsim {

struct Options {
    std::string stateDir;
    std::string bindAddress = "127.0.0.1";
    // Service name -> port; 0 = pick a free one.
    std::map<std::string, uint16_t> ports = {
        {"renderer", 60001}, {"calibration", 60000}, {"serial", 30000}, {"color", 30001},
        {"webcam", 60005},   {"tracking", 50105},    {"camera", 60006}, {"ptpip", 15740},
    };
    // The model (of the camera table) the PTP/IP camera is, and its photo size
    // (0 large, 1 medium, 2 small) at start.
    std::string ptpipModel = "D5300";
    int ptpipSize = 0;
    // How many initiators the PTP/IP camera serves at once; a camera takes
    // one, and answers any other "busy".
    int ptpipInitiators = 1;
    // A connection whose first command has not begun within this time is
    // closed; after it, a connection may stay idle between commands.
    int firstCommandMs = 10000;
    // Connections one service keeps open at once; a further one is closed.
    int connectionsPerService = 64;
    // UDP port for Wake-on-LAN packets; -1 = not listening (the default).
    int wakeOnLanPort = -1;
    std::string eventsFile;
    std::vector<std::string> failRules;
    bool show = false;
    bool help = false;
};

// false and a message in *error for an unknown option, a missing value, a bad
// port or a missing --state.
bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error);
std::string usageText();

} // namespace ppsim
