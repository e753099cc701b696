// Preset JSON: documents as table rows giving fields, a result or the JSON library's exception;
// round trips; the written text as python3's json reads it; the key's hash string against
// python's struct layout and xxhsum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tool_output.h"
#include "vosk/tools/presets.h"

namespace {

using nlohmann::json;

// A row reads `doc` into a preset; `error` rows expect the JSON library's exception, the others
// check the result and the fields.
template <typename Preset>
struct PresetRow {
    std::string label;
    std::string doc;
    // When set, any exception of the JSON library passes the row and `check` is not called.
    bool error;
    // Gets the preset after reading and what readJson() returned. It may be left empty.
    std::function<void(const Preset&, bool)> check;
};

// Runs each row on a preset of its own, so no row sees what an earlier one read. `prepare` fills
// that preset before the read, which lets a check tell a member that was left alone from one that
// was reset.
template <typename Preset>
void runPresetRows(const std::vector<PresetRow<Preset>>& rows, const std::function<void(Preset&)>& prepare = {}) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        Preset preset;
        if (prepare) {
            prepare(preset);
        }
        // Parsed outside the expectations: a row's text must be valid JSON, so that a typing slip
        // in the table cannot pass for the reader's exception.
        json doc = json::parse(row.doc);
        if (row.error) {
            // json::exception is the base class, so a wrong type, a missing member and an
            // out-of-range number all count. What the preset holds after a throw is not checked.
            EXPECT_THROW(preset.readJson(doc), json::exception);
            continue;
        }
        bool result = false;
        // A failed ASSERT returns from this function, so an unexpected exception also ends the
        // rows after it.
        ASSERT_NO_THROW(result = preset.readJson(doc));
        if (row.check) {
            row.check(preset, result);
        }
    }
}

using Hashes = std::array<std::uint64_t, 8>;

