// asmjit's x86-64 assembler with the instruction forms generated guest code emits most encoded
// inline: 32- and 64-bit mov and movsxd between registers and memory, mov of a constant, lea, the
// arithmetic and logic group (add, or, adc, sbb, and, sub, xor, cmp) with a register, memory or
// a 32-bit immediate source, test, shifts by a constant, movzx from a register, imul, not, neg,
// setcc, and the scalar SSE moves. Code written against this class picks these overloads at
// compile time, so each use encodes its one form in a few instructions instead of going through
// asmjit's general path (translating a function is mostly encoding).
//
// The bytes are exactly asmjit's (a test compares them form by form). A form is encoded here
// only when asmjit would do nothing else with it: no logger or validation (asmjit then sets
// forced options), no instruction options, extra register or comment pending, a memory operand
// that is a 64-bit base register with an optional 64-bit index and a 32-bit displacement, and
// room in the buffer; otherwise asmjit encodes it.
#pragma once

#include <asmjit/x86.h>

#include <cstdint>
#include <cstring>

namespace zjit {

class FastAssembler : public asmjit::x86::Assembler {
private:
    // An encoding's fixed bytes: optional legacy prefix, REX bits (W = 8; 0x40 where REX must be
    // there without other bits: the byte registers spl, bpl, sil and dil), 0x0F for two-byte
    // opcodes, and the opcode.
    struct Op {
        uint8_t prefix = 0;
        uint8_t rex = 0;
        uint8_t escape = 0;
        uint8_t opcode = 0;
    };

public:
    using Gp = asmjit::x86::Gp;
    using Mem = asmjit::x86::Mem;
    using asmjit::x86::Assembler::adc;
    using asmjit::x86::Assembler::add;
    using asmjit::x86::Assembler::and_;
    using asmjit::x86::Assembler::Assembler;
    using asmjit::x86::Assembler::cmp;
    using asmjit::x86::Assembler::imul;
    using asmjit::x86::Assembler::lea;
    using asmjit::x86::Assembler::mov;
    using asmjit::x86::Assembler::movaps;
    using asmjit::x86::Assembler::movsd;
    using asmjit::x86::Assembler::movss;
    using asmjit::x86::Assembler::movsxd;
    using asmjit::x86::Assembler::movzx;
    using asmjit::x86::Assembler::neg;
    using asmjit::x86::Assembler::not_;
    using asmjit::x86::Assembler::or_;
    using asmjit::x86::Assembler::rol;
    using asmjit::x86::Assembler::ror;
    using asmjit::x86::Assembler::sar;
    using asmjit::x86::Assembler::sbb;
    using asmjit::x86::Assembler::seta;
    using asmjit::x86::Assembler::setae;
    using asmjit::x86::Assembler::setb;
    using asmjit::x86::Assembler::setbe;
    using asmjit::x86::Assembler::sete;
    using asmjit::x86::Assembler::setg;
    using asmjit::x86::Assembler::setge;
    using asmjit::x86::Assembler::setl;
    using asmjit::x86::Assembler::setle;
    using asmjit::x86::Assembler::setne;
    using asmjit::x86::Assembler::setnp;
    using asmjit::x86::Assembler::shl;
    using asmjit::x86::Assembler::shr;
    using asmjit::x86::Assembler::sub;
    using asmjit::x86::Assembler::test;
    using asmjit::x86::Assembler::xor_;
    using Imm = asmjit::Imm;
    using Xmm = asmjit::x86::Xmm;

