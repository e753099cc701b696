// The decoder against binutils: every VR4300 instruction form assembled by gas, a structured sweep
// of every opcode table, and a large random sweep, all disassembled by objdump and compared by
// mnemonic, operands and validity.

#include <gtest/gtest.h>

#include <mipsdecode/instruction.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "mips_tools.h"

namespace {

using mipsdecode::DecoderOptions;
using mipsdecode::InstrId;
using mipsdecode::Instruction;

// Both sides place the first word here: check_words hands this address to objdump and
// compare_words counts on from it. Branch and jump text holds absolute addresses, so the two must
// agree or correct decodings would differ in their operands.
constexpr uint32_t kVma = 0x80000000;

// Turns off the pseudo forms, so the decoder names the real instruction, such as or instead of
// move. A pseudo option added to DecoderOptions with a default of on has to be turned off here
// too, or its words would stop matching objdump's text.
DecoderOptions no_pseudo() {
    DecoderOptions o;
    o.pseudo_move = o.pseudo_not = o.pseudo_negu = o.pseudo_b = o.pseudo_beqz = o.pseudo_bnez = o.pseudo_bal = false;
    return o;
}

// Cuts at commas without trimming: "v0,v1,0x5" gives three pieces and "v0,4(a0)" two. An empty
// text gives an empty list, not a list of one empty piece, so the operand counts tested by the
// caller hold for instructions without operands.
std::vector<std::string> split_operands(const std::string& ops) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : ops) {
        if (c == ',') {
            out.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!ops.empty())
        out.push_back(cur);
    return out;
}

// objdump keeps a few alias forms even without aliases; write them as the instruction they are.
std::string normalise_objdump(const std::string& text) {
    // With no space in the text, find gives npos: substr(0, npos) then takes the whole text as the
    // mnemonic, and the operands must be set to empty because npos + 1 wraps to 0 and would copy
    // the mnemonic into them.
    auto space = text.find(' ');
    std::string mn = text.substr(0, space);
    std::string ops = space == std::string::npos ? "" : text.substr(space + 1);
    auto o = split_operands(ops);
    static const std::map<std::string, std::string> neg_forms = {
        {"neg", "sub"}, {"negu", "subu"}, {"dneg", "dsub"}, {"dnegu", "dsubu"}};
    // The zero goes in as the first source, since a negation is 0 - rt: "negu v0,v1" becomes "subu
    // v0,zero,v1". The operand count is checked before o[0] and o[1] are read; a line of another
    // shape falls through unchanged and shows up as a mismatch.
    if (auto it = neg_forms.find(mn); it != neg_forms.end() && o.size() == 2) {
        return it->second + " " + o[0] + ",zero," + o[1];
    }
    // The decoder's names of the double-precision signalling compares.
    if (mn == "c.sf.d")
        return "c.df.d " + ops;
    if (mn == "c.seq.d")
        return "c.deq.d " + ops;
    // dli and li are both taken as an ori from zero: "li v0,0x1234" becomes "ori v0,zero,0x1234",
    // the text expected for the form file's line "ori $2,$0,0x1234".
    if (mn == "dli" && o.size() == 2)
        return "ori " + o[0] + ",zero," + o[1];
    if (mn == "li" && o.size() == 2)
        return "ori " + o[0] + ",zero," + o[1];
    return text;
}

// The all-zero word is decoded as nop whatever the pseudo options say, so it is rewritten here by
// id as the shift that it encodes. normalise_objdump has no rule for nop and relies on objdump's
// text having this spelling already.
std::string our_text(uint32_t word, uint32_t vram, const DecoderOptions& options) {
    Instruction insn(word, vram, options);
    if (insn.id() == InstrId::nop)
        return "sll zero,zero,0x0";
    return insn.disassemble();
}

