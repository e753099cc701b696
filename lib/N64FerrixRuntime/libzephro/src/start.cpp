// zephro::start: start-up, the main loop and shutdown, and the Game Start Thread.
//
// Threads: the main thread (start-up, the loop that pumps host events, shutdown) and the Game
// Start Thread (starts the console-OS layer, waits for a game, loads it and runs its boot code).
#include "zephro/start.h"

#include "corvane/error_handling.h"
#include "corvane/events.h"
#include "corvane/layer.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/guest_memory_block.h"
#include "zephro/heap.h"
#include "zephro/mod_services.h"
#include "zephro/overlays.h"
#include "zephro/pi.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"
#include "zephro/save.h"

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace zephro {

namespace log = platform::log;

namespace {

// Brings the program up, runs one chosen game on a second thread and takes everything down again.
// start installs the callbacks, reserves guest memory and creates the Game Start Thread, then
// handles the command line and pumps the window until quitting is requested. The thread calls
// run_game_start until it returns true; false means that a start was given up and the next one is
// awaited. Both threads share the guest memory block, so it is released only after the joins at
// the end of start.
constexpr std::uint32_t kBootRomAddress = 0x1000;
// The same place as kBootRomAddress in bus form: do_rom_read is given this address, load_overlays
// the plain ROM offset.
constexpr std::uint32_t kBootPhysicalAddress = kRomBusStart + kBootRomAddress;
constexpr std::uint32_t kBootSegmentSize = 0x100000;
// Lies 0x801000 above 0x80000000, so just past the 8 MiB (0x800000) that write_boot_values reports
// to the game as its memory size.
constexpr std::uint32_t kPatchAddress = 0x80801000u;

// Builds one text for a single message box, with a line such as "Name: status (detail)" per
// failure. The mod id stands in when there is no display-name service or it knows no name.
std::string join_failures(const std::vector<ModLoadFailure>& failures) {
    const ModServices& mods = mod_services();
    std::string text = "Error loading mods:\n\n";
    for (const ModLoadFailure& failure : failures) {
        std::optional<std::string> name;
        if (mods.mod_display_name != nullptr) {
            name = mods.mod_display_name(failure.mod_id);
        }
        text += name.value_or(failure.mod_id) + ": " + failure.status_text;
        if (!failure.detail.empty()) {
            text += " (" + failure.detail + ")";
        }
        text += "\n";
    }
    return text;
}

// These low-memory values have to be in place before the game start hook and the entry point run,
// as both are handed this memory.
void write_boot_values(std::uint8_t* rdram) {
    mem_write_u32(rdram, 0x80000300u, 1);                     // TV type
    mem_write_u64(rdram, 0x80000308u, 0xB000000000000000ull); // cartridge base, as one 64-bit value
    mem_write_u32(rdram, 0x80000318u, 8u << 20);              // memory size
}

// Null unless a test sets it. The Game Start Thread reads it without a lock, so it must be set
// before that thread runs.
void (*loading_step_observer)(LoadingStep) = nullptr;

// Tells the test observer which step comes next, then whether quitting was asked for: a quit
// request between two loading steps ends the start there (the Game Start Thread is done).
bool quit_before(LoadingStep step) {
    // The observer runs before the check, so a quit request it makes itself already stops the
    // start at this step.
    if (loading_step_observer != nullptr) {
        loading_step_observer(step);
    }
    return quit_requested();
}

} // namespace

void testing::set_loading_step_observer(void (*observer)(LoadingStep step)) { loading_step_observer = observer; }

// Makes one start attempt. True ends the Game Start Thread: the game was started or quitting was
// requested. False sends the caller back to wait, and by then the status has been reset, either
// here or by the boot code. Exceptions other than thread_terminated pass through to
// game_start_thread_main.
bool run_game_start(std::uint8_t* rdram, GuestContext* ctx) {
    if (wait_for_game_start() != GameStatus::Running) {
        return true;
    }
    // The game is read once: a quit request clears the current game at any moment from here on.
    const std::optional<std::string> game_id = current_game_id();
    if (!game_id) {
        // Tells a quit that cleared the game after the wait from a start that has no game; only
        // the second goes back to waiting.
        if (quit_requested()) {
            return true;
        }
        reset_game_start();
        return false;
    }
    if (quit_before(LoadingStep::StoredRom)) {
        return true;
    }
    if (!load_stored_rom(*game_id)) {
        corvane::show_error_message("Error opening stored ROM! Please restart this program.");
        reset_game_start();
        return false;
    }
    const GameDescription* found = find_game(*game_id);
    if (found == nullptr) {
        reset_game_start();
        return false;
    }
    // A copy, so the remaining steps do not depend on the registry entry behind the pointer.
    const GameDescription game = *found;
    const auto entry_address = static_cast<std::uint32_t>(game.entrypoint_address);

    if (quit_before(LoadingStep::GameCode)) {
        return true;
    }
    overlays::init_overlays();
    // The overlay tables and the copy below must describe the same segment: same entry address,
    // same size, and the same ROM position in its two forms.
    overlays::load_overlays(kBootRomAddress, entry_address, kBootSegmentSize);
    do_rom_read(rdram, entry_address, kBootPhysicalAddress, kBootSegmentSize);
    overlays::read_patch_data(rdram, kPatchAddress);

    // The context outlives a single pass, so a given-up start may have left another mode behind;
    // it is set again each time.
    set_guest_fr_mode(ctx, false);
    write_boot_values(rdram);
    if (quit_before(LoadingStep::GameStartHook)) {
        return true;
    }
    if (game.game_start_hook != nullptr) {
        game.game_start_hook(rdram, ctx);
    }

    if (quit_before(LoadingStep::Mods)) {
        return true;
    }
    // Stays 0 when no mods are loaded, and the heap then begins at kModCodeStart itself. With
    // 0x2000 bytes of mod code it would begin 0x2000 higher.
    std::uint32_t mod_code_size = 0;
    const ModServices& mods = mod_services();
    if (!game.mod_game_id.empty() && mods.load_mods_for_game != nullptr) {
        // Compared for a change after the load, so replacements counted during earlier starts do
        // not trigger a second copy.
        const std::uint64_t rom_before = rom_replacement_count();
        const std::vector<ModLoadFailure> failures =
            mods.load_mods_for_game(game, current_game_mode(), rdram, kModCodeStart, mod_code_size);
        // One failed mod is enough to give up the whole start; the message lists every failure at
        // once.
        if (!failures.empty()) {
            corvane::show_error_message(join_failures(failures).c_str());
            reset_game_start();
            return false;
        }
        if (rom_replacement_count() != rom_before) {
            // A ROM patch replaced the image: the boot code copied above came from the old one.
            do_rom_read(rdram, entry_address, kBootPhysicalAddress, kBootSegmentSize);
            overlays::read_patch_data(rdram, kPatchAddress);
        }
    }

    if (quit_before(LoadingStep::Saving)) {
        return true;
    }
    // Has to follow the mod load, because the heap starts right behind the mod code and its size
    // is known only now.
    init_heap(rdram, kModCodeStart + mod_code_size);
    set_save_type(game.save_type);
    init_saving(rdram, *game_id);

    if (quit_before(LoadingStep::Entry)) {
        return true;
    }
    // thread_terminated can unwind out of the boot code. It is swallowed because the status check
    // below, not the way the call ended, decides what happens next.
    try {
        game.entrypoint(rdram, ctx);
    } catch (const corvane::thread_terminated&) {
    }
    if (game_status() != GameStatus::Idle) {
        return true;
    }
    // The boot code gave the start up (reset_game_start): nothing of the game runs. Its mods are
    // unloaded, so that the mod menu may change them again, and the thread waits for a start.
    if (mods.unload_mods != nullptr) {
        mods.unload_mods();
    }
    return false;
}

// Sets the layer up once, then repeats start passes with one guest context. The layer has its own
// handler because a failed set-up ends through request_exit and the normal joins, while a failed
// pass ends the process.
void game_start_thread_main(std::uint8_t* rdram, corvane::WindowHandle window) {
    corvane::set_native_thread_name("Game Start Thread");
    try {
        corvane::start_layer(rdram, window);
    } catch (const std::runtime_error& e) {
        // The renderer could not be set up. The layer has shown why when it knows; the program
        // then ends through the ordinary shutdown instead of an unhandled exception.
        if (corvane::startup_message(corvane::renderer::get_setup_result(), corvane::renderer::get_chosen_api()).empty()) {
            corvane::show_error_message(e.what());
        }
        log::printf(log::Category::Runtime, log::Level::Error, "%s; the program ends.\n", e.what());
        request_exit();
        return;
    }
    GuestContext ctx;
    init_guest_context(&ctx);
    // Anything else that leaves a start pass ends the process through the fatal path, which
    // keeps buffered output and writes pending save data, instead of std::terminate.
    try {
        // The body is empty because the condition does all the work; each false result starts
        // another wait.
        while (!run_game_start(rdram, &ctx)) {
        }
    } catch (const std::exception& e) {
        corvane::show_error_message(e.what());
        corvane::fatal_exit(__FILE__, __LINE__, "game_start_thread_main", 1);
    } catch (...) {
        corvane::show_error_message("An unknown error ended the game start.");
        corvane::fatal_exit(__FILE__, __LINE__, "game_start_thread_main", 1);
    }
}

// The quoted id is the mod_game_id, the same string that --game is compared with, so a user can
// copy it from the list.
void print_games() {
    for (const GameDescription& game : registered_games()) {
        log::printf(log::Category::Runtime, log::Level::Warning, "\"%s\" (%s)%s\n", game.mod_game_id.c_str(),
                    game.display_name.c_str(), is_rom_valid(game.game_id) ? "" : " (No ROM)");
    }
}

// Lists only mods that are custom game modes. Without a mod_enabled service every one of them is
// marked as disabled, which matches how process_game_arguments treats them.
void print_game_modes(const std::vector<GameModeSummary>& summaries) {
    const ModServices& mods = mod_services();
    for (const GameModeSummary& summary : summaries) {
        if (!summary.custom_gamemode) {
            continue;
        }
        bool enabled = false;
        if (mods.mod_enabled != nullptr) {
            enabled = mods.mod_enabled(summary.mod_id);
        }
        log::printf(log::Category::Runtime, log::Level::Warning, "\"%s\" (%s)%s\n", summary.mod_id.c_str(),
                    summary.display_name.c_str(), enabled ? "" : " (Disabled)");
    }
}

// Reads all arguments first, then resolves the game and after it the mode. start_game is reached
// only when everything asked for is available; otherwise the options are printed and the Game
// Start Thread keeps waiting for a start from elsewhere.
void process_game_arguments(int argc, const char* const* argv) {
    std::optional<std::string> requested_game;
    std::optional<std::string> requested_mode;
    bool mode_missing = false;
    for (int i = 1; i < argc; i++) {
        const std::string argument = argv[i];
        if (argument == "--game") {
            // The next argument is taken as the value whatever it looks like: "--game --game-mode
            // x" asks for a game called "--game-mode" and skips x. A repeated option overrides the
            // earlier one.
            if (i + 1 < argc) {
                requested_game = argv[++i];
            } else {
                log::printf(log::Category::Runtime, log::Level::Warning,
                            "No argument was specified for the game. Possible options are:\n");
                print_games();
            }
        } else if (argument == "--game-mode") {
            if (i + 1 < argc) {
                requested_mode = argv[++i];
            } else {
                // Only noted here, since the list of modes depends on the game, which is resolved
                // after the loop.
                mode_missing = true;
            }
        }
    }
    if (!requested_game) {
        if (mode_missing) {
            log::printf(log::Category::Runtime, log::Level::Warning,
                        "No argument was specified for the game mode. The game must be specified first to show the options.\n");
        }
        return;
    }

    std::optional<std::string> chosen;
    for (const GameDescription& game : registered_games()) {
        if (game.mod_game_id != *requested_game) {
            continue;
        }
        if (is_rom_valid(game.game_id)) {
            chosen = game.game_id;
        } else {
            log::printf(log::Category::Runtime, log::Level::Warning,
                        "Game \"%s\" does not have a valid ROM. Please select a ROM on the launcher first.\n",
                        requested_game->c_str());
        }
        // Stops at the first matching id even when its ROM is not valid. chosen then stays empty,
        // so the "not available" message and the list follow the ROM warning.
        break;
    }
    if (!chosen) {
        log::printf(log::Category::Runtime, log::Level::Warning, "Game \"%s\" is not available. Possible options are:\n",
                    requested_game->c_str());
        print_games();
        return;
    }

    // Stays empty when no mode was asked for, and start_game is then called with the empty string.
    std::string game_mode;
    if (requested_mode || mode_missing) {
        const ModServices& mods = mod_services();
        std::vector<GameModeSummary> summaries;
        if (mods.summaries_for_game != nullptr) {
            summaries = mods.summaries_for_game(*requested_game);
        }
        // A given mode wins over a missing one: "--game-mode a --game-mode" still uses a.
        if (requested_mode) {
            for (const GameModeSummary& summary : summaries) {
                if (summary.mod_id != *requested_mode || !summary.custom_gamemode) {
                    continue;
                }
                bool enabled = false;
                if (mods.mod_enabled != nullptr) {
                    enabled = mods.mod_enabled(summary.mod_id);
                }
                if (enabled) {
                    game_mode = summary.mod_id;
                } else {
                    log::printf(log::Category::Runtime, log::Level::Warning,
                                "Game mode \"%s\" is disabled. Please enable it on the mods menu first.\n",
                                requested_mode->c_str());
                }
                break;
            }
            // Covers an unknown mode, a mod that is not a game mode and a disabled one. Returning
            // here keeps the game from starting in a mode other than the one requested.
            if (game_mode.empty()) {
                log::printf(log::Category::Runtime, log::Level::Warning,
                            "Game mode \"%s\" is not available. Possible options are:\n", requested_mode->c_str());
                print_game_modes(summaries);
                return;
            }
        } else {
            log::printf(log::Category::Runtime, log::Level::Warning,
                        "No argument was specified for the game mode. Possible options are:\n");
            print_game_modes(summaries);
            return;
        }
    }
    start_game(*chosen, game_mode);
}

// Blocks the calling thread until quitting is requested. The set-up order matters: callbacks, mod
// scan, guest memory and exports all come before the Game Start Thread, which uses them without
// waiting for this thread.
void start(const RuntimeConfiguration& configuration) {
    set_project_version(configuration.project_version);
    // Must come before process_game_arguments, which accepts only games marked valid here.
    for (const GameDescription& game : registered_games()) {
        if (check_stored_rom(game)) {
            set_rom_valid(game.game_id, true);
        }
    }
    set_rsp_microcode_lookup(configuration.get_rsp_microcode);
    corvane::install_callbacks(corvane::RspCallbacks{init_rsp_tables, run_rsp_task}, configuration.renderer_callbacks,
                               configuration.audio_callbacks, configuration.input_callbacks, configuration.gfx_callbacks,
                               configuration.events_callbacks, configuration.error_callbacks, configuration.thread_callbacks);

    const corvane::GfxCallbacks& gfx = configuration.gfx_callbacks;
    void* gfx_data = gfx.create_gfx != nullptr ? gfx.create_gfx() : nullptr;
    corvane::WindowHandle window = configuration.window_handle;
    // A window is created only when the configuration carries neither a window nor a thread id;
    // one supplied by the host is used as it is.
    if (window.window == nullptr && window.thread_id == 0xFFFFFFFFu && gfx.create_window != nullptr) {
        window = gfx.create_window(gfx_data);
    }
    // Must point to at least seven flags.
    const bool* requeue = configuration.requeue_if_full;
    corvane::set_event_requeue_flags(requeue[0], requeue[1], requeue[2], requeue[3], requeue[4], requeue[5], requeue[6]);

    const ModServices& mods = mod_services();
    if (mods.prepare_mod_folders != nullptr) {
        mods.prepare_mod_folders();
    }
    if (mods.rescan_mods != nullptr) {
        mods.rescan_mods();
    }

    std::uint8_t* rdram = reserve_guest_memory();
    // No thread has been created yet, so returning here leaves nothing to join.
    if (rdram == nullptr) {
        corvane::show_error_message("Failed to allocate memory!");
        return;
    }

    // Exports have to be registered before the thread below exists, because it may load mods that
    // import them by name.
    register_heap_exports();
    if (mods.register_exports != nullptr) {
        mods.register_exports();
    }

    std::thread game_start_thread(game_start_thread_main, rdram, window);
    process_game_arguments(configuration.argc, configuration.argv);

    while (!quit_requested()) {
        // Sleeping on every turn keeps the loop from spinning when there is no update_gfx
        // callback.
        corvane::sleep_milliseconds(1);
        if (gfx.update_gfx != nullptr) {
            gfx.update_gfx(gfx_data);
        }
    }

    // Signalled before the first join, so that the threads being waited for can learn that the
    // program is ending.
    signal_exit();
    game_start_thread.join();
    corvane::join_event_threads();
    corvane::join_thread_cleanup();
    join_saving_thread();
    // Comes last because the joined threads may still use this memory; the saving code, for one,
    // was given it in init_saving. A failure is only logged, as nothing after it needs the block.
    if (!release_guest_memory(rdram)) {
        log::output(log::Category::Runtime, log::Level::Error, "Failed to free rdram\n");
    }
}

} // namespace zephro
