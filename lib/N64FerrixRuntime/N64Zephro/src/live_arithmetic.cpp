// The live generator's arithmetic and logic: binary and unary operations on general and
// floating-point registers, constants, shifts, compares, conversions, multiplications and
// divisions (loads reach it as binary operations too, and go on in live_memory.cpp).
//
// [SECTION] Host helpers
// [SECTION] Operands and constants
// [SECTION] Binary operations
// [SECTION] Integer arithmetic and logic
// [SECTION] Floating point
// [SECTION] Unary operations
// [SECTION] Multiplication and division

#include "live_generator_state.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace N64Zephro {

using namespace live;

// ============================================================================================
// [SECTION] Host helpers
// ============================================================================================

namespace {

// Host helpers called by generated code. A result out of the integer's range, and NaN, give the
// most negative value (0x80000000 or 0x8000000000000000), as the direct truncations do.
int64_t to_i32(double integral) {
    if (!(integral > -2147483649.0 && integral < 2147483648.0)) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(integral);
}

int64_t to_i64(double integral) {
    if (!(integral >= -9223372036854775808.0 && integral < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return static_cast<int64_t>(integral);
}

int64_t trunc_to_i32(double v) { return to_i32(v); }

int64_t trunc_to_i64(double v) { return to_i64(v); }

// cvt: the current rounding mode (ctc1 sets the host's). llrint converts with the host's mode in
// one step; rint is not used because the compiler expands it inline on the assumption of
// round-to-nearest (it rounds the magnitude, so -3.5 rounds upward to -4).
int64_t cvt_in_mode(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
        return INT64_MIN;
    }
    return llrint(v);
}

int64_t helper_cvt_w_s(float f) {
    const int64_t v = cvt_in_mode(f);
    return v >= INT32_MIN && v <= INT32_MAX ? v : INT32_MIN;
}

int64_t helper_cvt_w_d(double d) {
    const int64_t v = cvt_in_mode(d);
    return v >= INT32_MIN && v <= INT32_MAX ? v : INT32_MIN;
}

int64_t helper_cvt_l_s(float f) { return cvt_in_mode(f); }

int64_t helper_cvt_l_d(double d) { return cvt_in_mode(d); }

// round: to nearest, halfway cases to even, whatever the rounding mode.
int64_t helper_round_w_s(float f) { return to_i32(roundevenf(f)); }

int64_t helper_round_w_d(double d) { return to_i32(roundeven(d)); }

int64_t helper_round_l_s(float f) { return to_i64(roundevenf(f)); }

int64_t helper_round_l_d(double d) { return to_i64(roundeven(d)); }

int64_t helper_ceil_w_s(float f) { return trunc_to_i32(ceilf(f)); }

int64_t helper_ceil_w_d(double d) { return trunc_to_i32(ceil(d)); }

int64_t helper_ceil_l_s(float f) { return trunc_to_i64(ceilf(f)); }

int64_t helper_ceil_l_d(double d) { return trunc_to_i64(ceil(d)); }

int64_t helper_floor_w_s(float f) { return trunc_to_i32(floorf(f)); }

int64_t helper_floor_w_d(double d) { return trunc_to_i32(floor(d)); }

int64_t helper_floor_l_s(float f) { return trunc_to_i64(floorf(f)); }

int64_t helper_floor_l_d(double d) { return trunc_to_i64(floor(d)); }

float helper_sqrtf(float f) { return sqrtf(f); }

double helper_sqrt(double d) { return sqrt(d); }

const void* rounding_helper(U kind) {
    switch (kind) {
    case U::CvtWFromS: return reinterpret_cast<const void*>(&helper_cvt_w_s);
    case U::CvtWFromD: return reinterpret_cast<const void*>(&helper_cvt_w_d);
    case U::CvtLFromS: return reinterpret_cast<const void*>(&helper_cvt_l_s);
    case U::CvtLFromD: return reinterpret_cast<const void*>(&helper_cvt_l_d);
    case U::RoundWFromS: return reinterpret_cast<const void*>(&helper_round_w_s);
    case U::RoundWFromD: return reinterpret_cast<const void*>(&helper_round_w_d);
    case U::RoundLFromS: return reinterpret_cast<const void*>(&helper_round_l_s);
    case U::RoundLFromD: return reinterpret_cast<const void*>(&helper_round_l_d);
    case U::CeilWFromS: return reinterpret_cast<const void*>(&helper_ceil_w_s);
    case U::CeilWFromD: return reinterpret_cast<const void*>(&helper_ceil_w_d);
    case U::CeilLFromS: return reinterpret_cast<const void*>(&helper_ceil_l_s);
    case U::CeilLFromD: return reinterpret_cast<const void*>(&helper_ceil_l_d);
    case U::FloorWFromS: return reinterpret_cast<const void*>(&helper_floor_w_s);
    case U::FloorWFromD: return reinterpret_cast<const void*>(&helper_floor_w_d);
    case U::FloorLFromS: return reinterpret_cast<const void*>(&helper_floor_l_s);
    case U::FloorLFromD: return reinterpret_cast<const void*>(&helper_floor_l_d);
    default: return nullptr;
    }
}

bool is_double_input(U kind) {
    switch (kind) {
    case U::CvtWFromD:
    case U::CvtLFromD:
    case U::RoundWFromD:
    case U::RoundLFromD:
    case U::CeilWFromD:
    case U::CeilLFromD:
    case U::FloorWFromD:
    case U::FloorLFromD: return true;
    default: return false;
    }
}

} // namespace

// ============================================================================================
// [SECTION] Operands and constants
// ============================================================================================

namespace {

// FR0 <- operand 1, FT0 <- operand 2 (single or double); false when either is not a register slot.
bool load_float_pair(zjit::FastAssembler& a, bool dbl, const Operand& in1, const Operand& in2) {
    if (in1.kind != Operand::Kind::Mem || in2.kind != Operand::Kind::Mem) {
        return false;
    }
    if (dbl) {
        a.movsd(FR0, in1.mem);
        a.movsd(FT0, in2.mem);
    } else {
        a.movss(FR0, in1.mem);
        a.movss(FT0, in2.mem);
    }
    return true;
}

// operand (a GPR) <- a constant.
void put_constant(Emitter& e, const Operand& out, int64_t value) {
    if (is_reg(out)) {
        e.mov_const(out.reg, value);
    } else if (value == static_cast<int32_t>(value)) {
        e.a().mov(out.mem, asmjit::imm(value)); // sign-extended 32-bit immediate
    } else {
        e.mov_const(R0, value);
        store(e.a(), out, R0);
    }
}

// Operand 2 applied to `dst` straight from its register, memory slot or immediate (16 bits at most).
void apply64(zjit::FastAssembler& a, const Operand& in2, B kind, const x86::Gp& dst) {
    auto emit = [&](auto&& src) {
        switch (kind) {
        case B::Add64: a.add(dst, src); break;
        case B::Sub64: a.sub(dst, src); break;
        case B::And: a.and_(dst, src); break;
        case B::Xor: a.xor_(dst, src); break;
        default: a.or_(dst, src); break;
        }
    };
    if (is_const(in2)) {
        emit(asmjit::imm(in2.value));
    } else if (is_reg(in2)) {
        emit(in2.reg);
    } else {
        emit(in2.mem);
    }
}

// R0 (32 bits) plus or minus operand 2's low word, straight from where it is.
void apply32(zjit::FastAssembler& a, const Operand& in2, bool add) {
    if (is_const(in2)) {
        add ? a.add(R0.r32(), static_cast<int32_t>(in2.value)) : a.sub(R0.r32(), static_cast<int32_t>(in2.value));
    } else if (is_reg(in2)) {
        add ? a.add(R0.r32(), in2.reg.r32()) : a.sub(R0.r32(), in2.reg.r32());
    } else {
        add ? a.add(R0.r32(), low_word(in2)) : a.sub(R0.r32(), low_word(in2));
    }
}

} // namespace

// ============================================================================================
// [SECTION] Binary operations
// ============================================================================================

void LiveGenerator::emit_binary_op(const BinaryOperation& op, const InstructionContext& c) {
    State& s = *state_;
    const size_t start = s.a().offset();
    state_->binary_code(op, c);
    // An andi's result is at most its mask (a shift of it may need no sign extension).
    if (op.operation == B::And && op.operands[1] == O::ImmUnsigned && is_gpr(op.output) && c.reloc_type == 0 &&
        !state_->errored && s.a().offset() != start) {
        s.note_result(reg_of(op.output, c), std::nullopt, c.imm16);
    }
}

namespace live {

// An ori or addiu that completes the constant of the lui just before it into the same register:
// the lui's code is replaced by the whole constant. False: the instruction is emitted as usual.
bool GeneratorState::fold_upper(const BinaryOperation& op, const InstructionContext& c) {
    Upper& u = upper;
    if (!u.valid) {
        return false;
    }
    u.valid = false;
    auto& a = emitter.a();
    const bool is_or = op.operation == B::Or && op.operands[1] == O::ImmUnsigned;
    const bool is_add = op.operation == B::Add32 && op.operands[1] == O::ImmSigned;
    if (!(is_or || is_add) || !instruction || instruction->vram() != u.next_vram || c.reloc_type != 0 ||
        op.operands[0] != O::Rs || c.rs != u.reg || !is_gpr(op.output) || reg_of(op.output, c) != u.reg || a.offset() != u.end) {
        return false;
    }
    Operand out;
    if (!lower(a, gprs, op.output, c, R1, out)) {
        return false;
    }
    const int64_t value =
        is_or ? (u.value | c.imm16)
              : static_cast<int32_t>(static_cast<uint32_t>(u.value) + static_cast<uint32_t>(static_cast<int16_t>(c.imm16)));
    a.setOffset(u.start);
    put_constant(emitter, out, value);
    return true;
}

void GeneratorState::binary_code(const BinaryOperation& op, const InstructionContext& c) {
    if (!operation_emits() || fold_upper(op, c)) {
        return;
    }
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    BinaryOperands ops;
    if (!lower_binary(op, c, ops)) {
        return;
    }
    switch (op.operation) {
    case B::Add32:
    case B::Sub32: word_sum(op, c, ops); return;
    case B::Add64:
    case B::Sub64:
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor: doubleword_logic(op, c, ops); return;
    case B::AddFloat:
    case B::SubFloat:
    case B::MulFloat:
    case B::DivFloat:
    case B::AddDouble:
    case B::SubDouble:
    case B::MulDouble:
    case B::DivDouble: float_arithmetic(op, c, ops); return;
    case B::ShiftLeft32:
    case B::ShiftRightLogical32: word_shift(op, c, ops); return;
    case B::ShiftRightArith32: word_arithmetic_shift(op, c, ops); return;
    case B::ShiftLeft64:
    case B::ShiftRightLogical64:
    case B::ShiftRightArith64: doubleword_shift(op, c, ops); return;
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEqual:
    case B::Greater:
    case B::GreaterEqual: set_on_compare(op, c, ops); return;
    case B::EqualFloat:
    case B::LessFloat:
    case B::LessEqualFloat:
    case B::EqualDouble:
    case B::LessDouble:
    case B::LessEqualDouble:
    case B::UnorderedFloat:
    case B::UnorderedEqualFloat:
    case B::UnorderedLessFloat:
    case B::UnorderedLessEqualFloat:
    case B::UnorderedDouble:
    case B::UnorderedEqualDouble:
    case B::UnorderedLessDouble:
    case B::UnorderedLessEqualDouble: float_compare(op, c, ops); return;
    case B::LD: load_doubleword(op, c, ops); return;
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU: load_word(op, c, ops); return;
    case B::LDL:
    case B::LDR:
    case B::LWL:
    case B::LWR: load_unaligned(op, c, ops); return;
    case B::AlwaysFalse:
        emitter.a().xor_(R0.r32(), R0.r32());
        store(emitter.a(), ops.out, R0);
        return;
    default: fault(); return;
    }
}

bool GeneratorState::lower_binary(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    // A sum or load at the low half of a relocated lui's address takes the whole address.
    switch (op.operation) {
    case B::Add32:
    case B::LD:
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU: ops.fused = op.operands[0] == O::Rs && op.operands[1] == O::ImmSigned && completes_relocated_upper(c); break;
    default: break;
    }
    if (ops.fused && is_gpr(op.output)) {
        drop_relocated_upper(reg_of(op.output, c));
    }
    if (is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) ||
        (is_word_operand(op.output) && op.operation != B::LW)) {
        fault();
        return false;
    }
    const GprMap& g = gprs;
    if (!lower(a, g, op.output, c, R1, ops.out) || !lower(a, g, op.operands[0], c, R1, ops.in1) ||
        !lower(a, g, op.operands[1], c, R1, ops.in2)) {
        fault();
        return false;
    }
    if (c.reloc_type != 0) {
        bool kind_ok = op.operation == B::Add32 || op.operation == B::Add64 || (op.operation >= B::LD && op.operation <= B::LWR);
        if (c.reloc_type != RelocMipsLo16 || ops.in2.kind != Operand::Kind::Const || !kind_ok) {
            fault();
            return false;
        }
        ops.relocated = true;
    }
    const U m1 = op.operand_modifiers[0];
    const U m2 = op.operand_modifiers[1];
    if (!(m1 == U::Copy || m1 == U::AsUnsigned32 || m1 == U::AsSigned64 || m1 == U::AsUnsigned64) ||
        !(m2 == U::Copy || m2 == U::AsSigned64 || m2 == U::AsUnsigned64 || m2 == U::Mask5 || m2 == U::Mask6)) {
        fault();
        return false;
    }
    if (op.operation == B::Reserved45) {
        fault();
        return false;
    }
    if (ops.relocated && c.reloc_section_index >= SectionEvent && c.reloc_section_index != SectionImport) {
        fault("Cannot take the address of an event (" + current_instruction() + ")");
        return false;
    }
    if (ops.fused) {
        ops.in2 = constant(relocated_base(c, R0.id()));
        ops.in1 = in_register(R0);
        ops.relocated = false;
    }
    ops.direct = !ops.relocated && ops.in2.kind != Operand::Kind::None && !ops.in2.word;
    return true;
}

// Operand 2 into `reg` (the relocated low half when the instruction carries one).
void GeneratorState::binary_operand2(const InstructionContext& c, const BinaryOperands& ops, const x86::Gp& reg) {
    if (ops.relocated) {
        relocation_target(c, reg.id());
        emitter.a().movsx(reg, reg.r16());
    } else {
        load(emitter, reg, ops.in2);
    }
}

} // namespace live

