// The live generator's output: functions' frames, labels, the code buffer placed in executable
// memory when the generator finishes, the output through which outside calls are bound, and the
// call trampolines.

#include "live_generator_state.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

namespace N64Zephro {

using namespace live;

// Emits each translated function between emit_function_start and emit_function_end, then publishes
// the result. The constructor makes one entry label per function index, the start binds it, and
// the end resolves that function's named labels and switch tables while they still exist. finish
// places the whole buffer in executable memory and turns labels and call slots into addresses. A
// failure on the way sets a sticky flag in the shared State, and finish then returns a reason
// instead of code. The output's setters later patch the recorded call slots, and
// make_call_trampoline builds a small piece of code with an emitter of its own.
LiveGenerator::LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs) : state_(std::make_unique<State>(inputs)) {
    // All entry labels exist before any code is emitted, so a function can be referred to by index
    // before its own code is there.
    state_->entry_labels.reserve(function_count);
    for (size_t i = 0; i < function_count; i++) {
        state_->entry_labels.push_back(state_->emitter.new_label());
    }
    state_->started.assign(function_count, false);
}

LiveGenerator::~LiveGenerator() = default;

namespace live {

// The first reason is kept and later faults leave it alone, since they are often consequences of
// the first. An empty text is replaced by one naming the current instruction. Emission goes on
// after a fault; finish is what refuses to produce code.
void GeneratorState::fault(const std::string& why) {
    if (!errored && reason.empty()) {
        reason = why.empty() ? "Cannot generate code for " + current_instruction() : why;
    }
    errored = true;
}

} // namespace live

bool LiveGenerator::error() const { return state_->errored; }

const std::string& LiveGenerator::error_reason() const { return state_->reason; }

void LiveGenerator::emit_function_start(const std::string& function_name, size_t func_index) {
    State& s = *state_;
    if (s.function_open) {
        // The previous function failed part-way: its entry would fall into this one.
        state_->fault(fmt::format("Function {} was started but never ended", s.open_function));
    }
    s.function_name = function_name;
    // The range test comes first because started has one element per entry label. A second start
    // would bind the same entry label again.
    if (func_index >= s.entry_labels.size() || s.started[func_index]) {
        state_->fault(fmt::format("Function {} is started twice or does not exist", func_index));
        s.function_open = false;
        return;
    }
    s.started[func_index] = true;
    s.function_open = true;
    s.delay = State::Delay::None;
    s.open_function = func_index;
    s.function_labels = State::FunctionLabels{};
    s.emitter.bind(s.entry_labels[func_index]);
    // Both register maps start empty; emit_register_use fills them once the frame is open.
    s.gprs.clear();
    s.function_gprs.clear();
    s.regions.clear();
    // region_at answers from this cache without looking at regions, so it has to be dropped
    // whenever they are.
    s.region_cache = {};
    s.region_stubs.clear();
    s.region = -1;
    s.pointer_steps.clear();
    s.pointer_step = false;
    s.open_frame(func_index);
}

namespace live {

void GeneratorState::open_frame(size_t func_index) {
    auto& as = a();
    // frame_start and frame_end bracket the set-up code. If nothing has been emitted after it,
    // emit_register_use moves the offset back to frame_start and writes the shorter leaf frame
    // over it.
    frame_start = as.offset();
    emitter.enter_frame(kFrameLocals);
    clear_float_cache();
    // An x86-64 immediate is a sign-extended 32-bit value, so +0x80000000 cannot be encoded in an
    // add; subtracting -0x80000000 gives the same sum.
    as.sub(S0, INT32_MIN); // S0 += 0x80000000
    // Taken before the hook call below, so a function with an entry hook no longer ends at
    // frame_end and keeps its full frame.
    frame_end = as.offset();
    calls_at_start = emitter.calls();
    leaf = false;
    auto hook = inputs.entry_func_hooks.find(func_index);
    if (hook != inputs.entry_func_hooks.end()) {
        set_call_args(as);
        emitter.mov_const(Arg2, static_cast<int64_t>(hook->second));
        emitter.call(reinterpret_cast<const void*>(inputs.run_hook));
    }
}

} // namespace live

