/*
 * Describes the game inputs to the rest of the program and turns a binding into text for display.
 * Names, descriptions and keys come from one table that is indexed by the numeric value of
 * GameInput. InputBinding::to_string picks a glyph table by the binding's type and looks up its id
 * there. The tables are constant after start-up, so lookups take no lock.
 */
#include "zephroinput/game_inputs.h"

#include <array>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace zephroinput {
namespace {

// Encodes one code point as one, two or three bytes. There is no four-byte branch, so cp must stay
// below 0x10000. For example 0x23F5 becomes E2 8F B5.
std::string utf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

struct InputInfo {
    std::string key;
    std::string name;
    std::string description;
};

// A row's position is the GameInput value it describes, so a new row must go in at the same place
// as its enumerator. Otherwise the later inputs show the wrong name and key.
const std::array<InputInfo, game_input_count> input_infos = {{
    {"Y_AXIS_POS", "Up", ""},
    {"Y_AXIS_NEG", "Down", ""},
    {"X_AXIS_NEG", "Left", ""},
    {"X_AXIS_POS", "Right", ""},
    {"A", "A", ""},
    {"B", "B", ""},
    {"Z", "Z", ""},
    {"L", "L", ""},
    {"R", "R", ""},
    {"START", "Start", ""},
    {"C_UP", "C Up", ""},
    {"C_DOWN", "C Down", ""},
    {"C_LEFT", "C Left", ""},
    {"C_RIGHT", "C Right", ""},
    {"DPAD_UP", "D-Pad Up", ""},
    {"DPAD_DOWN", "D-Pad Down", ""},
    {"DPAD_LEFT", "D-Pad Left", ""},
    {"DPAD_RIGHT", "D-Pad Right", ""},
    {"TOGGLE_MENU", "Toggle Menu", "Open or close this configuration menu from in game."},
    {"ACCEPT_MENU", "Accept (Menu)",
     "In the menus, performs the action for the currently highlighted item. Like pressing a button, or toggling a "
     "switch."},
    {"BACK_MENU", "Back (Menu)", "In the menus, returns to the header or backs out to a previous menu."},
    {"APPLY_MENU", "Apply (Menu)",
     "In the menus, if changes are made to a configuration that requires applying your settings, this will apply the "
     "current changes."},
    {"TAB_LEFT_MENU", "Tab Left (Menu)", "In the menus, switches the active tab to the one on the left of the current tab."},
    {"TAB_RIGHT_MENU", "Tab Right (Menu)", "In the menus, switches the active tab to the one on the right of the current tab."},
}};

// Empty, so is_input_disabled answers false for every input.
const std::unordered_set<uint32_t> disabled_inputs;

std::unordered_map<int32_t, std::string> make_keyboard_glyphs() {
    std::unordered_map<int32_t, std::string> map;
    for (int i = 0; i < 26; ++i)
        map[4 + i] = utf8(0xFF21 + i); // A..Z
    for (int i = 0; i < 9; ++i)
        map[30 + i] = utf8(0xFF11 + i); // 1..9
    map[39] = utf8(0xFF10);             // 0
    for (int i = 0; i < 12; ++i)
        map[58 + i] = utf8(0x2460 + i); // F1..F12
    // These have no single glyph here and are spelled out: i = 0 maps 104 to "F13" and i = 11 maps
    // 115 to "F24".
    for (int i = 0; i < 12; ++i)
        map[104 + i] = "F" + std::to_string(13 + i);
    const std::pair<int32_t, char32_t> others[] = {
        {79, 0x23F5}, {80, 0x23F4}, {81, 0x23F7}, {82, 0x23F6}, {40, 0x242E}, {41, 0x242F}, {42, 0x242D},
        {43, 0x242B}, {44, 0x243A}, {57, 0x242C}, {70, 0x2430}, {71, 0x2431}, {72, 0x2432}, {73, 0x2434},
        {74, 0x2435}, {75, 0x2436}, {76, 0x2437}, {77, 0x2438}, {78, 0x2439}, {83, 0x2433},
    };
    for (auto [code, cp] : others)
        map[code] = utf8(cp);
    // Left and right shift share one symbol, so the letter in front is what tells them apart.
    map[225] = "L" + utf8(0x2429);
    map[229] = "R" + utf8(0x2429);
    return map;
}

const std::unordered_map<int32_t, std::string> keyboard_glyphs = make_keyboard_glyphs();

constexpr char32_t button_glyphs[21] = {
    0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB, 0x21BA, 0x21BB, 0x2198, 0x2199,
    0x219F, 0x21A1, 0x219E, 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7,
};
// Per axis: positive half, negative half.
constexpr char32_t axis_glyphs[6][2] = {
    {0x21C0, 0x21BC}, {0x21C2, 0x21BE}, {0x21C1, 0x21BD}, {0x21C3, 0x21BF}, {0x2196, 0x21DC}, {0x2197, 0x21DD},
};

// A negative value turns into a large unsigned one, so the single comparison rejects both ends.
// The reference points into the constant table and outlives the call.
const InputInfo& info(GameInput input) {
    const auto index = static_cast<uint32_t>(input);
    if (index >= input_infos.size()) throw std::out_of_range("game input out of range");
    return input_infos[index];
}

} // namespace

// An unbound slot gives an empty string, while a bound one that has no glyph gives "UNKNOWN", so
// callers can tell the two apart.
std::string InputBinding::to_string() const {
    switch (static_cast<InputType>(input_type)) {
    case InputType::None: return {};
    case InputType::Keyboard: {
        const auto it = keyboard_glyphs.find(input_id);
        return it == keyboard_glyphs.end() ? "UNKNOWN" : it->second;
    }
    case InputType::ControllerButton:
        if (input_id >= 0 && input_id <= 20) return utf8(button_glyphs[input_id]);
        return "UNKNOWN";
    case InputType::ControllerAxis:
        // Axis ids count from one because the sign carries the direction and zero has none. Id 1
        // reads axis_glyphs[0][0], and id -6 reads axis_glyphs[5][1].
        if (input_id >= 1 && input_id <= 6) return utf8(axis_glyphs[input_id - 1][0]);
        if (input_id <= -1 && input_id >= -6) return utf8(axis_glyphs[-input_id - 1][1]);
        return "UNKNOWN";
    default: return "UNKNOWN";
    }
}

const std::string& get_input_name(GameInput input) { return info(input).name; }
const std::string& get_input_description(GameInput input) { return info(input).description; }
const std::string& get_input_key(GameInput input) { return info(input).key; }

bool is_input_disabled(GameInput input) { return disabled_inputs.contains(static_cast<uint32_t>(input)); }

// Only reports the rule. clear_input_bindings does not ask, so the caller has to check first.
bool can_unbind_input(GameInput input) { return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU; }

// Relies on the menu inputs being the last ones before COUNT; an enumerator added after
// TOGGLE_MENU counts as a menu input.
bool is_menu_input(GameInput input) {
    const auto index = static_cast<uint32_t>(input);
    return index >= static_cast<uint32_t>(GameInput::TOGGLE_MENU) && index < static_cast<uint32_t>(GameInput::COUNT);
}

} // namespace zephroinput
