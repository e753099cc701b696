/*
 * Builds the menu options that switch between the prototype's behaviour and the restored one, and
 * gives the restoration hooks shared ways to read guest memory and call guest functions. An option
 * travels from the kOptions table through add_rows into the config, and restored() later reads it
 * back by the same key. The guest helpers stack up: call_slot finds a function through
 * interface_slot, and the map act, curve and object helpers go through call_slot. Guest pointers
 * read along the way are range-checked, and a bad one is usually logged and turned into 0, false
 * or an early return. Some helpers save the context themselves, while others run in the caller's
 * frame, so check which before calling one from a hook.
 */
#include "hooks/restoration.h"

#include "frontend.h"
#include "hooks/game_fixes.h"
#include "hooks/guest_access.h"

#include <cmath>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

namespace vare::restoration {

// The key ties a row to the rest of the code: add_rows matches it by string and restored() asks
// the config for it, so a renamed key has to change in the add_option functions and the restored()
// callers too. Row order here does not set the order of registration; add_all does that.
const std::array<OptionRow, 13> kOptions = {{
    {"pembo_run", "Pembo's Run",
     "In the prototype, Pembo never runs to his mother in BrindleMoss Hollow, the run the Queen Mosstrotter's clue asks the "
     "player to watch. <b>Restored</b> starts it as the player comes near. <b>Original is the prototype as it was left</b>."},
    {"velunei_shrines", "Velunei Shrines",
     "<b>Restored</b>: all eight Velunei shrines can be reached and played, Cape Mirth's test ends once its baddie is beaten, "
     "and each spirit is released at Hexen Mountain. <b>Original is the prototype as it was left</b>: three shrines are reached "
     "from the world, Cape Mirth's test never ends, and Alder Grove's, Amber Plains' and Boreal Wastes' spirits have nowhere to "
     "go."},
    {"velunei_tablets", "Velunei Tablets",
     "FernDome hands Maerin the first Velunei tablet in Lantern Falls, Cape Mirth's third is found where the sand worm fell, the "
     "tablet room stays until it is solved, and its last puzzle opens a Transporter to Velunei Palace. <b>Original is the "
     "prototype as it was left</b>: the first tablet comes with no scene, the third is nowhere, and the last puzzle leads "
     "nowhere."},
    {"velunei_palace", "Velunei Palace",
     "Velunei Palace's four wings each have a section door, a console and a text block, and the four open the last door to the "
     "red Velunei, which sends the player on to Velgrim. <b>Original is the prototype as it was left</b>: the palace's rooms "
     "stand empty and lead nowhere."},
    {"ending", "Ending",
     "Once Velgrim is beaten and his fall has played, the game's own credits play, then the title. <b>Original is the prototype "
     "as it was left</b>: after his fall the fight starts again, and the game never ends."},
    {"ostrevan_dragon", "Ostrevan Dragon",
     "The ice spell on Cinder Crag's top can be picked up and cast, and the Pallorix arena at its bottom fills Maerin's magic "
     "while its fight is on, the Loam Sentinel there takes Cinder Crag's blue mushrooms from Maerin's items, and the arena, once "
     "won, leads into the Ostrevan Dragon's room. The dragon dies once its health runs out, and leaves the fourth RuneCairn for "
     "the Desert Vesper Point, which leads back out. <b>Original is the prototype as it was left</b>: the ice spell can't be "
     "taken or cast, the arena can't be won, nothing leads to the room, the fight never ends, and the fourth RuneCairn is "
     "nowhere."},
    {"desert_vesper_point", "Desert Vesper Point",
     "The prototype's Amber Plains fills the second RuneCairn's place on every load, and nothing leads up to it. <b>Restored</b> "
     "leaves the place empty until the stone is placed and adds a lift to the duct that leads there, in the corridor behind the "
     "round door. <b>Original is the prototype as it was left</b>."},
    {"treasure_lift", "Treasure Lift",
     "In SkyPacer Fortress the wind lift past the blasted wall lowers a player who steps in from the top, the way down to the "
     "treasure caves, and once the courtyard roof is blown one carrying a barrel too. <b>Original is the prototype as it was "
     "left</b>: from the top the wind only ever blows up, and the caves can't be reached."},
    {"skypacer_babies", "Baby SkyPacers",
     "In SkyPacer Fortress the baby SkyPacers Oswa's mother hid come out to be rescued once Oswa finds them, and the one on a "
     "balcony nothing reaches waits on the hall's floor below it. <b>Original is the prototype as it was left</b>: three of the "
     "five never come out, and that one can't be reached."},
    {"wind_bridge", "Wind Bridge",
     "In SkyPacer Fortress the wind over the shaft past the blasted wall holds a player carrying a barrel, so the barrels reach "
     "the courtyard and blow its roof. <b>Original is the prototype as it was left</b>: carrying one, she falls to the shaft's "
     "bottom."},
    {"boss_gravemaw", "BOSS GraveMaw",
     "In the prototype, beating the GraveMaw goes back to the title with no RuneCairn. <b>Restored</b> gives the third RuneCairn "
     "and opens the way back to Rampart City. <b>Original is the prototype as it was left</b>."},
    {"third_stone", "Third RuneCairn",
     "In the prototype, the Volcano Vesper Point and Rampart City never get past the first visit, so the third RuneCairn has "
     "nowhere to go, and nothing gives the glowpods Maerin plants. <b>Restored</b> moves both with the story, the vesper point "
     "on to its second visit once the stone is activated, and lays four glowpods in the cave under BrindleMoss Hollow once the "
     "stone is placed. <b>Original is the prototype as it was left</b>."},
    {"rampart_city", "Rampart City",
     "The prototype never built Rampart City's way in or its King's part: the Queen MossTrotter is missing, the gate stands "
     "open, and the third RuneCairn is active as soon as it is won. <b>Restored</b> brings the Queen to the corridor outside, "
     "has Tolvo anger a GlumTusk with Pembo's flame for ten teeth that open the gate, and has the King activate the stone. "
     "<b>Original is the prototype as it was left</b>."},
}};

namespace {

// Built on the first call and returned by reference, so the options share one list. The values 0
// and 1 matter beyond the menu, since restored() compares the stored value with 1.
const std::vector<zephro::config::EnumChoice>& choices() {
    static const std::vector<zephro::config::EnumChoice> list = {zephro::config::EnumChoice(0, "Original"),
                                                                 zephro::config::EnumChoice(1, "Restored")};
    return list;
}

// Registers the table's rows of the given keys, in the given order.
void add_rows(zephro::config::Config& general, std::initializer_list<const char*> keys) {
    // The keys form the outer loop so that rows are registered in the caller's order, not the
    // table's. A key with no matching row adds nothing and gives no warning.
    for (const char* key : keys) {
        for (const OptionRow& row : kOptions) {
            if (std::strcmp(row.key, key) == 0) {
                general.add_enum_option(row.key, row.label, row.description, choices(), 1, false);
            }
        }
    }
}

} // namespace

// The order of these calls is the order in which the options are registered.
void add_all(zephro::config::Config& general) {
    pembo_run::add_option(general);
    velunei::add_options(general);
    ending::add_option(general);
    ostrevan_dragon::add_option(general);
    desert_vesper_point::add_option(general);
    skypacer::add_options(general);
    wind_bridge::add_option(general);
    boss_gravemaw::add_option(general);
    third_stone::add_option(general);
    rampart_city::add_option(general);
}

// Asks the config on each call and keeps no copy, so the answer follows the current setting.
// std::get throws if the value held is not a std::uint32_t, so this suits enum options only.
bool restored(const char* key) {
    const zephro::config::ConfigValue value = menus().general_config().get_option_value(key);
    return std::get<std::uint32_t>(value) == 1;
}

// The flags are one 32-bit word per map, so map 13 is read at kMapLoaded + 52. A map number whose
// word falls outside guest memory counts as not loaded.
bool map_loaded(const std::uint8_t* rdram, std::uint32_t map) {
    const std::uint32_t word = game::kMapLoaded + 4 * map;
    return in_guest(word, 4) && zephro::mem_read_u32(rdram, word) != 0;
}

// Follows two pointers: the holder's word gives the object, and the object's first word gives its
// function table. The slot is a byte offset into that table, not an index. The holder itself is
// read unchecked, so the caller must pass a valid address.
std::uint32_t interface_slot(const std::uint8_t* rdram, std::uint32_t holder, std::uint32_t slot, const char* hook) {
    const std::uint32_t object = zephro::mem_read_u32(rdram, holder);
    if (!in_guest(object, 4)) {
        warn_outside(hook, "an interface", object);
        return 0;
    }
    const std::uint32_t table = zephro::mem_read_u32(rdram, object);
    // The word about to be read is what gets checked, so a table near the end of guest memory is
    // judged by the slot in use.
    if (!in_guest(table + slot, 4)) {
        warn_outside(hook, "an interface's function table", table);
        return 0;
    }
    return zephro::mem_read_u32(rdram, table + slot);
}

// Returns false without calling anything if no function is found, and then leaves *result
// untouched. Callers that read the result anyway must set it beforehand, as map_act does with 0.
bool call_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t holder, std::uint32_t slot,
               std::initializer_list<std::uint32_t> args, const char* hook, std::uint32_t* result) {
    const std::uint32_t function = interface_slot(rdram, holder, slot, hook);
    if (function == 0) {
        return false;
    }
    const std::uint32_t v0 = call_game(rdram, ctx, function, args);
    if (result != nullptr) {
        *result = v0;
    }
    return true;
}

