// The renderer context's creation, the graphics settings and the values the Gfx Thread
// publishes about the renderer.
#include "corvane/renderer_context.h"

#include "corvane/error_handling.h"
#include "corvane/events.h"
#include "layer_internal.h"

#include <atomic>
#include <mutex>

namespace corvane {

namespace renderer {

namespace {
// The current settings and their mutex (outlive the layer's threads).
std::mutex& config_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Hands out a reference without locking, so callers hold config_mutex for as long as they use it.
GraphicsConfig& current_config() {
    static auto* config = new GraphicsConfig;
    return *config;
}
} // namespace

namespace published {
// Kept as a plain integer and cast back to the enum by get_chosen_api. Until something is
// published, the getters return these initial values.
std::atomic<std::int32_t> chosen_api{0};
std::atomic<std::int32_t> setup_result{0};
std::atomic<std::uint32_t> display_framerate{0};
std::atomic<float> resolution_scale{1.0f};
} // namespace published

// Compares field by field, so a setting added to GraphicsConfig must be added here too, or two
// configs that differ in it alone compare equal.
bool GraphicsConfig::operator==(const GraphicsConfig& o) const {
    return developer_mode == o.developer_mode && res_option == o.res_option && wm_option == o.wm_option &&
           hr_option == o.hr_option && api_option == o.api_option && ar_option == o.ar_option && msaa_option == o.msaa_option &&
           rr_option == o.rr_option && hpfb_option == o.hpfb_option && rr_manual_value == o.rr_manual_value &&
           ds_option == o.ds_option;
}

void set_graphics_config(const GraphicsConfig& config) {
    {
        // The lock ends with this block, before the update is queued. The new settings are
        // therefore in place when the update is handled, and queue_update_config runs without the
        // mutex held.
        std::lock_guard lock(config_mutex());
        current_config() = config;
    }
    queue_update_config();
}

// The return value is copied while the lock is held, so the caller gets a consistent snapshot that
// later changes do not affect.
GraphicsConfig get_graphics_config() {
    std::lock_guard lock(config_mutex());
    return current_config();
}

std::string get_graphics_api_name(GraphicsApi api) {
    const RendererCallbacks& callbacks = detail::renderer_callbacks();
    // A registered callback takes precedence over the built-in names, for every value of api.
    if (callbacks.get_graphics_api_name != nullptr) {
        std::string name;
        callbacks.get_graphics_api_name(name, api);
        return name;
    }
    switch (api) {
    case GraphicsApi::Auto: return "Auto";
    case GraphicsApi::D3D12: return "D3D12";
    case GraphicsApi::Vulkan: return "Vulkan";
    case GraphicsApi::Metal: return "Metal";
    }
    // Reached when the value matches no enumerator above, which a cast from an integer, as in
    // get_chosen_api, can produce.
    return "[Unknown graphics API]";
}

GraphicsApi get_chosen_api() { return static_cast<GraphicsApi>(published::chosen_api.load()); }
SetupResult get_setup_result() { return static_cast<SetupResult>(published::setup_result.load()); }
std::uint32_t get_display_framerate() { return published::display_framerate.load(); }
float get_resolution_scale() { return published::resolution_scale.load(); }

} // namespace renderer

void create_render_context(std::unique_ptr<renderer::RendererContext>& out, std::uint8_t* rdram, WindowHandle window,
                           bool developer_mode) {
    const renderer::RendererCallbacks& callbacks = detail::renderer_callbacks();
    // This callback has no fallback, unlike the name lookup: without it the process ends here,
    // before the null pointer below could be called.
    if (callbacks.create_render_context == nullptr) {
        show_error_message("[Error] The mandatory render callback `create_render_context` was not registered");
        fatal_exit(__FILE__, __LINE__, "create_render_context", 1);
    }
    callbacks.create_render_context(out, rdram, window, developer_mode);
}

} // namespace corvane
