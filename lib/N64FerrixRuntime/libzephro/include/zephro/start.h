// The one call through which a host program hands control to the runtime: start-up, the main
// loop that pumps host events, and shutdown; and the Game Start Thread that loads a game.
//
// Thread: start on the host's main thread; the Game Start Thread is started by it.
#pragma once

#include "corvane/callbacks.h"
#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/rsp.h"

#include <cstdint>
#include <vector>

namespace zephro {

struct RuntimeConfiguration {
    std::int32_t argc = 0; // entries of argv for "--game" and "--game-mode"
    const char* const* argv = nullptr;
    Version project_version;
    // A null window with thread id 0xFFFFFFFF asks the runtime to create the window.
    corvane::WindowHandle window_handle{nullptr, 0xFFFFFFFFu};
    RspMicrocodeLookup* get_rsp_microcode = nullptr;
    corvane::renderer::RendererCallbacks renderer_callbacks{};
    corvane::AudioCallbacks audio_callbacks{};
    corvane::InputCallbacks input_callbacks{};
    corvane::GfxCallbacks gfx_callbacks{};
    corvane::EventCallbacks events_callbacks{};
    corvane::ErrorCallbacks error_callbacks{};
    corvane::ThreadCallbacks thread_callbacks{};
    // In event-kind order: timer, SP, SI, AI, VI, PI, DP.
    bool requeue_if_full[7] = {};
};

// Runs the program: returns when it is to end (at once after a failed memory reservation).
// Every thread the runtime or the console-OS layer started has been joined by then.
void start(const RuntimeConfiguration& configuration);

// The Game Start Thread's procedure and one pass of it (true: the thread is done).
void game_start_thread_main(std::uint8_t* rdram, corvane::WindowHandle window);
bool run_game_start(std::uint8_t* rdram, GuestContext* ctx);

// The steps of loading a game, in order. A quit request seen before a step ends the start.
enum class LoadingStep { StoredRom, GameCode, GameStartHook, Mods, Saving, Entry };

namespace testing {
// Called on the Game Start Thread before each loading step (null: nothing is called).
void set_loading_step_observer(void (*observer)(LoadingStep step));
} // namespace testing

// The runtime's command line ("--game <mod game id>", "--game-mode <mod id>").
void process_game_arguments(int argc, const char* const* argv);
// Lists the registered games, and the game-mode mods among summaries, on standard error.
void print_games();
void print_game_modes(const std::vector<GameModeSummary>& summaries);

} // namespace zephro
