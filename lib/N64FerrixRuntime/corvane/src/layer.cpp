// The callback records, start of the layer and the naming and priority rule of its threads.
#include "corvane/layer.h"

#include "corvane/controller_audio.h"
#include "corvane/events.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "layer_internal.h"

#include "platform/thread.h"

#include <atomic>
#include <stdexcept>

namespace corvane {

namespace {

// Written once before the layer starts, read without locks afterwards.
RspCallbacks rsp_records{};
renderer::RendererCallbacks renderer_records{};
AudioCallbacks audio_records{};
InputCallbacks input_records{};
EventCallbacks event_records{};
ThreadCallbacks thread_records{};

// Null until start_event_threads sets it. Atomic because threads other than the one that sets it
// may read it.
std::atomic<std::uint8_t*> rdram_base{nullptr};

} // namespace

namespace detail {
// These accessors hand out references to the records themselves, without a lock or a copy, so a
// record replaced while layer threads run would be a data race.
const RspCallbacks& rsp_callbacks() { return rsp_records; }
const renderer::RendererCallbacks& renderer_callbacks() { return renderer_records; }
const AudioCallbacks& audio_callbacks() { return audio_records; }
const InputCallbacks& input_callbacks() { return input_records; }
const EventCallbacks& event_callbacks() { return event_records; }
const ThreadCallbacks& thread_callbacks() { return thread_records; }
std::mutex& events_mutex() {
    static auto* mutex = new std::mutex; // outlives the layer's threads, whatever ends the process
    return *mutex;
}
std::uint8_t* layer_rdram() { return rdram_base.load(); }
void set_layer_rdram(std::uint8_t* rdram) { rdram_base.store(rdram); }
} // namespace detail

// Each setter replaces its whole record: a callback left null in the new one is gone, even if an
// earlier record had it.
void set_rsp_callbacks(const RspCallbacks& callbacks) { rsp_records = callbacks; }
void renderer::set_callbacks(const RendererCallbacks& callbacks) { renderer_records = callbacks; }
void set_audio_callbacks(const AudioCallbacks& callbacks) { audio_records = callbacks; }
void set_input_callbacks(const InputCallbacks& callbacks) { input_records = callbacks; }
void set_event_callbacks(const EventCallbacks& callbacks) { event_records = callbacks; }
void set_thread_callbacks(const ThreadCallbacks& callbacks) { thread_records = callbacks; }

// Has to be called before start_layer, because the Gfx Thread uses the event and signal-processor
// records as soon as its context is valid.
void install_callbacks(const RspCallbacks& rsp, const renderer::RendererCallbacks& renderer, const AudioCallbacks& audio,
                       const InputCallbacks& input, const GfxCallbacks& gfx, const EventCallbacks& events,
                       const ErrorCallbacks& error, const ThreadCallbacks& threads) {
    set_rsp_callbacks(rsp);
    renderer::set_callbacks(renderer);
    set_audio_callbacks(audio);
    set_input_callbacks(input);
    set_event_callbacks(events);
    set_error_callbacks(error);
    set_thread_callbacks(threads);
}

// The order matters. start_event_threads blocks until the renderer is up and throws if it fails,
// in which case the Timer Thread, audio and the reaper are never started. init_audio calls the
// host's audio callback, so that record must be installed by now.
void start_layer(std::uint8_t* rdram, WindowHandle window) {
    mark_game_thread();
    start_event_threads(rdram, window);
    start_timer_thread(rdram);
    init_audio();
    start_thread_cleanup();
}

void set_native_thread_name(const std::string& name) { platform::set_current_thread_name(name); }

// Only checks the upper limit and changes nothing on the host thread: 4 passes, 5 throws. The Gfx
// and SP Task Threads both pass 1.
void validate_thread_priority(int priority) {
    if (priority > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

void show_startup_error(const std::string& text) {
    show_error_message(("An error has been encountered on startup: " + text).c_str());
}

// Gives the player's text for a failed renderer setup. An empty string means there is nothing to
// show, and start_event_threads then skips the message box. The API name appears only in the two
// cases that concern a particular API.
std::string startup_message(renderer::SetupResult result, renderer::GraphicsApi api) {
    static const char* const suffix = "\nPlease make sure your GPU drivers and your OS are up to date.";
    switch (result) {
    case renderer::SetupResult::DynamicLibrariesNotFound:
        return "Failed to load dynamic libraries. Make sure the DLLs are next to the zephro executable.";
    case renderer::SetupResult::GraphicsApiNotSupported:
        return renderer::get_graphics_api_name(api) +
               " is not supported on this platform. Please select a different graphics API.";
    case renderer::SetupResult::GraphicsApiFailedToInitialize:
        return "Unable to initialize " + renderer::get_graphics_api_name(api) + "." + suffix;
    // The explicit std::string is needed because two C strings can't be joined with +.
    case renderer::SetupResult::GraphicsDeviceNotFound: return std::string("Unable to find compatible graphics device.") + suffix;
    default: return {};
    }
}

} // namespace corvane
