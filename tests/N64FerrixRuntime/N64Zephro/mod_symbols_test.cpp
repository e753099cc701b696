// The mod symbol file reader: a mod compiled by GCC and converted by the project's tool, every
// malformed-file case with its message, and a bounded mutation run over real files.

#include <gtest/gtest.h>

#include <N64Zephro/mod_symbols.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "mips_tools.h"
#include "mod_symbols_writer.h"

namespace {

using N64Zephro::ModSymbolsStatus;
using N64Zephro::ProgramContext;
using testtools::SymbolFileWriter;
using Status = ModSymbolsStatus;

// Maps the ROM address of a game section to its index. Relocations in the tests that target 0x2000
// must come out as section 8, while 0x3000 has no entry and serves as the unknown section.
const N64Zephro::GameSectionMap kGameSections = {{0x1000, 7}, {0x2000, 8}};

struct ParseResult {
    Status status;
    std::string output;
};

// The parser reports through its status and through printed text, so the helper returns both.
// Googletest allows one stdout capture at a time, so this must not be called while another capture
// is open.
ParseResult parse(const std::vector<uint8_t>& syms, const std::vector<uint8_t>& code, ProgramContext& out) {
    testing::internal::CaptureStdout();
    Status status = N64Zephro::parse_mod_symbols(syms, code, kGameSections, out);
    // Text still held in the C stream's buffer is pushed out here, so that it lands in the capture
    // before the capture is read.
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

// A well-formed file that uses every table.
SymbolFileWriter good_file() {
    SymbolFileWriter w;
    // The order of the names fixes their offsets: dep at 0, imp at 3, ev at 6, exp at 8 and myev
    // at 11. That is 15 bytes, and the file stores 16. The expected messages of the broken cases
    // quote these numbers, so a new or renamed entry here changes them.
    auto dep = w.name("dep");
    auto imp = w.name("imp");
    auto ev = w.name("ev");
    auto exp = w.name("exp");
    auto myev = w.name("myev");
    SymbolFileWriter::Section s0;
    s0.rom_addr = 0;
    s0.ram_addr = 0x80000000;
    s0.size = 0x20;
    s0.bss_size = 0x40;
    // Each pair is an offset in the section and a size in bytes. The three functions fill the
    // section's 0x20 bytes without a gap.
    s0.functions = {{0, 8}, {8, 8}, {16, 16}};
    // Each row is an offset in the section, a relocation type, an offset in the target and the
    // target section. A target with the top bit set is a local section index, here 1, except for
    // the special values 0xFFFFFFFE for an import and 0xFFFFFFFD for an event.
    s0.relocs = {{4, 4, 0, 0x80000001}, {8, 4, 0, 0xFFFFFFFE}, {12, 4, 0, 0xFFFFFFFD}};
    SymbolFileWriter::Section s1;
    // Bit 0 means a fixed address and bit 1 means globally loaded. The parser accepts both
    // together or neither; broken_cases covers each one alone.
    s1.flags = 3;
    s1.rom_addr = 0x20;
    s1.ram_addr = 0x80001000;
    s1.size = 0x10;
    s1.functions = {{0, 16}};
    // The first two rows target a game section by its ROM address, 0x2000, and the third targets
    // local section 0.
    s1.relocs = {{0, 5, 0x124, 0x2000}, {4, 6, 0x124, 0x2000}, {8, 2, 0x10, 0x80000000}};
    w.sections = {s0, s1};
    w.dependencies = {{0, dep[0], dep[1]}};
    // An import, like a dependency event, is a name's start and size followed by the index of the
    // dependency that owns it.
    w.imports = {{imp[0], imp[1], 0}};
    w.dependency_events = {{ev[0], ev[1], 0}};
    w.replacements = {{0, 0x1000, 0x80100000, 0}};
    w.exports = {{1, exp[0], exp[1]}};
    // The first number selects the dependency event and the second the function. Function indices
    // run on across sections, so 0 to 2 belong to the first section and 3 to the second.
    w.callbacks = {{0, 2}};
    w.events = {{myev[0], myev[1]}};
    w.hooks = {{3, 0x1000, 0x80100010, 1}};
    return w;
}

// The factor 7 is odd, so the first 256 bytes are all different, and a word read from the wrong
// offset can't match by chance.
std::vector<uint8_t> code_bytes(size_t size) {
    std::vector<uint8_t> code(size);
    for (size_t i = 0; i < size; ++i)
        code[i] = static_cast<uint8_t>(i * 7 + 1);
    return code;
}

TEST(ModSymbolFile, WellFormedFileFillsEveryTableOfTheContext) {
    ProgramContext c;
    // 0x30 bytes cover section 0 at file offsets 0 to 0x1F and section 1 at 0x20 to 0x2F exactly.
    auto code = code_bytes(0x30);
    auto r = parse(good_file().bytes(), code, c);
    ASSERT_EQ(r.status, Status::Good) << r.output;
    EXPECT_EQ(r.output, "");

    ASSERT_EQ(c.sections.size(), 2u);
    EXPECT_EQ(c.sections[0].name, "mod_section_0");
    EXPECT_EQ(c.sections[1].name, "mod_section_1");
    EXPECT_EQ(c.sections[0].bss_size, 0x40u);
    EXPECT_TRUE(c.sections[0].relocatable);
    EXPECT_FALSE(c.sections[0].fixed_address);
    EXPECT_TRUE(c.sections[1].fixed_address);
    EXPECT_TRUE(c.sections[1].globally_loaded);
    EXPECT_EQ(c.sections[1].ram_addr, 0x80001000u);

    ASSERT_EQ(c.functions.size(), 4u);
    // Function 2 starts 16 bytes into section 0, so both its memory and file addresses are the
    // section's plus 0x10.
    EXPECT_EQ(c.functions[2].vram, 0x80000010u);
    EXPECT_EQ(c.functions[2].rom, 0x10u);
    EXPECT_EQ(c.functions[3].vram, 0x80001000u);
    EXPECT_EQ(c.functions[3].section_index, 1u);
    ASSERT_EQ(c.functions[3].words.size(), 4u);
    // Words hold the file's bytes unchanged, read as little-endian values.
    EXPECT_EQ(c.functions[3].words[0],
              uint32_t(code[0x20]) | uint32_t(code[0x21]) << 8 | uint32_t(code[0x22]) << 16 | uint32_t(code[0x23]) << 24);
    // Function names come from the export table alone: function 1 is exported as exp, and function
    // 0, which is not exported, stays nameless.
    EXPECT_EQ(c.functions[1].name, "exp");
    EXPECT_EQ(c.functions[0].name, "");
    EXPECT_EQ(c.functions_by_vram.at(0x80000008), (std::vector<uint64_t>{1}));
    EXPECT_EQ(c.functions_by_vram.size(), 4u);

    const auto& r0 = c.sections[0].relocs;
    ASSERT_EQ(r0.size(), 3u);
    EXPECT_EQ(r0[0].address, 0x80000004u);
    EXPECT_EQ(r0[0].target_section, 1u);
    // The flag separates the two meanings of target_section. When false it indexes this context's
    // own sections; when true it is a game section index or one of the special import and event
    // values.
    EXPECT_FALSE(r0[0].reference_symbol);
    EXPECT_EQ(r0[1].target_section, N64Zephro::SectionImport);
    EXPECT_TRUE(r0[1].reference_symbol);
    EXPECT_EQ(r0[2].target_section, N64Zephro::SectionEvent);
    const auto& r1 = c.sections[1].relocs;
    ASSERT_EQ(r1.size(), 3u);
    // The ROM address 0x2000 in the file has been translated to index 8 through kGameSections.
    EXPECT_EQ(r1[0].target_section, 8u);
    EXPECT_TRUE(r1[0].reference_symbol);
    EXPECT_EQ(r1[0].target_section_offset, 0x124u);
    EXPECT_EQ(r1[0].type, 5u);
    EXPECT_EQ(r1[2].target_section, 0u);
    EXPECT_EQ(r1[2].target_section_offset, 0x10u);

    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"dep"}));
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].name, "imp");
    ASSERT_EQ(c.dependency_events.size(), 1u);
    EXPECT_EQ(c.dependency_events[0].event_name, "ev");
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.replacements[0].original_vram, 0x80100000u);
    EXPECT_EQ(c.exported_funcs, (std::vector<uint64_t>{1}));
    ASSERT_EQ(c.callbacks.size(), 1u);
    EXPECT_EQ(c.callbacks[0].function_index, 2u);
    ASSERT_EQ(c.event_symbols.size(), 1u);
    EXPECT_EQ(c.event_symbols[0].name, "myev");
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.hooks[0].flags, 1u);
    EXPECT_EQ(c.hooks[0].func_index, 3u);
    // The ROM image and the run-time call setting are not part of a symbol file, so a successful
    // parse must leave them empty and off.
    EXPECT_TRUE(c.rom.empty());
    EXPECT_FALSE(c.resolve_calls_at_run_time);
}

