// Preset documents (draw-call, material, light and scene): read, matched and written back. Only
// the JSON library's exceptions may leave the readers.
#include "vosk/tools/preset_library.h"

#include <nlohmann/json.hpp>

#include <cstdint>

namespace {

void readAndWrite(Vosk::PresetBase& preset, const nlohmann::json& document) {
    try {
        if (preset.readJson(document)) {
            nlohmann::json written;
            preset.writeJson(written);
            (void)written.dump();
        }
    } catch (const nlohmann::json::exception&) {
        // Callers report these.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded()) {
        return 0;
    }
    Vosk::PresetDrawCall drawCall;
    Vosk::PresetMaterial material;
    Vosk::PresetLights lights;
    Vosk::PresetScene scene;
    readAndWrite(drawCall, document);
    readAndWrite(material, document);
    readAndWrite(lights, document);
    readAndWrite(scene, document);
    Vosk::PresetLibrary library;
    library.presets["fuzzed"] = drawCall;
    std::map<std::string, Vosk::PresetMaterial> materials{{drawCall.materialPresetName, material}};
    (void)library.findMaterialForDrawCall(drawCall.key, materials);
    return 0;
}
