// The reconnect timer on the test clock: configuration while active, restarts, the captive test
// before counting, aborts, repeats and a second "not detected" answer.
#include "model_fakes.h"

#include <deskgate/TimerController.h>

#include <URecordingLog.h>

#include <foundation/UTimer.h>

#include <QSettings>

#include <gtest/gtest.h>

namespace {

class FakeMonitor final : public CaptiveMonitorInterface {
public:
    explicit FakeMonitor(std::vector<std::string>& a_calls) : m_calls(a_calls) {}
    void setDelegate(CaptivePortalMonitorProtocol* a_delegate) override
    {
        delegate = a_delegate;
        m_calls.push_back(a_delegate ? "setDelegate" : "clearDelegate");
    }
    void activate() override { m_calls.push_back("activate"); }
    void deactivate() override { m_calls.push_back("deactivate"); }
    void testForCaptivity() override { m_calls.push_back("testForCaptivity"); }
    CaptivePortalMonitorProtocol* delegate = nullptr;

private:
    std::vector<std::string>& m_calls;
};

class TimerControllerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ensureApp("deskgate_timer_test");
        QSettings().clear();
        model = std::make_unique<StandaloneModel>(services);
        drainEvents();
        controller = std::make_unique<TimerController>([this] {
            auto made = std::make_unique<FakeMonitor>(monitorCalls);
            monitor = made.get();
            return made;
        });
    }
    void TearDown() override
    {
        controller.reset();
        model.reset();
    }
    void detection(bool a_on) { QSettings().setValue(kPrefCaptiveNetworkDetection, a_on); }
    void configure(qint64 a_interval, bool a_repeat = false)
    {
        controller->configure({{"repeat", a_repeat}, {"interval", a_interval}});
    }
    std::vector<int> states()
    {
        drainEvents();
        std::vector<int> out;
        for (const auto& n : fired.received) {
            EXPECT_EQ(n->object, static_cast<const TimerControllerInterface*>(controller.get()));
            EXPECT_TRUE(n->userInfo.contains(kTimerInternalKey));
            out.push_back(n->userInfo.value(ControllerStateKey).toInt());
        }
        return out;
    }

    foundation::UTestClock clock;
    FakeServices services;
    std::unique_ptr<StandaloneModel> model;
    std::vector<std::string> monitorCalls;
    FakeMonitor* monitor = nullptr;
    std::unique_ptr<TimerController> controller;
    NameObserver fired{TIMER_CONTROLLER_NOTIFICATION_V1};
};

} // namespace

TEST_F(TimerControllerTest, ConfigurationIsRefusedWhileActiveAndActivateRestarts)
{
    detection(false);
    URecordingLog log;
    configure(10);
    controller->activate(model.get());
    ASSERT_TRUE(controller->isActive());
    EXPECT_EQ(log.count("Timer Controller", "Timer Activated (interval: 10 secs)"), 1);
    clock.advance(6);
    configure(7);
    EXPECT_EQ(log.count("Timer Controller", "ERROR! Controller is active, configuration cannot be changed"), 1);
    EXPECT_EQ(controller->interval(), 10);
    controller->activate(model.get());
    EXPECT_EQ(log.count("Timer Controller", "Already activated"), 1);
    EXPECT_EQ(log.count("Timer Controller", "Deactivated"), 1);
    EXPECT_EQ(clock.scheduledCount(), 1) << "one timer, not two";
    clock.advance(9.9);
    EXPECT_TRUE(states().empty()) << "the restart counts 10 s from the second activate";
    clock.advance(0.1);
    EXPECT_EQ(states(), std::vector<int>{kTimerFired});
    EXPECT_EQ(fired.received[0]->userInfo.value(kTimerInternalKey).toLongLong(), 0);
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(clock.scheduledCount(), 0);
}

TEST_F(TimerControllerTest, DetectionOffFiresOnceAndStops)
{
    detection(false);
    controller->configure({{"repeat", false}, {"interval", 2}, {"internalkey", 42}});
    controller->activate(model.get());
    EXPECT_TRUE(monitorCalls.empty());
    clock.advance(30);
    EXPECT_EQ(states(), std::vector<int>{kTimerFired});
    EXPECT_EQ(fired.received[0]->userInfo.value(kTimerInternalKey).toLongLong(), 42);
    EXPECT_FALSE(controller->isActive());
    URecordingLog log;
    controller->deactivate();
    EXPECT_TRUE(log.lines().empty()) << "deactivate on an inactive controller writes nothing";
}

TEST_F(TimerControllerTest, RepeatingTimerPostsEveryIntervalUntilDeactivated)
{
    detection(false);
    configure(3, true);
    controller->activate(model.get());
    clock.advance(9);
    EXPECT_EQ(states(), (std::vector<int>{0, 0, 0}));
    EXPECT_TRUE(controller->isActive());
    controller->deactivate();
    clock.advance(9);
    EXPECT_EQ(states().size(), 3u);
}

TEST_F(TimerControllerTest, CaptivePortalAbortsWithoutFiring)
{
    detection(true); // also the default when the key is absent
    configure(5);
    controller->activate(model.get());
    EXPECT_EQ(monitorCalls, (std::vector<std::string>{"setDelegate", "activate", "testForCaptivity"}));
    EXPECT_TRUE(controller->isActive());
    EXPECT_EQ(clock.scheduledCount(), 0) << "no timer runs until the monitor answers";
    monitor->delegate->CaptivePortalDetected(nullptr);
    clock.advance(60);
    EXPECT_EQ(states(), std::vector<int>{kTimerAborted});
    EXPECT_EQ(fired.received[0]->userInfo.value(kTimerAbortReasonKey).toInt(), 1);
    EXPECT_FALSE(controller->isActive());
    EXPECT_EQ(monitorCalls.back(), "deactivate");
}

TEST_F(TimerControllerTest, TwoNotDetectedAnswersFireOnce)
{
    QSettings().remove(kPrefCaptiveNetworkDetection);
    configure(5);
    controller->activate(model.get());
    CaptivePortalMonitorProtocol* delegate = monitor->delegate;
    ASSERT_NE(delegate, nullptr);
    delegate->CaptivePortalNotDetected(nullptr);
    clock.advance(2);
    delegate->CaptivePortalNotDetected(nullptr);
    EXPECT_EQ(clock.scheduledCount(), 1);
    clock.advance(60);
    EXPECT_EQ(states(), std::vector<int>{kTimerFired});
    EXPECT_FALSE(controller->isActive());

    // deactivate stops a timer started by an answer.
    controller->activate(model.get());
    monitor->delegate->CaptivePortalNotDetected(nullptr);
    controller->deactivate();
    clock.advance(60);
    EXPECT_EQ(states().size(), 1u);
}