// One row of the table: an edit applied to a fresh copy of the good file, and the status and the
// exact printed text it must lead to. The code file has its full 0x30 bytes unless the row gives
// another size.
struct BrokenCase {
    const char* label;
    std::function<void(SymbolFileWriter&)> edit;
    Status status;
    std::string output;
    size_t code_size = 0x30;
};

// Each row starts from the good file and changes as little as it can, so the expected message
// comes from one cause. Some rows expect Good and mark the accepted side of a limit.
std::vector<BrokenCase> broken_cases() {
    using W = SymbolFileWriter;
    const std::string no_output;
    return {
        {"bad magic", [](W& w) { w.magic = "N64ZSYMZ"; }, Status::NotASymbolFile, no_output},
        {"unknown version", [](W& w) { w.version = 2; }, Status::UnknownVersion, no_output},
        {"one byte after the hooks", [](W&) {}, Status::CorruptTables, no_output}, // byte appended below
        {"string data size not a multiple of 4", [](W& w) { w.string_size = 6; }, Status::CorruptTables,
         "String data size of 6 is not a multiple of 4\n"},
        {"string data beyond the file", [](W& w) { w.string_size = 0x10000; }, Status::CorruptTables, no_output},
        {"fixed address only", [](W& w) { w.sections[0].flags = 1; }, Status::CorruptTables,
         "Fixed address sections that aren't globally loaded aren't currently supported\n"},
        {"globally loaded only", [](W& w) { w.sections[0].flags = 2; }, Status::CorruptTables,
         "A globally loaded section must have a fixed address\n"},
        {"other section flag bits are ignored", [](W& w) { w.sections[0].flags = 0xFFFFFFFC; }, Status::Good, no_output},
        // The third section header is read from the dependency, import and dependency event rows:
        // flags 0, rom 0, ram 3, size 3, bss 3, no functions and 6 relocations, which do not fit.
        {"more sections than the file holds", [](W& w) { w.counts[W::Sections] = 3; }, Status::CorruptTables,
         "Failed to read relocs (count: 6)\n"},
        {"section header beyond the end of the file",
         [](W& w) {
             // A new writer replaces the good file because that one has tables after its section
             // headers, and their bytes would be read as the extra header. Here the file ends
             // after one empty section while the count says two.
             W fresh;
             fresh.sections = {W::Section{}};
             fresh.counts[W::Sections] = 2;
             w = fresh;
         },
         Status::CorruptTables, no_output},
        {"function records do not fit", [](W& w) { w.sections[1].function_count = 1000; }, Status::CorruptTables,
         "Failed to read funcs (count: 1000)\n"},
        {"relocation records do not fit", [](W& w) { w.sections[1].reloc_count = 1000; }, Status::CorruptTables,
         "Failed to read relocs (count: 1000)\n"},
        {"function file offset not a multiple of 4", [](W& w) { w.sections[1].rom_addr = 0x22; }, Status::CorruptTables,
         "Function 0 in section 1 file offset is not a multiple of 4\n"},
        {"function size not a multiple of 4", [](W& w) { w.sections[0].functions[2][1] = 6; }, Status::CorruptTables,
         "Function 2 in section 0 size is not a multiple of 4\n"},
        {"relocation names a local section that does not exist", [](W& w) { w.sections[0].relocs[0][3] = 0x80000002; },
         Status::CorruptTables, "Reloc 0 in section 0 references local section 2, but only 2 exist\n"},
        {"relocation names an unknown game section", [](W& w) { w.sections[1].relocs[1][3] = 0x3000; }, Status::CorruptTables,
         "Reloc 1 in section 1 has a target section vrom (00003000) that doesn't match any original section\n"},
        {"dependency table does not fit", [](W& w) { w.counts[W::Dependencies] = 900; }, Status::CorruptTables,
         "Failed to read dependencies (count: 900)\n"},
        {"dependency name beyond the string data",
         [](W& w) {
             // In 32 bits 0xFFFFFFF0 + 0x20 wraps to 0x10, which equals the string data's size of
             // 16 and would look valid. The row passes only if the end of the name is worked out
             // without wrapping.
             w.dependencies[0] = {0, 0xFFFFFFF0, 0x20};
         },
         Status::CorruptTables,
         "Dependency 0 has a name start of 4294967280 and size of 32, which extend beyond the string data's total "
         "size of 16\n"},
        {"dependency listed twice", [](W& w) { w.dependencies.push_back(w.dependencies[0]); }, Status::CorruptTables,
         "Dependency 1 (dep) is listed twice\n"},
        {"import table does not fit", [](W& w) { w.counts[W::Imports] = 900; }, Status::CorruptTables,
         "Failed to read imports (count: 900)\n"},
        {"import name beyond the string data", [](W& w) { w.imports[0][1] = 100; }, Status::CorruptTables,
         "Import 0 has a name start of 3 and size of 100, which extend beyond the string data's total size of 16\n"},
        {"import of a dependency that does not exist", [](W& w) { w.imports[0][2] = 1; }, Status::CorruptTables,
         "Import 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"dependency event table does not fit", [](W& w) { w.counts[W::DependencyEvents] = 900; }, Status::CorruptTables,
         "Failed to read dependency events (count: 900)\n"},
        {"dependency event name beyond the string data", [](W& w) { w.dependency_events[0][0] = 20; }, Status::CorruptTables,
         "Dependency event 0 has a name start of 20 and size of 2, which extend beyond the string data's total size "
         "of 16\n"},
        {"dependency event of a dependency that does not exist", [](W& w) { w.dependency_events[0][2] = 1; },
         Status::CorruptTables, "Dependency event 0 belongs to dependency 1, but only 1 dependencies were specified\n"},
        {"dependency event listed twice", [](W& w) { w.dependency_events.push_back(w.dependency_events[0]); },
         Status::CorruptTables, "Dependency event 1 (ev) is listed twice for dependency 0\n"},
        {"replacement table does not fit", [](W& w) { w.counts[W::Replacements] = 900; }, Status::CorruptTables,
         "Failed to read replacements (count: 900)\n"},
        {"replacement by a function that does not exist", [](W& w) { w.replacements[0][0] = 4; }, Status::CorruptTables,
         "Replacement 0 uses function 4, but the symbol file only has 4 functions\n"},
        {"export table does not fit", [](W& w) { w.counts[W::Exports] = 900; }, Status::CorruptTables,
         "Failed to read exports (count: 900)\n"},
        {"export of a function that does not exist", [](W& w) { w.exports[0][0] = 4; }, Status::CorruptTables,
         "Export 0 has a function index of 4, but the symbol file only has 4 functions\n"},
        {"export name beyond the string data", [](W& w) { w.exports[0][1] = 19; }, Status::CorruptTables,
         "Export 0 has a name start of 19 and size of 3, which extend beyond the string data's total size of 16\n"},
        {"function exported twice",
         [](W& w) {
             // The added byte takes the names from 15 to 16, so the string data keeps its size.
             // The message has to quote both names of the function.
             auto b = w.name("b");
             w.exports.push_back({1, b[0], b[1]});
         },
         Status::CorruptTables, "Function 1 is exported twice (exp and b)\n"},
        {"two functions exported under one name",
         [](W& w) {
             // The new export gives function 2 the name range of the first export. It is accepted,
             // because duplicates are judged by function index and not by name.
             w.exports.push_back({2, w.exports[0][1], w.exports[0][2]});
         },
         Status::Good, no_output},
        {"callback table does not fit", [](W& w) { w.counts[W::Callbacks] = 900; }, Status::CorruptTables,
         "Failed to read callbacks (count: 900)\n"},
        {"callback on a dependency event that does not exist", [](W& w) { w.callbacks[0][0] = 1; }, Status::CorruptTables,
         "Callback 0 is connected to dependency event 1, but only 1 dependency events were specified\n"},
        {"callback by a function that does not exist", [](W& w) { w.callbacks[0][1] = 9; }, Status::CorruptTables,
         "Callback 0 uses function 9, but only 4 functions were specified\n"},
        {"event table does not fit", [](W& w) { w.counts[W::Events] = 900; }, Status::CorruptTables,
         "Failed to read events (count: 900)\n"},
        {"event name beyond the string data",
         [](W& w) {
             // This is the same wrapping sum as in the dependency name row, applied to the
             // separate check of the event table.
             w.events[0] = {0xFFFFFFF0, 0x20};
         },
         Status::CorruptTables,
         "Event 0 has a name start of 4294967280 and size of 32, which extend beyond the string data's total size "
         "of 16\n"},
        {"hook table does not fit", [](W& w) { w.counts[W::Hooks] = 2; }, Status::CorruptTables,
         "Failed to read hooks (count: 2)\n"},
        {"hook by a function that does not exist", [](W& w) { w.hooks[0][0] = 4; }, Status::CorruptTables,
         "Hook 0 uses function 4, but the symbol file only has 4 functions\n"},
        {"function ends exactly at the end of the code file", [](W&) {}, Status::Good, no_output, 0x30},
        {"function ends one byte beyond the code file", [](W&) {}, Status::FunctionOutOfBounds, no_output, 0x2F},
        {"function size near 4 GiB", [](W& w) { w.sections[0].functions[0][1] = 0xFFFFFFFC; }, Status::FunctionOutOfBounds,
         no_output},
        {"function offset wraps past 4 GiB",
         [](W& w) {
             // 0xFFFFFFF0 + 0x10 wraps to 0 in 32 bits, which would place the function at the
             // start of the code file and inside its bounds. The expected status requires the
             // wider sum.
             w.sections[1].rom_addr = 0xFFFFFFF0;
             w.sections[1].functions[0] = {0x10, 4};
         },
         Status::FunctionOutOfBounds, no_output},
    };
}