TEST(PresetJson, DrawCallDocuments) {
    using P = Vosk::PresetDrawCall;
    // The key can be given as "key" or as the "filter" form, and the rows fix which spelling wins
    // when several are present. Rows that expect an error check that a value of the wrong type is
    // refused rather than read as a default.
    std::vector<PresetRow<P>> rows = {
        {"empty object", "{}", false,
         [](const P& p, bool r) {
             // No member is required for a draw call preset, so even an empty object is a success.
             EXPECT_TRUE(r);
             EXPECT_FALSE(p.enabled);
             EXPECT_EQ(p.key, Vosk::DrawCallKey{});
             EXPECT_EQ(p.mask, Vosk::DrawCallMask{});
             EXPECT_EQ(p.materialPresetName, "");
         }},
        {"three hashes padded", R"({"key": {"tmemHashes": [1, 2, 3]}})", false,
         [](const P& p, bool) {
             // The key holds exactly eight hashes; slots the document does not fill are zero.
             EXPECT_EQ(p.key.tmemHashes, (Hashes{1, 2, 3, 0, 0, 0, 0, 0}));
         }},
        {"ten hashes cut to eight", R"({"key": {"tmemHashes": [1,2,3,4,5,6,7,8,9,10]}})", false,
         [](const P& p, bool) {
             // Elements past the eighth are dropped without an error.
             EXPECT_EQ(p.key.tmemHashes, (Hashes{1, 2, 3, 4, 5, 6, 7, 8}));
         }},
        {"full 64-bit hash", R"({"key": {"tmemHashes": [18446744073709551615]}})", false,
         [](const P& p, bool) { EXPECT_EQ(p.key.tmemHashes[0], ~0ull); }},
        {"textureHashes makes every hash all ones", R"({"key": {"textureHashes": [5], "tmemHashes": [1]}})", false,
         [](const P& p, bool) {
             // Once "textureHashes" is present, neither its own 5 nor the 1 in "tmemHashes" is
             // used.
             EXPECT_EQ(p.key.tmemHashes, (Hashes{~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull}));
         }},
        {"combine splits and wins over the words", R"({"key": {"combine": 81985529216486895, "combineL": 5, "combineH": 6}})",
         false,
         [](const P& p, bool) {
             // 81985529216486895 is 0x0123456789ABCDEF. The low half goes to combineL and the high
             // half to combineH, and the separate words 5 and 6 are ignored.
             EXPECT_EQ(p.key.combineL, 0x89ABCDEFu);
             EXPECT_EQ(p.key.combineH, 0x01234567u);
         }},
        {"words without combine",
         R"({"key": {"combineL": 5, "combineH": 6, "otherModeL": 7, "otherModeH": 8, "geometryMode": 9}})", false,
         [](const P& p, bool) {
             EXPECT_EQ(p.key.combineL, 5u);
             EXPECT_EQ(p.key.combineH, 6u);
             EXPECT_EQ(p.key.otherModeL, 7u);
             EXPECT_EQ(p.key.otherModeH, 8u);
             EXPECT_EQ(p.key.geometryMode, 9u);
         }},
        {"key without mask gets the zero mask", R"({"enabled": true, "key": {"combineL": 1}})", false,
         [](const P& p, bool) {
             // The key's combineL does not switch on any mask bit by itself.
             EXPECT_TRUE(p.enabled);
             EXPECT_EQ(p.mask, Vosk::DrawCallMask{});
         }},
        {"mask keeps 64 bits", R"({"mask": {"attribute": 1099511627776, "otherModeL": 3, "geometryMode": 4}})", false,
         [](const P& p, bool) {
             // 1099511627776 is 2 to the power of 40, which would be lost if the attribute went
             // through a 32-bit integer.
             EXPECT_EQ(p.mask.attribute, 1ull << 40);
             EXPECT_EQ(p.mask.otherModeL, 3u);
             EXPECT_EQ(p.mask.geometryMode, 4u);
         }},
        {"filter with -1 widens with its sign",
         R"({"filter": {"tmemHashes": [7], "enabledAttributes": -1}, "key": {"tmemHashes": [9]}, "mask": {"attribute": 2}})",
         false,
         [](const P& p, bool) {
             // The filter wins over both other members: hash 7 replaces 9, and the mask's 2 is not
             // used.
             EXPECT_EQ(p.key.tmemHashes[0], 7u);
             // The filter's attributes are read as a signed 32-bit number, so -1 becomes 64 ones
             // and not just the low 32. The filter also opens the three other mask words
             // completely.
             EXPECT_EQ(p.mask.attribute, ~0ull);
             EXPECT_EQ(p.mask.otherModeL, 0xFFFFFFFFu);
             EXPECT_EQ(p.mask.otherModeH, 0xFFFFFFFFu);
             EXPECT_EQ(p.mask.geometryMode, 0xFFFFFFFFu);
         }},
        {"filter without attributes", R"({"filter": {}})", false, [](const P& p, bool) { EXPECT_EQ(p.mask.attribute, 0u); }},
        {"material name", R"({"materialPresetName": "shiny"})", false,
         [](const P& p, bool) { EXPECT_EQ(p.materialPresetName, "shiny"); }},
        {"array document", "[]", true, {}},
        {"number document", "5", true, {}},
        {"enabled as string", R"({"enabled": "yes"})", true, {}},
        {"key as number", R"({"key": 3})", true, {}},
        {"hashes not an array", R"({"key": {"tmemHashes": 5}})", true, {}},
        {"hash as string", R"({"key": {"tmemHashes": ["1"]}})", true, {}},
        {"combine as string", R"({"key": {"combineL": "x"}})", true, {}},
        {"mask as array", R"({"mask": [1]})", true, {}},
        {"filter attributes as string", R"({"filter": {"enabledAttributes": "all"}})", true, {}},
        {"material name as number", R"({"materialPresetName": 3})", true, {}},
        // Floating-point numbers that do not fit an integer field are refused, not cast.
        {"hash as a huge float", R"({"key": {"tmemHashes": [5.2e20]}})", true, {}},
        {"combine as a negative float", R"({"key": {"combineL": -1.5}})", true, {}},
        {"attributes beyond 32 bits", R"({"filter": {"enabledAttributes": 1e12}})", true, {}},
        {"whole float reads as its integer", R"({"key": {"combineH": 7.0, "tmemHashes": [2.0]}})", false,
         [](const P& p, bool) {
             // A float is accepted for an integer field when it fits; 5.2e20, too large for 64
             // bits, is refused in a row above.
             EXPECT_EQ(p.key.combineH, 7u);
             EXPECT_EQ(p.key.tmemHashes[0], 2u);
         }},
    };
    runPresetRows(rows);
}

