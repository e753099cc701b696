// Every embedded SPIR-V module validates, and spirv-cross's reflection of it lists exactly the
// resources (set, binding, kind, name), thread-group size and push-constant block that the
// descriptor-set shapes and the passes rely on.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vosk/shaders/shader_programs.h"

namespace {

// Drives two command-line tools over the embedded shader programs and compares what they print
// with tables written by hand here. For one program at a time, the fixture writes the SPIR-V to a
// temporary file, run() starts a tool on it and captures the output, and nlohmann::json parses the
// reflection. kindOf() and typeSize() turn that JSON into the short strings used in Expected, so a
// mismatch shows up as a plain string difference. The rows of expectations() must stand in the
// numeric order of ShaderProgramId, because the reflection test pairs row and program by index.
struct Expected {
    const char* program;
    std::vector<std::string> resources; // "set.binding KIND name"
    std::vector<uint32_t> workgroup;    // empty for graphics stages
    std::string pushBlock;              // "Name size", empty when there is none
};

// Builds the strings for a run of consecutive bindings, with both first and last included. It
// needs last - first + 1 names: with too few, at() throws std::out_of_range, and names beyond that
// count are not used. For example, set 0 with bindings 2 to 7 takes six names, giving "0.2 TEX
// gDiffuse" up to "0.7 TEX gTransparent".
std::vector<std::string> range(uint32_t set, uint32_t first, uint32_t last, const char* kind, std::vector<std::string> names) {
    std::vector<std::string> out;
    for (uint32_t b = first, i = 0; b <= last; b++, i++)
        out.push_back(std::to_string(set) + "." + std::to_string(b) + " " + kind + " " + names.at(i));
    return out;
}

// Concatenates the parts so that one row can mix literal entries, range() results and the shared
// lists below. Order and duplicates are kept here but do not matter later, since the comparison is
// made on sets.
std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

const std::vector<Expected>& expectations() {
    // Set 1 outputs shared by the two fb_read rows; their set 0 inputs differ and are joined in
    // per row.
    static const std::vector<std::string> fbChanges = {"1.0 RWTEX gOutputChangeColor", "1.1 RWTEX gOutputChangeDepth",
                                                       "1.2 RWTEX gOutputChangeBoolean"};
    static const std::vector<std::string> fbWrite = {"0.1 RWFB gOutput", "1.0 TEX gInput"};
    // Used for both the plain and the "ms" vertex test. kindOf() separates only buffers from other
    // images, so a multisampled depth image would still be listed as TEX.
    static const std::vector<std::string> vertexTest = {"0.1 SB screenPos", "0.2 SB srcFaceIndices", "0.3 RWSB dstFaceIndices",
                                                        "1.2 TEX gBackgroundDepth"};
    // The number after a push block's name is the end of its last member, without any tail
    // padding. FbReinterpretCB, for instance, ends with usesHDR at offset 48, and 48 + 4 gives 52.
    // A new program needs its row at the position of its id, not at the end by default.
    static const std::vector<Expected> table = {
        {"fullscreen_vs", {}, {}, ""},
        {"bicubic_scaling_cs", {"0.1 TEX gInput", "0.2 RWTEX gOutput", "0.3 SAMP gSampler"}, {8, 8, 1}, "BicubicCB 16"},
        {"box_filter_cs", {"0.1 TEX gInput", "0.2 RWTEX gOutput"}, {8, 8, 1}, "BoxFilterCB 24"},
        {"compose_ps",
         join({{"0.0 SAMP gSampler"},
               range(0, 2, 7, "TEX",
                     {"gDiffuse", "gDirectLight", "gIndirectLight", "gReflection", "gRefraction", "gTransparent"})}),
         {},
         ""},
        {"idle_cs", {}, {1, 1, 1}, ""},
        {"fb_changes_clear_cs", {"0.0 RWSB gOutputCount"}, {1, 1, 1}, ""},
        {"fb_read_changes_cs",
         join({{"0.1 FB gNewInput", "0.2 FB gCurInput", "0.3 RWSB gOutputCount"}, fbChanges}),
         {8, 8, 1},
         "FbCommonCB 36"},
        {"fb_read_all_cs", join({{"0.1 FB gNewInput"}, fbChanges}), {8, 8, 1}, "FbCommonCB 36"},
        {"fb_reinterpret_cs",
         {"0.1 TEX gInputColor", "0.2 TEX gInputTLUT", "0.3 RWTEX gOutput"},
         {8, 8, 1},
         "FbReinterpretCB 52"},
        {"fb_write_color_cs", fbWrite, {8, 8, 1}, "FbCommonCB 36"},
        {"fb_write_depth_cs", fbWrite, {8, 8, 1}, "FbCommonCB 36"},
        {"fb_write_depth_ms_cs", fbWrite, {8, 8, 1}, "FbCommonCB 36"},
        {"texture_filter_cs", {"0.1 TEX gInput", "0.2 RWTEX gOutput", "0.3 SAMP gSampler"}, {8, 8, 1}, "TextureCB 16"},
        {"histogram_average_cs", {"0.1 SB LuminanceHistogram", "0.2 RWTEX LuminanceOutput"}, {8, 8, 1}, "HistogramAverageCB 20"},
        {"histogram_clear_cs", {"0.0 RWSB LuminanceHistogram"}, {8, 8, 1}, ""},
        {"histogram_set_cs", {"0.1 RWTEX LuminanceOutput"}, {1, 1, 1}, "HistogramSetCB 4"},
        {"luminance_histogram_cs", {"0.1 TEX HDRTexture", "0.2 RWSB LuminanceHistogram"}, {8, 8, 1}, "LuminanceHistogramCB 16"},
        {"rsp_modify_cs", {"0.1 FB srcModifyPos", "0.2 RWSB screenPos"}, {64, 1, 1}, "RSPModifyCB 4"},
        {"rsp_process_cs",
         join({range(0, 1, 12, "FB",
                     {"srcPos", "srcVel", "srcTc", "srcTcVel", "srcCol", "srcNorm", "srcViewProjIndices", "srcWorldIndices",
                      "srcFogIndices", "srcLightIndices", "srcLightCounts", "srcLookAtIndices"}),
               range(0, 13, 18, "SB",
                     {"rspViewportVector", "rspFogVector", "rspLightVector", "rspLookAtVector", "viewProjTransforms",
                      "worldTransforms"}),
               range(0, 19, 21, "RWSB", {"dstPos", "dstTc", "dstCol"})}),
         {64, 1, 1},
         "RSPProcessCB 16"},
        {"rsp_smooth_normal_cs",
         {"0.1 SB srcWorldPos", "0.2 SB srcCol", "0.3 SB srcFaceIndices", "0.4 RWSB dstWorldNorm"},
         {64, 1, 1},
         "RSPSmoothNormalCB 8"},
        {"rsp_world_cs",
         join({range(0, 1, 4, "FB", {"srcPos", "srcVel", "srcNorm", "srcIndices"}),
               range(0, 5, 7, "SB", {"worldMats", "invTWorldMats", "prevWorldMats"}),
               range(0, 8, 10, "RWSB", {"dstPos", "dstNorm", "dstVel"})}),
         {64, 1, 1},
         "RSPWorldCB 16"},
        {"texture_copy_ps", {"0.1 TEX gInput"}, {}, "TextureCopyCB 16"},
        {"texture_decode_cs", {"0.1 TEX TMEM", "0.2 RWTEX RGBA32"}, {8, 8, 1}, "TextureDecodeCB 32"},
        {"video_interface_ps", {"0.1 TEX gInput", "0.2 SAMP gSampler"}, {}, "VideoInterfaceCB 20"},
        {"video_interface_pixel_scaling_ps", {"0.1 TEX gInput", "0.2 SAMP gSampler"}, {}, "VideoInterfaceCB 20"},
        {"fb_changes_draw_color_ps", {"0.1 TEX gColor", "0.3 TEX gBoolean"}, {}, "FbChangesDrawCommonCB 8"},
        {"fb_changes_draw_depth_ps", {"0.2 TEX gDepth", "0.3 TEX gBoolean"}, {}, "FbChangesDrawCommonCB 8"},
        {"copy_depth_to_color_ps", {"0.1 TEX gInput"}, {}, ""},
        {"copy_depth_to_color_ms2_ps", {"0.1 TEX gInput"}, {}, ""},
        {"copy_depth_to_color_ms4_ps", {"0.1 TEX gInput"}, {}, ""},
        {"copy_depth_to_color_ms8_ps", {"0.1 TEX gInput"}, {}, ""},
        {"copy_color_to_depth_ps", {"0.1 TEX gInput"}, {}, "RenderTargetCopyCB 4"},
        {"copy_color_to_depth_ms2_ps", {"0.1 TEX gInput"}, {}, "RenderTargetCopyCB 4"},
        {"copy_color_to_depth_ms4_ps", {"0.1 TEX gInput"}, {}, "RenderTargetCopyCB 4"},
        {"copy_color_to_depth_ms8_ps", {"0.1 TEX gInput"}, {}, "RenderTargetCopyCB 4"},
        {"post_process_ps",
         {"0.0 CB RtParams", "0.1 TEX gInput", "0.2 TEX gFlow", "0.3 TEX gLumaAvg", "0.4 SAMP gSampler"},
         {},
         ""},
        {"visualization_ps",
         join(
             {{"0.25 CB RtParams"},
              range(0, 46, 58, "RWTEX",
                    {"gShadingPosition", "gShadingNormal", "gShadingSpecular", "gDiffuse", "gInstanceId", "gDirectLightAccum",
                     "gIndirectLightAccum", "gReflection", "gRefraction", "gTransparent", "gFlow", "gReactiveMask", "gLockMask"}),
              {"0.60 RWTEX gDepth", "0.65 RWTEX gFilteredDirectLight", "0.66 RWTEX gFilteredIndirectLight"}}),
         {},
         ""},
        {"rsp_vertex_test_z_cs", vertexTest, {1, 1, 1}, "RSPVertexTestZCB 24"},
        {"rsp_vertex_test_z_ms_cs", vertexTest, {1, 1, 1}, "RSPVertexTestZCB 24"},
        {"texture_resolve_ms2_ps", {"0.1 TEX gInput"}, {}, "TextureCopyCB 16"},
        {"texture_resolve_ms4_ps", {"0.1 TEX gInput"}, {}, "TextureCopyCB 16"},
        {"texture_resolve_ms8_ps", {"0.1 TEX gInput"}, {}, "TextureCopyCB 16"},
    };
    return table;
}

// Runs the command through the shell and returns its standard output. Standard error is not
// captured unless the command itself redirects it, which the validation test does and the
// reflection tests do not.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    // Reads until end of file before pclose(), so the tool can finish writing. The length is
    // passed to append() because fread() does not terminate the buffer.
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    // The prefix makes a failing tool visible even when it printed nothing: the result is no
    // longer empty for the validation test and no longer valid JSON for the reflection tests. The
    // number is the wait status from pclose(), so on Linux an exit code of 1 reads as 256.
    if (status != 0) out = "exit status " + std::to_string(status) + ": " + out;
    return out;
}

