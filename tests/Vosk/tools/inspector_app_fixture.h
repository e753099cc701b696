// The renderer's Application on lavapipe in an SDL window under Xvfb, with developer mode on or
// off, a "Game editor" installed and dummy frames (a full sync and a screen update each) that go
// through the workload and present threads. Keys and pointer input are pushed as SDL events, so
// they pass the Application's event filter as the window's own events do.
#pragma once

#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "vosk/app/application.h"
#include "vosk/app/inspector.h"
#include "vosk/core/rdp.h"
#include "vosk/core/state.h"
#include "vosk/tools/game_editor.h"

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

struct InspectorApp {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
    std::filesystem::path userFolder;
    std::uint32_t frameCount = 0;
    SDL_Window* window = nullptr;
    Vosk::GameEditor editor;
    std::unique_ptr<Vosk::Application> app;

    // SDL stays initialised for the whole test program, as in the host.
    static bool initSDL() {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        return SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
    }

    bool start(bool developerMode, const std::filesystem::path& folder) {
        userFolder = folder;
        window = SDL_CreateWindow("inspector test", 0, 0, 800, 600, SDL_WINDOW_VULKAN);
        if (window == nullptr) {
            return false;
        }
        Vosk::ApplicationCore core;
        core.window = window;
        core.RDRAM = rdram.data();
        core.RDRAMSize = static_cast<std::uint32_t>(rdram.size());
        core.MI_INTR_REG = &mi;
        // A 320 x 240 16-bit picture at the colour image the dummy frames draw into.
        const std::uint32_t registers[14] = {0x3202, 0x100000,   320,        0x200,      0,          0x03E52239, 0x20D,
                                             0xC15,  0x0C150C15, 0x006C02EC, 0x002501FF, 0x000E0204, 0x200,      0x400};
        std::copy(std::begin(registers), std::end(registers), vi);
        core.bindVIRegisters(vi);
        Vosk::ApplicationConfiguration config;
        config.useUserFolder = false;
        config.useConfigurationFile = false;
        config.appDataPath = folder;
        app = std::make_unique<Vosk::Application>(core, config);
        app->userConfig.developerMode = developerMode;
        editor.install(*app);
        return app->setup(0) == Vosk::SetupResult::Success;
    }

    void stop() {
        if (app) {
            app->end();
            app.reset();
        }
        if (window != nullptr) {
            SDL_DestroyWindow(window);
            window = nullptr;
        }
    }
    ~InspectorApp() { stop(); }

    // One dummy frame as the launcher sends it: a colour image, a fill mode and a scissor, a full
    // sync (which builds the inspector frame) and a screen update (a present).
    void frame() {
        // Two framebuffers in turn, the VI scanning out the one just drawn (as the launcher's
        // placeholder frames do), so that every screen update presents a new frame.
        const std::uint32_t framebuffer = (frameCount++ & 1) ? 0x200000 : 0x100000;
        vi[1] = framebuffer;
        Vosk::State& state = *app->state;
        state.rdp->setColorImage(0, 2, 320, framebuffer);
        state.rdp->setOtherMode(0x00382C30, 0);
        state.rdp->setScissor(0, 0, 0, 1280, 960);
        state.fullSync();
        app->updateScreen();
        SDL_PumpEvents();
    }
    void frames(int count) {
        for (int i = 0; i < count; i++) {
            frame();
        }
    }

    static void pushKey(SDL_Scancode code) {
        SDL_Event key{};
        key.type = SDL_KEYDOWN;
        key.key.keysym.scancode = code;
        key.key.keysym.sym = SDL_GetKeyFromScancode(code);
        SDL_PushEvent(&key);
        key.type = SDL_KEYUP;
        key.key.state = SDL_RELEASED;
        SDL_PushEvent(&key);
    }

    bool inspectorOpen() {
        std::lock_guard<std::recursive_mutex> lock(app->presentRing->inspectorMutex);
        return app->presentRing->inspector != nullptr;
    }
    std::uint64_t inspectorFramesDrawn() {
        std::lock_guard<std::recursive_mutex> lock(app->presentRing->inspectorMutex);
        return app->presentRing->inspector ? app->presentRing->inspector->framesDrawn : 0;
    }
    // Frames until `done` holds (false after `limit` frames).
    bool framesUntil(const std::function<bool()>& done, int limit) {
        for (int i = 0; i < limit; i++) {
            frame();
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Frames until a present has drawn an inspector frame.
    bool framesUntilInspectorDrawn(int limit) {
        return framesUntil([this] { return inspectorFramesDrawn() > 0; }, limit);
    }

    // click(label) again until `done` holds, a few times at most: on a loaded machine a press can
    // still reach Dear ImGui before the pointer's position does.
    bool clickUntil(const std::string& label, const std::function<bool()>& done, int tries = 5) {
        for (int i = 0; i < tries; i++) {
            if (click(label)) {
                frames(2);
                if (done()) {
                    return true;
                }
            }
        }
        return false;
    }

    // Frames until the window has the mouse focus and the X pointer is at (x, y) in it (false
    // after about two seconds).
    bool pointerAt(int x, int y) {
        for (int i = 0; i < 400; i++) {
            int globalX = 0, globalY = 0, windowX = 0, windowY = 0;
            SDL_GetGlobalMouseState(&globalX, &globalY);
            SDL_GetWindowPosition(window, &windowX, &windowY);
            if (SDL_GetMouseFocus() == window && globalX - windowX == x && globalY - windowY == y) {
                return true;
            }
            frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // A left click at the centre of an item the editor drew in the last frame: the pointer moves
    // there, then the button goes down and up, a few frames apart (Dear ImGui takes one input
    // change per frame).
    bool click(const std::string& label) {
        const std::optional<Vosk::ItemRects::Rect> found = editor.itemRects.find(label);
        if (!found) {
            return false;
        }
        const int x = int((found->minX + found->maxX) / 2);
        const int y = int((found->minY + found->maxY) / 2);
        SDL_WarpMouseInWindow(window, x, y);
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(window);
        event.motion.x = x;
        event.motion.y = y;
        SDL_PushEvent(&event);
        frames(3);
        // The SDL back end reads the pointer from the X server and only while the window has the
        // mouse focus, which arrives through the server's events: on a loaded machine that takes
        // longer than a few frames.
        if (!pointerAt(x, y)) {
            return false;
        }
        event = {};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = SDL_BUTTON_LEFT;
        event.button.state = SDL_PRESSED;
        event.button.clicks = 1;
        event.button.x = x;
        event.button.y = y;
        SDL_PushEvent(&event);
        frames(3);
        event.type = SDL_MOUSEBUTTONUP;
        event.button.state = SDL_RELEASED;
        SDL_PushEvent(&event);
        frames(3);
        return true;
    }
};
