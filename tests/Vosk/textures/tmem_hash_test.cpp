// TMEM hashes of every version against an independent model: a python script builds each
// case's hashed byte stream and xxhsum hashes it.
#include "vosk/textures/tmem_hash.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;

// Checks hashTMEM by writing TMEM images to a temporary directory, describing texture shapes as
// JSON lines, and letting a python script write out the bytes each shape should hash. xxhsum
// hashes those files, and its results are matched to the cases by file path and compared with
// hashTMEM on the same image. A case finds its image by tmem_index alone, so the order of the
// images matters. Two more tests need no outside tools: one compares hashes under different tlut
// values, the other repeats hashes on four threads against results taken beforehand.
struct Case {
    Vosk::TMEMHashTile tile;
    std::uint16_t width, height;
    std::uint32_t tlut, version;
    int tmem_index;
    std::string label;
};

// A failed popen leaves the pointer null, so the loop is skipped and the result is an empty
// string. fgets cuts long lines, but the pieces are appended in order and join up again.
std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string out;
    char buffer[4096];
    while (pipe && fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        out += buffer;
    }
    return out;
}

std::vector<Case> make_cases() {
    std::vector<Case> cases;
    auto add = [&](std::string label, std::uint8_t fmt, std::uint8_t siz, std::uint16_t line, std::uint16_t tmem,
                   std::uint8_t palette, std::uint16_t w, std::uint16_t h, std::uint32_t tlut, int tmem_index) {
        // One shape becomes six cases, and the label carries the version so that a failure names
        // it.
        for (std::uint32_t version = 0; version <= 5; version++) {
            cases.push_back(
                {{fmt, siz, line, tmem, palette}, w, h, tlut, version, tmem_index, label + " v" + std::to_string(version)});
        }
    };
    // Every texel size, with and without palettes.
    add("4-bit 16x16", 2, 0, 1, 0, 0, 16, 16, 0, 0);
    add("4-bit ci", 2, 0, 1, 0, 3, 16, 16, 2, 0);
    add("4-bit width 1", 4, 0, 1, 0, 0, 1, 4, 0, 0);
    add("8-bit ci", 2, 1, 4, 32, 0, 32, 32, 2, 1);
    add("8-bit i", 4, 1, 2, 0, 0, 16, 8, 0, 1);
    add("16-bit rgba", 0, 2, 8, 0, 0, 32, 32, 0, 2);
    add("16-bit ia odd rows", 3, 2, 4, 0, 0, 13, 9, 0, 2);
    add("32-bit rgba", 0, 3, 4, 0, 0, 16, 16, 0, 3);
    // tmem and line count 8-byte words. Here 20 rows of 4 words from word 240 reach word 320, past
    // the 256 words of one half.
    add("32-bit rgba wraps", 0, 3, 4, 240, 0, 16, 20, 0, 3);
    // Stride wider than the row: rows one by one from version 2 on.
    add("gapped rows", 4, 1, 4, 0, 0, 13, 10, 0, 1);
    // A line of 2 steps 16 bytes for a row of 13, so 3 bytes after each row must stay out of the
    // hash.
    add("gapped odd tail 13 bytes", 4, 1, 2, 0, 0, 13, 6, 0, 1);
    add("gapped odd tail 3 bytes", 4, 1, 1, 0, 0, 3, 6, 0, 1);
    add("gapped ci 8-bit", 2, 1, 4, 8, 0, 20, 12, 1, 4);
    // Rows gathered whole, by the widths the copy picks (128, 32 and 16 bytes a row), two halves
    // of 32-bit texels, and rows that wrap part way through (the gather gives up and starts over).
    add("gapped 16-bit rows of 128 bytes", 0, 2, 17, 0, 0, 64, 30, 0, 2);
    // 16 texels of 2 bytes fill 32 of the 40 bytes a line of 5 steps, and word 7 puts the first
    // row at byte 56.
    add("gapped 16-bit rows of 32 bytes", 3, 2, 5, 7, 0, 16, 20, 0, 5);
    add("gapped 8-bit rows of 16 bytes", 4, 1, 3, 1, 0, 16, 20, 0, 1);
    add("gapped 32-bit rgba", 0, 3, 5, 3, 0, 16, 16, 0, 3);
    add("gapped rows wrap part way", 0, 2, 9, 400, 0, 32, 12, 0, 2);
    // Near the end of TMEM: runs wrap to the start of their half.
    add("wrap near end", 4, 1, 4, 500, 0, 32, 12, 0, 0);
    // Four rows of 4 words from word 240 end exactly at word 256, so the other four start over in
    // the half.
    add("wrap ci near half end", 2, 1, 4, 240, 0, 32, 8, 2, 4);
    add("height zero", 4, 1, 2, 0, 0, 8, 0, 0, 0);
    // Row offsets grow to 299 * 0xFFFF words, far beyond 4096 bytes, so they have to be wrapped
    // back into TMEM.
    add("huge stride", 4, 1, 0xFFFF, 3, 0, 64, 300, 0, 2);
    add("all-0x21 4-bit ci", 2, 0, 1, 0, 7, 16, 16, 2, 5);
    // Random shapes.
    std::mt19937 rng(99);
    // The rng() arguments may be evaluated in any order, so shapes can differ between compilers;
    // model and hash still read the same Case. A line of 0 can occur, a width or height of 0
    // cannot.
    for (int i = 0; i < 40; i++) {
        std::uint8_t siz = rng() % 4;
        std::uint8_t fmt = rng() % 5;
        add("random " + std::to_string(i), fmt, siz, static_cast<std::uint16_t>(rng() % 12),
            static_cast<std::uint16_t>(rng() % 512), static_cast<std::uint8_t>(rng() % 16),
            static_cast<std::uint16_t>(1 + rng() % 64), static_cast<std::uint16_t>(1 + rng() % 64), rng() % 3 == 0 ? 2 : 0,
            static_cast<int>(rng() % 6));
    }
    return cases;
}

