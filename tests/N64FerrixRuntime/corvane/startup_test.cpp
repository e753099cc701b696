// Starting the layer when the renderer cannot be set up, the fatal paths, and the error and
// naming helpers. Paths that end the process run in a child process (death tests).
#include "support/guest_harness.h"
#include "support/recording_renderer.h"

#include "corvane/callbacks.h"
#include "corvane/events.h"
#include "corvane/layer.h"
#include "corvane/threads.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using corvane::renderer::GraphicsApi;
using corvane::renderer::SetupResult;

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace startup {

// Checks that a failed start reports the right text and still shuts down, that fatal paths end the
// process with the right status, and that the message and naming helpers work. The fatal cases run
// in a child process, and the parent sees only its exit code and standard error. Message box texts
// collect in this list, which belongs to one process, so the child must compare it itself before
// exiting. The remaining tests call the helpers directly in the test process.
std::vector<std::string> boxes;

corvane::ErrorCallbacks recording_box() {
    return {[](const char* text) { boxes.emplace_back(text); }};
}

// In the child: starts the layer with a renderer that reports `result`, and exits 0 when the
// start failed with the runtime error and exactly the expected message (none when empty), and
// the layer then shut down cleanly.
[[noreturn]] void start_with_failing_renderer(SetupResult result, GraphicsApi api, const std::string& expected,
                                              bool name_callback) {
    // Set before the start, since the renderer reports it during setup.
    harness::RecordingRenderer::instance().set_setup_result(result, api);
    corvane::renderer::RendererCallbacks renderer = harness::RecordingRenderer::callbacks();
    if (name_callback) {
        // Makes a text that the layer's own names can't produce, so a message holding it proves
        // the callback was asked.
        renderer.get_graphics_api_name = [](std::string& out, GraphicsApi a) {
            out = "API#" + std::to_string(static_cast<int>(a));
        };
    }
    corvane::install_callbacks({}, renderer, {}, {}, {}, {}, recording_box(), {});
    try {
        corvane::start_layer(harness::rdram(), {nullptr, 0xFFFFFFFFu});
    } catch (const std::runtime_error& e) {
        std::vector<std::string> wanted;
        // With an empty expectation the wanted list stays empty too, so a box with any text, even
        // just the prefix, counts as a failure.
        if (!expected.empty()) {
            wanted.push_back("An error has been encountered on startup: " + expected);
        }
        // Comparing whole lists also catches a message shown twice.
        if (boxes != wanted) {
            std::fprintf(stderr, "unexpected message box texts (%zu)\n", boxes.size());
            // Each failure has its own exit code, and the parent accepts only 0. _Exit skips
            // static destructors and exit handlers, which could otherwise run while layer threads
            // are still alive.
            std::_Exit(2);
        }
        // Polled, because the context may not be destroyed yet when the exception arrives here.
        if (!harness::eventually([] { return harness::RecordingRenderer::instance().snapshot().destroyed; })) {
            std::fprintf(stderr, "the context was not destroyed\n");
            std::_Exit(3);
        }
        // The runtime core may still shut down in order: only the threads that started are joined.
        harness::set_quit(true);
        // Both the quit flag and this signal must come before the joins: a thread still waiting
        // for the go-ahead would keep them from returning.
        harness::signal_exit();
        corvane::join_event_threads();
        corvane::join_thread_cleanup();
        // Printed only after both joins have returned, so the parent's match on this line also
        // proves that the shutdown finished.
        std::fprintf(stderr, "raised: %s; shut down\n", e.what());
        std::_Exit(0);
    }
    std::fprintf(stderr, "the start did not fail\n");
    std::_Exit(4);
}

class StartupDeathTest : public ::testing::Test {
protected:
    // In this style GoogleTest starts the test program afresh for the child instead of going on
    // from a plain fork, which matters when the process already has other threads.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(StartupDeathTest, EachRendererSetupFailureShowsItsMessageAndFailsTheStart) {
    const std::string suffix = "\nPlease make sure your GPU drivers and your OS are up to date.";
    struct Case {
        const char* label;
        SetupResult result;
        GraphicsApi api;
        bool name_callback;
        std::string expected;
    };
    // Only the failed API and the missing device add the driver advice. The callback case expects
    // API#1 because D3D12 has the value 1. The last case uses a result outside the handled ones:
    // no box appears, but the start must still fail.
    const Case cases[] = {
        {"libraries missing", SetupResult::DynamicLibrariesNotFound, GraphicsApi::Vulkan, false,
         "Failed to load dynamic libraries. Make sure the DLLs are next to the zephro executable."},
        {"API not supported", SetupResult::GraphicsApiNotSupported, GraphicsApi::Vulkan, false,
         "Vulkan is not supported on this platform. Please select a different graphics API."},
        {"API not supported, named by the callback", SetupResult::GraphicsApiNotSupported, GraphicsApi::D3D12, true,
         "API#1 is not supported on this platform. Please select a different graphics API."},
        {"API failed", SetupResult::GraphicsApiFailedToInitialize, GraphicsApi::Metal, false,
         "Unable to initialize Metal." + suffix},
        {"no device", SetupResult::GraphicsDeviceNotFound, GraphicsApi::Vulkan, false,
         "Unable to find compatible graphics device." + suffix},
        {"another result", static_cast<SetupResult>(9), GraphicsApi::Vulkan, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EXIT(start_with_failing_renderer(c.result, c.api, c.expected, c.name_callback), ::testing::ExitedWithCode(0),
                    "raised: Failed to initialize the renderer; shut down");
    }
}

TEST_F(StartupDeathTest, AMissingRendererCallbackIsFatal) {
    // An empty renderer set is enough to end the process with status 1. The pattern leaves the
    // path prefix and line number open, so moving code in that source file doesn't break the test.
    EXPECT_EXIT(
        {
            corvane::install_callbacks({}, {}, {}, {}, {}, {}, {}, {});
            corvane::start_layer(harness::rdram(), {nullptr, 0xFFFFFFFFu});
        },
        ::testing::ExitedWithCode(1),
        "\\[Error\\] The mandatory render callback `create_render_context` was not registered\n"
        "Exiting with exit status '1'\\. Function create_render_context, at file .*renderer_context\\.cpp:[0-9]+\n");
}

TEST_F(StartupDeathTest, FatalExitPrintsTheLineAndEndsWithTheStatus) {
    // The anchors at both ends require this line to be the whole error output.
    EXPECT_EXIT(corvane::fatal_exit("thing.cpp", 12, "do_thing", 3), ::testing::ExitedWithCode(3),
                "^Exiting with exit status '3'\\. Function do_thing, at file thing\\.cpp:12\n$");
}

TEST_F(StartupDeathTest, AnAudioTaskTheMicrocodeCannotRunEndsTheProcess) {
    // The false from run_task is what makes the task fail. The process is ended by the task
    // thread, not by this statement, so the sleep keeps the child alive meanwhile; if nothing ends
    // it within 20 seconds, the statement returns and the death test fails.
    EXPECT_EXIT(
        {
            corvane::RspCallbacks rsp{};
            rsp.run_task = [](std::uint8_t*, const corvane::OSTask*) { return false; };
            corvane::install_callbacks(rsp, harness::RecordingRenderer::callbacks(), {}, {}, {}, {}, {}, {});
            corvane::start_layer(harness::rdram(), {nullptr, 0xFFFFFFFFu});
            zephro::mem_write_u32(harness::rdram(), 0x80150000u, corvane::kAudioTask);
            corvane::submit_rsp_task(harness::rdram(), 0x80150000u);
            std::this_thread::sleep_for(20s);
        },
        ::testing::ExitedWithCode(1),
        "Failed to execute task type: 2\nExiting with exit status '1'\\. Function task_thread_func");
}

TEST(ErrorMessages, GoToStandardErrorAndToTheMessageBoxWhenOneIsRegistered) {
    // The list is shared by the tests of this process, so earlier texts would break the exact
    // comparison below.
    boxes.clear();
    corvane::set_error_callbacks({});
    ::testing::internal::CaptureStderr();
    corvane::show_error_message("plain");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "plain\n");

    corvane::set_error_callbacks(recording_box());
    ::testing::internal::CaptureStderr();
    // The prefix is added once and the same text goes to both places; only standard error gets the
    // line break.
    corvane::show_startup_error("boom");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "An error has been encountered on startup: boom\n");
    EXPECT_EQ(boxes, (std::vector<std::string>{"An error has been encountered on startup: boom"}));
    corvane::set_error_callbacks({});
}

