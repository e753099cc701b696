// What every hook needs to reach the game: registers by their MIPS names, checked guest
// memory, calls into game functions on a saved context, the display-list commands the hooks
// write, and the environment switches of the hooks' log lines.
//
// Thread: the guest thread that runs the calling game function (one at a time).
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/abi/guest_memory.h"

#include <cstdint>
#include <initializer_list>

namespace vare {

// General registers by their MIPS numbers.
// clang-format off
enum Reg : unsigned {
    kAt = 1, kV0 = 2, kV1 = 3, kA0 = 4, kA1 = 5, kA2 = 6, kA3 = 7,
    kT0 = 8, kT1 = 9, kT2 = 10, kT4 = 12, kT6 = 14, kT7 = 15,
    kS0 = 16, kS1 = 17, kS2 = 18, kS3 = 19, kS4 = 20, kS6 = 22,
    kT8 = 24, kT9 = 25, kGp = 28, kSp = 29, kRa = 31,
};
// clang-format on

inline std::uint32_t reg(const GuestContext* ctx, unsigned n) {
    return static_cast<std::uint32_t>(reinterpret_cast<const gpr*>(ctx)[n]);
}
// Stores a 32-bit value sign-extended, as the console's 32-bit instructions leave it.
inline void set_reg(GuestContext* ctx, unsigned n, std::uint32_t value) {
    guest_gpr(ctx, n) = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}

// Whether [address, address + size) lies in committed guest memory.
inline bool in_guest(std::uint32_t address, std::uint64_t size) { return zephro::guest_range_valid(address, size); }

// One "[WARN] Vareth Wilds: <what> at 0x%08X lies outside guest memory; <hook> skipped" line.
void warn_outside(const char* hook, const char* what, std::uint32_t address);

// The display-list write pointer held in the word at `holder`, when both the word and `bytes`
// from the pointer lie in guest memory; 0 after one warning naming `hook` otherwise.
std::uint32_t checked_write_pointer(const std::uint8_t* rdram, std::uint32_t holder, std::uint32_t bytes, const char* hook);

// The caller's context, restored when this ends (or earlier with restore()).
class SavedContext {
public:
    explicit SavedContext(GuestContext* ctx) : ctx_(ctx), saved_(*ctx) {}
    ~SavedContext() { restore(); }
    SavedContext(const SavedContext&) = delete;
    SavedContext& operator=(const SavedContext&) = delete;
    void restore() { *ctx_ = saved_; }
    const GuestContext& saved() const { return saved_; }

private:
    GuestContext* ctx_;
    GuestContext saved_;
};

// Calls the game function at `address` (looked up with get_function) with a0.. set to the
// given values; returns v0. The caller saves the context and moves sp first.
std::uint32_t call_game(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t address,
                        std::initializer_list<std::uint32_t> args = {});

// Game functions the hooks call.
namespace game {
inline constexpr std::uint32_t kReadBit = 0x800147EC;
inline constexpr std::uint32_t kSetBit = 0x80014670;
inline constexpr std::uint32_t kPlayer = 0x80023914;
inline constexpr std::uint32_t kSidekick = 0x8002394C;
inline constexpr std::uint32_t kCreateObject = 0x80023894;
inline constexpr std::uint32_t kFreeNow = 0x8001753C;
inline constexpr std::uint32_t kAngleOf = 0x800160E0;
inline constexpr std::uint32_t kMapNumberAt = 0x80044810;
inline constexpr std::uint32_t kWarp = 0x8004D1D4;
inline constexpr std::uint32_t kScreenSize = 0x8005D6C8;
} // namespace game

// Display-list commands, written as the game writes its own: w0 at the lower address.
namespace dl {
inline constexpr std::uint32_t kEnableW0 = 0xE0565A64; // 0xE0 then "VZd"
inline constexpr std::uint32_t kEnableW1 = 0x10000064;
inline constexpr std::uint32_t kGroupW0 = 0x6400000C;
inline constexpr std::uint32_t kGroupEndW0 = 0x6400000D;
inline void put(std::uint8_t* rdram, std::uint32_t at, std::uint32_t w0, std::uint32_t w1) {
    zephro::mem_write_u32(rdram, at, w0);
    zephro::mem_write_u32(rdram, at + 4, w1);
}
inline void put_enable(std::uint8_t* rdram, std::uint32_t at) { put(rdram, at, kEnableW0, kEnableW1); }
// 16 bytes: open a marker group.
inline void put_group(std::uint8_t* rdram, std::uint32_t at, std::uint32_t id, std::uint32_t flags) {
    put(rdram, at, kGroupW0, id);
    put(rdram, at + 8, flags, 0);
}
inline void put_group_end(std::uint8_t* rdram, std::uint32_t at) { put(rdram, at, kGroupEndW0, 1); }
} // namespace dl

// The hooks' environment switches: each is on when its variable exists, whatever its value.
struct LogSwitches {
    bool dlls = false;       // VARE_LOG_DLLS
    bool cuts = false;       // VARE_LOG_CUTS
    bool beryl_bay = false;  // VARE_LOG_BERYL_BAY
    bool effects = false;    // VARE_LOG_EFFECTS
    bool ground = false;     // VARE_LOG_GROUND
    bool check_heap = false; // VARE_CHECK_HEAP
    // The restoration options' lines.
    bool velunei = false;      // VARE_LOG_VELUNEI, "velunei: "
    bool velgrim = false;      // VARE_LOG_VELGRIM, "velgrim: "
    bool dragon = false;       // VARE_LOG_DRAGON, "dragon: "
    bool acts = false;         // VARE_LOG_ACTS, "acts: "
    bool rampart_city = false; // VARE_LOG_RAMPART_CITY, "rampart city: "
    bool glowpods = false;     // VARE_LOG_GLOWPODS, "glowpods: "
    bool skypacer = false;     // VARE_LOG_SKYPACER, "skypacer: "
    bool vesper_point = false; // VARE_LOG_VESPER_POINT, "vesper point: "
};
// Read from the environment at the first call.
const LogSwitches& log_switches();
// Reads the environment again (tests change it between cases).
void reread_log_switches();

} // namespace vare
