// Mods through the runtime's own game start: a stored ROM of the test game, the mod system's
// services installed as the program installs them, and `run_game_start` called as the Game
// Start Thread calls it. A load that fails at any stage shows the runtime's "Error loading mods:"
// text with one line per failure, leaves every hookable entry byte-identical, the event and hook
// tables empty and the game idle; a following start without mods runs the game's own code.
#include "mod_code_support.h"
#include "test_game.h"
#include "tool_output.h"

#include "corvane/error_handling.h"
#include "zephro/game.h"
#include "zephro/heap.h"
#include "zephro/mod_services.h"
#include "zephro/mods/mod_events.h"
#include "zephro/mods/runtime_wiring.h"
#include "zephro/rom.h"
#include "zephro/runtime.h"
#include "zephro/save.h"
#include "zephro/start.h"

#include <memory>
#include <sstream>

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace game_start {

using namespace modcode;
using namespace testgame;
using namespace zephro::mods;

const std::string kGameId = "vareth.start.test";
constexpr std::uint32_t kBootProbe = 0x40; // a boot-segment offset that the ROM patch changes

std::string shown_message;

// What the game's entry saw: the boot segment at its probe, and add3(5, 2), sub(9, 4) and
// patched(30, 12) called through their host functions as translated code calls them.
struct EntrySeen {
    bool ran = false;
    std::uint32_t boot_word = 0;
    std::vector<std::int32_t> results;
};
EntrySeen seen;

void game_entry(std::uint8_t* rdram, GuestContext*) {
    seen.ran = true;
    seen.boot_word = zephro::mem_read_u32(rdram, kSectionRam + kBootProbe);
    seen.results = {call_host(&host_add3, rdram, {5, 2}), call_host(&host_sub, rdram, {9, 4}),
                    call_host(&host_patched, rdram, {30, 12})};
}

void ext_fn(std::uint8_t*, GuestContext* ctx) { ctx->r2 = ctx->r4; }

std::uint32_t be_word(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

struct GameStart : ::testing::Test {
    static void SetUpTestSuite() {
        app = std::make_unique<TempApp>("game_start");
        pool = std::make_unique<TempApp>("game_start_pool");
        ram = std::make_unique<GuestRam>();
        zephro::set_app_folder_path(app->app);
        zephro::Version version;
        zephro::Version::from_string("1.2.3", version);
        zephro::set_project_version(version);

        // The stored ROM: the game's code at its section's ROM address.
        rom = random_bytes(0x40000, 21);
        const std::uint8_t header[4] = {0x80, 0x37, 0x12, 0x40};
        std::copy(header, header + 4, rom.begin());
        const std::vector<std::uint8_t> code = be_bytes(kGameWords);
        std::copy(code.begin(), code.end(), rom.begin() + kSectionRom);
        write_bytes(app->root / "game.z64", rom);

        zephro::GameDescription game;
        game.rom_hash = testtools::xxhsum_h3(app->root / "game.z64");
        game.internal_name = "VARETH TEST";
        game.display_name = "Vareth Test";
        game.game_id = kGameId;
        game.mod_game_id = "vareth";
        game.save_type = zephro::SaveType::Eep4k;
        game.entrypoint_address = static_cast<std::int32_t>(kSectionRam);
        game.entrypoint = game_entry;
        zephro::register_game(game);
        register_test_game();
        zephro::overlays::register_base_export("ext_fn", &ext_fn);
        corvane::set_error_callbacks({[](const char* text) { shown_message = text; }});

        // What the program's start does for the mod system.
        install_runtime_services();
        const zephro::ModServices& services = zephro::mod_services();
        services.prepare_mod_folders();
        services.register_exports();
        ASSERT_TRUE(entries_patchable());
        ASSERT_EQ(zephro::select_rom(app->root / "game.z64", kGameId), zephro::RomValidationError::Good);

        build_pool();
    }
    static void TearDownTestSuite() {
        ram.reset();
        app.reset();
        pool.reset();
    }

    // Every mod the cases choose from, in the pool's mods folder.
    static void build_pool() {
        const TempApp& p = *pool;
        code_mod(p, "c.nzm", "c", "hooker.c", kHookerImports + "--replace sub_twice=0x1000:0x80100010");
        code_mod(p, "a.nzm", "a", "hooker.c", kHookerImports + hooks_of("a", "0x80100000") + hooks_of("a", "0x80100018"));
        code_mod(p, "ev.nzm", "ev", "caller.c",
                 "--dependency '*' --dependency . --import '*:ext_fn' --event ev --dependency-event .:ev "
                 "--callback .:ev=cb");
        code_mod(p, "bad.nzm", "bad", "untranslatable.S", "");
        code_mod(p, "lost.nzm", "lost", "caller.c", "--dependency . --import .:ext_fn --event ev");
        code_mod(p, "far.nzm", "far", "hooker.c", kHookerImports + hooks_of("b", "0x80100040"));
        p.folder_mod("new", {{"mod.json", manifest("new", {{"minimum_zephro_version", "9.0.0"}})}});
        p.folder_mod("new2", {{"mod.json", manifest("new2", {{"minimum_zephro_version", "1.10.0"}})}});
        p.folder_mod("needs", {{"mod.json", manifest("needs", {{"dependencies", {"gone"}}})}});
        p.folder_mod("badpatch", {{"mod.json", manifest("badpatch")}, {"patch.bps", "BPS1 not a patch at all"}});
        // Symbols without the code they describe: the placement refuses it.
        p.folder_mod("nobin", {{"mod.json", manifest("nobin")}, {"mod_syms.bin", read_text(p.root / "build/c/mod_syms.bin")}});
        // A patch that changes the boot segment, made by the python encoder.
        patched_rom = rom;
        for (std::size_t i = 0; i < 8; i++) {
            patched_rom[kSectionRom + kBootProbe + i] ^= 0xA5;
        }
        p.folder_mod("goodpatch", {{"mod.json", manifest("goodpatch")}, {"patch.bps", make_patch(p, rom, patched_rom)}});
    }

    void SetUp() override {
        reset_counts();
        seen = {};
        shown_message.clear();
        ASSERT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
    }
    void TearDown() override {
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->testing_fail_regeneration = 0;
        mod_registry->unload_code_mods();
    }

    // Puts exactly these pool mods in the mods folder and rescans.
    static void use_mods(const std::vector<std::string>& names) {
        for (const auto& entry : fs::directory_iterator(app->mods)) {
            fs::remove_all(entry.path());
        }
        for (const std::string& name : names) {
            const fs::path from = fs::exists(pool->mods / (name + ".nzm")) ? pool->mods / (name + ".nzm") : pool->mods / name;
            fs::copy(from, app->mods / from.filename(), fs::copy_options::recursive);
        }
        zephro::mod_services().rescan_mods();
    }

    // One start request and one pass of the Game Start Thread: true when the game's entry ran.
    static bool start() {
        zephro::start_game(kGameId, "");
        GuestContext ctx{};
        init_guest_context(&ctx);
        const bool started = zephro::run_game_start(ram->rdram(), &ctx);
        if (started) {
            zephro::join_saving_thread();
            zephro::reset_game_start();
        }
        return started;
    }

    static std::unique_ptr<TempApp> app;
    static std::unique_ptr<TempApp> pool;
    static std::unique_ptr<GuestRam> ram;
    static std::vector<std::uint8_t> rom;
    static std::vector<std::uint8_t> patched_rom;
};
std::unique_ptr<TempApp> GameStart::app;
std::unique_ptr<TempApp> GameStart::pool;
std::unique_ptr<GuestRam> GameStart::ram;
std::vector<std::uint8_t> GameStart::rom;
std::vector<std::uint8_t> GameStart::patched_rom;

// The lines of a shown message after its title, in order.
std::vector<std::string> message_lines(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<EntryBytes> all_entry_bytes() { return entry_bytes(zephro::overlays::hookable_functions()); }

TEST_F(GameStart, ModsLoadWithTheGameAndItsCodeRunsThroughThem) {
    use_mods({"c", "a", "ev", "goodpatch"});
    const std::vector<EntryBytes> before = all_entry_bytes();
    ASSERT_TRUE(start()) << shown_message;
    EXPECT_EQ(shown_message, "");
    ASSERT_TRUE(seen.ran);
    // add3 hooked by a, sub replaced by c, the patch-code function hooked by a.
    EXPECT_EQ(seen.results, (std::vector<std::int32_t>{11, 10, 42}));
    EXPECT_EQ(records, (std::vector<std::int64_t>{1005, 1511, 1030, 1542}));
    EXPECT_EQ(host_calls[0] + host_calls[1] + host_calls[2], 0) << "a compiled stand-in ran instead of the mods' code";
    // The ROM patch reached the boot segment that the game runs from.
    EXPECT_EQ(seen.boot_word, be_word(patched_rom, kSectionRom + kBootProbe));
    EXPECT_NE(seen.boot_word, be_word(rom, kSectionRom + kBootProbe));
    EXPECT_EQ(event_count(), zephro::overlays::num_base_events() + 1);
    EXPECT_FALSE(get_hook_slots().empty());
    // The guest heap starts after every section the mods occupy.
    void* block = zephro::alloc(ram->rdram(), 16);
    ASSERT_NE(block, nullptr);
    const std::uint32_t block_address = zephro::guest_address_of(ram->rdram(), block);
    {
        std::lock_guard lock(mod_registry_mutex);
        EXPECT_EQ(mod_registry->get_loaded_game(), 0);
        for (const std::string id : {"c", "a", "ev"}) {
            const OpenedMod& mod = mod_registry->opened_mod(mod_registry->find_mod_index(id).value());
            ASSERT_EQ(mod.section_addresses.size(), mod.context.sections.size()) << id;
            for (std::size_t i = 0; i < mod.section_addresses.size(); i++) {
                EXPECT_GE(block_address,
                          mod.section_addresses[i] + mod.context.sections[i].size + mod.context.sections[i].bss_size)
                    << id;
            }
        }
        mod_registry->unload_code_mods();
    }
    EXPECT_EQ(all_entry_bytes(), before);
}

TEST_F(GameStart, AFailureAtAnyStageLeavesNothingLoadedAndTheNextStartRunsTheGame) {
    struct Case {
        const char* label;
        std::vector<std::string> mods;
        int fail_regeneration;
        std::vector<std::string> lines; // after "Error loading mods:" and an empty line
    };
    // Each case also holds "c", whose replacement is written while linking, and "ev", whose
    // event and callback fill the event table.
    const Case cases[] = {
        {"version check",
         {"c", "ev", "new", "new2"},
         0,
         {"Mod new2: Mod requires a newer version of this project (1.10.0)",
          "Mod new: Mod requires a newer version of this project (9.0.0)"}},
        {"ROM patch", {"c", "ev", "badpatch"}, 0, {"Mod badpatch: Invalid ROM patch"}},
        {"dependencies, after a ROM patch was applied",
         {"c", "ev", "goodpatch", "needs"},
         0,
         {"Mod needs: Missing dependency (gone)"}},
        {"placement", {"c", "ev", "nobin"}, 0, {"Mod nobin: Failed to load mod code (Mod has a symbol file but no binary file)"}},
        {"code",
         {"c", "ev", "bad"},
         0,
         {"Mod bad: Failed to load mod code (Failed to retranslate mod:Unhandled instruction: sync (in function 0 at "
          "0x81000000))"}},
        {"linking, after a replacement was written",
         {"c", "ev", "lost"},
         0,
         {"Mod lost: Failed to load mod code (Imported function not found:.:ext_fn)"}},
        {"hook collection, after a replacement was written",
         {"c", "ev", "far"},
         0,
         {"Mod far: Failed to load mod code (Function to be hooked does not exist:section: 0x1000 func: 0x80100040)"}},
        {"regeneration of game functions",
         {"c", "ev", "a"},
         1,
         {"Mod a: Failed to load mod code (Code mod loading internal error)"}},
        {"regeneration of patch functions, after the game's were redirected",
         {"c", "ev", "a"},
         2,
         {"Mod a: Failed to load mod code (Code mod loading internal error)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        use_mods(c.mods);
        {
            std::lock_guard lock(mod_registry_mutex);
            mod_registry->testing_fail_regeneration = c.fail_regeneration;
        }
        const std::vector<EntryBytes> before = all_entry_bytes();
        shown_message.clear();
        seen = {};
        EXPECT_FALSE(start());
        EXPECT_FALSE(seen.ran);
        EXPECT_EQ(zephro::game_status(), zephro::GameStatus::Idle);
        std::vector<std::string> lines = message_lines(shown_message);
        ASSERT_GE(lines.size(), 2u) << shown_message;
        EXPECT_EQ(lines[0], "Error loading mods:");
        EXPECT_EQ(lines[1], "");
        // Mods fail in the order the folder scan met them: compared sorted.
        std::vector<std::string> failures(lines.begin() + 2, lines.end());
        std::sort(failures.begin(), failures.end());
        EXPECT_EQ(failures, c.lines);
        EXPECT_EQ(all_entry_bytes(), before);
        EXPECT_EQ(event_count(), 0u);
        EXPECT_TRUE(get_hook_slots().empty());
        {
            std::lock_guard lock(mod_registry_mutex);
            EXPECT_TRUE(mod_registry->get_patched_entries().empty());
            EXPECT_EQ(mod_registry->hook_slot_count(), 0u);
            EXPECT_EQ(mod_registry->get_loaded_game(), -1);
            mod_registry->testing_fail_regeneration = 0;
        }

        // The next start, without mods, runs the game's own code from the stored ROM.
        use_mods({});
        reset_counts();
        seen = {};
        ASSERT_TRUE(start()) << shown_message;
        EXPECT_TRUE(seen.ran);
        EXPECT_EQ(seen.results, (std::vector<std::int32_t>{11, 5, 42}));
        EXPECT_EQ(host_calls[0] + host_calls[1] + host_calls[2], 3);
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(seen.boot_word, be_word(rom, kSectionRom + kBootProbe));
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->unload_code_mods();
    }
}

} // namespace game_start
} // namespace
