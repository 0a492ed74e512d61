// Running a local script with a bounded wait.
#include "StartProcess.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Prepends a /bin/sh interpreter line so the file runs as a shell script, then adds the owner's
// read, write and execute bits to whatever bits it already has. The path is returned so call sites
// can write and use a script in one expression.
fs::path writeScript(const fs::path &path, const std::string &body)
{
    testsupport::writeFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
    return path;
}

// StartProcess takes QString paths, so the filesystem path goes over through its std::string form.
QString q(const fs::path &p)
{
    return QString::fromStdString(p.string());
}

// Waits (bounded) until no process with that id runs any more.
bool processGone(pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // Signal 0 delivers nothing and only asks whether the process exists; ESRCH alone counts
        // as gone, so an error such as EPERM keeps the loop waiting.
        if (::kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        // A killed orphan may wait as a zombie for a parent that reaps late.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string pidField, name, state;
        // The first three whitespace-separated fields of the stat file are the id, the name in
        // parentheses and the state letter; a zombie runs no more, so "Z" counts as gone.
        if (stat >> pidField >> name >> state && state == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Polls for up to 10 s because the script may not have written the file yet, or only part of it;
// gives 0 on timeout, which the callers' ASSERT_GT turns into a failure.
pid_t readPid(const fs::path &file)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        long pid = 0;
        if (in >> pid && pid > 0)
            return static_cast<pid_t>(pid);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(StartProcessTest, MissingFileStartsNothing)
{
    testsupport::ScratchDir dir;
    EXPECT_EQ(StartProcess(q(dir.path() / "shutdownscript.sh"), {}), StartProcessOutcome::Missing);
    // An empty path counts as missing too, not as a start that fails.
    EXPECT_EQ(StartProcess(QString(), {}), StartProcessOutcome::Missing);
}

TEST(StartProcessTest, PassesTheArgumentsAsTheyAre)
{
    testsupport::ScratchDir dir;
    const fs::path out = dir.path() / "args.txt";
    // The script writes each argument in brackets, one per line, into the file named by its first
    // argument. "two words" staying one line and "$HOME;x" coming back unexpanded shows that no
    // shell splits or reads the arguments.
    const fs::path script =
        writeScript(dir.path() / "echo.sh", "for a in \"$@\"; do echo \"[$a]\"; done > \"$1\"\n");
    EXPECT_EQ(
        StartProcess(q(script), {q(out), QStringLiteral("two words"), QStringLiteral("$HOME;x")}),
        StartProcessOutcome::Finished);
    EXPECT_EQ(testsupport::readFile(out), "[" + out.string() + "]\n[two words]\n[$HOME;x]\n");
}

TEST(StartProcessTest, RelativeNameMeansTheWorkingDirectory)
{
    testsupport::ScratchDir dir;
    writeScript(dir.path() / "shutdownscript.sh", "echo ran > ran.txt\n");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const auto outcome = StartProcess(QStringLiteral("shutdownscript.sh"), {});
    // Asked while the working directory is still the scratch directory, so the relative name
    // should resolve there.
    const QString scriptPath = shutdownScriptPath();
    // The directory is restored before any check, so a failing expectation never leaves the
    // process in the scratch directory.
    fs::current_path(before);
    EXPECT_EQ(outcome, StartProcessOutcome::Finished);
    EXPECT_EQ(testsupport::readFile(dir.path() / "ran.txt"), "ran\n");
    EXPECT_EQ(fs::path(scriptPath.toStdString()), dir.path() / "shutdownscript.sh");
}

TEST(StartProcessTest, ScriptOutlivingTheLimitIsKilledWithWhatItStarted)
{
    testsupport::ScratchDir dir;
    // The shell records its own id, starts a 60 s sleep in the background, records that id and
    // waits; finished.txt appears only if the wait ever returns.
    const fs::path script = writeScript(dir.path() / "long.sh", "echo $$ > shell.pid\n"
                                                                "sleep 60 &\n"
                                                                "echo $! > child.pid\n"
                                                                "wait\n"
                                                                "echo finished > finished.txt\n");
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    // The limits given here end the run before the sleep does, so the outcome must be Killed.
    const auto outcome = StartProcess(q(script), {}, StartProcessLimits{3, 100});
    fs::current_path(before);

    EXPECT_EQ(outcome, StartProcessOutcome::Killed);
    const pid_t shell = readPid(dir.path() / "shell.pid");
    const pid_t child = readPid(dir.path() / "child.pid");
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(processGone(shell));
    // The background sleep must die too: killing only the shell would leave it running as an
    // orphan.
    EXPECT_TRUE(processGone(child));
    EXPECT_FALSE(fs::exists(dir.path() / "finished.txt"));
}

TEST(StartProcessTest, FileThatCannotRunIsNotStarted)
{
    testsupport::ScratchDir dir;
    testsupport::writeFile(dir.path() / "plain.txt", "not a program\n");
    // Sets the bits outright rather than adding them, so the file has no execute bit; that gives
    // NotStarted, which differs from Missing.
    fs::permissions(dir.path() / "plain.txt", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(StartProcess(q(dir.path() / "plain.txt"), {}), StartProcessOutcome::NotStarted);
}

} // namespace
