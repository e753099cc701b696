// A swap chain on an SDL window (under Xvfb): presents across a resize, a screenshot of the
// result, vsync changes and failed rebuilds.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <SDL_vulkan.h>

#include "glisk/vulkan/render_vulkan.h"
#include "glisk/vulkan/render_vulkan_fault.h"
#include "triangle_pipeline.h"
#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Runs a swap chain through building, acquiring, presenting and rebuilding against a live window.
// SDL video is started once for the suite, and its outcome is kept in static members that make
// each test skip when there is no usable display. Every test that runs gets its own window and a
// swap chain that has no textures until resize() succeeds. Framebuffers are built on the swap
// chain's textures, so they are dropped before a rebuild and before the swap chain is destroyed.
class VulkanSwapChainTest : public glisk_test::VulkanTest {
protected:
    static void SetUpTestSuite() {
        // The final 0 keeps a value already set in the environment.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        videoReady = SDL_Init(SDL_INIT_VIDEO) == 0;
        if (!videoReady) {
            videoError = SDL_GetError();
            return;
        }
        // Without a display SDL falls back to a driver that has no Vulkan surfaces.
        if (SDL_Vulkan_LoadLibrary(nullptr) != 0) {
            // The driver name and error text are copied before SDL_Quit, after which they can no
            // longer be relied on. Clearing videoReady then keeps TearDownTestSuite from shutting
            // SDL down a second time.
            videoError = std::string(SDL_GetCurrentVideoDriver()) + " video driver without Vulkan: " + SDL_GetError();
            SDL_Quit();
            videoReady = false;
        }
    }

    static void TearDownTestSuite() {
        if (videoReady) {
            SDL_Vulkan_UnloadLibrary();
            SDL_Quit();
        }
    }

    void SetUp() override {
        if (!videoReady) GTEST_SKIP() << "no display: " << videoError;
        VulkanTest::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the code below would run with no usable device.
        if (HasFatalFailure()) return;
        window = SDL_CreateWindow("glisk swap chain", 0, 0, 64, 48, SDL_WINDOW_VULKAN | SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        RenderSwapChainDesc desc;
        desc.window = window;
        desc.format = device()->getCapabilities().preferredSwapChainFormat;
        desc.textureCount = 2;
        desc.maxFrameLatency = 1;
        swapChain = queue()->createSwapChain(desc);
    }

    // Releases in reverse order of dependence: framebuffers use the swap chain's textures, and the
    // swap chain presents to the window. Disarming first keeps a fault left by a failed test out
    // of the next one.
    void TearDown() override {
        vulkanFaultDisarm();
        framebuffers.clear();
        swapChain.reset();
        if (window != nullptr) SDL_DestroyWindow(window);
        if (!IsSkipped()) VulkanTest::TearDown();
    }

    // Entry i belongs to swap chain texture i, so an acquired index selects its framebuffer
    // directly.
    void rebuildFramebuffers() {
        framebuffers.clear();
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            framebuffers.push_back(glisk_test::makeColorFramebuffer(device(), swapChain->getTexture(i)));
        }
    }

    // Waits (bounded) until the X server has applied a window size change.
    void pumpUntilResized() {
        // Gives up after 200 rounds of 5 ms, about one second, without failing. The caller has to
        // check needsResize() again.
        for (int i = 0; i < 200 && !swapChain->needsResize(); i++) {
            SDL_PumpEvents();
            SDL_Delay(5);
        }
    }

    static inline bool videoReady = false;
    static inline std::string videoError;
    SDL_Window* window = nullptr;
    std::unique_ptr<RenderSwapChain> swapChain;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
};

