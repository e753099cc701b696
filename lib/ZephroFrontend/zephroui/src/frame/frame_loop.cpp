/*
 * Turns queued SDL events into UI frames and records them into a command list. Events wait in a
 * concurrent queue until prepare_ui drains it, moves focus and input mode, runs the shown
 * contexts' updates and has the layout library draw into the render interface. update_ui or
 * update_ui_changes then records that prepared frame. The state hangs on g_ui, which is guarded by
 * the layout lock and is null before init_ui and after shutdown_ui. The window and the neighbour
 * callbacks must be set before init_ui, which reads both.
 */
#include "zephroui/ui_frame.h"

#include "frame_state.h"

#include "zephroui/color_parser.h"
#include "zephroui/document.h"
#include "zephroui/element.h"
#include "zephroui/layout_host.h"
#include "zephroui/program_config.h"
#include "zephroui/render_interface.h"
#include "zephroui/ui_context.h"

#include "zephroinput/binding_scan.h"
#include "zephroinput/menu_actions.h"
#include "zephroinput/players.h"
#include "zephroinput/profiles.h"

#include "rml/Context.h"
#include "rml/Core.h"
#include "rml/Debugger.h"
#include "rml/ElementSVG.h"
#include "rml/SystemInterface_SDL.h"

#include <glisk/render_interface.h>

#include <SDL.h>
#include <concurrentqueue/concurrentqueue.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace zephroui {

