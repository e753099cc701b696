// The instruction operation tables: every row against the instruction it describes, and every
// instruction the assembler makes for a row's mnemonic finds that row through the decoder.

#include <gtest/gtest.h>

#include <N64Zephro/operations.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>

#include "mips_tools.h"

namespace {

using namespace N64Zephro;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;
using mipsdecode::InstrId;

// Scans the decoder's ids in order and returns the first whose mnemonic matches exactly. An
// unknown name records a test failure and yields InstrId::invalid, so a misspelt row is reported
// here before any lookup with the returned id.
InstrId id_of(std::string_view mnemonic) {
    for (size_t i = 0; i < mipsdecode::instr_id_count; ++i) {
        if (mipsdecode::mnemonic(static_cast<InstrId>(i)) == mnemonic)
            return static_cast<InstrId>(i);
    }
    // ADD_FAILURE rather than FAIL or ASSERT: those return from the function without a value,
    // which a function returning InstrId can't do. The test goes on, and the caller's own null
    // check on the lookup decides whether to stop.
    ADD_FAILURE() << "no instruction " << mnemonic;
    return InstrId::invalid;
}

// Expected content of one unary row, in the order the table below spells it. The two flags are
// written as 0 or 1 and are compared with check_fr and check_nan.
struct UnaryRow {
    const char* mnemonic;
    U op;
    O out, in;
    bool fr, nan;
};
// Each operand is followed by the modifier applied to it: a with ma is compared with operands[0],
// b with mb with operands[1]. The order is that of the computation, not of the encoding: srlv has
// Rt as a, taken as unsigned 32 bits, and Rs as b, masked to 5 bits, so the shifted value comes
// first and the amount second.
struct BinaryRow {
    const char* mnemonic;
    B op;
    O out, a;
    U ma;
    O b;
    U mb;
    bool fr, nan;
};
// There is no modifier for the second operand because the test expects Copy for every branch.
// Comparisons against zero are spelt with O::Zero as b, which is how bc1f becomes "condition
// equals zero" and bc1t "condition differs from zero".
struct BranchRow {
    const char* mnemonic;
    B cmp;
    O a;
    U ma;
    O b;
    bool link, likely;
};

// clang-format off
const UnaryRow kUnaryRows[] = {
    {"lui", U::LoadUpper, O::Rt, O::ImmUnsigned, 0, 0},   {"mthi", U::Copy, O::Hi, O::Rs, 0, 0},
    {"mtlo", U::Copy, O::Lo, O::Rs, 0, 0},                {"mfhi", U::Copy, O::Rd, O::Hi, 0, 0},
    {"mflo", U::Copy, O::Rd, O::Lo, 0, 0},                {"mtc1", U::Copy, O::FsWord, O::Rt, 0, 0},
    {"mfc1", U::WordToSigned, O::Rt, O::FsWord, 0, 0},    {"dmtc1", U::Copy, O::FsDword, O::Rt, 0, 0},
    {"dmfc1", U::Copy, O::Rt, O::FsDword, 0, 0},          {"mov.s", U::Copy, O::FdFloat, O::FsFloat, 1, 0},
    {"mov.d", U::Copy, O::FdDouble, O::FsDouble, 1, 0},   {"neg.s", U::NegFloat, O::FdFloat, O::FsFloat, 1, 1},
    {"neg.d", U::NegDouble, O::FdDouble, O::FsDouble, 1, 1}, {"abs.s", U::AbsFloat, O::FdFloat, O::FsFloat, 1, 1},
    {"abs.d", U::AbsDouble, O::FdDouble, O::FsDouble, 1, 1}, {"sqrt.s", U::SqrtFloat, O::FdFloat, O::FsFloat, 1, 1},
    {"sqrt.d", U::SqrtDouble, O::FdDouble, O::FsDouble, 1, 1}, {"cvt.s.w", U::CvtSFromW, O::FdFloat, O::FsWord, 1, 0},
    {"cvt.w.s", U::CvtWFromS, O::FdWord, O::FsFloat, 1, 0}, {"cvt.d.w", U::CvtDFromW, O::FdDouble, O::FsWord, 1, 0},
    {"cvt.w.d", U::CvtWFromD, O::FdWord, O::FsDouble, 1, 0}, {"cvt.d.s", U::CvtDFromS, O::FdDouble, O::FsFloat, 1, 1},
    {"cvt.s.d", U::CvtSFromD, O::FdFloat, O::FsDouble, 1, 1}, {"cvt.d.l", U::CvtDFromL, O::FdDouble, O::FsDword, 1, 0},
    {"cvt.l.d", U::CvtLFromD, O::FdDword, O::FsDouble, 1, 1}, {"cvt.s.l", U::CvtSFromL, O::FdFloat, O::FsDword, 1, 0},
    {"cvt.l.s", U::CvtLFromS, O::FdDword, O::FsFloat, 1, 1},
    {"trunc.w.s", U::TruncWFromS, O::FdWord, O::FsFloat, 1, 0},
    {"trunc.w.d", U::TruncWFromD, O::FdWord, O::FsDouble, 1, 0},
    {"round.w.s", U::RoundWFromS, O::FdWord, O::FsFloat, 1, 0},
    {"round.w.d", U::RoundWFromD, O::FdWord, O::FsDouble, 1, 0},
    {"ceil.w.s", U::CeilWFromS, O::FdWord, O::FsFloat, 1, 0}, {"ceil.w.d", U::CeilWFromD, O::FdWord, O::FsDouble, 1, 0},
    {"floor.w.s", U::FloorWFromS, O::FdWord, O::FsFloat, 1, 0},
    {"floor.w.d", U::FloorWFromD, O::FdWord, O::FsDouble, 1, 0},
};
// clang-format on

constexpr U C = U::Copy;
// clang-format off
const BinaryRow kBinaryRows[] = {
    {"addu", B::Add32, O::Rd, O::Rs, C, O::Rt, C, 0, 0},      {"add", B::Add32, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"negu", B::Sub32, O::Rd, O::Rs, C, O::Rt, C, 0, 0},      {"subu", B::Sub32, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"sub", B::Sub32, O::Rd, O::Rs, C, O::Rt, C, 0, 0},       {"daddu", B::Add64, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"dadd", B::Add64, O::Rd, O::Rs, C, O::Rt, C, 0, 0},      {"dsubu", B::Sub64, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"dsub", B::Sub64, O::Rd, O::Rs, C, O::Rt, C, 0, 0},      {"addi", B::Add32, O::Rt, O::Rs, C, O::ImmSigned, C, 0, 0},
    {"addiu", B::Add32, O::Rt, O::Rs, C, O::ImmSigned, C, 0, 0},
    {"daddi", B::Add64, O::Rt, O::Rs, C, O::ImmSigned, C, 0, 0},
    {"daddiu", B::Add64, O::Rt, O::Rs, C, O::ImmSigned, C, 0, 0},
    {"and", B::And, O::Rd, O::Rs, C, O::Rt, C, 0, 0},         {"or", B::Or, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"nor", B::Nor, O::Rd, O::Rs, C, O::Rt, C, 0, 0},         {"xor", B::Xor, O::Rd, O::Rs, C, O::Rt, C, 0, 0},
    {"andi", B::And, O::Rt, O::Rs, C, O::ImmUnsigned, C, 0, 0}, {"ori", B::Or, O::Rt, O::Rs, C, O::ImmUnsigned, C, 0, 0},
    {"xori", B::Xor, O::Rt, O::Rs, C, O::ImmUnsigned, C, 0, 0},
    {"sllv", B::ShiftLeft32, O::Rd, O::Rt, C, O::Rs, U::Mask5, 0, 0},
    {"dsllv", B::ShiftLeft64, O::Rd, O::Rt, C, O::Rs, U::Mask6, 0, 0},
    {"srlv", B::ShiftRightLogical32, O::Rd, O::Rt, U::AsUnsigned32, O::Rs, U::Mask5, 0, 0},
    {"dsrlv", B::ShiftRightLogical64, O::Rd, O::Rt, U::AsUnsigned64, O::Rs, U::Mask6, 0, 0},
    {"srav", B::ShiftRightArith32, O::Rd, O::Rt, U::AsSigned64, O::Rs, U::Mask5, 0, 0},
    {"dsrav", B::ShiftRightArith64, O::Rd, O::Rt, U::AsSigned64, O::Rs, U::Mask6, 0, 0},
    {"sll", B::ShiftLeft32, O::Rd, O::Rt, C, O::ShiftAmount, C, 0, 0},
    {"dsll", B::ShiftLeft64, O::Rd, O::Rt, C, O::ShiftAmount, C, 0, 0},
    {"dsll32", B::ShiftLeft64, O::Rd, O::Rt, C, O::ShiftAmountPlus32, C, 0, 0},
    {"srl", B::ShiftRightLogical32, O::Rd, O::Rt, U::AsUnsigned32, O::ShiftAmount, C, 0, 0},
    {"dsrl", B::ShiftRightLogical64, O::Rd, O::Rt, U::AsUnsigned64, O::ShiftAmount, C, 0, 0},
    {"dsrl32", B::ShiftRightLogical64, O::Rd, O::Rt, U::AsUnsigned64, O::ShiftAmountPlus32, C, 0, 0},
    {"sra", B::ShiftRightArith32, O::Rd, O::Rt, U::AsSigned64, O::ShiftAmount, C, 0, 0},
    {"dsra", B::ShiftRightArith64, O::Rd, O::Rt, U::AsSigned64, O::ShiftAmount, C, 0, 0},
    {"dsra32", B::ShiftRightArith64, O::Rd, O::Rt, U::AsSigned64, O::ShiftAmountPlus32, C, 0, 0},
    {"slt", B::Less, O::Rd, O::Rs, U::AsSigned64, O::Rt, U::AsSigned64, 0, 0},
    {"sltu", B::Less, O::Rd, O::Rs, U::AsUnsigned64, O::Rt, U::AsUnsigned64, 0, 0},
    {"slti", B::Less, O::Rt, O::Rs, U::AsSigned64, O::ImmSigned, C, 0, 0},
    {"sltiu", B::Less, O::Rt, O::Rs, U::AsUnsigned64, O::ImmSigned, C, 0, 0},
    {"add.s", B::AddFloat, O::FdFloat, O::FsFloat, C, O::FtFloat, C, 1, 1},
    {"add.d", B::AddDouble, O::FdDouble, O::FsDouble, C, O::FtDouble, C, 1, 1},
    {"sub.s", B::SubFloat, O::FdFloat, O::FsFloat, C, O::FtFloat, C, 1, 1},
    {"sub.d", B::SubDouble, O::FdDouble, O::FsDouble, C, O::FtDouble, C, 1, 1},
    {"mul.s", B::MulFloat, O::FdFloat, O::FsFloat, C, O::FtFloat, C, 1, 1},
    {"mul.d", B::MulDouble, O::FdDouble, O::FsDouble, C, O::FtDouble, C, 1, 1},
    {"div.s", B::DivFloat, O::FdFloat, O::FsFloat, C, O::FtFloat, C, 1, 1},
    {"div.d", B::DivDouble, O::FdDouble, O::FsDouble, C, O::FtDouble, C, 1, 1},
#define CMP_S(m, k) {m, k, O::FpCondition, O::FsFloat, C, O::FtFloat, C, 1, 0}
#define CMP_D(m, k) {m, k, O::FpCondition, O::FsDouble, C, O::FtDouble, C, 1, 0}
    // The four condition bits: unordered, equal, less; the signalling forms compare as the quiet ones.
    CMP_S("c.f.s", B::AlwaysFalse),                CMP_S("c.sf.s", B::AlwaysFalse),
    CMP_S("c.un.s", B::UnorderedFloat),            CMP_S("c.ngle.s", B::UnorderedFloat),
    CMP_S("c.eq.s", B::EqualFloat),                CMP_S("c.seq.s", B::EqualFloat),
    CMP_S("c.ueq.s", B::UnorderedEqualFloat),      CMP_S("c.ngl.s", B::UnorderedEqualFloat),
    CMP_S("c.olt.s", B::LessFloat),                CMP_S("c.lt.s", B::LessFloat),
    CMP_S("c.ult.s", B::UnorderedLessFloat),       CMP_S("c.nge.s", B::UnorderedLessFloat),
    CMP_S("c.ole.s", B::LessEqualFloat),           CMP_S("c.le.s", B::LessEqualFloat),
    CMP_S("c.ule.s", B::UnorderedLessEqualFloat),  CMP_S("c.ngt.s", B::UnorderedLessEqualFloat),
    CMP_D("c.f.d", B::AlwaysFalse),                CMP_D("c.df.d", B::AlwaysFalse),
    CMP_D("c.un.d", B::UnorderedDouble),           CMP_D("c.ngle.d", B::UnorderedDouble),
    CMP_D("c.eq.d", B::EqualDouble),               CMP_D("c.deq.d", B::EqualDouble),
    CMP_D("c.ueq.d", B::UnorderedEqualDouble),     CMP_D("c.ngl.d", B::UnorderedEqualDouble),
    CMP_D("c.olt.d", B::LessDouble),               CMP_D("c.lt.d", B::LessDouble),
    CMP_D("c.ult.d", B::UnorderedLessDouble),      CMP_D("c.nge.d", B::UnorderedLessDouble),
    CMP_D("c.ole.d", B::LessEqualDouble),          CMP_D("c.le.d", B::LessEqualDouble),
    CMP_D("c.ule.d", B::UnorderedLessEqualDouble), CMP_D("c.ngt.d", B::UnorderedLessEqualDouble),
#undef CMP_S
#undef CMP_D
#define LOAD(m, k, out, fr) {m, k, out, O::Rs, C, O::ImmSigned, C, fr, 0}
    LOAD("ld", B::LD, O::Rt, 0),   LOAD("lw", B::LW, O::Rt, 0),   LOAD("lwu", B::LWU, O::Rt, 0),
    LOAD("lh", B::LH, O::Rt, 0),   LOAD("lhu", B::LHU, O::Rt, 0), LOAD("lb", B::LB, O::Rt, 0),
    LOAD("lbu", B::LBU, O::Rt, 0), LOAD("ldl", B::LDL, O::Rt, 0), LOAD("ldr", B::LDR, O::Rt, 0),
    LOAD("lwl", B::LWL, O::Rt, 0), LOAD("lwr", B::LWR, O::Rt, 0), LOAD("lwc1", B::LW, O::FtWord, 0),
    LOAD("ldc1", B::LD, O::FtDword, 1),
#undef LOAD
};
// clang-format on

const BranchRow kBranchRows[] = {
    {"beq", B::Equal, O::Rs, C, O::Rt, 0, 0},
    {"beql", B::Equal, O::Rs, C, O::Rt, 0, 1},
    {"bne", B::NotEqual, O::Rs, C, O::Rt, 0, 0},
    {"bnel", B::NotEqual, O::Rs, C, O::Rt, 0, 1},
    {"bgez", B::GreaterEqual, O::Rs, U::AsSigned64, O::Zero, 0, 0},
    {"bgezl", B::GreaterEqual, O::Rs, U::AsSigned64, O::Zero, 0, 1},
    {"bgtz", B::Greater, O::Rs, U::AsSigned64, O::Zero, 0, 0},
    {"bgtzl", B::Greater, O::Rs, U::AsSigned64, O::Zero, 0, 1},
    {"blez", B::LessEqual, O::Rs, U::AsSigned64, O::Zero, 0, 0},
    {"blezl", B::LessEqual, O::Rs, U::AsSigned64, O::Zero, 0, 1},
    {"bltz", B::Less, O::Rs, U::AsSigned64, O::Zero, 0, 0},
    {"bltzl", B::Less, O::Rs, U::AsSigned64, O::Zero, 0, 1},
    {"bgezal", B::GreaterEqual, O::Rs, U::AsSigned64, O::Zero, 1, 0},
    {"bgezall", B::GreaterEqual, O::Rs, U::AsSigned64, O::Zero, 1, 1},
    {"bltzal", B::Less, O::Rs, U::AsSigned64, O::Zero, 1, 0},
    {"bltzall", B::Less, O::Rs, U::AsSigned64, O::Zero, 1, 1},
    {"bc1f", B::Equal, O::FpCondition, C, O::Zero, 0, 0},
    {"bc1fl", B::Equal, O::FpCondition, C, O::Zero, 0, 1},
    {"bc1t", B::NotEqual, O::FpCondition, C, O::Zero, 0, 0},
    {"bc1tl", B::NotEqual, O::FpCondition, C, O::Zero, 0, 1},
};

// A store row names only the operation and where the stored value comes from; base and offset
// aren't part of it. The FPU stores differ from the integer ones in taking their value from
// FtDword or FtWord instead of Rt.
const std::pair<const char*, std::pair<StoreOpKind, O>> kStoreRows[] = {
    {"sd", {StoreOpKind::SD, O::Rt}},         {"sdl", {StoreOpKind::SDL, O::Rt}}, {"sdr", {StoreOpKind::SDR, O::Rt}},
    {"sw", {StoreOpKind::SW, O::Rt}},         {"swl", {StoreOpKind::SWL, O::Rt}}, {"swr", {StoreOpKind::SWR, O::Rt}},
    {"sh", {StoreOpKind::SH, O::Rt}},         {"sb", {StoreOpKind::SB, O::Rt}},   {"sdc1", {StoreOpKind::SDC1, O::FtDword}},
    {"swc1", {StoreOpKind::SWC1, O::FtWord}},
};

// Adds up four null checks, so the result is the number of tables with a row for the id: 1 for a
// translated instruction, 0 for one with no row, 2 or more for a clash. The trap table isn't
// counted, so a trap gives 0.
int tables_holding(InstrId id) {
    return (find_unary_op(id) != nullptr) + (find_binary_op(id) != nullptr) + (find_branch_op(id) != nullptr) +
           (find_store_op(id) != nullptr);
}

// Compares in both directions: the loops show that each expected row exists with the expected
// fields, and the sizes show that the tables hold no further rows. A row added to a table
// therefore needs a row in the lists above and a new count here.
TEST(OperationTables, EveryRowDescribesItsInstructionAndNoIdIsInTwoTables) {
    EXPECT_EQ(unary_ops.size(), 35u);
    EXPECT_EQ(binary_ops.size(), 92u);
    EXPECT_EQ(conditional_branch_ops.size(), 20u);
    EXPECT_EQ(store_ops.size(), 10u);
    // Checks the expectation lists themselves, since a row dropped from one of them would
    // otherwise just go unchecked. These are assertions because the loops below prove little if a
    // list is incomplete.
    ASSERT_EQ(std::size(kUnaryRows), 35u);
    ASSERT_EQ(std::size(kBinaryRows), 92u);
    ASSERT_EQ(std::size(kBranchRows), 20u);
    for (const auto& row : kUnaryRows) {
        // All rows share the same expectation lines, so without the trace a failure wouldn't tell
        // which mnemonic it belongs to.
        SCOPED_TRACE(row.mnemonic);
        InstrId id = id_of(row.mnemonic);
        const UnaryOperation* op = find_unary_op(id);
        // Has to stop the test, as the lines below dereference op. The rows after the first
        // missing one are then not checked in that run.
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->operation, row.op);
        EXPECT_EQ(op->output, row.out);
        EXPECT_EQ(op->input, row.in);
        EXPECT_EQ(op->check_fr, row.fr);
        EXPECT_EQ(op->check_nan, row.nan);
        // Exactly 1: the lookup above has already found the row in its own table, so a higher
        // number means that another table claims the same id.
        EXPECT_EQ(tables_holding(id), 1);
    }
    for (const auto& row : kBinaryRows) {
        SCOPED_TRACE(row.mnemonic);
        InstrId id = id_of(row.mnemonic);
        const BinaryOperation* op = find_binary_op(id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->operation, row.op);
        EXPECT_EQ(op->output, row.out);
        // Position matters even where the operation is commutative, because operand and modifier
        // are paired by index: for slti, AsSigned64 belongs to Rs at index 0 and the immediate at
        // index 1 is copied.
        EXPECT_EQ(op->operands[0], row.a);
        EXPECT_EQ(op->operand_modifiers[0], row.ma);
        EXPECT_EQ(op->operands[1], row.b);
        EXPECT_EQ(op->operand_modifiers[1], row.mb);
        EXPECT_EQ(op->check_fr, row.fr);
        EXPECT_EQ(op->check_nan, row.nan);
        EXPECT_EQ(tables_holding(id), 1);
    }
    for (const auto& row : kBranchRows) {
        SCOPED_TRACE(row.mnemonic);
        InstrId id = id_of(row.mnemonic);
        const BranchOperation* op = find_branch_op(id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->comparison, row.cmp);
        EXPECT_EQ(op->operands[0], row.a);
        EXPECT_EQ(op->operand_modifiers[0], row.ma);
        EXPECT_EQ(op->operands[1], row.b);
        // Holds for all branches, including bc1f and its relatives, so it's written once here
        // instead of in each row. A branch whose second operand needs a modifier would need a new
        // field in BranchRow.
        EXPECT_EQ(op->operand_modifiers[1], U::Copy);
        EXPECT_EQ(op->link, row.link);
        EXPECT_EQ(op->likely, row.likely);
        EXPECT_EQ(tables_holding(id), 1);
    }
    for (const auto& [mnemonic, expected] : kStoreRows) {
        SCOPED_TRACE(mnemonic);
        InstrId id = id_of(mnemonic);
        const StoreOperation* op = find_store_op(id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->operation, expected.first);
        EXPECT_EQ(op->value, expected.second);
        EXPECT_EQ(tables_holding(id), 1);
    }
}

