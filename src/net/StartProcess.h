// Runs a local program or script hidden and waits for it for a bounded time.
#pragma once

#include <QString>
#include <QStringList>

// How long StartProcess waits: steps of stepMs, at most steps of them. The
// console always uses the defaults (31 steps of 1000 ms); tests shorten them.
struct StartProcessLimits {
    int steps = 31;
    int stepMs = 1000;
};

enum class StartProcessOutcome {
    Missing,    // the file does not exist: nothing was started
    NotStarted, // it exists but could not be started (e.g. not executable)
    Finished,   // it ended within the limit
    Killed,     // it was still running after the last step and was killed
};

// Starts fn directly (no shell; args as separate arguments) without a window
// and with its standard channels discarded, then waits as limits say. A
// program still running after that is killed; on Unix together with what it
// started (it runs in a process group of its own). Callers may ignore the
// outcome.
StartProcessOutcome StartProcess(const QString &fn, const QStringList &args,
                                 const StartProcessLimits &limits = StartProcessLimits{});

// The power-off script in the working directory: "shutdownscript.bat" on
// Windows, "shutdownscript.sh" elsewhere.
QString shutdownScriptPath();
