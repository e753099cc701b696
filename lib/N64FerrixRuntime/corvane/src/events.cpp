// Signal-processor tasks, the Gfx Thread and the SP Task Thread, and the event registrations
// for the SP, SI, AI and DP interrupts.
//
// Ownership: the Gfx Thread owns the renderer context from creation to destruction; the SP
// Task Thread is the only consumer of the SP task queue.
#include "corvane/events.h"

#include "corvane/error_handling.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/runtime_hooks.h"
#include "corvane/timers.h"
#include "corvane/vi.h"
#include "layer_internal.h"

#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <concurrentqueue/blockingconcurrentqueue.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace corvane {

namespace log = platform::log;

namespace renderer::published {
extern std::atomic<std::int32_t> chosen_api;
extern std::atomic<std::int32_t> setup_result;
extern std::atomic<std::uint32_t> display_framerate;
extern std::atomic<float> resolution_scale;
} // namespace renderer::published

namespace {

// A queue of 0 means nothing is registered, and posting to it does nothing.
struct EventRegistration {
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
};
// Guarded by the events mutex.
EventRegistration sp_event, si_event, ai_event, dp_event;

// For callers that already hold the events mutex; post() would lock it a second time, which
// std::mutex doesn't allow.
void post_locked(const EventRegistration& registration, EventKind kind) {
    if (registration.queue != 0) {
        enqueue_external_message(registration.queue, registration.message, false, kind);
    }
}
// The registration comes by reference and is read under the lock, so osSetEventMesg can't change
// the queue and message halfway through.
void post(const EventRegistration& registration, EventKind kind) {
    std::lock_guard lock(detail::events_mutex());
    post_locked(registration, kind);
}

// The Gfx Thread's wait for an action sleeps at once: it wakes every millisecond to see the quit
// flag, and spinning before each of those waits cost more than a whole idle frame.
struct GfxQueueTraits : moodycamel::ConcurrentQueueDefaultTraits {
    static const int MAX_SEMA_SPINS = 0;
};

// Producers share one producer handle and serialise on its mutex.
struct GfxQueue {
    moodycamel::BlockingConcurrentQueue<GfxAction, GfxQueueTraits> queue{192};
    std::mutex producer_mutex;
    // Declared after `queue`, which must exist before the token is built from it.
    moodycamel::ProducerToken producer{queue};
};
// Allocated once and never freed, so threads still running while the process ends can go on using
// it.
GfxQueue& gfx_queue() {
    static auto* q = new GfxQueue;
    return *q;
}

// Holds pointers, not copies, to task records in guest memory. A null pointer tells the SP Task
// Thread to end.
moodycamel::BlockingConcurrentQueue<const OSTask*>& sp_task_queue() {
    static auto* q = new moodycamel::BlockingConcurrentQueue<const OSTask*>(192);
    return *q;
}

std::thread gfx_thread;
std::thread sp_task_thread;

using StartSignal = std::shared_ptr<detail::Semaphore>;

// Runs on the Gfx Thread. A graphics task posts SP and then DP, both only after send_dl has
// returned.
void handle_action(renderer::RendererContext& context, renderer::GraphicsConfig& applied, const GfxAction& action) {
    if (const auto* task = std::get_if<SpTaskAction>(&action)) {
        context.send_dl(task->task);
        post(sp_event, EventKind::SP);
        send_dp_event();
    } else if (const auto* update = std::get_if<ScreenUpdateAction>(&action)) {
        // Must precede update_screen, since the renderer reads the register block during the
        // update.
        detail::present_vi_registers(update->registers);
        context.update_screen();
        renderer::published::display_framerate.store(context.get_display_framerate());
        renderer::published::resolution_scale.store(context.get_resolution_scale());
    } else if (std::holds_alternative<UpdateConfigAction>(action)) {
        renderer::GraphicsConfig requested = renderer::get_graphics_config();
        // `applied` changes only when the context accepts the new settings, so the next request is
        // still compared with those in effect.
        if (context.update_config(applied, requested)) {
            applied = requested;
        }
    } else if (const auto* dummy = std::get_if<DummyWorkloadAction>(&action)) {
        context.send_dummy_workload(dummy->framebuffer);
    }
}

// Creates, uses and destroys the renderer context on this one thread. start_event_threads sleeps
// until `started` is signalled, so the success and the failure path must both signal it.
void gfx_thread_main(WindowHandle window, StartSignal started, std::uint8_t* rdram) {
    set_native_thread_name("Gfx Thread");
    validate_thread_priority(1);

    renderer::GraphicsConfig applied = renderer::get_graphics_config();
    std::unique_ptr<renderer::RendererContext> context;
    create_render_context(context, rdram, window, applied.developer_mode);
    if (context == nullptr) {
        show_error_message("[Error] The render callback `create_render_context` created no renderer context");
        fatal_exit(__FILE__, __LINE__, "gfx_thread_func", 1);
    }
    // Stored before the valid() test, because the text for a failed start names the API.
    renderer::published::chosen_api.store(static_cast<std::int32_t>(context->get_chosen_api()));

    if (!context->valid()) {
        // Stored before the signal, so the result is in place when start_event_threads wakes and
        // looks at it.
        renderer::published::setup_result.store(static_cast<std::int32_t>(context->get_setup_result()));
        started->signal();
        context.reset();
        return;
    }
    if (detail::event_callbacks().gfx_init_callback != nullptr) {
        detail::event_callbacks().gfx_init_callback();
    }
    // The init callback and this call come before the signal, so the rest of the layer starts only
    // once both are done.
    init_rsp();
    started->signal();
    started.reset();

    GfxQueue& queue = gfx_queue();
    while (!zephro::quit_requested()) {
        GfxAction action;
        // The timeout is in microseconds, so an idle thread looks at the quit flag about every
        // millisecond. Actions still queued at quit are dropped.
        if (queue.queue.wait_dequeue_timed(action, 1000)) {
            handle_action(*context, applied, action);
        }
    }
    zephro::wait_for_exit_signal();
    context->shutdown();
    context.reset();
}

// Runs non-graphics tasks one at a time and posts SP after each. It blocks without a timeout and
// never looks at the quit flag; only a null task ends it.
void sp_task_thread_main(StartSignal started, std::uint8_t* rdram) {
    set_native_thread_name("SP Task Thread");
    validate_thread_priority(1);
    started->signal();
    started.reset();

    auto& queue = sp_task_queue();
    for (;;) {
        const OSTask* task = nullptr;
        queue.wait_dequeue(task);
        if (task == nullptr) {
            return;
        }
        // Also false when no run_task callback is installed, so the first non-graphics task then
        // ends the process.
        if (!run_rsp_task(rdram, task)) {
            log::printf(log::Category::Console, log::Level::Error, "Failed to execute task type: %u\n", task->type);
            fatal_exit(__FILE__, __LINE__, "task_thread_func", 1);
        }
        post(sp_event, EventKind::SP);
    }
}

} // namespace

