// Message queues in guest memory and the external-message path from host threads.
#include "corvane/message_queues.h"

#include "corvane/guest_records.h"
#include "corvane/threads.h"
#include "layer_internal.h"

#include "zephro/abi/guest_memory.h"

#include <atomic>
#include <vector>

namespace corvane {

namespace {

using zephro::mem_read_u32;
using zephro::mem_write_u32;

// A message posted by a host thread. A message with no target queue only wakes a waiter.
struct QueuedMessage {
    // Guest address of the queue's record, an offset that deliver resolves against rdram later.
    std::uint32_t queue;
    std::uint32_t message;
    bool jam;
    // Decides what deliver does when the queue is full: true has the message posted again, false
    // drops it.
    bool requeue_if_full;
};

// Lock-free for posters (each posting thread gets its own producer slot); one consumer at a
// time (the running guest thread). The semaphore counts posted messages.
struct ExternalQueue {
    moodycamel::ConcurrentQueue<QueuedMessage> queue{192};
    // Raised once for each enqueued message, so a successful wait entitles the consumer to exactly
    // one dequeue.
    detail::Semaphore count{0, 10000};
};
ExternalQueue& external() {
    static auto* q = new ExternalQueue; // outlives every thread that may still post
    return *q;
}

// Bit n holds the setting for the EventKind whose numeric value is n.
std::atomic<std::uint32_t> requeue_mask{0};

std::int32_t read_s32(const std::uint8_t* rdram, std::uint32_t a) { return static_cast<std::int32_t>(mem_read_u32(rdram, a)); }
void write_s32(std::uint8_t* rdram, std::uint32_t a, std::int32_t v) { mem_write_u32(rdram, a, static_cast<std::uint32_t>(v)); }

// Using >= means a queue created with capacity 0 counts as full, so store_message is not reached
// with a zero divisor.
bool queue_full(const std::uint8_t* rdram, std::uint32_t queue) {
    return read_s32(rdram, queue + os_mesg_queue::valid_count) >= read_s32(rdram, queue + os_mesg_queue::capacity);
}
bool queue_empty(const std::uint8_t* rdram, std::uint32_t queue) {
    return read_s32(rdram, queue + os_mesg_queue::valid_count) <= 0;
}

// Stores a message into a queue with room and makes its first receiver ready.
void store_message(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam) {
    std::int32_t capacity = read_s32(rdram, queue + os_mesg_queue::capacity);
    std::int32_t first = read_s32(rdram, queue + os_mesg_queue::first);
    std::int32_t count = read_s32(rdram, queue + os_mesg_queue::valid_count);
    std::int32_t slot;
    if (jam) {
        // Steps first back by one slot. Adding capacity keeps the dividend from going negative:
        // with capacity 4 and first 0, (0 + 4 - 1) % 4 gives slot 3.
        first = (first + capacity - 1) % capacity;
        write_s32(rdram, queue + os_mesg_queue::first, first);
        slot = first;
    } else {
        // The slot after the newest message, wrapped: capacity 4, first 3 and count 2 give slot 1.
        slot = (first + count) % capacity;
    }
    std::uint32_t array = mem_read_u32(rdram, queue + os_mesg_queue::array);
    mem_write_u32(rdram, array + static_cast<std::uint32_t>(slot) * 4, message);
    write_s32(rdram, queue + os_mesg_queue::valid_count, count + 1);
    // The receiver only joins the run queue here. It runs after a later handover, and then tests
    // the queue again in its own loop.
    if (!thread_queue_empty(rdram, queue + os_mesg_queue::receivers)) {
        schedule_thread(rdram, thread_queue_pop(rdram, queue + os_mesg_queue::receivers));
    }
}

// Delivers one external message; returns false when it is to be posted again.
bool deliver(std::uint8_t* rdram, const QueuedMessage& m) {
    if (m.queue == 0) {
        return true;
    }
    if (queue_full(rdram, m.queue)) {
        // A dropped message also returns true, because the caller has nothing left to do with it.
        return !m.requeue_if_full;
    }
    store_message(rdram, m.queue, m.message, m.jam);
    return true;
}

// The message goes in before the count rises. With the order reversed, a consumer could win the
// count and spin until the message appeared.
void post(const QueuedMessage& m) {
    ExternalQueue& q = external();
    q.queue.enqueue(m);
    q.count.signal();
}

// Call this only after taking one count from the semaphore. A message is then owed, but
// try_dequeue may briefly miss it, so the loop retries; without a count it could spin forever.
QueuedMessage take_promised() {
    ExternalQueue& q = external();
    QueuedMessage m{};
    while (!q.queue.try_dequeue(m)) {
    }
    return m;
}

// A blocking wait needs a running guest thread to put on a waiting list.
bool can_block() { return current_thread() != 0; }

std::int32_t send_or_jam(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag, bool jam) {
    // A host thread outside the game must not touch guest records, so it posts instead. It gets 0
    // at once, whatever flag says, and the message is dropped if the queue is full at delivery.
    if (!is_game_thread()) {
        post({queue, message, jam, false});
        return 0;
    }
    detail::leave_if_ended();
    // Messages already posted by host threads are delivered first, so they take their places ahead
    // of this one.
    dequeue_external_messages(rdram);
    bool stored = mesg_queue_insert(rdram, queue, message, jam, flag == OS_MESG_BLOCK);
    // If the store made a higher-priority receiver ready, it takes over here, before this call
    // returns to the sender.
    check_for_preemption(rdram);
    return stored ? 0 : -1;
}

} // namespace

// Zero list heads mean that no thread is waiting. The message array itself is left as it is, since
// valid_count decides which slots are read.
void osCreateMesgQueue(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message_array, std::int32_t capacity) {
    mem_write_u32(rdram, queue + os_mesg_queue::receivers, 0);
    mem_write_u32(rdram, queue + os_mesg_queue::senders, 0);
    write_s32(rdram, queue + os_mesg_queue::valid_count, 0);
    write_s32(rdram, queue + os_mesg_queue::first, 0);
    write_s32(rdram, queue + os_mesg_queue::capacity, capacity);
    mem_write_u32(rdram, queue + os_mesg_queue::array, message_array);
}

bool mesg_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, bool jam, bool block) {
    // Tested again after each wake-up, because another thread may have filled the freed slot
    // before this one got its turn.
    while (queue_full(rdram, queue)) {
        if (!block || !can_block()) {
            return false;
        }
        // The thread must be on the senders list before it yields: once the next thread runs, this
        // one may no longer touch guest records.
        thread_queue_insert(rdram, queue + os_mesg_queue::senders, current_thread());
        yield_to_next_thread(rdram);
    }
    store_message(rdram, queue, message, jam);
    return true;
}

