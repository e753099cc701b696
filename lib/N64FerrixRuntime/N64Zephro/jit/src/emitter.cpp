// The code emitter over asmjit's assembler.

#include "zjit/emitter.h"

#include <cstring>
#include <utility>
#include <vector>

extern "C" void __register_frame(void* begin);
extern "C" void __deregister_frame(void* begin);

namespace zjit {
namespace {

// DWARF numbers of the x86-64 registers the frame saves.
constexpr uint8_t kDwarfRbx = 3, kDwarfRbp = 6, kDwarfRsp = 7, kDwarfR12 = 12, kDwarfR13 = 13, kDwarfR14 = 14, kDwarfR15 = 15,
                  kDwarfReturn = 16;

// Call-frame information for [code, code + size): one CIE and one FDE in the .eh_frame layout,
// then the zero terminator. The FDE gives the frame of Emitter::enter_frame everywhere: the
// canonical frame address is rsp + 56 + locals (return address, six pushes, the locals),
// rbp at CFA - 16 and rbx, r12..r15 below it. Calls are made only after the prologue, so this
// holds wherever an exception can pass.
uint8_t* make_unwind_info(const void* code, size_t size, uint32_t frame_locals) {
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) { out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 4); };
    auto u64 = [&](uint64_t v) { out.insert(out.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8); };
    auto pad_and_set_length = [&](size_t start) {
        while ((out.size() - start) % 8 != 0) {
            out.push_back(0); // DW_CFA_nop
        }
        const uint32_t length = static_cast<uint32_t>(out.size() - start - 4);
        std::memcpy(out.data() + start, &length, 4);
    };
    // CIE: version 1, "zR" (pointers absolute), code alignment 1, data alignment -8, return
    // address column 16; at entry the CFA is rsp + 8 and the return address lies at CFA - 8.
    u32(0);
    u32(0);
    for (uint8_t b : {uint8_t{1}, uint8_t{'z'}, uint8_t{'R'}, uint8_t{0}, uint8_t{1}, uint8_t{0x78}, kDwarfReturn, uint8_t{1},
                      uint8_t{0x00}, uint8_t{0x0C}, kDwarfRsp, uint8_t{8}, uint8_t(0x80 | kDwarfReturn), uint8_t{1}}) {
        out.push_back(b);
    }
    pad_and_set_length(0);
    const size_t fde = out.size();
    u32(0);
    u32(static_cast<uint32_t>(fde + 4)); // back to the CIE
    u64(reinterpret_cast<uintptr_t>(code));
    u64(size);
    out.push_back(0);    // no augmentation data
    out.push_back(0x0E); // DW_CFA_def_cfa_offset, ULEB128
    for (uint32_t offset = 56 + frame_locals;;) {
        const uint8_t low = offset & 0x7F;
        offset >>= 7;
        out.push_back(offset != 0 ? uint8_t(low | 0x80) : low);
        if (offset == 0) {
            break;
        }
    }
    for (uint8_t b :
         {uint8_t(0x80 | kDwarfRbp), uint8_t{2}, uint8_t(0x80 | kDwarfRbx), uint8_t{3}, uint8_t(0x80 | kDwarfR12), uint8_t{4},
          uint8_t(0x80 | kDwarfR13), uint8_t{5}, uint8_t(0x80 | kDwarfR14), uint8_t{6}, uint8_t(0x80 | kDwarfR15), uint8_t{7}}) {
        out.push_back(b);
    }
    pad_and_set_length(fde);
    u32(0);
    auto* info = new uint8_t[out.size()];
    std::memcpy(info, out.data(), out.size());
    __register_frame(info);
    return info;
}

// One allocator for all generated code of the process; it is thread-safe.
asmjit::JitAllocator& code_allocator() {
    static asmjit::JitAllocator allocator;
    return allocator;
}

} // namespace

CodeBlock::CodeBlock(CodeBlock&& other) noexcept
    : rx_(std::exchange(other.rx_, nullptr)), rw_(std::exchange(other.rw_, nullptr)), size_(std::exchange(other.size_, 0)),
      unwind_(std::exchange(other.unwind_, nullptr)) {}

CodeBlock& CodeBlock::operator=(CodeBlock&& other) noexcept {
    if (this != &other) {
        release();
        rx_ = std::exchange(other.rx_, nullptr);
        rw_ = std::exchange(other.rw_, nullptr);
        size_ = std::exchange(other.size_, 0);
        unwind_ = std::exchange(other.unwind_, nullptr);
    }
    return *this;
}

CodeBlock::~CodeBlock() { release(); }

int64_t CodeBlock::executable_offset() const {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(rx_) - reinterpret_cast<uintptr_t>(rw_));
}

void CodeBlock::release() {
    if (unwind_ != nullptr) {
        __deregister_frame(unwind_);
        delete[] unwind_;
        unwind_ = nullptr;
    }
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

void Emitter::fixed_sequence(FixedSequence& sequence, int32_t locals, void (*emit)(x86::Assembler&, int32_t)) {
    if (!sequence.bytes.empty() && sequence.locals == locals) {
        assembler_.embed(sequence.bytes.data(), sequence.bytes.size());
        return;
    }
    const size_t start = assembler_.offset();
    emit(assembler_, locals);
    sequence.locals = locals;
    sequence.bytes.assign(assembler_.bufferData() + start, assembler_.bufferData() + assembler_.offset());
}

void Emitter::enter_frame(int32_t locals) {
    frame_locals_ = locals;
    fixed_sequence(frame_entry_, locals, [](x86::Assembler& a, int32_t locals) {
        a.push(x86::rbp);
        a.push(S0);
        a.push(S1);
        a.push(S2);
        a.push(S3);
        a.push(S4);
        a.sub(x86::rsp, locals); // the return address and six pushes leave the stack 8 off alignment
        a.mov(S0, Arg0);
        a.mov(S1, Arg1);
    });
}

void Emitter::leave_frame(int32_t locals) {
    fixed_sequence(frame_exit_, locals, [](x86::Assembler& a, int32_t locals) {
        a.add(x86::rsp, locals);
        a.pop(S4);
        a.pop(S3);
        a.pop(S2);
        a.pop(S1);
        a.pop(S0);
        a.pop(x86::rbp);
        a.ret();
    });
}

void Emitter::enter_leaf_frame(int32_t locals) {
    fixed_sequence(leaf_entry_, locals, [](x86::Assembler& a, int32_t locals) {
        a.push(S0);
        a.push(S1);
        a.sub(x86::rsp, locals);
        a.mov(S0, Arg0);
        a.mov(S1, Arg1);
    });
}

void Emitter::leave_leaf_frame(int32_t locals) {
    fixed_sequence(leaf_exit_, locals, [](x86::Assembler& a, int32_t locals) {
        a.add(x86::rsp, locals);
        a.pop(S1);
        a.pop(S0);
        a.ret();
    });
}

void Emitter::call(const void* function) {
    assembler_.mov(T2, reinterpret_cast<uint64_t>(function));
    assembler_.call(T2);
    calls_++;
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
    calls_++;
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
    out.unwind_ = make_unwind_info(rx, size, static_cast<uint32_t>(frame_locals_));
    base_ = reinterpret_cast<uintptr_t>(rx);
    return true;
}

uintptr_t Emitter::label_address(asmjit::Label label) const {
    return base_ + static_cast<uintptr_t>(code_.labelOffsetFromBase(label));
}

uintptr_t Emitter::rewritable_slot(size_t handle) const { return label_address(rewritable_[handle]) + 2; }

} // namespace zjit