class EmbeddedModules : public ::testing::Test {
protected:
    // Runs before each test. The process id in the folder name keeps test processes running at the
    // same time from overwriting or deleting each other's modules.
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() / ("vosk-shaders-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Stores the module under its program name and returns the path for use in a command line.
    // spirvSize is passed on unscaled, so it has to be a count of bytes, not of 32-bit words.
    std::string write(const Vosk::ShaderProgram& program) {
        const std::filesystem::path path = folder / (std::string(program.name) + ".spv");
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes the file before a tool opens it. Binary mode keeps the bytes unchanged.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(program.spirv), std::streamsize(program.spirvSize));
        return path.string();
    }

    std::filesystem::path folder;
};

// Byte size of the last member of a push block, keyed by the GLSL type name that spirv-cross
// reports. A type not listed gives 0, so the computed block size would stop at that member's
// offset; add the type here when a block ends in a new one.
uint32_t typeSize(const std::string& type) {
    if (type == "uint" || type == "int" || type == "float") return 4;
    if (type == "uvec2" || type == "ivec2" || type == "vec2") return 8;
    if (type == "vec3") return 12;
    if (type == "vec4") return 16;
    return 0;
}

// Maps a spirv-cross category to the kind used in the tables. Texel buffers share a category with
// images and are told apart by "Buffer" in the type name, as in textureBuffer or imageBuffer.
// Storage buffers count as writable unless the reflection marks them readonly.
std::string kindOf(const std::string& category, const nlohmann::json& resource) {
    const std::string type = resource.value("type", "");
    if (category == "separate_images") return type.find("Buffer") != std::string::npos ? "FB" : "TEX";
    if (category == "images") return type.find("Buffer") != std::string::npos ? "RWFB" : "RWTEX";
    if (category == "separate_samplers") return "SAMP";
    if (category == "ssbos") return resource.value("readonly", false) ? "SB" : "RWSB";
    if (category == "ubos") return "CB";
    return category;
}