// Compares every word; returns the number of mismatches and lists the first few.
size_t compare_words(const std::vector<uint32_t>& words, const std::vector<testtools::ObjdumpLine>& lines, uint32_t vma,
                     std::string* report) {
    const DecoderOptions options = no_pseudo();
    size_t mismatches = 0;
    std::ostringstream r;
    // A difference in length is reported but does not stop the comparison; the loop runs to the
    // shorter of the two, so neither vector is read past its end.
    EXPECT_EQ(lines.size(), words.size());
    for (size_t i = 0; i < lines.size() && i < words.size(); ++i) {
        const auto& l = lines[i];
        // Checks that line and word are still in step. A wrong byte order or a line dropped from
        // the listing fails here, which tells it apart from a real disagreement about one
        // instruction.
        EXPECT_EQ(l.word, words[i]);
        // The address advances by 4 for each word, so with vma 0x80000000 the word at index 3 is
        // decoded at 0x8000000C, and its branch targets are counted from there.
        uint32_t vram = vma + static_cast<uint32_t>(i * 4);
        std::string ours = our_text(words[i], vram, options);
        std::string theirs = normalise_objdump(l.text);
        if (ours != theirs) {
            // The increment comes first, so the 40th mismatch is still written and later ones are
            // just counted. This keeps the report readable when a whole table is wrong, while the
            // returned total stays exact.
            if (++mismatches <= 40) {
                char w[16];
                snprintf(w, sizeof(w), "%08x", words[i]);
                r << w << ": ours '" << ours << "' objdump '" << theirs << "'\n";
            }
        }
    }
    *report = r.str();
    return mismatches;
}

// Sends the words through a big-endian file to objdump and then compares the listing with the
// decoder. The scratch directory is named by the caller, so tests should pass different names to
// keep their words.bin files apart.
void check_words(const std::string& name, const std::vector<uint32_t>& words) {
    auto dir = testtools::scratch_dir(name);
    auto bin = dir / "words.bin";
    testtools::write_be_words(bin, words);
    auto lines = testtools::objdump_binary(bin, kVma);
    std::string report;
    size_t mismatches = compare_words(words, lines, kVma, &report);
    EXPECT_EQ(mismatches, 0u) << report;
}

