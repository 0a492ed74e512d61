// The diagnostic channels: hook, log file, standard error, concurrency.
#include <crutil/crutil.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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
        crSetLogFile("panoryx.log");
        crSetLogToStderr(true);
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

} // namespace
