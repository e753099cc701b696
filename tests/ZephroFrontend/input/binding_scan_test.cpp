/*
 * Drives a binding scan with made-up SDL events and checks what it stores, when it ends and which
 * events still reach the UI. A test starts a scan for a player, input, slot and device, feeds
 * events one at a time through handle_event or as a whole pass through handle_events, then reads
 * the slot back from the profile. The host's queued list holds the events that were let through.
 * Bindings are pairs of type and id: 1 is a key with its scancode, 3 a controller button and 4 a
 * stick axis with a signed id.
 */
#include "input_test_util.h"
#include "zephroinput/binding_scan.h"
#include "zephroinput/profiles.h"

namespace {

using namespace zephroinput;
using input_test::VirtualPad;

class BindingScan : public input_test::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        // The path points into a folder that does not exist, so no saved controls are read. The
        // tests rely on the default bindings, such as button 0 for A and Back for Toggle Menu.
        load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
        // Most tests read the single-player profiles; the multiplayer test switches this off again
        // itself.
        set_single_player_mode(true);
    }
    static InputBinding sp_controller(GameInput input, int slot) {
        return get_input_binding(get_sp_controller_profile(), input, slot);
    }
};

TEST_F(BindingScan, MenuInputsSkipDpadAndSticks) {
    VirtualPad& pad = attach();
    start_binding_scan(0, GameInput::ACCEPT_MENU, 1, InputDevice::Controller);
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_DPAD_UP));
    // Full deflection, so the event is refused for being a stick and not for being too weak. A
    // refused event leaves the scan running, and the Y press can still bind.
    handle_event(input_test::axis_event(pad.instance, SDL_CONTROLLER_AXIS_LEFTX, 32767));
    EXPECT_TRUE(is_binding_scan_active());
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_FALSE(is_binding_scan_active());
    // Still set because handle_event handles a single event; the flag is cleared only when a
    // handle_events pass ends.
    EXPECT_TRUE(did_binding_scan_finish());
    EXPECT_EQ(sp_controller(GameInput::ACCEPT_MENU, 1), (InputBinding{3, SDL_CONTROLLER_BUTTON_Y}));
    EXPECT_EQ(get_binding_scan_input(), GameInput::None);
    EXPECT_EQ(get_binding_scan_device(), InputDevice::None);
}

TEST_F(BindingScan, StickThresholdIsStrictlyAboveHalf) {
    VirtualPad& pad = attach();
    struct Case {
        int16_t value;
        bool binds;
        int32_t id;
    };
    // Half of 32,768 is 16,384, which must not bind, while 16,385 must. The id is the axis number
    // plus one with the sign of the direction: LEFTY is axis 1, so down gives 2 and up gives -2.
    // The offset lets axis 0 have a direction too.
    const Case cases[] = {{16384, false, 0}, {16385, true, 2}, {-16384, false, 0}, {-16385, true, -2}, {0, false, 0}};
    for (const Case& c : cases) {
        // Empties the slot, so a binding left by the previous case cannot pass for this one's
        // result.
        set_input_binding(get_sp_controller_profile(), GameInput::TAB_LEFT_MENU, 0, {});
        input_test::host().queued.clear();
        start_binding_scan(0, GameInput::TAB_LEFT_MENU, 0, InputDevice::Controller);
        handle_event(input_test::axis_event(pad.instance, SDL_CONTROLLER_AXIS_LEFTY, c.value));
        EXPECT_EQ(!is_binding_scan_active(), c.binds) << c.value;
        if (c.binds) {
            EXPECT_EQ(sp_controller(GameInput::TAB_LEFT_MENU, 0), (InputBinding{4, c.id})) << c.value;
            // A stick that binds leaves one user event in the queue, carrying the axis number and
            // no data pointer. A deflection that is too small leaves nothing, so the UI does not
            // see it either.
            ASSERT_EQ(input_test::host().queued.size(), 1u);
            EXPECT_EQ(input_test::host().queued[0].type, SDL_USEREVENT);
            EXPECT_EQ(input_test::host().queued[0].user.code, SDL_CONTROLLER_AXIS_LEFTY);
            EXPECT_EQ(input_test::host().queued[0].user.data1, nullptr);
        } else {
            EXPECT_TRUE(input_test::host().queued.empty()) << c.value;
        }
        // Cases that do not bind leave their scan active; ending it here lets each case start from
        // the same state.
        cancel_binding_scan();
    }
    // A D-pad button binds normally for a tab input.
    start_binding_scan(0, GameInput::TAB_LEFT_MENU, 1, InputDevice::Controller);
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    EXPECT_EQ(sp_controller(GameInput::TAB_LEFT_MENU, 1), (InputBinding{3, SDL_CONTROLLER_BUTTON_DPAD_LEFT}));
}

