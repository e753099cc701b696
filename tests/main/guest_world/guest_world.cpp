#include "guest_world.h"

#include "zephro/overlays.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace vtest {

namespace {

GuestWorld* current = nullptr;

// Treats the context as an array of registers, so its integer registers must come first and in
// order. Keeps the low 32 bits: 4 to 7 are the arguments a0 to a3, 29 is the stack pointer.
std::uint32_t r(const GuestContext* ctx, unsigned n) { return static_cast<std::uint32_t>(reinterpret_cast<const gpr*>(ctx)[n]); }
void set_v0(GuestContext* ctx, std::uint32_t v) {
    // Sign-extends, as a 64-bit MIPS register holds a 32-bit value: 0x80400000 becomes
    // 0xFFFFFFFF80400000.
    ctx->r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

void read_bit(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("read_bit(" + std::to_string(r(ctx, 4)) + ")");
    const auto held = current->bit_values.find(r(ctx, 4));
    // A number in `bit_values` wins over the flag in `bits`. A bit that was not set before reads
    // 0, and the lookup adds it to `bits` as false.
    set_v0(ctx, held != current->bit_values.end() ? held->second : current->bits[r(ctx, 4)] ? 1 : 0);
}
void set_bit(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("set_bit(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + ")");
    current->bits[r(ctx, 4)] = r(ctx, 5) != 0;
    // Once a bit has a number, later sets must update it even for 0 or 1, since read_bit looks
    // there first. After setting 3 and then 0, a read gives 0; without the second condition it
    // would still give 3.
    if (r(ctx, 5) > 1 || current->bit_values.count(r(ctx, 4)) != 0) {
        current->bit_values[r(ctx, 4)] = r(ctx, 5);
    }
}
void game_player(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("player");
    set_v0(ctx, current->player);
}
void game_sidekick(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("sidekick");
    set_v0(ctx, current->sidekick);
}
void create_object(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("create(" + hex(r(ctx, 4)) + ")");
    // The caller gets a null object; only the request is logged.
    set_v0(ctx, 0);
}
void free_now(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("free(" + hex(r(ctx, 4)) + ")");
    // Only notes the address. The object's record and its entry in the object list stay as they
    // were.
    current->freed.push_back(r(ctx, 4));
}
void warp(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("warp(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + ")");
    // The arguments are logged and stored first, because the loop below overwrites a0 and a1 too.
    current->warps.emplace_back(r(ctx, 4), r(ctx, 5));
    // The warp function uses registers as it likes: the caller must restore them.
    for (unsigned n = 1; n < 32; n++) {
        // Register 0 is constant zero on MIPS and 29 is the stack pointer, so both are left alone.
        // The low digits name the register: a value of 0xBAD0000000000004 in a failed test came
        // from register 4.
        if (n != 29) {
            guest_gpr(ctx, n) = 0xBAD0000000000000ull | n;
        }
    }
}
void new_setup(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("new_setup(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + ")");
    const std::uint32_t setup = current->allocate(r(ctx, 4));
    // The type goes in the record's first halfword, where place_setup reads it back for the
    // object's type.
    current->put_u16(setup, static_cast<std::uint16_t>(r(ctx, 5)));
    set_v0(ctx, setup);
}
void place_setup(std::uint8_t*, GuestContext* ctx) {
    GuestWorld& w = *current;
    const std::uint32_t setup = r(ctx, 4);
    w.calls.push_back("place(" + hex(setup) + "," + std::to_string(r(ctx, 6)) + ")");
    // The object field starts at 0 and stays so when no object is made, which is then also the
    // returned value. The fifth argument is read from the stack at sp + 0x10, after the four words
    // the MIPS calling convention reserves for a0 to a3.
    GuestWorld::Made m{setup, r(ctx, 6), 0, r(ctx, 5), r(ctx, 7), w.u32(r(ctx, 29) + 0x10)};
    if (w.placement_makes_objects) {
        // Also sets the previous position to the same point, so a new object does not appear to
        // have moved.
        m.object = w.object().state().at(w.f32(setup + 8), w.f32(setup + 0xC), w.f32(setup + 0x10));
        w.put_u16(m.object + 0x46, w.u16(setup));
        w.put_u32(m.object + 0x4C, setup);
    }
    w.made.push_back(m);
    set_v0(ctx, m.object);
}
void get_act(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("get_act(" + std::to_string(r(ctx, 4)) + ")");
    // An act that was not set reads as 0.
    set_v0(ctx, current->acts[r(ctx, 4)]);
}
void set_act(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("set_act(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + ")");
    current->acts[r(ctx, 4)] = r(ctx, 5);
}
void group_on(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("group_on(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + ")");
    set_v0(ctx, current->groups_on.count({r(ctx, 4), r(ctx, 5)}) ? 1 : 0);
}
void switch_group_on(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("switch_group_on(" + std::to_string(r(ctx, 4)) + "," + std::to_string(r(ctx, 5)) + "," +
                             std::to_string(r(ctx, 6)) + ")");
    // The pair is (map, group), and switching on a group twice changes nothing. The third argument
    // is logged but does not affect the result.
    current->groups_on.insert({r(ctx, 4), r(ctx, 5)});
}

void add_curve(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("add_curve(" + hex(r(ctx, 4)) + ")");
    current->curves.push_back(r(ctx, 4));
}
void remove_curve(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("remove_curve(" + hex(r(ctx, 4)) + ")");
    // Removes every entry equal to the address; an unknown address changes nothing.
    std::erase(current->curves, r(ctx, 4));
}
void loaded_curves(std::uint8_t*, GuestContext* ctx) {
    GuestWorld& w = *current;
    w.calls.push_back("loaded_curves");
    // Each call builds a new array, so an earlier result keeps its contents when curves are added
    // or removed. The extra 8 bytes keep the array non-empty with no curves loaded. Three curves
    // take 32 bytes, with records at +4, +12 and +20.
    const std::uint32_t array = w.allocate(8 * static_cast<std::uint32_t>(w.curves.size()) + 8);
    for (std::size_t i = 0; i < w.curves.size(); i++) {
        w.put_u32(array + 8 * static_cast<std::uint32_t>(i) + 4, w.curves[i]);
    }
    w.put_u32(r(ctx, 4), static_cast<std::uint32_t>(w.curves.size()));
    set_v0(ctx, array);
}

// Byte offset in the interface's table and the function behind it. Read twice: the constructor
// writes the table words and install_standins registers the functions, so a new slot needs only an
// entry here, within the table's 0x20 bytes.
constexpr std::pair<std::uint32_t, GuestFunction*> kCurveSlots[] = {
    {0x08, add_curve}, {0x0C, remove_curve}, {0x10, loaded_curves}};

// Works like `kCurveSlots`, for a table of 0x60 bytes.
constexpr std::pair<std::uint32_t, GuestFunction*> kMapStateSlots[] = {
    {0x40, get_act}, {0x44, set_act}, {0x4C, group_on}, {0x50, switch_group_on}};

void game_screen_size(std::uint8_t*, GuestContext* ctx) {
    current->calls.push_back("screen_size");
    set_v0(ctx, current->screen_size);
}

// Trampolines for the extra stand-ins, one per registered address.
constexpr std::size_t kExtraSlots = 96;
// Entry N is the guest address that trampoline N serves; the first `used_slots` entries are valid.
std::array<std::uint32_t, kExtraSlots> extra_addresses{};

} // namespace

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", v);
    return text;
}

