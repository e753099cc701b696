// The inspector in the running renderer (lavapipe, an SDL window under Xvfb, dummy frames going
// through the workload and present threads): F1 opens and closes it in developer mode, presents
// draw its frames, closing writes the layout file into the renderer's user folder, and without
// developer mode F1 only prints why. "Copy hash" reaches the window system's clipboard.
#include "inspector_app_fixture.h"

#include <imgui.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "vosk/tools/draw_call_actions.h"

namespace {

std::filesystem::path freshFolder(const std::string& name) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("vosk_inspector_" + name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

class InspectorGpuTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(InspectorApp::initSDL()) << SDL_GetError(); }
};

TEST_F(InspectorGpuTest, F1OpensAndClosesTheInspectorOverPresentedFramesAndWritesTheLayoutFile) {
    const std::filesystem::path folder = freshFolder("cycles");
    InspectorApp a;
    ASSERT_TRUE(a.start(true, folder)) << a.app->setupFailure();
    EXPECT_STREQ(Vosk::Inspector::imguiVersion(), "1.86");
    a.frames(3);
    EXPECT_FALSE(a.inspectorOpen());
    // Repeated cycles while the present thread keeps drawing: every open inspector is drawn into
    // presents, every close destroys it under the inspector mutex.
    const int cycles = 8;
    for (int cycle = 0; cycle < cycles; cycle++) {
        SCOPED_TRACE(cycle);
        InspectorApp::pushKey(SDL_SCANCODE_F1);
        ASSERT_TRUE(a.inspectorOpen());
        EXPECT_TRUE(a.framesUntilInspectorDrawn(200));
        // A new inspector may show none of its items in its first frames.
        EXPECT_TRUE(a.framesUntil([&a] { return a.editor.itemRects.contains("Textures"); }, 20))
            << "the Game editor window was not built";
        InspectorApp::pushKey(SDL_SCANCODE_F1);
        EXPECT_FALSE(a.inspectorOpen());
        a.frames(2);
        if (cycle == 0) {
            const std::string layout = readFile(folder / "vosk-imgui.ini");
            EXPECT_NE(layout.find("[Window][Game editor]"), std::string::npos) << layout;
        }
    }
    EXPECT_GT(a.app->presentRing->slotsPresented.load(), std::uint64_t(cycles));
    a.stop();
    std::filesystem::remove_all(folder);
}

// The renderer's event filter exists once developer mode was on at a screen update; with the
// setting turned off afterwards (as the graphics menu does), F1 only prints why, every time.
TEST_F(InspectorGpuTest, F1AfterDeveloperModeWasTurnedOffOnlyPrintsWhy) {
    const std::filesystem::path folder = freshFolder("nodev");
    InspectorApp a;
    ASSERT_TRUE(a.start(true, folder)) << a.app->setupFailure();
    a.frames(2);
    a.app->userConfig.developerMode = false;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 2; i++) {
        InspectorApp::pushKey(SDL_SCANCODE_F1);
        a.frames(2);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = "Inspector is not available: developer mode is not enabled in the configuration.\n";
    EXPECT_EQ(out, line + line);
    EXPECT_FALSE(a.inspectorOpen());
    EXPECT_FALSE(std::filesystem::exists(folder / "vosk-imgui.ini"));
    a.stop();
    std::filesystem::remove_all(folder);
}

TEST_F(InspectorGpuTest, CopyHashPutsSixteenDigitsOnTheClipboard) {
    const std::filesystem::path folder = freshFolder("clipboard");
    InspectorApp a;
    ASSERT_TRUE(a.start(true, folder)) << a.app->setupFailure();
    a.frames(2); // the first screen update installs the renderer's event filter
    InspectorApp::pushKey(SDL_SCANCODE_F1);
    ASSERT_TRUE(a.framesUntilInspectorDrawn(200));
    const struct {
        std::uint64_t hash;
        const char* digits;
    } cases[] = {{0x1234, "0000000000001234"}, {0xFEDCBA9876543210ull, "fedcba9876543210"}, {0, "0000000000000000"}};
    for (const auto& c : cases) {
        {
            std::lock_guard<std::recursive_mutex> lock(a.app->presentRing->inspectorMutex);
            Vosk::copyHash(c.hash);
        }
        char* text = SDL_GetClipboardText();
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.digits);
        SDL_free(text);
    }
    a.stop();
    std::filesystem::remove_all(folder);
}

} // namespace
