// The event log: one JSON object per line for every command or exchange a
// service received, written and flushed at once so tests can read it while the
// simulator runs. The schema is in docs/simulator.md.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

namespace ppsim {

// One argument: a whole number (words, bytes), a float, or a text (strings,
// chunk blocks and files as their text, directories as their file names).
using EventArgument = std::variant<int64_t, double, std::string>;

struct Event {
    std::string service;
    int64_t code = 0;
    std::vector<EventArgument> arguments;
    uint64_t connection = 0;
    std::string fault; // the fault rule applied, if any
    std::string error; // why the command was rejected, if it was
};

// JSON text of a string: valid UTF-8 passes through, control characters and
// bytes that are not valid UTF-8 become \u00XX.
std::string jsonQuote(const std::string &text);
// JSON text of the whole event, without the line end; time in milliseconds
// since 1970.
std::string eventToJson(const Event &event, int64_t timeMs);

class EventLog {
public:
    EventLog() = default;
    ~EventLog();
    EventLog(const EventLog &) = delete;
    EventLog &operator=(const EventLog &) = delete;

    // Appends to path (created when missing); false when it cannot be opened.
    bool open(const std::string &path);
    void write(const Event &event);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

} // namespace ppsim
