// The live generator's memory accesses: stores, the unaligned forms, and the addresses that
// relocations name (sections' load addresses and imports' address slots).

#include "live_generator_state.h"

#include <cstdint>
#include <memory>

namespace N64Zephro {

using namespace live;

namespace {

// The largest scaled index a load's 64-bit address computation may add to a base register (the
// guest memory block's guards are far larger, with a 16-bit offset on top).
constexpr uint64_t kScaledIndexReach = 0xFFFF;

// R0 holds a guest address. R1 <- the bit shift of the unaligned part (counted from the other
// end for the right forms), R0 <- the aligned address, `old` <- the aligned value there (4 bytes
// sign-extended, or 8 bytes with their halves swapped). `old` may be R0.
void unaligned_setup(zjit::FastAssembler& a, bool wide, bool left, const x86::Gp& old) {
    const int n = wide ? 8 : 4;
    a.mov(R1, R0);
    a.and_(R1, n - 1);
    a.and_(R0, -n);
    if (wide) {
        a.mov(old, x86::qword_ptr(S0, R0));
        a.rol(old, 32);
    } else {
        a.movsxd(old, x86::dword_ptr(S0, R0));
    }
    if (!left) {
        a.neg(R1);
        a.add(R1, n - 1);
    }
    a.shl(R1, 3);
}

// mask <- all ones (8 bytes, or the low 4) shifted left or right by R1's low byte: the bytes of
// an unaligned access that come from (or go to) the register.
void unaligned_mask(zjit::FastAssembler& a, const x86::Gp& mask, bool wide, bool shift_left) {
    if (wide) {
        a.mov(mask, -1);
        shift_left ? a.shl(mask, x86::cl) : a.shr(mask, x86::cl);
    } else {
        a.mov(mask.r32(), -1);
        shift_left ? a.shl(mask.r32(), x86::cl) : a.shr(mask.r32(), x86::cl);
    }
}

} // namespace

namespace live {

void relocated_address(Emitter& e, const int32_t* table, uint32_t section, uint32_t offset, const x86::Gp& reg) {
    auto& a = e.a();
    a.mov(T1, reinterpret_cast<uint64_t>(table + section));
    a.movsxd(reg, x86::dword_ptr(T1));
    if (offset != 0 && offset <= 0x7FFFFFFFu) {
        a.add(reg, static_cast<int32_t>(offset));
    } else if (offset != 0) {
        e.mov_const(T1, offset);
        a.add(reg, T1);
    }
}

// The address that a high- or low-half relocation names, into `reg`: the load address of a
// section (from the reference or the local table) plus the offset, or the address of an import
// from its slot. False (error flag set) for a target that has no address.
bool GeneratorState::relocation_target(const InstructionContext& c, uint32_t host_register_id) {
    Emitter& e = emitter;
    const x86::Gp reg = x86::gpq(host_register_id);
    if (c.reloc_section_index == SectionImport) {
        auto& slot = import_addresses[c.reloc_symbol_index];
        if (!slot) {
            slot = std::make_unique<int32_t>(0);
        }
        relocated_address(e, slot.get(), 0, 0, reg);
        return true;
    }
    if (c.reloc_section_index >= SectionEvent) {
        fault("Cannot take the address of an event (" + current_instruction() + ")");
        return false;
    }
    const int32_t* table = c.reloc_tag_as_reference ? inputs.reference_section_addresses : inputs.local_section_addresses;
    relocated_address(e, table, c.reloc_section_index, c.reloc_target_section_offset, reg);
    return true;
}

// The low half `c` of the address whose high half the last relocated lui left in its base
// register: base plus low half is that address, whatever the register's host copy holds.
bool GeneratorState::completes_relocated_upper(const InstructionContext& c) {
    const RelocatedUpper& ru = relocated_upper;
    return ru.valid && c.reloc_type == RelocMipsLo16 && c.rs == ru.reg && c.reloc_tag_as_reference == ru.tag_as_reference &&
           c.reloc_section_index == ru.section && c.reloc_target_section_offset == ru.offset &&
           c.reloc_symbol_index == ru.symbol &&
           (c.reloc_section_index == SectionImport ||
            (c.reloc_section_index < SectionEvent && c.reloc_target_section_offset <= 0x7FFFFFFFu));
}

// The instruction overwrites the register the lui right before it wrote: the lui's code goes.
void GeneratorState::drop_relocated_upper(uint32_t overwritten) {
    const RelocatedUpper& ru = relocated_upper;
    if (overwritten == ru.reg && instruction && instruction->vram() == ru.next_vram && a().offset() == ru.end) {
        a().setOffset(ru.start);
    }
}

// reg <- the load address of the section (or the import's address) that `c` names; returns the
// offset to add (the same sum the two halves give).
int32_t GeneratorState::relocated_base(const InstructionContext& c, uint32_t host_register_id) {
    InstructionContext base = c;
    base.reloc_target_section_offset = 0;
    relocation_target(base, host_register_id);
    return c.reloc_section_index == SectionImport ? 0 : static_cast<int32_t>(c.reloc_target_section_offset);
}

// ld: a doubleword load (its halves swapped from the guest byte order).
void GeneratorState::load_doubleword(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (is_reg(ops.in1) && !ops.fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
        ops.in1 = in_register(full_value(c.rs, ops.in1.reg, R0));
    }
    if (!ops.relocated && is_const(ops.in2) && is_reg(ops.in1)) {
        a.mov(R0, x86::qword_ptr(S0, ops.in1.reg, 0, static_cast<int32_t>(ops.in2.value)));
    } else {
        load(emitter, R0, ops.in1);
        binary_operand2(c, ops, R1);
        a.add(R0, R1);
        a.mov(R0, x86::qword_ptr(S0, R0));
    }
    a.rol(R0, 32);
    store(a, ops.out, R0);
}

// Word, half and byte loads, signed and unsigned.
void GeneratorState::load_word(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    if (is_reg(ops.in1) && !ops.fused && op.operands[0] == O::Rs && is_dirty(c.rs)) {
        ops.in1 = in_register(full_value(c.rs, ops.in1.reg, R0));
    }
    if (const Result32* r = result_of(c.rs); r != nullptr && r->scaled && r->extension && !ops.fused && !ops.relocated &&
                                             is_const(ops.in2) && is_reg(ops.in1) && op.operands[0] == O::Rs &&
                                             is_gpr(op.output) && reg_of(op.output, c) == c.rs && !is_dirty(r->scaled->base) &&
                                             r->scaled->bound <= (kScaledIndexReach >> r->scaled->amount)) {
        // The load overwrites the sum it is based on: the sum goes into the address in 64
        // bits. It differs from the sign-extended word only when a non-negative base (an
        // address no guest memory backs) plus the small index passes bit 31; the address
        // then lies in the guard past the guest window (see guest_memory_block.h).
        const Result32::ScaledSum sum = *r->scaled;
        a.setOffset(sum.start);
        result.reset();
        a.lea(ops.in1.reg, x86::ptr(gprs.host(sum.base), gprs.host(sum.index), sum.amount));
    }
    if (!ops.relocated && is_const(ops.in2) && (op.operation == B::LW || op.operation == B::LWU)) {
        // S0 + base + offset addresses the word in one operand.
        const int32_t offset = static_cast<int32_t>(ops.in2.value);
        x86::Mem word;
        if (is_reg(ops.in1)) {
            word = x86::dword_ptr(S0, ops.in1.reg, 0, offset);
        } else {
            load(emitter, R0, ops.in1);
            word = x86::dword_ptr(S0, R0, 0, offset);
        }
        const x86::Gp dst = is_reg(ops.out) ? ops.out.reg : R0;
        if (op.operation == B::LW) {
            a.movsxd(dst, word);
        } else {
            a.mov(dst.r32(), word);
        }
        if (!is_reg(ops.out)) {
            store(a, ops.out, R0);
        }
        return;
    }
    if (!ops.relocated && is_const(ops.in2) && is_reg(ops.in1)) {
        a.lea(R0, x86::ptr(ops.in1.reg, static_cast<int32_t>(ops.in2.value)));
    } else {
        load(emitter, R0, ops.in1);
        binary_operand2(c, ops, R2);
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
    store(a, ops.out, R0);
}

// lwl, lwr, ldl and ldr: the loaded part merged into the register.
void GeneratorState::load_unaligned(const BinaryOperation& op, const InstructionContext& c, BinaryOperands& ops) {
    auto& a = emitter.a();
    const bool wide = op.operation == B::LDL || op.operation == B::LDR;
    const bool left = op.operation == B::LDL || op.operation == B::LWL;
    load(emitter, R0, ops.in1);
    binary_operand2(c, ops, R1);
    a.add(R0, R1);
    unaligned_setup(a, wide, left, R0);
    unaligned_mask(a, R2, wide, left);
    if (!wide) {
        a.movsxd(R2, R2.r32());
    }
    left ? a.shl(R0, x86::cl) : a.shr(R0, x86::cl);
    if (op.operation == B::LWL) {
        a.movsxd(R0, R0.r32());
    }
    // output <- (output & ~mask) | (R0 & mask)
    load(emitter, R3, ops.out);
    a.and_(R0, R2);
    a.not_(R2);
    a.and_(R3, R2);
    a.or_(R3, R0);
    store(a, ops.out, R3);
}

// A relocated unary operation: only a lui of an address's high half, which the section table (or
// the import's slot) gives.
void GeneratorState::relocated_upper_half(const UnaryOperation& op, const InstructionContext& c, const Operand& out) {
    auto& a = emitter.a();
    if (op.operation != U::LoadUpper || op.input != O::ImmUnsigned || c.reloc_type != RelocMipsHi16) {
        fault();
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
    if (!relocation_target(rounded, dst.id())) {
        return;
    }
    if (!in_offset) {
        a.add(dst, 0x8000);
    }
    a.and_(dst, -0x10000);
    if (!is_reg(out)) {
        store(a, out, R0);
    }
    if (is_gpr(op.output) && instruction && !follows_control && delay == Delay::None) {
        relocated_upper = {true,
                           false,
                           reg_of(op.output, c),
                           c.reloc_tag_as_reference,
                           c.reloc_section_index,
                           c.reloc_target_section_offset,
                           c.reloc_symbol_index,
                           instruction->vram() + 4,
                           start,
                           a.offset()};
    }
}

} // namespace live

void LiveGenerator::emit_store_op(const StoreOperation& op, const InstructionContext& c) {
    if (!state_->operation_emits()) {
        return;
    }
    state_->upper.valid = false;
    Emitter& e = state_->emitter;
    auto& a = e.a();
    Operand value;
    // R3 holds the odd-single view pointer of a word value (the unaligned forms load the value
    // into R3 itself, last).
    if (!lower(a, state_->gprs, op.value, c, R3, value) || is_alt_word(op.value)) {
        state_->fault();
        return;
    }
    const bool aligned_kind = op.operation == StoreOpKind::SW || op.operation == StoreOpKind::SWC1 ||
                              op.operation == StoreOpKind::SD || op.operation == StoreOpKind::SDC1;
    // At the low half of a relocated lui's address: the whole address.
    const bool fused = state_->completes_relocated_upper(c);
    if (aligned_kind && (fused || (c.reloc_type == 0 && state_->gprs.has(c.rs)))) {
        // S0 + base + offset addresses the stored bytes in one operand.
        const int32_t offset = fused ? state_->relocated_base(c, R0.id()) : static_cast<int16_t>(c.imm16);
        const x86::Gp base = fused ? R0 : state_->full_value(c.rs, state_->gprs.host(c.rs), R0);
        if (op.operation == StoreOpKind::SW || op.operation == StoreOpKind::SWC1) {
            if (is_reg(value)) {
                a.mov(x86::dword_ptr(S0, base, 0, offset), value.reg.r32());
            } else {
                load(e, R1, value);
                a.mov(x86::dword_ptr(S0, base, 0, offset), R1.r32());
            }
        } else {
            load(e, R1, value);
            a.rol(R1, 32);
            a.mov(x86::qword_ptr(S0, base, 0, offset), R1);
        }
        return;
    }
    // Address into R0.
    if (fused) {
        const int32_t offset = state_->relocated_base(c, R0.id());
        a.lea(R0, x86::ptr(R0, offset));
    } else {
        if (c.reloc_type != 0) {
            if (c.reloc_type != RelocMipsLo16) {
                state_->fault();
                return;
            }
            if (!state_->relocation_target(c, R0.id())) {
                return;
            }
            a.movsx(R0, R0.r16());
        } else {
            e.mov_const(R0, static_cast<int16_t>(c.imm16));
        }
        if (state_->gprs.has(c.rs)) {
            a.add(R0, state_->full_value(c.rs, state_->gprs.host(c.rs), R1));
        } else if (c.rs != 0) {
            a.add(R0, gpr_mem(c.rs));
        }
    }
    switch (op.operation) {
    case StoreOpKind::SD:
    case StoreOpKind::SDC1:
        load(e, R1, value);
        a.rol(R1, 32);
        a.mov(x86::qword_ptr(S0, R0), R1);
        return;
    case StoreOpKind::SW:
    case StoreOpKind::SWC1:
        load(e, R1, value);
        a.mov(x86::dword_ptr(S0, R0), R1.r32());
        return;
    case StoreOpKind::SH:
        load(e, R1, value);
        a.xor_(R0, 2);
        a.mov(x86::word_ptr(S0, R0), R1.r16());
        return;
    case StoreOpKind::SB:
        load(e, R1, value);
        a.xor_(R0, 3);
        a.mov(x86::byte_ptr(S0, R0), R1.r8());
        return;
    default: break;
    }
    // Unaligned stores.
    const bool wide = op.operation == StoreOpKind::SDL || op.operation == StoreOpKind::SDR;
    const bool left = op.operation == StoreOpKind::SDL || op.operation == StoreOpKind::SWL;
    unaligned_setup(a, wide, left, R2);
    load(e, R3, value);
    left ? a.shr(R3, x86::cl) : a.shl(R3, x86::cl);
    unaligned_mask(a, T1, wide, !left);
    a.and_(R3, T1);
    a.not_(T1);
    a.and_(R2, T1);
    a.or_(R3, R2);
    if (wide) {
        a.rol(R3, 32);
        a.mov(x86::qword_ptr(S0, R0), R3);
    } else {
        a.mov(x86::dword_ptr(S0, R0), R3.r32());
    }
}

} // namespace N64Zephro
