// Material, light and scene presets and their JSON forms.
#include "vosk/tools/presets.h"

namespace Vosk {

using nlohmann::json;

namespace {

// Vectors are arrays of numbers; elements beyond the ones read are ignored, a short array or a
// value that is not an array is the JSON library's error.
void readFloats(const json& value, float* out, int count) {
    for (int i = 0; i < count; i++) {
        out[i] = value.at(static_cast<std::size_t>(i)).get<float>();
    }
}

void readFloatsOr(const json& doc, const char* key, float* out, std::initializer_list<float> fallback) {
    if (doc.contains(key)) {
        readFloats(doc.at(key), out, static_cast<int>(fallback.size()));
    } else {
        std::copy(fallback.begin(), fallback.end(), out);
    }
}

void readVector3(const json& doc, const char* key, float3& out, float x, float y, float z) {
    float v[3];
    readFloatsOr(doc, key, v, {x, y, z});
    out = {v[0], v[1], v[2]};
}

json floats(const float* v, int count) {
    json a = json::array();
    for (int i = 0; i < count; i++) {
        a.push_back(v[i]);
    }
    return a;
}

json vector3(const float3& v) {
    const float f[3] = {v.x, v.y, v.z};
    return floats(f, 3);
}

void readMaterialDescription(const json& d, MaterialAttributes& m) {
    m.ignoreNormalFactor = d.value("ignoreNormalFactor", 0.0f);
    m.uvDetailScale = d.value("uvDetailScale", 0.0f);
    m.reflectionFactor = d.value("reflectionFactor", 0.0f);
    m.reflectionFresnelFactor = d.value("reflectionFresnelFactor", 0.0f);
    m.roughnessFactor = d.value("roughnessFactor", 0.0f);
    m.refractionFactor = d.value("refractionFactor", 0.0f);
    m.shadowCatcherFactor = d.value("shadowCatcherFactor", 0.0f);
    readFloatsOr(d, "specularColor", m.specularColor, {1, 1, 1});
    m.specularExponent = d.value("specularExponent", 1.0f);
    m.solidAlphaMultiplier = d.value("solidAlphaMultiplier", 1.0f);
    m.shadowAlphaMultiplier = d.value("shadowAlphaMultiplier", 1.0f);
    m.depthOrderBias = d.value("depthOrderBias", 0.0f);
    m.depthDecalBias = d.value("depthDecalBias", 0.0f);
    m.shadowRayBias = d.value("shadowRayBias", 0.0f);
    readFloatsOr(d, "selfLight", m.selfLight, {0, 0, 0});
    m.lightGroupMaskBits = d.value("lightGroupMaskBits", 0u);
    readFloatsOr(d, "diffuseColorMix", m.diffuseColorMix, {0, 0, 0, 0});
    m.rspLightDiffuseMix = d.value("rspLightDiffuseMix", 0.0f);
    m.enabledAttributes = d.value("enabledAttributes", 0u);
    m.pad = 0;
}

json materialDescription(const MaterialAttributes& m) {
    json d = json::object();
    d["ignoreNormalFactor"] = m.ignoreNormalFactor;
    d["uvDetailScale"] = m.uvDetailScale;
    d["reflectionFactor"] = m.reflectionFactor;
    d["reflectionFresnelFactor"] = m.reflectionFresnelFactor;
    d["roughnessFactor"] = m.roughnessFactor;
    d["refractionFactor"] = m.refractionFactor;
    d["shadowCatcherFactor"] = m.shadowCatcherFactor;
    d["specularColor"] = floats(m.specularColor, 3);
    d["specularExponent"] = m.specularExponent;
    d["solidAlphaMultiplier"] = m.solidAlphaMultiplier;
    d["shadowAlphaMultiplier"] = m.shadowAlphaMultiplier;
    d["depthOrderBias"] = m.depthOrderBias;
    d["depthDecalBias"] = m.depthDecalBias;
    d["shadowRayBias"] = m.shadowRayBias;
    d["selfLight"] = floats(m.selfLight, 3);
    d["lightGroupMaskBits"] = m.lightGroupMaskBits;
    d["diffuseColorMix"] = floats(m.diffuseColorMix, 4);
    d["rspLightDiffuseMix"] = m.rspLightDiffuseMix;
    d["enabledAttributes"] = m.enabledAttributes;
    return d;
}

void readLightDescription(const json& d, LightDescription& l) {
    readVector3(d, "position", l.position, 0, 0, 0);
    readVector3(d, "direction", l.direction, 0, -10, 0);
    l.attenuationRadius = d.value("attenuationRadius", 500.0f);
    l.pointRadius = d.value("pointRadius", 5.0f);
    l.spotFalloffCosine = d.value("spotFalloffCosine", 1.0f);
    l.spotMaxCosine = d.value("spotMaxCosine", 1.0f);
    readVector3(d, "diffuseColor", l.diffuseColor, 1, 1, 1);
    readVector3(d, "specularColor", l.specularColor, 0.5f, 0.5f, 0.5f);
    l.shadowOffset = d.value("shadowOffset", 5.0f);
    l.attenuationExponent = d.value("attenuationExponent", 1.0f);
    l.flickerIntensity = d.value("flickerIntensity", 0.0f);
    l.groupBits = d.value("groupBits", 1u);
}

json lightDescription(const LightDescription& l) {
    json d = json::object();
    d["position"] = vector3(l.position);
    d["direction"] = vector3(l.direction);
    d["attenuationRadius"] = l.attenuationRadius;
    d["pointRadius"] = l.pointRadius;
    d["spotFalloffCosine"] = l.spotFalloffCosine;
    d["spotMaxCosine"] = l.spotMaxCosine;
    d["diffuseColor"] = vector3(l.diffuseColor);
    d["specularColor"] = vector3(l.specularColor);
    d["shadowOffset"] = l.shadowOffset;
    d["attenuationExponent"] = l.attenuationExponent;
    d["flickerIntensity"] = l.flickerIntensity;
    d["groupBits"] = l.groupBits;
    return d;
}

} // namespace

void applyMaterialAttributes(MaterialAttributes& t, const MaterialAttributes& s) {
    namespace A = MaterialAttribute;
    std::uint32_t bits = s.enabledAttributes;
    auto on = [bits](std::uint32_t bit) { return (bits & bit) != 0; };
    if (on(A::IgnoreNormalFactor)) t.ignoreNormalFactor = s.ignoreNormalFactor;
    if (on(A::UVDetailScale)) t.uvDetailScale = s.uvDetailScale;
    if (on(A::ReflectionFactor)) t.reflectionFactor = s.reflectionFactor;
    if (on(A::ReflectionFresnelFactor)) t.reflectionFresnelFactor = s.reflectionFresnelFactor;
    if (on(A::RoughnessFactor)) t.roughnessFactor = s.roughnessFactor;
    if (on(A::RefractionFactor)) t.refractionFactor = s.refractionFactor;
    if (on(A::ShadowCatcherFactor)) t.shadowCatcherFactor = s.shadowCatcherFactor;
    if (on(A::SpecularColor)) std::copy_n(s.specularColor, 3, t.specularColor);
    if (on(A::SpecularExponent)) t.specularExponent = s.specularExponent;
    if (on(A::SolidAlphaMultiplier)) t.solidAlphaMultiplier = s.solidAlphaMultiplier;
    if (on(A::ShadowAlphaMultiplier)) t.shadowAlphaMultiplier = s.shadowAlphaMultiplier;
    if (on(A::DepthOrderBias)) t.depthOrderBias = s.depthOrderBias;
    if (on(A::ShadowRayBias)) t.shadowRayBias = s.shadowRayBias;
    if (on(A::SelfLight)) std::copy_n(s.selfLight, 3, t.selfLight);
    if (on(A::LightGroupMaskBits)) t.lightGroupMaskBits = s.lightGroupMaskBits;
    if (on(A::DiffuseColorMix)) std::copy_n(s.diffuseColorMix, 4, t.diffuseColorMix);
    if (on(A::RSPLightDiffuseMix)) t.rspLightDiffuseMix = s.rspLightDiffuseMix;
    if (on(A::DepthDecalBias)) t.depthDecalBias = s.depthDecalBias;
}

// Material ----------------------------------------------------------------------------------

bool PresetMaterial::readJson(const json& doc) {
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    if (!doc.contains("description")) {
        return false;
    }
    readMaterialDescription(doc.at("description"), description);
    lightPresetName = doc.value("lightPresetName", std::string());
    lightPrimColorTint = doc.value("lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = doc.value("lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = doc.value("lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = doc.value("lightEnvAlphaAttenuation", 0.0f);
    lightScale = doc.value("lightScale", 1.0f);
    interpolationEnabled = doc.value("interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    doc["description"] = materialDescription(description);
    doc["lightPresetName"] = lightPresetName;
    doc["lightPrimColorTint"] = lightPrimColorTint;
    doc["lightPrimAlphaAttenuation"] = lightPrimAlphaAttenuation;
    doc["lightEnvColorTint"] = lightEnvColorTint;
    doc["lightEnvAlphaAttenuation"] = lightEnvAlphaAttenuation;
    doc["lightScale"] = lightScale;
    doc["interpolationEnabled"] = interpolationEnabled;
    return true;
}

// Lights ------------------------------------------------------------------------------------

bool PresetLights::readJson(const json& doc) {
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    if (!doc.contains("lights")) {
        return false;
    }
    // An array's elements, or an object's member values in key order.
    for (const json& element : doc.at("lights")) {
        std::string name = element.at("name").get<std::string>();
        if (name.empty()) {
            continue;
        }
        LightDescription light;
        readLightDescription(element.contains("description") ? element.at("description") : json::object(), light);
        bool lightEnabled = element.at("enabled").get<bool>();
        lights[name] = {light, lightEnabled};
    }
    return true;
}

bool PresetLights::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    for (const auto& [name, entry] : lights) {
        json element = json::object();
        element["name"] = name;
        element["description"] = lightDescription(entry.first);
        element["enabled"] = entry.second;
        doc["lights"].push_back(std::move(element));
    }
    return true;
}

// Scene -------------------------------------------------------------------------------------

bool PresetScene::readJson(const json& doc) {
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    estimateAmbientLight = doc.value("estimateAmbientLight", true);
    ambientLightIntensity = doc.value("ambientLightIntensity", 0.03f);
    readVector3(doc, "ambientBaseColor", ambientBaseColor, 0, 0, 0);
    readVector3(doc, "ambientNoGIColor", ambientNoGIColor, 0, 0, 0);
    readVector3(doc, "eyeLightDiffuseColor", eyeLightDiffuseColor, 0, 0, 0);
    readVector3(doc, "eyeLightSpecularColor", eyeLightSpecularColor, 0, 0, 0);
    giDiffuseStrength = doc.value("giDiffuseStrength", 0.0f);
    giBackgroundStrength = doc.value("giBackgroundStrength", 0.0f);
    tonemapExposure = doc.value("tonemapExposure", 0.0f);
    tonemapWhite = doc.value("tonemapWhite", 0.0f);
    tonemapBlack = doc.value("tonemapBlack", 0.0f);
    minLuminance = doc.value("minLuminance", 0.0f);
    luminanceRange = doc.value("luminanceRange", 0.0f);
    lumaUpdateTime = doc.value("lumaUpdateTime", 0.0f);
    return true;
}

bool PresetScene::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    doc["estimateAmbientLight"] = estimateAmbientLight;
    doc["ambientLightIntensity"] = ambientLightIntensity;
    doc["ambientBaseColor"] = vector3(ambientBaseColor);
    doc["ambientNoGIColor"] = vector3(ambientNoGIColor);
    doc["eyeLightDiffuseColor"] = vector3(eyeLightDiffuseColor);
    doc["eyeLightSpecularColor"] = vector3(eyeLightSpecularColor);
    doc["giDiffuseStrength"] = giDiffuseStrength;
    doc["giBackgroundStrength"] = giBackgroundStrength;
    doc["tonemapExposure"] = tonemapExposure;
    doc["tonemapWhite"] = tonemapWhite;
    doc["tonemapBlack"] = tonemapBlack;
    doc["minLuminance"] = minLuminance;
    doc["luminanceRange"] = luminanceRange;
    doc["lumaUpdateTime"] = lumaUpdateTime;
    return true;
}

} // namespace Vosk
