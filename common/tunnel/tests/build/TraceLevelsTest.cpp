// The library's own trace lines (levels 80, 112, 113) appear only in the command-line client's
// build (BASE_TRACE_LOG, passed on by tunnel_cli); the daemon's build has none, whatever the
// configured level.
#include "URecordingLog.h"

#include <tunnel/UUDPSocketChannel.h>

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TunnelBuild, TraceLevelsOnlyInTheCommandLineClientsBuild)
{
    URecordingLog log(LOGLEVEL_TRACE3);
    {
        UUDPSocketChannel channel;
        channel.Close();
    }
    int traced = 0;
    for (const std::string& line : log.lines())
        if (line.rfind("80, ", 0) == 0 || line.rfind("112, ", 0) == 0 || line.rfind("113, ", 0) == 0)
            ++traced;
#ifdef BASE_TRACE_LOG
    EXPECT_EQ(4, traced) << "enter and exit of Close and of the destructor";
#else
    EXPECT_EQ(0, traced);
#endif
}

} // namespace
