// Guest threads on host threads: thread records, thread queues, handovers, the idle loop, the
// end of a thread and the reaper.
//
// Ownership: guest records and the run queue are touched only by the host thread of the
// running guest thread (or, before any runs, by the boot thread). A handover makes all queue
// changes first, then releases the next thread's semaphore, then waits on its own.
#include "corvane/threads.h"

#include "corvane/error_handling.h"
#include "corvane/guest_records.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/runtime_hooks.h"
#include "layer_internal.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace corvane {

namespace log = platform::log;

// The host side of one guest thread. Created by osCreateThread, freed by the reaper (or at
// shutdown). `ended` is set when the thread is destroyed, has ended, or the layer ends it.
struct UltraThreadContext {
    std::thread host_thread;
    detail::TurnSemaphore running;
    detail::Semaphore initialized{0, 10000};
    std::atomic<bool> ended{false};
    std::uint32_t thread = 0; // guest address of the OSThread
    std::uint64_t id = 0;     // the value kept in the record's host link
};

namespace {

using zephro::mem_read_u16;
using zephro::mem_read_u32;
using zephro::mem_read_u64;
using zephro::mem_write_u16;
using zephro::mem_write_u32;
using zephro::mem_write_u64;

std::uint32_t run_queue_head = 0;
bool queue_warning_given = false;

thread_local std::uint32_t tls_current_thread = 0;
thread_local bool tls_game_thread = false;
thread_local UltraThreadContext* tls_context = nullptr;
thread_local bool tls_counted_running = false;

std::atomic<int> running_guest_threads{0};
std::atomic<bool> single_runner_check{false};

// Every context that has not been freed, by id. Ids are never reused, so a stale id (in the
// cleanup queue or in a guest record) finds nothing.
struct Registry {
    std::mutex mutex;
    std::unordered_map<std::uint64_t, UltraThreadContext*> live;
    std::uint64_t next_id = 1;
    bool ending = false;
};
Registry& registry() {
    static auto* r = new Registry; // outlives every thread that may still use it
    return *r;
}

moodycamel::BlockingConcurrentQueue<std::uint64_t>& cleanup_queue() {
    static auto* q = new moodycamel::BlockingConcurrentQueue<std::uint64_t>(192);
    return *q;
}

std::thread reaper;

std::int32_t priority_of(const std::uint8_t* rdram, std::uint32_t t) {
    return static_cast<std::int32_t>(mem_read_u32(rdram, t + os_thread::priority));
}
std::uint32_t next_of(const std::uint8_t* rdram, std::uint32_t t) { return mem_read_u32(rdram, t + os_thread::next); }
void set_scheduled(std::uint8_t* rdram, std::uint32_t t) { mem_write_u16(rdram, t + os_thread::state, 1); }

std::uint32_t read_head(const std::uint8_t* rdram, std::uint32_t queue) {
    return queue == kRunQueue ? run_queue_head : mem_read_u32(rdram, queue);
}
void write_head(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t value) {
    if (queue == kRunQueue) {
        run_queue_head = value;
    } else {
        mem_write_u32(rdram, queue, value);
    }
}

// The live host side of a thread record, or null. `ending` tells whether the layer is ending
// every guest thread (their host sides then leave the registry).
UltraThreadContext* context_of(const std::uint8_t* rdram, std::uint32_t t, bool* ending = nullptr) {
    std::uint64_t id = mem_read_u64(rdram, t + os_thread::host_link);
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (ending != nullptr) {
        *ending = reg.ending;
    }
    if (id == 0) {
        return nullptr;
    }
    auto it = reg.live.find(id);
    if (it == reg.live.end() || it->second->thread != t) {
        return nullptr;
    }
    return it->second;
}

// Lets a thread run. A thread without a host side cannot run: that is a broken record, unless
// the layer is ending every guest thread at the same time (they all leave anyway).
void release_thread(const std::uint8_t* rdram, std::uint32_t t) {
    bool ending = false;
    UltraThreadContext* context = context_of(rdram, t, &ending);
    if (context == nullptr) {
        if (ending) {
            return;
        }
        char text[96];
        std::snprintf(text, sizeof text, "corvane: thread 0x%08X was scheduled but has no host thread", t);
        show_error_message(text);
        fatal_exit(__FILE__, __LINE__, "release_thread", 1);
    }
    context->running.signal();
}

void leave_guest_code_if_ended() {
    if (tls_context != nullptr && tls_context->ended.load()) {
        throw thread_terminated{};
    }
}

void run_guest_thread(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint32_t argument,
                      UltraThreadContext* context) {
    tls_current_thread = thread;
    tls_game_thread = true;
    tls_context = context;

    std::string name;
    get_game_thread_name(name, rdram, thread);
    set_native_thread_name(name);
    context->initialized.signal();

    try {
        wait_for_turn(rdram, context);
        zephro::run_thread_entry(rdram, entry, mem_read_u32(rdram, thread + os_thread::initial_sp), argument);
    } catch (const thread_terminated&) {
    }

    // Still linked: the entry returned or the thread destroyed itself, so it still holds the
    // processor and hands it on. Otherwise whoever ended it is running. Once quitting was
    // requested nothing is handed on: the layer's shutdown ends every guest thread, and a thread
    // that leaves now (one started after the quit) must not end the process for want of a
    // thread to run.
    note_guest_stopped();
    if (!context->ended.exchange(true)) {
        mem_write_u64(rdram, thread + os_thread::host_link, 0);
        if (zephro::quit_requested()) {
            cleanup_queue().enqueue(context->id);
            return;
        }
        if (thread_queue_empty(rdram, kRunQueue)) {
            throw std::runtime_error("No threads left to run!\n");
        }
        release_thread(rdram, thread_queue_pop(rdram, kRunQueue));
    }
    cleanup_queue().enqueue(context->id);
}

// The host thread's body. An error that leaves guest code ends the process through the fatal
// path, which keeps buffered output and runs the exit handlers, instead of std::terminate.
void guest_thread_main(std::uint8_t* rdram, std::uint32_t thread, std::uint32_t entry, std::uint32_t argument,
                       UltraThreadContext* context) {
    try {
        run_guest_thread(rdram, thread, entry, argument, context);
    } catch (const std::exception& e) {
        show_error_message(e.what());
        fatal_exit(__FILE__, __LINE__, "guest_thread_main", 1);
    }
}

// Takes a context out of the registry (so that no one else joins it), joins and frees it.
void reap(std::uint64_t id) {
    UltraThreadContext* context = nullptr;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        auto it = reg.live.find(id);
        if (it == reg.live.end()) {
            return;
        }
        context = it->second;
        reg.live.erase(it);
    }
    if (context->host_thread.joinable()) {
        context->host_thread.join();
    }
    delete context;
}

} // namespace

