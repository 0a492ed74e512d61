// Start-up of the real panoryx-manager binary, run as a child process in a
// scratch working directory. Boxes are written to standard error by the
// unattended dialog service.
#include <TestSupport.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTcpServer>
#include <QThread>

#include <gtest/gtest.h>

using testsupport::ScratchDir;

namespace {

// Builds a minimal calinput.cfg for one projector, so `projectors = u 1` matches the single entry
// in ProjectorIPs. CalViewPort is set to the given port. extraFrontend is spliced in after
// PingInterval and before the blank line that ends [frontend 0], so `CVMAC = s "ABC"` lands inside
// the frontend block.
std::string configWithRenderer(int rendererPort, const std::string &extraFrontend = "")
{
    return "[config 0]\nprojectors = u 1\n"
           "[frontend 0]\nProjectorIPs = s \"127.0.0.2\"\nCVIP = s \"127.0.0.1\"\n"
           "CalViewPort = u " +
           std::to_string(rendererPort) + "\nCalUtilPort = u 1\nPingInterval = u 0\n" +
           extraFrontend + "\n[projector 1]\nresolution = u 1920 1080\n";
}

// A loopback port on which nothing listens.
int closedPort()
{
    // Port 0 lets the system choose a free loopback port. Closing the server at once leaves
    // nothing listening there, so a connection to it is refused rather than left unanswered.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const int port = server.serverPort();
    server.close();
    return port;
}

// One run of the built manager binary. Standard error accumulates in err across calls, so errors()
// and waitForOutput see everything read so far, not only new text. The destructor kills a child
// that is still running, so a test that fails early leaves no process behind.
class Console {
public:
    explicit Console(const ScratchDir &dir, const std::filesystem::path &runtimeDir)
    {
        // The child gets the test's environment plus three overrides: unattended dialogs (boxes go
        // to standard error), the offscreen platform so no display is needed, and the test's own
        // runtime directory, shared by every Console of that test.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PANORYX_UNATTENDED"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir.string()));
        process.setProcessEnvironment(env);
        // The scratch directory is where writeConfig puts calinput.cfg and where panoryx.log is
        // expected to appear.
        process.setWorkingDirectory(QString::fromStdString(dir.str()));
        // With separate channels, standard output never enters err, so fragments are matched
        // against standard error only.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QString::fromStdString((testsupport::binDir() / "panoryx-manager").string()),
                      {});
        // A start that fails within 10 s is recorded as a failure, but the object is still built;
        // later waits then find the process NotRunning and return early.
        EXPECT_TRUE(process.waitForStarted(10000));
    }
    ~Console()
    {
        // waitForFinished after kill reaps the child, so the QProcess is not destroyed while its
        // process still runs.
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    // Waits until the process ends; its exit status, or -1000 on a hang.
    int exitStatus()
    {
        // -1000 lies outside the 0..255 range of a real exit status, so a hang cannot be mistaken
        // for an exit.
        if (!process.waitForFinished(30000))
            return -1000;
        collect();
        return process.exitCode();
    }

    // Waits for a fragment on standard error while the process runs.
    bool waitForOutput(const QString &fragment, int timeoutMs = 20000)
    {
        QElapsedTimer clock;
        clock.start();
        // Output is collected before each check, so text written before the call counts. The
        // fragment is tested before NotRunning, so text printed just before exit is still found.
        // Each turn sleeps at most 100 ms waiting for new output.
        while (clock.elapsed() < timeoutMs) {
            collect();
            if (err.contains(fragment))
                return true;
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    QString errors()
    {
        collect();
        return err;
    }

    QProcess process;

private:
    // readAllStandardError empties Qt's buffer, so every read must go through here or that text is
    // lost from err.
    void collect() { err += QString::fromUtf8(process.readAllStandardError()); }
    QString err;
};

// Waits (bounded, against hangs) until the file holds the text.
bool waitForFileText(const std::filesystem::path &path, const std::string &text)
{
    // The file may not exist yet when the wait starts. It is checked for existence first, then
    // read in full every 20 ms until the text shows up or 20 s pass.
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 20000) {
        if (std::filesystem::exists(path) &&
            testsupport::readFile(path).find(text) != std::string::npos)
            return true;
        QThread::msleep(20);
    }
    return false;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A runtime directory must belong to the user alone.
        std::filesystem::create_directory(runtime.path() / "run");
        // perm_options::replace sets the mode to exactly owner read/write/execute (0700), whatever
        // the umask gave create_directory.
        std::filesystem::permissions(runtime.path() / "run", std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::replace);
    }
    std::filesystem::path runtimeDir() const { return runtime.path() / "run"; }
    void writeConfig(const std::string &text)
    {
        // Always the name calinput.cfg, which the missing-configuration box names.
        testsupport::writeFile(work.path() / "calinput.cfg", text);
    }

    ScratchDir work;
    ScratchDir runtime;
};

TEST_F(StartupTest, MissingConfigurationEndsWithMinusOne)
{
    Console console(work, runtimeDir());
    // An exit with -1 is seen as 255, because only the low eight bits of the status reach the
    // parent.
    EXPECT_EQ(console.exitStatus(), 255);
    EXPECT_TRUE(console.errors().contains(
        "DIALOG Notification | Missing the configuration file: calinput.cfg"))
        << console.errors().toStdString();
    // It ended before the configuration was loaded.
    EXPECT_FALSE(console.errors().contains("start loading config"));
}

TEST_F(StartupTest, UnreadableConfigurationEndsWithMinusOne)
{
    // The file exists but fails to load. The process still exits with 255, but prints a plain
    // message and no DIALOG box.
    writeConfig("[config 0]\nprojectors = u -2\n");
    Console console(work, runtimeDir());
    EXPECT_EQ(console.exitStatus(), 255);
    EXPECT_TRUE(console.errors().contains("Missing the config file... Aborting"));
    EXPECT_FALSE(console.errors().contains("DIALOG"));
}

TEST_F(StartupTest, ErrorWhileLoadingShowsTheExceptionBox)
{
    // The odd-length hex string fails during loading. The trailing \n in the expected text checks
    // that the box's message ends right after the error text.
    writeConfig(configWithRenderer(closedPort(), "CVMAC = s \"ABC\""));
    Console console(work, runtimeDir());
    EXPECT_EQ(console.exitStatus(), 255);
    // The whole box: caption, the prefix and the error's own text, one line.
    EXPECT_TRUE(console.errors().contains(
        "DIALOG Notification | Exception: The hexadecimal string \"ABC\" has an odd number "
        "of digits.\n"))
        << console.errors().toStdString();
}

TEST_F(StartupTest, ProjectorCountMismatchEndsWithZero)
{
    // Two projectors but one IP address: this mismatch ends with status 0, not 255.
    writeConfig("[config 0]\nprojectors = u 2\n[frontend 0]\nProjectorIPs = s \"127.0.0.2\"\n"
                "CVIP = s \"127.0.0.1\"\n");
    Console console(work, runtimeDir());
    EXPECT_EQ(console.exitStatus(), 0);
    EXPECT_TRUE(console.errors().contains(
        "Please check the config file: Number of projectors does not match count of IP "
        "addresses!"));
}

TEST_F(StartupTest, RendererDownLeavesPowerOffAndOpensTheWindow)
{
    // With the renderer port refusing connections, the probe reports powerstate 0 but the window
    // still opens.
    writeConfig(configWithRenderer(closedPort()));
    Console console(work, runtimeDir());
    EXPECT_TRUE(console.waitForOutput("main window opened")) << console.errors().toStdString();
    EXPECT_TRUE(console.waitForOutput("renderer probe: powerstate 0"))
        << console.errors().toStdString();
    // The log channel also writes the working directory's log file (after
    // standard error: waited for).
    EXPECT_TRUE(waitForFileText(work.path() / "panoryx.log", "main window opened"));
}

// A renderer that never answers costs the probe its whole second: the window
// is up and painted before the probe gives up.
TEST_F(StartupTest, ASilentRendererDoesNotHoldUpTheWindow)
{
    testsupport::UnansweredPort renderer;
    ASSERT_TRUE(renderer.ready());
    writeConfig(configWithRenderer(renderer.port()));
    Console console(work, runtimeDir());
    ASSERT_TRUE(console.waitForOutput("renderer probe: powerstate 0"))
        << console.errors().toStdString();
    const QString out = console.errors();
    // Positions in the accumulated standard error give the order of events: the paint line must
    // come before the probe's result. indexOf gives -1 when the text is missing, hence the
    // ASSERT_GE on painted first.
    const auto painted = out.indexOf("main window first painted");
    ASSERT_GE(painted, 0) << out.toStdString();
    EXPECT_LT(painted, out.indexOf("renderer probe: powerstate 0")) << out.toStdString();
}

TEST_F(StartupTest, RendererUpSwitchesPowerOnAndStaysConnected)
{
    // A listener that accepts connections, so the probe reaches the renderer and reports
    // powerstate 1.
    QTcpServer renderer;
    ASSERT_TRUE(renderer.listen(QHostAddress::LocalHost, 0));
    writeConfig(configWithRenderer(renderer.serverPort()));
    Console console(work, runtimeDir());
    EXPECT_TRUE(console.waitForOutput("renderer probe: powerstate 1"))
        << console.errors().toStdString();
    // The probe's connection and the lasting renderer connection.
    int accepted = 0;
    QElapsedTimer clock;
    clock.start();
    // Without an event loop, waitForNewConnection blocks up to 100 ms per turn. The inner loop
    // drains every pending connection, so a third one already queued would also be counted and
    // fail the check for exactly two.
    while (accepted < 2 && clock.elapsed() < 10000) {
        if (renderer.waitForNewConnection(100) || renderer.hasPendingConnections())
            while (renderer.nextPendingConnection())
                ++accepted;
    }
    EXPECT_EQ(accepted, 2);
}

TEST_F(StartupTest, SecondInstanceIsRefused)
{
    writeConfig(configWithRenderer(closedPort()));
    Console first(work, runtimeDir());
    ASSERT_TRUE(first.waitForOutput("main window opened")) << first.errors().toStdString();
    // The second console starts only after the first has opened its window, with the same working
    // and runtime directories. It must stop before loading the configuration.
    Console second(work, runtimeDir());
    EXPECT_EQ(second.exitStatus(), 255);
    EXPECT_TRUE(second.errors().contains(
        "DIALOG Notification | This application can only be startet once."));
    EXPECT_FALSE(second.errors().contains("start loading config"));
}

TEST_F(StartupTest, AKilledConsoleDoesNotBlockTheNextStart)
{
    writeConfig(configWithRenderer(closedPort()));
    {
        Console first(work, runtimeDir());
        ASSERT_TRUE(first.waitForOutput("main window opened")) << first.errors().toStdString();
        // kill ends the first process without letting it run its own shutdown. The next start, in
        // the same directories, must still get past the single-instance check.
        first.process.kill();
        ASSERT_TRUE(first.process.waitForFinished(10000));
    }
    Console next(work, runtimeDir());
    EXPECT_TRUE(next.waitForOutput("main window opened")) << next.errors().toStdString();
    EXPECT_FALSE(next.errors().contains("can only be startet once"));
}

} // namespace
