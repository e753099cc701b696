// The function table: sections, module loads and unloads, lookups and exports.
#include "zephro/overlays.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

namespace {

using namespace zephro::overlays;

// Distinct host functions, told apart by the value they leave in v0.
template <int N>
void fn(std::uint8_t*, GuestContext* ctx) {
    // Ignores the memory pointer, which is why call below can pass null.
    ctx->r2 = N;
}

// Runs f on a zeroed context and returns its marker, so a test can tell which function a lookup
// found. No marker used here is 0, so 0 would mean v0 was left unset.
int call(GuestFunction* f) {
    GuestContext ctx{};
    f(nullptr, &ctx);
    return static_cast<int>(ctx.r2);
}

// A small game: main code, three relocatable modules laid out back to back in ROM
// (deliberately registered out of ROM order), and one patch section.
struct Fixture : ::testing::Test {
    // Each record gives a host function, its offset within the section and its size.
    SectionFunctionRecord main_funcs[2] = {{fn<1>, 0x0, 0x20}, {fn<2>, 0x20, 0x40}};
    SectionFunctionRecord mod_a_funcs[2] = {{fn<10>, 0x0, 0x10}, {fn<11>, 0x10, 0x10}};
    SectionFunctionRecord mod_b_funcs[1] = {{fn<20>, 0x0, 0x30}};
    // Starts at offset 8, so this module has no function at its first address.
    SectionFunctionRecord mod_c_funcs[1] = {{fn<30>, 0x8, 0x8}};
    SectionRelocRecord mod_a_relocs[2] = {{0x4, 0x10, 1, 5}, {0x8, 0x10, 1, 6}};
    SectionFunctionRecord patch_funcs[2] = {{fn<100>, 0x0, 0x10}, {fn<101>, 0x10, 0x10}};
    // The table works on this storage rather than on a copy: init_overlays sorts it in place, and
    // a later test edits main_funcs and sees the effect. It must therefore stay alive as long as
    // the table is used.
    std::vector<CodeSectionRecord> sections;
    CodeSectionRecord patches[1];
    const char patch_image[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

    // The function table is global to the process, so it is reset first; registration must then
    // come before init_overlays, which sorts and maps what was registered.
    void SetUp() override {
        reset_for_tests();
        sections = {
            {0x2040, 0x90000100, 0x30, mod_b_funcs, 1, nullptr, 0, 2},
            {0x1000, 0x80000400, 0x1000, main_funcs, 2, nullptr, 0, 0},
            {0x2000, 0x90000080, 0x40, mod_a_funcs, 2, mod_a_relocs, 2, 1},
            {0x2070, 0x90000200, 0x20, mod_c_funcs, 1, nullptr, 0, 3},
        };
        // Patch code lives in its own list with its own numbering, so its ROM address 0 and index
        // 0 do not clash with the game's sections.
        patches[0] = {0x0, 0x80801000, 0x20, patch_funcs, 2, nullptr, 0, 0};
        register_overlays({sections.data(), sections.size(), sections.size()}, {nullptr, 0});
        register_patches(patch_image, sizeof patch_image, patches, 1);
        init_overlays();
    }
};

using FunctionTable = Fixture;
using FunctionTableDeathTest = Fixture;

TEST_F(FunctionTable, InitSortsByRomAndSetsLinkAddresses) {
    // SetUp listed module B first. After sorting, the order is main, A, B, C, and those positions,
    // 0 to 3, are the section indexes used in all the tests below.
    EXPECT_EQ(sections[0].rom_addr, 0x1000u);
    EXPECT_EQ(sections[3].rom_addr, 0x2070u);
    EXPECT_EQ(base_section_addresses[0], static_cast<std::int32_t>(0x80000400));
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x90000080));
    EXPECT_EQ(base_section_addresses[2], static_cast<std::int32_t>(0x90000100));
    EXPECT_EQ(get_sections_by_rom().at(0x2040), 2);
    // Patch code is callable from the start; the main code only once loaded.
    EXPECT_EQ(call(get_function(0x80801010)), 101);
}

