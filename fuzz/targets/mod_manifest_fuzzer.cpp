// "mod.json": the manifest with its configuration schema, read with and without a store, and
// the store it fills written out as the mod configuration file would be.
#include "zephro/config/config.h"
#include "zephro/mods/mod_manifest.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    zephro::mods::ModManifestData checked;
    (void)checked.parse_json(bytes, nullptr);

    zephro::mods::ModManifestData manifest;
    zephro::config::Config config = zephro::config::Config::make_mod_config();
    if (!manifest.parse_json(bytes, &config).ok()) {
        return 0;
    }
    (void)zephro::mods::is_safe_mod_id(manifest.mod_id);
    (void)manifest.version.to_string();
    (void)config.values_to_json().dump();
    for (std::size_t i = 0; i < config.option_count(); i++) {
        config.update_option_dependencies(i);
    }
    return 0;
}
