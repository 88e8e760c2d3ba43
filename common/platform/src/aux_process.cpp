// Starting programs for the user (from the root daemon) and without waiting (from the client).
//
// Both fork a process that may have other threads: between fork and exec the child makes only
// async-signal-safe calls. Everything it needs (ids, groups, argument and environment vectors)
// is prepared by the parent.
#include <platform/auxiliary.h>

#include <base/LaunchingUser.h>
#include <base/UErrorLog.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/close_range.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kLaunchFn = "RunQX_LaunchApp()";
constexpr const char* kChildPath = "/usr/local/bin:/usr/bin:/bin";

// A vector of texts with the null-terminated pointer array execve takes; built before fork.
class ExecVector {
public:
    void add(const std::string& a_text) { m_texts.push_back(a_text); }
    size_t size() const { return m_texts.size(); }
    const std::string& at(size_t a_index) const { return m_texts[a_index]; }
    char* const* pointers()
    {
        m_pointers.clear();
        for (std::string& text : m_texts)
            m_pointers.push_back(text.data());
        m_pointers.push_back(nullptr);
        return m_pointers.data();
    }

private:
    std::vector<std::string> m_texts;
    std::vector<char*> m_pointers;
};

// What the child reports through its close-on-exec pipe when it gives up before exec.
struct ChildFailure {
    int step;
    int error;
};
enum { StepGroups = 1, StepGid, StepUid, StepVerify, StepDescriptors, StepExec };

const char* stepName(int a_step)
{
    switch (a_step) {
    case StepGroups:
        return "setgroups failed";
    case StepGid:
        return "setgid failed";
    case StepUid:
        return "setuid failed";
    case StepVerify:
        return "ids not applied";
    case StepDescriptors:
        return "descriptors not closed";
    case StepExec:
        return "execv failed";
    default:
        return "unknown";
    }
}

[[noreturn]] void childFail(int a_fd, int a_step)
{
    ChildFailure failure{a_step, errno};
    ssize_t written = write(a_fd, &failure, sizeof failure);
    (void)written;
    _exit(127);
}

// Marks every descriptor above 2 close-on-exec, so the program inherits none of the caller's.
bool closeOnExecAbove2(int a_maxFd)
{
    if (syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return true;
    for (int fd = 3; fd < a_maxFd; ++fd) {
        int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
            return false;
    }
    return true;
}

} // namespace

int RunQX_LaunchApp(CString a_commandLine, const q7::system::LaunchingUser& a_user)
{
    CString program;
    CString parameters;
    SplitCommandLine(a_commandLine, program, parameters);
    if (program.IsEmpty()) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "bad param", a_commandLine);
        return 0;
    }

    CArray<CString, CString> list;
    list.Add(program);
    if (!parameters.IsEmpty() && ParseParams(parameters, list) < 0) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "bad param", a_commandLine);
        return 0;
    }

    ExecVector argv;
    for (int i = 0; i < list.GetSize(); ++i)
        argv.add(list.GetAt(i).toStdString());
    for (size_t i = 0; i <= argv.size(); ++i)
        ULOG_FN(LOGLEVEL_EXTENDED, kLaunchFn, "%1, %2, %3", "param:", static_cast<unsigned long>(i),
                i < argv.size() ? argv.at(i).c_str() : "");

    struct stat st {};
    if (stat(argv.at(0).c_str(), &st) != 0 || !isExecutable(&st)) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "App not found:", argv.at(0));
        return 0;
    }

    ULOG_FN(LOGLEVEL_EXTENDED, kLaunchFn, "%1, %2, %3", "Process id, Parent process id", static_cast<int>(getpid()),
            static_cast<int>(getppid()));

    // The program runs as the user recorded at the caller's start, never as root.
    const q7::system::LaunchingUser& account = a_user;
    ULOG_FN(LOGLEVEL_EXTENDED, kLaunchFn, "%1, %2, %3", "Launching application with uid, gid",
            static_cast<unsigned long>(account.uid), static_cast<unsigned long>(account.gid));
    if (account.uid == 0 || account.gid == 0) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "refusing to launch as root, uid",
                static_cast<unsigned long>(account.uid));
        return 0;
    }
    if (!account.hasAccount) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "no account for uid", static_cast<unsigned long>(account.uid));
        return 0;
    }

    ExecVector envp;
    envp.add("HOME=" + account.home);
    envp.add("USER=" + account.name);
    envp.add("LOGNAME=" + account.name);
    envp.add("SHELL=" + account.shell);
    envp.add(std::string("PATH=") + kChildPath);

    struct rlimit limit {};
    const int maxFd =
        (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 65536)
            ? static_cast<int>(limit.rlim_cur)
            : 65536;

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "pipe failed", strerror(errno));
        return 0;
    }
    char* const* childArgv = argv.pointers();
    char* const* childEnvp = envp.pointers();
    const char* path = argv.at(0).c_str();

    const pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        const int fd = report[1];
        // The daemon's blocked and ignored signals would pass through exec to the program.
        struct sigaction standard {};
        standard.sa_handler = SIG_DFL;
        sigemptyset(&standard.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP)
                sigaction(sig, &standard, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            if (null > STDERR_FILENO)
                close(null);
        } else {
            close(STDOUT_FILENO);
            close(STDERR_FILENO);
        }
        if (setgroups(account.groups.size(), account.groups.data()) != 0)
            childFail(fd, StepGroups);
        if (setresgid(account.gid, account.gid, account.gid) != 0)
            childFail(fd, StepGid);
        if (setresuid(account.uid, account.uid, account.uid) != 0)
            childFail(fd, StepUid);
        if (getuid() != account.uid || geteuid() != account.uid || getgid() != account.gid ||
            getegid() != account.gid || setuid(0) == 0)
            childFail(fd, StepVerify);
        if (!closeOnExecAbove2(maxFd))
            childFail(fd, StepDescriptors);
        execve(path, childArgv, childEnvp);
        childFail(fd, StepExec);
    }
    close(report[1]);
    if (pid < 0) {
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2", "fork failed", strerror(errno));
        close(report[0]);
        return -1;
    }

    // End of file means the exec happened; a record means the child gave up before it.
    ChildFailure failure{};
    ssize_t got;
    do {
        got = read(report[0], &failure, sizeof failure);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof failure)) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ULOG_FN(LOGLEVEL_ERROR, kLaunchFn, "%1, %2, %3", "Launch failed", stepName(failure.step),
                strerror(failure.error));
        return 0;
    }
    return pid;
}

CString checkAppStatus()
{
    int status = 0;
    const pid_t pid = waitpid(-1, &status, WNOHANG);
    if (pid > 0 && !WIFSTOPPED(status))
        return pidToChar(pid);
    return CString();
}

int system_nowait(const char* a_command)
{
    if (!a_command)
        return -1;
    char shell[] = "/bin/sh";
    char name[] = "sh";
    char flag[] = "-c";
    std::string command(a_command);
    char* const argv[] = {name, flag, command.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        execv(shell, argv);
        _exit(0);
    }
    return pid < 0 ? -1 : pid;
}
