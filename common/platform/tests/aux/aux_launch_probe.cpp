// Started by the launch test as the user: reports its ids, groups, descriptors, arguments and
// environment, blocked and ignored signals to the file named by its first argument, one
// "key=value" line each.
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    // Descriptors first, before this program opens any of its own.
    std::vector<int> fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            const int fd = std::atoi(entry->d_name);
            if (fd != own)
                fds.push_back(fd);
        }
        closedir(dir);
    }
    std::sort(fds.begin(), fds.end());
    gid_t groups[256];
    const int count = getgroups(256, groups);
    std::vector<gid_t> sorted(groups, groups + std::max(count, 0));
    std::sort(sorted.begin(), sorted.end());

    std::string report;
    report += "uid=" + std::to_string(getuid()) + "," + std::to_string(geteuid()) + "\n";
    report += "gid=" + std::to_string(getgid()) + "," + std::to_string(getegid()) + "\n";
    report += "groups=";
    for (size_t i = 0; i < sorted.size(); ++i)
        report += (i ? "," : "") + std::to_string(sorted[i]);
    report += "\nfds=";
    for (size_t i = 0; i < fds.size(); ++i)
        report += (i ? "," : "") + std::to_string(fds[i]);
    report += "\n";
    // Signals blocked or ignored at the start, as numbers ("" when none).
    sigset_t blocked;
    sigemptyset(&blocked);
    sigprocmask(SIG_BLOCK, nullptr, &blocked);
    std::string masked, ignored;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&blocked, sig) == 1)
            masked += (masked.empty() ? "" : ",") + std::to_string(sig);
        struct sigaction action {};
        if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored += (ignored.empty() ? "" : ",") + std::to_string(sig);
    }
    report += "blocked=" + masked + "\nignored=" + ignored + "\n";
    for (int i = 2; i < argc; ++i)
        report += "arg=" + std::string(argv[i]) + "\n";
    for (char** e = environ; *e; ++e)
        report += "env=" + std::string(*e) + "\n";

    FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 3;
    std::fputs(report.c_str(), out);
    return std::fclose(out) == 0 ? 0 : 4;
}
