// The live generator's control flow and calls: branches (with delay slots that run ahead of their
// compare), gotos, jump-table switches, calls in their forms, returns, the host calls of
// coprocessor, syscall, break and event instructions, and the per-instruction bookkeeping.

#include "live_generator_state.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <platform/log.h>
#include <zephro/abi/fpu.h>

namespace N64Zephro {

using namespace live;

namespace {

constexpr uint64_t kImportPlaceholder = ~uint64_t{0};
constexpr uint64_t kReferencePlaceholder = ~uint64_t{0} - 1;

int64_t helper_cop1_cs_read() { return static_cast<int32_t>(zephro::get_rounding_mode_bits()); }
void helper_cop1_cs_write(uint32_t value) { zephro::set_rounding_mode_bits(value & 3); }
} // namespace

namespace live {

// The guest-fault handler when the owner gives none: one line, then the process's quick exit
// (whose handlers write what must not be lost, such as pending saves).
void default_guest_fault(uint64_t, uint32_t vram, const char* what) {
    platform::log::printf(platform::log::Category::Translator, platform::log::Level::Error,
                          "Encountered %s at original vram 0x%08X\n", what, vram);
    std::quick_exit(1);
}

HostGuestFault* GeneratorState::guest_fault() const {
    return inputs.guest_fault != nullptr ? inputs.guest_fault : &default_guest_fault;
}

} // namespace live

namespace {

// The compared registers of a branch; false when an operand is neither a GPR nor zero.
bool compared_gprs(const BranchOperation& op, const InstructionContext& c, std::array<uint32_t, 2>& regs) {
    for (int i = 0; i < 2; i++) {
        const O k = op.operands[i];
        if (k != O::Zero && !is_gpr(k)) {
            return false;
        }
        regs[i] = k == O::Zero ? 0 : reg_of(k, c);
    }
    return true;
}

// Whether a delay-slot instruction can run ahead of its branch's compare: it reaches the
// generator only through operation-table rows, multiply/divide or nothing, and writes neither
// compared register.
bool runs_ahead_of_compare(const mipsdecode::Instruction& slot, const std::array<uint32_t, 2>& compared) {
    if (slot.is_branch() || slot.is_jump() || slot.does_link()) {
        return false;
    }
    switch (slot.translation()) {
    case mipsdecode::Translation::Nop:
    case mipsdecode::Translation::MulDiv:
    case mipsdecode::Translation::Unary:
    case mipsdecode::Translation::Binary:
    case mipsdecode::Translation::Store: break;
    default: return false;
    }
    for (uint32_t r : compared) {
        if (r != 0 && ((slot.modifies_rd() && slot.rd() == r) || (slot.modifies_rt() && slot.rt() == r))) {
            return false;
        }
    }
    return true;
}

// Compares a branch's operands and jumps to `target` when the branch is taken (or, with `taken`
// false, when it is not). False: an operand or the comparison is not supported.
bool compare_and_jump(Emitter& e, const GprMap& gprs, uint32_t narrow, uint32_t words, const BranchOperation& op,
                      const InstructionContext& c, bool taken, Label target) {
    auto& a = e.a();
    Operand in1, in2;
    if (!lower(a, gprs, op.operands[0], c, R1, in1) || !lower(a, gprs, op.operands[1], c, R1, in2)) {
        return false;
    }
    // Two sign-extended words (or a word and 0) compare as their low words, for every relation.
    const bool words_only = is_reg(in1) && (words >> reg_of(op.operands[0], c) & 1) != 0 &&
                            ((is_const(in2) && in2.value == 0) || (is_reg(in2) && (words >> reg_of(op.operands[1], c) & 1) != 0));
    if (words_only) {
        is_reg(in2) ? a.cmp(in1.reg.r32(), in2.reg.r32()) : a.test(in1.reg.r32(), in1.reg.r32());
    }
    // Other narrow registers are compared through sign-extended copies.
    if (!words_only && is_reg(in1) && (narrow >> reg_of(op.operands[0], c) & 1) != 0) {
        a.movsxd(R0, in1.reg.r32());
        in1 = in_register(R0);
    }
    if (!words_only && is_reg(in2) && (narrow >> reg_of(op.operands[1], c) & 1) != 0) {
        a.movsxd(R1, in2.reg.r32());
        in2 = in_register(R1);
    }
    const bool is_signed = op.operand_modifiers[0] == U::AsSigned64;
    if (words_only) {
        // compared above
    } else if (is_reg(in1) && is_const(in2) && in2.value == 0) {
        a.test(in1.reg, in1.reg);
    } else if (in1.kind == Operand::Kind::Mem && is_const(in2) && in2.value == 0) {
        a.cmp(in1.mem, 0);
    } else if (is_reg(in1) && (is_reg(in2) || in2.kind == Operand::Kind::Mem)) {
        is_reg(in2) ? a.cmp(in1.reg, in2.reg) : a.cmp(in1.reg, in2.mem);
    } else if (in1.kind == Operand::Kind::Mem && is_reg(in2)) {
        a.cmp(in1.mem, in2.reg);
    } else {
        load(e, R0, in1);
        if (in2.kind == Operand::Kind::Const && in2.value == 0) {
            a.test(R0, R0);
        } else {
            load(e, R1, in2);
            a.cmp(R0, R1);
        }
    }
    // The condition code of the relation (taken) or of its inverse (not taken).
    x86::CondCode cc;
    switch (op.comparison) {
    case B::Equal: cc = x86::CondCode::kEqual; break;
    case B::NotEqual: cc = x86::CondCode::kNotEqual; break;
    case B::Less: cc = is_signed ? x86::CondCode::kSignedLT : x86::CondCode::kUnsignedLT; break;
    case B::LessEqual: cc = is_signed ? x86::CondCode::kSignedLE : x86::CondCode::kUnsignedLE; break;
    case B::Greater: cc = is_signed ? x86::CondCode::kSignedGT : x86::CondCode::kUnsignedGT; break;
    case B::GreaterEqual: cc = is_signed ? x86::CondCode::kSignedGE : x86::CondCode::kUnsignedGE; break;
    default: return false;
    }
    a.j(taken ? cc : x86::negateCond(cc), target);
    return true;
}

} // namespace

void LiveGenerator::emit_call_by_address(uint32_t target) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    a.mov(Arg0.r32(), target);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.get_function));
    a.mov(R3, R0);
    set_call_args(a);
    a.call(R3);
    s.reload();
}