TEST_F(EmbeddedModules, EveryModulePassesSpirvVal) {
    for (uint32_t i = 0; i < Vosk::shaderProgramCount(); i++) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(Vosk::ShaderProgramId(i));
        // Adds the program name to failure messages, which would otherwise not tell which pass of
        // the loop failed.
        SCOPED_TRACE(program.name);
        const std::string path = write(program);
        // spirv-val prints nothing for a valid module, so an empty string means success.
        // Redirecting standard error into the output puts the validator's reason into the failure
        // message.
        EXPECT_EQ(run(std::string(SPIRV_VAL) + " --target-env vulkan1.1 " + path + " 2>&1"), "");
        // The program record also has a DXIL pointer, which must stay null in the set of programs
        // tested here.
        EXPECT_EQ(program.dxil, nullptr);
    }
}

TEST_F(EmbeddedModules, ReflectionMatchesTheInterfaceTables) {
    // Stops the test before the loop, since a shorter table would be indexed past its end.
    ASSERT_EQ(expectations().size(), Vosk::shaderProgramCount());
    for (uint32_t i = 0; i < Vosk::shaderProgramCount(); i++) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(Vosk::ShaderProgramId(i));
        const Expected& expected = expectations()[i];
        SCOPED_TRACE(program.name);
        // Ends the test at the first row that is out of order, because the later checks would
        // compare this program with another one's interface.
        ASSERT_EQ(std::string(program.name), expected.program);
        // Standard error is left out here so that messages from the tool cannot mix with the JSON.
        const std::string text = run(std::string(SPIRV_CROSS) + " " + write(program) + " --reflect");
        // The false argument turns exceptions off: bad input gives a discarded value, and the next
        // line then fails with the tool's raw text.
        const nlohmann::json reflection = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(reflection.is_discarded()) << text;

        // A set, because the reflection groups resources by category while the tables list them by
        // binding.
        std::set<std::string> resources;
        for (const char* category : {"separate_images", "images", "separate_samplers", "ssbos", "ubos"}) {
            // A category is absent when the module has no such resource, and operator[] on a const
            // json object requires the key to exist.
            if (!reflection.contains(category)) continue;
            for (const nlohmann::json& r : reflection[category]) {
                resources.insert(std::to_string(r.value("set", 0)) + "." + std::to_string(r.value("binding", 0)) + " " +
                                 kindOf(category, r) + " " + r.value("name", ""));
            }
        }
        EXPECT_EQ(resources, std::set<std::string>(expected.resources.begin(), expected.resources.end()));

        const nlohmann::json& entry = reflection["entryPoints"][0];
        const std::string stage = entry.value("mode", "");
        EXPECT_EQ(entry.value("name", ""), program.entryPoint);
        // An empty workgroup in the table marks a graphics stage. workgroup_size is read only in
        // the other branch, where the stage is expected to be compute ("comp").
        if (expected.workgroup.empty()) {
            EXPECT_NE(stage, "comp");
        } else {
            EXPECT_EQ(stage, "comp");
            EXPECT_EQ(entry["workgroup_size"].get<std::vector<uint32_t>>(), expected.workgroup);
        }

        std::string pushBlock;
        if (reflection.contains("push_constants")) {
            // The push constant entry holds only a type id; that id is the key into "types", where
            // the block's name and members are found.
            const nlohmann::json& type = reflection["types"][reflection["push_constants"][0].value("type", "")];
            const nlohmann::json& last = type["members"].back();
            // Takes the last listed member as the end of the block. For VideoInterfaceCB that is
            // gamma at offset 16 with 4 bytes, giving "VideoInterfaceCB 20".
            pushBlock =
                type.value("name", "") + " " + std::to_string(last.value("offset", 0u) + typeSize(last.value("type", "")));
        }
        // Without a push block the string is still empty, which matches the rows that have ""
        // there, so an unexpected block fails as well as a missing one.
        EXPECT_EQ(pushBlock, expected.pushBlock);
    }
}

