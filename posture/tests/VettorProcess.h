// Test helper: a program started from an argument vector and an explicit environment (no shell),
// with pipes on its standard input and output (or the descriptors a_nInput, a_nOutput); standard
// error is inherited, or joins the output (a_bErrorToOutput). The destructor
// kills (SIGKILL, by pid) and reaps a child that is still running.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace posturetest {

class Child {
public:
    Child(const std::vector<std::string>& a_argv, const std::vector<std::string>& a_env, int a_nInput = -1,
          bool a_bErrorToOutput = false, int a_nOutput = -1)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv, envp;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (const auto& e : a_env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(a_nInput >= 0 ? a_nInput : in[0], 0);
            ::dup2(a_nOutput >= 0 ? a_nOutput : out[1], 1);
            if (a_bErrorToOutput)
                ::dup2(out[1], 2);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_in = in[1];
        m_out = out[0];
        m_start = std::chrono::steady_clock::now();
    }
    ~Child()
    {
        closeInput();
        if (m_out >= 0)
            ::close(m_out);
        if (m_pid > 0 && !m_bReaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    int pid() const { return m_pid; }
    bool write(const std::string& a_bytes)
    {
        size_t done = 0;
        while (done < a_bytes.size()) {
            const ssize_t n = ::write(m_in, a_bytes.data() + done, a_bytes.size() - done);
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    void closeInput()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
    }
    // Everything on standard output until it is closed (or the limit passes).
    std::string readAll(std::chrono::milliseconds a_limit = std::chrono::seconds(20))
    {
        std::string out;
        const auto end = std::chrono::steady_clock::now() + a_limit;
        while (m_out >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            struct pollfd p = {m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::read(m_out, buf, sizeof(buf));
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        return out;
    }
    // The exit status (128 + signal when killed), or -1 after the limit.
    int wait(std::chrono::milliseconds a_limit = std::chrono::seconds(20))
    {
        if (m_bReaped)
            return m_nStatus;
        const auto end = std::chrono::steady_clock::now() + a_limit;
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_bReaped = true;
                m_elapsed = std::chrono::steady_clock::now() - m_start;
                m_nStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_nStatus;
            }
            if (std::chrono::steady_clock::now() > end)
                return -1;
            ::usleep(5000);
        }
    }
    // Seconds from the start to the end, once waited for.
    double seconds() const { return std::chrono::duration<double>(m_elapsed).count(); }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    bool m_bReaped = false;
    int m_nStatus = -1;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::duration m_elapsed{};
};

// Protocol words in the machine's byte order, and counted fields.
inline std::string U32(uint32_t a_n)
{
    return std::string(reinterpret_cast<const char*>(&a_n), 4);
}
inline std::string Field(const std::string& a_bytes)
{
    return U32(static_cast<uint32_t>(a_bytes.size())) + a_bytes;
}
inline std::string Hex(const std::string& a_bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : a_bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}
inline std::string Unhex(const std::string& a_hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < a_hex.size(); i += 2)
        out += static_cast<char>(std::stoi(a_hex.substr(i, 2), nullptr, 16));
    return out;
}

} // namespace posturetest
