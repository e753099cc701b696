// The emitter's own encoder against asmjit's: every form it takes on, over every register, the
// memory operand shapes (each base, with and without an index, every scale, displacements at
// the edges of their encodings) and immediates at the edges of theirs, must give asmjit's
// bytes (or leave the instruction to asmjit, which then gives its own bytes or error).
#include <gtest/gtest.h>

#include <asmjit/x86.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "zjit/fast_assembler.h"

namespace {

namespace x86 = asmjit::x86;
using asmjit::InstId;
using asmjit::Operand;
namespace Inst = x86::Inst;

// 127/128 and -128/-129 lie on either side of the one-byte displacement, and 0 can drop the
// displacement except where the base is rbp or r13. memories() picks from this table modulo 10,
// its length, so a new entry needs that number changed too.
const int32_t kDisplacements[] = {0, 1, -1, 127, 128, -128, -129, 0x12345, INT32_MAX, INT32_MIN};
x86::Gp gp(uint32_t size, uint32_t id) {
    switch (size) {
    case 1: return x86::gpb(id);
    case 2: return x86::gpw(id);
    case 4: return x86::gpd(id);
    default: return x86::gpq(id);
    }
}

// Memory operands of every shape: each base register alone and with an index, every scale,
// and the edge displacements, stating `size` bytes.
std::vector<x86::Mem> memories(uint32_t size) {
    // Gives 16 * 10 operands without an index and 16 * 16 with one, 416 in all.
    std::vector<x86::Mem> out;
    for (uint32_t base = 0; base < 16; base++) {
        for (int32_t disp : kDisplacements) {
            out.push_back(x86::ptr(x86::gpq(base), disp, size));
        }
        for (uint32_t index = 0; index < 16; index++) {
            // The shift is the power of two of the scale. Base 3 with index 2 gives sum 5: shift 1
            // (scale 2) and displacement entry 5, which is -128. Taking both from the sum varies
            // them over the register pairs without multiplying the number of cases.
            const uint32_t shift = (base + index) % 4;
            out.push_back(x86::ptr(x86::gpq(base), x86::gpq(index), shift, kDisplacements[(base + index) % 10], size));
        }
    }
    return out;
}

// The forms the fast assembler encodes itself, and their neighbours that it must leave to
// asmjit (other sizes, and memory operands asmjit rejects or encodes otherwise).
enum class Form {
    MovRR,
    MovRM,
    MovMR,
    MovsxdRR,
    MovsxdRM,
    LeaRM,
    MovRI,
    AluRR,
    AluRM,
    AluRI,
    TestRR,
    ShiftRI,
    MovzxRR,
    ImulRR,
    UnaryR,
    SetccR,
    SseXM,
    SseMX,
    SseXX
};

// One instruction to emit with both assemblers; o1 stays empty for the one-operand forms. Where
// inline_form is false nothing is demanded about the path taken, only the same bytes and error as
// asmjit.
struct Case {
    Form form;
    Operand o0, o1;
    bool inline_form = false;  // one the fast assembler must encode itself
    InstId id = Inst::kIdNone; // the operation of the group forms
};

// Values on both sides of the signed and unsigned 8-, 16- and 32-bit limits, then the 64-bit
// extremes. -0x7FFFFFFF - 1 is INT32_MIN and -0x80000001 is the first value below it.
const int64_t kImmediates[] = {0,
                               1,
                               -1,
                               2,
                               31,
                               127,
                               128,
                               -128,
                               -129,
                               255,
                               256,
                               0x7FFF,
                               0x8000,
                               -0x8000,
                               0xFFFF,
                               0x12345678,
                               0x7FFFFFFF,
                               0x80000000,
                               0xFFFFFFFF,
                               -0x7FFFFFFF - 1,
                               -0x80000001LL,
                               0x100000000LL,
                               INT64_MIN,
                               INT64_MAX};
// cmp needs no case of its own in alu_form(), which emits it by default. Any further operation
// added here does need one: without it both assemblers would emit cmp and still agree.
const InstId kAlu[] = {Inst::kIdAdd, Inst::kIdOr,  Inst::kIdAdc, Inst::kIdSbb,
                       Inst::kIdAnd, Inst::kIdSub, Inst::kIdXor, Inst::kIdCmp};
const InstId kShifts[] = {Inst::kIdShl, Inst::kIdShr, Inst::kIdSar, Inst::kIdRol, Inst::kIdRor};

bool wide(uint32_t size) { return size == 4 || size == 8; }
// Register number 4 is rsp, which x86-64 cannot use as an index because that code means "no
// index". r12 shares its low three bits but has number 12 and is a valid index.
bool plain(const x86::Mem& m) { return !m.hasIndex() || m.indexId() != 4; }

std::vector<Case> cases() {
    std::vector<Case> out;
    // The lambdas below capture this by reference, so each call stamps its cases with the value
    // set just before it.
    InstId op = Inst::kIdNone; // the operation given to the group forms added next
    auto rr = [&](Form form, uint32_t s0, uint32_t s1) {
        for (uint32_t a = 0; a < 16; a++) {
            for (uint32_t b = 0; b < 16; b++) {
                // Which size pairs must be encoded inline: movsxd only 64 from 32 bits, movzx to
                // 32 or 64 bits from 8 or 16, and the others only with two equal sizes of 32 or 64
                // bits.
                const bool fits = form == Form::MovsxdRR  ? s0 == 8 && s1 == 4
                                  : form == Form::MovzxRR ? wide(s0) && (s1 == 1 || s1 == 2)
                                                          : wide(s0) && s0 == s1;
                out.push_back({form, gp(s0, a), gp(s1, b), fits, op});
            }
        }
    };
    // Pairs each memory shape with one register, cycling through all 16, since a full cross
    // product would be 16 times as large.
    auto rm = [&](Form form, uint32_t s0, uint32_t msize) {
        uint32_t r = 0;
        // A memory size of 0 means that the operand states none and the register decides. For lea
        // the stated size plays no part, as it only computes the address, so any is accepted.
        const bool fits = form == Form::MovsxdRM ? s0 == 8 && (msize == 0 || msize == 4)
                                                 : wide(s0) && (form == Form::LeaRM || msize == 0 || msize == s0);
        for (const x86::Mem& m : memories(msize)) {
            out.push_back({form, gp(s0, r++ % 16), m, fits && plain(m), op});
        }
    };
    auto mr = [&](Form form, uint32_t msize, uint32_t s1) {
        // Starting at 5 instead of 0 pairs the stores with other registers than the loads of the
        // same shapes. No operation is passed on because none of the group forms writes to memory.
        uint32_t r = 5;
        for (const x86::Mem& m : memories(msize)) {
            out.push_back({form, m, gp(s1, r++ % 16), wide(s1) && (msize == 0 || msize == s1) && plain(m)});
        }
    };
    for (uint32_t s : {1u, 2u, 4u, 8u}) {
        rr(Form::MovRR, s, s);
        rm(Form::MovRM, s, s);
        mr(Form::MovMR, s, s);
        rm(Form::MovRM, s, 0);
        mr(Form::MovMR, 0, s);
        rm(Form::LeaRM, s, 0);
        rm(Form::LeaRM, s, 8);
    }
    rr(Form::MovRR, 8, 4); // asmjit's error
    rm(Form::MovRM, 8, 4);
    mr(Form::MovMR, 2, 4);
    rr(Form::MovsxdRR, 8, 4);
    rr(Form::MovsxdRR, 4, 4);
    rr(Form::MovsxdRR, 8, 2);
    // A source of unstated size or of 4 bytes must go inline; 8 bytes is the mismatch.
    for (uint32_t size : {0u, 4u, 8u}) {
        rm(Form::MovsxdRM, 8, size);
    }
    rm(Form::MovsxdRM, 4, 4);
    auto ri = [&](Form form, uint32_t s0) {
        for (uint32_t a = 0; a < 16; a++) {
            for (int64_t v : kImmediates) {
                bool fits = wide(s0);
                if (form == Form::MovRI) {
                    // A 64-bit mov takes any value. A 32-bit one takes whatever fits 32 bits as
                    // signed or unsigned: 0xFFFFFFFF is in, 0x100000000 is out.
                    fits = fits && (s0 == 8 || (v >= INT32_MIN && v <= int64_t{UINT32_MAX}));
                } else if (form == Form::AluRI) {
                    // The immediate of these operations is at most 32 bits and sign-extended, so
                    // 0x80000000 is already outside. Shifts have no range condition: at 32 and 64
                    // bits even 256 or INT64_MIN must be handled inline.
                    fits = fits && v >= INT32_MIN && v <= INT32_MAX;
                }
                out.push_back({form, gp(s0, a), asmjit::Imm(v), fits, op});
            }
        }
    };
    for (uint32_t s : {1u, 2u, 4u, 8u}) {
        ri(Form::MovRI, s);
        // Only describe() uses this for the test cases; emit() chooses the instruction by the
        // form.
        op = Inst::kIdTest;
        rr(Form::TestRR, s, s);
        for (InstId id : kAlu) {
            op = id;
            rr(Form::AluRR, s, s);
            rm(Form::AluRM, s, s);
            rm(Form::AluRM, s, 0);
            ri(Form::AluRI, s);
        }
        for (InstId id : kShifts) {
            op = id;
            ri(Form::ShiftRI, s);
        }
    }
    // Back to none, so that describe() names the movzx and imul cases by their form and not by the
    // last shift.
    op = Inst::kIdNone;
    for (uint32_t to : {2u, 4u, 8u}) {
        // Some pairs do not widen at all, such as 4 from 4 or 2 from 4; rr() marks those, and
        // every 16-bit destination, as not inline.
        for (uint32_t from : {1u, 2u, 4u}) {
            rr(Form::MovzxRR, to, from);
        }
    }
    for (uint32_t s : {1u, 2u, 4u, 8u}) {
        rr(Form::ImulRR, s, s);
        for (InstId id : {Inst::kIdNot, Inst::kIdNeg}) {
            for (uint32_t a = 0; a < 16; a++) {
                out.push_back({Form::UnaryR, gp(s, a), Operand(), wide(s), id});
            }
        }
    }
    for (InstId id : {Inst::kIdSetb, Inst::kIdSetae, Inst::kIdSete, Inst::kIdSetne, Inst::kIdSetbe, Inst::kIdSeta, Inst::kIdSetnp,
                      Inst::kIdSetl, Inst::kIdSetge, Inst::kIdSetle, Inst::kIdSetg}) {
        for (uint32_t a = 0; a < 16; a++) {
            out.push_back({Form::SetccR, x86::gpb(a), Operand(), true, id});
            out.push_back({Form::SetccR, x86::gpd(a), Operand(), false, id});
        }
        // ah, ch, dh and bh share the encodings 4 to 7 with spl, bpl, sil and dil and are told
        // apart by the absence of a REX prefix. Mixing them up would set the wrong byte, so they
        // are checked separately.
        for (const x86::Gp& high : {x86::ah, x86::bh, x86::ch, x86::dh}) {
            out.push_back({Form::SetccR, high, Operand(), false, id});
        }
    }
    for (InstId id : {Inst::kIdMovss, Inst::kIdMovsd, Inst::kIdMovaps}) {
        for (uint32_t a = 0; a < 16; a++) {
            for (uint32_t b = 0; b < 16; b++) {
                out.push_back({Form::SseXX, x86::xmm(a), x86::xmm(b), true, id});
            }
        }
        // movaps is covered between registers only; sse() has no memory overload for it and would
        // emit movsd instead.
        if (id == Inst::kIdMovaps) {
            continue;
        }
        for (uint32_t size : {0u, 4u, 8u}) {
            uint32_t r = 0;
            for (const x86::Mem& m : memories(size)) {
                // The load and the store of a shape use the same register; r advances only in the
                // second line. The stated size does not matter for going inline, only the index
                // does.
                out.push_back({Form::SseXM, x86::xmm(r % 16), m, plain(m), id});
                out.push_back({Form::SseMX, m, x86::xmm(r++ % 16), plain(m), id});
            }
        }
    }
    // Operands of different sizes, a 64-bit register with 32-bit ones, which are not expected
    // inline.
    op = Inst::kIdAdd;
    rr(Form::AluRR, 8, 4);
    rm(Form::AluRM, 8, 4);
    op = Inst::kIdNone;
    // Shapes asmjit encodes otherwise or not at all: 32-bit base, a label, an absolute address.
    asmjit::CodeHolder holder;
    // A label can only be made by an emitter attached to an initialised holder. Both are gone when
    // this function returns, but the operand holds just the label's id, and emit_all() makes no
    // label in its own holders, so both assemblers get it under the same conditions.
    holder.init(asmjit::Environment::host());
    x86::Assembler labels(&holder);
    const asmjit::Label label = labels.newLabel();
    for (const x86::Mem& m :
         {x86::dword_ptr(x86::eax, 4), x86::dword_ptr(x86::ecx, x86::edx, 2), x86::dword_ptr(label, 8), x86::dword_ptr(0x1234),
          x86::dword_ptr(x86::rax, x86::xmm1), x86::dword_ptr(x86::rbx, x86::rsp), x86::ptr(x86::rip, 16, 4)}) {
        // These leave inline_form at false. Each address is tried as a load, a sign-extending
        // load, a store and a lea.
        out.push_back({Form::MovRM, x86::eax, m});
        out.push_back({Form::MovsxdRM, x86::rax, m});
        out.push_back({Form::MovMR, m, x86::r9d});
        out.push_back({Form::LeaRM, x86::r12, m});
    }
    return out;
}

// The group's operation through its own overload (one per form), as generated code calls it.
template <typename A, typename O>
asmjit::Error alu_form(A& a, InstId id, const x86::Gp& o0, const O& o1) {
    // The type of o1 is known at compile time, so every call resolves to the assembler's own
    // overload for a register, memory or immediate operand.
    switch (id) {
    case Inst::kIdAdd: return a.add(o0, o1);
    case Inst::kIdOr: return a.or_(o0, o1);
    case Inst::kIdAdc: return a.adc(o0, o1);
    case Inst::kIdSbb: return a.sbb(o0, o1);
    case Inst::kIdAnd: return a.and_(o0, o1);
    case Inst::kIdSub: return a.sub(o0, o1);
    case Inst::kIdXor: return a.xor_(o0, o1);
    default: return a.cmp(o0, o1);
    }
}
template <typename A>
asmjit::Error alu(A& a, const Case& c) {
    const auto& gp0 = c.o0.template as<x86::Gp>();
    switch (c.form) {
    case Form::AluRR: return alu_form(a, c.id, gp0, c.o1.template as<x86::Gp>());
    case Form::AluRM: return alu_form(a, c.id, gp0, c.o1.template as<x86::Mem>());
    default: return alu_form(a, c.id, gp0, c.o1.template as<asmjit::Imm>());
    }
}

// setg is the default, so a condition added to the list in cases() needs its own line here, or
// both assemblers would emit setg and agree.
template <typename A>
asmjit::Error setcc(A& a, InstId id, const x86::Gp& r) {
    switch (id) {
    case Inst::kIdSetb: return a.setb(r);
    case Inst::kIdSetae: return a.setae(r);
    case Inst::kIdSete: return a.sete(r);
    case Inst::kIdSetne: return a.setne(r);
    case Inst::kIdSetbe: return a.setbe(r);
    case Inst::kIdSeta: return a.seta(r);
    case Inst::kIdSetnp: return a.setnp(r);
    case Inst::kIdSetl: return a.setl(r);
    case Inst::kIdSetge: return a.setge(r);
    case Inst::kIdSetle: return a.setle(r);
    default: return a.setg(r);
    }
}
template <typename A>
asmjit::Error sse(A& a, const Case& c) {
    // as<>() only views the operand as another type, without checking it. All four views are
    // formed up front, and the form decides which of them may be used.
    const auto& x0 = c.o0.template as<x86::Xmm>();
    const auto& x1 = c.o1.template as<x86::Xmm>();
    const auto& m0 = c.o0.template as<x86::Mem>();
    const auto& m1 = c.o1.template as<x86::Mem>();
    const bool ss = c.id == Inst::kIdMovss;
    switch (c.form) {
    case Form::SseXX: return c.id == Inst::kIdMovaps ? a.movaps(x0, x1) : ss ? a.movss(x0, x1) : a.movsd(x0, x1);
    case Form::SseXM: return ss ? a.movss(x0, m1) : a.movsd(x0, m1);
    default: return ss ? a.movss(m0, x1) : a.movsd(m0, x1);
    }
}

// Emits one case through the typed methods of A, the concrete assembler type, so that the
// overloads of the fast assembler are the ones called. The operands are views as in sse(): each
// form touches only those that match its kinds.
template <typename A>
asmjit::Error emit(A& a, const Case& c) {
    const auto& gp0 = c.o0.template as<x86::Gp>();
    const auto& gp1 = c.o1.template as<x86::Gp>();
    const auto& m0 = c.o0.template as<x86::Mem>();
    const auto& m1 = c.o1.template as<x86::Mem>();
    switch (c.form) {
    case Form::MovRR: return a.mov(gp0, gp1);
    case Form::MovRM: return a.mov(gp0, m1);
    case Form::MovMR: return a.mov(m0, gp1);
    case Form::MovsxdRR: return a.movsxd(gp0, gp1);
    case Form::MovsxdRM: return a.movsxd(gp0, m1);
    case Form::LeaRM: return a.lea(gp0, m1);
    case Form::MovRI: return a.mov(gp0, c.o1.template as<asmjit::Imm>());
    case Form::TestRR: return a.test(gp0, gp1);
    case Form::AluRR:
    case Form::AluRM:
    case Form::AluRI: return alu(a, c);
    case Form::MovzxRR: return a.movzx(gp0, gp1);
    case Form::ImulRR: return a.imul(gp0, gp1);
    case Form::UnaryR: return c.id == Inst::kIdNot ? a.not_(gp0) : a.neg(gp0);
    case Form::SetccR: return setcc(a, c.id, gp0);
    case Form::SseXX:
    case Form::SseXM:
    case Form::SseMX: return sse(a, c);
    case Form::ShiftRI: {
        const auto& imm = c.o1.template as<asmjit::Imm>();
        switch (c.id) {
        case Inst::kIdShl: return a.shl(gp0, imm);
        case Inst::kIdShr: return a.shr(gp0, imm);
        case Inst::kIdSar: return a.sar(gp0, imm);
        case Inst::kIdRol: return a.rol(gp0, imm);
        default: return a.ror(gp0, imm);
        }
    }
    }
    // Every form returns above; this covers a value outside the enumeration.
    return asmjit::kErrorInvalidState;
}

// Counts the instructions that went through asmjit's general path.
struct Counting : zjit::FastAssembler {
    using zjit::FastAssembler::FastAssembler;
    // asmjit's typed methods end in this virtual call when an instruction is not encoded inline,
    // so the count rises exactly for those left to the general path. The call is passed on
    // unchanged.
    asmjit::Error _emit(asmjit::InstId id, const asmjit::Operand_& o0, const asmjit::Operand_& o1, const asmjit::Operand_& o2,
                        const asmjit::Operand_* ext) override {
        general++;
        return zjit::FastAssembler::_emit(id, o0, o1, o2, ext);
    }
    size_t general = 0;
};

// The outcome of one run over the cases. errors and ends have one entry per case, failed ones
// included, so index i means the same case in both runs; general is filled only for Counting.
struct Emitted {
    std::vector<bool> general; // per case: went through asmjit's general path
    std::vector<asmjit::Error> errors;
    std::vector<size_t> ends; // offset after each case
    std::vector<uint8_t> bytes;
};

// All cases into one buffer, which grows past its first size on the way (the fast assembler
// leaves the instructions where it must grow to asmjit).
template <typename A>
Emitted emit_all(const std::vector<Case>& all) {
    // Each run gets its own holder, so offsets start at 0 in both and can be compared directly.
    asmjit::CodeHolder code;
    code.init(asmjit::Environment::host());
    A a(&code);
    Emitted out;
    for (const Case& c : all) {
        out.errors.push_back(emit(a, c));
        out.ends.push_back(a.offset());
        // Only Counting has the counter. It is reset after every case, so each entry speaks for
        // its own instruction alone.
        if constexpr (std::is_same_v<A, Counting>) {
            out.general.push_back(a.general != 0);
            a.general = 0;
        }
    }
    // Fetched only after the last case, because growing the buffer can move its data.
    const asmjit::CodeBuffer& buffer = code.textSection()->buffer();
    out.bytes.assign(buffer.data(), buffer.data() + buffer.size());
    return out;
}

std::string fmt_byte(uint8_t b) {
    // Two hex digits, a space and the terminating zero fill the four bytes exactly.
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", b);
    return text;
}

std::string describe(const Case& c) {
    static const char* const kNames[] = {"mov", "mov", "mov", "movsxd", "movsxd", "lea",   "mov",
                                         "",    "",    "",    "",       "",       "movzx", "imul"};
    asmjit::String text;
    // Cases with an operation id get their name from asmjit. The others go by form, where the
    // empty table entries stand for the group forms that carry an id.
    if (c.id != Inst::kIdNone) {
        asmjit::InstAPI::instIdToString(asmjit::Arch::kX64, c.id, text);
    } else {
        text.append(kNames[std::min<size_t>(static_cast<size_t>(c.form), std::size(kNames) - 1)]);
    }
    text.append(" ");
    asmjit::Formatter::formatOperand(text, asmjit::FormatFlags::kNone, nullptr, asmjit::Arch::kX64, c.o0);
    if (!c.o1.isNone()) {
        text.append(", ");
        asmjit::Formatter::formatOperand(text, asmjit::FormatFlags::kNone, nullptr, asmjit::Arch::kX64, c.o1);
    }
    return text.data();
}

TEST(FastAssembler, GivesAsmjitsBytesForEveryForm) {
    const std::vector<Case> all = cases();
    const Emitted expected = emit_all<x86::Assembler>(all);
    const Emitted actual = emit_all<Counting>(all);
    ASSERT_EQ(expected.errors.size(), actual.errors.size());
    size_t mismatches = 0;
    // Stops after 20 mismatches, so that one broken encoding does not flood the log.
    for (size_t i = 0; i < all.size() && mismatches < 20; i++) {
        // Case i covers the bytes from the end of the case before it up to its own end: with ends
        // 3 and 7, case 1 is bytes 3 to 6.
        const size_t start = i == 0 ? 0 : expected.ends[i - 1];
        // The start from the expected run also holds for the actual one, because the loop stops at
        // the first differing end. The ends are compared before the bytes, so the byte comparison
        // runs only over a range that both buffers have.
        const bool same =
            expected.errors[i] == actual.errors[i] && expected.ends[i] == actual.ends[i] &&
            std::equal(expected.bytes.begin() + start, expected.bytes.begin() + expected.ends[i], actual.bytes.begin() + start);
        if (!same) {
            std::string want, got;
            for (size_t k = start; k < expected.ends[i]; k++)
                want += fmt_byte(expected.bytes[k]);
            // The extra bound keeps the read inside the buffer, whatever end offset was recorded.
            for (size_t k = start; k < actual.ends[i] && k < actual.bytes.size(); k++)
                got += fmt_byte(actual.bytes[k]);
            ADD_FAILURE() << describe(all[i]) << ": asmjit " << want << " (error " << expected.errors[i] << "), ours " << got
                          << " (error " << actual.errors[i] << ")";
            mismatches++;
            if (expected.ends[i] != actual.ends[i]) {
                break; // the rest is shifted
            }
        }
    }
    // Also covers what the loop did not reach after its limit or after a shift in the offsets.
    EXPECT_TRUE(expected.bytes == actual.bytes) << expected.bytes.size() << " bytes against " << actual.bytes.size();
    // The forms encoded inline were, but where the buffer had to grow (a few times).
    size_t inline_forms = 0, general = 0;
    // Equal bytes alone would also result if everything went to asmjit, so this counts the cases
    // that should have been inline but took the general path.
    for (size_t i = 0; i < all.size(); i++) {
        inline_forms += all[i].inline_form;
        general += all[i].inline_form && actual.general[i];
    }
    // Keeps the next check meaningful: with few cases marked inline, a small count of general ones
    // would prove nothing.
    EXPECT_GT(inline_forms, all.size() / 3);
    EXPECT_LE(general, 8u) << "of " << inline_forms;
}

} // namespace
