/*
 * Passes UI callbacks from the threads that raise them to whoever drains them, through one
 * process-wide queue without a lock. A producer reserves a slot in the waiting count before it
 * enqueues; past the limit, or if the enqueue fails, it gives the slot back and counts a drop.
 * Draining frees each slot before its record reaches the sink.
 */
#include "zephroui/callback_queue.h"

#include <concurrentqueue/concurrentqueue.h>

#include <atomic>

namespace zephroui {
namespace {

struct CallbackQueue {
    moodycamel::ConcurrentQueue<QueuedCallback> queue{1024};
    // Reserved slots: a producer counts itself in before it enqueues, so the bound holds
    // across threads without a lock.
    std::atomic<std::size_t> waiting{0};
    std::atomic<uint64_t> dropped{0};
};

CallbackQueue& callbacks() {
    static CallbackQueue* queue = new CallbackQueue; // lives to process exit
    return *queue;
}

} // namespace

void queue_ui_callback(ResourceId resource, const Event& event, const UICallback& callback) {
    CallbackQueue& q = callbacks();
    std::size_t before = q.waiting.fetch_add(1, std::memory_order_acq_rel);
    // The count before this call decides: with a limit of 4, the fourth producer sees 3 and
    // enters, the fifth sees 4 and is dropped.
    if (before >= kCallbackQueueLimit) {
        q.waiting.fetch_sub(1, std::memory_order_acq_rel);
        q.dropped.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (!q.queue.enqueue(QueuedCallback{resource, event, callback})) {
        q.waiting.fetch_sub(1, std::memory_order_acq_rel);
        q.dropped.fetch_add(1, std::memory_order_relaxed);
    }
}

std::size_t drain_ui_callbacks(const std::function<void(QueuedCallback&)>& sink, std::size_t max) {
    CallbackQueue& q = callbacks();
    std::size_t taken = 0;
    QueuedCallback record;
    while (taken < max && q.queue.try_dequeue(record)) {
        q.waiting.fetch_sub(1, std::memory_order_acq_rel);
        ++taken;
        // An empty sink still takes records out, which discards them.
        if (sink)
            sink(record);
    }
    return taken;
}

std::size_t queued_ui_callback_count() { return callbacks().waiting.load(std::memory_order_acquire); }
uint64_t dropped_ui_callback_count() { return callbacks().dropped.load(std::memory_order_relaxed); }

} // namespace zephroui
