// The one registry of mods: the kinds of mod content, the package extensions, the games mods
// may name, the mods opened from the mods folder with their manifests, configurations and
// thumbnails, which of them are enabled and in which order they load, and "mods.json". The
// queries the menus make are declared in zephro/mods/mod_queries.h (included here).
//
// Mod index: a mod's position in the opened mods, valid until the next rescan.
//
// Locks, always taken in this order: mod_registry_mutex (held by every caller of a registry
// method; the free functions below take it themselves), then mods_mutex (opened-mod tables,
// enabled ids, load order, latest game mode), then config_mutex (configuration values). The
// mod-config saver thread takes only the two inner ones.
#pragma once

#include "zephro/config/config.h"
#include "zephro/game.h"
#include "zephro/mods/mod_code.h"
#include "zephro/mods/mod_hooks.h"
#include "zephro/mods/mod_loading.h"
#include "zephro/mods/mod_manifest.h"
#include "zephro/mods/mod_queries.h"
#include "zephro/overlays.h"

#include <N64Zephro/context.h>
#include <N64Zephro/live_generator.h>
#include <N64Zephro/mod_symbols.h>

#include <concurrentqueue/blockingconcurrentqueue.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

namespace zephro::mods {

struct ModPackageExtension {
    std::vector<std::size_t> kinds; // empty: every registered kind
    bool requires_manifest = true;
};

struct OpenedMod {
    OpenedMod(ModRegistry& registry, ModManifestData&& manifest, const config::Config& config,
              std::vector<std::size_t>&& game_indices, std::vector<std::size_t>&& kinds, std::vector<std::uint8_t>&& thumbnail);

    struct ModSummary make_summary() const;
    // The host function of an exported function, else of a native-library export.
    std::optional<GenericFunction> find_export(const std::string& name) const;
    // The global index of one of the mod's events.
    std::optional<std::uint32_t> find_event(const std::string& name) const;

    ModManifestData manifest;
    config::Config config;
    std::vector<std::uint32_t> section_addresses;
    // Code, filled when the mod's code is loaded (kept until it is next loaded).
    std::unique_ptr<ModCodeHandle> code_handle;
    N64Zephro::ProgramContext context;
    PrebuiltCodeTable* prebuilt_table = nullptr;
    std::unordered_map<std::string, std::size_t> export_indices;
    std::unordered_map<std::string, GuestFunction*> native_exports;
    std::unordered_map<std::string, std::size_t> event_indices;
    std::vector<std::unique_ptr<NativeLibrary>> native_libraries;
    std::vector<std::size_t> kinds;
    std::vector<std::uint8_t> thumbnail;
    std::vector<std::size_t> game_indices;
    bool runtime_toggleable = true;
};

struct ModOpenFailure {
    std::filesystem::path mod_path;
    ModOpenStatus status = open_status::Good;
    std::string detail;
};

// 0 met, 1 not declared, 2 declared but not loaded, 3 loaded in a lower version.
enum class DependencyStatus : std::int32_t { Met = 0, NotDeclared = 1, NotLoaded = 2, VersionTooLow = 3 };

struct KnownIssueEntry {
    std::int32_t reason = 0; // 0 marks nothing
    Version version;         // every version up to this one; all numbers 0xFFFFFFFF: every version
};

// Requests to the mod-config saver, in tag order.
struct ModConfigQueueSaveMod {
    std::string mod_id;
};
struct ModConfigQueueSave {};
struct ModConfigQueueEnd {};
struct ModConfigSetLatestGamemode {};
using ModConfigQueueEntry =
    std::variant<ModConfigQueueSaveMod, ModConfigQueueSave, ModConfigQueueEnd, ModConfigSetLatestGamemode>;

// What the code stages (placement, code, linking) gave for the mods of one load.
struct CodeStagesFailure {
    std::string mod_id;
    CodeLoadError error;
};
struct CodeStagesResult {
    std::vector<CodeStagesFailure> failures;
    std::uint32_t size_used = 0; // guest bytes the mods' sections took, gaps included
};

class ModRegistry {
public:
    ModRegistry();
    ~ModRegistry();
    ModRegistry(const ModRegistry&) = delete;
    ModRegistry& operator=(const ModRegistry&) = delete;

