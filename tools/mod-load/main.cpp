// mod-load: runs the placement, code and linking stages of a game-start load on the mods of an
// app folder ("<app folder>/mods"), in a headless runtime with no game code, and prints one line
// per mod: "<name>: loaded at 0x... (n bytes)" or the failure as game start would show it.
//
// Usage: mod-load APP_FOLDER [--game MOD_GAME_ID] [--all] [--hooks]
//   --game   the mod game id the mods must support (default "vareth")
//   --all    load every mod of the game, not only the enabled ones
//   --hooks  treat hooks as available (they are recorded, not run)
// Exit status: 0 when every mod loaded, 1 when one failed, 2 for a usage error.
#include "zephro/game.h"
#include "zephro/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/mods/mod_api.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include <sys/mman.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

int usage() {
    std::fprintf(stderr, "usage: mod-load APP_FOLDER [--game MOD_GAME_ID] [--all] [--hooks]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    using namespace zephro::mods;
    std::filesystem::path app;
    std::string game = "vareth";
    bool all = false;
    bool hooks = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--game" && i + 1 < argc) {
            game = argv[++i];
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--hooks") {
            hooks = true;
        } else if (!arg.starts_with("--") && app.empty()) {
            app = arg;
        } else {
            return usage();
        }
    }
    if (app.empty()) {
        return usage();
    }

    void* memory = mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "mod-load: cannot reserve guest memory\n");
        return 1;
    }
    auto* rdram = static_cast<std::uint8_t*>(memory);
    zephro::overlays::init_overlays();
    zephro::register_heap_exports();
    register_config_exports();

    zephro::set_app_folder_path(app);
    try {
        prepare_mod_folders();
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "mod-load: %s\n", e.what());
        return 1;
    }
    {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id(game);  // before the scan: mods of unknown games do not open
    }
    rescan_mods();

    std::lock_guard lock(mod_registry_mutex);
    std::vector<std::string> ids;
    std::vector<std::string> names;
    for (const ModSummary& summary : mod_registry->fetch_summaries_for_game(game)) {
        if (all || mod_registry->query_enabled(summary.mod_id) || mod_registry->query_enabled_by_dependent(summary.mod_id)) {
            ids.push_back(summary.mod_id);
            names.push_back(summary.display_name.empty() ? summary.mod_id : summary.display_name);
        }
    }
    const std::int64_t game_index = static_cast<std::int64_t>(mod_registry->find_game_index(game).value_or(0));
    CodeStagesResult result = mod_registry->run_code_stages(game_index, ids, rdram, zephro::kModCodeStart, hooks);

    for (std::size_t i = 0; i < ids.size(); i++) {
        const CodeStagesFailure* failure = nullptr;
        for (const CodeStagesFailure& f : result.failures) {
            if (f.mod_id == ids[i]) {
                failure = &f;
            }
        }
        if (failure != nullptr) {
            const std::string detail = failure->result.describe();
            std::printf("%s: Failed to load mod code (%s)\n", names[i].c_str(), detail.c_str());
            continue;
        }
        const OpenedMod& mod = mod_registry->opened_mod(mod_registry->find_mod_index(ids[i]).value());
        if (!result.failures.empty() || mod.section_addresses.empty()) {
            std::printf("%s: %s\n", names[i].c_str(), result.failures.empty() ? "no code" : "not loaded (another mod failed)");
            continue;
        }
        std::printf("%s: loaded at 0x%08X, %zu functions\n", names[i].c_str(), mod.section_addresses[0],
                    mod.context.functions.size());
    }
    std::printf("%zu mods, %zu failed, %u bytes of mod code\n", ids.size(), result.failures.size(), result.size_used);
    std::fflush(stdout);
    const int status = result.failures.empty() ? 0 : 1;
    mod_registry->unload_code_mods();
    return status;
}
