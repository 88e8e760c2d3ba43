// Follows one of the system's log files for the log window: a worker thread reads it line by
// line into CLogRecords, keeps all of them and those the window's filter accepts, follows the
// file as it grows, reads it again from its start when it shrinks below the read position
// (rotation), and raises events for the window to reload.
//
// Lines are consumed only once their line feed is there (a line being written waits for the
// next pass); a line that does not fit the 10240-byte line buffer is skipped whole. Empty lines
// give no record.
//
// The window's thread calls Open, Close, ApplyFilter and the getters; events come on the worker
// thread (and on the caller of Close and RefreshFilterView). The parser's lock is never held
// while an event is raised; the filter is tested under it (parser lock, then filter lock). The
// filter is not owned and outlives the parser. A subclass that delivers events calls
// StopWorker() in its destructor.
#pragma once

#include <services/LogRecord.h>

#include <base/CString.h>
#include <base/UThread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

enum LogParserEvents {
    LogParserRecordsAdded = 0,
    LogParserRefresh = 1,
};

class CLogParser {
public:
    enum { LINE_BUFFER_SIZE = 10240, RESERVED_RECORDS = 50000, REFRESH_EVERY = 800, READ_CHUNK_SIZE = 65536 };
    static constexpr unsigned DEFAULT_UPDATE_INTERVAL_US = 500000;

    explicit CLogParser(CLogFilter& a_filter);
    virtual ~CLogParser();
    CLogParser(const CLogParser&) = delete;
    CLogParser& operator=(const CLogParser&) = delete;

    bool Open(const char* a_pszFilename);
    bool Close();             // always true
    bool ApplyFilter();       // the worker rebuilds the shown records at its next pass
    bool RefreshFilterView(); // rebuilds them now and raises LogParserRefresh
    bool SetUpdateInterval(unsigned a_nMicroseconds);
    int GetLogRecordCount();
    // Valid until the records are dropped (Close, or a rotation).
    bool GetLogRecord(int a_nIndex, CLogRecord*& a_pRecord);
    bool GetModules(std::vector<CString>& a_modules);
    bool GetTimeRange(time_t& a_first, time_t& a_last);
    static bool IsLineValid(const char* a_pszLine) { return a_pszLine && *a_pszLine; }

    static unsigned RunClassProc(void* a_pParser);

protected:
    virtual void LogParserEvent(int a_nEvent) = 0;
    virtual long long GetFileLength();
    virtual struct timespec GetFileLastModification();
    virtual void OpenLogFile(long long a_nOffset);
    virtual void CloseLogFile();
    virtual void ReopenLogFile(long long a_nOffset);

    void StopWorker();

private:
    unsigned RunObjectProc();
    // Reads what the file holds from the read position; true when a record was added.
    bool ReadLines(CString& a_strInheritedLevel, int& a_nCounter);
    void DropRecordsLocked();
    void ReportEvent(int a_nEvent) { LogParserEvent(a_nEvent); }

    CLogFilter& m_filter;
    CString m_strFilename;
    struct timespec m_lastModification {};
    long long m_nRecordedLength = 0;
    std::unique_ptr<char[]> m_lineBuffer;
    int m_fd = -1;
    long long m_nReadPosition = 0;

    std::mutex m_lock; // the lists, the module set, the filter-changed flag
    std::vector<std::unique_ptr<CLogRecord>> m_allRecords;
    std::vector<CLogRecord*> m_shownRecords;
    std::set<CString> m_modules;
    bool m_bFilterChanged = false;

    std::mutex m_runLock; // the running flag and the worker's pause
    std::condition_variable m_wake;
    int m_nRunning = 1;
    unsigned m_nUpdateIntervalUs = DEFAULT_UPDATE_INTERVAL_US;
    std::unique_ptr<UThread> m_worker;
};
