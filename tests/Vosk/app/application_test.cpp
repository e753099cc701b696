// The Application on lavapipe in an SDL window under Xvfb: set-up and teardown (every thread
// it started is joined), the UI's init hook beside set-up, a swap chain that cannot be made, the chained SDL event filter, the
// window's refresh-rate rounding, a game frame right after set-up while the built-in pipelines
// are still being made, and multisampling as the device allows it: without sample
// locations it stays off, on a device that reports them a new sample count rebuilds the pipelines,
// the raster shaders and the render targets.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <dirent.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vosk/app/application.h"
#include "vosk/core/state.h"
#include "vosk/frame/raster_access.h"
#include "vosk/shaders/builtin_pipelines.h"

namespace {

std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    closedir(dir);
    return names;
}

std::size_t countPrefix(const std::vector<std::string>& names, const std::string& prefix) {
    std::size_t n = 0;
    for (const std::string& name : names) {
        n += name.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

struct Console {
    std::vector<std::uint8_t> rdram = std::vector<std::uint8_t>(8u << 20);
    std::uint32_t mi = 0;
    std::uint32_t vi[14] = {};
};

// Lavapipe behind a device of the test's: every call goes to the real device. With
// `sampleLocations` it reports programmable sample locations (the software driver has none), and
// the sample locations that descriptions carry are dropped on the way, so that the driver sees
// only what it supports. `beforePipeline` runs before each pipeline is made.
class ForwardingDevice final : public glisk::RenderDevice {
public:
    ForwardingDevice(std::unique_ptr<glisk::RenderDevice> real, bool sampleLocations) : real(std::move(real)) {
        capabilities = this->real->getCapabilities();
        capabilities.sampleLocations = capabilities.sampleLocations || sampleLocations;
    }
    std::function<void()> beforePipeline;
    std::unique_ptr<glisk::RenderDescriptorSet> createDescriptorSet(const glisk::RenderDescriptorSetDesc& d) override {
        return real->createDescriptorSet(d);
    }
    std::unique_ptr<glisk::RenderShader> createShader(const void* data, uint64_t size, const char* entry,
                                                      glisk::RenderShaderFormat format) override {
        return real->createShader(data, size, entry, format);
    }
    std::unique_ptr<glisk::RenderSampler> createSampler(const glisk::RenderSamplerDesc& d) override {
        return real->createSampler(d);
    }
    std::unique_ptr<glisk::RenderPipeline> createComputePipeline(const glisk::RenderComputePipelineDesc& d) override {
        if (beforePipeline) {
            beforePipeline();
        }
        return real->createComputePipeline(d);
    }
    std::unique_ptr<glisk::RenderPipeline> createGraphicsPipeline(const glisk::RenderGraphicsPipelineDesc& d) override {
        if (beforePipeline) {
            beforePipeline();
        }
        glisk::RenderGraphicsPipelineDesc desc = d;
        desc.multisampling.sampleLocationsEnabled = false;
        std::unique_ptr<glisk::RenderPipeline> pipeline = real->createGraphicsPipeline(desc);
        {
            std::lock_guard<std::mutex> lock(countsMutex);
            pipelineSampleCounts.push_back(desc.multisampling.sampleCount);
            latestSampleCount[pipeline.get()] = desc.multisampling.sampleCount;
        }
        return pipeline;
    }
    std::unique_ptr<glisk::RenderPipeline> createRaytracingPipeline(const glisk::RenderRaytracingPipelineDesc& d,
                                                                    const glisk::RenderPipeline* previous) override {
        return real->createRaytracingPipeline(d, previous);
    }
    std::unique_ptr<glisk::RenderCommandQueue> createCommandQueue(glisk::RenderCommandListType type) override {
        return real->createCommandQueue(type);
    }
    std::unique_ptr<glisk::RenderBuffer> createBuffer(const glisk::RenderBufferDesc& d) override { return real->createBuffer(d); }
    std::unique_ptr<glisk::RenderTexture> createTexture(const glisk::RenderTextureDesc& d) override {
        glisk::RenderTextureDesc desc = d;
        desc.multisampling.sampleLocationsEnabled = false;
        return real->createTexture(desc);
    }
    std::unique_ptr<glisk::RenderAccelerationStructure>
    createAccelerationStructure(const glisk::RenderAccelerationStructureDesc& d) override {
        return real->createAccelerationStructure(d);
    }
    std::unique_ptr<glisk::RenderPool> createPool(const glisk::RenderPoolDesc& d) override { return real->createPool(d); }
    std::unique_ptr<glisk::RenderPipelineLayout> createPipelineLayout(const glisk::RenderPipelineLayoutDesc& d) override {
        return real->createPipelineLayout(d);
    }
    std::unique_ptr<glisk::RenderCommandFence> createCommandFence() override { return real->createCommandFence(); }
    std::unique_ptr<glisk::RenderCommandSemaphore> createCommandSemaphore() override { return real->createCommandSemaphore(); }
    std::unique_ptr<glisk::RenderFramebuffer> createFramebuffer(const glisk::RenderFramebufferDesc& d) override {
        return real->createFramebuffer(d);
    }
    std::unique_ptr<glisk::RenderQueryPool> createQueryPool(uint32_t count) override { return real->createQueryPool(count); }
    void setBottomLevelASBuildInfo(glisk::RenderBottomLevelASBuildInfo& info, const glisk::RenderBottomLevelASMesh* meshes,
                                   uint32_t count, bool fastBuild, bool fastTrace) override {
        real->setBottomLevelASBuildInfo(info, meshes, count, fastBuild, fastTrace);
    }
    void setTopLevelASBuildInfo(glisk::RenderTopLevelASBuildInfo& info, const glisk::RenderTopLevelASInstance* instances,
                                uint32_t count, bool fastBuild, bool fastTrace) override {
        real->setTopLevelASBuildInfo(info, instances, count, fastBuild, fastTrace);
    }
    void setShaderBindingTableInfo(glisk::RenderShaderBindingTableInfo& info, const glisk::RenderShaderBindingGroups& groups,
                                   const glisk::RenderPipeline* pipeline, glisk::RenderDescriptorSet* const* sets) override {
        real->setShaderBindingTableInfo(info, groups, pipeline, sets);
    }
    const glisk::RenderDeviceCapabilities& getCapabilities() const override { return capabilities; }
    const glisk::RenderDeviceDescription& getDescription() const override { return real->getDescription(); }
    uint32_t getSampleCountsSupported(glisk::RenderFormat format) const override {
        return real->getSampleCountsSupported(format);
    }
    glisk::RenderTextureFormatLimits getTextureFormatLimits(glisk::RenderFormat format) const override {
        return real->getTextureFormatLimits(format);
    }
    bool isReservedQueryA() const override { return real->isReservedQueryA(); }
    bool isReservedQueryB() const override { return real->isReservedQueryB(); }

    // The sample count of every graphics pipeline made (the Gfx Thread's and the pool's threads).
    // The sample count of the pipeline made last at this address (a pipeline made again may
    // take the address of the one it replaces); 0 for none.
    std::uint32_t sampleCountOf(const glisk::RenderPipeline* pipeline) {
        std::lock_guard<std::mutex> lock(countsMutex);
        const auto found = latestSampleCount.find(pipeline);
        return found != latestSampleCount.end() ? found->second : 0;
    }
    std::vector<std::uint32_t> sampleCounts() {
        std::lock_guard<std::mutex> lock(countsMutex);
        return pipelineSampleCounts;
    }

private:
    std::unique_ptr<glisk::RenderDevice> real;
    glisk::RenderDeviceCapabilities capabilities;
    std::mutex countsMutex;
    std::vector<std::uint32_t> pipelineSampleCounts;
    std::map<const glisk::RenderPipeline*, std::uint32_t> latestSampleCount;
};

void putWord(Console& c, std::uint32_t address, std::uint32_t value) { std::memcpy(c.rdram.data() + address, &value, 4); }

// A raw RDP stream at 0x300000 that fills the 320 x 240 32-bit image at 0x100000 with `rgb`, and
// the VI registers that show it; returns the stream's end.
std::uint32_t fillFrame(Console& c, std::uint32_t rgb) {
    std::uint32_t a = 0x300000;
    auto cmd = [&](std::uint32_t hi, std::uint32_t lo) {
        putWord(c, a, hi);
        putWord(c, a + 4, lo);
        a += 8;
    };
    cmd(0xFF000000u | (3u << 19) | 319u, 0x100000);
    cmd(0xED000000u, (320u << 14) | (240u << 2));
    cmd(0xEF300000u, 0);
    cmd(0xF7000000u, (rgb << 8) | 0xFF);
    cmd(0xF6000000u | (319u << 14) | (239u << 2), 0);
    cmd(0xE9000000u, 0);
    const std::uint32_t vi[14] = {3,
                                  0x100000 + 320 * 4,
                                  320,
                                  2,
                                  0,
                                  0x03E52239,
                                  0x20D,
                                  0xC15,
                                  0x0C150C15,
                                  (0x6C << 16) | 0x2EC,
                                  (0x25 << 16) | 0x1FF,
                                  0x000E0204,
                                  0x200,
                                  0x400};
    std::memcpy(c.vi, vi, sizeof vi);
    return a;
}

class ApplicationTest : public ::testing::Test {
protected:
    // SDL is set up once for the whole program (as the host does) and never shut down between
    // tests. The X server or nothing: a fallback to another video driver has no Vulkan.
    void SetUp() override {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }

    Vosk::ApplicationCore coreFor(SDL_Window* window) {
        Vosk::ApplicationCore core;
        core.window = window;
        core.RDRAM = console.rdram.data();
        core.RDRAMSize = static_cast<std::uint32_t>(console.rdram.size());
        core.MI_INTR_REG = &console.mi;
        core.bindVIRegisters(console.vi);
        return core;
    }
    static Vosk::ApplicationConfiguration noUserFolder() {
        Vosk::ApplicationConfiguration c;
        c.useUserFolder = false;
        c.useConfigurationFile = false;
        return c;
    }
    Console console;
};

TEST_F(ApplicationTest, EndJoinsEveryThreadTheRendererStarted) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr);
    const std::size_t before = threadNames().size();
    auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    // Threads name themselves once they run.
    std::vector<std::string> running = threadNames();
    auto allNamed = [&] {
        for (const char* name : {"Vosk Workload", "Vosk Idle", "Vosk Present", "Vosk Texture", "Vosk Stream", "Vosk Shader"}) {
            if (countPrefix(running, name) == 0) {
                return false;
            }
        }
        return countPrefix(running, "Vosk Buffer") >= 6;
    };
    for (int i = 0; i < 400 && !allNamed(); i++) {
        SDL_Delay(5);
        running = threadNames();
    }
    for (const std::string& name : running) {
        std::printf("thread: %s\n", name.c_str());
    }
    EXPECT_EQ(countPrefix(running, "Vosk Workload"), 1u);
    EXPECT_EQ(countPrefix(running, "Vosk Idle"), 1u);
    EXPECT_EQ(countPrefix(running, "Vosk Present"), 1u);
    EXPECT_GE(countPrefix(running, "Vosk Buffer"), 6u);
    EXPECT_GE(countPrefix(running, "Vosk Texture"), 1u);
    EXPECT_GE(countPrefix(running, "Vosk Stream"), 1u);
    EXPECT_GE(countPrefix(running, "Vosk Shader"), 1u);
    // The display-list side reaches the GPU: frames to RAM and the CPU framebuffer-write check's
    // deferred copies go through the Application's renderer (end destroys the State with it).
    Vosk::State* state = app->state.get();
    ASSERT_NE(state, nullptr);
    EXPECT_NE(state->writeBacks.ramRenderer, nullptr);
    EXPECT_NE(state->writeBacks.ramCopySource, nullptr);
    app->updateScreen(); // a blank VI
    app->end();
    // A joined thread can stay listed under /proc/self/task for a moment after its join.
    for (int i = 0; i < 200 && countPrefix(threadNames(), "Vosk") != 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(countPrefix(threadNames(), "Vosk"), 0u);
    app.reset();
    EXPECT_LE(threadNames().size(), before + 2); // the driver may keep its own workers
    SDL_DestroyWindow(window);
}

TEST_F(ApplicationTest, ASwapChainThatCannotBeMadeFailsSetupWithAMessage) {
    // Not a Vulkan window: no surface, no swap chain.
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, 0);
    ASSERT_NE(window, nullptr);
    auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
    testing::internal::CaptureStderr();
    const Vosk::SetupResult result = app->setup(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, Vosk::SetupResult::SetupFailed);
    EXPECT_NE(err.find("Unable to create the swap chain."), std::string::npos) << err;
    app.reset(); // destroyed without end, as the host does after a failure
    SDL_DestroyWindow(window);
}

