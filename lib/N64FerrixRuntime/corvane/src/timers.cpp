// The console clock and the Timer Thread.
//
// Ownership: guest threads post timer requests; the Timer Thread is their only consumer and
// the only user of the set of armed timers.
#include "corvane/timers.h"

#include "corvane/guest_records.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "layer_internal.h"

#include "platform/time.h"
#include "zephro/abi/guest_memory.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <thread>
#include <variant>

namespace corvane {

namespace {

// Zero point of the console clock. The VI Thread adds its deadlines to this same value, so both
// threads measure from one origin.
const std::uint64_t start_time_ns = platform::monotonic_ns();
// Count minus guest time, as last set by osSetTime. It stands alone and orders no other data, so
// relaxed access is enough.
std::atomic<std::uint64_t> time_offset{0};

using AddTimerAction = ArmedTimer;
struct RemoveTimerAction {
    // Guest address of the timer record, which is also the key in the armed set.
    std::uint32_t timer;
};
struct StopTimerThreadAction {};
using TimerRequest = std::variant<AddTimerAction, RemoveTimerAction, StopTimerThreadAction>;

// The queue is allocated once and never freed, so a thread that still posts during static
// destruction finds it alive. 192 is only the starting capacity; enqueue allocates more when
// needed.
moodycamel::BlockingConcurrentQueue<TimerRequest>& timer_requests() {
    static auto* q = new moodycamel::BlockingConcurrentQueue<TimerRequest>(192);
    return *q;
}

std::thread timer_thread;

// Applies a request; false when the thread is to end.
bool apply_request(ArmedTimers& active, const TimerRequest& request) {
    if (const auto* add = std::get_if<AddTimerAction>(&request)) {
        active.add(*add);
    } else if (const auto* remove = std::get_if<RemoveTimerAction>(&request)) {
        active.remove(remove->timer);
    } else {
        // Only the stop request is left here, so a new alternative in TimerRequest needs its own
        // branch or it would end the thread.
        return false;
    }
    return true;
}

// Waits for whichever comes first, a request or the earliest deadline, and starts over after each
// request because it may have changed which timer is earliest.
void timer_thread_main(std::uint8_t* rdram) {
    set_native_thread_name("Timer Thread");
    validate_thread_priority(3);

    auto& requests = timer_requests();
    ArmedTimers active;
    for (;;) {
        TimerRequest request;
        // With nothing armed there is no deadline to wait for, and earliest() must not be called
        // on an empty set.
        if (active.empty()) {
            requests.wait_dequeue(request);
            if (!apply_request(active, request)) {
                return;
            }
            continue;
        }
        // This has to be a copy, because the entry is removed before its fields are used below.
        AddTimerAction timer = active.earliest();
        std::uint64_t fire_ns = ns_from_count(timer.value);
        std::uint64_t now = time_since_start();
        if (fire_ns > now) {
            // Rounds up to whole microseconds: 1500 ns becomes 2. Rounding down would turn the
            // last partial microsecond into a zero wait and spin.
            std::int64_t wait_us = static_cast<std::int64_t>((fire_ns - now + 999) / 1000);
            if (requests.wait_dequeue_timed(request, wait_us)) {
                if (!apply_request(active, request)) {
                    return;
                }
            }
            continue; // check the earliest again (it may not be due yet)
        }

        active.remove(timer.timer);
        enqueue_external_message(timer.queue, timer.message, false, EventKind::Timer);
        if (timer.interval != 0) {
            // The period runs from the moment of firing. The new value stays on this side:
            // host threads do not write guest memory while guest threads run.
            timer.value = osGetCount() + timer.interval;
            active.add(timer);
        }
    }
}

} // namespace

const ArmedTimer& ArmedTimers::earliest() const { return armed_.at(order_.begin()->second); }

void ArmedTimers::add(const ArmedTimer& timer) {
    // Setting an armed timer again replaces it. Without this its old entry in order_ would stay
    // behind and still lead to the timer.
    remove(timer.timer);
    armed_[timer.timer] = timer;
    order_.emplace(timer.value, timer.timer);
}

void ArmedTimers::remove(std::uint32_t timer) {
    auto it = armed_.find(timer);
    if (it == armed_.end()) {
        return;
    }
    // The order_ entry is found through the stored value, so it goes before the armed_ entry that
    // holds that value.
    order_.erase({it->second.value, timer});
    armed_.erase(it);
}

// 46.875 counts per microsecond, so one second gives 46,875,000. Dividing first keeps the product
// small but drops partial microseconds: 1999 ns gives 46.
std::uint64_t count_from_ns(std::uint64_t ns) { return ns / 1000 * 46875 / 1000; }

std::uint64_t ns_from_count(std::uint64_t count) { return count * 1000 / 46875 * 1000; }

std::uint64_t get_start_time() { return start_time_ns; }

std::uint64_t time_since_start() { return platform::monotonic_ns() - start_time_ns; }

void sleep_milliseconds(std::uint32_t ms) { platform::sleep_ns(static_cast<std::uint64_t>(ms) * 1'000'000ull); }

std::uint64_t osGetCount() { return count_from_ns(time_since_start()); }

std::uint64_t osGetTime() { return osGetCount() - time_offset.load(std::memory_order_relaxed); }

// Unsigned wraparound makes times ahead of the count work: at count 100, setting 500 stores -400
// modulo 2^64, and at count 150 osGetTime gives 550.
void osSetTime(std::uint64_t time) { time_offset.store(osGetCount() - time, std::memory_order_relaxed); }

std::int32_t osSetTimer(std::uint8_t* rdram, std::uint32_t timer, std::uint64_t countdown, std::uint64_t interval,
                        std::uint32_t queue, std::uint32_t message) {
    // A zero countdown makes the first firing come one interval from now.
    std::uint64_t value = osGetCount() + (countdown != 0 ? countdown : interval);
    zephro::mem_write_u64(rdram, timer + os_timer::interval, interval);
    zephro::mem_write_u64(rdram, timer + os_timer::value, value);
    zephro::mem_write_u32(rdram, timer + os_timer::queue, queue);
    zephro::mem_write_u32(rdram, timer + os_timer::message, message);
    timer_requests().enqueue(AddTimerAction{timer, value, interval, queue, message});
    return 0;
}

std::int32_t osStopTimer(std::uint8_t* rdram, std::uint32_t timer) {
    timer_requests().enqueue(RemoveTimerAction{timer});
    return 0;
}

void start_timer_thread(std::uint8_t* rdram) { timer_thread = std::thread(timer_thread_main, rdram); }

void join_timer_thread() {
    if (timer_thread.joinable()) {
        // The request also wakes the thread from either of its waits, so the join need not wait
        // for a timer to fall due.
        timer_requests().enqueue(StopTimerThreadAction{});
        timer_thread.join();
    }
}

} // namespace corvane
