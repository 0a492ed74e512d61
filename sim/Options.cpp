/*
 * Turns the simulator's argument list into an Options value and supplies its usage text.
 * parseOptions walks the arguments once, accepting each option as "--name value" or
 * "--name=value", checks each value as it goes and overwrites the defaults that Options already
 * holds. A repeated option replaces its earlier value, except --fail, whose rules add up in order.
 * It stops at the first bad argument with a message in *error, and only at the end demands
 * --state, unless help was asked for.
 */
#include "Options.h"

#include "FaultRules.h"

#include <CameraModels.h>

#include <charconv>

namespace ppsim {

std::string usageText()
{
    return "usage: panoryx-ppsim --state DIR [--bind 127.0.0.1] [--renderer-port 60001]\n"
           "                     [--calibration-port 60000] [--serial-port 30000]\n"
           "                     [--color-port 30001] [--webcam-port 60005]\n"
           "                     [--tracking-port 50105] [--camera-port 60006]\n"
           "                     [--ptpip-port 15740] [--ptpip-model D5300] [--ptpip-size 0]\n"
           "                     [--ptpip-initiators 1] [--first-command-ms 10000]\n"
           "                     [--connections-per-service 64]\n"
           "                     [--events FILE] [--fail RULE]...\n"
           "                     [--show] [--wakeonlan-port N]\n"
           "A port of 0 picks a free one. RULE: SERVICE[:CODE]:ACTION[=VALUE][:COUNT]\n"
           "(see docs/simulator.md).\n";
}

bool parseOptions(const std::vector<std::string> &args, Options *options, std::string *error)
{
    for (size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasInlineValue = false;
        if (size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasInlineValue = true;
        }
        if (name == "--show" || name == "--help" || name == "-h") {
            if (hasInlineValue) {
                *error = name + " takes no value";
                return false;
            }
            (name == "--show" ? options->show : options->help) = true;
            continue;
        }
        // Without an inline value, the next argument becomes the value whatever it looks like, so
        // "--state --show" sets the state folder to "--show".
        if (!hasInlineValue) {
            if (i + 1 >= args.size()) {
                *error = "missing value for " + name;
                return false;
            }
            value = args[++i];
        }
        if (name == "--state") {
            options->stateDir = value;
        } else if (name == "--bind") {
            options->bindAddress = value;
        } else if (name == "--events") {
            options->eventsFile = value;
        } else if (name == "--fail") {
            // The rule is parsed here only to reject a malformed one early; Options keeps the text
            // as written.
            std::string why;
            if (!parseFaultRule(value, &why)) {
                *error = "bad --fail rule '" + value + "': " + why;
                return false;
            }
            options->failRules.push_back(value);
        } else if (name == "--ptpip-model") {
            int index = -1;
            if (!getCamIndex(value, index)) {
                *error = "unknown camera model '" + value + "' for --ptpip-model";
                return false;
            }
            options->ptpipModel = value;
        } else if (name == "--ptpip-size") {
            // Only the three single digits pass, so value[0] - '0' is the size index 0, 1 or 2.
            if (value != "0" && value != "1" && value != "2") {
                *error = "--ptpip-size needs 0, 1 or 2";
                return false;
            }
            options->ptpipSize = value[0] - '0';
        } else if (name == "--ptpip-initiators" || name == "--first-command-ms" ||
                   name == "--connections-per-service") {
            unsigned number = 0;
            // from_chars takes no sign or leading space, and the end check rejects trailing text:
            // "64" passes, while "+64", "64ms" and "" fail.
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
            // --ptpip-initiators may be 1 to 16 and the two others 1 to 600000, so zero is never
            // accepted.
            const unsigned most = name == "--ptpip-initiators" ? 16 : 600000;
            if (ec != std::errc() || ptr != value.data() + value.size() || number < 1 ||
                number > most) {
                *error = name + " needs a number from 1 to " + std::to_string(most);
                return false;
            }
            (name == "--ptpip-initiators"   ? options->ptpipInitiators
             : name == "--first-command-ms" ? options->firstCommandMs
                                            : options->connectionsPerService) = int(number);
        } else if (name == "--wakeonlan-port") {
            unsigned port = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            // Any value from 0 to 65535 is stored as given; -1 stays only when the option is
            // absent.
            if (ec != std::errc() || ptr != value.data() + value.size() || port > 65535) {
                *error = "bad port '" + value + "' for " + name;
                return false;
            }
            options->wakeOnLanPort = static_cast<int>(port);
        } else if (name.size() > 7 && name.rfind("--", 0) == 0 &&
                   name.compare(name.size() - 5, 5, "-port") == 0 &&
                   options->ports.count(name.substr(2, name.size() - 7))) {
            unsigned port = 0;
            auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || ptr != value.data() + value.size() || port > 65535) {
                *error = "bad port '" + value + "' for " + name;
                return false;
            }
            options->ports[name.substr(2, name.size() - 7)] = static_cast<uint16_t>(port);
        } else {
            *error = "unknown option " + name;
            return false;
        }
    }
    // --help alone is enough; every other run needs a state folder.
    if (!options->help && options->stateDir.empty()) {
        *error = "--state DIR is required";
        return false;
    }
    return true;
}

} // namespace ppsim