// ---- thread queues ---------------------------------------------------------------------

void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread) {
    for (std::uint32_t t = read_head(rdram, queue); t != 0; t = next_of(rdram, t)) {
        if (t == thread) {
            if (!queue_warning_given) {
                queue_warning_given = true;
                log::printf(log::Category::Console, log::Level::Warning,
                            "corvane: thread %d was put in a queue it was in already\n",
                            static_cast<std::int32_t>(mem_read_u32(rdram, thread + os_thread::id)));
            }
            return;
        }
    }
    std::int32_t priority = priority_of(rdram, thread);
    std::uint32_t previous = 0;
    std::uint32_t t = read_head(rdram, queue);
    while (t != 0 && priority_of(rdram, t) > priority) {
        previous = t;
        t = next_of(rdram, t);
    }
    mem_write_u32(rdram, thread + os_thread::next, t);
    if (previous == 0) {
        write_head(rdram, queue, thread);
    } else {
        mem_write_u32(rdram, previous + os_thread::next, thread);
    }
    mem_write_u32(rdram, thread + os_thread::queue, queue);
}

std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue) {
    std::uint32_t head = read_head(rdram, queue);
    write_head(rdram, queue, next_of(rdram, head));
    mem_write_u32(rdram, head + os_thread::queue, 0);
    return head;
}

bool thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread) {
    if (queue == 0) {
        return false;
    }
    std::uint32_t previous = 0;
    for (std::uint32_t t = read_head(rdram, queue); t != 0; previous = t, t = next_of(rdram, t)) {
        if (t != thread) {
            continue;
        }
        std::uint32_t next = next_of(rdram, t);
        if (previous == 0) {
            write_head(rdram, queue, next);
        } else {
            mem_write_u32(rdram, previous + os_thread::next, next);
        }
        mem_write_u32(rdram, t + os_thread::next, 0);
        return true;
    }
    return false;
}

bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue) { return read_head(rdram, queue) == 0; }

std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue) { return read_head(rdram, queue); }

// ---- the running thread ----------------------------------------------------------------

std::uint32_t current_thread() { return tls_current_thread; }
bool is_game_thread() { return tls_game_thread; }
void mark_game_thread() { tls_game_thread = true; }

void set_single_runner_check(bool enabled) { single_runner_check.store(enabled); }

void note_guest_running() {
    tls_counted_running = true;
    int running = running_guest_threads.fetch_add(1) + 1;
    if (running > 1 && single_runner_check.load()) {
        show_error_message("corvane: two guest threads ran at once");
        fatal_exit(__FILE__, __LINE__, "note_guest_running", 1);
    }
}

void note_guest_stopped() {
    if (!tls_counted_running) {
        return;
    }
    tls_counted_running = false;
    running_guest_threads.fetch_sub(1);
}

void schedule_thread(std::uint8_t* rdram, std::uint32_t thread) {
    thread_queue_insert(rdram, kRunQueue, thread);
    set_scheduled(rdram, thread);
}

void wait_for_turn(std::uint8_t* rdram, UltraThreadContext* context) {
    context->running.wait();
    if (context->ended.load()) {
        throw thread_terminated{};
    }
    note_guest_running();
}

void wake_thread_and_block(std::uint8_t* rdram, std::uint32_t thread) {
    note_guest_stopped();
    release_thread(rdram, thread);
    if (tls_context == nullptr) {
        // The boot code gives the processor away: it leaves guest code for good.
        throw thread_terminated{};
    }
    wait_for_turn(rdram, tls_context);
}

void yield_to_next_thread(std::uint8_t* rdram) {
    if (thread_queue_empty(rdram, kRunQueue)) {
        throw std::runtime_error("No threads left to run!\n");
    }
    wake_thread_and_block(rdram, thread_queue_pop(rdram, kRunQueue));
}

void check_for_preemption(std::uint8_t* rdram) {
    std::uint32_t running = tls_current_thread;
    if (running == 0 || thread_queue_empty(rdram, kRunQueue)) {
        return;
    }
    std::uint32_t head = thread_queue_peek(rdram, kRunQueue);
    if (priority_of(rdram, head) <= priority_of(rdram, running)) {
        return;
    }
    thread_queue_pop(rdram, kRunQueue);
    schedule_thread(rdram, running);
    wake_thread_and_block(rdram, head);
}

void run_idle_loop(std::uint8_t* rdram) {
    for (;;) {
        wait_for_external_message(rdram);
        check_for_preemption(rdram);
    }
}

// ---- console calls ---------------------------------------------------------------------

void osCreateThread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint32_t argument,
                    std::uint32_t stack_top, std::int32_t priority) {
    mem_write_u32(rdram, thread + os_thread::next, 0);
    mem_write_u32(rdram, thread + os_thread::queue, 0);
    mem_write_u32(rdram, thread + os_thread::priority, static_cast<std::uint32_t>(priority));
    mem_write_u32(rdram, thread + os_thread::id, static_cast<std::uint32_t>(id));
    mem_write_u16(rdram, thread + os_thread::state, 0);
    mem_write_u32(rdram, thread + os_thread::initial_sp, stack_top - 16);

    auto* context = new UltraThreadContext;
    context->thread = thread;
    {
        Registry& reg = registry();
        std::lock_guard lock(reg.mutex);
        context->id = reg.next_id++;
        reg.live.emplace(context->id, context);
        if (reg.ending) {
            // The layer is shutting down: the thread ends as soon as it is ready.
            context->ended.store(true);
            context->running.signal();
        }
    }
    mem_write_u64(rdram, thread + os_thread::host_link, context->id);
    try {
        context->host_thread = std::thread(guest_thread_main, rdram, thread, entry, argument, context);
    } catch (...) {
        mem_write_u64(rdram, thread + os_thread::host_link, 0);
        {
            Registry& reg = registry();
            std::lock_guard lock(reg.mutex);
            reg.live.erase(context->id);
        }
        delete context;
        throw;
    }
    context->initialized.wait();
}

