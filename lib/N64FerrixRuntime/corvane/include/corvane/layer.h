// Start and shutdown of the console-OS layer and the naming and priority rule of its threads.
#pragma once

#include "corvane/callbacks.h"

#include <cstdint>
#include <string>

namespace corvane {

// Starts the layer on the calling thread (the runtime core's "Game Start Thread"): marks it a
// game thread; starts the Gfx and SP Task Threads and, when the renderer set up, the VI
// Thread; then the Timer Thread, audio and the reaper. Throws std::runtime_error
// "Failed to initialize the renderer" (after the start-up message) when the renderer failed.
void start_layer(std::uint8_t* rdram, WindowHandle window);

// Names the calling host thread for debuggers.
void set_native_thread_name(const std::string& name);
// The layer's threads declare a priority 0..4; above 4 throws "Invalid thread priority!".
// Valid priorities are not applied to the host thread.
void validate_thread_priority(int priority);

// Prepends "An error has been encountered on startup: " and shows the text.
void show_startup_error(const std::string& text);
// The start-up message for a renderer set-up result (empty for results without one).
std::string startup_message(renderer::SetupResult result, renderer::GraphicsApi api);

} // namespace corvane