    // mov r32/r64, r32/r64 (same size).
    asmjit::Error mov(const Gp& dst, const Gp& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(dst) && src.type() == dst.type()) {
            finish(register_form(p, dst.isGpq(), 0x89, src.id(), dst.id()));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::mov(dst, src);
    }
    // mov r32/r64, [m].
    asmjit::Error mov(const Gp& dst, const Mem& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(dst) && plain(src, dst.size())) {
            finish(memory_form(p, dst.isGpq(), 0x8B, dst.id(), src));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::mov(dst, src);
    }
    // mov [m], r32/r64.
    asmjit::Error mov(const Mem& dst, const Gp& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(src) && plain(dst, src.size())) {
            finish(memory_form(p, src.isGpq(), 0x89, src.id(), dst));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::mov(dst, src);
    }
    // mov r32, imm (a signed or unsigned 32-bit value); mov r64, imm (sign-extended 32 bits, or 64).
    asmjit::Error mov(const Gp& dst, const Imm& src) {
        const int64_t v = src.value();
        uint8_t* p = room();
        if (p == nullptr || !wide_gp(dst) || src.type() != asmjit::ImmType::kInt ||
            (dst.isGpd() && !(v >= INT32_MIN && v <= int64_t{UINT32_MAX}))) {
            return asmjit::x86::Assembler::mov(dst, src);
        }
        const uint32_t r = dst.id();
        if (dst.isGpd() || !fits_i32(v)) { // B8+r with a 4- or 8-byte value
            if (dst.isGpq() || r >= 8) {
                *p++ = static_cast<uint8_t>(0x40 | (dst.isGpq() ? 8 : 0) | (r >> 3));
            }
            *p++ = static_cast<uint8_t>(0xB8 | (r & 7));
            p = put(p, v, dst.isGpq() ? 8 : 4);
        } else {
            p = put(register_form(p, true, 0xC7, 0, r), v, 4);
        }
        finish(p);
        return asmjit::kErrorOk;
    }
    // movsxd r64, r32.
    asmjit::Error movsxd(const Gp& dst, const Gp& src) {
        if (uint8_t* p = room(); p != nullptr && dst.isGpq() && src.isGpd()) {
            finish(register_form(p, true, 0x63, dst.id(), src.id()));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::movsxd(dst, src);
    }
    // movsxd r64, dword [m].
    asmjit::Error movsxd(const Gp& dst, const Mem& src) {
        if (uint8_t* p = room(); p != nullptr && dst.isGpq() && plain(src, 4)) {
            finish(memory_form(p, true, 0x63, dst.id(), src));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::movsxd(dst, src);
    }
    // lea r32/r64, [m].
    asmjit::Error lea(const Gp& dst, const Mem& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(dst) && plain(src, src.size())) {
            finish(memory_form(p, dst.isGpq(), 0x8D, dst.id(), src));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::lea(dst, src);
    }

    asmjit::Error add(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdAdd, 0, o0, o1); }
    asmjit::Error add(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdAdd, 0, o0, o1); }
    asmjit::Error add(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdAdd, 0, o0, o1); }
    asmjit::Error or_(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdOr, 1, o0, o1); }
    asmjit::Error or_(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdOr, 1, o0, o1); }
    asmjit::Error or_(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdOr, 1, o0, o1); }
    asmjit::Error adc(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdAdc, 2, o0, o1); }
    asmjit::Error adc(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdAdc, 2, o0, o1); }
    asmjit::Error adc(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdAdc, 2, o0, o1); }
    asmjit::Error sbb(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdSbb, 3, o0, o1); }
    asmjit::Error sbb(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdSbb, 3, o0, o1); }
    asmjit::Error sbb(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdSbb, 3, o0, o1); }
    asmjit::Error and_(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdAnd, 4, o0, o1); }
    asmjit::Error and_(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdAnd, 4, o0, o1); }
    asmjit::Error and_(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdAnd, 4, o0, o1); }
    asmjit::Error sub(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdSub, 5, o0, o1); }
    asmjit::Error sub(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdSub, 5, o0, o1); }
    asmjit::Error sub(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdSub, 5, o0, o1); }
    asmjit::Error xor_(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdXor, 6, o0, o1); }
    asmjit::Error xor_(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdXor, 6, o0, o1); }
    asmjit::Error xor_(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdXor, 6, o0, o1); }
    asmjit::Error cmp(const Gp& o0, const Gp& o1) { return alu(asmjit::x86::Inst::kIdCmp, 7, o0, o1); }
    asmjit::Error cmp(const Gp& o0, const Mem& o1) { return alu(asmjit::x86::Inst::kIdCmp, 7, o0, o1); }
    asmjit::Error cmp(const Gp& o0, const Imm& o1) { return alu(asmjit::x86::Inst::kIdCmp, 7, o0, o1); }

    // test r32/r64, r32/r64.
    asmjit::Error test(const Gp& o0, const Gp& o1) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(o0) && o1.type() == o0.type()) {
            finish(register_form(p, o0.isGpq(), 0x85, o1.id(), o0.id()));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::test(o0, o1);
    }

    // Shifts and rotates of a 32- or 64-bit register by a constant.
    asmjit::Error shl(const Gp& o0, const Imm& o1) { return shift(asmjit::x86::Inst::kIdShl, 4, o0, o1); }
    asmjit::Error shr(const Gp& o0, const Imm& o1) { return shift(asmjit::x86::Inst::kIdShr, 5, o0, o1); }
    asmjit::Error sar(const Gp& o0, const Imm& o1) { return shift(asmjit::x86::Inst::kIdSar, 7, o0, o1); }
    asmjit::Error rol(const Gp& o0, const Imm& o1) { return shift(asmjit::x86::Inst::kIdRol, 0, o0, o1); }
    asmjit::Error ror(const Gp& o0, const Imm& o1) { return shift(asmjit::x86::Inst::kIdRor, 1, o0, o1); }

    // movzx r32/r64, r8/r16.
    asmjit::Error movzx(const Gp& dst, const Gp& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(dst) && (src.isGpbLo() || src.isGpw())) {
            const Op code{0, static_cast<uint8_t>((dst.isGpq() ? 8 : 0) | byte_rex(src)), 0x0F,
                          static_cast<uint8_t>(src.isGpw() ? 0xB7 : 0xB6)};
            finish(register_form(p, code, dst.id(), src.id()));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::movzx(dst, src);
    }
    // imul r32/r64, r32/r64.
    asmjit::Error imul(const Gp& dst, const Gp& src) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(dst) && src.type() == dst.type()) {
            finish(register_form(p, Op{0, static_cast<uint8_t>(dst.isGpq() ? 8 : 0), 0x0F, 0xAF}, dst.id(), src.id()));
            return asmjit::kErrorOk;
        }
        return asmjit::x86::Assembler::imul(dst, src);
    }
    asmjit::Error not_(const Gp& o0) { return unary(asmjit::x86::Inst::kIdNot, 2, o0); }
    asmjit::Error neg(const Gp& o0) { return unary(asmjit::x86::Inst::kIdNeg, 3, o0); }

    // setcc r8 (the conditions generated code tests).
    asmjit::Error setb(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetb, 0x2, o0); }
    asmjit::Error setae(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetae, 0x3, o0); }
    asmjit::Error sete(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSete, 0x4, o0); }
    asmjit::Error setne(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetne, 0x5, o0); }
    asmjit::Error setbe(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetbe, 0x6, o0); }
    asmjit::Error seta(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSeta, 0x7, o0); }
    asmjit::Error setp(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetp, 0xA, o0); }
    asmjit::Error setnp(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetnp, 0xB, o0); }
    asmjit::Error setl(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetl, 0xC, o0); }
    asmjit::Error setge(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetge, 0xD, o0); }
    asmjit::Error setle(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetle, 0xE, o0); }
    asmjit::Error setg(const Gp& o0) { return setcc(asmjit::x86::Inst::kIdSetg, 0xF, o0); }

    // Scalar moves between xmm registers and memory, and movaps between registers.
    asmjit::Error movss(const Xmm& dst, const Mem& src) { return sse_load(asmjit::x86::Inst::kIdMovss, 0xF3, dst, src); }
    asmjit::Error movss(const Mem& dst, const Xmm& src) { return sse_store(asmjit::x86::Inst::kIdMovss, 0xF3, dst, src); }
    asmjit::Error movss(const Xmm& dst, const Xmm& src) {
        return sse_move(asmjit::x86::Inst::kIdMovss, Op{0xF3, 0, 0x0F, 0x10}, dst, src);
    }
    asmjit::Error movsd(const Xmm& dst, const Mem& src) { return sse_load(asmjit::x86::Inst::kIdMovsd, 0xF2, dst, src); }
    asmjit::Error movsd(const Mem& dst, const Xmm& src) { return sse_store(asmjit::x86::Inst::kIdMovsd, 0xF2, dst, src); }
    asmjit::Error movsd(const Xmm& dst, const Xmm& src) {
        return sse_move(asmjit::x86::Inst::kIdMovsd, Op{0xF2, 0, 0x0F, 0x10}, dst, src);
    }
    asmjit::Error movaps(const Xmm& dst, const Xmm& src) {
        return sse_move(asmjit::x86::Inst::kIdMovaps, Op{0, 0, 0x0F, 0x28}, dst, src);
    }

