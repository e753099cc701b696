// Preparation of modules: header checks, refused instructions, the graph and the order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <numeric>

#include "spirv_test_util.h"

namespace {

using namespace spirv_test;
using Vosk::SpirvSpecializer;

constexpr uint32_t kNone = SpirvSpecializer::kNone;

// Five words and no instructions: magic, version, generator, id bound and schema. A version is
// packed as major and minor bytes, so 0x00010300 is 1.3.
std::vector<uint32_t> header(uint32_t version = 0x00010300, uint32_t bound = 1) { return {0x07230203, version, 0, bound, 0}; }

// A small module with a selection, a phi and a switch, used as the base of the mutations.
std::string baseModuleText() {
    // The plain integer constants are needed as well as used: a module with an OpSwitch is refused
    // without one. Both phi parents are real predecessors, since %entry reaches %merge directly
    // when the condition is false. The switch names %end twice, as default and as case 1, which
    // gives the graph checks a repeated target.
    return fragmentModule("OpDecorate %spec SpecId 0\n",
                          "%spec = OpSpecConstant %uint 0\n"
                          "%c1 = OpConstant %uint 1\n"
                          "%c2 = OpConstant %uint 2\n"
                          "%f11 = OpConstant %float 11\n"
                          "%f22 = OpConstant %float 22\n",
                          "%sum = OpIAdd %uint %spec %c1\n"
                          "%cond = OpIEqual %bool %sum %c2\n"
                          "OpSelectionMerge %merge None\n"
                          "OpBranchConditional %cond %then %merge\n"
                          "%then = OpLabel\n"
                          "OpBranch %merge\n"
                          "%merge = OpLabel\n"
                          "%phi = OpPhi %float %f11 %then %f22 %entry\n"
                          "OpStore %out %phi\n"
                          "OpSelectionMerge %end None\n"
                          "OpSwitch %spec %end 1 %end\n"
                          "%end = OpLabel\n"
                          "OpReturn\n");
}

TEST(SpirvParse, HeaderChecks) {
    SpirvSpecializer specializer;
    std::vector<uint32_t> words = header();

    Outcome outcome;
    testing::internal::CaptureStderr();
    // One byte less than the 20 bytes of the header. The capture is done by hand because the byte
    // count is not a whole number of words.
    outcome.ok = specializer.parse(words.data(), 19);
    outcome.message = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "Not enough words in SPIR-V.\n");

    // A bare header is a valid module with nothing to sort, so the tables stay empty. The same
    // specializer is used through the whole test, so each accepted parse also follows a refused or
    // earlier one.
    outcome = parse(specializer, words);
    EXPECT_TRUE(outcome.ok) << outcome.message;
    EXPECT_TRUE(specializer.instructions.empty());
    EXPECT_TRUE(specializer.order.empty());

    words[0] = 0x03022307; // the other byte order is not read
    outcome = parse(specializer, words);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "Invalid SPIR-V Magic Number on header.\n");

    // 0x10600 is the last version accepted and 0x10601 the first refused, which pins the
    // comparison as inclusive.
    outcome = parse(specializer, header(0x00010600));
    EXPECT_TRUE(outcome.ok) << outcome.message;
    outcome = parse(specializer, header(0x00010601));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "SPIR-V Version is too new for the library. Max version for the library is 0x10600.\n");
}

TEST(SpirvParse, MisalignedDataIsRefused) {
    std::vector<uint32_t> words = header();
    words.push_back(0);
    // The header is copied to offset 1 of the buffer, so its address is not a multiple of four.
    // All 20 header bytes are present and valid, which leaves the alignment as the reason for
    // refusal.
    std::vector<uint8_t> bytes(24 + 1);
    std::memcpy(bytes.data() + 1, words.data(), 20);
    SpirvSpecializer specializer;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(specializer.parse(bytes.data() + 1, 20));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("aligned"), std::string::npos);
}

