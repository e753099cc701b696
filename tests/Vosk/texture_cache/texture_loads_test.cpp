// The display-list side's texture loads: one upload per hash, forgotten hashes queued again,
// range keys by offset and length, palette ranges kept inside the TMEM copy, and when the dump
// writer is called.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vosk/core/texture_loads.h"

namespace {

struct RecordingTarget : Vosk::TextureLoadTarget {
    std::vector<std::uint64_t> queued;
    std::vector<bool> decode;
    std::vector<std::uint32_t> byteCounts;
    std::vector<std::uint64_t> used;
    void queueUpload(std::uint64_t hash, std::uint64_t, const std::uint8_t*, std::uint32_t count, std::uint32_t, std::uint32_t,
                     std::uint32_t, const Vosk::LoadTile&, bool decodeTMEM) override {
        queued.push_back(hash);
        decode.push_back(decodeTMEM);
        byteCounts.push_back(count);
    }
    bool getTextureInfo(std::uint64_t hash, std::uint64_t, std::uint32_t& index) override {
        used.push_back(hash);
        index = 0;
        // Every lookup succeeds, so a hash the dumper already knows is never reported as missing
        // from the cache.
        return true;
    }
};

struct CountingWriter : Vosk::TextureDumpWriter {
    int calls = 0;
    void writeDumpFiles(std::uint64_t, const std::uint8_t*, const Vosk::LoadTile&, std::uint32_t, std::uint32_t,
                        std::uint32_t) override {
        calls++;
    }
};

// The second, identical load must reach getTextureInfo and not queueUpload; that is why the hash
// appears once in each list. Forgetting it makes the next load queue it again.
TEST(TextureLoads, OneUploadPerHashUntilTheHashIsForgotten) {
    std::vector<std::uint8_t> tmem(4096, 3);
    RecordingTarget cache;
    Vosk::TextureDumper dumper;
    Vosk::LoadTile tile;
    tile.siz = 2;
    tile.line = 2;
    const std::uint64_t first = dumper.loadTile(tmem.data(), false, tile, cache, 1, 8, 8, 0);
    const std::uint64_t second = dumper.loadTile(tmem.data(), false, tile, cache, 1, 8, 8, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(cache.queued, std::vector<std::uint64_t>{first});
    EXPECT_EQ(cache.used, std::vector<std::uint64_t>{first});
    EXPECT_TRUE(cache.decode[0]);
    EXPECT_EQ(cache.byteCounts[0], 4096u);
    dumper.forgetHashes({first});
    dumper.loadTile(tmem.data(), false, tile, cache, 2, 8, 8, 0);
    EXPECT_EQ(cache.queued.size(), 2u);
    // Loading by hash alone has no TMEM bytes to pass, so it queues a count of 0 and no decode.
    dumper.loadKnownHash(cache, 3, 8, 8, 0xABCD);
    EXPECT_EQ(cache.byteCounts.back(), 0u);
    EXPECT_FALSE(cache.decode.back());
}

// With equal bytes everywhere, only the offset and the length can make the keys differ.
TEST(TextureLoads, RangeKeysDifferByOffsetAndLength) {
    std::vector<std::uint8_t> tmem(4096, 0); // equal bytes everywhere
    const std::uint64_t a = Vosk::TextureDumper::hashRange(tmem.data(), 0, 256);
    EXPECT_NE(a, Vosk::TextureDumper::hashRange(tmem.data(), 256, 256));
    EXPECT_NE(a, Vosk::TextureDumper::hashRange(tmem.data(), 0, 128));
    EXPECT_EQ(a, Vosk::TextureDumper::hashRange(tmem.data(), 0, 256));
}

TEST(TextureLoads, PaletteFifteenStaysInsideTheCopy) {
    // The copy alone on the heap: a read past it is caught by the address sanitizer.
    auto tmem = std::make_unique<std::uint8_t[]>(4096);
    for (int i = 0; i < 4096; i++)
        tmem[i] = static_cast<std::uint8_t>(i);
    // Palette 15 starts at 2048 + 1920 = 3968, so 256 bytes would end at 4224. Only the 128 bytes
    // up to 4096 exist and may be hashed.
    const std::uint64_t cut = Vosk::TextureDumper::hashRange(tmem.get(), 2048 + 15 * 128, 256);
    tmem[0] = 0xFF; // bytes outside the range change nothing
    EXPECT_EQ(cut, Vosk::TextureDumper::hashRange(tmem.get(), 2048 + 15 * 128, 256));
    // The last byte of the copy must still count, which shows that the range is not cut too short.
    tmem[4095] ^= 1;
    EXPECT_NE(cut, Vosk::TextureDumper::hashRange(tmem.get(), 2048 + 15 * 128, 256));
}

TEST(TextureLoads, DumpsOnlyWhileActiveAndRangesOnlyWithASize) {
    std::vector<std::uint8_t> tmem(4096, 9);
    RecordingTarget cache;
    CountingWriter writer;
    Vosk::TextureDumper dumper;
    dumper.setDumpWriter(&writer);
    // Dumping is on here, but the range has a width and height of 0, so the writer is not called.
    // The next load differs in having a size of 16 x 16.
    dumper.loadRange(tmem.data(), true, cache, 1, 2048, 256, 0, 0, 0);
    EXPECT_EQ(writer.calls, 0);
    dumper.loadRange(tmem.data(), true, cache, 1, 0, 4096, 16, 16, 0);
    EXPECT_EQ(writer.calls, 1);
    EXPECT_FALSE(cache.decode.back());
    dumper.loadTile(tmem.data(), false, Vosk::LoadTile(), cache, 1, 0, 0, 0);
    EXPECT_EQ(writer.calls, 1);
    dumper.loadTile(tmem.data(), true, Vosk::LoadTile(), cache, 1, 0, 0, 0);
    EXPECT_EQ(writer.calls, 2); // tiles dump whatever their size
}

} // namespace
