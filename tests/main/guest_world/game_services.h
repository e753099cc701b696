// More of the game's functions for the fake guest world, as the restoration hooks use them:
// guest heap allocation (with the block in the game's heap table, so that a hook can ask
// whether it is still in use), the bit counter, the animation setter, switching an object off,
// the object event, the controller buttons, the game mode, the boss-fight end, the frame
// duration and object interfaces (the word at +0x68 points to a word that holds the table).
//
// Built on a GuestWorld, after it; one per world.
#pragma once

#include "guest_world.h"

#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace vtest {

inline constexpr std::uint32_t kCurrentMode = 0x800A7D84;
inline constexpr std::uint32_t kFrameDuration = 0x8008C958;

class GameServices {
public:
    explicit GameServices(GuestWorld& world);

    // 0x80016AA8 (size, -1, 0): a zeroed block, recorded as in use in heap 2's block table.
    std::vector<std::uint32_t> allocations;
    bool allocation_fails = false;
    bool in_heap_table = true;       // false: blocks the heap table does not show
    std::uint32_t outside_table = 0; // how many such blocks were handed out
    // The game frees its heap (a new game, the title): every block is no longer in use.
    void reset_heap();

    // 0x80014930 (bit): adds 1 unless the result passes the bit's largest value (default 15).
    std::map<std::uint32_t, std::uint32_t> bit_largest;

    // 0x80023D30 (object, animation, phase bits, 0): the last animation and phase per object.
    std::map<std::uint32_t, std::pair<std::uint32_t, float>> animations;

    // 0x80010D50 (controller): its pressed buttons.
    std::uint32_t buttons[4] = {};

    // 0x8000F404 (mode): every mode switched to, also written to the mode word 0x800A7D84.
    std::vector<std::uint32_t> modes;

    // 0x80022274 (object) and 0x80030EF0 (object, 51), 0x80013FB4 (): logged in world.calls as
    // "object_off(<hex>)", "object_event(<hex>,<n>)" and "boss_end".

    void frame_duration(float d) { world_.put_f32(kFrameDuration, d); }

    // Gives `object` an interface whose slot `slot` runs `body` (a stand-in logged as
    // "slot<hex>(<a0 hex>,<a1>)" in world.calls before `body` runs).
    void object_slot(std::uint32_t object, std::uint32_t slot, std::function<void(GuestContext&)> body = {});

private:
    GuestWorld& world_;
    std::uint32_t heap_table_ = 0;
    std::uint32_t next_code_ = 0x807B0000;
};

} // namespace vtest
