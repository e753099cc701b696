#include "mod_screen.h"

#include "guest_machine.h"

#include "zephroui/ui_api.h"

#include <bit>
#include <vector>

namespace uishot {

void mod_image_texel(uint32_t x, uint32_t y, uint8_t rgb[3]) {
    rgb[0] = uint8_t(x * 80);
    rgb[1] = uint8_t(y * 80);
    rgb[2] = uint8_t(220 - (x + y) * 30);
}

zephroui::ContextId build_mod_image_screen() {
    constexpr uint32_t kRoot = 0xFFFFFFFEu;
    constexpr uint32_t kPx = 0;       // zephroui::Unit::Px
    constexpr uint32_t kAbsolute = 0; // zephroui::Position::Absolute
    zephroui::register_ui_exports();
    modcall::GuestMachine m;
    std::vector<uint8_t> pixels;
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x) {
            uint8_t rgb[3];
            mod_image_texel(x, y, rgb);
            pixels.insert(pixels.end(), {rgb[0], rgb[1], rgb[2], 255});
        }
    m.call("zephroui_create_texture_rgba32", {m.place_bytes(pixels), 4, 4});
    const uint32_t texture = m.v0();
    m.call("zephroui_create_context", {});
    const uint32_t ctx = m.v0();
    m.call("zephroui_open_context", {ctx});
    m.call("zephroui_create_imageview", {ctx, kRoot, texture});
    const uint32_t view = m.v0();
    m.call("zephroui_set_position", {view, kAbsolute});
    m.call("zephroui_set_left", {view, std::bit_cast<uint32_t>(64.0f), kPx});
    m.call("zephroui_set_top", {view, std::bit_cast<uint32_t>(32.0f), kPx});
    m.call("zephroui_set_width", {view, std::bit_cast<uint32_t>(128.0f), kPx});
    m.call("zephroui_set_height", {view, std::bit_cast<uint32_t>(128.0f), kPx});
    m.call("zephroui_close_context", {ctx});
    m.call("zephroui_show_context", {ctx});
    return zephroui::ContextId(ctx);
}

} // namespace uishot
