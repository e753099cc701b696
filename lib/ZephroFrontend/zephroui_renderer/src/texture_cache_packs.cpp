#include "zephroui_renderer/texture_cache_packs.h"

#include "vosk/texture_cache/texture_cache.h"

namespace zephroui::renderer {

void TextureCachePacks::clear_replacements() { cache_.clearReplacements(); }

void TextureCachePacks::load_replacement_packs(const std::vector<ReplacementSource>& sources) {
    std::vector<Vosk::ReplacementSource> layers;
    layers.reserve(sources.size());
    for (const ReplacementSource& source : sources)
        layers.push_back({source.path, source.base_path});
    cache_.loadReplacementPacks(layers);
}

} // namespace zephroui::renderer
