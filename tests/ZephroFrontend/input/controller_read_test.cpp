/*
 * Puts SDL pads and a fake keyboard into a known state and checks which button bits and stick
 * position the input layer reports for a port. Pad changes are followed by update_pads(), and
 * read() then polls before it fetches the port's values, so a state set after the poll is not what
 * a test means to check. The tests go from the merged single-player reading down to raw axes, the
 * half-press threshold and the deadzone. After that come the cases where input is withheld or
 * split: a capturing menu, a reserved right stick and separate multiplayer devices.
 */
#include "input_test_util.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/profiles.h"

#include <cmath>
#include <functional>

namespace {

using namespace zephroinput;
using input_test::Keyboard;
using input_test::VirtualPad;

class ControllerRead : public input_test::InputTest {
protected:
    // The controls path points into a directory that does not exist, so the load finds no file and
    // the default bindings apply. The expected values below depend on those defaults and on
    // single-player mode, which the multiplayer test switches off again.
    void SetUp() override {
        InputTest::SetUp();
        load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
        set_single_player_mode(true);
    }

    // The starting values are ones no reading can give, so a getter that returns without writing
    // its outputs fails the comparison instead of passing as a neutral pad.
    struct Reading {
        uint16_t buttons = 0xFFFF;
        float x = 99, y = 99;
    };
    // Polls first, so key and pad changes made since the last call are seen. The getter has to
    // return true even for a port without a player, as the multiplayer test reads port 5 through
    // here.
    static Reading read(int port = 0) {
        Reading r;
        poll_inputs();
        EXPECT_TRUE(get_n64_input(port, &r.buttons, &r.x, &r.y));
        return r;
    }
};

// The expected deadzone curve: what lies beyond the zone is stretched so that its edge gives 0 and
// full deflection still gives 1. With 0.5 and a zone of 0.05 the result is 0.45 / 0.95, about
// 0.474.
float dz(float v, float zone = 0.05f) {
    if (std::fabs(v) < zone) return 0;
    return v > 0 ? (v - zone) / (1 - zone) : (v + zone) / (1 - zone);
}

TEST_F(ControllerRead, SinglePlayerTable) {
    VirtualPad& pad = attach();
    VirtualPad& pad2 = attach(0x2222, 0x3333, "Second Pad");
    Keyboard kb;

    // Axis values are divided by 32768, so -32768 is exactly -1 while 32767 falls just short of 1
    // and needs dz() for its expected value. 16384 is exactly 0.5 and counts as a press; 16383
    // does not. SDL's vertical axis grows downwards, so -32768 on it is expected as y = 1. Key and
    // stick values are added and then clamped: D with the stick fully left gives 1 - 1 = 0.
    struct Case {
        const char* label;
        std::function<void()> setup;
        uint16_t buttons;
        float x, y;
    };
    // clang-format off
    const Case cases[] = {
        {"nothing held", [] {}, 0, 0, 0},
        {"pad A", [&] { pad.set_button(SDL_CONTROLLER_BUTTON_A, true); }, 0x8000, 0, 0},
        {"pad X is B", [&] { pad.set_button(SDL_CONTROLLER_BUTTON_X, true); }, 0x4000, 0, 0},
        {"left trigger is Z", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767); }, 0x2000, 0, 0},
        {"start and shoulder", [&] { pad.set_button(SDL_CONTROLLER_BUTTON_START, true); pad.set_button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true); }, 0x1020, 0, 0},
        {"dpad up", [&] { pad.set_button(SDL_CONTROLLER_BUTTON_DPAD_UP, true); }, 0x0800, 0, 0},
        {"right stick at exactly half is C Right", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384); }, 0x0001, 0, 0},
        {"right stick just under half is nothing", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16383); }, 0, 0, 0},
        {"right stick up is C Up", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768); }, 0x0008, 0, 0},
        {"stick fully left", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768); }, 0, -1, 0},
        {"stick fully right", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767); }, 0, dz(32767 / 32768.0f), 0},
        {"stick fully up", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768); }, 0, 0, 1},
        {"stick inside deadzone", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 1311); }, 0, 0, 0},
        {"stick half down", [&] { pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 16384); }, 0, 0, -dz(0.5f)},
        {"keyboard D", [&] { kb.press(SDL_SCANCODE_D); }, 0, 1, 0},
        {"keyboard W and S cancel", [&] { kb.press(SDL_SCANCODE_W); kb.press(SDL_SCANCODE_S); }, 0, 0, 0},
        {"keyboard D against stick left", [&] { kb.press(SDL_SCANCODE_D); pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768); }, 0, 0, 0},
        {"keyboard D with stick right clamps", [&] { kb.press(SDL_SCANCODE_D); pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, 32767); }, 0, 1, 0},
        {"space and pad A", [&] { kb.press(SDL_SCANCODE_SPACE); pad.set_button(SDL_CONTROLLER_BUTTON_A, true); }, 0x8000, 0, 0},
        {"enter is start", [&] { kb.press(SDL_SCANCODE_RETURN); }, 0x1000, 0, 0},
        {"alt enter is not start", [&] { kb.press(SDL_SCANCODE_RETURN); kb.modifiers = KMOD_LALT; }, 0, 0, 0},
        {"second pad counts", [&] { pad2.set_button(SDL_CONTROLLER_BUTTON_B, true); }, 0x0001, 0, 0},
        {"larger deflection of two pads wins", [&] {
             // About -0.3 and -0.8. The expected result is -0.75 / 0.95, about -0.789; adding the
             // two pads would pass -1 and clamp there, so the case tells picking the larger from
             // summing.
             pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -9830);
             pad2.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -26214);
         }, 0, -dz(26214 / 32768.0f), 0},
        {"menu inputs set no bits", [&] { pad.set_button(SDL_CONTROLLER_BUTTON_BACK, true); }, 0, 0, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Both pads live through the whole table, so every button and axis goes back to neutral
        // here; otherwise one case's input would leak into the next.
        for (VirtualPad* p : {&pad, &pad2}) {
            for (int b = 0; b < 21; ++b)
                p->set_button(b, false);
            for (int a = 0; a < 6; ++a)
                p->set_axis(a, 0);
        }
        // The setup lambdas hold a reference to this very object, so it is cleared by assignment
        // rather than replaced by a new variable. That drops held keys and the Alt modifier alike.
        kb = Keyboard{};
        c.setup();
        // Installed after the case has pressed its keys and before read() polls.
        kb.install();
        update_pads();
        const Reading r = read();
        EXPECT_EQ(r.buttons, c.buttons) << c.label;
        EXPECT_FLOAT_EQ(r.x, c.x) << c.label;
        EXPECT_FLOAT_EQ(r.y, c.y) << c.label;
    }
}

