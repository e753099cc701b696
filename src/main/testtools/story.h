// Story points: a freshly started game put at a chosen place of its story ("--story"): its
// progress reset, the game bits the story would have set, and the player sent to a warp point
// or a position. Also the periodic "story:" report of the game's state.
//
// Thread: the game thread (find_point: the main thread, while the command line is read).
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vare::story {

struct Bit {
    std::uint32_t bit;
    std::int32_t value;
};

struct Point {
    const char* name;
    std::int32_t mode; // a0 of the game-state interface's entry 0x78
    std::int32_t warp; // warp point; -1: the position below; -2: no move
    float x, y, z;
    std::int32_t layer; // a3 with the position
    std::int32_t arg;   // a1 with the position
    std::vector<Bit> bits;
};

// The nineteen points, in their order.
std::span<const Point> points();

// Selects the point named exactly `name` (and its warp as the story warp); otherwise prints
// "--story: no point named <name>, these are: <every name>" and returns false.
bool find_point(const char* name);

// The "story:" lines of the game's state at `now` (none while there is no game state).
void report(std::uint8_t* rdram, GuestContext* ctx, double now);

} // namespace vare::story

namespace vare {
// Starts the selected story point on the live context of the frame hook (once).
void apply_story_point(std::uint8_t* rdram, GuestContext* ctx);
} // namespace vare