// Works in two guest calls: one allocates a setup record, the other places an object from it once
// the fields are filled in. On a failed check the returned Placed is still empty, so callers
// should test it before using the object.
Placed place_object(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, const Placement& p, const char* hook,
                    const std::function<void(std::uint32_t setup)>& extra) {
    SavedContext saved(ctx);
    // Lowers the guest stack by 0x20 so that the stack argument stored below lands in this call's
    // own frame and not in that of the interrupted guest function.
    const std::uint32_t sp = reg(ctx, kSp) - 0x20;
    set_reg(ctx, kSp, sp);
    Placed placed;
    // The cast to 16 bits stops sign extension: a type of -1 is passed as 0xFFFF, not 0xFFFFFFFF.
    const std::uint32_t setup = call_game(rdram, ctx, game::kNewSetup, {p.length, static_cast<std::uint16_t>(p.type)});
    // The length must cover the 0x18-byte header plus the extra bytes, so four setup bytes need a
    // length of at least 0x1C. Without this the writes below could run past the record.
    if (!in_guest(setup, p.length) || p.length < 0x18 + p.setup_bytes.size()) {
        warn_outside(hook, "a new setup record", setup);
        return placed;
    }
    // The length is stored in 4-byte units, so 0x24 becomes 9. for_each_placement multiplies the
    // same byte by 4 to step over a record, so lengths should be multiples of 4.
    zephro::mem_write_u8(rdram, setup + 2, static_cast<std::uint8_t>(p.length / 4));
    if (p.mark) {
        zephro::mem_write_u8(rdram, setup + 4, 1);
    }
    zephro::mem_write_f32(rdram, setup + 0x08, p.x);
    zephro::mem_write_f32(rdram, setup + 0x0C, p.y);
    zephro::mem_write_f32(rdram, setup + 0x10, p.z);
    std::uint32_t at = setup + 0x18;
    for (const std::uint8_t byte : p.setup_bytes) {
        zephro::mem_write_u8(rdram, at++, byte);
    }
    // Runs after the standard fields are written and before the object is placed, so it can
    // override any of them and the placing call sees the result.
    if (extra) {
        extra(setup);
    }
    // The fifth argument. Under the MIPS o32 convention the first four go in registers and the
    // next is read from sp + 0x10.
    zephro::mem_write_u32(rdram, sp + 0x10, 0);
    placed.setup = setup;
    placed.object = call_game(rdram, ctx, game::kPlaceSetup, {setup, 5, map, 0xFFFFFFFFu});
    return placed;
}

