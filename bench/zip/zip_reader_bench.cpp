// Opening archives and extracting entries: an archive of 2,000 small files and one of a few
// large ones, made by the `zip` tool when the benchmark starts; and the central directory of
// 2,000 against 65,000 entries (archives made by python3's zipfile), per entry, with a lookup of
// every name, so that the cost of one entry can be compared between the two sizes.
#include "zipreader/zip_reader.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// Makes all test archives once in a temporary folder with external tools and keeps their bytes in
// memory, where the benchmarks open them. archives() runs this constructor on its first call and
// hands the same object to every benchmark; the folder is removed when that static object is
// destroyed at exit. The benchmarks cover opening a directory, opening it and finding each name,
// and extracting one entry.
struct Archives {
    Archives() {
        // The process id keeps runs at the same time out of each other's folders.
        root = fs::temp_directory_path() / ("zip_bench_" + std::to_string(::getpid()));
        fs::create_directories(root / "many");
        fs::create_directories(root / "big");
        for (int i = 0; i < 2000; i++) {
            std::ofstream(root / "many" / ("file" + std::to_string(i) + ".txt")) << "small file " << i << "\n";
        }
        // The fixed seed gives the same text on every run, so results can be compared. The 200,000
        // lines come to about 3.4 MB, repetitive enough to compress but with varying numbers.
        std::mt19937 rng(7);
        std::string text;
        for (int i = 0; i < 200000; i++) {
            text += "texture line " + std::to_string(rng() % 1000) + "\n";
        }
        std::ofstream(root / "big" / "text.txt") << text;
        zip("many", "many.zip", "");
        zip("big", "big_deflate.zip", "");
        // The same text as in the archive before, but "-0" stores it uncompressed, so the two
        // differ in the method of compression.
        zip("big", "big_stored.zip", "-0");
        many = slurp(root / "many.zip");
        // 65,000 stays below the 65,535 entries that the 16-bit count of a plain zip directory can
        // express.
        for (int count : {2000, 65000}) {
            const fs::path out = root / ("directory" + std::to_string(count) + ".zip");
            const std::string script = "import sys, zipfile\n"
                                       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as z:\n"
                                       "    for i in range(int(sys.argv[2])):\n"
                                       "        z.writestr('textures/set%03d/file%d.png' % (i % 100, i), b'x')\n";
            const fs::path script_file = root / "make_directory.py";
            std::ofstream(script_file) << script;
            if (std::system(("python3 '" + script_file.string() + "' '" + out.string() + "' " + std::to_string(count)).c_str()) !=
                0) {
                std::abort();
            }
            directories[count] = slurp(out);
        }
        big_deflate = slurp(root / "big_deflate.zip");
        big_stored = slurp(root / "big_stored.zip");
    }
    ~Archives() { fs::remove_all(root); }

    // Changes into the folder first so that entry names are relative to it: the big archives hold
    // "text.txt", the name BM_ReadEntry asks for. The quotes keep a path with spaces in one shell
    // argument.
    void zip(const char* folder, const char* out, const char* flags) {
        std::string command =
            "cd '" + (root / folder).string() + "' && zip -q -r -X " + flags + " '" + (root / out).string() + "' .";
        if (std::system(command.c_str()) != 0) {
            std::abort();
        }
    }
    // Reads the whole file as raw bytes; a file that cannot be opened gives an empty vector.
    static std::vector<std::uint8_t> slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path root;
    std::vector<std::uint8_t> many;
    std::map<int, std::vector<std::uint8_t>> directories; // by entry count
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

// Opening a directory of N entries and finding each of its names once; the time per entry
// should not grow with N.
void BM_DirectoryPerEntry(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    // at() throws for a count that the constructor did not build, so the Arg values below must
    // match its list of sizes.
    const std::vector<std::uint8_t>& archive = archives().directories.at(count);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        char name[64];
        // Must give the same names as the Python script in Archives: entry 2345 is
        // "textures/set045/file2345.png". The names are made before the loop to keep formatting
        // out of the timing.
        std::snprintf(name, sizeof name, "textures/set%03d/file%d.png", i % 100, i);
        names.emplace_back(name);
    }
    for (auto _ : state) {
        zipreader::ZipError error;
        auto zip = zipreader::ZipReader::open_memory(archive, error);
        // A directory read only in part would make the time per entry look too low, so the run
        // stops with an error.
        if (!zip || zip->entry_count() != static_cast<std::size_t>(count)) {
            state.SkipWithError("open failed");
            return;
        }
        for (const std::string& name : names) {
            benchmark::DoNotOptimize(zip->find(name));
        }
    }
    // Inverting the rate gives time divided by this value, and the factor 1e-9 turns seconds into
    // nanoseconds. Ten iterations over 2,000 entries give 0.00002; if they took 0.004 s, the
    // result is 200 ns for each entry, its share of the opening and one lookup included.
    state.counters["ns_per_entry"] = benchmark::Counter(static_cast<double>(state.iterations()) * count * 1e-9,
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DirectoryPerEntry)->ArgName("entries")->Arg(2000)->Arg(65000)->UseRealTime();

// The pointer to member picks the archive, so the deflated and the stored variant run the same
// code.
void BM_ReadEntry(benchmark::State& state, std::vector<std::uint8_t> Archives::*which) {
    zipreader::ZipError error;
    auto zip = zipreader::ZipReader::open_memory(archives().*which, error);
    // Kept across iterations, so later reads can reuse its storage.
    std::vector<std::uint8_t> out;
    for (auto _ : state) {
        zip->read("text.txt", out);
        benchmark::DoNotOptimize(out.data());
    }
    // Counts extracted bytes, not archive bytes, so the rates of both variants refer to the same
    // output.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK_CAPTURE(BM_ReadEntry, deflate, &Archives::big_deflate);
BENCHMARK_CAPTURE(BM_ReadEntry, stored, &Archives::big_stored);

} // namespace
