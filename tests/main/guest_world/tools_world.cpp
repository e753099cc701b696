/*
 * Builds a small pretend game in guest memory: tables, records and objects are written as words,
 * and host lambdas are registered at guest addresses for code under test to call. Most of those
 * lambdas append a line to the world's `calls`, which is how a test sees what was called and in
 * what order. The constructor sets up the interface and the functions; the other methods add one
 * piece each, so a test can also leave a piece out. The clock and the ROM are process-wide, so
 * construction zeroes the one and destruction empties the other. The stderr capture at the end
 * stands apart and swaps the process's file descriptor.
 */
#include "tools_world.h"

#include "hooks/free_camera.h"
#include "hooks/guest_access.h"
#include "testtools/debug_bits.h"

#include "zephro/rom.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace vtest {

// Static so that the plain function `now` can be handed over as a clock callback.
double ToolsWorld::clock = 0;

namespace {

// Indexes the context as an array of registers, which relies on r0 onwards lying first and in
// order; r(c, 4) is a0.
std::uint32_t r(const GuestContext& c, unsigned n) { return static_cast<std::uint32_t>(reinterpret_cast<const gpr*>(&c)[n]); }
// MIPS keeps 32-bit results sign-extended in 64-bit registers: 0x80000000 becomes
// 0xFFFFFFFF80000000.
void v0(GuestContext& c, std::uint32_t v) { c.r2 = static_cast<gpr>(static_cast<std::int64_t>(static_cast<std::int32_t>(v))); }
// Logged as signed, so 0xFFFFFFFF reads "-1".
std::string num(std::uint32_t v) { return std::to_string(static_cast<std::int32_t>(v)); }
// %g drops trailing zeros: 1.0 is logged as "1".
std::string flt(float f) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", f);
    return text;
}

constexpr std::uint32_t kInterfaceCode = 0x807A0200; // + slot: the game-state interface's entries
constexpr std::uint32_t kTimeCode = 0x807A0300;      // + slot: the time service's entries

} // namespace

ToolsWorld::ToolsWorld(GuestWorld& world) : w(world) {
    clock = 0;
    // A bigger table for the game-state interface, keeping the map-state slots the hooks use.
    const std::uint32_t iface = w.u32(0x8008C9F4);
    // The old table must be read before the interface word is pointed at the new one.
    const std::uint32_t old_table = w.u32(iface);
    // 0x100 bytes leave room for slot 0x78, which lies past the 0x60 bytes copied.
    const std::uint32_t table = w.allocate(0x100);
    for (std::uint32_t slot = 0; slot < 0x60; slot += 4) {
        w.put_u32(table + slot, w.u32(old_table + slot));
    }
    w.put_u32(iface, table);
    // Each slot gets an address of its own: slot 0x78 holds 0x807A0278, and the body is registered
    // there.
    const auto entry = [&](std::uint32_t slot, std::function<void(GuestContext&)> body) {
        w.put_u32(table + slot, kInterfaceCode + slot);
        w.add_function(kInterfaceCode + slot, std::move(body));
    };
    entry(0x08, [this](GuestContext& c) { w.calls.push_back("reset(" + num(r(c, 4)) + "," + num(r(c, 5)) + ")"); });
    entry(0x78, [this](GuestContext& c) { w.calls.push_back("mode(" + num(r(c, 4)) + ")"); });
    entry(0x1C, [this](GuestContext& c) {
        // a0 points to three floats in a row; the other arguments are plain integers.
        const std::uint32_t at = r(c, 4);
        w.calls.push_back("move(" + flt(w.f32(at)) + "," + flt(w.f32(at + 4)) + "," + flt(w.f32(at + 8)) + "," + num(r(c, 5)) +
                          "," + num(r(c, 6)) + "," + num(r(c, 7)) + ")");
    });
    entry(0x20, [this](GuestContext&) { w.calls.push_back("finish"); });

    // Arguments are taken from a0 upwards, so this fits up to four integer arguments. The lambda
    // copies `name` because it outlives the constructor.
    const auto logged = [&](std::uint32_t address, const std::string& name, unsigned args, std::uint32_t result = 0) {
        w.add_function(address, [this, name, args, result](GuestContext& c) {
            std::string line = name + "(";
            for (unsigned i = 0; i < args; i++) {
                line += (i ? "," : "") + num(r(c, 4 + i));
            }
            w.calls.push_back(line + ")");
            v0(c, result);
        });
    };
    logged(0x8001440C, "progress", 1);
    logged(0x80014604, "slot", 0, 3);
    logged(0x8005D410, "load", 3);
    logged(0x8000CBC8, "clear", 1);
    logged(0x80014B6C, "refresh", 0);
    logged(0x80041D20, "music", 1);
    logged(0x80041C6C, "sound", 1);
    w.add_function(0x800160E0, [](GuestContext& c) {
        // f12 and f14 carry the first two float arguments.
        const float x = guest_single(&c, 12), z = guest_single(&c, 14);
        // Radians become 65536 units per turn: x = 1, z = 0 gives about 16384. The mask wraps
        // negative angles, so x = -1 gives about 0xC000.
        v0(c, static_cast<std::uint32_t>(static_cast<std::int32_t>(std::atan2(x, z) * 10430.378f)) & 0xFFFF);
    });
    w.add_function(0x80044810, [this](GuestContext& c) {
        w.calls.push_back("map_at(" + flt(guest_single(&c, 12)) + "," + flt(guest_single(&c, 14)) + ")");
        v0(c, map_number);
    });
    w.add_function(0x80023894, [this](GuestContext& c) {
        w.calls.push_back("create(" + num(r(c, 5)) + ")");
        v0(c, 0);
    });
}