// The UI's init hook, as the program installs it: it starts on a thread of its own beside the rest
// of set-up; set-up returns only once it has ended (whatever the result), passes on what it
// threw, and the deinit hook follows an init that returned (also when a later step failed).
struct HookRecord {
    std::atomic<int> inits{0}, finished{0}, deinits{0};
    std::atomic<bool> throwing{false}, otherThread{false}, sawDevice{false};
    std::thread::id caller;
};
HookRecord hookRecord;

void recordingInit(glisk::RenderInterface* graphics, glisk::RenderDevice* device) {
    hookRecord.inits++;
    hookRecord.otherThread = std::this_thread::get_id() != hookRecord.caller;
    hookRecord.sawDevice = graphics != nullptr && device != nullptr;
    // Slower than the steps beside it, so that a set-up that did not wait for it would return first.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    hookRecord.finished++;
    if (hookRecord.throwing) {
        throw std::runtime_error("no primary font");
    }
}
void recordingDeinit() { hookRecord.deinits++; }

TEST_F(ApplicationTest, TheInitHookRunsBesideSetupWhichWaitsForItOnEveryPath) {
    const struct {
        const char* name;
        Uint32 windowFlags; // without SDL_WINDOW_VULKAN no swap chain can be made
        bool throwing;
        Vosk::SetupResult result;
        bool rethrown;
        int deinits; // once the application is gone
    } cases[] = {
        {"set-up succeeds", SDL_WINDOW_VULKAN, false, Vosk::SetupResult::Success, false, 1},
        {"the swap chain fails after the hook started", 0, false, Vosk::SetupResult::SetupFailed, false, 1},
        {"the hook throws", SDL_WINDOW_VULKAN, true, Vosk::SetupResult::Success, true, 0},
        {"the hook throws and the swap chain fails", 0, true, Vosk::SetupResult::SetupFailed, false, 0},
    };
    Vosk::RenderHooks hooks;
    hooks.init = recordingInit;
    hooks.deinit = recordingDeinit;
    Vosk::setRenderHooks(hooks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hookRecord.inits = hookRecord.finished = hookRecord.deinits = 0;
        hookRecord.throwing = c.throwing;
        hookRecord.otherThread = hookRecord.sawDevice = false;
        hookRecord.caller = std::this_thread::get_id();
        SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, c.windowFlags);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
        bool rethrown = false;
        Vosk::SetupResult result = Vosk::SetupResult::SetupFailed;
        testing::internal::CaptureStderr();
        try {
            result = app->setup(0);
        } catch (const std::runtime_error& e) {
            rethrown = std::string(e.what()) == "no primary font";
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(hookRecord.inits.load(), 1);
        EXPECT_EQ(hookRecord.finished.load(), 1); // ended before set-up returned
        EXPECT_TRUE(hookRecord.otherThread.load());
        EXPECT_TRUE(hookRecord.sawDevice.load());
        EXPECT_EQ(rethrown, c.rethrown);
        if (!rethrown) {
            EXPECT_EQ(result, c.result) << app->setupFailure();
        }
        // A joined thread can stay listed under /proc/self/task for a moment after its join.
        for (int i = 0; i < 200 && countPrefix(threadNames(), "UI Start") != 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(countPrefix(threadNames(), "UI Start"), 0u);
        if (result == Vosk::SetupResult::Success && !rethrown) {
            app->end();
        }
        app.reset();
        EXPECT_EQ(hookRecord.deinits.load(), c.deinits);
        SDL_DestroyWindow(window);
    }
    Vosk::setRenderHooks({});
}

// The UI's prepare hook, as the UI's own: one frame at a time under its lock. The first call is
// slow, so that a set-up that waited for it would return after it.
struct PrepareRecord {
    std::mutex uiLock;
    std::atomic<int> calls{0}, running{0};
    std::atomic<bool> firstOnItsThread{false}, firstEnded{false}, endedBeforeDeinit{false};
    std::atomic<std::uint32_t> firstWidth{0}, firstHeight{0};
};
PrepareRecord prepareRecord;

std::uint64_t recordingPrepare(std::uint32_t width, std::uint32_t height) {
    std::lock_guard<std::mutex> lock(prepareRecord.uiLock);
    prepareRecord.running++;
    if (prepareRecord.calls++ == 0) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        prepareRecord.firstOnItsThread = std::string(name) == "UI First Frame";
        prepareRecord.firstWidth = width;
        prepareRecord.firstHeight = height;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        prepareRecord.firstEnded = true;
    }
    prepareRecord.running--;
    return 1;
}
void prepareRecordingInit(glisk::RenderInterface*, glisk::RenderDevice*) {}
void prepareRecordingDraw(glisk::RenderCommandList*, glisk::RenderFramebuffer*) {}
void prepareRecordingDeinit() { prepareRecord.endedBeforeDeinit = prepareRecord.firstEnded && prepareRecord.running == 0; }