// The colour of one screen pixel, read with ImageMagick's import; false when that is unavailable.
bool screenPixel(int x, int y, int rgb[3]) {
    char command[128];
    std::snprintf(command, sizeof(command), "import -window root -crop 1x1+%d+%d -depth 8 txt:- 2>/dev/null", x, y);
    FILE* pipe = popen(command, "r");
    if (pipe == nullptr) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof(line), pipe) != nullptr) {
        // A pixel line looks like "0,0: (0,255,0) ...", while the header line has no ": (" and is
        // passed over.
        const char* p = std::strstr(line, ": (");
        if (p != nullptr && std::sscanf(p, ": (%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3) found = true;
    }
    // The exit status matters because popen succeeds even when the shell can't find the tool.
    return pclose(pipe) == 0 && found;
}

TEST_F(VulkanSwapChainTest, HundredPresentsAcrossAResizeShowTheLastColour) {
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isEmpty());
    EXPECT_FALSE(swapChain->needsResize());
    EXPECT_EQ(swapChain->getWidth(), 64u);
    EXPECT_EQ(swapChain->getHeight(), 48u);
    EXPECT_GE(swapChain->getTextureCount(), 2u);
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getWindow(), window);
    rebuildFramebuffers();

    std::unique_ptr<RenderCommandList> list = queue()->createCommandList();
    std::unique_ptr<RenderCommandFence> fence = device()->createCommandFence();
    // One acquire semaphore is enough because each frame waits for its fence before the next
    // acquire.
    std::unique_ptr<RenderCommandSemaphore> acquired = device()->createCommandSemaphore();
    std::vector<std::unique_ptr<RenderCommandSemaphore>> rendered;
    // Present waits on these and the fence doesn't cover that wait, so there is one per swap chain
    // image, chosen by the acquired index. Eight leaves room for more images than the two
    // requested.
    for (uint32_t i = 0; i < 8; i++)
        rendered.push_back(device()->createCommandSemaphore());

    int resizes = 0;
    for (int frame = 0; frame < 100; frame++) {
        if (frame == 50) {
            SDL_SetWindowSize(window, 96, 80);
            pumpUntilResized();
        }
        if (swapChain->needsResize()) {
            // The old framebuffers refer to textures that resize() replaces, so they have to go
            // first.
            framebuffers.clear();
            ASSERT_TRUE(swapChain->resize());
            rebuildFramebuffers();
            resizes++;
        }
        uint32_t index = 0;
        ASSERT_TRUE(swapChain->acquireTexture(acquired.get(), &index));
        ASSERT_LT(index, swapChain->getTextureCount());
        RenderTexture* texture = swapChain->getTexture(index);
        list->begin();
        RenderTextureBarrier toTarget(texture, RenderTextureLayout::COLOR_WRITE);
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        list->setFramebuffer(framebuffers[index].get());
        // Frames 0 to 98 use blue 0.5 and green from 0.0 to 0.9. Only the last is pure green, so
        // an earlier frame left on screen can't pass the pixel check.
        const float shade = frame == 99 ? 1.0f : float(frame % 10) / 10.0f;
        list->clearColor(0, RenderColor{0.0f, shade, frame == 99 ? 0.0f : 0.5f, 1.0f});
        RenderTextureBarrier toPresent(texture, RenderTextureLayout::PRESENT);
        list->barriers(RenderBarrierStage::NONE, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList* lists[] = {list.get()};
        RenderCommandSemaphore* waits[] = {acquired.get()};
        RenderCommandSemaphore* signals[] = {rendered[index].get()};
        queue()->executeCommandLists(lists, 1, waits, 1, signals, 1, fence.get());
        ASSERT_TRUE(swapChain->present(index, signals, 1));
        // The list and the acquire semaphore are reused in the next frame, which is allowed only
        // once this submission has finished.
        queue()->waitForCommandFence(fence.get());
    }
    EXPECT_GE(resizes, 1);
    EXPECT_EQ(swapChain->getWidth(), 96u);
    EXPECT_EQ(swapChain->getHeight(), 80u);

    SDL_Delay(100);
    int rgb[3];
    // The window was placed at 0,0, and (90, 70) lies inside 96 x 80 but outside the first 64 x
    // 48, so the pixel also shows that the enlarged area is presented.
    if (!screenPixel(90, 70, rgb)) GTEST_SKIP() << "no screenshot tool";
    EXPECT_EQ(rgb[0], 0);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 0);
}

