// Draw-call matching and the preset library: hash sets, combine words, masks and attribute bits
// as a table; the order of one key hash's entries; one material copy per name and one resolve
// per key hash; keys built from draw calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vosk/tools/preset_library.h"

namespace {

using Vosk::DrawCallKey;
using Vosk::DrawCallMask;
using Vosk::PresetDrawCall;
using Hashes = std::array<std::uint64_t, 8>;

// Distinct and nonzero, because a zero in a hash list stands for an empty slot.
constexpr std::uint64_t A = 0xA1, B = 0xB2, C = 0xC3;

// A shorter hash list leaves the remaining slots zero, so {A} is A followed by seven empty slots.
// The words follow in the order combine low, combine high, other mode low, other mode high,
// geometry; a row that passes only 0xF0 after two zeros sets the low other mode word.
DrawCallKey keyOf(Hashes hashes, std::uint32_t cl = 0, std::uint32_t ch = 0, std::uint32_t ol = 0, std::uint32_t oh = 0,
                  std::uint32_t geo = 0) {
    DrawCallKey k;
    k.tmemHashes = hashes;
    k.combineL = cl;
    k.combineH = ch;
    k.otherModeL = ol;
    k.otherModeH = oh;
    k.geometryMode = geo;
    return k;
}

// The mask braces in the rows fill otherModeL, otherModeH, geometryMode and attribute, in that
// order. The attribute bits choose which parts are compared at all; the first three words choose
// which bits of those parts count.
struct MatchRow {
    const char* label;
    DrawCallKey presetKey;
    DrawCallMask mask;
    DrawCallKey drawCall;
    bool matches;
};

TEST(PresetMatching, Table) {
    const std::uint64_t hashes = DrawCallMask::TmemHashes, combine = DrawCallMask::Combine, other = DrawCallMask::OtherMode,
                        geometry = DrawCallMask::GeometryMode;
    // As a set this is a single value that differs from A, so a preset filled with it rejects an
    // ordinary call even though no slot is empty.
    const Hashes allOnes = {~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull, ~0ull};
    // Hash lists compare as sets: {A} matches {A, A}, while {A} and {A, C} fail in either
    // direction. For the combiner one equal word is enough: preset (1, 2) accepts (1, 9) and (9,
    // 2) but not (9, 9). Other mode and geometry compare only masked bits: 0xF0 and 0xE0 differ in
    // 0x10, so mask 0x10 rejects them, whereas 0xF0 and 0x00 agree under mask 0x0F. Each selected
    // part must match, so the last row fails on geometry 5 against 4 alone.
    std::vector<MatchRow> rows = {
        {"attribute 0 matches anything", keyOf({A}, 1, 2, 3, 4, 5), {0, 0, 0, 0}, keyOf({B}, 6, 7, 8, 9, 10), true},
        {"bits without effect match anything",
         keyOf({A}, 1, 2),
         {~0u, ~0u, ~0u, 0x1 | 0x400 | 0x1000},
         keyOf({B}, 6, 7, 8),
         true},
        {"same set in another order", keyOf({A, B}), {0, 0, 0, hashes}, keyOf({B, A}), true},
        {"empty slot inside both lists", keyOf({A, 0, B}), {0, 0, 0, hashes}, keyOf({A, 0, B}), true},
        {"empty first slot (framebuffer tile)", keyOf({0, A}), {0, 0, 0, hashes}, keyOf({0, A}), true},
        {"empty slots at different places", keyOf({0, A, 0, B}), {0, 0, 0, hashes}, keyOf({B, 0, 0, 0, 0, 0, 0, A}), true},
        {"draw call has a hash the preset lacks", keyOf({A}), {0, 0, 0, hashes}, keyOf({A, C}), false},
        {"preset has a hash the draw call lacks", keyOf({A, C}), {0, 0, 0, hashes}, keyOf({A}), false},
        {"repeats count once", keyOf({A}), {0, 0, 0, hashes}, keyOf({A, A}), true},
        {"no hashes on either side", keyOf({}), {0, 0, 0, hashes}, keyOf({}), true},
        {"textureHashes preset against an ordinary call", keyOf(allOnes), {0, 0, 0, hashes}, keyOf({A}), false},
        {"hashes ignored without their bit", keyOf({A}), {0, 0, 0, combine}, keyOf({B}), true},
        {"combine both equal", keyOf({}, 1, 2), {0, 0, 0, combine}, keyOf({}, 1, 2), true},
        {"combine low equal", keyOf({}, 1, 2), {0, 0, 0, combine}, keyOf({}, 1, 9), true},
        {"combine high equal", keyOf({}, 1, 2), {0, 0, 0, combine}, keyOf({}, 9, 2), true},
        {"combine both differ", keyOf({}, 1, 2), {0, 0, 0, combine}, keyOf({}, 9, 9), false},
        {"other mode differs outside the mask",
         keyOf({}, 0, 0, 0xF0, 0x0F),
         {0x0F, 0xF0, 0, other},
         keyOf({}, 0, 0, 0x00, 0x00),
         true},
        {"other mode low differs inside the mask", keyOf({}, 0, 0, 0xF0), {0x10, 0, 0, other}, keyOf({}, 0, 0, 0xE0), false},
        {"other mode high differs inside the mask", keyOf({}, 0, 0, 0, 0x8000), {0, 0x8000, 0, other}, keyOf({}), false},
        {"other mode ignored without its bit", keyOf({}, 0, 0, 1, 1), {~0u, ~0u, 0, geometry}, keyOf({}), true},
        {"geometry with a zero mask word", keyOf({}, 0, 0, 0, 0, 0xFF), {0, 0, 0, geometry}, keyOf({}, 0, 0, 0, 0, 0x100), true},
        {"geometry differs inside the mask", keyOf({}, 0, 0, 0, 0, 0x4), {0, 0, 0x4, geometry}, keyOf({}), false},
        {"all parts equal", keyOf({A, B}, 1, 2, 3, 4, 5), {~0u, ~0u, ~0u, ~0ull}, keyOf({B, A}, 1, 2, 3, 4, 5), true},
        {"all parts, one geometry bit differs",
         keyOf({A}, 1, 2, 3, 4, 5),
         {~0u, ~0u, ~0u, ~0ull},
         keyOf({A}, 1, 2, 3, 4, 4),
         false},
    };
    for (const MatchRow& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh preset per row keeps one row's key or mask from leaking into the next.
        PresetDrawCall p;
        p.key = row.presetKey;
        p.mask = row.mask;
        EXPECT_EQ(p.matches(row.drawCall), row.matches);
    }
}

// The roughness values 1 and 2 serve as tags: they show which source material a library copy came
// from.
std::map<std::string, Vosk::PresetMaterial> materialPresets() {
    std::map<std::string, Vosk::PresetMaterial> m;
    m["m1"].description.roughnessFactor = 1;
    m["m2"].description.roughnessFactor = 2;
    return m;
}

PresetDrawCall presetFor(const DrawCallKey& key, std::uint64_t attribute, const char* material, bool enabled = true) {
    PresetDrawCall p;
    p.enabled = enabled;
    p.key = key;
    p.mask.attribute = attribute;
    // Full masks make every bit of a compared word count. With attribute 0 they have no influence,
    // and the preset matches any key.
    p.mask.otherModeL = p.mask.otherModeH = p.mask.geometryMode = ~0u;
    p.materialPresetName = material;
    return p;
}

// std::span has no equality operator, so the indices are copied into a vector that EXPECT_EQ can
// compare and print.
std::vector<std::uint32_t> entries(std::span<const std::uint32_t> s) { return {s.begin(), s.end()}; }

TEST(PresetLibrary, EmptyLibraryRecordsTheKeyAsResolved) {
    Vosk::PresetLibrary library;
    DrawCallKey k = keyOf({A}, 1);
    EXPECT_TRUE(library.findMaterialForDrawCall(k, materialPresets()).empty());
    EXPECT_EQ(library.resolvedKeyHashes.size(), 1u);
    // A key without any match is still marked as resolved; its presence tells that the lookup ran,
    // not that it found a material.
    EXPECT_TRUE(library.resolvedKeyHashes.at(k.hash()));
}

TEST(PresetLibrary, EntriesFollowPresetNamesAndShareMaterialCopies) {
    Vosk::PresetLibrary library;
    auto materials = materialPresets();
    DrawCallKey k = keyOf({A}, 1, 2);
    // Inserted as c, a, b so that the expected order can only come from the names. Attribute 0
    // lets this preset match every key, which the second key below relies on.
    library.presets["c"] = presetFor(k, 0, "m2");
    library.presets["a"] = presetFor(k, DrawCallMask::TmemHashes, "m2");
    library.presets["b"] = presetFor(k, DrawCallMask::Combine, "m1");
    // This preset and the next two must add no entry: the material name is not in the map, the
    // preset is disabled, or hash B is not in the key.
    library.presets["b2 missing material"] = presetFor(k, 0, "nope");
    library.presets["b3 disabled"] = presetFor(k, 0, "m1", false);
    library.presets["d no match"] = presetFor(keyOf({B}), DrawCallMask::TmemHashes, "m1");

    // "a" copies m2 (index 0), "b" copies m1 (index 1), "c" reuses index 0.
    EXPECT_EQ(entries(library.findMaterialForDrawCall(k, materials)), (std::vector<std::uint32_t>{0, 1, 0}));
    // Three entries share two copies. Copies are numbered by first use, so m2 gets index 0
    // although m1 sorts before it.
    ASSERT_EQ(library.materials.size(), 2u);
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 2.0f);
    EXPECT_EQ(library.materials[1].description.roughnessFactor, 1.0f);
    EXPECT_EQ(library.materialIndexByName.at("m1"), 1u);

