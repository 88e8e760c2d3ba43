// Helpers of the auxiliary-unit tests: a process log that keeps its lines, running a program
// with an argument vector and reading its output, scratch folders.
#pragma once

#include <base/UErrorLog.h>

#include <string>
#include <vector>

// Installs itself as the process log for its lifetime and keeps every item written.
class CaptureLog : public IUErrorLog {
public:
    CaptureLog();
    ~CaptureLog() override;
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int) override {}
    int GetLogLevel() override { return 63; }
    int WriteLogItem(const char* a_text) override;

    bool contains(const std::string& a_text) const;
    std::vector<std::string> lines;

private:
    IUErrorLog* m_previous;
};

// Runs the program (argv[0] is the path) and returns its standard output; *a_status gets the
// wait status. Fails the current test when the program cannot be started.
std::string runCapture(const std::vector<std::string>& a_argv, int* a_status = nullptr);

// A fresh folder under /tmp, removed with its contents at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& a_name) const { return m_path + "/" + a_name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& a_path);
void writeFile(const std::string& a_path, const std::string& a_text);
