// What the test tools need of the fake guest world beyond the hooks' stand-ins: the game-state
// record with its character records, the time-of-day service, the game-state interface's
// entries the story start calls, the game functions of the progress reset, the heading and
// map-number functions, a synthetic ROM with the warp table, a set-bit function with the bit
// watch at its entry, and a test clock. Every call is logged in the world's `calls`.
#pragma once

#include "guest_world.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vtest {

inline constexpr std::uint32_t kGameStateWord = 0x800AE2A0;
inline constexpr std::uint32_t kTimeServiceWord = 0x8008C980;
inline constexpr std::uint32_t kMenuWord = 0x800A7D84;
inline constexpr std::uint32_t kRomWarpTable = 0x20E023A;

class ToolsWorld {
public:
    explicit ToolsWorld(GuestWorld& world);
    ~ToolsWorld();

    GuestWorld& w;

    // The game-state record (0x300 bytes) and its current character `index`'s record.
    std::uint32_t game_state();
    void character(unsigned index, std::uint8_t health, std::uint8_t health_max, std::int16_t magic, std::int16_t magic_max);
    // The time-of-day service: get-time writes `seconds` to the float at a0; set-time reads f12.
    void time_service();
    float seconds = 0;
    // The player object (type 0x1, a state record with act `act`) at (x, y, z).
    std::uint32_t make_player(float x, float y, float z, std::int16_t act = 0);
    // The camera hook sees a camera with this yaw (the heading the steering turns by).
    void camera_heading(std::uint16_t yaw);
    // The set-bit function calls the bit watch first, as the game's does with the hook.
    void hook_set_bit();
    // The synthetic ROM: `entries` warp records (entry n: x = 100n + 1, y = 100n + 2,
    // z = 100n + 3, layer n % 4).
    void rom_with_warps(unsigned entries);
    // Map number the map function 0x80044810 answers.
    std::uint32_t map_number = 7;

    // Lines of the calls matching `prefix`.
    std::vector<std::string> calls_starting(const std::string& prefix) const;

    // The test clock: seconds since the clock started, set by the test.
    static double clock;
    static double now() { return clock; }
};

// Standard error of a piece of code, as a string.
class CaptureStderr {
public:
    CaptureStderr();
    ~CaptureStderr();
    std::string take();

private:
    int saved_ = -1;
    int file_ = -1;
    std::string path_;
};

} // namespace vtest
