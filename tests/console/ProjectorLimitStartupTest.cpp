// Start-up of the real panoryx-manager with more projectors than the console
// has indicators: refused with a box, status -1, no window.
#include <TestSupport.h>

#include <QProcess>

#include <gtest/gtest.h>

using testsupport::ScratchDir;

namespace {

std::string installation(int projectors)
{
    std::string ips;
    for (int i = 0; i < projectors; ++i)
        ips += (i ? " 127.0.0." : "127.0.0.") + std::to_string(20 + i);
    std::string text = "[config 0]\nprojectors = u " + std::to_string(projectors) +
                       "\n[frontend 0]\nProjectorIPs = s \"" + ips +
                       "\"\nCVIP = s \"127.0.0.1\"\nCalViewPort = u 1\nCalUtilPort = u 1\n"
                       "PingInterval = u 0\n";
    for (int i = 0; i < projectors; ++i)
        text += "[projector " + std::to_string(i + 1) + "]\nresolution = u 1920 1080\n";
    return text;
}

TEST(ProjectorLimitStartup, NineProjectorsAreRefusedWithStatusMinusOne)
{
    // work becomes the process's working directory and holds calinput.cfg. runtime is handed over
    // as XDG_RUNTIME_DIR.
    ScratchDir work;
    ScratchDir runtime;
    testsupport::writeFile(work.path() / "calinput.cfg", installation(9));

    QProcess console;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PANORYX_UNATTENDED"), QStringLiteral("1"));
    // The offscreen platform lets the GUI process start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtime.str()));
    console.setProcessEnvironment(env);
    console.setWorkingDirectory(QString::fromStdString(work.str()));
    console.start(QString::fromStdString((testsupport::binDir() / "panoryx-manager").string()), {});
    ASSERT_TRUE(console.waitForStarted(10000));
    // A console that is still running after the timeout counts as not having refused the
    // configuration.
    ASSERT_TRUE(console.waitForFinished(60000)) << "the console kept running";
    const QString errors = QString::fromUtf8(console.readAllStandardError());
    // An exit status of -1 is reported as 255 once it is truncated to an 8-bit process exit code.
    EXPECT_EQ(console.exitCode(), 255);
    EXPECT_TRUE(errors.contains("DIALOG Notification | Please check the config file: it names 9 "
                                "projectors, but this console can watch at most 8."))
        << errors.toStdString();
    // These messages must be absent, which proves the refusal happens before the main window opens
    // and before the renderer probe.
    EXPECT_FALSE(errors.contains("main window opened"));
    EXPECT_FALSE(errors.contains("renderer probe")) << "refused before the renderer is probed";
}

} // namespace