// Pseudo forms such as move, beqz and bal have ids of their own but no rows. That is why the
// assembled-instruction test below has to switch them off in the decoder: a word decoded as move
// would find nothing.
TEST(OperationTables, InstructionsLeftToSpecialCasesOrUnhandledHaveNoRow) {
    for (const char* m : {"j",         "jal",  "jr",   "jalr",  "b",         "mult",      "multu",    "dmult",     "dmultu",
                          "div",       "divu", "ddiv", "ddivu", "mfc0",      "mtc0",      "cfc1",     "ctc1",      "syscall",
                          "break",     "nop",  "ll",   "sc",    "lld",       "scd",       "cache",    "sync",      "teq",
                          "tgei",      "tlbp", "eret", "mfc2",  "trunc.l.s", "round.l.d", "ceil.l.s", "floor.l.d", "round.l.s",
                          "trunc.l.d", "move", "beqz", "bnez",  "bal",       "not"}) {
        // A wrong mnemonic doesn't pass unnoticed as "no row", because id_of records a failure for
        // it.
        EXPECT_EQ(tables_holding(id_of(m)), 0) << m;
    }
}

// Traps fire on the comparison their name gives: signed unless unsigned, the immediate forms
// against the sign-extended immediate (taken unsigned by tgeiu and tltiu).
TEST(OperationTables, TrapsCompareAsTheirNamesSay) {
    // Same pairing as in BinaryRow, without an output since a trap only compares. For tltiu with
    // an immediate of -1, ImmSigned gives the sign-extended value and AsUnsigned64 then makes it
    // 0xFFFFFFFFFFFFFFFF, the largest value Rs can be compared with.
    const struct {
        const char* mnemonic;
        B comparison;
        O op1;
        U mod1;
        O op2;
        U mod2;
    } rows[] = {
        {"teq", B::Equal, O::Rs, C, O::Rt, C},
        {"tne", B::NotEqual, O::Rs, C, O::Rt, C},
        {"tge", B::GreaterEqual, O::Rs, U::AsSigned64, O::Rt, U::AsSigned64},
        {"tgeu", B::GreaterEqual, O::Rs, U::AsUnsigned64, O::Rt, U::AsUnsigned64},
        {"tlt", B::Less, O::Rs, U::AsSigned64, O::Rt, U::AsSigned64},
        {"tltu", B::Less, O::Rs, U::AsUnsigned64, O::Rt, U::AsUnsigned64},
        {"teqi", B::Equal, O::Rs, C, O::ImmSigned, C},
        {"tnei", B::NotEqual, O::Rs, C, O::ImmSigned, C},
        {"tgei", B::GreaterEqual, O::Rs, U::AsSigned64, O::ImmSigned, C},
        {"tgeiu", B::GreaterEqual, O::Rs, U::AsUnsigned64, O::ImmSigned, U::AsUnsigned64},
        {"tlti", B::Less, O::Rs, U::AsSigned64, O::ImmSigned, C},
        {"tltiu", B::Less, O::Rs, U::AsUnsigned64, O::ImmSigned, U::AsUnsigned64},
    };
    // With each listed trap found below, equal sizes mean that the table has no trap that is
    // absent from this list.
    EXPECT_EQ(trap_ops.size(), std::size(rows));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mnemonic);
        const InstrId id = id_of(row.mnemonic);
        // The translation column and the trap table are separate data, so both are checked: the
        // column says that the id is a trap, the table says what it compares.
        EXPECT_EQ(mipsdecode::instr_info(id).translation, mipsdecode::Translation::Trap);
        const TrapOperation* op = find_trap_op(id);
        ASSERT_NE(op, nullptr);
        EXPECT_EQ(op->comparison, row.comparison);
        EXPECT_EQ(op->operands[0], row.op1);
        EXPECT_EQ(op->operand_modifiers[0], row.mod1);
        EXPECT_EQ(op->operands[1], row.op2);
        EXPECT_EQ(op->operand_modifiers[1], row.mod2);
        // Traps have a table of their own that tables_holding doesn't look into, so 0 means that
        // none of the other four tables also has a row for this id.
        EXPECT_EQ(tables_holding(id), 0);
    }
    // break raises an exception without comparing anything, so the lookup has to return null for
    // it rather than some row.
    EXPECT_EQ(find_trap_op(id_of("break")), nullptr);
}

