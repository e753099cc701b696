// The texture-pack drain's cache record over the renderer's texture cache: the drain's ordered
// list of packs becomes the cache's layers, and an empty list unloads them. Thread: the Gfx
// Thread, between display lists (as the drain). The cache outlives this record.
#pragma once

#include "zephroui_renderer/texture_packs.h"

namespace Vosk {
class TextureCache;
} // namespace Vosk

namespace zephroui::renderer {

class TextureCachePacks final : public TexturePackCache {
public:
    explicit TextureCachePacks(Vosk::TextureCache& cache) : cache_(cache) {}
    void clear_replacements() override;
    // A list the cache cannot open loads nothing; the cache reports why on standard error.
    void load_replacement_packs(const std::vector<ReplacementSource>& sources) override;
    std::string describe_replacement(uint64_t hash) override;

private:
    Vosk::TextureCache& cache_;
};

} // namespace zephroui::renderer
