#include "VexcliHarness.h"

#include <cli/StandaloneClient.h>

#include <netns/Sandbox.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <poll.h>
#include <sstream>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vexcli_test {

namespace {
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point a_t)
{
    return std::chrono::duration<double>(Clock::now() - a_t).count();
}
} // namespace

std::string VexcliPath()
{
    return VEXCLI_PATH;
}

std::string TestHome()
{
    static const std::string home = [] {
        char tmpl[] = "/tmp/vexcli_home_XXXXXX";
        const char* p = mkdtemp(tmpl);
        std::string path = p != nullptr ? p : "/tmp";
        chmod(path.c_str(), 0755);
        return path;
    }();
    return home;
}

RunResult Run(const std::vector<std::string>& a_args, const RunOptions& a_opts)
{
    RunResult result;
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC))
        return result;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (const std::string& e : a_opts.env) {
            if (!e.empty() && e[0] == '-')
                unsetenv(e.c_str() + 1);
            else
                putenv(strdup(e.c_str()));
        }
        if (a_opts.uid >= 0) {
            setgroups(0, nullptr);
            if (setgid(static_cast<gid_t>(a_opts.uid)) != 0 || setuid(static_cast<uid_t>(a_opts.uid)) != 0)
                _exit(126);
        }
        std::vector<char*> argv;
        for (const std::string& a : a_args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!a_opts.input.empty()) {
        if (write(in[1], a_opts.input.data(), a_opts.input.size()) < 0) {
        }
    }
    close(in[1]);
    if (a_opts.whileRunning)
        a_opts.whileRunning(pid);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0 && Since(start) < a_opts.deadlineSeconds) {
        if (poll(fds, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    if (open > 0) {
        // Output still open at the deadline (a background process holding it, or a hang).
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        result.rc = -1;
    } else {
        waitpid(pid, &status, 0);
        result.rc = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    result.seconds = Since(start);
    return result;
}

RunResult Vexcli(const std::vector<std::string>& a_args, RunOptions a_opts)
{
    std::vector<std::string> argv{VexcliPath()};
    argv.insert(argv.end(), a_args.begin(), a_args.end());
    a_opts.env.insert(a_opts.env.begin(), "HOME=" + TestHome());
    return Run(argv, a_opts);
}

bool WaitFor(const std::function<bool()>& a_pred, double a_seconds)
{
    const auto start = Clock::now();
    while (Since(start) < a_seconds) {
        if (a_pred())
            return true;
        usleep(50 * 1000);
    }
    return a_pred();
}

std::vector<int> Pgrep(const std::string& a_name)
{
    std::string out;
    netns::Run({"/usr/bin/pgrep", "-x", a_name}, &out);
    std::vector<int> pids;
    std::istringstream in(out);
    int pid;
    while (in >> pid)
        pids.push_back(pid);
    return pids;
}

std::string LockPath()
{
    return TestHome() + kStandaloneLockFolder + kStandaloneLockName;
}

key_t QueueKey()
{
    return ReadQueueKey(LockPath().c_str());
}

int QueueId()
{
    const key_t key = QueueKey();
    return key == -1 ? -1 : msgget(key, 0);
}

int QueueCount()
{
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    int n = -1; // the heading
    while (std::getline(in, line))
        ++n;
    return n;
}

std::string IpcsLine()
{
    std::string out;
    netns::Run({"/usr/bin/ipcs", "-q"}, &out);
    char key[32];
    snprintf(key, sizeof(key), "0x%08x", static_cast<unsigned>(QueueKey()));
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return line;
    return "";
}

Responder::Responder(Script a_script) : m_script(std::move(a_script))
{
    m_fdLock = set_lock(StandaloneLockPath(TestHome().c_str()));
    EXPECT_GE(m_fdLock, 0) << "the responder cannot take the lock";
    const key_t key = 0x5e000000 | (getpid() & 0xffff);
    EXPECT_TRUE(m_queue.Create(key, 0600)) << strerror(m_queue.GetErrno());
    const std::string text = std::to_string(key) + "\n";
    EXPECT_EQ(static_cast<ssize_t>(text.size()), pwrite(m_fdLock, text.data(), text.size(), 0));
    m_thread = std::thread([this] { loop(); });
}

Responder::~Responder()
{
    m_bStop = true;
    m_thread.join();
    for (auto& t : m_replies)
        t.join();
    m_queue.Close();
    if (m_fdLock >= 0) {
        unlink(LockPath().c_str());
        close(m_fdLock);
    }
}

std::vector<Request> Responder::requests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

bool Responder::waitForRequests(size_t a_n, double a_seconds)
{
    return WaitFor([&] { return requests().size() >= a_n; }, a_seconds);
}

void Responder::loop()
{
    while (!m_bStop) {
        IPCMessage msg(0);
        bool bGot = false;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            bGot = m_queue.Get(msg, false, IPCMessage::TYPE_REQUEST);
        }
        if (!bGot) {
            usleep(10 * 1000);
            continue;
        }
        Request req;
        req.type = msg.GetTag();
        req.id = msg.GetId();
        req.nonBlock = msg.GetNonBlock();
        req.command = msg.GetCommand();
        req.text = msg.GetText().toStdString();
        std::istringstream in(req.text);
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                req.fields[line.substr(0, eq)] = line.substr(eq + 1);
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_requests.push_back(req);
        }
        const Answer answer = m_script(req);
        if (!answer.reply)
            continue;
        // The delay counts from the request's arrival on the clock, not in sleeps: under load every
        // short sleep overshoots, and a late answer summed from them came after the front end's wait.
        const Clock::time_point due = Clock::now() + std::chrono::milliseconds(answer.delayMs);
        // Each answer on its own thread, so that a late one holds up no other.
        m_replies.emplace_back([this, req, answer, due] {
            while (Clock::now() < due && !m_bStop)
                usleep(10 * 1000);
            IPCMessage reply(req.id);
            reply.SetId(req.id);
            reply.SetCommand(req.command);
            reply.SetResult(answer.result);
            reply.SetText(answer.text.c_str(), static_cast<int>(answer.text.size()));
            std::lock_guard<std::mutex> lock(m_queueMutex);
            EXPECT_TRUE(m_queue.Post(reply, false));
        });
    }
}

Terminal::Terminal(const std::vector<std::string>& a_args)
{
    m_socket = TestHome() + "/tmux.sock";
    m_conf = TestHome() + "/tmux.conf";
    std::ofstream(m_conf) << "set -g remain-on-exit on\nset -g history-limit 2000\n";
    m_status = TestHome() + "/tmux.status";
    unlink(m_status.c_str());
    // The pane's shell waits for vexcli and writes its exit status (tmux under load may report a
    // dead pane without one); the program and its arguments stay an argument vector.
    std::vector<std::string> args{"-f",
                                  m_conf,
                                  "new-session",
                                  "-d",
                                  "-s",
                                  "t",
                                  "-x",
                                  "200",
                                  "-y",
                                  "50",
                                  "/usr/bin/env",
                                  "HOME=" + TestHome(),
                                  "STATUS_FILE=" + m_status,
                                  "/bin/sh",
                                  "-c",
                                  "\"$0\" \"$@\"; echo $? > \"$STATUS_FILE\"",
                                  VexcliPath()};
    args.insert(args.end(), a_args.begin(), a_args.end());
    tmux(args);
}

Terminal::~Terminal()
{
    tmux({"kill-server"});
}

std::vector<std::string> Terminal::tmux(std::vector<std::string> a_args)
{
    a_args.insert(a_args.begin(), {"/usr/bin/tmux", "-S", m_socket});
    netns::Run(a_args);
    return a_args;
}

std::string Terminal::tmuxOut(std::vector<std::string> a_args)
{
    a_args.insert(a_args.begin(), {"/usr/bin/tmux", "-S", m_socket});
    std::string out;
    netns::Run(a_args, &out);
    return out;
}

std::string Terminal::screen()
{
    return tmuxOut({"capture-pane", "-p", "-t", "t", "-S", "-"});
}

bool Terminal::waitForText(const std::string& a_text, int a_count, double a_seconds)
{
    return WaitFor(
        [&] {
            const std::string s = screen();
            int n = 0;
            for (size_t pos = s.find(a_text); pos != std::string::npos; pos = s.find(a_text, pos + 1))
                ++n;
            return n >= a_count;
        },
        a_seconds);
}

void Terminal::type(const std::string& a_text)
{
    if (!a_text.empty())
        tmux({"send-keys", "-t", "t", "-l", "--", a_text});
    tmux({"send-keys", "-t", "t", "Enter"});
}

int Terminal::waitExit(double a_seconds)
{
    std::string status;
    WaitFor(
        [&] {
            std::ifstream in(m_status);
            status.clear();
            std::getline(in, status);
            return !status.empty() && std::isdigit(static_cast<unsigned char>(status[0]));
        },
        a_seconds);
    if (status.empty() || !std::isdigit(static_cast<unsigned char>(status[0])))
        return -1;
    return std::atoi(status.c_str());
}

} // namespace vexcli_test