// The text forms sit in an array indexed by the numeric value of the kind. Samples from the start,
// middle and end catch an enumerator inserted or moved without its text, since every entry after
// that point would be off by one.
TEST(OperationTables, TextFormsFollowTheKindNumbering) {
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::Add32)].function, "ADD32");
    // A form has two parts, an operator between the operands and a function around the result. Nor
    // needs both, as ~(a | b), and the 32-bit arithmetic shift does too, as S32(a >> b).
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::Nor)].function, "~");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::Nor)].op, "|");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::ShiftRightArith32)].function, "S32");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::ShiftRightArith32)].op, ">>");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::LessEqualDouble)].op, "<=");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::LWR)].function, "do_lwr");
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::AlwaysFalse)].function, "");
    // Pins the numeric position itself, as do the two checks on the last binary kind and on
    // FloorLFromD below. Reordering the enumerators changes these values even if the text array is
    // reordered along with them.
    EXPECT_EQ(static_cast<size_t>(B::AlwaysFalse), 46u);
    EXPECT_EQ(binary_op_c_forms[static_cast<size_t>(B::UnorderedLessEqualDouble)].function, "ULE_D");
    EXPECT_EQ(static_cast<size_t>(B::UnorderedLessEqualDouble), binary_op_kind_count - 1);
    EXPECT_EQ(static_cast<size_t>(U::FloorLFromD), 40u);
}

