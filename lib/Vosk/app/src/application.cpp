// The renderer application: set-up, the per-task and per-update entries, configuration
// changes, the developer shortcuts and teardown.
#include "vosk/app/application.h"

#include <cstdlib>
#include <exception>
#include <thread>
#include <utility>

#include "platform/log.h"
#include "platform/thread.h"
#include "vosk/app/file_dialog.h"
#include "vosk/app/framebuffer_frame_renderer.h"
#include "vosk/app/inspector.h"
#include "vosk/core/helpers.h"
#include "vosk/core/interpreter.h"
#include "vosk/core/state.h"
#include "vosk/frame/ram_renderer.h"
#include "vosk/frame/raster_access.h"
#include "vosk/gpu/gpu_worker.h"
#include "vosk/shaders/builtin_pipelines.h"
#include "vosk/texture_cache/texture_cache.h"
#include "vosk/texture_cache/texture_frame_services.h"

namespace Vosk {

namespace log = platform::log;

namespace {

std::atomic<decltype(RenderHooks::init)> hookInit{nullptr};
std::atomic<RenderHookDraw> hookDraw{nullptr};
std::atomic<RenderHookPrepare> hookPrepare{nullptr};
std::atomic<RenderHookDrawChanges> hookDrawChanges{nullptr};
std::atomic<decltype(RenderHooks::deinit)> hookDeinit{nullptr};

// The common and the multisampling pipelines of one set-up, started on a "Vosk Pipelines" thread
// from construction on: it makes the samplers, shaders and layouts and leaves the pipelines to
// the object's own `threads` threads, held until the first frame has been presented (or the
// first display list comes) so that they do not take the CPU from it; a frame that reads one
// before it is made waits for that one, making it itself when no thread has begun it. The
// set-up thread touches none of the members until wait() returns; leaving set-up early waits
// for the thread too.
class BuiltinPipelineCreation {
public:
    BuiltinPipelineCreation(BuiltinPipelines& pipelines, glisk::RenderInterface* graphicsInterface, glisk::RenderDevice* device,
                            const glisk::RenderMultisampling& multisampling, unsigned threads)
        : thread([&pipelines, graphicsInterface, device, multisampling, threads, this] {
              setCurrentThreadName("Vosk Pipelines");
              constexpr BuiltinPipelines::Finish later = BuiltinPipelines::Finish::Held;
              created = pipelines.createCommonPipelines(graphicsInterface, device, threads, later) &&
                        pipelines.createMultisamplingPipelines(graphicsInterface, device, multisampling, threads, later);
          }) {}
    BuiltinPipelineCreation(const BuiltinPipelineCreation&) = delete;
    BuiltinPipelineCreation& operator=(const BuiltinPipelineCreation&) = delete;
    ~BuiltinPipelineCreation() { wait(); }

    // Waits for the thread; true when everything but the pipelines was made.
    bool wait() {
        if (thread.joinable()) {
            thread.join();
        }
        return created;
    }

private:
    bool created = false;
    std::thread thread;
};

std::filesystem::path localDataFolder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return {};
}

// The display-list side's frame services: draw data and texture loads as the texture cache's
// services take them, shader requests to the raster shader pool
// services, and framebuffers the CPU drew into to the renderer of frames to RAM, which uploads
// them for both sides.
class ApplicationFrameServices final : public TextureCacheFrameServices {
public:
    ApplicationFrameServices(GpuWorker* worker, BufferUploadWorker* a, BufferUploadWorker* b, TextureCache* cache,
                             RasterShaderPool* pool, const std::unique_ptr<RAMFrameRenderer>* ramRenderer)
        : TextureCacheFrameServices(worker, a, b, cache), pool(pool), ramRenderer(ramRenderer) {}
    void submitShader(const ShaderDescription& d) override {
        const std::uint32_t words[5] = {d.ccL, d.ccH, d.omL, d.omH, d.flags};
        submitRasterShader(pool, words);
    }
    void uploadCPUFramebuffer(const Framebuffer& framebuffer, PresentSlot& slot) override {
        if (*ramRenderer) {
            (*ramRenderer)->uploadCPUFramebuffer(framebuffer, slot);
        }
    }

private:
    RasterShaderPool* pool;
    const std::unique_ptr<RAMFrameRenderer>* ramRenderer;
};

} // namespace

