// Connect time-out and cancellation against a peer that never answers. The peer lives in a
// network namespace this test makes for one thread: a veth pair whose far end drops every frame
// (a static neighbour entry with a foreign hardware address), so a SYN to 192.0.2.1 goes
// nowhere. Needs root; nothing on this machine's own interfaces changes.
#include <base/UEvent.h>
#include <base/USocket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/mount.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point a_t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a_t).count();
}

// Runs ip with the arguments (no shell); → its exit status, -1 when it could not run.
int ip(std::initializer_list<const char*> a_args)
{
    std::vector<char*> argv{const_cast<char*>("ip")};
    for (const char* a : a_args)
        argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    pid_t pid;
    const char* path = access("/usr/sbin/ip", X_OK) == 0 ? "/usr/sbin/ip" : "/sbin/ip";
    if (posix_spawn(&pid, path, nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Moves the calling thread into a new network namespace with the silent peer 192.0.2.1.
bool enterSilentNamespace()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    return ip({"link", "set", "lo", "up"}) == 0 &&
           ip({"link", "add", "veth0", "type", "veth", "peer", "name", "veth1"}) == 0 &&
           ip({"addr", "add", "192.0.2.2/24", "dev", "veth0"}) == 0 && ip({"link", "set", "veth0", "up"}) == 0 &&
           ip({"link", "set", "veth1", "up"}) == 0 &&
           ip({"neigh", "add", "192.0.2.1", "lladdr", "02:00:00:00:00:01", "dev", "veth0", "nud", "permanent"}) == 0;
}

// As enterSilentNamespace, and in a mount namespace of the thread's own its resolver is the
// silent peer: a host-name lookup waits for its retries (2 of 5 s here) and then fails.
bool enterDeadResolverNamespace()
{
    if (!enterSilentNamespace() || unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    char path[] = "/tmp/dead-resolver-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return false;
    const char text[] = "nameserver 192.0.2.1\noptions timeout:5 attempts:2\n";
    bool ok = write(fd, text, sizeof(text) - 1) == static_cast<ssize_t>(sizeof(text) - 1);
    close(fd);
    ok = ok && mount(path, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(path);
    return ok;
}

#define REQUIRE_ROOT()                                                    \
    do {                                                                  \
        if (geteuid() != 0)                                               \
            GTEST_SKIP() << "needs root for a private network namespace"; \
    } while (0)

} // namespace

TEST(USocketNetnsTest, ConnectTimesOut)
{
    REQUIRE_ROOT();
    std::atomic<int> rc{99}, err{0};
    std::atomic<long long> ms{0};
    std::atomic<bool> ready{false};
    std::thread t([&] {
        if (!enterSilentNamespace())
            return;
        ready = true;
        USocketEx s;
        s.setHost("192.0.2.1");
        s.setPort(80);
        auto t0 = Clock::now();
        rc = s.connect(1);
        ms = msSince(t0);
        err = s.getErrorCode();
    });
    t.join();
    if (!ready)
        GTEST_SKIP() << "network namespace or veth pair not available";
    EXPECT_EQ(-1, rc.load());
    EXPECT_EQ(ETIMEDOUT, err.load());
    EXPECT_GE(ms.load(), 1000);
    EXPECT_LT(ms.load(), 4000);
}

TEST(USocketNetnsTest, CloseFromAnotherThreadCancelsConnect)
{
    REQUIRE_ROOT();
    USocketEx s;
    s.setHost("192.0.2.1");
    s.setPort(80);
    std::atomic<int> rc{99};
    std::atomic<long long> ms{0};
    std::atomic<bool> ready{false};
    UEvent started(true, false), finished(true, false);
    std::thread t([&] {
        if (enterSilentNamespace()) {
            ready = true;
            started.set();
            auto t0 = Clock::now();
            rc = s.connect(30);
            ms = msSince(t0);
        } else {
            started.set();
        }
        finished.set();
    });
    started.wait(INFINITE);
    // connect() clears the flag as it starts: close until it has seen one.
    auto t0 = Clock::now();
    while (ready && finished.wait(20) != 0 && msSince(t0) < 10000)
        s.close();
    t.join();
    if (!ready)
        GTEST_SKIP() << "network namespace or veth pair not available";
    EXPECT_EQ(-1, rc.load());
    EXPECT_EQ(ECANCELED, s.getErrorCode());
    EXPECT_LT(ms.load(), 10000) << "ended by the cancel, long before its 30 s";
    EXPECT_EQ(-1, s.getSocket());
}

// The time-out and a cancel bound the host-name lookup too: with a dead resolver, the lookup
// alone would take 10 s.
TEST(USocketNetnsTest, TimeOutAndCancelBoundTheHostNameLookup)
{
    REQUIRE_ROOT();
    struct {
        const char* what;
        int seconds;
        bool cancel;
        int err;
    } cases[] = {
        {"time-out", 1, false, ETIMEDOUT},
        {"cancel", 30, true, ECANCELED},
    };
    for (const auto& c : cases) {
        USocketEx s;
        s.setHost("gateway.dead-resolver.test");
        s.setPort(443);
        std::atomic<int> rc{99};
        std::atomic<long long> ms{0};
        std::atomic<bool> ready{false};
        UEvent started(true, false), finished(true, false);
        std::thread t([&] {
            if (enterDeadResolverNamespace()) {
                ready = true;
                started.set();
                auto t0 = Clock::now();
                rc = s.connect(c.seconds);
                ms = msSince(t0);
            } else {
                started.set();
            }
            finished.set();
        });
        started.wait(INFINITE);
        auto t0 = Clock::now();
        if (c.cancel) {
            // connect() clears the flag as it starts: cancel until it has seen one.
            finished.wait(300);
            while (ready && finished.wait(20) != 0 && msSince(t0) < 15000)
                s.cancel();
        }
        t.join();
        if (!ready)
            GTEST_SKIP() << "network or mount namespace not available";
        EXPECT_EQ(-1, rc.load()) << c.what;
        EXPECT_EQ(c.err, s.getErrorCode()) << c.what;
        EXPECT_LT(ms.load(), 3000) << c.what << ": the lookup was not bounded";
        if (!c.cancel) {
            EXPECT_GE(ms.load(), 1000) << c.what;
        }
    }
}