namespace {

constexpr int64_t kFirstRepeatNs = 500'000'000; // 500 ms
constexpr int64_t kRepeatNs = 50'000'000;       // then every 50 ms

// Callbacks into the rest of the program. Any of them may be null, so each is tested before it is
// called.
FrameNeighbours g_neighbours;
SDL_Window* g_window = nullptr;
// Atomic, so is_mouse_active can be asked from any thread without waiting for the layout lock.
std::atomic<bool> g_mouse_mode{true};
std::atomic<uint32_t> g_launcher{ContextId::null().id};

// The queue is never destroyed, so a late event from another thread still has somewhere to go.
// 1024 is only the starting capacity; enqueue allocates more when needed.
moodycamel::ConcurrentQueue<SDL_Event>& event_queue() {
    static auto* q = new moodycamel::ConcurrentQueue<SDL_Event>(1024);
    return *q;
}

// Present-thread state beside the record.
int32_t g_held_key = 0;
int64_t g_next_repeat = 0;
// Size last given to the layout context. Zero makes the first frame set it.
uint32_t g_last_width = 0, g_last_height = 0;
// A frame prepared and not recorded yet, and its size.
bool g_prepared = false;
uint32_t g_prepared_width = 0, g_prepared_height = 0;
// False until the joystick hint has been set once, so the first frame sets it whatever its value.
bool g_background_hint_set = false;
bool g_background_hint = false;
FrameTimings g_timings;

int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Clock for key repeat, which a neighbour can replace. The frame timings use steady_ns directly
// and aren't affected.
int64_t now() { return g_neighbours.now_ns ? g_neighbours.now_ns() : steady_ns(); }

bool game_running() { return g_neighbours.game_running && g_neighbours.game_running(); }

// Keycode to the layout library's key; F15 to F24 map to its F15 to F24 where the converter
// has no entry (button path and key repeat).
Rml::Input::KeyIdentifier button_key(int32_t keycode) {
    Rml::Input::KeyIdentifier key = RmlSDL::ConvertKey(keycode);
    // F17 is two above F15, for example, so it becomes 121 + 2 = 123.
    if (key == Rml::Input::KI_UNKNOWN && keycode >= SDLK_F15 && keycode <= SDLK_F24)
        key = Rml::Input::KeyIdentifier(121 + (keycode - SDLK_F15));
    return key;
}

// A profile's binding; empty for a profile that does not exist (yet).
zephroinput::InputBinding binding_of(int32_t profile, zephroinput::GameInput input, int slot) {
    if (profile < 0 || profile >= zephroinput::get_profile_count())
        return {};
    return zephroinput::get_input_binding(profile, input, slot);
}

// The key a controller button navigates with: the first menu row whose game input has the
// button bound (as a button) in player 1's controller profile, else the D-pad arrows.
int32_t key_for_button(int button) {
    // Rows are tried in table order with both binding slots each, so a button bound in two rows
    // gets the key of the upper one. The release check in prepare_ui uses the same lookup to tell
    // which key a button was holding.
    const int32_t profile = zephroinput::get_player_profile(0, zephroinput::InputDevice::Controller);
    for (const MenuActionMapping& row : menu_action_mappings)
        for (int slot = 0; slot < 2; ++slot)
            if (binding_of(profile, zephroinput::GameInput(row.game_input), slot)
                    .matches(zephroinput::InputType::ControllerButton, button))
                return row.sdl_keycode;
    // Reached only when no menu row has the button, so a D-pad button bound to a menu action gives
    // that action's key, not its arrow. 0 means the button doesn't navigate.
    switch (button) {
    case SDL_CONTROLLER_BUTTON_DPAD_UP: return SDLK_UP;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: return SDLK_DOWN;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: return SDLK_LEFT;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: return SDLK_RIGHT;
    default: return 0;
    }
}

bool is_menu_toggle_button(const SDL_Event& event) {
    // -1 stands for no profile; binding_of answers it with an empty binding.
    int32_t profile = -1;
    if (zephroinput::is_single_player_mode())
        profile = zephroinput::get_sp_controller_profile();
    // Outside single-player mode a controller without a known profile has none.
    for (int slot = 0; slot < 2; ++slot)
        if (binding_of(profile, zephroinput::GameInput::TOGGLE_MENU, slot)
                .matches(zephroinput::InputType::ControllerButton, event.cbutton.button))
            return true;
    return false;
}

void press(Rml::Input::KeyIdentifier key) {
    if (Rml::Context* context = get_layout_context())
        context->ProcessKeyDown(key, 0);
}

// One key repeats at a time: a new press replaces the old one and starts the 500 ms wait again.
void hold(int32_t keycode) {
    g_held_key = keycode;
    g_next_repeat = now() + kFirstRepeatNs;
}

// Searched from the back of the shown list, so the last entry that captures the mouse wins. The
// pointer goes into ui.shown and holds only until that list changes.
const ShownContext* top_mouse_context(UiState& ui) {
    for (auto it = ui.shown.rbegin(); it != ui.shown.rend(); ++it)
        if (it->id.captures_mouse())
            return &*it;
    return nullptr;
}

// Keyboard or controller input beats mouse input from the same frame. mode_changed is true only
// for the call in which the mode flips, and fix_focus relies on that.
void update_input_mode(UiState& ui, bool mouse_used, bool non_mouse) {
    ui.mode_changed = false;
    if (non_mouse) {
        if (ui.mouse_active) {
            ui.mouse_active = false;
            ui.mode_changed = true;
        }
    } else if (mouse_used && !ui.mouse_active) {
        ui.mouse_active = true;
        ui.mode_changed = true;
    }
    if (mouse_used || non_mouse)
        ui.input_mode_known = true;
    // Before the first input of any kind, the published mode keeps its current value.
    if (ui.input_mode_known)
        g_mouse_mode.exchange(ui.mouse_active);
    // Mirrors the mode as an attribute on the top document's "window" element, where style rules
    // can select on it. It is written only when it differs, to spare needless restyling.
    if (const ShownContext* top = top_mouse_context(ui)) {
        if (Rml::Element* window = top->document ? top->document->GetElementById("window") : nullptr) {
            const bool has = window->HasAttribute("mouse-active");
            if (ui.mouse_active && !has)
                window->SetAttribute("mouse-active", true);
            else if (!ui.mouse_active && has)
                window->RemoveAttribute("mouse-active");
        }
    }
}

// The document's first element carrying "autofocus" in tab order; the first in tab order when
// the walk comes back to it; null when it runs out.
Rml::Element* autofocus_search(Rml::ElementDocument* document) {
    Rml::Element* first = nullptr;
    Rml::Element* current = document;
    while (true) {
        current = next_in_tab_order(current, true);
        if (!current)
            return nullptr;
        // On the first step `first` is still null, so this can match only after a full round.
        if (current == first)
            return first;
        if (!first)
            first = current;
        if (current->HasAttribute("autofocus"))
            return current;
    }
}

// After keyboard or controller input something must have focus, so navigation has a starting
// point. When the mouse takes over, the focus is dropped instead.
void fix_focus(UiState& ui, bool non_mouse) {
    const ShownContext* top = top_mouse_context(ui);
    if (!top)
        return;
    if (non_mouse) {
        ContextId id = top->id;
        // get_focused_element requires the context to be open, and close below must match this on
        // the same id.
        id.open();
        Element* focused = id.get_focused_element();
        if (!focused || focused->get_focusability() != 1) {
            // The element under the pointer is preferred, so navigation carries on from where the
            // mouse was; the autofocus search is the fallback.
            Element* hovered = id.get_root_element()->get_hovered();
            if (hovered && hovered->get_focusability() == 1) {
                hovered->focus();
            } else if (Rml::Element* found = autofocus_search(top->document)) {
                found->Focus(false);
            }
        }
        id.close();
    } else if (ui.controller_active) {
        // Nothing.
    } else if (ui.mouse_active && ui.mode_changed) {
        // Only on the frame of the switch, and only for focus inside the top document, so an
        // element focused later by a click keeps it.
        Rml::Context* context = get_layout_context();
        Rml::Element* focus = context ? context->GetFocusElement() : nullptr;
        if (focus && focus->GetOwnerDocument() == top->document)
            focus->Blur();
    }
}

// What kinds of input one frame's events contained. Collected over the whole queue and judged once
// afterwards, so the order of events within a frame doesn't decide the mode.
struct FrameFlags {
    bool keyboard = false;
    bool controller = false;
    bool mouse = false;
};

// Handles one event. Mouse events mostly go to the layout library when a context captures the
// mouse, others when one captures input. The flags are set even if the event isn't passed on.
void handle_event(UiState& ui, SDL_Event& event, bool capturing, bool mouse_context, FrameFlags& flags) {
    Rml::Context* context = get_layout_context();
    auto pass = [&] {
        if (context)
            RmlSDL::InputEventHandler(context, g_window, event);
    };
    auto pass_if_capturing = [&] {
        if (capturing)
            pass();
    };
    switch (event.type) {
    case SDL_KEYDOWN:
        // Escape returns before the keyboard flag is set, so it doesn't end mouse mode. prepare_ui
        // also looks at it as the key that opens the config modal.
        if (event.key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
            pass_if_capturing();
            return;
        }
        if (event.key.keysym.scancode == SDL_SCANCODE_F8 && g_neighbours.get_debug_mode && g_neighbours.get_debug_mode())
            Rml::Debugger::SetVisible(!Rml::Debugger::IsVisible());
        flags.keyboard = true;
        pass_if_capturing();
        return;
    case SDL_MOUSEMOTION: {
        // In mouse mode any motion counts. Otherwise the pointer must be 100 pixels from the last
        // counted position: a move of 60 by 80 gives exactly 100 and counts, 60 by 79 gives about
        // 99.2 and doesn't. The position is stored only when motion counts, so slow movement adds
        // up.
        bool counts = ui.mouse_active;
        if (!counts) {
            const float dx = float(event.motion.x - ui.last_mouse_x);
            const float dy = float(event.motion.y - ui.last_mouse_y);
            counts = std::sqrt(dx * dx + dy * dy) >= 100.0f;
        }
        if (counts) {
            ui.last_mouse_x = event.motion.x;
            ui.last_mouse_y = event.motion.y;
        }
        // While the controller is active, motion alone doesn't switch to the mouse; a click does.
        // controller_active is settled after the queue is drained, so this is the state from
        // before this frame's events.
        if (counts && !ui.controller_active) {
            flags.mouse = true;
            if (mouse_context)
                pass();
        } else {
            pass_if_capturing();
        }
        return;
    }
    case SDL_MOUSEBUTTONDOWN:
        flags.mouse = true;
        if (mouse_context)
            pass();
        return;
    // Releases and the wheel reach the layout library but don't count as a switch to the mouse.
    case SDL_MOUSEBUTTONUP:
    case SDL_MOUSEWHEEL:
        if (mouse_context)
            pass();
        return;
    case SDL_CONTROLLERAXISMOTION:
        // The left stick acts as arrow keys with two thresholds, so a wobble near one of them
        // doesn't repeat the press. A value of 20000 gives 0.61 and presses, 8000 gives 0.24 and
        // changes nothing, 4000 gives 0.12 and releases. SDL numbers the axes 0 for X and 1 for Y,
        // which also index stick_held.
        if (event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTX || event.caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
            const int axis = event.caxis.axis;
            const float t = float(event.caxis.value) / 32768.0f;
            const int32_t key = axis == 1 ? (t < 0 ? SDLK_UP : SDLK_DOWN) : (t < 0 ? SDLK_LEFT : SDLK_RIGHT);
            if (std::fabs(t) > 0.5f) {
                if (!ui.stick_held[axis]) {
                    // Marked even when no context captures input, so a stick already tilted when a
                    // menu opens doesn't press a key until it has been let go.
                    ui.stick_held[axis] = true;
                    if (capturing) {
                        press(RmlSDL::ConvertKey(key));
                        hold(key);
                    }
                }
                flags.controller = true;
            } else if (std::fabs(t) < 0.15f && ui.stick_held[axis]) {
                ui.stick_held[axis] = false;
                // The other direction of the same axis counts as this axis's key too.
                const int32_t other =
                    axis == 1 ? (key == SDLK_UP ? SDLK_DOWN : SDLK_UP) : (key == SDLK_LEFT ? SDLK_RIGHT : SDLK_LEFT);
                // Stops the repeat only if it came from this axis; a key held through the other
                // axis goes on.
                if (g_held_key == key || g_held_key == other)
                    g_held_key = 0;
            }
        }
        pass_if_capturing();
        return;
    case SDL_CONTROLLERBUTTONDOWN: {
        const int32_t key = key_for_button(event.cbutton.button);
        // A button without a navigation key still marks the controller as used.
        if (key && capturing) {
            press(button_key(key));
            hold(key);
        }
        flags.controller = true;
        pass_if_capturing();
        return;
    }
    case SDL_USEREVENT:
        // Codes 0 and 1 name a stick axis to treat as already held, so its current tilt gives no
        // press until it returns to the centre.
        if (event.user.code == 0 || event.user.code == 1)
            ui.stick_held[event.user.code] = true;
        pass_if_capturing();
        return;
    default: pass_if_capturing(); return;
    }
}

} // namespace

