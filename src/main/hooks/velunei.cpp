/*
 * Restores the Velunei shrines, tablets and palace by changing guest registers and memory at fixed
 * points of the running game, mostly when the matching restore option is on.
 * hook_map_object_filter clears the placement slots of a map being set up and patches its records;
 * hook_player_frame then fills those slots once per load and watches for the palace's exit warp.
 * The act and event hooks talk to each other through remembered_act and ferndome_armed, so
 * hook_spirit_mask has to run before hook_release_mask, and hook_lantern_falls_plane before
 * hook_ferndome_scene. Progress itself lives in the game's own bits and map acts, while the
 * variables here hold only run-time state.
 */
#include "hooks/velunei.h"

#include "hooks/guest_access.h"
#include "hooks/restoration.h"

#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace vare::velunei {

namespace log = platform::log;

namespace {

// These values are what option_restored takes, and the warp and object tables carry them so that
// each row follows its own option.
constexpr int kShrines = 0;
constexpr int kTablets = 1;
constexpr int kPalace = 2;

// Warp destinations: warp, x, y, z, option, game bit to set (0 = none).
struct WarpRow {
    std::int32_t warp;
    float x, y, z;
    int option;
    std::uint32_t bit;
};
// No warp number occurs twice, which matters because hook_warp_destination does not stop at a
// match: with two rows for one warp, the later one would overwrite the earlier and both bits would
// be set.
constexpr WarpRow kWarps[] = {
    {65, -3932.0f, -110.7f, -361.2f, kShrines, 0},   {67, -4523.2f, -1316.0f, -4004.5f, kShrines, 0},
    {68, -7939.2f, -1123.0f, -7441.1f, kShrines, 0}, {70, -833.3f, 208.0f, 13285.5f, kShrines, 0},
    {71, 4200.3f, -7.1f, 17613.1f, kShrines, 704},   {72, 4776.0f, -8.0f, 17606.0f, kTablets, 704},
    {77, 1456.6f, 156.1f, 16939.9f, kShrines, 0},    {93, 4481.0f, 973.0f, 23358.0f, kTablets, 0},
    {94, 10414.0f, 23.0f, 23040.0f, kTablets, 0},    {44, 4810.0f, 6.0f, 7109.0f, kPalace, 0},
    {45, 4860.0f, 0.0f, 23358.0f, kPalace, 0},       {46, 4481.0f, 973.0f, 23358.0f, kPalace, 0},
};

// Placement patches: map, type, placement id, offset, width (1 byte, 2 halfword), value, always.
struct PatchRow {
    std::uint32_t map;
    std::int16_t type;
    std::uint32_t id;
    std::uint32_t offset;
    std::uint32_t width;
    // Cut down to the row's width when written, so a value above 255, such as 49860, needs width
    // 2.
    std::uint32_t value;
    // True applies the row even while the shrines option is off.
    bool always;
};
// One placement may need several rows, since a row writes a single field: 0x350D8 on map 9 gets a
// byte at 26 and a halfword at 32. All matching rows are applied in one pass over the record.
constexpr PatchRow kPatches[] = {
    {32, 236, 0xC5D, 26, 1, 73, true},      {9, 236, 0x350D8, 26, 1, 42, false},  {9, 236, 0x350D8, 32, 2, 546, false},
    {34, 613, 0x2C8D, 26, 1, 70, false},    {34, 613, 0x2C8D, 29, 1, 2, false},   {11, 607, 0x27AB, 32, 2, 791, false},
    {11, 607, 0x2983, 32, 2, 792, false},   {11, 607, 0x2AC7, 32, 2, 545, false}, {11, 607, 0x3C, 32, 2, 546, false},
    {11, 607, 0x30055, 32, 2, 871, false},  {11, 607, 0x2973, 32, 2, 754, false}, {11, 607, 0x297B, 32, 2, 756, false},
    {11, 349, 0x2AB7, 3, 1, 95, false},     {11, 349, 0x2C, 5, 1, 100, false},    {11, 349, 0x2A8E, 3, 1, 235, false},
    {11, 349, 0x2A8E, 12, 2, 49860, false}, {11, 699, 0x11, 3, 1, 95, false},     {11, 699, 0x11, 5, 1, 132, false},
};

// Palace wing records: type, x, y, z (matched exactly), game bit, angle, slide direction.
struct WingRow {
    std::int16_t type;
    float x, y, z;
    std::uint32_t bit;
    std::uint16_t angle;
    // A unit vector, scaled by 0 to 100 units as the piece slides away.
    float dx, dy, dz;
};
// The four 1438 rows share one position, so only the angle tells them apart. The row's index is
// also its slot in `wings`, so both must keep the same length and order.
constexpr WingRow kWings[] = {
    {1436, 5757.0f, 95.0f, 21440.0f, 1323, 0, 0, 0, 0},       {1436, 8638.0f, 0.0f, 24957.0f, 1703, 0, 0, 0, 0},
    {1436, 5754.0f, 63.0f, 25280.0f, 1704, 0, 0, 0, 0},       {1436, 8641.0f, 127.0f, 21750.0f, 1705, 0, 0, 0, 0},
    {1438, 10190.0f, 85.0f, 23040.0f, 1703, 0, 0, 1, 0},      {1438, 10190.0f, 85.0f, 23040.0f, 1704, 16384, 0, 0, 1},
    {1438, 10190.0f, 85.0f, 23040.0f, 1705, 32768, 0, -1, 0}, {1438, 10190.0f, 85.0f, 23040.0f, 1706, 49152, 0, 0, -1},
};

// The run-time fields of a restored object and of a wing record.
struct Placement {
    // Means the entry has been dealt with for this load of its map, not that an object exists: an
    // entry skipped because of its act is marked too.
    bool placed = false;
    // Guest address of the setup data that place_object returned, or 0 when there is nothing to
    // watch. Only log_if_freed uses it.
    std::uint32_t setup = 0;
};
// Runs parallel to kRestoredObjects, so a new table entry needs a larger size here as well.
std::array<Placement, 27> placements{};
struct Wing {
    // Guest address of the object last handled for this row; a different address means the object
    // was created anew.
    std::uint32_t object = 0;
    // Runs from 1 (fully there) to 0 (gone).
    float presence = 0;
};
std::array<Wing, 8> wings{};

// Entry 0 (the warp pad to Rampart City's shrine) follows the third RuneCairn: its bit and its
// setup bytes +0x20, +0x21 as last set.
std::uint32_t pad_bit = 0;
// These match the values hook_player_frame picks when the third stone is not restored, and
// reset_for_tests repeats them.
std::uint8_t pad_bytes[2] = {0x02, 0x64};

// Restored objects: map, type, position, setup bytes +0x18 to +0x23, act of map 11 (0 = none),
// option, required game bit (0 = none).
struct RestoredObject {
    std::uint32_t map;
    std::int16_t type;
    float x, y, z;
    std::uint8_t setup[12];
    std::uint32_t act;
    int option;
    std::uint32_t bit;
};
// clang-format off
const RestoredObject kRestoredObjects[27] = {
    {13, 236, -7939.2f, -1123.0f, -7441.1f, {0x00, 0x44, 0x28, 0x00, 0x00, 0x00, 0x1E, 0xFF, 0x02, 0x64, 0x00, 0x00}, 0, kShrines, 0},
    {29, 236, 4200.3f, -7.1f, 17613.1f, {0x00, 0x47, 0x29, 0x00, 0x00, 0x00, 0x1E, 0xFF, 0x03, 0x18, 0x00, 0x00}, 0, kShrines, 0},
    {37, 236, -4523.2f, -1316.0f, -4004.5f, {0x00, 0x43, 0x27, 0x00, 0x00, 0x00, 0x1E, 0xFF, 0x02, 0x21, 0x00, 0x00}, 0, kShrines, 0},
    {10, 236, -3932.0f, -110.7f, -361.2f, {0x00, 0x41, 0x25, 0x00, 0x00, 0x00, 0x1E, 0xFF, 0x02, 0x1E, 0x00, 0x00}, 0, kShrines, 0},
    {11, 607, 13959.0f, 470.0f, 2123.0f, {0x00, 0x03, 0x00, 0x46, 0x00, 0x0F, 0x02, 0x1E, 0xFF, 0xFF, 0x00, 0x00}, 8, kShrines, 0},
    {11, 607, 12932.0f, 456.0f, 1091.0f, {0x7F, 0x03, 0x00, 0x48, 0x00, 0x11, 0x02, 0x20, 0xFF, 0xFF, 0x00, 0x00}, 9, kShrines, 0},
    {29, 749, 3574.0f, -257.0f, 16514.0f, {0x00, 0x00, 0x00, 0x01, 0x02, 0x37, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0xFF}, 0, kTablets, 1019},
    {29, 236, 4776.0f, -8.0f, 17606.0f, {0x00, 0x48, 0x5E, 0x00, 0x00, 0x00, 0x1E, 0xFF, 0x05, 0x2B, 0x00, 0x00}, 0, kTablets, 0},
    {3, 1434, 4730.0f, 973.0f, 23358.0f, {0x00, 0x2E, 0x2D, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1434, 4730.0f, -5.0f, 23358.0f, {0x00, 0x2D, 0x2E, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1423, 5300.0f, -31.0f, 21442.0f, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1424, 8640.0f, -132.0f, 25432.0f, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1425, 5300.0f, -63.0f, 25281.0f, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1426, 8643.0f, -3.0f, 21291.0f, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1427, 5360.0f, -2.0f, 21442.0f, {0x40, 0x00, 0x01, 0xF9, 0x00, 0x00, 0x06, 0xA7, 0xFF, 0xFF, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1428, 8640.0f, -103.0f, 25372.0f, {0x00, 0x01, 0x01, 0xFA, 0x00, 0x00, 0x06, 0xA8, 0x06, 0xA7, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1429, 5360.0f, -34.0f, 25281.0f, {0x40, 0x00, 0x01, 0xFB, 0x00, 0x00, 0x06, 0xA9, 0x06, 0xA8, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1430, 8643.0f, 26.0f, 21351.0f, {0x00, 0x01, 0x01, 0xFC, 0x00, 0x00, 0x06, 0xAA, 0x06, 0xA9, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1432, 9140.0f, 0.0f, 23040.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, kPalace, 0},
    {3, 1436, 5757.0f, 95.0f, 21440.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1436, 8638.0f, 0.0f, 24957.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1436, 5754.0f, 63.0f, 25280.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1436, 8641.0f, 127.0f, 21750.0f, {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1438, 10190.0f, 85.0f, 23040.0f, {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1438, 10190.0f, 85.0f, 23040.0f, {0xFF, 0xFF, 0x40, 0x00, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1438, 10190.0f, 85.0f, 23040.0f, {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
    {3, 1438, 10190.0f, 85.0f, 23040.0f, {0xFF, 0xFF, 0xC0, 0x00, 0x00, 0x00, 0xFF, 0x40, 0x00, 0x40, 0xFF, 0xFF}, 0, kPalace, 0},
};
// clang-format on

std::uint32_t remembered_act = 0;
// Limits the warp to one per stay in the palace map; red_velunei clears it once that map is
// unloaded.
bool red_velunei_sent = false;
// Set when the tablet plane is crossed and cleared when the scene is let through.
bool ferndome_armed = false;

constexpr std::uint32_t kPalaceMap = 3;
constexpr std::uint32_t kShrineActMap = 11;

bool logging() { return log_switches().velunei; }

std::uint32_t act_of(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, const char* hook) {
    return restoration::map_act(rdram, ctx, map, hook);
}
std::uint32_t bit_value(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    return restoration::bit_now(rdram, ctx, bit);
}
void set_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) { restoration::set_bit_now(rdram, ctx, bit); }

// Reads first so that a hook running repeatedly does not set the same bit again and again.
void set_bit_if_clear(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    if (bit_value(rdram, ctx, bit) == 0) {
        set_bit(rdram, ctx, bit);
    }
}

// Returns 0 both when there is no player and when the address is unusable, but warns only about
// the second. A nonzero result has 0xBC readable bytes, which covers the position fields the
// callers read without a further check.
std::uint32_t player_of(std::uint8_t* rdram, GuestContext* ctx, const char* hook) {
    restoration::CallFrame frame(ctx);
    const std::uint32_t player = call_game(rdram, ctx, vare::game::kPlayer);
    if (player != 0 && !in_guest(player, 0xBC)) {
        warn_outside(hook, "the player", player);
        return 0;
    }
    return player;
}

// The bytes +0x18 to +0x23 of entry `index`, entry 0's two bytes as set at run time.
std::vector<std::uint8_t> setup_bytes(std::size_t index) {
    const RestoredObject& e = kRestoredObjects[index];
    std::vector<std::uint8_t> bytes(e.setup, e.setup + 12);
    if (index == 0) {
        bytes[8] = pad_bytes[0];
        bytes[9] = pad_bytes[1];
    }
    return bytes;
}

// Entry 0 has 0 in the table, which would read as "no bit needed", so its requirement must come
// from pad_bit instead.
std::uint32_t required_bit(std::size_t index) { return index == 0 ? pad_bit : kRestoredObjects[index].bit; }

// Purely diagnostic. It returns early without logging because it would otherwise walk the live
// objects every frame for each placed entry.
void log_if_freed(const std::uint8_t* rdram, std::size_t index) {
    Placement& p = placements[index];
    if (!logging() || p.setup == 0) {
        return;
    }
    const RestoredObject& e = kRestoredObjects[index];
    bool alive = false;
    restoration::for_each_live_object(rdram, "the Velunei objects", [&](std::uint32_t o) {
        // The setup address alone could be reused by another object after a free, so the type has
        // to agree too. Returning false on a match ends the walk; going on would let the next
        // object overwrite `alive`.
        alive = zephro::mem_read_u32(rdram, o + 0x4C) == p.setup &&
                static_cast<std::int16_t>(zephro::mem_read_u16(rdram, o + 0x46)) == e.type;
        return !alive;
    });
    if (!alive) {
        log::printf(log::Category::Game, log::Level::Debug,
                    "velunei: object 0x%X in map %d at %.0f %.0f %.0f was freed with its map loaded\n", e.type,
                    static_cast<int>(e.map), e.x, e.y, e.z);
        // Clearing the address makes the message appear once. `placed` stays true, so a freed
        // object is not placed again until its map is reloaded or set up again.
        p.setup = 0;
    }
}

// Sends the player out of the palace once bit 1706, the last wing row's bit, is set and they stand
// near the middle of the hall.
void red_velunei(std::uint8_t* rdram, GuestContext* ctx) {
    if (!restoration::map_loaded(rdram, kPalaceMap)) {
        red_velunei_sent = false;
        return;
    }
    if (red_velunei_sent || !palace_restored() || bit_value(rdram, ctx, 1706) == 0) {
        return;
    }
    const std::uint32_t player = player_of(rdram, ctx, "the red Velunei");
    if (player == 0) {
        return;
    }
    const float dx = zephro::mem_read_f32(rdram, player + 0x0C) - 9140.0f;
    const float dz = zephro::mem_read_f32(rdram, player + 0x14) - 23040.0f;
    // Compares squared distance with 100 squared, ignoring height. At x 9200, z 23040 the sum is
    // 3600 and the warp goes ahead; at x 9240 it is exactly 10000 and nothing happens.
    if (dx * dx + dz * dz >= 10000.0f) {
        return;
    }
    // Set before the warp call because the palace map may stay loaded for further frames, and each
    // of them would otherwise request the warp again.
    red_velunei_sent = true;
    {
        restoration::CallFrame frame(ctx);
        call_game(rdram, ctx, vare::game::kWarp, {44, 0});
    }
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: the red Velunei sends the player to Velgrim (entry %d)\n",
                    44);
    }
}

} // namespace

// Overwrites the destination the game has looked up. The stack holds the record's pointer at +0x1C
// and the warp number at +0x20, which is why eight bytes are checked at once. A warp without a
// row, or with its option off, keeps the game's own destination.
void hook_warp_destination(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the Velunei warp destinations";
    const std::uint32_t sp = reg(ctx, kSp);
    if (!in_guest(sp + 0x1C, 8)) {
        warn_outside(kHook, "the warp's stack", sp);
        return;
    }
    const auto warp = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, sp + 0x20));
    for (const WarpRow& row : kWarps) {
        if (row.warp != warp || !option_restored(row.option)) {
            continue;
        }
        const std::uint32_t destination = zephro::mem_read_u32(rdram, sp + 0x1C);
        if (!in_guest(destination, 16)) {
            warn_outside(kHook, "the destination record", destination);
            return;
        }
        zephro::mem_write_f32(rdram, destination, row.x);
        zephro::mem_write_f32(rdram, destination + 4, row.y);
        zephro::mem_write_f32(rdram, destination + 8, row.z);
        zephro::mem_write_u32(rdram, destination + 12, 0);
        // The bit is set only after the record proved writable, so an unusable destination leaves
        // progress unchanged.
        if (row.bit != 0) {
            set_bit(rdram, ctx, row.bit);
        }
    }
}

void hook_map_object_filter(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the Velunei placement filter";
    const bool shrines = shrines_restored();
    const std::uint32_t map = reg(ctx, kS0);
    // A map can be set up again without hook_player_frame ever seeing it unloaded, so its slots
    // are cleared here as well; otherwise its objects would count as placed and stay missing.
    for (std::size_t i = 0; i < placements.size(); i++) {
        if (kRestoredObjects[i].map == map) {
            placements[i] = Placement{};
        }
    }
    restoration::for_each_placement(rdram, kHook, [&](std::uint32_t record) {
        // The length byte counts 4-byte words: 6 means 24 bytes, just enough to hold the id at
        // 0x14 to 0x17. A shorter record gets the id 0xFFFFFFFF, which no row uses, so the read
        // never runs past its end.
        const std::uint32_t length = 4u * zephro::mem_read_u8(rdram, record + 2);
        const auto type = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, record));
        const std::uint32_t id = length >= 0x18 ? zephro::mem_read_u32(rdram, record + 0x14) : 0xFFFFFFFF;
        for (const PatchRow& row : kPatches) {
            // The last test keeps a patch inside its record: offset 32 with width 2 needs 34
            // bytes, so a 32-byte record is left alone and a 36-byte one is patched.
            if (row.map != map || row.type != type || row.id != id || !(shrines || row.always) ||
                row.offset + row.width > length) {
                continue;
            }
            if (row.width == 1) {
                zephro::mem_write_u8(rdram, record + row.offset, static_cast<std::uint8_t>(row.value));
            } else {
                zephro::mem_write_u16(rdram, record + row.offset, static_cast<std::uint16_t>(row.value));
            }
        }
        return true;
    });
}

// Runs every frame but places each entry at most once per load of its map. Entries whose option is
// off or whose bit is still clear are tried again on later frames, so an object can appear while
// its map is already loaded.
void hook_player_frame(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the Velunei objects";
    if (!shrines_restored() && !tablets_restored() && !palace_restored()) {
        return;
    }
    // Taken before the first game call, since both the warp and the placing run guest code on the
    // interrupted code's context.
    SavedContext saved(ctx);
    red_velunei(rdram, ctx);
    // Worked out afresh each frame until the pad is placed, then frozen. With the third stone
    // restored the pad effectively needs two bits: while 514 is clear it waits for 514, and once
    // that is set pad_bit moves on to 579, which is then tested in the same frame.
    if (!placements[0].placed) {
        if (third_stone::is_restored()) {
            pad_bytes[0] = 0x02;
            pad_bytes[1] = 0x43;
            pad_bit = bit_value(rdram, ctx, 514) != 0 ? 579 : 514;
        } else {
            pad_bytes[0] = 0x02;
            pad_bytes[1] = 0x64;
            pad_bit = 612;
        }
    }
    for (std::size_t i = 0; i < placements.size(); i++) {
        const RestoredObject& e = kRestoredObjects[i];
        Placement& p = placements[i];
        if (!restoration::map_loaded(rdram, e.map)) {
            // Forgetting the slot on unload is what lets the object return on the next visit.
            p = Placement{};
            continue;
        }
        if (p.placed || !option_restored(e.option) || (required_bit(i) != 0 && bit_value(rdram, ctx, required_bit(i)) == 0)) {
            log_if_freed(rdram, i);
            continue;
        }
        // Marked before the act test, so the act is looked up once per load. On map 11 in act 8
        // the first 607 entry is placed and the act 9 one is skipped until the map loads again.
        p.placed = true;
        if (e.act != 0 && act_of(rdram, ctx, kShrineActMap, kHook) != e.act) {
            continue;
        }
        // 36 is 0x18 plus the twelve setup bytes; type 1432 asks for four bytes more than
        // setup_bytes supplies.
        const restoration::Placement object{e.type,        static_cast<std::uint8_t>(e.type == 1432 ? 40 : 36), e.x, e.y, e.z,
                                            setup_bytes(i)};
        p.setup = restoration::place_object(rdram, ctx, e.map, object, kHook).setup;
        if (logging()) {
            log::printf(log::Category::Game, log::Level::Debug, "velunei: placed object 0x%X in map %d at %.0f %.0f %.0f\n",
                        e.type, static_cast<int>(e.map), e.x, e.y, e.z);
        }
    }
}

// Takes the act from v0 and readies the player for it: acts 8 and 9 give a mask unless their
// finishing bit is set, while acts 7 and 5 only set a bit.
void hook_spirit_mask(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the spirit's mask";
    const std::uint32_t act = reg(ctx, kV0);
    // Stored before the option test because hook_release_mask picks its mask from it whether or
    // not the shrines are restored.
    remembered_act = act;
    if (!shrines_restored()) {
        return;
    }
    SavedContext saved(ctx);
    if (act == 8 || act == 9) {
        if (bit_value(rdram, ctx, act == 8 ? 542 : 544) != 0) {
            return;
        }
        // Act 8 sets 45, 471 and 462; act 9 sets 45, 471 and 465. This comes before the player
        // lookup, so the bits are set even when no player is found.
        for (const std::uint32_t bit : {45u, 471u, act == 8 ? 462u : 465u}) {
            set_bit_if_clear(rdram, ctx, bit);
        }
        // Must agree with the values in hook_release_mask, or the mask given here would not be the
        // one taken away.
        const std::uint32_t mask = act == 8 ? 16 : 128;
        const std::uint32_t player = player_of(rdram, ctx, kHook);
        if (player == 0) {
            return;
        }
        restoration::CallFrame frame(ctx);
        // Starts as "already has it", so a call that succeeds without filling in a result does not
        // hand out the mask.
        std::uint32_t has = 1;
        if (!restoration::call_object_slot(rdram, ctx, player, 0x9C, {player, mask, 0}, kHook, &has) || has != 0) {
            return;
        }
        restoration::call_object_slot(rdram, ctx, player, 0xA0, {player, mask, 1}, kHook);
        if (logging()) {
            log::printf(log::Category::Game, log::Level::Debug, "velunei: act %d gives spirit mask 0x%X\n", static_cast<int>(act),
                        mask);
        }
    } else if (act == 7) {
        if (bit_value(rdram, ctx, 546) == 0) {
            set_bit_if_clear(rdram, ctx, 465);
        }
    } else if (act == 5) {
        if (bit_value(rdram, ctx, 792) == 0) {
            set_bit_if_clear(rdram, ctx, 322);
        }
    }
}

// Replaces the mask argument for acts 8 and 9; any other act keeps what the game put in a1. Bit
// 870 belongs to act 7 and, unlike the masks, depends on the shrines option.
void hook_release_mask(std::uint8_t* rdram, GuestContext* ctx) {
    if (remembered_act == 8) {
        set_reg(ctx, kA1, 16);
    } else if (remembered_act == 9) {
        set_reg(ctx, kA1, 128);
    }
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: act %d release takes mask 0x%X\n",
                    static_cast<int>(remembered_act), reg(ctx, kA1));
    }
    if (remembered_act == 7 && shrines_restored()) {
        set_bit(rdram, ctx, 870);
    }
}

// Answers from the map's act: act 6 gives 0, act 7 gives 1. It pairs with hook_test_advance, which
// moves the act to 7 and so turns this answer to 1.
void hook_test_progress(std::uint8_t* rdram, GuestContext* ctx) {
    if (shrines_restored()) {
        set_reg(ctx, kV0, act_of(rdram, ctx, kShrineActMap, "the shrine test") > 6 ? 1 : 0);
    }
}

void hook_test_advance(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the shrine test";
    // Acts above 6 are left alone, so repeating the test cannot throw a later act back to 7.
    if (!shrines_restored() || act_of(rdram, ctx, kShrineActMap, kHook) > 6) {
        return;
    }
    restoration::set_map_act(rdram, ctx, kShrineActMap, 7, kHook);
}

// Turns a pending answer (v1 of -1) into 0 once the clock reaches the limit at s0 + 0x14. With a
// limit of 20, a clock of 19 keeps waiting and 20 ends it. An answer already given is not touched.
void hook_answer_timeout(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "Rampart City's answer";
    if (!shrines_restored() || static_cast<std::int32_t>(reg(ctx, kV1)) != -1) {
        return;
    }
    // The global at gp + 44 holds a pointer to the clock rather than the clock itself, hence a
    // second range check before reading it. The eight bytes from s0 + 0x14 also take in the state
    // byte at +27 used by the log.
    const std::uint32_t holder = reg(ctx, kGp) + 44, s0 = reg(ctx, kS0);
    if (!in_guest(holder, 4) || !in_guest(s0 + 0x14, 8)) {
        warn_outside(kHook, "the answer's records", in_guest(holder, 4) ? s0 : holder);
        return;
    }
    const std::uint32_t clock = zephro::mem_read_u32(rdram, holder);
    if (!in_guest(clock, 1)) {
        warn_outside(kHook, "the answer's clock", clock);
        return;
    }
    if (zephro::mem_read_u8(rdram, clock) < zephro::mem_read_u16(rdram, s0 + 0x14)) {
        return;
    }
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: Rampart City's answer time ran out in state %d\n",
                    zephro::mem_read_u8(rdram, s0 + 27));
    }
    set_reg(ctx, kV1, 0);
}

