// Sections: the registry and its tables, opened mods, queries, enabling and dependencies, known
// issues, load order, free functions, functions for kinds' callbacks.
#include "zephro/mods/mod_registry.h"

#include <N64Zephro/translator.h>
#include <platform/log.h>

#include <algorithm>

namespace zephro::mods {

namespace log = platform::log;

// Keeps a table of opened mods and answers queries about it, tracks which are enabled directly or
// through dependencies, and keeps their load order. A mod's index is its position in opened_mods,
// and the id, path, load order and loaded-mod tables all refer to mods by that index. Outside
// callers use the free functions below, which lock this mutex and forward to the single registry.
// Some registry methods then also lock mods_mutex or config_mutex, so this one is taken first. It
// is not recursive: code already running under it, such as a kind's callback, must use the
// functions at the end instead.
std::mutex mod_registry_mutex;
// Defined after the mutex, so at exit the registry and its saver thread go away while the mutex
// still exists. Constructing it starts that thread during static initialisation.
std::unique_ptr<ModRegistry> mod_registry = std::make_unique<ModRegistry>();

// ---------------------------------------------------------------------------------------------
// The registry and its tables
// ---------------------------------------------------------------------------------------------

ModRegistry::ModRegistry() {
    // The returned indices are kept because opened mods refer to their kinds by index. Callback
    // slots left null are skipped when the callbacks are run, so the patch kind has nothing to do
    // on enabling, disabling or reordering.
    code_mod_kind = register_mod_kind({"mod_syms.bin", false, on_code_mod_enabled, nullptr, nullptr});
    patch_mod_kind = register_mod_kind({"patch.bps", false, nullptr, nullptr, nullptr});
    register_mod_archive_extension("nzm", {}, true);
    // Started last, so the kinds and extensions above are registered before another thread can
    // reach the registry. std::ref is needed because std::thread copies its arguments, and the
    // thread must work on this very object.
    saver_thread = std::make_unique<std::thread>(mod_config_saver_main, std::ref(*this));
}

// The thread holds a reference to this registry, so it is told to end and then joined before any
// member is destroyed. Destroying a std::thread that is still joinable would terminate the
// program.
ModRegistry::~ModRegistry() {
    push_request(ModConfigQueueEnd{});
    if (saver_thread && saver_thread->joinable()) {
        saver_thread->join();
    }
    saver_thread.reset();
}

void ModRegistry::push_request(ModConfigQueueEntry entry) { saver_queue.enqueue(std::move(entry)); }

// The index returned is the kind's handle from then on. Opened mods and archive extensions store
// it, so entries of mod_kinds must not be reordered or removed while such indices are in use.
std::size_t ModRegistry::register_mod_kind(const ModKind& kind) {
    mod_kinds.push_back(kind);
    return mod_kinds.size() - 1;
}

// Takes the extension without its dot: "nzm" is stored under ".nzm". Both checks come before the
// insertion, so a false result leaves the table as it was. False means an unregistered kind index,
// a dot in the extension, or an extension already present, whose first registration stays in
// force.
bool ModRegistry::register_mod_archive_extension(const std::string& extension, const std::vector<std::size_t>& kinds,
                                                 bool requires_manifest) {
    for (std::size_t kind : kinds) {
        if (kind >= mod_kinds.size()) {
            return false;
        }
    }
    if (extension.find('.') != std::string::npos) {
        return false;
    }
    return package_extensions.try_emplace("." + extension, ModPackageExtension{kinds, requires_manifest}).second;
}

// A game's index is the table size before its insertion, so the first id gets 0 and the second 1.
// Adding an id again changes nothing, which keeps the indices stored in opened mods valid.
void ModRegistry::add_game_id(const std::string& mod_game_id) {
    game_index_by_id.try_emplace(mod_game_id, game_index_by_id.size());
}

// ---------------------------------------------------------------------------------------------
// Opened mods
// ---------------------------------------------------------------------------------------------

OpenedMod::OpenedMod(ModRegistry& registry, ModManifestData&& manifest_, const config::Config& config_,
                     std::vector<std::size_t>&& game_indices_, std::vector<std::size_t>&& kinds_,
                     std::vector<std::uint8_t>&& thumbnail_)
    : manifest(std::move(manifest_)), config(config_), kinds(std::move(kinds_)), thumbnail(std::move(thumbnail_)),
      game_indices(std::move(game_indices_)) {
    // One kind that cannot be toggled at runtime is enough to make the whole mod fixed while a
    // game is loaded. The indices in kinds are used unchecked, so they must come from
    // register_mod_kind on this same registry.
    for (std::size_t kind : kinds) {
        if (!registry.get_mod_kinds()[kind].runtime_toggleable) {
            runtime_toggleable = false;
            break;
        }
    }
}

ModSummary OpenedMod::make_summary() const {
    // The values are matched to ModSummary's fields by position, so a change to the order of those
    // fields has to be repeated here. runtime_toggleable is the one value worked out from the
    // mod's kinds instead of read from the manifest.
    return ModSummary{
        manifest.mod_id,  manifest.display_name, manifest.description, manifest.short_description,  manifest.version,
        manifest.authors, manifest.dependencies, runtime_toggleable,   manifest.enabled_by_default, manifest.custom_gamemode};
}

// The new mod goes to the end of the load order. load_positions is not extended here, so
// fetch_load_position answers no_position for the mod until rebuild_load_positions runs.
void ModRegistry::add_opened_mod(ModManifestData&& manifest, const config::Config& config,
                                 std::vector<std::size_t>&& game_indices, std::vector<std::size_t>&& kinds,
                                 std::vector<std::uint8_t>&& thumbnail) {
    std::lock_guard lock(mods_mutex);
    const std::size_t index = opened_mods.size();
    // Both lookups read the manifest and so must come before it is moved into the record below.
    // try_emplace keeps an existing entry, so if two mods share an id, lookups by id keep finding
    // the first.
    mod_index_by_id.try_emplace(manifest.mod_id, index);
    mod_index_by_path.try_emplace(manifest.mod_root_path.native(), index);
    opened_mods.emplace_back(*this, std::move(manifest), config, std::move(game_indices), std::move(kinds), std::move(thumbnail));
    load_order.push_back(index);
}

// These tables are cleared together because their indices and ids refer to records in opened_mods.
// Registered kinds, extensions and game indices stay. loaded_mod_index_by_id is not touched, which
// is why clear_mod_list refuses to get here while a game is running.
void ModRegistry::clear_opened_mods() {
    std::lock_guard lock(mods_mutex);
    mod_index_by_id.clear();
    mod_index_by_path.clear();
    opened_mods.clear();
    load_order.clear();
    load_positions.clear();
    opened_ids.clear();
    enabled_ids.clear();
    dependency_enabled_ids.clear();
}

// Records the mod's index for code loading, but only if its id is already in the loaded table. For
// other mods it does nothing, so set_loaded_mods must fill the entry before it runs the callbacks.
void on_code_mod_enabled(ModRegistry& registry, OpenedMod& mod) {
    auto it = registry.loaded_mod_index_by_id.find(mod.manifest.mod_id);
    if (it != registry.loaded_mod_index_by_id.end()) {
        registry.code_mod_indices.push_back(it->second);
    }
}

// Replaces the previous loaded set entirely. loaded_game is set before the callbacks run, so they
// see the new game, and code_mod_indices fills up in the order of loaded_ids. Ids without an
// opened mod are skipped.
void ModRegistry::set_loaded_mods(std::int64_t game_index, const std::vector<std::string>& loaded_ids) {
    loaded_mod_index_by_id.clear();
    code_mod_indices.clear();
    loaded_game = game_index;
    if (game_index < 0) {
        // Any negative index is stored as exactly -1, since set_mod_enabled and walk_dependencies
        // compare with -1 to tell whether a game is loaded.
        loaded_game = -1;
        return;
    }
    for (const std::string& id : loaded_ids) {
        if (auto index = find_mod_index(id)) {
            // Must precede the callbacks: on_code_mod_enabled looks the id up in this table and
            // ignores the mod if it is missing.
            loaded_mod_index_by_id[id] = *index;
            call_kind_enabled(opened_mods[*index]);
        }
    }
}

// The disabled callbacks run first, before unload_code_mods. The range check skips an index that
// no longer names a record in opened_mods.
void ModRegistry::unload_game_mods() {
    for (const auto& [id, index] : loaded_mod_index_by_id) {
        if (index < opened_mods.size()) {
            call_kind_disabled(opened_mods[index]);
        }
    }
    unload_code_mods();
}

// ---------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------

std::optional<std::size_t> ModRegistry::find_mod_index(const std::string& mod_id) const {
    // Takes no lock itself, so methods already holding mods_mutex, such as set_mod_enabled, can
    // call it.
    auto it = mod_index_by_id.find(mod_id);
    if (it == mod_index_by_id.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::optional<ModSummary> ModRegistry::fetch_summary(const std::string& mod_id) const {
    auto index = find_mod_index(mod_id);
    if (!index) {
        return std::nullopt;
    }
    return opened_mods[*index].make_summary();
}

namespace {

// An id that is not a registered game arrives here as an empty optional and matches no mod, so
// filtering by an unknown game gives nothing rather than everything.
bool supports(const OpenedMod& mod, std::optional<std::size_t> game) {
    return game && std::find(mod.game_indices.begin(), mod.game_indices.end(), *game) != mod.game_indices.end();
}

} // namespace

std::vector<ModSummary> ModRegistry::fetch_summaries_for_game(const std::string& mod_game_id) const {
    std::optional<std::size_t> game;
    if (auto it = game_index_by_id.find(mod_game_id); it != game_index_by_id.end()) {
        game = it->second;
    }
    std::vector<ModSummary> result;
    for (std::size_t index : load_order) {
        // An empty game id means no filter. The loop follows load_order, so the result is in load
        // order too.
        if (mod_game_id.empty() || supports(opened_mods[index], game)) {
            result.push_back(opened_mods[index].make_summary());
        }
    }
    return result;
}

std::uint64_t ModRegistry::count_game_modes(const std::string& mod_game_id, bool include_disabled) const {
    std::optional<std::size_t> game;
    if (auto it = game_index_by_id.find(mod_game_id); it != game_index_by_id.end()) {
        game = it->second;
    }
    std::uint64_t count = 0;
    for (const OpenedMod& mod : opened_mods) {
        if (!mod_game_id.empty() && !supports(mod, game)) {
            continue;
        }
        const std::string& id = mod.manifest.mod_id;
        // A mod counts as enabled if it was enabled itself or is needed by an enabled mod. With
        // include_disabled set, neither set is consulted and each matching game mode is counted.
        if (!include_disabled && !enabled_ids.contains(id) && !dependency_enabled_ids.contains(id)) {
            continue;
        }
        if (mod.manifest.custom_gamemode) {
            count++;
        }
    }
    return count;
}

const config::ConfigSchema& ModRegistry::fetch_config_schema(const std::string& mod_id) const {
    auto index = find_mod_index(mod_id);
    // Since a reference is returned, an unknown id needs an object that outlives the call, so the
    // registry's own empty_schema serves.
    return index ? opened_mods[*index].config.get_config_schema() : empty_schema;
}

// The pointer leads into the registry's own record and is null for an unknown id. The caller does
// not own it, and it dangles once clear_opened_mods destroys the record.
config::Config* ModRegistry::fetch_mod_config(const std::string& mod_id) {
    auto index = find_mod_index(mod_id);
    return index ? &opened_mods[*index].config : nullptr;
}

const std::vector<std::uint8_t>& ModRegistry::fetch_thumbnail(const std::string& mod_id) const {
    auto index = find_mod_index(mod_id);
    return index ? opened_mods[*index].thumbnail : empty_thumbnail;
}

// An index out of range yields std::monostate, the same answer fetch_config_value_by_id gives for
// an unknown id. That function leaves the locking of config_mutex to this one.
ConfigValue ModRegistry::fetch_config_value(std::size_t mod_index, const std::string& option_id) {
    std::lock_guard lock(config_mutex);
    if (mod_index >= opened_mods.size()) {
        return std::monostate{};
    }
    return opened_mods[mod_index].config.get_option_value(option_id);
}

ConfigValue ModRegistry::fetch_config_value_by_id(const std::string& mod_id, const std::string& option_id) {
    auto index = find_mod_index(mod_id);
    if (!index) {
        return std::monostate{};
    }
    return fetch_config_value(*index, option_id);
}

// no_position covers both an index that names no mod and a mod added since the positions were last
// rebuilt.
std::uint64_t ModRegistry::fetch_load_position(std::size_t mod_index) const {
    return mod_index < load_positions.size() ? load_positions[mod_index] : no_position;
}

std::string ModRegistry::fetch_mod_id_for_path(const std::filesystem::path& path) const {
    // The key is the path's native text exactly as stored by add_opened_mod, with no normalising:
    // "mods/./a" would not find a mod stored as "mods/a".
    auto it = mod_index_by_path.find(path.native());
    return it == mod_index_by_path.end() ? std::string() : opened_mods[it->second].manifest.mod_id;
}

std::string ModRegistry::get_latest_game_mode() const {
    // The string is returned by value, so the copy is finished before the lock is released.
    std::lock_guard lock(mods_mutex);
    return latest_game_mode;
}

// ---------------------------------------------------------------------------------------------
// Enabling and dependencies
// ---------------------------------------------------------------------------------------------

void ModRegistry::call_kind_enabled(OpenedMod& mod) {
    // Runs the callbacks in the order of the mod's own kind list, so a mod with several kinds may
    // trigger several. Whether a game is loaded is for the caller to check.
    for (std::size_t kind : mod.kinds) {
        if (mod_kinds[kind].on_enabled != nullptr) {
            mod_kinds[kind].on_enabled(*this, mod);
        }
    }
}

void ModRegistry::call_kind_disabled(OpenedMod& mod) {
    for (std::size_t kind : mod.kinds) {
        if (mod_kinds[kind].on_disabled != nullptr) {
            mod_kinds[kind].on_disabled(*this, mod);
        }
    }
}

// Adds every required dependency reachable from `root` to `into`.
void ModRegistry::walk_dependencies(const std::string& root, std::set<std::string>& into, bool run_callbacks) {
    // An explicit stack replaces recursion, and `into` doubles as the visited set, so cycles end.
    // If A needs B and B needs A, starting from A adds B, then A, then finds B already present and
    // stops with both in the set.
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        auto index = find_mod_index(id);
        // An id can be in `into` without its mod being opened. It stays there, but has no manifest
        // to follow further.
        if (!index) {
            continue;
        }
        // Copy: callbacks may not change the list, but the mod's record must not be held across them.
        const std::vector<ModDependency> dependencies = opened_mods[*index].manifest.dependencies;
        for (const ModDependency& dependency : dependencies) {
            // Entries already in `into` are not walked again, so their own dependencies are taken
            // to be in it as well. A dependency that is known bad is left out, and nothing is
            // reached through it.
            if (dependency.optional || into.contains(dependency.id) || query_known_bad(dependency.id, dependency.version)) {
                continue;
            }
            // Inserted before it is pushed, so an id reaches the stack at most once even when
            // several mods depend on it.
            into.insert(dependency.id);
            stack.push_back(dependency.id);
            // Callbacks are wanted only when dependencies are newly enabled. The rebuild in
            // set_mod_enabled passes false, because the ids it collects are mostly enabled already
            // and would otherwise be enabled twice.
            if (run_callbacks && loaded_game != -1) {
                if (auto dependency_index = find_mod_index(dependency.id)) {
                    call_kind_enabled(opened_mods[*dependency_index]);
                }
            }
        }
    }
}

// A refused change returns silently and queues no save. Refused are unknown ids, known bad mods
// and, while a game is loaded, mods that are not runtime toggleable or do not support that game.
// mods_mutex is held throughout, including during the kinds' callbacks, so those must not call
// back into methods that lock it.
void ModRegistry::set_mod_enabled(const std::string& mod_id, bool enabled, bool save) {
    std::lock_guard lock(mods_mutex);
    auto index = find_mod_index(mod_id);
    if (!index) {
        return;
    }
    OpenedMod& mod = opened_mods[*index];
    const bool loaded = loaded_game != -1;
    if (loaded) {
        if (!mod.runtime_toggleable) {
            return;
        }
        // The cast is sound because this runs only with a game loaded, and set_loaded_mods stores
        // every negative index as -1.
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), static_cast<std::size_t>(loaded_game)) ==
            mod.game_indices.end()) {
            return;
        }
    }
    if (query_known_bad(mod_id, mod.manifest.version)) {
        return;
    }
    if (enabled) {
        // insert reports whether the id was new, so enabling an enabled mod runs no callbacks and
        // walks no dependencies.
        if (enabled_ids.insert(mod_id).second) {
            if (loaded) {
                call_kind_enabled(mod);
            }
            // Passing the live set means dependencies already enabled for another mod count as
            // visited, and their callbacks do not run a second time.
            walk_dependencies(mod_id, dependency_enabled_ids, true);
        }
    } else if (enabled_ids.erase(mod_id) != 0) {
        if (loaded) {
            call_kind_disabled(mod);
        }
        // The dependencies are worked out afresh from the mods still enabled, since one may have
        // several dependents. If A and B both need C, disabling A rebuilds {C} from B and C stays;
        // disabling B as well leaves the set empty, and C's disabled callbacks run if a game is
        // loaded.
        std::set<std::string> rebuilt;
        for (const std::string& id : enabled_ids) {
            walk_dependencies(id, rebuilt, false);
        }
        if (loaded) {
            for (const std::string& id : dependency_enabled_ids) {
                if (!rebuilt.contains(id)) {
                    if (auto dependency_index = find_mod_index(id)) {
                        call_kind_disabled(opened_mods[*dependency_index]);
                    }
                }
            }
        }
        // Replaced only now, because the loop above needs the old set to find the ids that dropped
        // out.
        dependency_enabled_ids = std::move(rebuilt);
    }
    // Reached even if the mod was already in the requested state, so a save is queued in that case
    // too.
    if (save) {
        push_request(ModConfigQueueSave{});
    }
}

