// The translator and live generator on real MIPS code: C compiled by the cross compiler runs
// under qemu-mips as the reference and through the translator in-process; hand-written
// functions cover the cases where the translated code deliberately differs from the console.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include <N64Zephro/live_generator.h>
#include <zephro/abi/guest_memory.h>

#include "live_support.h"
#include "mips_tools.h"

namespace {

using namespace livetest;
namespace fs = std::filesystem;

// ---- Differential: qemu-mips vs the translator ------------------------------------------------

struct CasesProgram {
    fs::path dir, object;
    N64Zephro::ProgramContext context;
    std::vector<uint8_t> reference; // result words written by the qemu run, big-endian
};

const CasesProgram& cases_program() {
    static CasesProgram p = [] {
        CasesProgram c;
        c.dir = testtools::scratch_dir("live_cases");
        c.object = compile(kMipsDir / "cases.c", c.dir);
        std::string out;
        int rc =
            testtools::run(std::string("mips-linux-gnu-gcc ") + kMipsFlags + " -nostdlib -static -Wl,--no-warn-mismatch -o '" +
                               (c.dir / "ref.elf").string() + "' '" +
                               (fs::path(ZEPHRO_SOURCE_DIR) / "tests/N64FerrixRuntime/libzephro/mips/start.S").string() + "' '" +
                               (kMipsDir / "qemu_main.c").string() + "' '" + (kMipsDir / "cases.c").string() + "' -lgcc 2>&1",
                           &out);
        EXPECT_EQ(rc, 0) << out;
        rc = testtools::run("qemu-mips '" + (c.dir / "ref.elf").string() + "' > '" + (c.dir / "ref.bin").string() + "'");
        EXPECT_EQ(rc, 0);
        c.reference = read_file(c.dir / "ref.bin");
        load_mod(c.object, c.dir, "--export run_all --export fib --export sw_dense --export sw_sparse", c.context);
        return c;
    }();
    return p;
}

TEST(LiveTranslation, CompiledCasesMatchQemu) {
    const CasesProgram& p = cases_program();
    ASSERT_GT(p.reference.size(), 1000u);
    GuestMemory memory;
    place(p.context, memory.rdram());
    auto addresses = link_addresses(p.context);
    N64Zephro::LiveGeneratorOutput output;
    ASSERT_TRUE(translate_all(p.context, default_inputs(addresses), output));
    register_functions(p.context, output);
    size_t run_all = function_index(p.context, "run_all");
    ASSERT_NE(run_all, SIZE_MAX);

    constexpr uint32_t kResults = 0x80400000u;
    Call call({kResults});
    call.run(output.functions[run_all], memory.rdram());
    ASSERT_EQ(call.v0() * 4u, p.reference.size());
    size_t mismatches = 0;
    for (uint32_t i = 0; i < call.v0(); i++) {
        const uint8_t* b = &p.reference[4 * i];
        uint32_t expected = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        uint32_t got = zephro::mem_read_u32(memory.rdram(), kResults + 4 * i);
        if (got != expected && ++mismatches <= 10) {
            ADD_FAILURE() << "result word " << i << ": translated 0x" << std::hex << got << ", qemu 0x" << expected;
        }
    }
    EXPECT_EQ(mismatches, 0u);
    // The stack pointer comes back balanced.
    EXPECT_EQ(static_cast<uint32_t>(call.ctx.r29), 0x807FFF00u);
}

// Relocations of the object, as readelf lists them: (offset, type) per section name.
std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> readelf_relocs(const fs::path& object) {
    std::string out;
    testtools::run("mips-linux-gnu-readelf -rW '" + object.string() + "'", &out);
    std::map<std::string, std::vector<std::pair<uint32_t, std::string>>> relocs;
    std::istringstream in(out);
    std::string line, section;
    while (std::getline(in, line)) {
        if (line.starts_with("Relocation section '")) {
            section = line.substr(20, line.find('\'', 20) - 20);
            continue;
        }
        std::istringstream f(line);
        std::string offset, info, type;
        if ((f >> offset >> info >> type) && type.starts_with("R_MIPS")) {
            relocs[section].emplace_back(static_cast<uint32_t>(std::stoul(offset, nullptr, 16)), type);
        }
    }
    return relocs;
}

// The words of one section of the object (objdump -s).
std::vector<uint32_t> section_words(const fs::path& object, const std::string& section) {
    std::string out;
    testtools::run("mips-linux-gnu-objdump -s -j " + section + " '" + object.string() + "'", &out);
    std::vector<uint32_t> words;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 2 || line[0] != ' ')
            continue;
        std::istringstream f(line.substr(0, 45));
        std::string address, word;
        f >> address;
        while (f >> word) {
            if (word.size() == 8)
                words.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
        }
    }
    return words;
}

