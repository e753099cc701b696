// Function analysis, the translation driver and the live generator's bookkeeping, on small
// hand-encoded functions.
//
// [SECTION] Function analysis
// [SECTION] Translation of instructions
// [SECTION] The live generator's finish

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <N64Zephro/live_generator.h>
#include <N64Zephro/translator.h>

namespace {

using namespace N64Zephro;
using mipsdecode::Instruction;

// Encoders of the few instructions the cases use.
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | (imm & 0xFFFF); }
// The mask keeps a negative immediate inside its 16 bits; without it the sign bits would overwrite
// the register and opcode fields. For example, addiu(AT, AT, -16) gives 0x2421FFF0.
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
    return 0x24000000u | rs << 21 | rt << 16 | (static_cast<uint32_t>(imm) & 0xFFFF);
}
// The three register forms below share opcode 0 and differ in the low six bits. In C++ `<<` binds
// tighter than `|`, so the shifts need no parentheses.
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21; }
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x25; }
constexpr uint32_t daddu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x2D; }
// The source goes into the rt field and rs stays zero. With all arguments zero the result is the
// word 0, which is why kNop is 0.
constexpr uint32_t sll(uint32_t rd, uint32_t rt, uint32_t sa) { return rt << 16 | rd << 11 | sa << 6; }
// The argument order follows the assembler's `lw rt, off(base)`. The offset is masked as in addiu,
// so the bad negative stack offsets of the tests can be encoded too.
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
    return 0x8C000000u | base << 21 | rt << 16 | (static_cast<uint32_t>(off) & 0xFFFF);
}
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
    return 0xAC000000u | base << 21 | rt << 16 | (static_cast<uint32_t>(off) & 0xFFFF);
}
constexpr uint32_t jr(uint32_t rs) { return rs << 21 | 0x08; }
// The offset counts words from the delay slot, hence the `- 4` before the shift. A backward branch
// wraps in unsigned arithmetic and the mask keeps the right low bits: from base + 24 to base + 4
// the difference is -24, which is encoded as 0xFFFA, or -6 words. A target beyond the reach of 16
// bits would be cut without notice.
constexpr uint32_t beq(uint32_t rs, uint32_t rt, uint32_t from, uint32_t to) {
    return 0x10000000u | rs << 21 | rt << 16 | (((to - from - 4) >> 2) & 0xFFFF);
}
// Same offset rule as beq, but this is the "likely" form: the machine runs the delay slot when the
// branch is taken and skips it otherwise. The layout tests below depend on that difference.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, uint32_t from, uint32_t to) {
    return 0x50000000u | rs << 21 | rt << 16 | (((to - from - 4) >> 2) & 0xFFFF);
}
// The field holds a word index of 26 bits, so the top four address bits are lost and come from the
// place of the jump. Source and target must therefore lie in the same 256 MB region, which holds
// for the 0x80000000 addresses used here.
constexpr uint32_t j(uint32_t target) { return 0x08000000u | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t jal(uint32_t target) { return 0x0C000000u | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t kNop = 0;
// Register numbers as the encoders take them. The argument registers are mostly written as plain
// numbers in the cases, 4 being $a0 and 5 being $a1.
constexpr uint32_t AT = 1, T6 = 14, SP = 29, RA = 31, V0 = 2;

// Resets the decoder's options once before the first test, not before each one. A test that
// changed them would therefore affect the tests that run after it.
class DecoderOptions : public ::testing::Environment {
public:
    void SetUp() override { zephro::mods::reset_instruction_decoder_options(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const decoder_env = ::testing::AddGlobalTestEnvironment(new DecoderOptions);

// Takes words in host byte order, straight from the encoders, and gives word i the address vram +
// 4 * i. Function::words holds the swapped form instead, so the two kinds of word list must not be
// mixed.
std::vector<Instruction> decode(const std::vector<uint32_t>& words, uint32_t vram) {
    std::vector<Instruction> out;
    for (size_t i = 0; i < words.size(); i++) {
        out.emplace_back(words[i], vram + static_cast<uint32_t>(4 * i));
    }
    return out;
}

// Runs analyze_instruction over the words; false at the first failure.
bool analyze(const std::vector<uint32_t>& words, std::vector<JumpTable>& tables, uint32_t vram = 0x80000000) {
    // The register and stack slot states live for the whole sequence, so what a lui sets is still
    // known at the jr several words later. They start blank on each call, which keeps the cases
    // independent.
    RegisterState regs[32] = {};
    std::vector<RegisterState> slots;
    for (const auto& in : decode(words, vram)) {
        // Tables are appended to the caller's vector as the words are read, so a caller needs a
        // fresh vector to count the tables of one sequence.
        if (!analyze_instruction(in, tables, std::span<RegisterState, 32>(regs), slots)) {
            return false;
        }
    }
    return true;
}

// ============================================================================================
// [SECTION] Function analysis
// ============================================================================================

TEST(FunctionAnalysis, FindsTableDispatchSequences) {
    // `tables` is the expected number of tables, 0 or 1, and `vram` the expected table address,
    // which is not looked at when the number is 0. The address is the sum of the parts: lui 0x8001
    // with a load offset of 0x1234 gives 0x80011234, and lui 0x8001 with addiu -16 gives
    // 0x8000FFF0.
    struct Case {
        const char* what;
        std::vector<uint32_t> words;
        int tables;
        uint32_t vram;
    } cases[] = {
        {"hi/lo in the load", {lui(AT, 0x8001), addu(AT, AT, T6), lw(T6, 0x1234, AT), jr(T6)}, 1, 0x80011234},
        {"addiu then lw 0", {lui(AT, 0x8001), addiu(AT, AT, -16), addu(AT, AT, T6), lw(T6, 0, AT), jr(T6)}, 1, 0x8000FFF0},
        {"addiu and an offset are not combined",
         {lui(AT, 0x8001), addiu(AT, AT, 16), addu(AT, AT, T6), lw(T6, 4, AT), jr(T6)},
         0,
         0},
        {"a second addiu is not followed",
         {lui(AT, 0x8001), addiu(AT, AT, 16), addiu(AT, AT, 16), addu(AT, AT, T6), lw(T6, 0, AT), jr(T6)},
         0,
         0},
        {"spilled and reloaded base",
         {lui(AT, 0x8001), sw(AT, 16, SP), sll(AT, 3, 2), lw(AT, 16, SP), addu(AT, AT, T6), lw(T6, 8, AT), jr(T6)},
         1,
         0x80010008},
        {"copy through or", {lui(3, 0x8001), or_(AT, 3, 0), addu(AT, AT, T6), lw(T6, 8, AT), jr(T6)}, 1, 0x80010008},
        {"copy through daddu", {lui(3, 0x8001), daddu(AT, 0, 3), addu(AT, T6, AT), lw(T6, 8, AT), jr(T6)}, 1, 0x80010008},
        {"copy through addu", {lui(3, 0x8001), addu(AT, 3, 0), addu(AT, AT, T6), lw(T6, 8, AT), jr(T6)}, 1, 0x80010008},
        {"jr $ra is a return", {lui(RA, 0x8001), addu(RA, RA, T6), lw(RA, 8, RA), jr(RA)}, 0, 0},
        {"a write clears what was known", {lui(AT, 0x8001), sll(AT, AT, 2), addu(AT, AT, T6), lw(T6, 8, AT), jr(T6)}, 0, 0},
        {"jr through an unknown value", {lw(T6, 8, AT), jr(T6)}, 0, 0},
    };
    // The case name is attached to each check because all the cases share these lines, and a bare
    // failure would not tell which sequence broke.
    for (const auto& c : cases) {
        std::vector<JumpTable> tables;
        ASSERT_TRUE(analyze(c.words, tables)) << c.what;
        ASSERT_EQ(tables.size(), static_cast<size_t>(c.tables)) << c.what;
        if (c.tables == 1) {
            EXPECT_EQ(tables[0].vram, static_cast<uint32_t>(c.vram)) << c.what;
            // The load overwrites T6 in these cases, so the index register has to be noted at the
            // addition. The daddu case swaps the operands of its addu, which checks that the index
            // is found on either side.
            EXPECT_EQ(tables[0].index_reg, T6) << c.what;
            // Each sequence with a table ends in addu, lw, jr without a delay slot, so the three
            // addresses are counted back from the end. With four words the jr is at 0x8000000C,
            // the load at 0x80000008 and the addition at 0x80000004. A new case with a table must
            // keep this ending.
            const uint32_t n = static_cast<uint32_t>(c.words.size());
            EXPECT_EQ(tables[0].jr_vram, 0x80000000u + 4 * (n - 1)) << c.what;
            EXPECT_EQ(tables[0].load_vram, 0x80000000u + 4 * (n - 2)) << c.what;
            EXPECT_EQ(tables[0].add_vram, 0x80000000u + 4 * (n - 3)) << c.what;
        }
    }
}

// Stack offsets index the slots that the analysis tracks, so a negative or misaligned one has to
// stop it. 18 and 6 are even but no multiple of 4, while -8 and -4 are aligned and fail on their
// sign alone.
TEST(FunctionAnalysis, RejectsBadStackOffsets) {
    struct Case {
        uint32_t word;
        const char* message;
    } cases[] = {
        {sw(AT, 18, SP), "Invalid alignment on offset for sw to stack: 18\n"},
        {sw(AT, -8, SP), "Negative offset for sw to stack: -8\n"},
        {lw(AT, 6, SP), "Invalid alignment on offset for lw from stack: 6\n"},
        {lw(AT, -4, SP), "Negative offset for lw from stack: -4\n"},
    };
    for (const auto& c : cases) {
        std::vector<JumpTable> tables;
        // The capture has to start before the analysis runs. GoogleTest allows one capture per
        // stream at a time, so it is closed again in the same round of the loop.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(analyze({c.word}, tables));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

// A program with one code section at 0x80000000 (image offset 0) and a data section after it.
ProgramContext make_program(const std::vector<uint32_t>& code, const std::vector<uint32_t>& data,
                            uint32_t data_vram = 0x80100000) {
    ProgramContext c;
    // Appends a word with its highest byte first, as the big-endian image stores it: 0x80000014
    // becomes 80 00 00 14 whatever the host's byte order.
    auto put = [&](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            c.rom.push_back(static_cast<uint8_t>(w >> s));
    };
    for (uint32_t w : code)
        put(w);
    for (uint32_t w : data)
        put(w);
    Section text;
    text.ram_addr = 0x80000000;
    text.size = static_cast<uint32_t>(4 * code.size());
    Section rodata;
    // The data follows the code directly in the image, although its address is far away. Twelve
    // code words put the data at image offset 48 while it is addressed at 0x80100000, so a mix-up
    // of offset and address shows in the tests.
    rodata.rom_addr = text.size;
    rodata.ram_addr = data_vram;
    rodata.size = static_cast<uint32_t>(4 * data.size());
    c.sections = {text, rodata};
    Function f;
    f.vram = 0x80000000;
    f.name = "func";
    // Function words are kept in the byte order of the image, so a little-endian host sees them
    // swapped. Tests that add words by hand must swap them in the same way; only zero words look
    // the same both ways.
    for (uint32_t w : code)
        f.words.push_back(__builtin_bswap32(w));
    c.functions.push_back(f);
    // An address maps to a list of function indices because several sections can hold functions at
    // the same address, as the FindCallTarget test sets up.
    c.functions_by_vram[f.vram].push_back(0);
    // One list per section, in the order of c.sections. The data section's list is empty, and a
    // test that adds a function to the code section adds its index to the first list.
    c.section_functions = {{0}, {}};
    return c;
}

// The size of a table is not written anywhere in the program, so the analysis has to find the end
// from the entries themselves and from where the next table starts.
TEST(FunctionAnalysis, SizesTablesFromTheImage) {
    // Two dispatches; the tables lie in the data section, back to back, then one foreign word.
    std::vector<uint32_t> code = {
        lui(AT, 0x8010),  addu(AT, AT, T6), lw(T6, 0, AT), jr(T6), kNop,   lui(AT, 0x8010),
        addu(AT, AT, T6), lw(T6, 8, AT),    jr(T6),        kNop,   jr(RA), kNop,
    };
    // The function has twelve words and covers 0x80000000 up to, but not including, 0x80000030.
    // The fifth data word is exactly that end address, so it checks that the upper bound is
    // exclusive. The second table starts at the third word, 0x80100008.
    std::vector<uint32_t> data = {0x80000014, 0x80000028, 0x80000000, 0x8000002C, 0x80000030, 0x12345678};
    ProgramContext p = make_program(code, data);
    FunctionAnalysis analysis;
    ASSERT_TRUE(analyze_function(p, p.functions[0], decode(code, 0x80000000), analysis));
    ASSERT_EQ(analysis.jump_tables.size(), 2u);
    const auto& first = analysis.jump_tables[0];
    EXPECT_EQ(first.vram, 0x80100000u);
    EXPECT_EQ(first.section_index, 1u);
    // The table is the first thing in the data section, so its image offset equals the length of
    // the code, 48 bytes.
    EXPECT_EQ(first.rom, 4 * code.size());
    EXPECT_EQ(first.entries, (std::vector<uint32_t>{0x80000014, 0x80000028}));                   // ends at the next table
    EXPECT_EQ(analysis.jump_tables[1].entries, (std::vector<uint32_t>{0x80000000, 0x8000002C})); // ends outside

    // Two dispatches through one table both get all of its entries.
    code[7] = lw(T6, 0, AT);
    // The program is built again because make_program copies the words; changing `code` alone
    // would not reach the first program.
    ProgramContext twice = make_program(code, data);
    FunctionAnalysis shared;
    // A shared table is an ordinary case, so the analysis must stay silent about it.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(analyze_function(twice, twice.functions[0], decode(code, 0x80000000), shared));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(shared.jump_tables.size(), 2u);
    // With no table starting at 0x80100008 any more, the entries run on to the first word outside
    // the function. A walk that took the other dispatch's equal address as the next table would
    // give no entries at all.
    const std::vector<uint32_t> all = {0x80000014, 0x80000028, 0x80000000, 0x8000002C};
    EXPECT_EQ(shared.jump_tables[0].entries, all);
    EXPECT_EQ(shared.jump_tables[1].entries, all);
    // The dispatches stay two records, with their jumps at 0x8000000C and 0x80000020, although the
    // table is the same.
    EXPECT_NE(shared.jump_tables[0].jr_vram, shared.jump_tables[1].jr_vram);
}

TEST(FunctionAnalysis, TableOfFunctionPointersIsNotAJumpTable) {
    // `return table[i](x);`: the loaded word is another function's address, so the jr is an
    // indirect tail call; the second dispatch reads a real jump table right after it.
    std::vector<uint32_t> code = {
        lui(AT, 0x8010),  addu(AT, AT, T6), lw(T6, 0, AT), jr(T6), kNop,   lui(AT, 0x8010),
        addu(AT, AT, T6), lw(T6, 8, AT),    jr(T6),        kNop,   jr(RA), kNop,
    };
    // The first table's first word, 0x80200000, already lies outside the function, so it has no
    // entries and is dropped. The second starts at 0x80100008, takes two addresses inside the
    // function and ends at the last word, which is foreign again.
    std::vector<uint32_t> data = {0x80200000, 0x80200040, 0x80000028, 0x80000014, 0x80200000};
    ProgramContext p = make_program(code, data);
    FunctionAnalysis analysis;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(analyze_function(p, p.functions[0], decode(code, 0x80000000), analysis));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The dropped dispatch must leave no empty record behind, and the real table after it must
    // still be found and sized.
    ASSERT_EQ(analysis.jump_tables.size(), 1u);
    EXPECT_EQ(analysis.jump_tables[0].vram, 0x80100008u);
    EXPECT_EQ(analysis.jump_tables[0].entries, (std::vector<uint32_t>{0x80000028, 0x80000014}));
}

TEST(FunctionAnalysis, LastTableEndsAtTheEndOfTheImage) {
    std::vector<uint32_t> code = {lui(AT, 0x8010), addu(AT, AT, T6), lw(T6, 0, AT), jr(T6), kNop, jr(RA), kNop};
    // All three entries lie inside the seven-word function and no other table follows, so nothing
    // but the end of the image can stop the walk. Reading on would go past the end of the image
    // bytes.
    ProgramContext p = make_program(code, {0x80000014, 0x80000018, 0x80000014});
    FunctionAnalysis analysis;
    ASSERT_TRUE(analyze_function(p, p.functions[0], decode(code, 0x80000000), analysis));
    EXPECT_EQ(analysis.jump_tables[0].entries.size(), 3u);
}

// Records the generator calls as text lines.
// ============================================================================================
// [SECTION] Translation of instructions
// ============================================================================================

class Recorder final : public Generator {
public:
    // One line per recorded generator call, in call order. The tests compare these lines as exact
    // text, so a change of wording here has to be made in the expected lists as well.
    std::vector<std::string> log;
    void add(std::string s) { log.push_back(std::move(s)); }
    // Operands are left out on purpose of the three operation kinds; the log shows where an
    // operation lands, not what it computes.
    void emit_binary_op(const BinaryOperation&, const InstructionContext&) override { add("binary"); }
    void emit_unary_op(const UnaryOperation&, const InstructionContext&) override { add("unary"); }
    void emit_store_op(const StoreOperation&, const InstructionContext&) override { add("store"); }
    void emit_function_start(const std::string& n, size_t) override { add("start " + n); }
    void emit_function_end() override { add("end"); }
    void emit_call_by_address(uint32_t) override { add("call_by_address"); }
    void emit_call_by_register(int r) override { add("call_by_register " + std::to_string(r)); }
    void emit_call_reference_symbol(const ProgramContext&, uint16_t, size_t, uint32_t) override { add("call_ref"); }
    // The number is the callee's index in the program's function list, so a function that calls
    // itself as the first of the program logs "call_local 0".
    void emit_call_local(const ProgramContext&, size_t i) override { add("call_local " + std::to_string(i)); }
    void emit_call_by_name(const std::string& n) override { add("call_by_name " + n); }
    void emit_tail_call_begin(const ProgramContext&) override { add("tail"); }
    void emit_goto(const std::string& l) override { add("goto " + l); }
    void emit_label(const std::string& l) override { add("label " + l); }
    void emit_jump_table_base(const JumpTable&, int) override { add("table_base"); }
    // The condition opens a block and emit_branch_close ends it, so "if" and "endif" in the log
    // bracket what runs when the branch is taken.
    void emit_branch_condition(const BranchOperation&, const InstructionContext&) override { add("if"); }
    void emit_branch_close() override { add("endif"); }
    void emit_switch(const ProgramContext&, const JumpTable&, int) override { add("switch"); }
    // The insides of a switch and the floating-point checks leave no trace in the log, so a test
    // cannot use this class to check them.
    void emit_case(int, const std::string&) override {}
    void emit_switch_error(uint32_t, uint32_t) override {}
    void emit_switch_close() override {}
    void emit_return(const ProgramContext&, size_t) override { add("return"); }
    void emit_check_fr(int) override {}
    void emit_check_nan(int, bool) override {}
    void emit_cop0_status_read(int) override { add("cop0_read"); }
    void emit_cop0_status_write(int) override { add("cop0_write"); }
    void emit_cop1_cs_read(int) override { add("cs_read"); }
    void emit_cop1_cs_write(int) override { add("cs_write"); }
    void emit_muldiv(mipsdecode::InstrId, int, int) override { add("muldiv"); }
    void emit_syscall(uint32_t) override { add("syscall"); }
    void emit_do_break(uint32_t) override { add("break"); }
    void emit_pause_self() override { add("pause"); }
    void emit_trigger_event(uint32_t e) override { add("event " + std::to_string(e)); }
    // Eleven characters are exactly the address part of an instruction comment, such as
    // "0x80000004:". Cutting there keeps the disassembly text out of the comparisons, while the
    // "@" lines still show which instruction the following lines belong to.
    void emit_comment(const std::string& c) override { add("@" + c.substr(0, 11)); }
    // Addresses are logged in decimal: 0x80000010 appears as "ra 2147483664".
    void emit_set_return_address(uint32_t a) override { add("ra " + std::to_string(a)); }
    // Only the register is logged; the list of return addresses is checked indirectly, through the
    // labels that must exist for them.
    void emit_local_return_switch(int r, std::span<const uint32_t>) override { add("local_returns " + std::to_string(r)); }
    void emit_hold_jump_target(int r) override { add("hold " + std::to_string(r)); }
    void emit_trap(const TrapOperation&, const InstructionContext&, uint32_t vram) override {
        add("trap " + std::to_string(vram));
    }
    void emit_label_addresses(const ProgramContext&, size_t, std::span<const LabelAddress> labels) override {
        add("label_addresses " + std::to_string(labels.size()));
    }
    // The suffix tells whether jumps from other functions may arrive at the labels too, which the
    // test of taken label addresses compares.
    void emit_label_jump(int r, bool other) override { add("label_jump " + std::to_string(r) + (other ? " other" : "")); }
};

// Gives the result as a plain bool and drops its reason. Tests that check the reason call
// translate_function themselves.
bool translate(const ProgramContext& p, Recorder& r, size_t index = 0) {
    std::string text;
    std::vector<std::vector<uint32_t>> statics(p.sections.size());
    return translate_function(r, p, index, text, statics, true);
}

TEST(Translation, LabelsStayOnTheirInstructions) {
    // Branches to three addresses before the function, then a loop back to its second word: a
    // backlog of labels outside the function must not push the loop label off its instruction.
    ProgramContext p = make_program({}, {});
    // The function is moved into the middle of a section that spans 0x80000000 to 0x80000200, so
    // the first three branch targets lie in the section but before the function.
    p.functions[0].vram = 0x80000100;
    p.sections[0].size = 0x200;
    const uint32_t base = 0x80000100;
    std::vector<uint32_t> code = {
        beq(4, 0, base, 0x80000010),
        kNop, // 0x100
        beq(5, 0, base + 8, 0x80000020),
        kNop, // 0x108
        beq(6, 0, base + 16, 0x80000030),
        kNop, // 0x110
        beq(V0, 6, base + 24, base + 4),
        kNop, // 0x118: back to 0x104
        jr(RA),
        kNop,
    };
    for (uint32_t w : code)
        p.functions[0].words.push_back(__builtin_bswap32(w));
    // The map built by make_program still lists the function at its old address, so it has to be
    // replaced, not added to.
    p.functions_by_vram.clear();
    p.functions_by_vram[base].push_back(0);
    Recorder r;
    // The branches out of the function cause warnings on stderr. They are captured to keep the
    // test output quiet and are not compared here.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(translate(p, r));
    testing::internal::GetCapturedStderr();
    // Each label is followed by the comment of its own instruction.
    int labels = 0;
    // The loop stops one short of the end because each label is compared with the line after it.
    for (size_t i = 0; i + 1 < r.log.size(); i++) {
        if (r.log[i].starts_with("label L_")) {
            labels++;
            // "label L_" is eight characters long, so the rest is the bare address: "label
            // L_80000104" must be followed by "@0x80000104:".
            EXPECT_EQ(r.log[i + 1], "@0x" + r.log[i].substr(8) + ":") << i;
        }
    }
    // Without this count the loop above would also pass on a log without labels. The one label is
    // the loop target; the three targets outside the function get none.
    EXPECT_EQ(labels, 1);
}

TEST(Translation, BranchLikelyDelaySlotLayout) {
    const uint32_t base = 0x80000000;
    struct Case {
        const char* name;
        std::vector<uint32_t> code;
        std::vector<std::string> expected;
    };
    // The lists hold the complete log. A nop leaves just its "@" line, and the delay slot of the
    // closing jr appears twice: before the return, where it takes effect, and again at its own
    // place in the code.
    const Case cases[] = {
        // The delay slot runs only inside the branch: nothing else reaches it.
        {"slot reached only through the branch",
         {beql(4, 0, base, base + 12), addiu(V0, V0, 1), addiu(V0, V0, 10), jr(RA), kNop},
         {"start func", "@0x80000000:", "if", "@0x80000004:", "binary", "goto L_8000000C", "endif", "@0x80000008:", "binary",
          "label L_8000000C", "@0x8000000C:", "@0x80000010:", "return", "@0x80000010:", "end"}},
        // Another branch jumps to the delay slot: the fall-through path goes round its copy.
        {"slot that another branch jumps to",
         {beql(4, 0, base, base + 12), addiu(V0, V0, 1), beq(5, 0, base + 8, base + 4), kNop, jr(RA), kNop},
         {"start func",      "@0x80000000:", "if",
          "@0x80000004:",    "binary",       "goto L_8000000C",
          "endif",           "goto skip_0",  "label L_80000004",
          "@0x80000004:",    "binary",       "label skip_0",
          "@0x80000008:",    "if",           "@0x8000000C:",
          "goto L_80000004", "endif",        "label L_8000000C",
          "@0x8000000C:",    "@0x80000010:", "@0x80000014:",
          "return",          "@0x80000014:", "end"}},
        // The slot repeats the instruction before the target (a slot filled from the target): the
        // branch goes to that instruction and runs no slot of its own.
        {"slot filled from the target",
         {addiu(V0, V0, 1), addiu(V0, V0, 2), beql(4, 0, base + 8, base + 4), addiu(V0, V0, 1), jr(RA), kNop},
         {"start func", "label L_80000000", "@0x80000000:", "binary", "@0x80000004:", "binary", "@0x80000008:", "if",
          "goto L_80000000", "endif", "@0x80000010:", "@0x80000014:", "return", "@0x80000014:", "end"}},
    };
    for (const Case& c : cases) {
        ProgramContext p = make_program(c.code, {});
        Recorder r;
        ASSERT_TRUE(translate(p, r)) << c.name;
        // The whole log is compared, not a part of it, so an extra label or a second copy of a
        // slot fails as well.
        EXPECT_EQ(r.log, c.expected) << c.name;
    }
}

// Whether `part` appears in `log` as a contiguous run.
bool has_run(const std::vector<std::string>& log, const std::vector<std::string>& part) {
    // The lines must be adjacent, so a run also proves that nothing was emitted between them, such
    // as a call ahead of its delay slot.
    return std::search(log.begin(), log.end(), part.begin(), part.end()) != log.end();
}

TEST(Translation, CallsAndTheirDelaySlots) {
    const uint32_t base = 0x80000000;
    // jal to the function's own start is an ordinary call; jal into the middle is a local call.
    std::vector<uint32_t> code = {jal(base), addiu(V0, V0, 1), jal(base + 24), kNop, jr(RA),
                                  kNop,      addiu(V0, V0, 2), jr(RA),         kNop};
    // The function's length matters here: base + 24 lies inside its nine words and is not its
    // start, which is what makes the second jal a local call.
    ProgramContext p = make_program(code, {});
    Recorder r;
    ASSERT_TRUE(translate(p, r));
    // The call: delay slot first, the call, goto after_0; the delay slot again at its place.
    EXPECT_TRUE(
        has_run(r.log, {"@0x80000004:", "binary", "call_local 0", "goto after_0", "@0x80000004:", "binary", "label after_0"}));
    // The local call stores its return address, runs its delay slot and jumps.
    EXPECT_TRUE(has_run(r.log, {"@0x80000008:", "ra 2147483664", "@0x8000000C:", "goto L_80000018"}));
    // Both returns first dispatch to the local return addresses.
    EXPECT_TRUE(has_run(r.log, {"@0x80000014:", "local_returns 31", "return"}));
    // The local call at 0x80000008 returns to 0x80000010, past its delay slot. That address needs
    // a label, or the dispatch in front of the returns would have nowhere to go.
    EXPECT_TRUE(has_run(r.log, {"label L_80000010", "@0x80000010:"}));
    EXPECT_TRUE(has_run(
        r.log, {"label L_80000018", "@0x80000018:", "binary", "@0x8000001C:", "@0x80000020:", "local_returns 31", "return"}));
}

// Addresses inside a function that relocations name become labels (here one no branch reaches),
// the generator learns them before the register use, and a jump through a register goes to them
// before its tail call; only where code forms an address may jumps of other functions come too.
TEST(Translation, JumpsThroughRegistersTryTheLabelsWhoseAddressesAreTaken) {
    for (bool formed_by_code : {false, true}) {
        SCOPED_TRACE(formed_by_code ? "formed by code" : "kept in data");
        // 0x00: v0 = 0x80000010; jr v0; 0x10: v0 += 1; jr ra.
        ProgramContext p =
            make_program({lui(V0, 0x8000), addiu(V0, V0, 0x10), jr(V0), kNop, addiu(V0, V0, 1), jr(RA), kNop}, {0});
        auto reloc = [](uint32_t address, uint8_t type) {
            Reloc r;
            r.address = address;
            r.type = type;
            r.target_section = 0;
            r.target_section_offset = 0x10;
            return r;
        };
        // The code variant forms the address with a %hi and %lo pair, the data variant stores it
        // in one full word. Both name offset 0x10 of section 0, which is 0x80000010.
        if (formed_by_code) {
            p.sections[0].relocs = {reloc(0x80000000, RelocMipsHi16), reloc(0x80000004, RelocMipsLo16)};
        } else {
            p.sections[1].relocs = {reloc(0x80100000, RelocMips32)};
        }
        // This fills p.label_addresses, which the translation reads, so it has to run after the
        // relocations are set and before translate.
        find_label_addresses(p);
        // The %hi and the %lo name the same address, and the two must give one entry, not two.
        ASSERT_EQ(p.label_addresses.size(), 1u);
        EXPECT_EQ(p.label_addresses[0].vram, 0x80000010u);
        EXPECT_EQ(p.label_addresses[0].formed_by_code, formed_by_code);
        Recorder r;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(translate(p, r));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), ""); // no "Indirect tail call" note
        // Gives the position of the first such line, or the size of the log if there is none.
        // Comparing a position with the size is therefore a test of presence.
        auto at = [&](const std::string& line) { return std::find(r.log.begin(), r.log.end(), line) - r.log.begin(); };
        const auto first_comment = std::find_if(r.log.begin(), r.log.end(), [](const std::string& l) { return l[0] == '@'; });
        // The first "@" line marks the first instruction, so the generator has learnt the label
        // addresses before any translated code could use them.
        EXPECT_LT(at("label_addresses 1"), first_comment - r.log.begin());
        EXPECT_LT(at("label L_80000010"), static_cast<ptrdiff_t>(r.log.size()));
        // Register 2 is $v0, which holds the address in the jump. The suffix follows
        // formed_by_code, the one difference between the two rounds.
        const std::string jump = formed_by_code ? "label_jump 2 other" : "label_jump 2";
        EXPECT_LT(at(jump), at("call_by_register 2"));
    }
    // A function's own start is a function pointer, not a label.
    ProgramContext p = make_program({jr(RA), kNop}, {0x80000000});
    Reloc word;
    word.address = 0x80100000;
    word.type = RelocMips32;
    p.sections[1].relocs = {word};
    find_label_addresses(p);
    EXPECT_TRUE(p.label_addresses.empty());
}

TEST(Translation, FailuresNameTheirCause) {
    // `message` is the beginning of what must appear on stderr. Each case has one offending
    // instruction, and where code follows it, this is a plain return that translates without
    // trouble.
    struct Case {
        std::vector<uint32_t> code;
        const char* message;
    } cases[] = {
        {{0x0000000F, jr(RA), kNop}, "Unhandled instruction: sync\n"},
        {{0x40825800, jr(RA), kNop}, "Unhandled cop0 register in mtc0: 11\n"},
        {{0x40025000, jr(RA), kNop}, "Unhandled cop0 register in mfc0: 10\n"},
        {{0x44C2F000, jr(RA), kNop}, "Invalid FP control register for ctc1: 30\n"},
        {{0x00802809 /* jalr a1, a0 */, kNop, jr(RA), kNop}, "Invalid return address reg for jalr: f5\n"},
        {{j(0x80400000), kNop}, "Unhandled branch in func at 0x80000000 to 0x80400000\n"},
        {{jal(0x80400000), kNop, jr(RA), kNop}, "No function found for jal target: 0x80400000\n"},
        {{0x00A4003C, jr(RA), kNop}, "Unhandled instruction: dsll32\n"},
    };
    // dsll32 has a row; replace that case's word with a load-linked (ll), which has none.
    cases[7].code[0] = 0xC0820000;
    cases[7].message = "Unhandled instruction: ll\n";
    // The program is built inside the loop so that the replaced last case is used and no state is
    // carried from one failure to the next.
    for (const auto& c : cases) {
        ProgramContext p = make_program(c.code, {});
        Recorder r;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(translate(p, r));
        std::string err = testing::internal::GetCapturedStderr();
        // A prefix is compared because the general error line, which is checked next, follows the
        // specific one.
        EXPECT_TRUE(err.starts_with(c.message)) << err;
        EXPECT_NE(err.find("Error in retranslating func, clearing output file\n"), std::string::npos) << err;
        // A failed translation stops where it is and does not close the function, so a generator
        // must not count on emit_function_end being called.
        EXPECT_NE(r.log.back(), "end");
    }
}

TEST(Translation, JumpOutOfAFunctionResolvedAtRunTimeIsATailCall) {
    // A function translated again on its own (as a hooked one is) knows no other function: its
    // tail calls go through the run-time lookup as its calls do.
    const uint32_t base = 0x80000000;
    // The branch compares $zero with itself, so it is always taken and amounts to a jump. Both
    // targets lie outside the three-word function, and no function is known at either.
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
    } cases[] = {
        {"j", {addiu(V0, V0, 1), j(0x80400000), addiu(4, 0, 7)}},
        {"b", {addiu(V0, V0, 1), beq(0, 0, base + 4, 0x80000400), addiu(4, 0, 7)}},
    };
    for (const auto& c : cases) {
        ProgramContext p = make_program(c.code, {});
        // This flag makes the difference: the same jump to 0x80400000 without it is an error in
        // FailuresNameTheirCause.
        p.resolve_calls_at_run_time = true;
        Recorder r;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(translate(p, r)) << c.what;
        testing::internal::GetCapturedStdout();
        // The delay slot, then the call and the return.
        EXPECT_TRUE(has_run(r.log, {"@0x80000008:", "binary", "tail", "call_by_address", "return"})) << c.what;
    }
}

// The status lines of a translation (tail calls) are the program's output; a branch out of the
// function to no function is a warning on the diagnostics.
TEST(Translation, TailCallsAreOutputAndAStrayBranchIsADiagnostic) {
    // The second function starts 0x400 bytes after the first, inside the same section once that
    // has been enlarged below.
    const uint32_t base = 0x80000000, other = 0x80000400;
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        const char* out;
        const char* err;
    } cases[] = {
        {"jump to another function", {j(other), kNop}, "[Info] Tail call in func to 0x80000400\n", ""},
        {"branch to another function", {beq(4, 0, base, other), kNop, jr(RA), kNop}, "Tail call in func to 0x80000400\n", ""},
        {"jump through a register", {jr(T6), kNop}, "[Info] Indirect tail call in func\n", ""},
        {"branch to no function",
         {beq(4, 0, base, 0x80000800), kNop, jr(RA), kNop},
         "",
         "[Warn] Function func is branching outside of the function (to 0x80000800)\n"},
    };
    for (const auto& c : cases) {
        ProgramContext p = make_program(c.code, {});
        // The section is made to reach 0x80001000, so 0x80000400 and 0x80000800 both lie in it.
        // The first has a function and the second has none, and that is what separates a tail call
        // from a stray branch.
        p.sections[0].size = 0x1000;
        Function callee;
        callee.vram = other;
        callee.name = "other";
        // The return has to be swapped to image order; the nop is zero and reads the same either
        // way.
        callee.words = {__builtin_bswap32(jr(RA)), kNop};
        // The new function has index 1, and that index must be entered both by address and by
        // section, as make_program does for the first function.
        p.functions.push_back(callee);
        p.functions_by_vram[other].push_back(1);
        p.section_functions[0].push_back(1);
        Recorder r;
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The result is kept until both captures are closed, so that a failure message is not
        // swallowed by the capture.
        const bool translated = translate(p, r);
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        // The stray branch is a warning and not an error, so all four cases have to translate.
        EXPECT_TRUE(translated) << c.what;
        // Both streams are compared in full, also when the expected text is empty, so a message
        // that moves to the other stream fails the test.
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(err, c.err) << c.what;
    }
}

TEST(Translation, SpecialInstructions) {
    std::vector<uint32_t> code = {0x44C2F800 /* ctc1 v0,$31 */,
                                  0x4442F800 /* cfc1 */,
                                  0x40826000 /* mtc0 $12 */,
                                  0x0000000C /* syscall */,
                                  0x0000000D /* break */,
                                  j(0x80000014),
                                  kNop};
    ProgramContext p = make_program(code, {});
    Recorder r;
    ASSERT_TRUE(translate(p, r));
    std::vector<std::string> calls;
    // The "@" lines are dropped because the subject is which operation each instruction turns
    // into, not its place.
    for (const auto& s : r.log) {
        if (!s.starts_with("@"))
            calls.push_back(s);
    }
    // A return follows the system call, while nothing is added after the break. The jump at
    // 0x80000014 goes to itself: such an endless loop becomes a pause and still gets its label.
    EXPECT_EQ(calls, (std::vector<std::string>{"start func", "cs_write", "cs_read", "cop0_write", "syscall", "return", "break",
                                               "label L_80000014", "pause", "end"}));
}

TEST(Translation, RelocatedCallForms) {
    // The jal words carry target 0. Where each call goes is decided by the relocation at its
    // address, not by the word.
    std::vector<uint32_t> code = {jal(0), kNop, jal(0), kNop, jal(0), kNop, jr(RA), kNop};
    ProgramContext p = make_program(code, {});
    p.sections[0].relocatable = true;
    Reloc import;
    import.address = 0x80000000;
    import.type = RelocMips26;
    import.target_section = SectionImport;
    import.reference_symbol = true;
    // Copied from the import, so it keeps the jump type and the reference flag; its address,
    // section and symbol are what change.
    Reloc event = import;
    event.address = 0x80000008;
    event.target_section = SectionEvent;
    event.symbol_index = 3;
    // A %hi relocation makes no sense on a jal. It is placed on the last of the three calls, so
    // the two valid ones are translated before the failure.
    Reloc hi = import;
    hi.address = 0x80000010;
    hi.type = RelocMipsHi16;
    hi.target_section = 0;
    p.sections[0].relocs = {import, event, hi};
    Recorder r;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(translate(p, r));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unsupported reloc type 5 on jal instruction in func\n"
                                                      "Error in retranslating func, clearing output file\n");
    // The log keeps what was emitted before the error, so the import and the event can be checked
    // although the translation as a whole failed. The event becomes a trigger with its symbol
    // index, not a call.
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "call_ref"), r.log.end());
    EXPECT_NE(std::find(r.log.begin(), r.log.end(), "event 3"), r.log.end());
}

