// The runtime's small global state: the game status, the quit flag, the current game, the exit
// signal, and the entry of every guest thread.
//
// Thread: any, unless a function says otherwise.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zephro {

enum class GameStatus : std::uint32_t { Idle = 0, Running = 1, QuitBeforeStart = 2 };

GameStatus game_status();
// Whether a game has been started (also true after a quit request while idle).
bool game_running();
// True once quitting was requested.
bool quit_requested();
// Sets the quit flag, moves an idle status to QuitBeforeStart, wakes the Game Start Thread,
// and forgets the current game.
void request_exit();
// Starts a game: under the current-game mutex records the game and mode, moves the status from
// Idle to Running (a quit request already made keeps its status) and wakes the Game Start
// Thread; then, still holding it, tells the mod registry the chosen game mode (under the
// mod-context mutex). Called by the launcher, the boot option and the runtime's command line.
void start_game(const std::string& game_id, const std::string& game_mode);
// Blocks while the status is Idle, and returns the status that ended the wait.
GameStatus wait_for_game_start();
// Back to Idle after a start that failed, so the launcher stays usable (to QuitBeforeStart when
// quitting was asked for meanwhile). A game's boot code that gives its start up calls it too:
// the Game Start Thread then waits for the next start.
void reset_game_start();
std::optional<std::string> current_game_id();
std::string current_game_mode();

// Given once by the main thread when its loop ends; the Gfx Thread waits for it.
void signal_exit();
void wait_for_exit_signal();

// The start of every guest thread (see corvane/runtime_hooks.h). Without a current game (a
// quit request cleared it) the thread ends at once through corvane::thread_terminated.
void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_pointer, std::uint32_t argument);

// Back to the state at load (tests only).
void reset_runtime_state_for_tests();

} // namespace zephro

extern "C" void noop_guest_call(std::uint8_t* rdram, GuestContext* ctx);