// Every instruction form of the VR4300, as assembler source. Each line is one instruction.
const char* const kEveryForm = R"(
sll $2,$3,5
srl $2,$3,31
sra $31,$0,1
sllv $2,$3,$4
srlv $2,$3,$4
srav $2,$3,$4
jr $31
jr $25
jalr $31,$25
jalr $4,$5
syscall
syscall 0x3d
break
break 7
break 7,9
sync
mfhi $8
mthi $9
mflo $10
mtlo $11
dsllv $2,$3,$4
dsrlv $2,$3,$4
dsrav $2,$3,$4
mult $4,$5
multu $4,$5
div $0,$4,$5
divu $0,$4,$5
dmult $4,$5
dmultu $4,$5
ddiv $0,$4,$5
ddivu $0,$4,$5
add $2,$3,$4
addu $2,$3,$4
addu $2,$3,$0
sub $2,$3,$4
subu $2,$3,$4
subu $2,$0,$4
and $2,$3,$4
or $2,$3,$4
or $2,$3,$0
xor $2,$3,$4
nor $2,$3,$4
nor $2,$3,$0
slt $2,$3,$4
sltu $2,$3,$4
dadd $2,$3,$4
daddu $2,$3,$4
dsub $2,$3,$4
dsubu $2,$3,$4
tge $4,$5
tgeu $4,$5,3
tlt $4,$5
tltu $4,$5
teq $4,$5,0x3ff
tne $4,$5
dsll $2,$3,7
dsrl $2,$3,7
dsra $2,$3,7
dsll32 $2,$3,7
dsrl32 $2,$3,7
dsra32 $2,$3,7
bltz $4,L1
bgez $4,L1
bltzl $4,L1
bgezl $4,L1
tgei $4,-5
tgeiu $4,5
tlti $4,-32768
tltiu $4,32767
teqi $4,0
tnei $4,1
bltzal $4,L1
bgezal $4,L1
bgezal $0,L1
bltzall $4,L1
bgezall $4,L1
L1:
j 0x400
jal 0x1000
jalx 0x2000
beq $4,$5,L1
beq $0,$0,L1
beq $4,$0,L2
bne $4,$5,L2
bne $4,$0,L2
blez $4,L2
bgtz $4,L2
beql $4,$5,L2
bnel $4,$5,L2
blezl $4,L2
bgtzl $4,L2
L2:
addi $2,$3,-1
addiu $2,$3,32767
slti $2,$3,-32768
sltiu $2,$3,-1
andi $2,$3,0xffff
ori $2,$3,0x8000
ori $2,$0,0x1234
xori $2,$3,1
lui $2,0x8000
daddi $2,$3,-4
daddiu $2,$3,4
ldl $2,3($29)
ldr $2,-4($29)
lb $2,-1($4)
lh $2,2($4)
lwl $2,0($4)
lw $2,-32768($4)
lbu $2,32767($4)
lhu $2,0($4)
lwr $2,3($4)
lwu $2,4($4)
sb $2,0($4)
sh $2,0($4)
swl $2,0($4)
sw $31,20($29)
sdl $2,0($4)
sdr $2,7($4)
swr $2,3($4)
cache 0x19,0($4)
ll $2,0($4)
lwc1 $f3,4($4)
lwc2 $3,4($4)
lld $2,0($4)
ldc1 $f2,8($4)
ldc2 $5,8($4)
ld $2,8($4)
sc $2,0($4)
swc1 $f5,0($4)
swc2 $5,0($4)
scd $2,0($4)
sdc1 $f6,0($4)
sdc2 $6,0($4)
sd $2,0($4)
mfc0 $2,$12
dmfc0 $2,$14
cfc0 $2,$1
mtc0 $2,$12
dmtc0 $2,$14
ctc0 $2,$1
bc0f L3
bc0t L3
bc0fl L3
bc0tl L3
tlbr
tlbwi
tlbwr
tlbp
eret
wait
c0 0x1234
mfc1 $2,$f1
dmfc1 $2,$f2
cfc1 $2,$31
cfc1 $2,$0
mtc1 $2,$f1
dmtc1 $2,$f2
ctc1 $2,$31
bc1f L3
bc1t L3
bc1fl L3
bc1tl L3
c1 0x1ffffff
c1 0x1234
L3:
add.s $f0,$f2,$f4
sub.s $f0,$f2,$f4
mul.s $f0,$f2,$f4
div.s $f0,$f2,$f4
sqrt.s $f0,$f2
abs.s $f0,$f2
mov.s $f0,$f2
neg.s $f0,$f2
round.l.s $f0,$f2
trunc.l.s $f0,$f2
ceil.l.s $f0,$f2
floor.l.s $f0,$f2
round.w.s $f0,$f2
trunc.w.s $f0,$f2
ceil.w.s $f0,$f2
floor.w.s $f0,$f2
cvt.d.s $f0,$f2
cvt.w.s $f0,$f2
cvt.l.s $f0,$f2
c.f.s $f0,$f2
c.un.s $f0,$f2
c.eq.s $f0,$f2
c.ueq.s $f0,$f2
c.olt.s $f0,$f2
c.ult.s $f0,$f2
c.ole.s $f0,$f2
c.ule.s $f0,$f2
c.sf.s $f0,$f2
c.ngle.s $f0,$f2
c.seq.s $f0,$f2
c.ngl.s $f0,$f2
c.lt.s $f0,$f2
c.nge.s $f0,$f2
c.le.s $f0,$f2
c.ngt.s $f0,$f2
add.d $f0,$f2,$f4
sub.d $f0,$f2,$f4
mul.d $f0,$f2,$f4
div.d $f0,$f2,$f4
sqrt.d $f0,$f2
abs.d $f0,$f2
mov.d $f0,$f2
neg.d $f0,$f2
round.l.d $f0,$f2
trunc.l.d $f0,$f2
ceil.l.d $f0,$f2
floor.l.d $f0,$f2
round.w.d $f0,$f2
trunc.w.d $f0,$f2
ceil.w.d $f0,$f2
floor.w.d $f0,$f2
cvt.s.d $f0,$f2
cvt.w.d $f0,$f2
cvt.l.d $f0,$f2
c.f.d $f0,$f2
c.un.d $f0,$f2
c.eq.d $f0,$f2
c.ueq.d $f0,$f2
c.olt.d $f0,$f2
c.ult.d $f0,$f2
c.ole.d $f0,$f2
c.ule.d $f0,$f2
c.sf.d $f0,$f2
c.ngle.d $f0,$f2
c.seq.d $f0,$f2
c.ngl.d $f0,$f2
c.lt.d $f0,$f2
c.nge.d $f0,$f2
c.le.d $f0,$f2
c.ngt.d $f0,$f2
cvt.s.w $f0,$f2
cvt.d.w $f0,$f2
cvt.s.l $f0,$f2
cvt.d.l $f0,$f2
mfc2 $2,$1
dmfc2 $2,$1
cfc2 $2,$1
mtc2 $2,$1
dmtc2 $2,$1
ctc2 $2,$1
bc2f L4
bc2t L4
bc2fl L4
bc2tl L4
c2 0x1234
L4:
nop
)";