// ============================================================================================
// [SECTION] Integer arithmetic and logic
// ============================================================================================

namespace live {

// 32-bit sums and differences (and the address computations they become).
void GeneratorState::word_sum(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (op.operation == B::Add32 && ops.direct && is_reg(ops.out) && is_reg(ops.in1) && is_reg(ops.in2)) {
        // A left shift by 1 to 3 just before, into this sum's output, of one operand: one
        // scaled address computation (the shift's code goes).
        const uint32_t target = reg_of(op.output, c);
        const Result32* r = result_of(target);
        const uint32_t g1 = reg_of(op.operands[0], c), g2 = reg_of(op.operands[1], c);
        if (r != nullptr && r->shift && (g1 == target) != (g2 == target) && gprs.has(r->shift->source)) {
            const Result32::Shift shift = *r->shift;
            const x86::Gp other = g1 == target ? ops.in2.reg : ops.in1.reg;
            a.setOffset(shift.start);
            result.reset();
            a.lea(ops.out.reg.r32(), x86::ptr(other, gprs.host(shift.source), shift.amount));
            if (is_narrow(target)) {
                result.reset();
                leave_unextended(target);
            } else {
                extend_in_place(target, ops.out.reg);
                if (result) {
                    result->scaled =
                        Result32::ScaledSum{shift.start, g1 == target ? g2 : g1, shift.source, shift.amount, shift.bound};
                }
            }
            return;
        }
    }
    if (op.operation == B::Add32 && ops.direct && !ops.fused && is_reg(ops.out) && is_const(ops.in2) && ops.in2.value == 0 &&
        reg_of(op.output, c) == reg_of(op.operands[0], c)) {
        // x + 0 right after x was extended in place (a jump table's load turned sum): done.
        const Result32* r = result_of(reg_of(op.output, c));
        if (r != nullptr && r->extension && !is_narrow(r->reg)) {
            result.reset();
            return;
        }
    }
    // Both direct forms read the operands' low words only.
    if (ops.direct && is_reg(ops.out)) {
        drop_extension(reg_of(op.output, c));
    }
    if (ops.direct && is_const(ops.in1) && is_const(ops.in2)) {
        // GPR 0 and an immediate (li): a constant.
        const uint32_t x = static_cast<uint32_t>(ops.in1.value), y = static_cast<uint32_t>(ops.in2.value);
        result.reset();
        put_constant(emitter, ops.out, static_cast<int32_t>(op.operation == B::Add32 ? x + y : x - y));
        return;
    }
    if (ops.direct && is_reg(ops.in1) && (is_const(ops.in2) || (is_reg(ops.in2) && op.operation == B::Add32))) {
        // One address computation gives the 32-bit sum.
        const x86::Gp dst = is_reg(ops.out) ? ops.out.reg : R0;
        if (is_const(ops.in2) && pointer_step && !ops.fused && op.operation == B::Add32 &&
            (dirty >> reg_of(op.operands[0], c) & 1) == 0) {
            // A pointer step: the 64-bit sum is the sign-extended word (see RegisterUse).
            a.lea(dst, x86::ptr(ops.in1.reg, static_cast<int32_t>(ops.in2.value)));
            result.reset();
            if (!is_reg(ops.out)) {
                store(a, ops.out, R0);
            }
            return;
        }
        if (is_const(ops.in2)) {
            const int32_t value = static_cast<int32_t>(op.operation == B::Add32 ? ops.in2.value : -ops.in2.value);
            a.lea(dst.r32(), x86::ptr(ops.in1.reg, value));
        } else {
            a.lea(dst.r32(), x86::ptr(ops.in1.reg, ops.in2.reg));
        }
        if (is_reg(ops.out) && is_narrow(reg_of(op.output, c))) {
            result.reset(); // the upper half stays as the sum left it
            leave_unextended(reg_of(op.output, c));
        } else if (is_reg(ops.out)) {
            extend_in_place(reg_of(op.output, c), ops.out.reg);
        } else {
            store_sign_extended32(a, ops.out, R0);
        }
        return;
    }
    if (ops.direct && is_reg(ops.out) && op.operation == B::Add32 && is_reg(ops.in2) && ops.in2.reg == ops.out.reg &&
        ops.in1.kind == Operand::Kind::Mem && !ops.in1.word) {
        // x = y + x with y in the GuestContext: summed into x's host register itself.
        drop_extension(reg_of(op.output, c));
        a.add(ops.out.reg.r32(), low_word(ops.in1));
        extend_in_place(reg_of(op.output, c), ops.out.reg);
        return;
    }
    if (ops.direct) {
        load32(a, R0, ops.in1);
        apply32(a, ops.in2, op.operation == B::Add32);
        store_sign_extended32(a, ops.out, R0);
        return;
    }
    load(emitter, R0, ops.in1);
    binary_operand2(c, ops, R1);
    if (op.operation == B::Add32) {
        a.add(R0.r32(), R1.r32());
    } else {
        a.sub(R0.r32(), R1.r32());
    }
    a.movsxd(R0, R0.r32());
    store(a, ops.out, R0);
}

// 64-bit sums and differences, and, or, xor and nor.
void GeneratorState::doubleword_logic(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (ops.direct && is_const(ops.in1) && is_const(ops.in2)) {
        // GPR 0 and an immediate (li, move from GPR 0): a constant.
        const uint64_t x = static_cast<uint64_t>(ops.in1.value), y = static_cast<uint64_t>(ops.in2.value);
        uint64_t value;
        switch (op.operation) {
        case B::Add64: value = x + y; break;
        case B::Sub64: value = x - y; break;
        case B::And: value = x & y; break;
        case B::Xor: value = x ^ y; break;
        case B::Or: value = x | y; break;
        default: value = ~(x | y); break;
        }
        put_constant(emitter, ops.out, static_cast<int64_t>(value));
        return;
    }
    if (ops.direct && is_const(ops.in2) && ops.in2.value == 0 && op.operation != B::And && op.operation != B::Nor) {
        // x + 0, x - 0, x | 0, x ^ 0: a copy (the move idiom).
        if (is_reg(ops.out) && is_reg(ops.in1)) {
            if (ops.out.reg != ops.in1.reg) {
                a.mov(ops.out.reg, ops.in1.reg);
            }
            return;
        }
        load(emitter, R0, ops.in1);
        store(a, ops.out, R0);
        return;
    }
    if (ops.direct && op.operation != B::Nor && is_reg(ops.out) && !(is_reg(ops.in2) && ops.in2.reg == ops.out.reg)) {
        // Computed in the output's own host register.
        load(emitter, ops.out.reg, ops.in1);
        apply64(a, ops.in2, op.operation, ops.out.reg);
        return;
    }
    if (ops.direct && op.operation != B::Nor && op.operation != B::Sub64 && is_reg(ops.out) && is_reg(ops.in2) &&
        ops.in2.reg == ops.out.reg && !ops.in1.word) {
        // The output is operand 2's register: the commutative operation applies operand 1 to it.
        std::swap(ops.in1, ops.in2);
        apply64(a, ops.in2, op.operation, ops.out.reg);
        return;
    }
    load(emitter, R0, ops.in1);
    if (ops.direct) {
        apply64(a, ops.in2, op.operation == B::Nor ? B::Or : op.operation, R0);
        if (op.operation == B::Nor) {
            a.not_(R0);
        }
        store(a, ops.out, R0);
        return;
    }
    binary_operand2(c, ops, R1);
    switch (op.operation) {
    case B::Add64: a.add(R0, R1); break;
    case B::Sub64: a.sub(R0, R1); break;
    case B::And: a.and_(R0, R1); break;
    case B::Xor: a.xor_(R0, R1); break;
    default: a.or_(R0, R1); break;
    }
    if (op.operation == B::Nor) {
        a.not_(R0);
    }
    store(a, ops.out, R0);
}

// 32-bit left and logical right shifts.
void GeneratorState::word_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (is_const(ops.in2)) {
        const uint32_t amount = static_cast<uint32_t>(ops.in2.value) & 31;
        const bool left = op.operation == B::ShiftLeft32;
        // A left shift of an andi's result that stays below bit 31.
        const Result32* source = is_gpr(op.operands[0]) ? result_of(reg_of(op.operands[0], c)) : nullptr;
        const uint64_t source_bound = source != nullptr ? source->bound : UINT64_MAX; // read before it goes
        const bool small = left && source_bound <= (uint64_t{0x7FFFFFFF} >> amount);
        if (is_reg(ops.out)) {
            drop_extension(reg_of(op.output, c)); // the shift reads the low word only
        }
        const size_t shift_start = a.offset();
        // Notes the shift for a sum that may fold it into its address computation.
        auto note_shift = [&] {
            if (left && amount >= 1 && amount <= 3 && is_reg(ops.out) && is_reg(ops.in1) && !errored) {
                if (!result || result->end != a.offset()) {
                    note_result(reg_of(op.output, c), std::nullopt, UINT64_MAX);
                }
                if (result) {
                    result->shift =
                        Result32::Shift{shift_start, reg_of(op.operands[0], c), static_cast<uint8_t>(amount), source_bound};
                }
            }
        };
        if ((!left && amount != 0) || small) {
            // A logical right shift clears bit 31 (as does the small left shift): the 32-bit
            // result, zero-extended as every 32-bit x86 operation does, is already
            // sign-extended.
            const x86::Gp dst = is_reg(ops.out) ? ops.out.reg : R0;
            if (!(is_reg(ops.in1) && ops.in1.reg == dst)) {
                load32(a, dst, ops.in1);
            }
            left ? a.shl(dst.r32(), amount) : a.shr(dst.r32(), amount);
            if (!is_reg(ops.out)) {
                store(a, ops.out, R0);
            }
            note_shift();
            return;
        }
        if (is_reg(ops.out)) {
            // In the output's own register.
            if (!(is_reg(ops.in1) && ops.in1.reg == ops.out.reg)) {
                load32(a, ops.out.reg, ops.in1);
            }
            left ? a.shl(ops.out.reg.r32(), amount) : a.shr(ops.out.reg.r32(), amount);
            extend_in_place(reg_of(op.output, c), ops.out.reg);
            note_shift();
            return;
        }
        load32(a, R0, ops.in1);
        left ? a.shl(R0.r32(), amount) : a.shr(R0.r32(), amount);
        store_sign_extended32(a, ops.out, R0);
        return;
    }
    load(emitter, R0, ops.in1);
    load(emitter, R1, ops.in2);
    if (op.operation == B::ShiftLeft32) {
        a.shl(R0.r32(), x86::cl);
    } else {
        a.shr(R0.r32(), x86::cl);
    }
    a.movsxd(R0, R0.r32());
    store(a, ops.out, R0);
}

