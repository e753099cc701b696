// Framebuffer bytes between guest RAM (words in host order) and console byte order, and the
// store of RAM copies the workload thread uploads from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vosk/core/console_bytes.h"
#include "vosk/core/workload.h"

namespace {

// Guest RAM whose console byte a holds a * 7 + 1: host byte h holds (h ^ 3) * 7 + 1.
std::vector<std::uint8_t> patternedRAM(std::uint32_t size) {
    std::vector<std::uint8_t> ram(size);
    for (std::uint32_t h = 0; h < size; h++) {
        ram[h] = static_cast<std::uint8_t>((h ^ 3u) * 7u + 1u);
    }
    return ram;
}

struct Span {
    std::uint32_t address, size;
};

// Every start alignment with heads, tails and whole words, plus lengths below one word.
const Span Spans[] = {{0, 16}, {1, 1}, {1, 2}, {2, 3}, {3, 1}, {5, 7}, {6, 13}, {7, 21}, {8, 3}, {13, 0}, {4, 4}};

TEST(ConsoleBytes, ReadsConsoleOrderFromAnyStart) {
    const std::vector<std::uint8_t> ram = patternedRAM(64);
    for (const Span& s : Spans) {
        SCOPED_TRACE(::testing::Message() << "address " << s.address << " size " << s.size);
        std::vector<std::uint8_t> out(s.size + 1, 0xEE);
        Vosk::readConsoleBytes(ram.data(), 64, s.address, out.data(), s.size);
        for (std::uint32_t i = 0; i < s.size; i++) {
            EXPECT_EQ(out[i], static_cast<std::uint8_t>((s.address + i) * 7u + 1u)) << i;
        }
        EXPECT_EQ(out[s.size], 0xEE) << "nothing past the span";
    }
}

TEST(ConsoleBytes, WritesOnlyTheSpanAndKeepsNeighbours) {
    for (const Span& s : Spans) {
        SCOPED_TRACE(::testing::Message() << "address " << s.address << " size " << s.size);
        std::vector<std::uint8_t> ram = patternedRAM(64);
        const std::vector<std::uint8_t> before = ram;
        std::vector<std::uint8_t> src(s.size);
        for (std::uint32_t i = 0; i < s.size; i++) {
            src[i] = static_cast<std::uint8_t>(0xA0 + i);
        }
        EXPECT_EQ(Vosk::writeConsoleBytes(ram.data(), 64, s.address, src.data(), s.size), s.size);
        for (std::uint32_t h = 0; h < 64; h++) {
            const std::uint32_t a = h ^ 3u;
            const bool inside = a >= s.address && a < s.address + s.size;
            EXPECT_EQ(ram[h], inside ? src[a - s.address] : before[h]) << "host byte " << h;
        }
    }
}

TEST(ConsoleBytes, OnePixelOf16BitsLandsAtXorThree) {
    // The two console bytes of pixel 0 go to host bytes 3 and 2 of the word.
    std::vector<std::uint8_t> ram = {1, 2, 3, 4};
    const std::uint8_t pixel[2] = {0xAB, 0xCD};
    Vosk::writeConsoleBytes(ram.data(), 4, 0, pixel, 2);
    EXPECT_EQ(ram, (std::vector<std::uint8_t>{1, 2, 0xCD, 0xAB}));
}

TEST(ConsoleBytes, StaysInsideGuestRAM) {
    std::vector<std::uint8_t> ram(18, 0x55); // 16 bytes of whole words and two stray bytes
    const std::uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(Vosk::writeConsoleBytes(ram.data(), 18, 13, src, 8), 3u);
    EXPECT_EQ(ram[16], 0x55);
    EXPECT_EQ(ram[17], 0x55);
    EXPECT_EQ(ram[13 ^ 3], 1);
    EXPECT_EQ(ram[15 ^ 3], 3);
    EXPECT_EQ(Vosk::writeConsoleBytes(ram.data(), 18, 0xFFFFFFF0u, src, 8), 0u);

    std::uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    Vosk::readConsoleBytes(ram.data(), 18, 14, out, 8);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    for (int i = 2; i < 8; i++) {
        EXPECT_EQ(out[i], 0) << "bytes beyond guest RAM read as zero";
    }
}

TEST(RdramCopyStore, FindTakesTheLastCopyOfTheAddressUpToThePair) {
    Vosk::RdramCopyStore store;
    const std::uint8_t a[4] = {1, 1, 1, 1}, b[4] = {2, 2, 2, 2}, c[4] = {3, 3, 3, 3}, d[2] = {4, 4};
    store.add(0, 0x1000, a, 4);
    store.add(1, 0x1000, b, 4);
    store.add(3, 0x1000, c, 4);
    store.add(1, 0x2000, d, 2);
    struct Case {
        std::uint32_t pair, address;
        std::uint8_t expected; // first byte of the copy; 0 for none
    };
    const Case cases[] = {{0, 0x1000, 1}, {1, 0x1000, 2}, {2, 0x1000, 2}, {3, 0x1000, 3}, {9, 0x1000, 3},
                          {0, 0x2000, 0}, {1, 0x2000, 4}, {5, 0x1004, 0}, {5, 0x0FFC, 0}};
    for (const Case& c : cases) {
        const Vosk::RdramCopyStore::Copy* copy = store.find(c.pair, c.address);
        if (c.expected == 0) {
            EXPECT_EQ(copy, nullptr) << c.pair << " " << c.address;
        } else {
            ASSERT_NE(copy, nullptr) << c.pair << " " << c.address;
            EXPECT_EQ(store.data(*copy)[0], c.expected) << c.pair << " " << c.address;
        }
    }
    // Among copies taken for the same pair, the one added last wins.
    store.add(1, 0x1000, d, 2);
    ASSERT_NE(store.find(2, 0x1000), nullptr);
    EXPECT_EQ(store.find(2, 0x1000)->size, 2u);

    store.reset();
    EXPECT_EQ(store.find(9, 0x1000), nullptr);
    store.add(0, 0x3000, b, 4);
    EXPECT_EQ(store.find(0, 0x3000)->offset, 0u) << "a reset store fills from the start";
}

} // namespace
