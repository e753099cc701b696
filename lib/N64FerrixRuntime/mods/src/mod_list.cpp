// Sections: the mod list file "mods.json", applying it after a scan, the mod-config saver.
#include "zephro/files.h"
#include "zephro/mods/mod_registry.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <numeric>

namespace zephro::mods {

using nlohmann::json;

// ---------------------------------------------------------------------------------------------
// "mods.json"
// ---------------------------------------------------------------------------------------------

bool get_string_array(const json& value, std::vector<std::string>& out) {
    // A value that is not an array fails before out is touched, so the caller keeps what it had.
    if (!value.is_array()) {
        return false;
    }
    out.clear();
    for (const json& element : value) {
        if (!element.is_string()) {
            // One bad element drops the strings already read: ["a", 3] returns false with out
            // empty, not holding "a".
            out.clear();
            return false;
        }
        out.push_back(element.get<std::string>());
    }
    return true;
}

// Returns false only when read_json_with_source reports None. Readable JSON of the wrong shape
// still returns true, with the outputs left as they were, and source is filled in either case.
bool parse_mod_list_file(const std::filesystem::path& path, std::string& latest_game_mode, std::set<std::string>& enabled_ids,
                         std::vector<std::string>& order, JsonSource* source) {
    json list;
    const JsonSource read = read_json_with_source(path, list);
    if (source != nullptr) {
        *source = read;
    }
    if (read == JsonSource::None) {
        return false;
    }
    if (!list.is_object()) {
        return true;
    }
    if (auto it = list.find("enabled_mods"); it != list.end()) {
        std::vector<std::string> enabled;
        if (get_string_array(*it, enabled)) {
            // The ids are added to the caller's set, so an id already in there stays. A malformed
            // list adds nothing.
            enabled_ids.insert(enabled.begin(), enabled.end());
        }
    }
    if (auto it = list.find("mod_order"); it != list.end()) {
        // The result is ignored on purpose of the helper's own rules: a non-array leaves order
        // alone, a non-string element empties it.
        get_string_array(*it, order);
    }
    if (auto it = list.find("latest_game_mode"); it != list.end()) {
        // A missing key keeps the caller's value, while a present key of another type resets it to
        // an empty string.
        latest_game_mode = it->is_string() ? it->get<std::string>() : std::string();
    }
    return true;
}

bool write_mod_list_file(const std::filesystem::path& path, const std::string& latest_game_mode,
                         const std::set<std::string>& enabled_ids, const std::vector<std::string>& order, BackupPolicy backup) {
    // Each item is a pair that starts with a string, so nlohmann builds an object rather than an
    // array. The set is written in sorted order, which is why the load order needs its own key.
    json list = {
        {"enabled_mods", enabled_ids},
        {"mod_order", order},
        {"latest_game_mode", latest_game_mode},
    };
    return save_json_with_backup(path, list, backup);
}

// Needs opened_mods to be filled, since stored ids are matched against it. The order is settled
// under the lock; mods are enabled afterwards, once the lock is released.
void ModRegistry::apply_stored_mod_list() {
    std::set<std::string> stored_enabled;
    std::vector<std::string> stored_order;
    std::vector<bool> listed(opened_mods.size(), false);
    {
        // The saver reads the order and the latest game mode under mods_mutex.
        std::lock_guard lock(mods_mutex);
        JsonSource source = JsonSource::None;
        parse_mod_list_file(mod_list_path, latest_game_mode, stored_enabled, stored_order, &source);
        // Kept for the saver thread, which passes it on with its next write of the list.
        mod_list_backup = backup_policy_after(source);
        const std::size_t n = opened_mods.size();
        std::vector<std::size_t> sort_key(n);
        std::iota(sort_key.begin(), sort_key.end(), 0);
        for (std::size_t j = 0; j < stored_order.size(); j++) {
            if (auto index = find_mod_index(stored_order[j])) {
                // Unlisted mods keep keys 0 to n-1 and so come before listed ones, which start at
                // n. With A, B, C opened and a stored order of C, A, the keys are 4, 1, 3 and the
                // load order is B, C, A. An id listed twice takes its last place.
                sort_key[*index] = n + j;
                listed[*index] = true;
            }
        }
        load_order.resize(n);
        std::iota(load_order.begin(), load_order.end(), 0);
        std::stable_sort(load_order.begin(), load_order.end(),
                         [&](std::size_t a, std::size_t b) { return sort_key[a] < sort_key[b]; });
        rebuild_load_positions();
    }
    for (std::size_t i = 0; i < opened_mods.size(); i++) {
        const ModManifestData& manifest = opened_mods[i].manifest;
        // The default counts only for mods that mod_order does not name. A listed mod missing from
        // enabled_mods therefore stays off even when its manifest says enabled_by_default.
        if (stored_enabled.contains(manifest.mod_id) || (!listed[i] && manifest.enabled_by_default)) {
            set_mod_enabled(manifest.mod_id, true, false);
        }
    }
}

void ModRegistry::set_latest_game_mode(const std::string& game_mode_id) {
    {
        std::lock_guard lock(mods_mutex);
        latest_game_mode = game_mode_id;
    }
    // The request carries no value: the saver reads latest_game_mode when it writes, so the field
    // must be set before this push.
    push_request(ModConfigSetLatestGamemode{});
}

// Only the id travels. The saver looks the configuration up when it writes, so several changes
// made before that end up in one file write.
void ModRegistry::queue_mod_config_save(const std::string& mod_id) { push_request(ModConfigQueueSaveMod{mod_id}); }

// ---------------------------------------------------------------------------------------------
// The mod-config saver
// ---------------------------------------------------------------------------------------------

namespace {

// What one batch asks for. Files are written from snapshots (paths and JSON), never from
// references into the registry, so a rescan while the files are written frees nothing in use.
struct SaverBatch {
    // A set, so repeated requests for one mod cost a single write per batch.
    std::set<std::string> pending_mods;
    bool write_mod_list = false;

