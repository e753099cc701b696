// JSON-backed presets: the draw-call preset with its key and mask, and the material, light and
// scene presets. Malformed documents raise nlohmann::json's exceptions to the caller; a failed
// read keeps the fields read before the failing one. Used on the Gfx Thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vosk/core/workload.h"

namespace Vosk {

struct PresetBase {
    bool enabled = false;

    virtual ~PresetBase() = default;
    // "enabled" (false when absent). Returns true.
    virtual bool readJson(const nlohmann::json& doc);
    virtual bool writeJson(nlohmann::json& doc) const;
};

// The state a draw call was issued with, as the presets compare it.
struct DrawCallKey {
    static constexpr std::size_t HashStringSize = 88;

    // Texture-memory hashes of the draw call's tiles, slot i for tile i; 0 is an empty slot.
    std::array<std::uint64_t, 8> tmemHashes{};
    std::uint32_t combineL = 0; // first combine word (w0)
    std::uint32_t combineH = 0; // second combine word (w1)
    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;

    // `tiles` are the frame's draw-call tile records; the call's range is bounded by them, and a
    // call with more than eight tiles fills its eight slots from its first eight tiles.
    static DrawCallKey fromDrawCall(const DrawCall& call, const std::vector<DrawCallTile>& tiles);
    // The fields in order, little-endian, then four zero bytes.
    std::array<std::uint8_t, HashStringSize> hashString() const;
    // XXH3-64 (seed 0) of the hash string.
    std::uint64_t hash() const;
    bool operator==(const DrawCallKey&) const = default;

    void readJson(const nlohmann::json& doc);
    void writeJson(nlohmann::json& doc) const;
};

struct DrawCallMask {
    // Which parts of the key take part in matching.
    static constexpr std::uint64_t Combine = 0x80;
    static constexpr std::uint64_t TmemHashes = 0x100;
    static constexpr std::uint64_t OtherMode = 0x200;
    static constexpr std::uint64_t GeometryMode = 0x800;

    std::uint32_t otherModeL = 0;
    std::uint32_t otherModeH = 0;
    std::uint32_t geometryMode = 0;
    std::uint64_t attribute = 0;
    bool operator==(const DrawCallMask&) const = default;

    void readJson(const nlohmann::json& doc);
    void writeJson(nlohmann::json& doc) const;
};

struct PresetDrawCall : PresetBase {
    DrawCallKey key;
    DrawCallMask mask;
    std::string materialPresetName;

    bool readJson(const nlohmann::json& doc) override;
    bool writeJson(nlohmann::json& doc) const override;
    // Whether a draw call with key `k` is picked by this preset's key and mask.
    bool matches(const DrawCallKey& k) const;
};

// The material attributes are the draw call's own record.
using MaterialAttributes = DrawCallMaterial;

// Bits of MaterialAttributes::enabledAttributes.
namespace MaterialAttribute {
enum : std::uint32_t {
    IgnoreNormalFactor = 1u << 0,
    UVDetailScale = 1u << 1,
    ReflectionFactor = 1u << 2,
    ReflectionFresnelFactor = 1u << 3,
    RoughnessFactor = 1u << 4,
    RefractionFactor = 1u << 5,
    ShadowCatcherFactor = 1u << 6,
    SpecularColor = 1u << 7,
    SpecularExponent = 1u << 8,
    SolidAlphaMultiplier = 1u << 9,
    ShadowAlphaMultiplier = 1u << 10,
    DepthOrderBias = 1u << 11,
    ShadowRayBias = 1u << 13,
    SelfLight = 1u << 14,
    LightGroupMaskBits = 1u << 15,
    DiffuseColorMix = 1u << 16,
    RSPLightDiffuseMix = 1u << 17,
    DepthDecalBias = 1u << 18,
};
} // namespace MaterialAttribute

// Copies onto `target` every attribute whose bit is set in `source.enabledAttributes`.
void applyMaterialAttributes(MaterialAttributes& target, const MaterialAttributes& source);

struct PresetMaterial : PresetBase {
    MaterialAttributes description;
    std::string lightPresetName;
    float lightPrimColorTint = 0;
    float lightPrimAlphaAttenuation = 0;
    float lightEnvColorTint = 0;
    float lightEnvAlphaAttenuation = 0;
    float lightScale = 1;
    bool interpolationEnabled = true;

    // False (without reading further) when the document holds no "description".
    bool readJson(const nlohmann::json& doc) override;
    bool writeJson(nlohmann::json& doc) const override;
};

using LightDescription = PresetLight;

struct PresetLights : PresetBase {
    // Light name to the light and its enabled flag.
    std::map<std::string, std::pair<LightDescription, bool>> lights;

    // False when the document holds no "lights"; lights not named by the document stay.
    bool readJson(const nlohmann::json& doc) override;
    bool writeJson(nlohmann::json& doc) const override;
};

struct PresetScene : PresetBase {
    bool estimateAmbientLight = true;
    float ambientLightIntensity = 0.03f;
    float3 ambientBaseColor{0.03f, 0.03f, 0.03f};
    float3 ambientNoGIColor{0.03f, 0.03f, 0.03f};
    float3 eyeLightDiffuseColor{0.008f, 0.008f, 0.008f};
    float3 eyeLightSpecularColor{0.004f, 0.004f, 0.004f};
    float giDiffuseStrength = 1.5f;
    float giBackgroundStrength = 0.5f;
    float tonemapExposure = 0.35f;
    float tonemapWhite = 1.05f;
    float tonemapBlack = 0.0f;
    float minLuminance = 0.3f;
    float luminanceRange = 0.0f;
    float lumaUpdateTime = 1.1f;

    PresetScene() { enabled = true; }
    bool readJson(const nlohmann::json& doc) override;
    bool writeJson(nlohmann::json& doc) const override;
};

} // namespace Vosk