TEST(PresetJson, MaterialDocuments) {
    using P = Vosk::PresetMaterial;
    std::vector<PresetRow<P>> rows = {
        {"no description keeps the attributes", R"({"enabled": true})", false,
         [](const P& p, bool r) {
             // Without a description the result is false, and the 42 and 7 put in by the prepare
             // step survive. "enabled" is still read, so a false result does not mean an untouched
             // preset.
             EXPECT_FALSE(r);
             EXPECT_TRUE(p.enabled);
             EXPECT_EQ(p.description.roughnessFactor, 42.0f);
             EXPECT_EQ(p.lightScale, 7.0f);
         }},
        {"empty description takes the defaults", R"({"description": {}})", false,
         [](const P& p, bool r) {
             // An empty description is a full one with every member missing: the prepared 42 turns
             // into the default 0 and the prepared light scale of 7 into 1.
             EXPECT_TRUE(r);
             const Vosk::MaterialAttributes& m = p.description;
             EXPECT_EQ(m.specularColor[0], 1.0f);
             EXPECT_EQ(m.specularColor[2], 1.0f);
             EXPECT_EQ(m.specularExponent, 1.0f);
             EXPECT_EQ(m.solidAlphaMultiplier, 1.0f);
             EXPECT_EQ(m.shadowAlphaMultiplier, 1.0f);
             EXPECT_EQ(m.roughnessFactor, 0.0f);
             EXPECT_EQ(m.uvDetailScale, 0.0f);
             EXPECT_EQ(m.shadowRayBias, 0.0f);
             EXPECT_EQ(m.lightGroupMaskBits, 0u);
             EXPECT_EQ(m.diffuseColorMix[3], 0.0f);
             EXPECT_EQ(m.enabledAttributes, 0u);
             EXPECT_EQ(m.pad, 0u);
             EXPECT_EQ(p.lightScale, 1.0f);
             EXPECT_TRUE(p.interpolationEnabled);
             EXPECT_EQ(p.lightPresetName, "");
         }},
        {"colour with four elements reads three", R"({"description": {"specularColor": [0.25, 0.5, 0.75, 9]}})", false,
         [](const P& p, bool) {
             // Extra elements are ignored, while the row with two elements throws: a vector may be
             // too long but not too short.
             EXPECT_EQ(p.description.specularColor[0], 0.25f);
             EXPECT_EQ(p.description.specularColor[2], 0.75f);
         }},
        {"booleans in a vector read as 0 and 1", R"({"description": {"selfLight": [true, false, 1]}})", false,
         [](const P& p, bool) {
             // JSON booleans are taken as numbers in vectors, unlike strings, which raise an
             // exception.
             EXPECT_EQ(p.description.selfLight[0], 1.0f);
             EXPECT_EQ(p.description.selfLight[1], 0.0f);
         }},
        {"light fields", R"({"description": {}, "lightPresetName": "torch", "lightScale": 2, "interpolationEnabled": false})",
         false,
         [](const P& p, bool) {
             EXPECT_EQ(p.lightPresetName, "torch");
             EXPECT_EQ(p.lightScale, 2.0f);
             EXPECT_FALSE(p.interpolationEnabled);
         }},
        {"factor beyond float range reads as infinity",
         R"({"description": {"roughnessFactor": 1e300, "depthOrderBias": -1e300}})", false,
         [](const P& p, bool) {
             // 1e300 is a valid double but exceeds the float range, so it narrows to infinity with
             // its sign kept. Integer fields are stricter: 1e30 for the mask bits throws.
             EXPECT_EQ(p.description.roughnessFactor, INFINITY);
             EXPECT_EQ(p.description.depthOrderBias, -INFINITY);
         }},
        {"mask bits as a huge float", R"({"description": {"lightGroupMaskBits": 1e30}})", true, {}},
        {"colour with two elements", R"({"description": {"specularColor": [1, 2]}})", true, {}},
        {"colour as number", R"({"description": {"diffuseColorMix": 1}})", true, {}},
        {"description as string", R"({"description": "x"})", true, {}},
        {"factor as string", R"({"description": {"roughnessFactor": "rough"}})", true, {}},
        {"document as array", R"([{"description": {}}])", true, {}},
    };
    // 42 and 7 are values no default uses, so finding them afterwards proves the reader did not
    // write there.
    runPresetRows<P>(rows, [](P& p) {
        p.description.roughnessFactor = 42;
        p.lightScale = 7;
    });
}

