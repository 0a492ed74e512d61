#include "LogWatch.h"

#include "WallMetrics.h"

namespace Tessary::metrics {

LogWatch::LogWatch(WallMetrics &metrics)
{
    // Both hooks run with the log's channels held: they only store.
    previousState_ = crSetLogFileStateHook(
        [this, &metrics](bool written, const std::string &file, const std::string &reason) {
            metrics.setLogWritten(written);
            if (previousState_)
                previousState_(written, file, reason);
        });
    // The line hook runs after the line was written or not: a line logged
    // while the file is not written is lost.
    previousLine_ = crSetLogHook([this, &metrics](CRLogLevel level, const std::string &text) {
        if (!metrics.logWritten())
            metrics.noteLogLinesLost(1);
        if (previousLine_)
            previousLine_(level, text);
    });
}

LogWatch::~LogWatch()
{
    crSetLogHook(std::move(previousLine_));
    crSetLogFileStateHook(std::move(previousState_));
}

} // namespace Tessary::metrics
