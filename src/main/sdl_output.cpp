#include "sdl_output.h"

#include "frontend.h"
#include "program_identity.h"
#include "termination.h"

#include "corvane/error_handling.h"
#include "platform/log.h"
#include "platform/thread.h"
#include "zephroinput/event_pump.h"

#include "zephro/runtime.h"

#include <SDL.h>
#include <SDL_syswm.h>
#if defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xlib.h>
#endif

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vare {

namespace log = platform::log;

namespace {

SDL_Window* window = nullptr;
NativeWindow native_window;
int window_width = 1600;
int window_height = 1200;
SDL_AudioDeviceID device = 0;

constexpr std::uint32_t kBytesPerFrame = 8; // two 32-bit floats

[[noreturn]] void exit_error() { corvane::fatal_exit(__FILE__, __LINE__, "exit_error", 1); }

#if defined(SDL_VIDEO_DRIVER_X11)
// The X server went away (it ended, or the connection broke). Xlib's own answer is exit(), which
// runs the static destructors while the program's threads still draw with what they destroy, and
// a connection that died cannot be used to shut the window down either (its lock waits for the
// reader that failed). The program ends at once instead, as its fatal path ends it: one line,
// then quick_exit, which writes the save data still pending and destroys nothing.
[[noreturn]] int on_display_io_error(Display*) {
    log::printf(log::Category::Game, log::Level::Error, "The connection to the X server was lost; the program ends.\n");
    corvane::fatal_exit(__FILE__, __LINE__, "on_display_io_error", 0);
}

// A request the X server refuses is written to the log and the program goes on. Xlib's own
// handler ends the process with exit() there, running the destructors of the whole program under
// the threads still at work (seen as a crash in a pipeline thread), and for requests that matter
// little: the input focus given to a window its window manager has not mapped yet, on a loaded
// machine, as the window is shown.
int on_display_error(Display* display, XErrorEvent* error) {
    char text[160] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    log::printf(log::Category::Game, log::Level::Warning, "The X server refused a request (major %d, minor %d): %s\n",
                int(error->request_code), int(error->minor_code), text);
    return 0;
}
#endif

} // namespace

SDL_Window* program_window() { return window; }

void set_window_size(int width, int height) {
    window_width = width;
    window_height = height;
}

void* create_gfx() {
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS4_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_PS5_RUMBLE, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        log::printf(log::Category::Game, log::Level::Error, "Failed to initialize SDL2: %s\n", SDL_GetError());
        exit_error();
    }
    log::output(log::Category::Game, log::Level::Info, "SDL Video Driver: %s\n", SDL_GetCurrentVideoDriver());
    return nullptr;
}

corvane::WindowHandle create_window(void*) {
#if defined(SDL_VIDEO_DRIVER_X11)
    // Before the window is made and shown: showing it gives it the input focus.
    if (const char* driver = SDL_GetCurrentVideoDriver(); driver != nullptr && std::strcmp(driver, "x11") == 0) {
        XSetErrorHandler(on_display_error);
    }
#endif
    // A Vulkan window for the renderer; a video driver without Vulkan (SDL's dummy driver, as
    // headless hosts use) still gets a plain window, and a renderer that needs one says so.
    window = SDL_CreateWindow(kProgramName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_width, window_height,
                              SDL_WINDOW_RESIZABLE | SDL_WINDOW_VULKAN);
    if (window == nullptr) {
        window = SDL_CreateWindow(kProgramName, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, window_width, window_height,
                                  SDL_WINDOW_RESIZABLE);
    }
    if (window == nullptr) {
        log::printf(log::Category::Game, log::Level::Error, "Failed to create window: %s\n", SDL_GetError());
        exit_error();
    }
    native_window = NativeWindow{window, nullptr, 0};
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) == SDL_TRUE && info.subsystem == SDL_SYSWM_X11) {
        native_window.x11_display = info.info.x11.display;
        native_window.x11_window = info.info.x11.window;
#if defined(SDL_VIDEO_DRIVER_X11)
        XSetIOErrorHandler(on_display_io_error);
#endif
    }
    return corvane::WindowHandle{&native_window, platform::current_thread_id()};
}

void update_gfx(void*) {
    termination::poll();
    zephroinput::handle_events();
}

void open_audio(std::uint32_t output_rate) {
    SDL_AudioSpec desired{};
    desired.freq = static_cast<int>(output_rate);
    desired.format = AUDIO_F32LSB;
    desired.channels = 2;
    desired.samples = 256;
    desired.callback = nullptr;
    SDL_AudioSpec obtained{};
    device = SDL_OpenAudioDevice(nullptr, 0, &desired, &obtained, 0);
    if (device == 0) {
        const std::string text = std::string("No audio device could be found. Please make sure an audio device is "
                                             "available.\nError opening audio device: ") +
                                 SDL_GetError();
        corvane::show_error_message(text.c_str());
        log::printf(log::Category::Game, log::Level::Error, "SDL error opening audio device: %s\n", SDL_GetError());
        exit_error();
    }
    SDL_PauseAudioDevice(device, 0);
    AudioStream& stream = audio_stream();
    if (!stream.configure(stream.input_rate(), output_rate)) {
        log::output(log::Category::Game, log::Level::Error, "Error creating SDL audio converter: %s\n", SDL_GetError());
        throw std::runtime_error("Error creating SDL audio converter");
    }
}

