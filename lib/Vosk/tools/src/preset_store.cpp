/*
 * Loads presets from a JSON file, applies them to draw calls and frame lights, and writes them
 * back. The parsed document is kept beside the typed maps: matching uses the maps, saving writes
 * the document, so a new preset has to go into both. The writable flag, settled by load, decides
 * whether save may touch the file. During rendering, applyMaterials asks the library for matching
 * materials and adds their attached lights, placed relative to the draw call.
 */
#include "vosk/tools/preset_store.h"

#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/log.h"

namespace Vosk {

namespace log = platform::log;

using nlohmann::json;

namespace {

// Reads every member of `doc[member]` into `out` by name; a preset whose read returns false is
// left out with a line naming it.
template <typename Preset>
void readMember(const json& doc, const char* member, std::map<std::string, Preset>& out, const std::filesystem::path& path) {
    auto found = doc.find(member);
    if (found == doc.end()) {
        return;
    }
    if (!found->is_object()) {
        // Presets are kept by name: anything else is no preset list, and it could not be added to.
        throw std::runtime_error(std::string("\"") + member + "\" is not an object");
    }
    for (const auto& [name, value] : found->items()) {
        Preset preset;
        // One unreadable preset costs only itself; a member of the wrong type, above, fails the
        // whole load.
        if (preset.readJson(value)) {
            out[name] = std::move(preset);
        } else {
            log::printf(log::Category::Renderer, log::Level::Warning, "Vosk: preset \"%s\" of \"%s\" in %s is left out\n",
                        name.c_str(), member, path.string().c_str());
        }
    }
}

// Blends between the plain channel and channel times by. Channel 0.8, factor 0.5 and by 0.4 give
// 0.8 * (1 - 0.3) = 0.56; factor 1 gives the full product, and zero or less leaves the channel
// alone.
float tinted(float channel, float factor, float by) { return factor > 0.0f ? channel * (1.0f + factor * (by - 1.0f)) : channel; }

} // namespace

// Works on a copy, so the preset's light can be placed anew for each draw call.
PresetLight placeMaterialLight(const PresetLight& light, const PresetMaterial& m, const Workload& w, const DrawCall& call) {
    PresetLight placed = light;
    float4 translation{};
    const std::vector<Matrix4>& world = w.drawData.worldTransforms;
    // The light follows the translation row of the call's last world matrix. With an empty or
    // out-of-range index span the translation stays zero, and the position is only scaled.
    if (call.minWorldIndex <= call.maxWorldIndex && call.maxWorldIndex < world.size()) {
        translation = world[call.maxWorldIndex][3];
    }
    placed.position = {light.position.x * m.lightScale + translation.x, light.position.y * m.lightScale + translation.y,
                       light.position.z * m.lightScale + translation.z};
    const float4& prim = call.rdpParams.primColor;
    const float4& env = call.rdpParams.envColor;
    for (float3* colour : {&placed.diffuseColor, &placed.specularColor}) {
        colour->x = tinted(tinted(colour->x, m.lightPrimColorTint, prim.x), m.lightEnvColorTint, env.x);
        colour->y = tinted(tinted(colour->y, m.lightPrimColorTint, prim.y), m.lightEnvColorTint, env.y);
        colour->z = tinted(tinted(colour->z, m.lightPrimColorTint, prim.z), m.lightEnvColorTint, env.z);
    }
    // The radius is scaled like the position, then tinted by the primitive and environment alphas
    // in turn.
    placed.attenuationRadius = tinted(tinted(light.attenuationRadius * m.lightScale, m.lightPrimAlphaAttenuation, prim.w),
                                      m.lightEnvAlphaAttenuation, env.w);
    return placed;
}

void PresetStore::clear() {
    // Replacing the whole library also drops its resolved hashes and material indices, which were
    // worked out from the old presets.
    library = PresetLibrary();
    materials.clear();
    lights.clear();
    scenes.clear();
}

// An empty path or a missing file counts as success with no presets; false means that the file
// could not be read or parsed.
bool PresetStore::load(const std::filesystem::path& file) {
    path = file;
    clear();
    document = json::object();
    writable = false;
    if (path.empty()) {
        return true;
    }
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        // A file that does not exist yet may be created by save, but not if the existence check
        // itself failed.
        writable = !error;
        return true;
    }
    try {
        std::ifstream in(path);
        json doc = json::parse(in);
        if (!doc.is_object()) {
            throw std::runtime_error("the file holds no JSON object");
        }
        readMember(doc, "drawCalls", library.presets, path);
        readMember(doc, "materials", materials, path);
        readMember(doc, "lights", lights, path);
        readMember(doc, "scenes", scenes, path);
        // Kept whole, so presets that were left out and members not read here survive the next
        // save.
        document = std::move(doc);
        writable = true;
        return true;
    } catch (const std::exception& e) {
        // An exception can come after some members were read, so the partial maps are dropped. The
        // flag is still false, which makes save leave the file alone.
        clear();
        log::printf(log::Category::Renderer, log::Level::Error,
                    "Vosk: the presets in %s cannot be read (%s); none are applied and the file is left as it is\n",
                    path.string().c_str(), e.what());
        return false;
    }
}