DependencyStatus ModRegistry::query_dependency_status(std::size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods.size()) {
        return DependencyStatus::NotDeclared;
    }
    const ModManifestData& manifest = opened_mods[mod_index].manifest;
    auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) {
        return DependencyStatus::NotDeclared;
    }
    // Looks at the mods loaded for the game, not at those merely opened or enabled. With no loaded
    // mods, a declared dependency therefore answers NotLoaded.
    auto loaded = loaded_mod_index_by_id.find(dependency_id);
    if (loaded == loaded_mod_index_by_id.end()) {
        return DependencyStatus::NotLoaded;
    }
    // dependencies_by_id maps an id to a position in the dependencies list, where the version is
    // kept. It is a minimum: with 1.2.0 required, a loaded 1.2.0 is Met and 1.1.9 is
    // VersionTooLow.
    const Version& required = manifest.dependencies[declared->second].version;
    if (compare_versions(opened_mods[loaded->second].manifest.version, required) < 0) {
        return DependencyStatus::VersionTooLow;
    }
    return DependencyStatus::Met;
}

// ---------------------------------------------------------------------------------------------
// Known issues
// ---------------------------------------------------------------------------------------------

std::string describe_known_issue(std::int32_t reason) {
    // 0 falls to the default as well, though query_known_bad treats an entry with reason 0 as no
    // issue at all.
    switch (reason) {
    case 1: return "This mod has already been integrated into the game";
    case 2: return "This version of the mod is known to cause issues. Please update it";
    case 3: return "This mod is known to cause issues. Please uninstall it";
    default: return "Reason is unknown";
    }
}

