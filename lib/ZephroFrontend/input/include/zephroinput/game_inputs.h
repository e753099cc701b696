// The 24 game inputs, the binding record and the on-screen text of a binding.
// Tables are constant after static initialisation; every function is callable from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace zephroinput {

// The console controller's stick half-axes and buttons (0 to 17) and six menu inputs (18 to 23).
// clang-format off
enum class GameInput : uint32_t {
    Y_AXIS_POS, Y_AXIS_NEG, X_AXIS_NEG, X_AXIS_POS,
    A, B, Z, L, R, START,
    C_UP, C_DOWN, C_LEFT, C_RIGHT,
    DPAD_UP, DPAD_DOWN, DPAD_LEFT, DPAD_RIGHT,
    TOGGLE_MENU, ACCEPT_MENU, BACK_MENU, APPLY_MENU, TAB_LEFT_MENU, TAB_RIGHT_MENU,
    COUNT,
    None = COUNT, // idle value of the binding scan
};
// clang-format on
constexpr int game_input_count = static_cast<int>(GameInput::COUNT);

// Kinds of binding; 2 is reserved and reads as never pressed.
enum class InputType : uint32_t { None = 0, Keyboard = 1, Reserved = 2, ControllerButton = 3, ControllerAxis = 4 };

// One binding. input_id: SDL scancode (keyboard), SDL game-controller button (button), or
// +/-(SDL game-controller axis + 1) for the positive/negative half of an axis.
struct InputBinding {
    uint32_t input_type = 0;
    int32_t input_id = 0;

    bool operator==(const InputBinding&) const = default;
    bool is_empty() const { return input_type == 0; }
    // True when this binding is of the given kind and id (the kind always counts).
    bool matches(InputType type, int32_t id) const { return input_type == static_cast<uint32_t>(type) && input_id == id; }
    // Text drawn with the "promptfont" glyph font; "UNKNOWN" for ids without a glyph.
    std::string to_string() const;
};

// Names, descriptions and file keys; an input of 24 or more throws std::out_of_range.
const std::string& get_input_name(GameInput input);
const std::string& get_input_description(GameInput input);
const std::string& get_input_key(GameInput input);

bool is_input_disabled(GameInput input);
bool can_unbind_input(GameInput input);
bool is_menu_input(GameInput input);

} // namespace zephroinput
