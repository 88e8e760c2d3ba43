// A private network namespace for one test process, and iproute2 as the judge of what the kernel
// holds. Each ctest entry is its own process, so unsharing the namespace affects only that test.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <net/if.h>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace netns {

// Runs a program (no shell) and returns its standard output; *a_status gets the exit status.
inline std::string run(const std::vector<std::string>& a_argv, int* a_status = nullptr)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (const auto& a : a_argv)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (a_status)
        *a_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Runs and expects success.
inline std::string must(const std::vector<std::string>& a_argv)
{
    int status = -1;
    std::string out = run(a_argv, &status);
    std::string cmd;
    for (const auto& a : a_argv)
        cmd += a + " ";
    EXPECT_EQ(status, 0) << cmd;
    return out;
}

// Enters a new network namespace, or says why not. Builds two "physical" networks (veth pairs
// v0/v1 with 192.0.2.1/24, w0/w1 with 198.51.100.1/24 and 2001:db8:1::1/64) and a default route
// via 192.0.2.254.
inline bool enter(std::string* a_why)
{
    if (geteuid() != 0) {
        *a_why = "needs root for a private network namespace";
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        *a_why = std::string("unshare(CLONE_NEWNET) failed: ") + std::strerror(errno);
        return false;
    }
    if (run({"ip", "-V"}).empty()) {
        *a_why = "iproute2 is missing";
        return false;
    }
    must({"ip", "link", "set", "lo", "up"});
    must({"ip", "link", "add", "v0", "type", "veth", "peer", "name", "v1"});
    must({"ip", "link", "add", "w0", "type", "veth", "peer", "name", "w1"});
    // No duplicate-address wait: IPv6 addresses are usable at once.
    for (const char* dev : {"v0", "w0"})
        must({"sysctl", "-qw", std::string("net.ipv6.conf.") + dev + ".accept_dad=0"});
    must({"ip", "addr", "add", "192.0.2.1/24", "brd", "+", "dev", "v0"});
    must({"ip", "addr", "add", "198.51.100.1/24", "brd", "+", "dev", "w0"});
    must({"ip", "-6", "addr", "add", "2001:db8:1::1/64", "dev", "w0", "nodad"});
    for (const char* dev : {"v0", "v1", "w0", "w1"})
        must({"ip", "link", "set", dev, "up"});
    must({"ip", "route", "add", "default", "via", "192.0.2.254", "dev", "v0"});
    return true;
}

inline unsigned ifindex(const char* a_name)
{
    return if_nametoindex(a_name); // the current namespace's (sysfs would show the machine's)
}

} // namespace netns

#define NETNS_ENTER_OR_SKIP()     \
    do {                          \
        std::string why_;         \
        if (!netns::enter(&why_)) \
            GTEST_SKIP() << why_; \
    } while (0)
