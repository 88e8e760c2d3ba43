// Log calls at the trace levels as the command-line client's build compiles them (this file is
// built with BASE_TRACE_LOG, the rest of the test without).
#include <base/UErrorLog.h>

#include <functional>

void LogAtTraceLevelsInTraceBuild(const std::function<int()>& a_count);

void LogAtTraceLevelsInTraceBuild(const std::function<int()>& a_count)
{
    ULOG(LOGLEVEL_TRACE, "%1, %2", "trace build 80", a_count());
    ULOG_FN(LOGLEVEL_TRACE2, "Fn", "%1, %2", "trace build 112", a_count());
    ULOGF(LOGLEVEL_TRACE3, "trace build 113, %d", a_count());
    ERRORLOGLEVEL3("trace build 80 classic, %d", a_count());
    ERRORLOGLEVEL4("trace build 112 classic, %d", a_count());
}
