// Events, mutexes, critical sections and threads. Time-outs are checked with a lower bound and
// a generous upper bound; threads are synchronised with events, never with sleeps.
#include <base/UCriticalSection.h>
#include <base/UErrorLog.h>
#include <base/UEvent.h>
#include <base/UThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <sys/select.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long long msSince(Clock::time_point a_t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - a_t).count();
}

// A process log that keeps its lines, to see what a thread reported.
class CapturingLog : public IUErrorLog {
public:
    int setParam(const char*, const char*) override { return 0; }
    int Open(const char*, const char*) override { return 0; }
    int Close() override { return 0; }
    void SetLogLevel(int) override {}
    int GetLogLevel() override { return 63; }
    int WriteLogItem(const char* a_psz) override
    {
        std::lock_guard<std::mutex> l(m);
        lines.emplace_back(a_psz);
        return 0;
    }
    bool contains(const std::string& a_s)
    {
        std::lock_guard<std::mutex> l(m);
        for (auto& line : lines)
            if (line.find(a_s) != std::string::npos)
                return true;
        return false;
    }
    std::mutex m;
    std::vector<std::string> lines;
};

struct LogScope {
    CapturingLog log;
    IUErrorLog* previous;
    LogScope() : previous(errorLog) { errorLog = &log; }
    ~LogScope() { errorLog = previous; }
};

} // namespace

TEST(UEventTest, ResetModes)
{
    UEvent manual(true, false);
    EXPECT_EQ(258, manual.wait(0));
    manual.set();
    EXPECT_EQ(0, manual.wait(0));
    EXPECT_EQ(0, manual.wait(0)) << "a manual-reset event stays signalled";
    manual.reset();
    EXPECT_EQ(258, manual.wait(0));

    UEvent automatic(false, true);
    EXPECT_EQ(0, automatic.wait(0));
    EXPECT_EQ(258, automatic.wait(0)) << "one wait consumes an automatic event";
}

TEST(UEventTest, TimeoutHonoursItsLength)
{
    UEvent e(false, false);
    auto t0 = Clock::now();
    EXPECT_EQ(258, e.wait(150));
    long long ms = msSince(t0);
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 5000);
}

TEST(UEventTest, SetReleasesAnUnlimitedWaiter)
{
    UEvent e(false, false);
    std::atomic<int> result{-99};
    std::thread waiter([&] { result = e.wait(INFINITE); });
    e.set();
    waiter.join();
    EXPECT_EQ(0, result.load());
}

TEST(UEventTest, AutomaticSetReleasesExactlyOneOfTwoWaiters)
{
    UEvent e(false, false);
    std::atomic<int> signalled{0}, timedOut{0};
    auto waitOnce = [&] {
        int rc = e.wait(400);
        (rc == 0 ? signalled : timedOut)++;
    };
    std::thread a(waitOnce), b(waitOnce);
    e.set();
    a.join();
    b.join();
    EXPECT_EQ(1, signalled.load());
    EXPECT_EQ(1, timedOut.load());
}

TEST(UEventTest, ManualSetReleasesEveryWaiter)
{
    UEvent e(true, false);
    std::atomic<int> signalled{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            if (e.wait(5000) == 0)
                ++signalled;
        });
    e.set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(4, signalled.load());
}

TEST(UMutexTest, RecursiveAndReleaseCounts)
{
    UMutex m(false);
    EXPECT_EQ(0, m.Acquire(0));
    EXPECT_EQ(0, m.Acquire(INFINITE));
    EXPECT_TRUE(m.Release());
    EXPECT_TRUE(m.Release());
    EXPECT_FALSE(m.Release()) << "not held any more";
}

TEST(UMutexTest, TimesOutWhileAnotherThreadHoldsIt)
{
    UMutex m(false);
    UEvent held(true, false), done(true, false);
    std::thread owner([&] {
        m.Acquire(INFINITE);
        held.set();
        done.wait(INFINITE);
        m.Release();
    });
    held.wait(INFINITE);
    EXPECT_EQ(258, m.Acquire(0));
    auto t0 = Clock::now();
    EXPECT_EQ(258, m.Acquire(120));
    long long ms = msSince(t0);
    EXPECT_GE(ms, 100); // the realtime clock of timedlock: allow a little skew
    EXPECT_LT(ms, 5000);
    EXPECT_FALSE(m.Release()) << "a thread that does not hold it cannot release it";
    done.set();
    owner.join();
    EXPECT_EQ(0, m.Acquire(1000));
    EXPECT_TRUE(m.Release());
}

TEST(UMutexTest, InitiallyOwnedByItsCreator)
{
    UMutex m(true);
    std::atomic<int> other{-99};
    std::thread t([&] { other = m.Acquire(0); });
    t.join();
    EXPECT_EQ(258, other.load());
    EXPECT_TRUE(m.Release());
}