// A mod is bad if its entry has a nonzero reason and its version is at or below the entry's limit.
// With a limit of 1.4.0, version 1.4.0 is bad and 1.4.1 is not.
bool ModRegistry::query_known_bad(const std::string& mod_id, const Version& version) const {
    auto it = known_issues.find(mod_id);
    if (it == known_issues.end() || it->second.reason == 0) {
        return false;
    }
    const Version& limit = it->second.version;
    // The cast gives -1. A limit with -1 in all three numbers and no suffix stands for every
    // version, and has to be tested before the comparison below, where it would rank under
    // ordinary versions.
    const auto all = static_cast<int>(0xFFFFFFFFu);
    if (limit.major == all && limit.minor == all && limit.patch == all && limit.suffix.empty()) {
        return true;
    }
    return compare_versions(version, limit) <= 0;
}

// Looks only at the id, so it can give a nonzero reason for a mod whose version is above the
// limit. Use query_known_bad to decide whether the issue applies.
std::int32_t ModRegistry::fetch_known_issue_reason(const std::string& mod_id) const {
    auto it = known_issues.find(mod_id);
    return it == known_issues.end() ? 0 : it->second.reason;
}

// ---------------------------------------------------------------------------------------------
// Load order
// ---------------------------------------------------------------------------------------------

