// The renderer context: how the console-OS layer's Gfx Thread drives the renderer. It turns the
// graphics settings into the renderer's user configuration, installs nothing of its own into
// the renderer beyond what it is handed, and forwards display lists, screen updates, dummy
// frames, settings changes and shutdown. Before each display list it applies the queued
// texture-pack changes.
//
// The renderer's application object is reached through RendererApplication, a record of the
// calls this context makes; the renderer application wires its real object to it. Thread: the
// Gfx Thread only.
#pragma once

#include "zephroui_renderer/texture_packs.h"

#include "corvane/renderer_context.h"

#include <cstdint>
#include <memory>

namespace zephroui::renderer {

// The renderer's user configuration fields the context writes (the renderer's own numbering).
struct UserConfiguration {
    int32_t graphicsAPI = 3; // D3D12 0, Vulkan 1, Metal 2, Automatic 3
    int32_t resolution = 0;  // Original 0, WindowIntegerScale 1, Manual 2
    int32_t displayBuffering = 0;
    int32_t antialiasing = 0; // None 0, MSAA2X 1, MSAA4X 2, MSAA8X 3
    double resolutionMultiplier = 2.0;
    int32_t downsampleMultiplier = 1;
    int32_t aspectRatio = 0;
    int32_t extAspectRatio = 0; // Original 0, Expand 1, Manual 2
    double extAspectTarget = 16.0 / 9.0;
    int32_t refreshRate = 0;
    int32_t refreshRateTarget = 60;
    int32_t internalColorFormat = 2; // Standard 0, High 1, Automatic 2
    bool developerMode = false;
};

struct EnhancementConfiguration {
    int32_t presentationMode = 0; // 0 console, 1 skip buffering, 2 present early
    bool f3dexBranch = false;
    bool textureLodScaling = false;
};

class RendererApplication {
public:
    virtual ~RendererApplication() = default;
    virtual UserConfiguration& user_config() = 0;
    virtual EnhancementConfiguration& enhancement_config() = 0;
    // 0 to 4 as corvane::renderer::SetupResult (anything else is a fault of the renderer).
    virtual int32_t setup(uint32_t window_thread_id) = 0;
    // After setup: the resolved API in the renderer's numbering (D3D12 0, Vulkan 1, Metal 2, Automatic 3).
    virtual int32_t resolved_api() = 0;
    virtual void set_full_screen(bool full_screen) = 0;
    virtual void update_user_config(bool discard_framebuffers) = 0;
    virtual void update_multisampling() = 0;
    virtual void update_enhancement_config() = 0;
    virtual void update_screen() = 0;
    virtual void end() = 0;
    virtual void rsp_reset() = 0;
    virtual void select_microcode(uint32_t text_address, uint32_t data_address, bool from_task) = 0;
    virtual void process_display_lists(uint8_t* rdram, uint32_t address, uint32_t end_address, bool high_level) = 0;
    virtual void start_display_list_timer() = 0;
    virtual double end_display_list_timer() = 0;
    virtual void full_sync() = 0;
    virtual void set_color_image(uint8_t format, uint8_t size, uint16_t width, uint32_t address) = 0;
    virtual void set_other_mode(uint32_t high, uint32_t low) = 0;
    virtual void set_scissor(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) = 0;
    virtual uint32_t detected_refresh_rate() = 0;
    virtual uint32_t swap_chain_height() = 0;
    // Device capabilities for the anti-aliasing limit.
    virtual bool supports_sample_locations() = 0;
    // RenderSampleCount bits for R8G8B8A8_UNORM colour (depth false) or D32_FLOAT depth (true).
    virtual uint32_t sample_counts(bool depth) = 0;
    virtual TexturePackCache& texture_cache() = 0;
};

// What the renderer is handed besides the settings (the console's memory and registers).
struct ApplicationCoreRecord {
    void* window = nullptr; // SDL_Window* (null: the renderer opens its own)
    uint8_t* header = nullptr;
    uint8_t* rdram = nullptr;
    uint32_t rdram_size = 0; // committed guest memory from rdram on
    uint8_t* dmem = nullptr;
    uint8_t* imem = nullptr;
    uint32_t* mi_intr = nullptr;
    uint32_t* dpc_registers[8] = {};
    uint32_t* vi_registers = nullptr; // the console-OS layer's fourteen VI words, in register order
    void (*check_interrupts)() = nullptr;
};

// A factory that returns null could not create the renderer (it says why on standard error);
// the context then records "graphics API failed to initialise".
using ApplicationFactory = std::unique_ptr<RendererApplication> (*)(const ApplicationCoreRecord& core);
void set_application_factory(ApplicationFactory factory);

// The renderer's real application object behind the record (vosk_application.cpp), and the
// UI's three render hooks installed into the renderer (each context installs them again).
std::unique_ptr<RendererApplication> create_vosk_application(const ApplicationCoreRecord& core);
void set_ui_hooks();

// The graphics settings' two calls (null: skipped).
struct GraphicsSettingsHooks {
    void (*set_msaa_availability)(bool sample_locations_supported) = nullptr;
    void (*update_framerate_description)(uint32_t display_refresh_rate) = nullptr;
};
void set_graphics_settings_hooks(const GraphicsSettingsHooks& hooks);

// Writes the settings mapping of `config` into `user`.
void apply_graphics_config(const corvane::renderer::GraphicsConfig& config, UserConfiguration& user);
// The highest usable anti-aliasing level from the device's sample counts (0 to 3).
int32_t max_msaa_level(bool sample_locations, uint32_t color_counts, uint32_t depth_counts);
int32_t get_max_msaa_level();

class VoskContext : public corvane::renderer::RendererContext {
public:
    VoskContext(uint8_t* rdram, corvane::WindowHandle window, int32_t presentation_mode, bool developer_mode);
    ~VoskContext() override;
    bool valid() override { return app_ != nullptr; }
    corvane::renderer::SetupResult get_setup_result() override { return setup_result_; }
    corvane::renderer::GraphicsApi get_chosen_api() override { return chosen_api_; }
    bool update_config(const corvane::renderer::GraphicsConfig& old_config,
                       const corvane::renderer::GraphicsConfig& new_config) override;
    void enable_instant_present() override;
    void send_dl(const corvane::OSTask& task) override;
    void send_dummy_workload(uint32_t framebuffer) override;
    void update_screen() override;
    void shutdown() override;
    uint32_t get_display_framerate() override { return app_ ? app_->detected_refresh_rate() : 0; }
    float get_resolution_scale() override;

    TexturePackSets& texture_packs() { return packs_; }

private:
    corvane::renderer::SetupResult setup_result_ = corvane::renderer::SetupResult::Success;
    corvane::renderer::GraphicsApi chosen_api_ = corvane::renderer::GraphicsApi::Auto;
    std::unique_ptr<RendererApplication> app_;
    TexturePackSets packs_;
    uint32_t last_refresh_rate_ = 0;
    uint8_t* rdram_ = nullptr;
};

std::unique_ptr<VoskContext> create_render_context(uint8_t* rdram, corvane::WindowHandle window, int32_t presentation_mode,
                                                   bool developer_mode);

} // namespace zephroui::renderer
