// State shared between the layer's source files. Not part of the public interface.
#pragma once

#include "corvane/callbacks.h"
#include "corvane/events.h"

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <thread>

namespace corvane::detail {

using Semaphore = moodycamel::LightweightSemaphore;

// The turn of one guest thread, which only its own host thread waits for. A thread that hands
// its turn on usually gets it back soon, so before it sleeps it spins briefly, then yields the
// processor a few times. How long it spins adapts to what spinning achieved: a turn that arrives
// during the spin doubles the next spin; a turn that needed a yield (the partner ran on this
// very processor, as on one core or a loaded machine) or a sleep halves it. With a free core
// beside it the turn arrives while spinning and the futex sleep and wake-up are skipped; on one
// core the spin shrinks to a few tries and the yield runs the partner at once.
class TurnSemaphore {
public:
    static constexpr int kMinSpins = 4;
    static constexpr int kMaxSpins = 4096;
    static constexpr int kYields = 2;

    void signal() { semaphore_.signal(); }

    void wait() {
        const int spins = spins_;
        if (semaphore_.tryWait()) {
            return; // already handed back: says nothing about spinning
        }
        for (int i = 0; i < spins; i++) {
            pause();
            if (semaphore_.tryWait()) {
                spins_ = std::min(kMaxSpins, spins * 2);
                return;
            }
        }
        spins_ = std::max(kMinSpins, spins / 2);
        for (int i = 0; i < kYields; i++) {
            std::this_thread::yield();
            if (semaphore_.tryWait()) {
                return;
            }
        }
        semaphore_.wait();
    }

private:
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    Semaphore semaphore_{0, 0}; // no spinning of its own
    int spins_ = kMinSpins;     // touched only by the waiting thread
};

// The installed records (written before the layer starts, read afterwards).
const RspCallbacks& rsp_callbacks();
const renderer::RendererCallbacks& renderer_callbacks();
const AudioCallbacks& audio_callbacks();
const InputCallbacks& input_callbacks();
const EventCallbacks& event_callbacks();
const ThreadCallbacks& thread_callbacks();

// Guards the SP/SI/AI/DP registrations and the video-interface states.
std::mutex& events_mutex();

// Ends the calling guest thread's host thread (throws thread_terminated) when the layer has
// ended it.
void leave_if_ended();

// Wakes guest threads that wait for external messages (a message with no target).
void post_wake_messages(int count);

// The guest-memory base kept at start.
std::uint8_t* layer_rdram();
void set_layer_rdram(std::uint8_t* rdram);

} // namespace corvane::detail

namespace corvane::detail {

// Post the AI message of the registration; the events mutex must be held.
void post_ai_event_locked();
// The Gfx Thread's copy of the registers it presents next.
void present_vi_registers(const ViRegisters& registers);

} // namespace corvane::detail