// The fixed seed gives the same images at each call. Positions matter to tmem_index: 0 to 3 are
// random, 4 has few distinct indices and 5 is patterned.
std::vector<std::vector<std::uint8_t>> make_tmems() {
    std::vector<std::vector<std::uint8_t>> tmems;
    std::mt19937 rng(5);
    for (int i = 0; i < 5; i++) {
        std::vector<std::uint8_t> t(4096);
        for (auto& b : t) {
            b = static_cast<std::uint8_t>(rng());
        }
        if (i == 4) {
            // Few distinct indices, so only some palette slots count under version 5.
            for (std::size_t k = 0; k < 2048; k++) {
                // % 4 leaves out the literal's terminating zero, and the cast keeps 0xC8 as 200
                // where char is signed.
                t[k] = static_cast<std::uint8_t>("\x03\x04\x05\xC8"[rng() % 4]);
            }
        }
        tmems.push_back(std::move(t));
    }
    std::vector<std::uint8_t> t(4096, 0x21);
    for (std::size_t k = 2048; k < 4096; k++) {
        t[k] = static_cast<std::uint8_t>(k * 7);
    }
    tmems.push_back(std::move(t));
    return tmems;
}

TEST(TMEMHash, EveryVersionMatchesTheIndependentModel) {
    const fs::path dir = fs::temp_directory_path() / ("vosk-tmem-" + std::to_string(::getpid()));
    // Process ids are reused, so leftovers under the same name go first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    auto tmems = make_tmems();
    for (std::size_t i = 0; i < tmems.size(); i++) {
        std::ofstream(dir / ("tmem" + std::to_string(i)), std::ios::binary)
            .write(reinterpret_cast<const char*>(tmems[i].data()), 4096);
    }
    auto cases = make_cases();
    std::ostringstream lines;
    std::string files;
    for (std::size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        const fs::path out = dir / ("s" + std::to_string(i));
        // A uint8_t would stream as a character, so int() makes the small fields come out as JSON
        // numbers.
        lines << "{\"tmem_file\": \"" << (dir / ("tmem" + std::to_string(c.tmem_index))).string()
              << "\", \"fmt\": " << int(c.tile.fmt) << ", \"siz\": " << int(c.tile.siz) << ", \"line\": " << c.tile.line
              << ", \"tmem\": " << c.tile.tmem << ", \"palette\": " << int(c.tile.palette) << ", \"width\": " << c.width
              << ", \"height\": " << c.height << ", \"tlut\": " << c.tlut << ", \"version\": " << c.version << ", \"out\": \""
              << out.string() << "\"}\n";
        files += " '" + out.string() + "'";
    }
    // The temporary stream closes at the end of this statement, so the file is complete before
    // python reads it.
    std::ofstream(dir / "cases.jsonl") << lines.str();
    ASSERT_EQ(std::system(
                  ("python3 '" ZEPHRO_SOURCE_DIR "/tests/Vosk/textures/tmem_model.py' < '" + (dir / "cases.jsonl").string() + "'")
                      .c_str()),
              0);
    std::string sums = run_command("xxhsum -H3" + files + " 2>/dev/null");
    std::map<std::string, std::uint64_t> expected;
    std::istringstream in(sums);
    std::string line;
    while (std::getline(in, line)) {
        // "XXH3 (path) = hash"
        auto open = line.find('('), close = line.rfind(')'), eq = line.rfind("= ");
        if (open == std::string::npos || close == std::string::npos || eq == std::string::npos) continue;
        expected[line.substr(open + 1, close - open - 1)] = std::stoull(line.substr(eq + 2), nullptr, 16);
    }
    // A missing tool or an unreadable output line shows up here as a short map, before at() below
    // could throw on an absent path.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); i++) {
        const Case& c = cases[i];
        std::uint64_t got = Vosk::hashTMEM(tmems[c.tmem_index].data(), c.tile, c.width, c.height, c.tlut, c.version);
        EXPECT_EQ(got, expected.at((dir / ("s" + std::to_string(i))).string())) << c.label;
    }
    fs::remove_all(dir);
}