// 32-bit arithmetic right shifts.
void GeneratorState::word_arithmetic_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (is_const(ops.in2)) {
        load(emitter, R0, ops.in1);
        a.sar(R0, static_cast<uint32_t>(ops.in2.value) & 31);
        store_sign_extended32(a, ops.out, R0);
        return;
    }
    load(emitter, R0, ops.in1);
    load(emitter, R1, ops.in2);
    a.and_(R1.r32(), 31);
    a.sar(R0, x86::cl);
    a.movsxd(R0, R0.r32());
    store(a, ops.out, R0);
}

// 64-bit shifts.
void GeneratorState::doubleword_shift(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    load(emitter, R0, ops.in1);
    if (is_const(ops.in2)) {
        const uint32_t amount = static_cast<uint32_t>(ops.in2.value) & 63;
        if (op.operation == B::ShiftLeft64) {
            a.shl(R0, amount);
        } else if (op.operation == B::ShiftRightLogical64) {
            a.shr(R0, amount);
        } else {
            a.sar(R0, amount);
        }
        store(a, ops.out, R0);
        return;
    }
    load(emitter, R1, ops.in2);
    if (op.operation == B::ShiftLeft64) {
        a.shl(R0, x86::cl);
    } else if (op.operation == B::ShiftRightLogical64) {
        a.shr(R0, x86::cl);
    } else {
        a.sar(R0, x86::cl);
    }
    store(a, ops.out, R0);
}

