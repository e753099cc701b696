// The frame loop and the shown-context stack on a real device (lavapipe, validation on): events
// pushed into SDL's queue and taken by the input layer's real pump, frames drawn into an
// offscreen target, key repeat on an injected clock.
#include "vulkan_test_support.h"

#include "zephroui/element.h"
#include "zephroui/layout_host.h"
#include "zephroui/message_box.h"
#include "zephroui/program_config.h"
#include "zephroui/render_interface.h"
#include "zephroui/ui_context.h"
#include "zephroui/ui_frame.h"

#include "zephroinput/event_pump.h"
#include "zephroinput/host_hooks.h"
#include "zephroinput/menu_actions.h"
#include "zephroinput/players.h"
#include "zephroinput/profiles.h"

#include "rml/Context.h"
#include "rml/ElementDocument.h"
#include "rml/Event.h"
#include "rml/Input.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace zephroui;

namespace {

int64_t g_clock = 0;
bool g_game = false;
bool g_debug = false;
int g_config_opened = 0;
ContextId g_config_modal;

int64_t test_clock() { return g_clock; }
bool test_game_running() { return g_game; }
bool test_debug() { return g_debug; }
ContextId test_config_modal() { return g_config_modal; }
void test_open_config() { ++g_config_opened; }
void quiet_box(const char*, const char*) {}

// Records the key identifiers that reach a document (capture phase, so nothing stops it).
struct KeyLog : Rml::EventListener {
    void ProcessEvent(Rml::Event& e) override { keys.push_back(e.GetParameter<int>("key_identifier", 0)); }
    std::vector<int> keys;
};

struct Target {
    std::unique_ptr<glisk::RenderTexture> texture;
    std::unique_ptr<glisk::RenderFramebuffer> framebuffer;
};

class UiFrame : public glisk_test::VulkanTest {
protected:
    static void SetUpTestSuite() {
        // An app folder with the assets the init hook loads: the style sheet and fonts.
        dir() = std::filesystem::temp_directory_path() / ("ui_frame_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir() / "assets" / "promptfont");
        std::filesystem::copy_file(ZEPHRO_SOURCE_DIR "/tests/ZephroFrontend/zephroui/fixtures/zephro.rcss",
                                   dir() / "assets" / "zephro.rcss");
        std::filesystem::create_symlink("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", dir() / "assets" / "ChiaroNormal.otf");
        std::filesystem::current_path(dir());
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        SDL_Init(SDL_INIT_EVENTS);
        zephroinput::HostHooks hooks;
        hooks.queue_event = queue_event;
        hooks.is_context_capturing_input = is_context_capturing_input;
        hooks.game_running = test_game_running;
        zephroinput::set_host_hooks(hooks);
        FrameNeighbours n;
        n.now_ns = test_clock;
        n.game_running = test_game_running;
        n.get_debug_mode = test_debug;
        n.get_config_modal_context = test_config_modal;
        n.open_config_modal = test_open_config;
        set_frame_neighbours(n);
        set_message_box_presenter(quiet_box);
    }
    static void TearDownTestSuite() {
        if (is_ui_initialized()) {
            shutdown_ui();
        }
        target_storage() = Target{};
        SDL_Quit();
        std::filesystem::current_path("/");
        std::filesystem::remove_all(dir());
    }
    static std::filesystem::path& dir() {
        static std::filesystem::path d;
        return d;
    }

    void SetUp() override {
        glisk_test::VulkanTest::SetUp();
        if (!is_ui_initialized()) {
            register_primary_font("ChiaroNormal.otf", "Chiaro");
            init_ui(renderInterface(), device());
        }
    }

    static Target& target_storage() {
        static Target t;
        return t;
    }
    Target& target() {
        Target& t = target_storage();
        if (!t.texture) {
            t.texture = device()->createTexture(glisk::RenderTextureDesc::Texture2D(
                320, 180, 1, device()->getCapabilities().preferredSwapChainFormat, glisk::RenderTextureFlag::RENDER_TARGET));
            const glisk::RenderTexture* attachments[] = {t.texture.get()};
            glisk::RenderFramebufferDesc desc;
            desc.colorAttachments = attachments;
            desc.colorAttachmentsCount = 1;
            t.framebuffer = device()->createFramebuffer(desc);
        }
        return t;
    }

    // Pumps SDL's queue through the input layer, then presents one frame.
    void frame() {
        zephroinput::handle_events();
        present();
    }
    void present() {
        Target& t = target();
        record([&](glisk::RenderCommandList* list) {
            glisk::RenderTextureBarrier b(t.texture.get(), glisk::RenderTextureLayout::COLOR_WRITE);
            list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(t.framebuffer.get());
            list->clearColor(0, glisk::RenderColor{0, 0, 0, 1});
            update_ui(list, t.framebuffer.get());
        });
    }

    // A shown context with two focusable buttons and a key log on its document.
    struct Screen {
        ContextId id;
        Element* first = nullptr;
        Element* second = nullptr;
        KeyLog log;
    };
    std::unique_ptr<Screen> make_screen(bool autofocus_second) {
        auto s = std::make_unique<Screen>();
        s->id = create_context();
        s->id.open();
        s->first = s->id.create_element<Element>(s->id.get_root_element(), 0u, std::string("button"));
        s->first->enable_focus();
        s->second = s->id.create_element<Element>(s->id.get_root_element(), 0u, std::string("button"));
        s->second->enable_focus();
        if (autofocus_second)
            s->id.set_autofocus_element(s->second);
        s->id.get_document()->AddEventListener("keydown", &s->log, true);
        s->id.close();
        return s;
    }
    void drop_screen(Screen& s) {
        LayoutLock lock(layout_mutex());
        s.id.get_document()->RemoveEventListener("keydown", &s.log, true);
    }
};

void push(SDL_Event e) { SDL_PushEvent(&e); }
SDL_Event key_down(SDL_Scancode sc) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = sc;
    // SDL's key map needs its video subsystem; the few keys used here are spelled out.
    switch (sc) {
    case SDL_SCANCODE_A: e.key.keysym.sym = SDLK_a; break;
    case SDL_SCANCODE_B: e.key.keysym.sym = SDLK_b; break;
    case SDL_SCANCODE_ESCAPE: e.key.keysym.sym = SDLK_ESCAPE; break;
    case SDL_SCANCODE_F8: e.key.keysym.sym = SDLK_F8; break;
    default: e.key.keysym.sym = SDL_SCANCODE_TO_KEYCODE(sc); break;
    }
    return e;
}
SDL_Event mouse_move(int x, int y) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    return e;
}
SDL_Event mouse_down() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}
SDL_Event button(int b, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = uint8_t(b);
    return e;
}
SDL_Event axis(int a, float t) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = uint8_t(a);
    e.caxis.value = int16_t(std::clamp(t * 32768.0f, -32768.0f, 32767.0f));
    return e;
}
SDL_Event user(int code) {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    e.user.code = code;
    return e;
}

