// Jumps through registers to labels whose addresses the program takes: the dispatch inside a
// function (a table of its labels), the receiving functions' entries and resume entries, and the
// host helpers that carry a jump from one function's run to another's (see live_label_jumps.h).

#include "live_generator_state.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace N64Zephro {

using namespace live;

// ============================================================================================
// Host helpers
// ============================================================================================

bool LabelReceiver::owns(uint32_t address) const {
    const uint32_t base = section_address != nullptr ? static_cast<uint32_t>(*section_address) : ram_addr;
    return std::binary_search(labels.begin(), labels.end(), address - base + ram_addr);
}

namespace {

// One run of a receiving function on this thread.
struct Run {
    const LabelReceiver* receiver;
    int64_t entry_sp; // the guest stack pointer at its entry
};
thread_local std::vector<Run> runs;

// Thrown to the run at `depth` of the thread's runs, to go on at `target`.
struct LabelJump {
    size_t depth;
    uint32_t target;
};

} // namespace

namespace live {

void run_label_receiver(uint8_t* rdram, GuestContext* ctx, const LabelReceiver* receiver) {
    const size_t depth = runs.size();
    runs.push_back({receiver, static_cast<int64_t>(ctx->r29)});
    // Leaving (by a return or an exception passing through) ends this run and any inside it.
    struct Leave {
        size_t depth;
        ~Leave() {
            if (runs.size() > depth) {
                runs.resize(depth);
            }
        }
    } leave{depth};
    uint32_t target = 0;
    for (;;) {
        try {
            if (target == 0) {
                receiver->body(rdram, ctx);
            } else {
                receiver->resume(rdram, ctx, target, static_cast<uint64_t>(runs[depth].entry_sp));
            }
            return;
        } catch (const LabelJump& jump) {
            if (jump.depth != depth) {
                throw;
            }
            target = jump.target;
        }
    }
}

void pass_label_jump(const LabelJumps* program, GuestContext* ctx, uint32_t target) {
    // The code restored the stack pointer of the run it returns to (inside that run's frame,
    // below its entry); runs entered later have entry stack pointers at or below it. The
    // innermost run that holds the label and lies above it is the one; without such, the
    // innermost that holds the label (a function with no frame of its own).
    const int64_t sp = static_cast<int64_t>(ctx->r29);
    size_t found = SIZE_MAX;
    for (size_t i = runs.size(); i-- > 0;) {
        if (runs[i].receiver->owns(target)) {
            if (found == SIZE_MAX) {
                found = i;
            }
            if (sp < runs[i].entry_sp) {
                found = i;
                break;
            }
        }
    }
    if (found != SIZE_MAX) {
        throw LabelJump{found, target}; // the runs inside it end as the exception leaves them
    }
    for (const auto& receiver : program->receivers) {
        if (receiver->owns(target)) {
            program->fault(program->owner, target, "jump to a label of a function that is not running");
        }
    }
}

// ============================================================================================
// Generated code
// ============================================================================================

void GeneratorState::label_dispatch(Label miss) {
    auto& as = a();
    const FunctionLabels& fl = function_labels;
    if (fl.section_address != nullptr) {
        as.mov(T1, reinterpret_cast<uint64_t>(fl.section_address));
        as.mov(R1.r32(), x86::dword_ptr(T1));
        if (fl.first != fl.ram_addr) {
            as.add(R1.r32(), static_cast<int32_t>(fl.first - fl.ram_addr));
        }
    } else {
        as.mov(R1.r32(), fl.first);
    }
    as.sub(R0.r32(), R1.r32()); // the offset from the first label, zero-extended
    as.cmp(R0.r32(), static_cast<int32_t>(fl.span));
    as.jae(miss);
    as.test(R0.r8(), 3);
    as.jnz(miss);
    emitter.mov_const(R1, static_cast<int64_t>(fl.table));
    as.mov(R1, x86::qword_ptr(R1, R0, 1)); // 4 guest bytes a label, 8 host bytes an entry
    as.test(R1, R1);
    as.jz(miss);
    as.jmp(R1);
}

void GeneratorState::emit_resume_entry() {
    // Reached only from run_label_receiver: (rdram, ctx, target, entry_sp).
    auto& as = a();
    const Label over = emitter.new_label();
    as.jmp(over);
    emitter.bind(function_labels.resume);
    emitter.enter_frame(kFrameLocals);
    as.sub(S0, INT32_MIN);
    as.mov(entry_sp_mem(), R1);
    gprs = function_gprs;
    region = -1;
    reload();
    as.mov(R0, R2);
    const Label miss = emitter.new_label();
    label_dispatch(miss);
    emitter.bind(miss); // run_label_receiver passes only the function's labels
    emitter.mov_const(Arg0, static_cast<int64_t>(inputs.fault_owner));
    as.mov(Arg1.r32(), R2.r32());
    emitter.mov_const(Arg2, static_cast<int64_t>(reinterpret_cast<uintptr_t>("jump to no label")));
    emitter.call(reinterpret_cast<const void*>(guest_fault()));
    emitter.leave_frame(kFrameLocals);
    emitter.bind(over);
}

} // namespace live

