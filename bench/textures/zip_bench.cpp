// Zip texture-pack entry reads per second (DEFLATE entries of 64 KiB), beside a plain memcpy
// of the same bytes.
#include "vosk/textures/file_system_zip.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Measures reading zip entries through FileSystemZip against a memcpy of equally large blocks.
// make_pack() writes 16 files of 64 KiB, zips them and returns the folder, which the read
// benchmark deletes when done.
fs::path make_pack() {
    const fs::path dir = fs::temp_directory_path() / ("vosk-zip-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "tex");
    std::vector<char> data(64 * 1024);
    // Compressible filler rather than real PNG data: the low byte of this pattern repeats every
    // 8192 bytes.
    for (std::size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>((i * 7) ^ (i >> 5));
    for (int i = 0; i < 16; i++) {
        std::ofstream(dir / "tex" / (std::to_string(i) + ".png"), std::ios::binary)
            .write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    // Changing into the folder first stores the entries as tex/0.png and so on, the relative names
    // that load() is given.
    std::system(("cd '" + dir.string() + "' && zip -q -r pack.vsz tex").c_str());
    return dir;
}

void ZipPackEntryReads(benchmark::State& state) {
    const fs::path dir = make_pack();
    auto pack = Vosk::FileSystemZip::open(dir / "pack.vsz", "");
    std::vector<std::uint8_t> buffer(64 * 1024);
    int i = 0;
    for (auto _ : state) {
        // The mask cycles through the 16 entries: 15 is followed by 0.
        pack->load("tex/" + std::to_string(i++ & 15) + ".png", buffer.data(), buffer.size());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    // Counts uncompressed bytes, so the rate compares directly with MemcpyReference.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
    fs::remove_all(dir);
}
BENCHMARK(ZipPackEntryReads);

void MemcpyReference(benchmark::State& state) {
    std::vector<std::uint8_t> a(64 * 1024, 1), b(64 * 1024);
    for (auto _ : state) {
        std::memcpy(b.data(), a.data(), a.size());
        benchmark::DoNotOptimize(b.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.size()));
}
BENCHMARK(MemcpyReference);

} // namespace