void LiveGenerator::emit_call_by_register(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    read_jump_register(a, s.gprs, Arg0, reg);
    a.mov(Arg0.r32(), Arg0.r32()); // the low 32 bits
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.get_function));
    a.mov(R3, R0);
    set_call_args(a);
    a.call(R3);
    s.reload();
}

void LiveGenerator::emit_call_reference_symbol(const ProgramContext&, uint16_t section_index, size_t symbol_index,
                                               uint32_t target_section_offset) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    set_call_args(s.a());
    if (section_index == SectionImport) {
        size_t handle = s.emitter.call_rewritable(kImportPlaceholder);
        s.import_calls.emplace(symbol_index, handle);
    } else {
        size_t handle = s.emitter.call_rewritable(kReferencePlaceholder);
        uint64_t key = section_index | (uint64_t{target_section_offset} << 32);
        s.reference_calls.emplace_back(key, handle);
    }
    s.reload();
}

void LiveGenerator::emit_call_local(const ProgramContext&, size_t function_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    if (function_index >= s.entry_labels.size()) {
        state_->fault();
        return;
    }
    s.write_back();
    set_call_args(s.a());
    s.emitter.call_label(s.entry_labels[function_index]);
    s.reload();
    s.local_calls.emplace_back(function_index, Label());
}

void LiveGenerator::emit_call_by_name(const std::string&) { state_->fault(); }

void LiveGenerator::emit_tail_call_begin(const ProgramContext&) {}

void LiveGenerator::emit_goto(const std::string& label) {
    State& s = *state_;
    s.upper.valid = false;
    s.relocated_upper.valid = false;
    const bool after_slot = s.delay == State::Delay::InSlot;
    // A branch that runs no delay slot: its goto follows the compare.
    const bool no_slot = s.delay == State::Delay::Deferred;
    if (!after_slot && !no_slot) {
        state_->settle_delay_slot();
    }
    const uint64_t key = s.label_keys.key(label);
    NamedLabel& named = s.labels.get(key, s.emitter);
    named.used = true;
    const Label target = s.jump_label(named.label, s.region_of_label(key));
    if (after_slot || no_slot) {
        // The branch's own jump: taken straight to the label.
        if (!compare_and_jump(s.emitter, s.gprs, s.dirty, s.word_mask(), s.branch.op, s.branch.c, true, target)) {
            state_->fault();
        }
        s.delay = State::Delay::Jumped;
        if (no_slot) {
            s.branch.slot_vram = 0; // no copy of a delay slot follows either
        }
        return;
    }
    s.a().jmp(target);
}

