// Instruction operation tables: the plain data operations of the MIPS instruction set described as
// small records (unary, binary, conditional branch, store), keyed by the decoder's instruction id,
// and the operand values of one instruction that go with a record to the code generator.
//
// The tables are built by static initialisation, never change afterwards and need no lock.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>

#include <mipsdecode/instruction.h>

namespace N64Zephro {

// Where an operand comes from or goes to. Kinds 3 to 17 are floating-point register kinds, in
// groups of three naming fd, fs and ft.
enum class OperandKind : uint32_t {
    Rd = 0,
    Rs = 1,
    Rt = 2,
    FdFloat = 3,
    FsFloat = 4,
    FtFloat = 5,
    FdDouble = 6,
    FsDouble = 7,
    FtDouble = 8,
    FdWord = 9,
    FsWord = 10,
    FtWord = 11,
    FdAltWord = 12,
    FsAltWord = 13,
    FtAltWord = 14,
    FdDword = 15,
    FsDword = 16,
    FtDword = 17,
    ImmUnsigned = 18,
    ImmSigned = 19,
    ShiftAmount = 20,
    ShiftAmountPlus32 = 21,
    FpCondition = 22,
    Hi = 23,
    Lo = 24,
    Zero = 25,
};

// A floating-point register operand (kinds 3 to 17).
constexpr bool is_fpr_operand(OperandKind k) { return k >= OperandKind::FdFloat && k <= OperandKind::FtDword; }
// An operand a NaN check applies to (single and double views, kinds 3 to 8).
constexpr bool is_nan_checked_operand(OperandKind k) { return k >= OperandKind::FdFloat && k <= OperandKind::FtDouble; }
constexpr bool is_double_operand(OperandKind k) { return k >= OperandKind::FdDouble && k <= OperandKind::FtDouble; }

// The operation of a unary record, and the modifier applied to an operand of a binary or branch
// record (Copy: none).
enum class UnaryOpKind : uint32_t {
    Copy = 0,
    SignExtend32,
    AsUnsigned32,
    AsSigned64,
    AsUnsigned64,
    LoadUpper,
    Mask5,
    Mask6,
    WordToSigned,
    NegFloat,
    NegDouble,
    AbsFloat,
    AbsDouble,
    SqrtFloat,
    SqrtDouble,
    CvtSFromW,
    CvtWFromS,
    CvtDFromW,
    CvtWFromD,
    CvtDFromS,
    CvtSFromD,
    CvtDFromL,
    CvtLFromD,
    CvtSFromL,
    CvtLFromS,
    TruncWFromS,
    TruncWFromD,
    TruncLFromS,
    TruncLFromD,
    RoundWFromS,
    RoundWFromD,
    RoundLFromS,
    RoundLFromD,
    CeilWFromS,
    CeilWFromD,
    CeilLFromS,
    CeilLFromD,
    FloorWFromS,
    FloorWFromD,
    FloorLFromS,
    FloorLFromD, // 40
};

// The operation of a binary record and the comparison of a branch record.
enum class BinaryOpKind : uint32_t {
    Add32 = 0,
    Sub32,
    Add64,
    Sub64,
    AddFloat,
    AddDouble,
    SubFloat,
    SubDouble,
    MulFloat,
    MulDouble,
    DivFloat,
    DivDouble,
    And,
    Or,
    Nor,
    Xor,
    ShiftLeft32,
    ShiftLeft64,
    ShiftRightLogical32,
    ShiftRightLogical64,
    ShiftRightArith32,
    ShiftRightArith64,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    EqualFloat,
    LessFloat,
    LessEqualFloat,
    EqualDouble,
    LessDouble,
    LessEqualDouble,
    LD,
    LW,
    LWU,
    LH,
    LHU,
    LB,
    LBU,
    LDL,
    LDR,
    LWL,
    LWR,
    Reserved45,
    AlwaysFalse, // 46
    // The compares that also hold when an operand is a NaN (unordered), single then double.
    UnorderedFloat, // 47
    UnorderedEqualFloat,
    UnorderedLessFloat,
    UnorderedLessEqualFloat,
    UnorderedDouble,
    UnorderedEqualDouble,
    UnorderedLessDouble,
    UnorderedLessEqualDouble, // 54
};
inline constexpr size_t binary_op_kind_count = 55;

// The float compares of c.cond: whether the kind compares doubles, and whether it holds for
// unordered operands (a NaN).
constexpr bool is_float_compare(BinaryOpKind k) {
    return (k >= BinaryOpKind::EqualFloat && k <= BinaryOpKind::LessEqualDouble) ||
           (k >= BinaryOpKind::UnorderedFloat && k <= BinaryOpKind::UnorderedLessEqualDouble);
}
constexpr bool is_double_compare(BinaryOpKind k) {
    return (k >= BinaryOpKind::EqualDouble && k <= BinaryOpKind::LessEqualDouble) ||
           (k >= BinaryOpKind::UnorderedDouble && k <= BinaryOpKind::UnorderedLessEqualDouble);
}

enum class StoreOpKind : uint32_t { SD = 0, SDL, SDR, SW, SWL, SWR, SH, SB, SDC1, SWC1 };

struct UnaryOperation {
    UnaryOpKind operation;
    OperandKind output;
    OperandKind input;
    bool check_fr;
    bool check_nan;
};

struct BinaryOperation {
    BinaryOpKind operation;
    OperandKind output;
    UnaryOpKind operand_modifiers[2]; // applied to operand 1 and operand 2
    OperandKind operands[2];
    bool check_fr;
    bool check_nan;
};

struct BranchOperation {
    BinaryOpKind comparison;
    UnaryOpKind operand_modifiers[2];
    OperandKind operands[2];
    bool link;   // the taken branch is a call
    bool likely; // the delay slot runs only when the branch is taken
};

// A trap: fires (ends the program, as the console's trap exception ends the game) when operand 1
// compared by the comparison with operand 2, each after its modifier, holds.
struct TrapOperation {
    BinaryOpKind comparison;
    UnaryOpKind operand_modifiers[2];
    OperandKind operands[2];
};

struct StoreOperation {
    StoreOpKind operation;
    OperandKind value; // the register whose value is stored; the address is rs + signed imm16
};

// Operand values of one instruction, passed with a record to every generator operation.
struct InstructionContext {
    uint32_t rd = 0;
    uint32_t rs = 0;
    uint32_t rt = 0;
    uint32_t sa = 0;
    uint32_t fd = 0;      // bits 6 to 10
    uint32_t fs = 0;      // bits 11 to 15
    uint32_t ft = 0;      // bits 16 to 20
    uint32_t cop1_cs = 0; // bits 11 to 15: control register of cfc1 and ctc1
    uint16_t imm16 = 0;
    bool reloc_tag_as_reference = false; // the relocation names a section of the base program
    uint8_t reloc_type = 0;              // 5 high half, 6 low half, 0 none
    uint32_t reloc_section_index = 0;
    uint32_t reloc_target_section_offset = 0;
    uint32_t reloc_symbol_index = 0; // import index when reloc_section_index is SectionImport
};

// The register fields and immediate of a decoded instruction (no relocation).
InstructionContext make_instruction_context(const mipsdecode::Instruction& instruction);

using InstrId = mipsdecode::InstrId;

// The four tables (35, 92, 20 and 10 rows) and the traps (12 rows); an id is in at most one of them.
extern const std::unordered_map<InstrId, UnaryOperation> unary_ops;
extern const std::unordered_map<InstrId, BinaryOperation> binary_ops;
extern const std::unordered_map<InstrId, BranchOperation> conditional_branch_ops;
extern const std::unordered_map<InstrId, StoreOperation> store_ops;
extern const std::unordered_map<InstrId, TrapOperation> trap_ops;

// Lookups: the record of an id, or null.
const UnaryOperation* find_unary_op(InstrId id);
const BinaryOperation* find_binary_op(InstrId id);
const BranchOperation* find_branch_op(InstrId id);
const StoreOperation* find_store_op(InstrId id);
const TrapOperation* find_trap_op(InstrId id); // mipsdecode::Translation::Trap
// The multiplications and divisions (mipsdecode::Translation::MulDiv) have no row: they reach a
// generator through emit_muldiv.

// Text form of each BinaryOpKind for a generator that writes C: a function name and an infix
// operator (see the kind list), indexed by the kind's value.
struct BinaryOpCForm {
    std::string_view function;
    std::string_view op;
};
extern const BinaryOpCForm binary_op_c_forms[binary_op_kind_count];

} // namespace N64Zephro