void hook_answer_state(std::uint8_t*, GuestContext* ctx) {
    if (shrines_restored()) {
        set_reg(ctx, kA1, 8);
    }
}

void hook_amber_test_passed(std::uint8_t* rdram, GuestContext* ctx) {
    if (!shrines_restored()) {
        return;
    }
    // Act 7 counts as not yet won and act 8 or later as won, one act further than in
    // hook_test_progress.
    const bool won_before = act_of(rdram, ctx, kShrineActMap, "Amber Plains' test") > 7;
    set_reg(ctx, kV0, won_before ? 1 : 0);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: Amber Plains' test passed, %s\n",
                    won_before ? "already won" : "won now");
    }
}

// Makes the player let go of a carryable that belongs to the timed-out test. It does not consult
// the shrines option.
void hook_amber_test_timeout(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "Amber Plains' timeout";
    const std::uint32_t sp = reg(ctx, kSp);
    // These 32 bytes span both stack values read below, the count at +52 and the player at +80.
    if (!in_guest(sp + 52, 32)) {
        warn_outside(kHook, "the test's stack", sp);
        return;
    }
    const auto count = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, sp + 52));
    const std::uint32_t carryables = reg(ctx, kV0);
    const std::uint32_t player = zephro::mem_read_u32(rdram, sp + 80);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: Amber Plains' test timed out, %d carryables\n", count);
    }
    if (count <= 0 || player == 0) {
        return;
    }
    const std::uint32_t state = in_guest(player, 0xBC) ? zephro::mem_read_u32(rdram, player + 0xB8) : 0;
    // The 64-bit factor keeps the size from wrapping: a count of 0x40000000 times 4 would be 0 in
    // 32 bits and the check would cover nothing.
    if (!in_guest(state + 0x868, 4) || !in_guest(carryables, 4ull * static_cast<std::uint32_t>(count))) {
        warn_outside(kHook, "the player or the carryables", in_guest(state + 0x868, 4) ? carryables : player);
        return;
    }
    const std::uint32_t carried = zephro::mem_read_u32(rdram, state + 0x868);
    if (carried == 0) {
        return;
    }
    for (std::int32_t i = 0; i < count; i++) {
        // Something carried from elsewhere is not in the list and stays in the player's hands.
        if (zephro::mem_read_u32(rdram, carryables + 4 * static_cast<std::uint32_t>(i)) == carried) {
            {
                restoration::CallFrame frame(ctx);
                restoration::call_object_slot(rdram, ctx, player, 0x30, {player, 0}, kHook);
            }
            if (logging()) {
                log::printf(log::Category::Game, log::Level::Debug,
                            "velunei: Amber Plains' timeout drops the carried object 0x%X\n", carried);
            }
            return;
        }
    }
}

