// Texture packs through the real cache on lavapipe: folder and ".vsz" layers made at test time by
// python3 (stored, DEFLATE, Zstandard and zip64 entries), layer precedence, a pack keyed by an
// older hash version, Preload, Stream (low-mip texture first) and Stall, the failure messages,
// clearing, the low-mip reader's checks and the replacement editor.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cache_test_support.h"
#include "vosk/texture_cache/low_mip_cache.h"
#include "vosk/textures/tmem_hash.h"

namespace {

using namespace glisk;
using vosk_cache_test::CacheTest;

class TexturePacks : public CacheTest {
protected:
    static inline std::filesystem::path dir;
    static inline std::uint64_t v2Hash = 0;
    static inline std::vector<std::uint8_t> tmem;
    static inline Vosk::LoadTile tile;

    static void SetUpTestSuite() {
        dir = std::filesystem::temp_directory_path() / ("vosk-packs-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        tmem.assign(4096, 0);
        for (std::size_t i = 0; i < tmem.size(); i++)
            tmem[i] = std::uint8_t(i * 13 + 1);
        tile.siz = 2;
        tile.line = 2;
        Vosk::TMEMHashTile hashTile;
        hashTile.siz = 2;
        hashTile.line = 2;
        v2Hash = Vosk::hashTMEM(tmem.data(), hashTile, 8, 8, 0, 2);
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(v2Hash));
        const std::string command = std::string("python3 ") + ZEPHRO_SOURCE_DIR +
                                    "/tests/Vosk/texture_cache/make_cache_packs.py " + dir.string() + " " + text;
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(dir);
        CacheTest::TearDownTestSuite();
    }

    void upload(std::uint64_t hash, std::uint32_t width = 8, std::uint32_t height = 8) {
        cache->queueUpload(hash, 1, tmem.data(), 4096, width, height, 0, tile, true);
    }
    Vosk::TextureUse use(std::uint64_t hash) {
        Vosk::TextureUse u;
        EXPECT_TRUE(cache->useTexture(hash, 1, u)) << std::hex << hash;
        return u;
    }
    // The first texel of the replacement of a hash, read from the GPU; it names the image.
    std::array<std::uint8_t, 4> firstTexel(std::uint64_t hash) {
        Vosk::Texture* replacement = cache->getReplacementTexture(use(hash).textureIndex);
        if (replacement == nullptr) return {0, 0, 0, 0};
        std::vector<std::uint8_t> t = readTexture(replacement->texture.get(), replacement->format, 1, 1, 4);
        return {t[0], t[1], t[2], t[3]};
    }
    // Waits (at most a few seconds) until the replacement of a hash is `width` texels wide.
    bool waitForWidth(std::uint64_t hash, float width) {
        for (int i = 0; i < 2000; i++) {
            upload(0xFFFF0000u + i); // keeps batches coming
            cache->waitForUploads();
            Vosk::TextureUse u;
            if (cache->useTexture(hash, 1, u) && u.hasReplacement && u.dimensions[0] == width) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(TexturePacks, PreloadStallAndStreamWithItsLowMipTextureFirst) {
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}}));
    EXPECT_TRUE(cache->isSingleDirectory());
    // The preloaded image is in memory before any texture asks for it.
    EXPECT_GT(cache->getPoolStatistics().cached, 0u);
    for (std::uint64_t hash : {0xa1, 0xa2, 0xa3})
        upload(hash);
    cache->waitForUploads();
    Vosk::TextureUse stall = use(0xa1);
    EXPECT_TRUE(stall.hasReplacement);
    EXPECT_EQ(stall.dimensions[0], 16.0f);
    EXPECT_EQ(stall.scale[0], 2.0f);
    EXPECT_FALSE(stall.shiftHalf); // "none"
    EXPECT_EQ(firstTexel(0xa1), (std::array<std::uint8_t, 4>{1, 16, 0, 255}));
    Vosk::TextureUse preload = use(0xa2);
    EXPECT_TRUE(preload.hasReplacement);
    EXPECT_TRUE(preload.shiftHalf); // the pack's default shift
    EXPECT_EQ(firstTexel(0xa2), (std::array<std::uint8_t, 4>{2, 8, 0, 255}));
    // Streamed: the 4 x 4 low-mip texture at once (solid red BC1), the 32 x 32 image later.
    // The stream worker may finish at any moment: the lock keeps whatever is attached alive while
    // it is read, and the low-mip texture is read as a whole BC1 block (its first colour, RGB565
    // red: bytes 0x00, 0xF8).
    cache->incrementLock();
    Vosk::TextureUse early = use(0xa3);
    if (Vosk::Texture* shown = cache->getReplacementTexture(early.textureIndex);
        shown != nullptr &&
        (shown->format == glisk::RenderFormat::BC1_UNORM || shown->format == glisk::RenderFormat::BC1_UNORM_SRGB)) {
        const std::vector<std::uint8_t> block = readTexture(shown->texture.get(), shown->format, 4, 4, 1);
        EXPECT_EQ(block[0], 0x00);
        EXPECT_EQ(block[1], 0xF8);
    }
    cache->decrementLock();
    ASSERT_TRUE(waitForWidth(0xa3, 32.0f));
    EXPECT_EQ(firstTexel(0xa3), (std::array<std::uint8_t, 4>{3, 32, 0, 255}));
    EXPECT_TRUE(cache->hasReplacement(0xa3));
    EXPECT_FALSE(cache->hasReplacement(0xdd));
    const Vosk::TextureCache::PoolStatistics stats = cache->getPoolStatistics();
    EXPECT_LE(stats.used, stats.cached);
}

