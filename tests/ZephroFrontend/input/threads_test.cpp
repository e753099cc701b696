// A guest-like thread polls and reads the game's controller while the main thread pumps SDL
// events: controllers come and go, sensors report, players are reassigned and bindings change.
// Run under ThreadSanitizer this shows the input tables are shared safely.
#include "input_test_util.h"
#include "zephroinput/binding_scan.h"
#include "zephroinput/controller_read.h"
#include "zephroinput/profiles.h"
#include "zephroinput/rumble.h"

#include <atomic>
#include <thread>

namespace {

using namespace zephroinput;

class InputThreads : public input_test::InputTest {};

TEST_F(InputThreads, GuestReadsWhileMainThreadPumps) {
    load_controls(std::filesystem::path(::testing::TempDir()) / "no-such-dir" / "controls.json");
    set_single_player_mode(true);
    input_test::Keyboard kb;
    kb.press(SDL_SCANCODE_SPACE);
    kb.install();

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::thread guest([&] {
        while (!stop.load()) {
            poll_inputs();
            for (int port = 0; port < 4; ++port) {
                uint16_t buttons = 0;
                float x = 0, y = 0;
                get_n64_input(port, &buttons, &x, &y);
                set_rumble(port, (reads.load() / 7) % 2 == 0);
            }
            float rx = 0, ry = 0;
            get_right_stick(0, &rx, &ry);
            reads.fetch_add(1);
        }
        SDL_TLSCleanup(); // SDL's per-thread error text of a thread SDL did not create
    });
    std::thread vi([&] {
        while (!stop.load()) {
            update_rumble();
            std::this_thread::yield();
        }
        SDL_TLSCleanup();
    });

    for (int round = 0; round < 40; ++round) {
        input_test::VirtualPad& pad = attach(static_cast<Uint16>(0x1000 + round % 3), 0x2000, "Thread Pad");
        pad.set_button(SDL_CONTROLLER_BUTTON_A, round % 2 == 0);
        pad.set_axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<int16_t>(round * 800 - 16000));
        SDL_Event sensor{};
        sensor.type = SDL_CONTROLLERSENSORUPDATE;
        sensor.csensor.which = pad.instance;
        sensor.csensor.sensor = SDL_SENSOR_GYRO;
        sensor.csensor.timestamp = static_cast<Uint32>(round * 10);
        sensor.csensor.data[0] = 0.5f;
        SDL_PushEvent(&sensor);
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.xrel = 2;
        SDL_PushEvent(&motion);
        pump();

        // Menus and the scan change bindings; new profiles are appended.
        set_input_binding(get_sp_controller_profile(), GameInput::A, 1, {3, round % 21});
        start_binding_scan(0, GameInput::B, 1, InputDevice::Controller);
        handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_Y));
        get_or_create_keyboard_player_profile(round);

        // Switch to multiplayer and back with a fresh assignment.
        if (round % 5 == 0) {
            set_single_player_mode(false);
            start_player_assignment();
            handle_event(input_test::button_event(pad.instance, SDL_CONTROLLER_BUTTON_A));
            handle_event(input_test::key_event(SDL_SCANCODE_K));
            commit_player_assignment();
            pump();
            set_single_player_mode(true);
        }
        if (round % 2 == 1) remove_pad(pad);
    }
    while (reads.load() < 100)
        std::this_thread::yield();
    stop.store(true);
    guest.join();
    vi.join();
    EXPECT_GE(reads.load(), 100);
    EXPECT_GT(get_profile_count(), 40);
}

} // namespace
