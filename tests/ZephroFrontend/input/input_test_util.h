// Shared fixture: SDL with virtual game controllers, recording host hooks, a fresh input layer.
#pragma once

#include "zephroinput/controls_file.h"
#include "zephroinput/devices.h"
#include "zephroinput/event_pump.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/players.h"
#include "zephroinput/testing.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <memory>
#include <vector>

namespace input_test {

// What the recording hooks answer and what they saw.
struct Host {
    // Starting answers. The hooks read them at each call, so a test can change one between two
    // steps.
    double deadzone = 5;
    double rumble_strength = 25;
    bool has_rumble = true;
    bool capturing = false;
    bool running = false;
    bool mouse_active = false;
    bool has_mouse_sensitivity = false;
    double mouse_sensitivity = 0;
    int64_t now = 1'000'000'000;
    // Events the input layer hands to queue_event, in the order they came.
    std::vector<SDL_Event> queued;
    int exits = 0, quit_prompts = 0, mouse_activations = 0, fullscreen_toggles = 0;
    int modal_closes = 0, page_updates = 0, mod_menu_refreshes = 0;
    // One entry per drop_files call, holding the paths of that drop.
    std::vector<std::vector<std::filesystem::path>> drops;
};

inline Host& host() {
    // One instance for the whole program: an inline function shares its static among the test
    // files that include this header.
    static Host h;
    return h;
}

inline zephroinput::HostHooks recording_hooks() {
    // The lambdas capture nothing and look up host() when called, so they stay valid when SetUp()
    // replaces its contents.
    zephroinput::HostHooks hooks;
    hooks.game_running = [] { return host().running; };
    hooks.request_exit = [] { ++host().exits; };
    hooks.time_since_start = [] { return host().now; };
    hooks.queue_event = [](const SDL_Event& e) { host().queued.push_back(e); };
    hooks.is_context_capturing_input = [] { return host().capturing; };
    hooks.is_mouse_active = [] { return host().mouse_active; };
    hooks.activate_mouse = [] { ++host().mouse_activations; };
    hooks.open_quit_game_prompt = [] { ++host().quit_prompts; };
    hooks.has_rumble_strength_option = [] { return host().has_rumble; };
    hooks.get_rumble_strength = [] { return host().rumble_strength; };
    hooks.get_joystick_deadzone = [] { return host().deadzone; };
    hooks.has_mouse_sensitivity_option = [] { return host().has_mouse_sensitivity; };
    hooks.get_mouse_sensitivity = [] { return host().mouse_sensitivity; };
    hooks.toggle_fullscreen = [] { ++host().fullscreen_toggles; };
    hooks.refresh_mod_menu = [] { ++host().mod_menu_refreshes; };
    hooks.drop_files = [](const std::vector<std::filesystem::path>& f) { host().drops.push_back(f); };
    hooks.close_assign_players_modal = [] { ++host().modal_closes; };
    hooks.queue_controls_page_update = [] { ++host().page_updates; };
    return hooks;
}

// One virtual controller: 21 buttons and 6 axes, mapped one to one by SDL.
struct VirtualPad {
    SDL_JoystickID instance = -1;
    SDL_GameController* controller = nullptr;
    std::vector<std::pair<Uint16, Uint16>> rumbles; // (low, high) as the driver received them

