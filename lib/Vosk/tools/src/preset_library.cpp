/*
 * Finds the materials for a draw call key by testing the enabled presets once per key hash, then
 * answers from the stored index list. Lists hold indices into materials, where each material
 * preset is copied once under its name. The inspector part prepares an edited preset from a key.
 */
#include "vosk/tools/preset_library.h"

namespace Vosk {

std::span<const std::uint32_t> PresetLibrary::entriesOf(std::uint64_t hash) const {
    auto it = materialsByKeyHash.find(hash);
    if (it == materialsByKeyHash.end()) {
        return {};
    }
    return {it->second.data(), it->second.size()};
}

std::span<const std::uint32_t>
PresetLibrary::findMaterialForDrawCall(const DrawCallKey& key, const std::map<std::string, PresetMaterial>& materialPresets) {
    std::uint64_t h = key.hash();
    auto [resolved, inserted] = resolvedKeyHashes.try_emplace(h, false);
    (void)inserted;
    if (resolved->second) {
        return entriesOf(h);
    }
    // Marked before the search, so a key that matches nothing is remembered too and not searched
    // again.
    resolved->second = true;
    for (const auto& [name, preset] : presets) {
        if (!preset.enabled || !preset.matches(key)) {
            continue;
        }
        auto material = materialPresets.find(preset.materialPresetName);
        if (material == materialPresets.end()) {
            continue;
        }
        // Presets naming the same material share one index; a new name gets the current size,
        // which push_back then fills.
        auto [byName, isNew] =
            materialIndexByName.try_emplace(preset.materialPresetName, static_cast<std::uint32_t>(materials.size()));
        if (isNew) {
            materials.push_back(material->second);
        }
        materialsByKeyHash[h].push_back(byName->second);
    }
    return entriesOf(h);
}

void PresetLibraryInspector::createDrawCallMod(const DrawCallKey& key) {
    editedPreset.key = key;
    editedPreset.mask.otherModeL = 0xFFFFFFFFu;
    editedPreset.mask.otherModeH = 0xFFFFFFFFu;
    editedPreset.mask.geometryMode = 0xFFFFFFFFu;
    editedPreset.mask.attribute = ~0ull;
    openRequest = true;
}

} // namespace Vosk
