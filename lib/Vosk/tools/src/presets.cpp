// The preset base and the draw-call preset: key, mask, JSON forms and matching.
#include "vosk/tools/presets.h"

#include "json_numbers.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <xxhash.h>

namespace Vosk {

using nlohmann::json;

// Derived presets call this before reading their own fields and pass a false result on. A missing
// enabled loads as off; a value of another type throws from the JSON library.
bool PresetBase::readJson(const json& doc) {
    enabled = doc.value("enabled", false);
    return true;
}

bool PresetBase::writeJson(json& doc) const {
    doc["enabled"] = enabled;
    return true;
}

// Key ---------------------------------------------------------------------------------------

DrawCallKey DrawCallKey::fromDrawCall(const DrawCall& call, const std::vector<DrawCallTile>& tiles) {
    // Slot i stands for the call's i-th tile, so a tile whose hash is not taken leaves a gap
    // instead of moving later hashes down.
    DrawCallKey k;
    k.combineL = call.colorCombiner[0];
    k.combineH = call.colorCombiner[1];
    k.otherModeL = call.otherModeL;
    k.otherModeH = call.otherModeH;
    k.geometryMode = call.geometryMode;
    // Clamping the start first keeps tiles.size() - first from wrapping below zero. With 8 tiles,
    // firstTile 6 and tileCount 4, count becomes 2; a start past the end gives 0.
    std::size_t first = std::min<std::size_t>(call.firstTile, tiles.size());
    std::size_t count = std::min<std::size_t>({call.tileCount, tiles.size() - first, k.tmemHashes.size()});
    for (std::size_t i = 0; i < count; i++) {
        const DrawCallTile& t = tiles[first + i];
        // A tile read from a framebuffer tile copy carries the copy's id, not a TMEM hash.
        if (t.usesTileCopy == 0 && t.textureHash != 0) {
            k.tmemHashes[i] = t.textureHash;
        }
    }
    return k;
}

// Lays the key out as 64 bytes of hashes and then five 32-bit words, little-endian on either path,
// so hash() agrees between hosts of both byte orders. Changing the order or a width changes the
// resulting hashes.
std::array<std::uint8_t, DrawCallKey::HashStringSize> DrawCallKey::hashString() const {
    std::array<std::uint8_t, HashStringSize> out{};
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out.data(), tmemHashes.data(), sizeof tmemHashes);
        const std::uint32_t words[5] = {combineL, combineH, otherModeL, otherModeH, geometryMode};
        std::memcpy(out.data() + sizeof tmemHashes, words, sizeof words);
    } else {
        std::size_t p = 0;
        auto put = [&](std::uint64_t v, unsigned bytes) {
            for (unsigned i = 0; i < bytes; i++) {
                // Low byte first: the word 0x11223344 goes out as 44 33 22 11, the bytes the
                // memcpy path copies.
                out[p++] = static_cast<std::uint8_t>(v >> (8 * i));
            }
        };
        for (std::uint64_t h : tmemHashes) {
            put(h, 8);
        }
        for (std::uint32_t w : {combineL, combineH, otherModeL, otherModeH, geometryMode}) {
            put(w, 4);
        }
    }
    return out; // the last four bytes stay zero
}

std::uint64_t DrawCallKey::hash() const {
    std::array<std::uint8_t, HashStringSize> bytes = hashString();
    return XXH3_64bits(bytes.data(), bytes.size());
}

void DrawCallKey::readJson(const json& doc) {
    // The presence of textureHashes, whatever it holds, wins over tmemHashes. With all slots set
    // to all ones, a preset that tests hashes matches just a draw call carrying that same value.
    if (doc.contains("textureHashes")) {
        tmemHashes.fill(~0ull);
    } else {
        // Parsing into a temporary list leaves tmemHashes unchanged when an element throws. A
        // short list is then padded with zeros, and a long one is cut to the array's size.
        std::vector<std::uint64_t> hashes;
        if (doc.contains("tmemHashes")) {
            const json& list = doc.at("tmemHashes");
            if (!list.is_array()) {
                throw json::type_error::create(302, std::string("type must be array, but is ") + list.type_name(), &list);
            }
            for (const json& h : list) {
                hashes.push_back(jsonread::number<std::uint64_t>(h));
            }
        }
        tmemHashes.fill(0);
        std::copy_n(hashes.begin(), std::min(hashes.size(), tmemHashes.size()), tmemHashes.begin());
    }
    // A combined value takes precedence over the two separate words: 0x0000000100000002 gives
    // combineL 2 and combineH 1.
    if (doc.contains("combine")) {
        std::uint64_t combine = jsonread::number<std::uint64_t>(doc.at("combine"));
        combineL = static_cast<std::uint32_t>(combine);
        combineH = static_cast<std::uint32_t>(combine >> 32);
    } else {
        combineL = jsonread::numberOr(doc, "combineL", 0u);
        combineH = jsonread::numberOr(doc, "combineH", 0u);
    }
    otherModeL = jsonread::numberOr(doc, "otherModeL", 0u);
    otherModeH = jsonread::numberOr(doc, "otherModeH", 0u);
    geometryMode = jsonread::numberOr(doc, "geometryMode", 0u);
}

