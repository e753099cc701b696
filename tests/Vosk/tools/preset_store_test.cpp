// The presets the full sync applies: the presets file (missing, broken, a preset without its main
// member, "Create draw call mod" writing into it and keeping what else it holds), and what one
// frame gets of them (the light presets' lights, the matching materials' attributes, their
// interpolation flag and their lights placed and tinted for the draw call).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "vosk/tools/preset_store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives each test an empty folder and the path `file` inside it. Nothing is written there at
// first, so a test that never calls write() works with a missing presets file.
class PresetStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Tests of one
        // process share the folder name, and a run that died may have left files under a reused
        // id, so the folder is emptied here as well as in TearDown.
        folder = fs::temp_directory_path() / ("vosk_preset_store_" + std::to_string(::getpid()));
        fs::remove_all(folder);
        fs::create_directories(folder);
        file = folder / Vosk::PresetStore::fileName;
    }
    void TearDown() override { fs::remove_all(folder); }
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // the test goes on to load it.
    void write(const std::string& text) { std::ofstream(file) << text; }
    // A file that cannot be opened gives an empty string, not an error.
    std::string read(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    fs::path folder, file;
};

// A frame whose world matrix 1 (0 is the identity every frame starts with) moves to (5, 6, 7),
// and a one-cycle draw call with the primitive combiner drawn with it.
Vosk::Workload frameWithOneCall() {
    Vosk::Workload w;
    Vosk::Matrix4 model = Vosk::identityMatrix();
    model[3] = {5, 6, 7, 1};
    w.drawData.worldTransforms.push_back(model);
    return w;
}

// The combiner words decide which presets match: 0xFCFFFFFF is 4244635647, the combineL that
// preset "b" asks for below. The two colours are the tints and alphas the expected light values
// are worked out from.
Vosk::DrawCall primitiveCall() {
    Vosk::DrawCall call;
    call.colorCombiner[0] = 0xFCFFFFFF;
    call.colorCombiner[1] = 0xFFFDFCFE;
    call.otherModeL = 0x0F0A4000;
    // With both ends of the range at 1, the call uses just the translated matrix that
    // frameWithOneCall() appends.
    call.minWorldIndex = call.maxWorldIndex = 1;
    call.rdpParams.primColor = {1.0f, 0.5f, 0.0f, 0.5f};
    call.rdpParams.envColor = {0.0f, 0.0f, 1.0f, 1.0f};
    return call;
}

TEST_F(PresetStoreTest, AMissingFileGivesNoPresetsAndCreateDrawCallModWritesIt) {
    Vosk::PresetStore store;
    // A missing file counts as a successful load of nothing. That matters for the next step,
    // because a store whose load failed refuses to write.
    EXPECT_TRUE(store.load(file));
    EXPECT_TRUE(store.library.presets.empty());
    const Vosk::DrawCallKey key = Vosk::DrawCallKey::fromDrawCall(primitiveCall(), {});
    ASSERT_TRUE(store.createDrawCallMod(key));
    const json doc = json::parse(read(file));
    ASSERT_EQ(doc["drawCalls"].size(), 1u);
    const auto first = doc["drawCalls"].begin();
    const std::string name = first.key();
    const json preset = first.value();
    // "Draw call " takes 10 characters, the hash 16 and the terminator 1, so 27 of the 32 bytes
    // are used.
    char expected[32];
    std::snprintf(expected, sizeof expected, "Draw call %016llx", static_cast<unsigned long long>(key.hash()));
    EXPECT_EQ(name, expected);
    // This local hides the fixture's read() for the rest of the test, so the file has to be read
    // before it.
    Vosk::PresetDrawCall read;
    ASSERT_TRUE(read.readJson(preset));
    EXPECT_TRUE(read.enabled);
    EXPECT_EQ(read.key, key);
    // The new preset starts with every attribute bit set, the narrowest mask; a preset without a
    // mask has zero here and matches any call.
    EXPECT_EQ(read.mask.attribute, ~0ull);
    EXPECT_EQ(read.materialPresetName, "");
    EXPECT_TRUE(store.inspector.openRequest);
    // Writing must not leave its temporary file beside the finished one.
    EXPECT_FALSE(fs::exists(file.string() + ".temp"));
}

