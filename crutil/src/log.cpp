// The two diagnostic channels: one time-stamped line per message, to standard
// error and appended to the log file, and shown to an optional hook. The log
// file is bounded: it rotates at a size limit, a line that repeats within the
// repeat interval is counted instead of written, and a line the file cannot
// take (a full disk) is dropped whole.
#include "crutil/crutil.h"
#include "crutil/crutil_testing.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// A line written within the repeat interval: how often it came again since.
struct Repeat {
    CRLogLevel level;
    std::string text;
    Clock::time_point written;
    std::string writtenStamp;
    uint64_t count = 0;
};

// Distinct lines followed at once; beyond this the oldest one's count is
// written out early.
constexpr size_t kRepeatsFollowed = 64;

struct LogState {
    // Recursive so that a hook may itself log; the hook runs under the lock so
    // that replacing it waits for a call in progress.
    std::recursive_mutex mutex;
    std::string file = "panoryx.log";
    bool toStderr = true;
    CRLogHook hook;
    CRLogFileStateHook fileStateHook;
    int repeatSeconds = 600;
    std::function<Clock::time_point()> clock;
    std::map<std::string, Repeat> repeats; // by level and text
    bool fileFailing = false;
    uint64_t linesLost = 0;
    std::string failure;
};

std::atomic<uint64_t> logMaxBytes{4u << 20};
std::atomic<unsigned> logRotatedFiles{3};
std::mutex appendMutex;

void settleAtExit();

LogState &state()
{
    // Never destroyed: logging works during exit.
    static LogState *s = [] {
        auto *made = new LogState;
        std::atexit(settleAtExit);
        return made;
    }();
    return *s;
}

std::string timeStamp()
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%03d", static_cast<int>(ms));
    return buf;
}

Clock::time_point now(const LogState &s)
{
    return s.clock ? s.clock() : Clock::now();
}

// NAME.(n-1) .. NAME.1 move one up, NAME becomes NAME.1; without
// predecessors NAME is dropped. False, with errno, when NAME could not be
// moved away (a read-only folder): it then stays as it is. A predecessor that
// does not exist yet is no failure; one that cannot move stops the rotation
// before a newer file would replace it.
bool rotate(const std::string &path, unsigned rotated)
{
    if (rotated == 0)
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    for (unsigned k = rotated - 1; k >= 1; --k)
        if (::rename((path + '.' + std::to_string(k)).c_str(),
                     (path + '.' + std::to_string(k + 1)).c_str()) != 0 &&
            errno != ENOENT)
            return false;
    return ::rename(path.c_str(), (path + ".1").c_str()) == 0;
}

int openForAppend(const char *path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

// The longest line written, time stamp and line end included; a smaller
// file limit is the limit of a line too.
constexpr size_t kMaxLineBytes = 16u << 10;

void appendEscaped(std::string &out, unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    out += buf;
}

// Length of the well-formed UTF-8 sequence at text[i] (0: none starts there).
size_t utf8Length(const std::string &text, size_t i)
{
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF; // range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // no overlong forms
        if (c == 0xED)
            hi = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    if (i + n > text.size() || at(i + 1) < lo || at(i + 1) > hi)
        return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF)
            return 0;
    return n;
}

// A message as one line of the file: line ends become spaces; other control
// characters (C0, DEL, C1) and bytes that are not part of well-formed UTF-8
// are written as \xNN, so that peer text cannot move a terminal's cursor or
// make the file unreadable as text.
std::string printableLine(const std::string &text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n' || c == '\r') {
            out += ' ';
            ++i;
        } else if (c < 0x20 || c == 0x7f) {
            appendEscaped(out, c);
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t n = utf8Length(text, i); n == 0) {
            appendEscaped(out, c);
            ++i;
        } else if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            appendEscaped(out, c); // U+0080 .. U+009F
            appendEscaped(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, n);
            i += n;
        }
    }
    return out;
}

