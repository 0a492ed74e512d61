// The diagnostic channels: hook, log file, standard error, concurrency.
#include <crutil/crutil.h>
#include <crutil/crutil_testing.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

using testsupport::LogCapture;
using testsupport::readFile;
using testsupport::ScratchDir;

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Restores the default channels after each test.
class LogTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // First: a test's clock and hook refer to the test body's locals,
        // gone by now, and the calls below read the clock.
        crutil::setLogClockForTests({});
        crSetLogFileStateHook({});
        crSetLogFile("panoryx.log");
        crSetLogToStderr(true);
        crSetLogLimits(4u << 20, 3);
        crSetLogRepeatInterval(600);
    }
};

TEST_F(LogTest, HookSeesLevelAndPlainText)
{
    LogCapture log;
    crSetLogToStderr(false);
    crSetLogFile("");
    crWarning("port %d of %s", 60001, "127.0.0.1");
    crInfo("connected\n");
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0], "port 60001 of 127.0.0.1");
    ASSERT_EQ(log.infos().size(), 1u);
    EXPECT_EQ(log.infos()[0], "connected"); // trailing line end dropped
}

TEST_F(LogTest, FileGetsOneTimeStampedLinePerMessage)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    crSetLogToStderr(false);
    crSetLogFile(file.string());
    crWarning("first %s", "warning");
    crInfo("two\nlines");
    crSetLogFile("");
    crWarning("not in the file");
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), 2u);
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    EXPECT_TRUE(std::regex_match(got[0], std::regex(R"(.{24}WARNING first warning)"))) << got[0];
    EXPECT_TRUE(std::regex_search(got[0].substr(0, 24), stamp)) << got[0];
    EXPECT_TRUE(std::regex_match(got[1], std::regex(R"(.{24}INFO two lines)"))) << got[1];
}

TEST_F(LogTest, AppendsToAnExistingFile)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "x.log";
    testsupport::writeFile(file, "earlier line\n");
    crSetLogToStderr(false);
    crSetLogFile(file.string());
    crInfo("later");
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "earlier line");
}

TEST_F(LogTest, UnopenableFileLosesOnlyTheFileLine)
{
    ScratchDir dir;
    LogCapture log;
    crSetLogToStderr(false);
    crSetLogFile(dir.str()); // a folder cannot be appended to
    crWarning("still reaches the hook");
    crSetLogFile((dir.path() / "missing" / "deeper.log").string());
    crWarning("and again");
    EXPECT_EQ(log.warnings().size(), 2u);
}

TEST_F(LogTest, StandardErrorCanBeSwitchedOff)
{
    crSetLogFile("");
    ::testing::internal::CaptureStderr();
    crWarning("visible");
    crSetLogToStderr(false);
    crWarning("hidden");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING visible\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("hidden"), std::string::npos) << err;
}

TEST_F(LogTest, HookIsReplacedAndRestored)
{
    std::vector<std::string> seen;
    CRLogHook old = crSetLogHook([&](CRLogLevel, const std::string &t) { seen.push_back(t); });
    crSetLogToStderr(false);
    crSetLogFile("");
    crInfo("a");
    CRLogHook mine = crSetLogHook(old);
    crInfo("b");
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    EXPECT_TRUE(static_cast<bool>(mine));
}

TEST_F(LogTest, ConcurrentLinesStayWhole)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "threads.log";
    crSetLogToStderr(false);
    crSetLogFile(file.string());
    LogCapture log;
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                crWarning("thread %d line %d %s", t, i, std::string(100, 'x').c_str());
        });
    for (auto &th : threads)
        th.join();
    crSetLogFile("");
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), static_cast<size_t>(kThreads * kLines));
    const std::regex whole(R"(.{24}WARNING thread \d line \d+ x{100})");
    for (const auto &l : got)
        ASSERT_TRUE(std::regex_match(l, whole)) << l;
    EXPECT_EQ(log.warnings().size(), static_cast<size_t>(kThreads * kLines));
}

TEST_F(LogTest, HookMayLogItself)
{
    crSetLogToStderr(false);
    crSetLogFile("");
    int calls = 0;
    CRLogHook old = crSetLogHook([&](CRLogLevel level, const std::string &) {
        if (++calls == 1 && level == CR_LOG_WARNING)
            crInfo("nested");
    });
    crWarning("outer");
    crSetLogHook(old);
    EXPECT_EQ(calls, 2);
}