TEST_F(TexturePacks, LaterLayersWinAndZipEntriesOfEveryMethodLoad) {
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}, {dir / "over", ""}, {dir / "zipped.vsz", ""}}));
    EXPECT_FALSE(cache->isSingleDirectory());
    upload(0xb1);
    for (std::uint64_t hash : {0xc0, 0xc1, 0xc2, 0xc3})
        upload(hash);
    cache->waitForUploads();
    EXPECT_EQ(firstTexel(0xb1), (std::array<std::uint8_t, 4>{5, 24, 1, 255}));
    const std::uint8_t expected[4][2] = {{10, 8}, {11, 9}, {12, 10}, {13, 11}}; // stored, deflated, zstd, zip64
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(use(0xc0 + i).dimensions[0], float(expected[i][1]));
        EXPECT_EQ(firstTexel(0xc0 + i), (std::array<std::uint8_t, 4>{expected[i][0], expected[i][1], 0, 255}));
    }
}

TEST_F(TexturePacks, OlderHashVersionsAreLookedUpThroughTheTMEMBytes) {
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "v2", ""}}));
    const std::uint64_t cacheHash = 0x5555; // whatever the current version gives
    upload(cacheHash);
    cache->queueUpload(0x6666, 1, tmem.data(), 4096, 8, 8, 0, tile, false); // not a snapshot: its own hash
    cache->waitForUploads();
    EXPECT_TRUE(use(cacheHash).hasReplacement);
    EXPECT_EQ(firstTexel(cacheHash), (std::array<std::uint8_t, 4>{7, 12, 0, 255}));
    EXPECT_FALSE(use(0x6666).hasReplacement);
    EXPECT_TRUE(cache->hasReplacement(v2Hash)); // looked up unchanged
}

TEST_F(TexturePacks, FailuresLoadNothingAndClearingDropsTheLayers) {
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "zero", ""}}));
    EXPECT_TRUE(cache->hasReplacement(0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->loadReplacementPacks({{dir / "base", ""}, {dir / "missing", ""}}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to identify what type of filesystem the path is.\n");
    EXPECT_FALSE(cache->hasReplacement(0xa1));
    std::ofstream(dir / "broken.vsz") << "not a zip";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(cache->loadReplacementPacks({{dir / "broken.vsz", ""}}));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Failed to load file system as a pack for replacements.\n"),
              std::string::npos);

    // After clearing, a pack that replaced hash 0 attaches nothing any more (twice is harmless).
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "zero", ""}}));
    cache->clearReplacements();
    cache->clearReplacements();
    EXPECT_FALSE(cache->hasReplacement(0));
    upload(0x1234);
    cache->waitForUploads();
    EXPECT_FALSE(use(0x1234).hasReplacement);
    EXPECT_EQ(cache->getPoolStatistics().cached, 0u);
    EXPECT_EQ(cache->getAverageStreamTime(), 0u);
    // An empty list clears and succeeds.
    EXPECT_TRUE(cache->loadReplacementPacks({}));
}

