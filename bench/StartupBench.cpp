// Start-up of panoryx-manager against the simulator with an installation of
// eight projectors, until its main window is first painted (the log line
// "main window first painted"), against a bare Qt window program doing the
// same, started alternately in the same run. Both on the offscreen platform
// unless QT_QPA_PLATFORM is set.
//
//   bench_startup [--runs N] [--show-log]
//
// --show-log prints what the console wrote up to its first paint in the last run.
// With BENCH_STARTUP_WRAP set (e.g. "valgrind --tool=callgrind"), both programs
// are started through that command and ended with SIGTERM (for profiling).
//
// Prints "ratio startup_vs_bare_qt X" (median console time over median bare
// window time), and the same against a window with one line of text
// ("ratio startup_vs_qt_text_window X"): the system's fonts are loaded by any
// program that shows text, and are a large part of the difference. The
// console draws its start image right after its first paint; the time until
// it is shown ("start image shown") is printed too. The first two ratios are
// guards against regressions (at most 2.5 and 1.8), printed as "guard" lines.

#include "BenchSupport.h"
#include "SimProcess.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using bench::Median;

namespace {

// The demo installation of examples/ with eight projectors and the
// simulator's ports.
std::string EightProjectorConfig(const testsupport::SimProcess &sim)
{
    std::ifstream in(testsupport::sourceDir() / "examples" / "calinput.cfg");
    std::stringstream text;
    text << in.rdbuf();
    std::string cfg = text.str();
    auto replaceLine = [&](const std::string &key, const std::string &value) {
        const size_t at = cfg.find("\n" + key + " ");
        if (at == std::string::npos)
            return;
        const size_t eq = cfg.find('=', at);
        const size_t end = cfg.find('\n', eq);
        cfg.replace(eq + 1, end - eq - 1, " " + value);
    };
    replaceLine("projectors", "u 8");
    replaceLine("wall_res", "d 15360 2160");
    replaceLine("prj_alignment", "u 4 2");
    replaceLine("ProjectorIPs", "s \"127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5 127.0.0.6 "
                                "127.0.0.7 127.0.0.8 127.0.0.9\"");
    replaceLine("CalViewPort", "u " + sim.portText("renderer"));
    replaceLine("CalUtilPort", "u " + sim.portText("calibration"));
    replaceLine("SerialProxyPort", "u " + sim.portText("serial"));
    replaceLine("ColorControlPort", "u " + sim.portText("color"));
    replaceLine("WebcamPort", "u " + sim.portText("webcam"));
    const std::string projector2 = "[projector 2]";
    const size_t p2 = cfg.find(projector2);
    const size_t p2End = cfg.find("\n[", p2 + 1);
    const std::string body = cfg.substr(p2 + projector2.size(), p2End - p2 - projector2.size());
    std::string more;
    for (int i = 3; i <= 8; ++i)
        more += "\n[projector " + std::to_string(i) + "]" + body;
    cfg.insert(p2End, more);
    return cfg;
}

// Processor time of every thread of a running process so far, in seconds.
double ProcessCpuSeconds(qint64 pid)
{
    double seconds = 0;
    std::error_code ec;
    const fs::path tasks = fs::path("/proc") / std::to_string(pid) / "task";
    for (const auto &task : fs::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            seconds += ns * 1e-9;
    }
    return seconds;
}

// A program did not paint its window or show what it should.
struct StartFailed {};

// What the program wrote to standard error in the last TimeToFirstPaint.
QByteArray g_lastOutput;

// Seconds from the start until the process writes line on standard error
// (err collects what it wrote); -1 when it does not within the bound or ends.
double WaitForLine(QProcess &process, const QElapsedTimer &clock, QByteArray &err, const char *line,
                   qint64 boundMs)
{
    while (clock.elapsed() < boundMs) {
        if (err.contains(line))
            return clock.nsecsElapsed() * 1e-9;
        if (!process.waitForReadyRead(1000) && process.state() == QProcess::NotRunning)
            return -1;
        err += process.readAllStandardError();
    }
    return -1;
}

// Seconds from the start of the program until it writes the line; -1 when
// it does not within the bound (a guard against hangs).
// cpu gets the processor time the program used until then. With laterLine,
// laterSeconds gets the time until the program also writes that line.
double TimeToFirstPaint(const QString &program, const QStringList &arguments,
                        const fs::path &workDir, const fs::path &runtimeDir, double &cpu,
                        const char *laterLine = nullptr, double *laterSeconds = nullptr)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("PANORYX_UNATTENDED"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(runtimeDir.string()));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(QString::fromStdString(workDir.string()));
    QElapsedTimer clock;
    clock.start();
    const QStringList wrap =
        QString::fromLocal8Bit(qgetenv("BENCH_STARTUP_WRAP")).split(' ', Qt::SkipEmptyParts);
    if (wrap.isEmpty())
        process.start(program, arguments);
    else
        process.start(wrap.first(), wrap.mid(1) << program << arguments);
    // The line comes on standard error: wait on that channel, so that the
    // wait wakes when the line arrives (waitForReadyRead watches only the
    // current read channel and would otherwise return on its time-out).
    process.setReadChannel(QProcess::StandardError);
    QByteArray err;
    const double seconds = WaitForLine(process, clock, err, "main window first painted", 60000);
    if (seconds >= 0) {
        cpu = ProcessCpuSeconds(process.processId());
        if (laterLine)
            *laterSeconds = WaitForLine(process, clock, err, laterLine, clock.elapsed() + 10000);
    }
    if (wrap.isEmpty()) {
        process.kill();
    } else {
        process.terminate();
        if (!process.waitForFinished(60000))
            process.kill();
    }
    process.waitForFinished(10000);
    g_lastOutput = err;
    if (seconds < 0)
        std::fprintf(stderr, "%s did not paint its window:\n%s\n", qPrintable(program),
                     err.constData());
    return seconds;
}

