// Starting a program for the user from a root process. Needs root: the test makes its user in
// a private mount namespace (copies of /etc/passwd and /etc/group bound over the originals),
// so the machine's account files are never changed.
#include <platform/auxiliary.h>

#include "aux_test_util.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#ifndef AUX_LAUNCH_PROBE
#error "AUX_LAUNCH_PROBE: path of the probe program"
#endif

namespace {

constexpr uid_t kUser = 61234;
constexpr gid_t kGroup = 61234;
constexpr gid_t kExtraGroup = 61235;
constexpr uid_t kNoAccount = 61299;

class LaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root (a mount namespace and a test user)";
        ASSERT_EQ(unshare(CLONE_NEWNS), 0) << strerror(errno);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << strerror(errno);

        ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
        bindWithLines("/etc/passwd", "passwd",
                      "vpnlaunch:x:" + std::to_string(kUser) + ":" + std::to_string(kGroup) +
                          ":Launch test:/home/vpnlaunch:/bin/sh\n");
        bindWithLines("/etc/group", "group",
                      "vpnlaunch:x:" + std::to_string(kGroup) + ":\n" + "vpnextra:x:" + std::to_string(kExtraGroup) +
                          ":vpnlaunch\n");

        // The program lies in a folder with a blank in its name, which the command line quotes.
        m_programDir = m_dir.file("app dir");
        ASSERT_EQ(mkdir(m_programDir.c_str(), 0755), 0);
        m_program = m_programDir + "/probe";
        std::filesystem::copy_file(AUX_LAUNCH_PROBE, m_program);
        ASSERT_EQ(chmod(m_program.c_str(), 0755), 0);
        m_outDir = m_dir.file("out");
        ASSERT_EQ(mkdir(m_outDir.c_str(), 0700), 0);
        ASSERT_EQ(chown(m_outDir.c_str(), kUser, kGroup), 0);
        m_report = m_outDir + "/report";
    }

    void TearDown() override
    {
        // Later tests of the same process bind their own copies over the originals.
        umount2("/etc/passwd", MNT_DETACH);
        umount2("/etc/group", MNT_DETACH);
    }

    void bindWithLines(const char* a_target, const char* a_name, const std::string& a_lines)
    {
        const std::string copy = m_dir.file(a_name);
        writeFile(copy, readFile(a_target) + a_lines);
        chmod(copy.c_str(), 0644);
        ASSERT_EQ(mount(copy.c_str(), a_target, nullptr, MS_BIND, nullptr), 0) << strerror(errno);
    }

    std::string commandLine() const { return "\"" + m_program + "\" " + m_report + " 'two words' plain"; }

    // The report of the probe, once it has ended (the launched child is reaped here).
    std::multimap<std::string, std::string> waitForReport(int a_pid)
    {
        int status = 0;
        EXPECT_EQ(waitpid(a_pid, &status, 0), a_pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
        std::multimap<std::string, std::string> report;
        std::istringstream in(readFile(m_report));
        std::string line;
        while (std::getline(in, line)) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                report.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
        return report;
    }

    ScratchDir m_dir;
    std::string m_programDir;
    std::string m_program;
    std::string m_outDir;
    std::string m_report;
};

std::string one(const std::multimap<std::string, std::string>& a_report, const std::string& a_key)
{
    auto it = a_report.find(a_key);
    return it == a_report.end() ? "<none>" : it->second;
}

TEST_F(LaunchTest, RunsAsTheUserWithItsGroupsAndNoDescriptorsAbove2)
{
    const q7::system::LaunchingUser user = q7::system::LookUpUser(kUser, kGroup);
    // Descriptors the caller holds without close-on-exec must not reach the program.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_GT(leaked, 2);
    setenv("VPN_LAUNCH_DAEMON_ONLY", "secret", 1);
    // A daemon blocks and ignores signals of its own; the program starts with neither.
    sigset_t blocked, saved;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved), 0);
    struct sigaction ignore {
    }, savedPipe{}, savedHup{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &savedPipe);
    sigaction(SIGHUP, &ignore, &savedHup);

    CaptureLog log;
    const int pid = RunQX_LaunchApp(commandLine().c_str(), user);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);
    sigaction(SIGHUP, &savedHup, nullptr);
    unsetenv("VPN_LAUNCH_DAEMON_ONLY");
    close(leaked);
    ASSERT_GT(pid, 0);
    const auto report = waitForReport(pid);

    const std::string uid = std::to_string(kUser);
    const std::string gid = std::to_string(kGroup);
    EXPECT_EQ(one(report, "uid"), uid + "," + uid);
    EXPECT_EQ(one(report, "gid"), gid + "," + gid);
    EXPECT_EQ(one(report, "groups"), gid + "," + std::to_string(kExtraGroup));
    EXPECT_EQ(one(report, "fds"), "0,1,2");
    EXPECT_EQ(one(report, "blocked"), "");
    EXPECT_EQ(one(report, "ignored"), "");

    std::vector<std::string> args;
    for (auto [it, end] = report.equal_range("arg"); it != end; ++it)
        args.push_back(it->second);
    EXPECT_EQ(args, (std::vector<std::string>{"two words", "plain"}));

    std::vector<std::string> env;
    for (auto [it, end] = report.equal_range("env"); it != end; ++it)
        env.push_back(it->second);
    std::sort(env.begin(), env.end());
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/vpnlaunch", "LOGNAME=vpnlaunch",
                                             "PATH=/usr/local/bin:/usr/bin:/bin", "SHELL=/bin/sh", "USER=vpnlaunch"}));
    EXPECT_TRUE(log.contains("Launching application with uid, gid, " + uid + ", " + gid));
    EXPECT_TRUE(log.contains("param:, 1, " + m_report));
}

TEST_F(LaunchTest, RootOrUnknownUsersStartNothing)
{
    struct Case {
        const char* name;
        q7::system::LaunchingUser user;
    } cases[] = {
        {"root user", q7::system::LookUpUser(0, 0)},
        {"uid without an account", q7::system::LookUpUser(kNoAccount, kNoAccount)},
        {"root group", q7::system::LookUpUser(kUser, 0)},
        {"root user with a group", q7::system::LookUpUser(0, kGroup)},
    };
    for (const Case& c : cases) {
        CaptureLog log;
        EXPECT_EQ(RunQX_LaunchApp(commandLine().c_str(), c.user), 0) << c.name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(std::filesystem::exists(m_report)) << c.name;
        EXPECT_STREQ(checkAppStatus(), "") << c.name << ": nothing was forked";
    }
}

TEST_F(LaunchTest, IdsThatCannotBeAppliedStartNothing)
{
    const q7::system::LaunchingUser user = q7::system::LookUpUser(kUser, kGroup);
    // A caller that is not root cannot take another user's groups: the child gives up before exec.
    const pid_t caller = fork();
    if (caller == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(kNoAccount) != 0 || setuid(kNoAccount) != 0)
            _exit(10);
        CaptureLog log;
        const int result = RunQX_LaunchApp(commandLine().c_str(), user);
        _exit(result == 0 && log.contains("Launch failed, setgroups failed") ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(caller, &status, 0), caller);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_FALSE(std::filesystem::exists(m_report));
}

} // namespace