TEST_F(TexturePacks, ReplacementsAreDroppedByClearingAndComeBackByLoading) {
    upload(0xa1);
    cache->waitForUploads();
    EXPECT_FALSE(use(0xa1).hasReplacement);
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}})); // refreshes cached textures
    upload(0x42);
    cache->waitForUploads();
    EXPECT_TRUE(use(0xa1).hasReplacement);
    cache->clearReplacements();
    EXPECT_FALSE(use(0xa1).hasReplacement);
    cache->incrementLock();
    cache->decrementLock();
    EXPECT_EQ(cache->pendingDeletions(), 0u);
}

TEST_F(TexturePacks, RefreshingOneHashLooksUpOnlyTheTexturesWithThatHashInSomeLayersVersion) {
    // Every image is unreadable when the textures arrive, so nothing is attached.
    ASSERT_TRUE(cache->loadReplacementPacks({{dir / "late-v2", ""}, {dir / "late", ""}}));
    const std::uint64_t tmemTexture = 0x5555; // its version-2 hash is the late-v2 pack's key
    upload(tmemTexture);
    // Not snapshots: their hash is the cache hash in every version.
    for (std::uint64_t hash : {0xf1, 0xf2})
        cache->queueUpload(hash, 1, tmem.data(), 4096, 8, 8, 0, tile, false);
    cache->waitForUploads();
    for (std::uint64_t hash : {std::uint64_t(0xf1), std::uint64_t(0xf2), tmemTexture})
        EXPECT_FALSE(use(hash).hasReplacement);
    std::filesystem::copy_file(dir / "late-images" / "f1.png", dir / "late" / "f1.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir / "late-images" / "f2.png", dir / "late" / "f2.png",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(dir / "late-images" / "old2.png", dir / "late-v2" / "old2.png",
                               std::filesystem::copy_options::overwrite_existing);

    struct Step {
        const char* label;
        bool clearPending;
        std::uint64_t onlyHash;
        bool f1, f2, tmem; // attached afterwards
    };
    const Step steps[] = {
        {"cache hash f1", false, 0xf1, true, false, false},
        {"the version-2 hash of the TMEM texture", false, v2Hash, true, false, true},
        {"a hash no texture has", false, 0xabc, true, false, true},
        {"every texture", true, 0, true, true, true},
    };
    std::uint64_t marker = 0xFFFFFF00u;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        cache->refreshReplacements(step.clearPending, step.onlyHash);
        upload(marker++); // the lookups are handled in the batch that takes this upload, or before it
        cache->waitForUploads();
        EXPECT_EQ(use(0xf1).hasReplacement, step.f1);
        EXPECT_EQ(use(0xf2).hasReplacement, step.f2);
        EXPECT_EQ(use(tmemTexture).hasReplacement, step.tmem);
    }
    EXPECT_EQ(firstTexel(0xf1), (std::array<std::uint8_t, 4>{14, 4, 1, 255}));
    EXPECT_EQ(firstTexel(0xf2), (std::array<std::uint8_t, 4>{15, 4, 1, 255}));
    EXPECT_EQ(firstTexel(tmemTexture), (std::array<std::uint8_t, 4>{16, 4, 0, 255}));
}

class LowMipFiles : public CacheTest {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        CacheTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("vosk-lowmip-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        const std::string command =
            std::string("python3 ") + ZEPHRO_SOURCE_DIR + "/tests/Vosk/texture_cache/make_cache_packs.py " + dir.string();
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        CacheTest::TearDown();
    }
    bool load(const char* name, Vosk::LowMipTextureMap& map, std::uint64_t& bytes, std::string* reason = nullptr) {
        std::ifstream in(dir / name, std::ios::binary);
        std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::unique_ptr<RenderBuffer> slot;
        copyWorker->commandList->begin();
        const Vosk::LowMipLoadResult result =
            Vosk::LowMipCache::load(device(), copyWorker->commandList.get(), file, slot, map, bytes);
        copyWorker->commandList->end();
        copyWorker->execute();
        copyWorker->wait();
        if (!result) {
            EXPECT_EQ(slot, nullptr) << "a refused file made an upload buffer";
        }
        if (reason != nullptr) {
            *reason = result.reason;
        }
        return bool(result);
    }
};

