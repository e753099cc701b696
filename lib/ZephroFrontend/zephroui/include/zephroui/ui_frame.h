// The UI's lifecycle and frame loop, and the stack of shown contexts.
//
// Three hooks run it: init_ui on the thread that sets the renderer up, once its device exists;
// update_ui on the present thread for every presented frame, with the frame's recording
// command list and framebuffer; shutdown_ui when the renderer ends, before its device goes.
// A presenter may split the per-frame hook: prepare_ui runs the frame (events, updates, layout,
// painting) and returns the generation of what it painted; update_ui then records that frame.
// Two frames of one generation paint the same pixels, so a frame whose generation is that of
// a frame the presenter kept need not be recorded at all.
// SDL events come from the main thread's pump through queue_event.
//
// Locking: the UI mutex is the layout lock of layout_host.h (one recursive lock). The frame
// holds it for the whole frame; every shown-context operation takes it, so UI code running
// inside the frame may call them again. Order: layout lock, then a UI context's mutex.
#pragma once

#include "zephroui/handles.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SDL_Window;
union SDL_Event;

namespace glisk {
struct RenderInterface;
struct RenderDevice;
struct RenderCommandList;
struct RenderFramebuffer;
struct RenderRect;
} // namespace glisk

namespace Rml {
class ElementDocument;
}

namespace zephroui {

class RmlRenderInterface_Vosk;

struct ShownContext {
    ContextId id;
    Rml::ElementDocument* document = nullptr;
};

// What the frame loop asks of the parts above it (runtime core, menus, launcher), installed by
// the program before the UI starts. A null entry answers as noted.
struct FrameNeighbours {
    bool (*game_running)() = nullptr;                // null: false
    bool (*is_background_input_enabled)() = nullptr; // null: false
    bool (*get_debug_mode)() = nullptr;              // null: false
    // Builders run by init_ui after the base styles, in this order; null ones are skipped.
    void (*init_launcher)() = nullptr;
    void (*init_prompt)() = nullptr;
    void (*init_assign_players_modal)() = nullptr;
    void (*init_config_modal)() = nullptr;
    void (*update_launcher)() = nullptr;
    // Work of the menus that runs once per frame on the UI thread with no context open, after
    // the frame's events (a mod installation's progress and its end).
    void (*update_menus)() = nullptr;
    // The configuration modal: its context (null id: none yet) and its opening (the menu hot key).
    ContextId (*get_config_modal_context)() = nullptr;
    void (*open_config_modal)() = nullptr;
    // Nanoseconds of a monotonic clock (key repeat); null: the steady clock.
    int64_t (*now_ns)() = nullptr;
};
void set_frame_neighbours(const FrameNeighbours& neighbours);

// The program's SDL window (the layout library's system interface and input translation use it).
void set_program_window(SDL_Window* window);

// The hooks.
void init_ui(glisk::RenderInterface* graphics, glisk::RenderDevice* device);
void update_ui(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer);
// The frame of a framebuffer of that size, up to its recording (0 before init_ui).
uint64_t prepare_ui(uint32_t width, uint32_t height);
// In place of update_ui, into a framebuffer holding the UI frame of `held_generation` over an
// image that has not changed: records only what changed since (see
// RmlRenderInterface_Vosk::record_changes, also for the underlay) of the frame prepare_ui prepared for a framebuffer of
// its size; false when it cannot or no such frame is prepared, and nothing is recorded.
bool update_ui_changes(glisk::RenderCommandList* list, glisk::RenderFramebuffer* framebuffer, uint64_t held_generation,
                       uint64_t held_underlay,
                       void (*restore)(void* context, const glisk::RenderRect* rects, uint32_t count, glisk::RenderRect added,
                                       bool from_underlay),
                       bool (*make_underlay)(void* context, uint64_t underlay), void* context);
void shutdown_ui();
bool is_ui_initialized();

// Any thread.
void queue_event(const SDL_Event& event);
bool is_mouse_active();
void activate_mouse();
bool is_controller_active();

void set_launcher_context_id(ContextId id);
ContextId get_launcher_context_id();

// Shown contexts. Any thread; the queries answer false before init_ui.
void show_context(ContextId id);
void hide_context(ContextId id);
// Hides every shown context but `kept`, which stays shown where it is in the stack (its document
// is not hidden, so nothing of it is styled or laid out again); nothing before the UI is
// initialised. hide_all_contexts (layout_host.h) keeps none.
void hide_contexts_but(ContextId kept);
bool is_context_shown(ContextId id);
bool is_context_capturing_input();
bool is_context_capturing_mouse();
std::vector<ShownContext> get_shown_contexts();

// Images by source name for documents (any thread, once the UI is initialised). False when the
// UI is not initialised or the bytes are too short for their kind.
bool queue_image_from_bytes_file(const std::string& source, const std::vector<uint8_t>& bytes);
bool queue_image_from_bytes_rgba32(const std::string& source, const std::vector<uint8_t>& bytes, uint32_t width, uint32_t height);
// Releases the layout library's textures of that source and forgets its stored image, so a
// later queue under the name shows its new bytes. True when something was released or dropped.
bool release_image(const std::string& source);

// The frame loop's input state, for tests and diagnostics.
struct FrameDiagnostics {
    bool mouse_active = false;
    bool controller_active = false;
    bool mode_changed = false;
    bool stick_held[2] = {};
    int32_t held_key = 0; // SDL keycode of the repeating navigation key, 0 for none
    bool debugger_visible = false;
};
FrameDiagnostics frame_diagnostics();

// Where the last frame's time went (steady-clock nanoseconds), for benchmarks.
struct FrameTimings {
    int64_t events = 0;    // queued events, key repeat, input mode and focus
    int64_t updates = 0;   // the shown contexts' queued element updates
    int64_t layout = 0;    // the layout library's update
    int64_t recording = 0; // its render through the render interface
};
FrameTimings last_frame_timings();

// The render interface of the running UI (null before init_ui); for hosts and tests.
RmlRenderInterface_Vosk* get_render_interface();

// Tests only: tests of what shows and hides contexts without a renderer (widgets, prompts,
// modals) get the stack of shown contexts without init_ui; nothing is drawn.
void start_shown_contexts_for_tests();
void stop_shown_contexts_for_tests();

} // namespace zephroui