TEST_F(ControllerRead, RawAxisHalvesAndButtons) {
    VirtualPad& pad = attach();
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTY, 32767);
    pad.set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767);
    pad.set_button(SDL_CONTROLLER_BUTTON_PADDLE4, true);
    update_pads();
    poll_inputs();
    // An axis is named by its index plus one, with the sign choosing the half: -1 is the left
    // stick's X towards the left, 2 is its Y downwards, -5 the negative half of the left trigger.
    // The results are undistorted by the deadzone, which is why 32767 / 32768 is expected exactly.
    EXPECT_EQ(get_controller_axis(0, -1, true), 1.0f);
    EXPECT_EQ(get_controller_axis(0, 1, true), 0.0f);
    EXPECT_EQ(get_controller_axis(0, 2, true), 32767 / 32768.0f);
    EXPECT_EQ(get_controller_axis(0, -5, true), 0.0f); // triggers never go negative
    // Only six axes exist, so 7 lies past the last one and has to read as 0.
    EXPECT_EQ(get_controller_axis(0, 7, true), 0.0f);
    EXPECT_TRUE(get_controller_button(0, SDL_CONTROLLER_BUTTON_PADDLE4));
    // Buttons run from 0 to 20; the first index past them reads as not pressed.
    EXPECT_FALSE(get_controller_button(0, 21));
    // Type 4 is half an axis, with the same signed numbering as above. Type 1 is a key and type 3
    // a pad button.
    const InputBinding half[] = {{4, 2}};
    EXPECT_TRUE(get_input_digital(0, half));
    const InputBinding key_and_button[] = {{1, SDL_SCANCODE_A}, {3, SDL_CONTROLLER_BUTTON_PADDLE4}};
    Keyboard kb;
    kb.press(SDL_SCANCODE_A);
    kb.install();
    // The keyboard was installed after the first poll, so a second one is needed before the key
    // counts.
    poll_inputs();
    EXPECT_EQ(get_input_analog(0, key_and_button), 1.0f); // clamped sum, not 2
    // Neither an unhandled type nor the empty binding may contribute anything, even with a button
    // and a trigger held.
    const InputBinding odd[] = {{2, 1}, {0, 0}};
    EXPECT_EQ(get_input_analog(0, odd), 0.0f);
    EXPECT_FALSE(get_input_digital(0, odd));
}

TEST_F(ControllerRead, ThresholdOfHalfAxisPress) {
    VirtualPad& pad = attach();
    // The positive half of the right stick's X axis, index 2 plus one.
    const InputBinding half[] = {{4, 3}};
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16056); // 0.49
    update_pads();
    poll_inputs();
    EXPECT_FALSE(get_input_digital(0, half));
    // The analog value is passed on below the threshold; only the digital reading needs half
    // deflection.
    EXPECT_NEAR(get_input_analog(0, half), 0.49f, 1e-3);
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 16384);
    // There is no second poll_inputs() here, so the new axis value must show after update_pads()
    // alone.
    update_pads();
    EXPECT_TRUE(get_input_digital(0, half));
}

