// Timers of the application framework: a one-shot or repeating timer on the creating thread's Qt
// event loop, and a test clock that stands in for time. While a UTestClock lives, every timer
// made on its thread counts on it instead of on the loop and fires only when the test advances
// the clock, so no test waits out a delay.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace foundation {

class UTestClock;

class UTimer {
public:
    using Action = std::function<void()>;

    // Scheduled at once; a_seconds below 0.0001 counts as 0.0001 (as the platform's timers).
    // The action runs on the creating thread; it may invalidate or destroy the timer.
    static std::unique_ptr<UTimer> scheduledTimer(double a_seconds, bool a_bRepeats, Action a_action);

    ~UTimer(); // invalidates
    UTimer(const UTimer&) = delete;
    UTimer& operator=(const UTimer&) = delete;

    // No further fire; harmless when already invalid.
    void invalidate();
    // Scheduled and not yet invalidated (a one-shot timer is invalid once it fired).
    bool isValid() const;
    double timeInterval() const;
    bool repeats() const;

    struct Impl;

private:
    UTimer();
    std::unique_ptr<Impl> m_impl;
};

// One per thread at a time (tests). Timers still scheduled on it when it goes are invalidated.
class UTestClock {
public:
    UTestClock();
    ~UTestClock();
    UTestClock(const UTestClock&) = delete;
    UTestClock& operator=(const UTestClock&) = delete;

    // Moves the clock forward, firing every timer that comes due on the way, in time order
    // (a repeating timer once per interval passed).
    void advance(double a_seconds);
    // Seconds since the clock was made.
    double now() const { return m_now; }
    // Timers scheduled on it and still valid.
    int scheduledCount() const;
    // The interval of the timer that fires next; 0 when none.
    double nextFireIn() const;

private:
    friend class UTimer;
    friend struct UTimer::Impl;
    double m_now = 0;
    std::vector<UTimer::Impl*> m_timers; // scheduled and valid
};

} // namespace foundation
