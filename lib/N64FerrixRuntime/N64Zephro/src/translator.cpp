// Translation of one MIPS function into generator calls: delay slots, branch-likely skips,
// calls in their five forms, jump tables and the special instructions.
//
// [SECTION] Labels, comments and call targets
// [SECTION] The function translator
// [SECTION] Products moved up to their multiply
// [SECTION] Folded branches, pointer steps and loop exits
// [SECTION] Register use
// [SECTION] Delay slots, relocations, calls and branches
// [SECTION] Instructions by translation
// [SECTION] Entry points

#include <algorithm>
#include <array>
#include <iterator>

#include <fmt/core.h>

#include "N64Zephro/translator.h"
#include "platform/log.h"

namespace N64Zephro {

namespace log = platform::log;

using mipsdecode::InstrId;
using mipsdecode::Instruction;
using mipsdecode::Translation;

// ============================================================================================
// [SECTION] Labels, comments and call targets
// ============================================================================================

std::string label_name(uint32_t address) {
    // Written by hand: it is made for every branch of every translated function.
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name = "L_00000000";
    for (int i = 0; i < 8; i++) {
        name[9 - i] = kDigits[(address >> (4 * i)) & 15];
    }
    return name;
}

std::string instruction_comment(const Instruction& in) {
    const uint32_t a = in.vram();
    if (in.is_branch() || in.id() == InstrId::j) {
        return fmt::format("0x{:08X}: {}", a, in.disassemble(label_name(in.target())));
    }
    if (in.id() == InstrId::jal) {
        return fmt::format("0x{:08X}: {}", a, in.disassemble(fmt::format("0x{:08X}", in.target())));
    }
    return fmt::format("0x{:08X}: {}", a, in.disassemble());
}

CallTargetLookup find_call_target(const ProgramContext& context, uint16_t section_index, uint32_t target,
                                  size_t& function_index) {
    if (context.resolve_calls_at_run_time) {
        return CallTargetLookup::Ambiguous;
    }
    bool in_section = false;
    if (section_index < context.sections.size()) {
        const Section& s = context.sections[section_index];
        in_section = target >= s.ram_addr && uint64_t{target} < uint64_t{s.ram_addr} + s.size;
    }
    thread_local std::vector<size_t> candidates;
    candidates.clear();
    auto found = context.functions_by_vram.find(target);
    if (found != context.functions_by_vram.end()) {
        for (uint64_t index : found->second) {
            if (index >= context.functions.size()) {
                continue;
            }
            const Function& f = context.functions[index];
            if (f.words.empty() && !(f.vram >= 0x8F000000u && f.vram <= 0x8FFFFFFFu)) {
                continue;
            }
            if (f.section_index == section_index) {
                function_index = index;
                return CallTargetLookup::Found;
            }
            if (f.section_index < context.sections.size() && !context.sections[f.section_index].relocatable) {
                candidates.push_back(index);
            }
        }
    }
    if (in_section) {
        return CallTargetLookup::InSectionNoFunction;
    }
    if (candidates.empty()) {
        return CallTargetLookup::NotFound;
    }
    if (candidates.size() == 1) {
        function_index = candidates[0];
        return CallTargetLookup::Found;
    }
    return CallTargetLookup::Ambiguous;
}

// ============================================================================================
// [SECTION] The function translator
// ============================================================================================

namespace {

constexpr uint32_t kNoSymbol = 0xFFFFFFFFu;

// Translation state of one function.
class FunctionTranslator {
public:
    FunctionTranslator(Generator& g, const ProgramContext& context, size_t function_index, std::string& text,
                       std::vector<std::vector<uint32_t>>& static_funcs, bool tag_reference_relocs)
        : g_(g), context_(context), function_index_(function_index), f_(context.functions[function_index]), text_(text),
          static_funcs_(static_funcs), tag_reference_relocs_(tag_reference_relocs), wants_comments_(g.wants_comments()) {}

    TranslationResult run();

private:
    struct Flags {
        bool needs_link_branch = false;
        bool is_branch_likely = false;
    };
    // Per-instruction state shared by the steps of one instruction.
    struct Step {
        size_t index;
        uint32_t link_branch_index;
        InstructionContext ictx;
        uint32_t symbol_index = kNoSymbol;
        bool has_reloc = false;
        Flags* flags;
    };

    bool translate_instruction(size_t index, bool indent, bool emit_link_branch, uint32_t link_branch_index, Flags& flags);
    bool delay_slot(const Step& step, bool indent);
    bool fill_relocation(Step& step, uint32_t a);
    bool translate_jump(Step& step, InstrId id);
    bool translate_register_jump(Step& step);
    bool translate_special(const Step& step, InstrId id, Translation how);
    bool translate_table_row(Step& step, InstrId id, Translation how);
    // jr and jalr read their target before the delay slot runs: when the delay-slot instruction
    // writes the register, the generator keeps its value first and the jump uses the kept value.
    int jump_register(const Step& step, uint32_t rs);
    // Prints one status line (a tail call) on the program's output.
    template <typename... Args>
    static void note(fmt::format_string<Args...> format, Args&&... args) {
        log::write(log::Category::Translator, log::Level::Info, fmt::format(format, std::forward<Args>(args)...),
                   log::Channel::Output);
    }
    // Prints one failure line on standard error; the first one becomes the reason. Returns false.
    template <typename... Args>
    bool fail(fmt::format_string<Args...> format, Args&&... args) {
        std::string line = fmt::format(format, std::forward<Args>(args)...);
        log::write(log::Category::Translator, log::Level::Error, line);
        if (reason_.empty()) {
            reason_ = line;
            while (!reason_.empty() && reason_.back() == '\n')
                reason_.pop_back();
        }
        return false;
    }
    TranslationResult failed();
    RegisterUse register_use();
    uint32_t narrow_registers(size_t head, size_t end) const;
    void find_pointer_steps(const std::vector<int32_t>& loop_depth);
    size_t product_move(size_t i) const;
    bool find_product_moves();
    // A jump-and-link's return label, when the instruction comes after one.
    void link_branch_label(bool emit, uint32_t link_branch_index) {
        if (emit) {
            trace("    ");
            g_.emit_label(fmt::format("after_{}", link_branch_index));
        }
    }
    void add_weights(RegisterUse& use, const int32_t* loop_depth) const;
    void find_loop_exits(const RegisterUse& use);
    bool is_loop_exit(size_t index) const {
        return std::any_of(loop_exits_.begin(), loop_exits_.end(), [index](const LoopExit& e) { return e.branch == index; });
    }
    bool pointer_step(uint32_t vram) const { return std::binary_search(pointer_steps_.begin(), pointer_steps_.end(), vram); }
    std::vector<uint32_t> word_registers(const std::vector<bool>& entered) const;
    bool translate_call(Step& step, uint32_t target, bool tail_call, bool indent);
    bool translate_branch(Step& step, uint32_t target);
    // The C-like trace, written only for generators that read comments (the live generator
    // reads neither).
    void trace(const char* text) {
        if (wants_comments_) {
            text_ += text;
        }
    }
    template <typename... Args>
    void trace(fmt::format_string<Args...> format, Args&&... args) {
        if (wants_comments_) {
            fmt::format_to(std::back_inserter(text_), format, std::forward<Args>(args)...);
        }
    }
    void link_goto(const Step& step) {
        trace("    ");
        g_.emit_goto(fmt::format("after_{}", step.link_branch_index));
    }
    bool inside(uint32_t target) const { return target >= f_.vram && uint64_t{target} < end_; }
    // Where the branch or jump at `index` goes: a folded branch-likely goes to the instruction
    // before its target (see find_folded_branches).
    uint32_t target_of(size_t index) const {
        const uint32_t target = instructions_[index].target();
        return folded(index) ? target - 4 : target;
    }
    bool folded(size_t index) const { return !folded_.empty() && folded_[index] != 0; }
    void find_folded_branches();
    const JumpTable* table_by(uint32_t JumpTable::*field, uint32_t address) const {
        for (const auto& t : analysis_.jump_tables) {
            if (t.*field == address) {
                return &t;
            }
        }
        return nullptr;
    }
    const std::vector<Reloc>& relocs() const { return context_.sections[f_.section_index].relocs; }
    // The relocation of the function's word at `address`, or null (found once per function by
    // one pass over the section's sorted relocations).
    const Reloc* reloc_at(uint32_t address) const {
        const size_t i = (address - f_.vram) / 4;
        return address >= f_.vram && i < word_relocs_.size() ? word_relocs_[i] : nullptr;
    }
    void find_word_relocs() {
        const auto& list = relocs();
        word_relocs_.assign(f_.words.size(), nullptr);
        auto it = std::lower_bound(list.begin(), list.end(), f_.vram, [](const Reloc& r, uint32_t a) { return r.address < a; });
        for (; it != list.end() && it->address < end_; ++it) {
            if ((it->address - f_.vram) % 4 == 0 && word_relocs_[(it->address - f_.vram) / 4] == nullptr) {
                word_relocs_[(it->address - f_.vram) / 4] = &*it;
            }
        }
    }

