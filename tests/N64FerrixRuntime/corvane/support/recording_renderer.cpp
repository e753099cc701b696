/*
 * Gives tests a renderer that draws nothing and writes down what the runtime asks of it.
 * callbacks() hands out a factory that creates a context bound to the single shared recorder, and
 * the context adds its calls to that recorder's record. Tests choose the setup result, API and
 * observer beforehand and read the outcome through snapshot(). One mutex guards the shared record
 * and settings, because the context and the test may run on different threads. The record outlives
 * the context, so a test can still see that the context was shut down and destroyed.
 */
#include "recording_renderer.h"

#include "corvane/vi.h"

#include "platform/thread.h"

namespace harness {

class RecordingContext : public corvane::renderer::RendererContext {
public:
    RecordingContext(RecordingRenderer& owner, std::uint8_t* rdram) : owner_(owner), rdram_(rdram) {}
    ~RecordingContext() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.destroyed = true;
    }
    bool valid() override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.setup_result_ == corvane::renderer::SetupResult::Success;
    }
    corvane::renderer::SetupResult get_setup_result() override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.setup_result_;
    }
    corvane::renderer::GraphicsApi get_chosen_api() override {
        std::lock_guard lock(owner_.mutex_);
        return owner_.api_;
    }
    bool update_config(const corvane::renderer::GraphicsConfig& applied,
                       const corvane::renderer::GraphicsConfig& requested) override {
        // Compares the two configurations by value, so a request for the settings already applied
        // returns false but is still recorded as a call.
        bool differs = !(applied == requested);
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.calls.push_back("update_config");
        owner_.record_.config_results.push_back(differs);
        owner_.record_.configs_applied.push_back(applied);
        return differs;
    }
    void enable_instant_present() override {}
    void send_dl(const corvane::OSTask& task) override {
        // The observer runs before the lock is taken: the mutex is not recursive, so an observer
        // calling snapshot() with it held would deadlock.
        if (observer_ != nullptr) {
            observer_(rdram_, task);
        }
        std::string thread = platform::get_current_thread_name();
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.calls.push_back("send_dl");
        owner_.record_.tasks.push_back(task);
        owner_.record_.task_threads.push_back(thread);
    }
    void send_dummy_workload(std::uint32_t framebuffer) override {
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.calls.push_back("dummy");
        owner_.record_.dummies.push_back(framebuffer);
    }
    void update_screen() override {
        corvane::ViRegisters registers = corvane::get_vi_registers();
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.calls.push_back("update_screen");
        owner_.record_.screens.push_back(registers);
    }
    void shutdown() override {
        std::lock_guard lock(owner_.mutex_);
        owner_.record_.shut_down = true;
    }
    std::uint32_t get_display_framerate() override { return 60; }
    float get_resolution_scale() override { return 2.0f; }

private:
    RecordingRenderer& owner_;
    std::uint8_t* rdram_;
    // Copied once, at construction, while the factory holds the mutex, so send_dl can read it
    // without locking. The initializer uses owner_, which must stay declared above it to be bound
    // first.
    RecordingRenderer::DisplayListObserver* observer_ = owner_.observer_;
};

RecordingRenderer& RecordingRenderer::instance() {
    static RecordingRenderer renderer;
    return renderer;
}

void RecordingRenderer::set_display_list_observer(DisplayListObserver* observer) {
    std::lock_guard lock(mutex_);
    observer_ = observer;
}

void RecordingRenderer::set_setup_result(corvane::renderer::SetupResult result, corvane::renderer::GraphicsApi api) {
    std::lock_guard lock(mutex_);
    setup_result_ = result;
    api_ = api;
}

RendererRecord RecordingRenderer::snapshot() const {
    std::lock_guard lock(mutex_);
    return record_;
}

void RecordingRenderer::clear() {
    std::lock_guard lock(mutex_);
    // The creation thread and mode are set when a context is created, so they are carried over;
    // the call lists, shut_down and destroyed start again.
    RendererRecord fresh;
    fresh.created_on = record_.created_on;
    fresh.created_with_developer_mode = record_.created_with_developer_mode;
    record_ = fresh;
}

corvane::renderer::RendererCallbacks RecordingRenderer::callbacks() {
    corvane::renderer::RendererCallbacks callbacks{};
    callbacks.create_render_context = [](std::unique_ptr<corvane::renderer::RendererContext>& out, std::uint8_t* rdram,
                                         corvane::WindowHandle, bool developer_mode) {
        RecordingRenderer& self = instance();
        {
            std::lock_guard lock(self.mutex_);
            self.record_.created_on = platform::get_current_thread_name();
            self.record_.created_with_developer_mode = developer_mode;
            out = std::make_unique<RecordingContext>(self, rdram); // takes the observer
        }
    };
    return callbacks;
}

} // namespace harness
