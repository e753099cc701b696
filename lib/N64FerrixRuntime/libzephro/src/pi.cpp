// Cartridge DMA and the console library's PI routines.
#include "zephro/pi.h"

#include "guest_args.h"

#include "corvane/error_handling.h"
#include "corvane/message_queues.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"
#include "zephro/rom.h"
#include "zephro/save.h"

#include <algorithm>
#include <stdexcept>

namespace zephro {

namespace log = platform::log;

namespace {

// The part of [address, address + size) that lies in guest memory, from its start.
std::uint32_t clip_to_guest(std::uint32_t address, std::uint32_t size) {
    // A size of zero tests the start address alone. A transfer that starts outside guest memory is
    // cut to nothing, while one that merely runs past the end is shortened below.
    if (!guest_range_valid(address, 0)) {
        return 0;
    }
    const std::uint64_t room = kGuestMemoryCommit - static_cast<std::uint64_t>(guest_offset(address));
    // With 0x100 bytes left before the end of guest memory, a request for 0x400 returns 0x100.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(size, room));
}

// do_dma calls this on every path that returns, even when the region was unknown or the size was
// clipped. A guest thread waiting on the queue would otherwise never wake.
void post_completion(std::uint32_t reply_queue) {
    corvane::enqueue_external_message(reply_queue, 0, false, corvane::EventKind::PI);
}

[[noreturn]] void sram_not_allowed(int line) {
    corvane::show_error_message("Attempted to use SRAM saving with other save type");
    corvane::fatal_exit("pi.cpp", line, "do_dma", 1);
}

} // namespace

// Fills the whole clipped guest range: cartridge bytes as far as they go, then zeros. For a
// 0x1000-byte ROM, a read of 0x200 bytes at offset 0xF00 copies 0x100 bytes and clears the other
// 0x100, so no old guest data remains in the buffer.
void do_rom_read(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t physical_address, std::uint32_t size) {
    const std::uint32_t wanted = size;
    size = clip_to_guest(guest_address, size);
    if (size != wanted) {
        log::printf(log::Category::Runtime, log::Level::Warning,
                    "[WARN] PI DMA to 0x%08X of 0x%X bytes leaves guest memory; 0x%X bytes copied\n", guest_address, wanted,
                    size);
    }
    const std::span<const std::uint8_t> rom = get_rom();
    const std::uint64_t offset = physical_address - kRomBusStart;
    const std::size_t available =
        offset < rom.size() ? static_cast<std::size_t>(std::min<std::uint64_t>(size, rom.size() - offset)) : 0;
    if (available != 0) {
        copy_bytes_to_guest(rdram, guest_address, rom.data() + offset, available);
    }
    for (std::uint32_t i = static_cast<std::uint32_t>(available); i < size; i++) {
        mem_write_u8(rdram, guest_address + i, 0); // past the end of the cartridge
    }
}

void do_dma(std::uint8_t* rdram, std::uint32_t reply_queue, std::uint32_t guest_address, std::uint32_t physical_address,
            std::uint32_t size, std::uint32_t direction) {
    // A nonzero direction moves data from guest memory to the cartridge. The ROM range is tested
    // first because it lies above the SRAM range, so a plain lower bound is enough for each test.
    if (direction != 0) {
        if (physical_address >= kRomBusStart) {
            throw std::runtime_error("ROM DMA write unimplemented");
        }
        if (physical_address < kSramBusStart) {
            log::printf(log::Category::Runtime, log::Level::Warning,
                        "[WARN] PI DMA write to unknown region, phys address 0x%08X\n", physical_address);
        } else {
            if (!sram_allowed()) {
                sram_not_allowed(301);
            }
            save_write(rdram, guest_address, physical_address - kSramBusStart, clip_to_guest(guest_address, size));
        }
        post_completion(reply_queue);
        return;
    }
    if (physical_address >= kRomBusStart) {
        do_rom_read(rdram, guest_address, physical_address, size);
    } else if (physical_address >= kSramBusStart) {
        if (!sram_allowed()) {
            sram_not_allowed(284);
        }
        save_read(rdram, guest_address, physical_address - kSramBusStart, clip_to_guest(guest_address, size));
    } else {
        log::printf(log::Category::Runtime, log::Level::Warning, "[WARN] PI DMA read from unknown region, phys address 0x%08X\n",
                    physical_address);
    }
    post_completion(reply_queue);
}

} // namespace zephro

using namespace zephro;
using zephro::args::reg;
using zephro::args::stack;

extern "C" void osPiStartDma_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t direction = reg(ctx, 2);
    // The top four bits are replaced by the ROM base, so this routine always reaches the ROM
    // branch of do_dma, never the save branch.
    const std::uint32_t physical = (reg(ctx, 3) & 0x0FFFFFFFu) | kRomBusStart;
    // The first four arguments come in registers; the rest are on the guest stack from byte 16,
    // after the space the MIPS calling convention reserves for those four.
    const std::uint32_t guest_address = stack(rdram, ctx, 16);
    const std::uint32_t size = stack(rdram, ctx, 20);
    const std::uint32_t reply_queue = stack(rdram, ctx, 24);
    do_dma(rdram, reply_queue, guest_address, physical, size, direction);
    ctx->r2 = 0;
}

extern "C" void osEPiStartDma_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t handle = reg(ctx, 0);
    const std::uint32_t message = reg(ctx, 1);
    const std::uint32_t direction = reg(ctx, 2);
    const std::uint32_t reply_queue = mem_read_u32(rdram, message + 4);
    const std::uint32_t guest_address = mem_read_u32(rdram, message + 8);
    const std::uint32_t device_address = mem_read_u32(rdram, message + 12);
    const std::uint32_t size = mem_read_u32(rdram, message + 16);
    // The handle supplies the device's base address, and the mask drops the three segment bits.
    // Base 0xB0000000 with device address 0x1000 gives 0x10001000.
    const std::uint32_t physical = (device_address | mem_read_u32(rdram, handle + 12)) & 0x1FFFFFFFu;
    do_dma(rdram, reply_queue, guest_address, physical, size, direction);
    ctx->r2 = 0;
}

extern "C" void osEPiReadIo_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t handle = reg(ctx, 0);
    const std::uint32_t physical = (mem_read_u32(rdram, handle + 12) | reg(ctx, 1)) & 0x1FFFFFFFu;
    const std::uint32_t word = reg(ctx, 2);
    const std::span<const std::uint8_t> rom = get_rom();
    const std::uint64_t offset = physical - static_cast<std::uint64_t>(kRomBusStart);
    // The first test must stay: an address two bytes below the ROM start wraps the offset, and
    // adding 4 wraps it back to 2, which would pass the size test. If a check fails, the guest
    // word keeps its old value and the call still returns 0.
    if (physical >= kRomBusStart && offset + 4 <= rom.size() && guest_range_valid(word, 4)) {
        copy_bytes_to_guest(rdram, word, rom.data() + offset, 4);
    }
    ctx->r2 = 0;
}
