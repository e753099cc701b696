// Hooked game functions translated again from their MIPS code: a test game whose functions'
// host stand-ins count their calls, hooks of two compiled mods in load order, a hook on a
// function that the patch code implements (regenerated from the patch image), and failures of
// each regeneration leaving every entry byte-identical.
#include "mod_code_support.h"

#include "zephro/mods/mod_hooks.h"
#include "zephro/rom.h"

namespace {

using namespace modcode;
using namespace zephro::mods;

// The game's MIPS code (checked against objdump below), at ROM 0x1000 / RAM 0x80100000:
//   0x00 add3: v0 = a0 + a1 * 3        0x10 sub: v0 = a0 - a1
const std::vector<std::uint32_t> kGameWords = {0x00054040, 0x01054021, 0x03E00008, 0x00881021,
                                               0x03E00008, 0x00851023};
// The patch code at RAM 0x80801000: v0 = a0 + a1 (the patched form of the game's third function).
const std::vector<std::uint32_t> kPatchWords = {0x03E00008, 0x00851021};

int host_calls[3] = {};
// Host stand-ins of the translated game (hookable-code flags): the same results, counted.
void host_add3(std::uint8_t*, GuestContext* ctx) {
    host_calls[0]++;
    // The sum is cut to 32 bits and then sign-extended into the register, as addu leaves it on the
    // MIPS.
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 + ctx->r5 * 3));
}
void host_sub(std::uint8_t*, GuestContext* ctx) {
    host_calls[1]++;
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 - ctx->r5));
}
void host_patched(std::uint8_t*, GuestContext* ctx) {
    host_calls[2]++;
    ctx->r2 = static_cast<gpr>(static_cast<std::int32_t>(ctx->r4 + ctx->r5));
}

// Each record is a host function, its offset in the section and its size. The third starts at
// 0x18, just past the six words of kGameWords, so the ROM holds zeros there and its working code
// exists in the patch image alone.
SectionFunctionRecord game_functions[] = {{&host_add3, 0x0, 0x10}, {&host_sub, 0x10, 0x8}, {&host_patched, 0x18, 0x8}};
CodeSectionRecord game_sections[1] = {{0x1000, 0x80100000, 0x20, game_functions, 3, nullptr, 0, 0}};
// The same host pointer as in the third game record. It is what joins the game function at
// 0x80100018 to the patch code at 0x80801000, so the two records must keep naming the same
// function.
SectionFunctionRecord patch_functions[] = {{&host_patched, 0x0, 0x8}};
CodeSectionRecord patch_sections[1] = {{0x0, 0x80801000, 0x8, patch_functions, 1, nullptr, 0, 0}};
// Filled once in TestGame::SetUp and kept for the whole run, because register_patches is given a
// pointer into it; resizing it later could leave that pointer dangling.
std::vector<std::uint8_t> patch_image;

// Writes the most significant byte first, whatever the host's byte order: 0x00054040 becomes 00 05
// 40 40.
std::vector<std::uint8_t> be_bytes(const std::vector<std::uint32_t>& words) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t w : words) {
        out.insert(out.end(), {std::uint8_t(w >> 24), std::uint8_t(w >> 16), std::uint8_t(w >> 8), std::uint8_t(w)});
    }
    return out;
}

std::vector<std::int64_t> records;
// The mods import this as "record". It keeps the first argument as a signed 32-bit value, in call
// order, so the tests can check which hooks ran, in which order and with what.
void record(std::uint8_t*, GuestContext* ctx) {
    records.push_back(static_cast<std::int32_t>(ctx->r4));
}

class TestGame : public ::testing::Environment {
public:
    void SetUp() override {
        patch_image = be_bytes(kPatchWords);
        zephro::overlays::register_overlays({game_sections, 1, 1}, {nullptr, 0});
        zephro::overlays::register_patches(reinterpret_cast<const char*>(patch_image.data()), patch_image.size(),
                                           patch_sections, 1);
        zephro::overlays::init_overlays();
        zephro::overlays::load_overlays(0x1000, 0x80100000, 0x20);
        zephro::overlays::register_base_export("record", &record);
        register_hook_return_exports();
    }
};
// The initialiser registers the environment before main runs the tests. GoogleTest owns the object
// from then on, so it must not be deleted here.
const auto* const game_env = ::testing::AddGlobalTestEnvironment(new TestGame);

