// The few runtime-core functions the console-OS layer calls. The layer never includes the
// runtime core; the runtime core defines these (tests define stand-ins of their own).
#pragma once

#include <cstdint>

namespace zephro {

// Runs a guest thread's entry function on the calling host thread: a zeroed register record
// with sp = stack_pointer and a0 = argument, then the function found for `entry`. Returns when
// the entry returns; throws corvane::thread_terminated when the thread is to end without
// running (no game any more: quitting). Thread: the guest thread's own host thread.
void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_pointer, std::uint32_t argument);

// Whether a game has been started (also true after a quit request while idle). Thread: any.
bool game_running();

// The process-wide quit flag: true once quitting was requested. Thread: any.
bool quit_requested();

// Blocks until the runtime core's main loop has ended (its exit signal; given once).
// The Gfx Thread waits for it before it shuts the renderer context down.
void wait_for_exit_signal();

} // namespace zephro
