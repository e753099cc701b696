// A virtual game controller for driving the real program from a test: loaded into it with
// LD_PRELOAD, it waits for the program's SDL to bring up its controller part, attaches an SDL
// virtual controller (21 buttons, 6 axes, SDL's own mapping) and presses its buttons as the lines
// of the named pipe in VIRTUAL_PAD_COMMANDS say: one button name per line ("a", "b", "x", "y",
// "back", "start", "lb", "rb", "up", "down", "left", "right"), each held for 80 ms and until the
// program's SDL has read it pressed, then released for 80 ms and until it has read that too (on
// a loaded machine its event pump can miss a shorter press); "wait MS" pauses. Each line done is
// written to the file VIRTUAL_PAD_ACKS names, when set, so that a test knows the program's event
// pump has the press. The program sees a controller plugged in: its own event pump reads it and
// its frame loop turns the buttons into the menus' actions.
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Sets the button and waits (80 ms at least, 30 s at most) until SDL's state of the joystick,
// which only the program's event pump updates, shows it.
void set_until_read(SDL_Joystick* pad, int button, Uint8 state) {
    SDL_JoystickSetVirtualButton(pad, button, state);
    const auto start = std::chrono::steady_clock::now();
    pause_ms(80);
    while (SDL_JoystickGetButton(pad, button) != state) {
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(30)) {
            std::fprintf(stderr, "virtual pad: the program did not read button %d going %s\n", button, state ? "down" : "up");
            return;
        }
        pause_ms(2);
    }
}

void drive(std::string commands) {
    while (!SDL_WasInit(SDL_INIT_GAMECONTROLLER))
        pause_ms(10);
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = 6;
    desc.nbuttons = 21;
    desc.button_mask = (1u << 21) - 1;
    desc.axis_mask = 0x3F;
    desc.name = "Virtual Test Pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    SDL_Joystick* pad = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
    if (!pad) {
        std::fprintf(stderr, "virtual pad: %s\n", SDL_GetError());
        return;
    }
    // Triggers rest at 0 (the virtual axis centre would read half pulled).
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    const std::map<std::string, int> buttons = {
        {"a", SDL_CONTROLLER_BUTTON_A},
        {"b", SDL_CONTROLLER_BUTTON_B},
        {"x", SDL_CONTROLLER_BUTTON_X},
        {"y", SDL_CONTROLLER_BUTTON_Y},
        {"back", SDL_CONTROLLER_BUTTON_BACK},
        {"start", SDL_CONTROLLER_BUTTON_START},
        {"lb", SDL_CONTROLLER_BUTTON_LEFTSHOULDER},
        {"rb", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER},
        {"up", SDL_CONTROLLER_BUTTON_DPAD_UP},
        {"down", SDL_CONTROLLER_BUTTON_DPAD_DOWN},
        {"left", SDL_CONTROLLER_BUTTON_DPAD_LEFT},
        {"right", SDL_CONTROLLER_BUTTON_DPAD_RIGHT},
    };
    const char* acks = std::getenv("VIRTUAL_PAD_ACKS");
    std::ifstream in(commands);
    std::string line;
    while (std::getline(in, line)) {
        const auto found = buttons.find(line);
        if (line.rfind("wait ", 0) == 0) {
            pause_ms(std::atoi(line.c_str() + 5));
        } else if (found == buttons.end()) {
            std::fprintf(stderr, "virtual pad: no button '%s'\n", line.c_str());
        } else {
            set_until_read(pad, found->second, 1);
            set_until_read(pad, found->second, 0);
        }
        if (acks)
            std::ofstream(acks, std::ios::app) << line << std::endl;
    }
}

[[gnu::constructor]] void start() {
    if (const char* commands = std::getenv("VIRTUAL_PAD_COMMANDS"))
        std::thread(drive, std::string(commands)).detach();
}

} // namespace
