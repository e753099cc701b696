// Function replacements through the registry: a real compiled mod replaces a stand-in game
// function (built with the hookable-code flags), each refusal gives its status and detail, and
// a failed or undone load leaves every entry byte-identical to before.
#include "mod_code_support.h"
#include "test_parts.h"

#include "zephro/mods/mod_hooks.h"

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace replacement {

using namespace modcode;
using namespace zephro::mods;

// Indexed in the order game_a, game_b, game_patched. The counts run on for the whole process and
// are not reset between tests, so the exact totals checked for game_a rely on no earlier call to
// it.
int game_calls[3] = {};
void game_a(std::uint8_t*, GuestContext* ctx) {
    game_calls[0]++;
    ctx->r2 = 1;
}
void game_b(std::uint8_t*, GuestContext* ctx) {
    game_calls[1]++;
    ctx->r2 = 2;
}
// Also a function of the patch code: the base program patched it.
void game_patched(std::uint8_t*, GuestContext* ctx) {
    game_calls[2]++;
    ctx->r2 = 3;
}

// Offsets are relative to the section's 0x80100000, so game_patched at 0x20 is the function a mod
// names as 0x80100020. Nothing starts at 0x40, though that is still inside the 0x100-byte section.
SectionFunctionRecord game_functions[] = {{&game_a, 0x0, 0x10}, {&game_b, 0x10, 0x10}, {&game_patched, 0x20, 0x10}};
CodeSectionRecord game_sections[1] = {{0x1000, 0x80100000, 0x100, game_functions, 3, nullptr, 0, 0}};
// Holds the same host pointer as the third game function, which is what makes a plain replacement
// of 0x80100020 a refused one.
SectionFunctionRecord patch_functions[] = {{&game_patched, 0x0, 0x10}};
CodeSectionRecord patch_sections[1] = {{0x0, 0x80801000, 0x10, patch_functions, 1, nullptr, 0, 0}};
const char patch_image[16] = {};

class TestGame : public ::testing::Environment {
public:
    void SetUp() override {
        // A global environment is set up for the whole test program, so the tables are registered
        // only when this suite is to run.
        if (!testparts::runs_suite({"ModReplacement"})) {
            return;
        }
        zephro::overlays::register_overlays({game_sections, 1, 1}, {nullptr, 0});
        zephro::overlays::register_patches(patch_image, sizeof patch_image, patch_sections, 1);
        zephro::overlays::init_overlays();
        // Same ROM address, RAM address and size as the section record. The lookup by guest
        // address in the first test needs the section loaded.
        zephro::overlays::load_overlays(0x1000, 0x80100000, 0x100);
    }
};
// Initialising this constant registers the environment before the tests run. GoogleTest owns and
// deletes the object.
const auto* const game_env = ::testing::AddGlobalTestEnvironment(new TestGame);

// The order matters: index 0 of the entry_bytes result is read as game_a.
GuestFunction* const kEntries[] = {&game_a, &game_b, &game_patched};

TEST(ModReplacement, ReplacedFunctionRunsTheModsCodeUntilUnloaded) {
    TempApp temp("replace_runs");
    // Both mods target game_a, at section 0x1000 and offset 0, so each loads alone but they
    // collide when loaded together.
    code_mod(temp, "r1.nzm", "r1", "replacer.c", "--export rep --replace rep=0x1000:0x80100000");
    code_mod(temp, "r2.nzm", "r2", "replacer.c", "--export rep --replace rep=0x1000:0x80100000");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    EXPECT_TRUE(check_hookable_entries(kEntries).empty());

    CodeStagesResult result = mods.load({"r1"}, ram.rdram());
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // The mod's code gives 100 plus twice the argument: 5 gives 110, and 6 below gives 112.
    EXPECT_EQ(call_host(&game_a, ram.rdram(), {5}), 110);
    EXPECT_EQ(call_host(get_function(0x80100000), ram.rdram(), {6}), 112); // through the lookup too
    EXPECT_EQ(game_calls[0], 0);
    EXPECT_NE(entry_bytes(kEntries)[0], before[0]);
    {
        // The registry is read and unloaded under its mutex, and the block releases it before the
        // next load.
        std::lock_guard lock(mod_registry_mutex);
        const auto& patched = mod_registry->get_patched_entries();
        ASSERT_EQ(patched.size(), 1u);
        EXPECT_EQ(patched.at(&game_a).mod_id, "r1");
        // The saved bytes must equal the snapshot taken before the load, since they are what the
        // entry has to return to.
        EXPECT_EQ(patched.at(&game_a).saved, before[0]);
        mod_registry->unload_code_mods();
    }
    EXPECT_EQ(entry_bytes(kEntries), before);
    EXPECT_EQ(call_host(&game_a, ram.rdram(), {5}), 1);
    EXPECT_EQ(game_calls[0], 1);

    // The second replacer of one function fails naming the first; the first's jump is undone.
    result = mods.load({"r1", "r2"}, ram.rdram());
    EXPECT_EQ(describe(result), std::vector<std::string>{"r2: Conflicts with other mod:r1"});
    EXPECT_EQ(entry_bytes(kEntries), before);
    EXPECT_EQ(call_host(&game_a, ram.rdram(), {5}), 1);
}

TEST(ModReplacement, RefusalsGiveTheirStatusAndDetail) {
    TempApp temp("replace_refused");
    code_mod(temp, "missing.nzm", "missing", "replacer.c", "--export rep --replace rep=0x1000:0x80100040");
    code_mod(temp, "nosection.nzm", "nosection", "replacer.c", "--export rep --replace rep=0x2000:0x80100000");
    code_mod(temp, "patched.nzm", "patched", "replacer.c", "--export rep --replace rep=0x1000:0x80100020");
    // Differs from the previous mod only in the trailing :1, with which replacing the patched
    // function is accepted.
    code_mod(temp, "allowed.nzm", "allowed", "replacer.c", "--export rep --replace rep=0x1000:0x80100020:1");
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    struct Case {
        const char* id;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"missing", {"missing: Function to be replaced does not exist:section: 0x1000 func: 0x80100040"}},
        {"nosection", {"nosection: Function to be replaced does not exist:section: 0x2000 func: 0x80100000"}},
        {"patched",
         {"patched: Attempted to replace a function that's been patched by the base zephro:section: "
          "0x1000 func: 0x80100020"}},
        {"allowed", {}},
    };
    for (const Case& c : cases) {
        CodeStagesResult result = mods.load({c.id}, ram.rdram());
        EXPECT_EQ(describe(result), c.failures) << c.id;
        // Only a successful load needs unloading here. A refused one must already have left the
        // entries as they were, so the byte check below covers both paths and keeps one case from
        // affecting the next.
        if (result.failures.empty()) {
            EXPECT_EQ(call_host(&game_patched, ram.rdram(), {1}), 102);
            std::lock_guard lock(mod_registry_mutex);
            mod_registry->unload_code_mods();
        }
        EXPECT_EQ(entry_bytes(kEntries), before) << c.id;
    }
}

} // namespace replacement
} // namespace
