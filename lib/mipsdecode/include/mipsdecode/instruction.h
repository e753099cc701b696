// VR4300 (MIPS III) instruction decoder.
//
// Decodes one 32-bit instruction word, as the CPU reads it (host value of the big-endian word),
// into an instruction id, and offers the instruction's fields, per-instruction flags and facts
// (the columns of instructions.def), branch and jump targets, and a disassembly text. Every word
// of the 32-bit space decodes to exactly one id; words that are no VR4300 instruction decode to
// InstrId::invalid.
//
// Threads: decoding is pure. The process-wide options (set_default_options) are meant to be set
// once at start-up, before any thread decodes with them.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mipsdecode {

enum class InstrId : uint16_t {
#define MIPS_INSTR(id, mnemonic, format, translation, flags) id,
#include "mipsdecode/instructions.def"
#undef MIPS_INSTR
    count
};

inline constexpr size_t instr_id_count = static_cast<size_t>(InstrId::count);

// How the operands of an instruction are written in its text.
enum class Format : uint8_t {
    None,       // eret
    Word,       // .word 0x1234 (not an instruction)
    Rd,         // mfhi rd
    Rs,         // jr rs
    RdRs,       // move rd,rs
    RdRt,       // negu rd,rt
    RdRsRt,     // addu rd,rs,rt
    RdRtRs,     // sllv rd,rt,rs
    RdRtSa,     // sll rd,rt,0x5
    RsRt,       // mult rs,rt
    ZeroRsRt,   // div zero,rs,rt
    JalrRdRs,   // jalr rs (rd = ra) or jalr rd,rs
    RsRtCode,   // teq rs,rt[,0xcode]
    RsImm,      // teqi rs,-5
    Code20,     // syscall[ 0xcode]
    Code10x2,   // break[ 0xa[,0xb]]
    RtRsImm,    // addiu rt,rs,-5
    RtRsImmHex, // ori rt,rs,0xff
    RtImmHex,   // lui rt,0x8000
    Target,     // b target
    RsTarget,   // bgez rs,target
    RsRtTarget, // beq rs,rt,target
    JumpTarget, // j target
    RtMem,      // lw rt,-8(rs)
    FtMem,      // lwc1 $f0,8(rs)
    CopMem,     // lwc2 $3,8(rs)
    CacheMem,   // cache 0x19,0(rs)
    RtCopReg,   // mfc0 rt,$12
    RtFs,       // mfc1 rt,$f0
    RtFcr,      // cfc1 rt,c1_fcsr
    FdFsFt,     // add.s $f0,$f2,$f4
    FdFs,       // mov.s $f0,$f2
    FsFt,       // c.eq.s $f0,$f2
    Cop25,      // c1 0x1234 (raw coprocessor operation)
};

// How the translator takes an instruction: the kind of its operation-table row, or a path of its
// own.
enum class Translation : uint8_t {
    Untranslated, // refused (the translator has no code for it)
    Nop,          // nothing to do
    Unary,        // one operand to one result: moves, lui, HI and LO, float signs, roots and conversions
    Binary,       // two operands to one result: arithmetic, logic, shifts, compares, loads
    CondBranch,   // a conditional branch, branch-likely or branch-and-link
    Store,        // a store
    MulDiv,       // a multiplication or division into HI and LO
    Transfer,     // j, b, jal, jalr and jr: jumps, calls, returns and switches
    Cop0Status,   // mfc0 and mtc0 (the status register)
    Cop1Control,  // cfc1 and ctc1 (the floating-point control and status register)
    Syscall,
    Break,
    Trap, // teq, tne, tlt, tge and their unsigned and immediate forms: a conditional fault
};