// Member offsets of the blocks the passes fill byte for byte.
TEST_F(EmbeddedModules, PushConstantMembersSitAtTheirOffsets) {
    // Members are listed in declaration order with their byte offsets. Changing a block in a
    // shader means updating its row here together with the code that fills it.
    struct Row {
        Vosk::ShaderProgramId program;
        std::vector<std::pair<std::string, uint32_t>> members;
    };
    // clang-format off
    const std::vector<Row> rows = {
        {Vosk::ShaderProgramId::FbWriteColorCS, {{"offset", 0}, {"resolution", 8}, {"fmt", 16}, {"siz", 20}, {"ditherPattern", 24}, {"ditherRandomSeed", 28}, {"usesHDR", 32}}},
        {Vosk::ShaderProgramId::FbReinterpretCS, {{"resolution", 0}, {"sampleScale", 8}, {"srcSiz", 12}, {"srcFmt", 16}, {"dstSiz", 20}, {"dstFmt", 24},
                                                  {"tlutFormat", 28}, {"ditherPattern", 32}, {"ditherRandomSeed", 36}, {"ditherOffset", 40}, {"usesHDR", 48}}},
        {Vosk::ShaderProgramId::TextureDecodeCS, {{"Resolution", 0}, {"fmt", 8}, {"siz", 12}, {"address", 16}, {"stride", 20}, {"tlut", 24}, {"palette", 28}}},
        {Vosk::ShaderProgramId::RSPVertexTestZCS, {{"resolutionScale", 0}, {"vertexIndex", 8}, {"srcIndexStart", 12}, {"dstIndexStart", 16}, {"indexCount", 20}}},
        {Vosk::ShaderProgramId::VideoInterfacePS, {{"videoResolution", 0}, {"textureResolution", 8}, {"gamma", 16}}},
        {Vosk::ShaderProgramId::RSPProcessCS, {{"vertexStart", 0}, {"vertexCount", 4}, {"prevFrameWeight", 8}, {"curFrameWeight", 12}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        const Vosk::ShaderProgram& program = Vosk::shaderProgram(row.program);
        SCOPED_TRACE(program.name);
        const nlohmann::json reflection =
            nlohmann::json::parse(run(std::string(SPIRV_CROSS) + " " + write(program) + " --reflect"), nullptr, false);
        ASSERT_FALSE(reflection.is_discarded());
        // Looks the block up without checking that it exists, so a program added to rows must have
        // a push constant block.
        const nlohmann::json& members = reflection["types"][reflection["push_constants"][0].value("type", "")]["members"];
        std::vector<std::pair<std::string, uint32_t>> actual;
        for (const nlohmann::json& m : members)
            actual.emplace_back(m.value("name", ""), m.value("offset", 0u));
        // Compares the vectors in order, so a renamed, moved, added or removed member fails.
        // Member types are not compared; a changed type shows only if it shifts a later offset.
        EXPECT_EQ(actual, row.members);
    }
}

} // namespace