// Walks records of varying length packed one after another, until the byte total at +8 is used up,
// a record fails a check or the visitor returns false.
void for_each_placement(const std::uint8_t* rdram, const char* hook, const std::function<bool(std::uint32_t record)>& visit) {
    const std::uint32_t data = zephro::mem_read_u32(rdram, game::kPlacementData);
    if (!in_guest(data, 0x24)) {
        warn_outside(hook, "the placement data", data);
        return;
    }
    const std::uint32_t bytes = zephro::mem_read_u16(rdram, data + 8);
    const std::uint32_t first = zephro::mem_read_u32(rdram, data + 0x20);
    std::uint32_t walked = 0;
    while (walked < bytes) {
        const std::uint32_t record = first + walked;
        // Only four bytes are checked at first, enough to read the length at +2; the full range is
        // checked once the length is known.
        if (!in_guest(record, 4)) {
            warn_outside(hook, "a placement record", record);
            return;
        }
        const std::uint32_t length = 4u * zephro::mem_read_u8(rdram, record + 2);
        // A zero length would leave the walk on the same record forever.
        if (length == 0) {
            return;
        }
        if (!in_guest(record, length)) {
            warn_outside(hook, "a placement record", record);
            return;
        }
        if (!visit(record)) {
            return;
        }
        // The length was read before the visit, so a visitor that edits the record does not upset
        // the step. With 0x3C bytes in total and records of 0x18 and 0x24, walked goes 0, 0x18,
        // 0x3C and the loop ends.
        walked += length;
    }
}