void LiveGenerator::emit_label_addresses(const ProgramContext& context, size_t func_index, std::span<const LabelAddress> labels) {
    State& s = *state_;
    if (labels.empty() || !s.function_open || func_index != s.open_function || func_index >= context.functions.size()) {
        state_->fault("Label addresses outside the function being translated");
        return;
    }
    State::FunctionLabels& fl = s.function_labels;
    fl = State::FunctionLabels{};
    fl.active = true;
    fl.first = labels.front().vram;
    fl.span = labels.back().vram - fl.first + 4;
    const Function& f = context.functions[func_index];
    if (f.section_index < context.sections.size() && context.sections[f.section_index].relocatable) {
        uint64_t section = f.section_index;
        if (!s.inputs.original_section_indices.empty()) {
            if (section >= s.inputs.original_section_indices.size()) {
                state_->fault();
                return;
            }
            section = s.inputs.original_section_indices[section] & 0xFFFF;
        }
        fl.section_address = s.inputs.local_section_addresses + section;
        fl.ram_addr = context.sections[f.section_index].ram_addr;
    }
    // The table of the labels, one entry per word from the first to the last (0 between).
    State::PendingSwitch table;
    table.labels = true;
    size_t next = 0;
    for (uint32_t address = fl.first; address - fl.first < fl.span; address += 4) {
        const bool label = next < labels.size() && labels[next].vram == address;
        table.entry_keys.push_back(label ? address : State::kNoEntry);
        next += label ? 1 : 0;
    }
    table.table = std::make_unique<uintptr_t[]>(table.entry_keys.size());
    fl.table = reinterpret_cast<uintptr_t>(table.table.get());
    s.function_switches.push_back(std::move(table));

    fl.receives = std::any_of(labels.begin(), labels.end(), [](const LabelAddress& l) { return l.formed_by_code; });
    if (!fl.receives) {
        return;
    }
    // The function's entry runs its body under run_label_receiver; a second entry resumes the
    // body at a label (emitted with the function's end).
    auto receiver = std::make_unique<LabelReceiver>();
    receiver->section_address = fl.section_address;
    receiver->ram_addr = fl.ram_addr;
    for (const LabelAddress& l : labels) {
        receiver->labels.push_back(l.vram);
    }
    fl.resume = s.emitter.new_label();
    const Label body = s.emitter.new_label();
    s.a().setOffset(s.frame_start);
    s.emitter.mov_const(Arg2, static_cast<int64_t>(reinterpret_cast<uintptr_t>(receiver.get())));
    s.emitter.tail_jump(reinterpret_cast<const void*>(&run_label_receiver));
    s.emitter.bind(body);
    s.open_frame(func_index);
    s.a().mov(R0, gpr_mem(29));
    s.a().mov(entry_sp_mem(), R0); // tells this run from the function's other runs
    s.receiver_entries.push_back({receiver.get(), body, fl.resume});
    s.label_jumps->receivers.push_back(std::move(receiver));
}

void LiveGenerator::emit_label_jump(int reg, bool other_functions) {
    state_->settle_delay_slot();
    State& s = *state_;
    auto& a = s.a();
    if (s.function_labels.active) {
        const Label miss = s.emitter.new_label();
        if (s.function_labels.receives) {
            // A label of another run of this function is reached through run_label_receiver.
            read_gpr(a, s.gprs, R1, 29);
            a.cmp(R1, entry_sp_mem());
            a.jge(miss);
        }
        read_jump_register(a, s.gprs, R0, reg);
        s.label_dispatch(miss);
        s.emitter.bind(miss);
    }
    if (other_functions) {
        s.write_back();
        read_jump_register(a, s.gprs, Arg2, reg);
        a.mov(Arg2.r32(), Arg2.r32());
        a.mov(Arg1, S1);
        s.emitter.mov_const(Arg0, static_cast<int64_t>(reinterpret_cast<uintptr_t>(s.label_jumps.get())));
        s.emitter.call(reinterpret_cast<const void*>(&pass_label_jump));
        s.reload();
    }
}

} // namespace N64Zephro