void setRenderHooks(const RenderHooks& hooks) {
    hookInit.store(hooks.init);
    hookDraw.store(hooks.draw);
    hookDeinit.store(hooks.deinit);
    hookPrepare.store(hooks.prepare);
    hookDrawChanges.store(hooks.drawChanges);
}
decltype(RenderHooks::init) getRenderHookInit() { return hookInit.load(); }
RenderHookDraw getRenderHookDraw() { return hookDraw.load(); }
RenderHookPrepare getRenderHookPrepare() { return hookPrepare.load(); }
RenderHookDrawChanges getRenderHookDrawChanges() { return hookDrawChanges.load(); }
decltype(RenderHooks::deinit) getRenderHookDeinit() { return hookDeinit.load(); }

Application::Application(const ApplicationCore& c, const ApplicationConfiguration& a) : core(c), appConfig(a) {
    threadCount = platform::hardware_thread_count();
    if (appConfig.useUserFolder) {
        const std::filesystem::path base = localDataFolder();
        appConfig.appDataPath = base.empty() ? std::filesystem::path() : base / appConfig.appId;
    }
    userPaths.dataPath = appConfig.appDataPath;
    if (!appConfig.appDataPath.empty()) {
        userPaths.gamesPath = userPaths.dataPath / "games";
        userPaths.configurationPath = userPaths.dataPath / "vosk.json";
        userPaths.imguiPath = userPaths.dataPath / "vosk-imgui.ini";
        userPaths.logPath = userPaths.dataPath / "vosk.log";
        if (!std::filesystem::is_directory(userPaths.dataPath)) {
            std::filesystem::create_directories(userPaths.dataPath);
        }
    }
}

Application::~Application() {
    if (!ended) {
        releaseDeviceObjects();
    }
    appWindow.reset();
    state.reset();
    interpreter.reset();
}

void Application::checkInterruptsTrampoline(void* user) {
    auto* application = static_cast<Application*>(user);
    if (application->core.checkInterrupts != nullptr) {
        application->core.checkInterrupts();
    }
}

// The init hook run on a thread of its own. `called` becomes true once the hook has returned
// (read after the join). The destructor joins; wait() joins and passes on what the hook threw.
class Application::UiStart {
public:
    UiStart(decltype(RenderHooks::init) init, glisk::RenderInterface* graphics, glisk::RenderDevice* device, bool& called) {
        if (init == nullptr) {
            return;
        }
        thread = std::thread([this, init, graphics, device, &called] {
            platform::set_current_thread_name("UI Start");
            try {
                init(graphics, device);
                called = true;
            } catch (...) {
                error = std::current_exception();
            }
        });
    }
    ~UiStart() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    UiStart(const UiStart&) = delete;
    UiStart& operator=(const UiStart&) = delete;
    void wait() {
        if (thread.joinable()) {
            thread.join();
        }
        if (error) {
            std::rethrow_exception(std::exchange(error, nullptr));
        }
    }

private:
    std::thread thread;
    std::exception_ptr error;
};

SetupResult Application::fail(const std::string& message) {
    failureText = message;
    log::printf(log::Category::Renderer, log::Level::Error, "%s\n", message.c_str());
    return SetupResult::SetupFailed;
}

bool Application::loadConfiguration() { return appConfig.useConfigurationFile && !userPaths.isEmpty() && false; }
bool Application::saveConfiguration() { return appConfig.useConfigurationFile && !userPaths.isEmpty() && false; }

