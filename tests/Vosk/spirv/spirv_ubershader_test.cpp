// Real ubershader modules compiled by glslang (GLSL fragment and HLSL vertex), specialised for
// a spread of raster shader descriptions: every result passes spirv-val, and what survives is
// what the shader source says for those constants.
#include <gtest/gtest.h>

#include "spirv_test_util.h"
#include "vosk/spirv/shader_description.h"

namespace {

using namespace spirv_test;
using Vosk::ShaderDescription;
using Vosk::SpecConstant;
using Vosk::SpirvSpecializer;

// SpecIds 0 to 4 carry omL, omH, ccL, ccH and flags, one word each.
std::vector<SpecConstant> constantsOf(const ShaderDescription& d) {
    return {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
}

std::vector<ShaderDescription> descriptions() {
    static const uint32_t omLs[] = {0, 1, 2, 3, 8, 9, 10, 0xFFFFFFFF};
    static const uint32_t omHs[] = {0, 2, 6, 4, 0x80000002};
    static const uint32_t flagSet[] = {0, 1, 4, 5, 8, 12, 2, 3, 0xFFFFFFFF};
    std::vector<ShaderDescription> list;
    for (uint32_t i = 0; i < 24; i++) {
        ShaderDescription d;
        d.ccL = ((i % 8) << 4) | ((i / 8) % 4);
        d.ccH = i % 3 == 0 ? 7 : i;
        d.omL = omLs[(i * 5) % 8];
        d.omH = omHs[i % 5];
        d.flags = flagSet[(i * 7) % 9];
        list.push_back(d);
    }
    return list;
}

bool hasFloat(const std::string& dis, const std::string& value) { return countLines(dis, "OpConstant %float " + value) > 0; }

struct Prepared {
    std::vector<uint32_t> words;
    SpirvSpecializer specializer;
};

void prepare(Prepared& p, const char* name) {
    p.words = loadModule(name);
    Outcome outcome = parse(p.specializer, p.words);
    ASSERT_TRUE(outcome.ok) << name << ": " << outcome.message;
}

void expectCommonShape(const Outcome& outcome, const std::string& dis, const std::string& label) {
    EXPECT_EQ(countLines(dis, "OpSpecConstant"), 0u) << label;
    EXPECT_EQ(countLines(dis, "SpecId"), 0u) << label;
    EXPECT_EQ(countLines(dis, "OpName"), 0u) << label;
    EXPECT_EQ(countLines(dis, "OpSource"), 0u) << label;
    for (const size_t position : findInstructions(toWords(outcome.bytes), 251)) {
        EXPECT_EQ(toWords(outcome.bytes)[position] >> 16, 3u) << label << ": switches fold to their default";
    }
}

// Specialises for one description with optimisation on, checks that the result is valid and
// has the shape of every optimised module, and returns its disassembly ("" after a failure).
std::string specializeAndCheck(const Prepared& p, const ShaderDescription& d) {
    const std::string label = d.toRenderParamsText();
    Outcome outcome = specialize(p.specializer, constantsOf(d), true);
    if (!outcome.ok) {
        ADD_FAILURE() << label << ": " << outcome.message;
        return "";
    }
    ToolResult validation = validate(outcome.bytes);
    if (!validation.ok) {
        ADD_FAILURE() << label << "\n" << validation.output;
        return "";
    }
    EXPECT_LT(outcome.bytes.size(), p.words.size() * 4) << label;
    const std::string dis = disassemble(outcome.bytes);
    expectCommonShape(outcome, dis, label);
    return dis;
}

TEST(SpirvUbershader, FragmentModuleFoldsToWhatTheSourceSays) {
    Prepared p;
    prepare(p, "ubershader_frag");
    for (const ShaderDescription& d : descriptions()) {
        const std::string label = d.toRenderParamsText();
        const std::string dis = specializeAndCheck(p, d);
        ASSERT_FALSE(dis.empty());

        const uint32_t combiner = (d.ccL >> 4) & 7;
        EXPECT_EQ(hasFloat(dis, "0.03125"), combiner == 3 || combiner == 4) << label;
        EXPECT_EQ(hasFloat(dis, "0.40625"), combiner >= 5) << label;
        EXPECT_EQ(countLines(dis, "OpFMul %v4float"), combiner == 2 ? 1u : 0u) << label;

        const bool halve = (d.omL & 1) != 0;
        EXPECT_EQ(hasFloat(dis, "0.5"), halve) << label;
        EXPECT_EQ(hasFloat(dis, "0.75"), halve && (d.omH & 2) != 0) << label;
        EXPECT_EQ(hasFloat(dis, "0.125"), halve && (d.omH & 2) == 0) << label;
        EXPECT_EQ(hasFloat(dis, "0.3125"), !halve && (d.omL & 2) != 0) << label;

        EXPECT_TRUE(hasFloat(dis, "0.0625")) << label; // the loop count is read at run time
        EXPECT_EQ(countLines(dis, "OpFunctionCall"), (d.flags & 4) != 0 ? 1u : 0u) << label;
        EXPECT_EQ(countLines(dis, "OpFunction "), 2u) << label; // the fog helper stays whole

        const bool alphaTest = (d.omL & 8) != 0;
        EXPECT_EQ(hasFloat(dis, "0.46875"), alphaTest) << label;
        EXPECT_EQ(countLines(dis, "OpKill"), alphaTest ? 1u : 0u) << label;
        EXPECT_EQ(countLines(dis, "OpPhi"), alphaTest ? 1u : 0u) << label;
        // The loop, and the alpha comparison when the alpha test is on.
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), alphaTest ? 2u : 1u) << label;

        EXPECT_EQ(hasFloat(dis, "0.90625"), d.ccH == 7 && d.omH > 3) << label;
    }
}