TEST_F(LowMipFiles, RecordsAreCheckedAgainstTheFile) {
    Vosk::LowMipTextureMap map;
    std::uint64_t bytes = 0;
    ASSERT_TRUE(load("lowmip-one.bin", map, bytes));
    ASSERT_TRUE(map.contains("a/b.dds")); // backslashes read as slashes
    const Vosk::Texture& one = *map.at("a/b.dds").texture;
    EXPECT_EQ(one.width, 64u);
    EXPECT_EQ(one.mipmaps, 1u);
    EXPECT_EQ(one.format, RenderFormat::BC1_UNORM);
    EXPECT_EQ(bytes, 2048u);
    std::vector<std::uint8_t> blocks = readTexture(one.texture.get(), RenderFormat::BC1_UNORM, 4, 4, 8);
    EXPECT_EQ(blocks[0] | blocks[1] << 8, 0x07E0);
    // The same name again (another layer read earlier keeps its texture).
    ASSERT_TRUE(load("lowmip-one.bin", map, bytes));
    EXPECT_EQ(map.at("a/b.dds").texture.get(), &one);
    EXPECT_EQ(bytes, 2048u);
    // A name twice in one file keeps the later record.
    ASSERT_TRUE(load("lowmip-twice.bin", map, bytes));
    EXPECT_EQ(map.at("same.dds").texture->width, 8u);
    EXPECT_EQ(bytes, 2048u + 32u);
    // Broken files keep nothing and leave the count.
    for (const char* broken :
         {"lowmip-garbage.bin", "lowmip-short.bin", "lowmip-name.bin", "lowmip-pitch.bin", "lowmip-mips.bin"}) {
        SCOPED_TRACE(broken);
        Vosk::LowMipTextureMap fresh;
        std::uint64_t count = 0;
        EXPECT_FALSE(load(broken, fresh, count));
        EXPECT_TRUE(fresh.empty());
        EXPECT_EQ(count, 0u);
    }
}

// Records that the file's own checks let through but that would make the device read past its
// buffer, make a texture it must not, or copy at offsets or into aspects it does not allow: each
// is refused before anything exists on the GPU, with its reason, and no validation message comes
// (the fixture's tear-down fails the test on any).
TEST_F(LowMipFiles, RecordsTheDeviceCannotTakeAreRefusedBeforeAnyGpuWork) {
    struct Row {
        const char* file;
        const char* name;
        bool rgb32; // R32G32B32: refused as unsupported instead on a device without it
        const char* reason;
    };
    const Row rows[] = {
        {"lowmip-rgb32-pitch.bin", "pitch.dds", true, "mip 0: a row pitch of 64 bytes is not a whole number of 12-byte elements"},
        {"lowmip-chain.bin", "chain.dds", false, "15 mips for a 1 x 1 texture (at most 1)"},
        {"lowmip-rgb32-offset.bin", "offset.dds", true, "mip 0: its data at offset 512 is not aligned to its 12-byte elements"},
        {"lowmip-depth.bin", "depth.dds", false, "DXGI format 40 is a depth format, which a copy cannot fill as colour"},
    };
    const bool rgb32 = device()->getTextureFormatLimits(RenderFormat::R32G32B32_FLOAT).maxMipLevels > 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        Vosk::LowMipTextureMap map;
        std::uint64_t bytes = 0;
        std::string reason;
        EXPECT_FALSE(load(row.file, map, bytes, &reason));
        const std::string expected = row.rgb32 && !rgb32 ? "DXGI format 6 is not supported by the device" : row.reason;
        EXPECT_EQ(reason, "record 1 (\"" + std::string(row.name) + "\"): " + expected);
        EXPECT_TRUE(map.empty());
        EXPECT_EQ(bytes, 0u);
    }
    // 12-byte texels at an offset that is a whole number of them copy as they are.
    Vosk::LowMipTextureMap map;
    std::uint64_t bytes = 0;
    std::string reason;
    if (!rgb32) {
        EXPECT_FALSE(load("lowmip-rgb32-placed.bin", map, bytes, &reason));
        EXPECT_EQ(reason, "record 2 (\"rgb.dds\"): DXGI format 6 is not supported by the device");
        return;
    }
    ASSERT_TRUE(load("lowmip-rgb32-placed.bin", map, bytes, &reason)) << reason;
    ASSERT_TRUE(map.contains("rgb.dds"));
    const Vosk::Texture& rgb = *map.at("rgb.dds").texture;
    EXPECT_EQ(rgb.format, RenderFormat::R32G32B32_FLOAT);
    EXPECT_EQ(bytes, 512u + 120u);
    std::vector<std::uint8_t> texels = readTexture(rgb.texture.get(), RenderFormat::R32G32B32_FLOAT, 5, 2, 12);
    float last = 0;
    std::memcpy(&last, texels.data() + texels.size() - 4, 4);
    EXPECT_EQ(last, 0.5f);
}

