// The Application on lavapipe in an SDL window under Xvfb: set-up and teardown (every thread
// it started is joined), a swap chain that cannot be made, the chained SDL event filter and the
// window's refresh-rate rounding.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "vosk/app/application.h"
#include "vosk/core/state.h"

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
    const std::vector<std::string> after = threadNames();
    EXPECT_EQ(countPrefix(after, "Vosk"), 0u);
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