TEST(TMEMHash, TlutIsPartOfTheKey) {
    std::vector<std::uint8_t> tmem(4096, 0x11);
    Vosk::TMEMHashTile tile{2, 1, 4, 0, 0};
    EXPECT_NE(Vosk::hashTMEM(tmem.data(), tile, 32, 32, 0, 5), Vosk::hashTMEM(tmem.data(), tile, 32, 32, 2, 5));
}

// Hashing keeps no state between calls: threads hashing the same TMEM at once (rows read in
// place, rows staged, palettes, a streaming spill) all get the one-thread results.
TEST(TMEMHash, ThreadsHashAtOnce) {
    const auto tmems = make_tmems();
    const std::vector<Case> shapes = {
        {{0, 2, 17, 0, 0}, 64, 30, 0, 5, 0, "rows in place"},
        {{3, 2, 5, 7, 0}, 16, 20, 0, 5, 1, "rows staged"},
        {{2, 1, 4, 32, 0}, 32, 32, 2, 5, 4, "palette"},
        {{4, 1, 0xFFFF, 3, 0}, 64, 300, 0, 2, 2, "spill"},
    };
    std::vector<std::uint64_t> expected;
    for (const Case& c : shapes) {
        expected.push_back(Vosk::hashTMEM(tmems[c.tmem_index].data(), c.tile, c.width, c.height, c.tlut, c.version));
    }
    std::vector<std::thread> threads;
    // Sized before the threads start, so each thread writes just its own element and nothing
    // reallocates; the values are read after the joins.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; round++) {
                for (std::size_t i = 0; i < shapes.size(); i++) {
                    // Adding t starts the threads on different shapes, so different paths through
                    // the hash overlap in time.
                    const Case& c = shapes[(i + t) % shapes.size()];
                    if (Vosk::hashTMEM(tmems[c.tmem_index].data(), c.tile, c.width, c.height, c.tlut, c.version) !=
                        expected[(i + t) % shapes.size()]) {
                        mismatches[t]++;
                    }
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

} // namespace