SetupResult Application::setup(std::uint32_t windowThreadId) {
    if (!loadDynamicLibraries()) {
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Failed to load dynamic libraries. Make sure the dependencies are next to the Plugin's DLL.\n");
        return SetupResult::DynamicLibrariesMissing;
    }
    threadId = windowThreadId;
    if (!loadConfiguration()) {
        saveConfiguration();
    }
    interpreter = std::make_unique<Interpreter>();
    state = std::make_unique<State>(core.RDRAM, core.RDRAMSize);
    state->setInterrupts(core.MI_INTR_REG, &Application::checkInterruptsTrampoline, this);
    state->debugger.inspectorFrame = [this](State&, Workload& shown) {
        if (inspectorFrameBuilder && presentRing) {
            inspectorFrameBuilder(*this, shown);
        }
    };

    appWindow = std::make_unique<ApplicationWindow>();
    if (core.window != nullptr) {
        appWindow->hookWindow(core.window, this, threadId);
    } else if (!appWindow->createWindow("Vosk", this)) {
        return fail("Unable to create the renderer's window.");
    }
    appWindow->detectRefreshRate();

    BackendSelection selection;
    const SetupResult selected = selectGraphicsBackend(userConfig, graphicsFactories, selection);
    graphicsInterface = std::move(selection.graphicsInterface);
    device = std::move(selection.device);
    chosenGraphicsAPI = selection.chosen;
    if (selected != SetupResult::Success) {
        return selected;
    }
    deviceFacts = selection.facts;
    usesHDR = selection.usesHDR;
    usesHardwareResolve = selection.usesHardwareResolve;

    // The built-in pipelines take the longest part of set-up on a software driver: they are made
    // past the end of set-up, on threads of their own (half the hardware threads) once the first
    // frame is presented. Set-up waits for the rest of the shader library (made while the UI
    // starts and the queues and the swap chain are made) and reports its failure before anything
    // that uses it; the launcher's first frames need none of the pipelines, and a frame that
    // needs one waits for that one.
    const std::uint32_t samples = userConfig.msaaSampleCount();
    const std::uint32_t colorCounts = device->getSampleCountsSupported(BuiltinPipelines::colorTargetFormat(usesHDR));
    const std::uint32_t depthCounts = device->getSampleCountsSupported(BuiltinPipelines::depthTargetFormat());
    if (samples > 1 && ((colorCounts & samples) == 0 || (depthCounts & samples) == 0)) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
    }
    multisampling = multisamplingFor(userConfig.msaaSampleCount());
    builtinPipelines = std::make_unique<BuiltinPipelines>(usesHDR, usesHardwareResolve);
    BuiltinPipelineCreation pipelineCreation(*builtinPipelines, graphicsInterface.get(), device.get(), multisampling,
                                             std::max(1u, threadCount / 2));

    // The UI starts (the init hook: its fonts, layout context, documents and device objects) on
    // a thread of its own beside the queues, the swap chain and the shader pools, which it does
    // not use; set-up waits for it before the rings that draw it start, and on every way out.
    UiStart uiStart(getRenderHookInit(), graphicsInterface.get(), device.get(), initHookCalled);
    for (auto& u : uploadWorkers) {
        u = std::make_unique<BufferUploadWorker>(device.get());
    }
    using LT = glisk::RenderCommandListType;
    framebufferGraphicsWorker.reset(new GpuWorker(device.get(), "Framebuffer Graphics", LT::DIRECT));
    textureDirectWorker.reset(new GpuWorker(device.get(), "Texture Direct", LT::DIRECT));
    textureCopyWorker.reset(new GpuWorker(device.get(), "Texture Copy", LT::COPY));
    workloadGraphicsWorker.reset(new GpuWorker(device.get(), "Workload Graphics", LT::DIRECT));
    presentGraphicsWorker.reset(new GpuWorker(device.get(), "Present Graphics", LT::DIRECT));
    if (presentGraphicsWorker->isEmpty() || workloadGraphicsWorker->isEmpty()) {
        return fail("Unable to create the renderer's command queues.");
    }

    const glisk::RenderDeviceCapabilities& caps = device->getCapabilities();
    glisk::RenderSwapChainDesc swapDesc;
    swapDesc.window = appWindow->sdlWindow;
    swapDesc.format = caps.preferredSwapChainFormat;
    swapDesc.textureCount = userConfig.displayBuffering == 1 ? 3 : 2;
    swapDesc.presentWaitEnabled = caps.presentWait;
    swapDesc.maxFrameLatency = caps.presentWait ? 2 : 0;
    swapChain = presentGraphicsWorker->commandQueue->createSwapChain(swapDesc);
    // A swap chain that could not be made (no surface for the window, a queue that cannot
    // present) is empty although the window is not minimised: set-up stops here instead of
    // reading its size.
    const bool minimised = (SDL_GetWindowFlags(appWindow->sdlWindow) & SDL_WINDOW_MINIMIZED) != 0;
    const bool made = swapChain && swapChain->resize();
    if (!made && !minimised) {
        return fail("Unable to create the swap chain.");
    }

    if (!pipelineCreation.wait()) {
        return fail("Unable to create the shader library: " + builtinPipelines->failure());
    }
    // The launcher draws with no raster pipeline: the ubershader set is built once the first
    // frame has been presented (its eight pipelines take seconds of CPU on a software driver,
    // beside the first frame's), or once the first display list comes, or at once for a frame
    // that waits for one of them.
    rasterShaderPool = makeRasterShaderPool(threadCount, device.get(), graphicsInterface->getCapabilities().shaderFormat,
                                            builtinPipelines.get(), multisampling, true);
    textureCache = std::make_unique<TextureCache>(textureDirectWorker.get(), textureCopyWorker.get(),
                                                  std::max(1u, threadCount / 4), builtinPipelines.get());
    const std::uint64_t twoThirds = device->getDescription().dedicatedVideoMemory / 3 * 2;
    textureCache->setPoolLimit(std::max<std::uint64_t>(twoThirds, 536870912ull));

    uiStart.wait();
    // The UI's first frame (its layout and geometry, the longest part of the first present) is
    // prepared for the swap chain's size on a thread of its own while the rings start and the
    // first workload comes; the present thread's own call waits for it inside the UI and finds
    // it done.
    if (RenderHookPrepare prepare = getRenderHookPrepare(); prepare != nullptr && initHookCalled) {
        const std::uint32_t width = swapChain->getWidth();
        const std::uint32_t height = swapChain->getHeight();
        firstUiFrame = std::thread([prepare, width, height] {
            setCurrentThreadName("UI First Frame");
            try {
                prepare(width, height);
            } catch (const std::exception& error) {
                // The present thread prepares the frame again and meets the same.
                log::printf(log::Category::Renderer, log::Level::Error, "The UI's first frame failed: %s\n", error.what());
            }
        });
    }
    workloadRing = std::make_unique<WorkloadRing>();
    presentRing = std::make_unique<PresentRing>();
    sharedFrameState = std::make_unique<SharedFrameState>();
    {
        SharedFrameState& s = *sharedFrameState;
        std::lock_guard<std::mutex> lock(s.configMutex);
        s.userConfig = userConfig;
        s.userConfigChanged = true;
        s.discardFramebuffers = false;
        s.userConfigApplied = false;
        s.emulatorConfig = emulatorConfig;
        s.enhancementConfig = enhancementConfig;
        if (swapChain->getWidth() != s.swapChainWidth || swapChain->getHeight() != s.swapChainHeight) {
            s.swapChainWidth = swapChain->getWidth();
            s.swapChainHeight = swapChain->getHeight();
            s.swapChainSizeChanged = true;
        }
        s.displayRefreshRate = appWindow->getRefreshRate();
        s.multisampling = multisampling;
        s.usesHDR = usesHDR;
    }
    sharedFrameState->renderTargetManager.setMultisampling(multisampling);
    sharedFrameState->renderTargetManager.setUsesHDR(usesHDR);

    // The slots' GPU buffers, for the workload thread: workloads reach it only after the frame
    // services exist (below), and all four slots' buffers are made there.
    FrameInterpolation::BufferSource slotBuffers = [this](const Workload& w) {
        return FrameInterpolation::SlotBuffers{&frameServices->drawBuffers(w), &frameServices->processedBuffers(w)};
    };
    if (!frameRenderer) {
        FramebufferFrameRenderer::Services services;
        services.device = device.get();
        services.builtinPipelines = builtinPipelines.get();
        services.rasterShaderPool = rasterShaderPool.get();
        services.textureCache = textureCache.get();
        services.buffers = slotBuffers;
        // The display-list side keeps the textures of a workload's RAM uploads until its slot is
        // filled again (the pools exist before the first workload is handed over).
        services.uploadTextures = [this](const Workload& w) {
            return ramFrameRenderer ? ramFrameRenderer->findUploadPool(w) : nullptr;
        };
        services.frameObserver = producedFrameObserver;
        frameRenderer = std::make_unique<FramebufferFrameRenderer>(services);
    }
    workloadProcessing =
        std::make_unique<WorkloadProcessing>(sharedFrameState.get(), frameRenderer.get(), workloadGraphicsWorker.get());
    workloadProcessing->interpolation.create(device.get());
    workloadProcessing->interpolation.buffers = slotBuffers;
    GpuWorker* idleWorker = workloadGraphicsWorker.get();
    const BuiltinPipelines* pipelines = builtinPipelines.get();
    // The idle dispatch keeps a graphics card's clocks up between workloads. A device that is
    // the CPU itself (a software driver) has none: there it would only take CPU time from the
    // frames, so the idle thread gets no work.
    std::function<void()> idleWork = [idleWorker, pipelines] {
        if (!pipelines->idlePipeline || !pipelines->idleLayout) {
            return;
        }
        idleWorker->commandList->begin();
        idleWorker->commandList->setPipeline(pipelines->idlePipeline.get());
        idleWorker->commandList->setComputePipelineLayout(pipelines->idleLayout.get());
        idleWorker->commandList->dispatch(1, 1, 1);
        idleWorker->commandList->end();
        idleWorker->execute();
        idleWorker->wait();
    };
    if (device->getDescription().type == glisk::RenderDeviceType::CPU) {
        idleWork = nullptr;
    }
    workloadRing->start(workloadProcessing.get(), presentRing.get(), std::move(idleWork));

    SwapChainPresenter::Objects objects;
    objects.window = appWindow.get();
    objects.device = device.get();
    objects.swapChain = swapChain.get();
    objects.worker = presentGraphicsWorker.get();
    objects.shared = sharedFrameState.get();
    objects.pipelines = builtinPipelines.get();
    presenter = std::make_unique<SwapChainPresenter>(objects);
    presenter->drawHook = &getRenderHookDraw;
    presenter->prepareHook = &getRenderHookPrepare;
    presenter->drawChangesHook = &getRenderHookDrawChanges;
    presenter->frameCapture = frameCapture;
    presenter->presentObserver = presentObserver;
    presentRing->start(presenter.get(), workloadRing.get());

    frameServices = std::make_unique<ApplicationFrameServices>(framebufferGraphicsWorker.get(), uploadWorkers[0].get(),
                                                               uploadWorkers[1].get(), textureCache.get(), rasterShaderPool.get(),
                                                               &ramFrameRenderer);
    // The workload thread reads the list of slot buffers: make all four now, so it never grows.
    for (std::uint32_t i = 0; i < WorkloadRing::SlotCount; i++) {
        frameServices->drawBuffers(workloadRing->slot(i));
    }
    state->setWorkloadQueue(workloadRing.get());
    state->setPresentQueue(presentRing.get());
    state->setFrameServices(frameServices.get());
    state->setFramePresets(framePresets);
    RAMFrameRenderer::Services ramServices;
    ramServices.worker = framebufferGraphicsWorker.get();
    ramServices.builtinPipelines = builtinPipelines.get();
    ramServices.rasterShaderPool = rasterShaderPool.get();
    ramServices.textureCache = textureCache.get();
    ramServices.frameServices = frameServices.get();
    ramServices.presentTexturePool = &presenter->operationsTexturePool;
    ramServices.presentOperationsMutex = &presentRing->operationsMutex;
    ramFrameRenderer = std::make_unique<RAMFrameRenderer>(*state, ramServices);
    for (std::uint32_t i = 0; i < WorkloadRing::SlotCount; i++) {
        ramFrameRenderer->uploadPoolFor(workloadRing->slot(i));
    }
    state->config.userConfig = userConfig;
    state->config.emulatorConfig = emulatorConfig;
    state->config.enhancementConfig = enhancementConfig;
    state->config.highPrecisionColor = usesHDR;
    state->workload().begin(state->frames.workloadCounter);
    return SetupResult::Success;
}