TEST(UiBeforeInit, QueriesAnswerFalseAndImagesAreRefused) {
    EXPECT_FALSE(is_ui_initialized());
    EXPECT_FALSE(is_context_shown(ContextId(1)));
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    EXPECT_FALSE(queue_image_from_bytes_file("x", {1, 2, 3, 4}));
    hide_all_contexts(); // nothing to do
}

TEST_F(UiFrame, LauncherShownWhenNothingIsAndNoGameRuns) {
    auto launcher = make_screen(false);
    set_launcher_context_id(launcher->id);
    g_game = true;
    frame();
    EXPECT_FALSE(is_context_shown(launcher->id));
    g_game = false;
    frame();
    EXPECT_TRUE(is_context_shown(launcher->id));
    frame();
    EXPECT_EQ(get_shown_contexts().size(), 1u); // shown once only
    hide_context(launcher->id);
    set_launcher_context_id(ContextId::null());
    drop_screen(*launcher);
}

// The changes hook records only the frame the presenter prepared for that framebuffer, whose
// generation keys the picture: a frame it prepared itself would be of a newer generation.
TEST_F(UiFrame, ChangesAreRecordedOnlyForTheFramePreparedForThem) {
    Target& t = target();
    struct Case {
        const char* name;
        uint32_t prepared_width, prepared_height; // 0: nothing prepared since the frame recorded
        bool recorded;
    };
    const Case cases[] = {
        {"prepared for its size", 320, 180, true},
        {"prepared for another size", 160, 90, false},
        {"nothing prepared", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint64_t held = prepare_ui(320, 180);
        present();
        if (c.prepared_width != 0)
            prepare_ui(c.prepared_width, c.prepared_height);
        int calls = 0;
        bool recorded = false;
        record([&](glisk::RenderCommandList* list) {
            glisk::RenderTextureBarrier b(t.texture.get(), glisk::RenderTextureLayout::COLOR_WRITE);
            list->barriers(glisk::RenderBarrierStage::GRAPHICS, nullptr, 0, &b, 1);
            list->setFramebuffer(t.framebuffer.get());
            recorded = update_ui_changes(
                list, t.framebuffer.get(), held, 0,
                [](void* context, const glisk::RenderRect*, uint32_t, glisk::RenderRect, bool) { ++*static_cast<int*>(context); },
                nullptr, &calls);
        });
        EXPECT_EQ(recorded, c.recorded);
        if (!c.recorded) {
            EXPECT_EQ(calls, 0);
        }
    }
    // The frame prepared for another size is recorded by the draw hook, which prepares its own.
    present();
}

TEST_F(UiFrame, InputEdgeCases) {
    auto s = make_screen(true);
    show_context(s->id);
    frame();
    struct Step {
        const char* what;
        std::vector<SDL_Event> events;
        int64_t advance_ms;
        bool mouse_after;
        bool controller_after;
        std::vector<int> keys; // key identifiers pressed during the step
    };
    using namespace Rml::Input;
    const Step steps[] = {
        {"a click: mouse mode", {mouse_down()}, 0, true, false, {}},
        {"a move in mouse mode is remembered", {mouse_move(0, 0)}, 0, true, false, {}},
        {"a key: keyboard mode", {key_down(SDL_SCANCODE_A)}, 0, false, false, {KI_A}},
        {"a 99-pixel move keeps keyboard mode", {mouse_move(99, 0)}, 0, false, false, {}},
        {"a 100-pixel move switches to mouse mode", {mouse_move(100, 0)}, 0, true, false, {}},
        {"Escape is not keyboard use", {key_down(SDL_SCANCODE_ESCAPE)}, 0, true, false, {KI_ESCAPE}},
        {"mouse and keyboard in one frame: keyboard wins",
         {mouse_move(400, 400), key_down(SDL_SCANCODE_B)},
         0,
         false,
         false,
         {KI_B}},
        {"an unbound non-D-pad button moves nothing but leaves mouse mode",
         {button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false)},
         0,
         false,
         true,
         {}},
        {"after controller input no move switches", {mouse_move(0, 0), mouse_move(300, 300)}, 0, false, true, {}},
        {"a click does", {mouse_down()}, 0, true, false, {}},
        {"stick past 0.5 presses once", {axis(1, 0.6f)}, 0, false, true, {KI_DOWN}},
        {"back to 0.3 and 0.6: nothing", {axis(1, 0.3f), axis(1, 0.6f)}, 0, false, true, {}},
        {"below 0.15 and back: again", {axis(1, 0.1f), axis(1, 0.6f)}, 0, false, true, {KI_DOWN}},
        {"stick released", {axis(1, 0.0f)}, 600, false, true, {}},
        {"stick up", {axis(1, -0.6f)}, 0, false, true, {KI_UP}},
        {"a small value on the other side still ends the held key", {axis(1, 0.05f)}, 600, false, true, {}},
        {"user event 1 marks the Y axis held", {user(1), axis(1, 0.7f)}, 0, false, true, {}},
        {"user event 0 marks the X axis held", {axis(1, 0.0f), user(0), axis(0, -0.7f)}, 0, false, true, {}},
        {"D-pad down presses at once", {axis(0, 0.0f), button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true)}, 0, false, true, {KI_DOWN}},
        {"no repeat before 500 ms", {}, 499, false, true, {}},
        {"first repeat at 500 ms", {}, 1, false, true, {KI_DOWN}},
        {"another button's release does not stop it", {button(SDL_CONTROLLER_BUTTON_B, false)}, 49, false, true, {}},
        {"next repeat 50 ms later", {}, 1, false, true, {KI_DOWN}},
        {"one repeat per frame however late", {}, 1000, false, true, {KI_DOWN}},
        {"its own release stops it", {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false)}, 1000, false, true, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        s->log.keys.clear();
        for (const SDL_Event& e : step.events)
            push(e);
        g_clock += step.advance_ms * 1'000'000;
        frame();
        const FrameDiagnostics d = frame_diagnostics();
        EXPECT_EQ(d.mouse_active, step.mouse_after);
        EXPECT_EQ(d.controller_active, step.controller_after);
        EXPECT_EQ(is_mouse_active(), step.mouse_after);
        EXPECT_EQ(s->log.keys, step.keys);
    }
    hide_context(s->id);
    drop_screen(*s);
}

