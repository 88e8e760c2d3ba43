#include <foundation/UTimer.h>

#include <QTimer>

#include <algorithm>
#include <cmath>

namespace foundation {

namespace {

thread_local UTestClock* t_clock = nullptr;

} // namespace

struct UTimer::Impl {
    double interval = 0;
    bool repeats = false;
    bool valid = false;
    Action action;
    std::unique_ptr<QTimer> qtimer; // on the event loop
    UTestClock* clock = nullptr;    // or on a test clock
    double fireAt = 0;

    void detach()
    {
        if (clock != nullptr) {
            auto& timers = clock->m_timers;
            timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
            clock = nullptr;
        }
    }
};

UTimer::UTimer() : m_impl(std::make_unique<Impl>()) {}

UTimer::~UTimer()
{
    invalidate();
}

std::unique_ptr<UTimer> UTimer::scheduledTimer(double a_seconds, bool a_bRepeats, Action a_action)
{
    std::unique_ptr<UTimer> timer(new UTimer());
    Impl& impl = *timer->m_impl;
    impl.interval = std::max(a_seconds, 0.0001);
    impl.repeats = a_bRepeats;
    impl.action = std::move(a_action);
    impl.valid = true;
    if (t_clock != nullptr) {
        impl.clock = t_clock;
        impl.fireAt = t_clock->m_now + impl.interval;
        t_clock->m_timers.push_back(&impl);
        return timer;
    }
    impl.qtimer = std::make_unique<QTimer>();
    impl.qtimer->setTimerType(Qt::PreciseTimer);
    impl.qtimer->setSingleShot(!a_bRepeats);
    impl.qtimer->setInterval(static_cast<int>(std::min(std::ceil(impl.interval * 1000), 2147483647.0)));
    Impl* pImpl = &impl;
    QObject::connect(impl.qtimer.get(), &QTimer::timeout, [pImpl] {
        if (!pImpl->valid)
            return;
        if (!pImpl->repeats)
            pImpl->valid = false;
        Action action = pImpl->action; // the action may destroy the timer
        action();
    });
    impl.qtimer->start();
    return timer;
}

void UTimer::invalidate()
{
    m_impl->valid = false;
    m_impl->detach();
    if (m_impl->qtimer)
        m_impl->qtimer->stop();
}

bool UTimer::isValid() const
{
    return m_impl->valid;
}

double UTimer::timeInterval() const
{
    return m_impl->interval;
}

bool UTimer::repeats() const
{
    return m_impl->repeats;
}

UTestClock::UTestClock()
{
    t_clock = this;
}

UTestClock::~UTestClock()
{
    for (UTimer::Impl* timer : m_timers) {
        timer->valid = false;
        timer->clock = nullptr;
    }
    m_timers.clear();
    if (t_clock == this)
        t_clock = nullptr;
}

void UTestClock::advance(double a_seconds)
{
    const double target = m_now + a_seconds;
    for (;;) {
        auto next =
            std::min_element(m_timers.begin(), m_timers.end(),
                             [](const UTimer::Impl* a, const UTimer::Impl* b) { return a->fireAt < b->fireAt; });
        if (next == m_timers.end() || (*next)->fireAt > target + 1e-9)
            break;
        UTimer::Impl* timer = *next;
        m_now = std::max(m_now, timer->fireAt);
        if (timer->repeats) {
            timer->fireAt += timer->interval;
        } else {
            timer->valid = false;
            timer->detach();
        }
        UTimer::Action action = timer->action; // the action may destroy the timer
        action();
    }
    m_now = target;
}

int UTestClock::scheduledCount() const
{
    return static_cast<int>(m_timers.size());
}

double UTestClock::nextFireIn() const
{
    double best = 0;
    bool found = false;
    for (const UTimer::Impl* timer : m_timers)
        if (!found || timer->fireAt - m_now < best) {
            best = timer->fireAt - m_now;
            found = true;
        }
    return best;
}

} // namespace foundation