TEST(ModSymbolFile, EveryMalformedFileIsRejectedWithItsMessageAndLeavesTheContextEmpty) {
    for (const auto& c : broken_cases()) {
        SCOPED_TRACE(c.label);
        SymbolFileWriter w = good_file();
        c.edit(w);
        auto bytes = w.bytes();
        // The edits act on the writer before it produces bytes, so they can't append anything
        // after the last table. This row is found by its label instead, and the text here must
        // stay equal to the one in broken_cases.
        if (std::string(c.label) == "one byte after the hooks")
            bytes.push_back(0);
        // The context starts with a dependency and three functions already in it, so the emptiness
        // checks below prove that a failed parse clears old content and not just that it adds
        // nothing.
        ProgramContext ctx = [] {
            ProgramContext filled;
            filled.add_dependency("stale");
            filled.functions.resize(3);
            return filled;
        }();
        auto r = parse(bytes, code_bytes(c.code_size), ctx);
        EXPECT_EQ(r.status, c.status);
        // The whole output is compared, so a second message or a missing newline fails the case as
        // well.
        EXPECT_EQ(r.output, c.output);
        if (c.status != Status::Good) {
            EXPECT_TRUE(ctx.functions.empty());
            EXPECT_TRUE(ctx.sections.empty());
            EXPECT_TRUE(ctx.dependencies.empty());
            EXPECT_TRUE(ctx.dependency_import_names.empty());
            EXPECT_TRUE(ctx.functions_by_vram.empty());
        }
    }
}

