#include <base/UErrorLog.h>

#include <base/RootFiles.h>
#include <base/ULogSettings.h>
#include <base/strings.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

IUErrorLog* errorLog = nullptr;

namespace {

// Writes all of a buffer; → false on an error other than an interruption.
bool WriteAll(int a_fd, const char* a_p, size_t a_n)
{
    while (a_n > 0) {
        ssize_t w = ::write(a_fd, a_p, a_n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        a_p += w;
        a_n -= static_cast<size_t>(w);
    }
    return true;
}

// Every log object, so that a fork can hand each child a consistent, unlocked log.
std::mutex g_logsLock;
std::vector<UErrorLog*> g_logs;
std::vector<char> g_held;
std::once_flag g_atForkOnce;

} // namespace

void UErrorLog::AtForkPrepare()
{
    g_logsLock.lock();
    g_held.assign(g_logs.size(), 0);
    for (size_t i = 0; i < g_logs.size(); ++i)
        g_held[i] = g_logs[i]->m_lock.lockFor(g_logs[i]->getLockTimeout()) ? 1 : 0;
}

void UErrorLog::AtForkParent()
{
    for (size_t i = 0; i < g_logs.size(); ++i)
        if (g_held[i])
            g_logs[i]->m_lock.unlock();
    g_logsLock.unlock();
}

void UErrorLog::AtForkChild()
{
    // The lock is made anew even when it was taken for the fork: another thread of the parent
    // may have been inside its mutex or waiting on its condition at that moment, and the child
    // would wait for that thread forever. Only the fork handler held it for the forking thread.
    for (size_t i = 0; i < g_logs.size(); ++i)
        g_logs[i]->m_lock.reset();
    g_logsLock.unlock();
}

void UErrorLog::TimedLock::reset()
{
    new (&m_mutex) std::mutex();
    new (&m_cv) std::condition_variable();
    m_owner = std::thread::id();
    m_nDepth = 0;
}

bool UErrorLog::TimedLock::lockFor(unsigned a_nMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    std::thread::id me = std::this_thread::get_id();
    if (m_nDepth > 0 && m_owner == me) {
        ++m_nDepth;
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(a_nMs);
    if (!m_cv.wait_until(lock, deadline, [this] { return m_nDepth == 0; }))
        return false;
    m_owner = me;
    m_nDepth = 1;
    return true;
}

void UErrorLog::TimedLock::unlock()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_nDepth == 0) {
        m_owner = std::thread::id();
        m_cv.notify_one();
    }
}

UErrorLog::UErrorLog()
{
    std::call_once(g_atForkOnce, [] { pthread_atfork(&AtForkPrepare, &AtForkParent, &AtForkChild); });
    std::lock_guard<std::mutex> lock(g_logsLock);
    g_logs.push_back(this);
}

