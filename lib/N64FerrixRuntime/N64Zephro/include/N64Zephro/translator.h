// Function analysis (jump tables), the code-generator interface, and the translation of a
// program's MIPS functions into calls of a generator.
//
// Threads: every operation works on its arguments only (the call-target lookup keeps a scratch
// list per thread); one context is translated on one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <mipsdecode/instruction.h>

#include "N64Zephro/context.h"
#include "N64Zephro/operations.h"

namespace N64Zephro {

// What the analysis knows about the value in one general register. All zero when cleared.
struct RegisterState {
    uint32_t upper = 0;      // value set by lui
    uint32_t low_offset = 0; // sign-extended immediate of the one addiu applied to it
    uint32_t add_vram = 0;   // address of the addu that added an index register
    uint8_t index_reg = 0;
    bool has_upper = false;
    bool has_low_offset = false;
    bool has_index = false;
    uint32_t table_load_vram = 0;
    uint32_t table_add_vram = 0;
    uint32_t table_address = 0;
    uint8_t table_index_reg = 0;
    bool holds_table_entry = false;
};

struct JumpTable {
    uint32_t vram = 0;
    uint32_t index_reg = 0;
    uint32_t rom = 0;
    uint32_t load_vram = 0;
    uint32_t add_vram = 0;
    uint32_t jr_vram = 0;
    uint16_t section_index = 0;
    std::vector<uint32_t> entries;
};

struct FunctionAnalysis {
    std::vector<JumpTable> jump_tables;
    std::vector<uint32_t> local_call_returns; // return addresses of calls into the same function
};

// Applies one instruction to the register states and stack slots; appends a table when the
// instruction dispatches through one. False only for a bad $sp offset (message printed).
bool analyze_instruction(const mipsdecode::Instruction& instruction, std::vector<JumpTable>& jump_tables,
                         std::span<RegisterState, 32> register_states, std::vector<RegisterState>& stack_slots,
                         std::string* reason = nullptr);

// Finds and sizes the function's jump tables. False when the function cannot be translated; the
// printed line (without its newline) then goes to `reason` when given. A table whose first entry
// does not point into the function holds function pointers: it is dropped, and its jr stays an
// indirect jump.
bool analyze_function(const ProgramContext& context, const Function& function,
                      std::span<const mipsdecode::Instruction> instructions, FunctionAnalysis& analysis,
                      std::string* reason = nullptr);

// An innermost loop that a generator may give registers of its own: the instructions from
// `start` up to (not including) `end`, the delay slot of its last backward branch included. Code
// outside enters it only through branches and by falling into `start`; no instruction inside is
// a call, a register jump, a jump out of the function, a syscall or a break; no jump table and no
// local call returns into it, and `start` is no delay slot.
struct LoopUse {
    uint32_t start = 0;
    uint32_t end = 0;
    std::array<uint32_t, 32> weights{}; // reads and writes of each GPR inside the loop
    uint32_t written = 0;               // bit n: the loop's instructions may write GPR n
    // Bit n: every write of GPR n inside the loop gives a sign-extended 32-bit value, and on every
    // path from the loop's start the loop writes it before anything reads more than its low word
    // (sums and differences, andi, the stored word, half or byte, and the base of a load or store
    // read only the low word), and the loop reads its low word before writing it (a value
    // carried round the loop). Code inside the loop may keep such a register's upper half
    // unextended, as long as it extends it before any other read and on the way out.
    uint32_t narrow = 0;
    // Bit n: GPR n holds a sign-extended word whenever the loop runs (the loop does not write it,
    // and every way into the loop leaves a word in it).
    uint32_t words = 0;
};

// How a function uses the general registers, for generators that keep some in host registers.
struct RegisterUse {
    std::array<uint32_t, 32> weights{}; // reads and writes of each GPR; uses inside loops weigh more
    uint32_t written = 0;               // bit n: the function's instructions may write GPR n
    uint32_t call_weight = 0;           // the calls the function makes, weighed as the uses are
    std::vector<LoopUse> loops;         // in address order, not overlapping
    // Addresses (ascending) of the addiu instructions of a non-negative immediate whose sum
    // cannot overflow 32 bits: since its source register (a sign-extended word) was last
    // written, on every path, it was the base of a load or store at an offset of at most 0.
    // Such an access faults unless the source is negative (a non-negative base lands in the
    // unbacked part of the guest address space), and a negative word plus a non-negative
    // 16-bit immediate stays a word: the 64-bit sum equals the sign-extended word sum.
    std::vector<uint32_t> pointer_steps;
    // The function makes no call of any kind: no guest call or jump out, no register jump other
    // than a plain return, no coprocessor, syscall, break or trapping instruction.
    bool leaf = false;
    // Every mflo and mfhi of the function comes right after a mult or multu (or moves up to
    // it): nothing else reads HI or LO, so a product read there need not be kept in the frame.
    bool products_read_at_multiply = false;
};

// The register number that names the value kept by Generator::emit_hold_jump_target.
inline constexpr int HeldJumpTarget = 32;

// The receiver of a translated function. Operations are called in instruction order between
// emit_function_start and emit_function_end. No virtual destructor: owners destroy the concrete type.
class Generator {
public:
    virtual void emit_binary_op(const BinaryOperation& op, const InstructionContext& ctx) = 0;
    virtual void emit_unary_op(const UnaryOperation& op, const InstructionContext& ctx) = 0;
    virtual void emit_store_op(const StoreOperation& op, const InstructionContext& ctx) = 0;
    virtual void emit_function_start(const std::string& function_name, size_t func_index) = 0;
    virtual void emit_function_end() = 0;
    virtual void emit_call_by_address(uint32_t target) = 0;
    virtual void emit_call_by_register(int reg) = 0;
    virtual void emit_call_reference_symbol(const ProgramContext& context, uint16_t section_index, size_t symbol_index,
                                            uint32_t target_section_offset) = 0;
    virtual void emit_call_local(const ProgramContext& context, size_t function_index) = 0;
    virtual void emit_call_by_name(const std::string& name) = 0;
    virtual void emit_tail_call_begin(const ProgramContext& context) = 0;
    virtual void emit_goto(const std::string& label) = 0;
    virtual void emit_label(const std::string& label) = 0;
    virtual void emit_jump_table_base(const JumpTable& table, int addend_reg) = 0;
    virtual void emit_branch_condition(const BranchOperation& op, const InstructionContext& ctx) = 0;
    virtual void emit_branch_close() = 0;
    virtual void emit_switch(const ProgramContext& context, const JumpTable& table, int reg) = 0;
    virtual void emit_case(int case_index, const std::string& target_label) = 0;
    virtual void emit_switch_error(uint32_t instr_vram, uint32_t table_vram) = 0;
    virtual void emit_switch_close() = 0;
    virtual void emit_return(const ProgramContext& context, size_t func_index) = 0;
    virtual void emit_check_fr(int fpr) = 0;
    virtual void emit_check_nan(int fpr, bool is_double) = 0;
    virtual void emit_cop0_status_read(int reg) = 0;
    virtual void emit_cop0_status_write(int reg) = 0;
    virtual void emit_cop1_cs_read(int reg) = 0;
    virtual void emit_cop1_cs_write(int reg) = 0;
    virtual void emit_muldiv(mipsdecode::InstrId instr, int reg1, int reg2) = 0;
    virtual void emit_syscall(uint32_t instr_vram) = 0;
    virtual void emit_do_break(uint32_t instr_vram) = 0;
    virtual void emit_pause_self() = 0;
    virtual void emit_trigger_event(uint32_t event_index) = 0;
    virtual void emit_comment(const std::string& comment) = 0;
    // A call into the middle of the same function: $ra receives the return address before the
    // goto to the callee's label.
    virtual void emit_set_return_address(uint32_t return_address) = 0;
    // A jr in a function with local calls: jumps to the label "L_{:08X}" of the return address
    // that the register holds, when it is one of `returns`; else execution goes on.
    virtual void emit_local_return_switch(int reg, std::span<const uint32_t> returns) = 0;
    // Keeps the GPR's value before a jump's delay slot overwrites it; emit_call_by_register,
    // emit_switch and emit_local_return_switch then receive HeldJumpTarget as the register.
    virtual void emit_hold_jump_target(int reg) = 0;
    // Once per function whose body holds label addresses that the program takes, after
    // emit_function_start and before emit_register_use (and any instruction): the labels
    // (ascending) that jumps through registers may reach, and whether code forms their addresses
    // (then jumps may also come from other functions running on the thread: a longjmp, a
    // non-local goto).
    virtual void emit_label_addresses(const ProgramContext& context, size_t func_index, std::span<const LabelAddress> labels) = 0;
    // A jr through `reg` that is neither a return nor a switch, after its delay slot and before
    // its tail call: goes to the function's label whose address the register holds, if any; with
    // `other_functions`, also to such a label, formed by code, of a function that runs on this
    // thread (the guest stack pointer tells which run). Otherwise execution goes on to the tail call.
    virtual void emit_label_jump(int reg, bool other_functions) = 0;
    // A trap instruction at `instr_vram`: when its condition holds, the program ends (the
    // console's trap exception); otherwise nothing happens.
    virtual void emit_trap(const TrapOperation& op, const InstructionContext& ctx, uint32_t instr_vram) = 0;

