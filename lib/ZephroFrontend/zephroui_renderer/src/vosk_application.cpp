// The renderer context's record over the renderer's real application object, and the UI's
// render hooks installed into the renderer.
#include "zephroui/ui_frame.h"
#include "zephroui_renderer/inspector_dialogs.h"
#include "zephroui_renderer/renderer_context.h"
#include "zephroui_renderer/texture_cache_packs.h"

#include "platform/log.h"

#include "vosk/app/application.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/rdp.h"
#include "vosk/core/rsp.h"
#include "vosk/core/state.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/tools/game_editor.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace zephroui::renderer {

namespace log = platform::log;

namespace {

// Owns the renderer's application and keeps the UI's copy of the settings beside it. Many calls
// forward only if the renderer part they need exists; otherwise they do nothing or return zero.
class VoskApplication final : public RendererApplication {
public:
    // The body must use app_, because the app parameter is already moved from. editor_ is declared
    // before app_, so it is fully built by the time it is installed.
    explicit VoskApplication(std::unique_ptr<Vosk::Application> app) : app_(std::move(app)) { editor_.install(*app_); }

    // Hands out the UI-side record for editing. Changes reach the renderer only when setup or
    // update_user_config copies them across.
    UserConfiguration& user_config() override { return user_; }
    EnhancementConfiguration& enhancement_config() override { return enhancement_; }

    int32_t setup(uint32_t window_thread_id) override {
        // Both records are copied before the application's setup runs, so that it starts with the
        // current settings rather than the renderer's defaults.
        write_user_config();
        write_enhancement_config();
        const Vosk::SetupResult result = app_->setup(window_thread_id);
        if (result == Vosk::SetupResult::SetupFailed) {
            // A later step (window, swap chain, shader library) failed: to the console-OS layer
            // that is the graphics API failing to start; the renderer's message says which.
            log::printf(log::Category::UI, log::Level::Error, "Renderer setup failed: %s\n", app_->setupFailure().c_str());
            return int32_t(corvane::renderer::SetupResult::GraphicsApiFailedToInitialize);
        }
        // Every other result passes through by number, so the renderer's SetupResult and the one
        // returned to the caller must keep matching values.
        return int32_t(result);
    }
    int32_t resolved_api() override { return int32_t(app_->chosenGraphicsAPI); }
    void set_full_screen(bool full_screen) override { app_->setFullScreen(full_screen); }
    void update_user_config(bool discard_framebuffers) override {
        // The copy has to come first, since updateUserConfig is called on the application's own
        // record and would otherwise see the old values.
        write_user_config();
        app_->updateUserConfig(discard_framebuffers);
    }
    void update_multisampling() override { app_->updateMultisampling(); }
    void update_enhancement_config() override {
        write_enhancement_config();
        app_->updateEnhancementConfig();
    }
    void update_screen() override { app_->updateScreen(); }
    void end() override { app_->end(); }
    void rsp_reset() override {
        if (app_->state)
            app_->state->rsp->reset();
    }
    void select_microcode(uint32_t text_address, uint32_t data_address, bool from_task) override {
        // Both objects are needed, because the interpreter is handed the state by reference.
        if (app_->interpreter && app_->state)
            app_->interpreter->selectMicrocodeCommands(*app_->state, text_address, data_address, from_task);
    }
    void process_display_lists(uint8_t* rdram, uint32_t address, uint32_t end_address, bool high_level) override {
        app_->processDisplayLists(rdram, address, end_address, high_level);
    }
    void start_display_list_timer() override {
        if (app_->state)
            app_->state->walk.displayListTimer.start();
    }
    // Gives 0.0 when there is no state, in which case start_display_list_timer did not start a
    // timer either.
    double end_display_list_timer() override { return app_->state ? app_->state->walk.displayListTimer.end() : 0.0; }
    void full_sync() override {
        if (app_->state)
            app_->state->fullSync();
    }
    void set_color_image(uint8_t format, uint8_t size, uint16_t width, uint32_t address) override {
        if (app_->state)
            app_->state->rdp->setColorImage(format, size, width, address);
    }
    void set_other_mode(uint32_t high, uint32_t low) override {
        if (app_->state)
            app_->state->rdp->setOtherMode(high, low);
    }
    void set_scissor(int32_t ulx, int32_t uly, int32_t lrx, int32_t lry) override {
        if (app_->state)
            app_->state->rdp->setScissor(0, ulx, uly, lrx, lry);
    }
    uint32_t detected_refresh_rate() override { return app_->appWindow ? app_->appWindow->getRefreshRate() : 0; }
    uint32_t swap_chain_height() override {
        if (!app_->sharedFrameState)
            return 0;
        // The height is copied into the return value while configMutex is held, so the caller gets
        // a snapshot that may change afterwards.
        std::lock_guard lock(app_->sharedFrameState->configMutex);
        return app_->sharedFrameState->swapChainHeight;
    }
    bool supports_sample_locations() override { return app_->device && app_->device->getCapabilities().sampleLocations; }
    uint32_t sample_counts(bool depth) override {
        if (!app_->device)
            return 0;
        // The answer depends on the format, so one depth format and one colour format stand for
        // their kinds. Without a device the result is 0.
        return app_->device->getSampleCountsSupported(depth ? glisk::RenderFormat::D32_FLOAT
                                                            : glisk::RenderFormat::R8G8B8A8_UNORM);
    }
    TexturePackCache& texture_cache() override {
        // The wrapper is built on first use, not in the constructor, because it dereferences the
        // application's textureCache. That pointer must therefore be set before the first call;
        // later calls return the same wrapper.
        if (!packs_)
            packs_.emplace(*app_->textureCache);
        return *packs_;
    }

private:
    // Copies the UI's settings field by field. Enumerations are cast by numeric value, so a value
    // added or reordered on one side must be matched on the other. A new setting has no effect
    // until it is copied here.
    void write_user_config() {
        Vosk::UserConfiguration& u = app_->userConfig;
        u.graphicsAPI = Vosk::UserConfiguration::GraphicsAPI(user_.graphicsAPI);
        u.resolution = Vosk::UserConfiguration::Resolution(user_.resolution);
        u.displayBuffering = user_.displayBuffering;
        u.antialiasing = Vosk::UserConfiguration::Antialiasing(user_.antialiasing);
        u.resolutionMultiplier = user_.resolutionMultiplier;
        u.downsampleMultiplier = user_.downsampleMultiplier;
        u.aspectRatio = Vosk::UserConfiguration::AspectRatio(user_.aspectRatio);
        u.extAspectRatio = Vosk::UserConfiguration::AspectRatio(user_.extAspectRatio);
        u.extAspectTarget = user_.extAspectTarget;
        u.refreshRate = Vosk::UserConfiguration::RefreshRate(user_.refreshRate);
        u.refreshRateTarget = user_.refreshRateTarget;
        u.internalColorFormat = Vosk::UserConfiguration::InternalColorFormat(user_.internalColorFormat);
        u.developerMode = user_.developerMode;
    }
    // Copies the enhancement settings in the same way; here some field names differ, such as
    // f3dexBranch going to f3dexAlwaysBranch.
    void write_enhancement_config() {
        Vosk::EnhancementConfiguration& e = app_->enhancementConfig;
        e.presentationMode = Vosk::EnhancementConfiguration::PresentationMode(enhancement_.presentationMode);
        e.f3dexAlwaysBranch = enhancement_.f3dexBranch;
        e.texturesScaleLOD = enhancement_.textureLodScaling;
    }