void Application::processDisplayLists(std::uint8_t* rdram, std::uint32_t dlAddress, std::uint32_t dlEndAddress, bool isHLE) {
    if (!state || !interpreter) {
        return;
    }
    releaseUbershaders();
    if (state->answerPausedTask(isHLE)) {
        return; // the game keeps running on the last frame
    }
    if (isHLE) {
        displayListTimer.logAndRestart();
        interpreter->processDisplayListsAt(*state, dlAddress);
        state->spInterrupt();
    } else {
        const std::uint32_t size = core.RDRAMSize;
        const std::uint32_t end = dlEndAddress == 0 ? size : std::min(dlEndAddress, size);
        if (dlAddress < end && rdram != nullptr) {
            interpreter->processRDPLists(*state, dlAddress, rdram + dlAddress, rdram + end);
        }
    }
}

void Application::updateScreen() {
    if (!state || !appWindow) {
        return;
    }
    if (presenter && presenter->presentCount.load() > 0) {
        releaseUbershaders();
    }
    settleBuiltinPipelines();
    appWindow->setupSDLEventFilter();
    screenUpdateTimer.logAndRestart();
    auto read = [](const std::uint32_t* r, std::uint32_t mask) { return r != nullptr ? (*r & mask) : 0u; };
    VI vi;
    vi.status = read(core.VI_STATUS_REG, 0xFFFFFFFF);
    vi.origin = read(core.VI_ORIGIN_REG, 0xFFFFFF);
    vi.width = read(core.VI_WIDTH_REG, 0xFFF);
    vi.intr = read(core.VI_INTR_REG, 0x3FF);
    vi.vCurrentLine = read(core.VI_V_CURRENT_LINE_REG, 0x3FF);
    vi.timing = read(core.VI_TIMING_REG, 0xFFFFFFFF);
    vi.vSync = read(core.VI_V_SYNC_REG, 0x3FF);
    vi.hSync = read(core.VI_H_SYNC_REG, 0xFFFFFFFF);
    vi.leap = read(core.VI_LEAP_REG, 0xFFFFFFFF);
    vi.hStart = read(core.VI_H_START_REG, 0xFFFFFFFF);
    vi.vStart = read(core.VI_V_START_REG, 0xFFFFFFFF);
    vi.vBurst = read(core.VI_V_BURST_REG, 0xFFFFFFFF);
    vi.xScale = read(core.VI_X_SCALE_REG, 0xFFFFFFFF);
    vi.yScale = read(core.VI_Y_SCALE_REG, 0xFFFFFFFF);
    state->updateScreen(vi, false);
}