void set_frequency(std::uint32_t input_rate) {
    AudioStream& stream = audio_stream();
    if (!stream.configure(input_rate, stream.output_rate())) {
        log::output(log::Category::Game, log::Level::Error, "Error creating SDL audio converter: %s\n", SDL_GetError());
        throw std::runtime_error("Error creating SDL audio converter");
    }
}

void queue_samples(const std::int16_t* samples, std::size_t sample_count) {
    const double volume = menus().get_main_volume() / 100.0;
    std::span<const std::uint8_t> data;
    if (!audio_stream().convert(samples, sample_count, volume, SDL_GetQueuedAudioSize(device), data)) {
        log::output(log::Category::Game, log::Level::Error, "Error using SDL audio converter: %s\n", SDL_GetError());
        throw std::runtime_error("Error using SDL audio converter");
    }
    if (!data.empty()) {
        SDL_QueueAudio(device, data.data(), static_cast<Uint32>(data.size()));
    }
}

std::uint32_t get_frames_remaining() { return audio_stream().frames_remaining(SDL_GetQueuedAudioSize(device)); }

SDL_AudioDeviceID audio_device() { return device; }

AudioStream& audio_stream() {
    static AudioStream stream;
    return stream;
}

bool AudioStream::configure(std::uint32_t input_rate, std::uint32_t output_rate) {
    input_rate_ = input_rate;
    output_rate_ = output_rate;
    if (SDL_BuildAudioCVT(&converter_, AUDIO_F32, 2, static_cast<int>(input_rate), AUDIO_F32, 2, static_cast<int>(output_rate)) <
        0) {
        return false;
    }
    overlap_ = output_rate * 4 / input_rate;
    return true;
}

bool AudioStream::convert(const std::int16_t* samples, std::size_t sample_count, double volume, std::uint32_t queued_bytes,
                          std::span<const std::uint8_t>& out) {
    const std::size_t input_floats = sample_count + 8;
    const std::size_t needed = std::max(input_floats * static_cast<std::size_t>(std::max(converter_.len_mult, 1)), input_floats);
    if (work_.size() < needed) {
        work_.resize(needed, 0.0f);
    }
    float* buffer = work_.data();
    std::memcpy(buffer, history_, sizeof(history_));
    const auto scale = static_cast<float>(volume);
    for (std::size_t i = 0; i < sample_count; i++) {
        buffer[8 + i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f) * scale;
    }
    std::memcpy(history_, buffer + sample_count, sizeof(history_));

    converter_.buf = reinterpret_cast<Uint8*>(buffer);
    converter_.len = static_cast<int>(input_floats * sizeof(float));
    if (SDL_ConvertAudio(&converter_) != 0) {
        return false;
    }
    const auto converted = static_cast<std::uint64_t>(converter_.len_cvt);

    // Consecutive buffers share 4 input frames; the converted overlap is `overlap` output frames
    // and half of it is dropped at each end. The cut at the front is kept at a whole frame so
    // that an odd overlap cannot trade the channels.
    const std::uint64_t cut = static_cast<std::uint64_t>(overlap_) * kBytesPerFrame;
    if (converted <= cut) {
        out = {};
        return true;
    }
    const std::size_t start_frame = overlap_ / 2;
    std::uint64_t length = converted - cut;
    auto* frames = reinterpret_cast<std::uint8_t*>(buffer) + start_frame * kBytesPerFrame;

    const std::uint64_t queued_us = (queued_bytes / kBytesPerFrame) * 1000000ull / output_rate_;
    const std::uint64_t backlog = queued_us / 100000; // whole 100 ms already queued
    if (backlog > 0) {
        // Keep every 2^backlog-th frame. Past 31 steps nothing of a buffer would survive.
        const unsigned shift = static_cast<unsigned>(std::min<std::uint64_t>(backlog, 63));
        const std::uint64_t kept_bytes = shift >= 32 ? 0 : (length >> shift);
        const std::uint64_t kept_frames = kept_bytes / kBytesPerFrame;
        for (std::uint64_t i = 0; i < kept_frames; i++) {
            std::memmove(frames + i * kBytesPerFrame, frames + (i << shift) * kBytesPerFrame, kBytesPerFrame);
        }
        length = kept_frames * kBytesPerFrame;
    }
    out = std::span<const std::uint8_t>(frames, static_cast<std::size_t>(length));
    return true;
}

std::uint32_t AudioStream::frames_remaining(std::uint32_t queued_bytes) const {
    const std::uint64_t at_input_rate = ((2ull * queued_bytes * input_rate_) / output_rate_) >> 1;
    const std::uint64_t threshold = 8ull * (input_rate_ / 60);
    if (at_input_rate > threshold) {
        return static_cast<std::uint32_t>((at_input_rate - threshold) / 8);
    }
    return 0;
}

} // namespace vare