std::string Times(const std::vector<double> &v)
{
    std::string s;
    for (double t : v)
        s += std::to_string(int(t * 1000 + 0.5)) + " ";
    return s + "ms";
}

} // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int runs = bench::ParsePhotoBenchArgs(argc, argv).runs;
    testsupport::SimProcess sim;
    if (!sim.start()) {
        std::fprintf(stderr, "simulator: %s\n", sim.lastError().c_str());
        return 1;
    }
    testsupport::ScratchDir scratch;
    const fs::path work = scratch.path() / "console", runtime = scratch.path() / "run";
    fs::create_directories(work);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    const std::string cfg = EightProjectorConfig(sim);
    const QString console =
        QString::fromStdString((testsupport::binDir() / "panoryx-manager").string());
    const QString bare =
        QString::fromStdString((testsupport::binDir() / "bench_bare_window").string());

    // Wall and processor times of the console, the bare window and the window
    // with one line of text.
    std::vector<double> wall[3], cpuTimes[3];
    // The console's start image follows its first paint.
    std::vector<double> startImageShown;
    QByteArray consoleOutput;
    auto run = [&](int which) {
        double cpu = 0;
        double seconds = 0;
        if (which == 0) {
            testsupport::writeFile(work / "calinput.cfg", cfg); // the console writes it back
            double imageSeconds = -1;
            seconds = TimeToFirstPaint(console, {}, work, runtime, cpu, "start image shown",
                                       &imageSeconds);
            if (seconds >= 0 && imageSeconds < 0) {
                std::fprintf(stderr, "the console did not show its start image:\n%s\n",
                             g_lastOutput.constData());
                throw StartFailed{};
            }
            startImageShown.push_back(imageSeconds);
            consoleOutput = g_lastOutput;
        } else {
            seconds = TimeToFirstPaint(
                bare, which == 2 ? QStringList{QStringLiteral("--text")} : QStringList{}, work,
                runtime, cpu);
        }
        if (seconds < 0)
            throw StartFailed{};
        wall[which].push_back(seconds);
        cpuTimes[which].push_back(cpu);
    };
    // One unmeasured start of each first (disk cache), then in turns, each
    // program first in every third round.
    try {
        for (int which = 0; which < 3; ++which)
            run(which);
        for (auto &v : wall)
            v.clear();
        for (auto &v : cpuTimes)
            v.clear();
        startImageShown.clear();
        for (int r = 0; r < runs; ++r)
            for (int i = 0; i < 3; ++i)
                run((r + i) % 3);
    } catch (const StartFailed &) {
        return 1; // the simulator stops and the scratch folder goes on the way out
    }
    const char *names[3] = {"console 8 projectors", "bare qt window      ", "qt window with text "};
    for (int which = 0; which < 3; ++which)
        std::printf("%s %s, median %.1f ms (cpu %.1f ms)\n", names[which],
                    Times(wall[which]).c_str(), Median(wall[which]) * 1e3,
                    Median(cpuTimes[which]) * 1e3);
    std::printf("console start image  %s, median %.1f ms (shown after the first paint)\n",
                Times(startImageShown).c_str(), Median(startImageShown) * 1e3);
    // Processor time is less disturbed by other load than wall time.
    std::printf("cpu ratio startup_vs_bare_qt %.3f\n", Median(cpuTimes[0]) / Median(cpuTimes[1]));
    std::printf("ratio startup_vs_bare_qt %.3f\n", Median(wall[0]) / Median(wall[1]));
    std::printf("ratio startup_vs_qt_text_window %.3f\n", Median(wall[0]) / Median(wall[2]));
    // Guards against regressions, not goals to reach (docs/benchmarks.md).
    const double guards[][2] = {{Median(wall[0]) / Median(wall[1]), 2.5},
                                {Median(wall[0]) / Median(wall[2]), 1.8}};
    const char *guarded[] = {"startup_vs_bare_qt", "startup_vs_qt_text_window"};
    for (int i = 0; i < 2; ++i)
        std::printf("guard %s <= %.1f %s\n", guarded[i], guards[i][1],
                    guards[i][0] <= guards[i][1] ? "holds" : "BROKEN");
    std::printf("ratio start_image_shown_vs_bare_qt %.3f\n",
                Median(startImageShown) / Median(wall[1]));
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]) == "--show-log")
            std::printf("console output of the last run:\n%s", consoleOutput.constData());
    sim.stop();
    return 0;
}
