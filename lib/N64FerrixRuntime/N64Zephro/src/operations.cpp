// The operation tables, row by row.

#include "N64Zephro/operations.h"
#include <array>

namespace N64Zephro {
namespace {

using I = InstrId;
using O = OperandKind;
using U = UnaryOpKind;
using B = BinaryOpKind;

// Named only so that the rows below read clearly. Both flags are plain true, so their position in
// a row decides which check is set, and writing FR in the NaN column would compile without
// complaint.
constexpr bool FR = true;
constexpr bool NaN = true;

// An operand with its modifier (Copy when none is written).
struct Arg {
    // The kind comes first so that a row can write just {O::Rs} and let the modifier fall back to
    // Copy.
    O kind;
    U mod = U::Copy;
};

// A row writes each operand with its modifier, while BinaryOperation keeps modifiers and kinds in
// two parallel pairs. This helper splits them, so index 0 of both pairs belongs to the first
// operand and index 1 to the second. Operand order matters for subtraction, shifts, compares and
// loads. The two checks default to off, which is what the integer rows rely on.
constexpr BinaryOperation bin(B op, O out, Arg a, Arg b, bool check_fr = false, bool check_nan = false) {
    return BinaryOperation{op, out, {a.mod, b.mod}, {a.kind, b.kind}, check_fr, check_nan};
}

// Splits the operands as bin does, but there is no output operand: the comparison result only
// decides whether the branch is taken. Link comes before likely, so a likely branch without link
// has to spell out false, true.
constexpr BranchOperation branch(B cmp, Arg a, Arg b, bool link = false, bool likely = false) {
    return BranchOperation{cmp, {a.mod, b.mod}, {a.kind, b.kind}, link, likely};
}

// Signed view of the whole register, needed by slt and by the branches against zero. With rs
// holding all ones, slt against 1 sees -1 < 1 and gives 1.
const Arg RsS64{O::Rs, U::AsSigned64};
// Unsigned view for sltu and the unsigned traps. With rs holding all ones, sltu against 1 compares
// 2^64-1 < 1 and gives 0.
const Arg RsU64{O::Rs, U::AsUnsigned64};
// Right arithmetic shifts start from the full 64-bit register, even the 32-bit ones, because the
// hardware lets upper bits move down into the result. For sra by 4 with rt = 0x0000000180000000,
// the shift gives 0x18000000; narrowing to 32 bits first would give 0xF8000000 instead.
const Arg RtS64{O::Rt, U::AsSigned64};
// The 64-bit logical right shifts need an unsigned value so that zeros enter at the top:
// 0x8000000000000000 shifted by 4 must become 0x0800000000000000, not a value filled with sign
// bits.
const Arg RtU64{O::Rt, U::AsUnsigned64};
// srl and srlv work on the low word alone, so the upper half must be dropped before the shift or
// its bits would slide into the result.
const Arg RtU32{O::Rt, U::AsUnsigned32};
// A variable shift uses only the low five bits of rs in the 32-bit forms, so a count of 33 shifts
// by 1. Without the mask, the C shift could get a count as wide as its operand or wider, which is
// undefined.
const Arg RsMask5{O::Rs, U::Mask5};
// The 64-bit forms keep six bits: a count of 33 stays 33, and 65 becomes 1.
const Arg RsMask6{O::Rs, U::Mask6};

} // namespace

// Each row gives the operation, the destination, the source, then the FR and NaN checks. The
// destination is not always the register the assembly lists first: mtc1 and dmtc1 write fs from
// rt, while mfc1 and dmfc1 go the other way. Moves between register files and the HI/LO moves set
// neither check; mov_s and mov_d set only FR, since they copy a value without computing on it.
const std::unordered_map<InstrId, UnaryOperation> unary_ops = {
    {I::lui, {U::LoadUpper, O::Rt, O::ImmUnsigned, false, false}},
    {I::mthi, {U::Copy, O::Hi, O::Rs, false, false}},
    {I::mtlo, {U::Copy, O::Lo, O::Rs, false, false}},
    {I::mfhi, {U::Copy, O::Rd, O::Hi, false, false}},
    {I::mflo, {U::Copy, O::Rd, O::Lo, false, false}},
    {I::mtc1, {U::Copy, O::FsWord, O::Rt, false, false}},
    {I::mfc1, {U::WordToSigned, O::Rt, O::FsWord, false, false}},
    {I::dmtc1, {U::Copy, O::FsDword, O::Rt, false, false}},
    {I::dmfc1, {U::Copy, O::Rt, O::FsDword, false, false}},
    {I::mov_s, {U::Copy, O::FdFloat, O::FsFloat, FR, false}},
    {I::mov_d, {U::Copy, O::FdDouble, O::FsDouble, FR, false}},
    {I::neg_s, {U::NegFloat, O::FdFloat, O::FsFloat, FR, NaN}},
    {I::neg_d, {U::NegDouble, O::FdDouble, O::FsDouble, FR, NaN}},
    {I::abs_s, {U::AbsFloat, O::FdFloat, O::FsFloat, FR, NaN}},
    {I::abs_d, {U::AbsDouble, O::FdDouble, O::FsDouble, FR, NaN}},
    {I::sqrt_s, {U::SqrtFloat, O::FdFloat, O::FsFloat, FR, NaN}},
    {I::sqrt_d, {U::SqrtDouble, O::FdDouble, O::FsDouble, FR, NaN}},
    {I::cvt_s_w, {U::CvtSFromW, O::FdFloat, O::FsWord, FR, false}},
    {I::cvt_w_s, {U::CvtWFromS, O::FdWord, O::FsFloat, FR, false}},
    {I::cvt_d_w, {U::CvtDFromW, O::FdDouble, O::FsWord, FR, false}},
    {I::cvt_w_d, {U::CvtWFromD, O::FdWord, O::FsDouble, FR, false}},
    {I::cvt_d_s, {U::CvtDFromS, O::FdDouble, O::FsFloat, FR, NaN}},
    {I::cvt_s_d, {U::CvtSFromD, O::FdFloat, O::FsDouble, FR, NaN}},
    {I::cvt_d_l, {U::CvtDFromL, O::FdDouble, O::FsDword, FR, false}},
    {I::cvt_l_d, {U::CvtLFromD, O::FdDword, O::FsDouble, FR, NaN}},
    {I::cvt_s_l, {U::CvtSFromL, O::FdFloat, O::FsDword, FR, false}},
    {I::cvt_l_s, {U::CvtLFromS, O::FdDword, O::FsFloat, FR, NaN}},
    {I::trunc_w_s, {U::TruncWFromS, O::FdWord, O::FsFloat, FR, false}},
    {I::trunc_w_d, {U::TruncWFromD, O::FdWord, O::FsDouble, FR, false}},
    {I::round_w_s, {U::RoundWFromS, O::FdWord, O::FsFloat, FR, false}},
    {I::round_w_d, {U::RoundWFromD, O::FdWord, O::FsDouble, FR, false}},
    {I::ceil_w_s, {U::CeilWFromS, O::FdWord, O::FsFloat, FR, false}},
    {I::ceil_w_d, {U::CeilWFromD, O::FdWord, O::FsDouble, FR, false}},
    {I::floor_w_s, {U::FloorWFromS, O::FdWord, O::FsFloat, FR, false}},
    {I::floor_w_d, {U::FloorWFromD, O::FdWord, O::FsDouble, FR, false}},
};

// Signed and unsigned spellings such as add and addu share one kind, so these rows carry no
// overflow trap. negu is subu with register zero as rs, hence the plain Sub32. Shifts put the
// value (rt) first and the count second; the forms ending in 32 add 32 to the five-bit field, so
// an encoded 4 shifts by 36. Arithmetic immediates are signed and logical ones unsigned: 0xFFFF is
// -1 for addiu but 65535 for ori. A key listed twice would silently keep just one row.
const std::unordered_map<InstrId, BinaryOperation> binary_ops = {
    // Integer arithmetic and logic.
    {I::addu, bin(B::Add32, O::Rd, {O::Rs}, {O::Rt})},
    {I::add, bin(B::Add32, O::Rd, {O::Rs}, {O::Rt})},
    {I::negu, bin(B::Sub32, O::Rd, {O::Rs}, {O::Rt})},
    {I::subu, bin(B::Sub32, O::Rd, {O::Rs}, {O::Rt})},
    {I::sub, bin(B::Sub32, O::Rd, {O::Rs}, {O::Rt})},
    {I::daddu, bin(B::Add64, O::Rd, {O::Rs}, {O::Rt})},
    {I::dadd, bin(B::Add64, O::Rd, {O::Rs}, {O::Rt})},
    {I::dsubu, bin(B::Sub64, O::Rd, {O::Rs}, {O::Rt})},
    {I::dsub, bin(B::Sub64, O::Rd, {O::Rs}, {O::Rt})},
    {I::addi, bin(B::Add32, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::addiu, bin(B::Add32, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::daddi, bin(B::Add64, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::daddiu, bin(B::Add64, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::and_, bin(B::And, O::Rd, {O::Rs}, {O::Rt})},
    {I::or_, bin(B::Or, O::Rd, {O::Rs}, {O::Rt})},
    {I::nor, bin(B::Nor, O::Rd, {O::Rs}, {O::Rt})},
    {I::xor_, bin(B::Xor, O::Rd, {O::Rs}, {O::Rt})},
    {I::andi, bin(B::And, O::Rt, {O::Rs}, {O::ImmUnsigned})},
    {I::ori, bin(B::Or, O::Rt, {O::Rs}, {O::ImmUnsigned})},
    {I::xori, bin(B::Xor, O::Rt, {O::Rs}, {O::ImmUnsigned})},
    // Shifts.
    {I::sllv, bin(B::ShiftLeft32, O::Rd, {O::Rt}, RsMask5)},
    {I::dsllv, bin(B::ShiftLeft64, O::Rd, {O::Rt}, RsMask6)},
    {I::srlv, bin(B::ShiftRightLogical32, O::Rd, RtU32, RsMask5)},
    {I::dsrlv, bin(B::ShiftRightLogical64, O::Rd, RtU64, RsMask6)},
    {I::srav, bin(B::ShiftRightArith32, O::Rd, RtS64, RsMask5)},
    {I::dsrav, bin(B::ShiftRightArith64, O::Rd, RtS64, RsMask6)},
    {I::sll, bin(B::ShiftLeft32, O::Rd, {O::Rt}, {O::ShiftAmount})},
    {I::dsll, bin(B::ShiftLeft64, O::Rd, {O::Rt}, {O::ShiftAmount})},
    {I::dsll32, bin(B::ShiftLeft64, O::Rd, {O::Rt}, {O::ShiftAmountPlus32})},
    {I::srl, bin(B::ShiftRightLogical32, O::Rd, RtU32, {O::ShiftAmount})},
    {I::dsrl, bin(B::ShiftRightLogical64, O::Rd, RtU64, {O::ShiftAmount})},
    {I::dsrl32, bin(B::ShiftRightLogical64, O::Rd, RtU64, {O::ShiftAmountPlus32})},
    {I::sra, bin(B::ShiftRightArith32, O::Rd, RtS64, {O::ShiftAmount})},
    {I::dsra, bin(B::ShiftRightArith64, O::Rd, RtS64, {O::ShiftAmount})},
    {I::dsra32, bin(B::ShiftRightArith64, O::Rd, RtS64, {O::ShiftAmountPlus32})},
    // Comparisons.
    {I::slt, bin(B::Less, O::Rd, RsS64, RtS64)},
    {I::sltu, bin(B::Less, O::Rd, RsU64, RtU64)},
    {I::slti, bin(B::Less, O::Rt, RsS64, {O::ImmSigned})},
    {I::sltiu, bin(B::Less, O::Rt, RsU64, {O::ImmSigned})},
    // Floating-point arithmetic.
    {I::add_s, bin(B::AddFloat, O::FdFloat, {O::FsFloat}, {O::FtFloat}, FR, NaN)},
    {I::add_d, bin(B::AddDouble, O::FdDouble, {O::FsDouble}, {O::FtDouble}, FR, NaN)},
    {I::sub_s, bin(B::SubFloat, O::FdFloat, {O::FsFloat}, {O::FtFloat}, FR, NaN)},
    {I::sub_d, bin(B::SubDouble, O::FdDouble, {O::FsDouble}, {O::FtDouble}, FR, NaN)},
    {I::mul_s, bin(B::MulFloat, O::FdFloat, {O::FsFloat}, {O::FtFloat}, FR, NaN)},
    {I::mul_d, bin(B::MulDouble, O::FdDouble, {O::FsDouble}, {O::FtDouble}, FR, NaN)},
    {I::div_s, bin(B::DivFloat, O::FdFloat, {O::FsFloat}, {O::FtFloat}, FR, NaN)},
    {I::div_d, bin(B::DivDouble, O::FdDouble, {O::FsDouble}, {O::FtDouble}, FR, NaN)},
    // Floating-point compares. The condition's four bits name the predicate: unordered, equal,
    // less, and whether a NaN signals; the signalling forms (sf, ngle, seq, ngl, lt, nge, le, ngt)
    // give the same condition as their quiet twins (the translator keeps no exception flags).
    {I::c_f_s, bin(B::AlwaysFalse, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_sf_s, bin(B::AlwaysFalse, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_un_s, bin(B::UnorderedFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ngle_s, bin(B::UnorderedFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_eq_s, bin(B::EqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_seq_s, bin(B::EqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ueq_s, bin(B::UnorderedEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ngl_s, bin(B::UnorderedEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_olt_s, bin(B::LessFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_lt_s, bin(B::LessFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ult_s, bin(B::UnorderedLessFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_nge_s, bin(B::UnorderedLessFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ole_s, bin(B::LessEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_le_s, bin(B::LessEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ule_s, bin(B::UnorderedLessEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_ngt_s, bin(B::UnorderedLessEqualFloat, O::FpCondition, {O::FsFloat}, {O::FtFloat}, FR)},
    {I::c_f_d, bin(B::AlwaysFalse, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_df_d, bin(B::AlwaysFalse, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_un_d, bin(B::UnorderedDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ngle_d, bin(B::UnorderedDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_eq_d, bin(B::EqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_deq_d, bin(B::EqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ueq_d, bin(B::UnorderedEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ngl_d, bin(B::UnorderedEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_olt_d, bin(B::LessDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_lt_d, bin(B::LessDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ult_d, bin(B::UnorderedLessDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_nge_d, bin(B::UnorderedLessDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ole_d, bin(B::LessEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_le_d, bin(B::LessEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ule_d, bin(B::UnorderedLessEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    {I::c_ngt_d, bin(B::UnorderedLessEqualDouble, O::FpCondition, {O::FsDouble}, {O::FtDouble}, FR)},
    // Loads: address = operand 1 (base) + operand 2 (signed offset).
    {I::ld, bin(B::LD, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lw, bin(B::LW, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lwu, bin(B::LWU, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lh, bin(B::LH, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lhu, bin(B::LHU, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lb, bin(B::LB, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lbu, bin(B::LBU, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::ldl, bin(B::LDL, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::ldr, bin(B::LDR, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lwl, bin(B::LWL, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lwr, bin(B::LWR, O::Rt, {O::Rs}, {O::ImmSigned})},
    {I::lwc1, bin(B::LW, O::FtWord, {O::Rs}, {O::ImmSigned})},
    {I::ldc1, bin(B::LD, O::FtDword, {O::Rs}, {O::ImmSigned}, FR)},
};

// Equality needs no modifier, because equal bits are equal under either sign. The tests against
// zero do need the signed view: read as unsigned, bltz could never be taken and bgez always would
// be. bc1f and bc1t compare the stored condition with zero, so Equal means branch when the last
// compare was false. On MIPS, a likely branch skips its delay slot when not taken, and a linking
// branch writes the return address whether or not it is taken.
const std::unordered_map<InstrId, BranchOperation> conditional_branch_ops = {
    {I::beq, branch(B::Equal, {O::Rs}, {O::Rt})},
    {I::beql, branch(B::Equal, {O::Rs}, {O::Rt}, false, true)},
    {I::bne, branch(B::NotEqual, {O::Rs}, {O::Rt})},
    {I::bnel, branch(B::NotEqual, {O::Rs}, {O::Rt}, false, true)},
    {I::bgez, branch(B::GreaterEqual, RsS64, {O::Zero})},
    {I::bgezl, branch(B::GreaterEqual, RsS64, {O::Zero}, false, true)},
    {I::bgtz, branch(B::Greater, RsS64, {O::Zero})},
    {I::bgtzl, branch(B::Greater, RsS64, {O::Zero}, false, true)},
    {I::blez, branch(B::LessEqual, RsS64, {O::Zero})},
    {I::blezl, branch(B::LessEqual, RsS64, {O::Zero}, false, true)},
    {I::bltz, branch(B::Less, RsS64, {O::Zero})},
    {I::bltzl, branch(B::Less, RsS64, {O::Zero}, false, true)},
    {I::bgezal, branch(B::GreaterEqual, RsS64, {O::Zero}, true, false)},
    {I::bgezall, branch(B::GreaterEqual, RsS64, {O::Zero}, true, true)},
    {I::bltzal, branch(B::Less, RsS64, {O::Zero}, true, false)},
    {I::bltzall, branch(B::Less, RsS64, {O::Zero}, true, true)},
    {I::bc1f, branch(B::Equal, {O::FpCondition}, {O::Zero})},
    {I::bc1fl, branch(B::Equal, {O::FpCondition}, {O::Zero}, false, true)},
    {I::bc1t, branch(B::NotEqual, {O::FpCondition}, {O::Zero})},
    {I::bc1tl, branch(B::NotEqual, {O::FpCondition}, {O::Zero}, false, true)},
};

// Unlike the load rows, these name only the store kind and the register that supplies the value.
// The address, rs plus the signed offset, is the same for every store and is not part of the row.
// Stores from the floating-point registers take ft, as a word for swc1 and a doubleword for sdc1.
const std::unordered_map<InstrId, StoreOperation> store_ops = {
    {I::sd, {StoreOpKind::SD, O::Rt}},         {I::sdl, {StoreOpKind::SDL, O::Rt}}, {I::sdr, {StoreOpKind::SDR, O::Rt}},
    {I::sw, {StoreOpKind::SW, O::Rt}},         {I::swl, {StoreOpKind::SWL, O::Rt}}, {I::swr, {StoreOpKind::SWR, O::Rt}},
    {I::sh, {StoreOpKind::SH, O::Rt}},         {I::sb, {StoreOpKind::SB, O::Rt}},   {I::sdc1, {StoreOpKind::SDC1, O::FtDword}},
    {I::swc1, {StoreOpKind::SWC1, O::FtWord}},
};

// Traps compare whole registers (the immediate sign-extended), signed unless named unsigned.
namespace {
// Same operand split as branch, without link or likely, since a trap has neither a link register
// nor a delay slot.
constexpr TrapOperation trap(B cmp, Arg a, Arg b) { return TrapOperation{cmp, {a.mod, b.mod}, {a.kind, b.kind}}; }
} // namespace

// In tgeiu and tltiu the immediate is sign-extended first and only then read as unsigned, so an
// encoded 0xFFFF compares as 2^64-1 and not as 65535.
const std::unordered_map<InstrId, TrapOperation> trap_ops = {
    {I::teq, trap(B::Equal, {O::Rs}, {O::Rt})},
    {I::tne, trap(B::NotEqual, {O::Rs}, {O::Rt})},
    {I::tge, trap(B::GreaterEqual, RsS64, RtS64)},
    {I::tgeu, trap(B::GreaterEqual, RsU64, RtU64)},
    {I::tlt, trap(B::Less, RsS64, RtS64)},
    {I::tltu, trap(B::Less, RsU64, RtU64)},
    {I::teqi, trap(B::Equal, {O::Rs}, {O::ImmSigned})},
    {I::tnei, trap(B::NotEqual, {O::Rs}, {O::ImmSigned})},
    {I::tgei, trap(B::GreaterEqual, RsS64, {O::ImmSigned})},
    {I::tgeiu, trap(B::GreaterEqual, RsU64, {O::ImmSigned, U::AsUnsigned64})},
    {I::tlti, trap(B::Less, RsS64, {O::ImmSigned})},
    {I::tltiu, trap(B::Less, RsU64, {O::ImmSigned, U::AsUnsigned64})},
};

// Rows are matched to BinaryOpKind by position alone, so a kind inserted or moved in the enum
// needs the same change here. The compiler rejects surplus rows but not missing ones. The first
// string is a function or prefix, the second an infix operator; a row may use both, as nor does,
// where the complement must cover the whole OR. The unordered compares use named helpers because a
// plain C < is false when either side is NaN, while these must then be true.
const BinaryOpCForm binary_op_c_forms[binary_op_kind_count] = {
    {"ADD32", ""},  {"SUB32", ""},  {"", "+"},       {"", "-"},      {"", "+"},     {"", "+"},       {"", "-"},
    {"", "-"},      {"MUL_S", ""},  {"MUL_D", ""},   {"DIV_S", ""},  {"DIV_D", ""}, {"", "&"},       {"", "|"},
    {"~", "|"},     {"", "^"},      {"S32", "<<"},   {"", "<<"},     {"S32", ">>"}, {"", ">>"},      {"S32", ">>"},
    {"", ">>"},     {"", "=="},     {"", "!="},      {"", "<"},      {"", "<="},    {"", ">"},       {"", ">="},
    {"", "=="},     {"", "<"},      {"", "<="},      {"", "=="},     {"", "<"},     {"", "<="},      {"LD", ""},
    {"MEM_W", ""},  {"MEM_WU", ""}, {"MEM_H", ""},   {"MEM_HU", ""}, {"MEM_B", ""}, {"MEM_BU", ""},  {"do_ldl", ""},
    {"do_ldr", ""}, {"do_lwl", ""}, {"do_lwr", ""},  {"", ""},       {"", ""},      {"UNORD_S", ""}, {"UEQ_S", ""},
    {"ULT_S", ""},  {"ULE_S", ""},  {"UNORD_D", ""}, {"UEQ_D", ""},  {"ULT_D", ""}, {"ULE_D", ""},
};

namespace {
// Each table has a direct index by instruction id, built on first use (the tables never change).
template <typename Map>
const typename Map::mapped_type* find_in(const Map& map, InstrId id) {
    using Row = typename Map::mapped_type;
    // The static belongs to the template instantiation, not to the map passed in. The tables each
    // have their own mapped type and so their own index; a second table of the same type would
    // wrongly share the first one's. The map is read only on the first call, which must therefore
    // come after the tables are constructed. C++ runs this initialisation once, even with several
    // threads.
    static const std::array<const Row*, mipsdecode::instr_id_count> index = [&map] {
        // The empty braces set every slot to null, which is how an id without a row is later
        // reported.
        std::array<const Row*, mipsdecode::instr_id_count> rows{};
        // The binding has to be a reference: the index stores the address of the row inside the
        // map, and a copy made per iteration would leave it dangling.
        for (const auto& [row_id, row] : map) {
            // Keeps an id at or beyond the decoder's count from writing past the array; such a row
            // would simply not be found.
            if (static_cast<size_t>(row_id) < rows.size()) {
                rows[static_cast<size_t>(row_id)] = &row;
            }
        }
        return rows;
    }();
    // Converting to an unsigned type lets one comparison cover both ends, as a negative id would
    // become a huge number and fail the bound check.
    const auto i = static_cast<size_t>(id);
    return i < index.size() ? index[i] : nullptr;
}
} // namespace

// Like the four lookups after it, this returns null when the id has no row in its table. No id
// appears in more than one table, so a caller may try them in any order. The pointer refers to the
// table's own row, which lives until program exit and must not be freed.
const UnaryOperation* find_unary_op(InstrId id) { return find_in(unary_ops, id); }
const BinaryOperation* find_binary_op(InstrId id) { return find_in(binary_ops, id); }
const BranchOperation* find_branch_op(InstrId id) { return find_in(conditional_branch_ops, id); }
const StoreOperation* find_store_op(InstrId id) { return find_in(store_ops, id); }
const TrapOperation* find_trap_op(InstrId id) { return find_in(trap_ops, id); }

// Copies every field whatever the instruction is, although MIPS encodings overlap: rt and ft share
// bits, as do rd and fs, and sa and fd. Only the fields named by the operation's operand kinds
// mean anything. For an addiu with immediate 0xFFF0, the bits of rd are the top five of the
// immediate and read as 31, which is not a register the instruction uses.
InstructionContext make_instruction_context(const mipsdecode::Instruction& instruction) {
    InstructionContext c;
    c.rd = instruction.rd();
    c.rs = instruction.rs();
    c.rt = instruction.rt();
    c.sa = instruction.sa();
    c.fd = instruction.fd();
    c.fs = instruction.fs();
    c.ft = instruction.ft();
    c.cop1_cs = instruction.cop1_cs();
    // The same sixteen bits serve both readings; the row's operand kind, ImmSigned or ImmUnsigned,
    // decides how they are extended.
    c.imm16 = instruction.imm16();
    return c;
}

} // namespace N64Zephro
