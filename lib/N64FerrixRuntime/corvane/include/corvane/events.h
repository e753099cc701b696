// Signal-processor tasks, the Gfx Thread, the SP Task Thread and the game's event-message
// registrations for the SP, SI, AI and DP interrupts.
#pragma once

#include "corvane/guest_records.h"
#include "corvane/renderer_context.h"

#include <array>
#include <cstdint>
#include <variant>

namespace corvane {

// The 14 video-interface register words, in the console's register order.
struct ViRegisters {
    std::uint32_t status, origin, width, intr, current, burst, v_sync, h_sync, leap, h_start, v_start, v_burst, x_scale, y_scale;
};
static_assert(sizeof(ViRegisters) == 14 * 4);

struct SpTaskAction {
    OSTask task; // a copy taken at submission
};
struct ScreenUpdateAction {
    ViRegisters registers;
};
struct UpdateConfigAction {};
struct DummyWorkloadAction {
    std::uint32_t framebuffer;
};
using GfxAction = std::variant<SpTaskAction, ScreenUpdateAction, UpdateConfigAction, DummyWorkloadAction>;

// The console's event numbers the layer keeps registrations for.
inline constexpr std::uint32_t OS_EVENT_SP = 4;
inline constexpr std::uint32_t OS_EVENT_SI = 5;
inline constexpr std::uint32_t OS_EVENT_AI = 6;
inline constexpr std::uint32_t OS_EVENT_VI = 7;
inline constexpr std::uint32_t OS_EVENT_DP = 9;

// Registers the message for event 4 (SP), 5 (SI), 6 (AI) or 9 (DP); others are ignored.
void osSetEventMesg(std::uint8_t* rdram, std::uint32_t event, std::uint32_t queue, std::uint32_t message);
// Starts a task: graphics tasks go (copied) to the Gfx Thread, others to the SP Task Thread,
// which reads the record in guest memory. Never blocks.
void submit_rsp_task(std::uint8_t* rdram, std::uint32_t task);
// Post the registered DP, SI or AI message (nothing while no queue is registered).
void send_dp_event();
void send_si_event();
void send_ai_event();

void enqueue_gfx_action(const GfxAction& action);
void queue_update_config();

void init_rsp();
bool run_rsp_task(std::uint8_t* rdram, const OSTask* task);

// Starts the Gfx and SP Task Threads and, when the renderer set up, the VI Thread. Throws
// std::runtime_error "Failed to initialize the renderer" after the start-up message otherwise.
void start_event_threads(std::uint8_t* rdram, WindowHandle window);
// Joins the Gfx, VI, SP Task and Timer Threads (those that were started).
void join_event_threads();

} // namespace corvane
