// Test peers as child processes: openssl s_server, gnutls-serv, the openssl tool.
// UChildProcess starts a program from an argument vector (no shell), with a pipe to its
// standard input and its standard output and error gathered by a reader thread. The
// destructor ends the child it started (SIGKILL to that pid) and reaps it.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UChildProcess {
public:
    explicit UChildProcess(const std::vector<std::string>& a_argv);
    ~UChildProcess();
    UChildProcess(const UChildProcess&) = delete;
    UChildProcess& operator=(const UChildProcess&) = delete;

    bool started() const { return m_pid > 0; }
    int pid() const { return m_pid; }
    // Everything the child wrote so far (standard output and error interleaved).
    std::string output();
    // Waits until the output contains the text; false after the time limit or the child's end.
    bool waitFor(const std::string& a_text, std::chrono::milliseconds a_limit = std::chrono::seconds(10));
    // Waits until the child has closed its output (normally: it ended).
    bool waitForOutputEnd(std::chrono::milliseconds a_limit = std::chrono::seconds(10));
    bool writeInput(const std::string& a_bytes);
    void closeInput();
    // Waits for the child's end: its exit status, or -1 after the time limit.
    int wait(std::chrono::milliseconds a_limit = std::chrono::seconds(10));

private:
    int m_pid = -1;
    int m_stdin = -1;
    int m_stdout = -1;
    bool m_bReaped = false;
    int m_nStatus = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::string m_output;
    bool m_bEOF = false;
};

// Runs a program to its end: its exit status (-1 when it could not start); its output goes
// into *a_pOutput when given.
int uRunProgram(const std::vector<std::string>& a_argv, std::string* a_pOutput = nullptr);

// A TCP (or, with SOCK_DGRAM, UDP) port on 127.0.0.1 that was free a moment ago.
unsigned short uFreeLoopbackPort(int a_nType = SOCK_STREAM);

// A fresh private folder under the system's temporary folder, removed with its contents by
// the destructor.
class UTempDir {
public:
    UTempDir();
    ~UTempDir();
    UTempDir(const UTempDir&) = delete;
    UTempDir& operator=(const UTempDir&) = delete;
    const std::string& path() const { return m_path; }
    std::string file(const std::string& a_name) const { return m_path + "/" + a_name; }

private:
    std::string m_path;
};

// A squid's service name, unique to its folder. squid names its shared memory in /dev/shm (one
// for the whole machine, sandboxes included) after it, and leaves it there when killed: the
// segments go when this ends, so declare it before the squid's process.
class USquidServiceName {
public:
    explicit USquidServiceName(const UTempDir& a_dir);
    ~USquidServiceName();
    USquidServiceName(const USquidServiceName&) = delete;
    USquidServiceName& operator=(const USquidServiceName&) = delete;
    const std::string& str() const { return m_name; }

private:
    std::string m_name;
};