namespace {
// A registered function is not told the address it was called at, so each slot needs its own
// instantiation: N is baked in and leads to the address, and that to the test's function.
template <std::size_t N>
void extra_slot(std::uint8_t*, GuestContext* ctx) {
    current->run_extra(extra_addresses[N], *ctx);
}
template <std::size_t... I>
constexpr std::array<GuestFunction*, kExtraSlots> make_slots(std::index_sequence<I...>) {
    return {extra_slot<I>...};
}
constexpr std::array<GuestFunction*, kExtraSlots> kSlots = make_slots(std::make_index_sequence<kExtraSlots>{});
// Lives outside the world object, so the constructor has to reset it for each new world.
std::size_t used_slots = 0;
} // namespace

// The only newline must be the last character. An empty string fails the first test, so `size() -
// 1` is not evaluated for it.
bool one_warning(const std::string& err) { return err.rfind("[WARN] ", 0) == 0 && err.find('\n') == err.size() - 1; }

// Needs a living GuestWorld, as `current` is null otherwise.
GuestWorld& world() { return *current; }

GuestWorld::GuestWorld() {
    // Checked before anything is allocated or changed, so the throw leaves the existing world
    // intact.
    if (current != nullptr) {
        throw std::logic_error("one guest world at a time");
    }
    rdram = static_cast<std::uint8_t*>(std::calloc(zephro::kGuestMemoryCommit, 1));
    init_guest_context(&ctx);
    set(29, kStackTop);
    current = this;
    // Must come before install_standins, which would otherwise register the previous world's extra
    // addresses again, with no function in this world's `extra_` to run.
    used_slots = 0;
    zephro::overlays::reset_for_tests();
    install_standins();
    put_u32(kObjectList, allocate(0x400));
    // The game goes through two words: the pointer leads to the interface, whose first word leads
    // to the table. Slot 0x44 then holds 0x807A0044, the address where install_standins registers
    // set_act.
    const std::uint32_t map_state = allocate(16), table = allocate(0x60);
    put_u32(kMapStatePointer, map_state);
    put_u32(map_state, table);
    for (const auto& [slot, function] : kMapStateSlots) {
        put_u32(table + slot, kMapStateCode + slot);
    }
    const std::uint32_t curve_interface = allocate(16), curve_table = allocate(0x20);
    put_u32(kCurvesPointer, curve_interface);
    put_u32(curve_interface, curve_table);
    for (const auto& [slot, function] : kCurveSlots) {
        put_u32(curve_table + slot, kCurvesCode + slot);
    }
}

