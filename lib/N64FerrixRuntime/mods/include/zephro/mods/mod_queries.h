// What the menus, the launcher and the texture-pack code ask of the mod registry: the opened
// mods' summaries, thumbnails and configurations, enabling and load order, known issues,
// rescans, and registering a kind of mod content with its callbacks. The registry itself, the
// mods' code and the game-start load are in zephro/mods/mod_registry.h; this header stays free
// of the translator's and the code generator's headers.
//
// Thread: the free functions take mod_registry_mutex themselves; call them from any thread
// that does not hold it. A kind's callbacks run with it held (they are handed the registry)
// and use the registry functions at the end of this header, which do not take it.
#pragma once

#include "zephro/config/config.h"
#include "zephro/game.h"
#include "zephro/mods/mod_manifest.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zephro::mods {

class ModRegistry;
struct OpenedMod;

using config::ConfigValue;

struct ModKind {
    std::string marker_file; // a mod holds this kind when it holds a file of this name
    bool runtime_toggleable = false;
    void (*on_enabled)(ModRegistry&, OpenedMod&) = nullptr;
    void (*on_disabled)(ModRegistry&, OpenedMod&) = nullptr;
    void (*on_reordered)(ModRegistry&) = nullptr;
    // The scan reads the marker file through and refuses the mod when it cannot be read (a
    // damaged entry): for kinds whose marker is itself the content (a texture pack's database),
    // so that a broken one shows at the scan instead of loading nothing without a word.
    bool marker_read_at_scan = false;
};

struct ModSummary {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<ModDependency> dependencies;
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

std::string describe_known_issue(std::int32_t reason);

// A package or folder of the mods folder that the last scan could not open (also one made for
// another game), as the mod menu lists it.
struct ModOpenFailureSummary {
    std::string file_name; // its name in the mods folder
    std::string reason;    // the status's text, then its detail in parentheses when it has one
};
// The last scan's refusals in scan order; empty before the first scan.
std::vector<ModOpenFailureSummary> fetch_mod_open_failure_summaries();

// The load position of a mod that has none.
constexpr std::uint64_t no_position = ~std::uint64_t{0};

// --- free functions: each locks mod_registry_mutex ----------------------------------------------
void rescan_mods();
void clear_mod_list();
std::filesystem::path fetch_mods_folder(); // does not lock
std::size_t register_mod_kind(const ModKind& kind);
bool register_mod_archive_extension(const std::string& extension, const std::vector<std::size_t>& kinds, bool requires_manifest);
void set_mod_enabled(const std::string& mod_id, bool enabled);
bool query_mod_enabled(const std::string& mod_id);
bool query_mod_enabled_by_dependent(const std::string& mod_id);
// The schema, configuration and thumbnail point into the registry: valid until the next rescan.
const config::ConfigSchema& fetch_mod_config_schema(const std::string& mod_id);
config::Config* fetch_mod_config(const std::string& mod_id);
const std::vector<std::uint8_t>& fetch_mod_thumbnail(const std::string& mod_id);
std::string fetch_latest_game_mode();
std::string fetch_mod_id_for_path(const std::filesystem::path& path);
std::filesystem::path fetch_mod_path_for_id(const std::string& mod_id);
std::uint64_t fetch_mod_order_position(const std::string& mod_id);
std::optional<ModSummary> fetch_mod_summary(const std::string& mod_id);
std::vector<ModSummary> fetch_mod_summaries(const std::string& mod_game_id);
std::uint64_t count_game_modes(const std::string& mod_game_id, bool include_disabled);
void move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, std::uint64_t position);
bool query_mod_known_bad(const std::string& mod_id, const Version& version);
std::int32_t fetch_known_issue_reason(const std::string& mod_id);

// --- for a kind's callbacks: the registry and the mod they are handed (no lock taken) -----------
const std::string& opened_mod_id(const OpenedMod& mod);
// As the registry's own fetch_config_schema and fetch_config_value_by_id.
const config::ConfigSchema& fetch_config_schema(const ModRegistry& registry, const std::string& mod_id);
ConfigValue fetch_config_value_by_id(ModRegistry& registry, const std::string& mod_id, const std::string& option_id);

} // namespace zephro::mods