// Makes its guest call in the caller's context and saves nothing, so registers can change under
// the caller.
void for_each_loaded_curve(std::uint8_t* rdram, GuestContext* ctx, const char* hook,
                           const std::function<bool(std::uint32_t record)>& visit) {
    // The guest function writes its count through this pointer. The word lies at sp + 0x18 in the
    // current frame, so the caller must already have lowered sp far enough to leave it free. It is
    // zeroed first so that no stale stack value can pass for a count.
    const std::uint32_t count_word = reg(ctx, kSp) + 0x18;
    zephro::mem_write_u32(rdram, count_word, 0);
    std::uint32_t array = 0;
    if (!call_slot(rdram, ctx, game::kCurves, curves::kLoaded, {count_word}, hook, &array)) {
        return;
    }
    const std::uint32_t count = zephro::mem_read_u32(rdram, count_word);
    // Tested before the array pointer, so an empty list ends quietly whatever the pointer holds.
    if (count == 0) {
        return;
    }
    // The 8ull makes the product 64-bit. In 32 bits a count of 0x20000000 would wrap to a size of
    // 0.
    if (!in_guest(array, 8ull * count)) {
        warn_outside(hook, "the loaded curves", array);
        return;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        // Entries are pairs of words with the record pointer second, so entry 2 is read at array +
        // 0x14.
        const std::uint32_t record = zephro::mem_read_u32(rdram, array + 8 * i + 4);
        if (!in_guest(record, 0x20)) {
            warn_outside(hook, "a curve record", record);
            return;
        }
        if (!visit(record)) {
            return;
        }
    }
}

// saved_ is constructed before the body lowers sp, so the saved copy holds the caller's original
// stack pointer.
CallFrame::CallFrame(GuestContext* ctx, std::uint32_t bytes) : saved_(ctx) { set_reg(ctx, kSp, reg(ctx, kSp) - bytes); }

// Calls straight into the guest with no frame of its own, as set_bit does. Use these where the
// context is already saved, and bit_now or set_bit_now elsewhere.
std::uint32_t read_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    return call_game(rdram, ctx, vare::game::kReadBit, {bit});
}

void set_bit(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit, std::uint32_t value) {
    call_game(rdram, ctx, vare::game::kSetBit, {bit, value});
}

// The return value is worked out before the frame is destroyed, so it survives the restoring of
// the registers.
std::uint32_t bit_now(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit) {
    CallFrame frame(ctx);
    return read_bit(rdram, ctx, bit);
}

void set_bit_now(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t bit, std::uint32_t value) {
    CallFrame frame(ctx);
    set_bit(rdram, ctx, bit, value);
}

// Returns 0 when the interface can't be reached, which a caller can't tell from a real act 0
// except by the logged warning.
std::uint32_t map_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, const char* hook) {
    CallFrame frame(ctx);
    std::uint32_t act = 0;
    call_slot(rdram, ctx, game::kMapState, map_state::kGetAct, {map}, hook, &act);
    return act;
}

// The outcome of call_slot is dropped, so a caller that must know whether the act changed has to
// read it back with map_act.
void set_map_act(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t map, std::uint32_t act, const char* hook) {
    CallFrame frame(ctx);
    call_slot(rdram, ctx, game::kMapState, map_state::kSetAct, {map, act}, hook);
}

// The object's word at +0x68 serves as the holder for call_slot. It is checked here because
// interface_slot reads the holder without a check of its own.
bool call_object_slot(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t object, std::uint32_t slot,
                      std::initializer_list<std::uint32_t> args, const char* hook, std::uint32_t* result) {
    if (!in_guest(object + 0x68, 4)) {
        warn_outside(hook, "an object", object);
        return false;
    }
    return call_slot(rdram, ctx, object + 0x68, slot, args, hook, result);
}