void hook_amber_test_event(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t s0 = reg(ctx, kS0);
    if (!in_guest(s0 + 21, 1)) {
        warn_outside("Amber Plains' event", "the test", s0);
        return;
    }
    const std::uint32_t state = zephro::mem_read_u8(rdram, s0 + 21);
    const auto event = static_cast<std::int32_t>(reg(ctx, kT4)); // t4
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: Amber Plains' event %d in state %d\n", event + 1,
                    static_cast<int>(state));
    }
    // Events count from zero in t4, so the 3 tested here is logged as event 4. Only in state 5 is
    // it replaced by 255; every other pairing passes through unchanged.
    if (shrines_restored() && event == 3 && state == 5) {
        set_reg(ctx, kT4, 255);
        if (logging()) {
            log::printf(log::Category::Game, log::Level::Debug, "velunei: Amber Plains' win keeps its reward\n");
        }
    }
}

void hook_tablet_room_solved(std::uint8_t* rdram, GuestContext* ctx) {
    if (!tablets_restored()) {
        return;
    }
    // The same bit drives the first row of kWings, so solving this room also makes that palace
    // wing fade out when the palace is restored.
    set_bit_if_clear(rdram, ctx, 1323);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: Cape Mirth's tablet room solved\n");
    }
}

// Puts 5 into t7 from the bit that hook_tablet_room_solved sets, so the room stays solved on later
// visits.
void hook_tablet_room_state(std::uint8_t* rdram, GuestContext* ctx) {
    if (tablets_restored() && bit_value(rdram, ctx, 1323) != 0) {
        set_reg(ctx, kT7, 5);
    }
}

