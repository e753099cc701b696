// Uploads through the real cache on lavapipe: TMEM snapshots of every format, size and palette
// mode queued from several threads, decoded on the GPU in batches and read back against the
// decode model; textures seen by useTexture already hold their decoded texels; eviction under the
// lock counter; replacement images in the pool.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "cache_test_support.h"
#include "tmem_model.h"
#include "vosk/texture_cache/texture_frame_services.h"

namespace {

using namespace glisk;
using vosk_cache_test::CacheTest;
using vosk_test::DecodeCase;

// Each snapshot pairs what the cache is given (a hash and a load tile) with the matching
// parameters of the CPU decode model, so one list drives both sides of the comparison. The tests
// queue uploads, call waitForUploads, and then look textures up by hash with useTexture, whose
// index getTexture turns into the texture. The first test also does this while uploads are still
// running. The later ones check what each kind of request creates, and when evicted textures are
// really deleted.
struct Snapshot {
    std::uint64_t hash = 0;
    DecodeCase decode{};
    Vosk::LoadTile tile;
};

// Every format, texel size and palette mode, with sizes that do not fill whole decode groups.
std::vector<Snapshot> snapshotCases() {
    // The loops give 4 * 5 * 3 = 60 cases with the consecutive hashes 0x1000 to 0x103B.
    std::vector<Snapshot> cases;
    std::uint64_t hash = 0x1000;
    for (std::uint8_t siz = 0; siz < 4; siz++) {
        for (std::uint8_t fmt = 0; fmt < 5; fmt++) {
            for (std::uint32_t tlut : {0u, 0x8000u, 0xC000u}) {
                // Widths run from 9 to 24. The height follows the palette mode: 3 without a
                // palette, 5 for 0x8000 and 6 for 0xC000.
                const std::uint32_t width = 9 + fmt * 3 + siz, height = 3 + (tlut >> 14);
                // The row length in 8-byte words, rounded up. Format 0 at size 3 counts only 16
                // bits per texel, because 32-bit RGBA texels are split between the two halves of
                // TMEM: 12 texels give 24 bytes, so 3 words.
                const std::uint32_t line = ((width << (fmt == 0 && siz == 3 ? 2 : siz)) / 2 + 7) / 8;
                Snapshot s;
                s.hash = hash++;
                s.tile.fmt = fmt;
                s.tile.siz = siz;
                s.tile.line = static_cast<std::uint16_t>(line);
                s.tile.tmem = static_cast<std::uint16_t>(siz + fmt + 1);
                s.tile.palette = static_cast<std::uint8_t>(tlut ? 15 : 3);
                // The tile counts its start and row length in 8-byte words, the model in bytes,
                // hence the factor 8. Both must describe the same texels or the comparison means
                // nothing.
                s.decode = {width, height, fmt, siz, s.tile.tmem * 8u, line * 8u, tlut, s.tile.palette};
                cases.push_back(s);
            }
        }
    }
    return cases;
}

// Expects tightly packed RGBA8 of exactly the snapshot's size. Only the first three wrong texels
// are reported, since the counter moves on mismatches alone.
void expectDecoded(const std::vector<std::uint8_t>& tmem, const Snapshot& s, const std::vector<std::uint8_t>& texels) {
    int mismatches = 0;
    for (std::uint32_t y = 0; y < s.decode.height; y++) {
        for (std::uint32_t x = 0; x < s.decode.width; x++) {
            const std::array<std::uint8_t, 4> expected = vosk_test::decodeTexel(tmem, s.decode, x, y);
            if (std::memcmp(&texels[(y * s.decode.width + x) * 4], expected.data(), 4) != 0 && mismatches++ < 3) {
                ADD_FAILURE() << "hash " << s.hash << " texel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(CacheTest, SnapshotsQueuedFromSeveralThreadsDecodeLikeTheShaderLibrary) {
    // A fixed seed keeps the TMEM content the same in every run. After it is filled nobody writes
    // to it, so the producers and the reader can share it without a lock.
    std::mt19937 random(7);
    std::vector<std::uint8_t> tmem(4096);
    for (std::uint8_t& b : tmem)
        b = static_cast<std::uint8_t>(random());
    const std::vector<Snapshot> cases = snapshotCases();

    // A reader that looks every hash up while uploads run and reads a texture back the moment
    // it first appears: a texture entered before its batch finished would show other texels.
    std::atomic<bool> queued{false};
    std::set<std::uint64_t> seenEarly;
    std::thread reader([&] {
        std::set<std::uint64_t> pending;
        for (const Snapshot& s : cases)
            pending.insert(s.hash);
        while (!pending.empty()) {
            for (const Snapshot& s : cases) {
                Vosk::TextureUse use;
                // Hashes already checked are skipped before the cache is asked. A failed lookup
                // only means that the texture has not arrived yet, and it is tried again in the
                // next round.
                if (!pending.contains(s.hash) || !cache->useTexture(s.hash, 1, use)) continue;
                pending.erase(s.hash);
                Vosk::Texture* texture = cache->getTexture(use.textureIndex);
                expectDecoded(
                    tmem, s,
                    readTexture(texture->texture.get(), RenderFormat::R8G8B8A8_UNORM, s.decode.width, s.decode.height, 4));
                if (!queued) seenEarly.insert(s.hash);
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> producers;
    for (std::size_t t = 0; t < 3; t++) {
        producers.emplace_back([&, t] {
            // The threads take every third case from different starts (0, 3, 6 and so on for the
            // first), so each hash is queued once, 20 per thread.
            for (std::size_t i = t; i < cases.size(); i += 3) {
                const Snapshot& s = cases[i];
                cache->queueUpload(s.hash, 1, tmem.data(), 4096, s.decode.width, s.decode.height, s.decode.tlut, s.tile, true);
            }
        });
    }
    for (std::thread& p : producers)
        p.join();
    queued = true;
    // Called only after all producers have been joined; an upload queued later would not be
    // covered by this wait.
    cache->waitForUploads();
    // After waitForUploads every texture is in the map.
    for (const Snapshot& s : cases) {
        Vosk::TextureUse use;
        ASSERT_TRUE(cache->useTexture(s.hash, 1, use)) << s.hash;
        EXPECT_EQ(use.dimensions[0], float(s.decode.width));
        EXPECT_EQ(use.dimensions[1], float(s.decode.height));
        EXPECT_FALSE(use.hasReplacement);
        const Vosk::Texture* texture = cache->getTexture(use.textureIndex);
        EXPECT_EQ(texture->format, RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(texture->bytesTMEM.size(), 4096u);
        EXPECT_TRUE(texture->decodeTMEM);
    }
    // The reader uses the cases, the TMEM bytes and the cache by reference, so it has to end
    // before they go away. It ends once it has seen every hash.
    reader.join();
}

TEST_F(CacheTest, RequestsWithoutBytesOrDecodeKeepOnlyTheirTMEMTexture) {
    // The counters are static and go on counting across caches and tests, so only their growth is
    // compared.
    const std::uint64_t tmemBefore = Vosk::TextureCache::tmemTexturesNamed();
    const std::uint64_t rgbaBefore = Vosk::TextureCache::rgbaTexturesNamed();
    std::vector<std::uint8_t> bytes(4096, 0x5A);
    Vosk::LoadTile tile;
    tile.siz = 2;
    tile.line = 4;
    cache->queueUpload(1, 3, nullptr, 0, 8, 8, 0, tile, false);         // a known hash: no bytes
    cache->queueUpload(2, 3, bytes.data(), 4096, 8, 8, 0, tile, false); // a range load
    // 33 texels need five groups of 8 and 7 need one, so the last column lies alone in the fifth
    // group.
    cache->queueUpload(3, 3, bytes.data(), 4096, 33, 7, 0, tile, true); // decoded by 5 x 1 groups
    cache->waitForUploads();
    std::map<std::uint64_t, Vosk::Texture*> textures;
    for (std::uint64_t hash : {1, 2, 3}) {
        Vosk::TextureUse use;
        ASSERT_TRUE(cache->useTexture(hash, 3, use));
        textures[hash] = cache->getTexture(use.textureIndex);
    }
    EXPECT_EQ(textures[1]->texture, nullptr);
    EXPECT_TRUE(textures[1]->bytesTMEM.empty());
    EXPECT_NE(textures[1]->tmemTexture, nullptr);
    EXPECT_EQ(textures[2]->texture, nullptr);
    EXPECT_EQ(textures[2]->format, RenderFormat::R8_UINT);
    ASSERT_NE(textures[3]->texture, nullptr);
    EXPECT_EQ(textures[3]->creationFrame, 3u);
    // Three TMEM textures and one RGBA32 texture took their numbers, counted separately.
    EXPECT_EQ(Vosk::TextureCache::tmemTexturesNamed() - tmemBefore, 3u);
    EXPECT_EQ(Vosk::TextureCache::rgbaTexturesNamed() - rgbaBefore, 1u);
    EXPECT_EQ(Vosk::TextureCache::tmemTextureName(0), "Texture Cache TMEM #0");
    EXPECT_EQ(Vosk::TextureCache::rgbaTextureName(1), "Texture Cache RGBA32 #1");
    EXPECT_EQ(Vosk::TextureCache::decodeGroups(33), 5u);
    EXPECT_EQ(Vosk::TextureCache::decodeGroups(7), 1u);
    // The whole 33 x 7 texture was written: the texels of a 16-bit RGBA load of 0x5A5A.
    const std::vector<std::uint8_t> texels = readTexture(textures[3]->texture.get(), RenderFormat::R8G8B8A8_UNORM, 33, 7, 4);
    const std::array<std::uint8_t, 4> expected = vosk_test::rgba5551(0x5A5A);
    // This is the last texel of the texture, (32, 6), at byte 920 of 924. One texel is enough to
    // show that the last, partly filled group was run. The tile's short row length does not
    // matter, because all the bytes are equal.
    EXPECT_EQ(std::memcmp(&texels[(6 * 33 + 32) * 4], expected.data(), 4), 0);
}

// Eviction takes a texture out of the map at once, but its deletion waits until the lock count is
// back at zero. Frame 108 is the first at which a texture last used in frame 100 may go.
TEST_F(CacheTest, EvictedTexturesWaitForTheLastUnlock) {
    std::vector<std::uint8_t> bytes(4096, 1);
    cache->queueUpload(77, 100, bytes.data(), 4096, 4, 4, 0, Vosk::LoadTile(), true);
    cache->waitForUploads();
    cache->incrementLock();
    cache->incrementLock();
    std::vector<std::uint64_t> evicted;
    ASSERT_TRUE(cache->evictTextures(108, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{77});
    EXPECT_EQ(cache->pendingDeletions(), 1u);
    cache->decrementLock();
    EXPECT_EQ(cache->pendingDeletions(), 1u);
    cache->decrementLock();
    EXPECT_EQ(cache->pendingDeletions(), 0u);
    EXPECT_EQ(cache->lockCount(), 0);
    // Starts at a value other than 0 to show that a failed lookup resets the index.
    std::uint32_t index = 9;
    EXPECT_FALSE(cache->getTextureInfo(77, 108, index));
    EXPECT_EQ(index, 0u);
}

TEST_F(CacheTest, FrameServicesQueueWaitAndEvictUnderTheLock) {
    Vosk::BufferUploadWorker drawUploader(device()), transformUploader(device());
    // The services get plain pointers to both uploaders, which are declared first and therefore
    // destroyed after them.
    Vosk::TextureCacheFrameServices services(directWorker.get(), &drawUploader, &transformUploader, cache.get());
    ASSERT_EQ(services.textureLoads(), cache.get());
    std::vector<std::uint8_t> bytes(4096, 3);
    services.textureLoads()->queueUpload(9, 50, bytes.data(), 4096, 4, 4, 0, Vosk::LoadTile(), true);
    services.waitForTextureUploads();
    std::uint32_t index = 0;
    EXPECT_TRUE(cache->getTextureInfo(9, 50, index));
    std::vector<std::uint64_t> evicted;
    // The lookup above counts as a use in frame 50. At 57 only 7 frames have passed and the
    // texture stays; at 58 it is 8 and it goes.
    EXPECT_FALSE(services.evictTextures(57, evicted));
    EXPECT_TRUE(services.evictTextures(58, evicted));
    EXPECT_EQ(evicted, std::vector<std::uint64_t>{9});
    // The eviction's own lock was the only one: the texture is already deleted.
    EXPECT_EQ(cache->pendingDeletions(), 0u);
    EXPECT_FALSE(services.hasReplacement(9));
}

TEST(TextureCacheSizes, PoolLimitAndStreamWorkers) {
    EXPECT_EQ(Vosk::TextureCache::poolLimitFor(600ull << 20), 512ull << 20);
    EXPECT_EQ(Vosk::TextureCache::poolLimitFor(3ull << 30), 2ull << 30);
    // The worker counts fit one for every four of the argument, but never fewer than one: 3 still
    // gives 1 and 16 gives 4.
    EXPECT_EQ(Vosk::TextureCache::streamWorkerCountFor(2), 1u);
    EXPECT_EQ(Vosk::TextureCache::streamWorkerCountFor(3), 1u);
    EXPECT_EQ(Vosk::TextureCache::streamWorkerCountFor(8), 2u);
    EXPECT_EQ(Vosk::TextureCache::streamWorkerCountFor(16), 4u);
}

} // namespace