// Closes the function in a fixed order: the pending delay slot, the resume entry and the region
// stubs are emitted first, because they can still use or bind labels; then the labels are checked,
// the switches are resolved against them, and the label table is cleared for the next function.
void LiveGenerator::emit_function_end() {
    state_->settle_delay_slot();
    State& s = *state_;
    // A leaf frame was chosen on the promise that no call follows, so a call count that has moved
    // since the start makes the function unusable.
    if (s.leaf && s.emitter.calls() != s.calls_at_start) {
        state_->fault("A call in " + s.function_name + ", translated as a function that makes none");
    }
    if (s.function_labels.receives) {
        s.emit_resume_entry();
    }
    s.function_labels = State::FunctionLabels{};
    if (!s.region_stubs.empty()) {
        // The stubs of jumps between regions, out of the way of the function's last code.
        auto& a = s.a();
        const Label over = s.emitter.new_label();
        // Code that runs off the function's last instruction must not fall into the stubs.
        a.jmp(over);
        for (const State::RegionStub& stub : s.region_stubs) {
            s.emitter.bind(stub.stub);
            // jump_label gave the branch this stub in place of its target. The stub moves the
            // registers from the layout of one region to the other's and then goes to the real
            // target.
            s.region_moves(stub.from, stub.to);
            a.jmp(stub.target);
        }
        s.emitter.bind(over);
    }
    s.region_stubs.clear();
    // Cleared after the stubs, because region_moves reads the regions by index.
    s.regions.clear();
    s.region_cache = {};
    s.region = -1;
    s.function_gprs.clear();
    s.function_open = false;
    s.gprs.clear();
    for (const auto& [key, label] : s.labels.all()) {
        // A label that is jumped to but was not placed would be a branch without a destination.
        if (label.used && !label.bound) {
            state_->fault();
        }
    }
    // The switches hold label keys, which mean nothing once the label table is cleared below. They
    // are exchanged for label handles here; the addresses follow in finish, when the code has its
    // final place.
    for (auto& pending : s.function_switches) {
        State::FinishedSwitch finished;
        for (uint64_t key : pending.entry_keys) {
            if (key == State::kNoEntry) {
                finished.entries.push_back(Label()); // stays 0 in the table
                continue;
            }
            const NamedLabel* label = s.labels.find(key);
            if (label == nullptr || !label->bound) {
                // The entry list stays short after this, but the fault makes finish return before
                // it reads the switches.
                state_->fault();
                break;
            }
            finished.entries.push_back(label->label);
        }
        finished.table = std::move(pending.table);
        // Decides in finish whether the table goes to label_tables or to jump_tables.
        finished.labels = pending.labels;
        s.switches.push_back(std::move(finished));
    }
    s.function_switches.clear();
    s.labels.clear();
    if (s.block_open) {
        state_->fault();
        s.block_open = false;
    }
}

void LiveGenerator::emit_label(const std::string& label) {
    State& s = *state_;
    // Control can arrive here from elsewhere, so what the preceding instructions left known no
    // longer holds.
    s.upper.valid = false;
    s.relocated_upper.valid = false;
    if (s.delay == State::Delay::Closed) {
        // Other code jumps to the delay slot's copy: the fall-through path goes round it.
        s.branch.skip = s.emitter.new_label();
        s.a().jmp(s.branch.skip);
        s.delay = State::Delay::CopyAhead;
    } else if (s.delay != State::Delay::CopyAhead) {
        state_->settle_delay_slot();
    }
    const uint64_t key = s.label_keys.key(label);
    // At a loop boundary the register moves are emitted before the label is bound. The
    // fall-through path runs them, while a jump from inside the new region lands behind them, its
    // registers being in place already; jumps from other regions go through a stub of jump_label.
    if (const int to = s.region_of_label(key); to != s.region) {
        if (s.block_open || s.delay != State::Delay::None) {
            // A loop's first instruction or the one after it inside a branch's code: never
            // chosen as a loop (see LoopUse).
            state_->fault("Loop boundary inside a branch at " + label);
        }
        s.enter_region(to);
    }
    NamedLabel& named = s.labels.get(key, s.emitter);
    // A forward jump may have created the label already. If the same name is emitted twice, the
    // first position stays.
    if (!named.bound) {
        s.emitter.bind(named.label);
        named.bound = true;
    }
    s.join();
}

