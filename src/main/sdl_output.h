// SDL set-up, the program's window and the audio output: the game application's side of the
// gfx and audio callback records.
//
// Threads: create_gfx, create_window, update_gfx and open_audio run on the main thread; the
// three audio callbacks run on guest threads, one at a time, so the audio state has no lock.
// SDL's own audio thread reads only the device queue.
#pragma once

#include "corvane/renderer_context.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <SDL_audio.h>

struct SDL_Window;

namespace vare {

// The window as handed to the renderer (WindowHandle::window points at the one instance).
struct NativeWindow {
    SDL_Window* sdl_window = nullptr;
    void* x11_display = nullptr;  // Display*
    unsigned long x11_window = 0; // Window
};

// The program's SDL window (null until create_window), read by the UI framework.
SDL_Window* program_window();
// Window size used by create_window; the "--window" option changes it before the window exists.
void set_window_size(int width, int height);

void* create_gfx();
corvane::WindowHandle create_window(void* gfx_data);
void update_gfx(void* gfx_data);

// Opens the default playback device at `output_rate` (fatal on failure).
void open_audio(std::uint32_t output_rate);
void set_frequency(std::uint32_t input_rate);
void queue_samples(const std::int16_t* samples, std::size_t sample_count);
std::uint32_t get_frames_remaining();

// The conversion from the game's 16-bit stereo buffers to what is queued on the device, apart
// from SDL: history, volume, the converter, the overlap cut and the thinning of a backlog.
// Owned by one thread at a time.
class AudioStream {
public:
    // Builds the converter for the two rates (false: SDL's error text is set).
    bool configure(std::uint32_t input_rate, std::uint32_t output_rate);
    std::uint32_t input_rate() const { return input_rate_; }
    std::uint32_t output_rate() const { return output_rate_; }
    std::uint32_t overlap() const { return overlap_; }
    // Converts one buffer and returns the bytes to queue (floats, stereo frames), given the
    // bytes already queued. The span points into the work buffer: valid until the next call.
    // False when the converter fails.
    bool convert(const std::int16_t* samples, std::size_t sample_count, double volume, std::uint32_t queued_bytes,
                 std::span<const std::uint8_t>& out);
    // Frames the game should see as still queued.
    std::uint32_t frames_remaining(std::uint32_t queued_bytes) const;

private:
    std::uint32_t input_rate_ = 48000;
    std::uint32_t output_rate_ = 48000;
    std::uint32_t overlap_ = 4;
    SDL_AudioCVT converter_{};
    float history_[8] = {};
    std::vector<float> work_;
};

// The device id (0 before open_audio) and the process-wide stream.
SDL_AudioDeviceID audio_device();
AudioStream& audio_stream();

} // namespace vare
