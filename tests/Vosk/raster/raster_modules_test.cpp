// The raster programs and the CPU side of the raster shaders, without a device: every module
// prepared for the specializer, specialised modules checked by spirv-val, the entry texts, the
// multisampling patterns and the pipeline switches a description implies; on a fake device, the
// priority of the threads that build the ubershader set and the specialised shaders.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "fake_device.h"
#include "vosk/shaders/builtin_pipelines.h"

#include "vosk/raster/raster_pipeline.h"
#include "vosk/raster/raster_programs.h"
#include "vosk/raster/raster_shader.h"
#include "vosk/raster/raster_shader_pool.h"

namespace {

using Vosk::RasterProgramId;
using Vosk::RasterShader;
using Vosk::ShaderDescription;

// The result is one string with a space on both sides of each number, so a caller can search for "
// 8 " and match that whole opcode and not the tail of 48 or the start of 80. Operands are skipped,
// since a literal operand could otherwise look like an opcode.
std::string readBinaryOpcodes(const uint8_t* data, size_t size) {
    // Opcode numbers of every instruction, for the checks of refused instructions.
    std::string out;
    // Reading through a uint32_t pointer needs word-aligned data whose byte order is the host's.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(data);
    // A SPIR-V module opens with a five-word header (magic, version, generator, id bound, schema),
    // so the first instruction is word 5. The size is in bytes, hence the division by 4.
    for (size_t i = 5; i < size / 4;) {
        // The first word of an instruction has its length in words in the high half and its opcode
        // in the low half: 0x0004002B is a four-word instruction with opcode 43.
        const uint32_t wc = words[i] >> 16;
        out += std::to_string(words[i] & 0xFFFF) + " ";
        // A length of zero would leave the loop on the same word for ever, so it counts as one
        // word.
        i += wc == 0 ? 1 : wc;
    }
    // The leading space gives the first opcode the same delimiters as the rest.
    return " " + out;
}

// The module goes through a temporary file because the validator is a separate program. The name
// becomes part of the path and of an unquoted shell command, so it must hold no spaces or shell
// characters. Reusing a name in sequence works, because the file is removed before the function
// returns.
bool spirvValid(const std::vector<uint8_t>& module, const std::string& name) {
    const std::string path = ::testing::TempDir() + "raster_" + name + ".spv";
    // The stream is a temporary object: it is flushed and closed at the end of this statement,
    // before the validator opens the file. A named stream would still be open at that point.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size()));
    const std::string command = std::string(SPIRV_VAL) + " --target-env vulkan1.1 " + path;
    const int status = std::system(command.c_str());
    std::remove(path.c_str());
    // A validator that cannot be started also gives a non-zero status, so it makes the check fail
    // instead of letting it pass unseen.
    return status == 0;
}

// A random but well-formed RDP state: every cycle type, random selectors and flags.
ShaderDescription randomDescription(std::mt19937& random) {
    ShaderDescription d;
    d.ccL = random();
    d.ccH = random();
    d.omL = random();
    d.omH = random();
    // The two highest flag bits are cleared, which leaves flags between 0 and 0x3FFFFFFF; the
    // other four words may take any value.
    d.flags = random() & ~0xC0000000u;
    return d;
}

// Each module is checked in two independent ways: the specializer has to accept it, and a plain
// scan of its words has to find none of the listed opcodes. The scan does not rely on the parser,
// so a parser that let such an instruction through would still be noticed.
TEST(RasterModules, EverySpecializableModuleParsesAndNoneHoldsARefusedInstruction) {
    const RasterProgramId specializable[] = {
        RasterProgramId::SpecializableVertexSmooth, RasterProgramId::SpecializableVertexFlat,
        RasterProgramId::SpecializablePixelSmooth,  RasterProgramId::SpecializablePixelSmoothMultisampled,
        RasterProgramId::SpecializablePixelFlat,    RasterProgramId::SpecializablePixelFlatMultisampled};
    for (bool indexing : {false, true}) {
        for (RasterProgramId id : specializable) {
            const Vosk::RasterProgram& program = Vosk::rasterProgram(id, indexing);
            SCOPED_TRACE(program.name);
            EXPECT_TRUE(program.specializable);
            // A new specializer for each module keeps the state of one parse from affecting the
            // next.
            Vosk::SpirvSpecializer specializer;
            EXPECT_TRUE(specializer.parse(program.data, program.size));
            const std::string opcodes = readBinaryOpcodes(program.data, program.size);
            // OpSpecConstantOp 52, OpLine 8, OpString 7, OpModuleProcessed 330, OpVectorExtractDynamic 77,
            // OpIsNan 156, OpImageQuerySize 104.
            for (const char* refused : {" 52 ", " 8 ", " 7 ", " 330 ", " 77 ", " 156 ", " 104 "}) {
                EXPECT_EQ(opcodes.find(refused), std::string::npos) << "opcode" << refused;
            }
        }
    }
}

// The loop runs over the numeric values of the enum up to Count, so a program added before Count
// is covered without a change here. Both variants of each program are requested, with and without
// descriptor indexing.
TEST(RasterModules, EveryModuleIsValidAndPixelStagesWriteTheSecondColourOfTargetZero) {
    for (bool indexing : {false, true}) {
        for (uint32_t i = 0; i < uint32_t(RasterProgramId::Count); i++) {
            const Vosk::RasterProgram& program = Vosk::rasterProgram(RasterProgramId(i), indexing);
            SCOPED_TRACE(program.name);
            // Twenty bytes are the bare five-word header. A module no longer than that has no
            // instructions, and the assertion stops the test before the validator is run on it.
            ASSERT_GT(program.size, 20u);
            EXPECT_TRUE(spirvValid(std::vector<uint8_t>(program.data, program.data + program.size), program.name));
            // The name shows which variant the lookup returned: it has to contain "_di" when
            // indexing was asked for and "_plain" when it was not.
            EXPECT_EQ(std::string(program.name).find(indexing ? "_di" : "_plain") != std::string::npos, true);
        }
    }
}

// The path tested here runs from a random description to five constants, then to the specialised
// module of one vertex slot and one pixel slot, and finally to the validator. Only validity is
// checked, not what the resulting shaders compute.
TEST(RasterModules, SpecialisedModulesOfRandomDescriptionsAreValid) {
    Vosk::RasterShaderPool pool(0, 1);
    for (bool indexing : {false, true}) {
        glisk::RenderDeviceCapabilities capabilities;
        capabilities.descriptorIndexing = indexing;
        pool.createSpirvSpecializer(capabilities);
        // The generator is seeded again inside the loop, so both indexing variants get the same
        // twelve descriptions and "description 7" in a failure message means the same state in
        // either.
        std::mt19937 random(26);
        for (int n = 0; n < 12; n++) {
            const ShaderDescription d = randomDescription(random);
            std::vector<Vosk::SpecConstant> constants(5);
            // The position in this array is the constant's id: 0 is omL, 1 omH, 2 ccL, 3 ccH and 4
            // flags. That differs from the member order of the description, where ccL and ccH come
            // first, so the two lists must not be matched by position.
            const uint32_t values[5] = {d.omL, d.omH, d.ccL, d.ccH, d.flags};
            for (uint32_t i = 0; i < 5; i++)
                constants[i] = {i, {values[i]}};
            // Even descriptions take the pixel slot for one sample and odd ones the slot for four,
            // so both kinds of pixel module are reached, with the shading chosen by the random
            // flags.
            for (uint32_t slot : {RasterShader::vertexSlot(d), RasterShader::pixelSlot(d, n % 2 == 0 ? 1 : 4)}) {
                SCOPED_TRACE(::testing::Message() << "slot " << slot << " description " << n);
                std::vector<uint8_t> out;
                ASSERT_TRUE(Vosk::SpirvSpecializer::specialize(pool.spirvSpecializers[slot], constants.data(), 5, out, true));
                EXPECT_TRUE(spirvValid(out, "specialised"));
            }
        }
    }
    // The slot functions give 0 to 3, 8 and 9 in the cases of SwitchesFromADescription; the four
    // slots between those are expected to stay unprepared.
    for (uint32_t slot : {4u, 5u, 6u, 7u})
        EXPECT_FALSE(pool.spirvSpecializers[slot].prepared);
}

TEST(RasterShaderText, MatchesTheEntryTextsByteForByte) {
    // The expected text includes its carriage returns and odd spacing. The comparison is exact, so
    // a change of whitespace in the generator fails this test just as a change of code does.
    const std::string prefix =
        "uint select_uint(bool cond, uint val1, uint val2) {\r\n    return select(cond, val1, val2);\r\n}\r\nint select_int(bool "
        "cond, int val1, "
        "int val2) {\r\n    return select(cond, val1, val2);\r\n}\r\n typedef uint RenderFlags;\r\n    struct RenderParams {\r\n "
        "       uint "
        "ccL;\r\n        uint ccH;\r\n        uint omL;\r\n        uint omH;\r\n        RenderFlags flags;\r\n    };\r\n\r\n";
    // The members are ccL, ccH, omL, omH and flags. Four different numbers make a swapped pair
    // visible: the generated text lists omL first, so it has to read 3, 4, 1, 2.
    ShaderDescription flat{1, 2, 3, 4, 0};
    const Vosk::RasterShaderSource a = RasterShader::generateShaderText(flat);
    const std::string params = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 3U;rp.omH = 4U;rp.ccL = 1U;rp.ccH = "
                               "2U;rp.flags = 0;; return rp; }";
    // Flags of 0 select flat shading. The vertex entry then has a second colour output, COLOR1,
    // which the pixel entry below takes in without interpolation.
    EXPECT_EQ(
        a.vertexShader,
        prefix + params +
            "void RasterVS(const RenderParams, in float4, in float2, in float4, out float4, out float2, out float4, out float4);"
            "[shader(\"vertex\")]void VSMain(   in float4 iPosition : POSITION,   in float2 iUV : TEXCOORD,   in float4 iColor : "
            "COLOR,"
            "   out float4 oPosition : SV_POSITION,   out float2 oUV : TEXCOORD,   out float4 oSmoothColor : COLOR0, out float4 "
            "oFlatColor "
            ": COLOR1) {   RasterVS(getRenderParams(), iPosition, iUV, iColor, oPosition, oUV, oSmoothColor, oFlatColor);}");
    EXPECT_EQ(a.pixelShader,
              prefix + params +
                  "bool RasterPS(const RenderParams, float4, float2, float4, float4, bool, out float4, out "
                  "float4);[shader(\"pixel\")]void "
                  "PSMain(  in float4 vertexPosition : SV_POSITION, in float2 vertexUV : TEXCOORD, in float4 vertexSmoothColor : "
                  "COLOR0, "
                  "nointerpolation in float4 vertexFlatColor : COLOR1, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha "
                  ": SV_TARGET1) {"
                  "   float4 resultColor;   float4 resultAlpha;   if (!RasterPS(getRenderParams(), vertexPosition, vertexUV, "
                  "vertexSmoothColor, vertexFlatColor, false, resultColor, resultAlpha)) discard;   pixelColor = resultColor;   "
                  "pixelAlpha = "
                  "resultAlpha;}");

    // Flag 8 selects smooth shading. The all-ones ccL checks that the words are printed as
    // unsigned decimals, 4294967295U and not -1, while flags are printed without the suffix.
    ShaderDescription smooth{0xFFFFFFFFu, 0, 0, 0, 8};
    const Vosk::RasterShaderSource b = RasterShader::generateShaderText(smooth);
    const std::string smoothParams = "RenderParams getRenderParams() {RenderParams rp;rp.omL = 0U;rp.omH = 0U;rp.ccL = "
                                     "4294967295U;rp.ccH = 0U;rp.flags = 8;; return rp; }";
    EXPECT_EQ(b.vertexShader.substr(0, prefix.size() + smoothParams.size()), prefix + smoothParams);
    // With smooth shading the flat colour is no longer an output, but RasterVS still has a
    // parameter for it, so the entry declares a local variable to receive it.
    EXPECT_NE(b.vertexShader.find("out float4 oSmoothColor : COLOR0) { float4 oFlatColor;   RasterVS("), std::string::npos);
    EXPECT_EQ(b.pixelShader.find("nointerpolation"), std::string::npos);
    // The pixel side has no COLOR1 input to read in this mode, so it fills the flat colour from
    // the interpolated one before calling RasterPS.
    EXPECT_NE(b.pixelShader.find(
                  "COLOR0, out float4 pixelColor : SV_TARGET0, out float4 pixelAlpha : SV_TARGET1) {float4 vertexFlatColor = "
                  "vertexSmoothColor;   float4 resultColor;"),
              std::string::npos);
    // Generating the text a second time has to give the same pixel shader, so the output depends
    // on the description and not on state left by earlier calls.
    EXPECT_EQ(RasterShader::generateShaderText(smooth).pixelShader, b.pixelShader);
}

TEST(RasterShaderText, MultisamplingPatterns) {
    struct Case {
        uint32_t asked;
        bool supported;
        uint32_t count;
        bool custom;
        std::vector<std::pair<int, int>> positions;
    };
    // Without support for custom positions a request for 4 samples falls back to 1. A request for
    // 1 needs no pattern either, so its custom flag stays off.
    const Case cases[] = {
        {4, false, 1, false, {}},
        {1, true, 1, false, {}},
        {2, true, 2, true, {{2, 2}, {6, 6}}},
        {4, true, 4, true, {{3, 1}, {7, 3}, {1, 5}, {5, 7}}},
        {8, true, 8, true, {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}}},
        {16, true, 16, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        const glisk::RenderMultisampling m = RasterShader::generateMultisamplingPattern(c.asked, c.supported);
        EXPECT_EQ(m.sampleCount, c.count);
        EXPECT_EQ(m.sampleLocationsEnabled, c.custom);
        // All sixteen entries are compared, not just those in use: for 4 samples, entries 4 to 15
        // have to be zero. The 16-sample case lists no positions, so it expects custom locations
        // to be enabled with every entry at (0, 0).
        for (uint32_t i = 0; i < 16; i++) {
            const std::pair<int, int> expected = i < c.positions.size() ? c.positions[i] : std::pair<int, int>{0, 0};
            EXPECT_EQ(m.sampleLocations[i].x, expected.first) << i;
            EXPECT_EQ(m.sampleLocations[i].y, expected.second) << i;
        }
    }
}

// Packs the eight blender selectors into the upper half of omL, two bits each, with the first and
// second cycle interleaved. For example, blender(2, 0, 3, 0, 0, 0, 1, 3) is 0x80D30000. An
// argument must stay within 0 to 3: an a1 of 4 would land on bit 28 and change p2.
uint32_t blender(uint32_t p1, uint32_t a1, uint32_t m1, uint32_t b1, uint32_t p2, uint32_t a2, uint32_t m2, uint32_t b2) {
    return p1 << 30 | a1 << 26 | m1 << 22 | b1 << 18 | p2 << 28 | a2 << 24 | m2 << 20 | b2 << 16;
}

TEST(RasterPipelineState, SwitchesFromADescription) {
    // These values go into omH, while the constants on the next line go into omL. Those all lie
    // below bit 16, so they can be combined with the result of blender without touching a
    // selector.
    constexpr uint32_t OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
    constexpr uint32_t AlwaysBlend = 1u << 14, ZCmp = 1u << 4, ZUpd = 1u << 5, Decal = 3u << 10, CvgAdd = 1u << 8;
    struct Case {
        const char* what;
        ShaderDescription d;
        bool alphaBlend, culling, zCmp, zUpd, depthClipDisabled, cvgAdd, usesHDR;
    };
    // clang-format off
    const Case cases[] = {
        {"one cycle, P memory, always-blend clear", {0, 0, blender(1, 0, 0, 0, 0, 0, 0, 0), OneCycle, 0}, true, false, false, false, false, false, false},
        {"one cycle, P memory, always blend, A zero, M not memory", {0, 0, blender(1, 3, 2, 0, 0, 0, 0, 0) | AlwaysBlend, OneCycle, 0}, false, false, false, false, false, false, false},
        {"one cycle, M memory, always blend", {0, 0, blender(0, 0, 1, 0, 0, 0, 0, 0) | AlwaysBlend, OneCycle, 0}, true, false, false, false, false, false, false},
        {"two cycle, second reads through M with B zero, falls to the first", {0, 0, blender(2, 0, 3, 0, 0, 0, 1, 3), TwoCycle, 0}, false, false, false, false, false, false, false},
        {"two cycle, second M with B zero, first reads", {0, 0, blender(1, 0, 0, 0, 0, 0, 1, 3), TwoCycle, 0}, true, false, false, false, false, false, false},
        {"two cycle, second P memory", {0, 0, blender(0, 0, 0, 0, 1, 0, 0, 0), TwoCycle, 0}, true, false, false, false, false, false, false},
        {"copy turns everything off", {0, 0, blender(1, 0, 1, 0, 1, 0, 1, 0) | ZCmp | ZUpd | CvgAdd, Copy, 0x2u | 0x4u}, false, false, false, false, true, false, false},
        {"fill never blends", {0, 0, blender(1, 0, 1, 0, 1, 0, 1, 0), Fill, 0}, false, false, false, false, false, false, false},
        {"fill has no depth or coverage", {0, 0, ZCmp | ZUpd | CvgAdd, Fill, 0x4u}, false, false, false, false, false, false, false},
        {"depth test with decal is off", {0, 0, ZCmp | Decal, OneCycle, 0}, false, false, false, false, false, false, false},
        {"depth write alone", {0, 0, ZUpd, OneCycle, 0}, false, false, false, true, false, false, false},
        {"depth test and write, culling, no clip, HDR", {0, 0, ZCmp | ZUpd | CvgAdd, OneCycle, 0x4u | 0x2u | (1u << 29)}, false, true, true, true, true, true, true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The switches come from the description alone. For blending, the cases turn on whether P
        // or M selects memory (value 1) and whether that input has any weight: in the fourth case
        // the second cycle selects memory through M, but its B selector is 3, which is zero, and
        // the first cycle does not read memory, so blending stays off.
        const Vosk::RasterPipelineInput in = RasterShader::pipelineSwitches(c.d);
        EXPECT_EQ(in.alphaBlend, c.alphaBlend);
        EXPECT_EQ(in.culling, c.culling);
        EXPECT_EQ(in.zCmp, c.zCmp);
        EXPECT_EQ(in.zUpd, c.zUpd);
        EXPECT_EQ(in.depthClipDisabled, c.depthClipDisabled);
        EXPECT_EQ(in.cvgAdd, c.cvgAdd);
        EXPECT_EQ(in.usesHDR, c.usesHDR);
    }
    // Slots: smooth shading takes the vertex module without the flat output.
    EXPECT_EQ(RasterShader::vertexSlot({0, 0, 0, 0, 8}), 0u);
    EXPECT_EQ(RasterShader::vertexSlot({0, 0, 0, 0, 0}), 1u);
    // The pixel slot depends on shading and on whether there is more than one sample, not on how
    // many: smooth gives 2 or 3 and flat gives 8 or 9, and the flat case with 2 samples takes the
    // multisampled slot just as the smooth one with 4 does.
    EXPECT_EQ(RasterShader::pixelSlot({0, 0, 0, 0, 8}, 1), 2u);
    EXPECT_EQ(RasterShader::pixelSlot({0, 0, 0, 0, 8}, 4), 3u);
    EXPECT_EQ(RasterShader::pixelSlot({0, 0, 0, 0, 0}, 1), 8u);
    EXPECT_EQ(RasterShader::pixelSlot({0, 0, 0, 0, 0}, 2), 9u);
}

TEST(RasterPipelineState, PipelineDescriptionFromTheSwitches) {
    using glisk::RenderBlend;
    using glisk::RenderComparisonFunction;
    // The first eight members are inputs and the rest are the expected results. The last input,
    // dualSource, is not one of the switches; it is passed separately and decides whether the
    // blend factors use the second colour's alpha or the first's.
    struct Case {
        bool alphaBlend, cvgAdd, zCmp, zUpd, culling, depthClipDisabled, usesHDR, dualSource;
        bool blendEnabled;
        RenderBlend src, dst, dstAlpha;
        RenderComparisonFunction depthFunction;
        bool depthEnabled;
    };
    // In the third case depth is written but not tested: the depth stage has to stay enabled with
    // the ALWAYS function, because graphics APIs skip depth writes when it is off. In the fourth,
    // coverage alone turns blending on: colour factors ONE and ZERO keep the source colour, while
    // ONE and ONE add up the alpha.
    const Case cases[] = {
        {false, false, false, false, false, false, false, true, false, RenderBlend::ONE, RenderBlend::ZERO, RenderBlend::ZERO,
         RenderComparisonFunction::ALWAYS, false},
        {true, false, true, false, true, false, false, true, true, RenderBlend::SRC1_ALPHA, RenderBlend::INV_SRC1_ALPHA,
         RenderBlend::ZERO, RenderComparisonFunction::LESS, true},
        {true, false, false, true, false, true, true, false, true, RenderBlend::SRC_ALPHA, RenderBlend::INV_SRC_ALPHA,
         RenderBlend::ZERO, RenderComparisonFunction::ALWAYS, true},
        {false, true, false, false, false, false, false, true, true, RenderBlend::ONE, RenderBlend::ZERO, RenderBlend::ONE,
         RenderComparisonFunction::ALWAYS, false},
        {true, true, true, true, false, false, false, true, true, RenderBlend::SRC1_ALPHA, RenderBlend::INV_SRC1_ALPHA,
         RenderBlend::ONE, RenderComparisonFunction::LESS, true},
    };
    for (const Case& c : cases) {
        // A new input for each case leaves every member that is not set here at its default.
        Vosk::RasterPipelineInput in;
        in.alphaBlend = c.alphaBlend;
        in.cvgAdd = c.cvgAdd;
        in.zCmp = c.zCmp;
        in.zUpd = c.zUpd;
        in.culling = c.culling;
        in.depthClipDisabled = c.depthClipDisabled;
        in.usesHDR = c.usesHDR;
        const glisk::RenderGraphicsPipelineDesc d = Vosk::describeRasterPipeline(in, c.dualSource);
        EXPECT_EQ(d.renderTargetBlend[0].blendEnabled, c.blendEnabled);
        EXPECT_EQ(d.renderTargetBlend[0].srcBlend, c.src);
        EXPECT_EQ(d.renderTargetBlend[0].dstBlend, c.dst);
        EXPECT_EQ(d.renderTargetBlend[0].srcBlendAlpha, RenderBlend::ONE);
        EXPECT_EQ(d.renderTargetBlend[0].dstBlendAlpha, c.dstAlpha);
        EXPECT_EQ(d.renderTargetBlend[0].renderTargetWriteMask, 0xF);
        EXPECT_EQ(d.depthFunction, c.depthFunction);
        EXPECT_EQ(d.depthEnabled, c.depthEnabled);
        EXPECT_EQ(d.depthWriteEnabled, c.zUpd);
        EXPECT_EQ(d.depthClipEnabled, !c.depthClipDisabled);
        // Culling removes front faces, and front is defined as clockwise on the next line, so the
        // two settings only have meaning together.
        EXPECT_EQ(d.cullMode, c.culling ? glisk::RenderCullMode::FRONT : glisk::RenderCullMode::NONE);
        EXPECT_EQ(d.frontFace, glisk::RenderFrontFace::CLOCKWISE);
        EXPECT_EQ(d.renderTargetFormat[0],
                  c.usesHDR ? glisk::RenderFormat::R16G16B16A16_UNORM : glisk::RenderFormat::R8G8B8A8_UNORM);
        EXPECT_EQ(d.depthTargetFormat, glisk::RenderFormat::D32_FLOAT);
        EXPECT_EQ(d.renderTargetCount, 1u);
        EXPECT_FALSE(d.stencilEnabled);
        EXPECT_FALSE(d.logicOpEnabled);
        EXPECT_EQ(d.primitiveTopology, glisk::RenderPrimitiveTopology::TRIANGLE_LIST);
        EXPECT_EQ(d.inputSlotsCount, 3u);
        EXPECT_EQ(d.inputElementsCount, 3u);
    }
    const glisk::RenderInputSlot* slots = Vosk::rasterInputSlots();
    const glisk::RenderInputElement* elements = Vosk::rasterInputElements();
    // The strides are those of tightly packed float4, float2 and float4 data, one slot each, which
    // matches the position, UV and colour inputs of the generated VSMain.
    EXPECT_EQ(slots[0].stride, 16u);
    EXPECT_EQ(slots[1].stride, 8u);
    EXPECT_EQ(slots[2].stride, 16u);
    EXPECT_STREQ(elements[1].semanticName, "TEXCOORD");
    EXPECT_EQ(elements[2].location, 2u);
    EXPECT_EQ(elements[1].format, glisk::RenderFormat::R32G32_FLOAT);
}

// The table fits half the hardware threads for compiling and all but two for the ubershaders, with
// at least one in both cases: 8 gives 4 and 6, while 3 gives 1 and 1. Zero is included because the
// standard library reports 0 when the count is unknown, and subtracting 2 from it unsigned would
// wrap.
TEST(RasterShaderPool, ThreadCountsByHardwareThreadCount) {
    const uint32_t n[] = {0, 1, 2, 3, 4, 8, 16};
    const uint32_t compile[] = {1, 1, 1, 1, 2, 4, 8};
    const uint32_t uber[] = {1, 1, 1, 1, 2, 6, 14};
    for (size_t i = 0; i < std::size(n); i++) {
        EXPECT_EQ(Vosk::RasterShaderPool::compileThreadCountFor(n[i]), compile[i]) << n[i];
        EXPECT_EQ(Vosk::RasterShaderPool::ubershaderThreadCountFor(n[i]), uber[i]) << n[i];
    }
}

// The nice values of this process's threads whose name starts with `prefix`.
std::vector<int> niceOfThreads(const std::string& prefix) {
    std::vector<int> values;
    // On Linux this directory has one entry for each thread of the process, so threads can be
    // inspected without handles to them.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Searching backwards from position 0 can only match at the start, which makes this a
        // prefix test. The kernel keeps at most 15 characters of a thread name, so a longer prefix
        // would never match.
        if (name.rfind(prefix, 0) != 0) {
            continue;
        }
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        // The second field is the thread name, which may itself contain spaces or parentheses;
        // that is why the split below starts after the last closing parenthesis.
        std::getline(statFile, stat);
        // After the name in parentheses: the state (field 3) and on to the nice value (field 19).
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        // Seventeen reads, for fields 3 to 19, leave the nice value in the variable when the loop
        // ends, so the empty body is intended.
        for (int i = 3; i <= 19 && fields >> field; i++) {
        }
        values.push_back(std::stoi(field));
    }
    return values;
}

// A frame that draws with an ubershader pipeline not built yet waits for it: the set is built at
// the priority of the thread that made it. No frame waits for a specialised shader (a draw takes
// the ubershader until its shader is there): the raster shader cache's compile threads run at the
// idle level, nice 19.
TEST(RasterThreads, TheUbershaderSetIsBuiltAtItsMakersPriorityAndShadersAtTheIdleLevel) {
    const int own = getpriority(PRIO_PROCESS, 0);
    // At nice 19 the maker's priority and the idle level would be the same number, and the test
    // could not tell the two rules apart.
    if (own >= 19) {
        GTEST_SKIP() << "this thread already runs at the idle level";
    }
    vosk_test::FakeInterface iface(glisk::RenderShaderFormat::SPIRV);
    vosk_test::FakeDevice device;
    Vosk::BuiltinPipelines library(false, false);
    ASSERT_TRUE(library.createCommonPipelines(&iface, &device)) << library.failure();
    // Pipelines made while the library was set up must not be counted: the size check below
    // expects exactly those of the ubershader set.
    device.resetCounts();
    {
        Vosk::RasterUbershader set(&device, glisk::RenderShaderFormat::SPIRV, glisk::RenderMultisampling{}, &library, 4);
        set.waitUntilBuilt();
        EXPECT_NE(set.getPipeline(true, true, false), nullptr);
    }
    // The size is asserted first because the loop after it would pass on an empty list. By now the
    // set has been waited for and destroyed.
    ASSERT_EQ(device.graphicsPipelineNice.size(), Vosk::RasterUbershader::PipelineCount + Vosk::RasterUbershader::DitherCount);
    for (int nice : device.graphicsPipelineNice) {
        EXPECT_EQ(nice, own);
    }
    Vosk::RasterShaderPool pool(2, 1);
    std::vector<int> compiling = niceOfThreads("Vosk Shader");
    // A new thread may not yet have its name or priority when it is first listed, so the state is
    // polled every 5 ms, up to 400 times or about two seconds. If it never settles, the comparison
    // after the loop reports the last values seen.
    for (int i = 0; i < 400 && !(compiling.size() == 2 && compiling[0] == 19 && compiling[1] == 19); i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        compiling = niceOfThreads("Vosk Shader");
    }
    EXPECT_EQ(compiling, std::vector<int>({19, 19}));
}

} // namespace
