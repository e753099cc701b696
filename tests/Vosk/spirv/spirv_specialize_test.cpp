// Specialisation of small fixture modules: patching, folding, dead blocks, phis, compaction.
// Every specialised module is checked by spirv-val.
#include <gtest/gtest.h>

#include "spirv_test_util.h"

namespace {

using namespace spirv_test;
using Vosk::SpecConstant;
using Vosk::SpirvSpecializer;

// Reports through EXPECT_TRUE inside a macro rather than a helper function, so a failure shows the
// line of the calling test. The do/while wrapper makes it one statement that needs a semicolon.
// The argument is expanded twice, so pass a variable and not a call with side effects. The
// disassembly is built only when validation fails, because gtest evaluates streamed messages on
// failure alone.
#define EXPECT_VALID(bytes)                                                                                                      \
    do {                                                                                                                         \
        ToolResult validation_ = validate(bytes);                                                                                \
        EXPECT_TRUE(validation_.ok) << validation_.output << disassemble(bytes, true);                                           \
    } while (0)

// Stands in for "did this block survive": the fixtures store a distinct float in each block of
// interest, and an optimised run drops a constant once nothing uses it. Without optimisation the
// constants stay whatever happens, so the check says nothing there.
bool hasFloat(const std::string& disassembly, const std::string& value) {
    return countLines(disassembly, "OpConstant %float " + value) > 0;
}

// A selection on spec == 1 whose false side holds a nested selection, followed by a phi that
// feeds a second selection. Float constants mark the blocks: 11 then, 22 and 33 else side,
// 44 reached when the phi is 5.
std::string selectionModule() {
    // The three arguments are annotations, global declarations and the body of main. With spec 1
    // the path is then, merge, p, end, and the phi yields 5. With spec 0 the else side computes 0
    // + 6 = 6, 6 < 5 is false so elsea is skipped, and the phi yields 6, which skips p. The struct
    // %st is used by no variable; it is there to carry a member decoration, while %deadsum carries
    // a decoration whose target can die.
    return fragmentModule("OpDecorate %spec SpecId 0\n"
                          "OpDecorate %deadsum RelaxedPrecision\n"
                          "OpMemberDecorate %st 0 Offset 0\n",
                          "%spec = OpSpecConstant %uint 0\n"
                          "%c0 = OpConstant %uint 0\n"
                          "%c1 = OpConstant %uint 1\n"
                          "%c5 = OpConstant %uint 5\n"
                          "%c6 = OpConstant %uint 6\n"
                          "%f11 = OpConstant %float 11\n"
                          "%f22 = OpConstant %float 22\n"
                          "%f33 = OpConstant %float 33\n"
                          "%f44 = OpConstant %float 44\n"
                          "%st = OpTypeStruct %float\n",
                          "%cond = OpIEqual %bool %spec %c1\n"
                          "OpSelectionMerge %merge None\n"
                          "OpBranchConditional %cond %then %else\n"
                          "%then = OpLabel\n"
                          "OpStore %out %f11\n"
                          "OpBranch %merge\n"
                          "%else = OpLabel\n"
                          "%deadsum = OpIAdd %uint %spec %c6\n"
                          "%cond2 = OpULessThan %bool %deadsum %c5\n"
                          "OpStore %out %f22\n"
                          "OpSelectionMerge %elsemerge None\n"
                          "OpBranchConditional %cond2 %elsea %elsemerge\n"
                          "%elsea = OpLabel\n"
                          "OpStore %out %f33\n"
                          "OpBranch %elsemerge\n"
                          "%elsemerge = OpLabel\n"
                          "OpBranch %merge\n"
                          "%merge = OpLabel\n"
                          "%phi = OpPhi %uint %c5 %then %c6 %elsemerge\n"
                          "%cond3 = OpIEqual %bool %phi %c5\n"
                          "OpSelectionMerge %end None\n"
                          "OpBranchConditional %cond3 %p %end\n"
                          "%p = OpLabel\n"
                          "OpStore %out %f44\n"
                          "OpBranch %end\n"
                          "%end = OpLabel\n"
                          "OpReturn\n");
}

std::string withMemberName(std::string text) {
    // SPIR-V requires debug names before annotations, so the name goes in front of the decoration
    // of %out, which has to stay the first decoration in the text. If that string is absent, find
    // returns npos and insert throws std::out_of_range.
    text.insert(text.find("OpDecorate %out"), "OpMemberName %st 0 \"x\"\n");
    return text;
}

TEST(SpirvSpecialize, WithoutConstantsOrOptimisationTheModuleIsUnchanged) {
    // The hand-written fixture gets a member name so that debug instructions are covered too; the
    // two loaded modules add larger input of both shader stages.
    for (const std::vector<uint32_t>& words :
         {assemble(withMemberName(selectionModule())), loadModule("ubershader_frag"), loadModule("ubershader_vert")}) {
        Outcome outcome = specializeModule(words, {}, false);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        // Compares byte for byte, so even a harmless reordering or a dropped debug instruction
        // fails here.
        EXPECT_EQ(outcome.bytes, toBytes(words));
        EXPECT_TRUE(outcome.message.empty());
    }
}

// Patching has to turn OpSpecConstant (opcode 50) into OpConstant (43) and remove the SpecId
// decoration with it, since SpecId may only decorate a specialisation constant. The optimised run
// checks just that much; the plain run also checks the exact words.
TEST(SpirvSpecialize, PatchedConstantLosesItsSpecIdWithOrWithoutOptimisation) {
    const std::vector<uint32_t> input = assemble(selectionModule());
    // An OpSpecConstant is laid out as opcode word, type id, result id, value, so offset 2 is the
    // id. It is taken from the input because the patched constant must keep the same id for its
    // users.
    const uint32_t specResult = input[findInstructions(input, 50).at(0) + 2];
    for (bool optimize : {false, true}) {
        Outcome outcome = specializeModule(input, {{0, {1}}}, optimize);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_VALID(outcome.bytes);
        const std::vector<uint32_t> out = toWords(outcome.bytes);
        EXPECT_TRUE(findInstructions(out, 50).empty()) << optimize;
        EXPECT_EQ(countLines(disassemble(outcome.bytes), "SpecId"), 0u) << optimize;
        if (!optimize) {
            // Index 0 holds the magic number of the header, so findDefinition can use 0 to mean
            // that no definition was found.
            const size_t constant = findDefinition(out, specResult);
            ASSERT_NE(constant, 0u);
            // The upper half of an instruction's first word is its word count and the lower half
            // its opcode: four words, OpConstant. The count is the same as before the patch, so
            // nothing behind it has to move.
            EXPECT_EQ(out[constant], (4u << 16) | 43u);
            EXPECT_EQ(out[constant + 3], 1u);
            // Only the four-word decoration went.
            EXPECT_EQ(out.size(), input.size() - 4);
        }
    }
}

TEST(SpirvSpecialize, HeaderIsKeptAndAnEmptyModuleStaysTwentyBytes) {
    // Five header words and no instruction, hence twenty bytes. The constant for SpecId 0 that is
    // passed along matches nothing here and must be ignored without an error.
    const std::vector<uint32_t> empty = {0x07230203, 0x00010000, 7, 1, 0};
    Outcome outcome = specializeModule(empty, {{0, {1}}}, true);
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.bytes, toBytes(empty));

