// The restoration options: thirteen two-choice options of the General tab ("Original" 0,
// "Restored" 1, default Restored) that switch the hooks which restore the prototype's unfinished
// parts. Every hook reads its option afresh at each call, so an applied change counts at the
// next call. Also the machinery the restoring hooks share: placing a restored object, the
// map-state interface, the loaded-map words and bounded walks over placement data.
//
// Thread: the guest thread that runs the calling game function (one at a time); registration on
// the main thread at start-up.
#pragma once

#include "hooks/guest_access.h"
#include "zephro/abi/guest_context.h"
#include "zephro/config/config.h"

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

namespace vare::restoration {

struct OptionRow {
    const char* key;
    const char* label;
    const char* description;
};

// The thirteen options in the order the General tab lists them.
extern const std::array<OptionRow, 13> kOptions;

// Registers every option, in the table's order, through the ten registering functions.
void add_all(zephro::config::Config& general);

// Whether option `key` is applied as Restored, read from the General settings now. Throws
// std::bad_variant_access when the option's value is not an enumeration value (a missing option).
bool restored(const char* key);

// Game functions and globals the restoring hooks use.
namespace game {
inline constexpr std::uint32_t kNewSetup = 0x800233F4;     // (size, type) -> setup record
inline constexpr std::uint32_t kPlaceSetup = 0x800213EC;   // (setup, 5, map, -1; sp+0x10 = 0) -> object
inline constexpr std::uint32_t kAllocate = 0x80016AA8;     // (size, -1, 0) -> block
inline constexpr std::uint32_t kCountBit = 0x80014930;     // (bit) -> value after adding 1
inline constexpr std::uint32_t kSetAnimation = 0x80023D30; // (object, animation, phase bits, 0)
inline constexpr std::uint32_t kObjectOff = 0x80022274;    // (object)
inline constexpr std::uint32_t kObjectEvent = 0x80030EF0;  // (object, 51)
inline constexpr std::uint32_t kButtons = 0x80010D50;      // (controller) -> pressed buttons
inline constexpr std::uint32_t kGameMode = 0x8000F404;     // (mode)
inline constexpr std::uint32_t kBossEnd = 0x80013FB4;      // ()

inline constexpr std::uint32_t kMapState = 0x8008C9F4;  // interface pointer
inline constexpr std::uint32_t kCurves = 0x8008C9E4;    // interface pointer
inline constexpr std::uint32_t kMapLoaded = 0x800B5328; // + 4 x map
inline constexpr std::uint32_t kPlacementData = 0x800B96AC;
inline constexpr std::uint32_t kFrameDuration = 0x8008C958;
inline constexpr std::uint32_t kWindLevel = 0x8008C950;
inline constexpr std::uint32_t kCurrentMode = 0x800A7D84;
inline constexpr std::uint32_t kPlayerLayer = 0x80092A8C;
} // namespace game

// Map-state interface slots.
namespace map_state {
inline constexpr std::uint32_t kGetAct = 0x40;
inline constexpr std::uint32_t kSetAct = 0x44;
inline constexpr std::uint32_t kGroupOn = 0x4C;
inline constexpr std::uint32_t kSwitchGroupOn = 0x50;
} // namespace map_state

// Whether map `map`'s loaded word is nonzero.
bool map_loaded(const std::uint8_t* rdram, std::uint32_t map);

// The function in slot `slot` of the interface whose pointer is held at `holder` (the pointer
// points to a word that holds the table's address); 0 after one warning naming `hook` when a
// word on the way lies outside guest memory.
std::uint32_t interface_slot(const std::uint8_t* rdram, std::uint32_t holder, std::uint32_t slot, const char* hook);

// Calls slot `slot` of the interface held at `holder` with the given arguments; the caller saves
// the context. False (nothing called) when interface_slot gave 0; the result is left in v0.
bool call_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t holder, std::uint32_t slot,
               std::initializer_list<std::uint32_t> args, const char* hook, std::uint32_t* result = nullptr);

// One restored object: its setup record's type, length in bytes, position and the bytes from
// +0x18 on.
struct Placement {
    std::int16_t type;
    std::uint8_t length; // bytes; the length byte holds length / 4
    float x, y, z;
    std::vector<std::uint8_t> setup_bytes;
    bool mark = true; // whether the byte at +4 is set to 1
};

struct Placed {
    std::uint32_t setup = 0;
    std::uint32_t object = 0;
};

// Takes a new setup record, writes `p` into it, runs `extra` on it (more fields) and creates the
// object on map `map`. Saves and restores the context. Nothing is created (and a warning names
// `hook`) when the setup record does not lie in guest memory.
Placed place_object(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, const Placement& p, const char* hook,
                    const std::function<void(std::uint32_t setup)>& extra = {});

// Visits the placement records of the map being set up, in order, until `visit` returns false.
// The walk stops at a record of length 0, at the data's byte length, and (after one warning
// naming `hook`) at a record that lies outside guest memory.
void for_each_placement(const std::uint8_t* rdram, const char* hook, const std::function<bool(std::uint32_t record)>& visit);