void hook_third_tablet(std::uint8_t* rdram, GuestContext* ctx) {
    if (!tablets_restored()) {
        return;
    }
    const std::uint32_t sp = reg(ctx, kSp);
    const std::uint32_t record = in_guest(sp + 32, 4) ? zephro::mem_read_u32(rdram, sp + 32) : 0;
    if (!in_guest(record + 0x1C, 2)) {
        warn_outside("the third tablet", "the tablet's record", record);
        return;
    }
    // Other tablets reach this point as well; only the one whose record holds 567 is counted.
    if (zephro::mem_read_u16(rdram, record + 0x1C) != 567) {
        return;
    }
    {
        restoration::CallFrame frame(ctx);
        call_game(rdram, ctx, restoration::game::kCountBit, {571});
    }
    set_bit(rdram, ctx, 572);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: the third tablet is counted\n");
    }
}

void hook_tablet_room_stays(std::uint8_t*, GuestContext* ctx) {
    if (tablets_restored()) {
        set_reg(ctx, kV0, 1);
    }
}

// Returns 1 on each crossing while bit 564 is clear and 0 otherwise. Arming happens once, so the
// log line is not repeated until the scene has used up the flag.
std::int32_t hook_lantern_falls_plane(std::uint8_t* rdram, GuestContext* ctx) {
    if (!tablets_restored() || bit_value(rdram, ctx, 564) != 0) {
        return 0;
    }
    if (!ferndome_armed) {
        ferndome_armed = true;
        if (logging()) {
            log::printf(log::Category::Game, log::Level::Debug,
                        "velunei: Lantern Falls' tablet plane crossed, FernDome's scene next\n");
        }
    }
    return 1;
}