// Cuts text so that head + text + line end take at most limit bytes, and
// says how many bytes were cut. The cut falls between characters and
// escapes.
void capLine(const std::string &head, std::string &text, size_t limit)
{
    if (head.size() + text.size() + 1 <= limit)
        return;
    // Sized for the largest count: a smaller one only leaves a byte unused.
    const std::string longest = " [... " + std::to_string(text.size()) + " bytes cut]";
    const size_t room = head.size() + longest.size() + 1;
    size_t keep = limit > room ? limit - room : 0;
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80)
        --keep; // not inside a character
    for (size_t back = 1; back <= 3 && back <= keep; ++back)
        if (text[keep - back] == '\\' && keep - back + 1 < text.size() &&
            text[keep - back + 1] == 'x') {
            keep -= back; // not inside an escape
            break;
        }
    const size_t cut = text.size() - keep;
    text.resize(keep);
    text += " [... " + std::to_string(cut) + " bytes cut]";
}

// The state hook hears whether the log file is written (a copy is called: the
// hook may replace itself).
void tellFileState(LogState &s, bool written, const std::string &file, const std::string &reason)
{
    if (s.fileStateHook) {
        const CRLogFileStateHook hook = s.fileStateHook;
        hook(written, file, reason);
    }
}

// One line to standard error and the file (the channels are held).
void writeLine(LogState &s, CRLogLevel level, std::string text)
{
    std::string line = timeStamp() + (level == CR_LOG_WARNING ? " WARNING " : " INFO ");
    const uint64_t fileLimit = logMaxBytes;
    capLine(line, text,
            fileLimit > 0 && fileLimit < kMaxLineBytes ? static_cast<size_t>(fileLimit)
                                                       : kMaxLineBytes);
    line += text;
    line += '\n';
    if (s.toStderr) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    if (s.file.empty())
        return;
    // Opened per line so that a moved or deleted log file is simply made
    // anew; a line the file cannot take is lost, nothing more.
    if (const int result = crAppendToLog(s.file.c_str(), line.data(), line.size()); result != 0) {
        ++s.linesLost;
        if (!s.fileFailing) {
            s.fileFailing = true;
            s.failure = result == -3 ? std::string("it is full and cannot be rotated (") +
                                           std::strerror(errno) + ")"
                                     : std::strerror(errno);
            if (s.toStderr) {
                std::fprintf(stderr, "%s WARNING log file %s is not being written: %s\n",
                             timeStamp().c_str(), s.file.c_str(), s.failure.c_str());
                std::fflush(stderr);
            }
            tellFileState(s, false, s.file, s.failure);
        }
        return;
    }
    if (s.fileFailing) {
        s.fileFailing = false;
        const std::string note = timeStamp() + " WARNING " + std::to_string(s.linesLost) +
                                 " earlier lines were not written (" + s.failure + ")\n";
        s.linesLost = 0;
        // Tried once: the note is not worth a new failure.
        crAppendToLog(s.file.c_str(), note.data(), note.size());
        tellFileState(s, true, s.file, {});
    }
}

void writeCount(LogState &s, const Repeat &r)
{
    if (r.count > 0)
        writeLine(s, r.level,
                  "(repeated " + std::to_string(r.count) + (r.count == 1 ? " time" : " times") +
                      " since " + r.writtenStamp + ") " + r.text);
}

// Writes the counts of the lines whose repeat interval has passed (of all
// of them with `all`) and forgets those lines.
void settleRepeats(LogState &s, Clock::time_point at, bool all)
{
    const auto interval = std::chrono::seconds(s.repeatSeconds);
    for (auto it = s.repeats.begin(); it != s.repeats.end();) {
        if (all || at - it->second.written >= interval) {
            writeCount(s, it->second);
            it = s.repeats.erase(it);
        } else {
            ++it;
        }
    }
}

