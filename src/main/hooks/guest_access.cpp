/*
 * Gives the hooks one way to report bad guest addresses, call game functions and read the
 * environment switches. The switches live in a single object, filled at first use and refilled on
 * request.
 */
#include "hooks/guest_access.h"

#include "platform/log.h"
#include "zephro/overlays.h"

#include <cstdlib>

namespace vare {

namespace log = platform::log;

void warn_outside(const char* hook, const char* what, std::uint32_t address) {
    log::printf(log::Category::Game, log::Level::Warning,
                "[WARN] Vareth Wilds: %s at 0x%08X lies outside guest memory; %s skipped\n", what, address, hook);
}

std::uint32_t checked_write_pointer(const std::uint8_t* rdram, std::uint32_t holder, std::uint32_t bytes, const char* hook) {
    if (!in_guest(holder, 4)) {
        warn_outside(hook, "the display-list pointer's word", holder);
        return 0;
    }
    const std::uint32_t at = zephro::mem_read_u32(rdram, holder);
    // The pointer itself may be damaged even when its word is readable, so both are checked. On 0
    // the caller must write nothing.
    if (!in_guest(at, bytes)) {
        warn_outside(hook, "the display-list write pointer", at);
        return 0;
    }
    return at;
}

std::uint32_t call_game(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t address,
                        std::initializer_list<std::uint32_t> args) {
    // Arguments fill a0 upward; a fifth would land in t0, so pass four at most.
    unsigned n = kA0;
    for (const std::uint32_t value : args) {
        set_reg(ctx, n++, value);
    }
    get_function(address)(rdram, ctx);
    // Must be read here, since the caller's SavedContext overwrites v0 when it restores.
    return reg(ctx, kV0);
}

namespace {

LogSwitches read_switches() {
    const auto on = [](const char* name) { return std::getenv(name) != nullptr; };
    LogSwitches s;
    s.dlls = on("VARE_LOG_DLLS");
    s.cuts = on("VARE_LOG_CUTS");
    s.beryl_bay = on("VARE_LOG_BERYL_BAY");
    s.effects = on("VARE_LOG_EFFECTS");
    s.ground = on("VARE_LOG_GROUND");
    s.check_heap = on("VARE_CHECK_HEAP");
    s.velunei = on("VARE_LOG_VELUNEI");
    s.velgrim = on("VARE_LOG_VELGRIM");
    s.dragon = on("VARE_LOG_DRAGON");
    s.acts = on("VARE_LOG_ACTS");
    s.rampart_city = on("VARE_LOG_RAMPART_CITY");
    s.glowpods = on("VARE_LOG_GLOWPODS");
    s.skypacer = on("VARE_LOG_SKYPACER");
    s.vesper_point = on("VARE_LOG_VESPER_POINT");
    return s;
}

LogSwitches& switches() {
    static LogSwitches s = read_switches();
    return s;
}

} // namespace

const LogSwitches& log_switches() { return switches(); }

// Assigns into the same object, so references already taken from log_switches() see the new
// values.
void reread_log_switches() { switches() = read_switches(); }

} // namespace vare