private:
    asmjit::Error unary(asmjit::InstId id, uint32_t number, const Gp& o0) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(o0)) {
            finish(register_form(p, o0.isGpq(), 0xF7, number, o0.id()));
            return asmjit::kErrorOk;
        }
        return _emitI(id, o0);
    }
    asmjit::Error setcc(asmjit::InstId id, uint32_t condition, const Gp& o0) {
        if (uint8_t* p = room(); p != nullptr && o0.isGpbLo()) {
            finish(register_form(p, Op{0, byte_rex(o0), 0x0F, static_cast<uint8_t>(0x90 | condition)}, 0, o0.id()));
            return asmjit::kErrorOk;
        }
        return _emitI(id, o0);
    }
    asmjit::Error sse_load(asmjit::InstId id, uint8_t prefix, const Xmm& dst, const Mem& src) {
        if (uint8_t* p = room(); p != nullptr && dst.isXmm() && plain(src, src.size())) {
            finish(memory_form(p, Op{prefix, 0, 0x0F, 0x10}, dst.id(), src));
            return asmjit::kErrorOk;
        }
        return _emitI(id, dst, src);
    }
    asmjit::Error sse_store(asmjit::InstId id, uint8_t prefix, const Mem& dst, const Xmm& src) {
        if (uint8_t* p = room(); p != nullptr && src.isXmm() && plain(dst, dst.size())) {
            finish(memory_form(p, Op{prefix, 0, 0x0F, 0x11}, src.id(), dst));
            return asmjit::kErrorOk;
        }
        return _emitI(id, dst, src);
    }
    asmjit::Error sse_move(asmjit::InstId id, Op code, const Xmm& dst, const Xmm& src) {
        if (uint8_t* p = room(); p != nullptr && dst.isXmm() && src.isXmm()) {
            finish(register_form(p, code, dst.id(), src.id()));
            return asmjit::kErrorOk;
        }
        return _emitI(id, dst, src);
    }

    // The longest form here: prefix, REX, 0F, opcode, ModRM, SIB, disp32 (or REX, opcode, ModRM,
    // SIB, disp32, imm32; or REX, opcode, imm64).
    static constexpr size_t kLongest = 13;

    static bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
    static uint8_t* put(uint8_t* p, int64_t v, size_t size) {
        std::memcpy(p, &v, size); // little-endian host
        return p + size;
    }

    // The group's register and memory forms (`number`: the operation's place in the opcodes).
    asmjit::Error alu(asmjit::InstId id, uint32_t number, const Gp& o0, const Gp& o1) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(o0) && o1.type() == o0.type()) {
            finish(register_form(p, o0.isGpq(), static_cast<uint8_t>(number << 3 | 1), o1.id(), o0.id()));
            return asmjit::kErrorOk;
        }
        return _emitI(id, o0, o1);
    }
    asmjit::Error alu(asmjit::InstId id, uint32_t number, const Gp& o0, const Mem& o1) {
        if (uint8_t* p = room(); p != nullptr && wide_gp(o0) && plain(o1, o0.size())) {
            finish(memory_form(p, o0.isGpq(), static_cast<uint8_t>(number << 3 | 3), o0.id(), o1));
            return asmjit::kErrorOk;
        }
        return _emitI(id, o0, o1);
    }
    // A signed 8-bit value takes 83 /n ib, the accumulator EAX/RAX its short form, others 81 /n id.
    asmjit::Error alu(asmjit::InstId id, uint32_t number, const Gp& o0, const Imm& o1) {
        const int64_t v = o1.value();
        uint8_t* p = room();
        if (p == nullptr || !wide_gp(o0) || o1.type() != asmjit::ImmType::kInt || !fits_i32(v)) {
            return _emitI(id, o0, o1);
        }
        if (v >= -128 && v <= 127) {
            p = put(register_form(p, o0.isGpq(), 0x83, number, o0.id()), v, 1);
        } else if (o0.id() == 0) {
            if (o0.isGpq()) {
                *p++ = 0x48;
            }
            *p++ = static_cast<uint8_t>(number << 3 | 5);
            p = put(p, v, 4);
        } else {
            p = put(register_form(p, o0.isGpq(), 0x81, number, o0.id()), v, 4);
        }
        finish(p);
        return asmjit::kErrorOk;
    }
    // D1 /n for a count of 1, C1 /n ib otherwise (the count's low byte, as asmjit takes it).
    asmjit::Error shift(asmjit::InstId id, uint32_t number, const Gp& o0, const Imm& o1) {
        uint8_t* p = room();
        if (p == nullptr || !wide_gp(o0) || o1.type() != asmjit::ImmType::kInt) {
            return _emitI(id, o0, o1);
        }
        const uint32_t count = static_cast<uint32_t>(o1.value()) & 0xFF;
        if (count == 1) {
            p = register_form(p, o0.isGpq(), 0xD1, number, o0.id());
        } else {
            p = put(register_form(p, o0.isGpq(), 0xC1, number, o0.id()), count, 1);
        }
        finish(p);
        return asmjit::kErrorOk;
    }

    // Where the instruction goes, or null when asmjit must encode it.
    uint8_t* room() const {
        if ((_instOptions | _forcedInstOptions) != asmjit::InstOptions::kNone || _extraReg.isReg() || _inlineComment != nullptr ||
            static_cast<size_t>(_bufferEnd - _bufferPtr) < kLongest) {
            return nullptr;
        }
        return _bufferPtr;
    }
    void finish(uint8_t* end) {
        _bufferPtr = end;
        asmjit::CodeBuffer& buffer = _section->_buffer;
        const size_t size = static_cast<size_t>(end - _bufferData);
        if (buffer._size < size) {
            buffer._size = size;
        }
    }

    static bool wide_gp(const Gp& r) { return r.isGpd() || r.isGpq(); }
    // A memory operand of the shape encoded here, stating `size` bytes or none.
    static bool plain(const Mem& m, uint32_t size) {
        constexpr uint32_t kFree = uint32_t{asmjit::OperandSignature::kSizeMask} | uint32_t{Mem::kSignatureMemShiftValueMask} |
                                   uint32_t{asmjit::OperandSignature::kMemIndexTypeMask};
        constexpr uint32_t kShape = uint32_t(asmjit::OperandType::kMem) | uint32_t(asmjit::RegType::kGp64)
                                                                              << asmjit::OperandSignature::kMemBaseTypeShift;
        const asmjit::RegType index = m.indexType();
        return (m.signature().bits() & ~kFree) == kShape && (m.size() == 0 || m.size() == size) &&
               (index == asmjit::RegType::kNone || (index == asmjit::RegType::kGp64 && m.indexId() != 4));
    }

    static Op op(bool w, uint8_t opcode) { return Op{0, static_cast<uint8_t>(w ? 8 : 0), 0, opcode}; }
    static uint8_t* head(uint8_t* p, Op op, uint32_t rex) {
        if (op.prefix != 0) {
            *p++ = op.prefix;
        }
        rex |= op.rex;
        if (rex != 0) {
            *p++ = static_cast<uint8_t>(0x40 | rex);
        }
        if (op.escape != 0) {
            *p++ = op.escape;
        }
        *p++ = op.opcode;
        return p;
    }
    // A byte register that needs REX to be itself.
    static uint8_t byte_rex(const Gp& r) { return r.isGpbLo() && r.id() >= 4 && r.id() < 8 ? 0x40 : 0; }

    // Opcode and ModRM with two registers (`reg` in the reg field).
    static uint8_t* register_form(uint8_t* p, Op op, uint32_t reg, uint32_t rm) {
        p = head(p, op, (reg >> 3 & 1) << 2 | (rm >> 3 & 1));
        *p++ = static_cast<uint8_t>(0xC0 | (reg & 7) << 3 | (rm & 7));
        return p;
    }
    static uint8_t* register_form(uint8_t* p, bool w, uint8_t opcode, uint32_t reg, uint32_t rm) {
        return register_form(p, op(w, opcode), reg, rm);
    }
    // REX opcode ModRM [SIB] [disp8/disp32] with a register and a memory operand.
    static uint8_t* memory_form(uint8_t* p, bool w, uint8_t opcode, uint32_t reg, const Mem& m) {
        return memory_form(p, op(w, opcode), reg, m);
    }
    static uint8_t* memory_form(uint8_t* p, Op op, uint32_t reg, const Mem& m) {
        const uint32_t base = m.baseId();
        const bool indexed = m.hasIndex();
        const uint32_t index = indexed ? m.indexId() : 4;
        p = head(p, op, (reg >> 3 & 1) << 2 | (index >> 3 & 1) << 1 | (base >> 3 & 1));
        const int32_t disp = m.offsetLo32();
        const uint32_t mod = disp == 0 && (base & 7) != 5 ? 0x00 : (disp >= -128 && disp <= 127 ? 0x40 : 0x80);
        const uint32_t r = (reg & 7) << 3;
        if (!indexed && (base & 7) != 4) {
            *p++ = static_cast<uint8_t>(mod | r | (base & 7));
        } else {
            *p++ = static_cast<uint8_t>(mod | r | 4);
            *p++ = static_cast<uint8_t>(m.shift() << 6 | (index & 7) << 3 | (base & 7));
        }
        if (mod == 0x40) {
            *p++ = static_cast<uint8_t>(disp);
        } else if (mod == 0x80) {
            std::memcpy(p, &disp, 4);
            p += 4;
        }
        return p;
    }
};

} // namespace zjit
