// Hooked game functions translated again from their MIPS code: a test game whose functions'
// host stand-ins count their calls, hooks of two compiled mods in load order, a hook on a
// function that the patch code implements (regenerated from the patch image), and failures of
// each regeneration leaving every entry byte-identical.
#include "mod_code_support.h"
#include "test_game.h"
#include "test_parts.h"

#include "zephro/mods/mod_hooks.h"
#include "zephro/rom.h"

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace regeneration {

using namespace modcode;
using namespace zephro::mods;

using namespace testgame;

class TestGame : public ::testing::Environment {
public:
    void SetUp() override {
        if (!testparts::runs_suite({"Regenerate"})) {
            return;
        }
        register_test_game();
        zephro::overlays::init_overlays();
        zephro::overlays::load_overlays(kSectionRom, kSectionRam, 0x20);
        register_hook_return_exports();
    }
};
const auto* const game_env = ::testing::AddGlobalTestEnvironment(new TestGame);

const std::string& kImports = kHookerImports;

struct Regenerate : ::testing::Test {
    void SetUp() override {
        std::vector<std::uint8_t> rom(0x2000, 0);
        const std::vector<std::uint8_t> code = be_bytes(kGameWords);
        std::copy(code.begin(), code.end(), rom.begin() + 0x1000);
        zephro::replace_rom(rom);
        reset_counts();
    }
};

TEST_F(Regenerate, TheTestGamesCodeIsWhatObjdumpReads) {
    const fs::path dir = testtools::scratch_dir("regen_objdump");
    testtools::write_be_words(dir / "game.bin", kGameWords);
    std::vector<std::string> texts;
    for (const auto& line : testtools::objdump_binary(dir / "game.bin", 0x80100000)) {
        texts.push_back(line.text);
    }
    EXPECT_EQ(texts,
              (std::vector<std::string>{"sll t0,a1,0x1", "addu t0,t0,a1", "jr ra", "addu v0,a0,t0", "jr ra", "subu v0,a0,a1"}));
}

TEST_F(Regenerate, HooksOfTwoModsRunInLoadOrderAroundTheGamesCode) {
    TempApp temp("regen_order");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100000") + hooks_of("a", "0x80100018"));
    code_mod(temp, "b.nzm", "b", "hooker.c", kImports + hooks_of("b", "0x80100000"));
    Mods mods(temp);
    mods.rescan();
    move_mod_in_order("vareth", "a", 0);
    move_mod_in_order("vareth", "b", 1);
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);

    CodeStagesResult result = mods.load({"a", "b"}, ram.rdram(), true);
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // add3(5, 2) = 11: entry A then B, the game's code, return B then A.
    EXPECT_EQ(call_host(&host_add3, ram.rdram(), {5, 2}), 11);
    EXPECT_EQ(records, (std::vector<std::int64_t>{1005, 2005, 2511, 1511}));
    EXPECT_EQ(host_calls[0], 0) << "the compiled stand-in ran instead of the regenerated code";
    // Through the lookup as well; an unhooked function is untouched.
    records.clear();
    EXPECT_EQ(call_host(get_function(0x80100000), ram.rdram(), {1, 1}), 4);
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(call_host(&host_sub, ram.rdram(), {9, 4}), 5);
    EXPECT_EQ(host_calls[1], 1);
    EXPECT_EQ(entry_bytes(kEntries)[1], before[1]);
    // The function the patch code implements is regenerated from the patch image (a0 + a1).
    records.clear();
    EXPECT_EQ(call_host(&host_patched, ram.rdram(), {30, 12}), 42);
    EXPECT_EQ(records, (std::vector<std::int64_t>{1030, 1542}));
    EXPECT_EQ(host_calls[2], 0);
    {
        std::lock_guard lock(mod_registry_mutex);
        EXPECT_EQ(mod_registry->get_patched_entries().size(), 2u); // both redirects are recorded
        mod_registry->unload_code_mods();
    }
    EXPECT_EQ(entry_bytes(kEntries), before);
    records.clear();
    EXPECT_EQ(call_host(&host_add3, ram.rdram(), {5, 2}), 11);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(host_calls[0], 1);
}

