// The audio path from the game's buffers to the device queue: one 32 kHz game buffer turned
// into 48 kHz floats (history, volume, conversion, overlap cut), against SDL's converter alone
// on the same buffer, alternating in the same loop. The ratio is the figure to watch; the
// counters also say how many heap allocations a call makes after warm-up: none of ours
// (operator new), and the one SDL's resampler makes for its padding on every conversion.
#include "sdl_output.h"

#include "../../tests/main/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace {

constexpr std::size_t kFrames = 528; // a game-sized buffer at 32 kHz

std::vector<std::int16_t> tone() {
    std::vector<std::int16_t> samples(2 * kFrames);
    for (std::size_t i = 0; i < kFrames; i++) {
        samples[2 * i] = static_cast<std::int16_t>(10000 * std::sin(static_cast<double>(i) * 0.196));
        samples[2 * i + 1] = static_cast<std::int16_t>(10000 * std::sin(static_cast<double>(i) * 0.49));
    }
    return samples;
}

void BM_QueueSamplesAgainstSdlConverter(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    alloccount::count_sdl_allocations();
    const std::vector<std::int16_t> samples = tone();

    vare::AudioStream stream;
    stream.configure(32000, 48000);
    std::span<const std::uint8_t> out;

    SDL_AudioCVT converter;
    SDL_BuildAudioCVT(&converter, AUDIO_F32, 2, 32000, AUDIO_F32, 2, 48000);
    const std::size_t floats = samples.size() + 8;
    std::vector<float> buffer(floats * static_cast<std::size_t>(converter.len_mult));
    const auto reference = [&] {
        for (std::size_t i = 0; i < samples.size(); i++) {
            buffer[8 + i] = samples[i] * (1.0f / 32768.0f);
        }
        converter.buf = reinterpret_cast<Uint8*>(buffer.data());
        converter.len = static_cast<int>(floats * sizeof(float));
        SDL_ConvertAudio(&converter);
        benchmark::DoNotOptimize(buffer.data());
    };
    for (int i = 0; i < 16; i++) { // warm-up: the work buffer reaches its size
        stream.convert(samples.data(), samples.size(), 0.8, 0, out);
        reference();
    }

    Clock::duration path_time{}, reference_time{};
    long path_news = 0;
    long path_sdl_allocations = 0;
    for (auto _ : state) {
        const long news_before = alloccount::allocations.load();
        const long sdl_before = alloccount::sdl_allocations.load();
        const auto t0 = Clock::now();
        stream.convert(samples.data(), samples.size(), 0.8, 0, out);
        benchmark::DoNotOptimize(out.data());
        const auto t1 = Clock::now();
        path_news += alloccount::allocations.load() - news_before;
        path_sdl_allocations += alloccount::sdl_allocations.load() - sdl_before;
        reference();
        const auto t2 = Clock::now();
        path_time += t1 - t0;
        reference_time += t2 - t1;
    }
    const auto calls = static_cast<double>(state.iterations());
    const auto us = [&](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / calls; };
    state.counters["path_us"] = us(path_time);
    state.counters["converter_us"] = us(reference_time);
    state.counters["ratio"] = us(path_time) / us(reference_time);
    state.counters["new_per_call"] = static_cast<double>(path_news) / calls;
    state.counters["sdl_allocs_per_call"] = static_cast<double>(path_sdl_allocations) / calls;
}

BENCHMARK(BM_QueueSamplesAgainstSdlConverter);

} // namespace
