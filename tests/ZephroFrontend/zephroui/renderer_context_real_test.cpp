// The renderer context over the renderer's real application object on lavapipe, in an SDL
// window under Xvfb: set-up with the UI's hooks (the UI comes up on the renderer's device and
// goes before it), frames driven by dummy workloads and screen updates, a set-up failure that
// leaves a context that is not valid. Each context lives on a thread of its own, as on the Gfx
// Thread.
#include "zephroui/program_config.h"
#include "zephroui/ui_frame.h"
#include "zephroui_renderer/renderer_context.h"

#include "corvane/vi.h"
#include "vosk/app/application.h"
#include "zephro/abi/guest_memory.h"

#include "../../support/guest_memory.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sys/mman.h>
#include <thread>

using namespace zephroui::renderer;

namespace {

using testtools::GuestMemory;

class RealRenderer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::filesystem::current_path(ZEPHRO_PROGRAM_DIR); // the "assets" folder
        zephroui::register_primary_font("ChiaroNormal.otf", "Chiaro");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        ASSERT_NE(memory.base, MAP_FAILED);
        window = SDL_CreateWindow("renderer context", 0, 0, 640, 480, SDL_WINDOW_VULKAN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        zephroui::set_program_window(window);
    }
    void TearDown() override {
        zephroui::set_program_window(nullptr);
        SDL_DestroyWindow(window);
    }
    // Runs `body` on a thread of its own, as the Gfx Thread runs the context.
    template <typename F>
    static void on_gfx_thread(F body) {
        std::thread(body).join();
    }

    GuestMemory memory;
    SDL_Window* window = nullptr;
};

TEST_F(RealRenderer, SetsUpWithTheUiHooksDrawsAndEndsWithTheUi) {
    on_gfx_thread([&] {
        auto context = create_render_context(memory.base, corvane::WindowHandle{window, 1}, 1, false);
        ASSERT_TRUE(context->valid()) << int(context->get_setup_result());
        EXPECT_EQ(context->get_chosen_api(), corvane::renderer::GraphicsApi::Vulkan);
        // The hooks are the UI's, and the init hook ran on the renderer's device.
        EXPECT_EQ(Vosk::getRenderHookDraw(), &zephroui::update_ui);
        EXPECT_EQ(Vosk::getRenderHookInit(), &zephroui::init_ui);
        EXPECT_EQ(Vosk::getRenderHookDeinit(), &zephroui::shutdown_ui);
        EXPECT_TRUE(zephroui::is_ui_initialized());
        EXPECT_NE(zephroui::get_render_interface(), nullptr);
        // lavapipe has no programmable sample locations.
        EXPECT_EQ(get_max_msaa_level(), 0);
        // The default settings' "Original" resolution: the multiplier of ds_option 0, that is 1.
        EXPECT_FLOAT_EQ(context->get_resolution_scale(), 1.0f);
        // Frames while no game runs: a dummy workload with each screen update, the UI drawn
        // over each presented one by the present thread.
        // A 320 x 240 16-bit image at the placeholder framebuffer (NTSC timing words).
        uint32_t* vi = corvane::get_vi_register_words();
        const uint32_t words[14] = {0x320E, 0x700000,   320,        2,          0,          0x03E52239, 0x20D,
                                    0xC15,  0x0C150C15, 0x006C02EC, 0x002501FF, 0x000E0204, 0x200,      0x400};
        std::copy(std::begin(words), std::end(words), vi);
        for (int i = 0; i < 600 && zephroui::last_frame_timings().recording == 0; ++i) {
            context->send_dummy_workload(0x80700000u);
            context->update_screen();
            SDL_PumpEvents();
            SDL_Delay(16);
        }
        EXPECT_GT(zephroui::last_frame_timings().recording, 0);
        std::fill(vi, vi + 14, 0u);
        context->shutdown();
        EXPECT_FALSE(zephroui::is_ui_initialized());
        context.reset();
    });
}

// The device exists and the UI came up on it, then the swap chain cannot be made (a window
// that is not a Vulkan window): a failure of the graphics API, and the UI's objects go before
// the device (the validation layer names any left behind).
TEST_F(RealRenderer, ASwapChainFailureAfterTheUiCameUpEndsTheUiAndIsNotValid) {
    SDL_Window* plain = SDL_CreateWindow("plain", 0, 0, 320, 240, 0);
    ASSERT_NE(plain, nullptr) << SDL_GetError();
    on_gfx_thread([&] {
        auto context = create_render_context(memory.base, corvane::WindowHandle{plain, 1}, 1, false);
        EXPECT_FALSE(context->valid());
        EXPECT_EQ(context->get_setup_result(), corvane::renderer::SetupResult::GraphicsApiFailedToInitialize);
        EXPECT_FALSE(zephroui::is_ui_initialized());
        EXPECT_EQ(zephroui::get_render_interface(), nullptr);
        context.reset();
    });
    SDL_DestroyWindow(plain);
}

TEST_F(RealRenderer, ASetUpFailureLeavesAContextThatIsNotValidAndNoUi) {
    const char* previous = std::getenv("VK_ICD_FILENAMES");
    const std::string kept = previous ? previous : "";
    setenv("VK_ICD_FILENAMES", "/nonexistent/no_driver.json", 1);
    on_gfx_thread([&] {
        auto context = create_render_context(memory.base, corvane::WindowHandle{window, 1}, 1, false);
        EXPECT_FALSE(context->valid());
        EXPECT_EQ(context->get_setup_result(), corvane::renderer::SetupResult::GraphicsApiFailedToInitialize);
        EXPECT_FALSE(zephroui::is_ui_initialized());
        context.reset();
    });
    if (previous)
        setenv("VK_ICD_FILENAMES", kept.c_str(), 1);
    else
        unsetenv("VK_ICD_FILENAMES");
}

} // namespace
