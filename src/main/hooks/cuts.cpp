/*
 * Detects sudden changes of cameras and objects and writes marker groups into the game's display
 * lists, with ids that change when something cut or jumped. hook_frame_start has to run first in
 * each frame: it advances the frame number that lets each record be measured once, and notes
 * whether the world origin moved. Cuts of camera 0 raise a shared marker count that enters the ids
 * of objects and model parts, so the camera hook affects the groups written after it. All state
 * lives in the single object m. Most hooks reserve space through a checked write pointer, write
 * their commands, then store the advanced pointer.
 */
#include "hooks/cuts.h"

#include "hooks/guest_access.h"

#include "platform/log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace vare::cuts {

namespace log = platform::log;

namespace {

// Holds the last measured position and angles with separate histories for moving and turning. A
// new record starts at the origin with empty histories, so a first sample more than 64 units away
// counts as a cut. `frame` is the frame last measured.
struct CameraRecord {
    float position[3] = {0, 0, 0};
    std::int32_t angles[3] = {0, 0, 0};
    float best_move = 0, last_move = 0, best_turn = 0, last_turn = 0;
    std::uint32_t frame = 0;
    std::uint32_t cuts = 0;
};

struct ObjectRecord {
    float position[3] = {0, 0, 0};
    float best_move = 0, last_move = 0;
    std::uint32_t frame = 0;
    std::uint32_t jumps = 0;
};

struct Markers {
    std::array<CameraRecord, 12> cameras;
    std::unordered_map<std::uint32_t, ObjectRecord> objects;
    std::uint32_t frame = 0;
    std::uint32_t markers = 0;
    std::uint32_t world_offset[2] = {0, 0};
    bool origin_moved = false;
    bool group_open = false;
};
Markers m;

// A change of `amount` that follows the recent ones is smooth: small, within four times the
// best smooth one, or within a factor of two of the last one. Records the amount either way.
bool is_cut(float amount, float small, float& best, float& last) {
    // With small 64 and both best and last at 50, an amount of 180 is smooth (at most 200), but
    // 1000 is a cut. A following 900 is smooth again, being within a factor of two of 1000, so
    // steady fast motion costs one cut. `best` is the latest smooth amount, not a maximum.
    const bool smooth = amount <= small || amount <= 4 * best || (last <= 2 * amount && amount <= 2 * last);
    if (smooth) {
        best = amount;
    }
    last = amount;
    return !smooth;
}

float distance(const float a[3], const float b[3]) {
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::uint32_t mix_id(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    const std::uint32_t id = ((((a * 0x9E3779B1u) ^ b) * 0x85EBCA6Bu ^ c) * 0xC2B2AE35u ^ d) * 0x27D4EB2Fu;
    // The result is odd and at most 0x7FFFFFFF, so it is neither zero nor the 0xFFFFFFFF that
    // hook_frame_start uses.
    return (id >> 1) | 1;
}

void read_floats(const std::uint8_t* rdram, std::uint32_t at, float out[3]) {
    for (int i = 0; i < 3; i++) {
        out[i] = zephro::mem_read_f32(rdram, at + 4 * static_cast<std::uint32_t>(i));
    }
}

} // namespace

void hook_frame_start(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t holder = reg(ctx, kA0);
    // 24 bytes cover the larger case, the 8-byte enable command and a 16-byte group. On 0 the
    // frame number stays as it was, so records already measured are not measured again.
    const std::uint32_t at = checked_write_pointer(rdram, holder, 24, "the frame marker");
    if (at == 0) {
        return;
    }
    dl::put_enable(rdram, at);
    const std::uint32_t x = zephro::mem_read_u32(rdram, kWorldOffset);
    const std::uint32_t z = zephro::mem_read_u32(rdram, kWorldOffset + 4);
    // The raw words are compared, so any change of bits counts. The result holds for the whole
    // frame and selects the flags of object and model groups.
    m.origin_moved = x != m.world_offset[0] || z != m.world_offset[1];
    m.world_offset[0] = x;
    m.world_offset[1] = z;
    m.group_open = false;
    std::uint32_t end = at + 8;
    if (m.origin_moved) {
        dl::put_group(rdram, end, 0xFFFFFFFF, 0x02230AAC);
        end += 16;
        if (log_switches().cuts) {
            log::printf(log::Category::Game, log::Level::Debug, "step: frame %u\n", m.frame);
        }
    }
    zephro::mem_write_u32(rdram, holder, end);
    // The step message above prints the number before this increment; cut and jump messages of the
    // same frame print the one after it.
    m.frame++;
}

void hook_camera(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t camera = reg(ctx, kS0);
    const std::uint32_t holder = reg(ctx, kA1);
    // Room for a cut marker of camera 0 and the camera's own group.
    std::uint32_t at = checked_write_pointer(rdram, holder, 32, "the camera marker");
    if (at == 0) {
        return;
    }
    // The record at 0x800A62D8 gives index 1. An address below the table wraps to a huge unsigned
    // value and, like one past the end, is capped to 11.
    const unsigned k = std::min<std::uint32_t>((camera - kCameraRecords) / 96, 11);
    CameraRecord& r = m.cameras[k];
    // The 0x12 bytes span three floats at 0x44 and three 16-bit angles at 0x50. A second call in
    // the same frame skips the measuring and only writes the group.
    if (r.frame != m.frame && in_guest(camera + 0x44, 0x12)) {
        float position[3];
        read_floats(rdram, camera + 0x44, position);
        std::int32_t angles[3];
        float turned = 0;
        for (int i = 0; i < 3; i++) {
            angles[i] = zephro::mem_read_u16(rdram, camera + 0x50 + 2 * static_cast<std::uint32_t>(i));
            // Taking the difference in 16 bits follows the shortest way round: from 0xFFF0 to
            // 0x0010 is 32, not 65504. The largest of the three axes counts.
            const auto change = static_cast<std::int16_t>(static_cast<std::uint16_t>(angles[i] - r.angles[i]));
            turned = std::max(turned, static_cast<float>(std::abs(change)));
        }
        // Both tests run before they are combined, since each also updates its history; inside the
        // || a moving cut would skip the turning one.
        const bool moved_cut = is_cut(distance(position, r.position), 64, r.best_move, r.last_move);
        const bool turned_cut = is_cut(turned, 2048, r.best_turn, r.last_turn);
        if (moved_cut || turned_cut) {
            r.cuts++;
            if (k == 0) {
                m.markers++;
                dl::put_group(rdram, at, 0x57000000 | (m.markers & 0xFFFFFF), 0x02231554);
                at += 16; // the camera's own group follows the cut marker
            }
            if (log_switches().cuts) {
                log::printf(log::Category::Game, log::Level::Debug, "cut: camera %u, frame %u, moved %.1f, turned %.0f\n", k,
                            m.frame, static_cast<double>(r.last_move), static_cast<double>(r.last_turn));
            }
        }
        std::copy(position, position + 3, r.position);
        std::copy(angles, angles + 3, r.angles);
        r.frame = m.frame;
    }
    // The id holds the camera index above 16 bits of its cut count: camera 2 after 3 cuts gives
    // 0x43020003. Each cut therefore changes the id.
    dl::put_group(rdram, at, 0x43000000 + (k << 16) + (r.cuts & 0xFFFF), 0x02230AAA);
    zephro::mem_write_u32(rdram, holder, at + 16);
}

void hook_object_jump(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t object = reg(ctx, kS0);
    const std::uint32_t at = checked_write_pointer(rdram, reg(ctx, kSp) + 0x68, 16, "the object marker");
    if (at == 0) {
        return;
    }
    // The record is created on first sight and keyed by guest address, so an object that reuses an
    // address inherits the earlier history.
    ObjectRecord& r = m.objects[object];
    if (r.frame != m.frame && in_guest(object + 0x0C, 12)) {
        float position[3];
        read_floats(rdram, object + 0x0C, position);
        const float moved = distance(position, r.position);
        if (is_cut(moved, 64, r.best_move, r.last_move)) {
            r.jumps++;
            if (log_switches().cuts) {
                log::printf(log::Category::Game, log::Level::Debug, "jump: object %08X, frame %u, moved %.1f\n", object, m.frame,
                            static_cast<double>(moved));
            }
        }
        std::copy(position, position + 3, r.position);
        r.frame = m.frame;
    }
    // A jump of this object or a cut of camera 0 gives a new id; otherwise it stays the same for
    // the same object and s1.
    const std::uint32_t id = mix_id(object, reg(ctx, kS1), r.jumps, m.markers);
    dl::put_group(rdram, at, id, m.origin_moved ? 0x02212AAD : 0x02213555);
    zephro::mem_write_u32(rdram, reg(ctx, kSp) + 0x68, at + 16);
}

void hook_object_end(std::uint8_t* rdram, GuestContext* ctx) {
    // Here the write pointer itself is in t2, not in a memory word, so it is checked directly and
    // advanced in the register.
    const std::uint32_t at = reg(ctx, kT2);
    if (!in_guest(at, 8)) {
        warn_outside("the object end marker", "the display-list write pointer", at);
        return;
    }
    dl::put_group_end(rdram, at);
    set_reg(ctx, kT2, at + 8);
}

void hook_group_begin(std::uint8_t* rdram, GuestContext* ctx, std::int32_t part) {
    // Part 0 reads the matrix address from sp + 0xA4, part 64 from sp + 0xE4.
    const std::uint32_t slot = reg(ctx, kSp) + 0xA4 + static_cast<std::uint32_t>(part);
    if (!in_guest(slot, 4)) {
        warn_outside("the model marker", "the model's matrix word", slot);
        return;
    }
    // Keeping the low 29 bits maps a physical, cached or uncached address to the same 0x80000000
    // range.
    const std::uint32_t matrix = 0x80000000u + (zephro::mem_read_u32(rdram, slot) & 0x1FFFFFFF);
    if (!in_guest(matrix, 0x20)) {
        warn_outside("the model marker", "the model's matrix", matrix);
        return;
    }
    const std::uint32_t at = checked_write_pointer(rdram, kModelWritePointer, 16, "the model marker");
    if (at == 0) {
        return;
    }
    // Adding the rounded world offset makes the position independent of the origin: 100 + 2000 and
    // 50 + 2050 both give 2100, so an origin step does not change the id.
    const auto whole = [&](std::uint32_t offset, std::uint32_t world) {
        const auto integer = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, matrix + offset));
        return static_cast<std::uint32_t>(integer + static_cast<std::int32_t>(std::lround(zephro::mem_read_f32(rdram, world))));
    };
    const std::uint32_t x = whole(0x18, kWorldOffset);
    const std::uint32_t z = whole(0x1C, kWorldOffset + 4);
    const std::uint32_t id = mix_id(reg(ctx, kS6), x, z, (m.markers << 8) ^ static_cast<std::uint32_t>(part));
    const std::uint32_t still = m.origin_moved ? 1 : 2;
    std::uint32_t flags = 0x02210004;
    // Each two-bit field from bit 3 to bit 12 gets the value 1 or 2, giving flags 0x02210AAC after
    // an origin move and 0x02211554 otherwise, before bit 0.
    for (const unsigned bit : {3u, 5u, 7u, 9u, 11u}) {
        flags |= still << bit;
    }
    // Only the first group since the last end gets bit 0; hook_group_end writes a single end
    // however many parts were begun.
    if (!m.group_open) {
        flags |= 1;
    }
    dl::put_group(rdram, at, id, flags);
    zephro::mem_write_u32(rdram, kModelWritePointer, at + 16);
    m.group_open = true;
}

void hook_group_end(std::uint8_t* rdram, GuestContext*) {
    // Without a group begun there is nothing to close, for instance when hook_group_begin returned
    // early.
    if (!m.group_open) {
        return;
    }
    const std::uint32_t at = checked_write_pointer(rdram, kModelWritePointer, 8, "the model end marker");
    if (at == 0) {
        return;
    }
    dl::put_group_end(rdram, at);
    zephro::mem_write_u32(rdram, kModelWritePointer, at + 8);
    m.group_open = false;
}

std::uint32_t frame_counter() { return m.frame; }
std::uint32_t marker_counter() { return m.markers; }
std::uint32_t camera_cut_count(unsigned camera) { return camera < m.cameras.size() ? m.cameras[camera].cuts : 0; }
std::uint32_t object_jump_count(std::uint32_t object) {
    // find is used so that asking about an unknown object does not create a record.
    const auto it = m.objects.find(object);
    return it == m.objects.end() ? 0 : it->second.jumps;
}
void reset_for_tests() { m = Markers{}; }

} // namespace vare::cuts