// Every mnemonic of the tables, assembled by gas, decoded with the translator's settings (pseudo
// forms move, not, beqz, bnez and bal off), finds its row; register fields reach the context.
TEST(OperationTables, AssembledInstructionsOfEveryRowFindTheirRowThroughTheDecoder) {
    // source is the text given to gas, mnemonic the name the decoder must print for the resulting
    // word. They are kept apart because gas and the decoder name two of the compares differently.
    struct Line {
        std::string source;
        std::string mnemonic;
    };
    // The position in this vector is the link between a line and its machine word: lines[i] is
    // compared with dumped[i]. Each line must therefore assemble to exactly one instruction, which
    // limits the operands chosen below.
    std::vector<Line> lines;
    // Operands by mnemonic family, chosen so that no pseudo form applies (no register is 0).
    std::map<std::string, std::string> ops;
    // Creates an entry without operands for each unary mnemonic. The groups below fill in those
    // with special forms, and the ones still empty after that get two FPU registers.
    for (const auto& r : kUnaryRows)
        ops[r.mnemonic] = "";
    // $9 is the destination in every integer form that writes a register, whether it's encoded as
    // rd or rt. The register checks at the end rely on this.
    for (const char* m :
         {"addu", "add", "subu", "sub", "daddu", "dadd", "dsubu", "dsub", "and", "or", "nor", "xor", "slt", "sltu"})
        ops[m] = " $9,$10,$11";
    // negu has one source: gas encodes it as subu $9,$0,$11. Its Rs is thus register 0 by
    // definition, and the decoder is expected to report the word as negu and not as subu.
    ops["negu"] = " $9,$11";
    // A negative immediate, so that the check at the end also shows the field being read as
    // signed.
    for (const char* m : {"addi", "addiu", "daddi", "daddiu", "slti", "sltiu"})
        ops[m] = " $9,$10,-5";
    // 0x8001 is 32769, too large for a signed 16-bit immediate but valid for these zero-extended
    // ones, so each still fits one instruction.
    for (const char* m : {"andi", "ori", "xori"})
        ops[m] = " $9,$10,0x8001";
    // The assembler order here is rd, rt, rs: $10 is the value shifted and $11 the amount,
    // matching rows that have Rt first and Rs second.
    for (const char* m : {"sllv", "dsllv", "srlv", "dsrlv", "srav", "dsrav"})
        ops[m] = " $9,$10,$11";
    // The amount must stay below 32 for dsll and its like, since gas turns larger amounts into the
    // "32" forms. In dsll32 the same 7 stands for a shift by 39.
    for (const char* m : {"sll", "dsll", "dsll32", "srl", "dsrl", "dsrl32", "sra", "dsra", "dsra32"})
        ops[m] = " $9,$10,7";
    // One group for loads and stores, as both write the register first and the address second. The
    // text "-8(" is also what the immediate check at the end searches for to tell an access from
    // an arithmetic immediate.
    for (const char* m : {"ld", "lw", "lwu", "lh", "lhu", "lb", "lbu", "ldl", "ldr", "lwl", "lwr", "sd", "sdl", "sdr", "sw",
                          "swl", "swr", "sh", "sb"})
        ops[m] = " $9,-8($10)";
    for (const char* m : {"lwc1", "ldc1", "swc1", "sdc1"})
        ops[m] = " $f4,-8($10)";
    // The dot is the branch's own address, so no labels are needed. Two different registers other
    // than $0 keep beq and bne from matching shorter forms.
    for (const char* m : {"beq", "beql", "bne", "bnel"})
        ops[m] = " $9,$10,.";
    for (const char* m :
         {"bgez", "bgezl", "bgtz", "bgtzl", "blez", "blezl", "bltz", "bltzl", "bgezal", "bgezall", "bltzal", "bltzall"})
        ops[m] = " $9,.";
    for (const char* m : {"bc1f", "bc1fl", "bc1t", "bc1tl"})
        ops[m] = " .";
    ops["lui"] = " $9,0x1234";
    for (const char* m : {"mthi", "mtlo", "mfhi", "mflo"})
        ops[m] = " $9";
    // The integer register comes first in both directions of the move, so one operand text serves
    // mtc1 as well as mfc1.
    for (const char* m : {"mtc1", "mfc1", "dmtc1", "dmfc1"})
        ops[m] = " $9,$f3";
    // Must come after the groups above: it treats an entry that is still empty as a floating-point
    // form with destination and source.
    for (const auto& r : kUnaryRows) {
        std::string m = r.mnemonic;
        if (ops[m].empty())
            ops[m] = " $f6,$f2";
    }
    // Indexing the map creates an empty entry for mnemonics not seen before, which leaves just the
    // FPU arithmetic and compares here. Compares start with "c." and write the condition flag, so
    // they take two sources and no destination.
    for (const auto& r : kBinaryRows) {
        std::string m = r.mnemonic;
        if (ops[m].empty())
            ops[m] = m.starts_with("c.") ? " $f2,$f4" : " $f6,$f2,$f4";
    }
    // Two decoder names are unknown to gas: c.df.d is written as c.sf.d and c.deq.d as c.seq.d.
    // The operands are looked up under the decoder's name, since that is the key used above, and
    // that name is also the one expected back.
    auto add = [&](const std::string& m) {
        std::string source_mn = m == "c.df.d" ? "c.sf.d" : m == "c.deq.d" ? "c.seq.d" : m;
        lines.push_back({source_mn + ops[m], m});
    };
    for (const auto& r : kUnaryRows)
        add(r.mnemonic);
    for (const auto& r : kBinaryRows)
        add(r.mnemonic);
    // Each branch is followed directly by the next line, which thereby stands in its delay slot.
    // That doesn't matter here because the code is decoded and never run.
    for (const auto& r : kBranchRows)
        add(r.mnemonic);
    for (const auto& r : kStoreRows)
        add(r.first);

    auto dir = testtools::scratch_dir("operation_rows");
    {
        // The stream lives in its own block so that it's flushed and closed before gas opens the
        // file.
        std::ofstream s(dir / "rows.s");
        // With reordering on, gas could move instructions or put nops into delay slots, and every
        // later line would be paired with the wrong word. noat keeps it from using $at for
        // expansions.
        s << " .set noreorder\n .set noat\n";
        for (const auto& l : lines)
            s << l.source << "\n";
    }
    // The 64-bit ABI and the vr4300 setting let gas accept the doubleword instructions. Failure
    // must end the test, because there would be no fresh object to dump.
    ASSERT_EQ(testtools::run("mips-linux-gnu-as -march=vr4300 -mabi=64 -o '" + (dir / "rows.o").string() + "' '" +
                             (dir / "rows.s").string() + "' 2>&1"),
              0);
    auto dumped = testtools::objdump_object(dir / "rows.o");
    // Guarantees that dumped[i] exists for each line below. Only the lower bound is tested here;
    // the mnemonic comparison is what shows that lines and words stay in step.
    ASSERT_GE(dumped.size(), lines.size()); // the section is padded with nops

    mipsdecode::DecoderOptions options; // the translator's settings
    // These are the pseudo forms without rows. Others stay at their defaults, so negu is still
    // expected under its own name.
    options.pseudo_move = options.pseudo_not = options.pseudo_beqz = options.pseudo_bnez = options.pseudo_bal = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i].source);
        mipsdecode::Instruction insn(dumped[i].word, 0x80000000u + static_cast<uint32_t>(i * 4), options);
        // Besides checking the decoder, this guards the pairing by index: if one line had
        // assembled to two words, the following lines would mostly show a foreign mnemonic.
        EXPECT_EQ(insn.mnemonic(), lines[i].mnemonic);
        EXPECT_EQ(tables_holding(insn.id()), 1);
        InstructionContext ctx = make_instruction_context(insn);
        const BinaryOperation* b = find_binary_op(insn.id());
        // Unary, branch and store lines end here; the operand checks below need a binary row to
        // say which field holds the result.
        if (b == nullptr)
            continue;
        // The row decides which field to look at, so this ties the table to the encoding: addu
        // must have $9 in rd, addiu and lw must have it in rt, and add.s must have $f6 in fd.
        if (b->output == O::Rd) {
            EXPECT_EQ(ctx.rd, 9u);
        } else if (b->output == O::Rt) {
            EXPECT_EQ(ctx.rt, 9u);
        } else if (b->output == O::FdFloat) {
            EXPECT_EQ(ctx.fd, 6u);
        }
        // Covers arithmetic immediates and load offsets alike. The raw field is 0xFFFB or 0xFFF8,
        // and the cast to int16_t turns it into -5 or -8.
        if (b->operands[1] == O::ImmSigned) {
            EXPECT_EQ(static_cast<int16_t>(ctx.imm16), lines[i].source.find("-8(") != std::string::npos ? -8 : -5);
        }
    }
}