void LiveGenerator::emit_jump_table_base(const JumpTable&, int) {}

void LiveGenerator::emit_branch_condition(const BranchOperation& op, const InstructionContext& c) {
    State& s = *state_;
    state_->settle_delay_slot();
    const U m1 = op.operand_modifiers[0];
    if (s.block_open || !(m1 == U::Copy || m1 == U::AsSigned64) || op.operand_modifiers[1] != U::Copy ||
        is_word_operand(op.operands[0]) || is_word_operand(op.operands[1]) || c.reloc_type != 0) {
        state_->fault();
        return;
    }
    s.block_end = s.emitter.new_label();
    s.block_open = true;
    std::array<uint32_t, 2> compared{};
    if (!op.likely && !op.link && s.instruction && compared_gprs(op, c, compared)) {
        // The compare waits for the delay slot (see State::Delay).
        s.branch = {op, c, s.instruction->vram() + 4, compared, Label()};
        s.delay = State::Delay::Deferred;
        return;
    }
    if (!compare_and_jump(s.emitter, s.gprs, s.dirty, s.word_mask(), op, c, false, s.block_end)) {
        state_->fault();
    }
}

namespace live {

// The pending branch's compare, jumping over the block when the branch is not taken.
void GeneratorState::open_branch_block() {
    if (!compare_and_jump(emitter, gprs, dirty, word_mask(), branch.op, branch.c, false, block_end)) {
        fault();
    }
}

void GeneratorState::settle_delay_slot() {
    using D = Delay;
    switch (delay) {
    case D::None:
    case D::Open: return;
    case D::Deferred:
        upper.valid = false;
        // The delay slot did not come first: an ordinary block.
        open_branch_block();
        delay = D::None;
        return;
    case D::InSlot:
        // Something other than a goto follows the delay slot: the block opens after it.
        open_branch_block();
        delay = D::Open;
        return;
    case D::Jumped:
        // Code after the goto is unreachable; the fall-through path goes round it.
        a().jmp(block_end);
        delay = D::Open;
        return;
    case D::CopyAhead:
    case D::CopyRuns:
        emitter.bind(branch.skip);
        join();
        delay = D::None;
        return;
    case D::Closed:
    case D::Skipping: delay = D::None; return;
    }
}

bool GeneratorState::operation_emits() {
    switch (delay) {
    case Delay::Skipping: return false;
    case Delay::Jumped:
    case Delay::Closed: settle_delay_slot(); return true;
    default: return true;
    }
}

} // namespace live

void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    using D = State::Delay;
    if (!s.block_open) {
        state_->fault();
        return;
    }
    if (s.delay == D::Deferred || s.delay == D::InSlot) {
        state_->settle_delay_slot();
    }
    s.block_open = false;
    if (s.delay == D::Jumped) {
        s.delay = s.branch.slot_vram == 0 ? D::None : D::Closed;
        return;
    }
    s.emitter.bind(s.block_end);
    s.join();
    if (s.delay == D::Open) {
        s.delay = D::Closed;
    }
}

void LiveGenerator::emit_switch(const ProgramContext& context, const JumpTable& table, int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    Emitter& e = s.emitter;
    auto& a = e.a();
    State::PendingSwitch pending;
    for (uint32_t entry : table.entries) {
        pending.entry_keys.push_back(entry);
    }
    const size_t count = table.entries.size();
    pending.table = std::make_unique<uintptr_t[]>(count == 0 ? 1 : count);
    const uintptr_t host_table = reinterpret_cast<uintptr_t>(pending.table.get());
    s.function_switches.push_back(std::move(pending));

    read_jump_register(a, s.gprs, R0, reg);
    const bool relocatable = table.section_index < context.sections.size() && context.sections[table.section_index].relocatable;
    if (relocatable) {
        uint64_t section = table.section_index;
        if (!state_->inputs.original_section_indices.empty()) {
            if (section >= state_->inputs.original_section_indices.size()) {
                state_->fault();
                return;
            }
            section = state_->inputs.original_section_indices[section] & 0xFFFF;
        }
        const uint32_t ram = context.sections[table.section_index].ram_addr;
        relocated_address(e, state_->inputs.local_section_addresses, static_cast<uint32_t>(section), table.vram - ram, R1);
        a.sub(R0, R1);
    } else {
        e.mov_const(R1, static_cast<int32_t>(table.vram));
        a.sub(R0, R1);
    }
    Label range_error = e.new_label();
    // In a function with label addresses, a value outside the table may be one of its labels (a
    // table of label addresses whose loads are not all this switch's).
    const Label outside = s.function_labels.active ? e.new_label() : range_error;
    if (4 * count <= INT32_MAX) {
        a.cmp(R0, static_cast<int32_t>(4 * count));
    } else {
        e.mov_const(R1, static_cast<int64_t>(4 * count));
        a.cmp(R0, R1);
    }
    a.jae(outside);
    s.range_checks.push_back({0, table.vram, range_error, s.function_name});
    // The offset into the guest table (4 bytes an entry) scaled to the host table's 8.
    e.mov_const(R1, static_cast<int64_t>(host_table));
    a.jmp(x86::qword_ptr(R1, R0, 1));
    if (s.function_labels.active) {
        e.bind(outside);
        read_jump_register(a, s.gprs, R0, reg);
        s.label_dispatch(range_error);
    }
}