TEST_F(FunctionTable, LoadingMainCodeMakesEveryFunctionReachable) {
    // The range 0x1000 to 0x2000 is exactly the main section. Its second function starts at offset
    // 0x20, hence 0x80000420.
    load_overlays(0x1000, 0x80000400, 0x1000);
    EXPECT_EQ(call(get_function(0x80000400)), 1);
    EXPECT_EQ(call(get_function(0x80000420)), 2);
}

TEST_F(FunctionTable, LoadMapsOnlyWholeSectionsInsideTheRange) {
    // Covers module A and B wholly and the first half of C: only A and B load.
    load_overlays(0x2000, 0x80400000, 0x80);
    EXPECT_EQ(call(get_function(0x80400000)), 10);
    EXPECT_EQ(call(get_function(0x80400010)), 11);
    // B begins 0x40 bytes after the start of the ROM range, so it lands at 0x80400000 + 0x40. Its
    // link address plays no part. C spans 0x2070 to 0x2090 and the range stops at 0x2080.
    EXPECT_EQ(call(get_function(0x80400040)), 20);
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x80400000));
    EXPECT_EQ(base_section_addresses[2], static_cast<std::int32_t>(0x80400040));
    EXPECT_EQ(base_section_addresses[3], static_cast<std::int32_t>(0x90000200)); // C untouched
}

TEST_F(FunctionTable, RangeWithNoWholeSectionChangesNothing) {
    // 0x2008 to 0x2028 lies within A, which spans 0x2000 to 0x2040, so no section is wholly
    // covered and both link addresses stay.
    load_overlays(0x2008, 0x80400000, 0x20);
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x90000080));
    EXPECT_EQ(base_section_addresses[2], static_cast<std::int32_t>(0x90000100));
}

TEST_F(FunctionTable, ModuleLoadedTwiceIsReachableAtBothAddressesUntilUnloaded) {
    load_overlays(0x2000, 0x80400000, 0x40);
    // The second load adds entries at the new address without removing those at the old one.
    load_overlays(0x2000, 0x80500000, 0x40);
    EXPECT_EQ(call(get_function(0x80400010)), 11);
    EXPECT_EQ(call(get_function(0x80500010)), 11);
    // Removes the copy at this address; the other copy must go on working although both belong to
    // the same section.
    unload_overlays(0x80400000, 0x40);
    EXPECT_EQ(call(get_function(0x80500010)), 11);
}

TEST_F(FunctionTable, UnloadAtTouchingEdgesLeavesTheSectionLoaded) {
    load_overlays(0x2000, 0x80400000, 0x40);
    // Ranges exclude their end: A occupies 0x80400000 up to but not including 0x80400040, so
    // neither of these two calls shares a byte with it.
    unload_overlays(0x80400040, 0x100); // starts where A ends
    unload_overlays(0x803FFF00, 0x100); // ends where A starts
    EXPECT_EQ(call(get_function(0x80400000)), 10);
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x80400000));
}

TEST_F(FunctionTableDeathTest, UnloadedModuleRestoresLinkAddressAndCallsEndTheProcess) {
    load_overlays(0x2000, 0x80400000, 0x40);
    unload_overlays(0x80400000, 0x40);
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x90000080));
    // The statement runs in a child process, so its exit leaves the test program and this
    // process's table alone. The pattern is matched against what the child writes to stderr.
    EXPECT_EXIT(get_function(0x80400010), ::testing::ExitedWithCode(1), "Failed to find function at 0x80400010\n");
}

TEST_F(FunctionTableDeathTest, UnknownAddressEndsTheProcess) {
    // The anchors require the message to be the whole of stderr, not just part of it.
    EXPECT_EXIT(get_function(0x80123456), ::testing::ExitedWithCode(1), "^Failed to find function at 0x80123456\n$");
}

TEST_F(FunctionTableDeathTest, PartialUnloadEndsTheProcess) {
    load_overlays(0x2000, 0x80400000, 0x40);
    // 0x80400010 to 0x80400020 cuts into A without covering it. The request is refused by ending
    // the process, not by dropping some of the functions.
    EXPECT_EXIT(unload_overlays(0x80400010, 0x10), ::testing::ExitedWithCode(1),
                "Cannot partially unload section\n  rom: 0x00002000 size: 0x00000040 loaded_addr: 0x80400000\n"
                "  unloaded_ram: 0x80400010 unloaded_size : 0x00000010\n");
}

