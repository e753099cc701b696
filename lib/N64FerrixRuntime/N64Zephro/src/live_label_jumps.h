// Jumps to labels whose addresses a program takes: the functions that receive them from other
// functions (a longjmp, a non-local goto), and the host helpers that generated code calls for
// them. A receiving function's entry runs its body under run_label_receiver, which keeps a
// record of the run on the thread; a jump to one of its labels from elsewhere unwinds the host
// frames between (an exception) and enters the body again at the label, in that run.
//
// Threads: the records live per thread; the tables are written at generation and read after.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <zephro/abi/guest_context.h>

#include "N64Zephro/live_generator.h"

namespace N64Zephro {

// The body of a receiving function entered again at `target` (a guest address of one of its
// labels), in the run whose entry stack pointer was `entry_sp`.
using LabelResume = void(uint8_t* rdram, GuestContext* ctx, uint32_t target, uint64_t entry_sp);

// One function whose labels code forms: where its section lies and which labels it has.
struct LabelReceiver {
    const int32_t* section_address = nullptr; // the section's load address, or null: at its link address
    uint32_t ram_addr = 0;                    // the section's link address
    std::vector<uint32_t> labels;             // link addresses, ascending
    GuestFunction* body = nullptr;
    LabelResume* resume = nullptr;
    bool owns(uint32_t address) const;
};

// The receiving functions of one program, and how a jump to a label that no run holds ends it.
struct LabelJumps {
    std::vector<std::unique_ptr<LabelReceiver>> receivers;
    HostGuestFault* fault = nullptr;
    uint64_t owner = 0;
};

namespace live {
// The entry of a receiving function (tail-jumped to with the receiver in the third argument).
void run_label_receiver(uint8_t* rdram, GuestContext* ctx, const LabelReceiver* receiver);
// A jump through a register to `target`: when it is a label of a receiving function that runs
// on this thread, goes there (does not return); a label of one that does not run ends the
// program; anything else returns (the jump is a tail call).
void pass_label_jump(const LabelJumps* program, GuestContext* ctx, uint32_t target);
} // namespace live

} // namespace N64Zephro