TEST_F(UiFrame, ImagesQueuedFromAnotherThreadWhileTheUiGoesAndComesBackAreSafe) {
    // A mod menu on the UI thread queues thumbnails while the renderer ends the UI (its render
    // interface goes with the UI record): every call either queues into a live record or is
    // refused, never into a deleted one. The window where a call could use a deleted interface
    // is one call wide: this stress finds it only now and then, most surely in a ThreadSanitizer
    // run, which reports the unlocked use beside the delete.
    std::atomic<bool> stop{false};
    std::atomic<int> accepted{0};
    std::thread producer([&] {
        const std::vector<uint8_t> bytes = {0x89, 'P', 'N', 'G'};
        while (!stop.load()) {
            if (queue_image_from_bytes_file("?/race/thumb", bytes))
                accepted.fetch_add(1);
        }
    });
    for (int round = 0; round < 3; round++) {
        // The UI goes once the producer has queued into it (on a loaded machine the producer
        // may not run at all between two rounds), for at most a second.
        const int before = accepted.load();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (accepted.load() == before && std::chrono::steady_clock::now() < until)
            std::this_thread::yield();
        shutdown_ui();
        EXPECT_FALSE(queue_image_from_bytes_file("?/race/thumb", {1, 2, 3, 4}));
        init_ui(renderInterface(), device());
    }
    stop = true;
    producer.join();
    EXPECT_GT(accepted.load(), 0);
    release_image("?/race/thumb");
}

