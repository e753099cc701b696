// "zephro_printf": printf for guest code (mods), with the format and the arguments in guest
// memory and guest registers by the MIPS variable-argument convention.
//
// Thread: the calling guest thread; one call's text goes out in one write.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <string>

namespace vare {

// Longest format and "%s" string read from guest memory, and the largest width or precision
// honoured; longer strings are cut there and larger widths and precisions are reduced to it.
inline constexpr std::size_t kPrintfStringLimit = 65536;
inline constexpr int kPrintfFieldLimit = 4096;

// The text zephro_printf writes for the call in `ctx` (a0 = format, a1.. = arguments).
std::string format_guest_printf(const std::uint8_t* rdram, const GuestContext* ctx);

// Registers zephro_printf as the plain export "zephro_printf".
void register_printf_export();

} // namespace vare

extern "C" void zephro_printf(std::uint8_t* rdram, GuestContext* ctx);
