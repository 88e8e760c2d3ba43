// The process log. Every program makes one log object at start-up and sets the global
// errorLog to it; until then (and in programs without a log) errorLog is null and every
// log call writes nothing. The log object belongs to the program's start-up code.
//
// A line in the file: "YYYY-MM-DD,hh:mm:ss:mmm, pid,tid,module, " (the hour space-padded to
// two places) followed by the composed item "level, file, line, function, message\n".
// A message of level L is written only when the configured level is at least L; the macros
// below test the level before they format anything.
#pragma once

#include <base/CString.h>
#include <base/StrFormat.h>
#include <base/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// Message levels.
enum {
    LOGLEVEL_ERROR = 1,
    LOGLEVEL_STANDARD = 2,
    LOGLEVEL_EXTENDED = 48,
    LOGLEVEL_TRACE = 80, // the trace levels only the command-line client's build writes
    LOGLEVEL_TRACE2 = 112,
    LOGLEVEL_TRACE3 = 113,
};
// Configured levels as the settings file holds them.
enum {
    LOGSETTING_STANDARD = 31,
    LOGSETTING_EXTENDED = 63, // also the default
};

class IUErrorLog {
public:
    virtual ~IUErrorLog() = default;
    // "module_name" sets the module written in every line; "log_file_size" the rotation size
    // in bytes. → 0, or -1 for an unknown name or bad value.
    virtual int setParam(const char* a_pszName, const char* a_pszValue) = 0;
    // Opens the log file unless one is open; a_pszMode "a" appends, "w" truncates.
    // A path that is a link is refused (ELOOP); see UErrorLog::setPlainFileOnly.
    // → 0, or the system error number (the program then goes on without a log file).
    virtual int Open(const char* a_pszPath, const char* a_pszMode) = 0;
    virtual int Close() = 0;
    virtual void SetLogLevel(int a_nLevel) = 0; // 0 is stored as 1
    virtual int GetLogLevel() = 0;
    // Writes one composed item behind the line prefix, whatever the level.
    // → the item's length, or -1 when no file is open or the line could not be written.
    virtual int WriteLogItem(const char* a_pszText) = 0;
};

extern IUErrorLog* errorLog;

// The file log: whole lines under one lock, each with one write() to a file opened for
// appending; a caller waits for the lock at most getLockTimeout() ms and otherwise drops its
// line. A fork leaves the child with a usable log (it may close and reopen it at once), even
// when another thread held the log at that moment. Every 50th write checks the size; past the
// limit (the settings file's "log_file_size" unless set here) the file is renamed to the same
// name with ".bak" appended (replacing an older one) and a new file is started. Processes that
// write one file rotate it once between them: the backup is always one whole file.
class UErrorLog : public IUErrorLog {
public:
    enum { ROTATION_CHECK_INTERVAL = 50 };
    static constexpr long long DEFAULT_MAX_FILE_SIZE = 5LL * 1024 * 1024;

    UErrorLog();
    ~UErrorLog() override;
    UErrorLog(const UErrorLog&) = delete;
    UErrorLog& operator=(const UErrorLog&) = delete;

    int setParam(const char* a_pszName, const char* a_pszValue) override;
    int Open(const char* a_pszPath, const char* a_pszMode) override;
    int Close() override;
    void SetLogLevel(int a_nLevel) override;
    int GetLogLevel() override { return m_nLevel.load(std::memory_order_relaxed); }
    int WriteLogItem(const char* a_pszText) override;

    // Privileged programs: Open also refuses anything but a regular file (EINVAL) and a file with
    // further hard links (EMLINK), judged on the opened descriptor.
    void setPlainFileOnly(bool a_bOn) { m_bPlainFileOnly = a_bOn; }
    // Set here or by "log_file_size", the size stays; otherwise Open takes the settings file's.
    void setMaxFileSize(long long a_nBytes)
    {
        m_nMaxFileSize.store(a_nBytes);
        m_bMaxFileSizeSet.store(true);
    }
    long long getMaxFileSize() const { return m_nMaxFileSize.load(); }
    void setLockTimeout(unsigned a_nMs) { m_nLockTimeoutMs.store(a_nMs); }
    unsigned getLockTimeout() const { return m_nLockTimeoutMs.load(); }
    bool isOpen();
    CString getPath();

    // The line prefix for the given time (seconds and milliseconds), process and thread.
    static CString FormatPrefix(long long a_nSeconds, int a_nMillis, int a_nPid, long a_nTid, const char* a_pszModule);

private:
    // A recursive lock whose acquisition gives up after a time.
    class TimedLock {
    public:
        bool lockFor(unsigned a_nMs);
        void unlock();
        void reset(); // in a forked child whose only thread cannot own it

    private:
        std::mutex m_mutex;
        std::condition_variable m_cv;
        std::thread::id m_owner;
        int m_nDepth = 0;
    };
    class Guard {
    public:
        Guard(TimedLock& a_lock, unsigned a_nMs) : m_lock(a_lock), m_bOwned(a_lock.lockFor(a_nMs)) {}
        ~Guard()
        {
            if (m_bOwned)
                m_lock.unlock();
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        bool owns() const { return m_bOwned; }

    private:
        TimedLock& m_lock;
        bool m_bOwned;
    };