TEST_F(UiFrame, WhilePlayersAreAssignedInputIsDroppedOnlyUntilOneHasJoined) {
    auto s = make_screen(true);
    show_context(s->id);
    frame();
    zephroinput::set_single_player_mode(false);
    zephroinput::start_player_assignment();
    using namespace Rml::Input;
    // Queued straight to the UI (the pump itself holds events back while players are needed).
    queue_event(key_down(SDL_SCANCODE_A));
    frame();
    EXPECT_EQ(s->log.keys, std::vector<int>{}) << "waiting for players: the frame takes no input";
    zephroinput::add_keyboard_player();
    ASSERT_FALSE(zephroinput::needs_more_players());
    ASSERT_TRUE(zephroinput::is_player_assignment_active());
    // Through the pump: a player has joined, so the modal (here the screen) takes the key.
    push(key_down(SDL_SCANCODE_B));
    frame();
    EXPECT_EQ(s->log.keys, std::vector<int>{KI_B});
    zephroinput::stop_player_assignment();
    zephroinput::set_single_player_mode(true);
    hide_context(s->id);
    drop_screen(*s);
}

TEST_F(UiFrame, F8TogglesTheDebuggerOnlyInDebugModeAndEscapeOpensTheMenuDuringAGame) {
    auto s = make_screen(false);
    show_context(s->id);
    g_debug = false;
    push(mouse_down());
    frame();
    push(key_down(SDL_SCANCODE_F8));
    frame();
    EXPECT_FALSE(frame_diagnostics().debugger_visible);
    EXPECT_FALSE(frame_diagnostics().mouse_active); // still counts as keyboard use
    g_debug = true;
    push(key_down(SDL_SCANCODE_F8));
    frame();
    EXPECT_TRUE(frame_diagnostics().debugger_visible);
    push(key_down(SDL_SCANCODE_F8));
    frame();
    EXPECT_FALSE(frame_diagnostics().debugger_visible);
    g_debug = false;

    g_config_opened = 0;
    push(key_down(SDL_SCANCODE_ESCAPE));
    frame();
    EXPECT_EQ(g_config_opened, 0); // no game
    g_game = true;
    push(key_down(SDL_SCANCODE_ESCAPE));
    frame();
    EXPECT_EQ(g_config_opened, 1);
    g_config_modal = s->id; // the modal is shown: no second opening
    push(key_down(SDL_SCANCODE_ESCAPE));
    frame();
    EXPECT_EQ(g_config_opened, 1);
    g_config_modal = ContextId::null();
    g_game = false;
    hide_context(s->id);
    drop_screen(*s);
}