    Generator& g_;
    const ProgramContext& context_;
    size_t function_index_;
    const Function& f_;
    std::string& text_;
    std::vector<std::vector<uint32_t>>& static_funcs_;
    bool tag_reference_relocs_;
    bool wants_comments_;
    uint64_t end_ = 0;
    std::vector<Instruction> instructions_;
    std::vector<const Reloc*> word_relocs_; // per word of the function
    std::vector<uint8_t> folded_;           // per instruction, when the function has a folded branch
    std::vector<uint32_t> pointer_steps_;   // see RegisterUse::pointer_steps
    bool leaf_ = false;                     // see RegisterUse::leaf
    struct LoopExit {
        size_t branch;     // a branch-likely out of a loop
        size_t after_loop; // the first instruction after its loop
    };
    std::vector<LoopExit> loop_exits_; // in address order
    bool multiplies_ = false;          // the function has a mult or multu
    // Per multiply whose mflo or mfhi moves up next to it (see product_move), in order: the
    // multiply's index and the moved instruction's.
    std::vector<std::pair<size_t, size_t>> product_moves_;
    bool backward_branches_ = false; // the function has a branch or jump back into itself
    std::vector<uint32_t> labels_;   // branch targets and other jump destinations, sorted once found
    FunctionAnalysis analysis_;
    std::vector<uint32_t> table_loads_; // jump tables' loads (sorted): they become sums
    bool table_load(uint32_t vram) const {
        return !table_loads_.empty() && std::binary_search(table_loads_.begin(), table_loads_.end(), vram);
    }
    // The program's label addresses inside this function (see ProgramContext::label_addresses):
    // they become labels, and jumps through registers may go there.
    void find_taken_labels();
    std::span<const LabelAddress> taken_;
    bool program_receives_ = false; // some function's labels are formed by code: jumps may cross functions
    std::string reason_;
};

void FunctionTranslator::find_taken_labels() {
    const std::vector<LabelAddress>& all = context_.label_addresses;
    auto first = std::upper_bound(all.begin(), all.end(), f_.vram, [](uint32_t v, const LabelAddress& l) { return v < l.vram; });
    auto last = std::lower_bound(first, all.end(), end_, [](const LabelAddress& l, uint64_t end) { return l.vram < end; });
    taken_ = std::span<const LabelAddress>(all.data() + (first - all.begin()), static_cast<size_t>(last - first));
    program_receives_ = std::any_of(all.begin(), all.end(), [](const LabelAddress& l) { return l.formed_by_code; });
    for (const LabelAddress& label : taken_) {
        labels_.push_back(label.vram);
    }
}

TranslationResult FunctionTranslator::failed() {
    TranslationResult result;
    result.good = false;
    const std::string who = f_.name.empty() ? fmt::format("function {}", function_index_) : f_.name;
    result.reason = fmt::format("{} (in {} at 0x{:08X})", reason_, who, f_.vram);
    return result;
}

TranslationResult FunctionTranslator::run() {
    g_.emit_function_start(f_.name, function_index_);
    end_ = f_.vram + 4ull * f_.words.size();
    if (f_.section_index >= context_.sections.size()) {
        fail("Failed to analyze {}\n", f_.name);
        return failed();
    }
    {
        const auto& list = relocs();
        if (!std::is_sorted(list.begin(), list.end(), [](const Reloc& a, const Reloc& b) { return a.address < b.address; })) {
            fail("Relocations of section {} are not in address order\n", f_.section_index);
            return failed();
        }
    }

    find_word_relocs();
    instructions_.reserve(f_.words.size());
    bool likely_branches = false;
    leaf_ = true;
    // One pass over the words: decoding, the labels of jumps and branches (a folded branch's is
    // set right below), local calls, and what the later passes need to know about the function.
    for (size_t i = 0; i < f_.words.size(); i++) {
        const uint32_t vram = f_.vram + static_cast<uint32_t>(4 * i);
        const Instruction& in = instructions_.emplace_back(__builtin_bswap32(f_.words[i]), vram);
        const InstrId id = in.id();
        const uint32_t flags = in.flags();
        if ((flags & mipsdecode::Branch) != 0 || id == InstrId::j) {
            const uint32_t target = in.target();
            labels_.push_back(target);
            likely_branches |= (flags & mipsdecode::Likely) != 0;
            // A folded branch goes one instruction further back.
            backward_branches_ |= target <= vram + 4 && target >= f_.vram;
            leaf_ = leaf_ && inside(target) && target != vram;
        } else if (id == InstrId::jal) {
            uint32_t target = in.target();
            if (target > f_.vram && target < end_) {
                labels_.push_back(target);
                labels_.push_back(vram + 8);
                analysis_.local_call_returns.push_back(vram + 8);
            }
        }
        multiplies_ |= id == InstrId::mult || id == InstrId::multu;
        // Whatever may call the host (an instruction the translator refuses makes the function fail).
        const Translation how = in.translation();
        if ((flags & (mipsdecode::Link | mipsdecode::Float | mipsdecode::Traps | mipsdecode::Exception)) != 0 ||
            (id == InstrId::jr && in.rs() != 31) || how == Translation::Cop0Status || how == Translation::Untranslated) {
            leaf_ = false;
        }
    }

    if (!analyze_function(context_, f_, instructions_, analysis_, &reason_)) {
        fail("Failed to analyze {}\n", f_.name);
        return failed();
    }
    for (const auto& table : analysis_.jump_tables) {
        table_loads_.push_back(table.load_vram);
    }
    std::sort(table_loads_.begin(), table_loads_.end());
    find_taken_labels();
    leaf_ = leaf_ && analysis_.jump_tables.empty() && analysis_.local_call_returns.empty() && taken_.empty();
    if (likely_branches) {
        find_folded_branches();
        for (size_t i = 0; i < folded_.size(); i++) {
            if (folded_[i] != 0) {
                // The label the decoding pass took for this branch moves to where it now goes.
                *std::find(labels_.begin(), labels_.end(), instructions_[i].target()) = target_of(i);
            }
        }
    }
    for (const auto& table : analysis_.jump_tables) {
        labels_.insert(labels_.end(), table.entries.begin(), table.entries.end());
    }
    std::sort(labels_.begin(), labels_.end());
    labels_.erase(std::unique(labels_.begin(), labels_.end()), labels_.end());

    {
        const RegisterUse use = register_use();
        if (!wants_comments_) {
            find_loop_exits(use);
        }
        if (!taken_.empty()) {
            g_.emit_label_addresses(context_, function_index_, taken_);
        }
        g_.emit_register_use(use);
    }

    Flags previous;
    uint32_t link_branch_index = 0;
    uint32_t skip_index = 0;
    auto next_label = labels_.begin();
    size_t hoisted = SIZE_MAX; // an mflo or mfhi already translated next to its multiply
    auto next_move = product_moves_.begin();
    auto next_exit = loop_exits_.begin();
    for (size_t i = 0; i < instructions_.size(); i++) {
        if (i == hoisted) {
            continue;
        }
        // The taken paths of the loop's exits through branch-likely instructions, out of the
        // way of the loop's own passes: reached only by their branches.
        if (next_exit != loop_exits_.end() && next_exit->after_loop == i) {
            const std::string over = fmt::format("exits_{}", i);
            g_.emit_goto(over);
            for (; next_exit != loop_exits_.end() && next_exit->after_loop == i; ++next_exit) {
                g_.emit_label(fmt::format("exit_{}", next_exit->branch));
                Flags discarded;
                if (next_exit->branch + 1 < instructions_.size() &&
                    !translate_instruction(next_exit->branch + 1, false, false, link_branch_index, discarded)) {
                    fail("Error in retranslating {}, clearing output file\n", f_.name);
                    return failed();
                }
                g_.emit_goto(label_name(instructions_[next_exit->branch].target()));
            }
            g_.emit_label(over);
        }
        const uint32_t a = instructions_[i].vram();
        // Labels below this instruction lie outside the function (or between its words) and are
        // never defined; a label at this address is defined here. Every label keeps its own place.
        while (next_label != labels_.end() && *next_label < a) {
            ++next_label;
        }
        const bool labelled = next_label != labels_.end() && *next_label == a;
        if (previous.is_branch_likely && !previous.needs_link_branch && !labelled) {
            // A branch-likely's delay slot that nothing jumps to runs only inside the branch.
            previous = Flags{};
            continue;
        }
        if (previous.is_branch_likely) {
            g_.emit_goto(fmt::format("skip_{}", skip_index));
        }
        if (labelled) {
            g_.emit_label(label_name(a));
            ++next_label;
        }
        Flags flags;
        if (!translate_instruction(i, false, previous.needs_link_branch, link_branch_index, flags)) {
            fail("Error in retranslating {}, clearing output file\n", f_.name);
            return failed();
        }
        if (previous.is_branch_likely) {
            trace("    ");
            g_.emit_label(fmt::format("skip_{}", skip_index));
            skip_index++;
        }
        if (previous.needs_link_branch) {
            link_branch_index++;
        }
        previous = flags;
        while (next_move != product_moves_.end() && next_move->first < i) {
            ++next_move;
        }
        if (next_move != product_moves_.end() && next_move->first == i) {
            const size_t move = next_move->second;
            Flags discarded;
            if (!translate_instruction(move, false, false, link_branch_index, discarded)) {
                fail("Error in retranslating {}, clearing output file\n", f_.name);
                return failed();
            }
            hoisted = move;
        }
    }
    g_.emit_function_end();
    return {};
}

// ============================================================================================
// [SECTION] Products moved up to their multiply
// ============================================================================================

// How far after a multiply its mflo or mfhi is looked for.
constexpr size_t kProductMoveReach = 4;

// Compilers place a multiply's mflo or mfhi a few instructions after it (the console's multiply
// takes that long); here it moves up next to the multiply, whose product the generator then
// still holds, when nothing between reads or writes its register or HI and LO, and no label or
// branch lies between. The index of the instruction to translate next, or 0.
size_t FunctionTranslator::product_move(size_t i) const {
    const Instruction& in = instructions_[i];
    if ((in.id() != InstrId::mult && in.id() != InstrId::multu) ||
        (i > 0 && (instructions_[i - 1].is_branch() || instructions_[i - 1].is_jump()))) {
        return 0;
    }
    for (size_t j = i + 1; j < instructions_.size() && j <= i + kProductMoveReach; j++) {
        const Instruction& next = instructions_[j];
        if (std::binary_search(labels_.begin(), labels_.end(), next.vram())) {
            return 0;
        }
        if (next.id() == InstrId::mflo || next.id() == InstrId::mfhi) {
            const uint32_t rd = next.rd();
            if (j == i + 1 || rd == 0) {
                return 0;
            }
            for (size_t k = i + 1; k < j; k++) {
                if (((instructions_[k].gpr_reads() | instructions_[k].gpr_writes()) >> rd & 1) != 0) {
                    return 0;
                }
            }
            return j;
        }
        if (next.is_branch() || next.is_jump() || next.does_link() || next.raises_exception() || next.uses_hi_lo()) {
            return 0;
        }
    }
    return 0;
}

// The product moves (product_moves_), and whether every mflo and mfhi is the first instruction
// translated after its mult or multu: right after it (no label between, the multiply no delay
// slot) or moved up to it.
bool FunctionTranslator::find_product_moves() {
    if (!multiplies_ || wants_comments_) {
        return false;
    }
    size_t reads = 0, at_multiply = 0;
    for (size_t i = 0; i < instructions_.size(); i++) {
        const InstrId id = instructions_[i].id();
        if (id == InstrId::mflo || id == InstrId::mfhi) {
            reads++;
        }
        if ((id != InstrId::mult && id != InstrId::multu) ||
            (i > 0 && (instructions_[i - 1].is_branch() || instructions_[i - 1].is_jump()))) {
            continue;
        }
        if (const size_t move = product_move(i); move != 0) {
            product_moves_.emplace_back(i, move);
            at_multiply++;
        } else if (i + 1 < instructions_.size() &&
                   !std::binary_search(labels_.begin(), labels_.end(), instructions_[i + 1].vram()) &&
                   (instructions_[i + 1].id() == InstrId::mflo || instructions_[i + 1].id() == InstrId::mfhi)) {
            at_multiply++;
        }
    }
    return reads == at_multiply;
}

// ============================================================================================
// [SECTION] Folded branches, pointer steps and loop exits
// ============================================================================================

// GCC fills a branch-likely's delay slot with the first instruction of its target and moves the
// target one instruction on; the instruction stays where it was. Going to that instruction runs
// the same code as the delay slot and then the target, so such a branch goes there and runs no
// delay slot: one jump where the taken path would take a jump round the slot's copy and another.
// Only plain instructions without relocations are compared, and the instruction before the
// target must not be a delay slot itself.
void FunctionTranslator::find_folded_branches() {
    const size_t n = instructions_.size();
    for (size_t i = 0; i + 1 < n; i++) {
        const Instruction& in = instructions_[i];
        if (!in.is_branch_likely() || in.does_link() || in.translation() != Translation::CondBranch) {
            continue;
        }
        const uint32_t target = in.target();
        if (!inside(target) || target < f_.vram + 4 || target == in.vram() + 8) {
            continue;
        }
        const size_t copy = (target - f_.vram) / 4 - 1;
        const Instruction& slot = instructions_[i + 1];
        const bool in_slot = copy > 0 && (instructions_[copy - 1].is_branch() || instructions_[copy - 1].is_jump());
        if (copy == i + 1 || f_.words[copy] != f_.words[i + 1] || in_slot || slot.is_branch() || slot.is_jump() ||
            slot.raises_exception() || slot.translation() == Translation::Cop0Status || reloc_at(slot.vram()) != nullptr ||
            reloc_at(instructions_[copy].vram()) != nullptr || table_load(slot.vram()) ||
            table_load(instructions_[copy].vram())) {
            continue;
        }
        if (folded_.empty()) {
            folded_.assign(n, 0);
        }
        folded_[i] = 1;
    }
}

// How far back a pointer step looks for the access through its source.
constexpr size_t kPointerStepReach = 16;

// See RegisterUse::pointer_steps: the access is looked for in the straight run of code before the
// addiu (no label in between, nothing writing the source, no call). Only loops are searched (per
// instruction, loop_depth changes the nesting depth): elsewhere a step runs too seldom to matter.
void FunctionTranslator::find_pointer_steps(const std::vector<int32_t>& loop_depth) {
    size_t run_start = 0; // the last labelled instruction so far: other paths join there
    auto label = labels_.begin();
    int32_t depth = 0;
    for (size_t i = 0; i < instructions_.size(); i++) {
        const Instruction& in = instructions_[i];
        for (; label != labels_.end() && *label <= in.vram(); ++label) {
            if (*label == in.vram()) {
                run_start = i;
            }
        }
        depth += loop_depth[i];
        if (depth <= 0 || in.id() != InstrId::addiu || in.rs() == 0 || in.simm16() < 0 || reloc_at(in.vram()) != nullptr) {
            continue;
        }
        const uint32_t source = in.rs();
        for (size_t k = i; k > run_start && i - k < kPointerStepReach;) {
            const Instruction& before = instructions_[--k];
            if ((before.gpr_writes() >> source & 1) != 0 || before.does_link() || before.raises_exception() ||
                reloc_at(before.vram()) != nullptr) {
                break;
            }
            if (before.is_plain_access() && before.rs() == source && before.simm16() <= 0) {
                // A jump table's load becomes a sum and accesses nothing.
                if (!table_load(before.vram())) {
                    pointer_steps_.push_back(in.vram());
                }
                break;
            }
        }
    }
}

// A branch-likely that leaves a loop with registers of its own from inside it: the compare stays
// in the loop and jumps, when taken, to its delay slot and jump placed after the loop, so that a
// pass that stays in the loop takes no jump round them.
void FunctionTranslator::find_loop_exits(const RegisterUse& use) {
    for (const LoopUse& loop : use.loops) {
        const size_t head = (loop.start - f_.vram) / 4, end = (loop.end - f_.vram) / 4;
        for (size_t i = head; i + 2 < end; i++) {
            const Instruction& in = instructions_[i];
            const uint32_t target = in.target();
            if (in.is_branch_likely() && !in.does_link() && !folded(i) && in.translation() == Translation::CondBranch &&
                (target < loop.start || target >= loop.end) && end < instructions_.size()) {
                loop_exits_.push_back({i, end});
            }
        }
    }
}

// ============================================================================================
// [SECTION] Register use
// ============================================================================================

// The weights, written registers and call weight of RegisterUse; loop_depth (null: no loops)
// changes the nesting depth per instruction.
// Per combination of an instruction's register flags (Link, WritesRt, WritesRd, ReadsRs and
// ReadsRt, five bits in a row): all ones where it uses rs, rt or rd, links, and writes rt.
struct UseMasks {
    uint32_t rs, rt, rd, link, rt_written;
};
constexpr std::array<UseMasks, 32> use_masks() {
    static_assert(mipsdecode::Link == 1u << 5 && mipsdecode::WritesRt == 1u << 6 && mipsdecode::WritesRd == 1u << 7 &&
                  mipsdecode::ReadsRs == 1u << 8 && mipsdecode::ReadsRt == 1u << 9);
    std::array<UseMasks, 32> masks{};
    for (uint32_t i = 0; i < 32; i++) {
        const uint32_t flags = i << 5;
        auto all_if = [flags](uint32_t flag) { return 0u - static_cast<uint32_t>((flags & flag) != 0); };
        masks[i] = {all_if(mipsdecode::ReadsRs), all_if(mipsdecode::ReadsRt | mipsdecode::WritesRt), all_if(mipsdecode::WritesRd),
                    all_if(mipsdecode::Link), all_if(mipsdecode::WritesRt)};
    }
    return masks;
}
constexpr std::array<UseMasks, 32> kUseMasks = use_masks();

void FunctionTranslator::add_weights(RegisterUse& use, const int32_t* loop_depth) const {
    // Summed in locals: the result's fields would go through memory at every instruction.
    std::array<uint32_t, 32> weights{};
    uint32_t written = 0, call_weight = 0;
    int32_t depth = 0;
    for (size_t i = 0; i < instructions_.size(); i++) {
        depth += loop_depth != nullptr ? loop_depth[i] : 0;
        const Instruction& in = instructions_[i];
        const uint32_t w = 1u << (3 * std::min(depth, 4));
        // Without branches: which fields an instruction uses does not follow a pattern.
        const UseMasks& m = kUseMasks[(in.flags() >> 5) & 31];
        weights[in.rs()] += w & m.rs;
        weights[in.rt()] += w & m.rt;
        weights[in.rd()] += w & m.rd;
        weights[31] += w & m.link;
        written |= (1u << in.rt() & m.rt_written) | (1u << in.rd() & m.rd) | (1u << 31 & m.link);
        call_weight += w & m.link;
    }
    weights[0] = 0;
    use.weights = weights;
    use.written = written;
    use.call_weight = call_weight;
}

// The longest loop given registers of its own: inner loops that run hot are short, and longer
// ones cost more code (their ways in and out) than they save.
constexpr size_t kMaxLoopInstructions = 32;

RegisterUse FunctionTranslator::register_use() {
    // Instructions between a backward branch and its target form a loop: each level of loop
    // nesting weighs eight times the level around it. The backward branches to one target form
    // one loop, up to the last of them (the cases of a switch that branch back to its loop are
    // not loops of their own).
    const size_t n = instructions_.size();
    RegisterUse use;
    use.leaf = leaf_;
    use.products_read_at_multiply = find_product_moves();
    if (!backward_branches_) {
        // No loop: every use weighs 1, and nothing below applies.
        pointer_steps_.clear();
        add_weights(use, nullptr);
        return use;
    }
    std::vector<size_t> loop_end(n, 0); // per loop head: one past its last backward branch
    for (size_t i = 0; i < n; i++) {
        const Instruction& in = instructions_[i];
        if (!(in.is_branch() || in.id() == InstrId::j)) {
            continue;
        }
        const uint32_t target = target_of(i);
        if (target <= in.vram() && target >= f_.vram) {
            size_t& end = loop_end[(target - f_.vram) / 4];
            end = std::max(end, i + 1);
        }
    }
    std::vector<int32_t> loop_depth(n + 1, 0);
    bool loops = false;
    for (size_t head = 0; head < n; head++) {
        if (loop_end[head] != 0) {
            loop_depth[head]++;
            loop_depth[loop_end[head]]--;
            loops = true;
        }
    }
    if (!loops) {
        pointer_steps_.clear();
    } else {
        find_pointer_steps(loop_depth);
    }
    add_weights(use, loop_depth.data());
    use.pointer_steps = pointer_steps_;

    // Innermost loops with registers of their own (see LoopUse).
    std::vector<bool> entered(n, false); // jump-table entries, local call returns and taken labels
    for (const LabelAddress& label : taken_) {
        entered[(label.vram - f_.vram) / 4] = true;
    }
    for (const auto& table : analysis_.jump_tables) {
        for (uint32_t entry : table.entries) {
            if (entry >= f_.vram && entry < end_)
                entered[(entry - f_.vram) / 4] = true;
        }
    }
    for (uint32_t r : analysis_.local_call_returns) {
        if (r >= f_.vram && r < end_)
            entered[(r - f_.vram) / 4] = true;
    }
    auto fits = [&](size_t i) {
        const Instruction& in = instructions_[i];
        const InstrId id = in.id();
        const bool register_jump = in.is_jump() && !in.is_jump_with_address(); // jr, jalr
        if (entered[i] || in.does_link() || register_jump || in.raises_exception() ||
            in.translation() == Translation::Cop0Status) {
            return false;
        }
        if (in.is_branch() || id == InstrId::j) {
            const uint32_t target = target_of(i);
            return inside(target) && target != in.vram();
        }
        return true;
    };
    for (size_t head = 0; head < n; head++) {
        if (loop_end[head] == 0) {
            continue;
        }
        const size_t end = std::min(loop_end[head] + 1, n); // with the last branch's delay slot
        bool ok = end - head <= kMaxLoopInstructions &&
                  (head == 0 || !(instructions_[head - 1].is_branch() || instructions_[head - 1].is_jump()));
        for (size_t i = head; ok && i < end; i++) {
            ok = fits(i) && (i == head || loop_end[i] == 0);
        }
        if (!ok) {
            continue;
        }
        LoopUse& loop = use.loops.emplace_back();
        loop.start = f_.vram + static_cast<uint32_t>(4 * head);
        loop.end = f_.vram + static_cast<uint32_t>(4 * end);
        for (size_t i = head; i < end; i++) {
            const Instruction& in = instructions_[i];
            const uint32_t flags = in.flags();
            if (flags & mipsdecode::ReadsRs)
                loop.weights[in.rs()]++;
            if (flags & (mipsdecode::ReadsRt | mipsdecode::WritesRt))
                loop.weights[in.rt()]++;
            if (flags & mipsdecode::WritesRd)
                loop.weights[in.rd()]++;
            loop.written |= in.gpr_writes();
        }
        loop.weights[0] = 0;
        loop.narrow = narrow_registers(head, end);
        head = end - 1;
    }
    // Words matter where a loop's branches compare registers the loop does not write.
    bool compares_invariants = false;
    for (const LoopUse& loop : use.loops) {
        for (size_t i = (loop.start - f_.vram) / 4; i < (loop.end - f_.vram) / 4 && !compares_invariants; i++) {
            const Instruction& in = instructions_[i];
            if (in.is_branch()) {
                compares_invariants = (in.gpr_reads() & ~loop.written & ~1u) != 0;
            }
        }
    }
    if (compares_invariants) {
        const std::vector<uint32_t> words = word_registers(entered);
        for (LoopUse& loop : use.loops) {
            loop.words = words[(loop.start - f_.vram) / 4] & ~loop.written & ~1u;
        }
    }
    return use;
}

uint32_t FunctionTranslator::narrow_registers(size_t head, size_t end) const {
    uint32_t word_writes = 0, other_writes = 0, early_reads = 0, carried = 0;
    uint32_t written = 0; // written on every path from the loop's start to here
    auto label = std::upper_bound(labels_.begin(), labels_.end(), instructions_[head].vram());
    for (size_t i = head; i < end; i++) {
        const Instruction& in = instructions_[i];
        if (label != labels_.end() && *label <= in.vram()) {
            written = 0; // other paths join here
            while (label != labels_.end() && *label <= in.vram())
                ++label;
        }
        const bool low_words = in.reads_low_words_only() && !(in.id() == InstrId::andi && reloc_at(in.vram()));
        (low_words ? carried : early_reads) |= in.gpr_reads() & ~written;
        const uint32_t writes = in.gpr_writes();
        // A pointer step leaves the register sign-extended at no cost.
        (in.writes_word_result() && !pointer_step(in.vram()) ? word_writes : other_writes) |= writes;
        written |= writes;
    }
    // Only values carried round the loop gain: their extension would lengthen every pass.
    return word_writes & ~other_writes & ~early_reads & carried & ~1u;
}

// Per instruction: the GPRs that hold sign-extended words whenever it starts, on every path to
// it. Found forward over the function until nothing changes; the function's entry, jump-table
// entries, local call returns and the instruction after a call know nothing. Paths that cannot
// run (after a jump) only make the answer smaller.
std::vector<uint32_t> FunctionTranslator::word_registers(const std::vector<bool>& entered) const {
    const size_t n = instructions_.size();
    // What each instruction does to the words, found once: the registers it writes as words and
    // those it writes otherwise (all for a call), and where it may jump.
    struct Step {
        uint32_t sets = 0, clears = 0;
        uint32_t target = UINT32_MAX; // instruction index of a branch target in the function
        bool branch = false, likely = false, call = false, folded = false;
    };
    std::vector<Step> steps(n);
    for (size_t i = 0; i < n; i++) {
        const Instruction& in = instructions_[i];
        const uint32_t writes = in.gpr_writes();
        Step& step = steps[i];
        step.call = in.does_link() || in.id() == InstrId::syscall;
        if (step.call) {
            step.clears = ~0u;
        } else if (in.writes_word_result()) {
            step.sets = writes;
        } else {
            step.clears = writes;
        }
        step.branch = in.is_branch() || in.is_jump();
        step.likely = in.is_branch_likely();
        step.folded = folded(i);
        if ((in.is_branch() || in.id() == InstrId::j || in.id() == InstrId::jal) && inside(target_of(i))) {
            step.target = (target_of(i) - f_.vram) / 4;
        }
    }
    auto effect = [](const Step& step, uint32_t words) { return ((words | step.sets) & ~step.clears) | 1u; };
    std::vector<uint32_t> state(n, ~0u); // ~0: no path seen yet
    for (size_t i = 0; i < n; i++) {
        if (i == 0 || entered[i])
            state[i] = 1; // GPR 0 is always a word
    }
    bool changed = true;
    auto flow = [&](size_t j, uint32_t words) {
        if (j < n && (state[j] & words) != state[j]) {
            state[j] &= words;
            changed = true;
        }
    };
    while (changed) {
        changed = false;
        for (size_t i = 0; i < n; i++) {
            const Step& step = steps[i];
            const uint32_t after = effect(step, state[i]);
            flow(i + 1, after);
            if (!step.branch) {
                continue;
            }
            if (step.call) {
                flow(i + 2, 1);
            } else if (step.likely) {
                flow(i + 2, after); // not taken: the slot does not run
            }
            if (step.target != UINT32_MAX) {
                const bool slot = !step.folded && i + 1 < n;
                flow(step.target, step.call ? 1 : (slot ? effect(steps[i + 1], after) : after));
            }
        }
    }
    return state;
}

// ============================================================================================
// [SECTION] Delay slots, relocations, calls and branches
// ============================================================================================

bool FunctionTranslator::delay_slot(const Step& step, bool indent) {
    if (step.index + 1 >= instructions_.size()) {
        return true;
    }
    Flags discarded;
    return translate_instruction(step.index + 1, indent, false, step.link_branch_index, discarded);
}

int FunctionTranslator::jump_register(const Step& step, uint32_t rs) {
    if (rs == 0 || step.index + 1 >= instructions_.size()) {
        return static_cast<int>(rs);
    }
    const Instruction& slot = instructions_[step.index + 1];
    if ((slot.modifies_rd() && slot.rd() == rs) || (slot.modifies_rt() && slot.rt() == rs)) {
        trace("    jump_target = ctx->r{};\n", rs);
        g_.emit_hold_jump_target(static_cast<int>(rs));
        return HeldJumpTarget;
    }
    return static_cast<int>(rs);
}

bool FunctionTranslator::fill_relocation(Step& step, uint32_t a) {
    const Reloc* found = reloc_at(a);
    if (found == nullptr) {
        return true;
    }
    const Reloc& r = *found;
    InstructionContext& c = step.ictx;
    step.has_reloc = true;
    if (r.reference_symbol) {
        if (r.target_section == SectionEvent && r.type != RelocMips26) {
            // An event is fired by a call; it has no address that code could take.
            return fail("Function {} takes the address of event {} at 0x{:08X}, which has no address\n", f_.name, r.symbol_index,
                        a);
        }
        c.reloc_type = r.type;
        c.reloc_target_section_offset = r.target_section_offset;
        if (r.type == RelocMips26 || r.type == RelocMipsHi16 || r.type == RelocMipsLo16) {
            step.symbol_index = r.symbol_index;
            c.reloc_symbol_index = r.symbol_index;
        }
    } else if (r.target_section == SectionAbsolute) {
        c.reloc_type = 0;
    } else if (r.target_section >= context_.sections.size()) {
        return fail("Relocation at 0x{:08X} in {} names section {}, which does not exist\n", a, f_.name, r.target_section);
    } else if (context_.sections[r.target_section].relocatable) {
        c.reloc_type = r.type;
        c.reloc_target_section_offset = r.target_section_offset;
    }
    c.reloc_section_index = r.target_section;
    c.reloc_tag_as_reference = tag_reference_relocs_ && step.symbol_index != kNoSymbol;
    return true;
}

bool FunctionTranslator::translate_call(Step& step, uint32_t target, bool tail_call, bool indent) {
    const InstructionContext& c = step.ictx;
    if (step.has_reloc && c.reloc_section_index == SectionEvent) {
        step.flags->needs_link_branch = !tail_call;
        if (indent) {
            trace("    ");
        }
        if (!delay_slot(step, false)) {
            return false;
        }
        trace("    ");
        g_.emit_trigger_event(step.symbol_index);
        if (!tail_call) {
            link_goto(step);
        }
        return true;
    }

    enum class Form { Reference, Local, ByName, RunTime } form;
    size_t callee = 0;
    std::string name;
    if (step.symbol_index != kNoSymbol) {
        if (c.reloc_type != RelocMips26) {
            return fail("Unsupported reloc type {} on jal instruction in {}\n", c.reloc_type, f_.name);
        }
        form = Form::Reference;
    } else {
        uint16_t section = f_.section_index;
        if (step.has_reloc && c.reloc_section_index < 0xFFDC) {
            section = static_cast<uint16_t>(c.reloc_section_index);
        }
        switch (find_call_target(context_, section, target, callee)) {
        case CallTargetLookup::Found: form = Form::Local; break;
        case CallTargetLookup::InSectionNoFunction:
            form = Form::ByName;
            name = fmt::format("static_{}_{:08X}", f_.section_index, target);
            if (f_.section_index < static_funcs_.size()) {
                static_funcs_[f_.section_index].push_back(target);
            }
            break;
        case CallTargetLookup::Ambiguous:
            form = Form::RunTime;
            if (!context_.resolve_calls_at_run_time) {
                log::write(log::Category::Translator, log::Level::Info,
                           fmt::format("[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                                       target, f_.name));
            }
            break;
        default: return fail("No function found for jal target: 0x{:08X}\n", target);
        }
    }

    step.flags->needs_link_branch = !tail_call;
    if (indent) {
        trace("    ");
    }
    if (!delay_slot(step, false)) {
        return false;
    }
    trace("    ");
    if (tail_call) {
        g_.emit_tail_call_begin(context_);
    }
    switch (form) {
    case Form::Reference:
        g_.emit_call_reference_symbol(context_, static_cast<uint16_t>(c.reloc_section_index), step.symbol_index,
                                      c.reloc_target_section_offset);
        break;
    case Form::RunTime: g_.emit_call_by_address(target); break;
    case Form::ByName: g_.emit_call_by_name(name); break;
    case Form::Local: g_.emit_call_local(context_, callee); break;
    }
    if (!tail_call) {
        link_goto(step);
    }
    return true;
}

bool FunctionTranslator::translate_branch(Step& step, uint32_t target) {
    if (!inside(target)) {
        if (context_.functions_by_vram.count(target) != 0) {
            note("Tail call in {} to 0x{:08X}\n", f_.name, target);
            if (!translate_call(step, target, true, true)) {
                return false;
            }
            trace("    ");
            g_.emit_return(context_, function_index_);
            return true;
        }
        log::write(log::Category::Translator, log::Level::Warning,
                   fmt::format("[Warn] Function {} is branching outside of the function (to 0x{:08X})\n", f_.name, target));
    }
    if (!delay_slot(step, true)) {
        return false;
    }
    trace("        ");
    g_.emit_goto(label_name(target));
    return true;
}

// ============================================================================================
// [SECTION] Instructions by translation
// ============================================================================================

// j, b, jal, jalr and jr: jumps, calls, returns and switches.
bool FunctionTranslator::translate_jump(Step& step, InstrId id) {
    const Instruction& in = instructions_[step.index];
    const uint32_t a = in.vram();
    const uint32_t target = in.target();
    InstructionContext& c = step.ictx;
    Flags& flags = *step.flags;
    switch (id) {
    case InstrId::j:
    case InstrId::b:
        if (target == a) {
            trace("    ");
            g_.emit_pause_self();
        } else if (inside(target)) {
            if (!delay_slot(step, false)) {
                return false;
            }
            trace("    ");
            g_.emit_goto(label_name(target));
        } else if (context_.functions_by_vram.count(target) != 0 || step.symbol_index != kNoSymbol ||
                   (step.has_reloc && c.reloc_section_index == SectionEvent) || context_.resolve_calls_at_run_time) {
            // A jump out of the function is a tail call: to a known function, or (through its
            // relocation) to an import, a base-game function or an event. Where calls are
            // resolved at run time (a function translated again on its own, without the others
            // of its program) the lookup finds the target as it finds a call's.
            note("[Info] Tail call in {} to 0x{:08X}\n", f_.name, target);
            if (!translate_call(step, target, true, false)) {
                return false;
            }
            trace("    ");
            g_.emit_return(context_, function_index_);
        } else {
            return fail("Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", f_.name, a, target);
        }
        break;
    case InstrId::jal:
        if (target > f_.vram && target < end_) {
            trace("    ");
            trace("ctx->r31 = (int32_t)0x{:08X};\n", a + 8);
            g_.emit_set_return_address(a + 8);
            if (!delay_slot(step, false)) {
                return false;
            }
            trace("    ");
            g_.emit_goto(label_name(target));
        } else if (!translate_call(step, target, false, false)) {
            return false;
        }
        break;
    case InstrId::jalr:
        if (c.rd != 31) {
            return fail("Invalid return address reg for jalr: f{}\n", c.rd);
        }
        flags.needs_link_branch = true;
        {
            const int target_reg = jump_register(step, c.rs);
            if (!delay_slot(step, false)) {
                return false;
            }
            trace("    ");
            g_.emit_call_by_register(target_reg);
        }
        link_goto(step);
        break;
    case InstrId::jr: return translate_register_jump(step);
    default: break;
    }
    return true;
}

// jr: a return, a switch through a jump table, or a jump through a register (to a local
// call's return, to a label whose address the program takes, else a tail call).
bool FunctionTranslator::translate_register_jump(Step& step) {
    const uint32_t a = instructions_[step.index].vram();
    const InstructionContext& c = step.ictx;
    // A plain return does not read $ra; every other form reads the register.
    const bool reads_target = c.rs != 31 || !analysis_.local_call_returns.empty();
    const int target_reg = reads_target ? jump_register(step, c.rs) : 31;
    if (const JumpTable* table = table_by(&JumpTable::jr_vram, a)) {
        if (!delay_slot(step, false)) {
            return false;
        }
        trace("    ");
        g_.emit_switch(context_, *table, target_reg);
        for (size_t n = 0; n < table->entries.size(); n++) {
            trace("        ");
            g_.emit_case(static_cast<int>(n), label_name(table->entries[n]));
        }
        trace("        ");
        g_.emit_switch_error(a, table->vram);
        trace("    ");
        g_.emit_switch_close();
        return true;
    }
    const bool local_returns = !analysis_.local_call_returns.empty();
    // A jump that may go to a label whose address the program takes: there, else a tail call.
    const bool label_jump = c.rs != 31 && (!taken_.empty() || program_receives_);
    if (!local_returns && c.rs != 31 && !label_jump) {
        note("[Info] Indirect tail call in {}\n", f_.name);
    }
    if (!delay_slot(step, false)) {
        return false;
    }
    if (label_jump) {
        trace("    ");
        g_.emit_label_jump(target_reg, program_receives_);
    }
    if (local_returns) {
        trace("    switch ((int32_t)ctx->r{}) {{\n", c.rs);
        for (uint32_t r : analysis_.local_call_returns) {
            trace("        case (int32_t)0x{:08X}: goto L_{:08X};\n", r, r);
        }
        trace("    }\n    ");
        g_.emit_local_return_switch(target_reg, analysis_.local_call_returns);
        if (c.rs != 31) {
            note("[Info] Indirect tail call in {}\n", f_.name);
            g_.emit_tail_call_begin(context_);
            g_.emit_call_by_register(target_reg);
            trace("    ");
        }
    } else {
        trace("    ");
        if (c.rs != 31) {
            g_.emit_tail_call_begin(context_);
            g_.emit_call_by_register(target_reg);
            trace("    ");
        }
    }
    g_.emit_return(context_, function_index_);
    return true;
}

// The instructions that reach the generator through an operation of their own.
bool FunctionTranslator::translate_special(const Step& step, InstrId id, Translation how) {
    const uint32_t a = instructions_[step.index].vram();
    const InstructionContext& c = step.ictx;
    switch (how) {
    case Translation::MulDiv:
        trace("    ");
        g_.emit_muldiv(id, static_cast<int>(c.rs), static_cast<int>(c.rt));
        break;
    case Translation::Cop0Status:
        if (c.rd != 12) {
            return fail("Unhandled cop0 register in {}: {}\n", id == InstrId::mfc0 ? "mfc0" : "mtc0", c.rd);
        }
        trace("    ");
        if (id == InstrId::mfc0) {
            g_.emit_cop0_status_read(static_cast<int>(c.rt));
        } else {
            g_.emit_cop0_status_write(static_cast<int>(c.rt));
        }
        break;
    case Translation::Cop1Control:
        if (c.cop1_cs != 31) {
            return fail("Invalid FP control register for {}: {}\n", id == InstrId::cfc1 ? "cfc1" : "ctc1", c.cop1_cs);
        }
        trace("    ");
        if (id == InstrId::cfc1) {
            g_.emit_cop1_cs_read(static_cast<int>(c.rt));
        } else {
            g_.emit_cop1_cs_write(static_cast<int>(c.rt));
        }
        break;
    case Translation::Syscall:
        trace("    ");
        g_.emit_syscall(a);
        trace("    ");
        g_.emit_return(context_, function_index_);
        break;
    case Translation::Break:
        trace("    ");
        g_.emit_do_break(a);
        break;
    case Translation::Trap:
        trace("    ");
        g_.emit_trap(*find_trap_op(id), c, a);
        break;
    case Translation::Nop: trace("\n"); break;
    default: break;
    }
    return true;
}

// The operation-table rows: binary, unary, conditional branch and store (`how` names the
// table). False when a branch's call or delay slot fails.
bool FunctionTranslator::translate_table_row(Step& step, InstrId id, Translation how) {
    const Instruction& in = instructions_[step.index];
    const InstructionContext& c = step.ictx;
    Flags& flags = *step.flags;
    auto fpr_of = [&](OperandKind k) -> int {
        switch ((static_cast<uint32_t>(k) - 3) % 3) {
        case 0: return static_cast<int>(c.fd);
        case 1: return static_cast<int>(c.fs);
        default: return static_cast<int>(c.ft);
        }
    };
    switch (how) {
    case Translation::Binary: {
        // A jump table's sum of base and index.
        if (id == InstrId::add || id == InstrId::addu) {
            if (const JumpTable* table = table_by(&JumpTable::add_vram, in.vram())) {
                trace("    ");
                g_.emit_jump_table_base(*table, static_cast<int>(table->index_reg));
            }
        }
        const BinaryOperation* binary = find_binary_op(id == InstrId::ori && c.reloc_type == RelocMipsLo16 ? InstrId::addiu : id);
        trace("    ");
        if (binary->check_fr) {
            for (OperandKind k : {binary->output, binary->operands[0], binary->operands[1]}) {
                if (is_fpr_operand(k)) {
                    g_.emit_check_fr(fpr_of(k));
                }
            }
        }
        if (binary->check_nan) {
            for (OperandKind k : {binary->operands[0], binary->operands[1]}) {
                if (is_nan_checked_operand(k)) {
                    g_.emit_check_nan(fpr_of(k), is_double_operand(k));
                }
            }
            trace("\n    ");
        }
        g_.emit_binary_op(*binary, c);
        return true;
    }
    case Translation::Unary: {
        const UnaryOperation* unary = find_unary_op(id);
        trace("    ");
        if (unary->check_fr) {
            for (OperandKind k : {unary->output, unary->input}) {
                if (is_fpr_operand(k)) {
                    g_.emit_check_fr(fpr_of(k));
                }
            }
        }
        if (unary->check_nan) {
            if (is_nan_checked_operand(unary->input)) {
                g_.emit_check_nan(fpr_of(unary->input), is_double_operand(unary->input));
            }
            trace("\n    ");
        }
        g_.emit_unary_op(*unary, c);
        return true;
    }
    case Translation::CondBranch: {
        BranchOperation branch = *find_branch_op(id);
        const bool fold = folded(step.index);
        const bool loop_exit = !fold && branch.likely && is_loop_exit(step.index);
        if (fold || loop_exit) {
            // Compared as the branch that runs its delay slot, which here it never reaches (the
            // same compare: the tables' likely rows differ from their plain ones in `likely` only).
            branch.likely = false;
        }
        trace("    ");
        g_.emit_branch_condition(branch, c);
        trace("    ");
        if (branch.link) {
            if (!translate_call(step, in.branch_target(), false, false)) {
                return false;
            }
        } else if (fold) {
            trace("        ");
            g_.emit_goto(label_name(target_of(step.index)));
        } else if (loop_exit) {
            g_.emit_goto(fmt::format("exit_{}", step.index)); // its delay slot and jump after the loop
        } else if (!translate_branch(step, in.branch_target())) {
            return false;
        }
        trace("    ");
        g_.emit_branch_close();
        flags.is_branch_likely = branch.likely || fold || loop_exit;
        return true;
    }
    case Translation::Store: {
        const StoreOperation* store = find_store_op(id);
        trace("    ");
        if (store->operation == StoreOpKind::SDC1) {
            g_.emit_check_fr(static_cast<int>(c.ft));
        }
        g_.emit_store_op(*store, c);
        return true;
    }
    default: return true;
    }
}

bool FunctionTranslator::translate_instruction(size_t index, bool indent, bool emit_link_branch, uint32_t link_branch_index,
                                               Flags& flags) {
    const Instruction& in = instructions_[index];
    const uint32_t a = in.vram();
    InstrId id = in.id();
    flags = Flags{};
    if (id == InstrId::nop && !wants_comments_ && reloc_at(a) == nullptr) {
        // Nothing to emit (most are delay slots): the generator only learns where it is.
        g_.note_instruction(in);
        link_branch_label(emit_link_branch, link_branch_index);
        return true;
    }
    trace("    ");

    if (wants_comments_) {
        g_.emit_comment(instruction_comment(in));
    } else {
        g_.note_instruction(in);
    }
    if (indent) {
        trace("    ");
    }
    if (table_load(a)) {
        id = InstrId::addiu;
    }

    Step step{index, link_branch_index, make_instruction_context(in), kNoSymbol, false, &flags};
    if (!fill_relocation(step, a)) {
        return false;
    }

    // A jump table's load is a sum (see table_loads_).
    const Translation how = id == in.id() ? in.translation() : mipsdecode::instr_info(id).translation;
    switch (how) {
    case Translation::Untranslated: return fail("Unhandled instruction: {}\n", in.mnemonic());
    case Translation::Transfer:
        if (!translate_jump(step, id)) {
            return false;
        }
        break;
    case Translation::Unary:
    case Translation::Binary:
    case Translation::CondBranch:
    case Translation::Store:
        if (!translate_table_row(step, id, how)) {
            return false;
        }
        break;
    default:
        if (!translate_special(step, id, how)) {
            return false;
        }
        break;
    }

    link_branch_label(emit_link_branch, link_branch_index);
    return true;
}

} // namespace

// ============================================================================================
// [SECTION] Entry points
// ============================================================================================

TranslationResult translate_function_body(Generator& generator, const ProgramContext& context, size_t function_index,
                                          std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                                          bool tag_reference_relocs) {
    if (function_index >= context.functions.size()) {
        std::string line = fmt::format("No function with index {}", function_index);
        log::write(log::Category::Translator, log::Level::Error, line + "\n");
        return TranslationResult{false, std::move(line)};
    }
    FunctionTranslator translator(generator, context, function_index, text, static_funcs, tag_reference_relocs);
    return translator.run();
}

} // namespace N64Zephro

namespace zephro::mods {
void reset_instruction_decoder_options() {
    mipsdecode::DecoderOptions options;
    options.pseudo_beqz = false;
    options.pseudo_bnez = false;
    options.pseudo_move = false;
    options.pseudo_not = false;
    options.pseudo_bal = false;
    options.pseudo_b = true;
    options.pseudo_negu = true;
    mipsdecode::set_default_options(options);
}
} // namespace zephro::mods