TEST(LayerThreads, DeclaredPrioritiesAboveFourAreRejected) {
    for (int priority = 0; priority <= 4; priority++) {
        EXPECT_NO_THROW(corvane::validate_thread_priority(priority));
    }
    try {
        corvane::validate_thread_priority(5);
        // Reached only when nothing was thrown. The try block is there to compare the exception's
        // text as well as its type.
        ADD_FAILURE() << "priority 5 was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid thread priority!");
    }
}

TEST(GraphicsApiNames, TheLayersOwnNamesApplyWithoutTheCallback) {
    // A registered name callback would answer instead of the built-in names, so it is removed
    // first.
    corvane::renderer::set_callbacks({});
    EXPECT_EQ(corvane::renderer::get_graphics_api_name(GraphicsApi::Auto), "Auto");
    EXPECT_EQ(corvane::renderer::get_graphics_api_name(GraphicsApi::D3D12), "D3D12");
    EXPECT_EQ(corvane::renderer::get_graphics_api_name(GraphicsApi::Vulkan), "Vulkan");
    EXPECT_EQ(corvane::renderer::get_graphics_api_name(GraphicsApi::Metal), "Metal");
    EXPECT_EQ(corvane::renderer::get_graphics_api_name(static_cast<GraphicsApi>(7)), "[Unknown graphics API]");
    // Success has no text, so the caller gets an empty string rather than a message.
    EXPECT_EQ(corvane::startup_message(SetupResult::Success, GraphicsApi::Vulkan), "");
}

} // namespace startup
} // namespace