TEST(LiveTranslation, JumpTablesMatchRelocations) {
    const CasesProgram& p = cases_program();
    auto relocs = readelf_relocs(p.object);
    auto rodata = section_words(p.object, ".rodata");
    // Every R_MIPS_32 of .rodata is a jump-table entry in this object.
    std::set<uint32_t> truth;
    for (const auto& [offset, type] : relocs[".rel.rodata"]) {
        EXPECT_EQ(type, "R_MIPS_32");
        truth.insert(offset);
    }
    ASSERT_GE(truth.size(), 10u);

    std::set<uint32_t> found;
    size_t tables = 0;
    for (const auto& f : p.context.functions) {
        std::vector<mipsdecode::Instruction> instructions;
        for (size_t i = 0; i < f.words.size(); i++) {
            instructions.emplace_back(__builtin_bswap32(f.words[i]), f.vram + static_cast<uint32_t>(4 * i));
        }
        N64Zephro::FunctionAnalysis analysis;
        ASSERT_TRUE(N64Zephro::analyze_function(p.context, f, instructions, analysis));
        for (const auto& t : analysis.jump_tables) {
            tables++;
            ASSERT_NE(t.section_index, f.section_index);
            const auto& section = p.context.sections[t.section_index];
            const uint32_t offset = t.vram - section.ram_addr;
            EXPECT_EQ(t.rom, section.rom_addr + offset);
            const auto& text = p.context.sections[f.section_index];
            for (size_t k = 0; k < t.entries.size(); k++) {
                const uint32_t at = offset + static_cast<uint32_t>(4 * k);
                EXPECT_TRUE(found.insert(at).second);
                ASSERT_LT(at / 4, rodata.size());
                // The entry is the .text address that the relocation's addend names.
                EXPECT_EQ(t.entries[k], text.ram_addr + rodata[at / 4]);
            }
            EXPECT_LT(t.add_vram, t.load_vram);
            EXPECT_LT(t.load_vram, t.jr_vram);
        }
    }
    EXPECT_EQ(tables, 3u); // the three switch statements
    EXPECT_EQ(found, truth);
}

// ---- Hand-written functions -------------------------------------------------------------------

// The hand-written functions, built once.
const N64Zephro::ProgramContext& edge_context() {
    static N64Zephro::ProgramContext context = [] {
        N64Zephro::ProgramContext c;
        auto dir = testtools::scratch_dir("live_edge");
        auto object = compile(kMipsDir / "edge.S", dir);
        std::string exports;
        for (const char* name :
             {"f_div",   "f_divu",      "f_ddiv",         "f_ddivu",      "f_multu",       "f_dmult",        "f_dmultu",
              "f_sra",   "f_fcsr",      "f_odd",          "f_local",      "f_tail_import", "f_call_import",  "f_event",
              "f_game",  "f_tail_game", "f_switch",       "f_break",      "f_beql",        "f_add_overflow", "f_nan_compare",
              "f_trunc", "f_report_t9", "f_jalr_clobber", "f_jr_clobber", "f_cvt_l"}) {
            exports += std::string(" --export ") + name;
        }
        N64Zephro::GameSectionMap game{{0x1000u, uint16_t{0}}};
        EXPECT_TRUE(load_mod(object, dir,
                             "--dependency dep --import dep:imported --event my_event "
                             "--game-symbol game_func=0x1000:0x40" +
                                 exports,
                             c, game));
        return c;
    }();
    return context;
}

struct EdgeProgram {
    const N64Zephro::ProgramContext& context = edge_context();
    std::vector<int32_t> game_sections{static_cast<int32_t>(0x80200000)};
    std::vector<int32_t> addresses;
    N64Zephro::LiveGeneratorOutput output;
    GuestMemory memory;

    explicit EdgeProgram(void (*tweak)(N64Zephro::LiveGeneratorInputs&, const N64Zephro::ProgramContext&) = nullptr) {
        place(context, memory.rdram());
        addresses = link_addresses(context);
        auto inputs = default_inputs(addresses);
        inputs.reference_section_addresses = game_sections.data();
        inputs.base_event_index = 5;
        if (tweak != nullptr)
            tweak(inputs, context);
        EXPECT_TRUE(translate_all(context, inputs, output));
        register_functions(context, output);
    }
    GuestFunction* fn(const char* name) {
        size_t i = function_index(context, name);
        EXPECT_NE(i, SIZE_MAX) << name;
        return i == SIZE_MAX ? nullptr : output.functions[i];
    }
    // Runs a function with 64-bit arguments in a0 and a1.
    Call run(const char* name, uint64_t a0 = 0, uint64_t a1 = 0) {
        Call call;
        call.ctx.r4 = a0;
        call.ctx.r5 = a1;
        call.run(fn(name), memory.rdram());
        return call;
    }
};