void Application::settleBuiltinPipelines() {
    if (builtinPipelinesSettled || !builtinPipelines || !builtinPipelines->created()) {
        return;
    }
    builtinPipelinesSettled = true;
    if (!builtinPipelines->waitUntilCreated()) {
        // The passes that use a pipeline that could not be made bind none; the rest go on.
        log::printf(log::Category::Renderer, log::Level::Error, "Unable to create the shader library: %s\n",
                    builtinPipelines->failure().c_str());
    }
}

void Application::releaseUbershaders() {
    if (!ubershadersReleased) {
        Vosk::releaseUbershaders(rasterShaderPool.get());
        if (builtinPipelines) {
            builtinPipelines->release();
        }
        ubershadersReleased = true;
    }
}

void Application::updateUserConfig(bool discard) {
    if (!sharedFrameState) {
        return;
    }
    std::lock_guard<std::mutex> lock(sharedFrameState->configMutex);
    sharedFrameState->userConfig = userConfig;
    sharedFrameState->userConfigChanged = true;
    sharedFrameState->discardFramebuffers = discard;
    sharedFrameState->userConfigApplied = false;
}

void Application::updateEnhancementConfig() {
    if (!sharedFrameState) {
        return;
    }
    std::lock_guard<std::mutex> lock(sharedFrameState->configMutex);
    sharedFrameState->enhancementConfig = enhancementConfig;
}

