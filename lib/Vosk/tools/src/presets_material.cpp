// Material, light and scene presets and their JSON forms.
#include "vosk/tools/presets.h"

#include "json_numbers.h"

namespace Vosk {

using nlohmann::json;

namespace {

// Vectors are arrays of numbers; elements beyond the ones read are ignored, a short array or a
// value that is not an array is the JSON library's error.
void readFloats(const json& value, float* out, int count) {
    // An error part-way leaves the earlier elements of out already written.
    for (int i = 0; i < count; i++) {
        out[i] = jsonread::number<float>(value.at(static_cast<std::size_t>(i)));
    }
}

// The fallback also sets how many elements are read, so its length has to fit the array behind
// out: {0, 0, 0, 0} reads four numbers for diffuseColorMix.
void readFloatsOr(const json& doc, const char* key, float* out, std::initializer_list<float> fallback) {
    if (doc.contains(key)) {
        readFloats(doc.at(key), out, static_cast<int>(fallback.size()));
    } else {
        std::copy(fallback.begin(), fallback.end(), out);
    }
}

// Reads through a local array, so out changes only once all three numbers have been read.
void readVector3(const json& doc, const char* key, float3& out, float x, float y, float z) {
    float v[3];
    readFloatsOr(doc, key, v, {x, y, z});
    out = {v[0], v[1], v[2]};
}

// Builds the plain array form that readFloats takes back; count has to be at least the length the
// reader asks for, or loading the result throws.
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

// Each field is overwritten, by the JSON value or by its fallback, so nothing from an earlier load
// survives. Fallbacks are 0 apart from specularColor, specularExponent and the two alpha
// multipliers, which are 1. enabledAttributes falls back to 0, which makes applyMaterialAttributes
// copy nothing from such a description.
void readMaterialDescription(const json& d, MaterialAttributes& m) {
    m.ignoreNormalFactor = jsonread::numberOr(d, "ignoreNormalFactor", 0.0f);
    m.uvDetailScale = jsonread::numberOr(d, "uvDetailScale", 0.0f);
    m.reflectionFactor = jsonread::numberOr(d, "reflectionFactor", 0.0f);
    m.reflectionFresnelFactor = jsonread::numberOr(d, "reflectionFresnelFactor", 0.0f);
    m.roughnessFactor = jsonread::numberOr(d, "roughnessFactor", 0.0f);
    m.refractionFactor = jsonread::numberOr(d, "refractionFactor", 0.0f);
    m.shadowCatcherFactor = jsonread::numberOr(d, "shadowCatcherFactor", 0.0f);
    readFloatsOr(d, "specularColor", m.specularColor, {1, 1, 1});
    m.specularExponent = jsonread::numberOr(d, "specularExponent", 1.0f);
    m.solidAlphaMultiplier = jsonread::numberOr(d, "solidAlphaMultiplier", 1.0f);
    m.shadowAlphaMultiplier = jsonread::numberOr(d, "shadowAlphaMultiplier", 1.0f);
    m.depthOrderBias = jsonread::numberOr(d, "depthOrderBias", 0.0f);
    m.depthDecalBias = jsonread::numberOr(d, "depthDecalBias", 0.0f);
    m.shadowRayBias = jsonread::numberOr(d, "shadowRayBias", 0.0f);
    readFloatsOr(d, "selfLight", m.selfLight, {0, 0, 0});
    m.lightGroupMaskBits = jsonread::numberOr(d, "lightGroupMaskBits", 0u);
    readFloatsOr(d, "diffuseColorMix", m.diffuseColorMix, {0, 0, 0, 0});
    m.rspLightDiffuseMix = jsonread::numberOr(d, "rspLightDiffuseMix", 0.0f);
    m.enabledAttributes = jsonread::numberOr(d, "enabledAttributes", 0u);
    // pad has no JSON key, so it is given a fixed value rather than keeping whatever the object
    // held.
    m.pad = 0;
}

// Key names have to match readMaterialDescription exactly: one that differs is not reported but
// loads as its fallback. A new field needs a line in both functions, and one in
// applyMaterialAttributes if it is to be layered onto another material.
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

// An empty object gives a usable set of values, which PresetLights relies on for entries without a
// description: position at the origin, direction (0, -10, 0), attenuationRadius 500, diffuseColor
// all ones and groupBits 1. The direction is stored as read, without being normalised here.
void readLightDescription(const json& d, LightDescription& l) {
    readVector3(d, "position", l.position, 0, 0, 0);
    readVector3(d, "direction", l.direction, 0, -10, 0);
    l.attenuationRadius = jsonread::numberOr(d, "attenuationRadius", 500.0f);
    l.pointRadius = jsonread::numberOr(d, "pointRadius", 5.0f);
    l.spotFalloffCosine = jsonread::numberOr(d, "spotFalloffCosine", 1.0f);
    l.spotMaxCosine = jsonread::numberOr(d, "spotMaxCosine", 1.0f);
    readVector3(d, "diffuseColor", l.diffuseColor, 1, 1, 1);
    readVector3(d, "specularColor", l.specularColor, 0.5f, 0.5f, 0.5f);
    l.shadowOffset = jsonread::numberOr(d, "shadowOffset", 5.0f);
    l.attenuationExponent = jsonread::numberOr(d, "attenuationExponent", 1.0f);
    l.flickerIntensity = jsonread::numberOr(d, "flickerIntensity", 0.0f);
    l.groupBits = jsonread::numberOr(d, "groupBits", 1u);
}

// Writes all the fields that readLightDescription reads, including those equal to a fallback, so a
// saved light stays the same if the fallbacks are changed.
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

// Layers s over t: a field is copied when its bit is set in s.enabledAttributes, and otherwise t
// keeps its own. With just the RoughnessFactor bit set, roughnessFactor is all that changes. A set
// bit copies a value of 0 too. t.enabledAttributes is left alone, so it does not record what was
// layered; when several sources are applied in turn, the last one with a given bit wins.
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
    // Arrays cannot be assigned, hence the element copy; the count has to follow the field's
    // length.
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
    // The base goes first, so enabled has already been updated when a missing description makes
    // this return false; the other fields then keep their old values.
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    if (!doc.contains("description")) {
        return false;
    }
    readMaterialDescription(doc.at("description"), description);
    lightPresetName = doc.value("lightPresetName", std::string());
    // The tint and attenuation values fall back to 0, lightScale to 1, and interpolation is on
    // unless the document turns it off.
    lightPrimColorTint = jsonread::numberOr(doc, "lightPrimColorTint", 0.0f);
    lightPrimAlphaAttenuation = jsonread::numberOr(doc, "lightPrimAlphaAttenuation", 0.0f);
    lightEnvColorTint = jsonread::numberOr(doc, "lightEnvColorTint", 0.0f);
    lightEnvAlphaAttenuation = jsonread::numberOr(doc, "lightEnvAlphaAttenuation", 0.0f);
    lightScale = jsonread::numberOr(doc, "lightScale", 1.0f);
    interpolationEnabled = doc.value("interpolationEnabled", true);
    return true;
}

bool PresetMaterial::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    // description is the one member readJson insists on, so it is written whether or not any
    // attribute is enabled.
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
        // name and enabled are required and throw when absent, while description is optional. The
        // empty-name check comes before enabled is read, so an entry with an empty name is dropped
        // whatever else it holds.
        std::string name = element.at("name").get<std::string>();
        if (name.empty()) {
            continue;
        }
        LightDescription light;
        readLightDescription(element.contains("description") ? element.at("description") : json::object(), light);
        bool lightEnabled = element.at("enabled").get<bool>();
        // The entry is stored last, so an element that throws adds nothing, though those before it
        // stay in the map. Two elements with the same name collapse into one, the later replacing
        // the earlier.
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
        // push_back makes an array of the null member that the first subscript creates. If doc
        // already holds a lights array, the entries are appended to it.
        doc["lights"].push_back(std::move(element));
    }
    return true;
}

