// Video interrupts: the current and pending video-interface states and the VI Thread.
//
// Ownership: guest threads edit the pending state, the VI Thread switches states; both under
// the events mutex. The computed register block belongs to the VI Thread, the presented one
// to the Gfx Thread.
#include "corvane/vi.h"

#include "corvane/controller_audio.h"
#include "corvane/guest_records.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/runtime_hooks.h"
#include "corvane/timers.h"
#include "layer_internal.h"

#include "platform/thread.h"
#include "platform/time.h"
#include "zephro/abi/guest_memory.h"

#include <cstddef>
#include <type_traits>

#include <atomic>
#include <thread>

namespace corvane {

namespace {

using zephro::mem_read_u32;

// The first field's registers of an OSViMode.
struct ViModeFields {
    // kPlaceholderMode and read_mode fill these by position, so a change of order here must be
    // made in both.
    std::uint32_t ctrl, width, burst, v_sync, h_sync, leap, h_start, x_scale, origin, y_scale, v_start, v_burst, v_intr;
};

// The console's NTSC low-resolution non-interlaced mode.
constexpr ViModeFields kPlaceholderMode{0x311E, 320,   0x3E52239, 525,      0xC15,   0xC150C15, 0x6C02EC,
                                        0x200,  0x280, 0x400,     0x2501FF, 0xE0204, 2};

constexpr std::uint32_t kBlackFlag = 0x20;

// Which mode a state uses: none, the built-in placeholder, or a guest record.
struct ModeRef {
    // While the pending state has None, the VI Thread computes no registers and switches no
    // states.
    enum class Kind { None, Placeholder, Guest } kind = Kind::None;
    std::uint32_t address = 0;
};

// A complete set of video settings, not a list of changes. After each switch the new current state
// is copied to the pending one, so an edit of one field keeps the others.
struct ViState {
    ModeRef mode;
    std::uint32_t framebuffer = 0;
    std::uint32_t queue = 0;
    std::uint32_t message = 0;
    std::uint32_t flags = 0;
    std::uint32_t control = 0;
    std::uint32_t retrace_count = 1;
};

// Guarded by the events mutex.
ViState states[2];
int current_index = 0;

// Call with the events mutex held. The reference names the other state once current_index flips,
// so do not keep it across a switch.
ViState& pending() { return states[current_index ^ 1]; }

ViRegisters computed{};  // VI Thread only
ViRegisters presented{}; // Gfx Thread only

std::thread vi_thread;

ViInterruptTiming serving{}; // VI Thread only
std::atomic<std::uint64_t> skipped_interrupts{0};

// A guest record is read again on each call, so later guest writes to it show up in the next
// registers. The placeholder never touches rdram. Callers must rule out None, which would be read
// as a record at address 0.
ViModeFields read_mode(const std::uint8_t* rdram, const ModeRef& mode) {
    if (mode.kind == ModeRef::Kind::Placeholder) {
        return kPlaceholderMode;
    }
    std::uint32_t m = mode.address;
    return {mem_read_u32(rdram, m + os_vi_mode::ctrl),    mem_read_u32(rdram, m + os_vi_mode::width),
            mem_read_u32(rdram, m + os_vi_mode::burst),   mem_read_u32(rdram, m + os_vi_mode::v_sync),
            mem_read_u32(rdram, m + os_vi_mode::h_sync),  mem_read_u32(rdram, m + os_vi_mode::leap),
            mem_read_u32(rdram, m + os_vi_mode::h_start), mem_read_u32(rdram, m + os_vi_mode::x_scale),
            mem_read_u32(rdram, m + os_vi_mode::origin),  mem_read_u32(rdram, m + os_vi_mode::y_scale),
            mem_read_u32(rdram, m + os_vi_mode::v_start), mem_read_u32(rdram, m + os_vi_mode::v_burst),
            mem_read_u32(rdram, m + os_vi_mode::v_intr)};
}

ViRegisters registers_for(const std::uint8_t* rdram, const ViState& state) {
    ViModeFields mode = read_mode(rdram, state.mode);
    ViRegisters r{};
    // Taken from the state and not from mode.ctrl, so that the edits of osViSetSpecialFeatures
    // count.
    r.status = state.control;
    // The mode's origin is an offset into the framebuffer: with the placeholder's 0x280, a buffer
    // at physical 0x100000 gives 0x100280.
    r.origin = osVirtualToPhysical(state.framebuffer) + mode.origin;
    r.width = mode.width;
    r.intr = mode.v_intr;
    r.burst = mode.burst;
    r.v_sync = mode.v_sync;
    r.h_sync = mode.h_sync;
    r.leap = mode.leap;
    // Black only zeroes h_start here; the framebuffer and mode stay in the state, so the picture
    // returns when the flag is cleared.
    r.h_start = (state.flags & kBlackFlag) != 0 ? 0 : mode.h_start;
    r.v_start = mode.v_start;
    r.v_burst = mode.v_burst;
    r.x_scale = mode.x_scale;
    r.y_scale = mode.y_scale;
    return r;
}

// For each interrupt it sleeps to the deadline, queues the registers computed last time, switches
// states, then posts the guest's messages. The quit request is looked at once per round.
void vi_thread_main(std::uint8_t* rdram) {
    set_native_thread_name("VI Thread");
    validate_thread_priority(4);
    // Interrupts must come on time even on a busy host.
    platform::raise_current_thread_for_timing();

    std::uint64_t counter = 0;
    std::uint32_t retrace_countdown = 1;
    int placeholder = 0;
    const std::uint64_t start = get_start_time();

    while (!zephro::quit_requested()) {
        std::uint64_t deadline = vi_deadline_ns(counter);
        std::uint64_t now = time_since_start();
        // A deadline already past is served at once, and one two seconds or more ahead is not
        // waited for.
        if (deadline > now && deadline - now < 2'000'000'000ull) {
            platform::sleep_until_ns(start + deadline);
        }
        // The time of the interrupt is taken at once, before any of its work.
        const std::uint64_t woke = time_since_start();
        serving = {counter, deadline, woke};
        // Derived from the actual wake time, so a late thread drops interrupts instead of
        // delivering them in a burst. Serving 10 at 210 ms gives next = 13, and 11 and 12 count as
        // skipped.
        const std::uint64_t next = vi_counter_after(woke);
        // Counter 0 is left out because the time before this thread started would otherwise count
        // as skipped interrupts.
        if (counter != 0 && next > counter + 1) {
            skipped_interrupts.fetch_add(next - counter - 1, std::memory_order_relaxed);
        }
        counter = next;

        bool running = zephro::game_running();
        // Until a game runs, two placeholder framebuffers alternate, and the pending state is
        // filled so that the switch below takes place.
        if (!running) {
            std::uint32_t framebuffer = kPlaceholderFramebuffers[placeholder];
            placeholder ^= 1;
            {
                std::lock_guard lock(detail::events_mutex());
                ViState& next = pending();
                next.mode = {ModeRef::Kind::Placeholder, 0};
                next.control = kPlaceholderMode.ctrl;
                next.framebuffer = framebuffer;
            }
            enqueue_gfx_action(DummyWorkloadAction{framebuffer});
        }
        // Queued before the registers are computed anew, so a buffer swapped by the guest is sent
        // one interrupt after the one that makes it current.
        enqueue_gfx_action(ScreenUpdateAction{computed});

        {
            std::lock_guard lock(detail::events_mutex());
            if (pending().mode.kind != ModeRef::Kind::None) {
                // Must come before the flip, after which pending() names the other state.
                computed = registers_for(rdram, pending());
                current_index ^= 1;
                // Carries the current settings forward. Otherwise the next edit would start from
                // the state of an earlier switch and bring its old values back.
                pending() = states[current_index];
            }
            if (running) {
                const ViState& current = states[current_index];
                // With a retrace_count of 2 the message goes out on every second interrupt. It
                // follows the switch, so the guest that receives it already finds the new
                // framebuffer current.
                if (--retrace_countdown == 0) {
                    if (current.queue != 0) {
                        enqueue_external_message(current.queue, current.message, false, EventKind::VI);
                    }
                    retrace_countdown = current.retrace_count;
                }
                detail::post_ai_event_locked();
            }
        }
        // Called after the events mutex is released, so the callback can use functions that take
        // it.
        if (detail::event_callbacks().vi_callback != nullptr) {
            detail::event_callbacks().vi_callback();
        }
    }
}

} // namespace

// Takes effect at the next switch. The countdown already under way is not restarted; the new
// retrace_count is used once it runs out.
void osViSetEvent(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count) {
    std::lock_guard lock(detail::events_mutex());
    pending().queue = queue;
    pending().message = message;
    pending().retrace_count = retrace_count;
}

// Of several swaps between two interrupts, only the last one becomes current.
void osViSwapBuffer(std::uint8_t* rdram, std::uint32_t framebuffer) {
    std::lock_guard lock(detail::events_mutex());
    pending().framebuffer = framebuffer;
}

void osViSetMode(std::uint8_t* rdram, std::uint32_t mode) {
    std::lock_guard lock(detail::events_mutex());
    pending().mode = {ModeRef::Kind::Guest, mode};
    // Replaces the whole control word, so special features set before the mode are lost and must
    // be set again after it.
    pending().control = mem_read_u32(rdram, mode + os_vi_mode::ctrl);
}

// The low six bits are on/off pairs for control bits 3, 2 and 4. The off bit is tested second and
// wins when both are given: 0x03 clears bit 3. Unmentioned settings keep their value.
void osViSetSpecialFeatures(std::uint32_t features) {
    std::lock_guard lock(detail::events_mutex());
    ViState& state = pending();
    std::uint32_t& control = state.control;
    if (features & 0x01)
        control |= 0x08;
    if (features & 0x02)
        control &= ~0x08u;
    if (features & 0x04)
        control |= 0x04;
    if (features & 0x08)
        control &= ~0x04u;
    if (features & 0x10)
        control |= 0x10;
    if (features & 0x20)
        control &= ~0x10u;
    if (features & 0x40) {
        // Bits 8 and 9 are cleared while bit 16 is set; feature 0x80 undoes this.
        control &= ~0x10300u;
        control |= 0x10000;
    }
    if (features & 0x80) {
        control &= ~0x10000u;
        std::uint8_t* rdram = detail::layer_rdram();
        // A guest mode can only be read once rdram is known, and None has no mode to read. The
        // placeholder's 0x311E gives back 0x100.
        if (state.mode.kind == ModeRef::Kind::Placeholder || (state.mode.kind == ModeRef::Kind::Guest && rdram != nullptr)) {
            control |= read_mode(rdram, state.mode).ctrl & 0x300;
        }
    }
}

void osViBlack(bool on) {
    std::lock_guard lock(detail::events_mutex());
    if (on) {
        pending().flags |= kBlackFlag;
    } else {
        pending().flags &= ~kBlackFlag;
    }
}

// Equals the current framebuffer after a switch until the next swap is requested.
std::uint32_t osViGetNextFramebuffer() {
    std::lock_guard lock(detail::events_mutex());
    return pending().framebuffer;
}

std::uint32_t osViGetCurrentFramebuffer() {
    std::lock_guard lock(detail::events_mutex());
    return states[current_index].framebuffer;
}

ViRegisters get_vi_registers() { return presented; }

std::uint32_t* get_vi_register_words() {
    // Standard layout with status at offset 0 lets a pointer to status stand for the start of the
    // block.
    static_assert(std::is_standard_layout_v<ViRegisters> && offsetof(ViRegisters, status) == 0);
    return &presented.status;
}

// Scales both vi_deadline_ns and vi_counter_after, which must use the same rate to agree on
// interrupt numbers.
std::uint32_t get_speed_multiplier() { return 1; }

// Multiplying before dividing keeps rounding from adding up: interrupt 1 is due at 16,666,000 ns
// and interrupt 60 at exactly one second.
std::uint64_t vi_deadline_ns(std::uint64_t n) { return n * 1'000'000ull / (60ull * get_speed_multiplier()) * 1000ull; }

// Number of the interrupt to wait for next: at 20 ms, 1.2 periods have passed, so the result is 2.
std::uint64_t vi_counter_after(std::uint64_t ns_since_start) {
    return 60ull * get_speed_multiplier() * ns_since_start / 1'000'000'000ull + 1;
}

ViInterruptTiming vi_interrupt_timing() { return serving; }

std::uint64_t vi_interrupts_skipped() { return skipped_interrupts.load(std::memory_order_relaxed); }

void start_vi_thread(std::uint8_t* rdram) { vi_thread = std::thread(vi_thread_main, rdram); }

// Does not ask the thread to stop. The quit request must already be made, or the join waits for
// it.
void join_vi_thread() {
    if (vi_thread.joinable()) {
        vi_thread.join();
    }
}

namespace detail {
void present_vi_registers(const ViRegisters& registers) { presented = registers; }
} // namespace detail

} // namespace corvane
