// An X server of the test's own for the tests of windows: Xvfb on a display number it picks
// itself (-displayfd), ended with the test process. It listens on no TCP port and on the
// abstract socket "@/tmp/.X11-unix/X<n>" of its network namespace only: no socket file, so no
// "/tmp/.X11-unix" is made and left behind. It never resets: a server resetting after its last
// client left (xdotool, import and the like connect one at a time) refuses whoever connects then.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace xvfb {

struct Server {
    std::string display; // ":N"; empty when Xvfb did not start
    pid_t pid = -1;
};

// Xvfb with one screen of a_screen (WxHxD) and a_extra arguments; it reports its display
// before it returns.
inline Server Start(const std::string& a_screen = "1024x768x24", const std::vector<std::string>& a_extra = {})
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    // Everything the child needs is made before the fork.
    std::vector<std::string> args = {
        "Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", a_screen, "-nolisten", "tcp", "-nolisten",
        "unix", "-noreset"};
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
    Server server;
    server.pid = pid;
    if (!number.empty())
        server.display = ":" + number;
    return server;
}

// Whether the server of a_display (":N") accepts connections: its socket is in the namespace's table.
inline bool Listening(const std::string& a_display)
{
    std::ifstream table("/proc/net/unix");
    const std::string name = "@/tmp/.X11-unix/X" + a_display.substr(a_display.find(':') + 1);
    for (std::string line; std::getline(table, line);)
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0)
            return true;
    return false;
}

// The display of a new Xvfb; "" when it cannot start.
inline std::string StartXvfb(const std::string& a_screen = "1024x768x24")
{
    return Start(a_screen).display;
}

} // namespace xvfb
