/*
 * Keeps the player out of the terrain by testing the map triangles above and below the feet.
 * hook_rescue gets the player from the game, turns the position into a cell of the 16 x 16 grid
 * and scans that cell's record in each layer into one Surfaces result. That result either stores
 * the position as good or, with a floor above and none below, brings the stored one back.
 * hook_mark_cell shares only the cell lookup and writes a mark into a grid.
 */
#include "hooks/ground.h"

#include "hooks/guest_access.h"

#include "platform/log.h"

#include <cmath>
#include <optional>

namespace vare::ground {

namespace log = platform::log;

namespace {

constexpr float kCellSize = 640;
constexpr std::uint32_t kOriginCell = 0x80092A68;
constexpr std::uint32_t kLayerGrids = 0x800B96D0;
// Holds the address of a table of record pointers, indexed by the map number that a layer's grid
// gives for the cell.
constexpr std::uint32_t kMapRecords = 0x800B96B4;
constexpr unsigned kLayers = 5;
constexpr std::uint8_t kLastMap = 79;
constexpr std::uint8_t kMarked = 253;

struct GoodPosition {
    float previous[3];
    float current[3];
};
// Outlives the call. It is dropped when there is no player or when the player is in the ground 60
// units or more away from it; a frame that cannot be judged leaves it as it was.
std::optional<GoodPosition> good;

struct Cell {
    int index;      // cx + 16 * cz in the grid
    float corner_x; // where the cell starts
    float corner_z;
};

// The grid cell of a position, if it lies in the 16 x 16 grid around the origin cell.
std::optional<Cell> cell_of(const std::uint8_t* rdram, float x, float z) {
    const float fx = std::floor(x / kCellSize), fz = std::floor(z / kCellSize);
    if (!(std::fabs(fx) < 1e6f && std::fabs(fz) < 1e6f)) {
        return std::nullopt; // NaN or far beyond any map
    }
    const int cx = static_cast<int>(fx) - static_cast<std::int32_t>(zephro::mem_read_u32(rdram, kOriginCell));
    const int cz = static_cast<int>(fz) - static_cast<std::int32_t>(zephro::mem_read_u32(rdram, kOriginCell + 4));
    if (cx < 0 || cx > 15 || cz < 0 || cz > 15) {
        return std::nullopt;
    }
    // Rounding down gives x = -100 an fx of -1 and a corner at -640, so the point lies 540 into
    // its cell. cx and cz of 0 to 15 give an index of 0 to 255, inside a 256-byte grid.
    return Cell{cx + 16 * cz, fx * kCellSize, fz * kCellSize};
}

// Gathered over all layers of one cell, so a floor in one layer makes up for a gap in another.
struct Surfaces {
    std::optional<float> above; // the lowest surface above the player's feet
    bool above_is_floor = false;
    bool floor_below = false;
    bool bad_record = false;
};

struct Vertex {
    float x, y, z;
};

// The surfaces of one map record's triangles at (px, pz), for a player at height y.
void scan_record(const std::uint8_t* rdram, std::uint32_t record, float px, float y, float pz, Surfaces& s) {
    if (!in_guest(record, 0x38)) {
        s.bad_record = true;
        return;
    }
    const std::uint32_t vertices = zephro::mem_read_u32(rdram, record + 4);
    const std::uint32_t triangles = zephro::mem_read_u32(rdram, record + 8);
    const std::uint32_t blocks = zephro::mem_read_u32(rdram, record + 0x0C);
    const std::uint32_t block_count = zephro::mem_read_u16(rdram, record + 0x36);
    if (!in_guest(blocks, 24ull * block_count + 32)) {
        s.bad_record = true;
        return;
    }
    for (std::uint32_t b = 0; b < block_count; b++) {
        const std::uint32_t block = blocks + 24 * b;
        if (zephro::mem_read_u8(rdram, block) & 0x20) {
            continue;
        }
        const std::uint32_t base = zephro::mem_read_u16(rdram, block + 4);
        const std::uint32_t first = zephro::mem_read_u16(rdram, block + 6);
        // A block's end is the next block's first triangle, as 0x1E is 24 + 6. The last block
        // therefore reads past its own 24 bytes, which the 32 extra bytes in the check above
        // cover.
        const std::uint32_t end = zephro::mem_read_u16(rdram, block + 0x1E);
        if (end <= first) {
            continue;
        }
        if (!in_guest(triangles + 8 * first, 8ull * (end - first)) || !in_guest(vertices + 16 * base, 16ull * 64)) {
            s.bad_record = true;
            return;
        }
        for (std::uint32_t t = first; t < end; t++) {
            const std::uint32_t w0 = zephro::mem_read_u32(rdram, triangles + 8 * t);
            const std::uint32_t w1 = zephro::mem_read_u32(rdram, triangles + 8 * t + 4);
            const std::uint32_t index[3] = {base + ((w0 >> 13) & 0x1F), base + ((w0 >> 7) & 0x3F), base + ((w0 >> 1) & 0x3F)};
            Vertex v[3];
            for (int i = 0; i < 3; i++) {
                const std::uint32_t at = vertices + 16 * index[i];
                const auto coord = [&](std::uint32_t o) {
                    return static_cast<float>(static_cast<std::int16_t>(zephro::mem_read_u16(rdram, at + o)));
                };
                v[i] = {coord(0), coord(2), coord(4)};
            }
            // Twice the signed area seen from above. A vertical or collapsed triangle gives 0 and
            // is skipped: it has no single height at a point, and the divisions below would fail.
            const float area = (v[1].x - v[0].x) * (v[2].z - v[0].z) - (v[2].x - v[0].x) * (v[1].z - v[0].z);
            if (std::fabs(area) < 1e-6f) {
                continue;
            }
            // l0, l1 and l2 are the point's barycentric weights, which add up to 1. Dividing by
            // the signed area makes them positive inside for either winding; a weight of 0, on an
            // edge, still counts as inside.
            const float l1 = ((px - v[0].x) * (v[2].z - v[0].z) - (v[2].x - v[0].x) * (pz - v[0].z)) / area;
            const float l2 = ((v[1].x - v[0].x) * (pz - v[0].z) - (px - v[0].x) * (v[1].z - v[0].z)) / area;
            const float l0 = 1 - l1 - l2;
            if (l0 < 0 || l1 < 0 || l2 < 0) {
                continue;
            }
            const float h = l0 * v[0].y + l1 * v[1].y + l2 * v[2].y;
            // A signed 14-bit field: 0x3FFF becomes -1 and is no floor, while 0x1FFF stays 8191
            // and is one.
            std::int32_t slope = static_cast<std::int32_t>((w1 >> 4) & 0x3FFF);
            if (slope & 0x2000) {
                slope -= 0x4000;
            }
            const bool floor = slope > 0;
            // One unit of slack: with the feet at 100, a floor at 101 counts as below and one at
            // 101.5 as above.
            if (h > y + 1) {
                // The flag moves with the height, so a ceiling at 120 hides a floor at 200 and no
                // rescue follows.
                if (!s.above || h < *s.above) {
                    s.above = h;
                    s.above_is_floor = floor;
                }
            } else if (floor) {
                s.floor_below = true;
            }
        }
    }
}

void read3(const std::uint8_t* rdram, std::uint32_t at, float out[3]) {
    for (std::uint32_t i = 0; i < 3; i++) {
        out[i] = zephro::mem_read_f32(rdram, at + 4 * i);
    }
}
void write3(std::uint8_t* rdram, std::uint32_t at, const float in[3]) {
    for (std::uint32_t i = 0; i < 3; i++) {
        zephro::mem_write_f32(rdram, at + 4 * i, in[i]);
    }
}

// Lowering sp keeps the called function's stack use off the interrupted function's frame; the
// result is read before the context is restored.
std::uint32_t find_player(std::uint8_t* rdram, GuestContext* ctx) {
    SavedContext saved(ctx);
    set_reg(ctx, kSp, reg(ctx, kSp) - 64);
    return call_game(rdram, ctx, game::kPlayer);
}

} // namespace

void hook_rescue(std::uint8_t* rdram, GuestContext* ctx) {
    std::uint32_t player;
    std::int32_t standing;
    {
        // Both calls run on one saved context, restored at each exit from this block, early
        // returns included. Only player and standing carry their results out.
        SavedContext saved(ctx);
        set_reg(ctx, kSp, reg(ctx, kSp) - 64);
        player = call_game(rdram, ctx, game::kPlayer);
        if (player == 0) {
            good.reset();
            return;
        }
        if (!in_guest(player, 0xBC)) {
            warn_outside("the ground rescue", "the player", player);
            return;
        }
        const std::uint32_t table = zephro::mem_read_u32(rdram, player + 0x68);
        if (!in_guest(table + 0x11C, 4)) {
            warn_outside("the ground rescue", "the player's function table", table);
            return;
        }
        standing = static_cast<std::int32_t>(call_game(rdram, ctx, zephro::mem_read_u32(rdram, table + 0x11C), {player}));
    }
    float previous[3], current[3];
    read3(rdram, player + 0x0C, previous);
    read3(rdram, player + 0x18, current);
    const std::optional<Cell> cell = cell_of(rdram, current[0], current[2]);
    if (!cell) {
        return;
    }
    // The triangles are measured from the cell's corner in x and z, so the point must be too; the
    // height is passed unshifted.
    const float px = current[0] - cell->corner_x, pz = current[2] - cell->corner_z;
    Surfaces s;
    const std::uint32_t records = zephro::mem_read_u32(rdram, kMapRecords);
    for (unsigned layer = 0; layer < kLayers; layer++) {
        const std::uint32_t grid = zephro::mem_read_u32(rdram, kLayerGrids + 4 * layer);
        if (grid == 0) {
            continue;
        }
        if (!in_guest(grid, 256)) {
            warn_outside("the ground rescue", "a map layer's grid", grid);
            return;
        }
        const std::uint8_t map = zephro::mem_read_u8(rdram, grid + static_cast<std::uint32_t>(cell->index));
        if (map > kLastMap) {
            continue;
        }
        if (!in_guest(records + 4u * map, 4)) {
            warn_outside("the ground rescue", "the table of map records", records);
            return;
        }
        const std::uint32_t record = zephro::mem_read_u32(rdram, records + 4u * map);
        if (record == 0) {
            continue;
        }
        scan_record(rdram, record, px, current[1], pz, s);
        // Half a scan could show a floor above and miss the one below, so the frame is given up
        // and the good position stays.
        if (s.bad_record) {
            warn_outside("the ground rescue", "a map record or its lists", record);
            return;
        }
    }
    if (s.above && s.above_is_floor && !s.floor_below) {
        if (good) {
            const float dx = good->current[0] - current[0], dy = good->current[1] - current[1],
                        dz = good->current[2] - current[2];
            // Compares squares, so the limit is 60 units: an offset of (30, 40, 30) gives 3400 and
            // is pulled back, while (60, 0, 0) gives 3600 and is not.
            if (dx * dx + dy * dy + dz * dz < 3600) {
                write3(rdram, player + 0x0C, good->previous);
                write3(rdram, player + 0x18, good->current);
                zephro::mem_write_f32(rdram, player + 0x28, 0);
                const std::uint32_t state = zephro::mem_read_u32(rdram, player + 0xB8);
                if (state != 0 && in_guest(state + 0x32C, 2)) {
                    zephro::mem_write_u16(rdram, state + 0x32C, 0);
                }
                if (log_switches().ground) {
                    log::printf(log::Category::Game, log::Level::Debug,
                                "ground: in the ground at (%.0f, %.0f, %.0f), back to (%.0f, %.0f, %.0f)\n",
                                static_cast<double>(current[0]), static_cast<double>(current[1]), static_cast<double>(current[2]),
                                static_cast<double>(good->current[0]), static_cast<double>(good->current[1]),
                                static_cast<double>(good->current[2]));
                }
                // The good position stays stored, so a player who sinks again next frame returns
                // to the same place.
                return;
            }
            good.reset();
        }
        return;
    }
    // Stricter than the opposite of the rescue test: under a bridge, with floors both below and
    // above, the player is not rescued and the position is not stored.
    if (s.floor_below && !(s.above && s.above_is_floor) && standing != -1) {
        GoodPosition g;
        std::copy(previous, previous + 3, g.previous);
        std::copy(current, current + 3, g.current);
        good = g;
    }
}

void hook_mark_cell(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t holder = reg(ctx, kSp) + 0x70;
    if (!in_guest(holder, 4)) {
        return;
    }
    const std::uint32_t object = zephro::mem_read_u32(rdram, holder);
    if (!in_guest(object, 4)) {
        return;
    }
    const std::uint32_t grid = zephro::mem_read_u32(rdram, object);
    // Byte 119 is cell (7, 7), as 7 + 16 * 7 = 119; a grid without the mark there is left alone.
    if (grid == 0 || !in_guest(grid, 256) || zephro::mem_read_u8(rdram, grid + 119) != kMarked) {
        return;
    }
    const std::uint32_t player = find_player(rdram, ctx);
    if (player == 0 || !in_guest(player + 0x18, 12)) {
        return;
    }
    const std::optional<Cell> cell =
        cell_of(rdram, zephro::mem_read_f32(rdram, player + 0x18), zephro::mem_read_f32(rdram, player + 0x20));
    if (cell) {
        zephro::mem_write_u8(rdram, grid + static_cast<std::uint32_t>(cell->index), kMarked);
    }
}

bool has_good_position() { return good.has_value(); }

void reset_for_tests() { good.reset(); }

} // namespace vare::ground