    bool empty() const { return pending_mods.empty() && !write_mod_list; }
};

} // namespace

// Runs until the end request arrives, so it needs a thread of its own. The batch is touched by
// this thread alone and needs no lock.
void mod_config_saver_main(ModRegistry& registry) {
    using namespace std::chrono_literals;
    SaverBatch batch;
    bool running = true;

    // Returns false for the end request.
    auto take = [&](ModConfigQueueEntry& entry) {
        if (auto* save_mod = std::get_if<ModConfigQueueSaveMod>(&entry)) {
            batch.pending_mods.insert(std::move(save_mod->mod_id));
        } else if (std::holds_alternative<ModConfigQueueEnd>(entry)) {
            return false;
        } else {
            // Any request that is neither a mod save nor the end, such as
            // ModConfigSetLatestGamemode, asks for the list file.
            batch.write_mod_list = true;
        }
        return true;
    };

    // One mod configuration to write, with the backup policy its store gave.
    struct ConfigWrite {
        std::string mod_id;
        std::filesystem::path path;
        json document;
        BackupPolicy backup;
    };
    // Works in three steps: copy the data under the locks, write the files with no lock held, then
    // take the locks again to record what succeeded.
    auto write = [&] {
        std::vector<ConfigWrite> configs;
        bool write_list = batch.write_mod_list;
        BackupPolicy list_backup = BackupPolicy::Replace;
        std::string latest_game_mode;
        std::set<std::string> enabled;
        std::vector<std::string> order;
        std::filesystem::path list_path;
        {
            std::lock_guard mods_lock(registry.mods_mutex);
            for (const std::string& id : batch.pending_mods) {
                auto index = registry.find_mod_index(id);
                if (!index) {
                    // The mod is no longer opened, for example after a rescan, so there is no
                    // configuration left to save.
                    continue;
                }
                // config_mutex is taken while mods_mutex is held, here and in the last step below.
                // Code that takes both in the opposite order could deadlock with this thread.
                std::lock_guard config_lock(registry.config_mutex);
                const config::Config& config = registry.opened_mods[*index].config;
                configs.push_back({id, config.get_file_path(), config.to_json(), config.get_save_backup_policy()});
            }
            if (write_list) {
                enabled = registry.enabled_ids;
                for (std::size_t index : registry.load_order) {
                    // Stored as ids because indices into opened_mods mean nothing in a later run.
                    order.push_back(registry.opened_mods[index].manifest.mod_id);
                }
                latest_game_mode = registry.latest_game_mode;
                list_path = registry.mod_list_path;
                list_backup = registry.mod_list_backup;
            }
        }
        batch = SaverBatch{};
        std::vector<std::string> written_kept; // stores whose first good write kept the backup
        for (const ConfigWrite& entry : configs) {
            // Only a successful write under the Keep policy needs a follow-up; an empty path means
            // there is no file to write.
            if (!entry.path.empty() && save_json_with_backup(entry.path, entry.document, entry.backup) &&
                entry.backup == BackupPolicy::Keep) {
                written_kept.push_back(entry.mod_id);
            }
        }
        bool list_written = false;
        if (write_list && !list_path.empty()) {
            list_written = write_mod_list_file(list_path, latest_game_mode, enabled, order, list_backup);
        }
        // Once a good file is on disk, later writes keep the previous file as the backup again.
        if (!written_kept.empty() || list_written) {
            std::lock_guard mods_lock(registry.mods_mutex);
            for (const std::string& id : written_kept) {
                // Looked up again by id, since a rescan during the writes may have moved or
                // removed the mod.
                if (auto index = registry.find_mod_index(id)) {
                    std::lock_guard config_lock(registry.config_mutex);
                    registry.opened_mods[*index].config.note_file_written();
                }
            }
            if (list_written) {
                registry.mod_list_backup = BackupPolicy::Replace;
            }
        }
    };

    while (running) {
        ModConfigQueueEntry entry;
        // Waits without a time limit, so the thread sleeps while nothing is asked for.
        registry.saver_queue.wait_dequeue(entry);
        running = take(entry);
        // Gather until a second passes without a request.
        while (running && registry.saver_queue.wait_dequeue_timed(entry, 1000ms)) {
            running = take(entry);
        }
        // What was asked for before the end request is still written.
        if (!batch.empty()) {
            write();
        }
    }
}

} // namespace zephro::mods