uint64_t sx(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

std::string fmt_address(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

TEST(LiveTranslation, MultiplyAndDivideFollowTheDefinedResults) {
    EdgeProgram p;
    struct Case {
        const char* fn;
        uint64_t a, b, lo, hi;
    } cases[] = {
        {"f_div", sx(-5), 0, 1, sx(-5)},                      // divide by zero, negative dividend
        {"f_div", 7, 0, ~0ull, 7},                            // divide by zero, positive dividend
        {"f_div", sx(0x80000000), sx(-1), sx(0x80000000), 0}, // no overflow trap
        {"f_div", sx(-7), 2, sx(-3), sx(-1)},
        {"f_divu", 5, 0, ~0ull, 5},
        {"f_divu", sx(0xFFFFFFFF), 2, 0x7FFFFFFF, 1},
        {"f_ddiv", 0x8000000000000000ull, ~0ull, 0x8000000000000000ull, 0},
        {"f_ddiv", sx(-9), 0, 1, sx(-9)},
        {"f_ddivu", ~0ull, 0, ~0ull, ~0ull},
        {"f_ddivu", ~0ull, 16, 0x0FFFFFFFFFFFFFFFull, 15},
        {"f_multu", sx(0xFFFFFFFF), 2, sx(0xFFFFFFFE), 1},
        {"f_dmult", sx(-3), 0x4000000000000000ull, 0x4000000000000000ull, sx(-1)},
        {"f_dmultu", ~0ull, 2, ~0ull - 1, 1},
    };
    for (const auto& c : cases) {
        Call call = p.run(c.fn, c.a, c.b);
        EXPECT_EQ(call.ctx.r2, c.lo) << c.fn << " " << c.a << " " << c.b;
        EXPECT_EQ(call.ctx.r3, c.hi) << c.fn << " " << c.a << " " << c.b;
    }
}

TEST(LiveTranslation, DeliberateDifferencesFromTheConsole) {
    EdgeProgram p;
    // add/addi do not raise the overflow exception: the sum wraps.
    Call add = p.run("f_add_overflow", 0x7FFFFFFF, 1);
    EXPECT_EQ(add.ctx.r2, sx(0x80000000));
    EXPECT_EQ(add.ctx.r3, sx(0x80000000));
    // An unordered-or-less compare holds for a NaN, as on the console (v0 = 0: the condition is set).
    auto compare = [&](float a, float b) {
        Call call;
        std::memcpy(&call.ctx.f12.u32l, &a, 4);
        std::memcpy(&call.ctx.f14.u32l, &b, 4);
        call.run(p.fn("f_nan_compare"), p.memory.rdram());
        return call.ctx.r2;
    };
    EXPECT_EQ(compare(1.0f, 2.0f), 0u); // condition set
    EXPECT_EQ(compare(2.0f, 1.0f), 1u);
    EXPECT_EQ(compare(std::nanf(""), 1.0f), 0u);
    // An out-of-range truncation gives the host's integer indefinite value, no exception.
    auto trunc = [&](float v) {
        Call call;
        std::memcpy(&call.ctx.f12.u32l, &v, 4);
        call.run(p.fn("f_trunc"), p.memory.rdram());
        return call.ctx.r2;
    };
    EXPECT_EQ(trunc(-7.9f), sx(static_cast<uint32_t>(-7)));
    EXPECT_EQ(trunc(3.0e10f), sx(0x80000000));
    EXPECT_EQ(trunc(std::nanf("")), sx(0x80000000));
}

TEST(LiveTranslation, ShiftsControlRegisterAndOddSingles) {
    EdgeProgram p;
    Call sra = p.run("f_sra", sx(0x80000000));
    EXPECT_EQ(sra.ctx.r2, sx(0xF8000000));
    EXPECT_EQ(sra.ctx.r3, 0xFFFFFFFF80000000ull << 32);

    EXPECT_EQ(p.run("f_fcsr", 6).ctx.r2, 2u); // only the rounding mode is kept
    EXPECT_EQ(p.run("f_fcsr", 1).ctx.r2, 1u);
    EXPECT_EQ(p.run("f_fcsr", 3).ctx.r2, 3u);

    constexpr uint32_t kData = 0x80300000u;
    zephro::mem_write_u32(p.memory.rdram(), kData, 0x80000001u);
    Call odd = p.run("f_odd", 0x3F800000u, sx(kData));
    EXPECT_EQ(odd.ctx.r2, sx(0x80000001u)); // mfc1 sign-extends
    EXPECT_EQ(odd.ctx.r3, 0x3F800000u);
    EXPECT_EQ(zephro::mem_read_u32(p.memory.rdram(), kData + 4), 0x3F800000u);
    // With FR = 0 the odd registers are the high words of the even slots.
    EXPECT_EQ(odd.ctx.f2.u32h, 0x3F800000u);
    EXPECT_EQ(odd.ctx.f4.u32h, 0x80000001u);
    EXPECT_EQ(odd.ctx.f2.u32l, 0u);
}

TEST(LiveTranslation, LocalCallReturnsToItsCaller) {
    EdgeProgram p;
    // 5 (delay slot) + 1 (the called part) + 100 (after the return).
    EXPECT_EQ(p.run("f_local").ctx.r2, 106u);
}

TEST(LiveTranslation, BranchLikelyRunsItsDelaySlotOnlyWhenTaken) {
    EdgeProgram p;
    EXPECT_EQ(p.run("f_beql", 0).ctx.r2, 1u);
    EXPECT_EQ(p.run("f_beql", 5).ctx.r2, 10u);
}

// Conditional branches whose delay slot runs ahead of the compare, and the cases where it must not
// (the slot writes a compared register) or where other code jumps to the slot; constants whose
// lui and ori/addiu halves become one, and the cases where they must stay apart.
// A hand-written file of functions, translated as one mod with the named exports.
struct AsmProgram {
    N64Zephro::ProgramContext context;
    std::vector<int32_t> addresses;
    N64Zephro::LiveGeneratorOutput output;
    GuestMemory memory;
    bool good = false;

    AsmProgram(const char* file, const char* scratch, const std::string& exports) {
        auto dir = testtools::scratch_dir(scratch);
        auto object = compile(kMipsDir / file, dir);
        if (!load_mod(object, dir, exports, context))
            return;
        place(context, memory.rdram());
        addresses = link_addresses(context);
        good = translate_all(context, default_inputs(addresses), output);
        if (good)
            register_functions(context, output);
    }
    // Runs a function with a0, a1 and a2.
    Call run(const char* name, uint32_t a0, uint32_t a1, uint32_t a2 = 0) {
        Call call({a0, a1, a2});
        const size_t index = function_index(context, name);
        EXPECT_NE(index, SIZE_MAX) << name;
        if (index != SIZE_MAX)
            call.run(output.functions[index], memory.rdram());
        return call;
    }
};

TEST(LiveTranslation, DelaySlotsAndSplitConstantsKeepTheirMeaning) {
    AsmProgram p("delay_slots_and_constants.S", "live_delay_slots",
                 "--export d_loop --export d_writes_compared --export d_slot_target --export d_tail "
                 "--export d_callee --export d_power --export d_upper --export d_upper_label "
                 "--export d_narrow --export d_mask_shift --export d_scaled --export d_likely_fold "
                 "--export d_likely_slot --export s_load --export s_keep --export p_store_step --export p_down "
                 "--export p_join "
                 "--export q_moved --export q_read_between --export q_label --export q_once --export q_later "
                 "--export r_store_load --export r_addr --export r_addr_slot --export r_slot_upper --export r_written "
                 "--export r_call --export r_clobber "
                 "--export f_widths --export f_call --export f_set --export f_many");
    ASSERT_TRUE(p.good) << p.output.reason;
    struct Case {
        const char* function;
        uint32_t a0, a1, v0;
    } cases[] = {
        {"d_loop", 1, 0, 2},
        {"d_loop", 5, 0, 10},
        {"d_writes_compared", 0, 0, 1},             // taken on the old zero
        {"d_writes_compared", 0xFFFFFFFFu, 0, 100}, // not taken although the slot makes it zero
        {"d_slot_target", 0, 0, 111},               // jumped into the slot
        {"d_slot_target", 1, 1, 101},               // taken
        {"d_slot_target", 1, 0, 111},               // not taken: the slot once, then the rest
        {"d_tail", 0, 1, 1006},
        {"d_tail", 1, 1, 7},
        {"d_power", 0, 3, 1},
        {"d_power", 5, 3, 243},
        {"d_upper", 0, 0, 0x1234B001u},
        {"d_upper_label", 0, 0x10000, 0x15678},
        {"d_upper_label", 1, 0x10000, 0x12345678},
        {"d_narrow", 30, 0, 0x40000000u},
        {"d_narrow", 31, 0, 0x80000001u},          // 2^31: negative
        {"d_narrow", 2, 0x7FFFFFFFu, 0x80000002u}, // wraps through bit 31 twice
        {"d_mask_shift", 0x8000, 1, 1},
        {"d_mask_shift", 0xFFFF, 1, 0x7FFF0001u},
        {"d_mask_shift", 8, 0, 0x80004}, // the branch reaches the last shift with 8 << 28
        {"d_mask_shift", 8, 1, 0x80000},
        {"d_likely_slot", 0, 0, 111}, // jumped into the slot
        {"d_likely_slot", 1, 0, 101}, // taken: the slot runs
        {"d_likely_slot", 1, 1, 110}, // not taken: it does not
    };
    for (const Case& c : cases) {
        EXPECT_EQ(p.run(c.function, c.a0, c.a1).v0(), c.v0) << c.function << "(" << c.a0 << ", " << c.a1 << ")";
    }
    // Shifts folded into sums: the whole doubleword, sign-extended.
    for (uint32_t a0 : {1u, 0x20000001u, 0x7FFFFFFFu, 0xC0000003u}) {
        const uint32_t a1 = 0x80001234u;
        const uint32_t want = (a1 + (a0 << 2)) ^ ((a0 << 3) + a1) ^ ((a0 << 4) + a1) ^ (a0 << 3) ^ (a0 + (a0 << 1));
        EXPECT_EQ(p.run("d_scaled", a0, a1).ctx.r2, sx(want)) << std::hex << a0;
    }
    constexpr uint32_t kWords = 0x80310000u;
    for (uint32_t i = 0; i < 6; i++)
        zephro::mem_write_u32(p.memory.rdram(), kWords + 4 * i, 1000u << i);
    for (uint32_t count : {1u, 2u, 5u}) {
        const uint32_t sum = (1000u << count) - 1000u;
        const uint32_t last = 1000u << (count - 1);
        EXPECT_EQ(p.run("d_likely_fold", count, kWords).v0(), sum + count + last) << count;
    }
    // A masked, scaled index into a table: the loaded word, and the sum kept whole where it is
    // kept (here it passes bit 31: the word at 0x80000010 is loaded).
    for (uint32_t a0 : {2u, 0x105u}) {
        EXPECT_EQ(p.run("s_load", a0, kWords).v0(), 1000u << (a0 & 0xFF)) << a0;
    }
    zephro::mem_write_u32(p.memory.rdram(), 0x80000010u, 0x600DF00Du);
    Call kept = p.run("s_keep", 8, 0x7FFFFFF0u);
    EXPECT_EQ(kept.ctx.r2, sx(0x80000010u));
    EXPECT_EQ(kept.ctx.r3, 0x600DF00Du);

    // Pointer steps keep whole values at the window's edges.
    struct Step {
        const char* function;
        uint32_t a0, a1, a2;
        uint64_t v0;
    } steps[] = {
        {"p_store_step", kWords, 3, 0, sx(kWords + 12)},
        {"p_down", 0x80000000u, 1, 0, 0x7FFFFFFCu},     // loaded from 0x80000000
        {"p_join", 0x7FFFFFFCu, 1, 1, sx(0x80000000u)}, // no store before the step
        {"p_join", kWords, 2, 0, sx(kWords + 8)},
    };
    for (const Step& c : steps) {
        EXPECT_EQ(p.run(c.function, c.a0, c.a1, c.a2).ctx.r2, c.v0) << c.function << std::hex << " " << c.a0;
    }
    // Products read after other instructions, moved up only where nothing between needs it.
    const uint32_t x = 0x12345678u, y = 0x9ABCDEF0u;
    const uint64_t unsigned_product = uint64_t{x} * y;
    const int64_t signed_product = int64_t{static_cast<int32_t>(x)} * static_cast<int32_t>(y);
    Call moved = p.run("q_moved", x, y);
    EXPECT_EQ(moved.ctx.r2, sx(static_cast<uint32_t>(unsigned_product) + static_cast<uint32_t>(unsigned_product >> 32)));
    EXPECT_EQ(moved.ctx.r3, sx(x + 1 + y + 2));
    Call between({x, y});
    between.ctx.r2 = 41;
    between.run(p.output.functions[function_index(p.context, "q_read_between")], p.memory.rdram());
    EXPECT_EQ(between.ctx.r3, 42u);
    EXPECT_EQ(between.ctx.r2, sx(static_cast<uint32_t>(signed_product) + static_cast<uint32_t>(signed_product >> 32)));
    EXPECT_EQ(p.run("q_label", 7, 9, 1).ctx.r2, 49u);
    EXPECT_EQ(p.run("q_label", 7, 9, 0).ctx.r2, 81u);
    // A product read only at its multiply, and one whose HI is read later from the frame.
    Call once = p.run("q_once", x, y);
    const int64_t square = int64_t{static_cast<int32_t>(x)} * static_cast<int32_t>(x);
    EXPECT_EQ(once.ctx.r2, sx(static_cast<uint32_t>(signed_product) + static_cast<uint32_t>(square >> 32)));
    EXPECT_EQ(once.ctx.r3, sx(x + 1));
    EXPECT_EQ(p.run("q_later", x, y).ctx.r2,
              sx(static_cast<uint32_t>(unsigned_product) + 1 + static_cast<uint32_t>(unsigned_product >> 32)));
    // Relocated halves: whole addresses where the high half is still in its register.
    EXPECT_EQ(p.run("r_store_load", 0x13572468u, 0).ctx.r2, 0x13572468u);
    const uint64_t word_address = p.run("r_addr", 0, 0).ctx.r2;
    EXPECT_EQ(word_address >> 31, 0x1FFFFFFFFull) << std::hex << word_address; // a KSEG0 address
    const uint64_t low = sx(static_cast<uint32_t>(static_cast<int16_t>(word_address & 0xFFFF)));
    EXPECT_EQ(p.run("r_addr_slot", 0, 0).ctx.r2, word_address);
    EXPECT_EQ(p.run("r_slot_upper", 0, 0x1000).ctx.r2, word_address);
    EXPECT_EQ(p.run("r_slot_upper", 1, 0x1000).ctx.r2, 0x1000 + low);
    EXPECT_EQ(p.run("r_written", 0, 0x1000).ctx.r2, 0x1000 + low);
    EXPECT_EQ(p.run("r_call", 0, 0x1000).ctx.r2, 0x1000 + low);

    // Float results read back from host registers where that is still right.
    constexpr uint32_t kFloats = 0x80320000u;
    const double fa = 1.25, fb = 1024.5;
    const float fc = 3.5f, fd = -0.75f;
    auto set_inputs = [&] {
        zephro::mem_write_f64(p.memory.rdram(), kFloats, fa);
        zephro::mem_write_f64(p.memory.rdram(), kFloats + 8, fb);
        zephro::mem_write_f32(p.memory.rdram(), kFloats + 16, fc);
        zephro::mem_write_f32(p.memory.rdram(), kFloats + 20, fd);
    };
    set_inputs();
    p.run("f_widths", kFloats, 0);
    {
        uint64_t bits;
        const double sum = fa + fb;
        std::memcpy(&bits, &sum, 8);
        const float single = fc + fd;
        uint32_t low;
        std::memcpy(&low, &single, 4);
        bits = (bits & 0xFFFFFFFF00000000ull) | low;
        double mixed;
        std::memcpy(&mixed, &bits, 8);
        EXPECT_EQ(zephro::mem_read_f64(p.memory.rdram(), kFloats + 24), mixed + mixed);
    }
    set_inputs();
    p.run("f_call", kFloats, 0);
    EXPECT_EQ(zephro::mem_read_f64(p.memory.rdram(), kFloats + 24), fb + fb);
    set_inputs();
    p.run("f_many", kFloats, 0);
    EXPECT_EQ(zephro::mem_read_f64(p.memory.rdram(), kFloats + 24), 20 * fa);
}

extern "C" void call_keeping_host_registers(GuestFunction* f, uint8_t* rdram, GuestContext* ctx, uint64_t* after);

// Generated functions keep the host registers a callee must keep, whatever frame they have (a
// function that calls nothing saves fewer of them and holds its values in the others).
TEST(LiveTranslation, FunctionsKeepTheHostRegistersTheirCallersKeep) {
    AsmProgram p("delay_slots_and_constants.S", "live_host_registers",
                 "--export d_writes_compared --export d_upper --export d_narrow --export d_scaled --export q_moved "
                 "--export d_tail --export d_callee --export p_store_step");
    ASSERT_TRUE(p.good) << p.output.reason;
    const struct {
        const char* function;
        uint32_t a0, a1;
    } calls[] = {{"d_writes_compared", 0, 0},     {"d_upper", 0, 0}, {"d_narrow", 30, 0},
                 {"d_scaled", 1, 0x80001234u},    {"q_moved", 3, 5}, {"d_tail", 0, 1},
                 {"p_store_step", 0x80310000u, 2}};
    for (const auto& c : calls) {
        Call call({c.a0, c.a1});
        const size_t index = function_index(p.context, c.function);
        ASSERT_NE(index, SIZE_MAX) << c.function;
        uint64_t after[6] = {};
        call_keeping_host_registers(p.output.functions[index], p.memory.rdram(), &call.ctx, after);
        for (int i = 0; i < 6; i++) {
            EXPECT_EQ(after[i], 0x1111111111111111ull * static_cast<uint64_t>(i + 1)) << c.function << " register " << i;
        }
    }
}

// Loops that keep registers of their own and leave the upper halves of word sums unextended
// inside: every way out reads whole values, and a doubleword entering a loop stays whole.
TEST(LiveTranslation, LoopRegistersKeepWholeValues) {
    AsmProgram p("loop_registers.S", "live_loop_registers",
                 "--export l_exits --export l_wide_entry --export l_busy --export l_bound --export l_join "
                 "--export l_likely_exit");
    ASSERT_TRUE(p.good) << p.output.reason;
    struct Case {
        uint32_t a0, a1;
        uint64_t v0, v1;
    } exits[] = {
        {0x7FFF0000u, 0x7FFFC000u, 3, 0},     // out from the middle, positive
        {0x7FFF0000u, 0x80008000u, 6, ~0ull}, // out from the middle, negative
        {0x7FFF0000u, 0, 16, ~0ull},          // out at the end, negative
        {0x10000000u, 0, 16, 0},              // out at the end, positive
    };
    for (const Case& c : exits) {
        Call call = p.run("l_exits", c.a0, c.a1);
        EXPECT_EQ(call.ctx.r2, c.v0) << std::hex << c.a0 << " " << c.a1;
        EXPECT_EQ(call.ctx.r3, c.v1) << std::hex << c.a0 << " " << c.a1;
    }
    EXPECT_EQ(p.run("l_wide_entry", 0, 0).ctx.r2, 1u);
    EXPECT_EQ(p.run("l_bound", 0, 0).ctx.r2, 120u); // the word bound: met at 5
    EXPECT_EQ(p.run("l_bound", 1, 0).ctx.r2, 40u);  // the doubleword bound: never met
    constexpr uint32_t kWords = 0x80310000u;
    for (uint32_t i = 1; i <= 4; i++)
        zephro::mem_write_u32(p.memory.rdram(), kWords + 4 * i, i * 100);
    EXPECT_EQ(p.run("l_join", kWords, 0).ctx.r2, 1000u); // rewritten whole before the paths meet
    EXPECT_EQ(p.run("l_join", kWords, 1).ctx.r2, 1000u); // left as the sum made it
    for (const auto& [wanted, index, found] : {std::tuple{300u, 2u, 1u}, std::tuple{100u, 0u, 1u}, std::tuple{7u, 4u, 0u}}) {
        Call call = p.run("l_likely_exit", kWords + 4, wanted, 4); // the words 100, 200, 300, 400
        EXPECT_EQ(call.ctx.r2, index) << wanted;
        EXPECT_EQ(call.ctx.r3, found) << wanted;
    }
    // 2 * (a0 * 6 + 21) + a0 * 4 + 34 + ... : checked against the sum written out.
    const uint32_t a0 = 100, top = 0x80300100u;
    Call busy = p.run("l_busy", a0, top);
    uint32_t sum = 0;
    for (uint32_t k = 1; k <= 10; k++)
        sum += a0 + k;
    for (uint32_t k = 1; k <= 6; k++)
        sum += a0 + k;
    sum += 21; // the stored words 6 + 5 + ... + 1
    sum += (a0 + 7) + (a0 + 8) + (a0 + 9) + (a0 + 10);
    EXPECT_EQ(static_cast<uint32_t>(busy.ctx.r2), sum);
    EXPECT_EQ(busy.ctx.r3, sx(top - 24));
    EXPECT_EQ(zephro::mem_read_u32(p.memory.rdram(), top - 24), 1u);
}

uint64_t constant_seen = 0;
int import_calls = 0;
void import_host(uint8_t*, GuestContext* ctx, uint64_t constant) {
    constant_seen = constant;
    import_calls++;
    ctx->r2 = ctx->r4 + 1000;
}
int game_calls = 0;
void game_host(uint8_t*, GuestContext* ctx) {
    game_calls++;
    ctx->r2 = ctx->r4 * 2;
}

TEST(LiveTranslation, ImportsGameCallsAndEventsAreBoundAfterwards) {
    EdgeProgram p;
    auto trampoline = N64Zephro::make_call_trampoline(&import_host, 7);
    ASSERT_TRUE(trampoline.valid());
    EXPECT_EQ(p.output.import_jumps.count(0), 4u); // one j and three jal
    p.output.bind_import(0, reinterpret_cast<const void*>(trampoline.entry()));
    p.output.bind_import(9, reinterpret_cast<const void*>(&game_host)); // no such import: no change
    ASSERT_EQ(p.output.count_reference_symbols(), 2u);
    for (size_t i = 0; i < p.output.count_reference_symbols(); i++) {
        auto [section, offset] = p.output.fetch_reference_symbol(i);
        EXPECT_EQ(section, 0u);
        EXPECT_EQ(offset, 0x40u);
        p.output.set_reference_symbol_target(i, reinterpret_cast<const void*>(&game_host));
    }

    import_calls = 0;
    Call tail = p.run("f_tail_import", 1);
    EXPECT_EQ(import_calls, 1);
    EXPECT_EQ(constant_seen, 7u);
    EXPECT_EQ(tail.ctx.r2, 1002u); // the delay slot ran before the jump

    import_calls = 0;
    p.run("f_call_import");
    EXPECT_EQ(import_calls, 3);

    game_calls = 0;
    EXPECT_EQ(p.run("f_game").ctx.r2, 84u);
    EXPECT_EQ(p.run("f_tail_game").ctx.r2, 86u);
    EXPECT_EQ(game_calls, 2);

    triggered_events.clear();
    p.run("f_event");
    EXPECT_EQ(triggered_events, std::vector<uint32_t>{5u}); // the program's event 0 + base index 5
    trampoline.release();
    EXPECT_FALSE(trampoline.valid());
}

TEST(LiveTranslation, HooksRunAtEntryAndReturn) {
    hooks_run.clear();
    EdgeProgram p([](N64Zephro::LiveGeneratorInputs& in, const N64Zephro::ProgramContext& context) {
        size_t index = function_index(context, "f_beql");
        in.entry_func_hooks[index] = 3;
        in.return_func_hooks[index] = 4;
    });
    EXPECT_EQ(p.run("f_beql", 0).ctx.r2, 1u);
    EXPECT_EQ(hooks_run, (std::vector<uint64_t>{3, 4}));
}

// The runtime ends guest threads by throwing through their code: an exception thrown by a host
// function that generated code calls unwinds through the generated frames to the caller.
TEST(LiveTranslation, AnExceptionFromAHostCallUnwindsThroughGeneratedCode) {
    EdgeProgram p([](N64Zephro::LiveGeneratorInputs& in, const N64Zephro::ProgramContext& context) {
        in.run_hook = [](uint8_t*, GuestContext*, uint64_t slot) { throw std::runtime_error("slot " + std::to_string(slot)); };
        in.entry_func_hooks[function_index(context, "f_beql")] = 6;
    });
    for (int round = 0; round < 2; round++) {
        try {
            p.run("f_beql", 0);
            ADD_FAILURE() << "the hook did not throw";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "slot 6");
        }
    }
}

TEST(LiveTranslation, SwitchTableDispatchesAndRejectsOutOfRange) {
    EdgeProgram p;
    EXPECT_EQ(p.run("f_switch", 0).ctx.r2, 10u);
    EXPECT_EQ(p.run("f_switch", 2).ctx.r2, 12u);
    ASSERT_EQ(p.output.jump_tables.size(), 1u);
    size_t index = function_index(p.context, "f_switch");
    uint32_t vram = p.context.functions[index].vram;
    char expected[160];
    std::snprintf(expected, sizeof expected, "Switch-case out of bounds in f_switch at 0x%08X for jump table at 0x", vram + 16);
    // One entry past the end takes the range-error path.
    EXPECT_EXIT(p.run("f_switch", 3), ::testing::ExitedWithCode(1), expected);
}

TEST(LiveTranslation, BreakEndsTheProcess) {
    EdgeProgram p;
    size_t index = function_index(p.context, "f_break");
    char expected[80];
    std::snprintf(expected, sizeof expected, "Encountered break at original vram 0x%08X", p.context.functions[index].vram);
    EXPECT_EXIT(p.run("f_break"), ::testing::ExitedWithCode(1), expected);
}

TEST(LiveTranslation, JumpsGoWhereTheRegisterPointedBeforeTheDelaySlot) {
    EdgeProgram p;
    const uint32_t report = p.context.functions[function_index(p.context, "f_report_t9")].vram;
    // jalr t9 with t9 += 100 in the delay slot: the callee runs and sees the new t9.
    EXPECT_EQ(p.run("f_jalr_clobber", sx(report)).ctx.r2, sx(report + 100));
    // jr t9 with t9 loaded in the delay slot: a tail call to the old t9, which sees the loaded one.
    constexpr uint32_t kData = 0x80300000u;
    zephro::mem_write_u32(p.memory.rdram(), kData, 0x12345678u);
    EXPECT_EQ(p.run("f_jr_clobber", sx(report), sx(kData)).ctx.r2, 0x12345678u);
}

TEST(LiveTranslation, DoublewordConversionRoundsHalvesToEvenAndSaturatesOneWay) {
    EdgeProgram p;
    auto run = [&](double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        return static_cast<int64_t>(p.run("f_cvt_l", bits).ctx.r2);
    };
    EXPECT_EQ(run(2.5), 2); // round-to-nearest
    EXPECT_EQ(run(-2.5), -2);
    EXPECT_EQ(run(3.5), 4);
    EXPECT_EQ(run(-4.5), -4);
    EXPECT_EQ(run(4503599627370495.5), 4503599627370496);
    EXPECT_EQ(run(-9223372036854775808.0), INT64_MIN);
    EXPECT_EQ(run(9223372036854775808.0), INT64_MIN); // out of range, as NaN: the most negative value
    EXPECT_EQ(run(1e300), INT64_MIN);
    EXPECT_EQ(run(std::nan("")), INT64_MIN);
}

TEST(LiveTranslation, AFunctionThatFailsPartWayMakesTheOutputNotGood) {
    N64Zephro::ProgramContext context;
    auto dir = testtools::scratch_dir("live_unfinished");
    ASSERT_TRUE(
        load_mod(compile(kMipsDir / "unfinished.S", dir), dir, "--export f_first --export f_refused --export f_last", context));
    auto addresses = link_addresses(context);
    auto inputs = default_inputs(addresses);
    // The owner goes on after the failure: the failed function's entry would fall into the next one.
    for (bool go_on : {true, false}) {
        N64Zephro::LiveGenerator generator(context.functions.size(), inputs);
        std::vector<std::vector<uint32_t>> statics;
        std::string failure;
        testing::internal::CaptureStderr();
        for (size_t i = 0; i < context.functions.size(); i++) {
            std::string text;
            auto result = N64Zephro::translate_function_live(generator, context, i, text, statics, true);
            if (!result) {
                failure = result.reason;
                if (!go_on)
                    break;
            }
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(failure, "Unhandled instruction: sync (in f_refused at " +
                               fmt_address(context.functions[function_index(context, "f_refused")].vram) + ")");
        N64Zephro::LiveGeneratorOutput output;
        generator.finish(output);
        EXPECT_FALSE(output.good) << go_on;
        EXPECT_TRUE(output.functions.empty());
        EXPECT_EQ(output.reason,
                  "Function " + std::to_string(function_index(context, "f_refused")) + " was started but never ended");
    }
}

TEST(LiveTranslation, TrampolinePassesItsConstant) {
    GuestContext ctx;
    init_guest_context(&ctx);
    ctx.r4 = 5;
    uint8_t memory[16] = {};
    auto trampoline = N64Zephro::make_call_trampoline(&import_host, 0xDEADBEEF12345678ull);
    ASSERT_TRUE(trampoline.valid());
    trampoline.entry()(memory, &ctx);
    EXPECT_EQ(constant_seen, 0xDEADBEEF12345678ull);
    EXPECT_EQ(ctx.r2, 1005u);
}

} // namespace
