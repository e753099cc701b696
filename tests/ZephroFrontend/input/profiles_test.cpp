/*
 * Checks the profile table, its two binding slots for an input, the default binding lists and the
 * link from players to profiles. The calls work on shared state addressed by the index that
 * add_profile returns, so a test adds a profile, writes bindings to it, resets it and reads the
 * slots back. Order matters for the defaults: they can be replaced until something reads them, and
 * a reset counts as a read. The player tests also need start, add and commit, in that order,
 * before the number of active players changes.
 */
#include "input_test_util.h"
#include "zephroinput/profiles.h"

#include <stdexcept>

namespace {

using namespace zephroinput;

class Profiles : public input_test::InputTest {};

// The key alone identifies a profile. The second call returns the first index and drops its own
// name and device, so a repeated add cannot rename a profile or move it to another device.
TEST_F(Profiles, AddingAnExistingKeyKeepsTheFirstProfile) {
    const int32_t first = add_profile("mine", "Mine", InputDevice::Keyboard, true);
    const int32_t again = add_profile("mine", "Other", InputDevice::Controller, false);
    EXPECT_EQ(first, again);
    EXPECT_EQ(get_profile_name(first), "Mine");
    EXPECT_EQ(get_profile(first).device, InputDevice::Keyboard);
    EXPECT_EQ(get_profiles_for_device(InputDevice::Keyboard), std::vector<int32_t>{first});
    EXPECT_TRUE(get_profiles_for_device(InputDevice::Controller).empty());
    EXPECT_TRUE(get_profiles_for_device(InputDevice::None).empty());
    EXPECT_EQ(find_profile("absent"), -1);
}

TEST_F(Profiles, SlotsAndInputsOutOfRange) {
    const int32_t p = add_profile("p", "P", InputDevice::Controller, false);
    // Slots 0 and 1 exist. A write to slot 2 is ignored and a read of it gives an empty binding,
    // and the next two checks show the write did not land in a neighbouring slot. A bad input,
    // unlike a bad slot, throws.
    set_input_binding(p, GameInput::A, 2, {3, 7});
    EXPECT_TRUE(get_input_binding(p, GameInput::A, 2).is_empty());
    EXPECT_TRUE(get_input_binding(p, GameInput::A, 0).is_empty());
    EXPECT_TRUE(get_input_binding(p, GameInput::A, 1).is_empty());
    EXPECT_THROW(get_input_binding(p, GameInput::None, 0), std::out_of_range);
    EXPECT_THROW(set_input_binding(p, GameInput::None, 0, {1, 4}), std::out_of_range);
    EXPECT_THROW(clear_input_bindings(p, GameInput::None), std::out_of_range);
    EXPECT_THROW(reset_input_to_default(p, InputDevice::Keyboard, GameInput::None), std::out_of_range);

    EXPECT_EQ(get_player_profile(3, InputDevice::None), -1);
    // Setting a profile for no device is dropped: the controller entry of player 3 still reads 0,
    // its starting value, until the call that names the controller.
    set_player_profile(3, p, InputDevice::None);
    EXPECT_EQ(get_player_profile(3, InputDevice::Controller), 0);
    set_player_profile(3, p, InputDevice::Controller);
    EXPECT_EQ(get_player_profile(3, InputDevice::Controller), p);
}

TEST_F(Profiles, ResetToDefaultsFillsSlotsFromTheDefaultLists) {
    const int32_t p = add_profile("pad", "Pad", InputDevice::Controller, false);
    for (int i = 0; i < game_input_count; ++i) {
        // Both slots get a marker binding first, so a slot that the reset fails to overwrite or
        // clear shows up below.
        set_input_binding(p, static_cast<GameInput>(i), 0, {1, 99});
        set_input_binding(p, static_cast<GameInput>(i), 1, {1, 99});
    }
    reset_profile_to_default(p, InputDevice::Controller);
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), (InputBinding{3, 0}));
    EXPECT_TRUE(get_input_binding(p, GameInput::A, 1).is_empty());
    EXPECT_EQ(get_input_binding(p, GameInput::C_UP, 0), (InputBinding{4, -4}));
    EXPECT_EQ(get_input_binding(p, GameInput::C_UP, 1), (InputBinding{3, 8}));
    EXPECT_EQ(get_input_binding(p, GameInput::APPLY_MENU, 1), (InputBinding{3, 6}));

    // The device argument picks the default lists, so a profile added for a controller can take
    // the keyboard ones. Those hold at most one binding for an input, which leaves slot 1 empty
    // throughout.
    reset_profile_to_default(p, InputDevice::Keyboard);
    for (int i = 0; i < game_input_count; ++i)
        EXPECT_TRUE(get_input_binding(p, static_cast<GameInput>(i), 1).is_empty()) << i;
    EXPECT_EQ(get_input_binding(p, GameInput::B, 0), (InputBinding{1, 225}));
}

