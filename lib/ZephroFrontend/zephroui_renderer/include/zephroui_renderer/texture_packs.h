// Texture-pack actions: enabling, disabling and reordering texture-pack mods happens on any
// thread, but the renderer's texture cache may only change on the graphics thread between
// display lists. Producers queue small actions; the renderer context drains them before each
// display list and hands the texture cache the complete ordered list of packs in use.
#pragma once

#include "zephro/config/config_types.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zephro::mods {
class ModRegistry;
struct OpenedMod;
} // namespace zephro::mods

namespace zephroui::renderer {

struct TexturePackEnableAction {
    std::string mod_id;
};
struct TexturePackDisableAction {
    std::string mod_id;
};
struct TexturePackSecondaryEnableAction {
    std::string mod_id;
};
struct TexturePackSecondaryDisableAction {
    std::string mod_id;
};
struct TexturePackUpdateAction {};

using TexturePackAction = std::variant<TexturePackEnableAction, TexturePackDisableAction, TexturePackSecondaryEnableAction,
                                       TexturePackSecondaryDisableAction, TexturePackUpdateAction>;

// The special option that switches a mod's own pack on and off.
inline constexpr const char* texture_pack_enabled_option_id = "_zephro_texture_pack_enabled";

// The location of one pack as the texture cache takes it: a folder or zip file, and a base
// path inside it (always empty here).
struct ReplacementSource {
    std::filesystem::path path;
    std::string base_path;
};

// The texture cache's two calls (TextureCachePacks forwards them to the renderer's cache), and
// what it says of one texture hash: "<pack file name>:<file in the pack>" of the layer that
// replaces it, empty for none (or for a cache that cannot say).
struct TexturePackCache {
    virtual ~TexturePackCache() = default;
    virtual void clear_replacements() = 0;
    virtual void load_replacement_packs(const std::vector<ReplacementSource>& sources) = 0;
    virtual std::string describe_replacement(uint64_t) { return {}; }
};

// What the drain reads of the mod system: positions in the load order (all bits set for none)
// and the paths of opened mods. Defaults to the mod registry's own lookups.
struct TexturePackModLookups {
    std::uint64_t (*order_position)(const std::string& mod_id) = nullptr;
    std::filesystem::path (*mod_path)(const std::string& mod_id) = nullptr;
};

// The two sets a renderer context keeps: packs enabled, and packs switched off by their option;
// and whether the packs the drain handed the texture cache last are still loaded there.
struct TexturePackSets {
    std::unordered_set<std::string> enabled;
    std::unordered_set<std::string> secondary_disabled;
    bool packs_loaded = false;
};

// Producers; any thread.
void enable_texture_pack(zephro::mods::ModRegistry& registry, const zephro::mods::OpenedMod& mod);
void disable_texture_pack(const zephro::mods::OpenedMod& mod);
void secondary_enable_texture_pack(const std::string& mod_id);
void secondary_disable_texture_pack(const std::string& mod_id);
void trigger_texture_pack_update();

// Whether the option is the special option in a usable form (a bool, or an enum of exactly two
// values); with show_errors, a misshaped one is reported through the UI's error box.
bool check_texture_pack_option(const zephro::config::ConfigOption& option, bool show_errors);

// Texture hashes to look up after every change that reaches the texture cache: each gets one line
// "texture packs: <hash> <pack>:<file>" (or "none") on standard error. Set before the renderer
// starts (the program's test switch VARE_TEXTURE_PACK_PROBE).
void set_texture_pack_probe(std::vector<uint64_t> hashes);

// The graphics thread, before each display list. Returns whether anything was drained. With
// packs in use the cache is given exactly those; with none it is told to unload only the packs
// this drain loaded (packs another tool loaded stay while no mod's pack was ever in use).
bool drain_texture_pack_actions(TexturePackSets& sets, TexturePackCache& cache, const TexturePackModLookups& lookups = {});

} // namespace zephroui::renderer
