// The presets the renderer applies at each full sync: draw-call presets in the draw-call
// library, material, light and scene presets by name, read from one JSON file in the renderer's
// user folder ("vosk-presets.json"):
//   {"drawCalls": {NAME: draw-call preset, ...}, "materials": {NAME: material preset, ...},
//    "lights": {NAME: light preset, ...}, "scenes": {NAME: scene preset, ...}}
// each preset in its own JSON form (presets.h); every member may be absent. "Create draw call
// mod" adds a draw-call preset for the chosen draw call to the file; the other members and
// anything else in the file are kept as they are.
//
// Thread: the Gfx Thread (loading before set-up; the full sync and the inspector frame after).
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vosk/core/state_seams.h"
#include "vosk/tools/preset_library.h"
#include "vosk/tools/presets.h"

namespace Vosk {

// A light of a light preset as a material preset attaches it to draw call `call` of `w`: its
// position scaled and moved by the call's model translation, its colours tinted by the call's
// primitive and environment colours, its radius scaled and attenuated by their alphas.
PresetLight placeMaterialLight(const PresetLight& light, const PresetMaterial& material, const Workload& w, const DrawCall& call);

class PresetStore final : public FramePresets {
public:
    static constexpr const char* fileName = "vosk-presets.json";

    PresetLibrary library;
    std::map<std::string, PresetMaterial> materials;
    std::map<std::string, PresetLights> lights;
    std::map<std::string, PresetScene> scenes;
    PresetLibraryInspector inspector;

    // Reads the presets of `path`. A missing file gives no presets. A file that is not valid JSON,
    // holds a member above that is not an object or a preset that cannot be read gives no
    // presets, says why on standard error (one "Vosk: " line) and is never written over; a preset
    // whose document lacks its main member (a material without "description", a light preset
    // without "lights") is left out with one line. Returns whether presets were read (or there
    // was no file).
    bool load(const std::filesystem::path& path);
    // "Create draw call mod": the key becomes the edited draw-call preset (every part of the key
    // compared, no material named yet), which is added as "Draw call " + the key's hash (16 hex
    // digits) and written to the file (the previous file kept with ".bak" appended). False, with
    // one line on standard error, when there is no file to write or it cannot be written.
    bool createDrawCallMod(const DrawCallKey& key);
    const std::filesystem::path& file() const { return path; }

    // FramePresets.
    void appendFrameLights(std::vector<PresetLight>& frameLights) override;
    void applyMaterials(const Workload& workload, DrawCall& call, std::vector<PresetLight>& frameLights) override;

private:
    void clear();
    bool save();

    std::filesystem::path path;
    bool writable = false;
    nlohmann::json document = nlohmann::json::object();
};

} // namespace Vosk