namespace live {

// The code that the range checks of switches and the traps jump to, after every function: it
// calls the handler that ends the program (none returns; the common exit keeps every path
// terminated). The texts it passes go to the output.
void GeneratorState::emit_fault_exits(LiveGeneratorOutput& output) {
    if (range_checks.empty() && fault_checks.empty()) {
        return;
    }
    Emitter& e = emitter;
    auto& as = e.a();
    // The address of the copy is written into the machine code, so the output has to keep the
    // array for as long as the code can run. Moving the unique_ptr leaves the characters where
    // they are.
    auto keep_text = [&](const std::string& text) {
        auto copy = std::make_unique<char[]>(text.size() + 1);
        std::memcpy(copy.get(), text.c_str(), text.size() + 1);
        const auto address = static_cast<int64_t>(reinterpret_cast<uintptr_t>(copy.get()));
        output.string_literals.push_back(std::move(copy));
        return address;
    };
    Label exit = e.new_label();
    for (const auto& check : range_checks) {
        e.bind(check.target);
        e.mov_const(Arg0, keep_text(check.function_name));
        as.mov(Arg1.r32(), check.jump_vram);
        as.mov(Arg2.r32(), check.table_vram);
        e.call(reinterpret_cast<const void*>(inputs.switch_error));
        as.jmp(exit);
    }
    for (const auto& check : fault_checks) {
        e.bind(check.target);
        e.mov_const(Arg0, static_cast<int64_t>(inputs.fault_owner));
        as.mov(Arg1.r32(), check.vram);
        e.mov_const(Arg2, keep_text(check.what));
        e.call(reinterpret_cast<const void*>(guest_fault()));
        as.jmp(exit);
    }
    e.bind(exit);
    e.leave_frame(kFrameLocals);
}

} // namespace live

// Resets the output first, so that a failure leaves a reason and no code. It succeeds once per
// generator, because the tables are moved out of the state.
void LiveGenerator::finish(LiveGeneratorOutput& output) {
    output = LiveGeneratorOutput();
    State& s = *state_;
    if (s.function_open) {
        state_->fault(fmt::format("Function {} was started but never ended", s.open_function));
    }
    if (state_->errored || s.finished) {
        output.reason = s.finished ? "The generator was already finished" : s.reason;
        return;
    }
    for (const auto& [callee, unused] : s.local_calls) {
        // The callee's entry label was never bound, so the call would have no destination.
        if (!s.started[callee]) {
            output.reason = fmt::format("Function {} is called but was never translated", callee);
            return;
        }
    }
    Emitter& e = s.emitter;
    // Has to come before generate, which places the buffer as it stands.
    s.emit_fault_exits(output);
    auto code = std::make_unique<CodeBlock>();
    if (!e.generate(*code)) {
        // Drops the texts that emit_fault_exits has already put into the output.
        output = LiveGeneratorOutput();
        output.reason = "The generated code could not be placed in executable memory";
        return;
    }
    output.executable_offset = code->executable_offset();
    // Indexed by function index; functions that were not started stay null.
    output.functions.resize(s.entry_labels.size(), nullptr);
    for (size_t i = 0; i < s.entry_labels.size(); i++) {
        if (s.started[i]) {
            output.functions[i] = reinterpret_cast<GuestFunction*>(e.label_address(s.entry_labels[i]));
        }
    }
    for (const auto& [key, handle] : s.reference_calls) {
        output.reference_symbol_jumps.emplace_back(key, e.rewritable_slot(handle));
    }
    // One import can have several call sites, each with its own entry under the same key;
    // bind_import patches them all.
    for (const auto& [import, handle] : s.import_calls) {
        output.import_jumps.emplace(import, e.rewritable_slot(handle));
    }
    for (auto& sw : s.switches) {
        for (size_t i = 0; i < sw.entries.size(); i++) {
            sw.table[i] = sw.entries[i].isValid() ? e.label_address(sw.entries[i]) : 0;
        }
        (sw.labels ? output.label_tables : output.jump_tables).push_back(std::move(sw.table));
    }
    s.switches.clear();
    output.import_addresses = std::move(s.import_addresses);
    // The addresses are written through the stored pointers, so the receivers must still exist
    // when finish runs.
    for (const State::ReceiverEntry& entry : s.receiver_entries) {
        entry.receiver->body = reinterpret_cast<GuestFunction*>(e.label_address(entry.body));
        entry.receiver->resume = reinterpret_cast<LabelResume*>(e.label_address(entry.resume));
    }
    output.label_jumps = std::move(s.label_jumps);
    output.code = std::move(code);
    output.good = true;
    s.finished = true;
    state_->errored = false;
}

