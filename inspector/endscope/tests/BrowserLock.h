// The process table is the machine's: tests that run a process named as a browser, or a clean-up
// that would see one, hold this lock so that a parallel run never shows them each other's.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#ifndef BROWSER_LOCK_FILE
#error "BROWSER_LOCK_FILE: the lock file beside the test binaries"
#endif

class BrowserLock {
public:
    BrowserLock() : m_fd(::open(BROWSER_LOCK_FILE, O_RDWR | O_CREAT | O_CLOEXEC, 0600))
    {
        if (m_fd >= 0)
            ::flock(m_fd, LOCK_EX);
    }
    ~BrowserLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    BrowserLock(const BrowserLock&) = delete;
    BrowserLock& operator=(const BrowserLock&) = delete;

private:
    int m_fd;
};
