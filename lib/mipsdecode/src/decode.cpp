// Word -> instruction id. The primary and SPECIAL opcodes come from tables where nothing but
// their fields decides; the rest, and the other opcode tables of the VR4300 (REGIMM, the three
// coprocessors and the floating-point formats), from one switch each. Fields that an
// instruction defines as zero must be zero, else the word is no instruction (or, for
// coprocessor operations with the CO bit set, the raw coprocessor operation c0/c1/c2).

#include "mipsdecode/instruction.h"

#include <array>

namespace mipsdecode {
namespace {

using I = InstrId;

// `count` must stay below 32, because shifting 1u by 32 is undefined. The widest field asked for
// in this file is 19 bits.
constexpr uint32_t bits(uint32_t word, int lo, int count) { return (word >> lo) & ((1u << count) - 1); }
constexpr uint32_t rs_of(uint32_t w) { return bits(w, 21, 5); }
constexpr uint32_t rt_of(uint32_t w) { return bits(w, 16, 5); }
constexpr uint32_t rd_of(uint32_t w) { return bits(w, 11, 5); }
constexpr uint32_t sa_of(uint32_t w) { return bits(w, 6, 5); }

// Read through default_options() by each decode that names no options. It is a plain object
// without a lock, so a write during another thread's decode would be a data race.
DecoderOptions g_default_options;

// The opcodes that a table answers: the instruction, and the fields it defines as zero (a word
// with any of them set is no instruction). I::count: the opcode needs its switch (pseudo forms
// that depend on the options, nested tables).
struct Row {
    // An opcode the builders never assign keeps this default, so unassigned slots decode to
    // invalid with no entry of their own.
    I id = I::invalid;
    // Tested with a single AND against the word. 0 accepts any operand bits, which is what a
    // one-element initializer such as {I::j} gives.
    uint32_t zero = 0;
};
constexpr uint32_t kRsField = 31u << 21, kRtField = 31u << 16, kRdField = 31u << 11, kSaField = 31u << 6;
// I::count is one past the last real id, so it can't collide with an instruction. It must not
// leave the decoder, since instr_info() asserts that an id is below it.
constexpr I kSwitch = I::count;

constexpr std::array<Row, 64> primary_rows() {
    std::array<Row, 64> r{};
    // Keep this list in step with the switch in decode_id(): an opcode marked here without a case
    // there decodes to invalid, and a case without a mark here is never reached.
    for (uint32_t op : {0x00u, 0x01u, 0x04u, 0x05u, 0x10u, 0x11u, 0x12u})
        r[op] = {kSwitch};
    r[0x02] = {I::j};
    r[0x03] = {I::jal};
    r[0x06] = {I::blez, kRtField};
    r[0x07] = {I::bgtz, kRtField};
    r[0x08] = {I::addi};
    r[0x09] = {I::addiu};
    r[0x0A] = {I::slti};
    r[0x0B] = {I::sltiu};
    r[0x0C] = {I::andi};
    r[0x0D] = {I::ori};
    r[0x0E] = {I::xori};
    r[0x0F] = {I::lui, kRsField};
    r[0x14] = {I::beql};
    r[0x15] = {I::bnel};
    r[0x16] = {I::blezl, kRtField};
    r[0x17] = {I::bgtzl, kRtField};
    r[0x18] = {I::daddi};
    r[0x19] = {I::daddiu};
    r[0x1A] = {I::ldl};
    r[0x1B] = {I::ldr};
    r[0x1D] = {I::jalx};
    // Indexed by opcode - 0x20, so position is the encoding: opcode 0x23 takes memory[3], lw. The
    // two invalid entries hold the places of 0x33 and 0x3B; dropping one would shift every later
    // instruction.
    const I memory[] = {I::lb,   I::lh,  I::lwl, I::lw,   I::lbu,   I::lhu,     I::lwr,  I::lwu,  I::sb,      I::sh,  I::swl,
                        I::sw,   I::sdl, I::sdr, I::swr,  I::cache, I::ll,      I::lwc1, I::lwc2, I::invalid, I::lld, I::ldc1,
                        I::ldc2, I::ld,  I::sc,  I::swc1, I::swc2,  I::invalid, I::scd,  I::sdc1, I::sdc2,    I::sd};
    for (uint32_t i = 0; i < 32; i++)
        r[0x20 + i] = {memory[i]};
    return r;
}
constexpr std::array<Row, 64> kPrimaryRows = primary_rows();

constexpr std::array<Row, 64> special_rows() {
    std::array<Row, 64> r{};
    // These functs need more than a zero-field test: 0x00 has to tell nop from sll, and the others
    // may become pseudo forms. Each needs its case in decode_special().
    for (uint32_t f : {0x00u, 0x21u, 0x23u, 0x25u, 0x27u, 0x2Du})
        r[f] = {kSwitch};
    r[0x02] = {I::srl, kRsField};
    r[0x03] = {I::sra, kRsField};
    r[0x04] = {I::sllv, kSaField};
    r[0x06] = {I::srlv, kSaField};
    r[0x07] = {I::srav, kSaField};
    r[0x08] = {I::jr, kRtField | kRdField | kSaField};
    // jr reads only rs, so the other three register fields must be zero. jalr on the next row
    // leaves rd free, because rd names the register that receives the return address.
    r[0x09] = {I::jalr, kRtField | kSaField};
    r[0x0C] = {I::syscall};
    r[0x0D] = {I::break_};
    // Twenty bits from bit 6 up, which is rs, rt, rd and sa together (mask 0x03FFFFC0).
    r[0x0F] = {I::sync, ((1u << 20) - 1) << 6};
    r[0x10] = {I::mfhi, kRsField | kRtField | kSaField};
    r[0x11] = {I::mthi, kRtField | kRdField | kSaField};
    r[0x12] = {I::mflo, kRsField | kRtField | kSaField};
    r[0x13] = {I::mtlo, kRtField | kRdField | kSaField};
    r[0x14] = {I::dsllv, kSaField};
    r[0x16] = {I::dsrlv, kSaField};
    r[0x17] = {I::dsrav, kSaField};
    const I muldiv[8] = {I::mult, I::multu, I::div, I::divu, I::dmult, I::dmultu, I::ddiv, I::ddivu};
    for (uint32_t i = 0; i < 8; i++)
        r[0x18 + i] = {muldiv[i], kRdField | kSaField};
    r[0x20] = {I::add, kSaField};
    r[0x22] = {I::sub, kSaField};
    r[0x24] = {I::and_, kSaField};
    r[0x26] = {I::xor_, kSaField};
    r[0x2A] = {I::slt, kSaField};
    r[0x2B] = {I::sltu, kSaField};
    r[0x2C] = {I::dadd, kSaField};
    r[0x2E] = {I::dsub, kSaField};
    r[0x2F] = {I::dsubu, kSaField};
    // The traps carry a code in bits 6 to 15, so no field is required to be zero; syscall and
    // break above accept their code bits for the same reason.
    r[0x30] = {I::tge};
    r[0x31] = {I::tgeu};
    r[0x32] = {I::tlt};
    r[0x33] = {I::tltu};
    r[0x34] = {I::teq};
    r[0x36] = {I::tne};
    r[0x38] = {I::dsll, kRsField};
    r[0x3A] = {I::dsrl, kRsField};
    r[0x3B] = {I::dsra, kRsField};
    r[0x3C] = {I::dsll32, kRsField};
    r[0x3E] = {I::dsrl32, kRsField};
    r[0x3F] = {I::dsra32, kRsField};
    return r;
}
constexpr std::array<Row, 64> kSpecialRows = special_rows();

InstrId decode_special(uint32_t w, const DecoderOptions& o) {
    const uint32_t funct = w & 63;
    // Example: 0x00200002 has funct 0x02 (srl) with rs = 1. The row's mask covers rs, the AND is
    // nonzero, and the result is invalid.
    if (const Row& row = kSpecialRows[funct]; row.id != kSwitch) {
        return (w & row.zero) == 0 ? row.id : I::invalid;
    }
    const uint32_t rs = rs_of(w), rt = rt_of(w), sa = sa_of(w);
    switch (funct) {
    case 0x00:
        // Has to come before the sll test, which the zero word would also pass. Only the exact
        // zero word is nop: 0x00000040, a shift of register zero by 1, stays sll.
        if (w == 0)
            return I::nop;
        return rs == 0 ? I::sll : I::invalid;
    case 0x21:
        if (sa != 0)
            return I::invalid;
        // Only rt is tested. 0x00801021 (rd = 2, rs = 4, rt = 0) becomes move, while the same sum
        // with the operands swapped stays addu.
        return (o.pseudo_move && rt == 0) ? I::move : I::addu;
    case 0x23:
        if (sa != 0)
            return I::invalid;
        // Here rs is the operand that must be register zero, since 0 - rt is the negation; rt = 0
        // would only be a copy.
        return (o.pseudo_negu && rs == 0) ? I::negu : I::subu;
    case 0x25:
        if (sa != 0)
            return I::invalid;
        return (o.pseudo_move && rt == 0) ? I::move : I::or_;
    case 0x27:
        if (sa != 0)
            return I::invalid;
        return (o.pseudo_not && rt == 0) ? I::not_ : I::nor;
    case 0x2D:
        if (sa != 0)
            return I::invalid;
        return (o.pseudo_move && rt == 0) ? I::move : I::daddu;
    default: return I::invalid;
    }
}

// The rt field selects the instruction here. The low 16 bits are an offset or immediate and rs is
// an operand, so no field has to be checked for zero.
InstrId decode_regimm(uint32_t w, const DecoderOptions& o) {
    switch (rt_of(w)) {
    case 0x00: return I::bltz;
    case 0x01: return I::bgez;
    case 0x02: return I::bltzl;
    case 0x03: return I::bgezl;
    case 0x08: return I::tgei;
    case 0x09: return I::tgeiu;
    case 0x0A: return I::tlti;
    case 0x0B: return I::tltiu;
    case 0x0C: return I::teqi;
    case 0x0E: return I::tnei;
    case 0x10: return I::bltzal;
    // Register zero always satisfies >= 0, so the branch is unconditional and reads as bal.
    case 0x11: return (o.pseudo_bal && rs_of(w) == 0) ? I::bal : I::bgezal;
    case 0x12: return I::bltzall;
    case 0x13: return I::bgezall;
    default: return I::invalid;
    }
}

// Moves and branches shared by the three coprocessors; `z` is the coprocessor number.
struct CopRow {
    I mf, dmf, cf, mt, dmt, ct, bcf, bct, bcfl, bctl, raw;
};
constexpr CopRow cop_rows[3] = {
    {I::mfc0, I::dmfc0, I::cfc0, I::mtc0, I::dmtc0, I::ctc0, I::bc0f, I::bc0t, I::bc0fl, I::bc0tl, I::c0},
    {I::mfc1, I::dmfc1, I::cfc1, I::mtc1, I::dmtc1, I::ctc1, I::bc1f, I::bc1t, I::bc1fl, I::bc1tl, I::c1},
    {I::mfc2, I::dmfc2, I::cfc2, I::mtc2, I::dmtc2, I::ctc2, I::bc2f, I::bc2t, I::bc2fl, I::bc2tl, I::c2},
};

// `z` indexes cop_rows unchecked and must be 0, 1 or 2.
InstrId decode_cop_common(uint32_t w, int z) {
    const CopRow& row = cop_rows[z];
    const uint32_t rs = rs_of(w);
    // Covers the bits below rd, which the register moves must leave zero. The branches under 0x08
    // don't test it, because those bits belong to their offset.
    const bool low_zero = bits(w, 0, 11) == 0;
    switch (rs) {
    case 0x00: return low_zero ? row.mf : I::invalid;
    case 0x01: return low_zero ? row.dmf : I::invalid;
    case 0x02: return low_zero ? row.cf : I::invalid;
    case 0x04: return low_zero ? row.mt : I::invalid;
    case 0x05: return low_zero ? row.dmt : I::invalid;
    case 0x06: return low_zero ? row.ct : I::invalid;
    case 0x08:
        switch (rt_of(w)) {
        case 0: return row.bcf;
        case 1: return row.bct;
        case 2: return row.bcfl;
        case 3: return row.bctl;
        default: return I::invalid;
        }
    default:
        // The top bit of rs is the CO bit, so any value from 0x10 up is a raw operation whatever
        // its other bits hold.
        if (rs >= 0x10)
            return row.raw;
        return I::invalid;
    }
}

InstrId decode_cop0(uint32_t w) {
    // Bits 6 to 24 include the low four bits of rs, so in effect rs must be exactly 0x10.
    // 0x42000018 passes and gives eret. An unlisted funct such as 0x03 falls through to the common
    // decoder and becomes c0.
    if (rs_of(w) >= 0x10 && bits(w, 6, 19) == 0) {
        switch (w & 63) {
        case 0x01: return I::tlbr;
        case 0x02: return I::tlbwi;
        case 0x06: return I::tlbwr;
        case 0x08: return I::tlbp;
        case 0x18: return I::eret;
        case 0x20: return I::wait;
        default: break;
        }
    }
    return decode_cop_common(w, 0);
}

// Floating-point operations of the formats S (16), D (17), W (20) and L (21).
struct FpuRow {
    I s, d;
};
constexpr std::array<FpuRow, 64> make_fpu_rows() {
    std::array<FpuRow, 64> t{};
    // FpuRow has no default initializers, so value-initialization leaves id 0, the first row of
    // instructions.def. The loop makes unused functs invalid explicitly.
    for (auto& r : t)
        r = {I::invalid, I::invalid};
    t[0x00] = {I::add_s, I::add_d};
    t[0x01] = {I::sub_s, I::sub_d};
    t[0x02] = {I::mul_s, I::mul_d};
    t[0x03] = {I::div_s, I::div_d};
    t[0x04] = {I::sqrt_s, I::sqrt_d};
    t[0x05] = {I::abs_s, I::abs_d};
    t[0x06] = {I::mov_s, I::mov_d};
    t[0x07] = {I::neg_s, I::neg_d};
    t[0x08] = {I::round_l_s, I::round_l_d};
    t[0x09] = {I::trunc_l_s, I::trunc_l_d};
    t[0x0A] = {I::ceil_l_s, I::ceil_l_d};
    t[0x0B] = {I::floor_l_s, I::floor_l_d};
    t[0x0C] = {I::round_w_s, I::round_w_d};
    t[0x0D] = {I::trunc_w_s, I::trunc_w_d};
    t[0x0E] = {I::ceil_w_s, I::ceil_w_d};
    t[0x0F] = {I::floor_w_s, I::floor_w_d};
    // A conversion to the format the operand already has doesn't exist, hence one invalid side in
    // this row and the next.
    t[0x20] = {I::invalid, I::cvt_s_d};
    t[0x21] = {I::cvt_d_s, I::invalid};
    t[0x24] = {I::cvt_w_s, I::cvt_w_d};
    t[0x25] = {I::cvt_l_s, I::cvt_l_d};
    // Indexed by the low four bits of funct: 0x32 takes cs[2], c.eq.s, and 0x3C takes cs[12],
    // c.lt.s. The order is the encoding.
    constexpr I cs[16] = {I::c_f_s,  I::c_un_s,   I::c_eq_s,  I::c_ueq_s, I::c_olt_s, I::c_ult_s, I::c_ole_s, I::c_ule_s,
                          I::c_sf_s, I::c_ngle_s, I::c_seq_s, I::c_ngl_s, I::c_lt_s,  I::c_nge_s, I::c_le_s,  I::c_ngt_s};
    constexpr I cd[16] = {I::c_f_d,  I::c_un_d,   I::c_eq_d,  I::c_ueq_d, I::c_olt_d, I::c_ult_d, I::c_ole_d, I::c_ule_d,
                          I::c_df_d, I::c_ngle_d, I::c_deq_d, I::c_ngl_d, I::c_lt_d,  I::c_nge_d, I::c_le_d,  I::c_ngt_d};
    for (int i = 0; i < 16; ++i)
        t[0x30 + i] = {cs[i], cd[i]};
    return t;
}
constexpr std::array<FpuRow, 64> fpu_rows = make_fpu_rows();

InstrId decode_cop1(uint32_t w) {
    const uint32_t fmt = rs_of(w);
    const uint32_t funct = w & 63;
    I id = I::invalid;
    if (fmt == 0x10 || fmt == 0x11) {
        id = fmt == 0x10 ? fpu_rows[funct].s : fpu_rows[funct].d;
        if (id != I::invalid) {
            // The unused field follows from the Format column of instructions.def, so changing a
            // row's format there also changes which words decode to it.
            const Format f = instr_info(id).format;
            if (f == Format::FdFs && rt_of(w) != 0)
                id = I::invalid; // ft must be 0
            if (f == Format::FsFt && sa_of(w) != 0)
                id = I::invalid; // fd must be 0
        }
    } else if (fmt == 0x14 || fmt == 0x15) {
        // The integer formats W and L have only the conversions to single and double; other functs
        // leave the id invalid for the fallback below.
        if (rt_of(w) == 0) {
            if (funct == 0x20)
                id = fmt == 0x14 ? I::cvt_s_w : I::cvt_s_l;
            if (funct == 0x21)
                id = fmt == 0x14 ? I::cvt_d_w : I::cvt_d_l;
        }
    }
    if (id != I::invalid)
        return id;
    // Takes the moves and branches, and also the arithmetic words refused above. Their rs is at
    // least 0x10, so they end as c1 rather than invalid: 0x46010006, mov.s with a nonzero ft,
    // gives c1.
    return decode_cop_common(w, 1);
}

} // namespace

const DecoderOptions& default_options() { return g_default_options; }
// Affects later decodes only; an Instruction stores its id when it is constructed.
void set_default_options(const DecoderOptions& options) { g_default_options = options; }

InstrId decode_id(uint32_t w, const DecoderOptions& o) {
    // A 32-bit word shifted right by 26 leaves 0 to 63, so the index always fits the table.
    if (const Row& row = kPrimaryRows[w >> 26]; row.id != kSwitch) {
        return (w & row.zero) == 0 ? row.id : I::invalid;
    }
    const uint32_t rs = rs_of(w), rt = rt_of(w);
    switch (w >> 26) {
    case 0x00: return decode_special(w, o);
    case 0x01: return decode_regimm(w, o);
    case 0x04:
        // Tested before beqz, whose condition also holds when both registers are zero. With
        // pseudo_b off, such a word is reported as beqz if that option is on, else as beq.
        if (o.pseudo_b && rs == 0 && rt == 0)
            return I::b;
        if (o.pseudo_beqz && rt == 0)
            return I::beqz;
        return I::beq;
    case 0x05: return (o.pseudo_bnez && rt == 0) ? I::bnez : I::bne;
    case 0x10: return decode_cop0(w);
    case 0x11: return decode_cop1(w);
    // Coprocessor 2 has no operation table, so its operations with the CO bit set all decode to
    // c2.
    case 0x12: return decode_cop_common(w, 2);
    default: return I::invalid;
    }
}

} // namespace mipsdecode