TEST_F(VulkanSwapChainTest, VsyncChangeTakesEffectAtTheNextResize) {
    ASSERT_TRUE(swapChain->resize());
    auto* vs = static_cast<VulkanSwapChain*>(swapChain.get());
    swapChain->setVsyncEnabled(false);
    if (!vs->immediatePresentModeSupported) {
        EXPECT_FALSE(swapChain->needsResize()) << "without the immediate mode vsync stays on";
        EXPECT_TRUE(swapChain->isVsyncEnabled());
        return;
    }
    EXPECT_TRUE(swapChain->needsResize());
    // The getter reports the mode in use, not the one requested, until the swap chain is rebuilt.
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    ASSERT_TRUE(swapChain->resize());
    EXPECT_FALSE(swapChain->isVsyncEnabled());
    EXPECT_FALSE(swapChain->needsResize());
}

TEST_F(VulkanSwapChainTest, FailedRebuildLeavesNoTexturesBehind) {
    ASSERT_TRUE(swapChain->resize());
    ASSERT_NE(swapChain->getTexture(0), nullptr);
    // The two calls fail at different depths: the first before a new swap chain exists, the second
    // after it was created but before its images are known. Both must end in the same empty state.
    for (const char* call : {"vkCreateSwapchainKHR", "vkGetSwapchainImagesKHR"}) {
        SCOPED_TRACE(call);
        vulkanFaultArm(call);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(swapChain->resize());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(call) + " failed with error code 0xFFFFFFFF.\n");
        EXPECT_TRUE(swapChain->isEmpty());
        EXPECT_TRUE(swapChain->needsResize());
        EXPECT_EQ(swapChain->getTexture(0), nullptr);
        uint32_t index = 0;
        EXPECT_FALSE(swapChain->acquireTexture(nullptr, &index));
        // Succeeds without disarming, so an armed fault is used up by the failure it causes.
        ASSERT_TRUE(swapChain->resize()) << "a later rebuild recovers";
        EXPECT_NE(swapChain->getTexture(0), nullptr);
    }
}

TEST_F(VulkanSwapChainTest, ResizeOfAMinimisedWindowKeepsTheSwapChain) {
    ASSERT_TRUE(swapChain->resize());
    RenderTexture* before = swapChain->getTexture(0);
    SDL_MinimizeWindow(window);
    // Waits up to 20 * 5 = 100 ms, since minimising is only a request to the window manager.
    for (int i = 0; i < 20 && !(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED); i++) {
        SDL_PumpEvents();
        SDL_Delay(5);
    }
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED))
        GTEST_SKIP() << "this X server has no window manager to minimise windows";
    // Unlike a failed rebuild, this refusal keeps the old textures and handle, although isEmpty()
    // reports true. Callers should test isEmpty() rather than look for a null texture.
    EXPECT_FALSE(swapChain->resize());
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_EQ(swapChain->getTexture(0), before) << "nothing was rebuilt";
    EXPECT_TRUE(static_cast<VulkanSwapChain*>(swapChain.get())->vk != VK_NULL_HANDLE);
}

TEST_F(VulkanSwapChainTest, RefreshRateIsZeroWithoutDisplayTiming) {
    ASSERT_TRUE(swapChain->resize());
    if (device()->getCapabilities().displayTiming) GTEST_SKIP() << "the device reports display timing";
    testing::internal::CaptureStderr();
    // Without the extension the query returns 0 and logs the failed call, so stderr is captured to
    // check the message.
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("vkGetRefreshCycleDurationGOOGLE failed"), std::string::npos);
    EXPECT_TRUE(swapChain->isReservedStateA());
    EXPECT_EQ(swapChain->getReservedValueB(), 0u);
}

} // namespace