// Mutations of a valid module, each refused with one message and no crash.
TEST(SpirvParse, MalformedModulesAreRefused) {
    const std::vector<uint32_t> base = assemble(baseModuleText());
    ASSERT_GT(base.size(), 5u);
    const uint32_t bound = base[3];
    const size_t firstInstruction = 5;
    // The numbers are SPIR-V opcodes: 128 OpIAdd, 249 OpBranch, 245 OpPhi, 62 OpStore, 5 OpName
    // and, further down, 43 OpConstant. The values found are word positions in the module, so the
    // mutations can add an operand offset to them. They hold for the unmodified base; a mutation
    // that resizes the list must do so after using them.
    const size_t iadd = findInstructions(base, 128).at(0);
    const size_t branch = findInstructions(base, 249).at(0);
    const size_t phi = findInstructions(base, 245).at(0);
    const size_t lastStore = findInstructions(base, 62).back();
    const size_t names = findInstructions(base, 5).at(0);

    struct Case {
        const char* label;
        std::function<void(std::vector<uint32_t>&)> mutate;
        std::string message; // expected text (a prefix of the message)
    };
    // An instruction starts with a word holding its word count in the high half and its opcode in
    // the low half. For OpIAdd, +1 is the result type, +2 the result id, +3 and +4 the operands;
    // for OpPhi, +3 is the first value and +4 its parent. Adding 0x00100000 to the final one-word
    // instruction raises its count from 1 to 17, past the end. A phi has 3 words plus a pair for
    // each parent, so a count of 6 leaves a value unpaired.
    const std::vector<Case> cases = {
        {"word count of zero", [&](auto& w) { w[firstInstruction] &= 0xFFFFu; },
         "SPIR-V Parsing error. Invalid word count 0 for OpCapability"},
        {"word count of zero mid-module", [&](auto& w) { w[iadd] &= 0xFFFFu; },
         "SPIR-V Parsing error. Invalid word count 0 for OpIAdd"},
        {"word count past the end", [&](auto& w) { w[w.size() - 1] += 0x00100000u; },
         "SPIR-V Parsing error. Instruction at word"},
        {"truncated module", [&](auto& w) { w.resize(lastStore + 1); }, "SPIR-V Parsing error. Instruction at word"},
        {"operation shorter than its operands",
         [&](auto& w) {
             w[iadd] = (4u << 16) | 128u;       // drops the second operand into the next instruction
             w.insert(w.begin() + iadd + 4, 0); // keep the rest aligned: a zero word follows
         },
         "SPIR-V Parsing error. Invalid word count 4 for OpIAdd"},
        {"phi with a value but no parent", [&](auto& w) { w[phi] = (6u << 16) | 245u; },
         "SPIR-V Parsing error. Invalid word count 6 for OpPhi"},
        {"result id equal to the bound", [&](auto& w) { w[iadd + 2] = bound; },
         "SPIR-V Parsing error. Invalid Result ID: " + std::to_string(bound) + ".\n"},
        {"id bound beyond the SPIR-V limit", [&](auto& w) { w[3] = 0xFFFFFFFFu; },
         "SPIR-V Parsing error. Id bound 4294967295 is too large.\n"},
        {"result defined twice", [&](auto& w) { w[iadd + 2] = w[findInstructions(w, 43).at(0) + 2]; },
         "SPIR-V Parsing error. Result"},
        {"operand that nothing defines",
         [&](auto& w) {
             // Raising the bound by one makes the old bound a legal id that no instruction
             // defines. Without this step the operand would be out of range and meet the other
             // check, tested in the next case.
             w[3] = bound + 1;
             w[iadd + 3] = bound;
         },
         "SPIR-V Parsing error. Result " + std::to_string(bound) + " is not valid.\n"},
        {"operand past the bound", [&](auto& w) { w[iadd + 3] = bound + 7; },
         "SPIR-V Parsing error. Invalid Operand ID: " + std::to_string(bound + 7) + ".\n"},
        {"result type past the bound", [&](auto& w) { w[iadd + 1] = bound; },
         "SPIR-V Parsing error. Invalid Type ID: " + std::to_string(bound) + ".\n"},
        {"branch to something that is no block", [&](auto& w) { w[branch + 1] = w[iadd + 2]; },
         "SPIR-V Parsing error. Invalid Operand ID: "},
        {"phi parent that is no block", [&](auto& w) { w[phi + 4] = w[iadd + 2]; }, "SPIR-V Parsing error. Invalid Parent ID: "},
        {"unknown opcode", [&](auto& w) { w[names] = (w[names] & 0xFFFF0000u) | 0x7FFFu; }, "Unknown is not supported yet.\n"},
        {"bad magic", [&](auto& w) { w[0] = 0; }, "Invalid SPIR-V Magic Number on header.\n"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh copy and a fresh specializer, so no mutation or leftover
        // state reaches the next one.
        std::vector<uint32_t> words = base;
        c.mutate(words);
        SpirvSpecializer specializer;
        Outcome outcome = parse(specializer, words);
        EXPECT_FALSE(outcome.ok) << c.label;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The newline count after it requires exactly one message, so parsing must stop at
        // the first error.
        EXPECT_EQ(outcome.message.rfind(c.message, 0), 0u) << c.label << ": " << outcome.message;
        EXPECT_EQ(std::count(outcome.message.begin(), outcome.message.end(), '\n'), 1) << c.label;
        std::vector<uint8_t> output;
        testing::internal::CaptureStderr();
        // A specializer whose parse failed must refuse to specialise instead of working from
        // half-filled tables.
        EXPECT_FALSE(SpirvSpecializer::specialize(specializer, nullptr, 0, output, true)) << c.label;
        testing::internal::GetCapturedStderr();
    }
}

std::string withDebugString(std::string text) {
    // SPIR-V places OpString among the debug instructions ahead of names and decorations, so it
    // goes right before OpSource. The text must contain OpSource, or insert throws.
    text.insert(text.find("OpSource"), "%file = OpString \"a\"\n");
    return text;
}

TEST(SpirvParse, UnsupportedInstructionsAreNamed) {
    struct Case {
        const char* label;
        std::string text;
        const char* message;
    };
    // Each text is assembled from otherwise valid code with an instruction the parser does not
    // take, and the message must name the first one it meets.
    const Case cases[] = {
        {"OpNop", fragmentModule("", "", "OpNop\nOpReturn\n"), "OpNop is not supported yet.\n"},
        {"OpSpecConstantTrue", fragmentModule("", "%t = OpSpecConstantTrue %bool\n", "OpReturn\n"),
         "OpSpecConstantTrue is not supported yet.\n"},
        {"OpSpecConstantOp",
         fragmentModule("", "%s = OpSpecConstant %uint 1\n%t = OpSpecConstantOp %uint IAdd %s %s\n", "OpReturn\n"),
         "OpSpecConstantOp is not supported yet.\n"},
        // OpLine needs an OpString, which comes first and is refused first.
        {"OpLine", withDebugString(fragmentModule("", "", "OpLine %file 1 1\nOpReturn\n")), "OpString is not supported yet.\n"},
    };
    for (const Case& c : cases) {
        SpirvSpecializer specializer;
        Outcome outcome = parse(specializer, assemble(c.text));
        EXPECT_FALSE(outcome.ok) << c.label;
        EXPECT_EQ(outcome.message, c.message) << c.label;
    }
}

TEST(SpirvParse, SwitchesNeedAnIntegerConstant) {
    // The selector %s is itself an integer, but it is an OpSpecConstant and does not count as the
    // replacement constant, so the first module is refused.
    const std::string body = "OpSelectionMerge %end None\nOpSwitch %s %end 1 %end\n%end = OpLabel\nOpReturn\n";
    SpirvSpecializer specializer;
    Outcome outcome = parse(specializer, assemble(fragmentModule("", "%s = OpSpecConstant %uint 1\n", body)));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "Unable to find an OpConstantInt to use as replacement for switches. Adding this "
                               "instruction automatically is not supported yet.\n");

    // The first integer constant is taken, whatever its width.
    const std::vector<uint32_t> words = assemble(fragmentModule(
        "",
        "%f = OpConstant %float 1\n%long = OpTypeInt 64 0\n%c64 = OpConstant %long 5\n%s = OpSpecConstant %uint 1\n"
        "%c3 = OpConstant %uint 3\n",
        body, "OpCapability Int64\n"));
    outcome = parse(specializer, words);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    // Opcode 43 is OpConstant. Index 0 is the float %f, which is passed over, and index 1 is the
    // 64-bit %c64, chosen ahead of the 32-bit %c3. Word +2 holds the result id.
    const size_t c64 = findInstructions(words, 43).at(1);
    EXPECT_EQ(specializer.switchConstantId, words[c64 + 2]);
}