TEST(PresetJson, LightDocuments) {
    using P = Vosk::PresetLights;
    std::vector<PresetRow<P>> rows = {
        {"no lights key", R"({"enabled": true})", false,
         [](const P& p, bool r) {
             // False reports that "lights" is absent. The one light left is "old", which the
             // prepare step put in.
             EXPECT_FALSE(r);
             EXPECT_EQ(p.lights.size(), 1u);
         }},
        {"empty name is skipped", R"({"lights": [{"name": ""}]})", false,
         [](const P& p, bool r) {
             // The entry has no "enabled", which throws for a named light, so the empty name has
             // to be noticed before that member is asked for.
             EXPECT_TRUE(r);
             EXPECT_EQ(p.lights.size(), 1u);
         }},
        {"defaults of a light", R"({"lights": [{"name": "a", "enabled": true}]})", false,
         [](const P& p, bool) {
             // Each map entry pairs the light with its on/off flag. The light has no "description"
             // here, so every field comes from the defaults.
             const auto& [light, on] = p.lights.at("a");
             EXPECT_TRUE(on);
             EXPECT_EQ(light.direction.y, -10.0f);
             EXPECT_EQ(light.attenuationRadius, 500.0f);
             EXPECT_EQ(light.pointRadius, 5.0f);
             EXPECT_EQ(light.specularColor.x, 0.5f);
             EXPECT_EQ(light.diffuseColor.z, 1.0f);
             EXPECT_EQ(light.shadowOffset, 5.0f);
             EXPECT_EQ(light.groupBits, 1u);
         }},
        {"later light of one name wins",
         R"({"lights": [{"name": "a", "enabled": true, "description": {"pointRadius": 1}},
                        {"name": "a", "enabled": false, "description": {"pointRadius": 2}}]})",
         false,
         [](const P& p, bool) {
             // Lights are stored by name, so the second "a" replaces both the description and the
             // flag of the first.
             EXPECT_EQ(p.lights.at("a").first.pointRadius, 2.0f);
             EXPECT_FALSE(p.lights.at("a").second);
             EXPECT_EQ(p.lights.size(), 2u); // the preset's earlier light stays
         }},
        {"lights as an object", R"({"lights": {"zz": {"name": "b", "enabled": true}, "aa": {"name": "c", "enabled": false}}})",
         false,
         [](const P& p, bool) {
             // The name comes from the "name" member; the keys of the outer object, "zz" and "aa",
             // play no part.
             EXPECT_EQ(p.lights.count("b"), 1u);
             EXPECT_EQ(p.lights.count("c"), 1u);
             EXPECT_EQ(p.lights.count("zz"), 0u);
         }},
        {"named light without enabled", R"({"lights": [{"name": "a"}]})", true, {}},
        {"light without name", R"({"lights": [{"enabled": true}]})", true, {}},
        {"name as number", R"({"lights": [{"name": 1, "enabled": true}]})", true, {}},
        {"enabled as number", R"({"lights": [{"name": "a", "enabled": 1}]})", true, {}},
        {"element as number", R"({"lights": [1]})", true, {}},
        {"position too short", R"({"lights": [{"name": "a", "enabled": true, "description": {"position": [1]}}]})", true, {}},
    };
    // The light "old" is there before each read. It shows that readJson() adds to the map and does
    // not clear it first, so the expected counts include it.
    runPresetRows<P>(rows, [](P& p) { p.lights["old"] = {Vosk::LightDescription{}, true}; });
}