TEST(ModSymbolFile, ShortFilesAndTheSmallestGoodFile) {
    ProgramContext c;
    // The magic takes 8 bytes and the version 4, so 11 bytes are too few for both and the file
    // isn't recognized at all.
    std::vector<uint8_t> eleven(11, 0);
    EXPECT_EQ(parse(eleven, {}, c).status, Status::NotASymbolFile);

    SymbolFileWriter w;
    auto full = w.bytes(); // header only: no sections, no tables, no strings
    // The header is 8 bytes of magic, 4 of version, nine table counts and the string data size: 8
    // + 4 + 40 = 52.
    ASSERT_EQ(full.size(), 52u);
    auto r = parse(full, {}, c);
    EXPECT_EQ(r.status, Status::Good);
    EXPECT_TRUE(c.sections.empty());
    // From 12 bytes on the magic and version can be read, so every shorter header is a known file
    // with damaged tables, and it is rejected without a message.
    for (size_t length = 12; length < 52; ++length) {
        std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(length));
        auto rr = parse(cut, {}, c);
        EXPECT_EQ(rr.status, Status::CorruptTables) << length;
        EXPECT_EQ(rr.output, "") << length;
    }
    // Flags 0 and 3 are accepted.
    w = good_file();
    w.sections[0].flags = 3;
    w.sections[1].flags = 0;
    EXPECT_EQ(parse(w.bytes(), code_bytes(0x30), c).status, Status::Good);
}

TEST(ModSymbolFile, RelocationsComeOutInAddressOrderAndEachWordInsideItsSection) {
    // The assembler lists a %hi just before its %lo: two lui first, then their addiu.
    SymbolFileWriter w = good_file();
    // The rows are listed at offsets 8, 0, 12 and 4 and must come out as 0, 4, 8 and 12, each
    // keeping its own type.
    w.sections[1].relocs = {
        {8, 6, 0x10, 0x80000000}, {0, 5, 0x10, 0x80000000}, {12, 6, 0x20, 0x80000000}, {4, 5, 0x20, 0x80000000}};
    ProgramContext c;
    auto r = parse(w.bytes(), code_bytes(0x30), c);
    ASSERT_EQ(r.status, Status::Good) << r.output;
    std::vector<std::pair<uint32_t, uint32_t>> order; // (address, type)
    for (const auto& reloc : c.sections[1].relocs)
        order.emplace_back(reloc.address, reloc.type);
    EXPECT_EQ(order,
              (std::vector<std::pair<uint32_t, uint32_t>>{{0x80001000, 5}, {0x80001004, 5}, {0x80001008, 6}, {0x8000100C, 6}}));

    // The rows cover the per-word rules: a word is relocated at most once, lies wholly inside its
    // section, and the section lies inside the code file. At offset 14 the word would end at 18,
    // past the section's 16 bytes, and at 0xFFFFFFFC its end wraps to 0.
    struct Case {
        const char* what;
        std::vector<std::array<uint32_t, 4>> relocs;
        size_t code_size;
        Status status;
        const char* line;
    } cases[] = {
        {"a word relocated twice",
         {{8, 6, 0, 0x80000000}, {4, 5, 0, 0x80000000}, {8, 2, 0, 0x80000000}},
         0x30,
         Status::CorruptTables,
         "Section 1 relocates the word at offset 0x8 twice"},
        {"a word past the section's end",
         {{14, 2, 0, 0x80000000}},
         0x30,
         Status::CorruptTables,
         "Reloc 0 in section 1 is at offset 0xE, outside the section's 0x10 bytes"},
        {"an offset that wraps the address",
         {{0xFFFFFFFC, 2, 0, 0x80000000}},
         0x30,
         Status::CorruptTables,
         "Reloc 0 in section 1 is at offset 0xFFFFFFFC, outside the section's 0x10 bytes"},
        {"a section past the end of the code file",
         {},
         0x2C,
         Status::FunctionOutOfBounds,
         "Section 1 (0x10 bytes at 0x20) extends beyond the code file's 0x2C bytes"},
    };
    for (const auto& k : cases) {
        w = good_file();
        w.sections[1].relocs = k.relocs;
        // With 8 bytes the function ends at 0x28, before the short code file's end at 0x2C. The
        // section still ends at 0x30, so the error must come from the section check and not from
        // the function check.
        w.sections[1].functions = {{0, 8}}; // inside the shorter code file too
        testing::internal::CaptureStdout();
        // read_mod_symbols hands back the failure text in its result as well as printing it. The
        // reason is the printed line without the newline.
        auto result = N64Zephro::read_mod_symbols(w.bytes(), code_bytes(k.code_size), kGameSections, c);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string(k.line) + "\n") << k.what;
        EXPECT_EQ(result.status, k.status) << k.what;
        EXPECT_EQ(result.reason, k.line) << k.what;
        // The same context held the sorted relocations of the good parse above, so it has to be
        // cleared by each failure.
        EXPECT_TRUE(c.sections.empty()) << k.what;
    }
}

