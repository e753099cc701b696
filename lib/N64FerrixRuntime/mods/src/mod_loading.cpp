// Loading mods at game start: choosing the mods of the game, the program-version check, one ROM
// patch, dependencies, then the code stages (placement, code, linking, hooks), all or nothing.
#include "zephro/mods/mod_loading.h"

#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"
#include "zephro/rom.h"

#include <platform/log.h>

#include <algorithm>

namespace zephro::mods {

namespace {

// Leaves out the textual part of the version, which compare_versions ignores too, so a message
// shows just the numbers that were compared.
std::string plain_version(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

} // namespace

// Addresses from an earlier load are dropped first. A program version equal to the minimum passes,
// and call_kind_enabled runs only for a mod that passes; otherwise the error carries the required
// version as its detail.
platform::Result<void, ModLoadError> ModRegistry::check_mod_for_game(OpenedMod& mod) {
    mod.section_addresses.clear();
    if (compare_versions(zephro::get_project_version(), mod.manifest.minimum_zephro_version) >= 0) {
        call_kind_enabled(mod);
        return {};
    }
    return ModLoadError{load_status::MinimumVersionNotMet, mod.manifest.minimum_zephro_version.to_string()};
}

// Looks dependencies up in loaded_mod_index_by_id, so it must run after the whole load list is
// chosen; run earlier, it would report mods that come later in the list as missing. It collects
// every problem of the mod instead of stopping at the first.
std::vector<ModLoadError> ModRegistry::check_dependencies(OpenedMod& mod) {
    std::vector<ModLoadError> problems;
    if (!mod.manifest.dependencies.empty()) {
        // Even a mod with nothing but optional dependencies loses runtime toggling.
        mod.runtime_toggleable = false;
    }
    for (const ModDependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) {
            continue;
        }
        auto loaded = loaded_mod_index_by_id.find(dependency.id);
        if (loaded == loaded_mod_index_by_id.end()) {
            problems.push_back({load_status::MissingDependency, dependency.id});
            continue;
        }
        OpenedMod& dependency_mod = opened_mods[loaded->second];
        // A newer version is accepted. With 1.2.0 required and 1.1.9 loaded the comparison gives
        // -1 and the mod is refused. A dependency written without a version was parsed as 0.0.0,
        // so 0.0.0 or higher will do.
        if (compare_versions(dependency_mod.manifest.version, dependency.version) < 0) {
            problems.push_back({load_status::WrongDependencyVersion, "requires mod \"" + dependency.id + "\" " +
                                                                         plain_version(dependency.version) + ", got " +
                                                                         plain_version(dependency_mod.manifest.version)});
        }
        // Another loaded mod relies on this one, so it must not be switched off while the game
        // runs.
        dependency_mod.runtime_toggleable = false;
    }
    return problems;
}

// An empty result means no failure was found. Each stage checks all its mods before giving up, so
// one call reports as many problems as that stage can find, and later stages can rely on the
// earlier ones having passed.
std::vector<ModLoadResult> ModRegistry::load_mods_for_game(const GameDescription& game, const std::string& game_mode,
                                                           std::uint8_t* rdram, std::uint32_t start_address,
                                                           std::uint32_t& mod_memory_size) {
    // Stays zero on every path but a completed load.
    mod_memory_size = 0;
    // The ROM view: base-game code at its ROM offsets. When it is the runtime's own image, that
    // image stays alive (in `previous_rom`) until this call returns, even if a patch replaces it.
    std::vector<std::uint8_t> provided_view;
    std::vector<std::uint8_t> previous_rom;
    std::span<const std::uint8_t> rom_view;
    if (game.uses_rom_view_provider) {
        if (game.rom_view_provider) {
            provided_view = game.rom_view_provider(zephro::get_rom());
            // The span points into provided_view, which is declared at function level so that it
            // lives until the code stages have run.
            rom_view = provided_view;
        }
    } else {
        rom_view = zephro::get_rom();
    }

    auto game_index = game_index_by_id.find(game.mod_game_id);
    if (game_index == game_index_by_id.end()) {
        return {{game.mod_game_id, load_status::InvalidGame, ""}};
    }
    // Comes before unload_code_mods, so a second call returns without unloading what is already in
    // place.
    if (!patched_entries.empty()) {
        platform::log::output(platform::log::Category::Mods, platform::log::Level::Warning, "Mods already loaded!\n");
        return {};
    }
    unload_code_mods();

    std::vector<ModLoadResult> results;
    // The common exit of the failed stages. It moves results out, so its value has to be returned
    // straight away.
    auto give_up = [&] {
        unload_code_mods();
        return std::move(results);
    };

    // Choose the mods, in the order they were opened.
    std::vector<std::size_t> load_list;
    for (std::size_t index = 0; index < opened_mods.size(); index++) {
        OpenedMod& mod = opened_mods[index];
        const std::string& id = mod.manifest.mod_id;
        if (std::find(mod.game_indices.begin(), mod.game_indices.end(), game_index->second) == mod.game_indices.end()) {
            continue;
        }
        // A mod takes part when it was enabled itself or when another mod's dependency enabled it.
        if (!enabled_ids.contains(id) && !dependency_enabled_ids.contains(id)) {
            continue;
        }
        // A custom game mode loads only when it is the mode being started, so two enabled game
        // modes never load together.
        if (mod.manifest.custom_gamemode && id != game_mode) {
            continue;
        }
        load_list.push_back(index);
        // Filled for the whole list before check_dependencies reads it, which lets a mod depend on
        // one opened after it.
        loaded_mod_index_by_id.emplace(id, index);
        platform::log::output(platform::log::Category::Mods, platform::log::Level::Info, "Loading mod %s\n", id.c_str());
        if (auto checked = check_mod_for_game(mod); !checked.ok()) {
            results.push_back({id, checked.error().status, std::move(checked.error().detail)});
        }
    }
    if (!results.empty()) {
        return give_up();
    }

    // At most one ROM patch.
    const OpenedMod* patch_mod = nullptr;
    for (std::size_t index : load_list) {
        const OpenedMod& mod = opened_mods[index];
        if (std::find(mod.kinds.begin(), mod.kinds.end(), patch_mod_kind) == mod.kinds.end()) {
            continue;
        }
        // The first patch mod in opening order is kept; each later one is reported as conflicting
        // with it by display name.
        if (patch_mod == nullptr) {
            patch_mod = &mod;
        } else {
            results.push_back(
                {mod.manifest.mod_id, load_status::RomPatchConflict, "conflicts with " + patch_mod->manifest.display_name});
        }
    }
    if (!results.empty()) {
        return give_up();
    }
    if (patch_mod != nullptr) {
        bool exists = false;
        const std::vector<std::uint8_t> patch =
            patch_mod->manifest.file_handle->read_file("patch.bps", exists, zephro::kMaxRomSize);
        if (!exists) {
            results.push_back({patch_mod->manifest.mod_id, load_status::FailedToLoadPatch, "Internal error"});
            return give_up();
        }
        std::vector<std::uint8_t> patched;
        std::string failure;
        const int applied = apply_bps_patch(zephro::get_rom(), patch, patched, &failure);
        if (applied != bps_result::Good) {
            // A failed checksum or output size says which check failed; a malformed patch or
            // one for a ROM of another size has no detail.
            const bool checked = failure.find("checksum") != std::string::npos || failure.starts_with("output");
            results.push_back({patch_mod->manifest.mod_id, load_status::FailedToLoadPatch, checked ? failure : ""});
            return give_up();
        }
        previous_rom = zephro::replace_rom(std::move(patched));
    }

    // Dependencies.
    for (std::size_t index : load_list) {
        OpenedMod& mod = opened_mods[index];
        for (ModLoadError& problem : check_dependencies(mod)) {
            results.push_back({mod.manifest.mod_id, problem.status, std::move(problem.detail)});
        }
    }
    if (!results.empty()) {
        return give_up();
    }

    // Placement, code, linking and hooks.
    CodeStagesResult stages = code_stages(rdram, start_address, !rom_view.empty(), rom_view);
    for (CodeStagesFailure& failure : stages.failures) {
        results.push_back({failure.mod_id, load_status::FailedToLoadCode, failure.error.describe()});
    }
    if (!results.empty()) {
        return give_up();
    }
    mod_memory_size = stages.size_used;
    // Recorded last, so a load that failed at an earlier stage does not change it.
    loaded_game = static_cast<std::int64_t>(game_index->second);
    return {};
}

std::string describe_load_status(ModLoadStatus status) {
    switch (status) {
// Each entry of the .def file becomes one case that returns its text, so a status added there
// needs no change here. A number not in the list reaches the default and is shown as it is.
#define MOD_LOAD_STATUS(name, number, text)                                                                                      \
    case load_status::name:                                                                                                      \
        return text;
#include "zephro/mods/mod_load_statuses.def"
#undef MOD_LOAD_STATUS
    default: return "Unknown mod loading error " + std::to_string(status);
    }
}

} // namespace zephro::mods
