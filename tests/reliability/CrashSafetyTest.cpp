// The configuration survives a kill at any moment of its write-back: a child
// process writes changed values into a copy of the demo calinput.cfg and is
// killed with SIGKILL after a random delay, again and again. After every kill
// the file parses and holds exactly the old or the new text, and the next
// write that runs to its end removes the temporary files the interrupted ones
// left.
//
// PANORYX_CRASH_ROUNDS sets the number of kills (default 300), e.g. 5000 for
// a longer run.
#include <crutil/crutil.h>

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The change of round n: values in several blocks, one option that grows, so
// old and new texts differ in length and in more than one place.
void applyRound(CRChunkFile_s *file, uint32_t round)
{
    CRChunkBlock_s *frontend = crChunkFileFindTypeID(file, "frontend", 0);
    CRChunkBlock_s *config = crChunkFileFindTypeID(file, "config", 0);
    const uint32_t toggles[9] = {round % 2, 0, 1, 0, round % 3, 0, 0, 1, round % 2};
    crChunkUintsToBlockOption(frontend, "ToggleStereo", toggles, 9);
    const std::string note = "round " + std::to_string(round) + std::string(round % 50, '*');
    crChunkStringToBlockOption(frontend, "CalibMode", note.c_str());
    const double res[2] = {3840.0 + round, 1080.0 + 0.5 * round};
    crChunkDoublesToBlockOption(config, "wall_res", res, 2);
}

std::string textOfRound(const fs::path &base, uint32_t round)
{
    CRChunkFile_s *file = crChunkFileRead(base.c_str());
    applyRound(file, round);
    const std::string text = crChunkFileToText(file);
    crChunkFileFree(file);
    return text;
}

std::vector<std::string> temporaries(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".calinput.cfg.tmp-", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// Forks a child that reads the file, applies the round and writes it back.
pid_t startWriter(const fs::path &file, uint32_t round)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        CRChunkFile_s *f = crChunkFileRead(file.c_str());
        if (!f)
            ::_exit(3);
        applyRound(f, round);
        ::_exit(crChunkFileWrite(f, file.c_str()) == 0 ? 0 : 4);
    }
    return pid;
}

int rounds()
{
    const char *env = std::getenv("PANORYX_CRASH_ROUNDS");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 300;
}

TEST(ConfigCrashSafety, KilledWritesLeaveTheOldOrTheNewFile)
{
    testsupport::ScratchDir dir;
    const fs::path file = dir.path() / "calinput.cfg";
    fs::copy_file(testsupport::sourceDir() / "examples" / "calinput.cfg", file);
    crSetLogToStderr(false);
    crSetLogFile("");

    // How long one whole write takes here, child start included: the kills
    // are spread over twice that, so they land before, during and after it.
    std::vector<double> took;
    for (uint32_t r = 1; r <= 5; ++r) {
        const auto start = Clock::now();
        const pid_t pid = startWriter(file, r);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        took.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(took.begin(), took.end());
    const double spanUs = 2 * took[2];

    std::mt19937 rng(20261213);
    std::uniform_real_distribution<double> delay(0.0, spanUs);
    std::string current = testsupport::readFile(file);
    int old = 0, replaced = 0, leftTemporary = 0;
    size_t killedSinceCleanWrite = 0;
    const int n = rounds();
    for (int i = 0; i < n; ++i) {
        const uint32_t round = 100 + static_cast<uint32_t>(i);
        const std::string next = textOfRound(file, round);
        ASSERT_NE(next, current);
        const pid_t pid = startWriter(file, round);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delay(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
            << "round " << i << ": the writer failed on its own";

        const std::string now = testsupport::readFile(file);
        ASSERT_TRUE(now == current || now == next)
            << "round " << i << ": the file is neither the old nor the new text";
        CRChunkFile_s *parsed = crChunkFileRead(file.c_str());
        ASSERT_NE(parsed, nullptr) << "round " << i;
        crChunkFileFree(parsed);
        (now == next ? replaced : old) += 1;
        current = now;

        // A write that ran to its end cleared what the interrupted ones
        // before it left; until then each kill leaves at most one.
        const std::vector<std::string> tmp = temporaries(dir.path());
        leftTemporary += tmp.empty() ? 0 : 1;
        if (WIFEXITED(status)) {
            ASSERT_TRUE(tmp.empty()) << "round " << i << ": a whole write left " << tmp.size()
                                     << " temporary files";
            killedSinceCleanWrite = 0;
        } else {
            ++killedSinceCleanWrite;
            ASSERT_LE(tmp.size(), killedSinceCleanWrite)
                << "round " << i << ": more temporary files than interrupted writes";
        }
    }

    // A write that runs to its end leaves no temporary file at all.
    const pid_t pid = startWriter(file, 99999);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(temporaries(dir.path()).empty());
    EXPECT_EQ(testsupport::readFile(file), textOfRound(file, 99999));

    std::printf("%d kills: %d left the old file, %d the new one, %d a temporary file "
                "(one write: %.0f us)\n",
                n, old, replaced, leftTemporary, took[2]);
    RecordProperty("kills", n);
    RecordProperty("old", old);
    RecordProperty("new", replaced);
}

} // namespace