// The functions whose machine code gets overwritten by redirects. The tests index entry_bytes by
// this order, with 1 meaning host_sub.
GuestFunction* const kEntries[] = {&host_add3, &host_sub, &host_patched};

const std::string kImports = "--dependency '*' --import '*:record' --import '*:zephrohook_get_return_s32' ";
// Makes an entry hook and a return hook on one function; the ":1" marks the return hook. The tag
// picks the functions in hooker.c, so "a" gives on_entry_a and on_return_a. The space at the end
// lets calls be joined.
std::string hooks_of(const std::string& tag, const std::string& vram) {
    return "--hook on_entry_" + tag + "=0x1000:" + vram + " --hook on_return_" + tag + "=0x1000:" + vram + ":1 ";
}

struct Regenerate : ::testing::Test {
    void SetUp() override {
        std::vector<std::uint8_t> rom(0x2000, 0);
        const std::vector<std::uint8_t> code = be_bytes(kGameWords);
        // Offset 0x1000 has to match the ROM address in game_sections, because regeneration reads
        // the MIPS code from the ROM. The rest of the image is zero.
        std::copy(code.begin(), code.end(), rom.begin() + 0x1000);
        zephro::replace_rom(rom);
        records.clear();
        std::fill(std::begin(host_calls), std::end(host_calls), 0);
    }
};

TEST_F(Regenerate, TheTestGamesCodeIsWhatObjdumpReads) {
    const fs::path dir = testtools::scratch_dir("regen_objdump");
    testtools::write_be_words(dir / "game.bin", kGameWords);
    std::vector<std::string> texts;
    for (const auto& line : testtools::objdump_binary(dir / "game.bin", 0x80100000)) {
        texts.push_back(line.text);
    }
    // Confirms the hand-written words. In both functions the result is computed in the delay slot
    // after jr, so a regeneration that dropped delay slots would return a wrong value.
    EXPECT_EQ(texts, (std::vector<std::string>{"sll t0,a1,0x1", "addu t0,t0,a1", "jr ra", "addu v0,a0,t0", "jr ra",
                                               "subu v0,a0,a1"}));
}

