// A small x86-64 code emitter for generated guest code: fixed virtual registers, frames, labels,
// jumps, direct and rewritable calls, and code blocks in executable memory.
//
// The emitter wraps an asmjit assembler. Virtual registers map onto fixed host registers: R0..R3
// are caller-saved temporaries (R0 also carries call results), S0..S4 are callee-saved and keep
// their values across calls, FR0 is the float temporary (and the float argument/result of calls).
//
// Threads: one emitter is used by one thread. Code blocks may be run from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <asmjit/x86.h>

#include "zjit/fast_assembler.h"

namespace zjit {

namespace x86 = asmjit::x86;

// Virtual registers.
inline const x86::Gp R0 = x86::rax;
inline const x86::Gp R1 = x86::rcx; // also the shift count of variable shifts
inline const x86::Gp R2 = x86::rdx;
inline const x86::Gp R3 = x86::r8;
inline const x86::Gp S0 = x86::rbx;
inline const x86::Gp S1 = x86::r12;
inline const x86::Gp S2 = x86::r13;
inline const x86::Gp S3 = x86::r14;
inline const x86::Gp S4 = x86::r15;
inline const x86::Xmm FR0 = x86::xmm0;
// Internal scratch registers of the emitter's own sequences (never hold values across them).
inline const x86::Gp T0 = x86::r9;
inline const x86::Gp T1 = x86::r10;
inline const x86::Gp T2 = x86::r11;
inline const x86::Xmm FT0 = x86::xmm1;
inline const x86::Xmm FT1 = x86::xmm2;

// Argument registers of host calls, in order.
inline const x86::Gp Arg0 = x86::rdi;
inline const x86::Gp Arg1 = x86::rsi;
inline const x86::Gp Arg2 = x86::rdx;

// Executable memory holding generated code. Move-only; frees its memory on destruction.
class CodeBlock {
public:
    CodeBlock() = default;
    CodeBlock(CodeBlock&& other) noexcept;
    CodeBlock& operator=(CodeBlock&& other) noexcept;
    CodeBlock(const CodeBlock&) = delete;
    CodeBlock& operator=(const CodeBlock&) = delete;
    ~CodeBlock();

    bool valid() const { return rx_ != nullptr; }
    uint8_t* executable() const { return static_cast<uint8_t*>(rx_); }
    size_t size() const { return size_; }
    // Offset from the writable view to the executable view (0 when both are one mapping).
    int64_t executable_offset() const;
    // Frees the code; the block becomes empty.
    void release();

private:
    friend class Emitter;
    void* rx_ = nullptr;
    void* rw_ = nullptr;
    size_t size_ = 0;
    // The unwinder's description of the block (registered while the block lives): every
    // generated function keeps the frame of Emitter::enter_frame, so exceptions thrown by the
    // host functions it calls unwind through it.
    uint8_t* unwind_ = nullptr;
};

// Writes the 64-bit target of a rewritable call. `slot` is the executable address that
// Emitter::rewritable_slot returned; `executable_offset` the block's offset.
void set_call_target(uintptr_t slot, int64_t executable_offset, const void* target);

class Emitter {
public:
    Emitter();
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;
    ~Emitter();

    FastAssembler& a() { return assembler_; }

    // Labels. An unbound label that a jump uses makes generate() fail.
    asmjit::Label new_label() { return assembler_.newLabel(); }
    void bind(asmjit::Label label) {
        assembler_.bind(label);
        binds_++;
    }
    // How many labels bind() has bound: code emitted back to back with no label between keeps it.
    size_t binds() const { return binds_; }

    // Frame of a generated guest function: saves rbp and S0..S4, reserves `locals` bytes of
    // stack at rsp (a multiple of 16 plus 8, so that the stack stays 16-byte aligned for calls),
    // and moves the two pointer arguments into S0 and S1. All frames of one block must use the
    // same `locals` (the block's unwind description gives one frame size).
    void enter_frame(int32_t locals = 8);
    // Releases the locals, restores the saved registers and returns.
    void leave_frame(int32_t locals = 8);
    // The frame of a function that calls nothing: saves only S0 and S1 (the function keeps its
    // values in caller-saved registers), with the locals at the same offsets from rsp. The
    // block's unwind description does not fit it; nothing unwinds through a function that
    // makes no call.
    void enter_leaf_frame(int32_t locals = 8);
    void leave_leaf_frame(int32_t locals = 8);
    // How many calls (of any kind) have been emitted so far.
    size_t calls() const { return calls_; }

    // Calls a host function at a fixed address (arguments already in Arg0..Arg2 / FR0).
    void call(const void* function);
    // Tail-jumps to a host function (no frame is open).
    void tail_jump(const void* function);
    // Direct call of a label of this code.
    void call_label(asmjit::Label label) {
        assembler_.call(label);
        calls_++;
    }
    // Call whose 64-bit target can be rewritten after generation; returns a handle for
    // rewritable_slot().
    size_t call_rewritable(uint64_t placeholder);

    // Loads a 64-bit constant into a register with the shortest encoding.
    void mov_const(const x86::Gp& reg, int64_t value);

    // Places the code in executable memory. False (and `out` empty) when the code does not
    // assemble or no executable memory can be obtained.
    bool generate(CodeBlock& out);
    // After generate(): the executable address of a label, and of a rewritable call's target slot.
    uintptr_t label_address(asmjit::Label label) const;
    uintptr_t rewritable_slot(size_t handle) const;
    // Whether any assembler error was seen so far.
    bool failed() const { return error_ != asmjit::kErrorOk; }

private:
    class ErrorSink : public asmjit::ErrorHandler {
    public:
        explicit ErrorSink(Emitter& owner) : owner_(owner) {}
        void handleError(asmjit::Error err, const char*, asmjit::BaseEmitter*) override { owner_.error_ = err; }

    private:
        Emitter& owner_;
    };

    // A sequence that is the same wherever it lands (frames): encoded once, then copied.
    struct FixedSequence {
        int32_t locals = 0;
        std::vector<uint8_t> bytes;
    };
    void fixed_sequence(FixedSequence& sequence, int32_t locals, void (*emit)(x86::Assembler&, int32_t));

    asmjit::CodeHolder code_;
    FastAssembler assembler_;
    FixedSequence frame_entry_, frame_exit_, leaf_entry_, leaf_exit_;
    size_t binds_ = 0;
    size_t calls_ = 0;
    ErrorSink sink_;
    asmjit::Error error_ = asmjit::kErrorOk;
    std::vector<asmjit::Label> rewritable_; // label bound at each rewritable slot
    uintptr_t base_ = 0;
    // The locals of enter_frame; every frame of one block has the same size, which the
    // block's unwind description states.
    int32_t frame_locals_ = 8;
};

} // namespace zjit
