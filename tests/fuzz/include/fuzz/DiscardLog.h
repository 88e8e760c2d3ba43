// The log of fuzz entries: every message is composed (so formatting of any bytes is exercised)
// and thrown away, with no file behind it.
#pragma once

#include <base/UErrorLog.h>

#include <cstring>

namespace fuzz {

class DiscardLog : public IUErrorLog {
public:
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int a_nLevel) override { m_nLevel = a_nLevel; }
    int GetLogLevel() override { return m_nLevel; }
    int WriteLogItem(const char* a_pszText) override { return static_cast<int>(std::strlen(a_pszText)); }

private:
    int m_nLevel = 63;
};

} // namespace fuzz