TEST(Translation, FindCallTarget) {
    ProgramContext p = make_program({jr(RA), kNop}, {});
    Section other;
    other.ram_addr = 0x80200000;
    other.size = 0x100;
    p.sections.push_back(other);
    p.sections.push_back(other); // two non-relocatable sections at the same address
    // The new sections have indices 2 and 3, and the functions get indices 1 and 2, since index 0
    // is the one from make_program.
    for (uint16_t s : {uint16_t{2}, uint16_t{3}}) {
        Function f;
        f.vram = 0x80200000;
        f.section_index = s;
        f.words = {0};
        p.functions.push_back(f);
        p.functions_by_vram[f.vram].push_back(p.functions.size() - 1);
    }
    // 99 is no valid index here, so a lookup that reports success without setting the index is
    // noticed.
    size_t index = 99;
    EXPECT_EQ(find_call_target(p, 0, 0x80000000, index), CallTargetLookup::Found);
    EXPECT_EQ(index, 0u);
    // The address is inside the eight-byte code section, but no function starts there; this is
    // told apart from an address that belongs to nothing.
    EXPECT_EQ(find_call_target(p, 0, 0x80000004, index), CallTargetLookup::InSectionNoFunction);
    // The caller is in section 0, so neither of the two functions at this address is nearer to it
    // and the lookup must not pick one.
    EXPECT_EQ(find_call_target(p, 0, 0x80200000, index), CallTargetLookup::Ambiguous);
    // The same address asked from section 2 is clear: a function in the caller's own section wins
    // over the one in section 3.
    EXPECT_EQ(find_call_target(p, 2, 0x80200000, index), CallTargetLookup::Found);
    EXPECT_EQ(index, 1u);
    p.sections[3].relocatable = true; // candidates in relocatable sections do not count
    EXPECT_EQ(find_call_target(p, 0, 0x80200000, index), CallTargetLookup::Found);
    EXPECT_EQ(index, 1u);
    p.sections[2].relocatable = true;
    EXPECT_EQ(find_call_target(p, 0, 0x80200000, index), CallTargetLookup::NotFound);
    // With this flag set, even the target that was found at the start is reported as ambiguous,
    // which leaves the choice to the run-time lookup.
    p.resolve_calls_at_run_time = true;
    EXPECT_EQ(find_call_target(p, 0, 0x80000000, index), CallTargetLookup::Ambiguous);
}