// Some failures print nothing. A caller then learns the cause only from the reason in the result,
// so each of them must still fill it in.
TEST(ModSymbolFile, SilentFailuresStillReturnAReason) {
    ProgramContext c;
    auto bytes = good_file().bytes();
    struct Case {
        std::vector<uint8_t> file;
        Status status;
        const char* reason;
    } cases[] = {
        {{'x'}, Status::NotASymbolFile, "The file is not a mod symbol file"},
        {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 30), Status::CorruptTables,
         "The symbol file ends inside its header"},
        {bytes, Status::CorruptTables, "1 bytes follow the last table of the symbol file"},
    };
    // The third row was built as a copy of the good file; this adds the one byte that its message
    // counts.
    cases[2].file.push_back(0);
    for (const auto& k : cases) {
        testing::internal::CaptureStdout();
        auto result = N64Zephro::read_mod_symbols(k.file, code_bytes(0x30), kGameSections, c);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(result.status, k.status);
        EXPECT_EQ(result.reason, k.reason);
    }
    auto old = bytes;
    // Byte 8 is the first after the magic and the lowest of the version, so setting it to 7 makes
    // the version 7.
    old[8] = 7;
    auto result = N64Zephro::read_mod_symbols(old, code_bytes(0x30), kGameSections, c);
    EXPECT_EQ(result.status, Status::UnknownVersion);
    EXPECT_EQ(result.reason, "Unknown symbol file version 7");
}

TEST(ModSymbolFile, RelocationToTheLastOfFiveSectionsIsAcceptedAndOnePastIsNot) {
    // Five sections without functions, 0x100 bytes apart in memory. The index is the low part of a
    // local target, so 0x80000004 names the last section and 0x80000005 the first that doesn't
    // exist.
    SymbolFileWriter w;
    for (uint32_t i = 0; i < 5; ++i) {
        SymbolFileWriter::Section s;
        s.ram_addr = 0x80000000 + i * 0x100;
        w.sections.push_back(s);
    }
    w.sections[0].size = 4; // the relocated word
    w.sections[0].relocs = {{0, 6, 8, 0x80000004}};
    ProgramContext c;
    auto r = parse(w.bytes(), code_bytes(4), c);
    ASSERT_EQ(r.status, Status::Good) << r.output;
    EXPECT_EQ(c.sections[0].relocs[0].target_section, 4u);
    // Only the target changes; the offset, the type and the code size stay valid, so the rejection
    // can't have another cause.
    w.sections[0].relocs = {{0, 6, 8, 0x80000005}};
    r = parse(w.bytes(), code_bytes(4), c);
    EXPECT_EQ(r.status, Status::CorruptTables);
    EXPECT_EQ(r.output, "Reloc 0 in section 0 references local section 5, but only 5 exist\n");
}

TEST(ModSymbolFile, CountsNearFourBillionAreRejectedBeforeAnythingIsAllocated) {
    // The nine counts of the header take the largest value in turn. Multiplied by a record size
    // such a count overflows 32 bits, so the reader has to compare it with the bytes that are left
    // before it reserves room.
    for (int table = 0; table < 9; ++table) {
        SCOPED_TRACE(table);
        SymbolFileWriter w = good_file();
        w.counts[table] = 0xFFFFFFFF;
        ProgramContext c;
        EXPECT_EQ(parse(w.bytes(), code_bytes(0x30), c).status, Status::CorruptTables);
    }
    // The function and relocation counts are stored per section and not in the header, so they
    // need their own pass.
    for (bool relocs : {false, true}) {
        SymbolFileWriter w = good_file();
        (relocs ? w.sections[0].reloc_count : w.sections[0].function_count) = 0xFFFFFFFF;
        ProgramContext c;
        auto r = parse(w.bytes(), code_bytes(0x30), c);
        EXPECT_EQ(r.status, Status::CorruptTables);
        // The messages print the count as a signed number, so 0xFFFFFFFF appears as -1.
        EXPECT_EQ(r.output, relocs ? "Failed to read relocs (count: -1)\n" : "Failed to read funcs (count: -1)\n");
    }
}

TEST(ModSymbolFile, TableReaderLeavesWordsEmptyAndReportsTheirCounts) {
    ProgramContext c;
    std::vector<uint32_t> counts;
    testing::internal::CaptureStdout();
    // This entry point takes no code bytes, so it can fill the tables and the word counts but not
    // the instruction words.
    bool ok = N64Zephro::parse_mod_symbol_tables(good_file().bytes(), kGameSections, c, &counts);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    // The counts follow function order: sizes of 8, 8, 16 and 16 bytes make 2, 2, 4 and 4 words.
    EXPECT_EQ(counts, (std::vector<uint32_t>{2, 2, 4, 4}));
    for (const auto& f : c.functions)
        EXPECT_TRUE(f.words.empty());
}

// ---- A mod compiled by GCC, converted by tools/mod_symbols ------------------------------------

const char* const kModSource = R"(
extern int dep_func(int);
extern void my_event(int);
extern int game_counter;
static const int table[4] = {1, 2, 3, 4};
int bss_value;
int helper(int x) { return table[x & 3] + bss_value; }
int mod_main(int x) {
    my_event(x);
    game_counter++;
    switch (x) {
    case 0: return helper(1);
    case 1: return dep_func(2);
    case 2: return 7;
    case 3: return 9;
    case 4: return 11;
    case 5: return 13;
    default: return helper(x) * 3;
    }
}
void on_dep_event(void) { bss_value++; }
void hook_fn(void) { bss_value--; }
)";

// The symbol file and the code file come from the converter. The path of the object file is kept
// so that the tests can ask readelf and objdump about the same code and compare.
struct BuiltMod {
    std::vector<uint8_t> syms, code;
    std::filesystem::path object;
};