glisk::RenderMultisampling Application::multisamplingFor(std::uint32_t sampleCount) const {
    if (multisamplingWithoutSampleLocations && !device->getCapabilities().sampleLocations) {
        glisk::RenderMultisampling kept;
        kept.sampleCount = std::max(1u, sampleCount);
        return kept;
    }
    return multisamplingPattern(std::max(1u, sampleCount), device->getCapabilities().sampleLocations);
}

void Application::updateMultisampling() {
    // Without programmable sample locations the renderer runs without multisampling: nothing
    // changes (the Graphics tab says so).
    if (!device || !state || !workloadRing || !presentRing || !builtinPipelines || !sharedFrameState ||
        (!device->getCapabilities().sampleLocations && !multisamplingWithoutSampleLocations)) {
        return;
    }
    std::uint32_t samples = userConfig.msaaSampleCount();
    const std::uint32_t colorCounts = device->getSampleCountsSupported(BuiltinPipelines::colorTargetFormat(usesHDR));
    const std::uint32_t depthCounts = device->getSampleCountsSupported(BuiltinPipelines::depthTargetFormat());
    if (samples > 1 && ((colorCounts & samples) == 0 || (depthCounts & samples) == 0)) {
        userConfig.antialiasing = UserConfiguration::Antialiasing::None;
        samples = 1;
    }
    // Both threads finish what was handed to them and stay between slots: the Gfx Thread, which
    // hands them work, is here.
    workloadRing->waitForWorkloadId(state->screen.submittedWorkloadId);
    workloadRing->waitUntilDrained();
    presentRing->waitUntilDrained();
    workloadRing->waitForIdle();
    presentRing->waitForIdle();
    multisampling = multisamplingFor(samples);
    if (!builtinPipelines->createMultisamplingPipelines(graphicsInterface.get(), device.get(), multisampling)) {
        log::printf(log::Category::Renderer, log::Level::Error, "Vosk: the multisampling pipelines could not be made: %s\n",
                    builtinPipelines->failure().c_str());
    }
    // The raster shaders and ubershaders are made again for the new sample count.
    resetRasterShaderPool(rasterShaderPool.get(), device.get(), graphicsInterface->getCapabilities().shaderFormat,
                          builtinPipelines.get(), multisampling);
    SharedFrameState& shared = *sharedFrameState;
    {
        std::lock_guard<std::mutex> progress(shared.progressMutex);
        for (FrameProgress& record : shared.progress) {
            record.finished = true;
        }
    }
    shared.progressCondition.notify_all();
    {
        std::lock_guard<std::mutex> list(shared.framebufferListMutex);
        std::lock_guard<std::mutex> targets(shared.renderTargetMutex);
        shared.renderTargetManager.destroyAll();
        shared.renderTargetManager.setMultisampling(multisampling);
        shared.multisampling = multisampling;
        shared.frameTargets.clear();
        if (frameRenderer) {
            frameRenderer->resetRenderTargets();
        }
    }
}