TEST(Translation, JumpThroughARegisterReadsItBeforeTheDelaySlot) {
    constexpr uint32_t T9 = 25, A0 = 4;
    struct Case {
        const char* what;
        // `run` is a contiguous part of the expected log. Its first entry also tells the check at
        // the end of the loop whether a hold is expected.
        std::vector<uint32_t> code;
        std::vector<std::string> run;
    } cases[] = {
        {"jalr whose delay slot loads its register",
         {0x0320F809 /* jalr t9 */, lw(T9, 0, A0), jr(RA), kNop},
         {"hold 25", "@0x80000004:", "binary", "call_by_register 32"}},
        {"jalr whose delay slot writes another register",
         {0x0320F809 /* jalr t9 */, addiu(A0, A0, 1), jr(RA), kNop},
         {"@0x80000000:", "@0x80000004:", "binary", "call_by_register 25"}},
        {"jr whose delay slot overwrites it",
         {jr(T9), addu(T9, A0, 0)},
         {"hold 25", "@0x80000004:", "binary", "tail", "call_by_register 32", "return"}},
        {"jr $ra whose delay slot writes $ra returns", {jr(RA), addiu(RA, 0, 4)}, {"@0x80000004:", "binary", "return"}},
    };
    // Register 32 in the expected runs is no machine register, as those end at 31. It stands for
    // the target saved by the hold, so the call uses the value from before the delay slot
    // overwrote $t9.
    for (const auto& c : cases) {
        ProgramContext p = make_program(c.code, {});
        Recorder r;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(translate(p, r)) << c.what;
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(has_run(r.log, c.run)) << c.what;
        // Cases that need no hold must not contain one anywhere, not just outside the compared
        // run. A return through $ra is such a case even when its slot writes $ra, because it
        // becomes a plain return.
        if (c.run[0] != "hold 25") {
            EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(), [](const std::string& s) { return s.starts_with("hold"); }), 0)
                << c.what;
        }
    }
}

