// Thread-forwarding bases and the notification queues: owner-thread delivery, order, wake-ups,
// modal loops, the unhandled-notification line.
#include <desktop/MacLogParser.h>
#include <desktop/MultiThread.h>

#include <foundation/UNotificationCenter.h>

#include <URecordingLog.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include "qt_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>
#include <vector>

namespace {

using foundation::UNotificationCenter;
using foundation::UNotificationQueue;
using foundation::UNotificationRef;

QCoreApplication& app()
{
    return TestApplication("desktop_multithread_test");
}

const QString kName = QStringLiteral("TEST_NOTIFICATION");

class Recorder : public MultiThread_Object {
public:
    std::vector<int> seen; // owner thread only
    std::vector<bool> onOwner;
    std::atomic<int> wakeUps{0};
    std::function<void(int)> onHandle;

    Recorder() { UNotificationCenter::defaultCenter().addObserver(this, kName); }
    ~Recorder() override { stopObserving(); }

    void processNotification(const UNotificationRef& a_n) override
    {
        if (forwardNotification(a_n))
            return;
        int i = a_n->userInfo.value("i").toInt();
        seen.push_back(i);
        onOwner.push_back(QThread::currentThread() == notificationThread());
        if (onHandle)
            onHandle(i);
    }
    void handleMachMessage() override
    {
        ++wakeUps;
        MultiThread_Object::handleMachMessage();
    }
};

void post(int a_i)
{
    UNotificationCenter::defaultCenter().postNotificationName(kName, nullptr, {{"i", a_i}});
}

// Runs the owner's event loop until the condition holds (or 5 s pass).
template <class F>
bool spinUntil(F a_done)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!a_done() && std::chrono::steady_clock::now() < end)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return a_done();
}

TEST(MultiThread, OwnerPostIsSynchronous)
{
    app();
    Recorder r;
    post(7);
    ASSERT_EQ(r.seen, std::vector<int>{7});
    EXPECT_TRUE(r.onOwner[0]);
    QCoreApplication::processEvents();
    EXPECT_EQ(r.wakeUps, 0);
}

