// The live generator's arithmetic and logic: binary and unary operations on general and
// floating-point registers, constants, shifts, compares, conversions, multiplications and
// divisions (loads reach it as binary operations too).

#include "live_generator_state.h"

#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

namespace N64Zephro {

using namespace live;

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
int64_t trunc_to_i32(double v) {
    return to_i32(v);
}
int64_t trunc_to_i64(double v) {
    return to_i64(v);
}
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
int64_t helper_cvt_l_s(float f) {
    return cvt_in_mode(f);
}
int64_t helper_cvt_l_d(double d) {
    return cvt_in_mode(d);
}
// round: to nearest, halfway cases to even, whatever the rounding mode.
int64_t helper_round_w_s(float f) {
    return to_i32(roundevenf(f));
}
int64_t helper_round_w_d(double d) {
    return to_i32(roundeven(d));
}
int64_t helper_round_l_s(float f) {
    return to_i64(roundevenf(f));
}
int64_t helper_round_l_d(double d) {
    return to_i64(roundeven(d));
}
int64_t helper_ceil_w_s(float f) {
    return trunc_to_i32(ceilf(f));
}
int64_t helper_ceil_w_d(double d) {
    return trunc_to_i32(ceil(d));
}
int64_t helper_ceil_l_s(float f) {
    return trunc_to_i64(ceilf(f));
}
int64_t helper_ceil_l_d(double d) {
    return trunc_to_i64(ceil(d));
}
int64_t helper_floor_w_s(float f) {
    return trunc_to_i32(floorf(f));
}
int64_t helper_floor_w_d(double d) {
    return trunc_to_i32(floor(d));
}
int64_t helper_floor_l_s(float f) {
    return trunc_to_i64(floorf(f));
}
int64_t helper_floor_l_d(double d) {
    return trunc_to_i64(floor(d));
}
float helper_sqrtf(float f) {
    return sqrtf(f);
}
double helper_sqrt(double d) {
    return sqrt(d);
}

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

} // namespace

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
    Emitter& e = emitter;
    auto& a = e.a();
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    // A sum or load at the low half of a relocated lui's address takes the whole address.
    bool fused = false;
    switch (op.operation) {
    case B::Add32:
    case B::LD:
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU: fused = op.operands[0] == O::Rs && op.operands[1] == O::ImmSigned && completes_relocated_upper(c); break;
    default: break;
    }
    if (fused && is_gpr(op.output)) {
        drop_relocated_upper(reg_of(op.output, c));
    }
    if (is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) ||
        (is_word_operand(op.output) && op.operation != B::LW)) {
        fault();
        return;
    }
    Operand out, in1, in2;
    const GprMap& g = gprs;
    if (!lower(a, g, op.output, c, R1, out) || !lower(a, g, op.operands[0], c, R1, in1) ||
        !lower(a, g, op.operands[1], c, R1, in2)) {
        fault();
        return;
    }
    bool relocated = false;
    if (c.reloc_type != 0) {
        bool kind_ok = op.operation == B::Add32 || op.operation == B::Add64 || (op.operation >= B::LD && op.operation <= B::LWR);
        if (c.reloc_type != RelocMipsLo16 || in2.kind != Operand::Kind::Const || !kind_ok) {
            fault();
            return;
        }
        relocated = true;
    }
    const U m1 = op.operand_modifiers[0];
    const U m2 = op.operand_modifiers[1];
    if (!(m1 == U::Copy || m1 == U::AsUnsigned32 || m1 == U::AsSigned64 || m1 == U::AsUnsigned64) ||
        !(m2 == U::Copy || m2 == U::AsSigned64 || m2 == U::AsUnsigned64 || m2 == U::Mask5 || m2 == U::Mask6)) {
        fault();
        return;
    }
    if (op.operation == B::Reserved45) {
        fault();
        return;
    }
    if (relocated && c.reloc_section_index >= SectionEvent && c.reloc_section_index != SectionImport) {
        fault("Cannot take the address of an event (" + current_instruction() + ")");
        return;
    }
    // Operand 2 into R1 (the relocated low half when the instruction carries one).
    auto load_operand2 = [&](const x86::Gp& reg) {
        if (relocated) {
            relocation_target(c, reg.id());
            a.movsx(reg, reg.r16());
        } else {
            load(e, reg, in2);
        }
    };
    const bool is_signed = m1 == U::AsSigned64;

    // Operand 2 applied straight from its register, memory slot or immediate (16 bits at most).
    auto apply64 = [&](B kind, const x86::Gp& dst) {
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
    };
    auto apply32 = [&](bool add) {
        if (is_const(in2)) {
            add ? a.add(R0.r32(), static_cast<int32_t>(in2.value)) : a.sub(R0.r32(), static_cast<int32_t>(in2.value));
        } else if (is_reg(in2)) {
            add ? a.add(R0.r32(), in2.reg.r32()) : a.sub(R0.r32(), in2.reg.r32());
        } else {
            add ? a.add(R0.r32(), low_word(in2)) : a.sub(R0.r32(), low_word(in2));
        }
    };
    if (fused) {
        in2 = constant(relocated_base(c, R0.id()));
        in1 = in_register(R0);
        relocated = false;
    }
    const bool direct = !relocated && in2.kind != Operand::Kind::None && !in2.word;

    switch (op.operation) {
    case B::Add32:
    case B::Sub32:
        if (op.operation == B::Add32 && direct && is_reg(out) && is_reg(in1) && is_reg(in2)) {
            // A left shift by 1 to 3 just before, into this sum's output, of one operand: one
            // scaled address computation (the shift's code goes).
            const uint32_t target = reg_of(op.output, c);
            const Result32* r = result_of(target);
            const uint32_t g1 = reg_of(op.operands[0], c), g2 = reg_of(op.operands[1], c);
            if (r != nullptr && r->shift && (g1 == target) != (g2 == target) && gprs.has(r->shift->source)) {
                const Result32::Shift shift = *r->shift;
                const x86::Gp other = g1 == target ? in2.reg : in1.reg;
                a.setOffset(shift.start);
                result.reset();
                a.lea(out.reg.r32(), x86::ptr(other, gprs.host(shift.source), shift.amount));
                if (is_narrow(target)) {
                    result.reset();
                    leave_unextended(target);
                } else {
                    extend_in_place(target, out.reg);
                    if (result) {
                        result->scaled =
                            Result32::ScaledSum{shift.start, g1 == target ? g2 : g1, shift.source, shift.amount, shift.bound};
                    }
                }
                return;
            }
        }
        if (op.operation == B::Add32 && direct && !fused && is_reg(out) && is_const(in2) && in2.value == 0 &&
            reg_of(op.output, c) == reg_of(op.operands[0], c)) {
            // x + 0 right after x was extended in place (a jump table's load turned sum): done.
            const Result32* r = result_of(reg_of(op.output, c));
            if (r != nullptr && r->extension && !is_narrow(r->reg)) {
                result.reset();
                return;
            }
        }
        // Both direct forms read the operands' low words only.
        if (direct && is_reg(out)) {
            drop_extension(reg_of(op.output, c));
        }
        if (direct && is_const(in1) && is_const(in2)) {
            // GPR 0 and an immediate (li): a constant.
            const uint32_t x = static_cast<uint32_t>(in1.value), y = static_cast<uint32_t>(in2.value);
            result.reset();
            put_constant(e, out, static_cast<int32_t>(op.operation == B::Add32 ? x + y : x - y));
            return;
        }
        if (direct && is_reg(in1) && (is_const(in2) || (is_reg(in2) && op.operation == B::Add32))) {
            // One address computation gives the 32-bit sum.
            const x86::Gp dst = is_reg(out) ? out.reg : R0;
            if (is_const(in2) && pointer_step && !fused && op.operation == B::Add32 &&
                (dirty >> reg_of(op.operands[0], c) & 1) == 0) {
                // A pointer step: the 64-bit sum is the sign-extended word (see RegisterUse).
                a.lea(dst, x86::ptr(in1.reg, static_cast<int32_t>(in2.value)));
                result.reset();
                if (!is_reg(out)) {
                    store(a, out, R0);
                }
                return;
            }
            if (is_const(in2)) {
                const int32_t value = static_cast<int32_t>(op.operation == B::Add32 ? in2.value : -in2.value);
                a.lea(dst.r32(), x86::ptr(in1.reg, value));
            } else {
                a.lea(dst.r32(), x86::ptr(in1.reg, in2.reg));
            }
            if (is_reg(out) && is_narrow(reg_of(op.output, c))) {
                result.reset(); // the upper half stays as the sum left it
                leave_unextended(reg_of(op.output, c));
            } else if (is_reg(out)) {
                extend_in_place(reg_of(op.output, c), out.reg);
            } else {
                store_sign_extended32(a, out, R0);
            }
            return;
        }
        if (direct && is_reg(out) && op.operation == B::Add32 && is_reg(in2) && in2.reg == out.reg &&
            in1.kind == Operand::Kind::Mem && !in1.word) {
            // x = y + x with y in the GuestContext: summed into x's host register itself.
            drop_extension(reg_of(op.output, c));
            a.add(out.reg.r32(), low_word(in1));
            extend_in_place(reg_of(op.output, c), out.reg);
            return;
        }
        if (direct) {
            load32(a, R0, in1);
            apply32(op.operation == B::Add32);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load_operand2(R1);
        if (op.operation == B::Add32) {
            a.add(R0.r32(), R1.r32());
        } else {
            a.sub(R0.r32(), R1.r32());
        }
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::Add64:
    case B::Sub64:
    case B::And:
    case B::Or:
    case B::Xor:
    case B::Nor:
        if (direct && is_const(in1) && is_const(in2)) {
            // GPR 0 and an immediate (li, move from GPR 0): a constant.
            const uint64_t x = static_cast<uint64_t>(in1.value), y = static_cast<uint64_t>(in2.value);
            uint64_t value;
            switch (op.operation) {
            case B::Add64: value = x + y; break;
            case B::Sub64: value = x - y; break;
            case B::And: value = x & y; break;
            case B::Xor: value = x ^ y; break;
            case B::Or: value = x | y; break;
            default: value = ~(x | y); break;
            }
            put_constant(e, out, static_cast<int64_t>(value));
            return;
        }
        if (direct && is_const(in2) && in2.value == 0 && op.operation != B::And && op.operation != B::Nor) {
            // x + 0, x - 0, x | 0, x ^ 0: a copy (the move idiom).
            if (is_reg(out) && is_reg(in1)) {
                if (out.reg != in1.reg) {
                    a.mov(out.reg, in1.reg);
                }
                return;
            }
            load(e, R0, in1);
            store(a, out, R0);
            return;
        }
        if (direct && op.operation != B::Nor && is_reg(out) && !(is_reg(in2) && in2.reg == out.reg)) {
            // Computed in the output's own host register.
            load(e, out.reg, in1);
            apply64(op.operation, out.reg);
            return;
        }
        if (direct && op.operation != B::Nor && op.operation != B::Sub64 && is_reg(out) && is_reg(in2) && in2.reg == out.reg &&
            !in1.word) {
            // The output is operand 2's register: the commutative operation applies operand 1 to it.
            std::swap(in1, in2);
            apply64(op.operation, out.reg);
            return;
        }
        load(e, R0, in1);
        if (direct) {
            apply64(op.operation == B::Nor ? B::Or : op.operation, R0);
            if (op.operation == B::Nor) {
                a.not_(R0);
            }
            store(a, out, R0);
            return;
        }
        load_operand2(R1);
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
        store(a, out, R0);
        return;
    case B::AddFloat:
    case B::SubFloat:
    case B::MulFloat:
    case B::DivFloat:
    case B::AddDouble:
    case B::SubDouble:
    case B::MulDouble:
    case B::DivDouble: {
        const bool dbl = op.operation == B::AddDouble || op.operation == B::SubDouble || op.operation == B::MulDouble ||
                         op.operation == B::DivDouble;
        if (out.kind != Operand::Kind::Mem || in1.kind != Operand::Kind::Mem || in2.kind != Operand::Kind::Mem) {
            fault();
            return;
        }
        // Each operand from the host register that still holds it, or straight from its slot.
        const int x1 = cached_float(reg_of(op.operands[0], c), dbl);
        const int x2 = cached_float(reg_of(op.operands[1], c), dbl);
        if (x1 >= 0) {
            a.movaps(FR0, x86::xmm(static_cast<uint32_t>(x1)));
        } else {
            dbl ? a.movsd(FR0, in1.mem) : a.movss(FR0, in1.mem);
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
        x2 >= 0 ? apply(x86::xmm(static_cast<uint32_t>(x2))) : apply(in2.mem);
        if (dbl) {
            a.movsd(out.mem, FR0);
        } else {
            a.movss(out.mem, FR0);
        }
        cache_float(reg_of(op.output, c), dbl);
        return;
    }
    case B::ShiftLeft32:
    case B::ShiftRightLogical32:
        if (is_const(in2)) {
            const uint32_t amount = static_cast<uint32_t>(in2.value) & 31;
            const bool left = op.operation == B::ShiftLeft32;
            // A left shift of an andi's result that stays below bit 31.
            const Result32* source = is_gpr(op.operands[0]) ? result_of(reg_of(op.operands[0], c)) : nullptr;
            const uint64_t source_bound = source != nullptr ? source->bound : UINT64_MAX; // read before it goes
            const bool small = left && source_bound <= (uint64_t{0x7FFFFFFF} >> amount);
            if (is_reg(out)) {
                drop_extension(reg_of(op.output, c)); // the shift reads the low word only
            }
            const size_t shift_start = a.offset();
            // Notes the shift for a sum that may fold it into its address computation.
            auto note_shift = [&] {
                if (left && amount >= 1 && amount <= 3 && is_reg(out) && is_reg(in1) && !errored) {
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
                const x86::Gp dst = is_reg(out) ? out.reg : R0;
                if (!(is_reg(in1) && in1.reg == dst)) {
                    load32(a, dst, in1);
                }
                left ? a.shl(dst.r32(), amount) : a.shr(dst.r32(), amount);
                if (!is_reg(out)) {
                    store(a, out, R0);
                }
                note_shift();
                return;
            }
            if (is_reg(out)) {
                // In the output's own register.
                if (!(is_reg(in1) && in1.reg == out.reg)) {
                    load32(a, out.reg, in1);
                }
                left ? a.shl(out.reg.r32(), amount) : a.shr(out.reg.r32(), amount);
                extend_in_place(reg_of(op.output, c), out.reg);
                note_shift();
                return;
            }
            load32(a, R0, in1);
            left ? a.shl(R0.r32(), amount) : a.shr(R0.r32(), amount);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load(e, R1, in2);
        if (op.operation == B::ShiftLeft32) {
            a.shl(R0.r32(), x86::cl);
        } else {
            a.shr(R0.r32(), x86::cl);
        }
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::ShiftRightArith32:
        if (is_const(in2)) {
            load(e, R0, in1);
            a.sar(R0, static_cast<uint32_t>(in2.value) & 31);
            store_sign_extended32(a, out, R0);
            return;
        }
        load(e, R0, in1);
        load(e, R1, in2);
        a.and_(R1.r32(), 31);
        a.sar(R0, x86::cl);
        a.movsxd(R0, R0.r32());
        store(a, out, R0);
        return;
    case B::ShiftLeft64:
    case B::ShiftRightLogical64:
    case B::ShiftRightArith64:
        load(e, R0, in1);
        if (is_const(in2)) {
            const uint32_t amount = static_cast<uint32_t>(in2.value) & 63;
            if (op.operation == B::ShiftLeft64) {
                a.shl(R0, amount);
            } else if (op.operation == B::ShiftRightLogical64) {
                a.shr(R0, amount);
            } else {
                a.sar(R0, amount);
            }
            store(a, out, R0);
            return;
        }
        load(e, R1, in2);
        if (op.operation == B::ShiftLeft64) {
            a.shl(R0, x86::cl);
        } else if (op.operation == B::ShiftRightLogical64) {
            a.shr(R0, x86::cl);
        } else {
            a.sar(R0, x86::cl);
        }
        store(a, out, R0);
        return;
    case B::Equal:
    case B::NotEqual:
    case B::Less:
    case B::LessEqual:
    case B::Greater:
    case B::GreaterEqual:
        // Compared straight from the held register, the context slot or the immediate.
        if (is_reg(in1) && !relocated) {
            is_reg(in2) ? a.cmp(in1.reg, in2.reg)
                        : (is_const(in2) ? a.cmp(in1.reg, static_cast<int32_t>(in2.value)) : a.cmp(in1.reg, in2.mem));
        } else if (in1.kind == Operand::Kind::Mem && !relocated && (is_reg(in2) || is_const(in2))) {
            is_reg(in2) ? a.cmp(in1.mem, in2.reg) : a.cmp(in1.mem, static_cast<int32_t>(in2.value));
        } else {
            load(e, R0, in1);
            load(e, R1, in2);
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
        if (is_reg(out)) {
            a.movzx(out.reg.r32(), R0.r8());
            return;
        }
        a.movzx(R0.r32(), R0.r8());
        store(a, out, R0);
        return;
    case B::EqualFloat:
    case B::LessFloat:
    case B::LessEqualFloat:
    case B::EqualDouble:
    case B::LessDouble:
    case B::LessEqualDouble: {
        const bool dbl = op.operation >= B::EqualDouble;
        if (!load_float_pair(a, dbl, in1, in2)) {
            fault();
            return;
        }
        if (op.operation == B::EqualFloat || op.operation == B::EqualDouble) {
            dbl ? a.ucomisd(FR0, FT0) : a.ucomiss(FR0, FT0);
            a.sete(R0.r8());
            a.setnp(R1.r8());
            a.and_(R0.r8(), R1.r8());
        } else {
            // a < b is b > a (false when unordered); a <= b is b >= a.
            dbl ? a.ucomisd(FT0, FR0) : a.ucomiss(FT0, FR0);
            if (op.operation == B::LessFloat || op.operation == B::LessDouble) {
                a.seta(R0.r8());
            } else {
                a.setae(R0.r8());
            }
        }
        a.movzx(R0.r32(), R0.r8());
        store(a, out, R0);
        return;
    }
    case B::LD:
        if (is_reg(in1) && !fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
            in1 = in_register(full_value(c.rs, in1.reg, R0));
        }
        if (!relocated && is_const(in2) && is_reg(in1)) {
            a.mov(R0, x86::qword_ptr(S0, in1.reg, 0, static_cast<int32_t>(in2.value)));
        } else {
            load(e, R0, in1);
            load_operand2(R1);
            a.add(R0, R1);
            a.mov(R0, x86::qword_ptr(S0, R0));
        }
        a.rol(R0, 32);
        store(a, out, R0);
        return;
    case B::LW:
    case B::LWU:
    case B::LH:
    case B::LHU:
    case B::LB:
    case B::LBU:
        if (is_reg(in1) && !fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
            in1 = in_register(full_value(c.rs, in1.reg, R0));
        }
        if (const Result32* r = result_of(c.rs); r != nullptr && r->scaled && r->extension && !fused && !relocated &&
                                                 is_const(in2) && is_reg(in1) && op.operands[0] == O::Rs && is_gpr(op.output) &&
                                                 reg_of(op.output, c) == c.rs && !is_dirty(r->scaled->base) &&
                                                 r->scaled->bound <= (kScaledIndexReach >> r->scaled->amount)) {
            // The load overwrites the sum it is based on: the sum goes into the address in 64
            // bits. It differs from the sign-extended word only when a non-negative base (an
            // address no guest memory backs) plus the small index passes bit 31; the address
            // then lies in the guard past the guest window (see guest_memory_block.h).
            const Result32::ScaledSum sum = *r->scaled;
            a.setOffset(sum.start);
            result.reset();
            a.lea(in1.reg, x86::ptr(gprs.host(sum.base), gprs.host(sum.index), sum.amount));
        }
        if (!relocated && is_const(in2) && (op.operation == B::LW || op.operation == B::LWU)) {
            // S0 + base + offset addresses the word in one operand.
            const int32_t offset = static_cast<int32_t>(in2.value);
            x86::Mem word;
            if (is_reg(in1)) {
                word = x86::dword_ptr(S0, in1.reg, 0, offset);
            } else {
                load(e, R0, in1);
                word = x86::dword_ptr(S0, R0, 0, offset);
            }
            const x86::Gp dst = is_reg(out) ? out.reg : R0;
            if (op.operation == B::LW) {
                a.movsxd(dst, word);
            } else {
                a.mov(dst.r32(), word);
            }
            if (!is_reg(out)) {
                store(a, out, R0);
            }
            return;
        }
        if (!relocated && is_const(in2) && is_reg(in1)) {
            a.lea(R0, x86::ptr(in1.reg, static_cast<int32_t>(in2.value)));
        } else {
            load(e, R0, in1);
            load_operand2(R2);
            a.add(R0, R2);
        }
        switch (op.operation) {
        case B::LW: a.movsxd(R0, x86::dword_ptr(S0, R0)); break;
        case B::LWU: a.mov(R0.r32(), x86::dword_ptr(S0, R0)); break;
        case B::LH:
            a.xor_(R0, 2);
            a.movsx(R0, x86::word_ptr(S0, R0));
            break;
        case B::LHU:
            a.xor_(R0, 2);
            a.movzx(R0.r32(), x86::word_ptr(S0, R0));
            break;
        case B::LB:
            a.xor_(R0, 3);
            a.movsx(R0, x86::byte_ptr(S0, R0));
            break;
        default:
            a.xor_(R0, 3);
            a.movzx(R0.r32(), x86::byte_ptr(S0, R0));
            break;
        }
        store(a, out, R0);
        return;
    case B::LDL:
    case B::LDR:
    case B::LWL:
    case B::LWR: {
        const bool wide = op.operation == B::LDL || op.operation == B::LDR;
        const bool left = op.operation == B::LDL || op.operation == B::LWL;
        load(e, R0, in1);
        load_operand2(R1);
        a.add(R0, R1);
        unaligned_setup(a, wide, left, R0);
        if (wide) {
            a.mov(R2, -1);
            left ? a.shl(R2, x86::cl) : a.shr(R2, x86::cl);
        } else {
            a.mov(R2.r32(), -1);
            left ? a.shl(R2.r32(), x86::cl) : a.shr(R2.r32(), x86::cl);
            a.movsxd(R2, R2.r32());
        }
        left ? a.shl(R0, x86::cl) : a.shr(R0, x86::cl);
        if (op.operation == B::LWL) {
            a.movsxd(R0, R0.r32());
        }
        // output <- (output & ~mask) | (R0 & mask)
        load(e, R3, out);
        a.and_(R0, R2);
        a.not_(R2);
        a.and_(R3, R2);
        a.or_(R3, R0);
        store(a, out, R3);
        return;
    }
    case B::AlwaysFalse:
        a.xor_(R0.r32(), R0.r32());
        store(a, out, R0);
        return;
    default: fault(); return;
    }
}

} // namespace live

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

void LiveGenerator::emit_unary_op(const UnaryOperation& op, const InstructionContext& c) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    Emitter& e = state_->emitter;
    auto& a = e.a();
    if (is_gpr(op.output) && reg_of(op.output, c) == 0) {
        return;
    }
    if (is_word_operand(op.output) && is_word_operand(op.input)) {
        state_->fault();
        return;
    }
    Operand out, in;
    const GprMap& g = state_->gprs;
    if (!lower(a, g, op.output, c, R2, out) || !lower(a, g, op.input, c, R2, in)) {
        state_->fault();
        return;
    }
    if (c.reloc_type != 0) {
        if (op.operation != U::LoadUpper || op.input != O::ImmUnsigned || c.reloc_type != RelocMipsHi16) {
            state_->fault();
            return;
        }
        // The high half of address x: x - sext16(x), which is (x + 0x8000) with the low 16 bits
        // cleared (the 0x8000 goes into the section offset where it fits).
        const size_t start = a.offset();
        const x86::Gp dst = is_reg(out) ? out.reg : R0;
        InstructionContext rounded = c;
        const bool in_offset = c.reloc_section_index != SectionImport && c.reloc_target_section_offset <= 0x7FFF7FFFu;
        if (in_offset) {
            rounded.reloc_target_section_offset += 0x8000;
        }
        if (!state_->relocation_target(rounded, dst.id())) {
            return;
        }
        if (!in_offset) {
            a.add(dst, 0x8000);
        }
        a.and_(dst, -0x10000);
        if (!is_reg(out)) {
            store(a, out, R0);
        }
        State& s = *state_;
        if (is_gpr(op.output) && s.instruction && !s.follows_control && s.delay == State::Delay::None) {
            s.relocated_upper = {true,
                                 false,
                                 reg_of(op.output, c),
                                 c.reloc_tag_as_reference,
                                 c.reloc_section_index,
                                 c.reloc_target_section_offset,
                                 c.reloc_symbol_index,
                                 s.instruction->vram() + 4,
                                 start,
                                 a.offset()};
        }
        return;
    }
    if (op.operation == U::Copy && (op.input == O::Lo || op.input == O::Hi) && state_->product_held()) {
        // mflo or mfhi right after the multiply: the product is still at hand.
        State::Product& p = state_->product;
        if (state_->products_read_at_multiply && p.stores != SIZE_MAX) {
            // Nothing else reads this HI and LO: they stay out of the frame.
            a.setOffset(p.stores);
            a.movsxd(R0, R0.r32());
            p.stores = SIZE_MAX;
        }
        load(e, is_reg(out) ? out.reg : R2, in_register(op.input == O::Lo ? R0 : R1));
        if (!is_reg(out)) {
            store(a, out, R2);
        }
        state_->product.end = a.offset();
        return;
    }
    // Every floating-point kind reads and writes register slots in memory.
    if (op.operation >= U::NegFloat && (in.kind != Operand::Kind::Mem || out.kind != Operand::Kind::Mem)) {
        state_->fault();
        return;
    }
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
            state_->fault();
            return;
        }
        {
            const int64_t value = static_cast<int32_t>(static_cast<uint32_t>(in.value) << 16);
            State::Upper& u = state_->upper;
            u.start = a.offset();
            put_constant(e, out, value);
            if (is_gpr(op.output) && state_->instruction) {
                u = {true, reg_of(op.output, c), value, state_->instruction->vram() + 4, u.start, a.offset()};
            }
        }
        return;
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
            state_->write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrtf));
            state_->reload(true);
            a.movss(out.mem, FR0);
        } else {
            a.movsd(FR0, in.mem);
            state_->write_back(true);
            e.call(reinterpret_cast<const void*>(&helper_sqrt));
            state_->reload(true);
            a.movsd(out.mem, FR0);
        }
        return;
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
        const int x = state_->cached_float(reg_of(op.input, c), !to_double);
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
        state_->cache_float(reg_of(op.output, c), to_double);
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
        state_->write_back(true);
        e.call(helper);
        state_->reload(true);
        if (out.word) {
            // The view pointer of an odd word register does not survive the call: lower again.
            lower(a, g, op.output, c, R2, out);
        }
        store(a, out, R0);
        return;
    }
    state_->fault();
}

void LiveGenerator::emit_check_fr(int) {}
void LiveGenerator::emit_check_nan(int, bool) {}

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

} // namespace N64Zephro
