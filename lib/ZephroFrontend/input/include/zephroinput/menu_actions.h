// The six menu actions and the fixed table that ties each one to a layout-library key, a menu
// game input and the SDL keycode pressed for it. Read-only after static initialisation.
#pragma once

#include "zephroinput/game_inputs.h"

#include <array>
#include <cstdint>

namespace zephroui {

enum class MenuAction : int32_t { None = 0, Accept = 1, Apply = 2, Back = 3, Toggle = 4, TabLeft = 5, TabRight = 6 };

struct MenuActionMapping {
    int32_t action;     // MenuAction
    int32_t game_input; // zephroinput::GameInput
    int32_t sdl_keycode;
    int32_t layout_key; // the layout library's key identifier
};

// Rows in lookup order: Return, Escape, F15, F, F16, F17.
extern const std::array<MenuActionMapping, 6> menu_action_mappings;

MenuAction get_menu_action_for_key(int32_t layout_key);
zephroinput::GameInput get_game_input_for_menu_action(MenuAction action);
// F15 to F17: the keys standing for Back, Tab Left and Tab Right, never shown as key hints.
bool is_hidden_menu_key(int32_t sdl_scancode);

} // namespace zephroui
