// Notifications of the application framework, over Qt: a process-wide center that hands a
// posted notification to its observers synchronously on the posting thread, and per-thread
// queues that post later from the thread's Qt event loop.
//
// Observers are abstract objects (not owned, not retained): whoever registers one removes it
// before it is destroyed. removeObserver waits until no other thread is still inside one of the
// observer's calls, so that after it returns the observer is never called again; a call on the
// removing thread itself (an observer removing itself while it handles) is not waited for.
#pragma once

#include <QString>
#include <QVariantMap>

#include <memory>

namespace foundation {

struct UNotification {
    QString name;
    const void* object = nullptr; // the sender; compared by address only
    QVariantMap userInfo;
};
using UNotificationRef = std::shared_ptr<const UNotification>;

UNotificationRef makeNotification(const QString& a_name, const void* a_object, const QVariantMap& a_userInfo = {});

class UNotificationObserver {
public:
    virtual ~UNotificationObserver() = default;
    // Called on the posting thread.
    virtual void processNotification(const UNotificationRef& a_notification) = 0;
};

class UNotificationCenter {
public:
    static UNotificationCenter& defaultCenter();

    // An empty name observes every name, a null object every sender.
    void addObserver(UNotificationObserver* a_observer, const QString& a_name, const void* a_object = nullptr);
    // Every registration of the observer.
    void removeObserver(UNotificationObserver* a_observer);
    // The registrations for this name and sender (empty name / null object: any).
    void removeObserver(UNotificationObserver* a_observer, const QString& a_name, const void* a_object);

    // Calls every matching observer, in the order they were added, before returning.
    void postNotification(const UNotificationRef& a_notification);
    void postNotificationName(const QString& a_name, const void* a_object, const QVariantMap& a_userInfo = {});

    UNotificationCenter();
    ~UNotificationCenter();
    UNotificationCenter(const UNotificationCenter&) = delete;
    UNotificationCenter& operator=(const UNotificationCenter&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The calling thread's queue. PostNow posts at once, like the center; PostASAP posts from the
// thread's event loop at its next pass; PostWhenIdle once the loop has handled the events that
// were waiting (posted at low priority). Every notification is posted, in the order enqueued,
// without coalescing. A thread without a running Qt event loop posts the later styles only when
// it runs one; what is queued when the thread ends is dropped.
class UNotificationQueue {
public:
    enum PostingStyle { PostWhenIdle = 1, PostASAP = 2, PostNow = 3 };

    static UNotificationQueue& defaultQueue();
    void enqueueNotification(const UNotificationRef& a_notification, PostingStyle a_style);

    explicit UNotificationQueue(UNotificationCenter& a_center);
    ~UNotificationQueue();
    UNotificationQueue(const UNotificationQueue&) = delete;
    UNotificationQueue& operator=(const UNotificationQueue&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace foundation
