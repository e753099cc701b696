// ROM intake of a 32 MiB image: byte-order conversion and the XXH3 hash, beside a plain memcpy
// of the same size as the memory-bandwidth reference; and the intake of the same image from a
// file (read, convert, hash) beside a plain read of that file.
#include "zephro/rom.h"

#include <platform/read_file.h>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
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
    rom[0] = 0x40;
    rom[1] = 0x12;
    rom[2] = 0x37;
    rom[3] = 0x80;
    return rom;
}

// The image as a file in the temporary folder (in the page cache once written).
const std::filesystem::path& image_file() {
    static const std::filesystem::path path = [] {
        std::filesystem::path p =
            std::filesystem::temp_directory_path() / ("zephro-rom-bench-" + std::to_string(::getpid()) + ".n64");
        const std::vector<std::uint8_t> image = little_endian_image();
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        std::atexit([] { std::filesystem::remove(image_file()); });
        return p;
    }();
    return path;
}

void RomConvertAndHash(benchmark::State& state) {
    const std::vector<std::uint8_t> source = little_endian_image();
    std::vector<std::uint8_t> rom;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zephro::normalize_rom_and_hash(source, rom));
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

void RomFileIntake(benchmark::State& state) {
    const std::filesystem::path& path = image_file();
    for (auto _ : state) {
        std::vector<std::uint8_t> rom;
        std::uint64_t hash = 0;
        if (zephro::read_rom_file(path, rom, hash) != zephro::RomValidationError::Good) {
            state.SkipWithError("intake failed");
            return;
        }
        benchmark::DoNotOptimize(hash);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomSize));
}
BENCHMARK(RomFileIntake)->Unit(benchmark::kMillisecond);

void FileReadReference(benchmark::State& state) {
    const std::filesystem::path& path = image_file();
    for (auto _ : state) {
        benchmark::DoNotOptimize(platform::read_regular_file(path, zephro::kMaxRomSize).bytes.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRomSize));
}
BENCHMARK(FileReadReference)->Unit(benchmark::kMillisecond);

} // namespace