// The integer compares that set a register (slt, sltu, slti, sltiu).
void GeneratorState::set_on_compare(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    const bool is_signed = op.operand_modifiers[0] == U::AsSigned64;
    // Compared straight from the held register, the context slot or the immediate.
    if (is_reg(ops.in1) && !ops.relocated) {
        is_reg(ops.in2)
            ? a.cmp(ops.in1.reg, ops.in2.reg)
            : (is_const(ops.in2) ? a.cmp(ops.in1.reg, static_cast<int32_t>(ops.in2.value)) : a.cmp(ops.in1.reg, ops.in2.mem));
    } else if (ops.in1.kind == Operand::Kind::Mem && !ops.relocated && (is_reg(ops.in2) || is_const(ops.in2))) {
        is_reg(ops.in2) ? a.cmp(ops.in1.mem, ops.in2.reg) : a.cmp(ops.in1.mem, static_cast<int32_t>(ops.in2.value));
    } else {
        load(emitter, R0, ops.in1);
        load(emitter, R1, ops.in2);
        a.cmp(R0, R1);
    }
    switch (op.operation) {
    case B::Equal: a.sete(R0.r8()); break;
    case B::NotEqual: a.setne(R0.r8()); break;
    case B::Less: is_signed ? a.setl(R0.r8()) : a.setb(R0.r8()); break;
    case B::LessEqual: is_signed ? a.setle(R0.r8()) : a.setbe(R0.r8()); break;
    case B::Greater: is_signed ? a.setg(R0.r8()) : a.seta(R0.r8()); break;
    default: is_signed ? a.setge(R0.r8()) : a.setae(R0.r8()); break;
    }
    if (is_reg(ops.out)) {
        a.movzx(ops.out.reg.r32(), R0.r8());
        return;
    }
    a.movzx(R0.r32(), R0.r8());
    store(a, ops.out, R0);
}

} // namespace live