void osStartThread(std::uint8_t* rdram, std::uint32_t thread) {
    if (tls_current_thread != 0) {
        schedule_thread(rdram, thread);
        check_for_preemption(rdram);
        return;
    }
    // No guest thread runs yet: this is the boot code. The thread runs at once; as on the
    // console, the boot code does not go on beside it.
    set_scheduled(rdram, thread);
    release_thread(rdram, thread);
    if (tls_game_thread) {
        throw thread_terminated{};
    }
}

void osStopThread(std::uint8_t* rdram, std::uint32_t thread) {
    if (thread == 0 || thread == tls_current_thread) {
        yield_to_next_thread(rdram);
    }
}

void osDestroyThread(std::uint8_t* rdram, std::uint32_t thread) {
    if (thread == 0 || thread == tls_current_thread) {
        throw thread_terminated{};
    }
    if (mem_read_u16(rdram, thread + os_thread::state) != 0) {
        thread_queue_remove(rdram, mem_read_u32(rdram, thread + os_thread::queue), thread);
    }
    UltraThreadContext* context = context_of(rdram, thread);
    if (context != nullptr) {
        mem_write_u64(rdram, thread + os_thread::host_link, 0);
        context->ended.store(true);
        context->running.signal();
    }
}

void osSetThreadPri(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority) {
    if (thread == 0) {
        thread = tls_current_thread;
    }
    if (priority_of(rdram, thread) == priority) {
        return;
    }
    mem_write_u32(rdram, thread + os_thread::priority, static_cast<std::uint32_t>(priority));
    std::uint32_t queue = mem_read_u32(rdram, thread + os_thread::queue);
    if (thread != tls_current_thread && mem_read_u16(rdram, thread + os_thread::state) != 0 && queue != 0) {
        if (thread_queue_remove(rdram, queue, thread)) {
            thread_queue_insert(rdram, queue, thread);
        }
    }
    check_for_preemption(rdram);
}

std::int32_t osGetThreadPri(std::uint8_t* rdram, std::uint32_t thread) {
    if (thread == 0) {
        thread = tls_current_thread;
    }
    return priority_of(rdram, thread);
}

void get_game_thread_name(std::string& out, std::uint8_t* rdram, std::uint32_t thread) {
    const ThreadCallbacks& callbacks = detail::thread_callbacks();
    if (callbacks.get_game_thread_name != nullptr) {
        callbacks.get_game_thread_name(out, reinterpret_cast<const OSThread*>(zephro::guest_ptr(rdram, thread)));
        return;
    }
    out = "Game Thread " + std::to_string(static_cast<std::int32_t>(mem_read_u32(rdram, thread + os_thread::id)));
}

// ---- reaper and shutdown -----------------------------------------------------------------

void start_thread_cleanup() {
    reaper = std::thread([] {
        while (!zephro::quit_requested()) {
            std::uint64_t id = 0;
            if (cleanup_queue().wait_dequeue_timed(id, 10'000)) {
                reap(id);
            }
        }
    });
}

std::size_t live_guest_thread_count() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return reg.live.size();
}

void end_guest_threads() {
    Registry& reg = registry();
    for (;;) {
        std::vector<UltraThreadContext*> contexts;
        {
            std::lock_guard lock(reg.mutex);
            reg.ending = true;
            for (auto& [id, context] : reg.live) {
                context->ended.store(true);
                contexts.push_back(context);
            }
            reg.live.clear();
        }
        if (contexts.empty()) {
            break;
        }
        for (UltraThreadContext* context : contexts) {
            context->running.signal();
        }
        detail::post_wake_messages(static_cast<int>(contexts.size()));
        for (UltraThreadContext* context : contexts) {
            if (context->host_thread.joinable()) {
                context->host_thread.join();
            }
            delete context;
        }
    }
    std::uint64_t stale = 0;
    while (cleanup_queue().try_dequeue(stale)) {
    }
    run_queue_head = 0;
    std::lock_guard lock(reg.mutex);
    reg.ending = false;
}

void join_thread_cleanup() {
    if (reaper.joinable()) {
        reaper.join();
    }
    end_guest_threads();
}

namespace detail {
void leave_if_ended() { leave_guest_code_if_ended(); }
} // namespace detail

} // namespace corvane