TEST_F(Regenerate, HooksOfTwoModsRunInLoadOrderAroundTheGamesCode) {
    TempApp temp("regen_order");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100000") + hooks_of("a", "0x80100018"));
    code_mod(temp, "b.nzm", "b", "hooker.c", kImports + hooks_of("b", "0x80100000"));
    Mods mods(temp);
    mods.rescan();
    // The order is set explicitly before loading, as the expected records depend on it: the entry
    // hooks follow this order and the return hooks reverse it.
    move_mod_in_order("vareth", "a", 0);
    move_mod_in_order("vareth", "b", 1);
    GuestRam ram;
    // Taken before loading, so that it holds the unpatched machine code; the comparison after the
    // unload needs this to prove that the redirects were fully undone.
    const std::vector<EntryBytes> before = entry_bytes(kEntries);

    CodeStagesResult result = mods.load({"a", "b"}, ram.rdram(), true);
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // add3(5, 2) = 11: entry A then B, the game's code, return B then A.
    EXPECT_EQ(call_host(&host_add3, ram.rdram(), {5, 2}), 11);
    // Entry hooks record the argument 5 plus 1000 for a and 2000 for b. Return hooks record the
    // result 11 plus a further 500, which gives 2511 for b and then 1511 for a.
    EXPECT_EQ(records, (std::vector<std::int64_t>{1005, 2005, 2511, 1511}));
    EXPECT_EQ(host_calls[0], 0) << "the compiled stand-in ran instead of the regenerated code";
    // Through the lookup as well; an unhooked function is untouched.
    records.clear();
    EXPECT_EQ(call_host(get_function(0x80100000), ram.rdram(), {1, 1}), 4);
    // Four records again, two entries and two returns: a call through the guest address runs the
    // same hooks as one through the host pointer.
    EXPECT_EQ(records.size(), 4u);
    EXPECT_EQ(call_host(&host_sub, ram.rdram(), {9, 4}), 5);
    EXPECT_EQ(host_calls[1], 1);
    EXPECT_EQ(entry_bytes(kEntries)[1], before[1]);
    // The function the patch code implements is regenerated from the patch image (a0 + a1).
    records.clear();
    EXPECT_EQ(call_host(&host_patched, ram.rdram(), {30, 12}), 42);
    // 1000 + 30 on entry and 1000 + 500 + 42 on return; b has no hook on this function.
    EXPECT_EQ(records, (std::vector<std::int64_t>{1030, 1542}));
    EXPECT_EQ(host_calls[2], 0);
    {
        // The registry is read and unloaded under its mutex, and the block ends the lock before
        // the functions are called again.
        std::lock_guard lock(mod_registry_mutex);
        EXPECT_EQ(mod_registry->get_patched_entries().size(), 2u);  // both redirects are recorded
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
    // The replacement doubles the difference: (9 - 4) * 2 = 10, where the game's own code would
    // give 5. The return hook's 1510 shows that it saw the replaced result.
    EXPECT_EQ(call_host(&host_sub, ram.rdram(), {9, 4}), 10);
    EXPECT_EQ(records, (std::vector<std::int64_t>{1009, 1510}));
    EXPECT_EQ(host_calls[1], 0);
    {
        std::lock_guard lock(mod_registry_mutex);
        // Only the replacement's jump: the function was not regenerated for the hooks.
        const auto& patched = mod_registry->get_patched_entries();
        ASSERT_EQ(patched.size(), 1u);
        // The redirect belongs to the replacing mod c, although a hooks the same function.
        EXPECT_EQ(patched.at(&host_sub).mod_id, "c");
        mod_registry->unload_code_mods();
    }
    EXPECT_EQ(entry_bytes(kEntries), before);
}

TEST_F(Regenerate, AFailedRegenerationLeavesEveryEntryAsItWas) {
    TempApp temp("regen_fail");
    code_mod(temp, "a.nzm", "a", "hooker.c", kImports + hooks_of("a", "0x80100000") + hooks_of("a", "0x80100018"));
    // 0x80100004 lies inside add3, which starts at 0x80100000. A hook must name the start of a
    // function, so this one is refused even though the address is within the section.
    code_mod(temp, "bad.nzm", "bad", "hooker.c", kImports + hooks_of("b", "0x80100004"));
    code_mod(temp, "none.nzm", "none", "hooker.c", kImports + hooks_of("b", "0x80100040"));
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    const std::vector<EntryBytes> before = entry_bytes(kEntries);
    struct Case {
        // fail_regeneration counts from 1: 1 fails the game functions and 2 the patch functions,
        // by which time host_add3 has already been redirected and must be put back. 0 injects no
        // failure, so those rows fail for their own addresses.
        const char* label;
        std::vector<std::string> ids;
        int fail_regeneration;
        std::vector<std::string> failures;
    };
    const Case cases[] = {
        {"game functions", {"a"}, 1, {": Code mod loading internal error"}},
        {"patch functions, after the game's were redirected", {"a"}, 2, {": Code mod loading internal error"}},
        {"no function at the address", {"bad"}, 0,
         {": Function to be hooked does not exist:section: 0x1000 func: 0x80100004"}},
        {"past the section", {"none"}, 0,
         {": Function to be hooked does not exist:section: 0x1000 func: 0x80100040"}},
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
            // Reset straight after the load, so that the injected failure cannot carry over into
            // the next row or another test.
            mod_registry->testing_fail_regeneration = 0;
            EXPECT_TRUE(mod_registry->get_patched_entries().empty());
            EXPECT_TRUE(get_hook_slots().empty());
        }
        EXPECT_EQ(describe(result), c.failures);
        EXPECT_EQ(entry_bytes(kEntries), before);
    }
    // A following load without hooks runs the stand-ins.
    EXPECT_EQ(call_host(&host_add3, ram.rdram(), {5, 2}), 11);
    // Exactly one call also shows that none of the failed loads ran the game function along the
    // way.
    EXPECT_EQ(host_calls[0], 1);
}

} // namespace
