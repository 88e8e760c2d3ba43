// One line of the system's log files as the log window shows it, and the window's filter.
//
// A record line is "date,time, pid,tid,module, level, file, line, function, message" (the base
// library's log writer); its first item has the form "####-##-##". Any other line continues the
// message of the record before it and takes that record's level (the inherited level). Records
// do not change after construction except for their cached time, which any reader may set.
#pragma once

#include <base/CString.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <vector>

class CLogRecord {
public:
    CLogRecord(const char* a_pszLine, const char* a_pszInheritedLevel);
    virtual ~CLogRecord() = default;

    virtual const char* GetDate() const { return m_strDate; }
    virtual const char* GetTime() const { return m_strTime; }
    // Local calendar time of date and time; false when either is missing or malformed.
    virtual bool GetSystemTime(struct tm& a_tm) const;
    // Seconds since the epoch; false as GetSystemTime.
    virtual bool GetFileTime(time_t& a_time) const;
    virtual const char* GetProcessId() const { return m_strProcessId; }
    virtual const char* GetThreadId() const { return m_strThreadId; }
    virtual const char* GetModule() const { return m_strModule; }
    virtual const char* GetLogLevel() const { return m_strLevel; }         // inherited for continuations
    virtual const char* GetLogLevelReal() const { return m_strLevelReal; } // empty for continuations
    virtual const char* GetSrcFilename() const { return m_strSrcFile; }
    virtual const char* GetLineNumber() const { return m_strLineNumber; }
    virtual const char* GetFunctionName() const { return m_strFunction; }
    virtual const char* GetMessage() const { return m_strMessage; }

    // Item a_nItem of the line (0-based, split at commas; item 9 and above run to the line's
    // end), trimmed. A line with fewer than a_nItem commas leaves a_strOut's text (trimmed).
    static void Move2ItemReturnStr(int a_nItem, const char* a_pszLine, CString& a_strOut);
    // "####-##-##".
    static bool IsValidRecord(const char* a_pszText);

private:
    CString m_strDate;
    CString m_strTime;
    CString m_strProcessId;
    CString m_strThreadId;
    CString m_strModule;
    CString m_strLevel;
    CString m_strSrcFile;
    CString m_strLineNumber;
    CString m_strFunction;
    CString m_strMessage;
    CString m_strLevelReal;
    mutable std::atomic<long long> m_nCachedTime{0};
};

// Which records the window shows: by level, by module and by time range (inclusive bounds,
// 0 for none). Every operation holds the filter's own lock; the log parser calls Test under its
// lock, so the order is always parser, then filter.
class CLogFilter {
public:
    CLogFilter();
    CLogFilter(const CLogFilter& a_other);
    CLogFilter& operator=(const CLogFilter& a_other);
    virtual ~CLogFilter() = default;

    // Clears everything, then includes the levels 0, 1, 2, 48 and 80.
    void Reset();
    void IncludeLogLevel(int a_nLevel);
    void ExcludeLogLevel(int a_nLevel);
    // An empty name clears the included modules (every module passes again).
    void IncludeModule(const char* a_pszModule);
    void ExcludeModule(const char* a_pszModule);
    void SetTimeRange(time_t a_nLower, time_t a_nUpper);
    virtual bool Test(const CLogRecord& a_record);

    std::vector<CString> IncludedLevels() const;
    std::vector<CString> ExcludedLevels() const;

private:
    mutable std::recursive_mutex m_lock;
    std::vector<CString> m_includedLevels;
    std::vector<CString> m_includedModules;
    std::vector<CString> m_excludedLevels;
    std::vector<CString> m_excludedModules;
    long long m_nLower = 0;
    long long m_nUpper = 0;
};