// Per-instruction flags.
enum Flag : uint32_t {
    Pseudo = 1u << 0,          // a pseudo form of another instruction (see DecoderOptions)
    Branch = 1u << 1,          // PC-relative branch with a 16-bit offset (conditional or b/bal)
    Likely = 1u << 2,          // branch likely: the delay slot runs only when taken
    Jump = 1u << 3,            // j, jal, jalx, jr, jalr
    JumpWithAddress = 1u << 4, // j, jal, jalx: the target is in the instruction
    Link = 1u << 5,            // writes a return address (jal, jalr, bgezal, ...)
    WritesRt = 1u << 6,        // writes general register rt
    WritesRd = 1u << 7,        // writes general register rd
    ReadsRs = 1u << 8,         // reads general register rs
    ReadsRt = 1u << 9,         // reads general register rt
    Load = 1u << 10,           // reads memory
    Store = 1u << 11,          // writes memory
    Float = 1u << 12,          // coprocessor 1 instruction
    Traps = 1u << 13,          // may raise a trap or overflow exception
    LowWordReads = 1u << 14,   // reads only the low words of the GPRs it reads (32-bit sums and
                               // differences, left and logical right 32-bit shifts, andi, stored
                               // words, halves and bytes, the base of a word, half or byte access)
    WordResult = 1u << 15,     // writes a sign-extended 32-bit result (the trapping sums aside)
    PlainAccess = 1u << 16,    // reads or writes memory at base + offset, as wide as it names (no
                               // unaligned, linked or coprocessor-2 form)
    HiLo = 1u << 17,           // reads or writes HI or LO
    Exception = 1u << 18,      // always raises an exception (syscall, break)
    FloatArith = 1u << 19,     // a float sum, difference, product or quotient, or a conversion
                               // between single and double
};

struct InstrInfo {
    std::string_view mnemonic;
    Format format;
    Translation translation;
    uint32_t flags;
};

// The instruction table, one row per id.
inline constexpr std::array<InstrInfo, instr_id_count> instr_table = {{
#define MIPS_INSTR(id, mnemonic, format, translation, flags)                                                                     \
    {mnemonic, Format::format, Translation::translation, static_cast<uint32_t>(flags)},
#include "mipsdecode/instructions.def"
#undef MIPS_INSTR
}};

// Row of the instruction table for an id (id must be below InstrId::count).
inline const InstrInfo& instr_info(InstrId id) {
    assert(static_cast<size_t>(id) < instr_id_count && "instr_info: id out of range");
    return instr_table[static_cast<size_t>(id)];
}
std::string_view mnemonic(InstrId id);

// Pseudo forms the decoder reports instead of the underlying instruction. All on by default;
// nop (the all-zero word) is always reported as nop.
struct DecoderOptions {
    bool pseudo_move = true; // or/addu/daddu rd,rs,zero -> move rd,rs
    bool pseudo_not = true;  // nor rd,rs,zero -> not rd,rs
    bool pseudo_negu = true; // subu rd,zero,rt -> negu rd,rt
    bool pseudo_b = true;    // beq zero,zero,target -> b target
    bool pseudo_beqz = true; // beq rs,zero,target -> beqz rs,target
    bool pseudo_bnez = true; // bne rs,zero,target -> bnez rs,target
    bool pseudo_bal = true;  // bgezal zero,target -> bal target
};

// Options for all decoding that names none. Set at start-up, before decoding threads start.
const DecoderOptions& default_options();
void set_default_options(const DecoderOptions& options);

// The id of one instruction word.
InstrId decode_id(uint32_t word, const DecoderOptions& options);
inline InstrId decode_id(uint32_t word) { return decode_id(word, default_options()); }

// Conventional names of the general registers ("zero", "at", ..., "s8", "ra").
std::string_view gpr_name(uint32_t reg);

class Instruction {
public:
    Instruction() = default;
    Instruction(uint32_t word, uint32_t vram) : Instruction(word, vram, default_options()) {}
    Instruction(uint32_t word, uint32_t vram, const DecoderOptions& options)
        : word_(word), vram_(vram), id_(decode_id(word, options)), flags_(instr_info(id_).flags) {}

    uint32_t raw() const { return word_; }
    uint32_t vram() const { return vram_; }
    InstrId id() const { return id_; }
    const InstrInfo& info() const { return instr_info(id_); }
    std::string_view mnemonic() const { return info().mnemonic; }
    bool valid() const { return id_ != InstrId::invalid; }
    bool has(uint32_t flag) const { return (flags_ & flag) != 0; }
    // The instruction's flags (its row's, kept here: the flags are read far more than the rest).
    uint32_t flags() const { return flags_; }