    // --- kinds, extensions, games ---------------------------------------------------------------
    std::size_t register_mod_kind(const ModKind& kind);
    bool register_mod_archive_extension(const std::string& extension, const std::vector<std::size_t>& kinds,
                                        bool requires_manifest);
    void add_game_id(const std::string& mod_game_id);
    // Older names of add_game_id and of a game-id lookup.
    void register_game(const std::string& mod_game_id) { add_game_id(mod_game_id); }
    bool is_registered_game(const std::string& mod_game_id) const { return game_index_by_id.contains(mod_game_id); }
    std::optional<std::size_t> find_game_index(const std::string& mod_game_id) const {
        auto it = game_index_by_id.find(mod_game_id);
        return it == game_index_by_id.end() ? std::nullopt : std::optional<std::size_t>(it->second);
    }
    const std::vector<ModKind>& get_mod_kinds() const { return mod_kinds; }
    const std::map<std::string, ModPackageExtension>& get_package_extensions() const { return package_extensions; }

    // --- opening ----------------------------------------------------------------------------------
    std::vector<ModOpenFailure> scan_mods_folder(const std::filesystem::path& folder);
    ModOpenResult open_mod_at_path(const std::filesystem::path& path, const std::vector<std::size_t>& kinds,
                                   bool requires_manifest);
    ModOpenResult complete_mod_open(ModManifestData&& manifest, const std::vector<std::size_t>& kinds, bool requires_manifest);
    void add_opened_mod(ModManifestData&& manifest, const config::Config& config, std::vector<std::size_t>&& game_indices,
                        std::vector<std::size_t>&& kinds, std::vector<std::uint8_t>&& thumbnail);
    void clear_opened_mods();

    // --- queries ----------------------------------------------------------------------------------
    std::size_t opened_mod_count() const { return opened_mods.size(); }
    const OpenedMod& opened_mod(std::size_t mod_index) const { return opened_mods.at(mod_index); }
    std::optional<std::size_t> find_mod_index(const std::string& mod_id) const;
    bool query_enabled(const std::string& mod_id) const { return enabled_ids.contains(mod_id); }
    bool query_enabled_by_dependent(const std::string& mod_id) const { return dependency_enabled_ids.contains(mod_id); }
    std::optional<ModSummary> fetch_summary(const std::string& mod_id) const;
    std::vector<ModSummary> fetch_summaries_for_game(const std::string& mod_game_id) const;
    std::uint64_t count_game_modes(const std::string& mod_game_id, bool include_disabled) const;
    const config::ConfigSchema& fetch_config_schema(const std::string& mod_id) const;
    config::Config* fetch_mod_config(const std::string& mod_id);
    const std::vector<std::uint8_t>& fetch_thumbnail(const std::string& mod_id) const;
    ConfigValue fetch_config_value(std::size_t mod_index, const std::string& option_id);
    ConfigValue fetch_config_value_by_id(const std::string& mod_id, const std::string& option_id);
    std::uint64_t fetch_load_position(std::size_t mod_index) const;
    std::string fetch_mod_id_for_path(const std::filesystem::path& path) const;
    std::vector<std::size_t> get_load_order() const { return load_order; }
    std::string get_latest_game_mode() const;

    // --- enabling, dependencies, known issues, order ----------------------------------------------
    void set_mod_enabled(const std::string& mod_id, bool enabled, bool save);
    DependencyStatus query_dependency_status(std::size_t mod_index, const std::string& dependency_id) const;
    bool query_known_bad(const std::string& mod_id, const Version& version) const;
    std::int32_t fetch_known_issue_reason(const std::string& mod_id) const;
    void move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, std::uint64_t position);