TEST(SpirvParse, LoopCarriedPhiIsACycle) {
    // %i takes %next from the continue block and %next adds to %i, so each needs the other
    // evaluated first. No order satisfies both, and the sort must report that instead of returning
    // a partial order.
    const std::string body = "OpBranch %header\n"
                             "%header = OpLabel\n"
                             "%i = OpPhi %uint %c0 %entry %next %cont\n"
                             "%cond = OpULessThan %bool %i %c4\n"
                             "OpLoopMerge %exit %cont None\n"
                             "OpBranchConditional %cond %body %exit\n"
                             "%body = OpLabel\nOpBranch %cont\n"
                             "%cont = OpLabel\n%next = OpIAdd %uint %i %c1\nOpBranch %header\n"
                             "%exit = OpLabel\nOpReturn\n";
    SpirvSpecializer specializer;
    Outcome outcome = parse(
        specializer,
        assemble(fragmentModule("", "%c0 = OpConstant %uint 0\n%c1 = OpConstant %uint 1\n%c4 = OpConstant %uint 4\n", body)));
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, "Sorting shader failed, possibly due to a cyclic dependency in the instruction graph "
                               "(possibly from loop operations).\n");
}

TEST(SpirvParse, SpecIdTableAndLaterDecorationWins) {
    const std::vector<uint32_t> words = assemble(
        fragmentModule("OpDecorate %a SpecId 3\nOpDecorate %b SpecId 3\nOpDecorate %c SpecId 1\n",
                       "%a = OpSpecConstant %uint 1\n%b = OpSpecConstant %uint 2\n%c = OpSpecConstant %uint 3\n", "OpReturn\n"));
    SpirvSpecializer specializer;
    ASSERT_TRUE(parse(specializer, words).ok);
    // The table is indexed by SpecId and runs up to the highest one used: 3 gives four entries.
    // Ids 0 and 2 have no decoration, so their entries keep kNone.
    ASSERT_EQ(specializer.specializations.size(), 4u);
    EXPECT_EQ(specializer.specializations[0].constantInstruction, kNone);
    EXPECT_EQ(specializer.specializations[2].decorationInstruction, kNone);

    const auto& three = specializer.specializations[3];
    // Opcode 50 is OpSpecConstant, and index 1 is %b. Among the OpDecorate instructions, opcode
    // 71, index 0 is the Location, so index 2 is the SpecId of %b. Both halves of the entry must
    // come from the later decoration, not one from each.
    const size_t b = findInstructions(words, 50).at(1);
    EXPECT_EQ(specializer.instructions[three.constantInstruction].wordIndex, b);
    EXPECT_EQ(specializer.instructions[three.decorationInstruction].wordIndex, findInstructions(words, 71).at(2));
    EXPECT_EQ(specializer.decorations.size(), 4u); // Location and three SpecIds
}

