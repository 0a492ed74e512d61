#include "StartProcess.h"

#include <crutil/crutil.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <algorithm>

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
    if (fn.isEmpty() || !file.exists())
        return StartProcessOutcome::Missing;

    QProcess process;
    // An absolute path: a bare name would be looked up in PATH instead of
    // the working directory.
    process.setProgram(file.absoluteFilePath());
    process.setArguments(args);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments *a) { a->flags |= CREATE_NO_WINDOW; });
#else
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
    process.start();
    if (!process.waitForStarted()) {
        crWarning("StartProcess: cannot start %s: %s", fn.toLocal8Bit().constData(),
                  process.errorString().toLocal8Bit().constData());
        return StartProcessOutcome::NotStarted;
    }

    const int stepMs = std::max(limits.stepMs, 1); // Qt reads -1 as "no limit"
    for (int step = 0; step < limits.steps; ++step)
        if (process.waitForFinished(stepMs))
            return StartProcessOutcome::Finished;
    if (process.state() == QProcess::NotRunning)
        return StartProcessOutcome::Finished;

    crInfo("StartProcess: %s still runs after %d x %d ms, killing it", fn.toLocal8Bit().constData(),
           limits.steps, stepMs);
#ifndef Q_OS_WIN
    const qint64 pid = process.processId();
    if (pid > 0)
        ::kill(-static_cast<pid_t>(pid), SIGKILL);
#endif
    process.kill();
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
