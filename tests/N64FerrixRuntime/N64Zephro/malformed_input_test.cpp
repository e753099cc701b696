// Mods built from real compiler output, with their symbol and code files mutated, go through the
// whole translator: the reader, the analysis, the translation and the live generator. Every run
// must end in a clean refusal or a complete output; the sanitizer builds watch the memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include <N64Zephro/live_generator.h>

#include "live_support.h"
#include "mips_tools.h"

namespace {

using namespace livetest;
namespace fs = std::filesystem;

struct Seed {
    std::vector<uint8_t> syms, code;
};

// Compiles one source and runs it through load_mod, then keeps only the two files this leaves in
// the scratch directory; the context filled here is dropped, since every test iteration reads the
// bytes again into a fresh one.
Seed build(const std::string& name, const fs::path& source, const std::string& flags, const std::string& args) {
    auto dir = testtools::scratch_dir("malformed_" + name);
    N64Zephro::ProgramContext context;
    N64Zephro::GameSectionMap game{{0x1000u, uint16_t{0}}};
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a function with a
    // result. The caller checks HasFailure() before it uses the seeds.
    EXPECT_TRUE(load_mod(compile(source, dir, flags), dir, args, context, game));
    return {read_file(dir / "mod_syms.bin"), read_file(dir / "mod_binary.bin")};
}

// Overwrites, flips, inserts or cuts bytes; words get values that sit on the edges of counts,
// offsets and section targets.
void mutate(std::vector<uint8_t>& data, std::mt19937& rng, bool code) {
    static const uint32_t edges[] = {0,          1,          3,          4,          0x7FFFFFFF,
                                     0x80000000, 0x80000001, 0x8000FFFF, 0xFFFFFFFC, 0xFFFFFFFD,
                                     0xFFFFFFFE, 0xFFFFFFFF, 0x1000,     52,         0x10000};
    // Instruction words of the kinds that stress the translator: jumps, jr, loads, cop1, traps.
    static const uint32_t instructions[] = {0x03200008, 0x0320F809, 0x8F390000, 0x0C000000, 0x08000000, 0x46206024,
                                            0x4620600C, 0x00000034, 0x0000000F, 0x3C010000, 0x00240821, 0x8C220000,
                                            0x00400008, 0x1000FFFF, 0x5080FFFE, 0x44C2F800, 0x40826000};
    const int count = 1 + static_cast<int>(rng() % 4);
    // A cut at position 0 empties the data, and the next round would then compute rng() % 0, so
    // the loop stops on empty data.
    for (int m = 0; m < count && !data.empty(); ++m) {
        const size_t pos = rng() % data.size();
        // Rounds down to a word boundary: pos 7 gives word 4.
        const size_t word = pos & ~size_t{3};
        // Code words are stored big endian and symbol words little endian, so 0x1000 becomes 00 00
        // 10 00 in code and 00 10 00 00 in symbols. The bound on word + b matters when the length
        // is not a multiple of four.
        auto put_word = [&](uint32_t v, bool big_endian) {
            for (int b = 0; b < 4 && word + b < data.size(); ++b) {
                data[word + b] = static_cast<uint8_t>(big_endian ? v >> (24 - 8 * b) : v >> (8 * b));
            }
        };
        switch (rng() % 6) {
        case 0: data[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: data[pos] = static_cast<uint8_t>(rng()); break;
        case 2: put_word(edges[rng() % std::size(edges)], code); break;
        case 3:
            if (code) {
                // The random low half varies offsets and immediates: 0x8F390000 with 0x0010 gives
                // 0x8F390010. Where the low half already has bits, as in 0x03200008, the OR can
                // only add to them.
                put_word(instructions[rng() % std::size(instructions)] | (rng() & 0xFFFF), true);
            } else {
                data.resize(pos);
            }
            break;
        case 4: put_word(static_cast<uint32_t>(rng()), code); break;
        default:
            // Only symbol data changes length, here and in the cut above; for code this case
            // leaves the bytes alone, so instructions keep their alignment.
            if (!code)
                data.insert(data.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng()));
            break;
        }
    }
}

TEST(MalformedInput, MutatedSymbolAndCodeFilesAreRefusedOrTranslatedCompletely) {
    const std::string c_flags =
        "-march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -ffreestanding -fno-builtin -mbranch-likely -mfix4300 "
        "-mdivide-breaks -O2";
    std::vector<Seed> seeds = {
        build("shifted", kMipsDir / "shifted_cases.c", c_flags,
              "--dependency dep --import dep:dep_scale --import dep:dep_add --export run_all"),
        build("cases", kMipsDir / "cases.c", kMipsFlags, "--export run_all"),
        build("edge", kMipsDir / "edge.S", kMipsFlags,
              "--dependency dep --import dep:imported --event my_event --game-symbol game_func=0x1000:0x40 "
              "--export f_switch"),
    };
    ASSERT_FALSE(HasFailure());

    const N64Zephro::GameSectionMap game{{0x1000u, uint16_t{0}}};
    std::vector<int32_t> game_addresses(1, static_cast<int32_t>(0x80200000));
    // The fixed seed makes a failing iteration repeatable. Adding or removing a draw anywhere
    // shifts every later mutation, and with it the three totals checked at the end.
    std::mt19937 rng(2026);
    size_t refused = 0, translated = 0, failed_translation = 0;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int iteration = 0; iteration < 1200; ++iteration) {
        const Seed& seed = seeds[iteration % seeds.size()];
        std::vector<uint8_t> syms = seed.syms, code = seed.code;
        // The remainder picks the target: 0 mutates symbols only, 1 code only, 2 both.
        if (iteration % 3 != 1)
            mutate(syms, rng, false);
        if (iteration % 3 != 0)
            mutate(code, rng, true);

        N64Zephro::ProgramContext context;
        auto read = N64Zephro::read_mod_symbols(syms, code, game, context);
        if (!read.good()) {
            ASSERT_FALSE(read.reason.empty()) << iteration;
            refused++;
            continue;
        }
        context.rom = code;
        for (const auto& s : context.sections) {
            ASSERT_TRUE(std::is_sorted(s.relocs.begin(), s.relocs.end(),
                                       [](const auto& a, const auto& b) { return a.address < b.address; }));
            // Each relocation must leave room for a whole word: in a section of size 0x100 the
            // last valid offset is 0xFC. Widening before the + 4 keeps an offset near 2^32 from
            // wrapping to a small number.
            for (const auto& r : s.relocs)
                ASSERT_LE(uint64_t{r.address - s.ram_addr} + 4, s.size);
        }
        std::vector<int32_t> addresses(context.sections.size(), static_cast<int32_t>(0x81000000));
        auto inputs = default_inputs(addresses);
        inputs.reference_section_addresses = game_addresses.data();
        N64Zephro::LiveGenerator generator(context.functions.size(), inputs);
        std::vector<std::vector<uint32_t>> statics;
        bool all = true;
        // Stops at the first function that fails, but finish() still runs below and must then
        // report the output as not good.
        for (size_t i = 0; i < context.functions.size() && all; i++) {
            std::string text;
            auto result = N64Zephro::translate_function_live(generator, context, i, text, statics, true);
            if (!result) {
                ASSERT_FALSE(result.reason.empty());
                all = false;
            }
        }
        N64Zephro::LiveGeneratorOutput output;
        generator.finish(output);
        if (!all) {
            ASSERT_FALSE(output.good);
            failed_translation++;
            continue;
        }
        if (output.good) {
            translated++;
            ASSERT_EQ(output.functions.size(), context.functions.size());
            for (auto* f : output.functions)
                ASSERT_NE(f, nullptr);
        } else {
            // Every function translated, yet finish() refused the whole; this counts as a failed
            // translation and needs a reason too.
            ASSERT_FALSE(output.reason.empty());
            failed_translation++;
        }
    }
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    // Every path was taken.
    EXPECT_GT(refused, 50u);
    // The three counters add up to the 1200 iterations. The minimums catch mutations so harsh, or
    // so mild, that one outcome is hardly exercised.
    EXPECT_GT(translated, 50u);
    EXPECT_GT(failed_translation, 50u);
}

} // namespace
