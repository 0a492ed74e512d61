/*
 * Starts a program with no window and its standard channels on the null device, then polls it in
 * 50 ms slices until it ends, the wait is stopped or the bounded limit runs out. A program that
 * outlives the wait is killed, on Unix together with its process group. The outcome tells which of
 * these happened.
 */
#include "StartProcess.h"

#include <crutil/crutil.h>

#include <QDir>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <limits>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

StartProcessOutcome StartProcess(const QString &fn, const QStringList &args,
                                 const StartProcessLimits &limits)
{
    const QFileInfo file(fn);
    // Both an empty name and a path that does not exist give Missing, and nothing is started.
    if (fn.isEmpty() || !file.exists())
        return StartProcessOutcome::Missing;

    QProcess process;
    // An absolute path: a bare name would be looked up in PATH instead of
    // the working directory.
    process.setProgram(file.absoluteFilePath());
    process.setArguments(args);
    // With all three channels on the null device there is no pipe for the child to fill, so the
    // console never has to read its output.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *a) { a->flags |= CREATE_NO_WINDOW; });
#else
    // The child leads a new process group whose ID is its own PID; the group kill below relies on
    // this to reach what it started.
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    crNetCheckThread("process start");
    process.start();
    if (!process.waitForStarted()) {
        crWarning("StartProcess: cannot start %s: %s", fn.toLocal8Bit().constData(),
                  process.errorString().toLocal8Bit().constData());
        return StartProcessOutcome::NotStarted;
    }

    // With the defaults the limit is 31 x 1000 = 31000 ms before crNetBoundedWait may shorten it.
    // The product is formed in 64 bits and capped at INT_MAX, so large limits cannot overflow.
    const int stepMs = std::max(limits.stepMs, 1); // Qt reads -1 as "no limit"
    // Waited in short slices, so that a person who stops waiting (or the
    // thread's deadline) ends the wait at once; the program is then killed.
    constexpr int kSliceMs = 50;
    const qint64 limit = crNetBoundedWait(static_cast<int>(
        std::min<qint64>(qint64(limits.steps) * stepMs, std::numeric_limits<int>::max())));
    QElapsedTimer clock;
    clock.start();
    bool stopped = false;
    while (clock.elapsed() < limit) {
        if (crNetStopRequested()) {
            stopped = true;
            break;
        }
        // Each slice waits 50 ms or what remains, whichever is less, so the last slice does not
        // overshoot the limit.
        if (process.waitForFinished(
                static_cast<int>(std::min<qint64>(kSliceMs, limit - clock.elapsed()))))
            return StartProcessOutcome::Finished;
        // waitForFinished also returns false when the process had already ended, so the state is
        // checked separately.
        if (process.state() == QProcess::NotRunning)
            return StartProcessOutcome::Finished;
    }
    // A program that ended in the last slice, or just as the stop came, counts as Finished and is
    // not killed.
    if (process.state() == QProcess::NotRunning)
        return StartProcessOutcome::Finished;

    if (stopped)
        crInfo("StartProcess: %s still runs and the wait for it was stopped, killing it",
               fn.toLocal8Bit().constData());
    else
        crInfo("StartProcess: %s still runs after %d x %d ms, killing it",
               fn.toLocal8Bit().constData(), limits.steps, stepMs);
#ifndef Q_OS_WIN
    const qint64 pid = process.processId();
    // A negative PID signals the whole group. The pid > 0 check keeps kill from getting 0, which
    // would signal the console's own group.
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
    // At least one second is given for the killed child to be reaped.
    process.waitForFinished(std::max(stepMs, 1000));
    return StartProcessOutcome::Killed;
}

QString shutdownScriptPath()
{
#ifdef Q_OS_WIN
    return QDir::current().filePath(QStringLiteral("shutdownscript.bat"));
#else
    return QDir::current().filePath(QStringLiteral("shutdownscript.sh"));
#endif
}