// Checks the prepared tables of a module against its own words.
void expectConsistentGraph(const SpirvSpecializer& s, const std::vector<uint32_t>& words, const std::string& label) {
    const size_t n = s.instructions.size();
    ASSERT_EQ(s.order.size(), n) << label;
    // Inverts the order into a position for each instruction. With matching sizes, indices below n
    // and no repeats, the order is a permutation. These are ASSERTs because the array accesses
    // that follow rely on them; a failure leaves this helper but not the calling test.
    std::vector<uint32_t> position(n, kNone);
    for (size_t k = 0; k < n; k++) {
        ASSERT_LT(s.order[k], n) << label;
        ASSERT_EQ(position[s.order[k]], kNone) << label << ": index twice in order";
        position[s.order[k]] = uint32_t(k);
    }
    std::vector<uint32_t> in(n, 0), out(n, 0);
    for (size_t i = 0; i < n; i++) {
        // The edges of an instruction form a linked list through nextEdge, ended by kNone. An edge
        // points to an instruction that needs this one, so its target must come later in the
        // order. Both degrees are recounted on the way and compared with the stored ones, which
        // must therefore still hold the full counts after sorting.
        for (uint32_t e = s.instructions[i].firstEdge; e != kNone; e = s.edges[e].nextEdge) {
            const uint32_t target = s.edges[e].instructionIndex;
            EXPECT_LT(position[i], position[target]) << label << ": edge " << i << " -> " << target;
            in[target]++;
            out[i]++;
        }
    }
    EXPECT_EQ(in, s.inDegrees) << label;
    EXPECT_EQ(out, s.outDegrees) << label;

    // Instructions nothing depends on keep module order among themselves at the front.
    std::vector<uint32_t> roots;
    // An in-degree of zero means that no edge ends at the instruction. Their indices are collected
    // in evaluation order and must ascend; how other instructions are interleaved with them is not
    // checked here.
    for (uint32_t i : s.order) {
        if (s.inDegrees[i] == 0) {
            roots.push_back(i);
        }
    }
    EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end())) << label;

    // Every OpLabel is counted once per merge or branch instruction that names it.
    size_t labelReferences = 0;
    for (size_t i = 0; i < n; i++) {
        const uint32_t* inst = words.data() + s.instructions[i].wordIndex;
        const uint32_t op = inst[0] & 0xFFFFu, wc = inst[0] >> 16;
        // OpLoopMerge (246) names a merge and a continue block; OpSelectionMerge (247) and
        // OpBranch (249) name one label each; OpBranchConditional (250) names two, its condition
        // and weights not being labels. OpSwitch (251) has a default and literal-label pairs: with
        // 32-bit literals and one case the count is 5 words, and (5 - 1) / 2 gives 2 labels.
        if (op == 246) labelReferences += 2;
        if (op == 247 || op == 249) labelReferences += 1;
        if (op == 250) labelReferences += 2;
        if (op == 251) labelReferences += (wc - 1) / 2;
        // OpLabel has no result type, so its id is in word 1. The result table must lead from that
        // id back to this instruction.
        if (op == 248) {
            EXPECT_EQ(s.results[inst[1]], i) << label;
        }
    }
    size_t labelInDegrees = 0;
    for (size_t i = 0; i < n; i++) {
        if ((words[s.instructions[i].wordIndex] & 0xFFFFu) == 248) {
            labelInDegrees += s.inDegrees[i];
        }
    }
    // Repeated targets count separately on both sides. The base module gives 7: three for %merge,
    // one for %then and three for %end, two of them from the switch. The parents named by a phi
    // add nothing to the in-degree of a label.
    EXPECT_EQ(labelInDegrees, labelReferences) << label;
}