UiState* g_ui = nullptr;

// Creates the state alone, without starting the layout library or a renderer. An existing state is
// kept.
void start_shown_contexts_for_tests() {
    LayoutLock lock(layout_mutex());
    if (g_ui == nullptr) {
        g_ui = new UiState();
    }
}

void stop_shown_contexts_for_tests() {
    LayoutLock lock(layout_mutex());
    delete g_ui;
    g_ui = nullptr;
}

// Stored without a lock, so it must be set before frames run on another thread.
void set_frame_neighbours(const FrameNeighbours& neighbours) { g_neighbours = neighbours; }
void set_program_window(SDL_Window* window) { g_window = window; }
bool is_ui_initialized() {
    LayoutLock lock(layout_mutex());
    return g_ui != nullptr;
}

void set_launcher_context_id(ContextId id) { g_launcher.store(id.id); }
ContextId get_launcher_context_id() { return ContextId(g_launcher.load()); }

// Callable from any thread. The event is copied and waits for the next prepare_ui; events from one
// thread keep their order.
void queue_event(const SDL_Event& event) { event_queue().enqueue(event); }
bool is_mouse_active() { return g_mouse_mode.load(); }

bool is_controller_active() {
    LayoutLock lock(layout_mutex());
    return g_ui && g_ui->controller_active;
}