TEST(Translation, RelocationsAreFoundByAddress) {
    // lui a0 / lui a1 / addiu a0 / addiu a1: each instruction gets its own relocation, also when
    // a %lo sits in the delay slot of a jal.
    std::vector<uint32_t> code = {lui(4, 0), lui(5, 0), addiu(4, 4, 0), jal(0x80000000), addiu(5, 5, 0), jr(RA), kNop};
    ProgramContext p = make_program(code, {});
    p.sections[0].relocatable = true;
    p.sections[1].relocatable = true;
    auto reloc = [](uint32_t address, uint8_t type, uint32_t offset) {
        Reloc r;
        r.address = address;
        r.type = type;
        r.target_section = 1;
        r.target_section_offset = offset;
        return r;
    };
    // The list is in address order, which the translation requires. The pairs are interleaved, so
    // an instruction that simply took the next %lo for the last %hi would get the wrong offset.
    // The jal at 0x8000000C has no entry.
    p.sections[0].relocs = {reloc(0x80000000, RelocMipsHi16, 0x10), reloc(0x80000004, RelocMipsHi16, 0x20),
                            reloc(0x80000008, RelocMipsLo16, 0x10), reloc(0x80000010, RelocMipsLo16, 0x20)};
    struct Seen final : Generator {
        std::vector<std::pair<uint32_t, uint32_t>> relocated; // (type, offset) per relocated operation
        void note(const InstructionContext& c) {
            // Type 0 means that the operation has no relocation; those are skipped so that the
            // list shows relocated operations alone.
            if (c.reloc_type != 0)
                relocated.emplace_back(c.reloc_type, c.reloc_target_section_offset);
        }
        // Relocations are noted for these three operation kinds; the remaining calls do nothing,
        // as the test looks at no control flow.
        void emit_binary_op(const BinaryOperation&, const InstructionContext& c) override { note(c); }
        void emit_unary_op(const UnaryOperation&, const InstructionContext& c) override { note(c); }
        void emit_store_op(const StoreOperation&, const InstructionContext& c) override { note(c); }
        void emit_function_start(const std::string&, size_t) override {}
        void emit_function_end() override {}
        void emit_call_by_address(uint32_t) override {}
        void emit_call_by_register(int) override {}
        void emit_call_reference_symbol(const ProgramContext&, uint16_t, size_t, uint32_t) override {}
        void emit_call_local(const ProgramContext&, size_t) override {}
        void emit_call_by_name(const std::string&) override {}
        void emit_tail_call_begin(const ProgramContext&) override {}
        void emit_goto(const std::string&) override {}
        void emit_label(const std::string&) override {}
        void emit_jump_table_base(const JumpTable&, int) override {}
        void emit_branch_condition(const BranchOperation&, const InstructionContext&) override {}
        void emit_branch_close() override {}
        void emit_switch(const ProgramContext&, const JumpTable&, int) override {}
        void emit_case(int, const std::string&) override {}
        void emit_switch_error(uint32_t, uint32_t) override {}
        void emit_switch_close() override {}
        void emit_return(const ProgramContext&, size_t) override {}
        void emit_check_fr(int) override {}
        void emit_check_nan(int, bool) override {}
        void emit_cop0_status_read(int) override {}
        void emit_cop0_status_write(int) override {}
        void emit_cop1_cs_read(int) override {}
        void emit_cop1_cs_write(int) override {}
        void emit_muldiv(mipsdecode::InstrId, int, int) override {}
        void emit_syscall(uint32_t) override {}
        void emit_do_break(uint32_t) override {}
        void emit_pause_self() override {}
        void emit_trigger_event(uint32_t) override {}
        void emit_comment(const std::string&) override {}
        void emit_set_return_address(uint32_t) override {}
        void emit_local_return_switch(int, std::span<const uint32_t>) override {}
        void emit_hold_jump_target(int) override {}
        void emit_trap(const TrapOperation&, const InstructionContext&, uint32_t) override {}
        void emit_label_addresses(const ProgramContext&, size_t, std::span<const LabelAddress>) override {}
        void emit_label_jump(int, bool) override {}
    } seen;
    std::string text;
    std::vector<std::vector<uint32_t>> statics;
    ASSERT_TRUE(translate_function(seen, p, 0, text, statics, true));
    // lui, lui, addiu, the delay slot before the call and again at its own place.
    EXPECT_EQ(seen.relocated,
              (std::vector<std::pair<uint32_t, uint32_t>>{{5, 0x10}, {5, 0x20}, {6, 0x10}, {6, 0x20}, {6, 0x20}}));

    // A context built elsewhere with unsorted relocations is refused, not mistranslated.
    std::swap(p.sections[0].relocs[1], p.sections[0].relocs[2]);
    // After the swap the addresses run 0x80000000, 0x80000008, 0x80000004, 0x80000010, so the
    // order is broken at the third entry.
    testing::internal::CaptureStderr();
    auto result = translate_function(seen, p, 0, text, statics, true);
    EXPECT_FALSE(result);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Relocations of section 0 are not in address order\n");
    // The reason is the stderr message without its newline, followed by the function's name and
    // address.
    EXPECT_EQ(result.reason, "Relocations of section 0 are not in address order (in func at 0x80000000)");
}

