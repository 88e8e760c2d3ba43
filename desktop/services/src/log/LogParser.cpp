#include <services/LogParser.h>

#include <base/UErrorLog.h>
#include <base/UException.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// One line at a_p (a_n bytes read): its length without the line feed, or -1 when the line feed
// is not among them.
long findLineEnd(const char* a_p, long a_n)
{
    const void* nl = std::memchr(a_p, '\n', static_cast<size_t>(a_n));
    return nl ? static_cast<const char*>(nl) - a_p : -1;
}

} // namespace

CLogParser::CLogParser(CLogFilter& a_filter) : m_filter(a_filter), m_lineBuffer(new char[LINE_BUFFER_SIZE])
{
    m_allRecords.reserve(RESERVED_RECORDS);
    m_shownRecords.reserve(RESERVED_RECORDS);
}

CLogParser::~CLogParser()
{
    StopWorker();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DropRecordsLocked();
    }
    CloseLogFile();
}

void CLogParser::StopWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_runLock);
        m_nRunning = 0;
    }
    m_wake.notify_all();
    if (m_worker) {
        m_worker->isStopped(INFINITE);
        m_worker.reset();
    }
}

void CLogParser::DropRecordsLocked()
{
    m_shownRecords.clear();
    m_allRecords.clear();
}

bool CLogParser::Open(const char* a_pszFilename)
{
    return uGuarded("CLogParser::Open() - EXCEPTION", [&] {
               if (!a_pszFilename)
                   UTHROW(-1, "EXCEPTION - %s", "CLogParser, a_filename cannot be null");
               if (m_worker)
                   UTHROW(-1, "EXCEPTION - %s", "CLogParser, there is already an active logfile opened");
               {
                   std::lock_guard<std::mutex> lock(m_runLock);
                   m_nRunning = 1;
               }
               m_nReadPosition = 0;
               m_strFilename = a_pszFilename;
               OpenLogFile(0);
               auto worker = std::make_unique<UThread>();
               if (!worker->run(&CLogParser::RunClassProc, this)) {
                   CloseLogFile();
                   UTHROW(-1, "EXCEPTION - %s, %s", "CLogParser, CreateThread fails", "1");
               }
               m_worker = std::move(worker);
               return 0;
           }) == 0;
}

bool CLogParser::Close()
{
    StopWorker();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        DropRecordsLocked();
    }
    ReportEvent(LogParserRefresh);
    return true;
}

bool CLogParser::ApplyFilter()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_bFilterChanged = true;
    return true;
}

bool CLogParser::RefreshFilterView()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_shownRecords.clear();
        for (const auto& record : m_allRecords)
            if (m_filter.Test(*record))
                m_shownRecords.push_back(record.get());
    }
    ReportEvent(LogParserRefresh);
    return true;
}

bool CLogParser::SetUpdateInterval(unsigned a_nMicroseconds)
{
    std::lock_guard<std::mutex> lock(m_runLock);
    m_nUpdateIntervalUs = a_nMicroseconds;
    return true;
}

int CLogParser::GetLogRecordCount()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_shownRecords.size());
}

bool CLogParser::GetLogRecord(int a_nIndex, CLogRecord*& a_pRecord)
{
    return uGuarded("CLogParser::GetLogRecord() - EXCEPTION", [&] {
               std::lock_guard<std::mutex> lock(m_lock);
               a_pRecord = nullptr;
               const int count = static_cast<int>(m_shownRecords.size());
               if (a_nIndex < 0 || a_nIndex >= count)
                   UTHROW(-1, "EXCEPTION - %s, %s, %s", "CLogParser, Index out of bounds",
                          createString(a_nIndex).c_str(), createString(count).c_str());
               a_pRecord = m_shownRecords[static_cast<size_t>(a_nIndex)];
               return 0;
           }) == 0;
}

bool CLogParser::GetModules(std::vector<CString>& a_modules)
{
    std::lock_guard<std::mutex> lock(m_lock);
    a_modules.assign(m_modules.begin(), m_modules.end());
    return true;
}

bool CLogParser::GetTimeRange(time_t& a_first, time_t& a_last)
{
    std::lock_guard<std::mutex> lock(m_lock);
    bool found = false;
    for (const auto& record : m_allRecords)
        if (record->GetFileTime(a_first)) {
            found = true;
            break;
        }
    if (!found)
        return false;
    for (auto it = m_allRecords.rbegin(); it != m_allRecords.rend(); ++it)
        if ((*it)->GetFileTime(a_last))
            break;
    return true;
}

long long CLogParser::GetFileLength()
{
    struct stat st {};
    if (::stat(m_strFilename, &st) != 0) {
        ULOG_ERROR("%1, %2", "Cannot get file information (stat)", strerror(errno));
        return 0;
    }
    return static_cast<long long>(st.st_size);
}

