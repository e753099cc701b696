// Decoder throughput: instructions decoded per second, on random words (every opcode table) and
// on a stream shaped like compiled code; and the disassembly text.

#include <benchmark/benchmark.h>

#include <mipsdecode/instruction.h>

#include <random>
#include <vector>

namespace {

// The generator has a fixed seed, so every run decodes the same words and results from two runs
// can be compared.
std::vector<uint32_t> random_words(size_t count) {
    std::mt19937 rng(1);
    std::vector<uint32_t> words(count);
    for (auto& w : words)
        w = static_cast<uint32_t>(rng());
    return words;
}

// Typical compiled code: loads, stores, arithmetic, branches, calls and floating point.
std::vector<uint32_t> code_like_words(size_t count) {
    // The sixteen words repeat in this order. A count of 65536 gives 4096 full copies, and a count
    // that is not a multiple of sixteen ends partway through the pattern.
    const uint32_t pattern[] = {0x27BDFFE8, 0xAFBF0014, 0x8C820000, 0x00851021, 0x10400003, 0x00000000, 0x0C000010, 0x24420001,
                                0x46020800, 0xC4800004, 0x3C018000, 0x8FBF0014, 0x03E00008, 0x27BD0018, 0x00041080, 0x0062182A};
    std::vector<uint32_t> words(count);
    for (size_t i = 0; i < count; ++i)
        words[i] = pattern[i % std::size(pattern)];
    return words;
}

// The caller builds the words before the timed loop starts, so neither their generation nor the
// construction of the options counts towards the decoding rate.
void decode_all(benchmark::State& state, const std::vector<uint32_t>& words) {
    const mipsdecode::DecoderOptions options;
    for (auto _ : state) {
        uint32_t sum = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            // Each word gets its own address, four bytes after the last: word 0 is at 0x80000000
            // and word 65535 at 0x8003FFFC.
            mipsdecode::Instruction insn(words[i], 0x80000000u + static_cast<uint32_t>(i * 4), options);
            // Both results feed the sum, which DoNotOptimize then keeps alive; without a use the
            // compiler could drop the decoding.
            sum += static_cast<uint32_t>(insn.id()) + (insn.modifies_rd() ? 1u : 0u);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}

void BM_DecodeRandomWords(benchmark::State& state) { decode_all(state, random_words(1 << 16)); }
BENCHMARK(BM_DecodeRandomWords);

void BM_DecodeCodeLikeWords(benchmark::State& state) { decode_all(state, code_like_words(1 << 16)); }
BENCHMARK(BM_DecodeCodeLikeWords);

void BM_DisassembleCodeLikeWords(benchmark::State& state) {
    // 4096 words, or 256 copies of the pattern, make one iteration.
    auto words = code_like_words(1 << 12);
    // One buffer is overwritten by every instruction; only the returned values are kept, summed
    // into total.
    char text[96];
    for (auto _ : state) {
        size_t total = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            mipsdecode::Instruction insn(words[i], 0x80000000u + static_cast<uint32_t>(i * 4));
            total += insn.disassemble(text, sizeof(text));
        }
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_DisassembleCodeLikeWords);

} // namespace
