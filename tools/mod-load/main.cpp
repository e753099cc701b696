// mod-load: runs the placement, code and linking stages of a game-start load on the mods of an
// app folder ("<app folder>/mods"), in a headless runtime with no game code, and prints one line
// per mod: "<name>: loaded at 0x..., n functions" or the failure as game start would show it.
//
// Its flags and exit status are in helpText below (what --help prints).
#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/heap.h"
#include "zephro/mods/mod_api.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include "zephro/rom.h"

#include <sys/mman.h>
#include <vare_generated/code_tables.h>
#include <xxhash.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

const char usageText[] = "usage: mod-load APP_FOLDER [--game MOD_GAME_ID] [--all] [--hooks]\n"
                         "       mod-load APP_FOLDER --rom ROM_FILE [--game MOD_GAME_ID] [--mode GAME_MODE]\n";

const char helpText[] = "Places, translates and links the code mods of APP_FOLDER/mods headless, as game start does, and\n"
                        "prints one line per mod: where it loaded and how many functions it has, or the failure as game\n"
                        "start shows it.\n"
                        "  --game MOD_GAME_ID  the mod game id the mods must support (default \"vareth\")\n"
                        "  --all               load every mod of the game, not only the enabled ones\n"
                        "  --hooks             treat hooks as available (hooked functions are regenerated from the ROM\n"
                        "                      image)\n"
                        "  --rom ROM_FILE      run the whole game-start load of the enabled mods over the program's own\n"
                        "                      code tables with this ROM image: prints each failure as game start shows\n"
                        "                      it, the XXH3 of the ROM image after the load (a ROM patch changes it) and a\n"
                        "                      digest of every hookable host entry before and after the load\n"
                        "  --mode GAME_MODE    with --rom: the id of the game-mode mod to start with (other game-mode\n"
                        "                      mods are left out; default: the base game)\n"
                        "  -h, --help          print this text\n"
                        "Exit status: 0 when every mod loaded, 1 when one failed, 2 for a usage error.\n";

// Gives main the exit status 2 for a bad command line, distinct from the 1 used for failed mods
// and setup errors.
int usage() {
    std::fputs(usageText, stderr);
    return 2;
}

// The program's code tables: the game's sections and the patch code.
void register_program_code() {
    zephro::overlays::register_overlays(
        {vare::generated::section_table, vare::generated::kSectionCount, vare::generated::kSectionCount},
        {vare::generated::overlays_by_index, std::size(vare::generated::overlays_by_index)});
    zephro::overlays::register_patches(vare::generated::patch_image, vare::generated::kPatchSize, vare::generated::patch_sections,
                                       vare::generated::kPatchSectionCount);
    zephro::overlays::register_base_exports(vare::generated::patch_base_exports);
}