// Set-up prepares the UI's first frame for the swap chain's size on a thread of its own and
// returns without waiting for it; the frames presented meanwhile wait for it in the UI, and it
// has ended before the UI's deinit hook runs, also when the renderer ends at once.
TEST_F(ApplicationTest, TheUisFirstFrameIsPreparedBesideTheRingsAndEndsBeforeTheDeinitHook) {
    Vosk::RenderHooks hooks;
    hooks.init = prepareRecordingInit;
    hooks.prepare = recordingPrepare;
    hooks.draw = prepareRecordingDraw;
    hooks.deinit = prepareRecordingDeinit;
    Vosk::setRenderHooks(hooks);
    for (bool presentFirst : {true, false}) {
        SCOPED_TRACE(presentFirst ? "frames presented" : "ended at once");
        prepareRecord.calls = 0;
        prepareRecord.firstEnded = prepareRecord.endedBeforeDeinit = prepareRecord.firstOnItsThread = false;
        SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
        ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
        EXPECT_FALSE(prepareRecord.firstEnded.load()) << "set-up did not wait for the first frame";
        for (int i = 0; i < 400 && prepareRecord.calls == 0; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(prepareRecord.firstOnItsThread.load());
        EXPECT_EQ(prepareRecord.firstWidth.load(), app->swapChain->getWidth());
        EXPECT_EQ(prepareRecord.firstHeight.load(), app->swapChain->getHeight());
        if (presentFirst) {
            // A VI showing guest memory nothing drew into (the launcher's): still frames, each
            // asking the UI for its frame.
            fillFrame(console, 0);
            for (int i = 0; i < 3; i++) {
                app->updateScreen();
                app->presentRing->waitUntilDrained();
            }
            EXPECT_TRUE(prepareRecord.firstEnded.load()) << "the frames waited for it";
            EXPECT_GE(prepareRecord.calls.load(), 2) << "the present thread asked too";
        }
        app->end();
        EXPECT_TRUE(prepareRecord.endedBeforeDeinit.load());
        EXPECT_EQ(countPrefix(threadNames(), "UI First Frame"), 0u);
        app.reset();
        SDL_DestroyWindow(window);
    }
    Vosk::setRenderHooks({});
}

int previousFilterCalls = 0;
int previousFilter(void*, SDL_Event* event) {
    previousFilterCalls++;
    return event->type == SDL_KEYDOWN ? 0 : 1; // drops keys
}

void pushKey(SDL_Scancode code) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.scancode = code;
    SDL_PushEvent(&key);
}