// ============================================================================================
// [SECTION] Floating point
// ============================================================================================

namespace live {

void GeneratorState::cache_float(uint32_t fpr, bool dbl) {
    refresh_float_cache();
    int x = fcache.xmm[fpr];
    if (x < 0) {
        x = kFirstCachedXmm + static_cast<int>(fcache.next++ % (16 - kFirstCachedXmm));
        if (fcache.owner[x] >= 0) {
            fcache.xmm[static_cast<size_t>(fcache.owner[x])] = -1;
        }
    }
    a().movaps(x86::xmm(static_cast<uint32_t>(x)), FR0);
    fcache.xmm[fpr] = static_cast<int8_t>(x);
    fcache.dbl[fpr] = dbl;
    fcache.owner[x] = static_cast<int8_t>(fpr);
}

// Single and double sums, differences, products and quotients.
void GeneratorState::float_arithmetic(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    const bool dbl = op.operation == B::AddDouble || op.operation == B::SubDouble || op.operation == B::MulDouble ||
                     op.operation == B::DivDouble;
    if (ops.out.kind != Operand::Kind::Mem || ops.in1.kind != Operand::Kind::Mem || ops.in2.kind != Operand::Kind::Mem) {
        fault();
        return;
    }
    // Each operand from the host register that still holds it, or straight from its slot.
    const int x1 = cached_float(reg_of(op.operands[0], c), dbl);
    const int x2 = cached_float(reg_of(op.operands[1], c), dbl);
    if (x1 >= 0) {
        a.movaps(FR0, x86::xmm(static_cast<uint32_t>(x1)));
    } else {
        dbl ? a.movsd(FR0, ops.in1.mem) : a.movss(FR0, ops.in1.mem);
    }
    auto apply = [&](const auto& src) {
        switch (op.operation) {
        case B::AddFloat: a.addss(FR0, src); break;
        case B::SubFloat: a.subss(FR0, src); break;
        case B::MulFloat: a.mulss(FR0, src); break;
        case B::DivFloat: a.divss(FR0, src); break;
        case B::AddDouble: a.addsd(FR0, src); break;
        case B::SubDouble: a.subsd(FR0, src); break;
        case B::MulDouble: a.mulsd(FR0, src); break;
        default: a.divsd(FR0, src); break;
        }
    };
    x2 >= 0 ? apply(x86::xmm(static_cast<uint32_t>(x2))) : apply(ops.in2.mem);
    if (dbl) {
        a.movsd(ops.out.mem, FR0);
    } else {
        a.movss(ops.out.mem, FR0);
    }
    cache_float(reg_of(op.output, c), dbl);
}

// Single and double compares, into the condition flag. ucomis sets ZF, PF and CF all for an
// unordered pair (a NaN), else ZF for equal and CF for less: the ordered relations test a flag
// that a NaN leaves clear (a < b as b > a, a <= b as b >= a), the unordered ones one it sets.
void GeneratorState::float_compare(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    const bool dbl = is_double_compare(op.operation);
    if (!load_float_pair(a, dbl, ops.in1, ops.in2)) {
        fault();
        return;
    }
    const B k = op.operation;
    const bool ordered_less = k == B::LessFloat || k == B::LessDouble || k == B::LessEqualFloat || k == B::LessEqualDouble;
    // The ordered relations compare the operands the other way round (a < b as b > a).
    const x86::Xmm& x = ordered_less ? FT0 : FR0;
    const x86::Xmm& y = ordered_less ? FR0 : FT0;
    dbl ? a.ucomisd(x, y) : a.ucomiss(x, y);
    switch (k) {
    case B::EqualFloat:
    case B::EqualDouble:
        a.sete(R0.r8());
        a.setnp(R1.r8());
        a.and_(R0.r8(), R1.r8());
        break;
    case B::LessFloat:
    case B::LessDouble: a.seta(R0.r8()); break;
    case B::LessEqualFloat:
    case B::LessEqualDouble: a.setae(R0.r8()); break;
    case B::UnorderedFloat:
    case B::UnorderedDouble: a.setp(R0.r8()); break;
    case B::UnorderedEqualFloat:
    case B::UnorderedEqualDouble: a.sete(R0.r8()); break;
    case B::UnorderedLessFloat:
    case B::UnorderedLessDouble: a.setb(R0.r8()); break;
    default: a.setbe(R0.r8()); break; // unordered, less or equal
    }
    a.movzx(R0.r32(), R0.r8());
    store(a, ops.out, R0);
}

} // namespace live

