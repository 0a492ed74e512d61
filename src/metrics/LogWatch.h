// Feeds the log's state to the metrics: whether the log file is written, and
// the lines logged while it is not. Installs the log's state and line hooks
// while it lives and hands both to the hooks it found, so it must be made
// before, and destroyed after, whoever installs hooks later.
#pragma once

#include <crutil/crutil.h>

namespace Tessary::metrics {

class WallMetrics;

class LogWatch {
public:
    explicit LogWatch(WallMetrics &metrics);
    ~LogWatch();
    LogWatch(const LogWatch &) = delete;
    LogWatch &operator=(const LogWatch &) = delete;

private:
    CRLogFileStateHook previousState_;
    CRLogHook previousLine_;
};

} // namespace Tessary::metrics