// Acts as if the mouse had been used in this frame: the mode flips if needed and, if the
// controller isn't active, the focus is dropped.
void activate_mouse() {
    LayoutLock lock(layout_mutex());
    if (!g_ui)
        return;
    update_input_mode(*g_ui, true, false);
    fix_focus(*g_ui, false);
}

// Starts the layout library, loads the fonts, publishes the state and then builds the menus. The
// system and render interfaces are set before Initialise because the library picks them up there.
void init_ui(glisk::RenderInterface* graphics, glisk::RenderDevice* device) {
    auto ui = std::make_unique<UiState>();
    ui->system.SetWindow(g_window);
    ui->render.init(graphics, device);

    Rml::SetSystemInterface(&ui->system);
    Rml::SetRenderInterface(ui->render.get_rml_interface());
    Rml::Initialise();
    // The "svg" tag of Svg widgets (icons) lives in its own part of the layout library; without
    // it an icon is laid out as an empty box and never drawn.
    Rml::SVG::Initialise();
    register_color_element();
    install_color_parser_hack();

    // Provisional size when there is no window. The first prepare_ui sets the real one, since
    // g_last_width is reset below.
    int w = 1280, h = 720;
    if (g_window)
        SDL_GetWindowSizeInPixels(g_window, &w, &h);
    Rml::Context* context = Rml::CreateContext("main", {w, h});
    ui->context = context;
    Rml::Debugger::Initialise(context);
    Rml::Debugger::SetVisible(false);

    // The true makes this a fallback face, used for characters the chosen font lacks.
    Rml::LoadFontFace(get_asset_path("NotoEmoji-Regular.ttf").string(), true);
    Rml::LoadFontFace(get_asset_path("promptfont/promptfont.ttf").string(), false);
    if (get_primary_font_file().empty())
        throw std::runtime_error("No primary font was registered with zephroui::register_primary_font");
    Rml::LoadFontFace(get_asset_path(get_primary_font_file().c_str()).string(), false);
    for (const std::string& extra : get_extra_fonts())
        Rml::LoadFontFace(get_asset_path(extra.c_str()).string(), false);

    {
        // Published in one step under the lock, together with resets of what an earlier run left
        // behind. Until release() the local pointer owns the state.
        LayoutLock lock(layout_mutex());
        set_layout_context(context);
        delete g_ui;
        g_ui = ui.release();
        g_mouse_mode.store(true);
        g_held_key = 0;
        g_last_width = g_last_height = 0;
        g_prepared = false;
        g_background_hint_set = false;
    }

    // Has to come before the builders, since base rules are added to a document only at the moment
    // it loads.
    load_base_styles(get_asset_path("zephro.rcss"));
    for (void (*build)() : {g_neighbours.init_launcher, g_neighbours.init_prompt, g_neighbours.init_assign_players_modal,
                            g_neighbours.init_config_modal})
        if (build)
            build();
}