// A later registration replaces the earlier one, and a queue of 0 switches the event off. Other
// event numbers are ignored.
void osSetEventMesg(std::uint8_t* rdram, std::uint32_t event, std::uint32_t queue, std::uint32_t message) {
    std::lock_guard lock(detail::events_mutex());
    switch (event) {
    case OS_EVENT_SP: sp_event = {queue, message}; break;
    case OS_EVENT_SI: si_event = {queue, message}; break;
    case OS_EVENT_AI: ai_event = {queue, message}; break;
    case OS_EVENT_DP: dp_event = {queue, message}; break;
    default: break;
    }
}

// Graphics tasks are copied into the action, so the game may reuse the record at once. Other tasks
// are passed by pointer, so their record must stay unchanged until the SP message arrives.
void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task) {
    const auto* record = reinterpret_cast<const OSTask*>(zephro::guest_ptr(rdram, task));
    if (zephro::mem_read_u32(rdram, task) == kGraphicsTask) {
        SpTaskAction action{};
        std::memcpy(&action.task, record, sizeof(OSTask));
        enqueue_gfx_action(action);
        return;
    }
    sp_task_queue().enqueue(record);
}

void send_dp_event() { post(dp_event, EventKind::DP); }
void send_si_event() { post(si_event, EventKind::SI); }
void send_ai_event() { post(ai_event, EventKind::AI); }

void enqueue_gfx_action(const GfxAction& action) {
    GfxQueue& queue = gfx_queue();
    std::lock_guard lock(queue.producer_mutex);
    queue.queue.enqueue(queue.producer, action);
}

// Carries no settings: handle_action fetches the current ones when it gets there, so a late
// request still picks up the newest.
void queue_update_config() { enqueue_gfx_action(UpdateConfigAction{}); }

void init_rsp() {
    if (detail::rsp_callbacks().init != nullptr) {
        detail::rsp_callbacks().init();
    }
}

bool run_rsp_task(std::uint8_t* rdram, const OSTask* task) {
    if (detail::rsp_callbacks().run_task == nullptr) {
        return false;
    }
    return detail::rsp_callbacks().run_task(rdram, task);
}

// Starts both threads, waits for both, and starts the VI Thread only if the renderer came up. Each
// thread shares ownership of its semaphore, so the semaphore outlives whichever side finishes
// first.
void start_event_threads(std::uint8_t* rdram, WindowHandle window) {
    // Set before the threads exist, so none of them can see a null base.
    detail::set_layer_rdram(rdram);
    auto gfx_started = std::make_shared<detail::Semaphore>(0, 10000);
    auto sp_started = std::make_shared<detail::Semaphore>(0, 10000);
    gfx_thread = std::thread(gfx_thread_main, window, gfx_started, rdram);
    sp_task_thread = std::thread(sp_task_thread_main, sp_started, rdram);
    gfx_started->wait();
    sp_started->wait();

    renderer::SetupResult result = renderer::get_setup_result();
    if (result == renderer::SetupResult::Success) {
        start_vi_thread(rdram);
        return;
    }
    std::string message = startup_message(result, renderer::get_chosen_api());
    // Results without a text of their own show no box, but the start still fails with the
    // exception below.
    if (!message.empty()) {
        show_startup_error(message);
    }
    throw std::runtime_error("Failed to initialize the renderer");
}

// Quitting must have been requested and the exit signal given, or the first join waits for ever.
// The SP Task Thread needs the null task to leave its wait. The joinable() tests let this run when
// a thread was never started.
void join_event_threads() {
    if (gfx_thread.joinable()) {
        gfx_thread.join();
    }
    join_vi_thread();
    sp_task_queue().enqueue(nullptr);
    if (sp_task_thread.joinable()) {
        sp_task_thread.join();
    }
    join_timer_thread();
}

namespace detail {
// Not post(), which would lock the mutex the caller already holds.
void post_ai_event_locked() { post_locked(ai_event, EventKind::AI); }
} // namespace detail

} // namespace corvane