// The list pointer and count are read once before the walk. A visitor that makes the game add or
// remove objects would leave the loop running on the old values.
void for_each_live_object(const std::uint8_t* rdram, const char* hook, const std::function<bool(std::uint32_t object)>& visit) {
    constexpr std::uint32_t kList = 0x800B1920;
    const std::uint32_t list = zephro::mem_read_u32(rdram, kList);
    const std::uint32_t count = zephro::mem_read_u32(rdram, kList + 4);
    if (count == 0) {
        return;
    }
    if (!in_guest(list, 4ull * count)) {
        warn_outside(hook, "the object list", list);
        return;
    }
    for (std::uint32_t i = 0; i < count; i++) {
        const std::uint32_t object = zephro::mem_read_u32(rdram, list + 4 * i);
        // Null or out-of-range entries are skipped and the walk goes on; only a visitor returning
        // false ends it. Visitors can rely on 0xBC readable bytes per object.
        if (object != 0 && in_guest(object, 0xBC) && !visit(object)) {
            return;
        }
    }
}

// Tests a pointer kept from earlier without reading through it: the address is looked up in the
// live list, and only a listed object has its type at +0x46 read. The type test rejects an address
// that now belongs to another kind of object.
bool live_object(const std::uint8_t* rdram, std::uint32_t object, std::int16_t type, const char* hook) {
    if (object == 0) {
        return false;
    }
    bool found = false;
    for_each_live_object(rdram, hook, [&](std::uint32_t o) {
        found = o == object && static_cast<std::int16_t>(zephro::mem_read_u16(rdram, o + 0x46)) == type;
        return !found;
    });
    return found;
}

// Distance is measured on the ground plane from x at +0x18 and z at +0x20, so height is ignored:
// offsets of 3 and 4 give 5. With no match it returns 0 and also sets the distance to 0, so check
// the object before trusting the distance.
std::uint32_t nearest_live_object(const std::uint8_t* rdram, std::int16_t type, float x, float z, const char* hook,
                                  float* distance) {
    std::uint32_t nearest = 0;
    float best = 0;
    for_each_live_object(rdram, hook, [&](std::uint32_t o) {
        if (static_cast<std::int16_t>(zephro::mem_read_u16(rdram, o + 0x46)) == type) {
            const float dx = zephro::mem_read_f32(rdram, o + 0x18) - x, dz = zephro::mem_read_f32(rdram, o + 0x20) - z;
            const float d = std::sqrt(dx * dx + dz * dz);
            // best starts at 0, so the first match has to be accepted through nearest == 0. The
            // strict comparison keeps the earlier object on a tie.
            if (nearest == 0 || d < best) {
                nearest = o;
                best = d;
            }
        }
        return true;
    });
    if (distance != nullptr) {
        *distance = best;
    }
    return nearest;
}

// Searches the tables of three heaps for a used block that contains the whole range. Each entry
// holds a start, a size, a used flag at +8 and the index of the next entry at +0x0C.
bool heap_block_in_use(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    constexpr std::uint32_t kHeaps = 0x800B09D0, kEntry = 20;
    for (std::uint32_t heap = 0; heap < 3; heap++) {
        const std::uint32_t record = kHeaps + kEntry * heap;
        const auto count = static_cast<std::int32_t>(zephro::mem_read_u32(rdram, record));
        const std::uint32_t table = zephro::mem_read_u32(rdram, record + 8);
        // An implausible count or table skips this heap only, so the others are still searched.
        if (count < 1 || count > 8192 || !in_guest(table, std::uint64_t{kEntry} * static_cast<std::uint32_t>(count))) {
            continue;
        }
        std::int32_t index = 0;
        // Counting steps bounds the walk: a chain of links that loops back on itself still ends
        // after count entries.
        for (std::int32_t step = 0; step < count; step++) {
            const std::uint32_t entry = table + kEntry * static_cast<std::uint32_t>(index);
            const std::uint64_t start = zephro::mem_read_u32(rdram, entry);
            const std::uint64_t block_size = zephro::mem_read_u32(rdram, entry + 4);
            // The last 8 bytes of a block don't count as usable. For a start of 0x1000 and a size
            // of 0x40 the range must end by 0x1038. The size test keeps the unsigned subtraction
            // from wrapping, and the 64-bit sums keep a high address from doing so.
            if (zephro::mem_read_u16(rdram, entry + 8) != 0 && block_size >= 8 && start <= address &&
                std::uint64_t{address} + size <= start + block_size - 8) {
                return true;
            }
            const auto next = static_cast<std::int16_t>(zephro::mem_read_u16(rdram, entry + 0x0C));
            if (next < 0 || next >= count) {
                break;
            }
            index = next;
        }
    }
    return false;
}

