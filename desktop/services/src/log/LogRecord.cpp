#include <services/LogRecord.h>

#include <base/strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

bool contains(const std::vector<CString>& a_list, const char* a_psz)
{
    return std::any_of(a_list.begin(), a_list.end(), [&](const CString& s) { return s == a_psz; });
}

void removeFrom(std::vector<CString>& a_list, const char* a_psz)
{
    a_list.erase(std::remove_if(a_list.begin(), a_list.end(), [&](const CString& s) { return s == a_psz; }),
                 a_list.end());
}

void appendTo(std::vector<CString>& a_list, const char* a_psz)
{
    if (!contains(a_list, a_psz))
        a_list.emplace_back(a_psz);
}

// Exactly a_nCount decimals separated by a_sep, the whole text.
bool readFields(const char* a_psz, char a_sep, int a_nCount, int* a_pOut)
{
    const char* p = a_psz;
    for (int i = 0; i < a_nCount; ++i) {
        if (i > 0) {
            if (*p != a_sep)
                return false;
            ++p;
        }
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        long v = 0;
        while (std::isdigit(static_cast<unsigned char>(*p)) && v < 100000)
            v = v * 10 + (*p++ - '0');
        if (std::isdigit(static_cast<unsigned char>(*p)))
            return false;
        a_pOut[i] = static_cast<int>(v);
    }
    return *p == 0;
}

} // namespace

void CLogRecord::Move2ItemReturnStr(int a_nItem, const char* a_pszLine, CString& a_strOut)
{
    const char* line = a_pszLine ? a_pszLine : "";
    const char* p = line;
    bool found = true;
    for (int i = 0; i < a_nItem; ++i) {
        p = std::strchr(p, ',');
        if (!p) {
            found = false;
            break;
        }
        ++p;
    }
    if (found) {
        if (a_nItem >= 9)
            a_strOut = p;
        else {
            const char* end = std::strchr(p, ',');
            a_strOut = end ? CString(p, static_cast<int>(end - p)) : CString();
        }
    }
    a_strOut.Trim();
}

bool CLogRecord::IsValidRecord(const char* a_pszText)
{
    if (!a_pszText || std::strlen(a_pszText) != 10)
        return false;
    for (int i = 0; i < 10; ++i) {
        const bool hyphen = i == 4 || i == 7;
        if (hyphen ? a_pszText[i] != '-' : !std::isdigit(static_cast<unsigned char>(a_pszText[i])))
            return false;
    }
    return true;
}

CLogRecord::CLogRecord(const char* a_pszLine, const char* a_pszInheritedLevel)
{
    const char* line = a_pszLine ? a_pszLine : "";
    Move2ItemReturnStr(0, line, m_strDate);
    if (IsValidRecord(m_strDate)) {
        CString* fields[] = {&m_strDate,  &m_strTime,    &m_strProcessId,  &m_strThreadId, &m_strModule,
                             &m_strLevel, &m_strSrcFile, &m_strLineNumber, &m_strFunction, &m_strMessage};
        for (int i = 1; i < 10; ++i)
            Move2ItemReturnStr(i, line, *fields[i]);
        m_strLevelReal = m_strLevel;
    } else {
        m_strDate.Empty();
        m_strMessage = line;
        m_strLevel = a_pszInheritedLevel ? a_pszInheritedLevel : "";
    }
}

bool CLogRecord::GetSystemTime(struct tm& a_tm) const
{
    const long long cached = m_nCachedTime.load();
    if (cached != 0) {
        time_t t = static_cast<time_t>(cached);
        return ::localtime_r(&t, &a_tm) != nullptr;
    }
    if (m_strDate.IsEmpty() || m_strTime.IsEmpty())
        return false;
    int date[3], time[4];
    if (!readFields(m_strDate, '-', 3, date) || !readFields(m_strTime, ':', 4, time))
        return false;
    a_tm.tm_year = date[0] - 1900;
    a_tm.tm_mon = date[1] - 1;
    a_tm.tm_mday = date[2];
    a_tm.tm_hour = time[0];
    a_tm.tm_min = time[1];
    a_tm.tm_sec = time[2];
    a_tm.tm_isdst = -1;
    time_t t = ::mktime(&a_tm); // the milliseconds are dropped
    if (t == static_cast<time_t>(-1))
        return false;
    m_nCachedTime.store(static_cast<long long>(t));
    return true;
}