UErrorLog::~UErrorLog()
{
    {
        std::lock_guard<std::mutex> lock(g_logsLock);
        std::erase(g_logs, this);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

int UErrorLog::setParam(const char* a_pszName, const char* a_pszValue)
{
    if (a_pszName == nullptr)
        return -1;
    if (std::strcmp(a_pszName, "module_name") == 0) {
        Guard lock(m_lock, getLockTimeout());
        if (!lock.owns())
            return -1;
        m_strModule = a_pszValue;
        return 0;
    }
    if (std::strcmp(a_pszName, "log_file_size") == 0) {
        bool ok = false;
        long long n = toINT64(a_pszValue, 0, &ok);
        if (!ok || n <= 0)
            return -1;
        setMaxFileSize(n);
        return 0;
    }
    return -1;
}

// Links are not followed: privileged programs write their logs in shared folders. With
// setPlainFileOnly the opened file must also be one plain file, judged on the descriptor itself
// (no check-then-open). Opening never blocks (a named pipe without a reader is refused).
int UErrorLog::OpenFile(int a_nExtraFlags)
{
    int fd =
        ::open(m_strPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | a_nExtraFlags, 0600);
    if (fd < 0)
        return errno;
    struct stat stOpened;
    bool bStat = ::fstat(fd, &stOpened) == 0;
    if (m_bPlainFileOnly && (!bStat || !S_ISREG(stOpened.st_mode) || stOpened.st_nlink != 1)) {
        int err = bStat && S_ISREG(stOpened.st_mode) ? EMLINK : EINVAL;
        ::close(fd);
        return err;
    }
    ::fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    // Only a log file of its own gets the log's mode: a path naming a device (/dev/null, a
    // terminal) leaves it as it is.
    if (bStat && S_ISREG(stOpened.st_mode)) {
        ::fchmod(fd, ::geteuid() == 0 ? 0644 : 0600);
        // A root program's log is root's, whatever group its caller had.
        q7::system::KeepRootsFile(fd);
    }
    m_fd = fd;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size == 0)
        WriteLine("0,,,, ======== log file created ========\n");
    return 0;
}

int UErrorLog::Open(const char* a_pszPath, const char* a_pszMode)
{
    if (a_pszPath == nullptr || *a_pszPath == '\0')
        return EINVAL;
    Guard lock(m_lock, getLockTimeout());
    if (!lock.owns())
        return EAGAIN;
    if (m_fd >= 0)
        return 0;
    m_strPath = a_pszPath;
    // The settings file's size, unless the program chose one itself.
    if (!m_bMaxFileSizeSet.load())
        m_nMaxFileSize.store(ULogSettings::getLogFileSize());
    bool bTruncate = a_pszMode != nullptr && a_pszMode[0] == 'w';
    int err = OpenFile(bTruncate ? O_TRUNC : 0);
    if (err != 0)
        return err;
    m_nWrites = 0;
    WriteLine(sfmt("0,,,, ======== %1 started, pid %2, log level %3 ========\n", m_strModule,
                   static_cast<int>(::getpid()), GetLogLevel()));
    return 0;
}

int UErrorLog::Close()
{
    Guard lock(m_lock, getLockTimeout());
    if (!lock.owns())
        return -1;
    if (m_fd < 0)
        return 0;
    int rc = ::close(m_fd);
    m_fd = -1;
    return rc == 0 ? 0 : -1;
}

void UErrorLog::SetLogLevel(int a_nLevel)
{
    if (a_nLevel == 0)
        a_nLevel = 1;
    int nOld = m_nLevel.exchange(a_nLevel);
    if (nOld == a_nLevel)
        return;
    Guard lock(m_lock, getLockTimeout());
    if (lock.owns() && m_fd >= 0)
        WriteLine(SFormat("0,,,, log level has been changed to %d\n", a_nLevel));
}

bool UErrorLog::isOpen()
{
    Guard lock(m_lock, getLockTimeout());
    return lock.owns() && m_fd >= 0;
}

CString UErrorLog::getPath()
{
    Guard lock(m_lock, getLockTimeout());
    return lock.owns() ? m_strPath : CString();
}

CString UErrorLog::FormatPrefix(long long a_nSeconds, int a_nMillis, int a_nPid, long a_nTid, const char* a_pszModule)
{
    time_t t = static_cast<time_t>(a_nSeconds);
    struct tm tmLocal;
    localtime_r(&t, &tmLocal);
    return SFormat("%04d-%02d-%02d,%2d:%02d:%02d:%03d, %d,%ld,%s, ", tmLocal.tm_year + 1900, tmLocal.tm_mon + 1,
                   tmLocal.tm_mday, tmLocal.tm_hour, tmLocal.tm_min, tmLocal.tm_sec, a_nMillis, a_nPid, a_nTid,
                   a_pszModule != nullptr ? a_pszModule : "");
}

int UErrorLog::WriteLine(const char* a_pszText)
{
    if (m_fd < 0)
        return -1;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    CString line = FormatPrefix(ts.tv_sec, static_cast<int>(ts.tv_nsec / 1000000), static_cast<int>(::getpid()),
                                static_cast<long>(::syscall(SYS_gettid)), m_strModule);
    line += a_pszText;
    // One write per line, so lines of other threads and processes never interleave within it.
    return WriteAll(m_fd, line.GetString(), static_cast<size_t>(line.GetLength())) ? 0 : -1;
}

namespace {
bool SameFile(const struct stat& a_a, const struct stat& a_b)
{
    return a_a.st_dev == a_b.st_dev && a_a.st_ino == a_b.st_ino;
}
} // namespace

// Several processes (and log objects) may write one file, each through its own descriptor, so
// the size of one's own descriptor does not say that the file under the name is the full one:
// another writer may have moved it aside already. Only the writer whose descriptor is the file
// under the name moves it, holding a lock on that file taken through a descriptor of its own
// (locks of inherited descriptors are shared with the forked process); a writer that finds a
// newer file under the name only changes over to it. So the backup is always a whole file.
void UErrorLog::CheckRotation()
{
    struct stat mine;
    if (::fstat(m_fd, &mine) != 0 || !S_ISREG(mine.st_mode) || mine.st_size <= getMaxFileSize())
        return;
    // Non-blocking: whatever now stands under the name (a pipe, say) must not hold the log up.
    int fdNamed = ::open(m_strPath, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fdNamed < 0) {
        if (errno == ENOENT)
            ReopenFile(); // moved aside, the new one not made yet
        return;
    }
    // Busy: another writer is rotating it right now; the next check sees the outcome.
    if (::flock(fdNamed, LOCK_EX | LOCK_NB) == 0) {
        struct stat locked, named;
        // Still the file under the name once locked (not moved aside while the lock was taken)?
        if (::fstat(fdNamed, &locked) == 0 && S_ISREG(locked.st_mode) && ::lstat(m_strPath, &named) == 0 &&
            SameFile(locked, named)) {
            if (!SameFile(locked, mine) || ::rename(m_strPath, m_strPath + ".bak") == 0)
                ReopenFile();
        }
    }
    ::close(fdNamed); // releases the lock
}

void UErrorLog::ReopenFile()
{
    ::close(m_fd);
    m_fd = -1;
    OpenFile(0);
}

int UErrorLog::WriteLogItem(const char* a_pszText)
{
    if (a_pszText == nullptr)
        a_pszText = "";
    Guard lock(m_lock, getLockTimeout());
    if (!lock.owns() || m_fd < 0)
        return -1;
    if (WriteLine(a_pszText) != 0)
        return -1;
    if (++m_nWrites % ROTATION_CHECK_INTERVAL == 0)
        CheckRotation();
    return static_cast<int>(std::strlen(a_pszText));
}

void uLogLine(int a_nLevel, const char* a_pszFile, int a_nLine, const char* a_pszFunction, const char* a_pszMessage)
{
    IUErrorLog* pLog = errorLog;
    if (pLog == nullptr)
        return;
    CString line;
    line.Format("%d, %s, %d, %s, %s\n", a_nLevel, SBaseName(a_pszFile), a_nLine,
                a_pszFunction != nullptr ? a_pszFunction : "", a_pszMessage != nullptr ? a_pszMessage : "");
    pLog->WriteLogItem(line);
}

void uLogLineF(int a_nLevel, const char* a_pszFile, int a_nLine, const char* a_pszFunction, const char* a_pszFormat,
               ...)
{
    if (errorLog == nullptr)
        return;
    va_list args;
    va_start(args, a_pszFormat);
    CString msg = SFormatV(a_pszFormat, args);
    va_end(args);
    uLogLine(a_nLevel, a_pszFile, a_nLine, a_pszFunction, msg);
}

void uLogRaw(const char* a_pszMessage)
{
    IUErrorLog* pLog = errorLog;
    if (pLog == nullptr)
        return;
    CString line("0,,,, ");
    line += a_pszMessage;
    line += "\n";
    pLog->WriteLogItem(line);
}

void uLogRawF(int a_nLevel, const char* a_pszFormat, ...)
{
    IUErrorLog* pLog = errorLog;
    if (pLog == nullptr)
        return;
    va_list args;
    va_start(args, a_pszFormat);
    CString msg = SFormatV(a_pszFormat, args);
    va_end(args);
    pLog->WriteLogItem(SFormat("%d,,,, %s\n", a_nLevel, msg.GetString()));
}