TEST_F(ApplicationTest, EventFilterChainsToThePreviousOneAndIsRemovedFirst) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    int data = 0;
    SDL_SetEventFilter(&previousFilter, &data);
    previousFilterCalls = 0;
    auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
    app->userConfig.developerMode = true;
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    app->updateScreen(); // installs the filter
    ASSERT_TRUE(app->appWindow->filterInstalled());
    pushKey(SDL_SCANCODE_F3); // consumed: the previous filter is not asked
    EXPECT_EQ(previousFilterCalls, 0);
    EXPECT_TRUE(app->presentRing->skipFramebufferLookupFlag.load());
    pushKey(SDL_SCANCODE_F2);
    EXPECT_EQ(app->workloadRing->f2Switch.load(), 1);
    pushKey(SDL_SCANCODE_A); // not ours: the previous filter decides (and drops it)
    EXPECT_EQ(previousFilterCalls, 1);
    app->end();
    SDL_EventFilter filter = nullptr;
    void* filterData = nullptr;
    ASSERT_TRUE(SDL_GetEventFilter(&filter, &filterData));
    EXPECT_EQ(filter, &previousFilter);
    EXPECT_EQ(filterData, &data);
    pushKey(SDL_SCANCODE_F3); // after end, it reaches only the previous filter
    EXPECT_EQ(previousFilterCalls, 2);
    app.reset();
    SDL_SetEventFilter(nullptr, nullptr);
    SDL_DestroyWindow(window);
}

