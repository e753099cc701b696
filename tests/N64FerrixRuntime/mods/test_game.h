// The test game whose functions mods hook and replace: its MIPS code (two functions at ROM
// 0x1000 / RAM 0x80100000, and a third that the patch code implements at RAM 0x80801000) and
// the host stand-ins of its translated code, which give the same results and count their calls.
// The stand-ins are built with the hookable-code flags of the test target.
#pragma once

#include "zephro/abi/guest_context.h"
#include "zephro/overlays.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testgame {

constexpr std::uint32_t kSectionRom = 0x1000;
constexpr std::uint32_t kSectionRam = 0x80100000;

//   0x00 add3: v0 = a0 + a1 * 3        0x10 sub: v0 = a0 - a1
extern const std::vector<std::uint32_t> kGameWords;
// The patch code: v0 = a0 + a1 (the patched form of the game's third function, at 0x18).
extern const std::vector<std::uint32_t> kPatchWords;

// Calls of each stand-in (add3, sub, patched).
extern int host_calls[3];
void host_add3(std::uint8_t* rdram, GuestContext* ctx);
void host_sub(std::uint8_t* rdram, GuestContext* ctx);
void host_patched(std::uint8_t* rdram, GuestContext* ctx);
extern GuestFunction* const kEntries[3];

// What the "record" export saw (its first argument), in call order.
extern std::vector<std::int64_t> records;

std::vector<std::uint8_t> be_bytes(const std::vector<std::uint32_t>& words);

// Registers the game's section, the patch code and the "record" export with the runtime.
void register_test_game();
void reset_counts();

// Symbol-tool arguments of the hooker fixture: its imports, and an entry and a return hook of
// `vram` with the hooks tagged `tag` ("a" or "b").
inline const std::string kHookerImports = "--dependency '*' --import '*:record' --import '*:zephrohook_get_return_s32' ";
inline std::string hooks_of(const std::string& tag, const std::string& vram) {
    return "--hook on_entry_" + tag + "=0x1000:" + vram + " --hook on_return_" + tag + "=0x1000:" + vram + ":1 ";
}

} // namespace testgame
