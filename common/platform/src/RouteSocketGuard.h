// One routing socket for one exchange, closed exactly once on every path (internal).
#pragma once

#include <routing/route_socket.h>

#include <cstddef>

// The reply to this process's own message (sequence 1), not another process's traffic.
bool isOurRouteReply(const bsd_rt_msgbuf& a_msg);

class RouteSocketGuard {
public:
    RouteSocketGuard() : m_fd(rt_socket()) {}
    ~RouteSocketGuard() { close(); }
    RouteSocketGuard(const RouteSocketGuard&) = delete;
    RouteSocketGuard& operator=(const RouteSocketGuard&) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close()
    {
        if (m_fd >= 0)
            rt_close(m_fd);
        m_fd = -1;
    }

    // Sends the a_nLength bytes of a_msg, reads until the reply to this process's message
    // (sequence 1) or an empty read, and closes the socket. → 0 with a_nHave the reply's length
    // (a_nLength when the wait ended empty, leaving the message as it was); -1 after a failed
    // write or read or a reply carrying an error, each logged under a_pszFunction.
    int exchange(bsd_rt_msgbuf& a_msg, size_t a_nLength, const char* a_pszFunction, size_t& a_nHave);

private:
    int m_fd;
};

// One change message under the process's route-change record (SetRouteChangeRecord): the record
// hears of it before it is sent, and of its outcome: refused() when the system did not take it,
// unanswered() when the reply was lost, otherwise made at the end of the scope.
class RecordedChange {
public:
    RecordedChange(const void* a_pMsg, size_t a_nLength);
    ~RecordedChange();
    RecordedChange(const RecordedChange&) = delete;
    RecordedChange& operator=(const RecordedChange&) = delete;

    // false: the record could not be written, the change must not be sent.
    bool allowed() const { return m_bAllowed; }
    void refused();
    void unanswered();

private:
    class IRouteChangeRecord* m_pRecord;
    bool m_bAllowed = true;
    bool m_bPending = false;
};
