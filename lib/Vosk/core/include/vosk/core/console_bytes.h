// Moving framebuffer bytes between guest RAM, which holds 32-bit words in host order, and the
// console's own big-endian byte order, which the conversion passes read and write.
//
// Console byte `a` lives at host byte a ^ 3. Both directions take any start address and length:
// an unaligned head and tail are moved byte by byte, the whole words between them reversed.
#pragma once

#include <cstdint>

namespace Vosk {

// Guest bytes [address, address + size) into `dst` in console order. Bytes that lie beyond
// `ramSize` read as zero.
void readConsoleBytes(const std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address, std::uint8_t* dst,
                      std::uint32_t size);

// Console-order bytes into guest RAM at [address, address + size), leaving the neighbouring
// bytes of partly covered words as they were. Stops at `ramSize`; returns the bytes written.
std::uint32_t writeConsoleBytes(std::uint8_t* ram, std::uint32_t ramSize, std::uint32_t address, const std::uint8_t* src,
                                std::uint32_t size);

} // namespace Vosk
