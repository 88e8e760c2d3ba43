#include <foundation/UCFRunLoopQtBridge.h>

#include <QCoreApplication>
#include <QEvent>

#include <cmath>

namespace {

const QEvent::Type kServiceEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

UCFRunLoopQtBridge::UCFRunLoopQtBridge() : m_runLoop(CFRunLoopGetCurrent())
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { service(); });
    _CFRunLoopSetWakeUpHandler(m_runLoop, &UCFRunLoopQtBridge::wake, this);
    // Whatever the loop holds already.
    wake(this);
}

UCFRunLoopQtBridge::~UCFRunLoopQtBridge()
{
    // Returns once no wake-up call is running; QObject's end drops a service event still queued.
    _CFRunLoopSetWakeUpHandler(m_runLoop, nullptr, nullptr);
}

void UCFRunLoopQtBridge::wake(void* a_info)
{
    // Runs under the run loops' lock on any thread: one queued event, never a run-loop call.
    auto* self = static_cast<UCFRunLoopQtBridge*>(a_info);
    if (!self->m_posted.exchange(true))
        QCoreApplication::postEvent(self, new QEvent(kServiceEvent));
}

bool UCFRunLoopQtBridge::event(QEvent* a_event)
{
    if (a_event->type() != kServiceEvent)
        return QObject::event(a_event);
    service();
    return true;
}

void UCFRunLoopQtBridge::service()
{
    m_posted = false;
    // A zero-length run performs everything ready (sources a callback signals included) and
    // returns without waiting.
    CFRunLoopRunInMode(kCFRunLoopDefaultMode, 0, false);
    arm();
}

void UCFRunLoopQtBridge::arm()
{
    const CFAbsoluteTime next = CFRunLoopGetNextTimerFireDate(m_runLoop, kCFRunLoopDefaultMode);
    if (next == 0) {
        m_timer.stop();
        return;
    }
    const double ms = std::ceil((next - CFAbsoluteTimeGetCurrent()) * 1000.0);
    m_timer.start(ms <= 0 ? 0 : ms > 1e9 ? 1000000000 : static_cast<int>(ms));
}
