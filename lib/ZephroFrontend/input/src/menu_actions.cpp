/*
 * Translates layout keys to menu actions, and menu actions to game inputs, by scanning one small
 * table.
 */
#include "zephroinput/menu_actions.h"

namespace zephroui {

// The large layout keys are SDL keycodes: bit 30 plus the scancode, so 0x4000006A is scancode 106,
// which is_hidden_menu_key also covers.
const std::array<MenuActionMapping, 6> menu_action_mappings = {{
    {1, 19, 0x0D, 72},
    {4, 18, 0x1B, 81},
    {3, 20, 0x4000006A, 121},
    {2, 21, 0x66, 17},
    {5, 22, 0x4000006B, 122},
    {6, 23, 0x4000006C, 123},
}};

MenuAction get_menu_action_for_key(int32_t layout_key) {
    for (const auto& row : menu_action_mappings)
        if (row.layout_key == layout_key) return static_cast<MenuAction>(row.action);
    return MenuAction::None;
}

zephroinput::GameInput get_game_input_for_menu_action(MenuAction action) {
    for (const auto& row : menu_action_mappings)
        if (row.action == static_cast<int32_t>(action)) return static_cast<zephroinput::GameInput>(row.game_input);
    return zephroinput::GameInput::None;
}

bool is_hidden_menu_key(int32_t sdl_scancode) { return sdl_scancode >= 106 && sdl_scancode <= 108; }

} // namespace zephroui