// Runs a whole UI frame short of recording it and returns the frame's generation, or 0 when there
// is no UI. The queue is drained first, then menus, mode and focus, then the contexts' updates,
// then layout and drawing.
uint64_t prepare_ui(uint32_t width, uint32_t height) {
    // All of it under the lock: the renderer may prepare the first frame on a thread of its own
    // while the present thread asks for it.
    LayoutLock lock(layout_mutex());
    const bool background = g_neighbours.is_background_input_enabled && g_neighbours.is_background_input_enabled();
    // The hint is set only when the setting changes, and before the g_ui test, so it follows the
    // setting even without a UI.
    if (!g_background_hint_set || background != g_background_hint) {
        SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, background ? "1" : "0");
        g_background_hint_set = true;
        g_background_hint = background;
    }

    if (!g_ui)
        return 0;
    UiState& ui = *g_ui;

    // With no game running and no context shown, the launcher is brought back.
    if (ui.shown.empty() && !game_running()) {
        const ContextId launcher = get_launcher_context_id();
        if (launcher != ContextId::null())
            show_context(launcher);
    }

    const int64_t t0 = steady_ns();
    bool config_shown = false;
    if (g_neighbours.get_config_modal_context) {
        const ContextId modal = g_neighbours.get_config_modal_context();
        config_shown = modal != ContextId::null() && is_context_shown(modal);
    }
    // An input capture: a binding scan, or the assignment still waiting for players (once one
    // has joined, the assignment modal's buttons take input again).
    const bool capture = zephroinput::is_binding_scan_active() || zephroinput::needs_more_players();
    FrameFlags flags;

    SDL_Event event;
    while (event_queue().try_dequeue(event)) {
        // Asked again for each event, because handling one may show or hide a context.
        const bool capturing = is_context_capturing_input();
        const bool mouse_context = is_context_capturing_mouse();
        // Checked ahead of the capture test, so a button released during a capture still stops its
        // repeat.
        if (event.type == SDL_CONTROLLERBUTTONUP && g_held_key != 0 && key_for_button(event.cbutton.button) == g_held_key)
            g_held_key = 0;
        // During a capture the events are still drained but not acted on, so a button pressed to
        // be bound doesn't also move through the menu.
        if (!capture)
            handle_event(ui, event, capturing, mouse_context, flags);
        if (!config_shown && game_running()) {
            const bool hot = (event.type == SDL_CONTROLLERBUTTONDOWN && is_menu_toggle_button(event)) ||
                             (event.type == SDL_KEYDOWN && event.key.keysym.scancode == SDL_SCANCODE_ESCAPE);
            if (hot && g_neighbours.open_config_modal)
                g_neighbours.open_config_modal();
        }
    }

    // At most one repeat a frame. The due time advances by a fixed step rather than from now:
    // after a press at 0 ms, a frame at 520 ms fires the 500 ms repeat and the next is still due
    // at 550 ms.
    if (g_held_key != 0 && now() >= g_next_repeat) {
        press(button_key(g_held_key));
        g_next_repeat += kRepeatNs;
    }

    // A file dialog's answer reaches the action that asked for it here, on the UI thread.
    update_file_dialogs();
    if (g_neighbours.update_menus)
        g_neighbours.update_menus();

    const bool non_mouse = flags.keyboard || flags.controller;
    // A frame without input leaves controller_active alone. If keyboard and controller both acted,
    // the controller counts as active.
    if (non_mouse || flags.mouse)
        ui.controller_active = flags.controller;
    // Must precede fix_focus, which reads the mode_changed set here.
    update_input_mode(ui, flags.mouse, non_mouse);
    fix_focus(ui, non_mouse);

    const int64_t t1 = steady_ns();
    if (!ui.shown.empty()) {
        const ContextId launcher = get_launcher_context_id();
        // The launcher is updated before the loop below, so what it queues is processed in this
        // same frame.
        if (launcher != ContextId::null() && is_context_shown(launcher) && g_neighbours.update_launcher)
            g_neighbours.update_launcher();
        // A copy (an update may show or hide contexts) whose storage is kept between frames.
        static std::vector<ShownContext> shown;
        shown = ui.shown;
        for (const ShownContext& entry : shown) {
            ContextId id = entry.id;
            id.open();
            id.process_updates();
            id.close();
        }
    }

    const int64_t t2 = steady_ns();
    // Scales the UI with the height: 1080 gives 1.0, 2160 gives 2.0, 720 gives about 0.67.
    ui.context->SetDensityIndependentPixelRatio(float(height) / 1080.0f);
    // Opens the frame in the render interface. Render below sends its geometry there, so it has to
    // lie between this call and finish_frame.
    ui.render.begin_frame(width, height);
    if (width != g_last_width || height != g_last_height) {
        ui.context->SetDimensions({int(width), int(height)});
        g_last_width = width;
        g_last_height = height;
    }
    // Update settles styles and layout, which Render then draws, so the changes made above show in
    // this frame.
    ui.context->Update();
    const int64_t t3 = steady_ns();
    ui.context->Render();
    const uint64_t generation = ui.render.finish_frame();
    g_prepared = true;
    g_prepared_width = width;
    g_prepared_height = height;
    // In order: input and menus, context updates, layout, drawing. record_prepared adds its own
    // time afterwards.
    g_timings = {t1 - t0, t2 - t1, t3 - t2, steady_ns() - t3};
    return generation;
}

