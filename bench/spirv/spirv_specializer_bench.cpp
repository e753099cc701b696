// Specialisations per second of a prepared ubershader, and the time of one preparation.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "vosk/spirv/spirv_specializer.h"

namespace {

// Times the two stages of Vosk::SpirvSpecializer apart: parsing a module, and producing a
// specialised copy from the parsed result. The module is read from disk once, and one parsed
// specializer is kept for the whole process, so neither cost enters the specialisation loop.
const std::vector<uint32_t>& module() {
    static const std::vector<uint32_t> words = [] {
        std::ifstream in(VOSK_SPIRV_BENCH_MODULE, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only whole words are kept: 10 bytes would give 2 words.
        std::vector<uint32_t> w(bytes.size() / 4);
        std::memcpy(w.data(), bytes.data(), w.size() * 4);
        return w;
    }();
    return words;
}

const Vosk::SpirvSpecializer& prepared() {
    // Initialisation of a local static runs once even when both benchmark threads arrive together;
    // they then share this const object.
    static const Vosk::SpirvSpecializer specializer = [] {
        Vosk::SpirvSpecializer s;
        if (!s.parse(module().data(), module().size() * 4)) {
            std::abort();
        }
        return s;
    }();
    return specializer;
}

void BM_Prepare(benchmark::State& state) {
    const auto& words = module();
    for (auto _ : state) {
        Vosk::SpirvSpecializer specializer;
        bool ok = specializer.parse(words.data(), words.size() * 4);
        benchmark::DoNotOptimize(ok);
    }
    state.counters["instructions"] = double(prepared().instructions.size());
    state.counters["words"] = double(words.size());
}
BENCHMARK(BM_Prepare)->Unit(benchmark::kMicrosecond);

void BM_Specialize(benchmark::State& state) {
    // Fetched ahead of the loop to keep the parse out of the timing. The output buffer below
    // belongs to one thread and is reused between iterations.
    const auto& specializer = prepared();
    std::vector<uint8_t> output;
    uint32_t i = 0;
    for (auto _ : state) {
        // A different description every time, as the shader threads see them.
        const Vosk::SpecConstant constants[] = {
            {0, {i * 0x9E3779B9u}}, {1, {i * 0x85EBCA6Bu}}, {2, {i * 0xC2B2AE35u}}, {3, {i ^ 0x5A5A5A5Au}}, {4, {i * 3u}}};
        bool ok = Vosk::SpirvSpecializer::specialize(specializer, constants, 5, output, true);
        benchmark::DoNotOptimize(ok);
        i++;
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("items/s = specialisations per second");
}
BENCHMARK(BM_Specialize)->Unit(benchmark::kMicrosecond)->ThreadRange(1, 2);

} // namespace
