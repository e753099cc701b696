/*
 * Keeps the recompiled function table in step with the code modules the game loads and frees.
 * Loading registers a module's ROM range at its guest address and records the size, which
 * unloading needs later because the game passes just the address. The ROM word read at the end is
 * independent of this.
 */
#include "hooks/dlls.h"

#include "hooks/guest_access.h"

#include "platform/log.h"
#include "zephro/overlays.h"
#include "zephro/rom.h"

namespace vare::dlls {

namespace log = platform::log;

namespace {
std::unordered_map<std::uint32_t, std::uint32_t> modules;
} // namespace

void hook_load(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t address = reg(ctx, kS0);
    const std::uint32_t sp = reg(ctx, kSp);
    if (!in_guest(sp + 0x2C, 8)) {
        warn_outside("the module-load hook", "the loader's stack", sp);
        return;
    }
    const std::uint32_t offset = zephro::mem_read_u32(rdram, sp + 0x30);
    const std::uint32_t size = zephro::mem_read_u32(rdram, sp + 0x2C);
    // The older range goes first, with the size it was loaded with, which can differ from the new
    // one.
    if (const auto it = modules.find(address); it != modules.end()) {
        zephro::overlays::unload_overlays(address, it->second);
    }
    if (log_switches().dlls) {
        log::printf(log::Category::Game, log::Level::Debug, "DLL load: file 70 offset 0x%X at 0x%08X\n", offset, address);
    }
    zephro::overlays::load_overlays(kFile70Rom + offset, address, size);
    modules[address] = size;
}

void hook_unload(std::uint8_t*, GuestContext* ctx) {
    const std::uint32_t address = reg(ctx, kA0);
    const auto it = modules.find(address);
    if (it == modules.end()) {
        log::printf(log::Category::Game, log::Level::Warning, "Vareth Wilds: a DLL at 0x%08X freed that was never loaded\n",
                    address);
        return;
    }
    if (log_switches().dlls) {
        log::printf(log::Category::Game, log::Level::Debug, "DLL unload: at 0x%08X\n", address);
    }
    // The map entry supplies the size, so it is erased after the unload.
    zephro::overlays::unload_overlays(address, it->second);
    modules.erase(it);
}

const std::unordered_map<std::uint32_t, std::uint32_t>& loaded_modules() { return modules; }

void reset_for_tests() { modules.clear(); }

} // namespace vare::dlls

namespace vare {

std::uint32_t read_rom_word(std::uint32_t offset) {
    const std::span<const std::uint8_t> rom = zephro::get_rom();
    // Added in 64 bits: in 32 bits an offset of 0xFFFFFFFE would wrap to 2 and pass the test.
    if (static_cast<std::uint64_t>(offset) + 4 > rom.size()) {
        return 0;
    }
    const std::uint8_t* p = rom.data() + offset;
    // Built byte by byte, so the result does not depend on the host's byte order: 12 34 56 78
    // gives 0x12345678.
    return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
           (static_cast<std::uint32_t>(p[2]) << 8) | p[3];
}

} // namespace vare
