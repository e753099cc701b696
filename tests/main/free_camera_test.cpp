// The free camera on the fake guest world, driven through SDL: a virtual controller's right
// stick, mouse motion pushed through SDL's queue into the camera's event watch, and the input
// layer's event pump switching relative mouse mode as the settings say.
#include "guest_world.h"
#include "input_test_util.h"

#include "app_main.h"
#include "hooks/free_camera.h"
#include "hooks/guest_access.h"

#include "zephro/config/config.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/controls_file.h"
#include "zephroinput/players.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace {

using vtest::GuestWorld;

std::int64_t fake_now = 0;

constexpr float kUnitsPerRadian = 10430.378f;

class FreeCamera : public input_test::InputTest {
protected:
    static void SetUpTestSuite() {
        InputTest::SetUpTestSuite();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        window = SDL_CreateWindow("free camera", 0, 0, 64, 64, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
    }
    static void TearDownTestSuite() {
        SDL_SetRelativeMouseMode(SDL_FALSE);
        SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    void SetUp() override {
        InputTest::SetUp();
        zephroinput::HostHooks hooks = input_test::recording_hooks();
        hooks.has_mouse_sensitivity_option = [] { return true; };
        hooks.get_mouse_sensitivity = vare::camera::mouse_sensitivity;
        zephroinput::set_host_hooks(hooks);
        input_test::host().running = true;
        input_test::host().mouse_active = true;
        vare::camera::register_options(general);
        vare::camera::reset_for_tests();
        fake_now = 1'000'000'000;
        vare::camera::set_clock_for_tests([] { return fake_now; });
        vare::init_mouse_camera(); // the controller defaults and the mouse watch

        camera = world.allocate(0xC0);
        target = world.object().at(0, 0, 0);
        world.put_f32(camera + 0x0C, 0);
        world.put_f32(camera + 0x10, 0);
        world.put_f32(camera + 0x14, -500);
        world.put_u32(camera + 0xA0, target);
        const std::uint32_t gp = world.allocate(0x40);
        module = world.allocate(0x200);
        world.put_u32(gp + 0x0C, module);
        world.put_u32(module + 0x178, vare::camera::kFreeCameraMode);
        world.set(vare::kGp, gp);
        world.set(vare::kA0, camera);
        for (const auto& [address, name] : {std::pair{0x80053438u, "place"}, {0x80053750u, "follow"}, {0x8005509Cu, "eye"}}) {
            world.add_function(address, [this, address = address, name = name](GuestContext& c) {
                char text[128];
                const auto r = [&](unsigned n) { return static_cast<std::uint32_t>(guest_gpr(&c, n)); };
                const std::uint32_t sp = r(29);
                std::snprintf(text, sizeof text, "%s(%08X,%08X,%08X,%08X) sp+10=%08X sp+14=%08X", name, r(4), r(5), r(6), r(7),
                              world.u32(sp + 0x10), world.u32(sp + 0x14));
                world.calls.push_back(text);
                if (address == 0x8005509C && eye_moves_to) {
                    world.put_f32(r(6), eye_moves_to->first);
                    world.put_f32(r(6) + 8, eye_moves_to->second);
                }
            });
        }
        zephroinput::load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
        zephroinput::set_single_player_mode(true);
        follow_settings();
    }
    void TearDown() override {
        SDL_DelEventWatch(vare::camera::on_sdl_event, nullptr);
        vare::camera::set_clock_for_tests(nullptr);
        vare::camera::reset_for_tests();
        zephroinput::set_right_stick_reserved(false);
        InputTest::TearDown();
    }

    void set(const char* id, zephro::config::ConfigValue value) {
        general.set_option_value(id, value);
        general.apply_option(id);
        follow_settings();
    }
    // The input layer's event pump, which switches relative mouse mode as the settings say.
    void follow_settings() {
        SDL_Event e{};
        e.type = SDL_USEREVENT;
        SDL_PushEvent(&e);
        pump();
    }
    void move_mouse(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.xrel = x;
        e.motion.yrel = y;
        SDL_PushEvent(&e);
    }
    // One run of the game's camera function, `ms` after the last.
    void frame(int ms = 16) {
        fake_now += std::int64_t{ms} * 1'000'000;
        world.calls.clear();
        zephroinput::poll_inputs(); // the game reads its controllers every frame
        vare::camera::hook_update(world.rdram, &world.ctx);
    }
    std::int16_t yaw() { return static_cast<std::int16_t>(world.u16(camera)); }
    std::int16_t pitch() { return static_cast<std::int16_t>(world.u16(camera + 2)); }
    float distance() {
        const float x = world.f32(camera + 0x0C), y = world.f32(camera + 0x10), z = world.f32(camera + 0x14);
        return std::sqrt(x * x + y * y + z * z);
    }

    static inline SDL_Window* window = nullptr;
    zephro::config::Config general{"General", "general", true};
    GuestWorld world;
    std::uint32_t camera = 0, target = 0, module = 0;
    std::optional<std::pair<float, float>> eye_moves_to;
};

TEST_F(FreeCamera, MouseMotionTurnsTheCameraByItsSteps) {
    ASSERT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    frame(); // takes the (empty) totals
    EXPECT_FALSE(vare::camera::is_active());
    EXPECT_TRUE(world.calls.empty()); // the game's camera keeps control until the first input
    move_mouse(60, 20);
    move_mouse(40, 30);
    frame();
    ASSERT_TRUE(vare::camera::is_active());
    const float k = 0.001745329f; // radians per count at 50 %
    EXPECT_EQ(yaw(), static_cast<std::int16_t>(100 * k * kUnitsPerRadian));
    EXPECT_EQ(pitch(), static_cast<std::int16_t>(50 * k * kUnitsPerRadian));
    EXPECT_NEAR(distance(), 500.0f, 0.01f);
    EXPECT_GT(world.f32(camera + 0x10), 0.0f); // a higher pitch raises the eye
    // The game's camera functions, with the eye, the look point and the out record on the stack.
    const std::uint32_t sp = world.sp();
    char expected[3][128];
    std::snprintf(expected[0], sizeof expected[0], "place(%08X,%08X,%08X,%08X) sp+10=00000001 sp+14=00000000", sp - 0x60,
                  sp - 0x40, sp - 0x30, camera + 0x74);
    std::snprintf(expected[1], sizeof expected[1], "follow(%08X,%08X,00000001,%08X) sp+10=00000001 sp+14=00000000", target,
                  sp - 0x60, camera + 0x74);
    std::snprintf(expected[2], sizeof expected[2], "eye(%08X,%08X,%08X,00000001) sp+10=%08X sp+14=00000000", target, sp - 0x40,
                  sp - 0x30, camera + 0x34);
    EXPECT_EQ(world.calls, (std::vector<std::string>{expected[0], expected[1], expected[2]}));
    // Still the camera's while there is no input.
    frame();
    EXPECT_TRUE(vare::camera::is_active());
    EXPECT_EQ(world.calls.size(), 3u);
}

TEST_F(FreeCamera, PitchStopsAt10240AndInversionTurnsTheOtherWay) {
    frame();
    for (int i = 0; i < 10; i++) {
        move_mouse(0, 400); // 400 counts: 7280 units
        frame();
    }
    EXPECT_EQ(pitch(), vare::camera::kHighestPitch);
    EXPECT_NEAR(distance(), 500.0f, 0.05f);

    set("invert_camera_y", std::uint32_t{1});
    move_mouse(0, 50);
    frame();
    EXPECT_EQ(pitch(), static_cast<std::int16_t>(10240 + static_cast<std::int32_t>(-50 * 0.001745329f * kUnitsPerRadian)));
    for (int i = 0; i < 10; i++) {
        move_mouse(0, 400);
        frame();
    }
    EXPECT_EQ(pitch(), vare::camera::kLowestPitch);
}

TEST_F(FreeCamera, MouseTotalsOlderThanATenthOfASecondAreDropped) {
    frame();
    move_mouse(200, 0);
    frame(150); // the game paused: the burst is stale
    EXPECT_EQ(yaw(), 0);
    EXPECT_FALSE(vare::camera::is_active());
    move_mouse(200, 0);
    frame(99);
    EXPECT_NE(yaw(), 0);
}

TEST_F(FreeCamera, SensitivityZeroGivesNeitherTurningNorButtons) {
    set("mouse_sensitivity", 0.0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    frame();
    move_mouse(300, 300);
    frame();
    EXPECT_EQ(yaw(), 0);
    EXPECT_EQ(pitch(), 0);
    EXPECT_FALSE(vare::camera::is_active());
    EXPECT_EQ(vare::camera::mouse_buttons(0), 0);
    set("mouse_sensitivity", 50.0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    EXPECT_EQ(vare::camera::mouse_buttons(1), 0); // controller 1 only
}

TEST_F(FreeCamera, RightStickTurnsByItsSpeedTimesTheFrameTime) {
    input_test::VirtualPad& pad = attach();
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    update_pads();
    float x = 0, y = 0;
    zephroinput::poll_inputs();
    zephroinput::get_right_stick(0, &x, &y);
    ASSERT_GT(x, 0.9f);
    frame(); // the first run only starts the clock
    EXPECT_EQ(yaw(), 0);
    frame();
    EXPECT_EQ(yaw(), static_cast<std::int16_t>(x * 2.617994f * 0.016f * kUnitsPerRadian));
    const std::int16_t after_first = yaw();
    frame(500); // a long frame counts as a tenth of a second
    EXPECT_EQ(yaw(), static_cast<std::int16_t>(after_first + static_cast<std::int32_t>(x * 2.617994f * 0.1f * kUnitsPerRadian)));
    // The stick held down raises the pitch to its limit.
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 0);
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 32767);
    update_pads();
    for (int i = 0; i < 20; i++) {
        frame(100);
    }
    EXPECT_EQ(pitch(), vare::camera::kHighestPitch);
    // The script stick adds to the controller's.
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    update_pads();
    vare::camera::set_script_stick(-1, 0);
    const std::int16_t before = yaw();
    frame(100);
    EXPECT_EQ(yaw(), static_cast<std::int16_t>(before + static_cast<std::int32_t>(-1 * 2.617994f * 0.1f * kUnitsPerRadian)));
}

TEST_F(FreeCamera, OriginalHandsTheCameraBackAtOnce) {
    input_test::VirtualPad& pad = attach();
    pad.set_axis(SDL_CONTROLLER_AXIS_RIGHTX, 32767);
    update_pads();
    frame();
    frame();
    ASSERT_TRUE(vare::camera::is_active());
    std::uint16_t buttons = 0;
    float sx = 0, sy = 0;
    zephroinput::poll_inputs();
    zephroinput::get_n64_input(0, &buttons, &sx, &sy);
    EXPECT_EQ(buttons & 0x0001, 0); // the stick turns the camera, not C Right

    set("free_camera", std::uint32_t{0});
    const std::int16_t held = yaw();
    frame();
    EXPECT_FALSE(vare::camera::is_active());
    EXPECT_TRUE(world.calls.empty());
    EXPECT_EQ(yaw(), held);
    zephroinput::poll_inputs();
    zephroinput::get_n64_input(0, &buttons, &sx, &sy);
    EXPECT_EQ(buttons & 0x0001, 0x0001); // the right stick plays C Right again
}

TEST_F(FreeCamera, OtherCameraModesAndCamerasWithoutATargetAreLeftAlone) {
    const struct {
        const char* label;
        std::uint32_t mode, target;
    } cases[] = {{"another mode", 83, 1}, {"no target", 84, 0}};
    for (const auto& c : cases) {
        world.put_u32(module + 0x178, c.mode);
        world.put_u32(camera + 0xA0, c.target ? target : 0);
        frame();
        move_mouse(100, 0);
        frame();
        EXPECT_FALSE(vare::camera::is_active()) << c.label;
        EXPECT_EQ(yaw(), 0) << c.label;
        EXPECT_TRUE(world.calls.empty()) << c.label;
    }
}

TEST_F(FreeCamera, EyeMovedByTheGameDrawsTheCameraAQuarterTowardsItFacingTheTarget) {
    frame();
    eye_moves_to = {100, -400};
    move_mouse(1, 0);
    frame();
    // Turned by one count first, then a quarter of the way to where the game put the eye.
    const float turned_x = -500 * std::sin(0.001745329f), turned_z = -500 * std::cos(0.001745329f);
    const float x = world.f32(camera + 0x0C), z = world.f32(camera + 0x14);
    EXPECT_NEAR(x, turned_x + (100 - turned_x) / 4, 0.01f);
    EXPECT_NEAR(z, turned_z + (-400 - turned_z) / 4, 0.01f);
    const auto facing = static_cast<std::int16_t>(static_cast<std::int32_t>(-32768.0f - std::atan2(x, z) * kUnitsPerRadian));
    EXPECT_EQ(yaw(), facing);
}

TEST_F(FreeCamera, MouseWatchOnTheEventThreadAndTheHookOnTheGameThreadShareTheTotals) {
    frame();
    // Each count of motion is taken by exactly one run of the hook; none is lost or counted twice.
    constexpr int kCounts = 2000;
    std::atomic<bool> all_sent{false};
    std::thread events([&all_sent] {
        for (int i = 0; i < kCounts; i++) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.xrel = 1;
            vare::camera::on_sdl_event(nullptr, &e);
        }
        all_sent = true;
    });
    std::int32_t turned = 0;
    std::int64_t counts_seen = 0;
    const float k = 0.001745329f;
    // Frames run until every count is seen, and at least 400 (a count taken twice would show),
    // or until 400 frames after the last count was sent (one lost). Not a count of frames alone:
    // on a loaded machine the event thread may not run at all during the first hundred thousand.
    int frames_after_sent = 0;
    for (int i = 0; (i < 400 || counts_seen < kCounts) && frames_after_sent < 400; i++) {
        if (all_sent) {
            frames_after_sent++;
        }
        const std::int16_t before = yaw();
        frame(1);
        const std::int16_t step = static_cast<std::int16_t>(yaw() - before);
        turned += step;
        // Every step is a whole number of counts (turned by truncation of counts x k units).
        std::int64_t counts = 0;
        while (static_cast<std::int16_t>(static_cast<std::int32_t>(static_cast<float>(counts) * k * kUnitsPerRadian)) != step &&
               counts <= kCounts) {
            counts++;
        }
        ASSERT_LE(counts, kCounts) << "step " << step;
        counts_seen += counts;
    }
    events.join();
    EXPECT_EQ(counts_seen, kCounts);
}

TEST_F(FreeCamera, ControllerDefaultsPutTheCButtonsOnTheRightStickAndTheDpad) {
    input_test::VirtualPad& pad = attach(); // the fixture ran the start-up's camera set-up
    const struct {
        const char* label;
        int axis;
        std::int16_t value;
        int button;
        std::uint16_t expected;
    } cases[] = {
        {"stick left", SDL_CONTROLLER_AXIS_RIGHTX, -32768, -1, 0x0002},
        {"stick right", SDL_CONTROLLER_AXIS_RIGHTX, 32767, -1, 0x0001},
        {"stick up", SDL_CONTROLLER_AXIS_RIGHTY, -32768, -1, 0x0008},
        {"stick down", SDL_CONTROLLER_AXIS_RIGHTY, 32767, -1, 0x0004},
        {"d-pad left", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0002},
        {"d-pad right", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0001},
        {"d-pad up", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0008},
        {"d-pad down", -1, 0, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0004},
    };
    for (const auto& c : cases) {
        if (c.axis >= 0) {
            pad.set_axis(c.axis, c.value);
        } else {
            pad.set_button(c.button, true);
        }
        update_pads();
        std::uint16_t buttons = 0;
        float x = 0, y = 0;
        zephroinput::poll_inputs();
        zephroinput::get_n64_input(0, &buttons, &x, &y);
        EXPECT_EQ(buttons, c.expected) << c.label; // and no D-pad bit of the console
        if (c.axis >= 0) {
            pad.set_axis(c.axis, 0);
        } else {
            pad.set_button(c.button, false);
        }
        update_pads();
    }
}

} // namespace
