// The records of function pointers through which the host plugs audio, input, windowing,
// the renderer and the signal processor's microcode into the layer. A null pointer means the
// function is not provided. The records are copied once, before the layer starts, and only
// read afterwards.
#pragma once

#include "corvane/error_handling.h"
#include "corvane/guest_records.h"
#include "corvane/renderer_context.h"

#include <cstdint>
#include <string>

namespace corvane {

struct RspCallbacks {
    void (*init)();                                            // once, on the Gfx Thread
    bool (*run_task)(std::uint8_t* rdram, const OSTask* task); // on the SP Task Thread
};

struct AudioCallbacks {
    void (*queue_samples)(const std::int16_t* samples, std::size_t sample_count);
    std::uint32_t (*get_frames_remaining)();
    void (*set_frequency)(std::uint32_t sample_rate);
};

struct InputCallbacks {
    void (*poll_input)();
    bool (*get_input)(int port, std::uint16_t* buttons, float* x, float* y);
    void (*set_rumble)(int port, bool on);
    // Low 32 bits: device kind (0 none, 1 controller); high 32 bits: accessory kind
    // (0 none, 1 rumble pak, other values another accessory).
    std::uint64_t (*get_connected_device_info)(int port);
};

// Handed to the layer with the others and not kept; the runtime core calls them itself.
struct GfxCallbacks {
    void* (*create_gfx)();
    WindowHandle (*create_window)(void* gfx_data);
    void (*update_gfx)(void* gfx_data);
};

struct EventCallbacks {
    void (*vi_callback)();       // the VI Thread, once per video interrupt
    void (*gfx_init_callback)(); // the Gfx Thread, once, after the renderer context is valid
};

struct ThreadCallbacks {
    // (out name, the thread's record in guest memory)
    void (*get_game_thread_name)(std::string& out, const OSThread* thread);
};

// Installs the records, in the order of the runtime configuration. The gfx record is accepted
// and ignored. Call once on one thread before any layer thread exists.
void install_callbacks(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
                       const InputCallbacks& input, const GfxCallbacks& gfx, const EventCallbacks& events,
                       const ErrorCallbacks& error, const ThreadCallbacks& threads);

void set_rsp_callbacks(const RspCallbacks& callbacks);
void set_audio_callbacks(const AudioCallbacks& callbacks);
void set_input_callbacks(const InputCallbacks& callbacks);
void set_event_callbacks(const EventCallbacks& callbacks);
void set_thread_callbacks(const ThreadCallbacks& callbacks);

} // namespace corvane
