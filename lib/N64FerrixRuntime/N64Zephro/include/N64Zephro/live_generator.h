// The live generator: turns the generator calls of a whole program into x86-64 machine code at
// run time, and the output through which the program's outside calls are bound afterwards.
// Also the call trampolines: generated guest functions that call a host function with one
// extra constant argument.
//
// Threads: a generator (and its output, until it is handed over) is used by one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <zephro/abi/guest_context.h>

#include "N64Zephro/translator.h"

namespace zjit {
class CodeBlock;
}

namespace N64Zephro {

struct LabelJumps;

using HostSwitchError = void(const char* function_name, uint32_t jump_vram, uint32_t table_vram);
using HostDoBreak = void(uint32_t vram);
using HostGetFunction = GuestFunction*(uint32_t address);
using HostSyscall = void(uint8_t* rdram, GuestContext* ctx, uint32_t vram);
using HostPauseSelf = void(uint8_t* rdram);
using HostTriggerEvent = void(uint8_t* rdram, GuestContext* ctx, uint32_t event_index);
using HostRunHook = void(uint8_t* rdram, GuestContext* ctx, uint64_t hook_slot);
// Ends the program for guest code that raised what the console takes as a fatal exception: a
// trap that fired, or a syscall when there is no syscall handler. Does not return. `owner` is
// LiveGeneratorInputs::fault_owner, `vram` the instruction's address as linked, `what` the
// instruction as text ("teq a0,zero,0x7", "syscall"), alive as long as the generated code.
using HostGuestFault = void(uint64_t owner, uint32_t vram, const char* what);

struct LiveGeneratorInputs {
    uint32_t base_event_index = 0;
    void (*cop0_status_write)(GuestContext* ctx, uint32_t value) = nullptr;
    uint32_t (*cop0_status_read)(GuestContext* ctx) = nullptr;
    HostSwitchError* switch_error = nullptr;
    HostDoBreak* do_break = nullptr;
    HostGetFunction* get_function = nullptr;
    HostSyscall* syscall_handler = nullptr; // may be null: a syscall then ends the program as a fault
    // May be null: a fault then prints "Encountered <what> at original vram 0x%08X" and ends the
    // process with status 1 (quick_exit: the process's exit handlers for pending data run).
    HostGuestFault* guest_fault = nullptr;
    uint64_t fault_owner = 0;
    HostPauseSelf* pause_self = nullptr;
    HostTriggerEvent* trigger_event = nullptr;
    const int32_t* reference_section_addresses = nullptr;
    const int32_t* local_section_addresses = nullptr;
    HostRunHook* run_hook = nullptr;
    std::unordered_map<uint64_t, uint64_t> entry_func_hooks;
    std::unordered_map<uint64_t, uint64_t> return_func_hooks;
    std::vector<uint64_t> original_section_indices;
};

class LiveGeneratorOutput {
public:
    LiveGeneratorOutput();
    LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept;
    LiveGeneratorOutput& operator=(LiveGeneratorOutput&&) noexcept;
    ~LiveGeneratorOutput();

    size_t count_reference_symbols() const { return reference_symbol_jumps.size(); }
    // (target section, target section offset) of reference-symbol call `index`.
    std::pair<uint16_t, uint32_t> fetch_reference_symbol(size_t index) const;
    void set_reference_symbol_target(size_t index, const void* target);
    // Rebinds every call of the import; an import without calls changes nothing.
    void bind_import(uint64_t import_index, const void* target);
    // Gives the import the guest address that code taking its address (a %hi/%lo pair) gets;
    // until then that address is 0. An import whose address no code takes changes nothing.
    void set_import_address(uint64_t import_index, uint32_t guest_address);

    bool good = false;
    std::vector<std::unique_ptr<char[]>> string_literals;
    std::vector<std::unique_ptr<uintptr_t[]>> jump_tables; // one per switch
    // One per function with label addresses (see emit_label_addresses): its labels' code.
    std::vector<std::unique_ptr<uintptr_t[]>> label_tables;
    std::unique_ptr<zjit::CodeBlock> code;
    std::vector<GuestFunction*> functions;
    std::vector<std::pair<uint64_t, uintptr_t>> reference_symbol_jumps; // key: section | offset << 32
    std::unordered_multimap<uint64_t, uintptr_t> import_jumps;
    int64_t executable_offset = 0;
    // Address slots of the imports whose address the code takes (read by the code at run time).
    std::unordered_map<uint64_t, std::unique_ptr<int32_t>> import_addresses;
    // Why the output is not good (empty when it is).
    std::string reason;
    // The functions that receive jumps to their labels from other functions (read by the code).
    std::unique_ptr<LabelJumps> label_jumps;
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs);
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;
    ~LiveGenerator();