// ---------------------------------------------------------------- bounds

// The text after the time stamp and level of a line.
std::string textOf(const std::string &line)
{
    const size_t level = line.find(' ', 24);
    return level == std::string::npos ? line : line.substr(level + 1);
}

struct RotationCase {
    const char *name;
    unsigned rotated;
};

class LogRotation : public LogTest, public ::testing::WithParamInterface<RotationCase> {};

// Many lines through a small limit: every file stays within it, the files
// hold the newest lines in order without a gap, older ones are dropped, and
// no predecessor beyond the setting is made.
TEST_P(LogRotation, FilesStayWithinTheLimitAndKeepTheNewestLines)
{
    const unsigned rotated = GetParam().rotated;
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    constexpr uint64_t kLimit = 300;
    crSetLogToStderr(false);
    crSetLogRepeatInterval(0);
    crSetLogLimits(kLimit, rotated);
    crSetLogFile(file.string());
    constexpr int kLines = 60;
    for (int i = 0; i < kLines; ++i)
        crInfo("line %03d", i);
    crSetLogFile("");

    std::vector<std::string> kept; // oldest first
    for (unsigned k = rotated; k >= 1; --k) {
        const fs::path older = file.string() + "." + std::to_string(k);
        ASSERT_TRUE(fs::exists(older)) << older;
        EXPECT_LE(fs::file_size(older), kLimit) << older;
        for (const auto &l : lines(readFile(older)))
            kept.push_back(textOf(l));
    }
    EXPECT_FALSE(fs::exists(file.string() + "." + std::to_string(rotated + 1)));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_LE(fs::file_size(file), kLimit);
    for (const auto &l : lines(readFile(file)))
        kept.push_back(textOf(l));

    // Each line is 38 bytes: 7 fit into a file.
    ASSERT_FALSE(kept.empty());
    EXPECT_GE(kept.size(), static_cast<size_t>(rotated * 7 + 1));
    EXPECT_LT(kept.size(), static_cast<size_t>(kLines));
    for (size_t i = 0; i < kept.size(); ++i) {
        char want[16];
        std::snprintf(want, sizeof want, "line %03zu", kLines - kept.size() + i);
        EXPECT_EQ(kept[i], want) << "line " << i << " of what was kept";
    }
}

INSTANTIATE_TEST_SUITE_P(Predecessors, LogRotation,
                         ::testing::Values(RotationCase{"none", 0}, RotationCase{"one", 1},
                                           RotationCase{"three", 3}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(LogTest, WithoutALimitTheFileJustGrows)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    crSetLogToStderr(false);
    crSetLogRepeatInterval(0);
    crSetLogLimits(0, 3);
    crSetLogFile(file.string());
    for (int i = 0; i < 50; ++i)
        crInfo("line %03d", i);
    crSetLogFile("");
    EXPECT_EQ(lines(readFile(file)).size(), 50u);
    EXPECT_FALSE(fs::exists(file.string() + ".1"));
}

// A line that comes again within the interval is counted; the count is
// written once the interval has passed, by the next line of any text, and
// the line itself is written anew when it comes after that. The hook sees
// every line.
TEST_F(LogTest, RepeatedLinesAreCountedAndTheCountWrittenAfterTheInterval)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    crutil::setLogClockForTests([&] { return clock; });
    crSetLogToStderr(false);
    crSetLogRepeatInterval(60);
    crSetLogFile(file.string());
    LogCapture log;
    for (int tick = 0; tick < 100; ++tick) {
        crWarning("projector 2 does not answer");
        if (tick == 10)
            crInfo("preset 3");
        if (tick % 20 == 0)
            crInfo("projector 2 does not answer"); // another level is another line
        clock += std::chrono::milliseconds(500);
    }
    clock += std::chrono::seconds(11); // 61 s after the first line
    crInfo("power off");
    const auto got = lines(readFile(file));
    std::vector<std::string> texts;
    for (const auto &l : got)
        texts.push_back(textOf(l));
    ASSERT_EQ(texts.size(), 6u) << readFile(file);
    EXPECT_EQ(texts[0], "projector 2 does not answer");
    EXPECT_EQ(texts[1], "projector 2 does not answer");
    EXPECT_EQ(texts[2], "preset 3");
    // Both counts come before the line that found the interval over.
    std::vector<std::string> counts(texts.begin() + 3, texts.begin() + 5);
    std::sort(counts.begin(), counts.end());
    EXPECT_TRUE(std::regex_match(
        counts[0], std::regex(R"(\(repeated 4 times since .{23}\) projector 2 does not answer)")))
        << counts[0];
    EXPECT_TRUE(std::regex_match(
        counts[1], std::regex(R"(\(repeated 99 times since .{23}\) projector 2 does not answer)")))
        << counts[1];
    EXPECT_EQ(texts[5], "power off");
    EXPECT_EQ(log.countWarnings("projector 2 does not answer"), 100);
    // The warning that comes after the count was written starts a new interval.
    crWarning("projector 2 does not answer");
    crSetLogFile("");
    const auto after = lines(readFile(file));
    ASSERT_EQ(after.size(), 7u);
    EXPECT_EQ(textOf(after[6]), "projector 2 does not answer");
}

