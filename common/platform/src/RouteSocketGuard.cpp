#include "RouteSocketGuard.h"

#include <base/UErrorLog.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

bool isOurRouteReply(const bsd_rt_msgbuf& a_msg)
{
    return a_msg.m_rtm.rtm_seq == 1 && a_msg.m_rtm.rtm_pid == getpid();
}

int RouteSocketGuard::exchange(bsd_rt_msgbuf& a_msg, size_t a_nLength, const char* a_pszFunction, size_t& a_nHave)
{
    if (rt_write(m_fd, &a_msg, a_nLength) < 0) {
        int e = errno;
        ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "write() failed", e, strerror(e));
        return -1;
    }
    a_nHave = a_nLength;
    for (;;) {
        ssize_t n = rt_read(m_fd, &a_msg, sizeof(a_msg));
        if (n < 0) {
            int e = errno;
            ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "read() failed", e, strerror(e));
            return -1;
        }
        if (n == 0)
            break;
        a_nHave = static_cast<size_t>(n);
        if (isOurRouteReply(a_msg))
            break;
    }
    close();
    if (a_msg.m_rtm.rtm_errno != 0) {
        int e = a_msg.m_rtm.rtm_errno;
        ULOG_FN(LOGLEVEL_ERROR, a_pszFunction, "%1, %2, %3", "RTM_GET error", e, strerror(e));
        return -1;
    }
    return 0;
}
