// Fault rules of the simulator: refuse a service, close a connection after a
// command or between its code and its arguments, answer other words, delay,
// never answer, fail a calibration stage.
//
// Syntax (docs/simulator.md):  SERVICE[:CODE]:ACTION[=VALUE][:COUNT]
//   SERVICE  renderer | calibration | serial | color | webcam | tracking | camera | ptpip
//   CODE     a command code, or * (any); omitted = any
//   ACTION   refuse | close | cut | silent | delay=MS | answer=W[,W...] | stage=N | drop
//   COUNT    the rule lapses after it has hit COUNT commands (default: never)
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ppsim {

enum class FaultAction { Refuse, Close, Cut, Silent, Delay, Answer, FailStage, Drop };

struct FaultRule {
    std::string service;
    std::optional<uint32_t> code; // none = every code
    FaultAction action = FaultAction::Close;
    uint32_t delayMs = 0;
    std::vector<uint32_t> words; // answer words
    std::string text;            // tracking answer text
    uint32_t stage = 0;          // failing stage of the calibration computation or ptpip capture
    int remaining = -1;          // hits left; -1 = unlimited
    std::string source;          // the rule as written
};

// Parses one rule; none and a reason in *error when it is malformed.
std::optional<FaultRule> parseFaultRule(const std::string &text, std::string *error);

const std::vector<std::string> &serviceNames();
bool isServiceName(const std::string &name);

// The active rules, shared by every connection thread.
class FaultSet {
public:
    void replace(std::vector<FaultRule> rules);
    std::vector<std::string> describe() const;
    // True while a refuse rule for the service is active.
    bool refuses(const std::string &service) const;
    // The first rule matching a command (not refuse, not cut); counts the hit.
    std::optional<FaultRule> take(const std::string &service, uint32_t code);
    // The first cut rule matching a command whose code has just arrived;
    // counts the hit.
    std::optional<FaultRule> takeCut(const std::string &service, uint32_t code);
    // The first drop rule of the service, for a connection waiting between
    // commands; counts the hit.
    std::optional<FaultRule> takeDrop(const std::string &service);

private:
    std::optional<FaultRule> takeFirst(const std::string &service, uint32_t code, bool cut);

    mutable std::mutex mutex_;
    std::vector<FaultRule> rules_;
};

} // namespace ppsim
