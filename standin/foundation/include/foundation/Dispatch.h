// The platform's global concurrent dispatch queue, as far as the desktop code uses it: blocks
// submitted with dispatch_async run on worker threads, concurrently, in no promised order. A
// block that blocks (an authorization that waits for the user) holds its worker only: a new
// worker is started whenever none is idle. Priorities are accepted and not told apart. Blocks
// still running at program exit are waited for.
#pragma once

#include <functional>

using dispatch_block_t = std::function<void()>;

struct dispatch_queue_s;
using dispatch_queue_t = dispatch_queue_s*;

constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;

// The one global concurrent queue, whatever the priority; the flags must be 0.
dispatch_queue_t dispatch_get_global_queue(long a_priority, unsigned long a_flags);

// Runs the block on the queue's workers and returns at once; an empty block is ignored.
void dispatch_async(dispatch_queue_t a_queue, dispatch_block_t a_block);