TEST(PresetJson, SceneDocuments) {
    using P = Vosk::PresetScene;
    // A newly made preset and one read from an empty document have different values, so both are
    // checked: this one here, the other in the first row.
    P fresh;
    EXPECT_TRUE(fresh.enabled);
    float f = 0.03f;
    std::uint32_t bits = 0;
    std::memcpy(&bits, &fresh.ambientLightIntensity, 4);
    // The bit pattern is that of 0.03 rounded to single precision, compared as an integer so that
    // not even the last bit may differ.
    EXPECT_EQ(bits, 0x3CF5C28Fu);
    EXPECT_EQ(fresh.ambientBaseColor.x, f);
    EXPECT_EQ(fresh.giDiffuseStrength, 1.5f);
    std::vector<PresetRow<P>> rows = {
        {"empty document differs from a new preset", "{}", false,
         [](const P& p, bool r) {
             // Missing members mostly read as zero or false, not as the values of a new preset:
             // the strength drops from 1.5 to 0 and `enabled` from true to false. The ambient
             // light's flag and intensity keep defaults of their own. No member is required, so
             // the result is true.
             EXPECT_TRUE(r);
             EXPECT_FALSE(p.enabled);
             EXPECT_TRUE(p.estimateAmbientLight);
             EXPECT_EQ(p.ambientLightIntensity, 0.03f);
             EXPECT_EQ(p.ambientBaseColor.x, 0.0f);
             EXPECT_EQ(p.eyeLightSpecularColor.z, 0.0f);
             EXPECT_EQ(p.giDiffuseStrength, 0.0f);
             EXPECT_EQ(p.tonemapWhite, 0.0f);
             EXPECT_EQ(p.lumaUpdateTime, 0.0f);
         }},
        {"four-element colour", R"({"ambientNoGIColor": [1, 2, 3, 4]})", false,
         [](const P& p, bool) { EXPECT_EQ(p.ambientNoGIColor.z, 3.0f); }},
        {"two-element colour", R"({"ambientNoGIColor": [1, 2]})", true, {}},
        {"flag as number", R"({"estimateAmbientLight": 1})", true, {}},
        {"null document", "null", true, {}},
    };
    runPresetRows(rows);
}

// Write-then-read gives the same preset, and the text is what python's json writes back.
struct Written {
    // Becomes the file's name in the temporary folder, and the script prints it back in its
    // result.
    std::string name;
    std::string text;
};

