/*
 * Keeps track of which controller or keyboard belongs to which player. Two tables do this: the
 * active one used for play, and a candidate one filled while players join. start_player_assignment
 * empties the candidates, handle_assignment_event adds devices as they send input, and
 * commit_player_assignment copies the result over and gives the players their profiles.
 * Controllers waiting for a profile sit in a separate pending map. This state is guarded by the
 * recursive state lock, which lets these functions call one another.
 */
#include "zephroinput/players.h"

#include "input_state.h"
#include "zephroinput/devices.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/testing.h"

#include <SDL.h>

#include <array>
#include <unordered_map>

namespace zephroinput {
namespace {

// Slots fill from the front in joining order, so the slot index is the player number and the first
// free slot is at count.
struct PlayerTable {
    std::array<PlayerSlot, max_players> slots{};
    uint64_t count = 0;
};

struct Players {
    bool single_player = false;
    int multiplayer_count = player_count_multiplayer;
    PlayerTable active;
    PlayerTable assigning;
    bool assigning_flag = false;
    // A one-shot signal: stopping or committing raises it, and the next call to
    // handle_assignment_event lowers it and notifies the host.
    bool finished = false;
    // Keyed by identity hash, so adding the same identity again replaces its entry.
    std::unordered_map<uint64_t, ControllerIdentity> pending;
};

Players& players() {
    static Players p;
    return p;
}

PlayerTable& table(bool assigning) { return assigning ? players().assigning : players().active; }

bool is_arrow(SDL_Scancode code) {
    return code == SDL_SCANCODE_RIGHT || code == SDL_SCANCODE_LEFT || code == SDL_SCANCODE_DOWN || code == SDL_SCANCODE_UP;
}

} // namespace

// Leaving single-player mode is the moment when waiting controllers receive their profiles.
// Calling this with the mode already off leaves them pending.
void set_single_player_mode(bool on) {
    detail::StateLock lock(detail::state_mutex());
    if (!on && players().single_player) assign_pending_controller_profiles();
    players().single_player = on;
}

bool is_single_player_mode() {
    detail::StateLock lock(detail::state_mutex());
    return players().single_player;
}

int get_player_count() {
    detail::StateLock lock(detail::state_mutex());
    return players().single_player ? 1 : players().multiplayer_count;
}

// Clamps to the range from 1 to max_players, so 0 becomes 1.
void testing::set_multiplayer_player_count(int count) {
    detail::StateLock lock(detail::state_mutex());
    players().multiplayer_count = count < 1 ? 1 : (count > max_players ? max_players : count);
}

uint64_t get_active_player_count() {
    detail::StateLock lock(detail::state_mutex());
    return players().active.count;
}

SDL_GameController* get_player_controller(int player, bool assigning) {
    if (player < 0 || player >= max_players) return nullptr;
    detail::StateLock lock(detail::state_mutex());
    return table(assigning).slots[player].controller;
}

bool is_player_index_valid(int player, bool assigning) {
    detail::StateLock lock(detail::state_mutex());
    // The sign test must come before the cast, since a negative index would turn into a huge
    // unsigned number.
    return player >= 0 && static_cast<uint64_t>(player) < table(assigning).count && player < max_players;
}

InputDevice get_player_device_kind(int player, bool assigning) {
    if (!is_player_index_valid(player, assigning)) return InputDevice::None;
    detail::StateLock lock(detail::state_mutex());
    const PlayerSlot& slot = table(assigning).slots[player];
    if (slot.controller) return InputDevice::Controller;
    if (slot.keyboard) return InputDevice::Keyboard;
    return InputDevice::None;
}

bool are_enough_players_assigned() { return get_active_player_count() >= min_players; }

bool is_player_assignment_active() {
    detail::StateLock lock(detail::state_mutex());
    return players().assigning_flag;
}

// The active table is left alone, so the current players keep their devices until a commit.
void start_player_assignment() {
    detail::StateLock lock(detail::state_mutex());
    players().assigning_flag = true;
    players().assigning = PlayerTable{};
}

void stop_player_assignment() {
    detail::StateLock lock(detail::state_mutex());
    players().assigning_flag = false;
    players().finished = true;
}

// The finished candidates become the active players, then each one gets a profile for its device.
// The copy has to come first because the loop reads the active table.
void commit_player_assignment() {
    detail::StateLock lock(detail::state_mutex());
    auto& p = players();
    p.assigning_flag = false;
    p.finished = true;
    p.active = p.assigning;
    for (uint64_t i = 0; i < p.active.count && i < max_players; ++i) {
        const int player = static_cast<int>(i);
        const PlayerSlot& slot = p.active.slots[i];
        if (slot.controller) {
            const int32_t profile = get_controller_profile(slot.controller);
            // A negative index means the controller has no profile; the player then keeps the one
            // set before.
            if (profile >= 0) set_player_profile(player, profile, InputDevice::Controller);
        } else {
            // A slot without a controller is treated as a keyboard player.
            set_player_profile(player, get_or_create_keyboard_player_profile(player), InputDevice::Keyboard);
        }
    }
}

void add_keyboard_player() {
    detail::StateLock lock(detail::state_mutex());
    PlayerTable& t = players().assigning;
    // Once the table is full, further players are dropped without an error.
    if (t.count < max_players) t.slots[t.count++] = {nullptr, true, now_ns()};
}

bool is_assignment_complete() {
    detail::StateLock lock(detail::state_mutex());
    return players().assigning.count >= min_players;
}

bool needs_more_players() {
    detail::StateLock lock(detail::state_mutex());
    return players().assigning_flag && players().assigning.count < min_players;
}

// With two players joined, count is 2 and only index 2 answers true.
bool is_next_player_slot(int player) {
    detail::StateLock lock(detail::state_mutex());
    return players().assigning_flag && player >= 0 && static_cast<uint64_t>(player) == players().assigning.count;
}

bool is_keyboard_assigned() {
    detail::StateLock lock(detail::state_mutex());
    for (const PlayerSlot& slot : players().assigning.slots)
        if (slot.keyboard) return true;
    return false;
}

// Nanoseconds since the player's last recorded input, not since joining, because
// handle_assignment_event refreshes the time. A slot nobody has taken gives 0.
int64_t get_player_assign_age(int player) {
    detail::StateLock lock(detail::state_mutex());
    const PlayerTable& t = players().assigning;
    if (player < 0 || player > max_players - 1 || static_cast<uint64_t>(player) >= t.count) return 0;
    return now_ns() - t.slots[player].last_input_time;
}

// Takes one SDL event. If an assignment has just ended, the event is spent on telling the host;
// otherwise, while assignment runs, it lets a device join or refreshes its slot.
void handle_assignment_event(const SDL_Event& event) {
    bool finished = false;
    {
        detail::StateLock lock(detail::state_mutex());
        finished = players().finished;
        players().finished = false;
    }
    // The lock taken above is already released here, so this function does not hold it while the
    // host's callbacks run.
    if (finished) {
        const HostHooks& hooks = host_hooks();
        if (hooks.close_assign_players_modal) hooks.close_assign_players_modal();
        if (hooks.queue_controls_page_update) hooks.queue_controls_page_update();
        return;
    }

    if (event.type == SDL_CONTROLLERBUTTONDOWN) {
        // A button from a controller that is not open names no device; it is ignored rather
        // than refreshing whichever slot has no controller.
        SDL_GameController* controller = get_controller_by_instance_id(event.cbutton.which);
        if (!controller) return;
        detail::StateLock lock(detail::state_mutex());
        if (!players().assigning_flag) return;
        PlayerTable& t = players().assigning;
        // A controller that has already joined has its time refreshed, so pressing a button twice
        // does not take two slots.
        for (PlayerSlot& slot : t.slots) {
            if (slot.controller == controller) {
                slot.last_input_time = now_ns();
                return;
            }
        }
        if (t.count < max_players) t.slots[t.count++] = {controller, false, now_ns()};
    } else if (event.type == SDL_KEYDOWN) {
        detail::StateLock lock(detail::state_mutex());
        if (!players().assigning_flag) return;
        const SDL_Scancode code = event.key.keysym.scancode;
        // Arrow keys neither join the keyboard nor refresh its time.
        if (is_arrow(code)) return;
        if (code == SDL_SCANCODE_ESCAPE) {
            // Ends the joining without raising finished. The active table stays as it was.
            players().assigning_flag = false;
            return;
        }
        // The first accepted key press joins the keyboard; later ones fall through and refresh its
        // time, so it takes one slot at most here.
        if (!is_keyboard_assigned()) {
            add_keyboard_player();
            return;
        }
        for (PlayerSlot& slot : players().assigning.slots)
            if (slot.keyboard && !slot.controller) slot.last_input_time = now_ns();
    }
}

void add_pending_controller(const ControllerIdentity& identity) {
    detail::StateLock lock(detail::state_mutex());
    players().pending[identity.hash] = identity;
}

void assign_pending_controller_profiles() {
    detail::StateLock lock(detail::state_mutex());
    // Each identity is resolved to a profile before the map is cleared, so a second call has
    // nothing left to do.
    for (const auto& [hash, identity] : players().pending)
        assign_controller_profile(identity, get_or_create_controller_profile(identity));
    players().pending.clear();
}

// Holding the lock from the search to the insertion keeps two threads from both creating the
// profile. A new one starts with the default controller bindings; an existing one is returned with
// its bindings untouched.
int32_t get_or_create_controller_profile(const ControllerIdentity& identity) {
    detail::StateLock lock(detail::state_mutex());
    const std::string key = identity_to_key(identity);
    if (const int32_t found = find_profile(key); found >= 0) return found;
    const int32_t index = add_profile(key, "Controller", InputDevice::Controller, false);
    reset_profile_to_default(index, InputDevice::Controller);
    return index;
}

void detail::reset_players() {
    StateLock lock(state_mutex());
    players() = Players{};
}

} // namespace zephroinput
