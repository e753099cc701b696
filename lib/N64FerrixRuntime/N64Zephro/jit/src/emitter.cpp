// The code emitter over asmjit's assembler.

#include "zjit/emitter.h"

#include <cstring>
#include <utility>

namespace zjit {
namespace {

// One allocator for all generated code of the process; it is thread-safe.
asmjit::JitAllocator& code_allocator() {
    static asmjit::JitAllocator allocator;
    return allocator;
}

}  // namespace

CodeBlock::CodeBlock(CodeBlock&& other) noexcept
    : rx_(std::exchange(other.rx_, nullptr)), rw_(std::exchange(other.rw_, nullptr)),
      size_(std::exchange(other.size_, 0)) {}

CodeBlock& CodeBlock::operator=(CodeBlock&& other) noexcept {
    if (this != &other) {
        release();
        rx_ = std::exchange(other.rx_, nullptr);
        rw_ = std::exchange(other.rw_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

CodeBlock::~CodeBlock() { release(); }

int64_t CodeBlock::executable_offset() const {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(rx_) - reinterpret_cast<uintptr_t>(rw_));
}

void CodeBlock::release() {
    if (rx_ != nullptr) {
        code_allocator().release(rx_);
    }
    rx_ = nullptr;
    rw_ = nullptr;
    size_ = 0;
}

void set_call_target(uintptr_t slot, int64_t executable_offset, const void* target) {
    uint64_t value = reinterpret_cast<uintptr_t>(target);
    std::memcpy(reinterpret_cast<void*>(slot - static_cast<uintptr_t>(executable_offset)), &value, sizeof value);
}

Emitter::Emitter() : sink_(*this) {
    code_.init(asmjit::Environment::host());
    code_.setErrorHandler(&sink_);
    code_.attach(&assembler_);
}

Emitter::~Emitter() = default;

void Emitter::enter_frame(int32_t locals) {
    auto& a = assembler_;
    a.push(x86::rbp);
    a.push(S0);
    a.push(S1);
    a.push(S2);
    a.push(S3);
    a.push(S4);
    a.sub(x86::rsp, locals);  // the return address and six pushes leave the stack 8 off alignment
    a.mov(S0, Arg0);
    a.mov(S1, Arg1);
}

void Emitter::leave_frame(int32_t locals) {
    auto& a = assembler_;
    a.add(x86::rsp, locals);
    a.pop(S4);
    a.pop(S3);
    a.pop(S2);
    a.pop(S1);
    a.pop(S0);
    a.pop(x86::rbp);
    a.ret();
}

void Emitter::call(const void* function) {
    assembler_.mov(T2, reinterpret_cast<uint64_t>(function));
    assembler_.call(T2);
}

void Emitter::tail_jump(const void* function) {
    assembler_.mov(T2, reinterpret_cast<uint64_t>(function));
    assembler_.jmp(T2);
}

size_t Emitter::call_rewritable(uint64_t placeholder) {
    // movabs r11, imm64 (49 BB imm64); the slot is the immediate, two bytes into the move.
    asmjit::Label at = assembler_.newLabel();
    assembler_.bind(at);
    assembler_.db(0x49);
    assembler_.db(0xBB);
    assembler_.dq(placeholder);
    assembler_.call(T2);
    rewritable_.push_back(at);
    return rewritable_.size() - 1;
}

void Emitter::mov_const(const x86::Gp& reg, int64_t value) {
    if (value == 0) {
        assembler_.xor_(reg.r32(), reg.r32());
    } else if (value > 0 && value <= 0xFFFFFFFFll) {
        assembler_.mov(reg.r32(), static_cast<uint32_t>(value));
    } else {
        assembler_.mov(reg.r64(), value);
    }
}

bool Emitter::generate(CodeBlock& out) {
    out.release();
    if (failed() || code_.flatten() != asmjit::kErrorOk || code_.resolveUnresolvedLinks() != asmjit::kErrorOk ||
        code_.hasUnresolvedLinks()) {
        return false;
    }
    size_t size = code_.codeSize();
    void* rx = nullptr;
    void* rw = nullptr;
    if (code_allocator().alloc(&rx, &rw, size == 0 ? 1 : size) != asmjit::kErrorOk) {
        return false;
    }
    if (code_.relocateToBase(reinterpret_cast<uintptr_t>(rx)) != asmjit::kErrorOk ||
        code_.copyFlattenedData(rw, size, asmjit::CopySectionFlags::kPadTargetBuffer) != asmjit::kErrorOk) {
        code_allocator().release(rx);
        return false;
    }
    out.rx_ = rx;
    out.rw_ = rw;
    out.size_ = size;
    base_ = reinterpret_cast<uintptr_t>(rx);
    return true;
}

uintptr_t Emitter::label_address(asmjit::Label label) const {
    return base_ + static_cast<uintptr_t>(code_.labelOffsetFromBase(label));
}

uintptr_t Emitter::rewritable_slot(size_t handle) const { return label_address(rewritable_[handle]) + 2; }

}  // namespace zjit
