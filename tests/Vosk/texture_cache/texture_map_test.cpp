// The texture map and the replacement pool without a GPU: eviction spans, the access order,
// index reuse, replacement scales and flags, and the pool's byte accounting and trimming.
#include <gtest/gtest.h>

#include <algorithm>

#include "counting_new.h"
#include "vosk/texture_cache/texture_cache.h"

namespace {

std::unique_ptr<Vosk::Texture> texture(std::uint32_t w, std::uint32_t h, std::uint32_t mips = 1, std::uint64_t bytes = 0) {
    auto t = std::make_unique<Vosk::Texture>();
    t->width = w;
    t->height = h;
    t->mipmaps = mips;
    t->memorySize = bytes;
    return t;
}

struct EvictionCase {
    std::uint64_t created, lastUse, now;
    bool evicted;
};

TEST(TextureMap, EvictionSpanFollowsHowLongATextureWasUsed) {
    const EvictionCase cases[] = {
        {100, 100, 107, false}, {100, 100, 108, true}, // used once: 8 frames
        {100, 300, 427, false}, {100, 300, 428, true}, // used for 200 frames: at most 128
        {100, 105, 112, false}, {100, 105, 113, true}, // used for 5 frames: at least 8
        {100, 150, 199, false}, {100, 150, 200, true}, // used for 50 frames: 50
    };
    for (const EvictionCase& c : cases) {
        Vosk::TextureMap map;
        map.add(42, c.created, texture(4, 4));
        Vosk::TextureUse use;
        ASSERT_TRUE(map.use(42, c.lastUse, use));
        std::vector<std::uint64_t> evicted{99};
        EXPECT_EQ(map.evict(c.now, evicted), c.evicted) << c.created << " " << c.lastUse << " " << c.now;
        EXPECT_EQ(evicted.size(), c.evicted ? 1u : 0u);
        EXPECT_EQ(map.hashMap.contains(42), !c.evicted);
    }
}

TEST(TextureMap, WalkStopsAtAnEntryUsedNowAndPassesOverOlderKeptOnes) {
    Vosk::TextureMap map;
    map.add(1, 0, texture(4, 4)); // stale
    map.add(2, 0, texture(4, 4)); // used now: the walk stops here
    map.add(3, 0, texture(4, 4)); // stale but in front of 2
    map.add(4, 0, texture(4, 4)); // kept: used over a long span, not now
    Vosk::TextureUse use;
    map.use(1, 10, use);
    map.use(2, 20, use);
    map.use(3, 10, use);
    map.use(4, 100, use); // threshold 100
    map.use(2, 110, use);
    // Order from the back: 1 (stale), 3 (stale), 4 (kept, passed over), 2 (now: stop).
    std::vector<std::uint64_t> evicted;
    EXPECT_TRUE(map.evict(110, evicted));
    EXPECT_EQ(evicted, (std::vector<std::uint64_t>{1, 3}));
    // The freed index of 3 (freed last) is the next one handed out.
    const std::uint32_t freedLast = map.freeIndices.back();
    map.add(5, 110, texture(4, 4));
    EXPECT_EQ(map.hashMap.at(5), freedLast);
    EXPECT_EQ(map.evictedTextures.size(), 2u);
}

TEST(TextureMap, AnEarlierUseKeepsTheLaterLastUse) {
    Vosk::TextureMap map;
    map.add(1, 100, texture(4, 4));
    Vosk::TextureUse use;
    map.use(1, 150, use);
    map.use(1, 120, use);
    std::vector<std::uint64_t> evicted;
    EXPECT_FALSE(map.evict(199, evicted)); // span 50 from 150
    EXPECT_TRUE(map.evict(200, evicted));
}

struct AccessOrderCase {
    const char* label;
    std::vector<std::uint64_t> uses; // textures 1-4 used in this order, one frame apart
    std::uint64_t evictBefore = 0;   // evicted (stale) before the uses and added again, 0 for none
};

// Eviction walks from the least recently used entry: with every entry stale it gives all of
// them back in the order of their last use. The uses of textures the map holds move their entries
// in place, so they allocate nothing.
TEST(TextureMap, UsesMoveTheirEntryToTheFrontWithoutAllocating) {
    const AccessOrderCase cases[] = {
        {"no uses: the order of adding", {}},
        {"each used once, backwards", {4, 3, 2, 1}},
        {"repeated uses of the front entry", {2, 2, 2}},
        {"the back entry used twice between others", {1, 3, 1, 4}},
        {"long mixed run", {3, 1, 4, 1, 2, 3, 2, 4, 4, 1}},
        {"an entry evicted and added again, then used", {2, 3, 2}, 3},
    };
    for (const AccessOrderCase& c : cases) {
        Vosk::TextureMap map;
        std::vector<std::uint64_t> order; // least recently used first
        for (std::uint64_t h = 1; h <= 4; h++) {
            map.add(h, 0, texture(4, 4));
            order.push_back(h);
        }
        Vosk::TextureUse use;
        std::vector<std::uint64_t> evicted;
        evicted.reserve(8);
        std::uint64_t time = 1;
        if (c.evictBefore != 0) {
            // Every other entry is used now, so that the walk stops before them.
            for (std::uint64_t h = 1; h <= 4; h++) {
                if (h != c.evictBefore) {
                    map.use(h, 500, use);
                }
            }
            ASSERT_TRUE(map.evict(500, evicted)) << c.label;
            ASSERT_EQ(evicted, std::vector<std::uint64_t>{c.evictBefore}) << c.label;
            map.add(c.evictBefore, 500, texture(4, 4));
            order.erase(std::find(order.begin(), order.end(), c.evictBefore));
            order.push_back(c.evictBefore);
            time = 501;
        }
        const std::uint64_t before = counting_new::allocations.load();
        for (std::uint64_t h : c.uses) {
            ASSERT_TRUE(map.use(h, time++, use)) << c.label;
            order.erase(std::find(order.begin(), order.end(), h));
            order.push_back(h);
        }
        EXPECT_EQ(counting_new::allocations.load() - before, 0u) << c.label;
        ASSERT_TRUE(map.evict(time + 1000, evicted)) << c.label;
        EXPECT_EQ(evicted, order) << c.label;
    }
}

TEST(TextureMap, ReplacementsScaleAndFlagTheirTexture) {
    Vosk::TextureMap map;
    map.add(1, 0, texture(32, 32));
    auto big = texture(128, 64, 5);
    auto flat = texture(128, 64, 1);
    map.replace(1, big.get(), false, false);
    Vosk::TextureUse use;
    ASSERT_TRUE(map.use(1, 0, use));
    EXPECT_TRUE(use.hasReplacement);
    EXPECT_EQ(use.scale[0], 4.0f);
    EXPECT_EQ(use.scale[1], 2.0f);
    EXPECT_TRUE(use.hasMipmaps);
    EXPECT_EQ(use.dimensions[2], 5.0f);
    const std::uint32_t version = map.versions[0], global = map.globalVersion;
    map.replace(1, big.get(), true, false); // the same image with another shift: only the flag
    EXPECT_EQ(map.versions[0], version);
    EXPECT_EQ(map.globalVersion, global);
    map.use(1, 0, use);
    EXPECT_TRUE(use.shiftHalf);
    map.replace(1, flat.get(), false, false);
    map.use(1, 0, use);
    EXPECT_FALSE(use.hasMipmaps);
    map.replacementsEnabled = false;
    map.use(1, 0, use);
    EXPECT_FALSE(use.hasReplacement);
    EXPECT_EQ(use.scale[0], 1.0f);
    EXPECT_EQ(use.dimensions[0], 32.0f);
    EXPECT_FALSE(map.use(2, 0, use));
    EXPECT_EQ(use.textureIndex, 0u);
}

TEST(ReplacementPool, ReferencedTexturesStayAndUnreferencedGoOldestFirst) {
    Vosk::TextureMap map;
    Vosk::ReplacementMap& pool = map.replacementMap;
    std::vector<std::unique_ptr<Vosk::Texture>> released;
    pool.streamedPaths.resize(1);
    for (const char* path : {"a", "b", "c"}) {
        pool.addLoadedTexture(texture(8, 8, 1, 100), 0, path, true, released);
        pool.streamedPaths[0].insert(path);
    }
    pool.addLoadedTexture(texture(8, 8, 1, 1000), 0, "preloaded", false, released);
    EXPECT_EQ(pool.cachedPoolBytes, 1300u);
    EXPECT_EQ(pool.usedPoolBytes, 1000u);
    map.add(1, 0, texture(8, 8));
    map.replace(1, pool.findLoadedTexture(0, "a"), false, true);
    EXPECT_EQ(pool.usedPoolBytes, 1100u);
    // Released b after c? Both were never referenced: b was entered before c, so it is older.
    pool.poolLimit = 1150;
    pool.trimPool(released);
    ASSERT_EQ(released.size(), 2u);
    EXPECT_EQ(pool.findLoadedTexture(0, "b"), nullptr);
    EXPECT_EQ(pool.findLoadedTexture(0, "c"), nullptr);
    EXPECT_FALSE(pool.streamedPaths[0].contains("b"));
    EXPECT_TRUE(pool.streamedPaths[0].contains("a"));
    // The limit below the referenced and preloaded bytes trims nothing more.
    pool.poolLimit = 0;
    pool.trimPool(released);
    EXPECT_EQ(released.size(), 2u);
    EXPECT_EQ(pool.cachedPoolBytes, 1100u);
    // Evicting the index releases the reference; then the image can go.
    std::vector<std::uint64_t> evicted;
    map.evict(100, evicted);
    EXPECT_EQ(pool.usedPoolBytes, 1000u);
    pool.trimPool(released);
    EXPECT_EQ(released.size(), 3u);
    EXPECT_EQ(pool.cachedPoolBytes, 1000u);
}

TEST(ReplacementPool, AnOverwrittenEntryGivesItsTextureBackAndLeavesTheCounts) {
    Vosk::ReplacementMap pool;
    std::vector<std::unique_ptr<Vosk::Texture>> released;
    pool.addLoadedTexture(texture(8, 8, 1, 300), 2, "x.dds", true, released);
    pool.addLoadedTexture(texture(8, 8, 1, 500), 2, "x.dds", true, released);
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0]->memorySize, 300u);
    EXPECT_EQ(pool.cachedPoolBytes, 500u);
    EXPECT_EQ(pool.unusedPoolTextures.size(), 1u);
    EXPECT_EQ(pool.loadedTextureNodes.size(), 1u);
    pool.addLoadedTexture(texture(8, 8, 1, 700), 2, "x.dds", false, released);
    EXPECT_EQ(pool.cachedPoolBytes, 700u);
    EXPECT_EQ(pool.usedPoolBytes, 700u);
    EXPECT_TRUE(pool.unusedPoolTextures.empty());
    EXPECT_NE(Vosk::ReplacementMap::loadedKey(0, "x.dds"), Vosk::ReplacementMap::loadedKey(1, "x.dds"));
    pool.clear(released);
    EXPECT_EQ(released.size(), 3u);
    EXPECT_EQ(pool.cachedPoolBytes, 0u);
    EXPECT_EQ(pool.usedPoolBytes, 0u);
}

} // namespace