    // Resolved once: later changes to the presets or the source materials do not reach this key.
    materials["m2"].description.roughnessFactor = 20;
    // A fresh lookup without "a" would give {1, 0}; the unchanged {0, 1, 0} shows that the stored
    // result is returned.
    library.presets.erase("a");
    EXPECT_EQ(entries(library.findMaterialForDrawCall(k, materials)), (std::vector<std::uint32_t>{0, 1, 0}));

    // Another key resolves against the current presets and shares the existing copies.
    DrawCallKey other = keyOf({C}, 1, 9);
    // "b" matches through the low combine word 1 although the high words 2 and 9 differ, and "c"
    // matches anything.
    EXPECT_EQ(entries(library.findMaterialForDrawCall(other, materials)), (std::vector<std::uint32_t>{1, 0}));
    EXPECT_EQ(library.materials.size(), 2u);
    // Still 2 and not 20: reusing a copy does not refresh it from the changed source material.
    EXPECT_EQ(library.materials[0].description.roughnessFactor, 2.0f);
    EXPECT_EQ(library.resolvedKeyHashes.size(), 2u);
}

TEST(PresetLibrary, CreateDrawCallModMatchesTheDrawCallItWasMadeFrom) {
    // A draw call whose first tile reads a framebuffer tile copy and whose third tile has a hash.
    std::vector<Vosk::DrawCallTile> tiles(12);
    tiles[5].textureHash = 0x1234;
    // The tile copy flag makes the key slot zero in spite of the texture hash set above.
    tiles[5].usesTileCopy = 1;
    tiles[7].textureHash = 0x5678;
    Vosk::DrawCall call;
    // Tiles 5, 6 and 7 fill slots 0, 1 and 2. Slot 0 is zero for the tile copy, slot 1 because
    // tile 6 has no hash set, and slot 2 holds 0x5678.
    call.firstTile = 5;
    call.tileCount = 3;
    call.colorCombiner[0] = 0x11;
    call.colorCombiner[1] = 0x22;
    call.otherModeL = 0x33;
    call.otherModeH = 0x44;
    call.geometryMode = 0x55;
    DrawCallKey k = DrawCallKey::fromDrawCall(call, tiles);
    EXPECT_EQ(k.tmemHashes, (Hashes{0, 0, 0x5678}));
    EXPECT_EQ(k.combineL, 0x11u);
    EXPECT_EQ(k.combineH, 0x22u);
    EXPECT_EQ(k.geometryMode, 0x55u);

    Vosk::PresetLibraryInspector inspector;
    EXPECT_STREQ(inspector.windowName, "Draw call library");
    EXPECT_TRUE(inspector.editedPreset.enabled);
    inspector.createDrawCallMod(k);
    EXPECT_TRUE(inspector.openRequest);
    // With all attribute bits set every part is compared, so the lookup below succeeds only if the
    // whole key was carried over, including its empty first slot.
    EXPECT_EQ(inspector.editedPreset.mask.attribute, ~0ull);
    Vosk::PresetLibrary library;
    library.presets["mod"] = inspector.editedPreset;
    // The name has to exist in the material map, otherwise the preset would match and still yield
    // no entry.
    library.presets["mod"].materialPresetName = "m1";
    EXPECT_EQ(entries(library.findMaterialForDrawCall(k, materialPresets())), (std::vector<std::uint32_t>{0}));
}

