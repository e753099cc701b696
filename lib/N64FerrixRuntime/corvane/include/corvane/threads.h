// Guest threads on host threads. Every guest thread has a host thread of its own; exactly one
// of them runs guest code at a time, by the console's priority rules. A guest thread that does
// not run waits on its own semaphore; a handover releases the next thread's semaphore before
// the old thread blocks on its own.
//
// Thread: the console calls and the queue helpers run on the running guest thread only (or,
// before any guest thread runs, on the thread that runs the game's boot code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

namespace corvane {

// Ends a guest thread's host thread from inside; only the thread's own entry procedure (and
// the runtime core around the boot code) catches it.
struct thread_terminated : std::exception {};

// The host side of one guest thread (opaque outside the layer).
struct UltraThreadContext;

// Console calls. A thread argument is the guest address of an OSThread; 0 means the running
// thread where the console allows it.
void osCreateThread(std::uint8_t* rdram, std::uint32_t thread, std::int32_t id, std::uint32_t entry, std::uint32_t argument,
                    std::uint32_t stack_top, std::int32_t priority);
void osStartThread(std::uint8_t* rdram, std::uint32_t thread);
void osStopThread(std::uint8_t* rdram, std::uint32_t thread);
void osDestroyThread(std::uint8_t* rdram, std::uint32_t thread);
void osSetThreadPri(std::uint8_t* rdram, std::uint32_t thread, std::int32_t priority);
std::int32_t osGetThreadPri(std::uint8_t* rdram, std::uint32_t thread);

// The guest thread this host thread runs (0 for host threads that run none).
std::uint32_t current_thread();
bool is_game_thread();
// Marks the calling host thread as a game thread (the thread that runs the boot code).
void mark_game_thread();

void schedule_thread(std::uint8_t* rdram, std::uint32_t thread);
void check_for_preemption(std::uint8_t* rdram);
void yield_to_next_thread(std::uint8_t* rdram);
void wake_thread_and_block(std::uint8_t* rdram, std::uint32_t thread);
void wait_for_turn(std::uint8_t* rdram, UltraThreadContext* context);
// Translated game code calls this in place of the loops where the game's idle thread spins.
[[noreturn]] void run_idle_loop(std::uint8_t* rdram);

// Thread queues: `queue` is the guest address of a queue's head word, or kRunQueue.
void thread_queue_insert(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread);
std::uint32_t thread_queue_pop(std::uint8_t* rdram, std::uint32_t queue);
bool thread_queue_remove(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t thread);
bool thread_queue_empty(std::uint8_t* rdram, std::uint32_t queue);
std::uint32_t thread_queue_peek(std::uint8_t* rdram, std::uint32_t queue);

// The registered name callback's text, else "Game Thread <id>".
void get_game_thread_name(std::string& out, std::uint8_t* rdram, std::uint32_t thread);

// The reaper of ended guest threads: started by start_layer, joined at shutdown.
void start_thread_cleanup();
// Joins the reaper, then ends every guest thread still alive (each leaves at its next wait or
// layer call) and joins its host thread. Thread: the runtime core's main thread, at quit.
void join_thread_cleanup();
// Ends every guest thread still alive and joins its host thread; the run queue is empty
// afterwards. Thread: any host thread that runs no guest thread.
void end_guest_threads();

// The number of guest threads whose host side has not been freed yet (ended threads count
// until the reaper has joined them).
std::size_t live_guest_thread_count();

// A check, off by default, that never more than one guest thread runs at once: when on,
// a second running guest thread stops the process with a message.
void set_single_runner_check(bool enabled);
// Counts a guest thread starting or stopping to run on this host thread (used by the layer;
// exposed so that the check itself can be tested).
void note_guest_running();
void note_guest_stopped();

} // namespace corvane