TEST_F(UiFrame, ButtonNavigationComparesTheBindingKind) {
    // Player 1's controller profile binds ACCEPT_MENU to a key whose code equals the D-pad up
    // button's id, and BACK_MENU to the controller's B button.
    const int32_t profile = zephroinput::add_profile("frame-test", "Frame test", zephroinput::InputDevice::Controller, true);
    zephroinput::set_player_profile(0, profile, zephroinput::InputDevice::Controller);
    zephroinput::set_input_binding(profile, zephroinput::GameInput::ACCEPT_MENU, 0,
                                   {uint32_t(zephroinput::InputType::Keyboard), SDL_CONTROLLER_BUTTON_DPAD_UP});
    zephroinput::set_input_binding(profile, zephroinput::GameInput::BACK_MENU, 1,
                                   {uint32_t(zephroinput::InputType::ControllerButton), SDL_CONTROLLER_BUTTON_B});
    auto s = make_screen(true);
    show_context(s->id);
    push(button(SDL_CONTROLLER_BUTTON_DPAD_UP, true));
    push(button(SDL_CONTROLLER_BUTTON_DPAD_UP, false));
    frame();
    EXPECT_EQ(s->log.keys, (std::vector<int>{Rml::Input::KI_UP}));
    s->log.keys.clear();
    push(button(SDL_CONTROLLER_BUTTON_B, true));
    push(button(SDL_CONTROLLER_BUTTON_B, false));
    frame();
    int back_key = 0;
    for (const MenuActionMapping& row : menu_action_mappings)
        if (row.game_input == int32_t(zephroinput::GameInput::BACK_MENU))
            back_key = row.layout_key;
    EXPECT_EQ(s->log.keys, (std::vector<int>{back_key}));
    hide_context(s->id);
    drop_screen(*s);
}

