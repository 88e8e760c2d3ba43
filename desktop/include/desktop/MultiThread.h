// Thread-forwarding bases of the desktop client's objects, views and window controllers.
//
// An object belongs to the thread that created it (its owner, in practice the main thread).
// It observes notifications through processNotification, which any thread may call: on another
// thread the base queues the notification and wakes the owner's Qt event loop without blocking;
// the owner then hands every queued notification, oldest first, to processNotification again,
// all of them in one drain per wake-up. Forwarded notifications are delivered in every event
// loop the owner runs, modal ones included. A notification posted on the owner thread is handled
// at once, inside the posting call.
//
// An override of processNotification starts with forwardNotification and returns when it gives
// true; only then, on the owner thread, does it look at the notification. What reaches the base
// on the owner thread is logged as unhandled and dropped. A subclass that observes calls
// stopObserving() first thing in its destructor, so that no thread calls it while it goes away.
// Objects are destroyed on their owner thread.
#pragma once

#include <foundation/UNotificationCenter.h>

#include <QObject>
#include <QWidget>

#include <deque>
#include <memory>
#include <mutex>

class QThread;

class MultiThreadSupport : public foundation::UNotificationObserver {
public:
    // Makes the calling thread the owner; a second call changes nothing.
    void setupThreadingSupport();
    void processNotification(const foundation::UNotificationRef& a_notification) override;
    // Run by the owner's event loop for each wake-up: drains the queue.
    virtual void handleMachMessage();

    QThread* notificationThread() const { return m_notificationThread; }
    const QObject* notificationPort() const;

    MultiThreadSupport(const MultiThreadSupport&) = delete;
    MultiThreadSupport& operator=(const MultiThreadSupport&) = delete;

protected:
    explicit MultiThreadSupport(const char* a_pszFunction);
    ~MultiThreadSupport() override;

    // The forwarding step: true when the call came from another thread and the notification was
    // queued for the owner (the override then returns).
    bool forwardNotification(const foundation::UNotificationRef& a_notification);
    // Removes the object from the default center, waiting for calls in progress on other threads.
    void stopObserving();

private:
    class WakePort;

    const char* m_pszFunction;
    bool m_bSetUp = false;
    std::deque<foundation::UNotificationRef> m_notificationQueue;
    QThread* m_notificationThread = nullptr;
    std::mutex m_notificationLock; // the queue, and the port's pointer while it is posted to
    std::unique_ptr<WakePort> m_notificationPort;
};

class MultiThread_Object : public MultiThreadSupport {
public:
    MultiThread_Object();
};

class MultiThread_View : public QWidget, public MultiThreadSupport {
public:
    explicit MultiThread_View(QWidget* a_parent = nullptr);
};

class MultiThread_WindowController : public QObject, public MultiThreadSupport {
public:
    MultiThread_WindowController();
};
