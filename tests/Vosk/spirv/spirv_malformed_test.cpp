// Bounded fuzzing: mutated real modules are either refused with a message or prepared and
// specialised without a fault (run under the address and undefined-behaviour sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "spirv_test_util.h"

namespace {

using namespace spirv_test;
using Vosk::SpecConstant;
using Vosk::SpirvSpecializer;

std::vector<uint32_t> mutate(const std::vector<uint32_t>& base, std::mt19937& rng) {
    std::vector<uint32_t> words = base;
    std::uniform_int_distribution<size_t> anyWord(0, words.size() - 1);
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
        const size_t at = anyWord(rng);
        switch (rng() % 7) {
        case 0: words[at] ^= 1u << (rng() % 32); break;                         // one bit
        case 1: words[at] = 0; break;                                           // zero word (and word counts)
        case 2: words[at] = 0xFFFFFFFFu; break;                                 // all ones
        case 3: words[at] = rng() % (base[3] + 4); break;                       // some id near the bound
        case 4: words[at] = (words[at] & 0xFFFFu) | ((rng() % 8) << 16); break; // small word count
        case 5: words[at] = (words[at] & 0xFFFF0000u) | (rng() % 420); break;   // another opcode
        case 6: words.resize(std::max<size_t>(at, 1)); return words;            // truncation
        }
    }
    return words;
}

TEST(SpirvMalformed, MutatedModulesNeverFault) {
    const std::vector<SpecConstant> constants = {{0, {9}}, {1, {6}}, {2, {0x35}}, {3, {7}}, {4, {5}}};
    size_t prepared = 0, specialised = 0;
    struct Run {
        const char* name;
        int rounds;
    };
    for (const Run run : {Run{"ubershader_frag", 4000}, Run{"ubershader_vert", 4000}, Run{"big_ubershader", 600}}) {
        const std::vector<uint32_t> base = loadModule(run.name);
        std::mt19937 rng(20261217);
        testing::internal::CaptureStderr();
        for (int round = 0; round < run.rounds; round++) {
            const std::vector<uint32_t> words = mutate(base, rng);
            SpirvSpecializer specializer;
            if (!specializer.parse(words.data(), words.size() * 4)) {
                continue;
            }
            prepared++;
            std::vector<uint8_t> output;
            for (bool optimize : {true, false}) {
                if (SpirvSpecializer::specialize(specializer, constants.data(), uint32_t(constants.size()), output, optimize)) {
                    specialised++;
                    ASSERT_LE(output.size(), words.size() * 4);
                    ASSERT_GE(output.size(), 20u);
                }
            }
        }
        testing::internal::GetCapturedStderr();
    }
    // Some mutations are harmless (a flipped bit in a float constant): the run must have
    // reached specialisation, not only the checks of the parser.
    RecordProperty("prepared", int(prepared));
    RecordProperty("specialised", int(specialised));
    EXPECT_GT(prepared, 50u);
    EXPECT_GT(specialised, 50u);
}

TEST(SpirvMalformed, EveryTruncationIsHandled) {
    const std::vector<uint32_t> base = loadModule("ubershader_vert");
    testing::internal::CaptureStderr();
    for (size_t size = 0; size <= base.size() * 4; size += 3) {
        SpirvSpecializer specializer;
        if (specializer.parse(base.data(), size)) {
            std::vector<uint8_t> output;
            SpirvSpecializer::specialize(specializer, nullptr, 0, output, true);
        }
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
