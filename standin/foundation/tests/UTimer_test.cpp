// Timers on the Qt event loop and on the test clock.
#include <foundation/UTimer.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

void ensureApp()
{
    static int argc = 1;
    static char name[] = "foundation_timer_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
}

bool runUntil(const std::function<bool()>& a_condition, int a_ms = 5000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!a_condition() && elapsed.elapsed() < a_ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return a_condition();
}

} // namespace

TEST(UTimer, OneShotOnTheEventLoop)
{
    ensureApp();
    int fired = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    auto timer = foundation::UTimer::scheduledTimer(0.05, false, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    ASSERT_TRUE(runUntil([&] { return fired == 1; }));
    EXPECT_GE(elapsed.elapsed(), 45);
    EXPECT_FALSE(timer->isValid());
}

TEST(UTimer, InvalidatedAndSelfDestroyingTimers)
{
    ensureApp();
    int fired = 0;
    auto stopped = foundation::UTimer::scheduledTimer(0.01, true, [&] { ++fired; });
    stopped->invalidate();
    std::unique_ptr<foundation::UTimer> self;
    bool selfFired = false;
    self = foundation::UTimer::scheduledTimer(0.02, true, [&] {
        selfFired = true;
        self.reset(); // the action may destroy its own timer
    });
    ASSERT_TRUE(runUntil([&] { return selfFired; }));
    EXPECT_EQ(self, nullptr);
    EXPECT_EQ(fired, 0);
}

TEST(UTestClock, FiresInTimeOrderOnlyWhenAdvanced)
{
    foundation::UTestClock clock;
    std::vector<int> order;
    auto a = foundation::UTimer::scheduledTimer(5, false, [&] { order.push_back(5); });
    auto b = foundation::UTimer::scheduledTimer(2, true, [&] { order.push_back(2); });
    EXPECT_EQ(clock.scheduledCount(), 2);
    EXPECT_DOUBLE_EQ(clock.nextFireIn(), 2);
    clock.advance(1.9);
    EXPECT_TRUE(order.empty());
    clock.advance(4.1); // t = 6: 2, 4, 5, 6
    EXPECT_EQ(order, (std::vector<int>{2, 2, 5, 2}));
    EXPECT_FALSE(a->isValid());
    EXPECT_TRUE(b->isValid());
    b.reset();
    EXPECT_EQ(clock.scheduledCount(), 0);
    auto late = foundation::UTimer::scheduledTimer(1, false, [] {});
    EXPECT_TRUE(late->isValid());
}
