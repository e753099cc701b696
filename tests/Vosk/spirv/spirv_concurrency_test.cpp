// Many threads specialise from one prepared specializer at once; every result must equal the
// one a single thread produces for the same description. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "spirv_test_util.h"
#include "vosk/spirv/shader_description.h"

namespace {

using namespace spirv_test;
using Vosk::SpecConstant;
using Vosk::SpirvSpecializer;

// Ids 0 to 4 each get one word derived from the variant number. For i = 5 they are 15, 5, 0x51, 5
// and 25; when i is a multiple of 3, id 3 gets 7 instead of i. Id 0 is 3 * i, so no two variants
// share the same list.
std::vector<SpecConstant> constantsFor(uint32_t i) {
    return {{0, {i * 3u}}, {1, {i % 7u}}, {2, {(i % 8u) << 4 | (i % 4u)}}, {3, {i % 3u == 0 ? 7u : i}}, {4, {i * 5u}}};
}

TEST(SpirvConcurrency, ManyThreadsSpecialiseOnePreparedModule) {
    for (const char* name : {"ubershader_frag", "ubershader_vert"}) {
        const std::vector<uint32_t> words = loadModule(name);
        SpirvSpecializer specializer;
        ASSERT_TRUE(parse(specializer, words).ok) << name;

        constexpr uint32_t kVariants = 24;
        std::vector<std::vector<uint8_t>> expected(kVariants);
        // The reference outputs are made on this thread before any worker starts; the workers then
        // only read them.
        for (uint32_t i = 0; i < kVariants; i++) {
            const auto constants = constantsFor(i);
            ASSERT_TRUE(
                SpirvSpecializer::specialize(specializer, constants.data(), uint32_t(constants.size()), expected[i], true));
        }
        ASSERT_TRUE(validate(expected[5]).ok);

        constexpr int kThreads = 8;
        constexpr int kRounds = 40;
        std::atomic<int> mismatches{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        // The lambda takes t by value because the loop changes it while threads run; everything
        // else is captured by reference and must outlive the join below.
        for (int t = 0; t < kThreads; t++) {
            threads.emplace_back([&, t] {
                std::vector<uint8_t> output; // one output list per thread, reused
                for (int round = 0; round < kRounds; round++) {
                    // The offset of 7 per thread makes threads start on different variants, and 40
                    // rounds take each thread through all 24.
                    const uint32_t i = uint32_t(t * 7 + round) % kVariants;
                    const auto constants = constantsFor(i);
                    // Every fifth round passes false as the last argument. The references were
                    // made with true, so such rounds are checked for success only, while still
                    // leaving different contents in the reused output.
                    if (!SpirvSpecializer::specialize(specializer, constants.data(), uint32_t(constants.size()), output,
                                                      round % 5 != 4)) {
                        failures++;
                    } else if (round % 5 != 4 && output != expected[i]) {
                        mismatches++;
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        EXPECT_EQ(failures.load(), 0) << name;
        EXPECT_EQ(mismatches.load(), 0) << name;
    }
}

} // namespace
