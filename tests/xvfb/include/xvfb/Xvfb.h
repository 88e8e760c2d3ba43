// An X server of the test's own for the tests of windows: Xvfb on a display number it picks
// itself (-displayfd), no TCP listener, ended with the test process. When the socket folder
// "/tmp/.X11-unix" was not there before, it goes once the test's servers have ended.
#pragma once

#include <cerrno>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace xvfb {

namespace detail {

inline constexpr const char* kSocketFolder = "/tmp/.X11-unix";

// The servers this process started, ended at its exit (by the process that started them).
struct Servers {
    std::vector<pid_t> pids;
    pid_t owner = ::getpid();
    bool folderWasThere = ::access(kSocketFolder, F_OK) == 0;
    ~Servers()
    {
        if (::getpid() != owner)
            return;
        for (const pid_t pid : pids) {
            // Only a child not reaped yet: a reaped one's number may be another process's now.
            if (::waitpid(pid, nullptr, WNOHANG) != 0)
                continue;
            ::kill(pid, SIGTERM);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        if (!folderWasThere)
            ::rmdir(kSocketFolder);  // fails while another server's socket is in it
    }
};

inline Servers& servers()
{
    static Servers s;
    return s;
}

}  // namespace detail

struct Server {
    std::string display;   // ":N"; empty when Xvfb did not start
    pid_t pid = -1;
};

// Xvfb with one screen of a_screen (WxHxD) and a_extra arguments; it reports its display
// before it returns.
inline Server Start(const std::string& a_screen = "1024x768x24", const std::vector<std::string>& a_extra = {})
{
    detail::Servers& started = detail::servers();
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // Everything the child needs is made before the fork.
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", a_screen,
                                     "-nolisten", "tcp"};
    args.insert(args.end(), a_extra.begin(), a_extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return {};
    }
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::close(fds[0]);
        ::execvp("Xvfb", argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n')
        number += ch;
    ::close(fds[0]);
    started.pids.push_back(pid);
    Server server;
    server.pid = pid;
    if (!number.empty())
        server.display = ":" + number;
    return server;
}

// The display of a new Xvfb; "" when it cannot start.
inline std::string StartXvfb(const std::string& a_screen = "1024x768x24")
{
    return Start(a_screen).display;
}

}  // namespace xvfb
