// Cartridge DMA: transfers between the cartridge bus (ROM image, SRAM save memory) and guest
// memory, completed at once, with the completion message the game waits for.
//
// Lengths and offsets from guest code are clipped to the ROM image, the save buffer and guest
// memory; every transfer still posts its completion message, so the game never waits for ever.
//
// Thread: the running guest thread (and the Game Start Thread for the boot segment).
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace zephro {

inline constexpr std::uint32_t kRomBusStart = 0x10000000u;
inline constexpr std::uint32_t kSramBusStart = 0x08000000u;

// direction 0 reads from the cartridge into guest memory; any other value writes to it.
void do_dma(std::uint8_t* rdram, std::uint32_t reply_queue, std::uint32_t guest_address, std::uint32_t physical_address,
            std::uint32_t size, std::uint32_t direction);
// Copies ROM bytes at a physical address from 0x10000000 to guest memory; posts nothing. Bytes
// past the end of the ROM image read as zero.
void do_rom_read(std::uint8_t* rdram, std::uint32_t guest_address, std::uint32_t physical_address, std::uint32_t size);

} // namespace zephro

extern "C" {
void osPiStartDma_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osEPiStartDma_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osEPiReadIo_zephro(std::uint8_t* rdram, GuestContext* ctx);
}
