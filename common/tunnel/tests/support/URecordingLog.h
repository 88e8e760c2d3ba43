// URecordingLog: a process log that keeps its lines in memory. While it lives it is the
// process log (errorLog) at the given level; the previous log comes back at its end.
#pragma once

#include <base/UErrorLog.h>

#include <mutex>
#include <string>
#include <vector>

class URecordingLog : public IUErrorLog {
public:
    explicit URecordingLog(int a_nLevel = LOGLEVEL_TRACE3) : m_nLevel(a_nLevel), m_pPrevious(errorLog)
    {
        errorLog = this;
    }
    ~URecordingLog() override { errorLog = m_pPrevious; }
    URecordingLog(const URecordingLog&) = delete;
    URecordingLog& operator=(const URecordingLog&) = delete;

    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int a_nLevel) override { m_nLevel = a_nLevel; }
    int GetLogLevel() override { return m_nLevel; }
    int WriteLogItem(const char* a_pszText) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.emplace_back(a_pszText);
        return static_cast<int>(m_lines.back().size());
    }

    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }
    // Lines that contain every one of the given texts.
    template <class... T>
    int count(const T&... a_texts)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& line : m_lines)
            if ((... && (line.find(a_texts) != std::string::npos)))
                ++n;
        return n;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.clear();
    }

private:
    int m_nLevel;
    IUErrorLog* m_pPrevious;
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
