// Function analysis: a linear pass with per-register value tracking that finds jump tables.

#include <algorithm>

#include <fmt/core.h>

#include "N64Zephro/translator.h"
#include "platform/log.h"

namespace N64Zephro {
namespace {

using mipsdecode::InstrId;

constexpr uint32_t kSp = 29;
constexpr uint32_t kRa = 31;

// With one operand being register 0, an addu, daddu or or is a move, so rd takes the other
// operand's state. If both are register 0, rd takes its empty state; any other pair leaves rd
// unknown.
void copy_or_clear(std::span<RegisterState, 32> regs, uint32_t rd, uint32_t rs, uint32_t rt) {
    if (rs == 0) {
        regs[rd] = regs[rt];
    } else if (rt == 0) {
        regs[rd] = regs[rs];
    } else {
        regs[rd] = RegisterState{};
    }
}

// Prints a failure line on standard error and hands it (without its newline) to `reason`.
void report(std::string* reason, const std::string& line) {
    platform::log::write(platform::log::Category::Translator, platform::log::Level::Error, line);
    // The first message is kept, so a later failure does not overwrite it. The line must end in a
    // newline, as its last character is cut off.
    if (reason != nullptr && reason->empty()) {
        *reason = line.substr(0, line.size() - 1);
    }
}

// The stack slot of an $sp offset, grown on demand; null (message printed) for a bad offset.
RegisterState* stack_slot(std::vector<RegisterState>& slots, int32_t offset, bool store, std::string* reason) {
    // A negative offset can fail here first: -3 % 4 is -3 in C++, so -3 is reported as misaligned
    // and -4 as negative.
    if (offset % 4 != 0) {
        report(reason, store ? fmt::format("Invalid alignment on offset for sw to stack: {}\n", offset)
                             : fmt::format("Invalid alignment on offset for lw from stack: {}\n", offset));
        return nullptr;
    }
    if (offset < 0) {
        report(reason, store ? fmt::format("Negative offset for sw to stack: {}\n", offset)
                             : fmt::format("Negative offset for lw from stack: {}\n", offset));
        return nullptr;
    }
    size_t slot = static_cast<size_t>(offset) / 4;
    // Offset 16 is slot 4 and grows the vector to 5 entries. Growth may move the storage, so the
    // returned pointer must be used before the next call.
    if (slot >= slots.size()) {
        slots.resize(slot + 1);
    }
    return &slots[slot];
}

} // namespace

// Applies one instruction to the tracked state. A table is recognized through the chain lui,
// optional addiu, addu with an index, lw, jr, each step adding its part to the state of its
// destination register. Returns false only for a bad $sp offset.
bool analyze_instruction(const mipsdecode::Instruction& instruction, std::vector<JumpTable>& jump_tables,
                         std::span<RegisterState, 32> regs, std::vector<RegisterState>& stack_slots, std::string* reason) {
    const uint32_t rs = instruction.rs();
    const uint32_t rt = instruction.rt();
    const uint32_t rd = instruction.rd();
    const int32_t imm = instruction.simm16();

    switch (instruction.id()) {
    case InstrId::lui:
        regs[rt] = RegisterState{};
        regs[rt].upper = static_cast<uint32_t>(instruction.imm16()) << 16;
        regs[rt].has_upper = true;
        break;
    case InstrId::addiu:
        regs[rt] = regs[rs];
        // A state has room for one low half. A second addiu on top of the first makes the value
        // unknown instead of adding the two up.
        if (regs[rt].has_low_offset) {
            regs[rt] = RegisterState{};
        } else {
            regs[rt].low_offset = static_cast<uint32_t>(imm);
            regs[rt].has_low_offset = true;
        }
        break;
    case InstrId::addu:
        // Exactly one operand with a lui half marks it as the table's base and the other as the
        // index, in either operand order. With both or neither, there is no telling them apart,
        // and the sum is tracked only if it is a move.
        if (regs[rs].has_upper != regs[rt].has_upper) {
            uint32_t base = regs[rs].has_upper ? rs : rt;
            uint32_t index = regs[rs].has_upper ? rt : rs;
            RegisterState state = regs[base];
            state.add_vram = instruction.vram();
            state.index_reg = static_cast<uint8_t>(index);
            state.has_index = true;
            regs[rd] = state;
        } else {
            copy_or_clear(regs, rd, rs, rt);
        }
        break;
    case InstrId::or_:
    case InstrId::daddu: copy_or_clear(regs, rd, rs, rt); break;
    case InstrId::lw:
        if (rs == kSp) {
            RegisterState* slot = stack_slot(stack_slots, imm, false, reason);
            if (slot == nullptr) {
                return false;
            }
            regs[rt] = *slot;
        } else {
            // Copied before the clear below, since the load may overwrite its own base register
            // (rt equal to rs).
            const RegisterState base = regs[rs];
            regs[rt] = RegisterState{};
            // The low half may come from the addiu or from the load's own offset, but not from
            // both.
            if (base.has_upper && base.has_index && !(imm != 0 && base.has_low_offset)) {
                RegisterState& out = regs[rt];
                // The sum wraps at 32 bits, which makes a negative low half subtract: 0x80120000
                // with offset -0x7FF0 (0xFFFF8010) gives 0x80118010.
                out.table_address = base.upper + (imm != 0 ? static_cast<uint32_t>(imm) : base.low_offset);
                out.table_load_vram = instruction.vram();
                out.table_add_vram = base.add_vram;
                out.table_index_reg = base.index_reg;
                out.holds_table_entry = true;
            }
        }
        break;
    // Saving the whole state lets a table address or entry survive a spill to the stack and a
    // later reload. Stores through other base registers change nothing that is tracked.
    case InstrId::sw:
        if (rs == kSp) {
            RegisterState* slot = stack_slot(stack_slots, imm, true, reason);
            if (slot == nullptr) {
                return false;
            }
            *slot = regs[rt];
        }
        break;
    case InstrId::jr:
        if (rs != kRa && regs[rs].holds_table_entry) {
            JumpTable table;
            table.vram = regs[rs].table_address;
            table.index_reg = regs[rs].table_index_reg;
            table.load_vram = regs[rs].table_load_vram;
            table.add_vram = regs[rs].table_add_vram;
            table.jr_vram = instruction.vram();
            jump_tables.push_back(std::move(table));
        }
        break;
    default:
        // An instruction not modelled above makes its destination unknown, so a stale table
        // address cannot reach a later jr.
        if (instruction.modifies_rd()) {
            regs[rd] = RegisterState{};
        }
        if (instruction.modifies_rt()) {
            regs[rt] = RegisterState{};
        }
        break;
    }
    // Register 0 always reads as zero: nothing is known about a value "written" to it.
    regs[0] = RegisterState{};
    return true;
}

// Runs the instructions in address order without following branches, then sizes each table found
// and reads its entries from the ROM. The list in `analysis` is sorted and filled as a whole, so
// it should hold no tables of another function on entry. On failure, tables found so far stay in
// it.
bool analyze_function(const ProgramContext& context, const Function& function,
                      std::span<const mipsdecode::Instruction> instructions, FunctionAnalysis& analysis, std::string* reason) {
    if (function.section_index >= context.sections.size()) {
        report(reason,
               fmt::format("Function {} names section {}, which does not exist\n", function.name, function.section_index));
        return false;
    }
    const Section& section = context.sections[function.section_index];
    const bool dispatches = std::any_of(instructions.begin(), instructions.end(), [](const mipsdecode::Instruction& in) {
        return in.id() == InstrId::jr && in.rs() != kRa;
    });
    if (!dispatches) {
        // No jump through a register but $ra: no table to find, only the stack offsets to check.
        for (const auto& in : instructions) {
            if ((in.id() == InstrId::lw || in.id() == InstrId::sw) && in.rs() == kSp &&
                (in.simm16() % 4 != 0 || in.simm16() < 0)) {
                // The offset is already known to be bad, so this call only produces the message
                // and never grows the empty vector.
                std::vector<RegisterState> none;
                stack_slot(none, in.simm16(), in.id() == InstrId::sw, reason);
                return false;
            }
        }
        return true;
    }
    RegisterState regs[32] = {};
    std::vector<RegisterState> stack_slots;
    for (const auto& instruction : instructions) {
        if (!analyze_instruction(instruction, analysis.jump_tables, std::span<RegisterState, 32>(regs), stack_slots, reason)) {
            return false;
        }
    }

    auto& tables = analysis.jump_tables;
    // Ascending addresses let each table find its upper bound in a later element; the stable sort
    // keeps dispatches through the same table in code order.
    std::stable_sort(tables.begin(), tables.end(), [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });
    const uint64_t func_end = function.vram + 4ull * function.words.size();
    for (size_t i = 0; i < tables.size(); i++) {
        JumpTable& table = tables[i];
        // A table ends where the next table at a higher address begins; two dispatches through
        // one table get the same entries.
        uint32_t end = 0xFFFFFFFFu;
        for (size_t next = i + 1; next < tables.size(); next++) {
            if (tables[next].vram != table.vram) {
                end = tables[next].vram;
                break;
            }
        }
        table.section_index = function.section_index;
        // Unsigned wraparound is intended: ROM 0x1000 and address 0x80000400 give delta
        // 0x80000C00, and adding it to 0x80000500 wraps to ROM 0x1100.
        uint32_t delta = function.rom - function.vram;
        const uint64_t sec_start = section.ram_addr;
        const uint64_t sec_end = sec_start + section.size;
        // A table outside the function's own section is looked up in the others, whose ROM delta
        // may differ. Sections sharing addresses with the function's own are passed over, and the
        // first match wins. With no match, the function's section and delta stay.
        if (table.vram < sec_start || table.vram >= sec_end) {
            for (size_t s = 0; s < context.sections.size(); s++) {
                const Section& other = context.sections[s];
                uint64_t o_start = other.ram_addr;
                uint64_t o_end = o_start + other.size;
                bool overlaps = !(o_end <= sec_start || o_start >= sec_end);
                if (!overlaps && table.vram >= o_start && table.vram < o_end) {
                    table.section_index = static_cast<uint16_t>(s);
                    delta = other.rom_addr - other.ram_addr;
                    break;
                }
            }
        }
        table.rom = table.vram + delta;
        // The 64-bit counter cannot wrap past the top of the address space, while the offset is
        // cut back to 32 bits to undo the delta's wraparound.
        for (uint64_t a = table.vram; a < end; a += 4) {
            uint64_t offset = static_cast<uint32_t>(a + delta);
            if (offset + 4 > context.rom.size()) {
                break;
            }
            const uint8_t* p = context.rom.data() + offset;
            // ROM words are big-endian: bytes 80 00 04 10 read as 0x80000410 on any host.
            uint32_t word = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
            // The table's length is not stored anywhere the pass looks, so the first word that is
            // not an address within the function ends it.
            if (word < function.vram || word >= func_end) {
                break;
            }
            table.entries.push_back(word);
        }
    }
    // A table whose first entry does not point into the function holds function pointers, not
    // case labels (`return table[i](x);` compiled to lw + jr): that jr is an indirect tail call,
    // and its lw and addu stay ordinary instructions.
    std::erase_if(tables, [](const JumpTable& table) { return table.entries.empty(); });
    return true;
}

} // namespace N64Zephro