void ModRegistry::rebuild_load_positions() {
    // load_positions is the inverse of load_order: an order of {2, 0, 1} gives positions {1, 2,
    // 0}. It must be rebuilt after load_order changes, or fetch_load_position answers from the old
    // order.
    load_positions.assign(opened_mods.size(), no_position);
    for (std::size_t position = 0; position < load_order.size(); position++) {
        load_positions[load_order[position]] = position;
    }
}

// The position counts only mods that support the given game, or all mods if the game id is empty.
// Mods of other games keep their order among themselves. An unknown mod id changes nothing.
void ModRegistry::move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, std::uint64_t position) {
    std::lock_guard lock(mods_mutex);
    std::optional<std::size_t> game;
    if (auto it = game_index_by_id.find(mod_game_id); it != game_index_by_id.end()) {
        game = it->second;
    }
    auto index = find_mod_index(mod_id);
    if (!index) {
        return;
    }
    // The mod is taken out first, so the position refers to the list without it. This also has to
    // happen before the iterators below are obtained, since erasing would invalidate them.
    std::erase(load_order, *index);
    std::uint64_t counted = 0;
    auto insert_at = load_order.end();
    for (auto it = load_order.begin(); it != load_order.end(); ++it) {
        if (!mod_game_id.empty() && !supports(opened_mods[*it], game)) {
            continue;
        }
        // Example: the order is {0, 1, 2, 3}, mod 1 belongs to another game, and mod 3 moves to
        // position 1. After removal, mod 0 is counted, mod 1 is skipped and mod 2 matches, giving
        // {0, 1, 3, 2}. If the position is past the last match, insert_at stays at the end.
        if (counted == position) {
            insert_at = it;
            break;
        }
        counted++;
    }
    load_order.insert(insert_at, *index);
    rebuild_load_positions();
    // Runs after the rebuild, so on_reordered callbacks can read the new positions. Only the kinds
    // of the moved mod are told.
    for (std::size_t kind : opened_mods[*index].kinds) {
        if (mod_kinds[kind].on_reordered != nullptr) {
            mod_kinds[kind].on_reordered(*this);
        }
    }
    push_request(ModConfigQueueSave{});
}

