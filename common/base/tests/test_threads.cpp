// Events, mutexes, critical sections and threads. Time-outs are checked with a lower bound and
// a generous upper bound; threads are synchronised with events, never with sleeps.
#include <base/UCriticalSection.h>
#include <base/UErrorLog.h>
#include <base/UEvent.h>
#include <base/UThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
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

// Blocks in select on a pipe until it becomes readable; its wake-up writes to the pipe.
struct PipeWait {
    int fds[2] = {-1, -1};
    bool wakeable = true;
    std::atomic<bool> cleanedUp{false};
    PipeWait() { EXPECT_EQ(0, pipe(fds)); }
    ~PipeWait()
    {
        close(fds[0]);
        close(fds[1]);
    }
    void block()
    {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fds[0], &set);
        select(fds[0] + 1, &set, nullptr, nullptr, nullptr);
    }
    void release() { EXPECT_EQ(1, write(fds[1], "x", 1)); }
};

unsigned selectUntilWokenProc(void* a_p)
{
    auto* w = static_cast<PipeWait*>(a_p);
    UThread* self = UThread::current();
    if (self == nullptr)
        return 100;
    std::unique_ptr<UThread::Wake> wake;
    if (w->wakeable)
        wake = std::make_unique<UThread::Wake>(*self, [w] { w->release(); });
    w->block();
    return self->isStopRequested() ? 7 : 8;
}

// The blocking call sits in a destructor, where a thread cancel ends the whole process.
unsigned blockedInDestructorProc(void* a_p)
{
    auto* w = static_cast<PipeWait*>(a_p);
    UThread::Wake wake(*UThread::current(), [w] { w->release(); });
    struct Closer {
        PipeWait* w;
        ~Closer()
        {
            w->block(); // say, a close that waits for its peer
            w->cleanedUp = true;
        }
    };
    {
        Closer c{w};
    }
    return 9;
}

unsigned sleeperProc(void* a_p)
{
    auto* woken = static_cast<std::atomic<int>*>(a_p);
    UThread* self = UThread::current();
    while (!self->waitForStop(60000)) {
    }
    // An action made after the request runs at once.
    UEvent set{true, false};
    UThread::Wake late(*self, [&set] { set.set(); });
    *woken = set.isSet() ? 1 : 2;
    return 3;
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

// terminate wakes the procedure through what it registered and lets it return by itself: its
// result stays, and its destructors run as usual, even one that is blocked when the stop comes.
TEST(UThreadTest, TerminateWakesTheProcedureInsteadOfCancellingIt)
{
    struct {
        const char* what;
        UTHREAD_PROC proc;
        unsigned exitCode;
    } cases[] = {
        {"blocked in select", &selectUntilWokenProc, 7},
        {"blocked in a destructor", &blockedInDestructorProc, 9},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 10; ++run) {
            PipeWait w;
            UThread t;
            ASSERT_TRUE(t.run(c.proc, &w));
            EXPECT_FALSE(t.isStopped(run == 0 ? 50 : 0)) << c.what;
            auto t0 = Clock::now();
            EXPECT_TRUE(t.terminate(5000)) << c.what;
            EXPECT_LT(msSince(t0), 5000);
            EXPECT_FALSE(t.isAlive());
            EXPECT_EQ(c.exitCode, t.GetExitCode()) << c.what;
            if (c.proc == &blockedInDestructorProc) {
                EXPECT_TRUE(w.cleanedUp.load());
            }
        }
    }

    std::atomic<int> woken{0};
    UThread sleeper;
    ASSERT_TRUE(sleeper.run(&sleeperProc, &woken));
    EXPECT_TRUE(sleeper.terminate(5000)) << "waitForStop is a sleep the stop ends";
    EXPECT_EQ(3u, sleeper.GetExitCode());
    EXPECT_EQ(1, woken.load()) << "a wake-up made after the request runs at once";
    EXPECT_EQ(nullptr, UThread::current()) << "not a UThread";
}

// A procedure that registered no way to wake it is never cancelled: terminate reports that it
// has not ended, and the thread goes on to return by itself.
TEST(UThreadTest, TerminateNeverCancels)
{
    PipeWait w;
    w.wakeable = false;
    UThread t;
    ASSERT_TRUE(t.run(&selectUntilWokenProc, &w));
    EXPECT_FALSE(t.terminate(100));
    EXPECT_TRUE(t.isAlive()) << "still blocked, not cancelled";
    w.release();
    EXPECT_TRUE(t.isStopped(5000));
    EXPECT_EQ(7u, t.GetExitCode()) << "returned by itself, the stop request seen";
    // The next run starts without a stop request.
    PipeWait w2;
    w2.wakeable = false;
    ASSERT_TRUE(t.run(&selectUntilWokenProc, &w2));
    w2.release();
    EXPECT_TRUE(t.isStopped(5000));
    EXPECT_EQ(8u, t.GetExitCode());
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
    PipeWait w;
    {
        UThread t;
        ASSERT_TRUE(t.run(&blockedInDestructorProc, &w));
    }
    EXPECT_TRUE(w.cleanedUp.load());
}