TEST_F(LogTest, ManyDistinctRepeatingLinesKeepTheirCounts)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    auto clock = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    crutil::setLogClockForTests([&] { return clock; });
    crSetLogToStderr(false);
    crSetLogRepeatInterval(600);
    crSetLogFile(file.string());
    // More distinct lines than are followed at once, each twice.
    constexpr int kDistinct = 200;
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < kDistinct; ++i) {
            crWarning("device %d", i);
            clock += std::chrono::milliseconds(1);
        }
    crSetLogFile(""); // writes the counts still open
    int written = 0, counted = 0;
    for (const auto &l : lines(readFile(file))) {
        const std::string text = textOf(l);
        if (text.rfind("(repeated ", 0) == 0)
            counted += std::stoi(text.substr(10));
        else
            ++written;
    }
    EXPECT_EQ(written + counted, 2 * kDistinct);
}

// A file that cannot take a line (/dev/full answers every write with "no
// space left"): the line is dropped, the hook still sees it, the state hook
// hears once that the file is not written, and again when it is.
TEST_F(LogTest, AFullFileIsToldOnceAndTheLinesStillReachTheHook)
{
    if (!fs::exists("/dev/full"))
        GTEST_SKIP() << "this system has no /dev/full";
    std::vector<std::pair<bool, std::string>> states;
    crSetLogFileStateHook([&](bool written, const std::string &, const std::string &reason) {
        states.emplace_back(written, reason);
    });
    LogCapture log;
    crSetLogToStderr(false);
    crSetLogFile("/dev/full");
    for (int i = 0; i < 5; ++i)
        crWarning("line %d", i);
    ASSERT_EQ(states.size(), 1u);
    EXPECT_FALSE(states[0].first);
    EXPECT_EQ(states[0].second, std::strerror(ENOSPC));
    EXPECT_EQ(log.warnings().size(), 5u);

    ScratchDir dir;
    crSetLogFile((dir.path() / "panoryx.log").string());
    crInfo("written again");
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(states[1].first);
    EXPECT_EQ(lines(readFile(dir.path() / "panoryx.log")).size(), 1u);
}

TEST_F(LogTest, AppendToLogReportsAFileThatCannotBeOpened)
{
    ScratchDir dir;
    EXPECT_EQ(crAppendToLog(dir.str().c_str(), "x\n", 2), -1); // a folder
    EXPECT_EQ(crAppendToLog((dir.path() / "no" / "such.log").string().c_str(), "x\n", 2), -1);
    if (fs::exists("/dev/full")) {
        EXPECT_EQ(crAppendToLog("/dev/full", "x\n", 2), -2);
    }
    const fs::path file = dir.path() / "camera.log";
    EXPECT_EQ(crAppendToLog(file.string().c_str(), "a\n", 2), 0);
    EXPECT_EQ(crAppendToLog(file.string().c_str(), "b\n", 2), 0);
    EXPECT_EQ(readFile(file), "a\nb\n");
}

// ---------------------------------------------------------------- hostile text

struct PrintableCase {
    const char *name;
    std::string text;    // as logged
    std::string written; // as the file shows it
};