TEST_F(ApplicationTest, WithoutDeveloperModeNoFilterIsInstalled) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    app->updateScreen();
    EXPECT_FALSE(app->appWindow->filterInstalled());
    testing::internal::CaptureStdout();
    app->runDeveloperShortcut(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Inspector is not available: developer mode is not enabled in the configuration.\n");
    app->end();
    app.reset();
    SDL_DestroyWindow(window);
}

// Game frames through the Application, each presented frame captured.
class GameFrameTest : public ApplicationTest {
protected:
    // One game frame: the fill, then the screen update that shows it; returns once both threads
    // are done with it.
    void frame(Vosk::Application& app, std::uint32_t rgb) {
        const std::uint32_t end = fillFrame(console, rgb);
        app.processDisplayLists(console.rdram.data(), 0x300000, end, false);
        app.updateScreen();
        app.workloadRing->waitUntilDrained();
        app.presentRing->waitUntilDrained();
    }
    Vosk::RenderTarget* shownTarget(Vosk::Application& app) {
        std::lock_guard<std::mutex> lock(app.sharedFrameState->renderTargetMutex);
        return app.sharedFrameState->renderTargetManager.get({0x100000, 320, 3, Vosk::RenderTargetUsageColor}, true);
    }
    const glisk::RenderPipeline* ubershader(Vosk::Application& app) {
        return Vosk::ubershaderPipeline(app.rasterShaderPool.get(), 0);
    }
    std::unique_ptr<Vosk::Application> make(SDL_Window* window, bool reportSampleLocations,
                                            std::function<void()> beforePipeline = nullptr) {
        auto app = std::make_unique<Vosk::Application>(coreFor(window), noUserFolder());
        if (reportSampleLocations || beforePipeline) {
            Vosk::GraphicsFactories factories = Vosk::GraphicsFactories::platform();
            factories.createDevice = [this, reportSampleLocations,
                                      beforePipeline](glisk::RenderInterface& i) -> std::unique_ptr<glisk::RenderDevice> {
                auto device = std::make_unique<ForwardingDevice>(i.createDevice(std::string()), reportSampleLocations);
                device->beforePipeline = beforePipeline;
                fakeDevice = device.get();
                return device;
            };
            app->graphicsFactories = factories;
        }
        app->frameCapture = [this](const Vosk::PresentedFrame& f) {
            std::lock_guard<std::mutex> lock(capturedMutex);
            captured = f;
        };
        return app;
    }
    std::array<std::uint8_t, 3> capturedMiddle() {
        std::lock_guard<std::mutex> lock(capturedMutex);
        const std::size_t i = (std::size_t(captured.height / 2) * captured.width + captured.width / 2) * 4;
        return captured.rgba.size() > i + 2
                   ? std::array<std::uint8_t, 3>{captured.rgba[i], captured.rgba[i + 1], captured.rgba[i + 2]}
                   : std::array<std::uint8_t, 3>{};
    }