// Curve interface slots.
namespace curves {
inline constexpr std::uint32_t kAdd = 0x08;
inline constexpr std::uint32_t kRemove = 0x0C;
inline constexpr std::uint32_t kLoaded = 0x10;
} // namespace curves

// Visits the loaded curve records (curve interface slot 0x10, its count received in a stack
// word below the caller's sp) until `visit` returns false. The caller saves the context and
// moves sp down by at least 0x20 first. The array and each record (0x20 bytes) must lie in
// guest memory; the walk stops at the first that does not, with one warning naming `hook`.
void for_each_loaded_curve(std::uint8_t* rdram, GuestContext* ctx, const char* hook,
                           const std::function<bool(std::uint32_t record)>& visit);

// The caller's context saved for calls into the game, with sp moved down by `bytes` for them;
// restored when this ends.
class CallFrame {
public:
    explicit CallFrame(GuestContext* ctx, std::uint32_t bytes = 0x20);
    void restore() { saved_.restore(); }

private:
    SavedContext saved_;
};

// Game bits through the game's own functions; the caller saves the context and moves sp.
std::uint32_t read_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit);
void set_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit, std::uint32_t value = 1);

// The same on a saved copy of the context with sp moved for the call.
std::uint32_t bit_now(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit);
void set_bit_now(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit, std::uint32_t value = 1);

// A map's current act and setting it (map-state slots 0x40 and 0x44), each on a saved copy of
// the context; an unreachable map-state interface reads as act 0 (one warning naming `hook`).
std::uint32_t map_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, const char* hook);
void set_map_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, std::uint32_t act, const char* hook);

// Calls slot `slot` of the object's interface (the word at +0x68 points to a word that holds the
// table's address). False, after one warning naming `hook`, when a word on the way lies outside
// guest memory.
bool call_object_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t object, std::uint32_t slot,
                      std::initializer_list<std::uint32_t> args, const char* hook, std::uint32_t* result = nullptr);

// Visits the live objects (0x800B1920, count at 0x800B1924) that lie in guest memory with their
// first 0xBC bytes, until `visit` returns false. A list that does not lie in guest memory is
// not walked (one warning naming `hook`); objects outside it are skipped.
void for_each_live_object(const std::uint8_t* rdram, const char* hook, const std::function<bool(std::uint32_t object)>& visit);
// Whether `object` is among the live objects with type `type` (+0x46).
bool live_object(const std::uint8_t* rdram, std::uint32_t object, std::int16_t type, const char* hook);
// The live object of type `type` nearest (in x and z of +0x18, +0x20) to the point, or 0.
std::uint32_t nearest_live_object(const std::uint8_t* rdram, std::int16_t type, float x, float z, const char* hook,
                                  float* distance = nullptr);

// Whether [address, address + size) lies inside a block in use of the game's heaps (the three
// block tables at 0x800B09D0, before the block's two guard words).
bool heap_block_in_use(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size);

// A guest heap block that a hook fills and keeps across calls. The game may free or reuse its
// heap (a new game, the title), so the block counts as the hook's own only while it holds
// exactly what the hook last wrote to it and, when the game's heap tables showed it in use
// when it was taken, while they still do.
class KeptBlock {
public:
    std::uint32_t address() const { return address_; }
    // Whether the block is still the hook's own (and not 0).
    bool still_ours(const std::uint8_t* rdram) const;
    // Takes `address` as the hook's block and remembers its `size` bytes as they are now.
    void keep(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size);
    // Remembers the block's contents again after the hook wrote to it.
    void written(const std::uint8_t* rdram);
    void forget();

private:
    std::uint32_t address_ = 0;
    bool in_heap_tables_ = false;
    std::vector<std::uint8_t> contents_;
};

// Allocates `size` bytes of guest heap (0x80016AA8 with size, -1, 0); 0 when the game gave none
// or the block does not lie in guest memory. The caller saves the context and moves sp.
std::uint32_t allocate(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t size);

} // namespace vare::restoration

namespace vare::pembo_run {
void add_option(zephro::config::Config& general);
bool is_restored();
} // namespace vare::pembo_run

namespace vare::velunei {
void add_options(zephro::config::Config& general);
bool shrines_restored();
bool tablets_restored();
bool palace_restored();
// 0 shrines, 1 tablets, any other value palace.
bool option_restored(int selector);
} // namespace vare::velunei

namespace vare::ending {
void add_option(zephro::config::Config& general);
}
namespace vare::ostrevan_dragon {
void add_option(zephro::config::Config& general);
}
namespace vare::desert_vesper_point {
void add_option(zephro::config::Config& general);
}
namespace vare::skypacer {
void add_options(zephro::config::Config& general);
}
namespace vare::wind_bridge {
void add_option(zephro::config::Config& general);
}
namespace vare::boss_gravemaw {
void add_option(zephro::config::Config& general);
bool is_restored();
} // namespace vare::boss_gravemaw
namespace vare::third_stone {
// Also hands the Beryl Bay hooks their query of this option.
void add_option(zephro::config::Config& general);
bool is_restored();
} // namespace vare::third_stone
namespace vare::rampart_city {
void add_option(zephro::config::Config& general);
}
