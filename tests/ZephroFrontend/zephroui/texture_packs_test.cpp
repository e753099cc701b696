// Texture-pack actions: the drain on a recording texture cache, the option check's messages.
#include "zephroui/message_box.h"
#include "zephroui_renderer/texture_packs.h"

#include "zephro/config/config.h"
#include "zephro/mods/mod_registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace zephroui::renderer;

namespace {

// Takes the place of the real texture cache and turns each call into one string, so a test can
// compare which calls came, in what order and with which paths.
struct RecordingCache : TexturePackCache {
    void clear_replacements() override { calls.push_back("clear"); }
    void load_replacement_packs(const std::vector<ReplacementSource>& sources) override {
        std::string s = "load";
        // Each source adds a space and its path, plus "+base" when it has a base path. An empty
        // path therefore shows up as two spaces in a row, as in "load  /mods/a".
        for (const ReplacementSource& r : sources)
            s += " " + r.path.string() + (r.base_path.empty() ? "" : "+base");
        calls.push_back(s);
    }
    std::vector<std::string> calls;
};

// The load order both lookups read. The steps of the drain table overwrite it to reorder the mods.
std::map<std::string, uint64_t> g_positions;
uint64_t position(const std::string& id) {
    auto it = g_positions.find(id);
    // An id without a position gets the largest 64-bit value, which puts it ahead of the others
    // because the drain lists higher positions first.
    return it == g_positions.end() ? ~uint64_t(0) : it->second;
}
std::filesystem::path mod_path(const std::string& id) {
    // Unknown ids give an empty path. The others are only put together as text, and nothing has to
    // exist on disk.
    return g_positions.count(id) ? std::filesystem::path("/mods/" + id) : std::filesystem::path();
}

// Only the id of the manifest is filled in; the lookups above supply the position and path for it.
zephro::mods::OpenedMod opened(zephro::mods::ModRegistry& registry, const std::string& id) {
    zephro::mods::ModManifestData manifest;
    manifest.mod_id = id;
    return zephro::mods::OpenedMod(registry, std::move(manifest), zephro::config::Config::make_mod_config(), {}, {}, {});
}

TEST(TexturePacks, DrainTable) {
    zephro::mods::ModRegistry registry;
    zephro::mods::OpenedMod a = opened(registry, "a");
    zephro::mods::OpenedMod b = opened(registry, "b");
    g_positions = {{"a", 0}, {"b", 3}};
    struct Step {
        const char* what;
        std::function<void()> queue;
        std::vector<std::string> told; // what the texture cache hears at the next display list
    };
    // The steps build on each other, so their order matters. A pack is loaded while it is enabled
    // and not switched off by the secondary state. That state outlives disabling: after "a" is
    // disabled and enabled again it stays out until a secondary enable. "clear" is expected once,
    // when the last pack in use goes away.
    const Step steps[] = {
        {"nothing queued: nothing told", [] {}, {}},
        {"no pack in use yet: a change (a pack's configuration closed) leaves what others loaded",
         [] { secondary_enable_texture_pack("a"); },
         {}},
        {"positions 0 and 3: the later mod first, no base path",
         [&] {
             enable_texture_pack(registry, a);
             enable_texture_pack(registry, b);
         },
         {"load /mods/b /mods/a"}},
        {"a reorder alone reloads in the new order",
         [&] {
             // "a" moves from 0 to 5, above "b" at 3, so it is now listed first. No pack is
             // enabled or disabled here; the trigger alone causes the reload.
             g_positions = {{"a", 5}, {"b", 3}};
             trigger_texture_pack_update();
         },
         {"load /mods/a /mods/b"}},
        {"enable then secondary disable: not loaded", [&] { secondary_disable_texture_pack("a"); }, {"load /mods/b"}},
        {"disabling and re-enabling keeps the secondary state",
         [&] {
             disable_texture_pack(a);
             enable_texture_pack(registry, a);
         },
         {"load /mods/b"}},
        {"nothing left in use: the cache unloads", [&] { disable_texture_pack(b); }, {"clear"}},
        {"still none in use: nothing more to unload", [] { secondary_disable_texture_pack("b"); }, {}},
        {"a mod that is not open comes first with an empty path",
         [&] {
             secondary_enable_texture_pack("a");
             // This mod is destroyed when the lambda returns, before the drain runs. It has no
             // entry in g_positions, so it sorts first and has an empty path.
             zephro::mods::OpenedMod ghost = opened(registry, "ghost");
             enable_texture_pack(registry, ghost);
         },
         {"load  /mods/a"}},
        {"an action that changes no set still reloads", [&] { secondary_enable_texture_pack("b"); }, {"load  /mods/a"}},
    };
    // Lives across all the steps and carries the enabled and disabled packs from one to the next.
    TexturePackSets sets;
    TexturePackModLookups lookups{position, mod_path};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A new recorder per step, so the calls compared belong to this step alone.
        RecordingCache cache;
        step.queue();
        drain_texture_pack_actions(sets, cache, lookups);
        EXPECT_EQ(cache.calls, step.told);
    }
}

std::string g_box;
// Keeps the text and ignores the first argument.
void record_box(const char*, const char* text) { g_box = text; }

TEST(TexturePacks, OptionCheck) {
    zephroui::set_message_box_presenter(record_box);
    using zephro::config::ConfigOption;
    using zephro::config::ConfigOptionType;
    // Fills the variant with the alternative that belongs to the type. The number of values
    // matters for enums only, which get the options v0, v1 and so on.
    auto make = [](const char* id, ConfigOptionType type, int values) {
        ConfigOption o;
        o.id = id;
        o.type = type;
        if (type == ConfigOptionType::Enum) {
            zephro::config::EnumOptions e;
            for (int i = 0; i < values; ++i)
                e.options.emplace_back(uint32_t(i), "v" + std::to_string(i));
            o.variant = e;
        } else if (type == ConfigOptionType::Bool) {
            o.variant = zephro::config::BoolOptions{};
        } else {
            o.variant = zephro::config::NumberOptions{};
        }
        return o;
    };
    const std::string start =
        "Mod has the special config option id for enabling an HD texture pack (\"_zephro_texture_pack_enabled\"), ";
    struct Case {
        ConfigOption option;
        bool result;
        std::string box;
    };
    // An option with another id is refused without a message. With the special id a bool passes,
    // and so does an enum of exactly two values; three values or a number give the error text.
    const Case cases[] = {
        {make("other", ConfigOptionType::Bool, 0), false, ""},
        {make(texture_pack_enabled_option_id, ConfigOptionType::Bool, 0), true, ""},
        {make(texture_pack_enabled_option_id, ConfigOptionType::Enum, 2), true, ""},
        {make(texture_pack_enabled_option_id, ConfigOptionType::Enum, 3), false,
         start + "but the config option doesn't have exactly 2 values."},
        {make(texture_pack_enabled_option_id, ConfigOptionType::Number, 0), false,
         start + "but the config option is not an enum."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        // The result must be the same either way. The flag only decides whether the message is
        // shown and printed.
        for (bool show : {false, true}) {
            g_box.clear();
            // Starts before the call, so the output holds just what this check prints.
            testing::internal::CaptureStdout();
            EXPECT_EQ(check_texture_pack_option(c.option, show), c.result);
            const std::string out = testing::internal::GetCapturedStdout();
            EXPECT_EQ(g_box, show ? c.box : "");
            EXPECT_EQ(out, show && !c.box.empty() ? "[ERROR] " + c.box + "\n" : "");
        }
    }
    // The presenter is global, so it is reset to keep later tests from writing into g_box.
    zephroui::set_message_box_presenter(nullptr);
}

} // namespace
