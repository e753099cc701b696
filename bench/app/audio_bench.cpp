// The audio path from the game's buffers to the device queue: one 32 kHz game buffer turned
// into 48 kHz floats (history, volume, conversion, overlap cut), against SDL's converter alone
// on the same buffer in the same process. The ratio is the figure to watch; the counters say
// how many heap allocations a call makes after warm-up (the goal is none).
#include "sdl_output.h"

#include "../../tests/app/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kFrames = 528; // a game-sized buffer at 32 kHz

std::vector<std::int16_t> tone() {
    std::vector<std::int16_t> samples(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; i++) {
        samples[2 * i] = static_cast<std::int16_t>(10000 * std::sin(i * 0.196));
        samples[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(i * 0.49));
    }
    return samples;
}

void BM_QueueSamplesPath(benchmark::State& state) {
    alloccount::count_sdl_allocations();
    vare::AudioStream stream;
    stream.configure(32000, 48000);
    const std::vector<std::int16_t> samples = tone();
    std::span<const std::uint8_t> out;
    for (int i = 0; i < 16; i++) {
        stream.convert(samples.data(), samples.size(), 0.8, 0, out);
    }
    const long before = alloccount::allocations.load();
    const long sdl_before = alloccount::sdl_allocations.load();
    for (auto _ : state) {
        stream.convert(samples.data(), samples.size(), 0.8, 0, out);
        benchmark::DoNotOptimize(out.data());
    }
    const auto calls = static_cast<double>(state.iterations());
    state.counters["new_per_call"] = static_cast<double>(alloccount::allocations.load() - before) / calls;
    state.counters["sdl_allocs_per_call"] = static_cast<double>(alloccount::sdl_allocations.load() - sdl_before) / calls;
}

void BM_SdlConverterAlone(benchmark::State& state) {
    alloccount::count_sdl_allocations();
    SDL_AudioCVT converter;
    SDL_BuildAudioCVT(&converter, AUDIO_F32, 2, 32000, AUDIO_F32, 2, 48000);
    const std::size_t floats = 2 * kFrames + 8;
    std::vector<float> buffer(floats * static_cast<std::size_t>(converter.len_mult));
    const std::vector<std::int16_t> samples = tone();
    const long sdl_before = alloccount::sdl_allocations.load();
    for (auto _ : state) {
        for (std::size_t i = 0; i < samples.size(); i++) {
            buffer[8 + i] = samples[i] * (1.0f / 32768.0f);
        }
        converter.buf = reinterpret_cast<Uint8*>(buffer.data());
        converter.len = static_cast<int>(floats * sizeof(float));
        SDL_ConvertAudio(&converter);
        benchmark::DoNotOptimize(buffer.data());
    }
    // The reference's own allocations, to compare with the path's.
    state.counters["sdl_allocs_per_call"] =
        static_cast<double>(alloccount::sdl_allocations.load() - sdl_before) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_SdlConverterAlone);
BENCHMARK(BM_QueueSamplesPath);

} // namespace