// ---------------------------------------------------------------------------------------------
// Free functions
// ---------------------------------------------------------------------------------------------

std::filesystem::path fetch_mods_folder() { return get_app_folder_path() / "mods"; }

void prepare_mod_folders() {
    reset_instruction_decoder_options();
    const std::filesystem::path app = get_app_folder_path();
    // create_directories accepts folders that already exist, so this can run at each start. If it
    // fails it throws, and the registry's paths below are then left unset.
    std::filesystem::create_directories(app / "mods");
    std::filesystem::create_directories(app / "mod_config");
    mod_registry->set_mod_list_path(app / "mods.json");
    mod_registry->set_mod_config_folder(app / "mod_config");
}

// Does nothing but log a warning while a game is loaded, because the loaded-mod table holds
// indices into the very records a scan would replace. The failures are declared outside the locked
// block so they can be logged after the mutex is released.
void rescan_mods() {
    std::vector<ModOpenFailure> failures;
    {
        // One hold of the lock from the folder's scan to the stored list applied: a query from
        // another thread (the menus, while a worker rescans) sees the mods before or after,
        // never the registry half filled.
        std::lock_guard lock(mod_registry_mutex);
        if (mod_registry->get_loaded_game() >= 0) {
            log::output(log::Category::Mods, log::Level::Warning, "Cannot rescan mods while a game is running\n");
            return;
        }
        failures = mod_registry->scan_mods_folder(fetch_mods_folder());
        mod_registry->set_open_failures(failures);
        // Comes after the scan because enabling and ordering work only on ids that have an opened
        // mod.
        mod_registry->apply_stored_mod_list();
    }
    for (const ModOpenFailure& failure : failures) {
        log::output(log::Category::Mods, log::Level::Error, "Error opening mod %s: %s (%s)\n", failure.mod_path.c_str(),
                    describe_open_status(failure.status).c_str(), failure.detail.c_str());
    }
}

