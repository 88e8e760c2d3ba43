#include <foundation/UNotificationCenter.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace foundation {

UNotificationRef makeNotification(const QString& a_name, const void* a_object, const QVariantMap& a_userInfo)
{
    return std::make_shared<const UNotification>(UNotification{a_name, a_object, a_userInfo});
}

namespace {

struct Registration {
    UNotificationObserver* observer;
    QString name;
    const void* object;
    std::mutex mutex;
    std::condition_variable idle;
    bool removed = false;
    int calls = 0; // calls in progress, on any thread
};
using RegistrationRef = std::shared_ptr<Registration>;

// The registrations this thread is calling at the moment (nested posts stack up).
thread_local std::vector<Registration*> t_calling;

} // namespace

struct UNotificationCenter::Impl {
    std::mutex mutex;
    std::vector<RegistrationRef> registrations;

    void remove(UNotificationObserver* a_observer, const QString* a_name, const void* a_object)
    {
        std::vector<RegistrationRef> gone;
        {
            std::lock_guard<std::mutex> lock(mutex);
            auto it = std::stable_partition(registrations.begin(), registrations.end(), [&](const RegistrationRef& r) {
                bool match = r->observer == a_observer && (!a_name || a_name->isEmpty() || r->name == *a_name) &&
                             (!a_object || r->object == a_object);
                return !match;
            });
            gone.assign(it, registrations.end());
            registrations.erase(it, registrations.end());
        }
        for (const RegistrationRef& r : gone) {
            const int mine = static_cast<int>(std::count(t_calling.begin(), t_calling.end(), r.get()));
            std::unique_lock<std::mutex> lock(r->mutex);
            r->removed = true;
            r->idle.wait(lock, [&] { return r->calls <= mine; });
        }
    }
};

UNotificationCenter::UNotificationCenter() : m_impl(std::make_unique<Impl>()) {}
UNotificationCenter::~UNotificationCenter() = default;

UNotificationCenter& UNotificationCenter::defaultCenter()
{
    static UNotificationCenter center;
    return center;
}

void UNotificationCenter::addObserver(UNotificationObserver* a_observer, const QString& a_name, const void* a_object)
{
    if (!a_observer)
        return;
    auto r = std::make_shared<Registration>();
    r->observer = a_observer;
    r->name = a_name;
    r->object = a_object;
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    m_impl->registrations.push_back(std::move(r));
}

void UNotificationCenter::removeObserver(UNotificationObserver* a_observer)
{
    m_impl->remove(a_observer, nullptr, nullptr);
}

void UNotificationCenter::removeObserver(UNotificationObserver* a_observer, const QString& a_name, const void* a_object)
{
    m_impl->remove(a_observer, &a_name, a_object);
}

void UNotificationCenter::postNotification(const UNotificationRef& a_notification)
{
    if (!a_notification)
        return;
    std::vector<RegistrationRef> targets;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        for (const RegistrationRef& r : m_impl->registrations)
            if ((r->name.isEmpty() || r->name == a_notification->name) &&
                (!r->object || r->object == a_notification->object))
                targets.push_back(r);
    }
    for (const RegistrationRef& r : targets) {
        {
            std::lock_guard<std::mutex> lock(r->mutex);
            if (r->removed)
                continue;
            ++r->calls;
        }
        t_calling.push_back(r.get());
        struct Done {
            Registration* r;
            ~Done()
            {
                t_calling.pop_back();
                std::lock_guard<std::mutex> lock(r->mutex);
                --r->calls;
                r->idle.notify_all();
            }
        } done{r.get()};
        r->observer->processNotification(a_notification);
    }
}

void UNotificationCenter::postNotificationName(const QString& a_name, const void* a_object,
                                               const QVariantMap& a_userInfo)
{
    postNotification(makeNotification(a_name, a_object, a_userInfo));
}

namespace {

const QEvent::Type kPostEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

} // namespace

struct UNotificationQueue::Impl : QObject {
    UNotificationCenter& center;
    std::mutex mutex;
    std::deque<UNotificationRef> pending; // in the order enqueued

    explicit Impl(UNotificationCenter& a_center) : center(a_center) {}

    bool event(QEvent* a_event) override
    {
        if (a_event->type() != kPostEvent)
            return QObject::event(a_event);
        // One notification per event: each event stands for the one enqueued with it.
        UNotificationRef n;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (pending.empty())
                return true;
            n = std::move(pending.front());
            pending.pop_front();
        }
        center.postNotification(n);
        return true;
    }
};

UNotificationQueue::UNotificationQueue(UNotificationCenter& a_center) : m_impl(std::make_unique<Impl>(a_center)) {}
UNotificationQueue::~UNotificationQueue() = default;

UNotificationQueue& UNotificationQueue::defaultQueue()
{
    thread_local UNotificationQueue queue(UNotificationCenter::defaultCenter());
    return queue;
}

void UNotificationQueue::enqueueNotification(const UNotificationRef& a_notification, PostingStyle a_style)
{
    if (!a_notification)
        return;
    if (a_style == PostNow) {
        m_impl->center.postNotification(a_notification);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        m_impl->pending.push_back(a_notification);
    }
    QCoreApplication::postEvent(m_impl.get(), new QEvent(kPostEvent),
                                a_style == PostWhenIdle ? Qt::LowEventPriority : Qt::NormalEventPriority);
}

} // namespace foundation
