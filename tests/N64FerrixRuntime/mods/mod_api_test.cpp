// The mod API exports: value conversions, string blocks, versions, per-mod configuration, the
// save-file switch and absolute UTF-8 paths, called from compiled mods through their imports.
#include "mod_code_support.h"
#include "test_parts.h"

#include "zephro/heap.h"
#include "zephro/mods/mod_api.h"
#include "zephro/runtime.h"
#include "zephro/save.h"

#include <cmath>

namespace {
// Its own names: the program's other parts are compiled with it as one unit.
namespace api {

using namespace modcode;
using namespace zephro::mods;
using zephro::config::ConfigValue;

// GoogleTest runs SetUp once before the first test, so the exports are registered before a mod is
// linked. The suite check keeps the registration out of runs that select none of the ModApi tests.
class ApiExports : public ::testing::Environment {
public:
    void SetUp() override {
        if (testparts::runs_suite({"ModApi"})) {
            register_config_exports();
        }
    }
};
// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// only so that its initialiser makes the registration before the tests start.
const auto* const api_env = ::testing::AddGlobalTestEnvironment(new ApiExports);

TEST(ModApi, ConfigurationValuesConvertByTheTable) {
    struct Row {
        const char* label;
        ConfigValue value;
        // Signed, because the result travels in a 32-bit register: 4294967295 has all bits set and
        // reads as -1.
        std::int32_t as_u32;
        double as_double;
    };
    // Doubles lose their fraction toward zero, so -3.9 gives -3. Below the signed range the result
    // is INT32_MIN, and 1e12 above it gives INT32_MIN too, not INT32_MAX. Strings and unset values
    // count as 0 in both conversions.
    const Row rows[] = {
        {"u32 all bits", std::uint32_t{4294967295u}, -1, 4294967295.0},
        {"u32 small", std::uint32_t{5}, 5, 5.0},
        {"double 3.9", 3.9, 3, 3.9},
        {"double -3.9", -3.9, -3, -3.9},
        {"double 1e12", 1e12, INT32_MIN, 1e12},
        {"double -1e12", -1e12, INT32_MIN, -1e12},
        {"double just inside", -2147483648.5, INT32_MIN, -2147483648.5},
        {"double 2147483647.9", 2147483647.9, INT32_MAX, 2147483647.9},
        {"string", std::string("text"), 0, 0.0},
        {"bool true", true, 1, 1.0},
        {"bool false", false, 0, 0.0},
        {"none", std::monostate{}, 0, 0.0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(config_value_as_u32(row.value), row.as_u32) << row.label;
        EXPECT_EQ(config_value_as_double(row.value), row.as_double) << row.label;
    }
    // NaN stands outside the table because it never equals itself, so the loop's comparison of the
    // double result could not pass for it.
    EXPECT_EQ(config_value_as_u32(std::nan("")), INT32_MIN);
}

TEST(ModApi, StringBlocksHoldTheStringAndItsZeroInTheSmallestMultipleOf16AboveItsLength) {
    // The terminator needs a byte of its own: 15 characters and the zero fill 16 bytes, while 16
    // characters already need 32.
    const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{0, 16}, {3, 16}, {15, 16}, {16, 32}, {31, 32}, {32, 48}};
    for (auto [length, size] : sizes) {
        EXPECT_EQ(string_block_size(length), size) << length;
    }
    GuestRam ram;
    zephro::init_heap(ram.rdram(), 0x81000000);
    // Exactly 16 characters, so the terminator is the first byte of the block's second 16 and the
    // check at block + 16 reads it.
    const std::string text = "sixteen bytes!!!";
    const std::uint32_t block = make_guest_string_block(ram.rdram(), text);
    ASSERT_NE(block, 0u);
    EXPECT_EQ(read_guest_string(ram.rdram(), block), text);
    EXPECT_EQ(zephro::mem_read_u8(ram.rdram(), block + 16), 0);

    // A heap without room gives no block instead of a write through null.
    for (std::uint32_t n = zephro::current_heap()->capacity; n >= 16;) {
        // The same size is taken again until it no longer fits, then half of it is tried. When the
        // loop ends even 16 bytes could not be had, so the 32 that the text needs are refused.
        if (zephro::alloc(ram.rdram(), n) == nullptr) {
            n /= 2;
        }
    }
    EXPECT_EQ(make_guest_string_block(ram.rdram(), text), 0u);
}

TEST(ModApi, GuestStringsStayInsideGuestMemoryAndUnderTheBound) {
    GuestRam ram;
    // No terminator before the end of guest memory.
    const std::uint32_t end = zephro::kGuestBaseAddress + static_cast<std::uint32_t>(zephro::kGuestMemoryCommit);
    // The last eight bytes of guest memory get no zero among them, so only the end of memory can
    // stop the read.
    for (std::uint32_t a = end - 8; a < end; a++) {
        zephro::mem_write_u8(ram.rdram(), a, 'x');
    }
    EXPECT_EQ(read_guest_string(ram.rdram(), end - 8), "xxxxxxxx");
    EXPECT_EQ(read_guest_string(ram.rdram(), end), "");
    EXPECT_EQ(read_guest_string(ram.rdram(), 0x00001000), ""); // below guest memory
    // A sign-extended address counts by its low 32 bits.
    zephro::mem_write_u8(ram.rdram(), 0x80400000, 'k');
    // Only the first byte is written; the expected one-character result also needs the byte after
    // it to be zero.
    EXPECT_EQ(read_guest_string(ram.rdram(), 0xFFFFFFFF80400000ull), "k");
    // A string longer than the bound is cut there.
    for (std::uint32_t i = 0; i < max_guest_string + 10; i++) {
        zephro::mem_write_u8(ram.rdram(), 0x80500000 + i, 'y');
    }
    EXPECT_EQ(read_guest_string(ram.rdram(), 0x80500000).size(), max_guest_string);
}

// The names have to match the declarations and functions of api_user.c: the imports let the mod
// link, and the exports are what the tests call by name. The dependency "*" stands for the runtime
// and is not listed in the manifests.
const std::string kApiImports = "--dependency '*' --import '*:zephro_get_config_u32' --import '*:zephro_get_config_double' "
                                "--import '*:zephro_get_config_string' --import '*:zephro_free_config_string' "
                                "--import '*:zephro_get_mod_version' --import '*:zephro_change_save_file' "
                                "--import '*:zephro_get_save_file_path' --import '*:zephro_get_mod_folder_path' "
                                "--import '*:zephro_get_mod_file_path' --import '*:zephro_is_dependency_met' "
                                "--export level --export level_x10 --export flag --export flag_has_string --export missing "
                                "--export name_length --export name --export free_string --export version --export dependency "
                                "--export use_save --export use_bad_save --export save_path --export mods_path --export own_path";

// Gives a manifest part with three options whose defaults are the values the mods read. No option
// is called "missing", so the fixture's missing() asks for an undeclared id and gets 0.
json options(double level, const std::string& name) {
    return {{"config_schema",
             {{"options",
               {{{"id", "level"}, {"name", "Level"}, {"type", "Number"}, {"min", -100}, {"max", 100}, {"default", level}},
                {{"id", "flag"}, {"name", "Flag"}, {"type", "Bool"}, {"default", true}},
                {{"id", "name"}, {"name", "Name"}, {"type", "String"}, {"default", name}}}}}}};
}

TEST(ModApi, CompiledModsReachTheExportsWithTheirOwnValues) {
    TempApp temp("api_mods_\xC3\xA9t\xC3\xA9"); // an app folder with non-ASCII characters
    json first = options(3.9, "abc");
    // Only u1 sets a version, and only u1's is asked for below.
    first["version"] = "1.2.3";
    code_mod(temp, "u1.nzm", "u1", "api_user.c", kApiImports, first);
    code_mod(temp, "u2.nzm", "u2", "api_user.c", kApiImports, options(-3.9, "sixteen bytes!!!"));
    Mods mods(temp);
    mods.rescan();
    GuestRam ram;
    std::uint8_t* rdram = ram.rdram();
    CodeStagesResult result = mods.load({"u1", "u2"}, rdram);
    ASSERT_TRUE(result.failures.empty()) << ::testing::PrintToString(describe(result));
    // The heap begins right behind the loaded code, so string blocks cannot overwrite it. This has
    // to follow the load, which is what tells size_used.
    zephro::init_heap(rdram, zephro::kModCodeStart + result.size_used);

    // The same option id, each mod its own value.
    EXPECT_EQ(mods.call(rdram, "u1", "level"), 3);
    EXPECT_EQ(mods.call(rdram, "u2", "level"), -3);
    EXPECT_EQ(mods.call(rdram, "u1", "level_x10"), 39);
    EXPECT_EQ(mods.call(rdram, "u2", "level_x10"), -39);
    EXPECT_EQ(mods.call(rdram, "u1", "flag"), 1);
    EXPECT_EQ(mods.call(rdram, "u1", "flag_has_string"), 0);
    EXPECT_EQ(mods.call(rdram, "u1", "missing"), 0);
    EXPECT_EQ(mods.call(rdram, "u1", "name_length"), 3);
    EXPECT_EQ(mods.call(rdram, "u2", "name_length"), 16);
    // Guest addresses have their top bit set and come back as negative integers, so the result is
    // cast to unsigned before it is used as an address.
    const auto block = static_cast<std::uint32_t>(mods.call(rdram, "u2", "name"));
    EXPECT_EQ(read_guest_string(rdram, block), "sixteen bytes!!!");
    mods.call(rdram, "u2", "free_string", {block});
    mods.call(rdram, "u2", "free_string", {0}); // gives back nothing
    EXPECT_EQ(mods.call(rdram, "u1", "version"), 10203);
    EXPECT_EQ(mods.call(rdram, "u1", "dependency"), static_cast<int>(DependencyStatus::NotDeclared));

    // Absolute UTF-8 paths.
    const auto utf8 = [](const fs::path& p) {
        const std::u8string s = fs::absolute(p).u8string();
        return std::string(s.begin(), s.end());
    };
    EXPECT_EQ(read_guest_string(rdram, static_cast<std::uint32_t>(mods.call(rdram, "u1", "mods_path"))), utf8(temp.mods));
    EXPECT_EQ(read_guest_string(rdram, static_cast<std::uint32_t>(mods.call(rdram, "u1", "own_path"))),
              utf8(temp.mods / "u1.nzm"));
    // Makes sure that the two comparisons above really covered non-ASCII bytes and that the folder
    // name was not changed on the way.
    EXPECT_NE(utf8(temp.mods).find("\xC3\xA9t\xC3\xA9"), std::string::npos);

    // The save file switches to the mod's own folder and is loaded whole.
    zephro::start_game("vareth", "");
    zephro::set_save_type(zephro::SaveType::Eep4k);
    zephro::init_saving(rdram, "vareth");
    // 512 bytes is the whole size of a 4 kbit EEPROM save, so the buffer copy can be compared with
    // the file byte for byte.
    std::string stored(512, '\0');
    for (std::size_t i = 0; i < stored.size(); i++) {
        // Since 7 is odd, 256 neighbouring bytes all differ, and a load from a slightly wrong
        // offset would show.
        stored[i] = static_cast<char>(i * 7 + 1);
    }
    // The file has to exist before use_save runs, because the switch reads it into the save
    // buffer.
    write_file(temp.app / "saves/u1/slot1.bin", stored);
    mods.call(rdram, "u1", "use_save");
    // The mod passed only "slot1"; the folder with its id and the ending ".bin" are added by the
    // runtime.
    EXPECT_EQ(zephro::get_save_file_path(), temp.app / "saves/u1/slot1.bin");
    const std::vector<std::uint8_t> buffer = zephro::save_buffer_copy();
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), stored);
    EXPECT_EQ(read_guest_string(rdram, static_cast<std::uint32_t>(mods.call(rdram, "u1", "save_path"))),
              utf8(temp.app / "saves/u1/slot1.bin"));

    // A name that would leave the mod's save folder is refused with one warning.
    ::testing::internal::CaptureStdout();
    mods.call(rdram, "u1", "use_bad_save");
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(out.rfind("[WARN] ", 0), 0u) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
    // The refused name leaves the earlier switch in force.
    EXPECT_EQ(zephro::get_save_file_path(), temp.app / "saves/u1/slot1.bin");
    // The saving thread is joined while ram, whose memory init_saving was given, still exists; ram
    // is destroyed when the test returns.
    zephro::join_saving_thread();
    zephro::reset_game_start();
}

} // namespace api
} // namespace