void clear_mod_list() {
    std::lock_guard lock(mod_registry_mutex);
    // The loaded mods' code runs: their records stay while a game is running.
    if (mod_registry->get_loaded_game() >= 0) {
        log::output(log::Category::Mods, log::Level::Warning, "Cannot clear the mod list while a game is running\n");
        return;
    }
    mod_registry->clear_opened_mods();
}

std::vector<ModOpenFailureSummary> fetch_mod_open_failure_summaries() {
    std::lock_guard lock(mod_registry_mutex);
    std::vector<ModOpenFailureSummary> summaries;
    for (const ModOpenFailure& failure : mod_registry->open_failures()) {
        // Only the file name is kept, not the whole path. The detail, if there is one, follows the
        // status text in brackets.
        ModOpenFailureSummary summary{failure.mod_path.filename().string(), describe_open_status(failure.status)};
        if (!failure.detail.empty()) {
            summary.reason += " (" + failure.detail + ")";
        }
        summaries.push_back(std::move(summary));
    }
    return summaries;
}

// The returned index is what register_mod_archive_extension expects in its list of kinds, so a
// kind has to be registered before an extension that uses it.
std::size_t register_mod_kind(const ModKind& kind) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->register_mod_kind(kind);
}

bool register_mod_archive_extension(const std::string& extension, const std::vector<std::size_t>& kinds, bool requires_manifest) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->register_mod_archive_extension(extension, kinds, requires_manifest);
}