void LiveGenerator::emit_case(int, const std::string&) {}

void LiveGenerator::emit_switch_error(uint32_t instr_vram, uint32_t) {
    // The range check just emitted belongs to this jump instruction.
    if (!state_->range_checks.empty()) {
        state_->range_checks.back().jump_vram = instr_vram;
    }
}

void LiveGenerator::emit_switch_close() {}

void LiveGenerator::emit_return(const ProgramContext&, size_t func_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    auto hook = state_->inputs.return_func_hooks.find(func_index);
    if (hook != state_->inputs.return_func_hooks.end()) {
        set_call_args(s.a());
        s.emitter.mov_const(Arg2, static_cast<int64_t>(hook->second));
        s.emitter.call(reinterpret_cast<const void*>(state_->inputs.run_hook));
    }
    if (s.leaf) {
        s.emitter.leave_leaf_frame(kFrameLocals);
    } else {
        s.emitter.leave_frame(kFrameLocals);
    }
}

void LiveGenerator::emit_cop0_status_read(int reg) {
    state_->settle_delay_slot();
    if (reg == 0) {
        return;
    }
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    a.mov(Arg0, S1);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.cop0_status_read));
    s.reload();
    a.mov(R0.r32(), R0.r32());
    write_gpr(a, s.gprs, static_cast<uint32_t>(reg), R0);
}

void LiveGenerator::emit_cop0_status_write(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    read_gpr32(a, s.gprs, Arg1, static_cast<uint32_t>(reg));
    a.mov(Arg0, S1);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.cop0_status_write));
    s.reload();
}

void LiveGenerator::emit_cop1_cs_read(int reg) {
    state_->settle_delay_slot();
    if (reg == 0) {
        return;
    }
    State& s = *state_;
    s.write_back(true);
    s.emitter.call(reinterpret_cast<const void*>(&helper_cop1_cs_read));
    s.reload(true);
    write_gpr(s.a(), s.gprs, static_cast<uint32_t>(reg), R0);
}

void LiveGenerator::emit_cop1_cs_write(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back(true);
    read_gpr32(a, s.gprs, Arg0, static_cast<uint32_t>(reg));
    s.emitter.call(reinterpret_cast<const void*>(&helper_cop1_cs_write));
    s.reload(true);
}

void LiveGenerator::emit_syscall(uint32_t instr_vram) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    s.write_back();
    if (state_->inputs.syscall_handler == nullptr) {
        // Nothing serves system calls: a fault (the handler does not return).
        s.emitter.mov_const(Arg0, static_cast<int64_t>(state_->inputs.fault_owner));
        a.mov(Arg1.r32(), instr_vram);
        s.emitter.mov_const(Arg2, static_cast<int64_t>(reinterpret_cast<uintptr_t>("syscall")));
        s.emitter.call(reinterpret_cast<const void*>(s.guest_fault()));
        return;
    }
    set_call_args(a);
    a.mov(Arg2.r32(), instr_vram);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.syscall_handler));
    s.reload();
}

void LiveGenerator::emit_trap(const TrapOperation& op, const InstructionContext& c, uint32_t instr_vram) {
    state_->settle_delay_slot();
    State& s = *state_;
    if (!s.operation_emits()) {
        return;
    }
    // One compare and a jump not taken while the trap does not fire; the code that ends the
    // program lies after every function (see finish).
    const BranchOperation condition{
        op.comparison, {op.operand_modifiers[0], op.operand_modifiers[1]}, {op.operands[0], op.operands[1]}, false, false};
    State::FaultCheck check{s.emitter.new_label(), instr_vram,
                            s.instruction ? s.instruction->disassemble() : std::string("trap")};
    if (!compare_and_jump(s.emitter, s.gprs, s.dirty, s.word_mask(), condition, c, true, check.target)) {
        state_->fault();
        return;
    }
    s.fault_checks.push_back(std::move(check));
}