// Decides whether a remembered guest block can still be used. It must be in range, still be marked
// used if it was found in the heap tables when kept, and match the remembered bytes exactly.
bool KeptBlock::still_ours(const std::uint8_t* rdram) const {
    const auto size = static_cast<std::uint32_t>(contents_.size());
    if (address_ == 0 || !in_guest(address_, size) || (in_heap_tables_ && !heap_block_in_use(rdram, address_, size))) {
        return false;
    }
    for (std::uint32_t i = 0; i < size; i++) {
        if (zephro::mem_read_u8(rdram, address_ + i) != contents_[i]) {
            return false;
        }
    }
    return true;
}

// Notes whether the heap tables knew the block at this moment, so that one outside them is later
// judged by its contents alone. The assign fixes the size that written() and still_ours() go by.
// The range is not checked here, so pass one that is known to be readable.
void KeptBlock::keep(const std::uint8_t* rdram, std::uint32_t address, std::uint32_t size) {
    address_ = address;
    in_heap_tables_ = heap_block_in_use(rdram, address, size);
    contents_.assign(size, 0);
    written(rdram);
}

// Call this after each deliberate change to the block; otherwise still_ours() sees a mismatch and
// disowns it. With nothing kept the size is 0 and it does nothing.
void KeptBlock::written(const std::uint8_t* rdram) {
    for (std::uint32_t i = 0; i < contents_.size(); i++) {
        contents_[i] = zephro::mem_read_u8(rdram, address_ + i);
    }
}

// Only drops the record on this side; the guest memory is neither freed nor changed. Address 0
// makes still_ours() return false from then on.
void KeptBlock::forget() {
    address_ = 0;
    in_heap_tables_ = false;
    contents_.clear();
}

// A null block and one outside guest memory both come back as 0, so callers have one failure to
// test. The guest call runs in the caller's context, without a saved frame.
std::uint32_t allocate(std::uint8_t* rdram, GuestContext* ctx, std::uint32_t size) {
    const std::uint32_t block = call_game(rdram, ctx, game::kAllocate, {size, 0xFFFFFFFFu, 0});
    return block != 0 && in_guest(block, size) ? block : 0;
}

} // namespace vare::restoration

namespace vare::pembo_run {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"pembo_run"}); }
bool is_restored() { return restoration::restored("pembo_run"); }
} // namespace vare::pembo_run

namespace vare::velunei {
void add_options(zephro::config::Config& general) {
    restoration::add_rows(general, {"velunei_shrines", "velunei_tablets", "velunei_palace"});
}
bool shrines_restored() { return restoration::restored("velunei_shrines"); }
bool tablets_restored() { return restoration::restored("velunei_tablets"); }
bool palace_restored() { return restoration::restored("velunei_palace"); }
// Selector 0 is the shrines and 1 the tablets; any other value falls through to the palace.
bool option_restored(int selector) {
    return selector == 0 ? shrines_restored() : selector == 1 ? tablets_restored() : palace_restored();
}
} // namespace vare::velunei

namespace vare::ending {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"ending"}); }
} // namespace vare::ending

namespace vare::ostrevan_dragon {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"ostrevan_dragon"}); }
} // namespace vare::ostrevan_dragon

namespace vare::desert_vesper_point {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"desert_vesper_point"}); }
} // namespace vare::desert_vesper_point

namespace vare::skypacer {
void add_options(zephro::config::Config& general) { restoration::add_rows(general, {"treasure_lift", "skypacer_babies"}); }
} // namespace vare::skypacer

namespace vare::wind_bridge {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"wind_bridge"}); }
} // namespace vare::wind_bridge

namespace vare::boss_gravemaw {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"boss_gravemaw"}); }
bool is_restored() { return restoration::restored("boss_gravemaw"); }
} // namespace vare::boss_gravemaw

namespace vare::third_stone {
void add_option(zephro::config::Config& general) {
    restoration::add_rows(general, {"third_stone"});
    // Hands over the function and not its current result, so the option can be read at the time of
    // each query.
    beryl_bay::set_third_stone_query(is_restored);
}
bool is_restored() { return restoration::restored("third_stone"); }
} // namespace vare::third_stone

namespace vare::rampart_city {
void add_option(zephro::config::Config& general) { restoration::add_rows(general, {"rampart_city"}); }
} // namespace vare::rampart_city
