#include "RouteSocketGuard.h"

#include <base/UErrorLog.h>
#include <platform/CMacOSXRouteTable.h>

#include <atomic>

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

namespace {

std::atomic<IRouteChangeRecord*> g_pRecord{nullptr};

} // namespace

void SetRouteChangeRecord(IRouteChangeRecord* a_pRecord)
{
    g_pRecord = a_pRecord;
}

RecordedChange::RecordedChange(const void* a_pMsg, size_t a_nLength) : m_pRecord(g_pRecord.load())
{
    if (!m_pRecord)
        return;
    m_bAllowed = m_pRecord->RecordChange(static_cast<const bsd_rt_msghdr*>(a_pMsg), a_nLength);
    m_bPending = m_bAllowed;
}

RecordedChange::~RecordedChange()
{
    if (m_bPending)
        m_pRecord->ChangeOutcome(true);
}

void RecordedChange::refused()
{
    if (m_bPending)
        m_pRecord->ChangeOutcome(false);
    m_bPending = false;
}

void RecordedChange::unanswered()
{
    if (m_bPending)
        m_pRecord->ChangeUnanswered();
    m_bPending = false;
}

int SendRouteChange(const bsd_rt_msghdr* a_pMsg, size_t a_nLength)
{
    static const char* const FN = "SendRouteChange()";
    bsd_rt_msgbuf msg{};
    if (!a_pMsg || a_nLength < sizeof(bsd_rt_msghdr) || a_nLength > sizeof(msg) || a_pMsg->rtm_msglen != a_nLength ||
        (a_pMsg->rtm_type != BSD_RTM_ADD && a_pMsg->rtm_type != BSD_RTM_DELETE && a_pMsg->rtm_type != BSD_RTM_CHANGE))
        return -1;
    std::memcpy(&msg, a_pMsg, a_nLength);
    msg.m_rtm.rtm_seq = 1;
    msg.m_rtm.rtm_pid = getpid();
    msg.m_rtm.rtm_errno = 0;
    RouteSocketGuard sock;
    if (!sock.ok())
        return -1;
    RecordedChange record(&msg, a_nLength);
    if (!record.allowed())
        return -1;
    const int nType = msg.m_rtm.rtm_type;
    if (rt_write(sock.fd(), &msg, a_nLength) < 0) {
        const int e = errno;
        record.refused();
        if (nType == BSD_RTM_ADD && e == EEXIST)
            return -4;
        if (nType == BSD_RTM_DELETE && e == ESRCH)
            return -3;
        ULOG_FN(LOGLEVEL_STANDARD, FN, "%1, %2, %3", "write() failed", e, strerror(e));
        return e > 0 ? e : -1;
    }
    ssize_t n;
    do {
        n = rt_read(sock.fd(), &msg, sizeof(msg));
    } while (n > static_cast<ssize_t>(sizeof(bsd_rt_msghdr)) && !isOurRouteReply(msg));
    if (n < static_cast<ssize_t>(sizeof(bsd_rt_msghdr))) {
        record.unanswered();
        return 0;
    }
    if (msg.m_rtm.rtm_errno != 0) {
        record.refused();
        return msg.m_rtm.rtm_errno;
    }
    return 0;
}