// The program ends (exit or the return from main): the counts still open are
// written. What the program set up for the channels may be gone by now, so
// the real clock is taken and the hooks are no longer called.
void settleAtExit()
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.clock = {};
    s.hook = {};
    s.fileStateHook = {};
    settleRepeats(s, Clock::now(), true);
}

void emit(CRLogLevel level, const char *format, va_list args)
{
    std::string text;
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format ? format : "", copy);
    va_end(copy);
    if (n > 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();

    // The line itself never spans lines, whatever the text holds.
    const std::string flat = printableLine(text);

    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    bool repeated = false;
    if (s.repeatSeconds > 0) {
        const Clock::time_point at = now(s);
        settleRepeats(s, at, false);
        const std::string key = std::to_string(level) + ' ' + flat;
        const auto found = s.repeats.find(key);
        if (found != s.repeats.end()) {
            ++found->second.count;
            repeated = true;
        } else {
            if (s.repeats.size() >= kRepeatsFollowed) {
                auto oldest = s.repeats.begin();
                for (auto it = s.repeats.begin(); it != s.repeats.end(); ++it)
                    if (it->second.written < oldest->second.written)
                        oldest = it;
                writeCount(s, oldest->second);
                s.repeats.erase(oldest);
            }
            s.repeats.emplace(key, Repeat{level, flat, at, timeStamp(), 0});
        }
    }
    if (!repeated)
        writeLine(s, level, flat);
    if (s.hook) {
        const CRLogHook hook = s.hook; // the hook may replace itself while it runs
        hook(level, text);
    }
}

} // namespace

void crWarning(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit(CR_LOG_WARNING, format, args);
    va_end(args);
}

void crInfo(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit(CR_LOG_INFO, format, args);
    va_end(args);
}

void crSetLogFile(const std::string &path)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    settleRepeats(s, now(s), true); // the counts belong to the file they began in
    s.file = path;
    s.linesLost = 0;
    if (s.fileFailing) {
        s.fileFailing = false;
        tellFileState(s, true, path, {});
    }
}

void crSetLogToStderr(bool enabled)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.toStderr = enabled;
}

CRLogHook crSetLogHook(CRLogHook hook)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    CRLogHook previous = std::move(s.hook);
    s.hook = std::move(hook);
    return previous;
}

void crSetLogLimits(uint64_t maxBytes, unsigned rotatedFiles)
{
    logMaxBytes = maxBytes;
    logRotatedFiles = rotatedFiles;
}

void crSetLogRepeatInterval(int seconds)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    settleRepeats(s, now(s), true);
    s.repeatSeconds = seconds > 0 ? seconds : 0;
}

int crAppendToLog(const char *path, const char *data, size_t size)
{
    std::lock_guard<std::mutex> lock(appendMutex);
    int fd = openForAppend(path);
    if (fd < 0)
        return -1;
    struct stat st {};
    off_t before = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    const uint64_t limit = logMaxBytes;
    if (limit > 0 && before > 0 && static_cast<uint64_t>(before) + size > limit) {
        ::close(fd);
        if (!rotate(path, logRotatedFiles))
            return -3; // errno tells why; the file stays at its limit
        fd = openForAppend(path);
        if (fd < 0)
            return -1;
        before = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    }
    const char *p = data;
    size_t left = size;
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0) {
            const int why = w < 0 ? errno : ENOSPC;
            // A part of the line would run into the next one.
            if (before >= 0 && ::ftruncate(fd, before) != 0) {
                // Nothing more can be done about it.
            }
            ::close(fd);
            errno = why;
            return -2;
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    ::close(fd);
    return 0;
}

CRLogFileStateHook crSetLogFileStateHook(CRLogFileStateHook hook)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    CRLogFileStateHook previous = std::move(s.fileStateHook);
    s.fileStateHook = std::move(hook);
    return previous;
}

namespace crutil {

void setLogClockForTests(std::function<std::chrono::steady_clock::time_point()> clock)
{
    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.clock = std::move(clock);
}

} // namespace crutil