// The program's path: a folder pack whose low-mip file is refused says so with the reason and
// still loads its database.
TEST_F(LowMipFiles, APackWithARefusedLowMipFileSaysWhy) {
    const std::filesystem::path pack = dir / "depth-pack";
    std::filesystem::create_directories(pack);
    std::filesystem::copy_file(dir / "lowmip-depth.bin", pack / "vosk-low-mip-cache.bin");
    std::ofstream(pack / "vosk.json") << "{}";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache->loadReplacementPacks({{pack, ""}}));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Failed to load low mip cache.\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("vosk-low-mip-cache.bin: record 1 (\"depth.dds\"): DXGI format 40 is a depth format"),
              std::string::npos)
        << printed;
}

// A pack whose database is there but cannot be read says so instead of loading nothing without
// a word: a ".vsz" whose "vosk.json" entry lost its local header.
TEST_F(LowMipFiles, APackWhoseDatabaseCannotBeReadSaysSo) {
    const std::string script = "import sys, zipfile\n"
                               "with zipfile.ZipFile(sys.argv[1] + '/header.vsz', 'w') as z: z.writestr('vosk.json', '{}')\n"
                               "b = bytearray(open(sys.argv[1] + '/header.vsz', 'rb').read()); b[0] ^= 0xFF\n"
                               "open(sys.argv[1] + '/header.vsz', 'wb').write(b)\n";
    std::ofstream(dir / "make_broken.py") << script;
    ASSERT_EQ(std::system(("python3 '" + (dir / "make_broken.py").string() + "' '" + dir.string() + "'").c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(cache->loadReplacementPacks({{dir / "header.vsz", ""}}));
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("The pack's vosk.json cannot be read: its data in the pack is damaged.\n"), std::string::npos)
        << printed;
}

class ReplacementEditor : public TexturePacks {
protected:
    std::filesystem::path folder;
    void SetUp() override {
        TexturePacks::SetUp();
        folder = dir / ("edit-" + std::to_string(testing::UnitTest::GetInstance()->random_seed()));
        std::filesystem::remove_all(folder);
        std::filesystem::copy(dir / "base", folder, std::filesystem::copy_options::recursive);
    }
};

TEST_F(ReplacementEditor, EditsReachTheCacheAndSaveThroughNewAndOld) {
    EXPECT_FALSE(cache->addReplacement(0x99, "stall.png", Vosk::ReplacementShift::None)); // nothing loaded
    ASSERT_TRUE(cache->loadReplacementPacks({{folder, ""}}));
    upload(0x99);
    cache->waitForUploads();
    ASSERT_TRUE(cache->addReplacement(0x99, "dir\\stream.png", Vosk::ReplacementShift::None));
    upload(0x98); // the next batch puts it in place
    cache->waitForUploads();
    EXPECT_TRUE(use(0x99).hasReplacement);
    EXPECT_EQ(use(0x99).dimensions[0], 32.0f);
    Vosk::ReplacementDatabase database = cache->replacementDatabase();
    Vosk::ReplacementTexture added = database.getReplacement(0x99);
    EXPECT_EQ(added.path, "dir/stream");
    // One entry per hash; shift and operation changes; a hash without an entry changes nothing.
    ASSERT_TRUE(cache->addReplacement(0x99, "stall.png", Vosk::ReplacementShift::Half));
    cache->setReplacementShift(0x99, Vosk::ReplacementShift::None);
    cache->setReplacementOperation(0x99, Vosk::ReplacementOperation::Stall);
    cache->setReplacementShift(0x12345, Vosk::ReplacementShift::Half);
    database = cache->replacementDatabase();
    EXPECT_EQ(database.getReplacement(0x99).path, "stall");
    EXPECT_EQ(database.getReplacement(0x99).shift, Vosk::ReplacementShift::None);
    EXPECT_EQ(database.getReplacement(0x99).operation, Vosk::ReplacementOperation::Stall);
    EXPECT_TRUE(database.getReplacement(0x12345).hashes.vosk.empty());
    cache->setDefaultShift(Vosk::ReplacementShift::None);
    cache->setDefaultOperation(Vosk::ReplacementOperation::Stall);
    EXPECT_EQ(cache->replacementDatabase().config.defaultShift, Vosk::ReplacementShift::None);
    // An entry without a path stays when its hash names an image by itself, else it goes.
    EXPECT_FALSE(cache->replacementDatabase().getReplacement(0xe2).hashes.vosk.empty());
    cache->removeUnusedEntries();
    EXPECT_FALSE(cache->replacementDatabase().getReplacement(0xe1).hashes.vosk.empty());
    EXPECT_TRUE(cache->replacementDatabase().getReplacement(0xe2).hashes.vosk.empty());

    ASSERT_TRUE(cache->saveReplacementDatabase());
    ASSERT_TRUE(cache->saveReplacementDatabase());
    EXPECT_TRUE(std::filesystem::exists(folder / "vosk.json.old"));
    EXPECT_FALSE(std::filesystem::exists(folder / "vosk.json.new"));
    // python3's json module reads the saved file and finds the new entry with LF line endings.
    const std::string check = "python3 -c \"import json,sys; raw=open(sys.argv[1],'rb').read(); assert b'\\r' not in raw; "
                              "d=json.loads(raw); assert any(t['hashes']['vosk']=='0000000000000099' and t['path']=='stall' "
                              "for t in d['textures'])\" " +
                              (folder / "vosk.json").string();
    EXPECT_EQ(std::system(check.c_str()), 0);
}

} // namespace

