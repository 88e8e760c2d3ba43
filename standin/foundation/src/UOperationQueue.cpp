#include <foundation/UOperationQueue.h>

#include <QCoreApplication>
#include <QMetaObject>

UOperationQueue::UOperationQueue() : m_thread(std::make_unique<QThread>()), m_context(std::make_unique<QObject>())
{
    m_context->moveToThread(m_thread.get());
    m_thread->start();
}

UOperationQueue::UOperationQueue(MainTag) : m_context(std::make_unique<QObject>())
{
    if (QCoreApplication* app = QCoreApplication::instance())
        m_context->moveToThread(app->thread());
}

UOperationQueue::~UOperationQueue()
{
    if (m_thread) {
        // What was queued runs first; the context then ends here, its thread finished.
        addOperationAndWait([] {});
        m_thread->quit();
        m_thread->wait();
        m_context.reset();
    }
}

UOperationQueue& UOperationQueue::mainQueue()
{
    static UOperationQueue queue{MainTag{}};
    return queue;
}

void UOperationQueue::addOperation(std::function<void()> a_operation)
{
    QMetaObject::invokeMethod(m_context.get(), std::move(a_operation), Qt::QueuedConnection);
}

void UOperationQueue::addOperationAndWait(const std::function<void()>& a_operation)
{
    if (isCurrent())
        a_operation();
    else
        QMetaObject::invokeMethod(m_context.get(), a_operation, Qt::BlockingQueuedConnection);
}