    // --- mod list and saver -----------------------------------------------------------------------
    // The saver reads both under mods_mutex.
    void set_mod_list_path(const std::filesystem::path& path) {
        std::lock_guard lock(mods_mutex);
        mod_list_path = path;
    }
    void set_mod_config_folder(const std::filesystem::path& path) {
        std::lock_guard lock(mods_mutex);
        mod_config_folder = path;
    }
    const std::filesystem::path& get_mod_list_path() const { return mod_list_path; }
    const std::filesystem::path& get_mod_config_folder() const { return mod_config_folder; }
    void apply_stored_mod_list();
    void set_latest_game_mode(const std::string& game_mode_id);
    // Asks the saver to write a mod's configuration file.
    void queue_mod_config_save(const std::string& mod_id);

    // --- game-start state (set by the loader) -----------------------------------------------------
    // Marks the mods of a game as loaded (loaded_game = game_index, or -1 to unload).
    void set_loaded_mods(std::int64_t game_index, const std::vector<std::string>& loaded_ids);
    std::int64_t get_loaded_game() const { return loaded_game; }
    const std::vector<std::size_t>& get_code_mod_indices() const { return code_mod_indices; }
    void add_known_issue(const std::string& mod_id, const KnownIssueEntry& entry) { known_issues[mod_id] = entry; }
    // What the last rescan could not open, kept for the menus.
    void set_open_failures(std::vector<ModOpenFailure> failures) { last_open_failures = std::move(failures); }
    const std::vector<ModOpenFailure>& open_failures() const { return last_open_failures; }
    std::size_t game_count() const { return game_index_by_id.size(); }

    // --- mod code: placement, code handles, linking -----------------------------------------------
    // Reads the mod's symbol and code files, places its sections from `load_address` and
    // applies its data relocations; `size_used` receives the guest bytes its sections took.
    CodeLoadResult load_mod_symbols(std::uint8_t* rdram, const N64Zephro::GameSectionMap& game_sections, OpenedMod& mod,
                                    std::uint32_t load_address, bool hooks_available, std::uint32_t& size_used);
    // Makes the mod's code callable and registers its functions with get_function.
    CodeLoadResult load_mod_code(OpenedMod& mod, std::size_t mod_index, std::uint32_t base_event_index);
    // Binds the mod's imports, callbacks, hooks, section addresses and replacements.
    CodeLoadResult link_mod_code(OpenedMod& mod, std::size_t mod_index,
                                 const zephro::overlays::FunctionSectionMap& patched_base_functions);
    // The three stages over the code mods of `mod_ids` (in load order), all or nothing: on any
    // failure the mods are unloaded again. Marks the mods as loaded for `game_index`.
    CodeStagesResult run_code_stages(std::int64_t game_index, const std::vector<std::string>& mod_ids, std::uint8_t* rdram,
                                     std::uint32_t load_address, bool hooks_available);
    // Drops what the code stages made: gives every overwritten host entry its bytes back, then
    // drops events, trampolines, hook slots and regenerated code; marks no game as loaded.
    void unload_code_mods();
    // Ends what load_mods_for_game began for a game that never ran: the kinds' disable callbacks
    // of each loaded mod, then unload_code_mods.
    void unload_game_mods();
    // Loads the enabled mods of a game at game start, all or nothing: an empty list means every
    // chosen mod is loaded, linked and hooked; otherwise nothing is. `mod_memory_size` receives
    // the guest bytes the mods' code occupies from `start_address`. Caller holds
    // mod_registry_mutex.
    std::vector<ModLoadResult> load_mods_for_game(const GameDescription& game, const std::string& game_mode, std::uint8_t* rdram,
                                                  std::uint32_t start_address, std::uint32_t& mod_memory_size);
    // The program-version check (status 2); runs the kinds' enable callbacks when it passes.
    platform::Result<void, ModLoadError> check_mod_for_game(OpenedMod& mod);
    // The required dependencies that are not loaded (status 3) or too old (status 4), in the
    // manifest's order; empty when all are met.
    std::vector<ModLoadError> check_dependencies(OpenedMod& mod);
    // Unloads and drops every mod's code handle.
    void release_mod_code();
    // (dependency id, function name) of a mod's import; empty strings when out of range.
    std::pair<std::string, std::string> import_origin(std::size_t mod_index, std::size_t import_index) const;
    OpenedMod& opened_mod_mut(std::size_t mod_index) { return opened_mods.at(mod_index); }
    // Test-only: registers a prebuilt table under a key of fnv1a_mod_code_key.
    void add_prebuilt_table(std::uint64_t key, PrebuiltCodeTable* table) { prebuilt_tables[key] = table; }
    // Host function entries overwritten by this load: replaced functions (with the replacing
    // mod's id) and functions redirected to regenerated code (empty id).
    const std::unordered_map<GuestFunction*, PatchedEntry>& get_patched_entries() const { return patched_entries; }
    std::size_t hook_slot_count() const { return hook_slot_indices.size(); }
    std::uint32_t get_next_event_index() const { return next_event_index; }

