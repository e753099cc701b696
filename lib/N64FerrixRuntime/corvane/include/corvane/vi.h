// Video interrupts: the game's video-interface settings (a current and a pending state) and
// the VI Thread that paces interrupts at 60 Hz against absolute deadlines.
#pragma once

#include "corvane/events.h"

#include <cstdint>

namespace corvane {

void osViSetEvent(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t message, std::uint32_t retrace_count);
void osViSwapBuffer(std::uint8_t* rdram, std::uint32_t framebuffer);
void osViSetMode(std::uint8_t* rdram, std::uint32_t mode);
void osViSetSpecialFeatures(std::uint32_t features);
void osViBlack(bool on);
std::uint32_t osViGetNextFramebuffer();
std::uint32_t osViGetCurrentFramebuffer();

// The presented register block (written by the Gfx Thread at each screen update).
// Thread: the Gfx Thread (the renderer context reads it there).
ViRegisters get_vi_registers();
// The same block in place: fourteen words in register order, for the renderer to read at each
// screen update. Lives as long as the process.
std::uint32_t* get_vi_register_words();
std::uint32_t get_speed_multiplier();

// Pacing: the due time of interrupt n in nanoseconds since the start time, and the number of
// the next interrupt at a given time since the start.
std::uint64_t vi_deadline_ns(std::uint64_t n);
std::uint64_t vi_counter_after(std::uint64_t ns_since_start);

// The timing of the video interrupt being served: its number, when it was due and when the VI
// Thread woke for it (nanoseconds since the start time). Thread: the VI Thread (vi_callback).
struct ViInterruptTiming {
    std::uint64_t number = 0;
    std::uint64_t due_ns = 0;
    std::uint64_t woke_ns = 0;
};
ViInterruptTiming vi_interrupt_timing();
// Interrupts passed over because the VI Thread woke after their successor was due (a stalled
// host); they are skipped rather than sent in a burst. Thread: any.
std::uint64_t vi_interrupts_skipped();

// The built-in placeholder framebuffers shown while no game runs.
inline constexpr std::uint32_t kPlaceholderFramebuffers[2] = {0x80700000u, 0x80725800u};

void start_vi_thread(std::uint8_t* rdram);
void join_vi_thread();

} // namespace corvane