    const std::vector<uint32_t> input = assemble(selectionModule());
    outcome = specializeModule(input, {{0, {0}}}, true);
    ASSERT_TRUE(outcome.ok);
    // The five words include the id bound. It stays as it was although optimisation removes ids,
    // so surviving ids are not renumbered and the bound remains an upper limit for them.
    EXPECT_TRUE(std::equal(input.begin(), input.begin() + 5, toWords(outcome.bytes).begin()));
}

// Follows one value through a chain of folds: 1 == 1 picks %then, the else side dies, the phi is
// left with the value 5 from %then, and 5 == 5 in turn picks %p. Each step depends on the one
// before it, so a missing fold shows up in the later checks.
TEST(SpirvSpecialize, ConstantTrueBranchKeepsTheTrueSideAndFoldsThePhi) {
    Outcome outcome = specializeModule(assemble(selectionModule()), {{0, {1}}}, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_VALID(outcome.bytes);
    const std::string dis = disassemble(outcome.bytes);
    EXPECT_TRUE(hasFloat(dis, "11"));
    EXPECT_FALSE(hasFloat(dis, "22")) << dis; // the false block
    EXPECT_FALSE(hasFloat(dis, "33")) << dis; // reachable only from the false block
    EXPECT_TRUE(hasFloat(dis, "44")) << dis;  // the phi became 5
    EXPECT_EQ(countLines(dis, "OpBranchConditional"), 0u) << dis;
    // A selection merge must stand directly before a conditional branch or a switch. Once the
    // branch is plain, a leftover merge would make the module invalid.
    EXPECT_EQ(countLines(dis, "OpSelectionMerge"), 0u) << dis;
    EXPECT_EQ(countLines(dis, "OpPhi"), 0u) << dis;
    EXPECT_EQ(countLines(dis, "OpIAdd"), 0u) << dis; // computed only in the dead block
    // The decoration targets %deadsum, whose definition went with the else block; keeping it would
    // decorate an id that nothing defines.
    EXPECT_EQ(countLines(dis, "RelaxedPrecision"), 0u) << dis;
    // Blocks joined by plain branches are not fused into one, so the straight path still has its
    // five labels.
    EXPECT_EQ(countLines(dis, "OpLabel"), 5u) << dis; // entry, then, merge, p, end
}

TEST(SpirvSpecialize, BranchBecomesATwoWordBranchWhereTheMergeWas) {
    const std::vector<uint32_t> input = assemble(selectionModule());
    Outcome outcome = specializeModule(input, {{0, {1}}}, true);
    ASSERT_TRUE(outcome.ok);
    const std::vector<uint32_t> out = toWords(outcome.bytes);
    // The first block of main ends with a plain branch to the former true label.
    const size_t firstBranchIn = findInstructions(input, 250).at(0);
    // An OpBranchConditional holds the condition at offset 1, the true label at 2 and the false
    // label at 3.
    const uint32_t trueLabel = input[firstBranchIn + 2];
    const size_t entryLabel = findInstructions(out, 248).at(0);
    // The first OpBranch of the output has to be the folded one, since the entry block comes first
    // and had no plain branch of its own.
    const size_t branch = findInstructions(out, 249).at(0);
    EXPECT_GT(branch, entryLabel);
    // Two words with opcode 249 (0xF9), OpBranch: the opcode word and the target label.
    EXPECT_EQ(out[branch], 0x000200F9u);
    EXPECT_EQ(out[branch + 1], trueLabel);
}

// The mirror case needs arithmetic as well: 0 == 1 is false, so the else side lives, and its sum 6
// has to be computed before the nested selection and then the phi can be decided.
TEST(SpirvSpecialize, ConstantFalseBranchKeepsTheFalseSide) {
    Outcome outcome = specializeModule(assemble(selectionModule()), {{0, {0}}}, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_VALID(outcome.bytes);
    const std::string dis = disassemble(outcome.bytes);
    EXPECT_FALSE(hasFloat(dis, "11")) << dis;
    EXPECT_TRUE(hasFloat(dis, "22"));
    EXPECT_FALSE(hasFloat(dis, "33")) << dis; // 0 + 6 < 5 is false
    EXPECT_FALSE(hasFloat(dis, "44")) << dis; // the phi became 6
    EXPECT_EQ(countLines(dis, "OpBranchConditional"), 0u) << dis;
}

// Optimising without a value must not fall back on the default 0 stored in the module, since the
// constant may still be given another value later. Had the default been folded, the markers 11, 33
// and 44 would be missing.
TEST(SpirvSpecialize, UnpatchedConstantsStayVariable) {
    Outcome outcome = specializeModule(assemble(selectionModule()), {}, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_VALID(outcome.bytes);
    const std::string dis = disassemble(outcome.bytes);
    for (const char* value : {"11", "22", "33", "44"}) {
        EXPECT_TRUE(hasFloat(dis, value)) << value;
    }
    // The outer selection, the nested one on the else side and the one on the phi are all still
    // there.
    EXPECT_EQ(countLines(dis, "OpBranchConditional"), 3u);
    EXPECT_EQ(countLines(dis, "OpSpecConstant"), 1u);
}

TEST(SpirvSpecialize, OptimisationDropsDebugNamesAndDeadDecorations) {
    const std::vector<uint32_t> input = assemble(withMemberName(selectionModule()));
    for (bool optimize : {false, true}) {
        Outcome outcome = specializeModule(input, {{0, {1}}}, optimize);
        ASSERT_TRUE(outcome.ok);
        EXPECT_VALID(outcome.bytes);
        const std::string dis = disassemble(outcome.bytes, true);
        // Expected line count for things that appear once in the input and that optimisation
        // should remove.
        const size_t kept = optimize ? 0 : 1;
        EXPECT_EQ(countLines(dis, "OpSource"), kept) << optimize;
        // Both names come from the text that fragmentModule adds; the fixture itself contributes
        // just the member name counted below.
        EXPECT_EQ(countLines(dis, "OpName"), optimize ? 0u : 2u) << optimize;
        EXPECT_EQ(countLines(dis, "OpMemberName"), kept) << optimize;
        // Without optimisation the else block stays in the module even though its condition is now
        // known, so the decoration of %deadsum stays too. With optimisation both go.
        EXPECT_EQ(countLines(dis, "RelaxedPrecision"), kept) << optimize;
        // No variable uses %st, yet the type declaration survives optimisation, and its layout
        // decoration must survive with it.
        EXPECT_EQ(countLines(dis, "OpMemberDecorate"), 1u) << optimize; // its struct stays
        // The location of the shader interface has to outlive the removal of dead decorations, or
        // the module would no longer match its pipeline.
        EXPECT_EQ(countLines(dis, "Location 0"), 1u) << optimize;
    }
}

// Covers the failures of the patching step with their exact messages, and the one mismatch that is
// no failure: a value for a SpecId which the module does not use.
TEST(SpirvSpecialize, ConstantProblemsAreReported) {
    const std::vector<uint32_t> input = assemble(selectionModule());
    struct Case {
        const char* label;
        std::vector<SpecConstant> constants;
        bool ok;
        const char* message;
    };
    // A 32-bit constant takes exactly one word, so both two values and none are refused. A SpecId
    // given twice fails on its second entry, because the first has already turned the instruction
    // into an OpConstant, which explains opcode 43 in the message. Unknown SpecIds are skipped, so
    // a caller may pass values that a given module does not declare.
    const Case cases[] = {
        {"two values for a 32-bit constant",
         {{0, {1, 2}}},
         false,
         "Optimization error. Value count for specialization constant 0 differs from the expected size.\n"},
        {"no value",
         {{0, {}}},
         false,
         "Optimization error. Value count for specialization constant 0 differs from the expected size.\n"},
        {"SpecId given twice", {{0, {1}}, {0, {1}}}, false, "Optimization error. Can't patch opCode 43.\n"},
        {"SpecId the module does not decorate", {{1, {7}}, {1000, {7}}}, true, ""},
    };
    for (const Case& c : cases) {
        SpirvSpecializer specializer;
        ASSERT_TRUE(parse(specializer, input).ok);
        Outcome outcome = specialize(specializer, c.constants, true);
        EXPECT_EQ(outcome.ok, c.ok) << c.label;
        EXPECT_EQ(outcome.message, c.message) << c.label;
        // A failure leaves the specializer usable for the next call.
        Outcome again = specialize(specializer, {{0, {1}}}, true);
        // A failed call may already have patched something, as with the duplicate SpecId. If that
        // leaked into the parsed module, this call would meet an OpConstant and fail as well, so
        // each call has to start from the module as it was parsed.
        EXPECT_TRUE(again.ok) << c.label << ": " << again.message;
    }

    // A SpecId on something that is no OpSpecConstant, and a constant without a value word.
    std::vector<uint32_t> words =
        assemble(fragmentModule("OpDecorate %c SpecId 2\nOpDecorate %s SpecId 3\n",
                                "%c = OpConstant %uint 4\n%s = OpSpecConstant %uint 4\n", "OpReturn\n"));
    const size_t spec = findInstructions(words, 50).at(0);
    // The word count in the opcode word drops to three together with the erased value word.
    // Changing just one of them would shift the start of every following instruction.
    words[spec] = (3u << 16) | 50u;
    words.erase(words.begin() + spec + 3);
    SpirvSpecializer specializer;
    // Parsing accepts the shortened constant; the defect is reported when a value is to be written
    // to it.
    ASSERT_TRUE(parse(specializer, words).ok);
    EXPECT_EQ(specialize(specializer, {{2, {1}}}, true).message, "Optimization error. Can't patch opCode 43.\n");
    // Runs on the same specializer right after a failed call, so it also depends on that failure
    // leaving nothing behind.
    EXPECT_EQ(specialize(specializer, {{3, {1}}}, true).message,
              "Optimization error. Specialization constant has less words than expected.\n");
}

// Calling specialize before parse has to end in a failure with a message; the wording is left
// open.
TEST(SpirvSpecialize, UnparsedSpecializerIsRefused) {
    SpirvSpecializer specializer;
    Outcome outcome = specialize(specializer, {}, true);
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(outcome.message.empty());
}

// One operation on the constant, then a selection on its result. Float 11 marks the taken
// side, 22 the other; "both" means the operation must not fold.
struct FoldCase {
    const char* label;
    // May hold several instructions, with helper ids such as %a, %c or %i, as long as the last
    // result is named %r or %cond. It must not redefine a name that foldModule declares.
    std::string operation; // defines %r (uint) or %cond (bool) from %spec and %k
    uint32_t spec;
    uint32_t k;
    uint32_t expected; // compared with %r when the operation yields %r
    // Yes and No say which way the selection folds. With Both the conditional branch remains and
    // so do the two markers. The enum is unscoped so that a case can be written as O::Yes.
    enum { Yes, No, Both } outcome;
};

std::string foldModule(const FoldCase& c) {
    // The kind of result is read from the text: an operation that defines %cond feeds the
    // selection directly, while one that defines %r needs a comparison first.
    const bool boolean = c.operation.find("%cond =") != std::string::npos;
    std::string body = c.operation;
    if (!boolean) {
        // Comparing inside the shader makes a wrong result visible: it folds to the No side,
        // whereas an operation that was not folded leaves both sides. The test can tell these two
        // errors apart.
        body += "%cond = OpIEqual %bool %r %expected\n";
    }
    body += "OpSelectionMerge %m None\n"
            "OpBranchConditional %cond %yes %no\n"
            "%yes = OpLabel\nOpStore %out %f11\nOpBranch %m\n"
            "%no = OpLabel\nOpStore %out %f22\nOpBranch %m\n"
            "%m = OpLabel\nOpReturn\n";
    // Each module declares the same constants, whichever the operation uses. The 16-bit and 64-bit
    // types need the Int16 and Int64 capabilities passed at the end, or validation would reject
    // the module.
    return fragmentModule("OpDecorate %spec SpecId 0\n",
                          "%spec = OpSpecConstant %uint 0\n"
                          "%k = OpConstant %uint " +
                              std::to_string(c.k) +
                              "\n"
                              "%expected = OpConstant %uint " +
                              std::to_string(c.expected) +
                              "\n"
                              "%zero = OpConstant %uint 0\n"
                              "%true = OpConstantTrue %bool\n"
                              "%false = OpConstantFalse %bool\n"
                              "%sint = OpConstant %int -1\n"
                              "%f11 = OpConstant %float 11\n"
                              "%f22 = OpConstant %float 22\n"
                              "%ushort = OpTypeInt 16 0\n"
                              "%s16 = OpConstant %ushort 3\n"
                              "%ulong = OpTypeInt 64 0\n"
                              "%l64 = OpConstant %ulong 3\n",
                          body, "OpCapability Int16\nOpCapability Int64\n");
}

// Drives each operation through a selection and reads the result from the surviving markers, so no
// case has to look at the folded constant itself. The pairs of signed and unsigned comparisons use
// the same bits to catch a mix-up: 0xFFFFFFFF is greater than 1 unsigned, but as -1 it is less.
TEST(SpirvSpecialize, IntegerAndBooleanOperationsFold) {
    using O = FoldCase;
    // Arithmetic is modulo 2^32: 0xFFFFFFFF + 2 gives 1, 5 - 7 gives 0xFFFFFFFE and 0x10000 *
    // 0x10000 gives 0. Shift counts use their low five bits, so 33 acts as 1. The smallest signed
    // value divided by -1 wraps to itself, a case that plain C++ int division leaves undefined.
    // Division by zero has no result to fold to and must stay, as must operations on 16-bit,
    // 64-bit and float constants. The mismatch case, 3 * 3 against 10, proves that a wrong value
    // would really show up as No.
    const FoldCase cases[] = {
        {"add", "%r = OpIAdd %uint %spec %k\n", 5, 7, 12, O::Yes},
        {"add wraps", "%r = OpIAdd %uint %spec %k\n", 0xFFFFFFFF, 2, 1, O::Yes},
        {"sub wraps", "%r = OpISub %uint %spec %k\n", 5, 7, 0xFFFFFFFE, O::Yes},
        {"mul wraps", "%r = OpIMul %uint %spec %k\n", 0x10000, 0x10000, 0, O::Yes},
        {"mul mismatch", "%r = OpIMul %uint %spec %k\n", 3, 3, 10, O::No},
        {"udiv", "%r = OpUDiv %uint %spec %k\n", 7, 2, 3, O::Yes},
        {"udiv by zero stays", "%r = OpUDiv %uint %spec %k\n", 7, 0, 0, O::Both},
        {"sdiv truncates", "%r = OpSDiv %uint %spec %k\n", uint32_t(-7), 2, uint32_t(-3), O::Yes},
        {"sdiv by zero stays", "%r = OpSDiv %uint %spec %k\n", 7, 0, 0, O::Both},
        {"sdiv overflow wraps", "%r = OpSDiv %uint %spec %k\n", 0x80000000, 0xFFFFFFFF, 0x80000000, O::Yes},
        {"shift left by 33 shifts by 1", "%r = OpShiftLeftLogical %uint %spec %k\n", 1, 33, 2, O::Yes},
        {"logical right shift", "%r = OpShiftRightLogical %uint %spec %k\n", 0x80000000, 31, 1, O::Yes},
        {"arithmetic right shift", "%r = OpShiftRightArithmetic %uint %spec %k\n", 0x80000000, 31, 0xFFFFFFFF, O::Yes},
        {"and", "%r = OpBitwiseAnd %uint %spec %k\n", 0xF0F0, 0x0FF0, 0x00F0, O::Yes},
        {"or", "%r = OpBitwiseOr %uint %spec %k\n", 0xF000, 0x000F, 0xF00F, O::Yes},
        {"xor", "%r = OpBitwiseXor %uint %spec %k\n", 0xFF00, 0x0FF0, 0xF0F0, O::Yes},
        {"not", "%r = OpNot %uint %spec\n", 0, 0, 0xFFFFFFFF, O::Yes},
        {"bitcast", "%r = OpBitcast %uint %spec\n", 9, 0, 9, O::Yes},
        {"select true", "%c = OpINotEqual %bool %spec %zero\n%r = OpSelect %uint %c %k %zero\n", 1, 4, 4, O::Yes},
        {"select false", "%c = OpINotEqual %bool %spec %zero\n%r = OpSelect %uint %c %k %zero\n", 0, 4, 4, O::No},
        {"equal", "%cond = OpIEqual %bool %spec %k\n", 3, 3, 0, O::Yes},
        {"not equal", "%cond = OpINotEqual %bool %spec %k\n", 3, 3, 0, O::No},
        {"unsigned greater", "%cond = OpUGreaterThan %bool %spec %k\n", 0xFFFFFFFF, 1, 0, O::Yes},
        {"signed greater", "%cond = OpSGreaterThan %bool %spec %k\n", 0xFFFFFFFF, 1, 0, O::No},
        {"unsigned greater equal", "%cond = OpUGreaterThanEqual %bool %spec %k\n", 1, 1, 0, O::Yes},
        {"signed greater equal", "%cond = OpSGreaterThanEqual %bool %spec %k\n", 0x80000000, 0, 0, O::No},
        {"unsigned less", "%cond = OpULessThan %bool %spec %k\n", 0xFFFFFFFF, 1, 0, O::No},
        {"signed less", "%cond = OpSLessThan %bool %spec %k\n", 0xFFFFFFFF, 1, 0, O::Yes},
        {"unsigned less equal", "%cond = OpULessThanEqual %bool %spec %k\n", 2, 1, 0, O::No},
        {"signed less equal", "%cond = OpSLessThanEqual %bool %spec %k\n", 0xFFFFFFFE, 0xFFFFFFFE, 0, O::Yes},
        {"logical and", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalAnd %bool %a %true\n", 1, 0, 0, O::Yes},
        {"logical and false", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalAnd %bool %a %false\n", 1, 0, 0, O::No},
        {"logical or", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalOr %bool %a %false\n", 1, 0, 0, O::Yes},
        {"logical not", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalNot %bool %a\n", 1, 0, 0, O::No},
        {"logical equal", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalEqual %bool %a %false\n", 0, 0, 0, O::Yes},
        {"logical not equal", "%a = OpINotEqual %bool %spec %zero\n%cond = OpLogicalNotEqual %bool %a %true\n", 0, 0, 0, O::Yes},
        {"16-bit constant stays", "%cond = OpIEqual %bool %s16 %s16\n", 0, 0, 0, O::Both},
        {"64-bit constant stays", "%cond = OpIEqual %bool %l64 %l64\n", 0, 0, 0, O::Both},
        {"float comparison stays", "%cond = OpFOrdEqual %bool %f11 %f11\n", 0, 0, 0, O::Both},
        {"signed 32-bit constant folds", "%i = OpBitcast %uint %sint\n%cond = OpIEqual %bool %i %k\n", 0, 0xFFFFFFFF, 0, O::Yes},
    };
    for (const FoldCase& c : cases) {
        const std::vector<uint32_t> input = assemble(foldModule(c));
        Outcome outcome = specializeModule(input, {{0, {c.spec}}}, true);
        ASSERT_TRUE(outcome.ok) << c.label << ": " << outcome.message;
        // Validation also covers the cases that stay unfolded, where dead code removal must not
        // take an operand that is still needed.
        EXPECT_VALID(outcome.bytes);
        const std::string dis = disassemble(outcome.bytes);
        EXPECT_EQ(hasFloat(dis, "11"), c.outcome != O::No) << c.label << "\n" << dis;
        EXPECT_EQ(hasFloat(dis, "22"), c.outcome != O::Yes) << c.label << "\n" << dis;
        // The marker checks alone could pass if dead blocks were kept or dropped for another
        // reason; the branch count shows whether the condition was really folded.
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), c.outcome == O::Both ? 1u : 0u) << c.label;
    }
}

// A switch on the constant: 1 -> case1 (22), 2 and 3 -> shared (33), anything else the default (11).
std::string switchModule() {
    // %c0 is the first integer constant, so it can serve as the selector of the folded switch.
    // Literals 2 and 3 lead to the same label, which means that block is referenced twice by one
    // instruction.
    return fragmentModule("OpDecorate %spec SpecId 1\n",
                          "%c0 = OpConstant %uint 0\n"
                          "%spec = OpSpecConstant %uint 0\n"
                          "%f11 = OpConstant %float 11\n"
                          "%f22 = OpConstant %float 22\n"
                          "%f33 = OpConstant %float 33\n",
                          "OpSelectionMerge %swmerge None\n"
                          "OpSwitch %spec %default 1 %case1 2 %shared 3 %shared\n"
                          "%default = OpLabel\nOpStore %out %f11\nOpBranch %swmerge\n"
                          "%case1 = OpLabel\nOpStore %out %f22\nOpBranch %swmerge\n"
                          "%shared = OpLabel\nOpStore %out %f33\nOpBranch %swmerge\n"
                          "%swmerge = OpLabel\nOpReturn\n");
}

// A switch does not become a plain branch. It shrinks to a switch without literals whose default
// is the chosen label, so it goes there whatever its selector holds. One specializer serves all
// values, which also checks that a call leaves the parsed module unchanged.
TEST(SpirvSpecialize, SwitchFoldsToItsChosenBlock) {
    const std::vector<uint32_t> input = assemble(switchModule());
    SpirvSpecializer specializer;
    ASSERT_TRUE(parse(specializer, input).ok);
    // The words of the OpSwitch are opcode, selector, default label and then pairs of literal and
    // label, one word per literal for a 32-bit selector. The labels are therefore at offsets 2, 4,
    // 6 and 8.
    const size_t inputSwitch = findInstructions(input, 251).at(0);
    struct Case {
        uint32_t value;
        uint32_t chosenLabel;
        const char* kept;
    };
    const Case cases[] = {
        {9, input[inputSwitch + 2], "11"}, // no literal matches: the default
        {1, input[inputSwitch + 4], "22"},
        {3, input[inputSwitch + 8], "33"}, // the shared block also loses the reference of 2
        {2, input[inputSwitch + 6], "33"},
    };
    for (const Case& c : cases) {
        Outcome outcome = specialize(specializer, {{1, {c.value}}}, true);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_VALID(outcome.bytes);
        const std::vector<uint32_t> out = toWords(outcome.bytes);
        const auto switches = findInstructions(out, 251);
        ASSERT_EQ(switches.size(), 1u);
        // Three words with opcode 251 (0xFB): the opcode word, the selector and the default label,
        // with no literal pairs left.
        EXPECT_EQ(out[switches[0]], 0x000300FBu) << c.value;
        // The original selector is replaced by a fixed constant, so the computation that produced
        // it can be removed.
        EXPECT_EQ(out[switches[0] + 1], specializer.switchConstantId) << c.value;
        EXPECT_EQ(out[switches[0] + 2], c.chosenLabel) << c.value;
        // A switch must still be preceded by its merge instruction, unlike the conditional branch
        // that turns into a plain one and loses it.
        EXPECT_EQ(findInstructions(out, 247).size(), 1u) << "the selection merge stays";
        const std::string dis = disassemble(outcome.bytes);
        for (const char* value : {"11", "22", "33"}) {
            EXPECT_EQ(hasFloat(dis, value), std::string(value) == c.kept) << c.value << " " << value;
        }
        EXPECT_EQ(findInstructions(out, 248).size(), 3u) << c.value; // entry, chosen, merge
    }
}

// The first integer constant (the switch selector replacement) is used only in a block that
// dies before the switch folds; the folded switch must still select on a defined constant.
TEST(SpirvSpecialize, FoldedSwitchKeepsItsSelectorConstant) {
    // With spec 0 the first condition is true, so %dead is cut off and takes the only use of %c7
    // with it. The chain %s1, %s2, %s3 yields 0 in three steps, which delays the folding of the
    // switch until %c7 has no user left. The switch then picks %zero but names %c7 as its
    // selector, so that constant must not have been removed.
    const std::string text = fragmentModule("OpDecorate %spec SpecId 0\n",
                                            "%c7 = OpConstant %uint 7\n"
                                            "%spec = OpSpecConstant %uint 0\n"
                                            "%c0 = OpConstant %uint 0\n"
                                            "%f11 = OpConstant %float 11\n",
                                            "%cond = OpIEqual %bool %spec %c0\n"
                                            "OpSelectionMerge %m None\n"
                                            "OpBranchConditional %cond %m %dead\n"
                                            "%dead = OpLabel\n"
                                            "%x = OpIAdd %uint %spec %c7\n"
                                            "%y = OpConvertUToF %float %x\n"
                                            "OpStore %out %y\n"
                                            "OpBranch %m\n"
                                            "%m = OpLabel\n"
                                            "%s1 = OpIAdd %uint %spec %c0\n"
                                            "%s2 = OpIAdd %uint %s1 %c0\n"
                                            "%s3 = OpIAdd %uint %s2 %c0\n"
                                            "OpSelectionMerge %end None\n"
                                            "OpSwitch %s3 %end 0 %zero\n"
                                            "%zero = OpLabel\nOpStore %out %f11\nOpBranch %end\n"
                                            "%end = OpLabel\nOpReturn\n");
    const std::vector<uint32_t> input = assemble(text);
    SpirvSpecializer specializer;
    ASSERT_TRUE(parse(specializer, input).ok);
    // Makes sure the fixture really sets up the intended case: %c7, the first OpConstant, is the
    // one chosen as replacement selector.
    EXPECT_EQ(specializer.switchConstantId, input[findInstructions(input, 43).at(0) + 2]);
    Outcome outcome = specialize(specializer, {{0, {0}}}, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_VALID(outcome.bytes);
    const std::vector<uint32_t> out = toWords(outcome.bytes);
    const auto switches = findInstructions(out, 251);
    ASSERT_EQ(switches.size(), 1u);
    // The selector has to be defined in the output; its value does not matter, since the switch
    // has no literals.
    EXPECT_NE(findDefinition(out, out[switches[0] + 1]), 0u);
    EXPECT_TRUE(findInstructions(out, 128).empty()); // both additions chains are gone
}

// A loop merge whose merge block has id 247, the opcode number of a selection merge, right
// before a folded branch: only the loop's own branch may change.
TEST(SpirvSpecialize, BranchAfterALoopMergeFoldsAlone) {
    // An OpSelectionMerge takes three words and an OpLoopMerge four. Three words before this
    // branch, where a selection merge would begin, stands the merge block id of the loop, and that
    // id is 247. Taking it for a merge instruction would overwrite part of the loop merge.
    const std::string text = fragmentModule("OpDecorate %spec SpecId 0\n",
                                            "%spec = OpSpecConstant %uint 0\n"
                                            "%c1 = OpConstant %uint 1\n"
                                            "%f11 = OpConstant %float 11\n",
                                            "OpBranch %header\n"
                                            "%header = OpLabel\n"
                                            "%cond = OpIEqual %bool %spec %c1\n"
                                            "OpLoopMerge %247 %cont None\n"
                                            "OpBranchConditional %cond %body %247\n"
                                            "%body = OpLabel\nOpStore %out %f11\nOpBranch %cont\n"
                                            "%cont = OpLabel\nOpBranch %header\n"
                                            "%247 = OpLabel\nOpReturn\n");
    const std::vector<uint32_t> input = assemble(text);
    const size_t loopMerge = findInstructions(input, 246).at(0);
    // The test is worthless if the assembler renumbers ids, so stop here unless the numeric id
    // came through as written.
    ASSERT_EQ(input[loopMerge + 1], 247u);
    // Both directions matter: 0 leaves the loop at once and 1 enters the body, and in either case
    // the loop merge has to stay intact.
    for (uint32_t value : {0u, 1u}) {
        Outcome outcome = specializeModule(input, {{0, {value}}}, true);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_VALID(outcome.bytes);
        const std::vector<uint32_t> out = toWords(outcome.bytes);
        const auto merges = findInstructions(out, 246);
        ASSERT_EQ(merges.size(), 1u) << value;
        EXPECT_EQ(out[merges[0]], input[loopMerge]);
        EXPECT_EQ(out[merges[0] + 1], 247u);
        // The loop merge is four words long, so offset 4 is the next instruction, which must be
        // the two-word OpBranch.
        EXPECT_EQ(out[merges[0] + 4], 0x000200F9u) << value; // the branch right after the loop merge
        EXPECT_EQ(hasFloat(disassemble(outcome.bytes), "11"), value == 1) << value;
    }
}

// A helper function called only from a dead block stays whole: the call goes, the function
// and its parameters do not.
TEST(SpirvSpecialize, FunctionCalledOnlyFromADeadBlockStaysWhole) {
    std::string text = fragmentModule("OpDecorate %spec SpecId 0\n",
                                      "%spec = OpSpecConstant %uint 0\n"
                                      "%c1 = OpConstant %uint 1\n"
                                      "%f11 = OpConstant %float 11\n"
                                      "%hfn = OpTypeFunction %float %float\n",
                                      "%cond = OpIEqual %bool %spec %c1\n"
                                      "OpSelectionMerge %m None\n"
                                      "OpBranchConditional %cond %call %m\n"
                                      "%call = OpLabel\n"
                                      "%v = OpFunctionCall %float %helper %f11\n"
                                      "OpStore %out %v\n"
                                      "OpBranch %m\n"
                                      "%m = OpLabel\nOpReturn\n");
    // Appended behind the finished main function. The call may name %helper before its definition,
    // because SPIR-V allows forward references to functions.
    text += "%helper = OpFunction %float None %hfn\n"
            "%param = OpFunctionParameter %float\n"
            "%hentry = OpLabel\n"
            "%twice = OpFAdd %float %param %param\n"
            "OpReturnValue %twice\n"
            "OpFunctionEnd\n";
    // Constant 0 makes 0 == 1 false, so the branch goes straight to %m and the block with the call
    // dies. The helper then has no user, but removing its OpFunction or parameter as unused would
    // leave a body without a head.
    Outcome outcome = specializeModule(assemble(text), {{0, {0}}}, true);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_VALID(outcome.bytes);
    const std::string dis = disassemble(outcome.bytes);
    EXPECT_EQ(countLines(dis, "OpFunctionCall"), 0u);
    // The trailing space keeps OpFunctionParameter and OpFunctionEnd out of the count. The two
    // functions are main and the helper.
    EXPECT_EQ(countLines(dis, "OpFunction "), 2u);
    EXPECT_EQ(countLines(dis, "OpFunctionParameter"), 1u);
}

// A loop whose header survives while folding cuts off its merge block (the only exit goes)
// or its continue target (the only back edge goes). The loop merge still names the block,
// so it stays, but nothing branches to it any more: a phi there has no parent left. It comes
// out as an undefined value of its type, not as a phi without operands, and the module stays
// valid either way the constant goes.
TEST(SpirvSpecialize, PhiInALoopBlockThatNoBranchReachesStaysValid) {
    struct Case {
        const char* name;
        std::string body;
    };
    // In the first case the condition 0 == 1 is false, so the header always goes on to %body and
    // the edge to %merge disappears. In the second the same result sends %body to %merge and the
    // edge to %cont disappears. Either way the phi %lost had that edge as its single parent, and a
    // store reads it, so it cannot simply be deleted.
    const Case cases[] = {
        {"exit folded away", "OpBranch %header\n"
                             "%header = OpLabel\n"
                             "%cond = OpIEqual %bool %spec %c1\n"
                             "OpLoopMerge %merge %cont None\n"
                             "OpBranchConditional %cond %merge %body\n"
                             "%body = OpLabel\nOpBranch %cont\n"
                             "%cont = OpLabel\nOpBranch %header\n"
                             "%merge = OpLabel\n"
                             "%lost = OpPhi %float %f11 %header\n"
                             "OpStore %out %lost\n"
                             "OpReturn\n"},
        {"back edge folded away", "OpBranch %header\n"
                                  "%header = OpLabel\n"
                                  "OpLoopMerge %merge %cont None\n"
                                  "OpBranch %body\n"
                                  "%body = OpLabel\n"
                                  "%cond = OpIEqual %bool %spec %c1\n"
                                  "OpBranchConditional %cond %cont %merge\n"
                                  "%cont = OpLabel\n"
                                  "%lost = OpPhi %float %f11 %body\n"
                                  "OpStore %out %lost\n"
                                  "OpBranch %header\n"
                                  "%merge = OpLabel\nOpReturn\n"},
    };
    for (const Case& c : cases) {
        const std::vector<uint32_t> input = assemble(fragmentModule("OpDecorate %spec SpecId 0\n",
                                                                    "%spec = OpSpecConstant %uint 0\n"
                                                                    "%c1 = OpConstant %uint 1\n"
                                                                    "%f11 = OpConstant %float 11\n",
                                                                    c.body));
        // Constant 1 keeps the cut-off edge: the phi keeps its parent.
        Outcome kept = specializeModule(input, {{0, {1}}}, true);
        ASSERT_TRUE(kept.ok) << c.name << kept.message;
        EXPECT_VALID(kept.bytes);
        // Serves as the control run: with its parent edge alive the phi must not be replaced, even
        // though it has a single parent.
        EXPECT_EQ(countLines(disassemble(kept.bytes), "OpPhi"), 1u) << c.name;

        Outcome cut = specializeModule(input, {{0, {0}}}, true);
        ASSERT_TRUE(cut.ok) << c.name << cut.message;
        EXPECT_VALID(cut.bytes);
        const std::string dis = disassemble(cut.bytes);
        // The loop merge has to name a merge block and a continue target that exist, which is why
        // the unreached block is kept with its contents.
        EXPECT_EQ(countLines(dis, "OpLoopMerge"), 1u) << c.name << dis;
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), 0u) << c.name << dis;
        // The phi that lost every parent is an undefined value that the store still reads.
        EXPECT_EQ(countLines(dis, "OpPhi"), 0u) << c.name << dis;
        // The replacement has to carry the type of the phi, float, because the store expects a
        // value of that type.
        EXPECT_EQ(countLines(dis, "OpUndef %float"), 1u) << c.name << dis;
        EXPECT_EQ(countLines(dis, "OpStore"), 1u) << c.name << dis;
    }
}

} // namespace
