/*
 * Pins down the lookup tables of the input layer: the text a binding shows, the key, name and
 * description of game inputs, and the way from a menu key to a menu action and on to a game input.
 * Each check is a direct call with literal values, so no SDL setup is needed and the tests can run
 * in any order. Valid entries sit beside values just past a range, which shows where a mapping
 * stops.
 */
#include "zephroinput/game_inputs.h"
#include "zephroinput/menu_actions.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using zephroinput::GameInput;
using zephroinput::InputBinding;

struct TextCase {
    const char* label;
    // A type and a value: in the rows below type 1 takes a scancode, 3 a controller button and 4
    // an axis. Axis values are the SDL axis number plus one with the sign as direction, so -2 is
    // axis 1 (left y) pushed negative, and 0 can name no axis.
    InputBinding binding;
    const char* text;
};

TEST(GameInputs, BindingDisplayTexts) {
    const TextCase cases[] = {
        {"empty", {0, 5}, ""},
        {"key letter A", {1, 4}, "\xEF\xBC\xA1"}, // U+FF21
        {"key digit 0", {1, 39}, "\xEF\xBC\x90"}, // U+FF10
        {"key F1", {1, 58}, "\xE2\x91\xA0"},      // U+2460
        {"key F13", {1, 104}, "F13"},
        {"key F24", {1, 115}, "F24"},
        {"left shift", {1, 225}, "L\xE2\x90\xA9"}, // L + U+2429
        {"right shift", {1, 229}, "R\xE2\x90\xA9"},
        {"space", {1, 44}, "\xE2\x90\xBA"}, // U+243A
        {"key 0 unknown", {1, 0}, "UNKNOWN"},
        {"keypad enter unknown", {1, 88}, "UNKNOWN"},
        {"reserved type", {2, 1}, "UNKNOWN"},
        {"button A", {3, 0}, "\xE2\x86\xA7"},         // U+21A7
        {"button touchpad", {3, 20}, "\xE2\x87\xA7"}, // U+21E7
        {"button 21", {3, 21}, "UNKNOWN"},
        {"button -1", {3, -1}, "UNKNOWN"},
        {"left x positive", {4, 1}, "\xE2\x87\x80"},         // U+21C0
        {"left y negative", {4, -2}, "\xE2\x86\xBE"},        // U+21BE
        {"right trigger negative", {4, -6}, "\xE2\x87\x9D"}, // U+21DD
        {"axis 7", {4, 7}, "UNKNOWN"},
        {"axis -7", {4, -7}, "UNKNOWN"},
        {"axis 0", {4, 0}, "UNKNOWN"},
        {"type 9", {9, 0}, "UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.binding.to_string(), c.text) << c.label;
    // size() counts UTF-8 bytes: one for L and three for U+2429.
    EXPECT_EQ((InputBinding{1, 225}).to_string().size(), 4u);
}

TEST(GameInputs, NamesKeysAndClassification) {
    EXPECT_EQ(zephroinput::get_input_key(GameInput::Y_AXIS_POS), "Y_AXIS_POS");
    EXPECT_EQ(zephroinput::get_input_key(GameInput::TAB_RIGHT_MENU), "TAB_RIGHT_MENU");
    EXPECT_EQ(zephroinput::get_input_name(GameInput::DPAD_UP), "D-Pad Up");
    EXPECT_EQ(zephroinput::get_input_name(GameInput::ACCEPT_MENU), "Accept (Menu)");
    EXPECT_EQ(zephroinput::get_input_description(GameInput::A), "");
    EXPECT_EQ(zephroinput::get_input_description(GameInput::TOGGLE_MENU), "Open or close this configuration menu from in game.");
    // Values that stand for no input throw, whereas an empty description, as for A above, is a
    // normal answer.
    EXPECT_THROW(zephroinput::get_input_key(GameInput::None), std::out_of_range);
    EXPECT_THROW(zephroinput::get_input_name(static_cast<GameInput>(1000)), std::out_of_range);
    EXPECT_THROW(zephroinput::get_input_description(GameInput::COUNT), std::out_of_range);

    for (int i = 0; i < 30; ++i) {
        const auto input = static_cast<GameInput>(i);
        // Inputs 18 to 23 belong to the menu, but just 18 and 19 have to stay bound; 20 to 23 can
        // be unbound.
        EXPECT_EQ(zephroinput::is_menu_input(input), i >= 18 && i <= 23) << i;
        EXPECT_EQ(zephroinput::can_unbind_input(input), i != 18 && i != 19) << i;
        EXPECT_FALSE(zephroinput::is_input_disabled(input)) << i;
    }
}

TEST(MenuActions, KeysActionsAndHiddenKeys) {
    using zephroui::MenuAction;
    // These key numbers are not the scancodes used in bindings: F is 17 here and 9 as an SDL
    // scancode.
    EXPECT_EQ(zephroui::get_menu_action_for_key(17), MenuAction::Apply);  // F
    EXPECT_EQ(zephroui::get_menu_action_for_key(72), MenuAction::Accept); // Return
    EXPECT_EQ(zephroui::get_menu_action_for_key(81), MenuAction::Toggle); // Escape
    EXPECT_EQ(zephroui::get_menu_action_for_key(123), MenuAction::TabRight);
    EXPECT_EQ(zephroui::get_menu_action_for_key(124), MenuAction::None); // F18
    // None passes through as None, so a key without an action needs no special case between the
    // two lookups.
    EXPECT_EQ(zephroui::get_game_input_for_menu_action(MenuAction::None), GameInput::None);
    EXPECT_EQ(zephroui::get_game_input_for_menu_action(MenuAction::Back), GameInput::BACK_MENU);
    EXPECT_EQ(zephroui::get_game_input_for_menu_action(MenuAction::TabLeft), GameInput::TAB_LEFT_MENU);
    EXPECT_TRUE(zephroui::is_hidden_menu_key(106));
    EXPECT_TRUE(zephroui::is_hidden_menu_key(108));
    EXPECT_FALSE(zephroui::is_hidden_menu_key(109));
    EXPECT_FALSE(zephroui::is_hidden_menu_key(105));
}

} // namespace