// The translator looks an instruction's row up in the one table the decoder's translation column
// names: the column and the tables must agree for every id.
TEST(OperationTables, TheDecodersTranslationColumnNamesTheTableOfEveryRow) {
    using T = mipsdecode::Translation;
    // Runs over all ids rather than over the rows, so that an id whose column names a table
    // without having a row there is found too.
    for (size_t i = 0; i < mipsdecode::instr_id_count; ++i) {
        const InstrId id = static_cast<InstrId>(i);
        SCOPED_TRACE(mipsdecode::mnemonic(id));
        const T t = mipsdecode::instr_info(id).translation;
        // Comparing two truth values checks both directions at once. As an id has a single
        // translation value, at most one of the four right-hand sides is true, so passing also
        // means that no id is in two of these tables.
        EXPECT_EQ(find_unary_op(id) != nullptr, t == T::Unary);
        EXPECT_EQ(find_binary_op(id) != nullptr, t == T::Binary);
        EXPECT_EQ(find_branch_op(id) != nullptr, t == T::CondBranch);
        EXPECT_EQ(find_store_op(id) != nullptr, t == T::Store);
    }
}

// A branch-likely that runs no delay slot (folded into its target, or leaving a loop) is
// compared as its plain branch: the translator takes the likely row with `likely` cleared, so
// every likely row must equal its plain branch's row but for that.
TEST(OperationTables, LikelyBranchRowsDifferFromTheirPlainBranchesInLikelyOnly) {
    // Both halves are looked up by name, so a new likely branch needs a pair here; the count below
    // fails until it has one.
    const std::pair<const char*, const char*> pairs[] = {
        {"beql", "beq"},   {"bnel", "bne"},       {"bgezl", "bgez"},     {"bgtzl", "bgtz"}, {"blezl", "blez"},
        {"bltzl", "bltz"}, {"bgezall", "bgezal"}, {"bltzall", "bltzal"}, {"bc1fl", "bc1f"}, {"bc1tl", "bc1t"},
    };
    size_t likely_rows = 0;
    // Counts in the table itself and not in the pairs, which is what makes a likely row without a
    // partner visible.
    for (const auto& [id, row] : conditional_branch_ops)
        likely_rows += row.likely ? 1 : 0;
    EXPECT_EQ(likely_rows, std::size(pairs));
    for (const auto& [likely, plain] : pairs) {
        SCOPED_TRACE(likely);
        const BranchOperation* l = find_branch_op(id_of(likely));
        const BranchOperation* p = find_branch_op(id_of(plain));
        ASSERT_NE(l, nullptr);
        ASSERT_NE(p, nullptr);
        // Confirms that the pair is the right way round and differs in this field; all the other
        // fields must then be equal, including link, so that bgezall still sets the return address
        // when treated as bgezal.
        EXPECT_TRUE(l->likely);
        EXPECT_FALSE(p->likely);
        EXPECT_EQ(l->comparison, p->comparison);
        EXPECT_EQ(l->operands[0], p->operands[0]);
        EXPECT_EQ(l->operands[1], p->operands[1]);
        EXPECT_EQ(l->operand_modifiers[0], p->operand_modifiers[0]);
        EXPECT_EQ(l->operand_modifiers[1], p->operand_modifiers[1]);
        EXPECT_EQ(l->link, p->link);
    }
}