    // Generates the code of every function passed so far. Not good (and empty) when the error
    // flag is set, a local call targets a function never started, or code cannot be placed.
    // A function started and never ended (its translation failed part-way) makes it not good.
    void finish(LiveGeneratorOutput& output);
    bool error() const;
    // Why the error flag was first set, naming the instruction being translated.
    const std::string& error_reason() const;

    void emit_binary_op(const BinaryOperation& op, const InstructionContext& ctx) override;
    void emit_unary_op(const UnaryOperation& op, const InstructionContext& ctx) override;
    void emit_store_op(const StoreOperation& op, const InstructionContext& ctx) override;
    void emit_function_start(const std::string& function_name, size_t func_index) override;
    void emit_function_end() override;
    void emit_call_by_address(uint32_t target) override;
    void emit_call_by_register(int reg) override;
    void emit_call_reference_symbol(const ProgramContext& context, uint16_t section_index, size_t symbol_index,
                                    uint32_t target_section_offset) override;
    void emit_call_local(const ProgramContext& context, size_t function_index) override;
    void emit_call_by_name(const std::string& name) override;
    void emit_tail_call_begin(const ProgramContext& context) override;
    void emit_goto(const std::string& label) override;
    void emit_label(const std::string& label) override;
    void emit_jump_table_base(const JumpTable& table, int addend_reg) override;
    void emit_branch_condition(const BranchOperation& op, const InstructionContext& ctx) override;
    void emit_branch_close() override;
    void emit_switch(const ProgramContext& context, const JumpTable& table, int reg) override;
    void emit_case(int case_index, const std::string& target_label) override;
    void emit_switch_error(uint32_t instr_vram, uint32_t table_vram) override;
    void emit_switch_close() override;
    void emit_return(const ProgramContext& context, size_t func_index) override;
    void emit_check_fr(int fpr) override;
    void emit_check_nan(int fpr, bool is_double) override;
    void emit_cop0_status_read(int reg) override;
    void emit_cop0_status_write(int reg) override;
    void emit_cop1_cs_read(int reg) override;
    void emit_cop1_cs_write(int reg) override;
    void emit_muldiv(mipsdecode::InstrId instr, int reg1, int reg2) override;
    void emit_syscall(uint32_t instr_vram) override;
    void emit_do_break(uint32_t instr_vram) override;
    void emit_pause_self() override;
    void emit_trigger_event(uint32_t event_index) override;
    void emit_comment(const std::string& comment) override;
    void emit_set_return_address(uint32_t return_address) override;
    void emit_local_return_switch(int reg, std::span<const uint32_t> returns) override;
    void emit_hold_jump_target(int reg) override;
    void emit_trap(const TrapOperation& op, const InstructionContext& ctx, uint32_t instr_vram) override;
    void emit_label_addresses(const ProgramContext& context, size_t func_index, std::span<const LabelAddress> labels) override;
    void emit_label_jump(int reg, bool other_functions) override;
    bool wants_comments() const override { return false; }
    void note_instruction(const mipsdecode::Instruction& instruction) override;
    void emit_register_use(const RegisterUse& use) override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Translates one function of the context with a live generator (see translate_function).
TranslationResult translate_function_live(LiveGenerator& generator, const ProgramContext& context, size_t function_index,
                                          std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                                          bool tag_reference_relocs);

// A generated guest function that calls `function(rdram, ctx, constant)` as a tail call.
using TrampolineTarget = void(uint8_t* rdram, GuestContext* ctx, uint64_t constant);
class CallTrampoline {
public:
    CallTrampoline();
    CallTrampoline(CallTrampoline&&) noexcept;
    CallTrampoline& operator=(CallTrampoline&&) noexcept;
    ~CallTrampoline();

    GuestFunction* entry() const { return entry_; }
    bool valid() const { return entry_ != nullptr; }
    void release();

private:
    friend CallTrampoline make_call_trampoline(TrampolineTarget* function, uint64_t constant);
    std::unique_ptr<zjit::CodeBlock> code_;
    GuestFunction* entry_ = nullptr;
};

// Not valid() when no executable memory can be obtained.
CallTrampoline make_call_trampoline(TrampolineTarget* function, uint64_t constant);

} // namespace N64Zephro
