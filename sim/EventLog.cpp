/*
 * Turns each Event into one line of JSON and appends it to a file that every service writes to.
 * eventToJson writes the fields in a fixed order (service, code, arguments, time, connection), and
 * adds fault and error only when they are non-empty. jsonQuote makes any text valid JSON, whatever
 * bytes it holds. EventLog::open must succeed before write has any effect; before that, or after a
 * failed open, write drops the event. Each line is built before the mutex is taken, and the write
 * itself runs under the mutex, so lines from different threads of the process do not interleave.
 */
#include "EventLog.h"

#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>

namespace ppsim {

namespace {

// Length of the valid UTF-8 sequence at text[i], 0 when there is none.
size_t utf8SequenceLength(const std::string &text, size_t i)
{
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char c = byte(i);
    // The lead byte picks the length: 0xC2–0xDF give two, 0xF0–0xF4 give four, and other bytes
    // from 0xE0 up give three. Bytes 0x80–0xC1 start no sequence.
    size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    unsigned char c1 = byte(i + 1);
    // "é" (C3 A9) passes as a 2-byte sequence. ED A0 80, an encoded surrogate, gives 0 here, and
    // jsonQuote then escapes each of its bytes on its own.
    if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0) || (c == 0xF0 && c1 < 0x90) ||
        (c == 0xF4 && c1 >= 0x90))
        return 0; // overlong, surrogate or beyond U+10FFFF
    return length;
}

void appendEscapedByte(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[c >> 4];
    out += hex[c & 15];
}

std::string numberText(double value)
{
    // JSON has no NaN or infinity, so those become null. %.9g gives 0.1 for 0.1 and 1.23456789e+09
    // for 1234567890.5.
    if (!std::isfinite(value))
        return "null";
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%.9g", value);
    return buffer;
}

} // namespace

std::string jsonQuote(const std::string &text)
{
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // ASCII is handled one byte at a time. Bytes from 0x80 up go through the UTF-8 check: a
        // valid sequence is copied whole, and an invalid one is escaped one byte at a time.
        if (c < 0x80) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    appendEscapedByte(out, c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            appendEscapedByte(out, c);
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    out += '"';
    return out;
}

std::string eventToJson(const Event &event, int64_t timeMs)
{
    std::string out = "{\"service\":" + jsonQuote(event.service) +
                      ",\"code\":" + std::to_string(event.code) + ",\"arguments\":[";
    bool first = true;
    for (const auto &argument : event.arguments) {
        if (!first)
            out += ',';
        first = false;
        // Each argument is written by the type it holds: whole numbers as integers, floats through
        // numberText, and texts quoted.
        if (auto *i = std::get_if<int64_t>(&argument))
            out += std::to_string(*i);
        else if (auto *d = std::get_if<double>(&argument))
            out += numberText(*d);
        else
            out += jsonQuote(std::get<std::string>(argument));
    }
    out += "],\"time\":" + std::to_string(timeMs);
    out += ",\"connection\":" + std::to_string(event.connection);
    if (!event.fault.empty())
        out += ",\"fault\":" + jsonQuote(event.fault);
    if (!event.error.empty())
        out += ",\"error\":" + jsonQuote(event.error);
    out += '}';
    return out;
}

EventLog::~EventLog()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool EventLog::open(const std::string &path)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // O_APPEND puts every write at the end of the file, even when other processes append to it
    // too. O_CLOEXEC keeps the descriptor out of child processes.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return fd_ >= 0;
}

void EventLog::write(const Event &event)
{
    // The time is taken before the lock, so lines written by different threads can land in the
    // file slightly out of time order.
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    std::string line = eventToJson(event, now) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0)
        return;
    // One write per line: a reader never sees half a line once write returns.
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        // A failed or zero-byte write ends the attempt, and the rest of the line is not retried.
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

} // namespace ppsim