TEST_F(UiFrame, ShownContextStack) {
    auto a = make_screen(true);
    auto b = make_screen(false);
    push(key_down(SDL_SCANCODE_A)); // keyboard mode: showing focuses the autofocus element
    frame();
    show_context(a->id);
    frame();
    {
        a->id.open();
        EXPECT_EQ(a->id.get_focused_element(), a->second);
        EXPECT_TRUE(a->first->focus());
        // Widgets ask for this on their focus events; these bare buttons do not listen.
        a->id.get_root_element()->request_focus_record();
        a->id.close();
    }
    frame(); // applies the queued update, which records the focus
    show_context(b->id);
    frame();
    EXPECT_TRUE(is_context_shown(b->id));
    // Hiding the top mouse context returns focus to the last focused element below.
    hide_context(b->id);
    {
        a->id.open();
        EXPECT_EQ(a->id.get_focused_element(), a->first);
        a->id.close();
    }

    testing::internal::CaptureStdout();
    show_context(a->id);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ERROR] Attemped to show the same context twice\n");
    EXPECT_EQ(get_shown_contexts().size(), 2u);
    hide_context(a->id);
    EXPECT_TRUE(get_shown_contexts().empty());
    testing::internal::CaptureStdout();
    hide_context(a->id);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[ERROR] Attemped to hide a context that isn't shown\n");

    // Only contexts without the capture flags: the queries say so.
    {
        b->id.open();
        b->id.set_captures_input(false);
        b->id.set_captures_mouse(false);
        b->id.close();
    }
    show_context(b->id);
    EXPECT_FALSE(is_context_capturing_input());
    EXPECT_FALSE(is_context_capturing_mouse());
    hide_all_contexts();
    EXPECT_FALSE(is_context_shown(b->id));
    hide_all_contexts(); // empty: nothing
    drop_screen(*a);
    drop_screen(*b);
}

// All contexts hidden but one: the one kept stays shown in the stack with its document shown
// throughout; one not shown stays hidden, and with none kept all go.
TEST_F(UiFrame, HidingAllButOneContext) {
    auto a = make_screen(true);
    auto b = make_screen(false);
    auto c = make_screen(false);
    struct Case {
        const char* name;
        ContextId kept;
        std::vector<ContextId> shown_after;
    };
    const Case cases[] = {
        {"the bottom one", a->id, {a->id}},
        {"the top one", b->id, {b->id}},
        {"one not shown", c->id, {}},
        {"none", ContextId::null(), {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        show_context(a->id);
        show_context(b->id);
        frame();
        hide_contexts_but(k.kept);
        std::vector<ContextId> shown;
        for (const ShownContext& s : get_shown_contexts())
            shown.push_back(s.id);
        EXPECT_EQ(shown, k.shown_after);
        {
            LayoutLock lock(layout_mutex());
            for (ContextId id : {a->id, b->id, c->id})
                EXPECT_EQ(id.get_document()->IsShown(), !k.shown_after.empty() && id == k.kept);
        }
        hide_all_contexts();
    }
    drop_screen(*a);
    drop_screen(*b);
    drop_screen(*c);
}

TEST_F(UiFrame, PumpFramesAndContextChangesOnThreeThreads) {
    auto s = make_screen(true);
    target(); // made before the threads start
    std::atomic<bool> stop{false};
    std::thread presenter([&] {
        for (int i = 0; i < 40; ++i)
            present();
        stop = true;
    });
    std::thread changer([&] {
        for (int i = 0; !stop; ++i) {
            show_context(s->id);
            s->id.open();
            Element* e = s->id.create_element<Element>(s->id.get_root_element(), 0u, std::string("div"), true);
            e->set_text("line " + std::to_string(i));
            s->id.close();
            queue_image_from_bytes_rgba32("thread-image", std::vector<uint8_t>(16, uint8_t(i)), 2, 2);
            release_image("thread-image");
            hide_context(s->id);
        }
    });
    for (int i = 0; !stop; ++i) {
        push(mouse_move(i % 300, i % 200));
        push(key_down(SDL_SCANCODE_A));
        zephroinput::handle_events();
        std::this_thread::yield();
    }
    presenter.join();
    changer.join();
    EXPECT_FALSE(is_context_shown(s->id));
    drop_screen(*s);
}

} // namespace
