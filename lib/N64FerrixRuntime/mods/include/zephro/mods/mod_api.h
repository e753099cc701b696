// The mod API: the exports mods import by name to read their configuration, learn their
// version, switch to a save file of their own and ask for paths and dependency states.
//
// Thread: the exports run on the calling guest thread (one at a time); the registry queries
// they make take mod_registry_mutex themselves.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/config/config.h"

#include <cstdint>
#include <string>

namespace zephro::mods {

// Registers the ten exports (three plain, seven mod-aware). Call once, after guest memory
// exists and before mods load; names already registered keep their first function.
void register_config_exports();

// Longest guest string the exports read; longer strings are cut there.
inline constexpr std::uint32_t max_guest_string = 64 * 1024;

// The NUL-terminated string at the guest address (low 32 bits, sign-extended), read up to the
// first zero byte, the end of guest memory or max_guest_string bytes.
std::string read_guest_string(const std::uint8_t* rdram, gpr address);
// Bytes of the guest-heap block that holds a string of `length` bytes and its terminating zero:
// the smallest multiple of 16 above the length.
inline constexpr std::uint32_t string_block_size(std::uint32_t length) { return (length & ~15u) + 16; }
// Copies the string into a new guest-heap block of (length rounded down to 16) + 16 bytes and
// returns its guest address; 0 when the heap has no room.
std::uint32_t make_guest_string_block(std::uint8_t* rdram, const std::string& text);

// The conversions of a configuration value for the three getters.
std::int32_t config_value_as_u32(const config::ConfigValue& value);
double config_value_as_double(const config::ConfigValue& value);

} // namespace zephro::mods
