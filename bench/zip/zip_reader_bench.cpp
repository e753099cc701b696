// Opening archives and extracting entries: an archive of 2,000 small files and one of a few
// large ones, made by the `zip` tool when the benchmark starts.
#include "zipreader/zip_reader.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

namespace fs = std::filesystem;

struct Archives {
    Archives() {
        root = fs::temp_directory_path() / ("zip_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "many");
        fs::create_directories(root / "big");
        for (int i = 0; i < 2000; i++) {
            std::ofstream(root / "many" / ("file" + std::to_string(i) + ".txt")) << "small file " << i << "\n";
        }
        std::mt19937 rng(7);
        std::string text;
        for (int i = 0; i < 200000; i++) {
            text += "texture line " + std::to_string(rng() % 1000) + "\n";
        }
        std::ofstream(root / "big" / "text.txt") << text;
        zip("many", "many.zip", "");
        zip("big", "big_deflate.zip", "");
        zip("big", "big_stored.zip", "-0");
        many = slurp(root / "many.zip");
        big_deflate = slurp(root / "big_deflate.zip");
        big_stored = slurp(root / "big_stored.zip");
    }
    ~Archives() { fs::remove_all(root); }

    void zip(const char* folder, const char* out, const char* flags) {
        std::string command = "cd '" + (root / folder).string() + "' && zip -q -r -X " + flags + " '" +
                              (root / out).string() + "' .";
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
    }
    static std::vector<std::uint8_t> slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root;
    std::vector<std::uint8_t> many;
    std::vector<std::uint8_t> big_deflate;
    std::vector<std::uint8_t> big_stored;
};

Archives& archives() {
    static Archives a;
    return a;
}

void BM_OpenDirectoryOf2000Entries(benchmark::State& state) {
    for (auto _ : state) {
        zipreader::ZipError error;
        auto zip = zipreader::ZipReader::open_memory(archives().many, error);
        benchmark::DoNotOptimize(zip);
    }
}
BENCHMARK(BM_OpenDirectoryOf2000Entries);

void BM_ReadEntry(benchmark::State& state, std::vector<std::uint8_t> Archives::*which) {
    zipreader::ZipError error;
    auto zip = zipreader::ZipReader::open_memory(archives().*which, error);
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        zip->read("text.txt", out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK_CAPTURE(BM_ReadEntry, deflate, &Archives::big_deflate);
BENCHMARK_CAPTURE(BM_ReadEntry, stored, &Archives::big_stored);

} // namespace
