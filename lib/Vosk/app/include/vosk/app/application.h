// The renderer's root object. The host (the UI's renderer context, or a tool) creates one on
// its Gfx Thread, hands it the console it renders for, fills the configurations and calls
// setup, which creates the window (or hooks the host's), the graphics back end, the GPU work
// channels, the shader library, the texture cache, the workload and present rings with their
// threads, and the display-list side. Then it feeds display lists and screen updates, pushes
// configuration changes and finally calls end, which stops every thread it started.
//
// Threads: everything but the listener operations runs on the Gfx Thread; the listener
// operations run on the thread that pumps SDL events.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "glisk/render_interface.h"
#include "vosk/app/application_window.h"
#include "vosk/app/backend_selection.h"
#include "vosk/app/framebuffer_frame_renderer.h"
#include "vosk/app/present_ring.h"
#include "vosk/app/shared_frame_state.h"
#include "vosk/app/swap_chain_presenter.h"
#include "vosk/app/workload_processing.h"
#include "vosk/app/workload_ring.h"
#include "vosk/core/helpers.h"
#include "vosk/core/settings.h"
#include "vosk/frame/raster_access.h"

namespace Vosk {

class Interpreter;
class State;
class TextureCache;
class TextureCacheFrameServices;
class RAMFrameRenderer;
struct BuiltinPipelines;
struct GpuWorker;
class BufferUploadWorker;

// The console the renderer renders for. Register members point at the host's 32-bit words.
struct ApplicationCore {
    SDL_Window* window = nullptr; // null: the renderer opens its own window
    std::uint8_t* HEADER = nullptr;
    std::uint8_t* RDRAM = nullptr;
    std::uint32_t RDRAMSize = 0; // committed bytes from RDRAM on
    std::uint8_t* DMEM = nullptr;
    std::uint8_t* IMEM = nullptr;
    std::uint32_t* MI_INTR_REG = nullptr;
    std::uint32_t* DPC_START_REG = nullptr;
    std::uint32_t* DPC_END_REG = nullptr;
    std::uint32_t* DPC_CURRENT_REG = nullptr;
    std::uint32_t* DPC_STATUS_REG = nullptr;
    std::uint32_t* DPC_CLOCK_REG = nullptr;
    std::uint32_t* DPC_BUFBUSY_REG = nullptr;
    std::uint32_t* DPC_PIPEBUSY_REG = nullptr;
    std::uint32_t* DPC_TMEM_REG = nullptr;
    std::uint32_t* VI_STATUS_REG = nullptr;
    std::uint32_t* VI_ORIGIN_REG = nullptr;
    std::uint32_t* VI_WIDTH_REG = nullptr;
    std::uint32_t* VI_INTR_REG = nullptr;
    std::uint32_t* VI_V_CURRENT_LINE_REG = nullptr;
    std::uint32_t* VI_TIMING_REG = nullptr;
    std::uint32_t* VI_V_SYNC_REG = nullptr;
    std::uint32_t* VI_H_SYNC_REG = nullptr;
    std::uint32_t* VI_LEAP_REG = nullptr;
    std::uint32_t* VI_H_START_REG = nullptr;
    std::uint32_t* VI_V_START_REG = nullptr;
    std::uint32_t* VI_V_BURST_REG = nullptr;
    std::uint32_t* VI_X_SCALE_REG = nullptr;
    std::uint32_t* VI_Y_SCALE_REG = nullptr;
    void (*checkInterrupts)() = nullptr;
    void (*frameCompletionCallback)() = nullptr;

    // Points the fourteen VI members, in hardware order, at words[0..13].
    void bindVIRegisters(std::uint32_t* words) {
        std::uint32_t** members[] = {&VI_STATUS_REG,  &VI_ORIGIN_REG,  &VI_WIDTH_REG,   &VI_INTR_REG,   &VI_V_CURRENT_LINE_REG,
                                     &VI_TIMING_REG,  &VI_V_SYNC_REG,  &VI_H_SYNC_REG,  &VI_LEAP_REG,   &VI_H_START_REG,
                                     &VI_V_START_REG, &VI_V_BURST_REG, &VI_X_SCALE_REG, &VI_Y_SCALE_REG};
        for (int i = 0; i < 14; i++) {
            *members[i] = &words[i];
        }
    }
};

struct ApplicationConfiguration {
    std::filesystem::path appId = "vosk";
    std::filesystem::path appDataPath;
    bool useUserFolder = true;
    bool useConfigurationFile = true;
};

struct UserPaths {
    std::filesystem::path dataPath, gamesPath, configurationPath, imguiPath, logPath;
    bool isEmpty() const { return configurationPath.empty(); }
};

// The UI's hooks, installed all at once before the Application is constructed. `prepare` is
// optional: without it a frame that draws the UI is never shown again from the kept picture.
struct RenderHooks {
    void (*init)(glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device) = nullptr;
    RenderHookDraw draw = nullptr;
    void (*deinit)() = nullptr;
    RenderHookPrepare prepare = nullptr;
    RenderHookDrawChanges drawChanges = nullptr; // optional too
};
void setRenderHooks(const RenderHooks& hooks);
decltype(RenderHooks::init) getRenderHookInit();
RenderHookDraw getRenderHookDraw();
RenderHookPrepare getRenderHookPrepare();
RenderHookDrawChanges getRenderHookDrawChanges();
decltype(RenderHooks::deinit) getRenderHookDeinit();

class Application final : public ApplicationWindow::Listener {
public:
    // Throws std::filesystem::filesystem_error when the per-user folder cannot be created.
    Application(const ApplicationCore& core, const ApplicationConfiguration& appConfig);
    ~Application() override;
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    SetupResult setup(std::uint32_t threadId);
    void processDisplayLists(std::uint8_t* rdram, std::uint32_t dlAddress, std::uint32_t dlEndAddress, bool isHLE);
    void updateScreen();
    void updateUserConfig(bool discard);
    void updateEnhancementConfig();
    void updateMultisampling();
    void setFullScreen(bool fullScreen);
    bool loadConfiguration();
    bool saveConfiguration();
    // Removes the event filter first, then stops every thread and releases every device object.
    void end();