    ForwardingDevice* fakeDevice = nullptr;
    std::mutex capturedMutex;
    Vosk::PresentedFrame captured;
};

// The built-in pipelines are made past the end of set-up, by threads that start with the first
// present or display list. Here those threads are held at their first pipeline: the game frame
// right after set-up (a raw fill of guest memory, shown by the VI) makes the pipelines it draws
// with on the frame's own threads and is shown as it should be, while the held ones are still
// not made.
TEST_F(GameFrameTest, AFrameRightAfterSetUpMakesThePipelinesItNeedsAndDrawsRight) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    int held = 0;
    auto gate = [&] {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        if (std::string(name) != "Vosk Pipelines") {
            return;
        }
        std::unique_lock<std::mutex> lock(gateMutex);
        held++;
        gateChanged.notify_all();
        gateChanged.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
    };
    auto openGate = [&] {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
        gateChanged.notify_all();
    };
    auto app = make(window, false, gate);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    // Until the first present or display list no pipeline thread runs.
    EXPECT_EQ(countPrefix(threadNames(), "Vosk Pipelines"), 0u);
    EXPECT_FALSE(app->builtinPipelines->created());
    frame(*app, 0x3366CC);
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        EXPECT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return held > 0; }))
            << "the display list let the threads start";
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15)) << "nothing waited for a held thread";
    EXPECT_EQ(capturedMiddle(), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
    const Vosk::BuiltinPipelines& made = *app->builtinPipelines;
    EXPECT_TRUE(made.videoInterfaceNearestPipeline.ready() || made.videoInterfaceLinearPipeline.ready() ||
                made.videoInterfacePixelScalingPipeline.ready())
        << "the VI pass's pipeline was made for the frame";
    EXPECT_FALSE(app->builtinPipelines->created()) << "the frame waited for the held pipelines";
    openGate();
    EXPECT_TRUE(app->builtinPipelines->waitUntilCreated());
    frame(*app, 0xCC9933);
    EXPECT_EQ(capturedMiddle(), (std::array<std::uint8_t, 3>{0xCC, 0x99, 0x33}));
    app->end();
    app.reset();
    SDL_DestroyWindow(window);
}