void Application::setFullScreen(bool fullScreen) {
    if (appWindow) {
        appWindow->setFullScreen(fullScreen);
    }
}

bool Application::usesWindowMessageFilter() { return userConfig.developerMode; }

bool Application::sdlEventFilter(SDL_Event* event) {
    if (tearingDown.load()) {
        return false;
    }
    // The inspector sees every event first; what it consumes goes no further. Nothing waits on
    // the inspector mutex while a file dialog holds it.
    if (userConfig.developerMode && presentRing && !FileDialog::isOpen.load()) {
        std::lock_guard<std::recursive_mutex> lock(presentRing->inspectorMutex);
        if (presentRing->inspector && presentRing->inspector->handleSdlEvent(*event)) {
            return true;
        }
    }
    if (event->type == SDL_KEYDOWN && event->key.keysym.scancode >= SDL_SCANCODE_F1 &&
        event->key.keysym.scancode <= SDL_SCANCODE_F4) {
        runDeveloperShortcut(static_cast<std::uint32_t>(event->key.keysym.scancode - SDL_SCANCODE_F1));
        return true;
    }
    return false;
}

void Application::runDeveloperShortcut(std::uint32_t index) {
    switch (index) {
    case 0:
        if (!userConfig.developerMode) {
            log::output(log::Category::Renderer, log::Level::Info,
                        "Inspector is not available: developer mode is not enabled in the configuration.\n");
            break;
        }
        toggleInspector();
        break;
    case 1:
        if (workloadRing) {
            workloadRing->f2Switch.fetch_xor(1);
        }
        break;
    case 2:
        if (presentRing) {
            bool expected = presentRing->skipFramebufferLookupFlag.load();
            while (!presentRing->skipFramebufferLookupFlag.compare_exchange_weak(expected, !expected)) {
            }
        }
        break;
    case 3: {
        // Replacements are shown while the switch is clear; the frames take the cache's flag.
        const bool replacementsOff = (textureCacheDebugSwitch.fetch_xor(1) ^ 1) != 0;
        if (textureCache) {
            textureCache->setReplacementsEnabled(!replacementsOff);
        }
        break;
    }
    default: break;
    }
}