std::vector<uint8_t> read_file(const std::filesystem::path& p) {
    // Binary mode keeps the bytes unchanged. A file that can't be opened gives an empty vector and
    // no exception, so a failed build shows up later as a rejected symbol file.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

BuiltMod build_mod(const std::string& name) {
    auto dir = testtools::scratch_dir(name);
    // The stream is a temporary that closes at the end of this statement, so the source is
    // completely on disk before the compiler opens it.
    std::ofstream(dir / "mod.c") << kModSource;
    std::string out;
    // The options fix the relocation types the test can meet: without PIC and abicalls, addresses
    // are absolute %hi/%lo pairs and calls are direct, and -G0 keeps small data from being reached
    // through the global pointer.
    int rc = testtools::run("mips-linux-gnu-gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -O2 "
                            "-ffreestanding -fno-builtin -c -o '" +
                                (dir / "mod.o").string() + "' '" + (dir / "mod.c").string() + "' 2>&1",
                            &out);
    // The ASSERT macros can't be used in a function that returns a value, so a failed compile is
    // recorded here and the run goes on. The compiler's messages are in the output because the
    // command redirects stderr into it.
    EXPECT_EQ(rc, 0) << out;
    // The arguments supply what the object can't tell: which undefined symbols are an import, an
    // event or game data, and which functions are exported, hooked or used as a replacement. The
    // checks of the reading test repeat these names and addresses, so both must change together.
    rc = testtools::run("python3 '" + std::string(ZEPHRO_SOURCE_DIR) + "/tools/mod_symbols/build_mod_symbols.py' '" +
                            (dir / "mod.o").string() + "' '" + dir.string() +
                            "' --dependency other_mod --import other_mod:dep_func --dependency-event other_mod:ready"
                            " --event my_event --callback other_mod:ready=on_dep_event --export mod_main"
                            " --export helper --replace helper=0x1000:0x80100000"
                            " --hook hook_fn=0x1000:0x80100040:1 --game-symbol game_counter=0x1000:0x20 2>&1",
                        &out);
    EXPECT_EQ(rc, 0) << out;
    return {read_file(dir / "mod_syms.bin"), read_file(dir / "mod_binary.bin"), dir / "mod.o"};
}

// In an object file that is not linked yet the value is the offset of the symbol in its section; a
// caller has to add the section's address.
struct ElfSymbol {
    uint32_t value, size;
};

// Function symbols of the object, as readelf lists them.
std::map<std::string, ElfSymbol> function_symbols(const std::filesystem::path& object) {
    std::string out;
    testtools::run("mips-linux-gnu-readelf -sW '" + object.string() + "'", &out);
    std::map<std::string, ElfSymbol> symbols;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        // Titles and blank lines don't have all eight columns and are skipped here; a column
        // heading that does is dropped by the type test.
        if (!(f >> num >> value >> size >> type >> bind >> vis >> ndx >> name))
            continue;
        // Functions that the source only declares, such as dep_func, have no function type in the
        // object, so just the defined ones remain.
        if (type != "FUNC")
            continue;
        // Readelf prints the value in hexadecimal without a prefix and the size in decimal, hence
        // the different bases.
        symbols[name] = {static_cast<uint32_t>(std::stoul(value, nullptr, 16)), static_cast<uint32_t>(std::stoul(size))};
    }
    return symbols;
}

// Relocation offsets and types of one section of the object, as readelf lists them.
std::vector<std::pair<uint32_t, std::string>> relocations(const std::filesystem::path& object, const std::string& section) {
    std::string out;
    testtools::run("mips-linux-gnu-readelf -rW '" + object.string() + "'", &out);
    std::vector<std::pair<uint32_t, std::string>> relocs;
    std::istringstream in(out);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.starts_with("Relocation section")) {
            // The quotes are part of the match, so asking for .text doesn't also select a section
            // whose name merely begins or ends with it. Each title line switches the state, which
            // ends the previous section's rows.
            inside = line.find("'.rel" + section + "'") != std::string::npos;
            continue;
        }
        if (!inside)
            continue;
        std::istringstream f(line);
        std::string offset, info, type;
        // The column heading has three words as well, but its third is no relocation type, so it
        // is dropped here.
        if (!(f >> offset >> info >> type) || !type.starts_with("R_MIPS"))
            continue;
        relocs.emplace_back(static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), type);
    }
    return relocs;
}