TEST_F(Profiles, DefaultsAreFixedOnceRead) {
    // An empty list is a valid default. It makes the reset below clear the binding that was set on
    // this input by hand.
    set_default_controller_mapping(GameInput::DPAD_UP, {});
    set_default_controller_mapping(GameInput::C_UP, {{4, -4}, {3, 11}});
    const int32_t p = add_profile("pad", "Pad", InputDevice::Controller, false);
    set_input_binding(p, GameInput::DPAD_UP, 0, {3, 11});
    reset_profile_to_default(p, InputDevice::Controller);
    EXPECT_TRUE(get_input_binding(p, GameInput::DPAD_UP, 0).is_empty());
    EXPECT_EQ(get_input_binding(p, GameInput::C_UP, 1), (InputBinding{3, 11}));
    EXPECT_THROW(set_default_controller_mapping(GameInput::A, {}), std::runtime_error);
    EXPECT_EQ(get_default_mapping(InputDevice::Controller, GameInput::A).size(), 1u);
}

TEST_F(Profiles, ReadingAnyDefaultEvenOfNoDeviceLocksTheTables) {
    // The result is empty because no device has no defaults, yet the call still counts as a read
    // and closes the tables to changes.
    EXPECT_TRUE(get_default_mapping(InputDevice::None, GameInput::A).empty());
    EXPECT_THROW(set_default_controller_mapping(GameInput::A, {}), std::runtime_error);
}

TEST_F(Profiles, KeyboardPlayerProfiles) {
    const int32_t p = get_or_create_keyboard_player_profile(2);
    // The key carries the player index counted from 0, while the displayed name counts from 1, so
    // index 2 reads as Player 3.
    EXPECT_EQ(get_profile(p).key, "keyboard_mp_player_2");
    EXPECT_EQ(get_profile_name(p), "Keyboard (Player 3)");
    for (int i = 0; i < game_input_count; ++i) {
        EXPECT_TRUE(get_input_binding(p, static_cast<GameInput>(i), 0).is_empty());
    }
    EXPECT_EQ(get_or_create_keyboard_player_profile(2), p);
    EXPECT_FALSE(player_can_use_keyboard(0));
}

TEST_F(Profiles, MultiplayerKeyboardProfileResetsToNothing) {
    const int32_t p1 = get_or_create_keyboard_player_profile(1);
    // One active player: the keyboard defaults apply.
    set_single_player_mode(false);
    start_player_assignment();
    add_keyboard_player();
    commit_player_assignment();
    reset_profile_to_default(p1, InputDevice::Keyboard);
    EXPECT_EQ(get_input_binding(p1, GameInput::A, 0), (InputBinding{1, 44}));
    // Two active players: player 1's own profile is emptied.
    start_player_assignment();
    // The new assignment replaces the earlier one, so two adds make two active players.
    add_keyboard_player();
    add_keyboard_player();
    commit_player_assignment();
    reset_profile_to_default(p1, InputDevice::Keyboard);
    EXPECT_TRUE(get_input_binding(p1, GameInput::A, 0).is_empty());
    EXPECT_TRUE(get_input_binding(p1, GameInput::Y_AXIS_POS, 0).is_empty());
}

} // namespace