// XXH3 over the first 16 bytes of every hookable host entry, in table order.
std::uint64_t entry_digest(std::size_t& count) {
    // The entry bytes are joined into one buffer and hashed once, so the digest depends on the
    // order of the table as well as on the bytes. Two digests are comparable only while the table
    // keeps the same entries in the same order; count is handed back so that it can be printed
    // beside them.
    const std::vector<GuestFunction*> entries = zephro::overlays::hookable_functions();
    std::vector<std::uint8_t> bytes;
    for (GuestFunction* entry : entries) {
        // The function pointer is used as a data address here: what gets read is the host machine
        // code at the entry, not a guest address.
        const zephro::mods::EntryBytes b = zephro::mods::read_entry(reinterpret_cast<const void*>(entry));
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    count = entries.size();
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The whole game-start load; prints what the game start would show.
int run_game_start_load(std::uint8_t* rdram, const std::string& mod_game_id, const std::string& game_mode) {
    using namespace zephro::mods;
    zephro::GameDescription game;
    game.game_id = "mod-load";
    game.mod_game_id = mod_game_id;
    std::size_t count = 0;
    // Must run before the load, since it is the reference that the second digest is compared with.
    const std::uint64_t before = entry_digest(count);
    std::uint32_t size = 0;
    std::vector<ModLoadResult> results;
    {
        // The lock has its own block so that it is released before the loop below takes the same
        // mutex for each result. Held any longer, a mutex that isn't recursive would deadlock
        // there.
        std::lock_guard lock(mod_registry_mutex);
        results = mod_registry->load_mods_for_game(game, game_mode, rdram, zephro::kModCodeStart, size);
    }
    // The list is treated as failures only: an empty one prints no heading and gives exit status
    // 0.
    if (!results.empty()) {
        std::printf("Error loading mods:\n\n");
    }
    for (const ModLoadResult& r : results) {
        std::optional<ModSummary> summary;
        {
            // Held just for the lookup. The summary is kept in a local, and printing happens after
            // the lock is gone.
            std::lock_guard lock(mod_registry_mutex);
            summary = mod_registry->fetch_summary(r.mod_id);
        }
        // A mod without a summary is shown by its id. The joined detail string is a temporary, but
        // it lives until the end of the whole printf call, so its c_str() stays valid while it is
        // printed.
        std::printf("%s: %s%s\n", summary ? summary->display_name.c_str() : r.mod_id.c_str(),
                    describe_load_status(r.status).c_str(), r.detail.empty() ? "" : (" (" + r.detail + ")").c_str());
    }
    // Fetched after the load so that the hash printed below covers the image as ROM patches left
    // it.
    const std::span<const std::uint8_t> rom = zephro::get_rom();
    std::size_t after_count = 0;
    // Taken while the mods are still loaded. After unload_code_mods() it would no longer describe
    // the state that the load produced.
    const std::uint64_t after = entry_digest(after_count);
    std::printf("mod memory: %u bytes from 0x%08X\n", size, zephro::kModCodeStart);
    std::printf("rom xxh3: %016llx\n", static_cast<unsigned long long>(XXH3_64bits(rom.data(), rom.size())));
    std::printf("entries: %zu, digest before %016llx, after %016llx\n", count, static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(after));
    // Pushes the report out before unloading starts, so that it isn't left in the stdio buffer if
    // unloading ends the process.
    std::fflush(stdout);
    std::lock_guard lock(mod_registry_mutex);
    mod_registry->unload_code_mods();
    return results.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    using namespace zephro::mods;
    std::filesystem::path app;
    std::string game = "vareth";
    bool all = false;
    bool hooks = false;
    std::filesystem::path rom_file;
    std::string game_mode;
    // A flag that lacks its value falls through to usage(), because the folder branch refuses
    // words starting with "--". A second folder ends there as well, since app is no longer empty.
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usageText, stdout);
            std::fputs(helpText, stdout);
            return 0;
        } else if (arg == "--game" && i + 1 < argc) {
            game = argv[++i];
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--hooks") {
            hooks = true;
        } else if (arg == "--rom" && i + 1 < argc) {
            rom_file = argv[++i];
        } else if (arg == "--mode" && i + 1 < argc) {
            game_mode = argv[++i];
        } else if (!arg.starts_with("--") && app.empty()) {
            app = arg;
        } else {
            return usage();
        }
    }
    if (app.empty()) {
        return usage();
    }

    // Anonymous pages start as zeros, and MAP_NORESERVE asks for no swap to be set aside for the
    // whole range, so memory is used only for pages that get touched. The mapping is not released
    // by hand; it lasts until the process exits and must outlive the loaded mods.
    void* memory =
        mmap(nullptr, zephro::kGuestMemoryCommit, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        std::fprintf(stderr, "mod-load: cannot reserve guest memory\n");
        return 1;
    }
    auto* rdram = static_cast<std::uint8_t*>(memory);
    if (!rom_file.empty()) {
        std::vector<std::uint8_t> rom = zephro::read_whole_file(rom_file);
        // An empty result counts as a read failure, so a ROM file of zero bytes gives this message
        // too.
        if (rom.empty()) {
            std::fprintf(stderr, "mod-load: cannot read %s\n", rom_file.c_str());
            return 1;
        }
        zephro::replace_rom(std::move(rom));
        // The code tables are registered only with --rom, and before init_overlays() runs. Without
        // --rom the overlay system starts with none of the program's sections or patches.
        register_program_code();
    }
    zephro::overlays::init_overlays();
    zephro::register_heap_exports();
    register_config_exports();
    register_hook_return_exports();

    // prepare_mod_folders() and rescan_mods() take no path, so the folder has to be set before
    // either is called.
    zephro::set_app_folder_path(app);
    try {
        prepare_mod_folders();
    } catch (const std::filesystem::filesystem_error& e) {
        std::fprintf(stderr, "mod-load: %s\n", e.what());
        return 1;
    }
    {
        // The block ends the lock before rescan_mods() is called.
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id(game); // before the scan: mods of unknown games do not open
    }
    rescan_mods();
    // With --rom the run ends inside this branch, so --all and --hooks have no effect on it. In
    // the same way, --mode is read only here.
    if (!rom_file.empty()) {
        zephro::Version version;
        zephro::Version::from_string("1.0.0", version);
        zephro::set_project_version(version);
        // Comes before run_game_start_load(), and so before the first digest and before mod code
        // is loaded.
        check_entries_at_start();
        return run_game_start_load(rdram, game, game_mode);
    }

    // Held until main returns: the loop below keeps references into the registry's opened mods,
    // and the final unload needs the lock as well.
    std::lock_guard lock(mod_registry_mutex);
    std::vector<std::string> ids;
    std::vector<std::string> names;
    // Fills ids and names in step, so index i means the same mod in both. Without --all, a mod is
    // taken when it is enabled itself or when a mod depending on it has enabled it.
    for (const ModSummary& summary : mod_registry->fetch_summaries_for_game(game)) {
        if (all || mod_registry->query_enabled(summary.mod_id) || mod_registry->query_enabled_by_dependent(summary.mod_id)) {
            ids.push_back(summary.mod_id);
            names.push_back(summary.display_name.empty() ? summary.mod_id : summary.display_name);
        }
    }
    const std::int64_t game_index = static_cast<std::int64_t>(mod_registry->find_game_index(game).value_or(0));
    // All chosen mods go through the stages in one call. Failures come back as a list keyed by mod
    // id, which the loop below matches to ids again.
    CodeStagesResult result = mod_registry->run_code_stages(game_index, ids, rdram, zephro::kModCodeStart, hooks);

    for (std::size_t i = 0; i < ids.size(); i++) {
        // The search doesn't stop at the first match, so if a mod has several failures the last
        // one is the one printed.
        const CodeStagesFailure* failure = nullptr;
        for (const CodeStagesFailure& f : result.failures) {
            if (f.mod_id == ids[i]) {
                failure = &f;
            }
        }
        if (failure != nullptr) {
            const std::string detail = failure->error.describe();
            std::printf("%s: Failed to load mod code (%s)\n", names[i].c_str(), detail.c_str());
            continue;
        }
        // The id came from this registry and the lock has been held since, so the index is
        // expected to exist; value() throws if it doesn't.
        const OpenedMod& mod = mod_registry->opened_mod(mod_registry->find_mod_index(ids[i]).value());
        // One failure makes every other mod count as not loaded. With three mods and one failing,
        // one line gives the error and two say "not loaded (another mod failed)"; "no code"
        // appears only when nothing failed. The test also guards section_addresses[0] below
        // against an empty list.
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