void LiveGenerator::emit_do_break(uint32_t instr_vram) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    s.a().mov(Arg0.r32(), instr_vram);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.do_break));
}

void LiveGenerator::emit_pause_self() {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back(true);
    guest_base_into(s.a(), Arg0);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.pause_self));
    s.reload(true);
}

void LiveGenerator::emit_trigger_event(uint32_t event_index) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.write_back();
    set_call_args(s.a());
    s.a().mov(Arg2.r32(), event_index + state_->inputs.base_event_index);
    s.emitter.call(reinterpret_cast<const void*>(state_->inputs.trigger_event));
    s.reload();
}

void LiveGenerator::emit_comment(const std::string& comment) {
    state_->last_comment = comment;
    state_->instruction.reset();
}

void LiveGenerator::note_instruction(const mipsdecode::Instruction& instruction) {
    State& s = *state_;
    using D = State::Delay;
    const bool is_slot = instruction.vram() == s.branch.slot_vram;
    switch (s.delay) {
    case D::Deferred:
        if (is_slot && runs_ahead_of_compare(instruction, s.branch.compared)) {
            s.delay = D::InSlot;
        } else {
            state_->settle_delay_slot();
        }
        break;
    case D::Closed: s.delay = is_slot ? D::Skipping : D::None; break;
    case D::CopyAhead:
        if (is_slot) {
            s.delay = D::CopyRuns;
        } else {
            state_->settle_delay_slot();
        }
        break;
    case D::None: break; // nothing to settle
    default: state_->settle_delay_slot(); break;
    }
    if (!s.block_open && s.delay == D::None && !s.regions.empty()) {
        s.enter_region(s.region_at(instruction.vram()));
    }
    // The last instruction's code is done: what it wrote whole is extended.
    s.dirty &= ~s.written_whole;
    s.written_whole = 0;
    if (s.narrow_mask() != 0 && s.delay != D::Skipping) {
        if (s.dirty != 0 && !instruction.is_branch() && !instruction.reads_low_words_only()) {
            // Any other read of a narrow register sees its whole value.
            const uint32_t reads = instruction.gpr_reads();
            if ((reads & s.dirty) != 0) {
                s.extend_narrow(reads & s.dirty, s.gprs);
                s.dirty &= ~reads;
                s.result.reset();
            }
        }
        s.written_whole = instruction.gpr_writes() & s.narrow_mask();
    }
    if (instruction.has(mipsdecode::Float) && !instruction.has(mipsdecode::FloatArith)) {
        s.clear_float_cache(); // it may write float registers some other way
    }
    const bool control = instruction.is_branch() || instruction.is_jump();
    if (State::RelocatedUpper& ru = s.relocated_upper; ru.valid) {
        if (ru.expires || instruction.does_link() || !instruction.valid() || instruction.raises_exception()) {
            ru.valid = false;
        } else if ((instruction.gpr_writes() >> ru.reg & 1) != 0) {
            ru.expires = true; // the instruction may still read it
        }
    }
    s.follows_control = s.last_control;
    s.last_control = control;
    s.pointer_step = !s.pointer_steps.empty() && instruction.id() == mipsdecode::InstrId::addiu &&
                     std::binary_search(s.pointer_steps.begin(), s.pointer_steps.end(), instruction.vram());
    s.instruction = instruction;
}

void LiveGenerator::emit_set_return_address(uint32_t return_address) {
    state_->settle_delay_slot();
    State& s = *state_;
    s.emitter.mov_const(R0, static_cast<int32_t>(return_address));
    write_gpr(s.a(), s.gprs, 31, R0);
}

void LiveGenerator::emit_local_return_switch(int reg, std::span<const uint32_t> returns) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    read_jump_register(a, s.gprs, R0, reg);
    for (uint32_t r : returns) {
        s.emitter.mov_const(R1, static_cast<int32_t>(r));
        a.cmp(R0, R1);
        NamedLabel& named = s.labels.get(r, s.emitter);
        named.used = true;
        a.je(named.label);
    }
}

void LiveGenerator::emit_hold_jump_target(int reg) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    read_jump_register(a, s.gprs, R0, reg);
    a.mov(held_target_mem(), R0);
}

} // namespace N64Zephro
