// What translated signal-processor microcode needs around it: the RSP's data memory with the
// task loaded, the reciprocal tables, and the dispatch of non-graphics tasks to the microcode
// the host's lookup names.
//
// Thread: the tables are built once on the Gfx Thread; tasks run on the SP Task Thread, one
// after another, and only they touch DMEM.
#pragma once

#include "corvane/guest_records.h"

#include <array>
#include <cstdint>

namespace zephro {

// Translated microcode: (guest memory base, microcode text address) -> exit code; 1 is a
// normal end.
using RspMicrocode = std::uint32_t(std::uint8_t* rdram, std::uint32_t ucode_addr);
// The host's lookup: the microcode for a task, or null.
using RspMicrocodeLookup = RspMicrocode*(const corvane::OSTask* task);

inline constexpr std::uint32_t kDmemSize = 4096;

void set_rsp_microcode_lookup(RspMicrocodeLookup* lookup);
void init_rsp_tables();
// Loads the task into DMEM and runs its microcode; false (after one line on standard error)
// when there is none or it ended abnormally.
bool run_rsp_task(std::uint8_t* rdram, const corvane::OSTask* task);

// DMEM: 32-bit words in host order, so DMEM byte d lies at offset d ^ 3.
std::uint8_t* rsp_dmem();
const std::array<std::uint16_t, 512>& rsp_reciprocal_table();
const std::array<std::uint16_t, 512>& rsp_inverse_sqrt_table();

} // namespace zephro
