/*
 * Starts the simulator as a child process, waits for its ready line and keeps the ports that line
 * names. It then reads back the JSON-lines event log the simulator writes, with waits that poll
 * that file. start() forks and execs the binary with port 0 for every service, and stop() ends it
 * with SIGTERM, or with SIGKILL past a time-out. A scratch directory made on the first start holds
 * the state folder (unless one is given), the event log and the child's stderr, and it is kept
 * across restarts. setFaults() replaces the faults file in the state folder and waits for the
 * control event that answers it.
 */
#include "SimProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// Every service gets a --<name>-port 0 option and must come back with a non-zero port on the ready
// line.
const char *const kServices[] = {"renderer", "calibration", "serial", "color",
                                 "webcam",   "tracking",    "camera", "ptpip"};
// Bounds that only catch hangs: 60 s for the ready line, 30 s for the exit after SIGTERM.
constexpr int kReadyTimeoutMs = 60000;
constexpr int kStopTimeoutMs = 30000;

// A reader for the flat objects of the event log: string, number, true,
// false, null, and arrays of those.
class JsonReader {
public:
    // Keeps a reference, so the string must outlive the reader; parseSimEvent's temporary reader
    // ends within its call.
    explicit JsonReader(const std::string &text) : text_(text) {}

    // Parses one whole line as an object. Any syntax error or trailing text gives false.
    bool object(SimEvent *event)
    {
        if (!consume('{'))
            return false;
        skipBlanks();
        if (peek() == '}')
            return ++pos_, atEnd();
        while (true) {
            std::string key;
            if (!string(&key) || !consume(':'))
                return false;
            if (!member(key, event))
                return false;
            if (consume(','))
                continue;
            return consume('}') && atEnd();
        }
    }

private:
    // arguments must be an array of scalars. Any other key takes one scalar; the known keys copy
    // its text, or its number truncated to an integer, and unknown keys are parsed and dropped.
    bool member(const std::string &key, SimEvent *event)
    {
        skipBlanks();
        if (key == "arguments") {
            if (!consume('['))
                return false;
            skipBlanks();
            if (peek() == ']')
                return ++pos_, true;
            while (true) {
                SimArgument argument;
                if (!scalar(&argument))
                    return false;
                event->arguments.push_back(argument);
                if (consume(','))
                    continue;
                return consume(']');
            }
        }
        SimArgument value;
        if (!scalar(&value))
            return false;
        if (key == "service")
            event->service = value.text;
        else if (key == "code")
            event->code = static_cast<int64_t>(value.number);
        else if (key == "time")
            event->time = static_cast<int64_t>(value.number);
        else if (key == "connection")
            event->connection = static_cast<uint64_t>(value.number);
        else if (key == "fault")
            event->fault = value.text;
        else if (key == "error")
            event->error = value.text;
        return true;
    }

    // A string sets isText; true gives 1, and false and null give 0. Anything else must start a
    // number strtod accepts, e.g. "-3.5e2" reads as -350.
    bool scalar(SimArgument *out)
    {
        skipBlanks();
        char c = peek();
        if (c == '"') {
            out->isText = true;
            return string(&out->text);
        }
        for (const char *word : {"true", "false", "null"})
            if (text_.compare(pos_, std::strlen(word), word) == 0) {
                pos_ += std::strlen(word);
                out->number = word[0] == 't' ? 1 : 0;
                return true;
            }
        const char *begin = text_.c_str() + pos_;
        char *end = nullptr;
        out->number = std::strtod(begin, &end);
        if (end == begin)
            return false;
        pos_ += static_cast<size_t>(end - begin);
        return true;
    }