namespace {

// Whether a frame is prepared, not recorded yet, for a framebuffer of this one's size (with the
// layout lock held).
bool prepared_for(const glisk::RenderFramebuffer* framebuffer, uint32_t& width, uint32_t& height) {
    // Both sizes are filled in even when the answer is false, since update_ui prepares a frame
    // from them. A null framebuffer counts as 0 by 0.
    width = framebuffer ? framebuffer->getWidth() : 0;
    height = framebuffer ? framebuffer->getHeight() : 0;
    return g_ui && g_prepared && g_prepared_width == width && g_prepared_height == height;
}

// Records the prepared frame through `record` (true when it recorded), counted in its timings.
template <typename Record>
bool record_prepared(Record record) {
    // Needs a live g_ui, which the callers check first. The frame stays marked as prepared if
    // recording fails, so a later update_ui can still use it.
    const int64_t t0 = steady_ns();
    const bool recorded = record(g_ui->render);
    if (recorded)
        g_prepared = false;
    g_timings.recording += steady_ns() - t0;
    return recorded;
}

} // namespace

// Records the waiting frame if its size fits, else prepares one on the spot. The lock spans both
// steps, so no other thread can replace the frame in between.
void update_ui(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer) {
    LayoutLock lock(layout_mutex());
    uint32_t width = 0, height = 0;
    if (!prepared_for(framebuffer, width, height))
        prepare_ui(width, height);
    if (!g_ui)
        return;
    record_prepared([&](RmlRenderInterface_Vosk& render) {
        render.record(list, framebuffer);
        return true;
    });
}