TEST(SpirvUbershader, VertexModuleFoldsToWhatTheSourceSays) {
    Prepared p;
    prepare(p, "ubershader_vert");
    for (const ShaderDescription& d : descriptions()) {
        const std::string label = d.toRenderParamsText();
        const std::string dis = specializeAndCheck(p, d);
        ASSERT_FALSE(dis.empty());
        EXPECT_EQ(hasFloat(dis, "0.5"), (d.omL & 1) != 0) << label;
        EXPECT_EQ(hasFloat(dis, "0.25"), (d.omL & 1) == 0) << label;
        const uint32_t axis = d.ccL & 3;
        EXPECT_EQ(hasFloat(dis, "1.5"), axis == 0) << label;
        EXPECT_EQ(hasFloat(dis, "2.5"), axis == 1) << label;
        EXPECT_EQ(hasFloat(dis, "4.5"), axis >= 2) << label;
        const bool w = (d.omH & 2) != 0;
        EXPECT_EQ(hasFloat(dis, "8.5"), w && (d.flags & 1) == 0) << label;
        EXPECT_EQ(hasFloat(dis, "16.5"), w && (d.flags & 1) != 0) << label;
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), 0u) << label;
    }
}

TEST(SpirvUbershader, WithoutOptimisationOnlyTheConstantsChange) {
    for (const char* name : {"ubershader_frag", "ubershader_vert"}) {
        Prepared p;
        prepare(p, name);
        const ShaderDescription d{0x30, 7, 9, 6, 5};
        Outcome outcome = specialize(p.specializer, constantsOf(d), false);
        ASSERT_TRUE(outcome.ok) << outcome.message;
        ToolResult validation = validate(outcome.bytes);
        EXPECT_TRUE(validation.ok) << name << "\n" << validation.output;
        const std::string dis = disassemble(outcome.bytes);
        EXPECT_EQ(countLines(dis, "OpSpecConstant"), 0u) << name;
        EXPECT_EQ(countLines(dis, "SpecId"), 0u) << name;
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), countLines(disassemble(toBytes(p.words)), "OpBranchConditional"))
            << name;
        EXPECT_GT(countLines(dis, "OpName"), 0u) << name;
        // Each SpecId decoration is four words.
        const size_t decorated = p.specializer.specializations.size() - (std::string(name) == "ubershader_vert" ? 1 : 0);
        EXPECT_EQ(outcome.bytes.size(), p.words.size() * 4 - decorated * 16) << name;
    }
}

// A module of realistic size (thousands of instructions, nested selections, switches and
// short-circuit phis) stays valid for arbitrary descriptions.
TEST(SpirvUbershader, LargeModuleIsValidForArbitraryDescriptions) {
    Prepared p;
    prepare(p, "big_ubershader");
    EXPECT_GT(p.specializer.instructions.size(), 3000u);
    uint32_t state = 0x12345678;
    auto next = [&] { return xorshift(state); };
    for (int i = 0; i < 24; i++) {
        ShaderDescription d{next(), next(), next(), next(), next()};
        if (i == 0) d = {};
        if (i == 1) d = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
        const std::string label = d.toRenderParamsText();
        const std::string dis = specializeAndCheck(p, d);
        ASSERT_FALSE(dis.empty());
        // Only the comparisons of the shaded colour are left to decide at run time.
        EXPECT_EQ(countLines(dis, "OpBranchConditional"), countLines(dis, "OpFOrdGreaterThan")) << label;
    }
}

} // namespace