std::uint32_t GuestWorld::curve(std::uint32_t id, std::uint16_t group, std::uint8_t kind, std::uint8_t subkind, float x, float y,
                                float z) {
    const std::uint32_t record = allocate(0x20);
    put_u16(record + 4, group);
    put_f32(record + 8, x);
    put_f32(record + 0xC, y);
    put_f32(record + 0x10, z);
    put_u32(record + 0x14, id);
    put_u8(record + 25, kind);
    put_u8(record + 26, subkind);
    curves.push_back(record);
    return record;
}

void GuestWorld::install_standins() {
    const std::pair<std::uint32_t, GuestFunction*> standins[] = {
        {0x800147EC, read_bit},      {0x80014670, set_bit},     {0x80023914, game_player}, {0x8002394C, game_sidekick},
        {0x80023894, create_object}, {0x8001753C, free_now},    {0x8004D1D4, warp},        {0x8005D6C8, game_screen_size},
        {0x800233F4, new_setup},     {0x800213EC, place_setup},
    };
    for (const auto& [address, function] : standins) {
        zephro::overlays::add_loaded_function(address, function);
    }
    for (const auto& [slot, function] : kMapStateSlots) {
        zephro::overlays::add_loaded_function(kMapStateCode + slot, function);
    }
    for (const auto& [slot, function] : kCurveSlots) {
        zephro::overlays::add_loaded_function(kCurvesCode + slot, function);
    }
    // Covers the extra functions when code_sections runs this again after tests have added some;
    // during construction there are none.
    for (std::size_t i = 0; i < used_slots; i++) {
        zephro::overlays::add_loaded_function(extra_addresses[i], kSlots[i]);
    }
}

void GuestWorld::code_sections(std::vector<CodeSectionRecord>& sections) {
    zephro::overlays::register_overlays({sections.data(), sections.size(), sections.size()}, {nullptr, 0});
    zephro::overlays::init_overlays();
    install_standins();
}

GuestWorld::~GuestWorld() {
    zephro::overlays::reset_for_tests();
    std::free(rdram);
    // Lets the next world be constructed.
    current = nullptr;
}

std::uint32_t GuestWorld::allocate(std::uint32_t size) {
    const std::uint32_t at = next_record_;
    // Rounds up to a multiple of 16: 20 bytes take 32, and 16 take 16. Space is not reused, so the
    // zero fill from calloc still holds for each new block. A size of 0 reserves nothing, and the
    // next call returns the same address.
    next_record_ += (size + 15) & ~15u;
    return at;
}