bool update_ui_changes(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer, uint64_t held_generation,
                       uint64_t held_underlay,
                       void (*restore)(void* context, const glisk::RenderRect* rects, uint32_t count, glisk::RenderRect added,
                                       bool from_underlay),
                       bool (*make_underlay)(void* context, uint64_t underlay), void* context) {
    LayoutLock lock(layout_mutex());
    uint32_t width = 0, height = 0;
    // Only the frame the presenter prepared, whose generation keys the picture it composes: one
    // prepared here would be newer, and the picture keyed with an older generation than it holds.
    if (!prepared_for(framebuffer, width, height))
        return false;
    // False passes on the renderer's refusal. The frame is then still waiting, and the caller can
    // have it drawn in full through update_ui.
    return record_prepared([&](RmlRenderInterface_Vosk& render) {
        return render.record_changes(list, framebuffer, held_generation, held_underlay, restore, make_underlay, context);
    });
}

FrameTimings last_frame_timings() {
    LayoutLock lock(layout_mutex());
    return g_timings;
}

void shutdown_ui() {
    // The frames have ended (the present thread is joined): no dialog's answer is taken again.
    shutdown_file_dialogs();
    // Comes before Rml::Shutdown, because destroying elements still touches their layout elements.
    destroy_all_contexts();
    LayoutLock lock(layout_mutex());
    set_layout_context(nullptr);
    Rml::Debugger::Shutdown();
    Rml::Shutdown();
    if (g_ui) {
        // The library releases its resources through the render interface while shutting down, and
        // the system interface lives in g_ui as well, so both must last until Rml::Shutdown has
        // returned.
        g_ui->render.reset();
        delete g_ui;
        g_ui = nullptr;
    }
}

// The lock ends with the call, so the pointer is good only until shutdown_ui or another init_ui
// deletes the state.
RmlRenderInterface_Vosk* get_render_interface() {
    LayoutLock lock(layout_mutex());
    return g_ui ? &g_ui->render : nullptr;
}

// A snapshot for diagnostics that works without a UI too: the mode and stick fields then keep
// their defaults, while the held key comes from this file's own state.
FrameDiagnostics frame_diagnostics() {
    LayoutLock lock(layout_mutex());
    FrameDiagnostics d;
    if (g_ui) {
        d.mouse_active = g_ui->mouse_active;
        d.controller_active = g_ui->controller_active;
        d.mode_changed = g_ui->mode_changed;
        d.stick_held[0] = g_ui->stick_held[0];
        d.stick_held[1] = g_ui->stick_held[1];
    }
    d.held_key = g_held_key;
    d.debugger_visible = Rml::Debugger::IsVisible();
    return d;
}

} // namespace zephroui