TEST(PresetJson, RoundTripsAndPythonReadsTheText) {
    std::vector<Written> written;

    // Read from the filter form on purpose, since writing turns it into "key" and "mask". The
    // combine value 4294967298 is 0x100000002, so combineH is 1 and combineL is 2; 896 sets
    // attribute bits 7, 8 and 9.
    Vosk::PresetDrawCall fromFilter;
    fromFilter.readJson(json::parse(R"({"enabled": true, "filter": {"tmemHashes": [1, 0, 18446744073709551615],
        "combine": 4294967298, "enabledAttributes": 896}, "materialPresetName": "m"})"));
    json d;
    ASSERT_TRUE(fromFilter.writeJson(d));
    EXPECT_TRUE(d.contains("key") && d.contains("mask"));
    EXPECT_FALSE(d.contains("filter"));
    // Three hashes were given, but the whole array is written with its zero slots.
    EXPECT_EQ(d["key"]["tmemHashes"].size(), 8u);
    Vosk::PresetDrawCall back;
    back.readJson(d);
    // Compared through the structs and not the JSON, because the two documents differ in form
    // though they mean the same.
    EXPECT_EQ(back.key, fromFilter.key);
    EXPECT_EQ(back.mask, fromFilter.mask);
    EXPECT_EQ(back.materialPresetName, "m");
    EXPECT_TRUE(back.enabled);
    written.push_back({"drawcall", d.dump(4)});

    Vosk::PresetMaterial material;
    material.readJson(json::parse(R"({"enabled": true, "description": {"roughnessFactor": 0.3, "specularColor": [0.1, 0.2, 0.3],
        "lightGroupMaskBits": 4294967295, "enabledAttributes": 262143, "diffuseColorMix": [1, 0.5, 0.25, 0.125]},
        "lightPresetName": "lamp", "lightPrimColorTint": 0.7, "lightScale": 3})"));
    material.description.pad = 99; // the word without a key is not written
    json m;
    ASSERT_TRUE(material.writeJson(m));
    Vosk::PresetMaterial materialBack;
    // Read into a new preset, so that nothing but the written JSON can supply the values compared
    // below.
    ASSERT_TRUE(materialBack.readJson(m));
    EXPECT_EQ(materialBack.description.pad, 0u);
    // The one word that is not carried over is set by hand, so that the whole structs can be
    // compared byte for byte. Such a comparison also proves that floats like 0.3 and 0.7 come back
    // without any rounding.
    materialBack.description.pad = 99;
    EXPECT_EQ(std::memcmp(&materialBack.description, &material.description, sizeof material.description), 0);
    EXPECT_EQ(materialBack.lightPresetName, "lamp");
    EXPECT_EQ(materialBack.lightPrimColorTint, 0.7f);
    EXPECT_EQ(materialBack.lightScale, 3.0f);
    EXPECT_EQ(m["description"].size(), 19u);
    written.push_back({"material", m.dump(4)});

    Vosk::PresetLights lights;
    // Given as "b" then "a" to show that the order of the document is not kept. "a" has no
    // description, yet it is written and read back with its flag.
    lights.readJson(json::parse(R"({"lights": [{"name": "b", "enabled": true, "description": {"position": [1, 2, 3],
        "groupBits": 4294967295, "flickerIntensity": 0.1}}, {"name": "a", "enabled": false}]})"));
    json l;
    ASSERT_TRUE(lights.writeJson(l));
    EXPECT_EQ(l["lights"][0]["name"], "a"); // name order
    Vosk::PresetLights lightsBack;
    ASSERT_TRUE(lightsBack.readJson(l));
    ASSERT_EQ(lightsBack.lights.size(), 2u);
    EXPECT_EQ(std::memcmp(&lightsBack.lights.at("b").first, &lights.lights.at("b").first, sizeof(Vosk::LightDescription)), 0);
    EXPECT_FALSE(lightsBack.lights.at("a").second);
    written.push_back({"lights", l.dump(4)});

    // A preset without lights writes no "lights" member, and reading that text back then reports
    // false. This is the one kind whose empty form does not read back as a success.
    Vosk::PresetLights none;
    json n;
    ASSERT_TRUE(none.writeJson(n));
    EXPECT_FALSE(n.contains("lights"));
    EXPECT_FALSE(Vosk::PresetLights{}.readJson(n));

    Vosk::PresetScene scene;
    scene.tonemapBlack = 0.01f;
    json s;
    ASSERT_TRUE(scene.writeJson(s));
    EXPECT_EQ(s.size(), 15u);
    Vosk::PresetScene sceneBack;
    // Turned off first because a new scene is enabled already; only the value in the document can
    // make the check below pass.
    sceneBack.enabled = false;
    ASSERT_TRUE(sceneBack.readJson(s));
    EXPECT_TRUE(sceneBack.enabled);
    EXPECT_EQ(sceneBack.ambientLightIntensity, scene.ambientLightIntensity);
    EXPECT_EQ(sceneBack.eyeLightDiffuseColor.y, scene.eyeLightDiffuseColor.y);
    EXPECT_EQ(sceneBack.lumaUpdateTime, scene.lumaUpdateTime);
    EXPECT_EQ(sceneBack.tonemapBlack, 0.01f);
    written.push_back({"scene", s.dump(4)});

    // python3 reads each text and writes it back identically: keys sorted, numbers as written.
    auto dir = std::filesystem::temp_directory_path() / ("preset_json_" + std::to_string(::getpid()));
    // The process id in the name keeps test runs that happen at once from sharing these files.
    std::filesystem::create_directories(dir);
    for (const Written& w : written) {
        // The stream is a temporary and closes within the statement, so each file is complete
        // before python opens it.
        std::ofstream(dir / w.name) << w.text;
    }
    // The script loads each file, dumps it with the same indent and sorted keys, and prints
    // whether the result equals the text. This holds because the library's plain json type keeps
    // object keys sorted too. A difference in spacing, key order or number format would give
    // False.
    std::string out =
        testtools::run_command("python3 -c 'import json,sys\nfor p in sys.argv[1:]:\n t=open(p).read()\n "
                               "print(p.rsplit(\"/\",1)[1], json.dumps(json.loads(t), indent=4, sort_keys=True) == t)' " +
                               (dir / "drawcall").string() + " " + (dir / "material").string() + " " + (dir / "lights").string() +
                               " " + (dir / "scene").string());
    // The lines follow the order of the arguments, not that of a directory listing.
    EXPECT_EQ(out, "drawcall True\nmaterial True\nlights True\nscene True\n");
    std::filesystem::remove_all(dir);
}