// Scene -------------------------------------------------------------------------------------

bool PresetScene::readJson(const json& doc) {
    if (!PresetBase::readJson(doc)) {
        return false;
    }
    // From here on nothing returns false: a missing member takes its fallback, which replaces the
    // current value. estimateAmbientLight falls back to true and ambientLightIntensity to 0.03;
    // the rest become 0.
    estimateAmbientLight = doc.value("estimateAmbientLight", true);
    ambientLightIntensity = jsonread::numberOr(doc, "ambientLightIntensity", 0.03f);
    readVector3(doc, "ambientBaseColor", ambientBaseColor, 0, 0, 0);
    readVector3(doc, "ambientNoGIColor", ambientNoGIColor, 0, 0, 0);
    readVector3(doc, "eyeLightDiffuseColor", eyeLightDiffuseColor, 0, 0, 0);
    readVector3(doc, "eyeLightSpecularColor", eyeLightSpecularColor, 0, 0, 0);
    giDiffuseStrength = jsonread::numberOr(doc, "giDiffuseStrength", 0.0f);
    giBackgroundStrength = jsonread::numberOr(doc, "giBackgroundStrength", 0.0f);
    tonemapExposure = jsonread::numberOr(doc, "tonemapExposure", 0.0f);
    tonemapWhite = jsonread::numberOr(doc, "tonemapWhite", 0.0f);
    tonemapBlack = jsonread::numberOr(doc, "tonemapBlack", 0.0f);
    minLuminance = jsonread::numberOr(doc, "minLuminance", 0.0f);
    luminanceRange = jsonread::numberOr(doc, "luminanceRange", 0.0f);
    lumaUpdateTime = jsonread::numberOr(doc, "lumaUpdateTime", 0.0f);
    return true;
}

bool PresetScene::writeJson(json& doc) const {
    if (!PresetBase::writeJson(doc)) {
        return false;
    }
    // Member names mirror readJson one for one. A mismatch would go unnoticed, since reading
    // substitutes the fallback for a name it does not find.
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
