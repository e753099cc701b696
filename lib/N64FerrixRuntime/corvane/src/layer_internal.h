// State shared between the layer's source files. Not part of the public interface.
#pragma once

#include "corvane/callbacks.h"
#include "corvane/events.h"

#include <concurrentqueue/concurrentqueue.h>
#include <concurrentqueue/lightweightsemaphore.h>

#include <cstdint>
#include <mutex>
#include <thread>

namespace corvane::detail {

using Semaphore = moodycamel::LightweightSemaphore;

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
