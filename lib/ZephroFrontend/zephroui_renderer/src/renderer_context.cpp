/*
 * Builds the renderer application from the console's memory and the graphics settings, then passes
 * the console-OS layer's calls on to it. The constructor does the work in a fixed order: hooks,
 * core record, factory, configuration, setup, and last the queries that need a working device. If
 * a step fails, the application pointer stays or becomes null, setup_result_ keeps the reason, and
 * the other calls do nothing or return a default. Settings reach the renderer through one mapping,
 * used both at start and on later changes.
 */
#include "zephroui_renderer/renderer_context.h"

#include "corvane/vi.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

namespace zephroui::renderer {

namespace log = platform::log;

namespace {

ApplicationFactory g_factory = create_vosk_application;
GraphicsSettingsHooks g_settings;
// Stays 0 until a context has been set up. It is atomic so that get_max_msaa_level can be called
// from other threads.
std::atomic<int32_t> g_max_msaa{0};

// The console's memory the renderer writes and nobody else reads; zero at start.
struct PrivateMemory {
    uint8_t header[64] = {};
    uint8_t dmem[4096] = {};
    uint8_t imem[4096] = {};
    uint32_t registers[9] = {}; // MI interrupt, then the eight DPC registers
};
// Allocated once and not freed, so the pointers given to the application stay valid however late
// it is destroyed. A later context gets the same memory with whatever the earlier one left in it.
PrivateMemory& memory() {
    static auto* m = new PrivateMemory;
    return *m;
}

void no_interrupts() {}

} // namespace

void set_application_factory(ApplicationFactory factory) { g_factory = factory; }
void set_graphics_settings_hooks(const GraphicsSettingsHooks& hooks) { g_settings = hooks; }
int32_t get_max_msaa_level() { return g_max_msaa.load(); }

// With option 0 or 1 the multiplier grows along with the downsampling, so their quotient stays 1
// or 2: option 1 with ds_option 2 gives 4.0 and 2. The API choice and developer mode are not
// written here; the constructor sets them.
void apply_graphics_config(const corvane::renderer::GraphicsConfig& config, UserConfiguration& user) {
    // At least 1, since 0 would make the resolution multiplier zero.
    const int32_t ds = std::max(config.ds_option, 1);
    switch (config.res_option) {
    case 0:
        user.resolution = 2;
        user.resolutionMultiplier = double(ds);
        user.downsampleMultiplier = ds;
        break;
    case 1:
        user.resolution = 2;
        user.resolutionMultiplier = 2.0 * double(ds);
        user.downsampleMultiplier = ds;
        break;
    // The multiplier keeps its old value, which get_resolution_scale does not read in this mode.
    default:
        user.resolution = 1;
        user.downsampleMultiplier = 1;
        break;
    }
    switch (config.hr_option) {
    case 1:
        user.extAspectRatio = 2;
        user.extAspectTarget = 16.0 / 9.0;
        break;
    case 2: user.extAspectRatio = 1; break;
    default: user.extAspectRatio = 0; break;
    }
    user.aspectRatio = config.ar_option;
    user.antialiasing = config.msaa_option;
    user.refreshRate = config.rr_option;
    user.refreshRateTarget = config.rr_manual_value;
    switch (config.hpfb_option) {
    case 0: user.internalColorFormat = 2; break;
    case 1: user.internalColorFormat = 1; break;
    case 2: user.internalColorFormat = 0; break;
    // Another value keeps the format already in the configuration.
    default: break;
    }
    user.displayBuffering = 1;
}

// Level n stands for 2^n samples and needs both colour and depth support. The search ends at the
// first gap: with colour counts 2, 4 and 8 but depth counts 2 and 4 the answer is 2, and a device
// with 2 and 8 but not 4 gets 1.
int32_t max_msaa_level(bool sample_locations, uint32_t color_counts, uint32_t depth_counts) {
    if (!sample_locations)
        return 0;
    int32_t level = 0;
    for (int32_t n = 1; n <= 3; ++n) {
        const uint32_t samples = 1u << n;
        if ((color_counts & samples) && (depth_counts & samples))
            level = n;
        else
            break;
    }
    return level;
}

VoskContext::VoskContext(uint8_t* rdram, corvane::WindowHandle window, int32_t presentation_mode, bool developer_mode)
    : rdram_(rdram) {
    set_ui_hooks();
    PrivateMemory& m = memory();
    ApplicationCoreRecord core;
    core.window = window.window;
    core.header = m.header;
    core.rdram = rdram;
    // Without guest memory the size is 0, so the record does not claim a range behind a null
    // pointer.
    core.rdram_size = rdram ? uint32_t(zephro::kGuestMemoryCommit) : 0;
    core.dmem = m.dmem;
    core.imem = m.imem;
    core.mi_intr = &m.registers[0];
    for (int i = 0; i < 8; ++i)
        core.dpc_registers[i] = &m.registers[1 + i];
    core.vi_registers = corvane::get_vi_register_words();
    core.check_interrupts = no_interrupts;
    if (!g_factory) {
        setup_result_ = corvane::renderer::SetupResult::DynamicLibrariesNotFound;
        return;
    }
    app_ = g_factory(core);
    if (!app_) {
        setup_result_ = corvane::renderer::SetupResult::GraphicsApiFailedToInitialize;
        return;
    }

    // The configuration is filled in before setup, which resolves the graphics API from it.
    const corvane::renderer::GraphicsConfig config = corvane::renderer::get_graphics_config();
    UserConfiguration& user = app_->user_config();
    apply_graphics_config(config, user);
    user.developerMode = developer_mode;
    EnhancementConfiguration& enhancement = app_->enhancement_config();
    enhancement.presentationMode = presentation_mode;
    enhancement.f3dexBranch = true;
    enhancement.textureLodScaling = true;
    switch (config.api_option) {
    case corvane::renderer::GraphicsApi::D3D12: user.graphicsAPI = 0; break;
    case corvane::renderer::GraphicsApi::Vulkan: user.graphicsAPI = 1; break;
    case corvane::renderer::GraphicsApi::Metal: user.graphicsAPI = 2; break;
    default: user.graphicsAPI = 3; break;
    }

    const int32_t result = app_->setup(window.thread_id);
    if (result < 0 || result > 4) {
        log::printf(log::Category::UI, log::Level::Error, "Unhandled `Vosk::Application::SetupResult` ?\n");
        std::exit(1);
    }
    setup_result_ = corvane::renderer::SetupResult(result);
    // Read before the check for success, so the chosen API is recorded for a failed setup too.
    switch (app_->resolved_api()) {
    case 0: chosen_api_ = corvane::renderer::GraphicsApi::D3D12; break;
    case 1: chosen_api_ = corvane::renderer::GraphicsApi::Vulkan; break;
    case 2: chosen_api_ = corvane::renderer::GraphicsApi::Metal; break;
    case 3: chosen_api_ = corvane::renderer::GraphicsApi::Auto; break;
    default:
        log::printf(log::Category::UI, log::Level::Error, "Unhandled `Vosk::UserConfiguration::GraphicsAPI` ?\n");
        std::exit(1);
    }
    // Dropping the application makes valid() false, while setup_result_ still tells the caller
    // why.
    if (setup_result_ != corvane::renderer::SetupResult::Success) {
        app_.reset();
        return;
    }
    if (config.wm_option == 1)
        app_->set_full_screen(true);
    const bool locations = app_->supports_sample_locations();
    g_max_msaa.store(max_msaa_level(locations, app_->sample_counts(false), app_->sample_counts(true)));
    if (g_settings.set_msaa_availability)
        g_settings.set_msaa_availability(locations);
}

VoskContext::~VoskContext() = default;

// Returns false only when the two configurations are equal. A change is reported as true even
// without an application to apply it to.
bool VoskContext::update_config(const corvane::renderer::GraphicsConfig& old_config,
                                const corvane::renderer::GraphicsConfig& new_config) {
    if (old_config == new_config)
        return false;
    if (!app_)
        return true;
    if (old_config.wm_option != new_config.wm_option)
        app_->set_full_screen(new_config.wm_option == 1);
    apply_graphics_config(new_config, app_->user_config());
    // Only changes of resolution, aspect ratio, downsampling or anti-aliasing ask for the
    // framebuffers to be discarded; a new refresh rate, for example, keeps them.
    const bool discard = old_config.res_option != new_config.res_option || old_config.ar_option != new_config.ar_option ||
                         old_config.ds_option != new_config.ds_option || old_config.msaa_option != new_config.msaa_option;
    app_->update_user_config(discard);
    if (old_config.msaa_option != new_config.msaa_option)
        app_->update_multisampling();
    return true;
}

void VoskContext::enable_instant_present() {
    if (!app_)
        return;
    app_->enhancement_config().presentationMode = 2;
    app_->update_enhancement_config();
}

void VoskContext::send_dl(const corvane::OSTask& task) {
    if (!app_)
        return;
    drain_texture_pack_actions(packs_, app_->texture_cache());
    app_->rsp_reset();
    // The mask keeps the low 26 bits, turning a guest address into an offset into guest memory:
    // 0x80123456 becomes 0x00123456.
    app_->select_microcode(task.ucode & 0x3FFFFFF, task.ucode_data & 0x3FFFFFF, true);
    app_->process_display_lists(rdram_, task.data_ptr & 0x3FFFFFF, 0, true);
}

// Sends a frame's worth of state and a full sync without processing a display list. The timer is
// started and ended around it as a pair, and its result is not used.
void VoskContext::send_dummy_workload(uint32_t framebuffer) {
    if (!app_)
        return;
    app_->start_display_list_timer();
    app_->set_color_image(0, 2, 320, framebuffer);
    app_->set_other_mode(0x00382C30, 0);
    app_->set_scissor(0, 0, 1280, 960);
    app_->full_sync();
    app_->end_display_list_timer();
}

void VoskContext::update_screen() {
    if (!app_)
        return;
    // Screen updates come between display lists too, also while none come (no game, or a game
    // that sends none): pack changes reach the cache without waiting for the next one.
    drain_texture_pack_actions(packs_, app_->texture_cache());
    const uint32_t rate = app_->detected_refresh_rate();
    // Reports a rate only when it differs from the last one seen and is known. Zero is remembered
    // as well, so 60, 0, 60 reports 60 twice.
    if (rate != last_refresh_rate_ && rate != 0 && g_settings.update_framerate_description)
        g_settings.update_framerate_description(rate);
    last_refresh_rate_ = rate;
    app_->update_screen();
}

// Ends the renderer but keeps the object, so valid() stays true until the context is destroyed.
void VoskContext::shutdown() {
    if (app_)
        app_->end();
}

// The manual multiplier is returned with its downsampling factor included, so twice the size with
// ds_option 2 gives 4. In window mode the height is counted in steps of 240 lines and rounded up:
// 720 gives 3 and 1080 gives 5. A height of 0 gives 1.
float VoskContext::get_resolution_scale() {
    if (!app_)
        return 1.0f;
    const UserConfiguration& user = app_->user_config();
    if (user.resolution == 2)
        return float(user.resolutionMultiplier);
    if (user.resolution == 1) {
        const uint32_t h = app_->swap_chain_height();
        if (h == 0)
            return 1.0f;
        return std::max(1.0f, std::ceil(float(h) / 240.0f));
    }
    return 1.0f;
}

std::unique_ptr<VoskContext> create_render_context(uint8_t* rdram, corvane::WindowHandle window, int32_t presentation_mode,
                                                   bool developer_mode) {
    return std::make_unique<VoskContext>(rdram, window, presentation_mode, developer_mode);
}

} // namespace zephroui::renderer