void PrintTo(const PrintableCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogPrintable : public LogTest, public ::testing::WithParamInterface<PrintableCase> {};

// Peer text (a controller's answer, a file name) reaches the file as one line
// of text: no byte in it can steer a terminal that shows the log, and the
// file stays valid UTF-8. The hook sees the text as given.
TEST_P(LogPrintable, TheFileGetsThePrintableText)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    crSetLogToStderr(false);
    crSetLogFile(file.string());
    LogCapture log;
    crWarning("peer said %s", GetParam().text.c_str());
    crSetLogFile("");
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(textOf(got[0]), "peer said " + GetParam().written);
    ASSERT_EQ(log.warnings().size(), 1u);
    EXPECT_EQ(log.warnings()[0], "peer said " + GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LogPrintable,
    ::testing::Values(
        PrintableCase{"plain", "OK 3D", "OK 3D"},
        PrintableCase{"terminal_escape", "\x1b[2J\x1b]0;owned\x07", "\\x1B[2J\\x1B]0;owned\\x07"},
        PrintableCase{"backspace_and_delete", "ab\b\bcd\x7f", "ab\\x08\\x08cd\\x7F"},
        PrintableCase{"tab_and_line_ends", "a\tb\r\nc", "a\\x09b  c"},
        PrintableCase{"c1_control",
                      "x\xc2\x9b"
                      "2Jy",
                      "x\\xC2\\x9B2Jy"},
        PrintableCase{"valid_utf8",
                      "Gr\xc3\xb6\xc3\x9f"
                      "e \xe2\x82\xac \xf0\x9f\x8e\xa5",
                      "Gr\xc3\xb6\xc3\x9f"
                      "e \xe2\x82\xac \xf0\x9f\x8e\xa5"},
        PrintableCase{"lone_bytes",
                      "\xff\xfe"
                      "a\x80",
                      "\\xFF\\xFEa\\x80"},
        PrintableCase{"truncated_sequence",
                      "\xe2\x82"
                      "b",
                      "\\xE2\\x82b"},
        PrintableCase{"sequence_at_the_end", "b\xf0\x9f\x8e", "b\\xF0\\x9F\\x8E"},
        PrintableCase{"overlong", "\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},
        PrintableCase{"surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        PrintableCase{"beyond_unicode", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}),
    [](const auto &info) { return std::string(info.param.name); });

struct LongLineCase {
    const char *name;
    uint64_t fileLimit; // 0: none
    size_t lineLimit;   // the longest line the file may get
    std::string unit;   // the text is this, repeated
};

void PrintTo(const LongLineCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogLongLine : public LogTest, public ::testing::WithParamInterface<LongLineCase> {};

// A 1 MiB message is cut to the line's limit, between characters, and the
// line says how much of it is missing; the file keeps to its limit.
TEST_P(LogLongLine, IsCutAndSaysHowManyBytesWereCut)
{
    const auto &c = GetParam();
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    crSetLogToStderr(false);
    crSetLogLimits(c.fileLimit, 1);
    crSetLogFile(file.string());
    std::string text;
    while (text.size() < (1u << 20))
        text += c.unit;
    crWarning("%s", text.c_str());
    crInfo("short line after");
    crSetLogFile("");

    std::string all = readFile(file);
    if (fs::exists(file.string() + ".1"))
        all = readFile(file.string() + ".1") + all;
    const auto got = lines(all);
    ASSERT_EQ(got.size(), 2u) << all.substr(0, 200);
    EXPECT_EQ(textOf(got[1]), "short line after");
    const std::string &cut = got[0];
    EXPECT_LE(cut.size() + 1, c.lineLimit);
    EXPECT_GT(cut.size() + 1, c.lineLimit - 64) << "the line keeps what fits";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(cut, m, std::regex(R"( \[\.\.\. (\d+) bytes cut\]$)"))) << cut;
    const std::string kept = textOf(cut).substr(0, textOf(cut).size() - m.length(0));
    EXPECT_EQ(kept.size() + std::stoul(m[1].str()), text.size());
    EXPECT_EQ(kept, text.substr(0, kept.size()));
    EXPECT_EQ(kept.size() % c.unit.size(), 0u) << "a character was split";
    if (c.fileLimit > 0) {
        EXPECT_LE(fs::file_size(file), c.fileLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, LogLongLine,
    ::testing::Values(LongLineCase{"file_limit_4k", 4096, 4096, "x"},
                      LongLineCase{"no_file_limit", 0, 16u << 10, "x"},
                      LongLineCase{"large_file_limit", 4u << 20, 16u << 10, "x"},
                      LongLineCase{"three_byte_characters", 4096, 4096, "\xe2\x82\xac"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- rotation faults

// panoryx.log is writable but cannot be moved away: its folder is read-only,
// or its predecessor's place is taken by a folder that is not empty (what
// root, whom no permission stops, still cannot replace). The file is not
// written past its limit, the state hook is told once why, and once the
// rotation works again the file rotates and says how many lines were lost.
struct RotationFaultCase {
    const char *name;
    bool readOnlyFolder; // else a folder panoryx.log.1
};

void PrintTo(const RotationFaultCase &c, std::ostream *out)
{
    *out << c.name;
}

class LogRotationFault : public LogTest, public ::testing::WithParamInterface<RotationFaultCase> {};

TEST_P(LogRotationFault, KeepsTheLimitAndTellsTheState)
{
    ScratchDir dir;
    const fs::path folder = dir.path() / "logs";
    fs::create_directory(folder);
    const fs::path file = folder / "panoryx.log";
    const fs::path predecessor = file.string() + ".1";
    testsupport::writeFile(file, "");
    if (GetParam().readOnlyFolder) {
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        if (::access(folder.c_str(), W_OK) == 0) {
            fs::permissions(folder, fs::perms::owner_all);
            GTEST_SKIP() << "this user may write into a read-only folder";
        }
    } else {
        fs::create_directories(predecessor / "taken");
    }
    std::vector<std::pair<bool, std::string>> states;
    crSetLogFileStateHook([&](bool written, const std::string &, const std::string &reason) {
        states.emplace_back(written, reason);
    });
    crSetLogToStderr(false);
    crSetLogRepeatInterval(0);
    constexpr uint64_t kLimit = 4096;
    crSetLogLimits(kLimit, 1);
    crSetLogFile(file.string());
    for (int i = 0; i < 2000; ++i)
        crInfo("line %04d of the rotation fault", i);
    const uint64_t full = fs::file_size(file);

    if (GetParam().readOnlyFolder)
        fs::permissions(folder, fs::perms::owner_all);
    else
        fs::remove_all(predecessor);
    crInfo("rotated again");
    crSetLogFile("");

    EXPECT_LE(full, kLimit);
    EXPECT_GT(full, kLimit - 64);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_FALSE(states[0].first);
    EXPECT_NE(states[0].second.find("cannot be rotated"), std::string::npos) << states[0].second;
    EXPECT_TRUE(states[1].first);
    ASSERT_TRUE(fs::is_regular_file(predecessor));
    EXPECT_EQ(fs::file_size(predecessor), full);
    const auto now = lines(readFile(file));
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(textOf(now[0]), "rotated again");
    const auto kept = lines(readFile(predecessor)).size();
    EXPECT_TRUE(std::regex_match(textOf(now[1]),
                                 std::regex(R"((\d+) earlier lines were not written \(.*\))")))
        << now[1];
    EXPECT_EQ(std::stoul(textOf(now[1])), 2000 - kept);
}

INSTANTIATE_TEST_SUITE_P(Causes, LogRotationFault,
                         ::testing::Values(RotationFaultCase{"read_only_folder", true},
                                           RotationFaultCase{"predecessor_is_a_folder", false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- exit

// The counts still open when the program ends normally reach the file.
TEST_F(LogTest, PendingCountsAreWrittenAtExit)
{
    ScratchDir dir;
    const fs::path file = dir.path() / "panoryx.log";
    EXPECT_EXIT(
        {
            crSetLogToStderr(false);
            crSetLogRepeatInterval(600);
            crSetLogFile(file.string());
            for (int i = 0; i < 500; ++i)
                crWarning("projector 4 does not answer");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto got = lines(readFile(file));
    ASSERT_EQ(got.size(), 2u) << readFile(file);
    EXPECT_EQ(textOf(got[0]), "projector 4 does not answer");
    EXPECT_TRUE(std::regex_match(
        textOf(got[1]),
        std::regex(R"(\(repeated 499 times since .{23}\) projector 4 does not answer)")))
        << got[1];
}

} // namespace
