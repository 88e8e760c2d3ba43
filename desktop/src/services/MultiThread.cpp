#include <desktop/MultiThread.h>

#include <base/UErrorLog.h>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

namespace {

const QEvent::Type kWakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

// Lives on the owner thread; a posted event stands for one wake-up message. Pending events die
// with it.
class MultiThreadSupport::WakePort : public QObject {
public:
    explicit WakePort(MultiThreadSupport& a_owner) : m_owner(a_owner) {}
    bool event(QEvent* a_event) override
    {
        if (a_event->type() != kWakeEvent)
            return QObject::event(a_event);
        m_owner.handleMachMessage();
        return true;
    }

private:
    MultiThreadSupport& m_owner;
};

MultiThreadSupport::MultiThreadSupport(const char* a_pszFunction) : m_pszFunction(a_pszFunction) {}

MultiThreadSupport::~MultiThreadSupport()
{
    stopObserving();
    std::unique_ptr<WakePort> port;
    {
        std::lock_guard<std::mutex> lock(m_notificationLock);
        port = std::move(m_notificationPort);
    }
    port.reset();
    m_notificationThread = nullptr;
    m_notificationQueue.clear(); // released undelivered
}

void MultiThreadSupport::setupThreadingSupport()
{
    std::lock_guard<std::mutex> lock(m_notificationLock);
    if (m_bSetUp)
        return;
    m_bSetUp = true;
    m_notificationThread = QThread::currentThread();
    m_notificationPort = std::make_unique<WakePort>(*this);
}

void MultiThreadSupport::stopObserving()
{
    foundation::UNotificationCenter::defaultCenter().removeObserver(this);
}

bool MultiThreadSupport::forwardNotification(const foundation::UNotificationRef& a_notification)
{
    if (QThread::currentThread() == m_notificationThread)
        return false;
    std::lock_guard<std::mutex> lock(m_notificationLock);
    if (!m_bSetUp)
        return false;
    m_notificationQueue.push_back(a_notification);
    // Posting never blocks; one event per notification, each drain empties the whole queue.
    if (m_notificationPort)
        QCoreApplication::postEvent(m_notificationPort.get(), new QEvent(kWakeEvent));
    return true;
}

void MultiThreadSupport::processNotification(const foundation::UNotificationRef& a_notification)
{
    if (forwardNotification(a_notification))
        return;
    ULOG_FN(LOGLEVEL_ERROR, m_pszFunction, "processNotification, ROOT class massage processing!!!");
}

void MultiThreadSupport::handleMachMessage()
{
    std::unique_lock<std::mutex> lock(m_notificationLock);
    while (!m_notificationQueue.empty()) {
        foundation::UNotificationRef n = std::move(m_notificationQueue.front());
        m_notificationQueue.pop_front();
        lock.unlock();
        processNotification(n);
        n.reset();
        lock.lock();
    }
}

MultiThread_Object::MultiThread_Object() : MultiThreadSupport("[MultiThread_Object]")
{
    setupThreadingSupport();
}

MultiThread_View::MultiThread_View(QWidget* a_parent) : QWidget(a_parent), MultiThreadSupport("[MultiThread_View]")
{
    setupThreadingSupport();
}

MultiThread_WindowController::MultiThread_WindowController() : MultiThreadSupport("[MultiThread_WindowController]")
{
    setupThreadingSupport();
}

const QObject* MultiThreadSupport::notificationPort() const
{
    return m_notificationPort.get();
}