    // Listener (the SDL event thread).
    bool usesWindowMessageFilter() override;
    bool sdlEventFilter(SDL_Event* event) override;
    void runDeveloperShortcut(std::uint32_t index);

    // The message of the last set-up failure that is not one of the back-end results.
    const std::string& setupFailure() const { return failureText; }

    ApplicationCore core;
    UserConfiguration userConfig;
    EmulatorConfiguration emulatorConfig;
    EnhancementConfiguration enhancementConfig;
    ApplicationConfiguration appConfig;
    UserConfiguration::GraphicsAPI chosenGraphicsAPI = UserConfiguration::GraphicsAPI::Vulkan;
    std::atomic<bool> inspectorCreated{false};
    UserPaths userPaths;
    std::uint32_t threadCount = 1;
    std::uint32_t threadId = 0;
    bool usesHDR = false;
    bool usesHardwareResolve = false;
    glisk::RenderMultisampling multisampling;
    DeviceFacts deviceFacts;

    // Injectable before setup (tests): the graphics factories and the framebuffer renderer.
    GraphicsFactories graphicsFactories = GraphicsFactories::platform();
    std::unique_ptr<FrameRenderer> frameRenderer;
    // Tests only: keeps multisampling on (one sample location per pixel as the device places
    // them) on a device without programmable sample locations, where the renderer otherwise runs
    // without it, so that the resolve paths run on the software driver. Set before setup.
    bool multisamplingWithoutSampleLocations = false;
    // Called on the workload thread with every frame the framebuffer renderer produced when set
    // before setup: the render targets it drew and their sizes.
    std::function<void(const ProducedFrame&)> producedFrameObserver;
    // Called on the present thread with every presented frame when set before setup.
    std::function<void(const PresentedFrame&)> frameCapture;
    std::function<void(std::uint64_t, std::uint64_t)> presentObserver;
    // Builds one inspector frame (the "Game editor" window) on the Gfx Thread while developer mode
    // is on: at each full sync before the workload is handed over, and at each screen update while
    // the debugger pauses (`shown` is the workload slot to show, the Gfx Thread's meanwhile). Set
    // before setup by the host that links the tools.
    std::function<void(Application&, Workload& shown)> inspectorFrameBuilder;
    // The presets frame completion applies (not owned; null: none). Set before setup by the host
    // that links the tools; used on the Gfx Thread.
    FramePresets* framePresets = nullptr;

    std::unique_ptr<Interpreter> interpreter;
    std::unique_ptr<State> state;
    std::unique_ptr<ApplicationWindow> appWindow;
    std::unique_ptr<glisk::RenderInterface> graphicsInterface;
    std::unique_ptr<glisk::RenderDevice> device;
    std::unique_ptr<BufferUploadWorker> uploadWorkers[6];
    GpuWorkerPointer framebufferGraphicsWorker;
    GpuWorkerPointer textureDirectWorker;
    GpuWorkerPointer textureCopyWorker;
    GpuWorkerPointer workloadGraphicsWorker;
    GpuWorkerPointer presentGraphicsWorker;
    std::unique_ptr<glisk::RenderSwapChain> swapChain;
    std::unique_ptr<BuiltinPipelines> builtinPipelines;
    RasterPoolPointer rasterShaderPool;
    std::unique_ptr<TextureCache> textureCache;
    std::unique_ptr<TextureCacheFrameServices> frameServices;
    // Frames the game reads back are drawn on the display-list side and written into RDRAM.
    std::unique_ptr<RAMFrameRenderer> ramFrameRenderer;
    std::unique_ptr<SharedFrameState> sharedFrameState;
    std::unique_ptr<WorkloadProcessing> workloadProcessing;
    std::unique_ptr<SwapChainPresenter> presenter;
    std::unique_ptr<WorkloadRing> workloadRing;
    std::unique_ptr<PresentRing> presentRing;
    FrameTimeHistory displayListTimer{120};
    FrameTimeHistory screenUpdateTimer{120};
    // F4's switch, read by other threads: while it is set the texture cache shows no texture-pack
    // replacements.
    std::atomic<std::uint8_t> textureCacheDebugSwitch{0};

private:
    SetupResult fail(const std::string& message);
    // The render targets' multisampling for the antialiasing setting on this device.
    glisk::RenderMultisampling multisamplingFor(std::uint32_t sampleCount) const;
    void releaseDeviceObjects();
    static void checkInterruptsTrampoline(void* user);
    void toggleInspector();
    // Lets the raster shader pool's held ubershader set and the held built-in pipelines build
    // (see setup), once.
    void releaseUbershaders();
    // Once the built-in pipelines still made after set-up are all made, joins their threads and
    // reports a failure among them; never waits.
    void settleBuiltinPipelines();

    std::string failureText;
    // Set when teardown begins: the listener touches nothing after it.
    std::atomic<bool> tearingDown{false};
    bool ended = false;
    bool initHookCalled = false;
    bool ubershadersReleased = false;     // on the Gfx Thread
    bool builtinPipelinesSettled = false; // on the Gfx Thread
    std::thread firstUiFrame;             // prepares the UI's first frame; joined at teardown
    class UiStart;
};

} // namespace Vosk