TEST_F(FunctionTable, ModsReplaceEntriesAndUnloadRemovesThemToo) {
    load_overlays(0x2000, 0x80400000, 0x40);
    // A's first function, fn<10>, is already mapped here. A later entry replaces the earlier one,
    // unlike exports, where the first name registered wins.
    add_loaded_function(0x80400000, fn<99>);
    EXPECT_EQ(call(get_function(0x80400000)), 99);
    unload_overlays(0x80400000, 0x40);
    add_loaded_function(0x80600000, fn<98>);
    EXPECT_EQ(call(get_function(0x80600000)), 98);
}

TEST_F(FunctionTable, SectionLookups) {
    SectionFunctionRecord record{};
    // Section 1 is A, which has not been loaded: these lookups go by the section records, not by
    // what is mapped in memory. An offset must match a function's start exactly.
    EXPECT_TRUE(find_function_entry_by_section_offset(1, 0x10, record));
    EXPECT_EQ(record.func, &fn<11>);
    EXPECT_FALSE(find_function_entry_by_section_offset(1, 0x8, record));  // not a function start
    EXPECT_FALSE(find_function_entry_by_section_offset(1, 0x40, record)); // not below the size
    EXPECT_FALSE(find_function_entry_by_section_offset(9, 0x0, record));  // no such section
    EXPECT_EQ(find_function_by_section_offset(2, 0), &fn<20>);
    // The address is a link address, not a loaded one: 0x90000090 - 0x90000080 = 0x10, the offset
    // of fn<11>. The ROM address must be the section's start.
    EXPECT_EQ(find_function_by_section_rom_vram(0x2000, 0x90000090), &fn<11>);
    EXPECT_EQ(find_function_by_section_rom_vram(0x2000, 0x90000070), nullptr); // below the section
    EXPECT_EQ(find_function_by_section_rom_vram(0x2004, 0x90000090), nullptr); // not a section start
    EXPECT_EQ(get_section_relocs(1).size(), 2u);
    EXPECT_TRUE(get_section_relocs(7).empty());
    EXPECT_EQ(get_section_ram_addr(3), 0x90000200u);
    EXPECT_EQ(get_section_ram_addr(500), 0u); // out of range from a mod file: no read past the table
}

TEST_F(FunctionTable, PatchLookups) {
    EXPECT_EQ(get_patch_section_ram_addr(0), 0x80801000);
    // There is one patch section, so index 1 is past the end, and -1 reports that.
    EXPECT_EQ(get_patch_section_ram_addr(1), -1);
    EXPECT_EQ(get_patch_section_rom_addr(1), -1);
    ASSERT_NE(get_patch_function_entry(0, 1), nullptr);
    EXPECT_EQ(get_patch_function_entry(0, 1)->func, &fn<101>);
    EXPECT_EQ(get_patch_function_entry(0, 2), nullptr);
    EXPECT_EQ(get_patch_function_entry(3, 0), nullptr);
    SectionFunctionRecord record{};
    EXPECT_TRUE(get_patch_func_entry_by_offset(0, 0x10, record));
    EXPECT_FALSE(get_patch_func_entry_by_offset(1, 0x10, record));
    EXPECT_EQ(get_patch_binary().size(), 8u);
    EXPECT_EQ(get_patch_sections_by_rom().at(0), 0);

    // Large enough for the target: 0x80801000 is offset 0x801000 in guest memory, below the 16 MiB
    // allocated.
    std::vector<std::uint8_t> ram(0x1000000);
    read_patch_data(ram.data(), 0x80801000);
    // Guest bytes are stored with their order reversed within each 32-bit word, so guest offset n
    // is host offset n ^ 3. The first image byte lands at 0x801003 and the eighth at 0x801004.
    EXPECT_EQ(ram[0x801000 ^ 3], 0x01);
    EXPECT_EQ(ram[0x801007 ^ 3], 0x08);
}

