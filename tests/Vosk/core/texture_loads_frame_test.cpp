// Frame completion hands tile loads to the texture cache through the display-list side's
// texture loads: one upload per hash across frames, only a use mark afterwards, and a hash the
// cache evicted is queued again by the next frame that loads it.
#include "dl_fixture.h"

using namespace vtest;
using namespace vtest::cmd;

namespace {

struct CacheServices : RecordingServices, Vosk::TextureLoadTarget {
    std::vector<std::uint64_t> queued;
    std::vector<bool> decoded;
    std::vector<std::uint64_t> marked;
    std::vector<std::uint64_t> evictNext; // handed back by the next eviction
    Vosk::TextureLoadTarget* textureLoads() override { return this; }
    void queueUpload(std::uint64_t hash, std::uint64_t, const std::uint8_t* bytes, std::uint32_t count, std::uint32_t,
                     std::uint32_t, std::uint32_t, const Vosk::LoadTile&, bool decodeTMEM) override {
        queued.push_back(hash);
        decoded.push_back(decodeTMEM && bytes != nullptr && count == 4096);
    }
    bool getTextureInfo(std::uint64_t hash, std::uint64_t, std::uint32_t& index) override {
        marked.push_back(hash);
        index = 0;
        return true;
    }
    bool evictTextures(std::uint64_t, std::vector<std::uint64_t>& evicted) override {
        evicted = evictNext;
        evictNext.clear();
        return !evicted.empty();
    }
};

TEST_F(DisplayListTest, TileLoadsQueueOncePerHashUntilEvicted) {
    CacheServices cache; // the combiner below adds TEXEL0 in both cycles
    state->setFrameServices(&cache);
    select(Vosk::GBIFamily::F3DEX2);
    for (std::uint32_t i = 0; i < 64; i++)
        w32(0x3000 + i * 4, 0x11223344u * (i + 1));
    put(0x1000,
        {rdp::combine(0, 0x8040), rdp::textureImage(0, 2, 8, 0x3000), rdp::setTile(0, 2, 2, 0, 7, 0, 0, 0, 0, 0, 0, 0),
         rdp::tileOp(0xF4, 7, 0, 0, 28, 28), rdp::setTile(0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0), rdp::tileOp(0xF2, 0, 0, 0, 28, 28),
         rdp::texRect(0, 0, 40, 40, 0), cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x04000400), rdp::texRect(40, 0, 80, 40, 0),
         cmd::op(0xE1, 0, 0), cmd::op(0xF1, 0, 0x04000400), rdp::fullSync(), f3dex2::endDl()});
    run(0x1000);
    ASSERT_EQ(cache.queued.size(), 1u) << "one texture, drawn twice";
    EXPECT_TRUE(cache.decoded[0]);
    const std::uint64_t hash = cache.queued[0];
    EXPECT_TRUE(state->frames.textureDumper.knownHashes.contains(hash));
    run(0x1000);
    EXPECT_EQ(cache.queued.size(), 1u);
    EXPECT_FALSE(cache.marked.empty());
    cache.evictNext = {hash};
    run(0x1000); // uses it once more, then the cache evicts it
    EXPECT_FALSE(state->frames.textureDumper.knownHashes.contains(hash));
    run(0x1000);
    EXPECT_EQ(cache.queued, (std::vector<std::uint64_t>{hash, hash}));
}

} // namespace