TEST(Translation, AddressOfAnEventIsRefusedAndTheReasonReturned) {
    // The pair forms an address in $a0. Triggering an event through a jal is supported, as
    // RelocatedCallForms shows, but an event has no address that a register could hold.
    std::vector<uint32_t> code = {lui(4, 0), addiu(4, 4, 0), jr(RA), kNop};
    ProgramContext p = make_program(code, {});
    Reloc hi;
    hi.address = 0x80000000;
    hi.type = RelocMipsHi16;
    hi.target_section = SectionEvent;
    hi.symbol_index = 2;
    hi.reference_symbol = true;
    // One relocation on the lui is enough: the translation fails there and does not get to the
    // addiu.
    p.sections[0].relocs = {hi};
    Recorder r;
    std::string text;
    std::vector<std::vector<uint32_t>> statics;
    testing::internal::CaptureStderr();
    TranslationResult result = translate_function(r, p, 0, text, statics, true);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Function func takes the address of event 2 at 0x80000000, which has no address\n"
              "Error in retranslating func, clearing output file\n");
    EXPECT_FALSE(result.good);
    // A caller that does not read stderr gets the cause from the reason. It carries the specific
    // message and leaves out the general "Error in retranslating" line.
    EXPECT_EQ(result.reason,
              "Function func takes the address of event 2 at 0x80000000, which has no address (in func at 0x80000000)");
}

