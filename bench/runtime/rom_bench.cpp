// ROM check and store work on a 32 MiB image: byte-order conversion and the XXH3 hash, beside
// a plain memcpy of the same size as the memory-bandwidth reference.
#include "zephro/rom.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr std::size_t kRomSize = 32u << 20;

std::vector<std::uint8_t> little_endian_image() {
    std::vector<std::uint8_t> rom(kRomSize);
    std::mt19937 rng(3);
    for (std::size_t i = 0; i < rom.size(); i += 4) {
        std::uint32_t v = rng();
        std::memcpy(&rom[i], &v, 4);
    }
    rom[0] = 0x40; rom[1] = 0x12; rom[2] = 0x37; rom[3] = 0x80;
    return rom;
}

void RomConvertAndHash(benchmark::State& state) {
    const std::vector<std::uint8_t> source = little_endian_image();
    std::vector<std::uint8_t> rom;
    for (auto _ : state) {
        rom = source;
        zephro::normalize_rom_byte_order(rom);
        benchmark::DoNotOptimize(zephro::check_rom_hash(rom, 0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomSize));
}
BENCHMARK(RomConvertAndHash)->Unit(benchmark::kMillisecond);

void MemcpyReference(benchmark::State& state) {
    const std::vector<std::uint8_t> source = little_endian_image();
    std::vector<std::uint8_t> rom;
    for (auto _ : state) {
        rom = source;
        benchmark::DoNotOptimize(rom.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomSize));
}
BENCHMARK(MemcpyReference)->Unit(benchmark::kMillisecond);

} // namespace
