#include <SystemConfiguration/SystemConfiguration.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace {

// The watcher signals the source when the descriptor turns readable and waits until the loop
// has dispatched, so a change is reported once and the thread does not spin.
struct StoreSource {
    std::atomic<int> refs{1};
    SCDynamicStoreRef store;
    int notifyFD;
    int stopFD;
    std::mutex lock;
    std::condition_variable cv;
    bool pending = false;
    bool stopping = false;
    CFRunLoopSourceRef source = nullptr;
    std::thread watcher;

    void run()
    {
        for (;;) {
            pollfd fds[2] = {{notifyFD, POLLIN, 0}, {stopFD, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0)
                continue;
            if (fds[1].revents)
                return;
            if (!(fds[0].revents & POLLIN))
                continue;
            std::unique_lock<std::mutex> l(lock);
            if (stopping)
                return;
            pending = true;
            _CFRunLoopSourceSignalAndWake(source);
            cv.wait(l, [&] { return !pending || stopping; });
            if (stopping)
                return;
        }
    }
};

void perform(void* a_info)
{
    auto* s = static_cast<StoreSource*>(a_info);
    SCDynamicStoreDispatchNotifications(s->store);
    std::lock_guard<std::mutex> l(s->lock);
    s->pending = false;
    s->cv.notify_all();
}

void release(const void* a_info)
{
    auto* s = static_cast<StoreSource*>(const_cast<void*>(a_info));
    {
        std::lock_guard<std::mutex> l(s->lock);
        s->stopping = true;
        s->cv.notify_all();
    }
    uint64_t one = 1;
    ssize_t r = ::write(s->stopFD, &one, sizeof one);
    (void)r;
    if (s->watcher.joinable())
        s->watcher.join();
    ::close(s->stopFD);
    CFRelease(s->store);
    delete s;
}

} // namespace

CFRunLoopSourceRef SCDynamicStoreCreateRunLoopSource(CFAllocatorRef, SCDynamicStoreRef a_store, CFIndex a_order)
{
    if (!a_store)
        return nullptr;
    int fd = SCDynamicStoreGetNotifyFD(a_store);
    if (fd < 0)
        return nullptr;
    auto* s = new StoreSource;
    s->store = static_cast<SCDynamicStoreRef>(CFRetain(a_store));
    s->notifyFD = fd;
    s->stopFD = ::eventfd(0, EFD_CLOEXEC);
    CFRunLoopSourceContext ctx{};
    ctx.info = s;
    ctx.perform = perform;
    ctx.release = release;
    s->source = CFRunLoopSourceCreate(nullptr, a_order, &ctx);
    s->watcher = std::thread([s] { s->run(); });
    return s->source;
}