// The mnemonic the decoder must report for a source line (the decoder's names for a few forms
// differ from the assembler's).
std::string expected_mnemonic(const std::string& source_mnemonic) {
    // The same two renames as in normalise_objdump, here for the bare mnemonic of a source line.
    // The two places must change together: this one is compared with mnemonic(), the other with
    // the full text.
    if (source_mnemonic == "c.sf.d")
        return "c.df.d";
    if (source_mnemonic == "c.seq.d")
        return "c.deq.d";
    return source_mnemonic;
}

TEST(DecoderAgainstBinutils, EveryInstructionFormAssembledByGasDecodesAsObjdumpAndSourceSay) {
    auto dir = testtools::scratch_dir("decoder_every_form");
    std::vector<std::string> source_lines;
    {
        // The stream lives in its own block so that it is flushed and closed before the assembler
        // opens forms.s.
        std::ofstream s(dir / "forms.s");
        // noreorder stops gas from filling or moving delay slots. An inserted nop would shift the
        // later words and break the pairing of source line i with listing line i. noat lets the
        // source use the assembler's temporary register freely.
        s << " .set noreorder\n .set noat\n .text\n";
        std::istringstream in(kEveryForm);
        std::string line;
        while (std::getline(in, line)) {
            // The raw string starts with a newline, so the first line read is empty.
            if (line.empty())
                continue;
            s << line << "\n";
            // Labels go to the assembler but are left out of source_lines, because they produce no
            // word and would shift the pairing.
            if (line.back() != ':')
                source_lines.push_back(line);
        }
    }
    ASSERT_EQ(testtools::run("mips-linux-gnu-as -march=vr4300 -mabi=64 -o '" + (dir / "forms.o").string() + "' '" +
                             (dir / "forms.s").string() + "' 2>&1"),
              0);
    auto lines = testtools::objdump_object(dir / "forms.o");
    // More lines than source forms are accepted, since an assembler may pad the end of a section;
    // the loop below stops at the last source line. Fewer would make lines[i] read out of range,
    // hence ASSERT.
    ASSERT_GE(lines.size(), source_lines.size());
    std::vector<uint32_t> words;
    const DecoderOptions options = no_pseudo();
    for (size_t i = 0; i < source_lines.size(); ++i) {
        words.push_back(lines[i].word);
        Instruction insn(lines[i].word, static_cast<uint32_t>(lines[i].address), options);
        // For a line without operands, such as "syscall", find gives npos and the whole line is
        // the mnemonic.
        std::string src_mn = source_lines[i].substr(0, source_lines[i].find(' '));
        EXPECT_TRUE(insn.valid()) << source_lines[i];
        EXPECT_EQ(std::string(insn.mnemonic()), expected_mnemonic(src_mn)) << source_lines[i];
        std::string theirs = normalise_objdump(lines[i].text);
        // In an object file objdump shows the jalx target without the 16-bit mode bit.
        if (insn.id() == InstrId::jalx) {
            // The expected text is rebuilt from the decoder's own jump_target: 0x2000 gives "jalx
            // 0x2001". For this form the check therefore ties the decoder's text to its target;
            // the structured sweep compares jalx with objdump's own text.
            char t[32];
            snprintf(t, sizeof(t), "jalx 0x%x", insn.jump_target() | 1);
            theirs = t;
        }
        std::string ours = our_text(lines[i].word, static_cast<uint32_t>(lines[i].address), options);
        EXPECT_EQ(ours, theirs) << source_lines[i];
    }
    // Every id of the table but the pseudo forms and `invalid` appears in the file.
    std::vector<bool> seen(mipsdecode::instr_id_count);
    // The ids are collected by decoding again at address 0, as the address matters to targets and
    // not to which instruction it is. An id added to the table fails below until a line for it is
    // added to kEveryForm.
    for (uint32_t w : words)
        seen[static_cast<size_t>(Instruction(w, 0, options).id())] = true;
    for (size_t id = 0; id < mipsdecode::instr_id_count; ++id) {
        const auto& info = mipsdecode::instr_info(static_cast<InstrId>(id));
        if ((info.flags & mipsdecode::Pseudo) || static_cast<InstrId>(id) == InstrId::invalid)
            continue;
        EXPECT_TRUE(seen[id]) << "no form of " << info.mnemonic << " in the form file";
    }
}

