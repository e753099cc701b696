// What the test tools read of the running game: its records in guest memory and the game
// functions they ask, each call made on a saved context (restored afterwards). Addresses the
// tools follow are checked against guest memory; a bad one reads as "none".
//
// Thread: the game thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <vector>

namespace vare::testtools {

inline constexpr std::uint32_t kGameStateWord = 0x800AE2A0;     // the game-state record
inline constexpr std::uint32_t kTimeServiceWord = 0x8008C980;   // the time-of-day interface
inline constexpr std::uint32_t kGameInterfaceWord = 0x8008C9F4; // the game-state interface
inline constexpr std::uint32_t kMenuWord = 0x800A7D84;
inline constexpr std::uint32_t kObjectListWord = 0x800B1920; // count at + 4
inline constexpr std::uint32_t kWorldOffset = 0x80092A70;    // x, then z at + 4

// The guest word at `address`, or 0 when it lies outside guest memory.
std::uint32_t word(const std::uint8_t* rdram, std::uint32_t address);
// Whether `size` bytes at `address` lie in guest memory (0 counts as outside).
bool valid(std::uint32_t address, std::uint32_t size);

std::uint32_t game_state(const std::uint8_t* rdram);
// 0x80023914: the player object, or 0.
std::uint32_t player(std::uint8_t* rdram, GuestContext* ctx);
// 0x8002394C: the sidekick object, or 0.
std::uint32_t sidekick(std::uint8_t* rdram, GuestContext* ctx);
// The time of day in hours through the time service's get-time entry; -1 without the service.
float hours(std::uint8_t* rdram, GuestContext* ctx);
// The 16-bit heading of the direction (x, z) through 0x800160E0.
std::int32_t angle_of(std::uint8_t* rdram, GuestContext* ctx, float x, float z);
// The game's object list (addresses that lie in guest memory).
std::vector<std::uint32_t> objects(const std::uint8_t* rdram);
// An object's act: the signed halfword at + 0x26C of its state record (+0xB8); -1 without one.
std::int32_t act_of(const std::uint8_t* rdram, std::uint32_t object);
// Calls the function at `address` with the arguments, on a saved context with sp moved down
// `stack` bytes first; returns v0. `f12`, `f14` (when given) go in as singles.
std::uint32_t call(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t address, std::initializer_list<std::uint32_t> args = {},
                   std::uint32_t stack = 0);
// The entry at `offset` of the table that the interface whose pointer is the word at
// `pointer_word` starts with; 0 when any link is missing or outside guest memory.
std::uint32_t interface_entry(const std::uint8_t* rdram, std::uint32_t pointer_word, std::uint32_t offset);

} // namespace vare::testtools