    // SDL calls this with the userdata pointer set in attach(), so a VirtualPad must not move
    // while it is attached. Returning 0 reports success.
    static int on_rumble(void* self, Uint16 low, Uint16 high) {
        static_cast<VirtualPad*>(self)->rumbles.emplace_back(low, high);
        return 0;
    }
    SDL_Joystick* joystick() const { return SDL_GameControllerGetJoystick(controller); }
    // Raw SDL game-controller axis value; triggers take 0 to 32767.
    void set_axis(int axis, int16_t value) {
        int virtual_value = value;
        // The virtual axis runs from -32768 to 32767, which SDL maps to 0 to 32767 for a trigger.
        // Here 0 becomes -32768 and 32767 becomes 32766.
        if (axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT) virtual_value = value * 2 - 32768; // trigger: full range
        SDL_JoystickSetVirtualAxis(joystick(), axis, static_cast<Sint16>(std::clamp(virtual_value, -32768, 32767)));
    }
    // As with the axes, the value reaches readers at the next update_pads().
    void set_button(int button, bool down) { SDL_JoystickSetVirtualButton(joystick(), button, down ? 1 : 0); }
};

class InputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Lets joystick events through although a test run has no focused window.
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }

    void SetUp() override {
        // State and host start fresh before the test touches them. Events left from earlier are
        // thrown away last, so they do not reach this test.
        zephroinput::testing::reset_state();
        host() = Host{};
        zephroinput::set_host_hooks(recording_hooks());
        drop_pending_events();
    }

    void TearDown() override {
        // The pads go first, while the state and hooks are still in place, so the pump handles
        // their removal as usual.
        for (auto& pad : pads_)
            detach(*pad);
        pads_.clear();
        drop_pending_events();
        // The installed pointer may lead into a Keyboard local to the test body, which is already
        // destroyed at this point.
        zephroinput::testing::set_keyboard_snapshot_source(nullptr, 0, 0);
        zephroinput::testing::reset_state();
    }

    static void drop_pending_events() {
        // Makes SDL queue pending device changes first, so the loop discards those too.
        SDL_GameControllerUpdate();
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
        }
    }

    // Attaches a controller and lets the event pump see it arrive. rumble=false: the driver
    // refuses rumble.
    VirtualPad& attach(Uint16 vendor = 0x1234, Uint16 product = 0x5678, const char* name = "Test Pad", bool rumble = true) {
        // Kept on the heap because desc.userdata holds its address and callers hold a reference
        // while pads_ grows.
        auto pad = std::make_unique<VirtualPad>();
        SDL_VirtualJoystickDesc desc{};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 6;
        desc.nbuttons = 21;
        desc.vendor_id = vendor;
        desc.product_id = product;
        // Bits 0 to 20 mark the 21 buttons, and 0x3F below marks axes 0 to 5, matching the counts
        // above.
        desc.button_mask = (1u << 21) - 1;
        desc.axis_mask = 0x3F;
        desc.name = name;
        desc.userdata = pad.get();
        if (rumble) desc.Rumble = &VirtualPad::on_rumble;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        EXPECT_GE(index, 0) << SDL_GetError();
        // A device index can shift when another device goes away, so the lasting instance id is
        // what gets stored.
        pad->instance = SDL_JoystickGetDeviceInstanceID(index);
        // The pump adds the controller here; the lookup on the next line depends on it.
        zephroinput::handle_events();
        pad->controller = zephroinput::get_controller_by_instance_id(pad->instance);
        EXPECT_NE(pad->controller, nullptr);
        // Triggers rest at 0 (the virtual axis centre would read half pulled).
        pad->set_axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        pad->set_axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
        update_pads();
        pads_.push_back(std::move(pad));
        return *pads_.back();
    }

    // Detaches the controller and lets the event pump see it go.
    void detach(VirtualPad& pad) {
        for (int i = 0; i < SDL_NumJoysticks(); ++i) {
            // Detaching needs the current device index, so it is searched for by instance id. The
            // loop ends at once because detaching changes the device list.
            if (SDL_JoystickGetDeviceInstanceID(i) == pad.instance) {
                SDL_JoystickDetachVirtual(i);
                break;
            }
        }
        zephroinput::handle_events();
    }

    // Destroys the VirtualPad, so the caller's reference is dead on return. Other pads keep their
    // addresses.
    void remove_pad(VirtualPad& pad) {
        detach(pad);
        for (auto it = pads_.begin(); it != pads_.end(); ++it)
            if (it->get() == &pad) {
                pads_.erase(it);
                break;
            }
    }

    // Makes virtual input values visible to readers (as the main thread's pump does).
    static void update_pads() { SDL_GameControllerUpdate(); }

    // Runs the event pump over whatever SDL queued.
    static void pump() {
        SDL_GameControllerUpdate();
        zephroinput::handle_events();
    }

    std::vector<std::unique_ptr<VirtualPad>> pads_;
};

// An injected keyboard snapshot.
struct Keyboard {
    std::array<uint8_t, SDL_NUM_SCANCODES> keys{};
    uint16_t modifiers = 0;
    void press(SDL_Scancode code) { keys[code] = 1; }
    void release(SDL_Scancode code) { keys[code] = 0; }
    // Hands over a pointer into keys, so this object has to live as long as it is in use;
    // TearDown() takes the source away again.
    void install() { zephroinput::testing::set_keyboard_snapshot_source(keys.data(), static_cast<int>(keys.size()), modifiers); }
};

inline SDL_Event key_event(SDL_Scancode code, uint16_t mod = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    // Just the scancode identifies the key; keysym.sym stays 0.
    e.key.keysym.scancode = code;
    e.key.keysym.mod = mod;
    e.key.repeat = repeat ? 1 : 0;
    return e;
}

inline SDL_Event button_event(SDL_JoystickID which, int button, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    // SDL stores the button in eight bits, so -1 would arrive as 255.
    e.cbutton.button = static_cast<Uint8>(button);
    return e;
}

inline SDL_Event axis_event(SDL_JoystickID which, int axis, int16_t value) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = static_cast<Uint8>(axis);
    e.caxis.value = value;
    return e;
}

} // namespace input_test