LiveGeneratorInputs no_inputs() { return LiveGeneratorInputs{}; }

// ============================================================================================
// [SECTION] The live generator's finish
// ============================================================================================

TEST(LiveGeneratorFinish, GoodOnlyWhenEverythingResolves) {
    // The blocks drive the generator by hand, so this program mostly serves as the context
    // argument that its calls take.
    ProgramContext p = make_program({jr(RA), kNop}, {});
    {
        // The first argument sets the number of function slots in the output, whether or not each
        // function is later emitted.
        LiveGenerator g(2, no_inputs());
        g.emit_function_start("a", 0);
        g.emit_return(p, 0);
        g.emit_function_end();
        LiveGeneratorOutput out;
        g.finish(out);
        EXPECT_TRUE(out.good);
        EXPECT_NE(out.functions[0], nullptr);
        // A slot that was never started stays null and does not spoil the result as long as
        // nothing calls it. Callers must therefore expect null entries in a good output.
        EXPECT_EQ(out.functions[1], nullptr);
        EXPECT_TRUE(out.string_literals.empty());
    }
    {
        LiveGenerator g(2, no_inputs()); // a local call to a function never started
        g.emit_function_start("a", 0);
        g.emit_call_local(p, 1);
        g.emit_return(p, 0);
        g.emit_function_end();
        LiveGeneratorOutput out;
        g.finish(out);
        EXPECT_FALSE(out.good);
        // On failure the function list is empty, not filled with nulls, so `good` must be checked
        // before an entry is read.
        EXPECT_TRUE(out.functions.empty());
    }
    {
        LiveGenerator g(1, no_inputs()); // a goto whose label never appears
        g.emit_function_start("a", 0);
        g.emit_goto("L_80000010");
        g.emit_label("L_80000020");
        g.emit_return(p, 0);
        g.emit_function_end();
        LiveGeneratorOutput out;
        g.finish(out);
        EXPECT_FALSE(out.good);
    }
    {
        LiveGenerator g(1, no_inputs()); // calls by name are not supported
        g.emit_function_start("a", 0);
        g.emit_call_by_name("static_0_80000010");
        g.emit_return(p, 0);
        g.emit_function_end();
        LiveGeneratorOutput out;
        g.finish(out);
        EXPECT_FALSE(out.good);
    }
    {
        LiveGenerator g(1, no_inputs()); // a branch close without a block
        g.emit_function_start("a", 0);
        g.emit_branch_close();
        g.emit_return(p, 0);
        g.emit_function_end();
        // This mistake is visible as soon as it is made, without a call to finish.
        EXPECT_TRUE(g.error());
    }
}

TEST(LiveGeneratorFinish, OutputOfOperationsWithGprZeroIsEmpty) {
    // addu $zero, a0, a1 writes nothing; a program of only such instructions runs without effect.
    ProgramContext p = make_program({addu(0, 4, 5), jr(RA), kNop}, {});
    LiveGenerator g(1, no_inputs());
    std::string text;
    std::vector<std::vector<uint32_t>> statics;
    // Runs the whole path from instruction words to host code, unlike the blocks above, which call
    // the generator directly.
    ASSERT_TRUE(translate_function_live(g, p, 0, text, statics, true));
    LiveGeneratorOutput out;
    g.finish(out);
    // This has to be an ASSERT: after a failure there would be no function to call below.
    ASSERT_TRUE(out.good);
    GuestContext ctx{};
    init_guest_context(&ctx);
    // The sum of the two inputs is 3, so a write to register 0 would be seen in the last check,
    // which expects 0.
    ctx.r4 = 1;
    ctx.r5 = 2;
    // The code neither loads nor stores, so four bytes are enough as guest memory. A case that
    // touches memory would need a real buffer.
    uint8_t memory[4] = {};
    out.functions[0](memory, &ctx);
    EXPECT_EQ(ctx.r0, 0u);
}

} // namespace