namespace {

// Uploads, lookups under the lock, eviction, lock and unlock, and pack loads and clears, all at
// once from several threads (run under ThreadSanitizer in the sanitizer builds).
TEST_F(TexturePacks, UploadsLookupsEvictionAndPackChangesFromSeveralThreads) {
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> frame{1};
    std::thread uploader([&] {
        for (std::uint64_t i = 0; !stop; i++) {
            const std::uint64_t hash = i % 3 == 0 ? 0xa1 + i % 4 : 0x100000 + i;
            cache->queueUpload(hash, frame, tmem.data(), 4096, 8, 8, 0, tile, i % 2 == 0);
            if (i % 16 == 0) cache->waitForUploads();
        }
    });
    std::thread user([&] {
        while (!stop) {
            cache->incrementLock();
            for (std::uint64_t hash : {0xa1, 0xa2, 0xa3, 0xa4}) {
                Vosk::TextureUse u;
                if (cache->useTexture(hash, frame, u)) {
                    Vosk::Texture* t = cache->getTexture(u.textureIndex);
                    Vosk::Texture* r = cache->getReplacementTexture(u.textureIndex);
                    EXPECT_TRUE(t == nullptr || t->width == 8);
                    EXPECT_TRUE(r == nullptr || r->width > 0);
                }
            }
            cache->decrementLock();
            cache->hasReplacement(0xa1);
            cache->getPoolStatistics();
        }
    });
    std::thread evictor([&] {
        std::vector<std::uint64_t> evicted;
        while (!stop) {
            cache->incrementLock();
            cache->evictTextures(frame += 3, evicted);
            cache->decrementLock();
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 12; round++) {
        ASSERT_TRUE(cache->loadReplacementPacks({{dir / "base", ""}, {dir / "over", ""}}));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (round % 2 == 0) cache->clearReplacements();
        cache->setPoolLimit(round % 3 == 0 ? 0 : 1u << 30);
    }
    stop = true;
    uploader.join();
    user.join();
    evictor.join();
    cache->waitForUploads();
    cache->clearReplacements();
    EXPECT_EQ(cache->lockCount(), 0);
}

} // namespace