    std::size_t code_mod_kind = 0;
    std::size_t patch_mod_kind = 0;
    // Tests: 1 or 2 makes the regeneration of game functions or of patch functions fail.
    int testing_fail_regeneration = 0;

private:
    friend void mod_config_saver_main(ModRegistry& registry);
    friend void on_code_mod_enabled(ModRegistry& registry, OpenedMod& mod);
    void push_request(ModConfigQueueEntry entry);
    void rebuild_load_positions();
    void call_kind_enabled(OpenedMod& mod);
    void call_kind_disabled(OpenedMod& mod);
    void walk_dependencies(const std::string& root, std::set<std::string>& into, bool run_callbacks);

    std::vector<ModKind> mod_kinds;
    std::map<std::string, ModPackageExtension> package_extensions;
    std::map<std::string, std::size_t> game_index_by_id;
    std::vector<OpenedMod> opened_mods;
    std::unordered_map<std::string, std::size_t> mod_index_by_id;
    std::map<std::filesystem::path::string_type, std::size_t> mod_index_by_path;
    std::vector<std::size_t> load_order;
    std::vector<std::uint64_t> load_positions;
    mutable std::mutex mods_mutex;
    std::unordered_set<std::string> opened_ids;
    std::set<std::string> enabled_ids;
    std::set<std::string> dependency_enabled_ids;
    std::unordered_map<std::string, KnownIssueEntry> known_issues;
    std::vector<ModOpenFailure> last_open_failures;
    std::unordered_map<std::string, std::size_t> loaded_mod_index_by_id;
    moodycamel::BlockingConcurrentQueue<ModConfigQueueEntry> saver_queue{192};
    std::filesystem::path mod_list_path;
    // Keep while the last read of the mod list took it from the backup, until a write succeeds:
    // the broken file must not replace the good backup (under mods_mutex).
    BackupPolicy mod_list_backup = BackupPolicy::Replace;
    std::filesystem::path mod_config_folder;
    std::mutex config_mutex;
    std::vector<std::size_t> code_mod_indices;
    config::ConfigSchema empty_schema;
    std::vector<std::uint8_t> empty_thumbnail;
    std::int64_t loaded_game = -1;
    std::string latest_game_mode;
    // Mod code state (game-start thread, mod_registry_mutex held).
    std::unordered_map<std::uint64_t, PrebuiltCodeTable*> prebuilt_tables;
    std::unordered_map<HookDefinition, std::size_t, HookDefinitionHash> hook_slot_indices;
    std::vector<bool> hook_slot_flags;
    std::uint32_t next_event_index = 0;
    std::vector<N64Zephro::CallTrampoline> trampolines;
    std::unordered_map<GuestFunction*, PatchedEntry> patched_entries;
    // Writes a replacement's jump over the replaced function's entry (status 13, 18 or 19).
    CodeLoadResult apply_replacement(const OpenedMod& mod, const N64Zephro::FunctionReplacement& replacement,
                                     GuestFunction* function, const zephro::overlays::FunctionSectionMap& patched_base_functions);
    // Gives every overwritten entry its saved bytes back and empties the table.
    void restore_patched_entries();
    // Placement, code, linking and hooks over code_mod_indices; failures are reported, not undone.
    CodeStagesResult code_stages(std::uint8_t* rdram, std::uint32_t load_address, bool hooks_available,
                                 std::span<const std::uint8_t> rom_view);
    // Regenerates the hooked base-game functions of the pending slots (sorted by section and
    // address), reading their code from `rom_view` and the patch image; redirects their entries.
    std::vector<CodeStagesFailure> apply_hooks(const std::vector<PendingHook>& pending,
                                               const zephro::overlays::FunctionSectionMap& patched_base_functions,
                                               std::span<const std::uint8_t> rom_view);
    // Code of regenerated game functions and of regenerated patch functions; entries jump into
    // them (recorded in patched_entries) until unload_code_mods restores them.
    std::unique_ptr<ModCodeHandle> regenerated_game_code;
    std::unique_ptr<ModCodeHandle> regenerated_patch_code;
    // Guest addresses given to imports bound to host functions, so that code taking such an
    // import's address can call it through get_function.
    std::unordered_map<GuestFunction*, std::uint32_t> host_function_addresses;
    std::uint32_t guest_address_for(GuestFunction* function);
    // What this load entered in the runtime's function table (the mods' functions and the host
    // functions given addresses); unload_code_mods takes them out again, before their code goes.
    std::vector<std::pair<std::uint32_t, GuestFunction*>> registered_functions;
    void register_function(std::uint32_t address, GuestFunction* function);
    // The failures of a hook stage: one per mod whose hooks use one of the slots (one that names
    // no mod when none does).
    std::vector<CodeStagesFailure> hook_failures(const std::vector<PendingHook>& hooks, const CodeLoadError& error) const;
    std::unique_ptr<std::thread> saver_thread; // last: started after every other field exists
};

