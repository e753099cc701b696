/*
 * Calls guest functions by name from host code. The machines share one block of guest memory,
 * reserved on first use, and one scratch area in it that only grows, while each has its own
 * register context. A caller places strings, bytes or words, passes the returned addresses as
 * arguments to call, and then reads a float result through f0.
 */
#include "guest_machine.h"

#include "zephro/abi/guest_memory.h"
#include "zephro/heap.h"
#include "zephro/overlays.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace modcall {

namespace {
std::atomic<uint32_t> g_scratch{kScratchStart};

// Rounds sizes up to 16 bytes: 5 bytes take 16, and a request for 0 also takes 16 so that its
// address is not shared. The atomic add gives each caller its own range; nothing is given back,
// and a full area ends the program.
uint32_t take_scratch(uint64_t size) {
    const uint32_t rounded = static_cast<uint32_t>((size + 15) & ~uint64_t(15));
    const uint32_t address = g_scratch.fetch_add(rounded == 0 ? 16 : rounded);
    if (address + rounded > kHeapStart) {
        std::fprintf(stderr, "modcall: the scratch area is full\n");
        std::abort();
    }
    return address;
}
} // namespace

uint8_t* guest_memory() {
    static platform::Reservation* memory = [] {
        auto* m = new platform::Reservation(zephro::kGuestMemoryReserve, zephro::kGuestMemoryCommit);
        if (!m->valid()) {
            std::fprintf(stderr, "modcall: cannot reserve guest memory\n");
            std::abort();
        }
        zephro::init_heap(m->base(), kHeapStart);
        return m;
    }();
    return memory->base();
}

GuestMachine::GuestMachine() : rdram_(guest_memory()) {
    init_guest_context(&ctx_);
    // Guest registers hold 32-bit addresses sign-extended to 64 bits: 0x80001000 becomes
    // 0xFFFFFFFF80001000.
    ctx_.r29 = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(kStackPointer)));
}

uint32_t GuestMachine::place_string(std::string_view text) {
    const uint32_t address = take_scratch(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i)
        zephro::mem_write_u8(rdram_, address + static_cast<uint32_t>(i), static_cast<uint8_t>(text[i]));
    zephro::mem_write_u8(rdram_, address + static_cast<uint32_t>(text.size()), 0);
    return address;
}

uint32_t GuestMachine::place_bytes(std::span<const uint8_t> bytes) {
    const uint32_t address = take_scratch(bytes.size());
    zephro::copy_bytes_to_guest(rdram_, address, bytes.data(), bytes.size());
    return address;
}

uint32_t GuestMachine::place_words(std::span<const uint32_t> words) {
    const uint32_t address = take_scratch(words.size() * 4);
    for (std::size_t i = 0; i < words.size(); ++i)
        zephro::mem_write_u32(rdram_, address + static_cast<uint32_t>(4 * i), words[i]);
    return address;
}

bool GuestMachine::call(std::string_view name, std::span<const uint32_t> args) {
    GuestFunction* function = zephro::overlays::get_base_export(std::string(name));
    if (!function)
        return false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const gpr value = static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(args[i])));
        // The first four arguments go to r4 to r7, which must lie next to each other in the
        // context. The fifth goes to stack pointer + 16 and the sixth to + 20, since the first 16
        // bytes are kept for the register arguments.
        if (i < 4)
            (&ctx_.r4)[i] = value;
        else if (const uint32_t at = static_cast<uint32_t>(ctx_.r29) + 16 + static_cast<uint32_t>(4 * (i - 4));
                 zephro::guest_range_valid(at, 4))
            zephro::mem_write_u32(rdram_, at, args[i]);
    }
    function(rdram_, &ctx_);
    return true;
}

float GuestMachine::f0() const { return std::bit_cast<float>(ctx_.f0.u32l); }

} // namespace modcall