TEST(ModSymbolFile, ModCompiledByGccIsReadExactly) {
    BuiltMod mod = build_mod("mod_symbols_gcc");
    ProgramContext c;
    auto r = parse(mod.syms, mod.code, c);
    ASSERT_EQ(r.status, Status::Good) << r.output;

    auto funcs = function_symbols(mod.object);
    // The source defines helper, mod_main, on_dep_event and hook_fn; none is static, so all four
    // stay in the object even where calls are inlined.
    ASSERT_EQ(funcs.size(), 4u);
    ASSERT_EQ(c.functions.size(), 4u);
    ASSERT_GE(c.sections.size(), 2u); // .text (with the zero-filled data after it) and .rodata
    const auto& text = c.sections[0];
    EXPECT_EQ(text.ram_addr, 0x81000000u);
    EXPECT_EQ(text.rom_addr, 0u);
    // bss_value is a zero-filled int, which accounts for at least 4 bytes.
    EXPECT_GE(text.bss_size, 4u);

    // Every function symbol is a function of section 0 at its address with its size, and the
    // exported ones carry their names.
    for (const auto& [name, sym] : funcs) {
        SCOPED_TRACE(name);
        // Functions that are not exported have no name in the context, so each is looked up by
        // address: the section's address plus the symbol's offset.
        auto it = c.functions_by_vram.find(text.ram_addr + sym.value);
        ASSERT_NE(it, c.functions_by_vram.end());
        ASSERT_EQ(it->second.size(), 1u);
        const auto& f = c.functions[it->second[0]];
        EXPECT_EQ(f.section_index, 0u);
        EXPECT_EQ(f.words.size() * 4, sym.size);
        EXPECT_EQ(f.rom, text.rom_addr + sym.value);
        bool exported = name == "mod_main" || name == "helper";
        EXPECT_EQ(f.name, exported ? name : "");
    }

    // Words are the object's instructions: unrelocated words equal the object's bytes.
    auto relocs = relocations(mod.object, ".text");
    // The two lists are compared index by index. The reader returns relocations in address order,
    // so the object has to list its own in that order too.
    ASSERT_EQ(text.relocs.size(), relocs.size());
    std::set<uint32_t> relocated;
    for (size_t i = 0; i < relocs.size(); ++i) {
        EXPECT_EQ(text.relocs[i].address, text.ram_addr + relocs[i].first);
        // The numbers are the standard ELF codes of the MIPS relocation types. A type missing from
        // the map makes at() throw, so a new kind fails the test and isn't passed over.
        const std::map<std::string, uint8_t> types = {{"R_MIPS_32", 2}, {"R_MIPS_26", 4}, {"R_MIPS_HI16", 5}, {"R_MIPS_LO16", 6}};
        EXPECT_EQ(text.relocs[i].type, types.at(relocs[i].second));
        relocated.insert(relocs[i].first);
    }
    auto object_text = testtools::objdump_object(mod.object);
    for (const auto& f : c.functions) {
        for (size_t w = 0; w < f.words.size(); ++w) {
            uint32_t offset = f.vram - text.ram_addr + static_cast<uint32_t>(w * 4);
            // The code file holds big-endian instructions while the context read them as
            // little-endian values, so the bytes are swapped back first. The bytes 3C 02 81 00 are
            // stored as 0x0081023C and become 0x3C028100.
            uint32_t be = __builtin_bswap32(f.words[w]);
            ASSERT_LT(offset / 4, object_text.size());
            // Relocated words are left out because the converter may have written addresses into
            // them, so they needn't equal the object's.
            if (!relocated.contains(offset)) {
                EXPECT_EQ(be, object_text[offset / 4].word) << std::hex << offset;
            }
        }
    }

    // The links given to the tool.
    EXPECT_EQ(c.dependencies, (std::vector<std::string>{"other_mod"}));
    ASSERT_EQ(c.import_symbols.size(), 1u);
    EXPECT_EQ(c.import_symbols[0].name, "dep_func");
    ASSERT_EQ(c.dependency_events.size(), 1u);
    EXPECT_EQ(c.dependency_events[0].event_name, "ready");
    ASSERT_EQ(c.event_symbols.size(), 1u);
    EXPECT_EQ(c.event_symbols[0].name, "my_event");
    ASSERT_EQ(c.callbacks.size(), 1u);
    // on_dep_event has no name in the context either, so the callback's function is identified by
    // its address. The hook below is checked in the same way.
    EXPECT_EQ(c.functions[c.callbacks[0].function_index].vram, text.ram_addr + funcs.at("on_dep_event").value);
    ASSERT_EQ(c.hooks.size(), 1u);
    EXPECT_EQ(c.functions[c.hooks[0].func_index].vram, text.ram_addr + funcs.at("hook_fn").value);
    EXPECT_EQ(c.hooks[0].flags, 1u);
    ASSERT_EQ(c.replacements.size(), 1u);
    EXPECT_EQ(c.functions[c.replacements[0].func_index].vram, text.ram_addr + funcs.at("helper").value);
    ASSERT_EQ(c.exported_funcs.size(), 2u);

    // The call of dep_func is an import relocation, my_event an event, game_counter a game section.
    int imports = 0, events = 0, game = 0;
    for (const auto& rel : text.relocs) {
        if (rel.target_section == N64Zephro::SectionImport)
            ++imports;
        if (rel.target_section == N64Zephro::SectionEvent)
            ++events;
        // 7 is the index that kGameSections gives to 0x1000, the section named for game_counter on
        // the tool's command line, and 0x20 is the offset given there.
        if (rel.target_section == 7) {
            ++game;
            EXPECT_EQ(rel.target_section_offset, 0x20u);
        }
    }
    EXPECT_EQ(imports, 1);
    EXPECT_EQ(events, 1);
    // An absolute address takes a %hi and a %lo, so game_counter needs at least two relocations.
    // The exact number depends on how the compiler shares them between the load and the store.
    EXPECT_GE(game, 2);
    // The switch's jump table in .rodata points back into section 0.
    bool table_reloc = false;
    for (size_t s = 1; s < c.sections.size(); ++s) {
        for (const auto& rel : c.sections[s].relocs) {
            // Type 2 is a full 32-bit address in a data word, as a jump table entry is, and the
            // target must be a local section and not a reference.
            table_reloc |= rel.type == 2 && rel.target_section == 0 && !rel.reference_symbol;
        }
    }
    EXPECT_TRUE(table_reloc);
}

// An empty section holds no bytes but a relocation may still name it (here the end of an empty
// .sbss, from a %hi/%lo pair and a data word): the tool places it at the end of the section
// before it, so that the address is the end of .data.
TEST(ModSymbolFile, ToolPlacesAnEmptySectionThatARelocationNames) {
    auto dir = testtools::scratch_dir("mod_symbols_empty_sbss");
    // The assembly defines a label in an empty section and refers to it in two ways: split over
    // two instructions in .text, and as a whole word at the start of .data.
    std::ofstream(dir / "empty.S") << "    .section .sbss,\"aw\",@nobits\n"
                                      "sbss_end:\n"
                                      "    .text\n"
                                      "    .globl f\n"
                                      "    .type f, @function\n"
                                      "f:  lui $2, %hi(sbss_end)\n"
                                      "    addiu $2, $2, %lo(sbss_end)\n"
                                      "    jr $31\n"
                                      "    nop\n"
                                      "    .size f, .-f\n"
                                      "    .data\n"
                                      "    .word sbss_end\n"
                                      "    .word 7\n";
    std::string out;
    int rc = testtools::run("mips-linux-gnu-gcc -march=vr4300 -mabi=32 -mno-abicalls -fno-pic -G0 -c -o '" +
                                (dir / "empty.o").string() + "' '" + (dir / "empty.S").string() + "' 2>&1",
                            &out);
    ASSERT_EQ(rc, 0) << out;
    // No dependency or game symbol is passed, so both uses of the label have to be resolved inside
    // the mod itself.
    rc = testtools::run("python3 '" + std::string(ZEPHRO_SOURCE_DIR) + "/tools/mod_symbols/build_mod_symbols.py' '" +
                            (dir / "empty.o").string() + "' '" + dir.string() + "' --export f 2>&1",
                        &out);
    ASSERT_EQ(rc, 0) << out;
    ProgramContext c;
    const std::vector<uint8_t> code = read_file(dir / "mod_binary.bin");
    auto r = parse(read_file(dir / "mod_syms.bin"), code, c);
    ASSERT_EQ(r.status, Status::Good) << r.output;
    ASSERT_EQ(c.sections.size(), 2u); // .text and .data; the empty .sbss adds none
    const auto& data = c.sections[1];
    // Zero-filled data follows the stored bytes in memory, so the end of the section is the sum of
    // both sizes.
    const uint32_t end_of_data = data.size + data.bss_size;
    ASSERT_EQ(c.sections[0].relocs.size(), 2u);
    for (const auto& rel : c.sections[0].relocs) {
        EXPECT_FALSE(rel.reference_symbol);
        EXPECT_EQ(rel.target_section, 1u);
        // The %hi and the %lo each carry the full target offset and not just their own 16 bits.
        EXPECT_EQ(rel.target_section_offset, end_of_data);
    }
    // The second data word, 7, is a plain number and needs no relocation.
    ASSERT_EQ(data.relocs.size(), 1u);
    EXPECT_EQ(data.relocs[0].target_section_offset, end_of_data);
    // The data word holds that address as linked.
    const uint8_t* word = code.data() + data.rom_addr;
    // The bytes are joined in big-endian order, as the console reads them. The relocated word is
    // the first of .data, so it starts exactly at the section's file offset.
    EXPECT_EQ(uint32_t{word[0]} << 24 | uint32_t{word[1]} << 16 | uint32_t{word[2]} << 8 | word[3], data.ram_addr + end_of_data);
}