    // Before the application: its rings stop before the editor they call goes.
    Vosk::GameEditor editor_;
    std::unique_ptr<Vosk::Application> app_;
    UserConfiguration user_;
    EnhancementConfiguration enhancement_;
    // Declared after app_, so the wrapper is destroyed before the application whose texture cache
    // it was built on.
    std::optional<TextureCachePacks> packs_;
};

} // namespace

// Translates the plain record into the renderer's core structure and builds the application around
// it. The result still needs setup, and it is null if construction throws a std::exception, so
// callers must check it.
std::unique_ptr<RendererApplication> create_vosk_application(const ApplicationCoreRecord& record) {
    Vosk::ApplicationCore core;
    core.window = static_cast<SDL_Window*>(record.window);
    core.HEADER = record.header;
    core.RDRAM = record.rdram;
    core.RDRAMSize = record.rdram_size;
    core.DMEM = record.dmem;
    core.IMEM = record.imem;
    core.MI_INTR_REG = record.mi_intr;
    // Lists the addresses of the core's register pointers so that the loop can fill them by index.
    // The order must match record.dpc_registers: entry 0 goes to DPC_START_REG, entry 3 to
    // DPC_STATUS_REG and entry 7 to DPC_TMEM_REG.
    std::uint32_t** dpc[] = {&core.DPC_START_REG, &core.DPC_END_REG,     &core.DPC_CURRENT_REG,  &core.DPC_STATUS_REG,
                             &core.DPC_CLOCK_REG, &core.DPC_BUFBUSY_REG, &core.DPC_PIPEBUSY_REG, &core.DPC_TMEM_REG};
    for (int i = 0; i < 8; ++i)
        *dpc[i] = record.dpc_registers[i];
    // Binding is skipped when the record carries no VI registers.
    if (record.vi_registers)
        core.bindVIRegisters(record.vi_registers);
    core.checkInterrupts = record.check_interrupts;

    Vosk::ApplicationConfiguration config;
    config.appId = "vosk";
    config.appDataPath.clear();
    config.useUserFolder = true;
    // With the configuration file off, the settings come from the UI's records, which setup copies
    // in.
    config.useConfigurationFile = false;
    // The handler covers the renderer's own constructor as well as the wrapper's, including the
    // editor installation. The failure is logged here because the caller sees only a null pointer.
    try {
        return std::make_unique<VoskApplication>(std::make_unique<Vosk::Application>(core, config));
    } catch (const std::exception& error) {
        log::printf(log::Category::UI, log::Level::Error, "The renderer could not be created: %s\n", error.what());
        return nullptr;
    }
}

// Fills one record with the UI's entry points and registers it in a single call, so the renderer
// is not given a partly filled set. The inspector dialogs are installed after that.
void set_ui_hooks() {
    Vosk::RenderHooks hooks;
    hooks.init = zephroui::init_ui;
    hooks.draw = zephroui::update_ui;
    hooks.deinit = zephroui::shutdown_ui;
    hooks.prepare = zephroui::prepare_ui;
    hooks.drawChanges = zephroui::update_ui_changes;
    Vosk::setRenderHooks(hooks);
    install_inspector_dialogs();
}

} // namespace zephroui::renderer