TEST_F(FunctionTable, ExportsEventsAndManualSymbols) {
    // A null name ends the list. Addresses are resolved through the patch functions, so
    // 0x80801004, which lies inside fn<100>, yields no export.
    const BaseExportEntry exports[] = {
        {"patch_a", 0x80801000}, {"patch_b", 0x80801010}, {"patch_a", 0x80801010}, {"nowhere", 0x80801004}, {nullptr, 0}};
    register_base_exports(exports);
    EXPECT_EQ(get_base_export("patch_a"), &fn<100>); // first registration wins
    EXPECT_EQ(get_base_export("patch_b"), &fn<101>);
    EXPECT_EQ(get_base_export("nowhere"), nullptr); // not the start of a patch function
    register_base_export("zephro_printf", fn<7>);
    // The second registration under the same name is ignored, as the check below shows.
    register_base_export("zephro_printf", fn<8>);
    EXPECT_EQ(get_base_export("zephro_printf"), &fn<7>);

    // A null pointer ends this list. Indexes follow first appearance, and the repeated on_init
    // takes no new one, so three names give two events.
    const char* events[] = {"on_init", "on_frame", "on_init", nullptr};
    register_base_events(events);
    EXPECT_EQ(get_base_event_index("on_init"), 0);
    EXPECT_EQ(get_base_event_index("on_frame"), 1);
    EXPECT_EQ(get_base_event_index("missing"), -1);
    EXPECT_EQ(num_base_events(), 2u);

    const ManualPatchSymbol symbols[] = {{0x8F000010, fn<50>}, {0, nullptr}};
    register_manual_patch_symbols(symbols);
    // With this special section number the second argument is the symbol's full address, not an
    // offset, and it has to match exactly.
    EXPECT_EQ(find_function_by_section_offset(kManualPatchSymbolSection, 0x8F000010), &fn<50>);
    EXPECT_EQ(find_function_by_section_offset(kManualPatchSymbolSection, 0x8F000020), nullptr);
    EXPECT_EQ(find_function_by_section_offset(kManualPatchSymbolSection, 0x80000010), nullptr);
}

TEST_F(FunctionTableDeathTest, DuplicateManualPatchSymbolIsFatal) {
    const ManualPatchSymbol symbols[] = {{0x8F000010, fn<50>}, {0x8F000010, fn<51>}, {0, nullptr}};
    // Death tests match just stderr, so stdout is pointed at it first, letting the pattern cover
    // text sent to either stream. This happens in the child, so the parent's stdout is unchanged.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            register_manual_patch_symbols(symbols);
        },
        ::testing::ExitedWithCode(1),
        "Duplicate manual patch symbol address: 8F000010\nDuplicate manual patch symbol address \\(syms.ld\\)!\n"
        "Exiting with exit status '1'. Function zephro::overlays::register_manual_patch_symbols, at file overlays:324\n");
}

TEST_F(FunctionTable, PatchedBaseFunctionsNameGameFunctionsReplacedByPatchCode) {
    main_funcs[1].func = fn<101>; // the program's patch replaced the second main function
    auto patched = get_patched_base_functions();
    ASSERT_EQ(patched.size(), 1u);
    // The key is the patch function now standing in the game's record. The value is where it was
    // found: section index 0, main code, and function index 1 within it.
    EXPECT_EQ(patched.at(&fn<101>), std::make_pair(std::uint64_t{0}, std::uint64_t{1}));
}

TEST_F(FunctionTable, SectionAddressTableKeepsItsStorageAcrossGameStarts) {
    std::int32_t* first = base_section_addresses;
    load_overlays(0x2000, 0x80400000, 0x40);
    // A is still loaded at 0x80400000 here. Starting again must put its link address back while
    // reusing the same array, so that a pointer to the table taken earlier stays valid.
    init_overlays();
    EXPECT_EQ(base_section_addresses, first);
    EXPECT_EQ(base_section_addresses[1], static_cast<std::int32_t>(0x90000080));
}

} // namespace