// Index-taking queries answer with empty values for an index that names no opened mod.
std::string fetch_mod_display_name(std::size_t mod_index) {
    // The range check and the read happen under one hold of the lock, so the mod list cannot be
    // cleared between them. The result is a copy and stays usable afterwards.
    std::lock_guard lock(mod_registry_mutex);
    return mod_index < mod_registry->opened_mod_count() ? mod_registry->opened_mod(mod_index).manifest.display_name
                                                        : std::string();
}

std::filesystem::path fetch_mod_path(std::size_t mod_index) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_index < mod_registry->opened_mod_count() ? mod_registry->opened_mod(mod_index).manifest.mod_root_path
                                                        : std::filesystem::path();
}

Version fetch_mod_version(std::size_t mod_index) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_index < mod_registry->opened_mod_count() ? mod_registry->opened_mod(mod_index).manifest.version : Version{};
}

std::string fetch_mod_id(std::size_t mod_index) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_index < mod_registry->opened_mod_count() ? mod_registry->opened_mod(mod_index).manifest.mod_id : std::string();
}

DependencyStatus query_dependency_status(std::size_t mod_index, const std::string& dependency_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->query_dependency_status(mod_index, dependency_id);
}

// Always asks for a save. A refused change is not reported, so a caller that needs to know has to
// query the state afterwards.
void set_mod_enabled(const std::string& mod_id, bool enabled) {
    std::lock_guard lock(mod_registry_mutex);
    mod_registry->set_mod_enabled(mod_id, enabled, true);
}