bool PresetStore::save() {
    if (!writable) {
        log::printf(log::Category::Renderer, log::Level::Error, "Vosk: the presets cannot be written to %s\n",
                    path.empty() ? "(no user folder)" : path.string().c_str());
        return false;
    }
    // The text goes to a neighbouring file first and is renamed over the real one only once
    // complete, so a failed write leaves the old presets in place.
    std::filesystem::path temporary = path;
    temporary += ".temp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << document.dump(4) << "\n";
        // Closing before the test flushes the buffer, so a late write error shows in the stream
        // state.
        out.close();
        if (!out) {
            log::printf(log::Category::Renderer, log::Level::Error, "Vosk: the presets cannot be written to %s\n",
                        temporary.string().c_str());
            return false;
        }
    }
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::filesystem::path backup = path;
        backup += ".bak";
        // A failed backup does not stop the save; the rename below sets the error code anew.
        std::filesystem::copy_file(path, backup, std::filesystem::copy_options::overwrite_existing, error);
    }
    std::filesystem::rename(temporary, path, error);
    if (error) {
        log::printf(log::Category::Renderer, log::Level::Error, "Vosk: the presets cannot be written to %s: %s\n",
                    path.string().c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool PresetStore::createDrawCallMod(const DrawCallKey& key) {
    inspector.createDrawCallMod(key);
    char name[32];
    // The name comes from the key's hash, so creating a mod again for the same key replaces its
    // entry instead of adding another.
    std::snprintf(name, sizeof name, "Draw call %016" PRIx64, key.hash());
    if (!writable) {
        return save(); // says why
    }
    json preset = json::object();
    inspector.editedPreset.writeJson(preset);
    // Indexing by name works because load rejects a drawCalls member that is not an object, and an
    // absent one is created here.
    document["drawCalls"][name] = preset;
    library.presets[name] = inspector.editedPreset;
    return save();
}

void PresetStore::appendFrameLights(std::vector<PresetLight>& frameLights) {
    for (const auto& [name, preset] : lights) {
        if (!preset.enabled) {
            continue;
        }
        for (const auto& [lightName, light] : preset.lights) {
            // The second half of the pair switches the single light on or off. Lights added here
            // keep their preset position, unlike those attached to a material.
            if (light.second) {
                frameLights.push_back(light.first);
            }
        }
    }
}

void PresetStore::applyMaterials(const Workload& w, DrawCall& call, std::vector<PresetLight>& frameLights) {
    if (library.presets.empty()) {
        return;
    }
    // The key is taken before the loop changes the call's material.
    const DrawCallKey key = DrawCallKey::fromDrawCall(call, w.drawData.callTiles);
    for (std::uint32_t index : library.findMaterialForDrawCall(key, materials)) {
        const PresetMaterial& m = library.materials[index];
        applyMaterialAttributes(call.material, m.description);
        // Each match overwrites this, so the last one in preset name order decides.
        call.interpolationEnabled = m.interpolationEnabled ? 1 : 0;
        if (m.lightPresetName.empty()) {
            continue;
        }
        auto attached = lights.find(m.lightPresetName);
        if (attached == lights.end()) {
            continue;
        }
        for (const auto& [lightName, light] : attached->second.lights) {
            if (light.second) {
                frameLights.push_back(placeMaterialLight(light.first, m, w, call));
            }
        }
    }
}

} // namespace Vosk
