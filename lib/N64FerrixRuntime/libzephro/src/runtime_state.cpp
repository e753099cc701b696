#include "zephro/runtime.h"

#include "corvane/runtime_hooks.h"
#include "corvane/threads.h"

#include "zephro/game.h"
#include "zephro/mod_services.h"
#include "zephro/overlays.h"

#include <platform/thread.h>

#include <atomic>
#include <mutex>

namespace zephro {

namespace {

std::atomic<std::uint32_t> status{0};
std::atomic<bool> quit_flag{false};
std::mutex current_game_mutex;
std::optional<std::string> game_id;
std::string game_mode;
platform::Semaphore exit_signal{0};
ModServices mod_service_record;

} // namespace

void set_mod_services(const ModServices& services) { mod_service_record = services; }

const ModServices& mod_services() { return mod_service_record; }

GameStatus game_status() { return static_cast<GameStatus>(status.load()); }

bool game_running() { return status.load() != 0; }

bool quit_requested() { return quit_flag.load(); }

void request_exit() {
    quit_flag.store(true);
    std::uint32_t expected = 0;
    status.compare_exchange_strong(expected, 2);
    status.notify_all();
    std::lock_guard lock(current_game_mutex);
    game_id.reset();
}

void start_game(const std::string& id, const std::string& mode) {
    std::lock_guard lock(current_game_mutex);
    game_mode = mode;
    game_id = id;
    std::uint32_t expected = 0;
    status.compare_exchange_strong(expected, 1);
    status.notify_all();
    const ModServices& mods = mod_services();
    if (mods.set_latest_game_mode != nullptr) {
        mods.set_latest_game_mode(mode);
    }
}

GameStatus wait_for_game_start() {
    status.wait(0);
    return game_status();
}

void reset_game_start() {
    // A quit asked for while the start ran (its message box open) found the status running and
    // left it: the thread that waits for the next start must see the quit instead.
    status.store(quit_flag.load() ? 2 : 0);
    status.notify_all();
}

std::optional<std::string> current_game_id() {
    std::lock_guard lock(current_game_mutex);
    return game_id;
}

std::string current_game_mode() {
    std::lock_guard lock(current_game_mutex);
    return game_mode;
}

void signal_exit() { exit_signal.signal(); }

void wait_for_exit_signal() { exit_signal.wait(); }

void run_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t stack_pointer, std::uint32_t argument) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r29 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(stack_pointer)));
    ctx.r4 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(argument)));
    // A quit request clears the game: a thread that starts after it ends at once, as every
    // guest thread does when it meets the quit.
    const std::optional<std::string> id = current_game_id();
    if (!id) {
        throw corvane::thread_terminated{};
    }
    if (const GameDescription* game = find_game(*id); game != nullptr && game->thread_start_hook != nullptr) {
        game->thread_start_hook(rdram, &ctx);
    }
    get_function(entry)(rdram, &ctx);
}

void reset_runtime_state_for_tests() {
    status.store(0);
    quit_flag.store(false);
    std::lock_guard lock(current_game_mutex);
    game_id.reset();
    game_mode.clear();
}

} // namespace zephro

extern "C" void noop_guest_call(std::uint8_t*, GuestContext*) {}