TEST(PresetJson, KeyHashStringHasTheDocumentedLayoutAndXxh3) {
    auto dir = std::filesystem::temp_directory_path() / ("preset_key_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The first hash is 0x123456789ABCDEF0, whose bytes all differ, so a swapped byte order would
    // show. The five words get distinct values for the same reason: exchanging two of them changes
    // the layout line.
    std::ofstream(dir / "p.json") << R"({"key": {"tmemHashes": [1311768467463790320, 0, 3],
        "combineL": 4294967295, "combineH": 2, "otherModeL": 3, "otherModeH": 4, "geometryMode": 5}})";
    // PRESET_JSON_PATH is a string literal joined to its neighbours by the compiler. The tool
    // prints the preset's JSON and then the hash, and writes the hashed bytes to key.bin.
    std::string out = testtools::run_command("'" PRESET_JSON_PATH "' drawcall '" + (dir / "p.json").string() + "' --key-bytes '" +
                                             (dir / "key.bin").string() + "'");
    Vosk::PresetDrawCall preset;
    preset.readJson(json::parse(std::ifstream(dir / "p.json")));
    std::uint64_t hash = preset.key.hash();
    // Searched from the end, since the hash line comes after the JSON; `at` also marks where the
    // JSON stops.
    auto at = out.rfind("XXH3 ");
    ASSERT_NE(at, std::string::npos) << out;
    // Skips the five characters of "XXH3 " and reads 16 hex digits, a full 64-bit value.
    EXPECT_EQ(std::stoull(out.substr(at + 5, 16), nullptr, 16), hash);
    // The same hash from a separate program over the dumped bytes, so the tool and the library
    // cannot agree by sharing one mistake.
    EXPECT_EQ(testtools::xxhsum_h3(dir / "key.bin"), hash);
    // "<" makes python read little-endian without adding padding: 8 x 8 bytes of hashes, 5 x 4 of
    // words and 4 trailing bytes make 88.
    std::string layout = testtools::run_command(
        "python3 -c 'import struct,sys\nb=open(sys.argv[1],\"rb\").read()\nprint(len(b), *struct.unpack(\"<8Q5I4s\", b))' '" +
        (dir / "key.bin").string() + "'");
    // The last four bytes are part of what is hashed, so they have to be zero; leftover memory
    // there would give equal keys different hashes.
    EXPECT_EQ(layout, "88 1311768467463790320 0 3 0 0 0 0 0 4294967295 2 3 4 5 b'\\x00\\x00\\x00\\x00'\n");
    // The printed JSON is the writer's.
    json printed = json::parse(out.substr(0, at));
    json expected;
    preset.writeJson(expected);
    EXPECT_EQ(printed, expected);
    std::filesystem::remove_all(dir);
}

