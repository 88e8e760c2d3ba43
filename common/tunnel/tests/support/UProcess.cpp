#include "UProcess.h"

#include <cctype>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

extern char** environ;

UChildProcess::UChildProcess(const std::vector<std::string>& a_argv)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::vector<char*> argv;
    for (const std::string& s : a_argv)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    m_stdin = in[1];
    m_stdout = out[0];
    m_pid = pid;
    signal(SIGPIPE, SIG_IGN);
    m_reader = std::thread([this] {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(m_stdout, buffer, sizeof buffer);
            std::lock_guard<std::mutex> lock(m_mutex);
            if (n <= 0) {
                m_bEOF = true;
                m_cond.notify_all();
                return;
            }
            m_output.append(buffer, static_cast<size_t>(n));
            m_cond.notify_all();
        }
    });
}

UChildProcess::~UChildProcess()
{
    closeInput();
    if (m_pid > 0 && !m_bReaped) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, &m_nStatus, 0);
        m_bReaped = true;
    }
    if (m_reader.joinable())
        m_reader.join();
    if (m_stdout >= 0)
        close(m_stdout);
}

std::string UChildProcess::output()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_output;
}

bool UChildProcess::waitFor(const std::string& a_text, std::chrono::milliseconds a_limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, a_limit, [&] { return m_output.find(a_text) != std::string::npos || m_bEOF; }) &&
           m_output.find(a_text) != std::string::npos;
}

bool UChildProcess::waitForOutputEnd(std::chrono::milliseconds a_limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cond.wait_for(lock, a_limit, [&] { return m_bEOF; });
}

bool UChildProcess::writeInput(const std::string& a_bytes)
{
    size_t done = 0;
    while (m_stdin >= 0 && done < a_bytes.size()) {
        const ssize_t n = ::write(m_stdin, a_bytes.data() + done, a_bytes.size() - done);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return done == a_bytes.size();
}

void UChildProcess::closeInput()
{
    if (m_stdin >= 0)
        close(m_stdin);
    m_stdin = -1;
}

int UChildProcess::wait(std::chrono::milliseconds a_limit)
{
    if (m_pid <= 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + a_limit;
    while (!m_bReaped) {
        const pid_t r = waitpid(m_pid, &m_nStatus, WNOHANG);
        if (r == m_pid) {
            m_bReaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(m_nStatus) ? WEXITSTATUS(m_nStatus) : 128 + WTERMSIG(m_nStatus);
}

int uRunProgram(const std::vector<std::string>& a_argv, std::string* a_pOutput)
{
    UChildProcess child(a_argv);
    if (!child.started())
        return -1;
    child.closeInput();
    const int nStatus = child.wait(std::chrono::seconds(60));
    if (a_pOutput != nullptr) {
        child.waitForOutputEnd(std::chrono::seconds(5));
        *a_pOutput = child.output();
    }
    return nStatus;
}

unsigned short uFreeLoopbackPort(int a_nType)
{
    const int fd = socket(AF_INET, a_nType | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    close(fd);
    return ntohs(a.sin_port);
}

UTempDir::UTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "tunnel-test-XXXXXX").string();
    if (mkdtemp(tmpl.data()) != nullptr)
        m_path = tmpl;
}

UTempDir::~UTempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
}

USquidServiceName::USquidServiceName(const UTempDir& a_dir) : m_name("vpn")
{
    const std::string& path = a_dir.path();
    for (const char c : path.substr(path.rfind('/') + 1))
        if (std::isalnum(static_cast<unsigned char>(c)))
            m_name += c;
}

USquidServiceName::~USquidServiceName()
{
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec))
        if (e.path().filename().string().rfind(m_name + "-", 0) == 0)
            std::filesystem::remove(e.path(), ec);
}