TEST_F(BindingScan, ToggleMenuButtonCancelsAndTypeMatters) {
    VirtualPad& pad = attach();
    // Toggle Menu is the Back button (4) by default.
    start_binding_scan(0, GameInput::A, 0, InputDevice::Controller);
    // Back is a button that could be bound to A, so Toggle Menu has to be checked before the press
    // is stored.
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_BACK));
    EXPECT_FALSE(is_binding_scan_active());
    EXPECT_EQ(sp_controller(GameInput::A, 0), (InputBinding{3, 0})); // unchanged

    // A key binding whose scancode equals a button number must not count as that button.
    set_input_binding(get_sp_controller_profile(), GameInput::TOGGLE_MENU, 1, {1, SDL_CONTROLLER_BUTTON_Y});
    start_binding_scan(0, GameInput::A, 0, InputDevice::Controller);
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_FALSE(is_binding_scan_active());
    // A cancel would have ended the scan as well, so only the stored button shows that Y was
    // bound. The slot held button 0 until now.
    EXPECT_EQ(sp_controller(GameInput::A, 0), (InputBinding{3, SDL_CONTROLLER_BUTTON_Y}));
}

TEST_F(BindingScan, KeyboardRules) {
    VirtualPad& pad = attach();
    input_test::host().queued.clear();
    // Controller scan: keys are swallowed, Escape cancels.
    start_binding_scan(0, GameInput::B, 0, InputDevice::Controller);
    // A key during a controller scan neither binds nor ends it, and it must not reach the UI.
    handle_event(input_test::key_event(SDL_SCANCODE_F1));
    EXPECT_TRUE(is_binding_scan_active());
    EXPECT_TRUE(input_test::host().queued.empty());
    handle_event(input_test::key_event(SDL_SCANCODE_ESCAPE));
    EXPECT_FALSE(is_binding_scan_active());
    // The finish flag is set after a cancel too, so it does not tell whether something was bound.
    EXPECT_TRUE(did_binding_scan_finish());

    // Keyboard scan: a key binds, controllers are ignored.
    start_binding_scan(0, GameInput::B, 1, InputDevice::Keyboard);
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A));
    EXPECT_TRUE(is_binding_scan_active());
    handle_event(input_test::key_event(SDL_SCANCODE_G));
    EXPECT_FALSE(is_binding_scan_active());
    // The key goes to the keyboard profile: the device given at the start selects where the result
    // is stored.
    EXPECT_EQ(get_input_binding(get_sp_keyboard_profile(), GameInput::B, 1), (InputBinding{1, SDL_SCANCODE_G}));
}

TEST_F(BindingScan, EventsStayFromTheUiUntilThePassEnds) {
    VirtualPad& pad = attach();
    input_test::host().queued.clear();
    start_binding_scan(0, GameInput::B, 0, InputDevice::Controller);
    SDL_Event press = input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A);
    // SDL copies the event into its queue, which is why `motion` can be pushed a second time
    // below.
    SDL_PushEvent(&press);
    SDL_Event release = input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A, false);
    SDL_PushEvent(&release);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    SDL_PushEvent(&motion);
    // All three events are handled in one pass. The press ends the scan, yet the mouse motion
    // behind it is still withheld, while the button release gets through.
    handle_events();
    EXPECT_EQ(sp_controller(GameInput::B, 0), (InputBinding{3, SDL_CONTROLLER_BUTTON_A}));
    // Only the release reached the UI: the press was captured, the motion came after the end.
    ASSERT_EQ(input_test::host().queued.size(), 1u);
    EXPECT_EQ(input_test::host().queued[0].type, SDL_CONTROLLERBUTTONUP);
    EXPECT_FALSE(did_binding_scan_finish()); // cleared at the end of the pass
    SDL_PushEvent(&motion);
    handle_events();
    // In a new pass the same motion reaches the UI and joins the release in the queue.
    EXPECT_EQ(input_test::host().queued.size(), 2u);
}

TEST_F(BindingScan, MultiplayerScanAcceptsOnlyThePlayersController) {
    set_single_player_mode(false);
    VirtualPad& mine = attach();
    VirtualPad& other = attach(0x2222, 0x3333, "Other Pad");
    start_player_assignment();
    // The order of the presses assigns the players, counted from 0: the other pad becomes player 0
    // and `mine` player 1, the player scanned below.
    handle_event(input_test::button_event(other.instance, SDL_CONTROLLER_BUTTON_A));
    handle_event(input_test::button_event(mine.instance, SDL_CONTROLLER_BUTTON_A));
    commit_player_assignment();
    const int32_t profile = get_player_profile(1, InputDevice::Controller);
    // A negative profile would mean that the player has no controller profile, and the checks
    // below could not use it.
    ASSERT_GE(profile, 0);

    start_binding_scan(1, GameInput::Z, 0, InputDevice::Controller);
    EXPECT_FALSE(scan_accepts_controller(other.instance));
    EXPECT_TRUE(scan_accepts_controller(mine.instance));
    // The same button from the player's own pad would cancel the scan, so the pad has to be
    // checked before the cancel rule and not only before binding.
    handle_event(input_test::button_event(other.instance, SDL_CONTROLLER_BUTTON_BACK)); // cannot cancel
    handle_event(input_test::button_event(other.instance, SDL_CONTROLLER_BUTTON_Y));    // cannot bind
    EXPECT_TRUE(is_binding_scan_active());
    handle_event(input_test::button_event(mine.instance, SDL_CONTROLLER_BUTTON_Y));
    EXPECT_FALSE(is_binding_scan_active());
    EXPECT_EQ(get_input_binding(profile, GameInput::Z, 0), (InputBinding{3, SDL_CONTROLLER_BUTTON_Y}));
}

} // namespace
