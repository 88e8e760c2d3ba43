// One routing socket for one exchange, closed exactly once on every path (internal).
#pragma once

#include <routing/route_socket.h>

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

private:
    int m_fd;
};