TEST_F(ControllerRead, DeadzoneIsSquareAndGuarded) {
    struct Case {
        double zone;
        float in, out;
    };
    // The zone is a percentage. At 5 the pair (0.05, -0.05) must give zero on both axes, although
    // its length of about 0.07 is beyond a round zone of that size: each axis is cut on its own.
    // At 100 the stretch would divide 0 by 0, so full deflection is expected to give 0 and not
    // NaN.
    const Case cases[] = {{5, 0.04f, 0},     {5, 0.05f, 0}, {5, 1, 1},   {5, -1, -1}, {5, 0.5f, 0.45f / 0.95f},
                          {0, 0.01f, 0.01f}, {100, 1, 0},   {100, -1, 0}};
    for (const Case& c : cases) {
        input_test::host().deadzone = c.zone;
        float x = 9, y = 9;
        apply_deadzone(c.in, -c.in, &x, &y);
        EXPECT_FLOAT_EQ(x, c.out) << c.zone << " " << c.in;
        EXPECT_FLOAT_EQ(y, -c.out) << c.zone << " " << c.in;
        EXPECT_FALSE(std::isnan(x));
    }
}

TEST_F(ControllerRead, CapturingMenuBlocksTheGame) {
    VirtualPad& pad = attach();
    pad.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    update_pads();
    // The pad is still held down while the menu captures, so the zeros below come from the block
    // and not from idle input.
    input_test::host().capturing = true;
    EXPECT_TRUE(is_game_input_blocked());
    const Reading r = read();
    EXPECT_EQ(r.buttons, 0);
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.y, 0);
}

TEST_F(ControllerRead, RightStickReservationAndCameraStick) {
    VirtualPad& pad = attach();
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    update_pads();
    EXPECT_EQ(read().buttons, 0x0001 | 0x0004); // C Right, C Down
    // Reserving the stick removes only its half-axis bindings from the C buttons.
    set_right_stick_reserved(true);
    EXPECT_EQ(read().buttons, 0);
    pad.set_button(SDL_CONTROLLER_BUTTON_B, true); // C Right's button binding still works
    update_pads();
    EXPECT_EQ(read().buttons, 0x0001);
    float x = 0, y = 0;
    // The stick can still be read directly while it is reserved, with the deadzone applied.
    get_right_stick(0, &x, &y);
    EXPECT_FLOAT_EQ(x, dz(32767 / 32768.0f));
    EXPECT_FLOAT_EQ(y, dz(32767 / 32768.0f)); // downwards is positive here
}

TEST_F(ControllerRead, MultiplayerPlayersReadTheirOwnDevices) {
    set_single_player_mode(false);
    VirtualPad& pad1 = attach();
    VirtualPad& pad2 = attach(0x2222, 0x3333, "Second Pad");
    // Players are numbered in the order their devices press something: the second pad becomes
    // player 0 and the keyboard player 1. The choice takes effect with the commit.
    start_player_assignment();
    handle_event(input_test::button_event(pad2.instance, SDL_CONTROLLER_BUTTON_A));
    handle_event(input_test::key_event(SDL_SCANCODE_SPACE));
    commit_player_assignment();
    ASSERT_EQ(get_active_player_count(), 2u);
    EXPECT_EQ(get_player_device_kind(0, false), InputDevice::Controller);
    EXPECT_EQ(get_player_device_kind(1, false), InputDevice::Keyboard);
    EXPECT_EQ(get_player_controller(0, false), pad2.controller);

    // Player 0 is pad 2; pad 1 belongs to nobody.
    pad1.set_button(SDL_CONTROLLER_BUTTON_A, true);
    update_pads();
    EXPECT_EQ(read(0).buttons, 0);
    pad2.set_button(SDL_CONTROLLER_BUTTON_A, true);
    pad2.set_axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    update_pads();
    const Reading p0 = read(0);
    EXPECT_EQ(p0.buttons, 0x8000);
    EXPECT_FLOAT_EQ(p0.y, 1);

    // Player 1's keyboard profile starts without bindings; the controls page fills it.
    const int32_t kb_profile = get_player_profile(1, InputDevice::Keyboard);
    EXPECT_EQ(get_profile(kb_profile).key, "keyboard_mp_player_1");
    EXPECT_TRUE(get_input_binding(kb_profile, GameInput::X_AXIS_NEG, 0).is_empty());
    EXPECT_TRUE(get_input_binding(kb_profile, GameInput::A, 0).is_empty());
    // Binding one input is enough to see it on port 1. The same key is given to nothing else, so
    // the button word has to stay 0.
    set_input_binding(kb_profile, GameInput::X_AXIS_NEG, 0, {1, SDL_SCANCODE_A});
    Keyboard kb;
    kb.press(SDL_SCANCODE_A);
    kb.install();
    EXPECT_FLOAT_EQ(read(1).x, -1);
    EXPECT_EQ(read(1).buttons, 0);
    // A port without a player reads nothing from the pads.
    EXPECT_EQ(read(5).buttons, 0);
}

} // namespace
