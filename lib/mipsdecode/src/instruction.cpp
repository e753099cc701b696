// Instruction table, targets and disassembly text.

#include "mipsdecode/instruction.h"

#include <fmt/format.h>

#include <array>
#include <cassert>

namespace mipsdecode {
namespace {

// Turns one decoded instruction into assembly text. The buffer form of disassemble looks up the
// instruction's table entry, writes its mnemonic, then picks the operand layout from the entry's
// format. Every piece goes through TextOut, which stores what fits and counts the rest, so the
// returned length is that of the full text even when the buffer is too small. The string form
// relies on that count to decide whether a second, larger pass is needed.
constexpr std::array<std::string_view, 32> gpr_names = {
    "zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2", "t3", "t4", "t5", "t6", "t7",
    "s0",   "s1", "s2", "s3", "s4", "s5", "s6", "s7", "t8", "t9", "k0", "k1", "gp", "sp", "s8", "ra",
};

// Bounded writer over a caller's buffer that still counts the full length.
struct TextOut {
    char* out;
    size_t capacity;
    size_t length = 0;

    // Plain text takes this overload and is copied verbatim, so braces in a label are not read as
    // format fields.
    void put(std::string_view s) {
        for (char c : s) {
            // One byte stays reserved for the terminator. With capacity 4, "jalr" stores "jal" and
            // length still becomes 4; with capacity 0 nothing is stored.
            if (length + 1 < capacity)
                out[length] = c;
            ++length;
        }
    }
    template <typename... Args>
    void put(fmt::format_string<Args...> f, Args&&... args) {
        char tmp[64];
        auto r = fmt::format_to_n(tmp, sizeof(tmp), f, std::forward<Args>(args)...);
        // format_to_n reports the untruncated size, so it is clamped to what tmp holds. A single
        // formatted piece must therefore stay within 64 characters, or its tail is lost from both
        // text and count.
        put(std::string_view(tmp, r.size < sizeof(tmp) ? r.size : sizeof(tmp)));
    }
    void gpr(uint32_t r) { put(gpr_names[r & 31]); }
    void finish() {
        if (capacity != 0)
            out[length < capacity ? length : capacity - 1] = '\0';
    }
};

} // namespace

std::string_view mnemonic(InstrId id) { return instr_info(id).mnemonic; }

std::string_view gpr_name(uint32_t reg) { return gpr_names[reg & 31]; }

// Returns the full length without the terminator; a result of capacity or more means the text was
// cut.
size_t Instruction::disassemble(char* out, size_t capacity, std::string_view target_label) const {
    TextOut t{out, capacity};
    const InstrInfo& in = info();
    if (in.format == Format::Word) {
        t.put(".word 0x{:x}", word_);
        t.finish();
        return t.length;
    }
    t.put(in.mnemonic);
    // A non-empty label replaces the numeric address; formats without a target ignore it.
    auto target_text = [&](uint32_t address) {
        if (!target_label.empty()) {
            t.put(target_label);
        } else {
            t.put("0x{:x}", address);
        }
    };
    auto mem = [&] {
        t.put("{}(", simm16());
        t.gpr(rs());
        t.put(")");
    };
    // clang-format off
    switch (in.format) {
    case Format::None:
    case Format::Word:
        break;
    case Format::Rd: t.put(" "); t.gpr(rd()); break;
    case Format::Rs: t.put(" "); t.gpr(rs()); break;
    case Format::RdRs: t.put(" "); t.gpr(rd()); t.put(","); t.gpr(rs()); break;
    case Format::RdRt: t.put(" "); t.gpr(rd()); t.put(","); t.gpr(rt()); break;
    case Format::RdRsRt: t.put(" "); t.gpr(rd()); t.put(","); t.gpr(rs()); t.put(","); t.gpr(rt()); break;
    case Format::RdRtRs: t.put(" "); t.gpr(rd()); t.put(","); t.gpr(rt()); t.put(","); t.gpr(rs()); break;
    case Format::RdRtSa: t.put(" "); t.gpr(rd()); t.put(","); t.gpr(rt()); t.put(",0x{:x}", sa()); break;
    case Format::RsRt: t.put(" "); t.gpr(rs()); t.put(","); t.gpr(rt()); break;
    // The leading "zero" is fixed text, not a register read from the word.
    case Format::ZeroRsRt: t.put(" zero,"); t.gpr(rs()); t.put(","); t.gpr(rt()); break;
    case Format::JalrRdRs:
        t.put(" ");
        // Register 31 is the implied link register and is left out: "jalr t9", but "jalr v0,t9".
        if (rd() != 31) { t.gpr(rd()); t.put(","); }
        t.gpr(rs());
        break;
    case Format::RsRtCode:
        t.put(" "); t.gpr(rs()); t.put(","); t.gpr(rt());
        if (code_lower10() != 0) t.put(",0x{:x}", code_lower10());
        break;
    case Format::RsImm: t.put(" "); t.gpr(rs()); t.put(",{}", simm16()); break;
    case Format::Code20:
        if (code20() != 0) t.put(" 0x{:x}", code20());
        break;
    case Format::Code10x2:
        // A non-zero lower code forces both to be printed, even an upper 0, as in "0x0,0x5";
        // otherwise the lone number would read as the upper code.
        if (code_lower10() != 0) {
            t.put(" 0x{:x},0x{:x}", code_upper10(), code_lower10());
        } else if (code_upper10() != 0) {
            t.put(" 0x{:x}", code_upper10());
        }
        break;
    case Format::RtRsImm: t.put(" "); t.gpr(rt()); t.put(","); t.gpr(rs()); t.put(",{}", simm16()); break;
    case Format::RtRsImmHex: t.put(" "); t.gpr(rt()); t.put(","); t.gpr(rs()); t.put(",0x{:x}", imm16()); break;
    case Format::RtImmHex: t.put(" "); t.gpr(rt()); t.put(",0x{:x}", imm16()); break;
    case Format::Target: t.put(" "); target_text(branch_target()); break;
    case Format::RsTarget: t.put(" "); t.gpr(rs()); t.put(","); target_text(branch_target()); break;
    case Format::RsRtTarget:
        t.put(" "); t.gpr(rs()); t.put(","); t.gpr(rt()); t.put(","); target_text(branch_target());
        break;
    case Format::JumpTarget:
        // jalx switches to the 16-bit instruction set; its target is shown with that mode bit.
        t.put(" ");
        // The bit shows only in a numeric address (0x1000 becomes 0x1001); a label is printed
        // unchanged.
        target_text(jump_target() | (id_ == InstrId::jalx ? 1u : 0u));
        break;
    case Format::RtMem: t.put(" "); t.gpr(rt()); t.put(","); mem(); break;
    case Format::FtMem: t.put(" $f{},", ft()); mem(); break;
    case Format::CopMem: t.put(" ${},", rt()); mem(); break;
    case Format::CacheMem: t.put(" 0x{:x},", rt()); mem(); break;
    case Format::RtCopReg: t.put(" "); t.gpr(rt()); t.put(",${}", rd()); break;
    case Format::RtFs: t.put(" "); t.gpr(rt()); t.put(",$f{}", fs()); break;
    case Format::RtFcr:
        t.put(" "); t.gpr(rt());
        if (fs() == 0) {
            t.put(",c1_fir");
        } else if (fs() == 31) {
            t.put(",c1_fcsr");
        } else {
            t.put(",${}", fs());
        }
        break;
    case Format::FdFsFt: t.put(" $f{},$f{},$f{}", fd(), fs(), ft()); break;
    case Format::FdFs: t.put(" $f{},$f{}", fd(), fs()); break;
    case Format::FsFt: t.put(" $f{},$f{}", fs(), ft()); break;
    case Format::Cop25: t.put(" 0x{:x}", cop_function()); break;
    }
    // clang-format on
    t.finish();
    return t.length;
}

std::string Instruction::disassemble(std::string_view target_label) const {
    char buffer[96];
    size_t n = disassemble(buffer, sizeof(buffer), target_label);
    // Strictly less, because the terminator needs a byte too: 95 characters fit, 96 take the
    // second pass.
    if (n < sizeof(buffer))
        return std::string(buffer, n);
    std::string s(n, '\0');
    // Capacity n + 1 lets all n characters through; the terminator lands on the string's own null
    // at index n.
    disassemble(s.data(), n + 1, target_label);
    return s;
}

} // namespace mipsdecode