void DrawCallKey::writeJson(json& doc) const {
    doc["tmemHashes"] = tmemHashes;
    doc["combineL"] = combineL;
    doc["combineH"] = combineH;
    doc["otherModeL"] = otherModeL;
    doc["otherModeH"] = otherModeH;
    doc["geometryMode"] = geometryMode;
}

// Mask --------------------------------------------------------------------------------------

void DrawCallMask::readJson(const json& doc) {
    // A missing word becomes 0 and so compares no bits: with its attribute bit set, the test
    // accepts any value.
    otherModeL = jsonread::numberOr(doc, "otherModeL", 0u);
    otherModeH = jsonread::numberOr(doc, "otherModeH", 0u);
    geometryMode = jsonread::numberOr(doc, "geometryMode", 0u);
    attribute = jsonread::numberOr(doc, "attribute", std::uint64_t{0});
}

void DrawCallMask::writeJson(json& doc) const {
    doc["otherModeL"] = otherModeL;
    doc["otherModeH"] = otherModeH;
    doc["geometryMode"] = geometryMode;
    doc["attribute"] = attribute;
}

// Draw-call preset ----------------------------------------------------------------------------

bool PresetDrawCall::readJson(const json& doc) {
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    // A filter hides any key or mask beside it. It is read without word masks, so the mode words
    // are compared on all 32 bits.
    if (doc.contains("filter")) {
        const json& filter = doc.at("filter");
        key.readJson(filter);
        mask.otherModeL = mask.otherModeH = mask.geometryMode = 0xFFFFFFFFu;
        std::int32_t attributes = jsonread::numberOr(filter, "enabledAttributes", std::int32_t{0});
        // Widening through a signed 64-bit type extends the sign, so enabledAttributes -1 turns on
        // all 64 attribute bits rather than the low 32.
        mask.attribute = static_cast<std::uint64_t>(static_cast<std::int64_t>(attributes));
    } else {
        if (doc.contains("key")) {
            key.readJson(doc.at("key"));
        } else {
            key = DrawCallKey{};
        }
        if (doc.contains("mask")) {
            mask.readJson(doc.at("mask"));
        } else {
            mask = DrawCallMask{};
        }
    }
    materialPresetName = doc.value("materialPresetName", std::string());
    return true;
}

bool PresetDrawCall::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    key.writeJson(doc["key"]);
    mask.writeJson(doc["mask"]);
    doc["materialPresetName"] = materialPresetName;
    return true;
}

namespace {

// Every non-zero hash of `sought` is among the non-zero hashes of `list`. Empty slots are
// skipped wherever they stand in either list, so a key whose first tile was a framebuffer copy
// (slot 0 empty) still finds its later hashes.
bool hashesContained(const std::array<std::uint64_t, 8>& sought, const std::array<std::uint64_t, 8>& list) {
    for (std::uint64_t h : sought) {
        if (h != 0 && std::find(list.begin(), list.end(), h) == list.end()) {
            return false;
        }
    }
    return true;
}

} // namespace

// A test runs only when its attribute bit is set, and the first failure rejects; with none of the
// bits set, every key matches. enabled is not looked at here, so that check rests with the caller.
bool PresetDrawCall::matches(const DrawCallKey& k) const {
    std::uint64_t a = mask.attribute;
    if ((a & DrawCallMask::TmemHashes) != 0) {
        // Containment both ways compares the hashes as sets, ignoring slot order and repeats: {5,
        // 0, 7} equals {7, 5, 5}, while a preset with {5} against a call with {5, 7} fails in the
        // second direction.
        if (!hashesContained(key.tmemHashes, k.tmemHashes) || !hashesContained(k.tmemHashes, key.tmemHashes)) {
            return false;
        }
    }
    if ((a & DrawCallMask::Combine) != 0) {
        // One equal word is enough.
        if (k.combineL != key.combineL && k.combineH != key.combineH) {
            return false;
        }
    }
    if ((a & DrawCallMask::OtherMode) != 0) {
        // XOR leaves the differing bits and the mask picks those that count: 0x0F against 0x0D
        // differs in 0x02, which mask 0xF0 ignores and mask 0x02 rejects.
        if (((k.otherModeL ^ key.otherModeL) & mask.otherModeL) != 0 ||
            ((k.otherModeH ^ key.otherModeH) & mask.otherModeH) != 0) {
            return false;
        }
    }
    if ((a & DrawCallMask::GeometryMode) != 0) {
        if (((k.geometryMode ^ key.geometryMode) & mask.geometryMode) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace Vosk