// Mutations of real files (bit flips, bytes and 32-bit fields set to edge values, cuts, growth) for
// a fixed budget: the reader must never crash, and a file it accepts must satisfy the context's
// invariants.
TEST(ModSymbolFile, MutatedRealFilesNeverCrashAndAcceptedOnesKeepTheInvariants) {
    BuiltMod mod = build_mod("mod_symbols_fuzz");
    // One seed comes from the real converter and one from the writer, so that every table has rows
    // to damage. The loop alternates between them.
    std::vector<std::vector<uint8_t>> seeds = {mod.syms, good_file().bytes()};
    // The fixed seed gives the same sequence of mutations on every run, so a failing iteration can
    // be repeated.
    std::mt19937 rng(77);
    // Besides the limits of 32-bit numbers, the values include those with a meaning in the format:
    // the local section bit, the import and event targets, the game section addresses 0x1000 and
    // 0x2000 and the header size 52.
    const uint32_t edge_values[] = {0,          1,          2,          3,          4,      0x7FFFFFFF, 0x80000000, 0x80000001,
                                    0xFFFFFFFC, 0xFFFFFFFD, 0xFFFFFFFE, 0xFFFFFFFF, 0x1000, 0x2000,     52,         0x10000};
    size_t good = 0;
    // One capture spans the whole loop and keeps thousands of messages off the terminal. The
    // parser is therefore called directly below, as the parse helper would try to open a second
    // capture.
    testing::internal::CaptureStdout();
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::vector<uint8_t> data = seeds[iteration % seeds.size()];
        // The symbol file must meet the code file it was made for, or nearly every iteration would
        // fail for that reason alone. The conditional gives a temporary, which the reference keeps
        // alive for the iteration.
        const std::vector<uint8_t>& code = iteration % seeds.size() == 0 ? mod.code : code_bytes(0x30);
        int mutations = 1 + static_cast<int>(rng() % 4);
        // A cut at position 0 empties the data. The second condition then ends the mutations,
        // since the next remainder would divide by zero.
        for (int m = 0; m < mutations && !data.empty(); ++m) {
            size_t pos = rng() % data.size();
            switch (rng() % 5) {
            case 0: data[pos] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: data[pos] = static_cast<uint8_t>(rng()); break;
            case 2: {
                uint32_t v = edge_values[rng() % std::size(edge_values)];
                // The fields of an undamaged file start at multiples of 4, so rounding down
                // overwrites one whole field and not parts of two. The inner loop stops at the end
                // of the data, which a cut may have left at an odd length.
                size_t at = (pos & ~size_t{3});
                for (int b = 0; b < 4 && at + b < data.size(); ++b)
                    data[at + b] = static_cast<uint8_t>(v >> (8 * b));
                break;
            }
            // The position is below the current size, so this always shortens the file.
            case 3: data.resize(pos); break;
            // An inserted byte moves everything behind it, which puts all later fields out of
            // step.
            case 4: data.insert(data.begin() + static_cast<long>(pos), static_cast<uint8_t>(rng())); break;
            }
        }
        ProgramContext c;
        Status status = N64Zephro::parse_mod_symbols(data, code, kGameSections, c);
        if (status != Status::Good) {
            // A rejected file must leave nothing half filled, whichever table the reader had
            // reached.
            ASSERT_TRUE(c.functions.empty() && c.sections.empty() && c.dependencies.empty());
            continue;
        }
        ++good;
        for (const auto& f : c.functions) {
            ASSERT_LT(f.section_index, c.sections.size());
            // The sum is made in 64 bits, so a file address near 4 GiB can't wrap round and appear
            // to be inside the code file.
            ASSERT_LE(uint64_t{f.rom} + f.words.size() * 4, code.size());
        }
        // Several functions may share an address, so the lengths of the lists are added up and not
        // the number of addresses. The total must match the function count, or a function was left
        // out or listed twice.
        size_t listed = 0;
        for (const auto& [vram, indices] : c.functions_by_vram)
            listed += indices.size();
        ASSERT_EQ(listed, c.functions.size());
        // Both name tables are indexed by dependency, so they must have exactly one entry for
        // each.
        ASSERT_EQ(c.dependency_event_names.size(), c.dependencies.size());
        ASSERT_EQ(c.dependency_import_names.size(), c.dependencies.size());
        for (const auto& s : c.sections) {
            for (const auto& r : s.relocs) {
                // The bound applies to local targets alone. For a reference the number is a game
                // section index or a special value and may be larger than the count of sections.
                if (!r.reference_symbol) {
                    ASSERT_LT(r.target_section, c.sections.size());
                }
            }
        }
        for (const auto& i : c.import_symbols)
            ASSERT_LT(i.dependency_index, c.dependencies.size());
        for (const auto& e : c.dependency_events)
            ASSERT_LT(e.dependency_index, c.dependencies.size());
        for (const auto& cb : c.callbacks) {
            ASSERT_LT(cb.function_index, c.functions.size());
            // A callback joins two tables, so both of its indices need checking: the event must
            // exist as well as the function.
            ASSERT_LT(cb.dependency_event_index, c.dependency_events.size());
        }
        for (auto e : c.exported_funcs)
            ASSERT_LT(e, c.functions.size());
        for (const auto& r : c.replacements)
            ASSERT_LT(r.func_index, c.functions.size());
        for (const auto& h : c.hooks)
            ASSERT_LT(h.func_index, c.functions.size());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_GT(good, 0u); // some mutations keep a file valid, so the accepted path is exercised too
}

} // namespace
