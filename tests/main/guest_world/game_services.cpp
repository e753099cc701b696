/*
 * Puts host functions at the guest addresses of game routines, so that a hook calling into the
 * game reaches these fakes. Each one logs its call in the world's call list, and some also keep
 * state that tests can set or read, such as allocations, bit counts and buttons. Allocations can
 * be entered in a heap table laid out in guest memory. The functions hold a pointer to this
 * object, so it must live as long as the world may call them.
 */
#include "game_services.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace vtest {

namespace {

constexpr std::uint32_t kHeapRecord = 0x800B09D0 + 20 * 2;
constexpr std::uint32_t kHeapEntries = 256;

// Reads the context as an array of registers, which needs the general registers to come first and
// in order. Number 4 is the first argument.
std::uint32_t arg(const GuestContext& c, unsigned n) { return static_cast<std::uint32_t>(reinterpret_cast<const gpr*>(&c)[n]); }
// Sign-extends the value as a 32-bit MIPS result is held in a 64-bit register: 0x80700000 becomes
// 0xFFFFFFFF80700000.
void result(GuestContext& c, std::uint32_t v) {
    c.r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v)));
}

} // namespace

GameServices::GameServices(GuestWorld& world) : world_(world) {
    world.add_function(0x80016AA8, [this](GuestContext& c) {
        GuestWorld& w = world_;
        w.calls.push_back("allocate(" + std::to_string(arg(c, 4)) + ")");
        // A full table fails in the same way as the switch does: the call is logged and returns 0.
        if (allocation_fails || allocations.size() == kHeapEntries) {
            result(c, 0);
            return;
        }
        if (!in_heap_table) {
            outside_table++;
            result(c, w.allocate(arg(c, 4)));
            return;
        }
        if (heap_table_ == 0) {
            heap_table_ = w.allocate(20 * kHeapEntries);
            w.put_u32(kHeapRecord + 8, heap_table_);
        }
        // Adds 8 guard bytes and rounds up to 16. A request of 33 gives 48, with the guards at
        // offsets 40 and 44.
        const std::uint32_t size = (arg(c, 4) + 8 + 15) & ~15u; // with the guard words
        const std::uint32_t block = w.allocate(size);
        w.put_u32(block + size - 8, 0xFFFFFFFF);
        w.put_u32(block + size - 4, 0xFFFFFFFF);
        const auto index = static_cast<std::uint32_t>(allocations.size());
        const std::uint32_t entry = heap_table_ + 20 * index;
        w.put_u32(entry, block);
        w.put_u32(entry + 4, size);
        w.put_u16(entry + 8, 1);
        w.put_u16(entry + 0x0C, 0xFFFF);
        // The new entry ends the chain with 0xFFFF, so the one before it must now be linked to it.
        if (index > 0) {
            w.put_u16(entry - 20 + 0x0C, static_cast<std::uint16_t>(index));
        }
        w.put_u32(kHeapRecord, index + 1);
        allocations.push_back(block);
        result(c, block);
    });
    world.add_function(0x80014930, [this](GuestContext& c) {
        GuestWorld& w = world_;
        const std::uint32_t bit = arg(c, 4);
        w.calls.push_back("count_bit(" + std::to_string(bit) + ")");
        const auto held = w.bit_values.find(bit);
        std::uint32_t value = held != w.bit_values.end() ? held->second : (w.bits[bit] ? 1 : 0);
        const auto largest = bit_largest.find(bit);
        // The count stops at the bit's largest value, 15 unless the test sets another. A bit
        // already there keeps its value and returns it again.
        if (value + 1 <= (largest != bit_largest.end() ? largest->second : 15)) {
            value++;
        }
        w.bit_values[bit] = value;
        w.bits[bit] = value != 0;
        result(c, value);
    });
    world.add_function(0x80023D30, [this](GuestContext& c) {
        const std::uint32_t bits = arg(c, 6);
        float phase;
        // The phase arrives as raw float bits in an integer register, so the bits are copied, not
        // converted.
        std::memcpy(&phase, &bits, 4);
        world_.calls.push_back("animation(" + hex(arg(c, 4)) + "," + std::to_string(arg(c, 5)) + ")");
        animations[arg(c, 4)] = {arg(c, 5), phase};
    });
    world.add_function(0x80022274, [this](GuestContext& c) { world_.calls.push_back("object_off(" + hex(arg(c, 4)) + ")"); });
    world.add_function(0x80030EF0, [this](GuestContext& c) {
        world_.calls.push_back("object_event(" + hex(arg(c, 4)) + "," + std::to_string(arg(c, 5)) + ")");
    });
    world.add_function(0x80010D50, [this](GuestContext& c) {
        world_.calls.push_back("buttons(" + std::to_string(arg(c, 4)) + ")");
        result(c, arg(c, 4) < 4 ? buttons[arg(c, 4)] : 0);
    });
    world.add_function(0x8000F404, [this](GuestContext& c) {
        world_.calls.push_back("game_mode(" + std::to_string(arg(c, 4)) + ")");
        modes.push_back(arg(c, 4));
        world_.put_u32(kCurrentMode, arg(c, 4));
    });
    world.add_function(0x80013FB4, [this](GuestContext&) { world_.calls.push_back("boss_end"); });
}

// Marks each entry as free but keeps the entry count, the chain and the list of allocations, so
// later blocks are added after the old ones.
void GameServices::reset_heap() {
    for (std::uint32_t i = 0; i < allocations.size(); i++) {
        world_.put_u16(heap_table_ + 20 * i + 8, 0);
    }
}

// The slot is a byte offset into a 0x200-byte table, reached from the object through the holder at
// +0x68. Both are made on first use and shared by the object's later slots.
void GameServices::object_slot(std::uint32_t object, std::uint32_t slot, std::function<void(GuestContext&)> body) {
    GuestWorld& w = world_;
    std::uint32_t holder = w.u32(object + 0x68);
    if (holder == 0) {
        holder = w.allocate(16);
        w.put_u32(holder, w.allocate(0x200));
        w.put_u32(object + 0x68, holder);
    }
    const std::uint32_t code = next_code_;
    // Gives each slot its own code address, so two objects with the same slot can have different
    // bodies.
    next_code_ += 4;
    w.put_u32(w.u32(holder) + slot, code);
    char name[16];
    std::snprintf(name, sizeof name, "slot%X(", slot);
    w.add_function(code, [this, body = std::move(body), prefix = std::string(name)](GuestContext& c) {
        world_.calls.push_back(prefix + hex(arg(c, 4)) + "," + std::to_string(arg(c, 5)) + ")");
        // A slot without a body just logs its call and leaves the registers alone.
        if (body) {
            body(c);
        }
    });
}

} // namespace vtest