class MultisamplingTest : public GameFrameTest {};

TEST_F(MultisamplingTest, WithoutSampleLocationsTheRendererRunsWithOneSampleAndApplyChangesNothing) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto app = make(window, false);
    app->userConfig.antialiasing = Vosk::UserConfiguration::Antialiasing::MSAA4X;
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    EXPECT_EQ(app->multisampling.sampleCount, 1u);
    EXPECT_EQ(app->sharedFrameState->multisampling.sampleCount, 1u);
    frame(*app, 0x3366CC);
    EXPECT_EQ(shownTarget(*app)->multisampling.sampleCount, 1u);
    const glisk::RenderPipeline* before = ubershader(*app);
    app->userConfig.antialiasing = Vosk::UserConfiguration::Antialiasing::MSAA2X;
    app->updateUserConfig(true);
    app->updateMultisampling();
    EXPECT_EQ(ubershader(*app), before) << "the raster shaders were not made again";
    EXPECT_EQ(app->multisampling.sampleCount, 1u);
    app->end();
    app.reset();
    SDL_DestroyWindow(window);
}

TEST_F(MultisamplingTest, OnADeviceWithSampleLocationsApplyRebuildsPipelinesShadersAndTargets) {
    SDL_Window* window = SDL_CreateWindow("test", 0, 0, 320, 240, SDL_WINDOW_VULKAN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    auto app = make(window, true);
    ASSERT_EQ(app->setup(0), Vosk::SetupResult::Success) << app->setupFailure();
    ASSERT_NE(fakeDevice, nullptr);
    EXPECT_EQ(app->multisampling.sampleCount, 1u);
    frame(*app, 0x3366CC);
    EXPECT_EQ(shownTarget(*app)->multisampling.sampleCount, 1u);
    EXPECT_EQ(capturedMiddle(), (std::array<std::uint8_t, 3>{0x33, 0x66, 0xCC}));
    EXPECT_EQ(fakeDevice->sampleCountOf(ubershader(*app)), 1u);
    EXPECT_EQ(app->builtinPipelines->copyDepthToColorMultisampledPipeline, nullptr);

    // The Graphics tab's Apply: the new setting, then the multisampling change.
    app->userConfig.antialiasing = Vosk::UserConfiguration::Antialiasing::MSAA4X;
    app->updateUserConfig(true);
    const std::size_t pipelinesBefore = fakeDevice->sampleCounts().size();
    app->updateMultisampling();
    EXPECT_EQ(app->multisampling.sampleCount, 4u);
    EXPECT_TRUE(app->multisampling.sampleLocationsEnabled);
    EXPECT_EQ(app->sharedFrameState->multisampling.sampleCount, 4u);
    EXPECT_NE(app->builtinPipelines->copyDepthToColorMultisampledPipeline, nullptr);
    EXPECT_NE(app->builtinPipelines->textureResolvePipeline, nullptr);
    EXPECT_NE(ubershader(*app), nullptr);
    // Made again for 4 samples (the new pipeline may reuse the old one's address).
    EXPECT_EQ(fakeDevice->sampleCountOf(ubershader(*app)), 4u) << "the raster shaders were made again";
    const std::vector<std::uint32_t> all = fakeDevice->sampleCounts();
    const std::vector<std::uint32_t> counts(all.begin() + std::ptrdiff_t(pipelinesBefore), all.end());
    EXPECT_NE(std::find(counts.begin(), counts.end(), 4u), counts.end()) << "pipelines for 4 samples were made";

    // The next frame draws into targets of the new sample count, resolved for the screen.
    frame(*app, 0xCC9933);
    Vosk::RenderTarget* target = shownTarget(*app);
    EXPECT_EQ(target->multisampling.sampleCount, 4u);
    EXPECT_NE(target->resolvedTexture, nullptr);
    EXPECT_EQ(capturedMiddle(), (std::array<std::uint8_t, 3>{0xCC, 0x99, 0x33}));
    app->end();
    app.reset();
    SDL_DestroyWindow(window);
}

TEST(ApplicationWindow, RefreshRateRoundingAndMoves) {
    struct Case {
        std::uint32_t hz;
        bool interlaced;
        std::uint32_t expected;
    } cases[] = {{29, true, 58}, {59, false, 60}, {119, false, 120}, {144, false, 144}, {143, false, 143}};
    for (const Case& c : cases) {
        EXPECT_EQ(Vosk::ApplicationWindow::roundRefreshRate(c.hz, c.interlaced), c.expected) << c.hz;
    }
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("test", 10, 10, 320, 240, 0);
    Vosk::ApplicationWindow w;
    w.hookWindow(window, nullptr, 0);
    EXPECT_TRUE(w.detectWindowMoved());
    EXPECT_FALSE(w.detectWindowMoved());
    w.detectRefreshRate(); // Xvfb's mode has no rate: the rate stays unknown
    EXPECT_EQ(w.getRefreshRate() % 10 == 9, false);
    SDL_DestroyWindow(window);
}

} // namespace
