// The texture-pack drain on the real texture cache (lavapipe, validation layer on): mods' packs,
// made at test time by the texture cache tests' python generator, become the cache's layers in
// load order, a reorder swaps which image wins, and disabling every pack unloads them.
#include "zephroui_renderer/texture_cache_packs.h"

#include "zephro/config/config.h"
#include "zephro/mods/mod_registry.h"

#include "cache_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <unistd.h>

using namespace zephroui::renderer;

namespace {

std::filesystem::path g_dir;
std::map<std::string, uint64_t> g_positions;
uint64_t position(const std::string& id) {
    auto it = g_positions.find(id);
    return it == g_positions.end() ? ~uint64_t(0) : it->second;
}
std::filesystem::path mod_path(const std::string& id) { return g_dir / id; }

zephro::mods::OpenedMod opened(zephro::mods::ModRegistry& registry, const std::string& id) {
    zephro::mods::ModManifestData manifest;
    manifest.mod_id = id;
    return zephro::mods::OpenedMod(registry, std::move(manifest), zephro::config::Config::make_mod_config(), {}, {}, {});
}

class TextureCachePacksTest : public vosk_cache_test::CacheTest {
protected:
    void SetUp() override {
        CacheTest::SetUp();
        g_dir = std::filesystem::temp_directory_path() / ("zephroui-cache-packs-" + std::to_string(getpid()));
        std::filesystem::create_directories(g_dir);
        const std::string command =
            std::string("python3 ") + ZEPHRO_SOURCE_DIR + "/tests/Vosk/texture_cache/make_cache_packs.py " + g_dir.string();
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    void TearDown() override {
        std::filesystem::remove_all(g_dir);
        CacheTest::TearDown();
    }

    // The first texel of the image that replaces the texture (all zero for none).
    std::array<uint8_t, 4> replacementTexel(uint64_t hash) {
        Vosk::TextureUse use;
        if (!cache->useTexture(hash, 1, use) || !use.hasReplacement)
            return {0, 0, 0, 0};
        Vosk::Texture* replacement = cache->getReplacementTexture(use.textureIndex);
        const std::vector<uint8_t> t = readTexture(replacement->texture.get(), replacement->format, 1, 1, 4);
        return {t[0], t[1], t[2], t[3]};
    }
};

TEST_F(TextureCachePacksTest, DrainedPacksBecomeTheCachesLayersInLoadOrder) {
    zephro::mods::ModRegistry registry;
    zephro::mods::OpenedMod base = opened(registry, "base");
    zephro::mods::OpenedMod over = opened(registry, "over");
    std::vector<uint8_t> tmem(4096, 7);
    Vosk::LoadTile tile;
    cache->queueUpload(0xb1, 1, tmem.data(), 4096, 8, 8, 0, tile, true); // both packs replace it
    cache->queueUpload(0xa1, 1, tmem.data(), 4096, 8, 8, 0, tile, true); // only "base" does
    cache->waitForUploads();

    struct Step {
        const char* what;
        std::function<void()> queue;
        std::array<uint8_t, 4> b1, a1; // first texels of the replacements afterwards
    };
    const std::array<uint8_t, 4> none = {0, 0, 0, 0}, baseB1 = {4, 8, 0, 255}, overB1 = {5, 24, 1, 255}, baseA1 = {1, 16, 0, 255};
    const Step steps[] = {
        {"the earlier mod in the load order wins",
         [&] {
             g_positions = {{"over", 0}, {"base", 1}};
             enable_texture_pack(registry, base);
             enable_texture_pack(registry, over);
         },
         overB1, baseA1},
        {"a reorder swaps the winner",
         [&] {
             g_positions = {{"over", 2}, {"base", 1}};
             trigger_texture_pack_update();
         },
         baseB1, baseA1},
        {"a pack switched off by its option is no layer", [&] { secondary_disable_texture_pack("base"); }, overB1, none},
        {"no pack left in use unloads the layers", [&] { disable_texture_pack(over); }, none, none},
    };
    TexturePackSets sets;
    TextureCachePacks packs(*cache);
    const TexturePackModLookups lookups{position, mod_path};
    uint64_t marker = 0xFFFF0000u;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.queue();
        EXPECT_TRUE(drain_texture_pack_actions(sets, packs, lookups));
        // Loading refreshes the cached textures; the batch of the next upload attaches them.
        cache->queueUpload(marker++, 1, tmem.data(), 4096, 8, 8, 0, tile, true);
        cache->waitForUploads();
        EXPECT_EQ(replacementTexel(0xb1), step.b1);
        EXPECT_EQ(replacementTexel(0xa1), step.a1);
    }
    EXPECT_FALSE(cache->hasReplacement(0xb1));
}

} // namespace
