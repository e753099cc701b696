// A renderer context for tests: records every call the Gfx Thread makes, with the calling
// thread's name, so tests can check what reached the renderer and in which order.
#pragma once

#include "corvane/callbacks.h"
#include "corvane/events.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace harness {

struct RendererRecord {
    std::vector<std::string> calls; // in order: "send_dl", "update_screen", "dummy", "update_config"
    std::vector<corvane::OSTask> tasks;
    std::vector<std::string> task_threads;
    std::vector<corvane::ViRegisters> screens;
    std::vector<std::uint32_t> dummies;
    std::vector<bool> config_results;
    std::vector<corvane::renderer::GraphicsConfig> configs_applied;
    std::string created_on;
    bool created_with_developer_mode = false;
    bool shut_down = false;
    bool destroyed = false;
};

class RecordingRenderer {
public:
    static RecordingRenderer& instance();

    // Called on the Gfx Thread with guest memory for every display list sent, before the call is
    // recorded (null: none). Set before the context is created.
    using DisplayListObserver = void(std::uint8_t* rdram, const corvane::OSTask& task);
    void set_display_list_observer(DisplayListObserver* observer);

    // What the next created context reports.
    void set_setup_result(corvane::renderer::SetupResult result, corvane::renderer::GraphicsApi api);

    RendererRecord snapshot() const;
    void clear();

    // The renderer callbacks that create a recording context.
    static corvane::renderer::RendererCallbacks callbacks();

private:
    friend class RecordingContext;
    mutable std::mutex mutex_;
    RendererRecord record_;
    corvane::renderer::SetupResult setup_result_ = corvane::renderer::SetupResult::Success;
    corvane::renderer::GraphicsApi api_ = corvane::renderer::GraphicsApi::Vulkan;
    DisplayListObserver* observer_ = nullptr;
};

} // namespace harness