    // Flags.
    bool is_branch() const { return has(Branch); }
    bool is_branch_likely() const { return has(Likely); }
    bool is_jump() const { return has(Jump); }
    bool is_jump_with_address() const { return has(JumpWithAddress); }
    bool does_link() const { return has(Link); }
    bool modifies_rt() const { return has(WritesRt); }
    bool modifies_rd() const { return has(WritesRd); }
    bool reads_low_words_only() const { return has(LowWordReads); }
    bool writes_word_result() const { return has(WordResult); }
    bool is_plain_access() const { return has(PlainAccess); }
    bool uses_hi_lo() const { return has(HiLo); }
    bool raises_exception() const { return has(Exception); }
    Translation translation() const { return info().translation; }
    // The GPRs read (rs, rt) and written (rt, rd) as masks, bit n for GPR n; a link's $ra is
    // not among the written ones.
    uint32_t gpr_reads() const {
        const uint32_t flags = flags_;
        return ((flags & ReadsRs) != 0 ? 1u << rs() : 0) | ((flags & ReadsRt) != 0 ? 1u << rt() : 0);
    }
    uint32_t gpr_writes() const {
        const uint32_t flags = flags_;
        return ((flags & WritesRt) != 0 ? 1u << rt() : 0) | ((flags & WritesRd) != 0 ? 1u << rd() : 0);
    }

    // Fields (raw bits; meaningful where the instruction has them).
    uint32_t opcode() const { return word_ >> 26; }
    uint32_t rs() const { return (word_ >> 21) & 31; }
    uint32_t rt() const { return (word_ >> 16) & 31; }
    uint32_t rd() const { return (word_ >> 11) & 31; }
    uint32_t sa() const { return (word_ >> 6) & 31; }
    uint32_t function() const { return word_ & 63; }
    uint32_t fmt() const { return rs(); }
    uint32_t ft() const { return rt(); }
    uint32_t fs() const { return rd(); }
    uint32_t fd() const { return sa(); }
    uint32_t cop1_cs() const { return rd(); } // control register of cfc1/ctc1
    uint32_t base() const { return rs(); }
    uint16_t imm16() const { return static_cast<uint16_t>(word_); }
    int32_t simm16() const { return static_cast<int16_t>(word_); }
    uint32_t instr_index() const { return word_ & 0x03FFFFFF; }
    uint32_t code20() const { return (word_ >> 6) & 0xFFFFF; }      // syscall
    uint32_t code_upper10() const { return (word_ >> 16) & 0x3FF; } // break
    uint32_t code_lower10() const { return (word_ >> 6) & 0x3FF; }  // break, traps
    uint32_t cop_function() const { return word_ & 0x01FFFFFF; }    // c0/c1/c2

    // Target of a branch (vram + 4 + offset * 4) or of j/jal/jalx (the 256 MiB region of the
    // delay slot + index * 4); 0 for other instructions.
    uint32_t branch_target() const { return is_branch() ? vram_ + 4 + (static_cast<uint32_t>(simm16()) << 2) : 0; }
    uint32_t jump_target() const { return is_jump_with_address() ? ((vram_ + 4) & 0xF0000000u) | (instr_index() << 2) : 0; }
    // The branch or jump-with-address target, whichever the instruction has; 0 otherwise.
    uint32_t target() const { return is_branch() ? branch_target() : jump_target(); }

    // Disassembly: mnemonic, one space, operands separated by ','. Branch and jump targets are
    // written as 0x%x of the 32-bit address, or as `target_label` when one is given.
    // Writes at most `capacity` - 1 characters and a terminator; returns the text's full length.
    size_t disassemble(char* out, size_t capacity, std::string_view target_label = {}) const;
    std::string disassemble(std::string_view target_label = {}) const;

private:
    uint32_t word_ = 0;
    uint32_t vram_ = 0;
    InstrId id_ = InstrId::nop;
    uint32_t flags_ = 0;
};

} // namespace mipsdecode
