// Decoder behaviour that objdump cannot judge: pseudo-form options, flags, targets and the text
// interface.

#include <gtest/gtest.h>

#include <mipsdecode/instruction.h>

#include <set>

namespace {

using mipsdecode::DecoderOptions;
using mipsdecode::InstrId;
using mipsdecode::Instruction;

// The negu and b options are not set here and keep the library's default. The tests below expect
// both to be on, so a change of that default shows up as failures in them.
DecoderOptions translator_options() {
    DecoderOptions o;
    o.pseudo_move = o.pseudo_not = o.pseudo_beqz = o.pseudo_bnez = o.pseudo_bal = false;
    return o;
}

// The text is compared for the default options alone; for the translator's options the id is
// enough.
struct PseudoCase {
    const char* label;
    uint32_t word;
    InstrId with_pseudo;     // all options on (the default)
    InstrId with_translator; // move, not, beqz, bnez and bal off; b and negu on
    const char* text;        // with all options on
};

TEST(Decoder, PseudoFormsFollowTheirOptions) {
    // Rows come in pairs that show where a pseudo form ends. 0x00601025 has rs 3, rt 0 and rd 2
    // and reads as a move; 0x00031025 has the zero in rs instead and stays an or, although it
    // computes the same value. The branch rows hold offset 3, so their target is 0x80000000 + 4 +
    // 3 * 4 = 0x80000010.
    const PseudoCase cases[] = {
        {"or rd,rs,zero", 0x00601025, InstrId::move, InstrId::or_, "move v0,v1"},
        {"addu rd,rs,zero", 0x00601021, InstrId::move, InstrId::addu, "move v0,v1"},
        {"daddu rd,rs,zero", 0x0060102D, InstrId::move, InstrId::daddu, "move v0,v1"},
        {"or rd,zero,rt is no move", 0x00031025, InstrId::or_, InstrId::or_, "or v0,zero,v1"},
        {"nor rd,rs,zero", 0x00601027, InstrId::not_, InstrId::nor, "not v0,v1"},
        {"subu rd,zero,rt", 0x00031023, InstrId::negu, InstrId::negu, "negu v0,v1"},
        {"sub rd,zero,rt stays sub", 0x00031022, InstrId::sub, InstrId::sub, "sub v0,zero,v1"},
        {"beq zero,zero", 0x10000003, InstrId::b, InstrId::b, "b 0x80000010"},
        {"beq rs,zero", 0x10800003, InstrId::beqz, InstrId::beq, "beqz a0,0x80000010"},
        {"beq zero,rt", 0x10040003, InstrId::beq, InstrId::beq, "beq zero,a0,0x80000010"},
        {"bne rs,zero", 0x14800003, InstrId::bnez, InstrId::bne, "bnez a0,0x80000010"},
        {"bgezal zero", 0x04110003, InstrId::bal, InstrId::bgezal, "bal 0x80000010"},
        {"bgezal rs", 0x04910003, InstrId::bgezal, InstrId::bgezal, "bgezal a0,0x80000010"},
        {"all-zero word", 0x00000000, InstrId::nop, InstrId::nop, "nop"},
        {"sll zero,zero,1 is no nop", 0x00000040, InstrId::sll, InstrId::sll, "sll zero,zero,0x1"},
    };
    const DecoderOptions all_on;
    const DecoderOptions translator = translator_options();
    for (const auto& c : cases) {
        // The rows share the checks below, so the label is what tells which row a failure belongs
        // to.
        SCOPED_TRACE(c.label);
        Instruction on(c.word, 0x80000000, all_on);
        EXPECT_EQ(on.id(), c.with_pseudo);
        EXPECT_EQ(on.disassemble(), c.text);
        EXPECT_EQ(Instruction(c.word, 0x80000000, translator).id(), c.with_translator);
    }
}

TEST(Decoder, DefaultOptionsApplyToDecodingThatNamesNone) {
    // The defaults are shared by the whole process, and later tests decode without naming options.
    // They are put back at the end, and the checks between are EXPECT and not ASSERT so that a
    // failure still reaches that line.
    const DecoderOptions saved = mipsdecode::default_options();
    EXPECT_EQ(Instruction(0x00601025, 0).id(), InstrId::move);
    mipsdecode::set_default_options(translator_options());
    EXPECT_EQ(Instruction(0x00601025, 0).id(), InstrId::or_);
    // The b option stays on in the new defaults, which shows that the setting is taken option by
    // option and not as a single switch.
    EXPECT_EQ(Instruction(0x10000003, 0).id(), InstrId::b);
    mipsdecode::set_default_options(saved);
}

TEST(Decoder, FlagsSayWhatEachInstructionWritesAndHowItTransfersControl) {
    const DecoderOptions o = translator_options();
    // The columns are bools in a row, so the compiler cannot notice two of them swapped; the order
    // here and in the table must change together.
    struct FlagCase {
        const char* label;
        uint32_t word;
        bool writes_rt, writes_rd, branch, likely, jump, jump_with_address, link;
    };
    // Some rows go against first impressions. lwc1 has an rt field but it names a float register,
    // so writes_rt is false. sc stores, yet also writes its success into rt. jal links through ra,
    // which is in neither field, so both write columns are false. jalr and jr take their target
    // from a register and so have no address of their own.
    const FlagCase cases[] = {
        {"addiu", 0x24420001, true, false, false, false, false, false, false},
        {"lui", 0x3C028000, true, false, false, false, false, false, false},
        {"lw", 0x8C820000, true, false, false, false, false, false, false},
        {"sw", 0xAC820000, false, false, false, false, false, false, false},
        {"lwc1", 0xC4820000, false, false, false, false, false, false, false},
        {"mfc1", 0x44020800, true, false, false, false, false, false, false},
        {"mtc1", 0x44820800, false, false, false, false, false, false, false},
        {"sc", 0xE0820000, true, false, false, false, false, false, false},
        {"addu", 0x00851021, false, true, false, false, false, false, false},
        {"sll", 0x00041080, false, true, false, false, false, false, false},
        {"mfhi", 0x00001010, false, true, false, false, false, false, false},
        {"mult", 0x00850018, false, false, false, false, false, false, false},
        {"jalr", 0x0040F809, false, true, false, false, true, false, true},
        {"jr", 0x03E00008, false, false, false, false, true, false, false},
        {"j", 0x08000010, false, false, false, false, true, true, false},
        {"jal", 0x0C000010, false, false, false, false, true, true, true},
        {"beq", 0x10850003, false, false, true, false, false, false, false},
        {"beql", 0x50850003, false, false, true, true, false, false, false},
        {"bgezall", 0x04930003, false, false, true, true, false, false, true},
        {"bc1tl", 0x45030003, false, false, true, true, false, false, false},
        {"c.eq.s", 0x46020032, false, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Instruction i(c.word, 0x80000000, o);
        // Guards the row itself: a mistyped word would otherwise test the flags of another
        // instruction. Being an ASSERT, it ends the test, and the rows after it are not checked.
        ASSERT_EQ(i.mnemonic(), c.label);
        EXPECT_EQ(i.modifies_rt(), c.writes_rt);
        EXPECT_EQ(i.modifies_rd(), c.writes_rd);
        EXPECT_EQ(i.is_branch(), c.branch);
        EXPECT_EQ(i.is_branch_likely(), c.likely);
        EXPECT_EQ(i.is_jump(), c.jump);
        EXPECT_EQ(i.is_jump_with_address(), c.jump_with_address);
        EXPECT_EQ(i.does_link(), c.link);
    }
}

// The facts of the table's later columns reach a decoded instruction whole: flags above the
// first sixteen and the translation.
TEST(Decoder, DecodedInstructionsCarryEveryColumnOfTheirRow) {
    const DecoderOptions o = translator_options();
    using T = mipsdecode::Translation;
    // As in FlagCase, the bools must stay in the order in which the rows are written; the checks
    // below read them by name.
    struct ColumnCase {
        const char* label;
        uint32_t word;
        T translation;
        bool low_words, word_result, plain_access, hi_lo, exception, float_arith;
    };
    // Neighbouring rows differ in the facts that matter: lw gives a word result and ld does not,
    // lwl accesses memory but is not a plain access, and mflo uses HI/LO without being MulDiv.
    // sqrt.s lacks FloatArith although add.s has it, and ll decodes normally while its translation
    // is Untranslated.
    const ColumnCase cases[] = {
        {"lw", 0x8C820000, T::Binary, true, true, true, false, false, false},
        {"ld", 0xDC820000, T::Binary, false, false, true, false, false, false},
        {"lwl", 0x88820000, T::Binary, false, false, false, false, false, false},
        {"sb", 0xA0820000, T::Store, true, false, true, false, false, false},
        {"daddu", 0x0085102D, T::Binary, false, false, false, false, false, false},
        {"mult", 0x00850018, T::MulDiv, false, false, false, true, false, false},
        {"mflo", 0x00001012, T::Unary, false, false, false, true, false, false},
        {"syscall", 0x0000000C, T::Syscall, false, false, false, false, true, false},
        {"add.s", 0x46020800, T::Binary, false, false, false, false, false, true},
        {"sqrt.s", 0x46000804, T::Unary, false, false, false, false, false, false},
        {"jr", 0x03E00008, T::Transfer, false, false, false, false, false, false},
        {"ll", 0xC0820000, T::Untranslated, false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Instruction i(c.word, 0x80000000, o);
        ASSERT_EQ(i.mnemonic(), c.label);
        EXPECT_EQ(i.translation(), c.translation);
        EXPECT_EQ(i.reads_low_words_only(), c.low_words);
        EXPECT_EQ(i.writes_word_result(), c.word_result);
        EXPECT_EQ(i.is_plain_access(), c.plain_access);
        EXPECT_EQ(i.uses_hi_lo(), c.hi_lo);
        EXPECT_EQ(i.raises_exception(), c.exception);
        EXPECT_EQ(i.has(mipsdecode::FloatArith), c.float_arith);
        // Compares the complete flag value with the table, so flags that have no column here are
        // covered as well.
        EXPECT_EQ(i.flags(), mipsdecode::instr_info(i.id()).flags);
    }
}

TEST(Decoder, TargetsOfBranchesAndJumps) {
    // Backward branch to itself, forward branch, and a branch across the 32-bit wrap.
    EXPECT_EQ(Instruction(0x1000FFFF, 0x80000100).branch_target(), 0x80000100u);
    // The offset counts words from the delay slot: 0x80000100 + 4 + 3 * 4 = 0x80000110.
    EXPECT_EQ(Instruction(0x10000003, 0x80000100).branch_target(), 0x80000110u);
    // 0xFFFD is -3, so 0 + 4 - 12 = -8, which wraps to 0xFFFFFFF8. The sum has to be made in
    // unsigned 32-bit arithmetic.
    EXPECT_EQ(Instruction(0x1000FFFD, 0x00000000).branch_target(), 0xFFFFFFF8u);
    // target() answers for branches as well as for jumps, here 0x80000000 + 4 + 4 * 4; the jal
    // below takes the other path.
    EXPECT_EQ(Instruction(0x45000004, 0x80000000).target(), 0x80000014u); // bc1f
    // j keeps the 256 MiB region of its delay slot.
    EXPECT_EQ(Instruction(0x08000010, 0x80000100).jump_target(), 0x80000040u);
    // The delay slot is at 0x90000000, so the upper four bits are 9, and the field shifted left by
    // 2 gives 0x0FFFFFFC. Taking the region from the jump's own address would give 0x8FFFFFFC.
    EXPECT_EQ(Instruction(0x0BFFFFFF, 0x8FFFFFFC).jump_target(), 0x9FFFFFFCu);
    EXPECT_EQ(Instruction(0x0C000010, 0x80000100).target(), 0x80000040u);
    // Neither for other instructions.
    EXPECT_EQ(Instruction(0x03E00008, 0x80000100).target(), 0u);
    // The immediate 1 must not be read as an offset. As 0 can also be the real target of a jump, a
    // caller has to ask what kind of instruction it has before it relies on the result.
    EXPECT_EQ(Instruction(0x24420001, 0x80000100).branch_target(), 0u);
}

TEST(Decoder, FieldsOfOneWord) {
    // ctc1 t8,c1_fcsr; add.s $f3,$f1,$f2; lw v0,-8(sp); break 0x21b,0x3a7
    Instruction ctc1(0x44D8F800, 0);
    EXPECT_EQ(ctc1.id(), InstrId::ctc1);
    EXPECT_EQ(ctc1.rt(), 24u);
    EXPECT_EQ(ctc1.cop1_cs(), 31u);
    Instruction adds(0x460208C0, 0);
    EXPECT_EQ(adds.id(), InstrId::add_s);
    EXPECT_EQ(adds.fd(), 3u);
    EXPECT_EQ(adds.fs(), 1u);
    EXPECT_EQ(adds.ft(), 2u);
    Instruction lw(0x8FA2FFF8, 0);
    // The same 16 bits are read in two ways: unsigned as 0xFFF8 and sign-extended as -8, which is
    // the offset of the load.
    EXPECT_EQ(lw.imm16(), 0xFFF8u);
    EXPECT_EQ(lw.simm16(), -8);
    EXPECT_EQ(lw.base(), 29u);
    // The break code is two ten-bit fields: bits 16-25 hold 0x21B and bits 6-15 hold 0x3A7, above
    // the function in the low six bits.
    Instruction brk(0x021BE9CD, 0);
    EXPECT_EQ(brk.id(), InstrId::break_);
    EXPECT_EQ(brk.code_upper10(), 0x21Bu);
    EXPECT_EQ(brk.code_lower10(), 0x3A7u);
}

TEST(Decoder, TextWithATargetLabelAndIntoASmallBuffer) {
    Instruction beq(0x10850003, 0x80000000, translator_options());
    // The label takes the place of the target operand; the registers before it are still written
    // by the decoder.
    EXPECT_EQ(beq.disassemble("L_80000010"), "beq a0,a1,L_80000010");
    Instruction jal(0x0C000010, 0x80000000);
    EXPECT_EQ(jal.disassemble("0x80000040"), "jal 0x80000040");
    // A word that is no instruction still gives text that an assembler accepts as data.
    EXPECT_EQ(Instruction(0x7C000000, 0).disassemble(), ".word 0x7c000000");
    EXPECT_FALSE(Instruction(0x7C000000, 0).valid());

    // Eight bytes hold seven characters and the terminator. The return value is the full length,
    // 20 here, and not the number written, so a caller detects a cut text by a result not below
    // the buffer's size, as with snprintf.
    char small[8];
    size_t n = beq.disassemble(small, sizeof(small));
    EXPECT_EQ(n, std::string("beq a0,a1,0x80000010").size());
    EXPECT_STREQ(small, "beq a0,");
    char none[1] = {'x'};
    beq.disassemble(none, 0); // no room at all: nothing written
    EXPECT_EQ(none[0], 'x');
}

TEST(Decoder, EveryIdHasAMnemonicAndEveryMnemonicOneId) {
    std::set<std::string_view> names;
    // Runs over the whole table, including the pseudo forms and `invalid`. insert reports false
    // for a name already in the set, which catches two ids that would look the same in text.
    for (size_t i = 0; i < mipsdecode::instr_id_count; ++i) {
        auto m = mipsdecode::mnemonic(static_cast<InstrId>(i));
        EXPECT_FALSE(m.empty());
        EXPECT_TRUE(names.insert(m).second) << m;
    }
}

} // namespace
