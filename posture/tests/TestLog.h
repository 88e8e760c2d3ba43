// Test helper: a process log in a temporary file, read back by the test.
#pragma once

#include <base/UErrorLog.h>

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace posturetest {

class TestLog {
public:
    TestLog()
    {
        char tmpl[] = "/tmp/posturelogXXXXXX";
        const int fd = ::mkstemp(tmpl);
        ::close(fd);
        m_path = tmpl;
        m_log.Open(m_path.c_str(), "w");
        m_log.SetLogLevel(63);
        errorLog = &m_log;
    }
    ~TestLog()
    {
        errorLog = nullptr;
        m_log.Close();
        ::unlink(m_path.c_str());
    }
    std::string text()
    {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    std::string m_path;
    UErrorLog m_log;
};

} // namespace posturetest