void GuestWorld::set(unsigned reg, std::uint32_t value) {
    guest_gpr(&ctx, reg) = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
std::uint32_t GuestWorld::get(unsigned reg) const { return r(&ctx, reg); }

void GuestWorld::add_function(std::uint32_t address, std::function<void(GuestContext&)> body) {
    // A known address keeps its slot and only gets a new body. The trampoline looks the body up at
    // call time, so the replacement takes effect from the next call.
    if (extra_.count(address) == 0) {
        if (used_slots == kExtraSlots) {
            throw std::length_error("too many extra stand-ins");
        }
        extra_addresses[used_slots] = address;
        zephro::overlays::add_loaded_function(address, kSlots[used_slots++]);
    }
    extra_[address] = std::move(body);
}

std::uint32_t GuestWorld::clobbering_function(std::uint32_t address, const std::string& name) {
    // The name is captured by copy because the function outlives this call. The stack pointer is
    // logged so that a test can check what the hook passed on.
    add_function(address, [this, name](GuestContext& c) {
        calls.push_back(name + " sp=" + hex(r(&c, 29)));
        for (unsigned n = 1; n < 32; n++) {
            if (n != 29) {
                guest_gpr(&c, n) = 0xC10B000000000000ull | n;
            }
        }
        guest_fpr(&c, 0).u64 = 0xC10BC10BC10BC10Bull;
    });
    return address;
}

// --- Objects ---------------------------------------------------------------------------

ObjectBuilder GuestWorld::object() {
    const std::uint32_t address = allocate(0x100);
    const std::uint32_t list = u32(kObjectList);
    const std::uint32_t count = u32(kObjectList + 4);
    // The list made by the constructor has 0x400 bytes, room for 256 objects. The count starts at
    // 0 from the zeroed memory.
    put_u32(list + 4 * count, address);
    put_u32(kObjectList + 4, count + 1);
    return ObjectBuilder(*this, address);
}

ObjectBuilder& ObjectBuilder::at(float x, float y, float z) {
    world_.put_f32(address_ + 0x18, x);
    world_.put_f32(address_ + 0x1C, y);
    world_.put_f32(address_ + 0x20, z);
    // Makes the order of at() and previous() irrelevant: an explicit previous position is not
    // overwritten by a later at(). The flag belongs to this builder, not to the guest record.
    if (!previous_set_) {
        world_.put_f32(address_ + 0x0C, x);
        world_.put_f32(address_ + 0x10, y);
        world_.put_f32(address_ + 0x14, z);
    }
    return *this;
}
ObjectBuilder& ObjectBuilder::previous(float x, float y, float z) {
    previous_set_ = true;
    world_.put_f32(address_ + 0x0C, x);
    world_.put_f32(address_ + 0x10, y);
    world_.put_f32(address_ + 0x14, z);
    return *this;
}
ObjectBuilder& ObjectBuilder::type(std::int16_t type) {
    world_.put_u16(address_ + 0x46, static_cast<std::uint16_t>(type));
    return *this;
}
ObjectBuilder& ObjectBuilder::setup(std::int16_t height, std::int16_t bit) {
    // Each call makes a new zeroed record and points the object at it, so values in an earlier
    // setup record are not carried over.
    const std::uint32_t setup = world_.allocate(0x40);
    world_.put_u16(setup + 0x1C, static_cast<std::uint16_t>(height));
    world_.put_u16(setup + 0x20, static_cast<std::uint16_t>(bit));
    world_.put_u32(address_ + 0x4C, setup);
    return *this;
}
ObjectBuilder& ObjectBuilder::state() {
    world_.put_u32(address_ + 0xB8, world_.allocate(0x900));
    return *this;
}
ObjectBuilder& ObjectBuilder::function_table_entry(std::uint32_t function) {
    const std::uint32_t table = world_.allocate(0x200);
    world_.put_u32(table + 0x11C, function);
    world_.put_u32(address_ + 0x68, table);
    return *this;
}
// Reads 0 until a setup record has been attached; state_record works the same way.
std::uint32_t ObjectBuilder::setup_record() const { return world_.u32(address_ + 0x4C); }
std::uint32_t ObjectBuilder::state_record() const { return world_.u32(address_ + 0xB8); }

// --- Cameras, world offset, display lists ---------------------------------------------

std::uint32_t GuestWorld::camera(unsigned index, float x, float y, float z, std::uint16_t yaw, std::uint16_t pitch,
                                 std::uint16_t roll) {
    const std::uint32_t record = 0x800A6278 + 96 * index;
    put_f32(record + 0x44, x);
    put_f32(record + 0x48, y);
    put_f32(record + 0x4C, z);
    put_u16(record + 0x50, yaw);
    put_u16(record + 0x52, pitch);
    put_u16(record + 0x54, roll);
    return record;
}

void GuestWorld::world_offset(float x, float z) {
    put_f32(kWorldOffset, x);
    put_f32(kWorldOffset + 4, z);
}

GuestWorld::DisplayList GuestWorld::display_list(std::uint32_t bytes) {
    DisplayList list{allocate(16), allocate(bytes)};
    put_u32(list.holder, list.start);
    return list;
}

std::vector<std::uint32_t> GuestWorld::written(const DisplayList& list) const {
    std::vector<std::uint32_t> words;
    // The end is whatever the holder word says now, so a hook must store its advanced pointer
    // there for its words to show. An untouched list gives an empty result.
    for (std::uint32_t a = list.start; a < write_pointer(list); a += 4) {
        words.push_back(u32(a));
    }
    return words;
}

// --- Maps ------------------------------------------------------------------------------

void GuestWorld::map_origin(std::int32_t cx, std::int32_t cz) {
    put_u32(0x80092A68, static_cast<std::uint32_t>(cx));
    put_u32(0x80092A6C, static_cast<std::uint32_t>(cz));
}

void GuestWorld::map_cell(unsigned layer, int cx, int cz, std::uint8_t number, const std::vector<Triangle>& triangles) {
    std::uint32_t grid = u32(0x800B96D0 + 4 * layer);
    // The layer's grid is made on first use and shared by later cells. It has one byte per cell,
    // 16 to a row: cell (3, 2) is byte 35.
    if (grid == 0) {
        grid = allocate(256);
        put_u32(0x800B96D0 + 4 * layer, grid);
    }
    put_u8(grid + static_cast<std::uint32_t>(cx + 16 * cz), number);
    std::uint32_t table = u32(0x800B96B4);
    if (table == 0) {
        // One table of record addresses serves all layers and has room for numbers 0 to 79. Using
        // a number again points it at the new record.
        table = allocate(4 * 80);
        put_u32(0x800B96B4, table);
    }
    const std::uint32_t record = allocate(0x40);
    const std::uint32_t vertices = allocate(16 * 3 * static_cast<std::uint32_t>(triangles.size()));
    const std::uint32_t tris = allocate(8 * static_cast<std::uint32_t>(triangles.size()));
    const std::uint32_t blocks = allocate(2 * 24);
    put_u32(table + 4 * number, record);
    put_u32(record + 4, vertices);
    put_u32(record + 8, tris);
    put_u32(record + 0x0C, blocks);
    put_u16(record + 0x36, 1);
    std::uint32_t v = 0;
    for (std::size_t t = 0; t < triangles.size(); t++) {
        const Triangle& tri = triangles[t];
        for (const float* p : {tri.a, tri.b, tri.c}) {
            for (std::uint32_t i = 0; i < 3; i++) {
                // Coordinates are stored as whole 16-bit numbers and lose their fraction: 12.7
                // becomes 12.
                put_u16(vertices + 16 * v + 2 * i, static_cast<std::uint16_t>(static_cast<std::int16_t>(p[i])));
            }
            v++;
        }
        const std::uint32_t first = 3 * static_cast<std::uint32_t>(t);
        // Triangles share no vertices, so triangle t uses 3t, 3t + 1 and 3t + 2. Triangle 1 packs
        // 3, 4 and 5 into 0x620A. The fields are 6 bits apart, which holds indices up to 63, or 21
        // triangles.
        put_u32(tris + 8 * t, (first << 13) | ((first + 1) << 7) | ((first + 2) << 1));
        // Floors get 100 and ceilings -100 as a 14-bit two's complement number (0x3F9C), shifted
        // up by 4 bits.
        put_u32(tris + 8 * t + 4, (tri.floor ? 100u : (0x3FFFu - 99u)) << 4);
    }
    // One block: vertex base 0, triangles 0 up to the next block's first.
    put_u16(blocks + 4, 0);
    put_u16(blocks + 6, 0);
    // The second entry exists only to hold this end index.
    put_u16(blocks + 24 + 6, static_cast<std::uint16_t>(triangles.size()));
}

// --- Heap ------------------------------------------------------------------------------

void GuestWorld::heap(unsigned index, std::vector<HeapBlock>& blocks) {
    const std::uint32_t record = 0x800B09D0 + 20 * index;
    const std::uint32_t table = allocate(20 * static_cast<std::uint32_t>(blocks.size()));
    put_u32(record, static_cast<std::uint32_t>(blocks.size()));
    put_u32(record + 8, table);
    for (std::size_t i = 0; i < blocks.size(); i++) {
        HeapBlock& block = blocks[i];
        block.address = allocate(block.size);
        // The guard words are the last 8 bytes inside the block's own size, so a size must be at
        // least 8. In a block of 0x40 bytes they are at 0x38 and 0x3C.
        put_u32(block.address + block.size - 8, 0xFFFFFFFF);
        put_u32(block.address + block.size - 4, 0xFFFFFFFF);
        const std::uint32_t entry = table + 20 * static_cast<std::uint32_t>(i);
        put_u32(entry, block.address);
        put_u32(entry + 4, block.size);
        put_u16(entry + 8, block.in_use ? 1 : 0);
        // Index of the next block, with 0xFFFF ending the chain: three blocks get 1, 2 and 0xFFFF.
        put_u16(entry + 0x0C, static_cast<std::uint16_t>(i + 1 < blocks.size() ? i + 1 : 0xFFFF));
        put_u32(entry + 0x10, block.tag);
    }
}

} // namespace vtest