TEST(PresetLibrary, KeysFromDrawCallsStayInsideTheirSlotsAndTiles) {
    std::vector<Vosk::DrawCallTile> tiles(10);
    for (std::size_t i = 0; i < tiles.size(); i++) {
        // Each hash names its tile index, so the expected keys show which records were read.
        tiles[i].textureHash = 100 + i;
    }
    Vosk::DrawCall call;
    call.tileCount = 10; // more tiles than slots: the first eight fill the key
    EXPECT_EQ(DrawCallKey::fromDrawCall(call, tiles).tmemHashes, (Hashes{100, 101, 102, 103, 104, 105, 106, 107}));
    call.tileCount = 0;
    EXPECT_EQ(DrawCallKey::fromDrawCall(call, tiles).tmemHashes, Hashes{});
    call.firstTile = 8;
    // In 32 bits 8 + 0xFFFFFFFF wraps to 7, an end before the start. The key must still hold the
    // two existing records, 8 and 9.
    call.tileCount = 0xFFFFFFFF; // past the frame's records: only the records that exist
    EXPECT_EQ(DrawCallKey::fromDrawCall(call, tiles).tmemHashes, (Hashes{108, 109}));
    // The start itself now lies beyond the ten records, with the huge count still in place, so no
    // slot is filled.
    call.firstTile = 0xFFFFFFF0;
    EXPECT_EQ(DrawCallKey::fromDrawCall(call, tiles).tmemHashes, Hashes{});
}

TEST(PresetLibrary, MaterialAttributesApplyByTheirBits) {
    Vosk::MaterialAttributes target;
    target.roughnessFactor = 5;
    target.specularExponent = 6;
    Vosk::MaterialAttributes source{};
    source.roughnessFactor = 1;
    source.specularExponent = 2;
    source.selfLight[2] = 3;
    source.depthDecalBias = 4;
    // The specular exponent bit is left out on purpose: the target must keep its 6 although the
    // source holds 2. Bit 12 is set as well and must not disturb the fields checked below.
    source.enabledAttributes = Vosk::MaterialAttribute::RoughnessFactor | Vosk::MaterialAttribute::SelfLight |
                               Vosk::MaterialAttribute::DepthDecalBias | (1u << 12);
    Vosk::applyMaterialAttributes(target, source);
    EXPECT_EQ(target.roughnessFactor, 1.0f);
    EXPECT_EQ(target.specularExponent, 6.0f);
    EXPECT_EQ(target.selfLight[2], 3.0f);
    EXPECT_EQ(target.depthDecalBias, 4.0f);
}

} // namespace