LiveGeneratorOutput::LiveGeneratorOutput() = default;
LiveGeneratorOutput::LiveGeneratorOutput(LiveGeneratorOutput&&) noexcept = default;
LiveGeneratorOutput& LiveGeneratorOutput::operator=(LiveGeneratorOutput&&) noexcept = default;
LiveGeneratorOutput::~LiveGeneratorOutput() = default;

// Unpacks the key: the low 16 bits are the first value and the high 32 bits the second, so
// 0x0000001200000003 gives {3, 0x12}. An index past the end throws std::out_of_range.
std::pair<uint16_t, uint32_t> LiveGeneratorOutput::fetch_reference_symbol(size_t index) const {
    uint64_t key = reference_symbol_jumps.at(index).first;
    return {static_cast<uint16_t>(key & 0xFFFF), static_cast<uint32_t>(key >> 32)};
}

void LiveGeneratorOutput::set_reference_symbol_target(size_t index, const void* target) {
    set_call_target(reference_symbol_jumps.at(index).second, executable_offset, target);
}

// An index without an entry is ignored. The address is converted as a signed 32-bit value, so
// 0x80100000 becomes -2146435072.
void LiveGeneratorOutput::set_import_address(uint64_t import_index, uint32_t guest_address) {
    auto it = import_addresses.find(import_index);
    if (it != import_addresses.end()) {
        *it->second = static_cast<int32_t>(guest_address);
    }
}

void LiveGeneratorOutput::bind_import(uint64_t import_index, const void* target) {
    auto [first, last] = import_jumps.equal_range(import_index);
    for (auto it = first; it != last; ++it) {
        set_call_target(it->second, executable_offset, target);
    }
}

TranslationResult translate_function_live(LiveGenerator& generator, const ProgramContext& context, size_t function_index,
                                          std::string& text, std::vector<std::vector<uint32_t>>& static_funcs,
                                          bool tag_reference_relocs) {
    return translate_function(generator, context, function_index, text, static_funcs, tag_reference_relocs);
}

CallTrampoline::CallTrampoline() = default;
CallTrampoline::CallTrampoline(CallTrampoline&&) noexcept = default;
CallTrampoline& CallTrampoline::operator=(CallTrampoline&&) noexcept = default;
CallTrampoline::~CallTrampoline() = default;

// entry_ points into the block that code_ owns, so both go together; an entry address fetched
// earlier must not be called afterwards.
void CallTrampoline::release() {
    code_.reset();
    entry_ = nullptr;
}

CallTrampoline make_call_trampoline(TrampolineTarget* function, uint64_t constant) {
    CallTrampoline trampoline;
    Emitter e;
    Label entry = e.new_label();
    e.bind(entry);
    // The two pointer arguments stay where the caller put them; the constant is the third.
    e.mov_const(Arg2, static_cast<int64_t>(constant));
    // A jump and not a call: the return address is still the caller's, so the target returns
    // straight to it.
    e.tail_jump(reinterpret_cast<const void*>(function));
    auto code = std::make_unique<CodeBlock>();
    if (!e.generate(*code)) {
        // Without executable memory the caller gets a trampoline in which neither code nor entry
        // has been set.
        return trampoline;
    }
    trampoline.entry_ = reinterpret_cast<GuestFunction*>(e.label_address(entry));
    trampoline.code_ = std::move(code);
    return trampoline;
}

} // namespace N64Zephro
