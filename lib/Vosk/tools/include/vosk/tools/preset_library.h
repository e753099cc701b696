// The draw-call preset library that the renderer state consults for every draw call at each
// full sync, and the inspector's editing state of it. Gfx Thread only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "vosk/tools/presets.h"

namespace Vosk {

class PresetLibrary {
public:
    // Draw-call presets by name, walked in byte-wise name order.
    std::map<std::string, PresetDrawCall> presets;
    // Copies of the material presets in use; a position is a material index.
    std::vector<PresetMaterial> materials;
    std::unordered_map<std::string, std::uint32_t> materialIndexByName;
    // Key hash to material indices, in the order they were added.
    std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> materialsByKeyHash;
    std::unordered_map<std::uint64_t, bool> resolvedKeyHashes;

    // The material indices of the draw call with key `key`, resolved against `materialPresets`
    // the first time the key's hash is seen; later calls cost one hash and two probes. The span
    // stays valid while the library lives (a resolved hash's entries never change).
    std::span<const std::uint32_t> findMaterialForDrawCall(const DrawCallKey& key,
                                                           const std::map<std::string, PresetMaterial>& materialPresets);

private:
    std::span<const std::uint32_t> entriesOf(std::uint64_t hash) const;
};

// The inspector's editing state of the draw-call library.
struct PresetLibraryInspector {
    char newPresetLabel[32] = "New preset name";
    char deletePresetLabel[32] = "Delete preset";
    std::string textA;
    std::string textB;
    char presetNameInput[257] = {};
    std::wstring wideText;
    char windowName[32] = "Draw call library";
    PresetDrawCall editedPreset;
    bool openRequest = false;
    bool otherFlag = false;

    PresetLibraryInspector() { editedPreset.enabled = true; }
    // "Create draw call mod": every key bit significant; asks the inspector to open the window.
    void createDrawCallMod(const DrawCallKey& key);
};

} // namespace Vosk
