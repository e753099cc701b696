/*
 * Builds UI screens through the exported guest functions rather than the C++ widget classes. One
 * path plays a synthetic guest caller, passing argument words to named exports and reading each
 * result from v0. The other loads a code mod through the mod registry and runs one of its exported
 * functions on the same kind of guest machine. Both register the UI exports before any guest call
 * is made.
 */
#include "mod_screen.h"

#include "guest_machine.h"

#include "zephroui/ui_api.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/game.h"
#include "zephro/heap.h"
#include "zephro/mods/mod_registry.h"
#include "zephro/overlays.h"

#include <cstdio>
#include <mutex>

#include <bit>
#include <vector>

namespace uishot {

// The formulas fit a byte only for the 4 x 4 pattern: (3, 3) gives 240, 240 and 220 - 180 = 40,
// while x = 4 would give 320 and wrap to 64.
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
    // Results come back in the return register, so each handle is copied out before a later call
    // can replace it.
    const uint32_t texture = m.v0();
    m.call("zephroui_create_context", {});
    const uint32_t ctx = m.v0();
    m.call("zephroui_open_context", {ctx});
    m.call("zephroui_create_imageview", {ctx, kRoot, texture});
    const uint32_t view = m.v0();
    m.call("zephroui_set_position", {view, kAbsolute});
    // Arguments are plain 32-bit words, so a float travels as its bit pattern: 64.0f goes as
    // 0x42800000, where a numeric cast would send 64.
    m.call("zephroui_set_left", {view, std::bit_cast<uint32_t>(64.0f), kPx});
    m.call("zephroui_set_top", {view, std::bit_cast<uint32_t>(32.0f), kPx});
    m.call("zephroui_set_width", {view, std::bit_cast<uint32_t>(128.0f), kPx});
    m.call("zephroui_set_height", {view, std::bit_cast<uint32_t>(128.0f), kPx});
    m.call("zephroui_close_context", {ctx});
    m.call("zephroui_show_context", {ctx});
    return zephroui::ContextId(ctx);
}

bool run_mod_function(const std::string& app_folder, const std::string& mod_id, const std::string& function, int32_t& v0) {
    using namespace zephro::mods;
    zephroui::register_ui_exports();
    zephro::register_heap_exports();
    zephro::overlays::init_overlays();
    modcall::GuestMachine m;
    zephro::set_app_folder_path(app_folder);
    prepare_mod_folders();
    {
        // This lock ends with the block, so rescan_mods runs without it. The lock taken after the
        // scan is held until return, the call into the mod included.
        std::lock_guard lock(mod_registry_mutex);
        mod_registry->add_game_id("vareth");
    }
    rescan_mods();
    std::lock_guard lock(mod_registry_mutex);
    const std::optional<std::size_t> index = mod_registry->find_mod_index(mod_id);
    if (!index) {
        std::fprintf(stderr, "ui-shot: no mod %s in %s\n", mod_id.c_str(), app_folder.c_str());
        return false;
    }
    const int64_t game = static_cast<int64_t>(mod_registry->find_game_index("vareth").value_or(0));
    // The code is placed from kModCodeStart upwards, and size_used tells how far it reaches, which
    // is where the heap may begin.
    CodeStagesResult result = mod_registry->run_code_stages(game, {mod_id}, m.rdram(), zephro::kModCodeStart, false);
    if (!result.failures.empty()) {
        std::fprintf(stderr, "ui-shot: mod %s: %s\n", mod_id.c_str(), result.failures[0].error.describe().c_str());
        return false;
    }
    // The mods now lie where the heap began: the heap follows them, as at game start.
    zephro::init_heap(m.rdram(), zephro::kModCodeStart + result.size_used);
    const OpenedMod& mod = mod_registry->opened_mod(*index);
    auto found = mod.export_indices.find(function);
    if (found == mod.export_indices.end()) {
        std::fprintf(stderr, "ui-shot: mod %s exports no %s\n", mod_id.c_str(), function.c_str());
        return false;
    }
    const auto& f = mod.context.functions.at(found->second);
    // Moves the function from its linked address to its loaded one: the offset within its section
    // plus the section's real start. With vram 0x80001040, ram_addr 0x80001000 and a section
    // loaded at 0x80800000, the result is 0x80800040.
    const uint32_t address = f.vram - mod.context.sections[f.section_index].ram_addr + mod.section_addresses[f.section_index];
    get_function(address)(m.rdram(), &m.context());
    // Written only on success; the failure returns above leave the caller's value as it was.
    v0 = static_cast<int32_t>(m.v0());
    return true;
}

} // namespace uishot