bool query_mod_enabled(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->query_enabled(mod_id);
}

bool query_mod_enabled_by_dependent(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->query_enabled_by_dependent(mod_id);
}

// The lock covers the lookup only, while the reference returned leads into the registry. Callers
// must not keep it across a rescan or a clearing of the mod list; the same goes for the config
// pointer and the thumbnail below.
const config::ConfigSchema& fetch_mod_config_schema(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_config_schema(mod_id);
}

config::Config* fetch_mod_config(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_mod_config(mod_id);
}

const std::vector<std::uint8_t>& fetch_mod_thumbnail(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_thumbnail(mod_id);
}

ConfigValue fetch_mod_config_value(std::size_t mod_index, const std::string& option_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_config_value(mod_index, option_id);
}

std::string fetch_latest_game_mode() {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->get_latest_game_mode();
}

std::string fetch_mod_id_for_path(const std::filesystem::path& path) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_mod_id_for_path(path);
}

std::filesystem::path fetch_mod_path_for_id(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    auto index = mod_registry->find_mod_index(mod_id);
    return index ? mod_registry->opened_mod(*index).manifest.mod_root_path : std::filesystem::path();
}

// no_position is returned for an unknown id and also for a mod whose position has not been built
// yet.
std::uint64_t fetch_mod_order_position(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    auto index = mod_registry->find_mod_index(mod_id);
    return index ? mod_registry->fetch_load_position(*index) : no_position;
}

std::optional<ModSummary> fetch_mod_summary(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_summary(mod_id);
}

std::vector<ModSummary> fetch_mod_summaries(const std::string& mod_game_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_summaries_for_game(mod_game_id);
}

std::uint64_t count_game_modes(const std::string& mod_game_id, bool include_disabled) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->count_game_modes(mod_game_id, include_disabled);
}

void move_mod_in_order(const std::string& mod_game_id, const std::string& mod_id, std::uint64_t position) {
    std::lock_guard lock(mod_registry_mutex);
    mod_registry->move_mod_in_order(mod_game_id, mod_id, position);
}

// Works from the known issues table alone, so the mod need not be opened; the caller supplies the
// version to judge.
bool query_mod_known_bad(const std::string& mod_id, const Version& version) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->query_known_bad(mod_id, version);
}

std::int32_t fetch_known_issue_reason(const std::string& mod_id) {
    std::lock_guard lock(mod_registry_mutex);
    return mod_registry->fetch_known_issue_reason(mod_id);
}

// ---------------------------------------------------------------------------------------------
// For kinds' callbacks (mod_registry_mutex already held)
// ---------------------------------------------------------------------------------------------

const std::string& opened_mod_id(const OpenedMod& mod) { return mod.manifest.mod_id; }

// Takes the registry as an argument and does not lock. A callback runs with mod_registry_mutex
// held, and locking a std::mutex again on the same thread would deadlock.
const config::ConfigSchema& fetch_config_schema(const ModRegistry& registry, const std::string& mod_id) {
    return registry.fetch_config_schema(mod_id);
}

// Skips mod_registry_mutex for the same reason, but config_mutex is still locked inside for a
// known mod, so the caller must not be holding that one.
ConfigValue fetch_config_value_by_id(ModRegistry& registry, const std::string& mod_id, const std::string& option_id) {
    return registry.fetch_config_value_by_id(mod_id, option_id);
}

} // namespace zephro::mods