TEST_F(Regenerate, AHookOnAReplacedFunctionRunsFromTheReplacementsCode) {
    TempApp temp("regen_replaced");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100010"));
    code_mod(temp, "c.nzm", "c", "hooker.c", kImports + "--replace sub_twice=0x1000:0x80100010");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    CodeStagesResult result = mods.load({"a", "c"}, ram.rdram(), true);
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    EXPECT_EQ(call_host(&host_sub, ram.rdram(), {9, 4}), 10);
    EXPECT_EQ(records, (std::vector<std::int64_t>{1009, 1510}));
    EXPECT_EQ(host_calls[1], 0);
    {
        std::lock_guard lock(mod_registry_mutex);
        // Only the replacement's jump: the function was not regenerated for the hooks.
        const auto& patched = mod_registry->get_patched_entries();
        ASSERT_EQ(patched.size(), 1u);
        EXPECT_EQ(patched.at(&host_sub).mod_id, "c");
        mod_registry->unload_code_mods();
    }
    EXPECT_EQ(entry_bytes(kEntries), before);
}

TEST_F(Regenerate, AFailedRegenerationLeavesEveryEntryAsItWas) {
    TempApp temp("regen_fail");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100000") + hooks_of("a", "0x80100018"));
    code_mod(temp, "bad.nzm", "bad", "hooker.c", kImports + hooks_of("b", "0x80100004"));
    code_mod(temp, "none.nzm", "none", "hooker.c", kImports + hooks_of("b", "0x80100040"));
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    struct Case {
        const char* label;
        std::vector<std::string> ids;
        int fail_regeneration;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"game functions", {"a"}, 1, {"a: Code mod loading internal error"}},
        {"patch functions, after the game's were redirected", {"a"}, 2, {"a: Code mod loading internal error"}},
        {"no function at the address",
         {"bad"},
         0,
         {"bad: Function to be hooked does not exist:section: 0x1000 func: 0x80100004"}},
        {"past the section", {"none"}, 0, {"none: Function to be hooked does not exist:section: 0x1000 func: 0x80100040"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        {
            std::lock_guard lock(mod_registry_mutex);
            mod_registry->testing_fail_regeneration = c.fail_regeneration;
        }
        CodeStagesResult result = mods.load(c.ids, ram.rdram(), true);
        {
            std::lock_guard lock(mod_registry_mutex);
            mod_registry->testing_fail_regeneration = 0;
            EXPECT_TRUE(mod_registry->get_patched_entries().empty());
            EXPECT_TRUE(get_hook_slots().empty());
        }
        EXPECT_EQ(describe(result), c.failures);
        EXPECT_EQ(entry_bytes(kEntries), before);
    }
    // A following load without hooks runs the stand-ins.
    EXPECT_EQ(call_host(&host_add3, ram.rdram(), {5, 2}), 11);
    EXPECT_EQ(host_calls[0], 1);
}

// A hooked game function that cannot be translated again fails the load naming every mod that
// hooks it and the translator's reason; no entry changes.
TEST_F(Regenerate, AFunctionThatCannotBeTranslatedAgainNamesTheModsThatHookIt) {
    TempApp temp("regen_untranslatable");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100000"));
    code_mod(temp, "b.nzm", "b", "hooker.c", kImports + hooks_of("b", "0x80100000"));
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    std::vector<std::uint8_t> rom(0x2000, 0);
    std::vector<std::uint32_t> words = kGameWords;
    words[0] = 0x0000000F; // sync: the translator has no code for it
    const std::vector<std::uint8_t> code = be_bytes(words);
    std::copy(code.begin(), code.end(), rom.begin() + 0x1000);
    zephro::replace_rom(rom);
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    const std::string reason = ": Code mod loading internal error:a hooked function cannot be translated again: "
                               "Unhandled instruction: sync (in patch_function_0 at 0x80100000)";
    CodeStagesResult result = mods.load({"a", "b"}, ram.rdram(), true);
    std::vector<std::string> failures = describe(result);
    std::sort(failures.begin(), failures.end());
    EXPECT_EQ(failures, (std::vector<std::string>{"a" + reason, "b" + reason}));
    EXPECT_EQ(entry_bytes(kEntries), before);
}

} // namespace regeneration
} // namespace