void LiveGenerator::emit_check_fr(int) {}

void LiveGenerator::emit_check_nan(int, bool) {}

// ============================================================================================
// [SECTION] Unary operations
// ============================================================================================

void LiveGenerator::emit_unary_op(const UnaryOperation& op, const InstructionContext& c) {
    State& s = *state_;
    if (!s.operation_emits()) {
        return;
    }
    s.upper.valid = false;
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    if (is_word_operand(op.output) && is_word_operand(op.input)) {
        s.fault();
        return;
    }
    Operand out, in;
    auto& a = s.a();
    if (!lower(a, s.gprs, op.output, c, R2, out) || !lower(a, s.gprs, op.input, c, R2, in)) {
        s.fault();
        return;
    }
    if (c.reloc_type != 0) {
        s.relocated_upper_half(op, c, out);
        return;
    }
    if (op.operation == U::Copy && (op.input == O::Lo || op.input == O::Hi) && s.product_held()) {
        s.read_held_product(op, out);
        return;
    }
    // Every floating-point kind reads and writes register slots in memory.
    if (op.operation >= U::NegFloat && (in.kind != Operand::Kind::Mem || out.kind != Operand::Kind::Mem)) {
        s.fault();
        return;
    }
    switch (op.operation) {
    case U::Copy:
    case U::SignExtend32:
    case U::WordToSigned:
    case U::LoadUpper: s.unary_move(op, c, out, in); return;
    case U::NegFloat:
    case U::AbsFloat:
    case U::NegDouble:
    case U::AbsDouble:
    case U::SqrtFloat:
    case U::SqrtDouble: s.float_sign_or_root(op, out, in); return;
    default: s.float_conversion(op, c, out, in); return;
    }
}

