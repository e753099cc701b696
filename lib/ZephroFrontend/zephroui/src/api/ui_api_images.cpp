// The 5 texture and image-view exports: textures from a mod's raw RGBA32 pixels or image-file
// bytes, queued to the render side under "?/mod_api/<id>", and image views that show them.
//
// Locks: the id lock guards the counter and the set of live ids. A release holds it while the
// layout library drops the texture, so the layout lock is taken first (a creation made with a
// context open already holds the layout lock when it takes the id lock): layout lock, then id lock.
#include "guest_call.h"

#include "zephroui/layout_host.h"
#include "zephroui/ui_frame.h"
#include "zephroui/widgets/basic.h"

#include "zephro/overlays.h"

#include <mutex>
#include <unordered_set>

namespace zephroui {
namespace api {
namespace {

struct Textures {
    std::mutex lock;
    uint32_t next = 0;
    std::unordered_set<uint32_t> live;
};

Textures& textures() {
    static Textures* t = new Textures; // lives for the whole run
    return *t;
}

uint32_t take_texture_id() {
    Textures& t = textures();
    std::lock_guard lock(t.lock);
    const uint32_t id = t.next++;
    t.live.insert(id);
    return id;
}

// Each thread stages a new image's bytes in its own buffer, kept for its next call.
std::vector<uint8_t>& staging_buffer() {
    thread_local std::vector<uint8_t> buffer;
    return buffer;
}

void create_texture_rgba32(GuestCall& c) {
    const uint32_t address = c.u32(0);
    const uint32_t width = c.u32(1);
    const uint32_t height = c.u32(2);
    // In 64 bits: a count that wrapped 32 bits would queue fewer bytes than the size says.
    const uint64_t count = uint64_t(width) * height * 4;
    if (count > UINT32_MAX)
        c.fatal(std::string(c.name()) + " was given a texture of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels, more than 4 GiB of bytes");
    std::vector<uint8_t>& staging = staging_buffer();
    c.bytes(address, count, staging, "pixel array");
    const uint32_t id = take_texture_id();
    queue_image_from_bytes_rgba32(mod_texture_source(id), staging, width, height);
    c.set_v0(id);
}

void create_texture_image_bytes(GuestCall& c) {
    std::vector<uint8_t>& staging = staging_buffer();
    c.bytes(c.u32(0), c.u32(1), staging, "byte array");
    const uint32_t id = take_texture_id();
    queue_image_from_bytes_file(mod_texture_source(id), staging);
    c.set_v0(id);
}

void release_texture(GuestCall& c) {
    const uint32_t id = c.u32(0);
    const std::string source = mod_texture_source(id);
    LayoutLock layout(layout_mutex());
    Textures& t = textures();
    std::lock_guard lock(t.lock);
    if (t.live.erase(id) == 0)
        c.fatal_in("release_texture", "attempted to destroy texture that doesn't exist!");
    release_image(source);
}

void create_imageview(GuestCall& c) {
    ContextId ctx(c.u32(0));
    Element* parent = c.creation_parent(ctx, c.u32(1));
    c.set_v0(create_mod_element<Image>(ctx, parent, mod_texture_source(c.u32(2))).id);
}

void set_imageview_texture(GuestCall& c) {
    c.element_or(c.u32(0), "attempted to set texture of non-element")->set_src(mod_texture_source(c.u32(1)));
}

using R = ExportResult;

// zephroui_destroy_texture's work is the host function release_texture, which its exit line names.
constexpr ExportSpec kImageExportSpecs[] = {
    {"zephroui_create_texture_rgba32", create_texture_rgba32, R::V0},
    {"zephroui_create_texture_image_bytes", create_texture_image_bytes, R::V0},
    {"zephroui_destroy_texture", release_texture, R::None},
    {"zephroui_create_imageview", create_imageview, R::V0},
    {"zephroui_set_imageview_texture", set_imageview_texture, R::None},
};

constexpr auto kImageExports = make_exports<kImageExportSpecs>(std::make_index_sequence<std::size(kImageExportSpecs)>{});

} // namespace
} // namespace api

std::string mod_texture_source(uint32_t id) { return "?/mod_api/" + std::to_string(id); }

std::size_t live_mod_texture_count() {
    std::lock_guard lock(api::textures().lock);
    return api::textures().live.size();
}

std::span<const UiExport> image_exports() { return api::kImageExports; }

void register_image_exports() {
    for (const UiExport& e : api::kImageExports)
        zephro::overlays::register_base_export(e.name, e.function);
}

} // namespace zephroui