struct timespec CLogParser::GetFileLastModification()
{
    struct stat st {};
    if (::stat(m_strFilename, &st) != 0) {
        ULOG_ERROR("%1, %2", "Cannot get file information (stat)", strerror(errno));
        return {};
    }
    return st.st_mtim;
}

void CLogParser::OpenLogFile(long long a_nOffset)
{
    m_fd = ::open(m_strFilename, O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        UTHROW(-1, "EXCEPTION - %s, %s", "CLogParser, Failed to open logfile", m_strFilename.c_str());
    m_nReadPosition = a_nOffset;
    m_lastModification = GetFileLastModification();
    m_nRecordedLength = GetFileLength();
}

void CLogParser::CloseLogFile()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void CLogParser::ReopenLogFile(long long a_nOffset)
{
    CloseLogFile();
    OpenLogFile(a_nOffset);
}

unsigned CLogParser::RunClassProc(void* a_pParser)
{
    return static_cast<CLogParser*>(a_pParser)->RunObjectProc();
}

bool CLogParser::ReadLines(CString& a_strInheritedLevel, int& a_nCounter)
{
    bool added = false;
    char* line = m_lineBuffer.get();
    std::vector<char> chunk(READ_CHUNK_SIZE);
    auto running = [&] {
        std::lock_guard<std::mutex> lock(m_runLock);
        return m_nRunning == 1;
    };
    while (running()) {
        ssize_t n = ::pread(m_fd, chunk.data(), chunk.size(), static_cast<off_t>(m_nReadPosition));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        long offset = 0;
        while (offset < n) {
            long end = findLineEnd(chunk.data() + offset, n - offset);
            if (end < 0)
                break;
            // A line of LINE_BUFFER_SIZE - 1 bytes or more does not fit the line buffer: skipped.
            if (end > 0 && end < LINE_BUFFER_SIZE - 1) {
                std::memcpy(line, chunk.data() + offset, static_cast<size_t>(end));
                line[end] = 0;
                auto record = std::make_unique<CLogRecord>(line, a_strInheritedLevel);
                std::lock_guard<std::mutex> lock(m_lock);
                a_strInheritedLevel = record->GetLogLevel();
                m_modules.insert(CString(record->GetModule()));
                if (m_filter.Test(*record))
                    m_shownRecords.push_back(record.get());
                m_allRecords.push_back(std::move(record));
                added = true;
            }
            offset += end + 1;
            m_nReadPosition += end + 1;
            if (a_nCounter < REFRESH_EVERY && m_nReadPosition != m_nRecordedLength)
                ++a_nCounter;
            else {
                a_nCounter = 0;
                ReportEvent(LogParserRefresh);
            }
            if (!running())
                return added;
        }
        if (offset > 0)
            continue;
        // No line feed in what was read: a line still being written waits for its end; one longer
        // than the line buffer is stepped over once its end is there.
        if (n < LINE_BUFFER_SIZE)
            break;
        long long scan = m_nReadPosition + n;
        bool found = false;
        for (;;) {
            ssize_t m = ::pread(m_fd, chunk.data(), chunk.size(), static_cast<off_t>(scan));
            if (m < 0 && errno == EINTR)
                continue;
            if (m <= 0)
                break;
            long e = findLineEnd(chunk.data(), m);
            if (e >= 0) {
                m_nReadPosition = scan + e + 1;
                found = true;
                break;
            }
            scan += m;
        }
        if (!found)
            break;
        if (a_nCounter < REFRESH_EVERY && m_nReadPosition != m_nRecordedLength)
            ++a_nCounter;
        else {
            a_nCounter = 0;
            ReportEvent(LogParserRefresh);
        }
    }
    return added;
}

unsigned CLogParser::RunObjectProc()
{
    uGuarded("CLogParser::RunObjectProc() - EXCEPTION", [&] {
        CString inheritedLevel("48");
        int counter = 0;
        for (;;) {
            unsigned interval;
            {
                std::lock_guard<std::mutex> lock(m_runLock);
                if (m_nRunning != 1)
                    break;
                interval = m_nUpdateIntervalUs;
            }
            const long long length = GetFileLength();
            const long long position = m_nReadPosition;
            if (length < position) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    DropRecordsLocked();
                }
                ReopenLogFile(0);
                RefreshFilterView();
            } else if (length == m_nRecordedLength) {
                if (GetFileLastModification().tv_sec != m_lastModification.tv_sec)
                    ReopenLogFile(position);
            } else
                ReopenLogFile(position);

            bool added = false;
            if (m_nReadPosition < m_nRecordedLength)
                added = ReadLines(inheritedLevel, counter);
            if (added)
                ReportEvent(LogParserRecordsAdded);

            bool changed;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                changed = m_bFilterChanged;
                m_bFilterChanged = false;
            }
            if (changed)
                RefreshFilterView();

            std::unique_lock<std::mutex> lock(m_runLock);
            m_wake.wait_for(lock, std::chrono::microseconds(interval), [&] { return m_nRunning != 1; });
        }
    });
    CloseLogFile();
    return 0;
}