    TimedLock m_lock;
    int m_fd = -1;
    CString m_strPath;
    CString m_strModule;
    std::atomic<int> m_nLevel{LOGSETTING_EXTENDED};
    std::atomic<long long> m_nMaxFileSize{DEFAULT_MAX_FILE_SIZE};
    std::atomic<bool> m_bMaxFileSizeSet{false};
    std::atomic<unsigned> m_nLockTimeoutMs{2000};
    unsigned m_nWrites = 0;
    bool m_bPlainFileOnly = false;

    static void AtForkPrepare();
    static void AtForkParent();
    static void AtForkChild();

    int OpenFile(int a_nExtraFlags);
    int WriteLine(const char* a_pszText); // lock held
    void CheckRotation();                 // lock held
    void ReopenFile();                    // lock held; changes over to the file under the name
};

// The trace levels (80 and above) are compiled only into the command-line client's build, the
// code built with the compile definition BASE_TRACE_LOG; everywhere else a log call at such a
// level writes nothing and evaluates none of its arguments, whatever the configured level.
#ifdef BASE_TRACE_LOG
#define BASE_LOG_COMPILED(level) true
#else
#define BASE_LOG_COMPILED(level) ((level) < LOGLEVEL_TRACE)
#endif

// True when a process log exists and its level is at least a_nLevel.
inline bool uLogEnabled(int a_nLevel)
{
    IUErrorLog* p = errorLog;
    return p != nullptr && p->GetLogLevel() >= a_nLevel;
}

// Composes "level, base name of file, line, function, message\n" and writes it without a
// level test (the macros test first). Nothing happens when errorLog is null.
void uLogLine(int a_nLevel, const char* a_pszFile, int a_nLine, const char* a_pszFunction, const char* a_pszMessage);
void uLogLineF(int a_nLevel, const char* a_pszFile, int a_nLine, const char* a_pszFunction, const char* a_pszFormat,
               ...) __attribute__((format(printf, 5, 6)));
// The bare line "0,,,, message\n", written whatever the level.
void uLogRaw(const char* a_pszMessage);
// The bare line "<a_nLevel>,,,, text\n" from a printf format, written whatever the level.
void uLogRawF(int a_nLevel, const char* a_pszFormat, ...) __attribute__((format(printf, 2, 3)));

// Positional messages (StrFormat in append mode):  ULOG(2, "%1, %2", "Connected", host);
#define ULOG(level, ...)                                                            \
    do {                                                                            \
        if (BASE_LOG_COMPILED(level) && ::uLogEnabled(level))                       \
            ::uLogLine((level), __FILE__, __LINE__, __func__, ::sfmt(__VA_ARGS__)); \
    } while (0)
// The same with an explicit function field:  ULOG_FN(1, "ParseParams", "%1, %2", ...);
#define ULOG_FN(level, function, ...)                                                 \
    do {                                                                              \
        if (BASE_LOG_COMPILED(level) && ::uLogEnabled(level))                         \
            ::uLogLine((level), __FILE__, __LINE__, (function), ::sfmt(__VA_ARGS__)); \
    } while (0)
#define ULOG_ERROR(...) ULOG(LOGLEVEL_ERROR, __VA_ARGS__)
#define ULOG_STD(...) ULOG(LOGLEVEL_STANDARD, __VA_ARGS__)
#define ULOG_EXT(...) ULOG(LOGLEVEL_EXTENDED, __VA_ARGS__)
// printf-style messages:  ULOGF(48, "read %d bytes", n);
#define ULOGF(level, ...)                                                    \
    do {                                                                     \
        if (BASE_LOG_COMPILED(level) && ::uLogEnabled(level))                \
            ::uLogLineF((level), __FILE__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
// The bare line "0,,,, message" whatever the level (positional):  ULOG_RAW("Starting %1", v);
#define ULOG_RAW(...)                       \
    do {                                    \
        if (::errorLog != nullptr)          \
            ::uLogRaw(::sfmt(__VA_ARGS__)); \
    } while (0)

// The classic printf-style macros. ERRORLOGLEVEL0 writes "1,,,, text" whatever the level;
// 1 and 2 are level 2 and 48; 3 and 4 (levels 80 and 112) only in builds that define
// BASE_TRACE_LOG, else they expand to nothing and evaluate nothing (as ULOG at those levels).
#define ERRORLOGLEVEL0(...)                          \
    do {                                             \
        if (::errorLog != nullptr)                   \
            ::uLogRawF(LOGLEVEL_ERROR, __VA_ARGS__); \
    } while (0)
#define ERRORLOGLEVEL1(...) ULOGF(LOGLEVEL_STANDARD, __VA_ARGS__)
#define ERRORLOGLEVEL2(...) ULOGF(LOGLEVEL_EXTENDED, __VA_ARGS__)
#ifdef BASE_TRACE_LOG
#define ERRORLOGLEVEL3(...) ULOGF(LOGLEVEL_TRACE, __VA_ARGS__)
#define ERRORLOGLEVEL4(...) ULOGF(LOGLEVEL_TRACE2, __VA_ARGS__)
#else
#define ERRORLOGLEVEL3(...) \
    do {                    \
    } while (0)
#define ERRORLOGLEVEL4(...) \
    do {                    \
    } while (0)
#endif