bool mesg_queue_receive(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out, bool block) {
    while (queue_empty(rdram, queue)) {
        if (!block || !can_block()) {
            return false;
        }
        thread_queue_insert(rdram, queue + os_mesg_queue::receivers, current_thread());
        yield_to_next_thread(rdram);
    }
    std::int32_t capacity = read_s32(rdram, queue + os_mesg_queue::capacity);
    std::int32_t first = read_s32(rdram, queue + os_mesg_queue::first);
    std::uint32_t array = mem_read_u32(rdram, queue + os_mesg_queue::array);
    // With out 0 the message is still consumed, just not copied.
    if (out != 0) {
        mem_write_u32(rdram, out, mem_read_u32(rdram, array + static_cast<std::uint32_t>(first) * 4));
    }
    write_s32(rdram, queue + os_mesg_queue::first, (first + 1) % capacity);
    write_s32(rdram, queue + os_mesg_queue::valid_count, read_s32(rdram, queue + os_mesg_queue::valid_count) - 1);
    // One slot was freed, so one waiting sender is made ready; it stores its own message when it
    // runs.
    if (!thread_queue_empty(rdram, queue + os_mesg_queue::senders)) {
        schedule_thread(rdram, thread_queue_pop(rdram, queue + os_mesg_queue::senders));
    }
    return true;
}

std::int32_t osSendMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, false);
}

std::int32_t osJamMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::int32_t flag) {
    return send_or_jam(rdram, queue, message, flag, true);
}

std::int32_t osRecvMesg(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t out, std::int32_t flag) {
    detail::leave_if_ended();
    dequeue_external_messages(rdram);
    bool received = mesg_queue_receive(rdram, queue, out, flag == OS_MESG_BLOCK);
    check_for_preemption(rdram);
    return received ? 0 : -1;
}

void enqueue_external_message(std::uint32_t queue, std::uint32_t message, bool jam, EventKind kind) {
    // Only the mask is read, with no other data depending on it, so relaxed order is enough.
    bool requeue = (requeue_mask.load(std::memory_order_relaxed) >> static_cast<std::uint32_t>(kind)) & 1;
    post({queue, message, jam, requeue});
}

void dequeue_external_messages(std::uint8_t* rdram) {
    ExternalQueue& q = external();
    // Refused messages are held back until the loop ends. Posting them inside it would raise the
    // count again, and a queue that stays full would keep the loop going.
    std::vector<QueuedMessage> again;
    while (q.count.tryWait()) {
        QueuedMessage m = take_promised();
        if (!deliver(rdram, m)) {
            again.push_back(m);
        }
    }
    for (const QueuedMessage& m : again) {
        post(m);
    }
}

void wait_for_external_message(std::uint8_t* rdram) {
    ExternalQueue& q = external();
    while (!q.count.wait()) {
    }
    QueuedMessage m = take_promised();
    // Checked after the wait because shutdown sets the ended flag first and then posts wake
    // messages to get a blocked thread this far.
    detail::leave_if_ended();
    if (!deliver(rdram, m)) {
        post(m);
    }
}

// The array order fixes the bit numbers that enqueue_external_message shifts by. With only timer
// and vi set, the mask is 1 + 16 = 17.
void set_event_requeue_flags(bool timer, bool sp, bool si, bool ai, bool vi, bool pi, bool dp) {
    const bool flags[7] = {timer, sp, si, ai, vi, pi, dp};
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < 7; i++) {
        mask |= flags[i] ? (1u << i) : 0u;
    }
    requeue_mask.store(mask);
}

namespace detail {
// Queue 0 makes deliver ignore the message, so its sole effect is to let a thread out of
// wait_for_external_message.
void post_wake_messages(int count) {
    for (int i = 0; i < count; i++) {
        post({0, 0, false, false});
    }
}
} // namespace detail

} // namespace corvane

#if defined(__SANITIZE_THREAD__)
// The lock-free queues order their element slots with standalone memory fences, which
// ThreadSanitizer does not model; it then reports the reuse of a slot as a race. Only races
// inside the queue library itself are suppressed.
extern "C" const char* __tsan_default_suppressions() { return "race:moodycamel::ConcurrentQueue\n"; }
#endif
