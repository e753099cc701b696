// The interface a renderer implements to be driven by the Gfx Thread, its creation callback
// and the graphics settings handed to it.
#pragma once

#include "corvane/guest_records.h"

#include <cstdint>
#include <memory>
#include <string>

namespace corvane {

// A native window and the id of the thread that created it. Passed on, never used.
struct WindowHandle {
    void* window;
    std::uint32_t thread_id;
};

namespace renderer {

enum class GraphicsApi : std::int32_t { Auto = 0, D3D12 = 1, Vulkan = 2, Metal = 3 };

enum class SetupResult : std::int32_t {
    Success = 0,
    DynamicLibrariesNotFound = 1,
    GraphicsApiNotSupported = 2,
    GraphicsApiFailedToInitialize = 3,
    GraphicsDeviceNotFound = 4,
};

// The graphics settings; the meaning of each option belongs to the renderer.
struct GraphicsConfig {
    bool developer_mode = false;
    std::int32_t res_option = 0;
    std::int32_t wm_option = 0;
    std::int32_t hr_option = 0;
    GraphicsApi api_option = GraphicsApi::Auto;
    std::int32_t ar_option = 0;
    std::int32_t msaa_option = 0;
    std::int32_t rr_option = 0;
    std::int32_t hpfb_option = 0;
    std::int32_t rr_manual_value = 0;
    std::int32_t ds_option = 0;

    virtual ~GraphicsConfig() = default;
    GraphicsConfig() = default;
    GraphicsConfig(const GraphicsConfig&) = default;
    GraphicsConfig& operator=(const GraphicsConfig&) = default;
    bool operator==(const GraphicsConfig& other) const;
};

// The renderer as the Gfx Thread drives it. Created by the create_render_context callback on
// the Gfx Thread, used and destroyed only there.
class RendererContext {
public:
    virtual ~RendererContext() = default;
    // True when the renderer was set up and can draw.
    virtual bool valid() = 0;
    // Read when valid() is false.
    virtual SetupResult get_setup_result() = 0;
    // The API actually in use.
    virtual GraphicsApi get_chosen_api() = 0;
    // Applies `requested`; true when it took effect (it differed from `applied`).
    virtual bool update_config(const GraphicsConfig& applied, const GraphicsConfig& requested) = 0;
    virtual void enable_instant_present() = 0;
    // Processes one graphics task; the task counts as finished when this returns.
    virtual void send_dl(const OSTask& task) = 0;
    // Shows a placeholder frame for a guest framebuffer while no game runs.
    virtual void send_dummy_workload(std::uint32_t framebuffer) = 0;
    // Presents the frame that get_vi_registers() describes.
    virtual void update_screen() = 0;
    virtual void shutdown() = 0;
    virtual std::uint32_t get_display_framerate() = 0;
    virtual float get_resolution_scale() = 0;
};

struct RendererCallbacks {
    // Mandatory. (out context, rdram, window, developer mode)
    void (*create_render_context)(std::unique_ptr<RendererContext>& out, std::uint8_t* rdram, WindowHandle window,
                                  bool developer_mode);
    // Optional. (out name, api)
    void (*get_graphics_api_name)(std::string& out, GraphicsApi api);
};

void set_callbacks(const RendererCallbacks& callbacks);

// Copies the settings (under the config mutex) and queues an update for the Gfx Thread.
// Thread: any (the settings menu).
void set_graphics_config(const GraphicsConfig& config);
// A copy of the current settings. Thread: any.
GraphicsConfig get_graphics_config();

// The registered name callback's text, else "Auto", "D3D12", "Vulkan", "Metal", or
// "[Unknown graphics API]".
std::string get_graphics_api_name(GraphicsApi api);

// What the Gfx Thread published: the chosen API, the set-up result of a failed set-up, and
// the display refresh rate and resolution scale after the latest screen update.
GraphicsApi get_chosen_api();
SetupResult get_setup_result();
std::uint32_t get_display_framerate();
float get_resolution_scale();

} // namespace renderer

// The layer's wrapper of the mandatory renderer callback: without one registered it shows an
// error and ends the process with status 1.
void create_render_context(std::unique_ptr<renderer::RendererContext>& out, std::uint8_t* rdram, WindowHandle window,
                           bool developer_mode);

} // namespace corvane