void hook_ferndome_scene(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t s0 = reg(ctx, kS0);
    if (!ferndome_armed || !in_guest(s0 + 0x18, 4)) {
        return;
    }
    // The flag alone is not enough, because other records pass through here too. It stays armed
    // until one with both values arrives, and is then cleared so that the scene is forced once per
    // arming.
    if (zephro::mem_read_u16(rdram, s0 + 0x1A) != 150 || zephro::mem_read_u16(rdram, s0 + 0x18) != 564) {
        return;
    }
    ferndome_armed = false;
    set_reg(ctx, kV0, 1);
    if (logging()) {
        log::printf(log::Category::Game, log::Level::Debug, "velunei: FernDome's scene plays\n");
    }
}

// Makes one of the four text blocks go off when the player comes within 60 units, by forcing v0 to
// 1. Otherwise v0 keeps the game's own result.
void hook_palace_text_block(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the palace's text block";
    if (!palace_restored()) {
        return;
    }
    const std::uint32_t sp = reg(ctx, kSp), s0 = reg(ctx, kS0);
    const std::uint32_t object = in_guest(sp + 40, 4) ? zephro::mem_read_u32(rdram, sp + 40) : 0;
    if (!in_guest(object, 0xBC) || !in_guest(s0 + 0x0C, 1)) {
        warn_outside(kHook, "the text block", object);
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    if (!in_guest(setup, 2)) {
        return;
    }
    const auto type = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup));
    // A nonzero byte at s0 + 0x0C rules the block out before the player is looked up.
    if (type < 1427 || type > 1430 || zephro::mem_read_u8(rdram, s0 + 0x0C) != 0) {
        return;
    }
    const std::uint32_t player = player_of(rdram, ctx, kHook);
    if (player == 0) {
        return;
    }
    const float dx = zephro::mem_read_f32(rdram, player + 0x0C) - zephro::mem_read_f32(rdram, object + 0x0C);
    const float dz = zephro::mem_read_f32(rdram, player + 0x14) - zephro::mem_read_f32(rdram, object + 0x14);
    // Squared distance against 60 squared, height ignored: offsets of 30 and 40 give 2500 and
    // trigger it, while 60 and 0 give exactly 3600 and do not.
    if (dx * dx + dz * dz < 3600.0f) {
        set_reg(ctx, kV0, 1);
        if (logging()) {
            log::printf(log::Category::Game, log::Level::Debug, "velunei: palace text block 0x%X goes off\n", type);
        }
    }
}