    // Optional operations with defaults, for generators that run at load time.
    // Whether the generator reads emit_comment's text. When false, the translator skips
    // formatting it, calls note_instruction instead (same place, same instruction) and writes no
    // trace text.
    virtual bool wants_comments() const { return true; }
    virtual void note_instruction(const mipsdecode::Instruction& instruction) { (void)instruction; }
    // Once per function, after emit_function_start and before the first instruction: how the
    // function uses the general registers.
    virtual void emit_register_use(const RegisterUse& use) { (void)use; }

protected:
    ~Generator() = default;
};

// Label name of an address ("L_" and eight upper-case hex digits).
std::string label_name(uint32_t address);
// The text that emit_comment receives for an instruction: its address and disassembly, with a
// branch or j target shown as its label name and a jal target as its address.
std::string instruction_comment(const mipsdecode::Instruction& instruction);

enum class CallTargetLookup : int { NotFound = 0, Found = 1, InSectionNoFunction = 2, Ambiguous = 3 };
CallTargetLookup find_call_target(const ProgramContext& context, uint16_t section_index, uint32_t target, size_t& function_index);

// What translating one function gave: good, or the reason it failed in one line (the first line
// printed for the failure, and the function it happened in). Converts to bool.
struct [[nodiscard]] TranslationResult {
    bool good = true;
    std::string reason;
    operator bool() const { return good; } // NOLINT: callers test it as they tested a bool
};

// Translates one function into generator calls; a C-like trace goes to `text` when the generator
// wants comments (wants_comments()), else `text` is left as it is. `static_funcs` (one list per section, may be empty) receives
// call-by-name targets. Each section's relocations must be in ascending address order (the symbol-file reader sorts them). Not
// good: the function cannot be translated (lines printed; the generator got no function end).
TranslationResult translate_function_body(Generator& generator, const ProgramContext& context, size_t function_index,
                                          std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                                          bool tag_reference_relocs);
inline TranslationResult translate_function(Generator& generator, const ProgramContext& context, size_t function_index,
                                            std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                                            bool tag_reference_relocs) {
    return translate_function_body(generator, context, function_index, text, static_funcs, tag_reference_relocs);
}

} // namespace N64Zephro

namespace zephro::mods {
// Sets the decoder's process-wide options for translation: the pseudo forms beqz, bnez, move,
// not and bal off; b and negu on. Call once at start-up, before any translation.
void reset_instruction_decoder_options();
} // namespace zephro::mods