ToolsWorld::~ToolsWorld() { zephro::replace_rom({}); }

std::uint32_t ToolsWorld::game_state() {
    std::uint32_t g = w.u32(kGameStateWord);
    // Made on first use, so a test that never asks for it has no game state.
    if (g == 0) {
        g = w.allocate(0x300);
        w.put_u32(kGameStateWord, g);
    }
    return g;
}

void ToolsWorld::character(unsigned index, std::uint8_t health, std::uint8_t health_max, std::int16_t magic,
                           std::int16_t magic_max) {
    const std::uint32_t g = game_state();
    w.put_u8(g + 0x2F7, static_cast<std::uint8_t>(index));
    // Records are 12 bytes apart: index 2 starts at g + 24, with its health at g + 25.
    const std::uint32_t c = g + 12 * index;
    w.put_u8(c + 1, health);
    w.put_u8(c + 2, health_max);
    w.put_u16(c + 4, static_cast<std::uint16_t>(magic));
    w.put_u16(c + 6, static_cast<std::uint16_t>(magic_max));
}

void ToolsWorld::time_service() {
    const std::uint32_t iface = w.allocate(16), table = w.allocate(0x40);
    w.put_u32(kTimeServiceWord, iface);
    // Calls go from the service word to the interface, to its table, to the entry.
    w.put_u32(iface, table);
    w.put_u32(table + 0x14, kTimeCode + 0x14);
    w.put_u32(table + 0x28, kTimeCode + 0x28);
    w.add_function(kTimeCode + 0x14, [this](GuestContext& c) { w.put_f32(r(c, 4), seconds); });
    w.add_function(kTimeCode + 0x28, [this](GuestContext& c) {
        seconds = guest_single(&c, 12);
        w.calls.push_back("set_time(" + flt(seconds) + ")");
    });
}

std::uint32_t ToolsWorld::make_player(float x, float y, float z, std::int16_t act) {
    const std::uint32_t p = w.object().type(1).at(x, y, z).state();
    // The act lives in the block that the object's word at 0xB8 points to.
    w.put_u16(w.u32(p + 0xB8) + 0x26C, static_cast<std::uint16_t>(act));
    w.put_u8(p + 0x36, 1);
    w.player = p;
    return p;
}

void ToolsWorld::camera_heading(std::uint16_t yaw) {
    const std::uint32_t camera = w.allocate(0xC0);
    w.put_u16(camera, yaw);
    // A copy, so that setting a0 doesn't disturb the world's own context.
    GuestContext c = w.ctx;
    guest_gpr(&c, 4) = camera;
    vare::camera::hook_update(w.rdram, &c);
}

void ToolsWorld::hook_set_bit() {
    w.add_function(0x80014670, [this](GuestContext& c) {
        // Running the watch first means `bits` still holds the old value during it.
        vare::debug_bits::hook_set_bit(w.rdram, &c);
        const std::uint32_t bit = r(c, 4), value = r(c, 5);
        w.calls.push_back("set_bit(" + std::to_string(bit) + "," + std::to_string(value) + ")");
        w.bits[bit] = value != 0;
        // A value above 1 creates the entry; from then on 0 and 1 are stored too. Setting 1, 3, 0
        // stores nothing, then 3, then 0.
        if (value > 1 || w.bit_values.count(bit) != 0) {
            w.bit_values[bit] = value;
        }
    });
}

void ToolsWorld::rom_with_warps(unsigned entries) {
    std::vector<std::uint8_t> rom(kRomWarpTable + 16 * entries + 64, 0);
    const auto put = [&](std::uint32_t at, std::uint32_t v) {
        for (int i = 0; i < 4; i++) {
            // Big-endian, and byte by byte because the table's address isn't a multiple of 4.
            rom[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
        }
    };
    for (unsigned n = 0; n < entries; n++) {
        const std::uint32_t at = kRomWarpTable + 16 * n;
        put(at, std::bit_cast<std::uint32_t>(100.0f * n + 1));
        put(at + 4, std::bit_cast<std::uint32_t>(100.0f * n + 2));
        put(at + 8, std::bit_cast<std::uint32_t>(100.0f * n + 3));
        put(at + 12, n % 4);
    }
    zephro::replace_rom(rom);
}

std::vector<std::string> ToolsWorld::calls_starting(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& call : w.calls) {
        // Searching only at position 0 makes this a starts-with test.
        if (call.rfind(prefix, 0) == 0) {
            out.push_back(call);
        }
    }
    return out;
}

CaptureStderr::CaptureStderr() {
    // Text already buffered belongs to the old stderr, so it goes out before the swap.
    std::fflush(stderr);
    // mkstemp overwrites the X's, so the name has to be a writable array.
    char name[] = "/tmp/vare-stderr-XXXXXX";
    file_ = mkstemp(name);
    path_ = name;
    saved_ = dup(STDERR_FILENO);
    dup2(file_, STDERR_FILENO);
}

CaptureStderr::~CaptureStderr() {
    // Flushes what is still buffered into the file, so it doesn't come out on the restored stderr.
    take();
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(file_);
    unlink(path_.c_str());
}

std::string CaptureStderr::take() {
    std::fflush(stderr);
    std::string text;
    lseek(file_, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(file_, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ftruncate(file_, 0);
    // The two descriptors share one file offset; without this rewind the next write would leave a
    // gap of zero bytes at the front.
    lseek(file_, 0, SEEK_SET);
    return text;
}

} // namespace vtest
