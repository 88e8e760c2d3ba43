#include "aux_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

CaptureLog::CaptureLog() : m_previous(errorLog)
{
    errorLog = this;
}

CaptureLog::~CaptureLog()
{
    errorLog = m_previous;
}

int CaptureLog::WriteLogItem(const char* a_text)
{
    lines.emplace_back(a_text);
    return static_cast<int>(std::strlen(a_text));
}

bool CaptureLog::contains(const std::string& a_text) const
{
    for (const std::string& line : lines)
        if (line.find(a_text) != std::string::npos)
            return true;
    return false;
}

std::string runCapture(const std::vector<std::string>& a_argv, int* a_status)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return {};
    }
    std::vector<std::string> texts = a_argv;
    std::vector<char*> argv;
    for (std::string& t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (a_status)
        *a_status = status;
    if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) == 127)
        ADD_FAILURE() << "could not run " << a_argv[0];
    return result;
}

ScratchDir::ScratchDir()
{
    char templ[] = "/tmp/vpn-aux-XXXXXX";
    const char* made = mkdtemp(templ);
    if (!made)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    m_path = made ? made : "/nonexistent";
}

ScratchDir::~ScratchDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& a_path)
{
    std::ifstream in(a_path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& a_path, const std::string& a_text)
{
    std::ofstream out(a_path, std::ios::binary | std::ios::trunc);
    out << a_text;
}