TEST(UMutexTest, AbandonedWhenTheOwnerEndsHoldingIt)
{
    UMutex m(false);
    std::thread owner([&] { EXPECT_EQ(0, m.Acquire(INFINITE)); }); // ends without Release
    owner.join();
    EXPECT_EQ(128, m.Acquire(1000));
    EXPECT_EQ(0, m.Acquire(0)) << "held by the caller after the abandonment, recursively";
    EXPECT_TRUE(m.Release());
    EXPECT_TRUE(m.Release());
    std::atomic<int> next{-99};
    std::thread t([&] {
        next = m.Acquire(0);
        m.Release();
    });
    t.join();
    EXPECT_EQ(0, next.load()) << "usable as a normal mutex afterwards";
}

TEST(UCriticalSectionTest, ExcludesAndRecurses)
{
    UCriticalSection cs;
    long counter = 0; // guarded by cs only: a missing exclusion shows under tsan and in the sum
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            UAutoSync outer(cs);
            UAutoSync inner(&cs);
            ++counter;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back(work);
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(80000, counter);
}

namespace {

struct ThreadArgs {
    UEvent go{true, false};
    std::atomic<pid_t> tid{0};
    unsigned result = 0;
};

unsigned waitingProc(void* a_p)
{
    auto* a = static_cast<ThreadArgs*>(a_p);
    a->tid = static_cast<pid_t>(gettid());
    a->go.wait(INFINITE);
    return a->result;
}

std::atomic<bool> g_unwound{false};

unsigned selectForeverProc(void* a_p)
{
    struct Unwound {
        ~Unwound() { g_unwound = true; }
    } mark;
    int fd = *static_cast<int*>(a_p);
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    select(fd + 1, &set, nullptr, nullptr, nullptr); // nothing ever arrives
    return 7;
}

unsigned throwingProc(void*)
{
    throw std::runtime_error("boom in thread");
}

} // namespace

TEST(UThreadTest, RunsProcedureAndReportsItsEnd)
{
    ThreadArgs args;
    args.result = 42;
    UThread t;
    EXPECT_TRUE(t.isStopped(0)) << "a thread that never ran counts as stopped";
    ASSERT_TRUE(t.run(&waitingProc, &args));
    EXPECT_TRUE(t.isAlive());
    EXPECT_FALSE(t.isStopped(50));
    EXPECT_FALSE(t.run(&waitingProc, &args)) << "previous thread still alive";
    args.go.set();
    EXPECT_TRUE(t.isStopped(5000));
    EXPECT_FALSE(t.isAlive());
    EXPECT_EQ(42u, t.GetExitCode());
    EXPECT_EQ(args.tid.load(), t.GetThreadId());
    EXPECT_NE(static_cast<pid_t>(gettid()), t.GetThreadId());

    // The object runs a new thread once the last one has ended.
    ThreadArgs again;
    again.result = 5;
    again.go.set();
    ASSERT_TRUE(t.run(&waitingProc, &again));
    EXPECT_TRUE(t.isStopped(5000));
    EXPECT_EQ(5u, t.GetExitCode());
}

TEST(UThreadTest, TerminateEndsAThreadBlockedInSelect)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    g_unwound = false;
    UThread t;
    ASSERT_TRUE(t.run(&selectForeverProc, &fds[0]));
    EXPECT_FALSE(t.isStopped(50));
    auto t0 = Clock::now();
    EXPECT_TRUE(t.terminate(5000));
    EXPECT_LT(msSince(t0), 5000);
    EXPECT_FALSE(t.isAlive());
    EXPECT_TRUE(g_unwound.load()) << "cancellation unwinds the thread's stack";
    EXPECT_EQ(0xFFFFFFFFu, t.GetExitCode());
    close(fds[0]);
    close(fds[1]);
}

TEST(UThreadTest, EscapingExceptionIsCaughtAndLogged)
{
    LogScope scope;
    UThread t;
    ASSERT_TRUE(t.run(&throwingProc, nullptr));
    EXPECT_TRUE(t.isStopped(5000));
    EXPECT_EQ(0xFFFFFFFFu, t.GetExitCode());
    EXPECT_TRUE(scope.log.contains("EXCEPTION caught"));
    EXPECT_TRUE(scope.log.contains("boom in thread"));
}

TEST(UThreadTest, DestroyingARunningThreadEndsIt)
{
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    g_unwound = false;
    {
        UThread t;
        ASSERT_TRUE(t.run(&selectForeverProc, &fds[0]));
    }
    EXPECT_TRUE(g_unwound.load());
    close(fds[0]);
    close(fds[1]);
}
