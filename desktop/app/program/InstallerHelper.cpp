// InstallerHelper <pid> <bundle>: started by the client after an installed update. Waits for the
// client's process to end, then starts the bundle's program again, detached from the client's
// session. Exit status 0 when it started the program, 1 otherwise.
#include <foundation/UBundle.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

extern char** environ;

namespace {

// The client ends within seconds of starting us; one that is still there after this is stuck,
// and a second instance beside it would do harm.
constexpr int kWaitMilliseconds = 120 * 1000;
// Only while pidfd_open is missing: the interval of the poll on the process.
constexpr int kPollMilliseconds = 50;

bool parsePid(const char* a_text, pid_t& a_pid)
{
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(a_text, &end, 10);
    if (errno != 0 || end == a_text || *end != '\0' || value <= 1 || value > INT_MAX)
        return false;
    a_pid = static_cast<pid_t>(value);
    return true;
}

bool processGone(pid_t a_pid)
{
    return kill(a_pid, 0) != 0 && errno == ESRCH;
}

// True when the process ended within the limit.
bool waitForEnd(pid_t a_pid)
{
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, a_pid, 0));
    if (fd >= 0) {
        pollfd p{fd, POLLIN, 0};
        int rc;
        do
            rc = poll(&p, 1, kWaitMilliseconds);
        while (rc < 0 && errno == EINTR);
        close(fd);
        return rc > 0;
    }
    if (errno == ESRCH)
        return true;
    for (int waited = 0; waited < kWaitMilliseconds; waited += kPollMilliseconds) {
        if (processGone(a_pid))
            return true;
        usleep(kPollMilliseconds * 1000);
    }
    return processGone(a_pid);
}

// "<bundle>/Contents/MacOS/<CFBundleExecutable>", else the bundle's own name.
std::string bundleProgram(const std::string& a_bundle)
{
    const foundation::UBundle bundle(QString::fromLocal8Bit(a_bundle.c_str()));
    QString name = bundle.infoDictionary().value(QStringLiteral("CFBundleExecutable")).toString();
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name == QLatin1String("..")) {
        name = QString::fromLocal8Bit(a_bundle.c_str()).section(QLatin1Char('/'), -1);
        if (name.endsWith(QLatin1String(".app")))
            name.chop(4);
    }
    return a_bundle + "/Contents/MacOS/" + name.toLocal8Bit().constData();
}

} // namespace

int main(int argc, char** argv)
{
    pid_t pid = 0;
    if (argc != 3 || !parsePid(argv[1], pid) || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: InstallerHelper <pid> <bundle path>\n");
        return 1;
    }
    std::string bundle = argv[2];
    while (bundle.size() > 1 && bundle.back() == '/')
        bundle.pop_back();
    // Out of the client's session, so that nothing sent to it reaches us or the new client.
    setsid();
    if (!waitForEnd(pid)) {
        std::fprintf(stderr, "InstallerHelper: process %d did not end\n", static_cast<int>(pid));
        return 1;
    }
    const std::string program = bundleProgram(bundle);
    struct stat st {};
    if (stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(program.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "InstallerHelper: no program at %s\n", program.c_str());
        return 1;
    }
    char* childArgv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    pid_t child = -1;
    const int err = posix_spawn(&child, program.c_str(), nullptr, &attr, childArgv, environ);
    posix_spawnattr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "InstallerHelper: cannot start %s: %s\n", program.c_str(), std::strerror(err));
        return 1;
    }
    return 0;
}
