/*
 * Adapts the renderer's texture cache to the UI's texture-pack interface: it copies pack sources
 * into the renderer's own type and turns a texture hash into a printable pack and file name.
 */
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

std::string TextureCachePacks::describe_replacement(uint64_t hash) {
    const Vosk::TextureCache::ReplacementEditorView view = cache_.replacementEditorView(hash);
    // An empty string means no pack replaces this hash; report_probe logs it as "none".
    if (!view.entry)
        return {};
    const std::vector<Vosk::ReplacementSource> sources = cache_.replacementSources();
    const std::string pack =
        view.entry->fileSystemIndex < sources.size() ? sources[view.entry->fileSystemIndex].path.filename().string() : "?";
    return pack + ":" + view.entry->relativePath;
}

} // namespace zephroui::renderer
