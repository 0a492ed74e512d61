// The two diagnostic channels: one time-stamped line per message, to standard
// error and appended to the log file, and shown to an optional hook.
#include "crutil/crutil.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct LogState {
    // Recursive so that a hook may itself log; the hook runs under the lock so
    // that replacing it waits for a call in progress.
    std::recursive_mutex mutex;
    std::string file = "panoryx.log";
    bool toStderr = true;
    CRLogHook hook;
};

LogState &state()
{
    static LogState *s = new LogState; // never destroyed: logging works during exit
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
    std::string line = timeStamp() + (level == CR_LOG_WARNING ? " WARNING " : " INFO ");
    for (char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';

    LogState &s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.toStderr) {
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
    if (!s.file.empty()) {
        // Opened per line so that a moved or deleted log file is simply made
        // anew; a file that cannot be opened loses the line, nothing more.
        const int fd = ::open(s.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const char *p = line.data();
            size_t left = line.size();
            while (left > 0) {
                const ssize_t w = ::write(fd, p, left);
                if (w <= 0)
                    break;
                p += w;
                left -= static_cast<size_t>(w);
            }
            ::close(fd);
        }
    }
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
    s.file = path;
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