bool CLogRecord::GetFileTime(time_t& a_time) const
{
    const long long cached = m_nCachedTime.load();
    if (cached != 0) {
        a_time = static_cast<time_t>(cached);
        return true;
    }
    if (m_strDate.IsEmpty() || m_strTime.IsEmpty())
        return false;
    struct tm fields {};
    if (!GetSystemTime(fields))
        return false;
    a_time = static_cast<time_t>(m_nCachedTime.load());
    return true;
}

CLogFilter::CLogFilter()
{
    Reset();
}

CLogFilter::CLogFilter(const CLogFilter& a_other)
{
    *this = a_other;
}

CLogFilter& CLogFilter::operator=(const CLogFilter& a_other)
{
    if (this == &a_other)
        return *this;
    std::scoped_lock lock(m_lock, a_other.m_lock);
    m_includedLevels = a_other.m_includedLevels;
    m_includedModules = a_other.m_includedModules;
    m_excludedLevels = a_other.m_excludedLevels;
    m_excludedModules = a_other.m_excludedModules;
    m_nLower = a_other.m_nLower;
    m_nUpper = a_other.m_nUpper;
    return *this;
}

void CLogFilter::Reset()
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_includedLevels.clear();
    m_includedModules.clear();
    m_excludedLevels.clear();
    m_excludedModules.clear();
    m_nLower = m_nUpper = 0;
    for (int level : {0, 1, 2, 48, 80})
        IncludeLogLevel(level);
}

void CLogFilter::IncludeLogLevel(int a_nLevel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CString level = createString(a_nLevel);
    removeFrom(m_excludedLevels, level);
    appendTo(m_includedLevels, level);
}

void CLogFilter::ExcludeLogLevel(int a_nLevel)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CString level = createString(a_nLevel);
    removeFrom(m_includedLevels, level);
    appendTo(m_excludedLevels, level);
}

void CLogFilter::IncludeModule(const char* a_pszModule)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!a_pszModule || !*a_pszModule) {
        m_includedModules.clear();
        return;
    }
    removeFrom(m_excludedModules, a_pszModule);
    appendTo(m_includedModules, a_pszModule);
}

void CLogFilter::ExcludeModule(const char* a_pszModule)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const char* name = a_pszModule ? a_pszModule : "";
    removeFrom(m_includedModules, name);
    appendTo(m_excludedModules, name);
}

void CLogFilter::SetTimeRange(time_t a_nLower, time_t a_nUpper)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_nLower = a_nLower;
    m_nUpper = a_nUpper;
}

bool CLogFilter::Test(const CLogRecord& a_record)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const char* level = a_record.GetLogLevel();
    const char* module = a_record.GetModule();
    if (contains(m_excludedLevels, level))
        return false;
    if (m_includedLevels.empty()) {
        if (*level)
            return false;
    } else if (*level && !contains(m_includedLevels, level))
        return false;
    if (contains(m_excludedModules, module))
        return false;
    if (!m_includedModules.empty() && !contains(m_includedModules, module))
        return false;
    if (m_nLower || m_nUpper) {
        time_t t = 0;
        if (!a_record.GetFileTime(t))
            return false;
        if (m_nLower && t < m_nLower)
            return false;
        if (m_nUpper && t > m_nUpper)
            return false;
    }
    return true;
}

std::vector<CString> CLogFilter::IncludedLevels() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_includedLevels;
}

std::vector<CString> CLogFilter::ExcludedLevels() const
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_excludedLevels;
}
