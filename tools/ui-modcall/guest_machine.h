// A guest machine for calling exports the way translated mod code does: guest memory laid out as
// the runtime lays it out (4 GiB reserved, the first 512 MiB committed, so a stray read outside
// committed memory faults), the runtime's guest heap from 0x81000000, a guest stack, and a
// register record. Arguments go to a0-a3 (sign-extended, as MIPS keeps 32-bit values) and then
// to the words at sp+16, sp+20, ...
//
// Thread: one machine per thread for its register record; memory and heap are shared.
#pragma once

#include "platform/memory.h"
#include "zephro/abi/guest_context.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace modcall {

inline constexpr uint32_t kStackPointer = 0x801FFF00; // guest stack (grows down from here)
inline constexpr uint32_t kScratchStart = 0x80400000; // strings and data placed by callers
inline constexpr uint32_t kHeapStart = 0x81000000;    // the runtime heap, to the end of memory

// The process's guest memory (made on first use, initialised heap), shared by every machine.
uint8_t* guest_memory();

class GuestMachine {
public:
    GuestMachine();

    uint8_t* rdram() const { return rdram_; }
    GuestContext& context() { return ctx_; }

    // Places data in the scratch area through the byte mapping; returns its guest address
    // (16-byte aligned). Strings get their zero.
    uint32_t place_string(std::string_view text);
    uint32_t place_bytes(std::span<const uint8_t> bytes);
    uint32_t place_words(std::span<const uint32_t> words);

    // Calls the export registered under `name` with a0-a3 and the stack words from args[4] on
    // (at the current sp + 16; a word that would fall outside guest memory is not written);
    // false when no export has that name.
    bool call(std::string_view name, std::span<const uint32_t> args);
    bool call(std::string_view name, std::initializer_list<uint32_t> args) {
        return call(name, std::span<const uint32_t>(args.begin(), args.size()));
    }

    uint64_t v0_raw() const { return ctx_.r2; }
    uint32_t v0() const { return static_cast<uint32_t>(ctx_.r2); }
    uint32_t f0_bits() const { return ctx_.f0.u32l; }
    float f0() const;

private:
    uint8_t* rdram_;
    GuestContext ctx_;
};

} // namespace modcall