namespace live {

// Copies, sign extensions and lui.
void GeneratorState::unary_move(const UnaryOperation& op, const InstructionContext& c, const Operand& out, const Operand& in) {
    Emitter& e = emitter;
    auto& a = e.a();
    switch (op.operation) {
    case U::Copy:
        if (is_reg(out) && !in.word) {
            load(e, out.reg, in); // straight into the held register (mflo, mfhi, dmfc1)
            return;
        }
        if (in.kind == Operand::Kind::Mem && !in.word && !out.word && op.input != O::Rt && op.output != O::Rt &&
            is_fpr_operand(op.input)) {
            a.mov(R0, in.mem); // 64-bit register copy (mov.s, mov.d)
        } else {
            load(e, R0, in);
        }
        store(a, out, R0);
        return;
    case U::SignExtend32:
    case U::WordToSigned:
        if (in.kind == Operand::Kind::Mem) {
            x86::Mem m = in.mem;
            m.setSize(4);
            a.movsxd(R0, m);
        } else {
            load(e, R0, in);
            a.movsxd(R0, R0.r32());
        }
        store(a, out, R0);
        return;
    case U::LoadUpper:
        if (in.kind != Operand::Kind::Const) {
            fault();
            return;
        }
        {
            const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(in.value) << 16);
            Upper& u = upper;
            u.start = a.offset();
            put_constant(e, out, value);
            if (is_gpr(op.output) && instruction) {
                u = {true, reg_of(op.output, c), value, instruction->vram() + 4, u.start, a.offset()};
            }
        }
        return;
    default: break;
    }
}

// Single and double negations, absolute values and square roots.
void GeneratorState::float_sign_or_root(const UnaryOperation& op, const Operand& out, const Operand& in) {
    Emitter& e = emitter;
    auto& a = e.a();
    switch (op.operation) {
    case U::NegFloat:
    case U::AbsFloat:
        a.mov(R0.r32(), x86::dword_ptr(in.mem.baseReg().as<x86::Gp>(), static_cast<int32_t>(in.mem.offset())));
        if (op.operation == U::NegFloat) {
            a.xor_(R0.r32(), 0x80000000u);
        } else {
            a.and_(R0.r32(), 0x7FFFFFFF);
        }
        a.mov(x86::dword_ptr(out.mem.baseReg().as<x86::Gp>(), static_cast<int32_t>(out.mem.offset())), R0.r32());
        return;
    case U::NegDouble:
    case U::AbsDouble:
        a.mov(R0, in.mem);
        if (op.operation == U::NegDouble) {
            a.btc(R0, 63);
        } else {
            a.btr(R0, 63);
        }
        a.mov(out.mem, R0);
        return;
    case U::SqrtFloat:
    case U::SqrtDouble:
        if (op.operation == U::SqrtFloat) {
            a.movss(FR0, in.mem);
            write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrtf));
            reload(true);
            a.movss(out.mem, FR0);
        } else {
            a.movsd(FR0, in.mem);
            write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrt));
            reload(true);
            a.movsd(out.mem, FR0);
        }
        return;
    default: break;
    }
}

// Conversions between integers, singles and doubles; any other kind sets the error flag.
void GeneratorState::float_conversion(const UnaryOperation& op, const InstructionContext& c, Operand& out, const Operand& in) {
    Emitter& e = emitter;
    auto& a = e.a();
    switch (op.operation) {
    case U::CvtSFromW:
    case U::CvtDFromW:
    case U::CvtSFromL:
    case U::CvtDFromL:
        if (op.operation == U::CvtSFromW || op.operation == U::CvtDFromW) {
            a.mov(R0.r32(), in.mem);
            a.movsxd(R0, R0.r32());
        } else {
            a.mov(R0, in.mem);
        }
        a.xorps(FR0, FR0);
        if (op.operation == U::CvtSFromW || op.operation == U::CvtSFromL) {
            a.cvtsi2ss(FR0, R0);
            a.movss(out.mem, FR0);
        } else {
            a.cvtsi2sd(FR0, R0);
            a.movsd(out.mem, FR0);
        }
        return;
    case U::CvtDFromS:
    case U::CvtSFromD: {
        // From the host register that still holds the input, if one does (see FloatCache).
        const bool to_double = op.operation == U::CvtDFromS;
        const int x = cached_float(reg_of(op.input, c), !to_double);
        if (x >= 0) {
            to_double ? a.cvtss2sd(FR0, x86::xmm(static_cast<uint32_t>(x))) : a.cvtsd2ss(FR0, x86::xmm(static_cast<uint32_t>(x)));
        } else if (to_double) {
            a.movss(FR0, in.mem);
            a.cvtss2sd(FR0, FR0);
        } else {
            a.movsd(FR0, in.mem);
            a.cvtsd2ss(FR0, FR0);
        }
        to_double ? a.movsd(out.mem, FR0) : a.movss(out.mem, FR0);
        cache_float(reg_of(op.output, c), to_double);
        return;
    }
    case U::TruncWFromS:
    case U::TruncWFromD:
    case U::TruncLFromS:
    case U::TruncLFromD: {
        const bool from_double = op.operation == U::TruncWFromD || op.operation == U::TruncLFromD;
        const bool to_long = op.operation == U::TruncLFromS || op.operation == U::TruncLFromD;
        if (from_double) {
            a.movsd(FR0, in.mem);
            to_long ? a.cvttsd2si(R0, FR0) : a.cvttsd2si(R0.r32(), FR0);
        } else {
            a.movss(FR0, in.mem);
            to_long ? a.cvttss2si(R0, FR0) : a.cvttss2si(R0.r32(), FR0);
        }
        store(a, out, R0);
        return;
    }
    default: break;
    }
    if (const void* helper = rounding_helper(op.operation)) {
        if (is_double_input(op.operation)) {
            a.movsd(FR0, in.mem);
        } else {
            a.movss(FR0, in.mem);
        }
        write_back(true);
        e.call(helper);
        reload(true);
        if (out.word) {
            // The view pointer of an odd word register does not survive the call: lower again.
            lower(a, gprs, op.output, c, R2, out);
        }
        store(a, out, R0);
        return;
    }
    fault();
}

} // namespace live