TEST(SpirvParse, EvaluationOrderFollowsEveryDependency) {
    for (const char* name : {"ubershader_frag", "ubershader_vert"}) {
        const std::vector<uint32_t> words = loadModule(name);
        SpirvSpecializer specializer;
        Outcome outcome = parse(specializer, words);
        ASSERT_TRUE(outcome.ok) << name << ": " << outcome.message;
        // The word count includes the header, and the result table has one slot for each id below
        // the bound in word 3, whether or not the id is defined.
        EXPECT_EQ(specializer.wordCount, words.size());
        EXPECT_EQ(specializer.results.size(), words[3]);
        EXPECT_EQ(specializer.phis.size(), findInstructions(words, 245).size()) << name;
        expectConsistentGraph(specializer, words, name);
    }
    const std::vector<uint32_t> words = assemble(baseModuleText());
    SpirvSpecializer specializer;
    ASSERT_TRUE(parse(specializer, words).ok);
    expectConsistentGraph(specializer, words, "base module");
}

TEST(SpirvParse, ParsingAgainStartsAfresh) {
    SpirvSpecializer specializer;
    const std::vector<uint32_t> words = assemble(baseModuleText());
    ASSERT_TRUE(parse(specializer, words).ok);
    const auto order = specializer.order;
    std::vector<uint32_t> broken = words;
    // The refused parse sits between two good ones, so leftovers from either an accepted or a
    // refused module would show in the final tables.
    broken[0] = 0;
    EXPECT_FALSE(parse(specializer, broken).ok);
    ASSERT_TRUE(parse(specializer, words).ok);
    EXPECT_EQ(specializer.order, order);
    // Each edge adds one to the out-degree of its source. If edges from the first parse were kept,
    // the list would be longer than this sum.
    EXPECT_EQ(specializer.edges.size(),
              size_t(std::accumulate(specializer.outDegrees.begin(), specializer.outDegrees.end(), 0u)));
}

} // namespace