void on_code_mod_enabled(ModRegistry& registry, OpenedMod& mod);
void mod_config_saver_main(ModRegistry& registry);

// The mod list file.
bool get_string_array(const nlohmann::json& value, std::vector<std::string>& out);
// `source`, when given, tells which file the list came from.
bool parse_mod_list_file(const std::filesystem::path& path, std::string& latest_game_mode, std::set<std::string>& enabled_ids,
                         std::vector<std::string>& order, JsonSource* source = nullptr);
bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled_ids, const std::vector<std::string>& order,
                         BackupPolicy backup = BackupPolicy::Replace);
// Loads a mod's stored values when the file is this mod's.
// Where a mod's configuration file lies and its document: "mod_id", "mod_version",
// "zephro_version" and the option values in "storage".
config::ConfigFileLayout mod_config_file_layout(const std::filesystem::path& folder);
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config);

// Created during static initialisation, destroyed at process exit.
extern std::unique_ptr<ModRegistry> mod_registry;
extern std::mutex mod_registry_mutex;

// --- free functions: each locks mod_registry_mutex, except prepare_mod_folders -----------------
// (Those the menus, the launcher and the texture-pack code call are in zephro/mods/mod_queries.h.)
void prepare_mod_folders();
std::string fetch_mod_display_name(std::size_t mod_index);
std::filesystem::path fetch_mod_path(std::size_t mod_index);
DependencyStatus query_dependency_status(std::size_t mod_index, const std::string& dependency_id);
ConfigValue fetch_mod_config_value(std::size_t mod_index, const std::string& option_id);
Version fetch_mod_version(std::size_t mod_index);
std::string fetch_mod_id(std::size_t mod_index);
// (dependency id, function name) of import `import_index` of the mod.
std::pair<std::string, std::string> fetch_import_origin(std::size_t mod_index, std::size_t import_index);

} // namespace zephro::mods