TEST(DecoderAgainstBinutils, StructuredSweepOfEveryOpcodeTableAgrees) {
    // The seed is fixed and the sequence of mt19937 is set by the C++ standard, so a failing word
    // comes back on the next run.
    std::mt19937 rng(12345);
    std::vector<uint32_t> words;
    auto r = [&] { return static_cast<uint32_t>(rng()); };
    for (uint32_t op = 0; op < 64; ++op) {
        for (int k = 0; k < 64; ++k)
            words.push_back((op << 26) | (r() & 0x03FFFFFF));
    }
    for (uint32_t f = 0; f < 64; ++f) { // SPECIAL, with and without the fields that must be 0
        for (int k = 0; k < 64; ++k) {
            uint32_t w = (r() & 0x03FFFFC0) | f;
            words.push_back(w);
            // The masks clear, in turn, bits 6-10, rs, rt with rd, and rt with bits 6-10. A random
            // five-bit field is zero once in 32 times, so without these copies the encodings that
            // require zero fields would seldom be reached.
            words.push_back(w & ~0x7C0u);
            words.push_back(w & ~0x03E00000u);
            words.push_back(w & ~0x001FF800u);
            words.push_back(w & ~0x001F07C0u);
        }
    }
    for (uint32_t rt = 0; rt < 32; ++rt) { // REGIMM
        // The mask leaves bits 16-20 clear for rt, which selects the instruction under this
        // opcode; rs and the low 16 bits stay random.
        for (int k = 0; k < 32; ++k)
            words.push_back((1u << 26) | (rt << 16) | (r() & 0x03E0FFFF));
    }
    for (uint32_t cop = 0x10; cop <= 0x13; ++cop) { // coprocessors: every rs, every function
        for (uint32_t rs = 0; rs < 32; ++rs) {
            for (int k = 0; k < 64; ++k) {
                uint32_t w = (cop << 26) | (rs << 21) | (r() & 0x1FFFFF);
                words.push_back(w);
                // Clearing the low 11 bits gives register moves their required zeros. Clearing
                // bits 18-20 leaves rt between 0 and 3, which covers the four branch forms, such
                // as bc1f with 0 and bc1tl with 3.
                words.push_back(w & ~0x7FFu);
                words.push_back(w & ~0x1C0000u);
            }
            for (uint32_t f = 0; f < 64; ++f) {
                for (int k = 0; k < 6; ++k) {
                    uint32_t w = (cop << 26) | (rs << 21) | (r() & 0x1FFFC0) | f;
                    words.push_back(w);
                    // The copies clear rt, then bits 6-10, then everything between rs and the
                    // function. Operations with one source need the first, compares the second,
                    // and forms such as tlbr the third.
                    words.push_back(w & ~0x1F0000u);
                    words.push_back(w & ~0x7C0u);
                    words.push_back(w & ~0x1FFFC0u);
                }
            }
        }
    }
    // The loops give 4096 + 20480 + 1024 + 221184 = 246784 words, which is under 1 MiB from kVma,
    // so the jumps stay within one 256 MiB region.
    check_words("decoder_structured_sweep", words);
}

TEST(DecoderAgainstBinutils, MillionRandomWordsAgree) {
    std::mt19937 rng(20261217);
    // 1048576 words take 4 MiB, with the last at 0x803FFFFC. Uniform words rarely have the zero
    // fields that many encodings need, so this sweep adds to the structured one and does not
    // replace it.
    std::vector<uint32_t> words(1u << 20);
    for (auto& w : words)
        w = static_cast<uint32_t>(rng());
    check_words("decoder_random_sweep", words);
}

} // namespace
