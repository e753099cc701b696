/*
 * Stores the input profiles, the default bindings and the choice of profile for each player. A
 * profile is addressed by its index, and a string key maps to that index; profiles are appended
 * and never removed one by one, so an index stays good until reset_profiles. Resetting a profile
 * copies from the default tables, which freeze on first use, so set_default_controller_mapping has
 * to run before anything reads them. The store is guarded by the recursive state lock.
 */
#include "zephroinput/profiles.h"

#include "input_state.h"
#include "zephroinput/players.h"

#include <array>
#include <atomic>
#include <deque>
#include <stdexcept>
#include <unordered_map>

namespace zephroinput {
namespace {

// Both start at 0, so until set_player_profile runs a player refers to whichever profile was added
// first.
struct PlayerProfiles {
    int32_t controller = 0;
    int32_t keyboard = 0;
};

struct ProfileStore {
    std::deque<InputProfile> profiles; // a deque: appends never move existing profiles
    std::unordered_map<std::string, int32_t> key_index;
    // The two lists hold custom profiles only; get_profiles_for_device returns them in the order
    // they were added.
    std::vector<int32_t> custom_controller;
    std::vector<int32_t> custom_keyboard;
    int32_t sp_keyboard = -1;
    int32_t sp_controller = -1;
    std::array<PlayerProfiles, max_players> players{};
};

ProfileStore& store() {
    static ProfileStore s;
    return s;
}

using DefaultTable = std::unordered_map<uint32_t, std::vector<InputBinding>>;

// These helpers pair an input type with an id. Axis ids are signed and count from one, as
// InputBinding::to_string expects, so axis(-2) is the negative half of the second axis.
constexpr InputBinding key(int32_t scancode) { return {1, scancode}; }
constexpr InputBinding button(int32_t id) { return {3, id}; }
constexpr InputBinding axis(int32_t id) { return {4, id}; }

DefaultTable make_keyboard_defaults() {
    // Position i is the scancode for GameInput value i: the first entry, 26 (W), is bound to
    // Y_AXIS_POS. Scancode 40 (Return) appears twice, for START and ACCEPT_MENU, so one key may
    // serve several inputs.
    const int32_t scancodes[game_input_count] = {26, 22, 4,  7,  44, 225, 20, 8,  21,  40, 82,  81,
                                                 80, 79, 12, 14, 13, 15,  41, 40, 106, 9,  107, 108};
    DefaultTable table;
    for (uint32_t i = 0; i < game_input_count; ++i)
        table[i] = {key(scancodes[i])};
    return table;
}

// The keys are GameInput values and each list fills the binding slots in order. Input 10 (C_UP)
// gets axis(-4) in its first slot and button(8) in its second. Game and menu inputs may share a
// button, as 4 and 19 share button(0).
DefaultTable make_controller_defaults() {
    return {
        {0, {axis(-2)}},
        {1, {axis(2)}},
        {2, {axis(-1)}},
        {3, {axis(1)}},
        {4, {button(0)}},
        {5, {button(2)}},
        {6, {axis(5)}},
        {7, {button(9)}},
        {8, {axis(6)}},
        {9, {button(6)}},
        {10, {axis(-4), button(8)}},
        {11, {axis(4), button(10)}},
        {12, {axis(-3), button(3)}},
        {13, {axis(3), button(1)}},
        {14, {button(11)}},
        {15, {button(12)}},
        {16, {button(13)}},
        {17, {button(14)}},
        {18, {button(4)}},
        {19, {button(0)}},
        {20, {button(2)}},
        {21, {button(3), button(6)}},
        {22, {button(9)}},
        {23, {button(10)}},
    };
}

struct Defaults {
    DefaultTable keyboard = make_keyboard_defaults();
    DefaultTable controller = make_controller_defaults();
    // Raised by the first get_default_mapping call and lowered by reset_profiles; while it is up
    // the defaults cannot be changed.
    std::atomic<bool> used{false};
};

Defaults& defaults() {
    static Defaults d;
    return d;
}

// Lets get_default_mapping return a reference even when there is no list.
const std::vector<InputBinding> empty_list;

uint32_t checked_input(GameInput input) {
    const auto index = static_cast<uint32_t>(input);
    if (index >= game_input_count) throw std::out_of_range("game input out of range");
    return index;
}

// Writes every slot, so an old binding cannot survive in one the defaults leave empty. Keyboard
// input 4 has one default, 44: slot 0 gets it and slot 1 is cleared. Entries beyond the last slot
// are ignored.
void apply_defaults(InputProfile& profile, InputDevice device, uint32_t input) {
    const auto& list = get_default_mapping(device, static_cast<GameInput>(input));
    for (int slot = 0; slot < bindings_per_input; ++slot)
        profile.mappings[input][slot] = slot < static_cast<int>(list.size()) ? list[slot] : InputBinding{};
}

} // namespace

int32_t add_profile(const std::string& key, const std::string& name, InputDevice device, bool custom) {
    detail::StateLock lock(detail::state_mutex());
    auto& s = store();
    // A key that is already known returns the existing index, and the name, device and custom
    // arguments are then ignored.
    if (const auto it = s.key_index.find(key); it != s.key_index.end()) return it->second;
    // The size before the append is the new index, so the third profile gets 2.
    const auto index = static_cast<int32_t>(s.profiles.size());
    InputProfile& profile = s.profiles.emplace_back();
    profile.key = key;
    profile.name = name;
    profile.device = device;
    profile.custom = custom;
    s.key_index.emplace(key, index);
    if (custom) {
        if (device == InputDevice::Controller)
            s.custom_controller.push_back(index);
        else if (device == InputDevice::Keyboard)
            s.custom_keyboard.push_back(index);
    }
    return index;
}

int32_t find_profile(const std::string& key) {
    detail::StateLock lock(detail::state_mutex());
    const auto it = store().key_index.find(key);
    return it == store().key_index.end() ? -1 : it->second;
}

// The reference stays valid after the lock is released, because appending to the deque does not
// move existing profiles; reset_profiles ends its life. An invalid index, including -1, makes at()
// throw.
const std::string& get_profile_name(int32_t profile) {
    detail::StateLock lock(detail::state_mutex());
    return store().profiles.at(profile).name;
}

InputProfile get_profile(int32_t profile) {
    detail::StateLock lock(detail::state_mutex());
    return store().profiles.at(profile);
}

int32_t get_profile_count() {
    detail::StateLock lock(detail::state_mutex());
    return static_cast<int32_t>(store().profiles.size());
}

std::vector<int32_t> get_profiles_for_device(InputDevice device) {
    detail::StateLock lock(detail::state_mutex());
    if (device == InputDevice::Controller) return store().custom_controller;
    if (device == InputDevice::Keyboard) return store().custom_keyboard;
    return {};
}

// An input out of range throws and so does an unknown profile, but a slot out of range quietly
// gives an empty binding.
InputBinding get_input_binding(int32_t profile, GameInput input, int slot) {
    const uint32_t index = checked_input(input);
    if (slot < 0 || slot >= bindings_per_input) return {};
    detail::StateLock lock(detail::state_mutex());
    return store().profiles.at(profile).mappings[index][slot];
}

void set_input_binding(int32_t profile, GameInput input, int slot, InputBinding binding) {
    const uint32_t index = checked_input(input);
    if (slot < 0 || slot >= bindings_per_input) return;
    detail::StateLock lock(detail::state_mutex());
    store().profiles.at(profile).mappings[index][slot] = binding;
}

void clear_input_bindings(int32_t profile, GameInput input) {
    const uint32_t index = checked_input(input);
    detail::StateLock lock(detail::state_mutex());
    for (auto& binding : store().profiles.at(profile).mappings[index])
        binding = {};
}

void reset_input_to_default(int32_t profile, InputDevice device, GameInput input) {
    const uint32_t index = checked_input(input);
    detail::StateLock lock(detail::state_mutex());
    apply_defaults(store().profiles.at(profile), device, index);
}

void reset_profile_to_default(int32_t profile, InputDevice device) {
    detail::StateLock lock(detail::state_mutex());
    // at() throws for a bad index before the search below, so the -1 that
    // find_keyboard_player_profile returns for a missing profile can never match.
    InputProfile& target = store().profiles.at(profile);
    if (device == InputDevice::Keyboard) {
        // A multiplayer keyboard player's profile resets to nothing.
        const auto active = get_active_player_count();
        // Only the active players are checked; a keyboard player profile whose player is not
        // active gets the normal defaults.
        for (uint64_t player = 0; player < active && player < max_players; ++player) {
            if (find_keyboard_player_profile(static_cast<int>(player)) == profile) {
                for (auto& row : target.mappings)
                    for (auto& binding : row)
                        binding = {};
                return;
            }
        }
    }
    for (uint32_t input = 0; input < game_input_count; ++input)
        apply_defaults(target, device, input);
}

void clear_profile_button_bindings(int32_t profile) {
    detail::StateLock lock(detail::state_mutex());
    InputProfile& target = store().profiles.at(profile);
    // Starts at A, which skips the four direction inputs before it: inputs 0 to 3 keep their
    // bindings and 4 to 23 lose theirs.
    for (uint32_t input = static_cast<uint32_t>(GameInput::A); input < game_input_count; ++input)
        for (auto& binding : target.mappings[input])
            binding = {};
}

int32_t get_sp_keyboard_profile() {
    detail::StateLock lock(detail::state_mutex());
    return store().sp_keyboard;
}

int32_t get_sp_controller_profile() {
    detail::StateLock lock(detail::state_mutex());
    return store().sp_controller;
}

namespace detail {
// Set by the controls file when it creates the single-player profiles.
void set_sp_profiles(int32_t keyboard, int32_t controller) {
    StateLock lock(state_mutex());
    store().sp_keyboard = keyboard;
    store().sp_controller = controller;
}
} // namespace detail

// Unlike get_profile, this reports a bad index through its result instead of throwing. The copy is
// made under one lock, so the caller gets a consistent set and can read it without the lock.
bool detail::copy_mappings(int32_t profile, InputBinding (&out)[game_input_count][bindings_per_input]) {
    StateLock lock(state_mutex());
    if (profile < 0 || profile >= static_cast<int32_t>(store().profiles.size())) return false;
    const auto& source = store().profiles[profile].mappings;
    for (int input = 0; input < game_input_count; ++input)
        for (int slot = 0; slot < bindings_per_input; ++slot)
            out[input][slot] = source[input][slot];
    return true;
}

// A player out of range or another device kind is ignored, and the profile index is stored without
// being checked.
void set_player_profile(int player, int32_t profile, InputDevice device) {
    if (player < 0 || player >= max_players) return;
    detail::StateLock lock(detail::state_mutex());
    if (device == InputDevice::Keyboard)
        store().players[player].keyboard = profile;
    else if (device == InputDevice::Controller)
        store().players[player].controller = profile;
}

int32_t get_player_profile(int player, InputDevice device) {
    if (player < 0 || player >= max_players) return -1;
    detail::StateLock lock(detail::state_mutex());
    if (device == InputDevice::Keyboard) return store().players[player].keyboard;
    if (device == InputDevice::Controller) return store().players[player].controller;
    return -1;
}

// The key counts players from zero and the displayed name from one: player 0 has the key
// "keyboard_mp_player_0" and the name "Keyboard (Player 1)".
std::string make_keyboard_player_key(int player) { return "keyboard_mp_player_" + std::to_string(player); }
std::string make_keyboard_player_name(int player) { return "Keyboard (Player " + std::to_string(player + 1) + ")"; }

int32_t find_keyboard_player_profile(int player) { return find_profile(make_keyboard_player_key(player)); }

// The lock spans the search and the insertion, so two callers cannot both take the creating path.
int32_t get_or_create_keyboard_player_profile(int player) {
    detail::StateLock lock(detail::state_mutex());
    if (const int32_t found = find_keyboard_player_profile(player); found >= 0) return found;
    const int32_t index =
        add_profile(make_keyboard_player_key(player), make_keyboard_player_name(player), InputDevice::Keyboard, false);
    clear_profile_button_bindings(index);
    return index;
}

// The argument is ignored and the answer is false for every player.
bool player_can_use_keyboard(int) { return false; }

const std::vector<InputBinding>& get_default_mapping(InputDevice device, GameInput input) {
    auto& d = defaults();
    // Even a lookup that finds nothing freezes the defaults. After this,
    // set_default_controller_mapping throws, so a returned reference keeps its contents until
    // reset_profiles.
    d.used.store(true);
    const DefaultTable* table = device == InputDevice::Keyboard     ? &d.keyboard
                                : device == InputDevice::Controller ? &d.controller
                                                                    : nullptr;
    if (!table) return empty_list;
    const auto it = table->find(static_cast<uint32_t>(input));
    return it == table->end() ? empty_list : it->second;
}

// Must run before the first default is read; resetting a profile or an input already counts as a
// read. The new list replaces the old one for that input rather than adding to it.
void set_default_controller_mapping(GameInput input, const std::vector<InputBinding>& bindings) {
    detail::StateLock lock(detail::state_mutex());
    auto& d = defaults();
    if (d.used.load()) throw std::runtime_error("Cannot set default mapping after it has been used.");
    d.controller[static_cast<uint32_t>(input)] = bindings;
}

void detail::reset_profiles() {
    StateLock lock(state_mutex());
    // Indexes and name references obtained earlier are invalid from here on.
    store() = ProfileStore{};
    auto& d = defaults();
    d.keyboard = make_keyboard_defaults();
    d.controller = make_controller_defaults();
    // Lowering the flag lets set_default_controller_mapping work again, now on the rebuilt tables.
    d.used.store(false);
}

} // namespace zephroinput