TEST_F(PresetStoreTest, CreateDrawCallModKeepsWhatElseTheFileHolds) {
    write(R"({"materials": {"m": {"description": {}}}, "comment": "mine", "drawCalls": {"old": {"enabled": true}}})");
    Vosk::PresetStore store;
    ASSERT_TRUE(store.load(file));
    EXPECT_EQ(store.materials.size(), 1u);
    EXPECT_EQ(store.library.presets.size(), 1u);
    // Taken before the store writes, since the backup is compared with these exact bytes at the
    // end.
    const std::string before = read(file);
    // A default key is enough here: its generated name differs from "old", so the entry is added
    // and the count goes from 1 to 2.
    ASSERT_TRUE(store.createDrawCallMod(Vosk::DrawCallKey()));
    const json doc = json::parse(read(file));
    EXPECT_EQ(doc["comment"], "mine");
    EXPECT_EQ(doc["drawCalls"].size(), 2u);
    EXPECT_TRUE(doc["drawCalls"].contains("old"));
    EXPECT_EQ(doc["materials"]["m"], json::parse(R"({"description": {}})"));
    EXPECT_EQ(read(file.string() + ".bak"), before);
}

TEST_F(PresetStoreTest, AFileThatCannotBeReadAppliesNothingAndIsNeverWrittenOver) {
    // The first text is cut-off JSON; the others parse but have the wrong shape at some depth. One
    // bad entry is enough to reject the whole file.
    const struct {
        const char* label;
        const char* text;
    } cases[] = {
        {"not JSON", "{\"drawCalls\": "},
        {"not an object", "[1, 2]"},
        {"a preset of the wrong type", R"({"drawCalls": {"a": {"enabled": 3}}})"},
        {"a light without a name", R"({"lights": {"l": {"lights": [{"enabled": true}]}}})"},
        {"draw calls that are no object", R"({"drawCalls": []})"},
        {"materials that are no object", R"({"materials": 5})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        write(c.text);
        Vosk::PresetStore store;
        // Capture starts before load() because both messages checked below, from the load and from
        // the refused write, go to stderr.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(store.load(file));
        EXPECT_FALSE(store.createDrawCallMod(Vosk::DrawCallKey()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("Vosk: the presets in"), std::string::npos) << err;
        EXPECT_NE(err.find("Vosk: the presets cannot be written"), std::string::npos) << err;
        // No container may keep entries read before the error was met.
        EXPECT_TRUE(store.library.presets.empty() && store.materials.empty() && store.lights.empty());
        EXPECT_EQ(read(file), c.text);
    }
}

TEST_F(PresetStoreTest, APresetWithoutItsMainMemberIsLeftOut) {
    // A material needs "description" and a light preset needs "lights". Lacking one drops that
    // entry with a message naming it, while the load still succeeds and "good" stays.
    write(R"({"materials": {"bare": {"enabled": true}, "good": {"description": {}}}, "lights": {"none": {"enabled": true}}})");
    Vosk::PresetStore store;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.load(file));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(store.materials.size(), 1u);
    EXPECT_TRUE(store.materials.count("good"));
    EXPECT_TRUE(store.lights.empty());
    EXPECT_NE(err.find("\"bare\""), std::string::npos) << err;
    EXPECT_NE(err.find("\"none\""), std::string::npos) << err;
}

TEST_F(PresetStoreTest, AFrameGetsTheLightPresetsAndTheMatchingMaterials) {
    // Preset "a" has neither key nor mask, so it matches any call. "b" and "c" use mask 128, which
    // compares the combiner words: "b" has the call's first word, "c" does not. "d" is disabled.
    write(R"({
        "lights": {
            "on": {"enabled": true, "lights": [
                {"name": "a", "enabled": true, "description": {"position": [1, 2, 3]}},
                {"name": "b", "enabled": false, "description": {}}]},
            "off": {"enabled": false, "lights": [
                {"name": "c", "enabled": true, "description": {"position": [1, 0, 0], "attenuationRadius": 10,
                                                               "diffuseColor": [1, 1, 1], "specularColor": [1, 1, 1]}}]}},
        "materials": {
            "first": {"description": {"roughnessFactor": 0.5, "specularExponent": 9, "enabledAttributes": 16}},
            "second": {"description": {"roughnessFactor": 0.25, "enabledAttributes": 16}, "interpolationEnabled": false,
                       "lightPresetName": "off", "lightScale": 2, "lightPrimColorTint": 1, "lightEnvColorTint": 0.5,
                       "lightPrimAlphaAttenuation": 1, "lightEnvAlphaAttenuation": 1}},
        "drawCalls": {
            "a": {"enabled": true, "materialPresetName": "first"},
            "b": {"enabled": true, "materialPresetName": "second", "key": {"combineL": 4244635647},
                  "mask": {"attribute": 128}},
            "c": {"enabled": true, "materialPresetName": "second", "key": {"combineL": 1, "combineH": 2},
                  "mask": {"attribute": 128}},
            "d": {"enabled": false, "materialPresetName": "first"}}})");
    Vosk::PresetStore store;
    ASSERT_TRUE(store.load(file));
    Vosk::Workload w = frameWithOneCall();
    std::vector<Vosk::PresetLight> lights;
    store.appendFrameLights(lights);
    // Just "a" is added: "b" is switched off itself, and "c" sits in a preset that is.
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_EQ(lights[0].position.z, 3.0f);

    Vosk::DrawCall call = primitiveCall();
    // Copied before applyMaterials() changes the call, to tell untouched attributes from written
    // ones.
    const Vosk::DrawCallMaterial defaults = call.material;
    store.applyMaterials(w, call, lights);
    // "a" then "b" (name order), "c" does not match: the later material wins attribute by attribute.
    EXPECT_EQ(call.material.roughnessFactor, 0.25f);
    // The first material gives 9, but its enabledAttributes of 16 lets through the roughness and
    // not this one.
    EXPECT_EQ(call.material.specularExponent, defaults.specularExponent) << "bit 8 is not enabled";
    EXPECT_EQ(call.interpolationEnabled, 0);
    // The second material names the light preset "off", and its light is added although that
    // preset is disabled: the flag governs appendFrameLights(), not lights placed by a material.
    ASSERT_EQ(lights.size(), 2u);
    const Vosk::PresetLight& placed = lights[1];
    // The light's own position is scaled by lightScale first and then moved by the matrix: 1 x 2 +
    // 5 = 7.
    EXPECT_EQ(placed.position.x, 1.0f * 2 + 5);
    EXPECT_EQ(placed.position.y, 6.0f);
    EXPECT_EQ(placed.position.z, 7.0f);
    // Tinted by the primitive colour (factor 1), then the environment colour (factor 0.5).
    EXPECT_FLOAT_EQ(placed.diffuseColor.x, 1.0f * 0.5f);
    EXPECT_FLOAT_EQ(placed.diffuseColor.y, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(placed.diffuseColor.z, 0.0f);
    EXPECT_FLOAT_EQ(placed.specularColor.y, 0.25f);
    // Radius: 10 x 2, times 1 + 1 x (0.5 - 1) for the primitive alpha, the environment alpha 1.
    EXPECT_FLOAT_EQ(placed.attenuationRadius, 10.0f);

    Vosk::DrawCall unlit = primitiveCall();
    // Any other first word stops "b" from matching, which leaves "a" alone. Its material names no
    // light preset, so the list stays at 2.
    unlit.colorCombiner[0] = 7;
    unlit.minWorldIndex = 0xFFFF; // no model matrix
    store.applyMaterials(w, unlit, lights);
    EXPECT_EQ(unlit.material.roughnessFactor, 0.5f) << "only \"a\" matches";
    EXPECT_EQ(unlit.interpolationEnabled, 1);
    EXPECT_EQ(lights.size(), 2u);
}

} // namespace