void Application::toggleInspector() {
    if (!presentRing || !device || !swapChain || !presentGraphicsWorker) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(presentRing->inspectorMutex);
    if (presentRing->inspector) {
        presentRing->inspector.reset();
        return;
    }
    SDL_Window* window = appWindow ? appWindow->sdlWindow : nullptr;
    presentRing->inspector.reset(new Inspector(device.get(), swapChain.get(), std::int32_t(chosenGraphicsAPI), window,
                                               presentGraphicsWorker->commandQueue.get()));
    if (!userPaths.imguiPath.empty()) {
        presentRing->inspector->setIniFilename(userPaths.imguiPath);
    }
    inspectorCreated.store(true);
}

void Application::releaseDeviceObjects() {
    tearingDown.store(true);
    if (appWindow) {
        appWindow->removeSDLEventFilter();
    }
    if (state) {
        state->setWorkloadQueue(nullptr);
        state->setPresentQueue(nullptr);
        state->setFrameServices(nullptr);
    }
    // Each ring's thread may wait on the other ring: both are woken before either is joined.
    if (workloadRing) {
        workloadRing->requestStop();
    }
    if (presentRing) {
        presentRing->requestStop();
    }
    if (workloadRing) {
        workloadRing->stop();
    }
    if (presentRing) {
        presentRing->stop();
    }
    // Disconnects itself from the State once the framebuffer worker's last batch is done; the
    // workload thread, which drew its RAM uploads, has stopped.
    ramFrameRenderer.reset();
    workloadRing.reset();
    presentRing.reset();
    presenter.reset();
    workloadProcessing.reset();
    if (firstUiFrame.joinable()) {
        firstUiFrame.join();
    }
    // Whatever the init hook made on the device goes before the device, also when a later set-up
    // step failed.
    if (initHookCalled) {
        initHookCalled = false;
        if (auto deinit = getRenderHookDeinit()) {
            deinit();
        }
    }
    frameServices.reset();
    for (auto& u : uploadWorkers) {
        u.reset();
    }
    if (sharedFrameState) {
        sharedFrameState->frameTargets.clear();
        sharedFrameState->renderTargetManager.destroyAll();
    }
    sharedFrameState.reset();
    frameRenderer.reset();
    rasterShaderPool.reset();
    textureCache.reset();
    framebufferGraphicsWorker.reset();
    textureDirectWorker.reset();
    textureCopyWorker.reset();
    swapChain.reset();
    workloadGraphicsWorker.reset();
    presentGraphicsWorker.reset();
    builtinPipelines.reset();
    device.reset();
    graphicsInterface.reset();
}

void Application::end() {
    // What an open dialog's answer would act on goes with this Application.
    FileDialog::abandon();
    releaseDeviceObjects();
    // The State goes with the device objects: its frame services are gone.
    state.reset();
    ended = true;
}

} // namespace Vosk
