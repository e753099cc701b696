// The game-start load: which mods are chosen, the program-version check, one ROM patch (made by
// the python encoder and checked with xxhsum), dependencies, and that every failure leaves the
// registry unloaded with nothing applied.
#include "mod_code_support.h"
#include "tool_output.h"

#include "zephro/mods/mod_loading.h"
#include "zephro/rom.h"

#include <xxhash.h>
#include <zlib.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>

namespace {

using namespace modcode;
using namespace zephro::mods;

// Puts results in order of mod id so they can be compared whatever order the mods were met in. The
// sort is stable, so two results of one mod keep the order the load gave them, and that order is
// still checked.
std::vector<ModLoadResult> by_id(std::vector<ModLoadResult> results) {
    std::stable_sort(results.begin(), results.end(),
                     [](const ModLoadResult& a, const ModLoadResult& b) { return a.mod_id < b.mod_id; });
    return results;
}

// Fixture for the loads: every test starts from program version 1.2.3, a 4096-byte ROM in place
// and its own guest memory. The mod game id must match the one that Mods registers, "vareth", or
// the load ends at the unknown-game result.
struct GameLoad : ::testing::Test {
    void SetUp() override {
        zephro::Version version;
        ASSERT_TRUE(zephro::Version::from_string("1.2.3", version));
        zephro::set_project_version(version);
        rom = random_bytes(4096, 3);
        zephro::replace_rom(rom);
        game.game_id = "vareth.test";
        game.mod_game_id = "vareth";
    }
    // Rescans, then runs the load under the registry lock. Because the rescan reads the folders
    // again, a test that changes a mod's files between scan and load can't use this helper. An
    // empty result means that the load succeeded, and `size` is overwritten either way.
    std::vector<ModLoadResult> load(Mods& mods, std::uint32_t& size, const std::string& game_mode = "") {
        mods.rescan();
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->load_mods_for_game(game, game_mode, ram.rdram(), zephro::kModCodeStart, size);
    }
    // Gives 0 after a load without failures and -1 after a failed one. It takes the registry lock
    // itself, so call it before locking in the same scope.
    std::int64_t loaded_game() {
        std::lock_guard lock(mod_registry_mutex);
        return mod_registry->get_loaded_game();
    }
    std::vector<std::uint8_t> rom;
    zephro::GameDescription game;
    GuestRam ram;
};

TEST_F(GameLoad, EachCheckBeforeTheCodeGivesItsStatusAndDetail) {
    struct Case {
        const char* label;
        std::map<std::string, std::string> manifests; // folder -> manifest
        std::vector<ModLoadResult> results;
    };
    // Versions compare by number: 1.10.0 is newer than 1.2.3, though as text it would sort first.
    // "new2" also lacks a dependency but reports only status 2, so a version failure ends the load
    // before dependencies are looked at. "needs" gets one result per bad dependency, in manifest
    // order, and none for the optional "maybe". In the last case both mods ask for 9.0.0, so an
    // empty result proves that they were skipped before the version check.
    const std::vector<Case> cases = {
        {"no mods", {}, {}},
        {"version",
         {{"new", manifest("new", {{"minimum_zephro_version", "1.10.0"}})},
          {"new2", manifest("new2", {{"minimum_zephro_version", "2.0.0"}, {"dependencies", {"absent"}}})}},
         {{"new", 2, "1.10.0"}, {"new2", 2, "2.0.0"}}},
        {"suffixes play no part", {{"beta", manifest("beta", {{"minimum_zephro_version", "1.2.3-beta"}})}}, {}},
        {"dependencies",
         {{"dep", manifest("dep", {{"version", "1.5.3"}})},
          {"needs", manifest("needs", {{"dependencies", {"dep:2.0.0", "gone"}}, {"optional_dependencies", {"maybe"}}})}},
         {{"needs", 4, "requires mod \"dep\" 2.0.0, got 1.5.3"}, {"needs", 3, "gone"}}},
        {"a game mode that was not chosen, and a disabled mod, are skipped",
         {{"mode", manifest("mode", {{"custom_gamemode", true}, {"minimum_zephro_version", "9.0.0"}})},
          {"off", manifest("off", {{"enabled_by_default", false}, {"minimum_zephro_version", "9.0.0"}})}},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempApp temp("game_load_checks");
        for (const auto& [folder, text] : c.manifests) {
            temp.folder_mod(folder, {{"mod.json", text}});
        }
        Mods mods(temp);
        // A value other than 0, so that the check below shows that the load wrote the size even
        // when it failed or had nothing to place.
        std::uint32_t size = 0x55;
        // Mods are handled in the order the folder scan met them: compare without order.
        EXPECT_EQ(by_id(load(mods, size)), by_id(c.results));
        EXPECT_EQ(size, 0u);
        // A load with no mods at all still counts as a loaded game.
        EXPECT_EQ(loaded_game(), c.results.empty() ? 0 : -1);
        // Declared after `mods`, so it is released before the destructor of Mods takes the same
        // mutex.
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->unload_code_mods();
    }
}

TEST_F(GameLoad, UnknownGameGivesOneEntry) {
    TempApp temp("game_load_unknown");
    temp.folder_mod("a", {{"mod.json", manifest("a")}});
    Mods mods(temp);
    // Only "vareth" was registered, so the load stops before it handles mod "a". The single result
    // carries the game id where a mod id normally stands.
    game.mod_game_id = "nope";
    std::uint32_t size = 7;
    EXPECT_EQ(load(mods, size), (std::vector<ModLoadResult>{{"nope", 1, ""}}));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(loaded_game(), -1);
}

TEST_F(GameLoad, RomPatchesApplyOnceAndEveryBadOneIsRefused) {
    TempApp temp("game_load_patch");
    // The target is 1024 old bytes, 300 new ones and the last 2048 old ones: 3372 in all, so a
    // good patch also has to shrink the 4096-byte ROM.
    std::vector<std::uint8_t> target(rom.begin(), rom.begin() + 1024);
    const std::vector<std::uint8_t> fresh = random_bytes(300, 4);
    target.insert(target.end(), fresh.begin(), fresh.end());
    target.insert(target.end(), rom.begin() + 2048, rom.end());
    const std::string good = make_patch(temp, rom, target);
    // Made from a source of 4092 bytes. This call writes bps/source.bin and bps/target.bin again,
    // but with the same target, so target.bin can still serve as the reference for the good case.
    const std::string other_size = make_patch(temp, std::vector<std::uint8_t>(rom.begin(), rom.end() - 4), target);
    std::string bad_target = good;
    // A BPS file ends in three 4-byte checksums: source, target, patch. Eight bytes from the end
    // is the lowest byte of the target's.
    bad_target[bad_target.size() - 8] ^= 1; // target checksum; the patch checksum is then wrong too
    // Fix the patch checksum so that only the target's fails.
    {
        std::vector<std::uint8_t> bytes(bad_target.begin(), bad_target.end());
        const std::uint32_t crc =
            static_cast<std::uint32_t>(crc32(crc32(0, Z_NULL, 0), bytes.data(), static_cast<uInt>(bytes.size() - 4)));
        // The checksum is stored lowest byte first: 0x12345678 becomes 78 56 34 12.
        for (int i = 0; i < 4; i++) {
            bad_target[bytes.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
        }
    }
    struct Case {
        const char* label;
        std::map<std::string, std::string> patches; // mod id -> patch.bps ("" : removed after the scan)
        std::vector<ModLoadResult> results;
    };
    // The result of the three-mod case only marks it as a failure; the real ones depend on the
    // scan order and are built in the loop.
    const std::vector<Case> cases = {
        {"three patch mods", {{"pa", good}, {"pb", good}, {"pc", good}}, {{"", 6, ""}}},
        {"patch made for another size", {{"pa", other_size}}, {{"pa", 7, ""}}},
        {"target checksum", {{"pa", bad_target}}, {{"pa", 7, "target checksum mismatch"}}},
        {"patch gone", {{"pa", ""}}, {{"pa", 7, "Internal error"}}},
        {"good", {{"pa", good}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        zephro::replace_rom(rom);
        TempApp case_temp("game_load_patch_case");
        for (const auto& [id, patch] : c.patches) {
            // A mod whose patch is to vanish is first written with the good one, so the scan still
            // takes it for a patch mod.
            case_temp.folder_mod(id, {{"mod.json", manifest(id)}, {"patch.bps", patch.empty() ? good : patch}});
        }
        Mods mods(case_temp);
        // Scans here and calls the registry directly below instead of using load(), whose rescan
        // would come after the removal and no longer find the patch.
        mods.rescan();
        for (const auto& [id, patch] : c.patches) {
            if (patch.empty()) {
                fs::remove(case_temp.mods / id / "patch.bps");
            }
        }
        std::uint32_t size = 0;
        std::vector<ModLoadResult> results;
        {
            std::lock_guard lock(mod_registry_mutex);
            results = mod_registry->load_mods_for_game(game, "", ram.rdram(), zephro::kModCodeStart, size);
        }
        if (c.patches.size() == 3) {
            // The first of them in the scan's order keeps the patch; the other two name it.
            std::vector<std::pair<std::size_t, std::string>> order;
            {
                std::lock_guard lock(mod_registry_mutex);
                for (const auto& [id, patch] : c.patches) {
                    order.emplace_back(mod_registry->find_mod_index(id).value(), id);
                }
            }
            // Sorts by registry index. With pb at 0, pc at 1 and pa at 2, pb keeps the patch, and
            // pc and then pa report "conflicts with Mod pb".
            std::sort(order.begin(), order.end());
            const std::string detail = "conflicts with Mod " + order[0].second;
            EXPECT_EQ(results, (std::vector<ModLoadResult>{{order[1].second, 6, detail}, {order[2].second, 6, detail}}));
        } else {
            EXPECT_EQ(results, c.results);
        }
        const std::span<const std::uint8_t> now = zephro::get_rom();
        if (c.results.empty()) {
            EXPECT_EQ(XXH3_64bits(now.data(), now.size()), testtools::xxhsum_h3(temp.root / "bps/target.bin"));
            EXPECT_EQ(loaded_game(), 0);
        } else {
            // Compares the whole image, so a patch that was partly applied before it was refused
            // would show up here.
            EXPECT_EQ(std::vector<std::uint8_t>(now.begin(), now.end()), rom);
            EXPECT_EQ(loaded_game(), -1);
        }
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->unload_code_mods();
    }
}

TEST_F(GameLoad, LoadsOnItsOwnThreadWhileAnotherAsksTheRegistry) {
    TempApp temp("game_load_threads");
    code_mod(temp, "c.nzm", "c", "replacer.c", "--export rep");
    Mods mods(temp);
    mods.rescan();
    std::atomic<bool> done{false};
    std::vector<ModLoadResult> results;
    // `results` and `size` are plain variables: the loading thread writes them, and this thread
    // may read them only after the join.
    std::uint32_t size = 0;
    // The game start's thread loads under the registry lock, as the runtime calls it.
    std::thread game_start([&] {
        std::lock_guard lock(mod_registry_mutex);
        results = mod_registry->load_mods_for_game(game, "", ram.rdram(), zephro::kModCodeStart, size);
        done = true;
    });
    // Meanwhile the main thread's menus ask what the registry holds (at least once, however soon
    // the load ends).
    std::size_t asked = 0;
    // Each pass adds the number of listed mods, plus one if "c" is enabled, so a total above 0
    // shows that the registry gave real answers.
    do {
        asked += zephro::mods::fetch_mod_summaries("vareth").size();
        asked += zephro::mods::query_mod_enabled("c") ? 1 : 0;
    } while (!done);
    game_start.join();
    EXPECT_TRUE(results.empty());
    EXPECT_GT(size, 0u);
    EXPECT_GT(asked, 0u);
    EXPECT_EQ(loaded_game(), 0);
    std::lock_guard lock(mod_registry_mutex);
    mod_registry->unload_code_mods();
}

TEST_F(GameLoad, ListChangesAreRefusedWhileAGameIsLoaded) {
    TempApp temp("game_load_refuse");
    temp.folder_mod("a", {{"mod.json", manifest("a")}});
    Mods mods(temp);
    std::uint32_t size = 0;
    ASSERT_TRUE(load(mods, size).empty());
    ::testing::internal::CaptureStdout();
    zephro::mods::clear_mod_list();
    zephro::mods::rescan_mods();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Cannot clear the mod list while a game is running"), std::string::npos) << out;
    EXPECT_NE(out.find("Cannot rescan mods while a game is running"), std::string::npos) << out;
    std::lock_guard lock(mod_registry_mutex);
    // Finding "a" isn't enough by itself, since a clear followed by a working rescan would find it
    // too; the two messages above show that both calls were refused.
    EXPECT_TRUE(mod_registry->find_mod_index("a").has_value());
    mod_registry->unload_code_mods();
}

} // namespace

namespace {

using namespace modcode;

TEST(ModLoadTool, RunsTheGameStartLoadAndPrintsTheRomAndEntryDigests) {
    TempApp temp("game_load_tool");
    const std::vector<std::uint8_t> rom = random_bytes(4096, 11);
    std::vector<std::uint8_t> target = rom;
    // The target is both shorter and different at byte 100, so its digest can match only if the
    // tool applied the patch.
    target.resize(4000);
    target[100] ^= 0xFF;
    write_bytes(temp.root / "rom.z64", rom);
    const std::string patch = make_patch(temp, rom, target);
    temp.folder_mod("pa", {{"mod.json", manifest("pa", {{"display_name", "Patch A"}})}, {"patch.bps", patch}});
    std::string out;
    const std::string command =
        quote(ZEPHRO_MOD_LOAD_TOOL) + " " + quote(temp.app.string()) + " --rom " + quote((temp.root / "rom.z64").string());
    ASSERT_EQ(testtools::run(command + " 2>&1", &out), 0) << out;
    char expected_rom[64];
    // Sixteen digits with leading zeros, so a digest that starts with zeros still matches the
    // tool's line.
    std::snprintf(expected_rom, sizeof expected_rom, "rom xxh3: %016llx\n",
                  static_cast<unsigned long long>(testtools::xxhsum_h3(temp.root / "bps/target.bin")));
    EXPECT_NE(out.find(expected_rom), std::string::npos) << out;
    std::smatch digests;
    // The count can't be 0, because equal digests over no entries would prove nothing.
    ASSERT_TRUE(std::regex_search(out, digests, std::regex("entries: ([1-9][0-9]*), digest before (\\w+), after (\\w+)"))) << out;
    EXPECT_EQ(digests[2], digests[3]); // a ROM patch changes no host entry

    // A second patch mod: the game start's failure lines, and the ROM as it was.
    temp.folder_mod("pb", {{"mod.json", manifest("pb")}, {"patch.bps", patch}});
    // Exit code 1 as a wait status, which holds the code in its second byte: 256.
    ASSERT_EQ(testtools::run(command + " 2>&1", &out), 1 << 8) << out;
    EXPECT_NE(out.find("Error loading mods:\n\n"), std::string::npos) << out;
    // Stops before the mod's name, because the folder scan decides whether pa or pb comes first.
    EXPECT_NE(out.find("ROM patch mod conflict (conflicts with "), std::string::npos) << out;
    char original_rom[64];
    std::snprintf(original_rom, sizeof original_rom, "rom xxh3: %016llx\n",
                  static_cast<unsigned long long>(testtools::xxhsum_h3(temp.root / "rom.z64")));
    EXPECT_NE(out.find(original_rom), std::string::npos) << out;
}

} // namespace
