/*
 * Feeds SDL events to the event pump and checks, through counters and lists in a fake host, what
 * reaches the UI and what the pump handles itself. Most tests hand single events to
 * handle_event(), whose true result means that the program is to end. Others push to SDL's own
 * queue and run a whole pass with handle_events(). Between them they cover quitting, keys,
 * captures, dropped files, the mod menu and the mouse pointer.
 */
#include "input_test_util.h"
#include "zephroinput/binding_scan.h"

namespace {

using namespace zephroinput;

class EventPump : public input_test::InputTest {
protected:
    // All other fields are zero, so a test sets only what matters to it.
    static SDL_Event of_type(Uint32 type) {
        SDL_Event e{};
        e.type = type;
        return e;
    }
    static SDL_Event window_close() {
        SDL_Event e = of_type(SDL_WINDOWEVENT);
        e.window.event = SDL_WINDOWEVENT_CLOSE;
        return e;
    }
};

TEST_F(EventPump, WindowCloseBeforeAGameExitsAtOnce) {
    // Closing the window sends two events, this one and then SDL_QUIT. The pump remembers the
    // first to tell a click on the close button from a quit sent by the system.
    handle_event(window_close());
    EXPECT_TRUE(handle_event(of_type(SDL_QUIT)));
    EXPECT_EQ(input_test::host().exits, 1);
    EXPECT_EQ(input_test::host().quit_prompts, 0);
}

TEST_F(EventPump, WindowCloseDuringAGameAsksFirst) {
    input_test::host().running = true;
    handle_event(window_close());
    // False, because the quit became a question to the player. That also uses up the remembered
    // window close, so the next SDL_QUIT counts as one from the system.
    EXPECT_FALSE(handle_event(of_type(SDL_QUIT)));
    EXPECT_EQ(input_test::host().quit_prompts, 1);
    EXPECT_EQ(input_test::host().mouse_activations, 1);
    EXPECT_EQ(input_test::host().exits, 0);
    // A quit from the system (no window close before it) exits even during a game.
    EXPECT_TRUE(handle_event(of_type(SDL_QUIT)));
    EXPECT_EQ(input_test::host().exits, 1);
}

TEST_F(EventPump, QuitStopsThePassAndDropsLaterEvents) {
    SDL_Event quit = of_type(SDL_QUIT);
    SDL_Event key = input_test::key_event(SDL_SCANCODE_K);
    // The order matters: the key is behind the quit in the queue, so it must never reach the UI.
    SDL_PushEvent(&quit);
    SDL_PushEvent(&key);
    handle_events();
    EXPECT_EQ(input_test::host().exits, 1);
    EXPECT_TRUE(input_test::host().queued.empty());
}

TEST_F(EventPump, KeysRepeatsAndFullScreen) {
    struct Case {
        const char* label;
        SDL_Event event;
        bool capturing;
        bool queued;
        int toggles;
    };
    // A held key repeats only for a capturing menu. Alt+Enter is swallowed after the toggle, while
    // F11 is passed on as well.
    const Case cases[] = {
        {"plain key", input_test::key_event(SDL_SCANCODE_K), false, true, 0},
        {"repeat without a menu", input_test::key_event(SDL_SCANCODE_K, 0, true), false, false, 0},
        {"repeat in a menu", input_test::key_event(SDL_SCANCODE_K, 0, true), true, true, 0},
        {"F11 toggles and reaches the UI", input_test::key_event(SDL_SCANCODE_F11), false, true, 1},
        {"Alt+Enter toggles only", input_test::key_event(SDL_SCANCODE_RETURN, KMOD_RALT), false, false, 1},
        {"Enter reaches the UI", input_test::key_event(SDL_SCANCODE_RETURN), false, true, 0},
    };
    for (const Case& c : cases) {
        // The host adds up over calls, so list and counter are cleared to check each case alone.
        input_test::host().queued.clear();
        input_test::host().fullscreen_toggles = 0;
        input_test::host().capturing = c.capturing;
        EXPECT_FALSE(handle_event(c.event)) << c.label;
        EXPECT_EQ(input_test::host().queued.size(), c.queued ? 1u : 0u) << c.label;
        EXPECT_EQ(input_test::host().fullscreen_toggles, c.toggles) << c.label;
    }
    EXPECT_TRUE(is_alt_enter(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_FALSE(is_alt_enter(SDL_SCANCODE_RETURN, KMOD_CTRL));
}

TEST_F(EventPump, CapturesKeepEventsFromTheUiButNotButtonReleases) {
    start_player_assignment(); // needs players: a capture
    EXPECT_TRUE(is_input_capture_active());
    handle_event(of_type(SDL_MOUSEBUTTONDOWN));
    // The release is let through during the capture so that a UI which saw the button go down also
    // sees it come up.
    handle_event(input_test::button_event(7, SDL_CONTROLLER_BUTTON_A, false));
    ASSERT_EQ(input_test::host().queued.size(), 1u);
    EXPECT_EQ(input_test::host().queued[0].type, SDL_CONTROLLERBUTTONUP);
}

TEST_F(EventPump, DroppedFilesArriveAsOneListInOrder) {
    handle_event(of_type(SDL_DROPBEGIN));
    for (const char* name : {"/tmp/a mod.zip", "/tmp/b.nrm"}) {
        SDL_Event e = of_type(SDL_DROPFILE);
        // SDL hands out dropped names as heap memory that the receiver frees, so the string
        // literal has to be copied first.
        e.drop.file = SDL_strdup(name); // released by the pump
        handle_event(e);
    }
    handle_event(of_type(SDL_DROPCOMPLETE));
    ASSERT_EQ(input_test::host().drops.size(), 1u);
    EXPECT_EQ(input_test::host().drops[0], (std::vector<std::filesystem::path>{"/tmp/a mod.zip", "/tmp/b.nrm"}));
}

TEST_F(EventPump, ModMenuIsRefreshedOnceAfterTheGameStarts) {
    handle_events();
    EXPECT_EQ(input_test::host().mod_menu_refreshes, 0);
    input_test::host().running = true;
    // Two passes with the game running, but one refresh: it is tied to the start and not to the
    // running state.
    handle_events();
    handle_events();
    EXPECT_EQ(input_test::host().mod_menu_refreshes, 1);
}

TEST_F(EventPump, PointerIsCapturedOnlyWhileAGameRunsWithoutAMenu) {
    // Has to come before the video subsystem starts, as that is when SDL picks its driver.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy"); // a window without a display server
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("input", 0, 0, 64, 64, 0);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    struct Case {
        const char* label;
        bool has_option;
        double sensitivity;
        bool running, capturing, mouse_active;
        bool relative, cursor;
    };
    // Capture needs the option, a sensitivity above zero, a running game and no menu. The cursor
    // is not simply the opposite: in a menu used with a controller the pointer is free but hidden.
    const Case cases[] = {
        {"no option", false, 1, true, false, true, false, true},
        {"sensitivity zero", true, 0, true, false, true, false, true},
        {"game running", true, 1, true, false, true, true, false},
        {"menu open", true, 1, true, true, true, false, true},
        {"menu open in controller mode", true, 1, true, true, false, false, false},
        {"no game", true, 1, false, false, true, false, true},
    };
    // SDL keeps the pointer state between cases, so "menu open" also shows that the capture made
    // by "game running" is given up again.
    for (const Case& c : cases) {
        auto& h = input_test::host();
        h.has_mouse_sensitivity = c.has_option;
        h.mouse_sensitivity = c.sensitivity;
        h.running = c.running;
        h.capturing = c.capturing;
        h.mouse_active = c.mouse_active;
        // Gives the pass an event to take from the queue.
        SDL_Event user = of_type(SDL_USEREVENT);
        SDL_PushEvent(&user);
        handle_events();
        EXPECT_EQ(SDL_GetRelativeMouseMode() == SDL_TRUE, c.relative) << c.label;
        EXPECT_EQ(SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE, c.cursor) << c.label;
    }
    // Pointer mode belongs to the process and not to the fixture, so it is put back before the
    // window goes.
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
