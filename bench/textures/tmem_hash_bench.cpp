// TMEM hashing throughput beside a plain XXH3 of the very bytes the hashing hashes, laid out one
// after another: the limit (the library's vector-unit dispatch, as the hashing uses) and the
// library's default entry point. The TMEM copy and the reference bytes start at the same offset
// past a cache line: each 8-byte offset in turn is the benchmarks' argument.
#include "vosk/textures/tmem_hash.h"

#include <benchmark/benchmark.h>
#include <xxhash.h>
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

namespace {

// A copy of some bytes starting `offset` bytes past a cache-line boundary: the TMEM copy and the
// reference bytes are placed alike, so that neither reads across cache lines more than the other
// by accident of the allocator.
class PlacedBytes {
public:
    PlacedBytes(const std::vector<std::uint8_t>& bytes, std::size_t offset) : storage_(bytes.size() + 128) {
        const auto address = reinterpret_cast<std::uintptr_t>(storage_.data());
        data_ = storage_.data() + (64 - address % 64) % 64 + offset % 64;
        size_ = bytes.size();
        std::copy(bytes.begin(), bytes.end(), data_);
    }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    std::vector<std::uint8_t> storage_;
    std::uint8_t* data_;
    std::size_t size_;
};

std::vector<std::uint8_t> tmem() {
    std::vector<std::uint8_t> t(4096);
    std::mt19937 rng(1);
    for (auto& b : t)
        b = static_cast<std::uint8_t>(rng());
    return t;
}

// A 64 x 30 16-bit texture with gapped rows: 30 rows of 128 bytes, 136 bytes apart.
const Vosk::TMEMHashTile Rows16Tile{0, 2, 17, 0, 0};
constexpr std::uint16_t Rows16Width = 64, Rows16Height = 30;
constexpr std::uint32_t Rows16RowBytes = 128, Rows16Stride = 136;

// What that texture's hash covers: its rows one after another, then the 12-byte trailer (width,
// height, palette address, line, texel size and format).
std::vector<std::uint8_t> rows16Bytes(const std::vector<std::uint8_t>& t) {
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t row = 0; row < Rows16Height; row++) {
        const auto* from = t.data() + row * Rows16Stride;
        bytes.insert(bytes.end(), from, from + Rows16RowBytes);
    }
    const std::uint8_t trailer[12] = {Rows16Width & 0xFF,
                                      Rows16Width >> 8,
                                      Rows16Height & 0xFF,
                                      Rows16Height >> 8,
                                      0,
                                      0,
                                      0,
                                      0,
                                      static_cast<std::uint8_t>(Rows16Tile.line),
                                      static_cast<std::uint8_t>(Rows16Tile.line >> 8),
                                      Rows16Tile.siz,
                                      Rows16Tile.fmt};
    bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);
    return bytes;
}

void TMEMHash16BitRows(benchmark::State& state) {
    const PlacedBytes t(tmem(), static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vosk::hashTMEM(t.data(), Rows16Tile, Rows16Width, Rows16Height, 0, 5));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Rows16RowBytes * Rows16Height);
}
BENCHMARK(TMEMHash16BitRows)->DenseRange(0, 56, 8);

// An 8-bit palette texture: texels, used-index recording and palette slots.
void TMEMHash8BitPalette(benchmark::State& state) {
    auto t = tmem();
    Vosk::TMEMHashTile tile{2, 1, 8, 0, 0};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Vosk::hashTMEM(t.data(), tile, 64, 32, 2, 5));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * 32);
}
BENCHMARK(TMEMHash8BitPalette);

// The 16-bit rows' bytes, refused unless their plain hash is the TMEM hash: the references then
// hash exactly what the TMEM hashing does.
std::optional<PlacedBytes> referenceBytes(benchmark::State& state) {
    const auto t = tmem();
    PlacedBytes bytes(rows16Bytes(t), static_cast<std::size_t>(state.range(0)));
    if (XXH3_64bits_dispatch(bytes.data(), bytes.size()) !=
        Vosk::hashTMEM(t.data(), Rows16Tile, Rows16Width, Rows16Height, 0, 5)) {
        state.SkipWithError("the reference bytes are not the bytes the TMEM hash covers");
        return std::nullopt;
    }
    return bytes;
}

void PlainXXH3Reference(benchmark::State& state) {
    const auto bytes = referenceBytes(state);
    if (!bytes) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits_dispatch(bytes->data(), bytes->size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Rows16RowBytes * Rows16Height);
}
BENCHMARK(PlainXXH3Reference)->DenseRange(0, 56, 8);

void PlainXXH3DefaultEntryReference(benchmark::State& state) {
    const auto bytes = referenceBytes(state);
    if (!bytes) {
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(XXH3_64bits(bytes->data(), bytes->size()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Rows16RowBytes * Rows16Height);
}
BENCHMARK(PlainXXH3DefaultEntryReference)->DenseRange(0, 56, 8);

} // namespace