    bool string(std::string *out)
    {
        skipBlanks();
        if (peek() != '"')
            return false;
        ++pos_;
        // Copies characters up to the closing quote and decodes escapes. An unknown escape, or
        // reaching the end of the text first, gives false.
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"')
                return true;
            if (c != '\\') {
                *out += c;
                continue;
            }
            if (pos_ >= text_.size())
                return false;
            char e = text_[pos_++];
            switch (e) {
            case '"':
                *out += '"';
                break;
            case '\\':
                *out += '\\';
                break;
            case '/':
                *out += '/';
                break;
            case 'b':
                *out += '\b';
                break;
            case 'f':
                *out += '\f';
                break;
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case 'u': {
                uint32_t code = 0;
                if (!hex4(&code))
                    return false;
                if (code >= 0xD800 && code < 0xDC00 && text_.compare(pos_, 2, "\\u") == 0) {
                    pos_ += 2;
                    uint32_t low = 0;
                    if (!hex4(&low))
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    bool hex4(uint32_t *out)
    {
        if (pos_ + 4 > text_.size())
            return false;
        *out = static_cast<uint32_t>(std::strtoul(text_.substr(pos_, 4).c_str(), nullptr, 16));
        pos_ += 4;
        return true;
    }

    // Writes the code point as UTF-8 in one to four bytes, chosen by its range; 0xE9 is below
    // 0x800 and becomes 0xC3 0xA9.
    static void appendUtf8(std::string *out, uint32_t code)
    {
        if (code < 0x80) {
            *out += static_cast<char>(code);
        } else if (code < 0x800) {
            *out += static_cast<char>(0xC0 | (code >> 6));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out += static_cast<char>(0xE0 | (code >> 12));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (code >> 18));
            *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // Only spaces and tabs are skipped, since the log is parsed one line at a time.
    void skipBlanks()
    {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t'))
            ++pos_;
    }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool consume(char c)
    {
        skipBlanks();
        if (peek() != c)
            return false;
        ++pos_;
        return true;
    }
    bool atEnd()
    {
        skipBlanks();
        return pos_ == text_.size();
    }

    const std::string &text_;
    size_t pos_ = 0;
};

} // namespace

// Gives 0 when the argument is missing or is text; text() likewise gives an empty string for a
// missing or numeric argument.
double SimEvent::number(size_t i) const
{
    return i < arguments.size() && !arguments[i].isText ? arguments[i].number : 0;
}

std::string SimEvent::text(size_t i) const
{
    return i < arguments.size() && arguments[i].isText ? arguments[i].text : std::string();
}

// Resets event first, so a failed parse keeps nothing from an earlier line. Only an object with a
// non-empty service counts as parsed.
bool parseSimEvent(const std::string &line, SimEvent *event)
{
    *event = SimEvent{};
    event->line = line;
    return JsonReader(line).object(event) && !event->service.empty();
}

SimProcess::SimProcess() = default;

SimProcess::~SimProcess()
{
    // Ends the child on destruction, so a test that fails before stop() still has its child
    // reaped.
    stop();
}

bool SimProcess::start(const Config &config)
{
    if (running()) {
        lastError_ = "already running";
        return false;
    }
    if (!scratch_)
        scratch_ = std::make_unique<ScratchDir>();
    // By default the state folder of an earlier start is reused, so a restart keeps the
    // simulator's stored state.
    stateDir_ = config.stateDir.empty() ? scratch_->path() / "state" : config.stateDir;
    eventsFile_ = scratch_->path() / "events.jsonl";
    stderrFile_ = scratch_->path() / "ppsim.stderr";
    fs::path program = binDir() / "panoryx-ppsim";

    std::vector<std::string> args = {program.string(), "--state", stateDir_.string(), "--events",
                                     eventsFile_.string()};
    for (const char *service : kServices) {
        args.push_back(std::string("--") + service + "-port");
        args.push_back("0");
    }
    for (const auto &rule : config.failRules) {
        args.push_back("--fail");
        args.push_back(rule);
    }
    args.insert(args.end(), config.extraArgs.begin(), config.extraArgs.end());

    // The read end carries the ready line. O_CLOEXEC keeps both ends out of the new program, while
    // the dup2 copy on stdout does not carry that flag.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        lastError_ = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    // The file is appended to across restarts, so errorOutput() holds every run of this object. If
    // it cannot be opened, the child keeps the test's stderr.
    int err = ::open(stderrFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    // Everything the child needs is prepared here: after fork only
    // async-signal-safe calls.
    std::vector<char *> argv;
    for (auto &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        if (err >= 0)
            ::dup2(err, STDERR_FILENO);
        // No descriptor of the test (a listening peer, a client socket)
        // may live on in the simulator.
        if (::syscall(SYS_close_range, 3u, ~0u, 0u) != 0)
            for (int fd = 3; fd < 65536; ++fd)
                ::close(fd);
        ::execv(argv[0], argv.data());
        // An exec that fails ends the child with 127, and the parent then reads end of file before
        // any ready line.
        _exit(127);
    }
    ::close(out[1]);
    // With the write end closed above, end of file on the read end means the child has ended or
    // closed its stdout.
    if (err >= 0)
        ::close(err);
    if (pid < 0) {
        ::close(out[0]);
        lastError_ = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    pid_ = pid;
    stdoutFd_ = out[0];

    // The ready line names every port.
    std::string output;
    // Reads until the first newline, each poll waiting only for the time left; bytes after that
    // newline are dropped.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (output.find('\n') == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{stdoutFd_, POLLIN, 0};
        // A time-out and a poll failure both end in stop(), which kills and reaps the child.
        if (left <= 0 || ::poll(&p, 1, left) <= 0) {
            lastError_ = "no ready line from " + program.string();
            stop();
            return false;
        }
        char buffer[512];
        ssize_t n = ::read(stdoutFd_, buffer, sizeof buffer);
        if (n <= 0) {
            lastError_ = "panoryx-ppsim ended before it was ready: " + errorOutput();
            stop();
            return false;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    std::string line = output.substr(0, output.find('\n'));
    // The first line must start with "ready". Each later word of the form name=port fills ports_,
    // e.g. "renderer=40123" maps renderer to 40123; words without '=' are skipped.
    if (line.rfind("ready", 0) != 0) {
        lastError_ = "unexpected first line: " + line;
        stop();
        return false;
    }
    ports_.clear();
    std::istringstream words(line.substr(5));
    std::string word;
    while (words >> word) {
        size_t eq = word.find('=');
        if (eq != std::string::npos)
            ports_[word.substr(0, eq)] =
                static_cast<uint16_t>(std::strtoul(word.c_str() + eq + 1, nullptr, 10));
    }
    // A service missing from the line reads as port 0 and fails the start.
    for (const char *service : kServices)
        if (port(service) == 0) {
            lastError_ = std::string("the ready line names no port for ") + service;
            stop();
            return false;
        }
    return true;
}

int SimProcess::stop()
{
    // Returns -1 when nothing runs, so a second stop(), or the one in the destructor, does nothing
    // more.
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    int result = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    while (true) {
        // Polls every 10 ms instead of blocking, so the 30 s bound can be kept.
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // The exit code on a normal exit, and -1 for a child ended by a signal.
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // On a waitpid error or past the deadline, the child is killed with SIGKILL, reaped, and
        // -1 is returned.
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    if (stdoutFd_ >= 0)
        ::close(stdoutFd_);
    stdoutFd_ = -1;
    return result;
}

uint16_t SimProcess::port(const std::string &service) const
{
    auto it = ports_.find(service);
    return it == ports_.end() ? 0 : it->second;
}

std::string SimProcess::portText(const std::string &service) const
{
    return std::to_string(port(service));
}

std::string SimProcess::errorOutput() const
{
    return readFile(stderrFile_);
}

std::vector<SimEvent> SimProcess::events() const
{
    std::vector<SimEvent> out;
    std::string text = readFile(eventsFile_);
    size_t start = 0;
    while (true) {
        // Splits the whole log at newlines on every call. A trailing piece without its newline is
        // left for a later read, and lines that do not parse are skipped.
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a line still being written
        SimEvent event;
        if (parseSimEvent(text.substr(start, end - start), &event))
            out.push_back(std::move(event));
        start = end + 1;
    }
    return out;
}

std::vector<SimEvent> SimProcess::events(const std::string &service) const
{
    std::vector<SimEvent> out;
    for (auto &event : events())
        if (event.service == service)
            out.push_back(std::move(event));
    return out;
}

std::vector<SimEvent>
SimProcess::waitFor(const std::function<bool(const std::vector<SimEvent> &)> &done,
                    int timeoutMs) const
{
    // Re-reads and re-parses the whole log every 5 ms until done accepts it. On time-out it
    // returns an empty list, which a caller cannot tell from an accepted empty log.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        std::vector<SimEvent> list = events();
        if (done(list))
            return list;
        if (std::chrono::steady_clock::now() > deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<SimEvent> SimProcess::waitForEvents(const std::string &service, size_t count,
                                                int timeoutMs) const
{
    std::vector<SimEvent> out;
    // out holds this service's events from the last poll, so on time-out the caller still gets
    // what had arrived, fewer than count.
    waitFor(
        [&](const std::vector<SimEvent> &list) {
            out.clear();
            for (const auto &event : list)
                if (event.service == service)
                    out.push_back(event);
            return out.size() >= count;
        },
        timeoutMs);
    return out;
}

bool SimProcess::setFaults(const std::vector<std::string> &rules, int timeoutMs)
{
    // Counts the control events before the write: success needs one more, and the newest must have
    // code 0.
    size_t before = events("control").size();
    std::string text;
    for (const auto &rule : rules)
        text += rule + "\n";
    if (text.empty())
        text = "# no fault rules\n";
    // Written whole and renamed, so the simulator never reads half a file;
    // the changing comment makes each call a change even for equal rules.
    static int generation = 0;
    // generation is static, so it counts across every SimProcess in the test binary; the first
    // call writes "# set by the test, 1".
    text = "# set by the test, " + std::to_string(++generation) + "\n" + text;
    fs::path temporary = stateDir_ / "faults.new";
    writeFile(temporary, text);
    std::error_code ec;
    // A failed rename returns false without waiting for any event.
    fs::rename(temporary, stateDir_ / "faults", ec);
    if (ec)
        return false;
    std::vector<SimEvent> control = waitForEvents("control", before + 1, timeoutMs);
    return control.size() > before && control.back().code == 0;
}

// Keeps the events with the given code, in log order.
std::vector<SimEvent> withCode(const std::vector<SimEvent> &events, int64_t code)
{
    std::vector<SimEvent> out;
    for (const SimEvent &event : events)
        if (event.code == code)
            out.push_back(event);
    return out;
}

} // namespace testsupport