// Fades or slides the palace pieces according to their game bits. It finds the object's row from
// its setup data, moves that row's presence towards 0 or 1, then poses the object from the result.
void hook_palace_wing_objects(std::uint8_t* rdram, GuestContext* ctx) {
    constexpr const char* kHook = "the palace's wings";
    if (!palace_restored()) {
        return;
    }
    const std::uint32_t object = reg(ctx, kA0);
    if (!in_guest(object, 0xBC)) {
        warn_outside(kHook, "the object", object);
        return;
    }
    const std::uint32_t setup = zephro::mem_read_u32(rdram, object + 0x4C);
    if (!in_guest(setup, 0x1C)) {
        return;
    }
    const auto type = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, setup));
    // Masking out bit 1 folds 1438 onto 1436, so exactly these two types pass.
    if ((type & 0xFFFD) != 1436) {
        return;
    }
    const float x = zephro::mem_read_f32(rdram, setup + 8), y = zephro::mem_read_f32(rdram, setup + 0xC),
                z = zephro::mem_read_f32(rdram, setup + 0x10);
    std::size_t index = 0;
    for (; index < std::size(kWings); index++) {
        const WingRow& row = kWings[index];
        // Exact float comparison works because the setup position is compared, not the object's
        // own, which this hook moves. The type need not be matched, as no 1436 row shares the 1438
        // position.
        if (row.x == x && row.y == y && row.z == z && (type != 1438 || zephro::mem_read_u16(rdram, setup + 0x1A) == row.angle)) {
            break;
        }
    }
    if (index == std::size(kWings)) {
        return;
    }
    const WingRow& row = kWings[index];
    Wing& wing = wings[index];
    const float target = bit_value(rdram, ctx, row.bit) != 0 ? 0.0f : 1.0f;
    // A newly seen object jumps straight to its target, so entering with the bit already set shows
    // the piece gone instead of replaying its disappearance.
    if (wing.object != object) {
        wing.object = object;
        wing.presence = target;
    } else {
        // A full change takes 90 units of frame duration: 90 calls at a duration of 1, or 30 at 3.
        // The clamps below make presence land exactly on 0 or 1, which the comparison with 0.0f
        // further down relies on.
        const float step = zephro::mem_read_f32(rdram, restoration::game::kFrameDuration) / 90.0f;
        if (wing.presence < target) {
            wing.presence = std::min(target, wing.presence + step);
        } else if (wing.presence > target) {
            wing.presence = std::max(target, wing.presence - step);
        }
    }
    SavedContext saved(ctx);
    if (type == 1436) {
        std::uint32_t phase;
        // The argument travels as a raw 32-bit word, so the float's bits are copied; a numeric
        // conversion would turn every value between 0 and 1 into 0.
        std::memcpy(&phase, &wing.presence, 4);
        {
            restoration::CallFrame frame(ctx);
            call_game(rdram, ctx, restoration::game::kSetAnimation, {object, 0, phase, 0});
        }
        // Only a fully faded piece is moved 1000 units down, from 95 to -905 for the first row.
        // During the fade it keeps its place.
        zephro::mem_write_f32(rdram, object + 0x10, wing.presence == 0.0f ? row.y - 1000.0f : row.y);
        return;
    }
    // Positions are computed from the row each time, so nothing drifts. A presence of 0.25 gives
    // 75, which puts the 16384 piece at z 23115.
    const float open = (1.0f - wing.presence) * 100.0f;
    zephro::mem_write_u16(rdram, object + 4, row.angle);
    zephro::mem_write_f32(rdram, object + 0x0C, row.x + row.dx * open);
    zephro::mem_write_f32(rdram, object + 0x10, row.y + row.dy * open);
    zephro::mem_write_f32(rdram, object + 0x14, row.z + row.dz * open);
    if (wing.presence > 0.0f) {
        const std::uint32_t player = player_of(rdram, ctx, kHook);
        if (player != 0) {
            const float px = zephro::mem_read_f32(rdram, player + 0x0C);
            // Holds the player at x 10215 when they get between 10090 and that line. Each of the
            // four pieces does this until its own presence reaches 0, so the way opens only after
            // all four bits are set and the slides have finished.
            if (px < 10215.0f && px > row.x - 100.0f) {
                zephro::mem_write_f32(rdram, player + 0x0C, 10215.0f);
            }
        }
    }
}

// Must mirror the initial values above, the two pad bytes included, so that a test starts as a
// fresh run would.
void reset_for_tests() {
    placements = {};
    wings = {};
    pad_bit = 0;
    pad_bytes[0] = 0x02;
    pad_bytes[1] = 0x64;
    remembered_act = 0;
    red_velunei_sent = false;
    ferndome_armed = false;
}

} // namespace vare::velunei
