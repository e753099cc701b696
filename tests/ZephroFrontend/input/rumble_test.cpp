/*
 * Drives the rumble ramp one tick at a time and compares both the level and the strengths recorded
 * by virtual pads with an independent model. set_rumble stores an on or off request for a port,
 * and update_rumble then moves the level by one tick and sends the result to the controllers. No
 * clock is involved: a tick is one call of update_rumble. Pads are attached and inputs polled
 * before the first tick.
 */
#include "input_test_util.h"
#include "zephroinput/rumble.h"

#include <cmath>

namespace {

using namespace zephroinput;
using input_test::VirtualPad;

// The ramp written out independently: rise 0.17 per tick, decay x0.92 - 0.01, smoothstep.
struct RumbleModel {
    double level = 0;
    // From 0 the level goes 0.17, 0.34, 0.51, 0.68, 0.85 and then 1.0, where the cap cuts 1.02, so
    // it is full after six ticks. Subtracting 0.01 lets the decay reach exactly 0, which
    // multiplying alone would only approach.
    void tick(bool on) { level = on ? std::min(level + 0.17, 1.0) : std::max(level * 0.92 - 0.01, 0.0); }
    int intensity(double percent) const {
        // At level 0.17 this is 0.0289 * 2.66 = 0.076874, which at 25 percent gives a motor value
        // of 1259.
        const double shaped = level * level * (3 - 2 * level);
        return static_cast<int>(percent * 65535.0 / 100.0 * shaped);
    }
};

class Rumble : public input_test::InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        set_single_player_mode(true);
    }
    // Returns 0 both for a pad that was never sent anything and for one last sent 0. Tests that
    // must tell these apart look at the list itself.
    static int last_high(const VirtualPad& pad) { return pad.rumbles.empty() ? 0 : pad.rumbles.back().second; }
};

TEST_F(Rumble, RampUpAndStopTiming) {
    VirtualPad& pad = attach();
    poll_inputs();
    RumbleModel model;
    set_rumble(0, true);
    int ticks_to_full = 0;
    for (int i = 1; i <= 10; ++i) {
        update_rumble();
        model.tick(true);
        EXPECT_NEAR(get_rumble_level(0), model.level, 1e-5) << i;
        EXPECT_NEAR(last_high(pad), model.intensity(25), 1) << i;
        // Keeps the first tick at which the level is full. The loop runs on to tick 10 to show
        // that the level then holds.
        if (!ticks_to_full && get_rumble_level(0) >= 1.0f) ticks_to_full = i;
    }
    EXPECT_EQ(ticks_to_full, 6); // 0.1 s at 60 Hz
    set_rumble(0, false);
    int ticks_to_stop = 0;
    for (int i = 1; i <= 40; ++i) {
        update_rumble();
        model.tick(false);
        EXPECT_NEAR(get_rumble_level(0), model.level, 1e-5) << i;
        EXPECT_NEAR(last_high(pad), model.intensity(25), 1) << i;
        // The comparison with 0 can be exact because the decay is clamped there.
        if (!ticks_to_stop && get_rumble_level(0) == 0.0f) ticks_to_stop = i;
    }
    EXPECT_EQ(ticks_to_stop, 27); // 0.45 s
    EXPECT_EQ(last_high(pad), 0);
    for (const auto& [low, high] : pad.rumbles)
        EXPECT_EQ(low, 0); // only the high-frequency motor
}

TEST_F(Rumble, OneTickRequestThenDecay) {
    VirtualPad& pad = attach();
    poll_inputs();
    set_rumble(0, true);
    update_rumble();
    set_rumble(0, false);
    // Switching the request off does not touch the level, which moves at the next update.
    EXPECT_NEAR(get_rumble_level(0), 0.17f, 1e-6);
    EXPECT_NEAR(last_high(pad), static_cast<int>(25 * 65535.0 / 100 * 0.076874), 2);
    update_rumble();
    EXPECT_LT(get_rumble_level(0), 0.17f);
}

TEST_F(Rumble, SinglePlayerDrivesEveryControllerFromSlotZero) {
    VirtualPad& a = attach();
    VirtualPad& b = attach(0x2222, 0x3333, "Second Pad");
    poll_inputs();
    set_rumble(1, true); // other slots do nothing in single-player mode
    update_rumble();
    EXPECT_TRUE(a.rumbles.empty());
    set_rumble(0, true);
    update_rumble();
    ASSERT_FALSE(a.rumbles.empty());
    EXPECT_EQ(a.rumbles.back(), b.rumbles.back());
    EXPECT_GT(last_high(a), 0);
}

TEST_F(Rumble, StrengthZeroAndStrengthAboveFullScale) {
    VirtualPad& pad = attach();
    poll_inputs();
    input_test::host().rumble_strength = 0;
    set_rumble(0, true);
    // Eight ticks are more than the six needed for a full level, so the zero below comes from the
    // strength and not from the ramp.
    for (int i = 0; i < 8; ++i)
        update_rumble();
    EXPECT_EQ(last_high(pad), 0);
    // 150 percent of 65535 is about 98302, which would wrap to 32766 in 16 bits.
    input_test::host().rumble_strength = 150;
    update_rumble();
    EXPECT_EQ(last_high(pad), 65535); // held at the motor's top, not wrapped
}

TEST_F(Rumble, NothingWithoutTheStrengthOptionOrForBadPorts) {
    VirtualPad& pad = attach();
    poll_inputs();
    input_test::host().has_rumble = false;
    set_rumble(0, true);
    set_rumble(-1, true);
    set_rumble(128, true);
    update_rumble();
    EXPECT_TRUE(pad.rumbles.empty());
    EXPECT_EQ(get_rumble_level(0), 0.0f);
}

TEST_F(Rumble, RefusingControllerIsNotAskedAgainUntilReadded) {
    VirtualPad& pad = attach(0x4444, 0x5555, "No Motor", false);
    poll_inputs();
    set_rumble(0, true);
    update_rumble();
    EXPECT_TRUE(get_controller_motion(pad.instance).rumble_failed);
    remove_controller(pad.instance);
    add_controller(pad.controller);
    EXPECT_FALSE(get_controller_motion(pad.instance).rumble_failed);
}

TEST_F(Rumble, MultiplayerKeyboardSlotRampsButSendsNothing) {
    set_single_player_mode(false);
    VirtualPad& pad = attach();
    start_player_assignment();
    // The order of these events decides the slots: the keyboard joins first and takes slot 0, the
    // pad takes slot 1.
    handle_event(input_test::key_event(SDL_SCANCODE_K));
    handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A));
    commit_player_assignment();
    poll_inputs();
    set_rumble(0, true);
    update_rumble();
    EXPECT_NEAR(get_rumble_level(0), 0.17f, 1e-6);
    EXPECT_TRUE(pad.rumbles.empty());
    set_rumble(1, true);
    update_rumble();
    EXPECT_GT(last_high(pad), 0);
}

} // namespace