TEST(PresetJson, ToolReportsHostileFilesWithoutCrashing) {
    auto dir = std::filesystem::temp_directory_path() / ("preset_bad_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Each input fails at a different stage: cut-off JSON, a name of the wrong type, a material
    // without its description, a kind of preset the tool does not know, and a file that does not
    // exist.
    std::ofstream(dir / "broken.json") << R"({"key": {"tmemHashes": [1, 2)";
    std::ofstream(dir / "typed.json") << R"({"lights": [{"name": 5}]})";
    std::ofstream(dir / "nodesc.json") << R"({"enabled": true})";
    for (const char* args :
         {"drawcall broken.json", "lights typed.json", "material nodesc.json", "teapot typed.json", "scene missing.json"}) {
        SCOPED_TRACE(args);
        // Running in the folder lets the arguments be bare file names. 2>&1 brings the error
        // message into the captured text, and the echo adds the exit status, which would not be in
        // the output otherwise.
        std::string out =
            testtools::run_command("cd '" + dir.string() + "' && '" PRESET_JSON_PATH "' " + args + " 2>&1; echo rc=$?");
        EXPECT_NE(out.find("preset-json: "), std::string::npos) << out;
        EXPECT_TRUE(out.find("rc=1") != std::string::npos || out.find("rc=2") != std::string::npos) << out;
    }
    std::filesystem::remove_all(dir);
}

// Mutated documents reach the readers: nothing escapes but the JSON library's exceptions.
TEST(PresetJson, MutatedDocumentsOnlyRaiseJsonExceptions) {
    // Between them the seeds cover all four kinds of preset and both forms of the draw call key,
    // so that small edits land close to real members.
    const std::vector<std::string> seeds = {
        R"({"enabled": true, "key": {"tmemHashes": [1, 2], "combine": 5}, "mask": {"attribute": 2048}, "materialPresetName": "m"})",
        R"({"filter": {"textureHashes": [], "enabledAttributes": -1}})",
        R"({"description": {"specularColor": [1, 2, 3], "selfLight": [0, 0, 0], "diffuseColorMix": [1, 1, 1, 1]}, "lightScale": 2})",
        R"({"lights": [{"name": "a", "enabled": true, "description": {"position": [1, 2, 3], "groupBits": 3}}]})",
        R"({"ambientBaseColor": [1, 2, 3], "estimateAmbientLight": false, "tonemapWhite": 2})",
    };
    // Values of every JSON type plus numbers at the edges: one past the unsigned 64-bit range, one
    // below the signed range, and 1e300, which no float holds.
    const std::vector<std::string> tokens = {
        "[]",  "{}",    "-1", "1e300", "\"s\"", "null", "true", "[1]", "18446744073709551616", "-9223372036854775809",
        "0.5", "[[[]]]"};
    // A fixed seed gives the same documents on every run, so a failure can be repeated.
    std::mt19937 rng(0xF022);
    int parsed = 0;
    for (int i = 0; i < 4000; i++) {
        std::string text = seeds[rng() % seeds.size()];
        int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits; e++) {
            // The + 1 allows inserting at the very end and keeps the modulo from being zero once
            // the text is empty. The erase and overwrite cases need a character at `at`, hence
            // their checks.
            std::size_t at = rng() % (text.size() + 1);
            switch (rng() % 4) {
            case 0: text.insert(at, tokens[rng() % tokens.size()]); break;
            case 1:
                if (at < text.size()) text.erase(at, 1 + rng() % 8);
                break;
            case 2:
                // Staying below 128 keeps the text ASCII, so an overwrite does not produce broken
                // UTF-8.
                if (at < text.size()) text[at] = static_cast<char>(rng() % 128);
                break;
            default: text = text.substr(0, at); break;
            }
        }
        // With exceptions turned off, a text that no longer parses gives a discarded value. It is
        // skipped, since the readers take parsed documents only.
        json doc = json::parse(text, nullptr, false);
        if (doc.is_discarded()) {
            continue;
        }
        parsed++;
        // Takes any preset through its base class. When the read succeeds, the result is written
        // and dumped as well, so values accepted by a reader must also be ones the writer can
        // handle.
        auto read = [&](Vosk::PresetBase&& preset) {
            try {
                preset.readJson(doc);
                json out;
                preset.writeJson(out);
                (void)out.dump();
            } catch (const json::exception&) {
            } catch (...) {
                ADD_FAILURE() << "non-JSON exception for: " << text;
            }
        };
        // Every document goes to all four readers, so each also meets documents made for the other
        // kinds.
        read(Vosk::PresetDrawCall{});
        read(Vosk::PresetMaterial{});
        read(Vosk::PresetLights{});
        read(Vosk::PresetScene{});
    }
    // Guards against a test that checks nothing: if the edits broke nearly every text, the loop
    // would skip them all and still pass.
    EXPECT_GT(parsed, 500);
}

} // namespace
