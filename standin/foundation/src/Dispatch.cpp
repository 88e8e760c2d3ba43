#include <foundation/Dispatch.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

struct dispatch_queue_s {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<dispatch_block_t> blocks;
    std::vector<std::thread> workers;
    size_t idle = 0;

    void work()
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            ++idle;
            wake.wait(lock, [this] { return !blocks.empty(); });
            --idle;
            dispatch_block_t block = std::move(blocks.front());
            blocks.pop_front();
            lock.unlock();
            try {
                block();
            } catch (...) {
                // As on the platform, an exception leaving a block ends the program.
                std::terminate();
            }
            lock.lock();
        }
    }
};

dispatch_queue_t dispatch_get_global_queue(long, unsigned long)
{
    // Never destroyed, as the platform's global queues: the program's exit does not wait for a
    // block that is still running (a flow waiting for its browser would hold it forever).
    static dispatch_queue_s* const queue = new dispatch_queue_s;
    return queue;
}

void dispatch_async(dispatch_queue_t a_queue, dispatch_block_t a_block)
{
    if (!a_queue || !a_block)
        return;
    std::lock_guard<std::mutex> lock(a_queue->mutex);
    a_queue->blocks.push_back(std::move(a_block));
    // Every queued block needs a worker of its own, idle or new.
    if (a_queue->idle < a_queue->blocks.size())
        a_queue->workers.emplace_back([a_queue] { a_queue->work(); });
    else
        a_queue->wake.notify_one();
}