// ============================================================================================
// [SECTION] Multiplication and division
// ============================================================================================

void LiveGenerator::emit_muldiv(InstrId instr, int reg1, int reg2) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    State& s = *state_;
    Emitter& e = s.emitter;
    auto& a = e.a();
    auto read = [&](const x86::Gp& dst, int reg) {
        switch (instr) {
        case InstrId::mult:
        case InstrId::div:
            if (reg == 0) {
                a.xor_(dst.r32(), dst.r32());
            } else if (s.gprs.has(static_cast<uint32_t>(reg))) {
                a.movsxd(dst, s.gprs.host(static_cast<uint32_t>(reg)).r32());
            } else {
                a.movsxd(dst, x86::dword_ptr(S1, 8 * reg));
            }
            break;
        case InstrId::multu:
        case InstrId::divu: read_gpr32(a, s.gprs, dst, static_cast<uint32_t>(reg)); break;
        default: read_gpr(a, s.gprs, dst, static_cast<uint32_t>(reg)); break;
        }
    };
    switch (instr) {
    case InstrId::mult:
    case InstrId::multu:
        read(R0, reg1);
        read(R1, reg2);
        a.imul(R0, R1);
        a.mov(R1, R0);
        a.sar(R1, 32);
        {
            const size_t stores = a.offset();
            a.mov(hi_mem(), R1);
            a.movsxd(R0, R0.r32());
            a.mov(lo_mem(), R0);
            s.product = {a.offset(), e.binds(), stores};
        }
        return;
    case InstrId::dmult:
    case InstrId::dmultu:
        read(R0, reg1);
        read(R1, reg2);
        if (instr == InstrId::dmult) {
            a.imul(R1);
        } else {
            a.mul(R1);
        }
        a.mov(hi_mem(), R2);
        a.mov(lo_mem(), R0);
        return;
    case InstrId::div:
    case InstrId::divu:
    case InstrId::ddiv:
    case InstrId::ddivu: break;
    default: return;
    }
    const bool word = instr == InstrId::div || instr == InstrId::divu;
    const bool is_signed = instr == InstrId::div || instr == InstrId::ddiv;
    read(R0, reg1);
    read(R1, reg2);
    Label nonzero = e.new_label();
    Label done = e.new_label();
    if (instr == InstrId::ddiv) {
        // INT64_MIN / -1 overflows the host division: the divisor becomes 1.
        Label keep = e.new_label();
        a.cmp(R1, -1);
        a.jne(keep);
        a.mov(T1, INT64_MIN);
        a.cmp(R0, T1);
        a.jne(keep);
        a.mov(R1.r32(), 1);
        a.bind(keep);
    }
    a.test(R1, R1);
    a.jnz(nonzero);
    // Divide by zero: HI <- dividend, LO <- -1 (or 1 for a negative signed dividend).
    if (word) {
        a.movsxd(R2, R0.r32());
    } else {
        a.mov(R2, R0);
    }
    a.mov(hi_mem(), R2);
    a.mov(R3, -1);
    if (is_signed) {
        Label non_negative = e.new_label();
        a.test(R2, R2);
        a.jns(non_negative);
        a.mov(R3.r32(), 1);
        a.bind(non_negative);
    }
    a.mov(lo_mem(), R3);
    a.jmp(done);
    a.bind(nonzero);
    if (is_signed) {
        a.cqo();
        a.idiv(R1);
    } else if (word) {
        a.xor_(R2.r32(), R2.r32());
        a.div(R1.r32());
    } else {
        a.xor_(R2.r32(), R2.r32());
        a.div(R1);
    }
    if (word) {
        a.movsxd(R0, R0.r32());
        a.movsxd(R2, R2.r32());
    }
    a.mov(lo_mem(), R0);
    a.mov(hi_mem(), R2);
    a.bind(done);
}

namespace live {

// mflo or mfhi right after the multiply: the product is still at hand.
void GeneratorState::read_held_product(const UnaryOperation& op, const Operand& out) {
    Emitter& e = emitter;
    auto& a = e.a();
    Product& p = product;
    if (products_read_at_multiply && p.stores != SIZE_MAX) {
        // Nothing else reads this HI and LO: they stay out of the frame.
        a.setOffset(p.stores);
        a.movsxd(R0, R0.r32());
        p.stores = SIZE_MAX;
    }
    load(e, is_reg(out) ? out.reg : R2, in_register(op.input == O::Lo ? R0 : R1));
    if (!is_reg(out)) {
        store(a, out, R2);
    }
    product.end = a.offset();
}

} // namespace live

} // namespace N64Zephro