// The decoder's flags that the translator reads agree with what the rows compute: each flag
// against the rows that do what it says (`both`: and every such row has the flag).
TEST(OperationTables, TheDecodersFlagsAgreeWithWhatTheRowsCompute) {
    // This and the helpers below answer false for an id without a row in the table they look into,
    // so they can be called for every id without checking first.
    auto binary_kind = [](InstrId id, std::initializer_list<B> kinds) {
        const BinaryOperation* b = find_binary_op(id);
        return b != nullptr && std::find(kinds.begin(), kinds.end(), b->operation) != kinds.end();
    };
    // True if the result goes to an integer register. The kind alone can't tell: lw and lwc1 both
    // have B::LW, but lwc1 writes FtWord. O::Zero stands in for "no row" because it is neither Rd
    // nor Rt.
    auto gpr_output = [](InstrId id) {
        const BinaryOperation* b = find_binary_op(id);
        const UnaryOperation* u = find_unary_op(id);
        const O out = b != nullptr ? b->output : u != nullptr ? u->output : O::Zero;
        return out == O::Rd || out == O::Rt;
    };
    // and and andi share B::And, and only the second operand tells them apart. The zero-extended
    // immediate keeps the result of andi within 0 to 0xFFFF whatever the upper half of the
    // register holds, which and can't promise.
    auto andi = [](InstrId id) {
        const BinaryOperation* b = find_binary_op(id);
        return b != nullptr && b->operation == B::And && b->operands[1] == O::ImmUnsigned;
    };
    auto store_kind = [](InstrId id, std::initializer_list<StoreOpKind> kinds) {
        const StoreOperation* s = find_store_op(id);
        return s != nullptr && std::find(kinds.begin(), kinds.end(), s->operation) != kinds.end();
    };
    auto unary_kind = [](InstrId id, std::initializer_list<U> kinds) {
        const UnaryOperation* u = find_unary_op(id);
        return u != nullptr && std::find(kinds.begin(), kinds.end(), u->operation) != kinds.end();
    };
    auto translation = [](InstrId id) { return mipsdecode::instr_info(id).translation; };
    // rows says whether an id's rows do what the flag claims. Without both, the flag may be
    // missing from an id that would qualify, but may not be set on one that doesn't. The
    // predicates capture the helpers above by reference, so they're usable only within this test.
    struct Case {
        const char* label;
        uint32_t flag;
        bool both;
        std::function<bool(InstrId)> rows;
    };
    const Case cases[] = {
        {"low words read: 32-bit sums, differences, left and logical right shifts, andi, narrow accesses",
         mipsdecode::LowWordReads, false,
         [&](InstrId id) {
             // 32-bit arithmetic right shifts are absent because their rows take the source as 64
             // bits: shifted by 4, bit 35 of the register becomes bit 31 of the result. The
             // logical one cuts its source to 32 bits first. An id that writes no integer register
             // can qualify only as a store.
             return gpr_output(id) ? binary_kind(id, {B::Add32, B::Sub32, B::ShiftLeft32, B::ShiftRightLogical32, B::LW, B::LWU,
                                                      B::LH, B::LHU, B::LB, B::LBU}) ||
                                         andi(id)
                                   : store_kind(id, {StoreOpKind::SW, StoreOpKind::SH, StoreOpKind::SB});
         }},
        {"word results: 32-bit sums, differences, shifts, set-on-less, andi, lui, signed and narrow loads",
         mipsdecode::WordResult, false,
         [&](InstrId id) {
             // The result must equal its own low word sign-extended. LWU is left out because a
             // loaded 0x80000000 stays a positive 64-bit value, while LHU and LBU stay at or below
             // 0xFFFF and set-on-less gives 0 or 1.
             return gpr_output(id) && (binary_kind(id, {B::Add32, B::Sub32, B::ShiftLeft32, B::ShiftRightLogical32,
                                                        B::ShiftRightArith32, B::Less, B::LW, B::LH, B::LHU, B::LB, B::LBU}) ||
                                       andi(id) || unary_kind(id, {U::LoadUpper}));
         }},
        {"plain accesses: the loads and stores of their whole width at base + offset", mipsdecode::PlainAccess, true,
         [&](InstrId id) {
             // gpr_output isn't asked here, so lwc1 and ldc1 count through the kinds LW and LD
             // they share with the integer loads. The left and right partial accesses have kinds
             // of their own and must lack the flag.
             return binary_kind(id, {B::LD, B::LW, B::LWU, B::LH, B::LHU, B::LB, B::LBU}) ||
                    store_kind(id, {StoreOpKind::SD, StoreOpKind::SW, StoreOpKind::SH, StoreOpKind::SB, StoreOpKind::SDC1,
                                    StoreOpKind::SWC1});
         }},
        {"HI and LO: multiplications, divisions and the moves from and to HI and LO", mipsdecode::HiLo, true,
         [&](InstrId id) {
             // Multiplications and divisions have no row in any table, so they are recognised by
             // the translation column; the moves are recognised by an operand that is Hi or Lo.
             const UnaryOperation* u = find_unary_op(id);
             return translation(id) == mipsdecode::Translation::MulDiv ||
                    (u != nullptr && (u->input == O::Hi || u->input == O::Lo || u->output == O::Hi || u->output == O::Lo));
         }},
        {"float arithmetic: sums, differences, products, quotients and single-double conversions", mipsdecode::FloatArith, true,
         [&](InstrId id) {
             // Other float operations such as sqrt, neg, abs and the conversions from and to
             // integers must lack the flag, as this case is checked in both directions.
             return binary_kind(id, {B::AddFloat, B::SubFloat, B::MulFloat, B::DivFloat, B::AddDouble, B::SubDouble, B::MulDouble,
                                     B::DivDouble}) ||
                    unary_kind(id, {U::CvtDFromS, U::CvtSFromD});
         }},
        {"exceptions: syscall and break", mipsdecode::Exception, true,
         [&](InstrId id) {
             // Neither instruction has a row, so the column is the only source. Traps have a
             // different translation value and therefore must not carry this flag.
             return translation(id) == mipsdecode::Translation::Syscall || translation(id) == mipsdecode::Translation::Break;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (size_t i = 0; i < mipsdecode::instr_id_count; ++i) {
            const InstrId id = static_cast<InstrId>(i);
            // The flags are a bit mask and one id can carry several, so each case tests just its
            // own bit.
            const bool flagged = (mipsdecode::instr_info(id).flags & c.flag) != 0;
            if (flagged) {
                EXPECT_TRUE(c.rows(id)) << mipsdecode::mnemonic(id) << " has the flag";
            } else if (c.both) {
                // Reached only for cases checked both ways: an id without the flag whose rows do
                // qualify means that the decoder's flag is missing.
                EXPECT_FALSE(c.rows(id)) << mipsdecode::mnemonic(id) << " lacks the flag";
            }
        }
    }
}

} // namespace