TEST(MultiThread, WorkerBurstArrivesInOrderOnTheOwner)
{
    app();
    Recorder r;
    std::thread worker([] {
        for (int i = 0; i < 10; ++i)
            post(i);
    });
    worker.join();
    EXPECT_TRUE(r.seen.empty()); // nothing before the owner's loop runs
    ASSERT_TRUE(spinUntil([&] { return r.seen.size() == 10; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(r.seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    for (bool b : r.onOwner)
        EXPECT_TRUE(b);
    EXPECT_GE(r.wakeUps, 1);
    EXPECT_LE(r.wakeUps, 10);
}

TEST(MultiThread, AppendDuringDrainGoesInTheSameDrain)
{
    app();
    Recorder r;
    std::atomic<bool> appended{false};
    r.onHandle = [&](int i) {
        if (i == 1) {
            std::thread([] { post(2); }).join();
            appended = true;
        }
    };
    std::thread([] { post(1); }).join();
    ASSERT_TRUE(spinUntil([&] { return r.seen.size() == 2; }));
    EXPECT_EQ(r.seen, (std::vector<int>{1, 2}));
    // The first wake-up delivered both; the second found the queue empty.
    QCoreApplication::processEvents();
    EXPECT_EQ(r.wakeUps, 2);
}

TEST(MultiThread, DeliveredInsideAModalLoop)
{
    app();
    Recorder r;
    bool seenInside = false;
    QEventLoop modal;
    r.onHandle = [&](int) {
        seenInside = true;
        modal.quit();
    };
    QTimer::singleShot(0, [] { std::thread([] { post(5); }).join(); });
    QTimer::singleShot(5000, &modal, &QEventLoop::quit);
    modal.exec();
    EXPECT_TRUE(seenInside);
}

TEST(MultiThread, QueuedUntilDestroyedWithoutTheOwnersLoop)
{
    app();
    auto r = std::make_unique<Recorder>();
    std::thread([] { post(1); }).join();
    EXPECT_TRUE(r->seen.empty());
    EXPECT_EQ(r->wakeUps, 0);
    // Released undelivered; the pending wake-up goes with the object (the sanitizers would
    // catch a delivery to it).
    r.reset();
    QCoreApplication::processEvents();
}

TEST(MultiThread, SecondSetupChangesNothing)
{
    app();
    Recorder r;
    const QObject* port = r.notificationPort();
    QThread* owner = r.notificationThread();
    std::thread([&] { r.setupThreadingSupport(); }).join();
    EXPECT_EQ(r.notificationPort(), port);
    EXPECT_EQ(r.notificationThread(), owner);
}

TEST(MultiThread, UnhandledNotificationLogsTheRootLine)
{
    app();
    URecordingLog log;
    struct Plain : MultiThread_WindowController {
        Plain() { UNotificationCenter::defaultCenter().addObserver(this, kName); }
        ~Plain() override { stopObserving(); }
    } plain;
    post(1);
    std::thread([] { post(2); }).join();
    spinUntil([&] { return log.count("processNotification") == 2; });
    EXPECT_EQ(
        log.count("1, ", "[MultiThread_WindowController]", "processNotification, ROOT class massage processing!!!"), 2);
}

TEST(NotificationQueue, WhenIdleAndNowStyles)
{
    app();
    Recorder r;
    auto& queue = UNotificationQueue::defaultQueue();
    queue.enqueueNotification(foundation::makeNotification(kName, nullptr, {{"i", 1}}),
                              UNotificationQueue::PostWhenIdle);
    queue.enqueueNotification(foundation::makeNotification(kName, nullptr, {{"i", 2}}),
                              UNotificationQueue::PostWhenIdle);
    EXPECT_TRUE(r.seen.empty());
    queue.enqueueNotification(foundation::makeNotification(kName, nullptr, {{"i", 3}}), UNotificationQueue::PostNow);
    EXPECT_EQ(r.seen, std::vector<int>{3});
    ASSERT_TRUE(spinUntil([&] { return r.seen.size() == 3; }));
    EXPECT_EQ(r.seen, (std::vector<int>{3, 1, 2}));
}

TEST(NotificationCenter, RemoveWaitsForACallOnAnotherThread)
{
    struct Slow : foundation::UNotificationObserver {
        std::atomic<bool> inside{false}, done{false};
        void processNotification(const UNotificationRef&) override
        {
            inside = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done = true;
        }
    } slow;
    UNotificationCenter center;
    center.addObserver(&slow, kName);
    std::thread t([&] { center.postNotificationName(kName, nullptr); });
    while (!slow.inside)
        std::this_thread::yield();
    center.removeObserver(&slow);
    EXPECT_TRUE(slow.done);
    t.join();
    slow.done = false;
    center.postNotificationName(kName, nullptr);
    EXPECT_FALSE(slow.done);
}

// The log window's way: the parser's events, posted on its worker, reach the window's thread.
TEST(MacLogParser, EventsReachTheWindowOnItsThread)
{
    app();
    const std::string path = testing::TempDir() + "maclogparser_test.log";
    std::ofstream(path) << "2026-03-05,10:00:00:000, 1,2,Deskgate, 2, f.cpp, 1, g, hello\n";
    CLogFilter filter;
    MacLogParser parser(filter);
    struct Window : MultiThread_WindowController {
        const void* sender;
        std::vector<qint64> events;
        bool allOnOwner = true;
        explicit Window(const void* a_sender) : sender(a_sender)
        {
            UNotificationCenter::defaultCenter().addObserver(this, LOG_PARSER_NOTIFICATION, sender);
        }
        ~Window() override { stopObserving(); }
        void processNotification(const UNotificationRef& a_n) override
        {
            if (forwardNotification(a_n))
                return;
            allOnOwner = allOnOwner && QThread::currentThread() == notificationThread();
            events.push_back(a_n->userInfo.value(LogParserStateKey).toLongLong());
        }
    } window(parser.sender());
    ASSERT_TRUE(parser.Open(path.c_str()));
    ASSERT_TRUE(spinUntil([&] {
        return std::find(window.events.begin(), window.events.end(), LogParserRecordsAdded) != window.events.end();
    }));
    EXPECT_EQ(window.events, (std::vector<qint64>{LogParserRefresh, LogParserRecordsAdded}));
    EXPECT_TRUE(window.allOnOwner);
    // Close raises its event on the closing thread: delivered at once.
    parser.Close();
    EXPECT_EQ(window.events.back(), LogParserRefresh);
    EXPECT_EQ(window.events.size(), 3u);
    std::remove(path.c_str());
}

} // namespace
