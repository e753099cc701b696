/*
 * Stands in for the console's OS calls: each function reads its arguments from the guest context,
 * passes them to the matching runtime call and puts the result in r2, or in r2 and r3 for 64 bits.
 * Guest addresses are mostly passed on unchanged together with rdram. Calls for caches, interrupt
 * masks and manager setup do nothing. Two results, the controller bit pattern and the pad
 * readings, are collected in host variables first and then written to guest memory.
 */
#include "zephro/os_replacements.h"

#include "guest_args.h"

#include "corvane/controller_audio.h"
#include "corvane/events.h"
#include "corvane/message_queues.h"
#include "corvane/threads.h"
#include "corvane/timers.h"
#include "corvane/vi.h"
#include "platform/log.h"
#include "zephro/abi/guest_memory.h"

#include <algorithm>
#include <vector>

namespace {

using zephro::mem_read_u32;

using zephro::args::sign_extend;

std::uint32_t a(const GuestContext* ctx, unsigned n) { return zephro::args::reg(ctx, n); }
// The same register read as signed, for arguments such as priorities and blocking flags that may
// be negative.
std::int32_t sa(const GuestContext* ctx, unsigned n) { return static_cast<std::int32_t>(a(ctx, n)); }
// The offset counts from the guest stack pointer. The fifth argument is at 16, because the calling
// convention reserves the first 16 bytes for a0 to a3.
std::uint32_t stack_arg(const std::uint8_t* rdram, const GuestContext* ctx, std::uint32_t offset) {
    return zephro::args::stack(rdram, ctx, offset);
}
// A 64-bit value from a register pair or two stack words, high word first.
std::uint64_t pair(std::uint32_t high, std::uint32_t low) { return (static_cast<std::uint64_t>(high) << 32) | low; }
// Clears the upper half, so 0x80000000 stays a positive 64-bit value where sign_extend would make
// it negative.
gpr zero_extend(std::uint32_t value) { return value; }

} // namespace

extern "C" {

// ---- Threads -------------------------------------------------------------------------------

void osCreateThread_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    // Six arguments: four in registers, then the stack pointer at sp + 16 and the priority at sp +
    // 20.
    corvane::osCreateThread(rdram, a(ctx, 0), sa(ctx, 1), a(ctx, 2), a(ctx, 3), stack_arg(rdram, ctx, 16),
                            static_cast<std::int32_t>(stack_arg(rdram, ctx, 20)));
}
void osStartThread_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osStartThread(rdram, a(ctx, 0)); }
void osStopThread_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osStopThread(rdram, a(ctx, 0)); }
void osDestroyThread_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osDestroyThread(rdram, a(ctx, 0)); }
void osSetThreadPri_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osSetThreadPri(rdram, a(ctx, 0), sa(ctx, 1)); }
void osGetThreadPri_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osGetThreadPri(rdram, a(ctx, 0))));
}

// ---- Message queues and events -------------------------------------------------------------

void osCreateMesgQueue_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    corvane::osCreateMesgQueue(rdram, a(ctx, 0), a(ctx, 1), sa(ctx, 2));
}
void osSendMesg_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    // Sign extension keeps a result of -1 negative in the 64-bit register, so the game's
    // comparison with -1 still works.
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osSendMesg(rdram, a(ctx, 0), a(ctx, 1), sa(ctx, 2))));
}
void osJamMesg_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osJamMesg(rdram, a(ctx, 0), a(ctx, 1), sa(ctx, 2))));
}
void osRecvMesg_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osRecvMesg(rdram, a(ctx, 0), a(ctx, 1), sa(ctx, 2))));
}
void osSetEventMesg_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    corvane::osSetEventMesg(rdram, a(ctx, 0), a(ctx, 1), a(ctx, 2));
}
void osViSetEvent_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    corvane::osViSetEvent(rdram, a(ctx, 0), a(ctx, 1), a(ctx, 2));
}

// ---- Time ----------------------------------------------------------------------------------

void osGetCount_zephro(std::uint8_t*, GuestContext* ctx) {
    ctx->r2 = zero_extend(static_cast<std::uint32_t>(corvane::osGetCount()));
}
void osGetTime_zephro(std::uint8_t*, GuestContext* ctx) {
    // Read once, so that both halves belong to the same moment; two reads could fall on either
    // side of a carry into the high word.
    const std::uint64_t time = corvane::osGetTime();
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(time >> 32));
    ctx->r3 = sign_extend(static_cast<std::uint32_t>(time));
}
void osSetTime_zephro(std::uint8_t*, GuestContext* ctx) { corvane::osSetTime(pair(a(ctx, 0), a(ctx, 1))); }
void osSetTimer_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    // A 64-bit argument starts at an even register, so a1 is padding and the countdown lies in
    // a2:a3. The interval follows at sp + 16, then the queue at 24 and the message at 28.
    const std::uint64_t countdown = pair(a(ctx, 2), a(ctx, 3));
    const std::uint64_t interval = pair(stack_arg(rdram, ctx, 16), stack_arg(rdram, ctx, 20));
    const std::int32_t result =
        corvane::osSetTimer(rdram, a(ctx, 0), countdown, interval, stack_arg(rdram, ctx, 24), stack_arg(rdram, ctx, 28));
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(result));
}
void osVirtualToPhysical_zephro(std::uint8_t*, GuestContext* ctx) {
    // Zero-extended, because a physical address is a plain offset and not a sign-extended virtual
    // one.
    ctx->r2 = zero_extend(corvane::osVirtualToPhysical(a(ctx, 0)));
}

// ---- Caches, interrupts and managers -------------------------------------------------------

void osInitialize_zephro(std::uint8_t*, GuestContext*) {}
void osInvalICache_zephro(std::uint8_t*, GuestContext*) {}
void osInvalDCache_zephro(std::uint8_t*, GuestContext*) {}
void osWritebackDCache_zephro(std::uint8_t*, GuestContext*) {}
void osWritebackDCacheAll_zephro(std::uint8_t*, GuestContext*) {}
void osSetIntMask_zephro(std::uint8_t*, GuestContext*) {}
void __osDisableInt_zephro(std::uint8_t*, GuestContext*) {}
void __osRestoreInt_zephro(std::uint8_t*, GuestContext*) {}
void osCreatePiManager_zephro(std::uint8_t*, GuestContext*) {}
void osCreateViManager_zephro(std::uint8_t*, GuestContext*) {}

// ---- Controllers and rumble ----------------------------------------------------------------

void osContInit_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    // Collected in a host byte and then stored through mem_write_u8, so the guest memory accessor
    // handles the byte layout. The byte is written whatever the result says.
    std::uint8_t bit_pattern = 0;
    const std::int32_t result = corvane::osContInit(rdram, a(ctx, 0), &bit_pattern, a(ctx, 2));
    zephro::mem_write_u8(rdram, a(ctx, 1), bit_pattern);
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(result));
}
void osContStartQuery_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osContStartQuery(rdram, a(ctx, 0))));
}
void osContGetQuery_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osContGetQuery(rdram, a(ctx, 0)); }
void osContStartReadData_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osContStartReadData(rdram, a(ctx, 0))));
}
void osContGetReadData_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    corvane::OSContPad pads[4];
    for (corvane::OSContPad& pad : pads) {
        // Every port starts as not responding, so a port that osContGetReadData leaves untouched
        // is skipped below and does not deliver zeros as input.
        pad = {0, 0, 0, corvane::CONT_NO_RESPONSE_ERROR};
    }
    corvane::osContGetReadData(pads);
    const std::uint32_t records = a(ctx, 0);
    for (std::uint32_t port = 0; port < 4; port++) {
        if (pads[port].error != 0) {
            continue; // the game keeps its record of a port without a reading
        }
        // A record takes six bytes: buttons at 0, stick x at 2, stick y at 3, the error at 4 and
        // one byte of padding. Port 2 therefore starts at records + 12.
        const std::uint32_t record = records + port * 6;
        zephro::mem_write_u16(rdram, record + 0, pads[port].button);
        // The cast keeps the bits of the signed stick value: -1 is stored as 0xFF, which the game
        // reads back as -1.
        zephro::mem_write_u8(rdram, record + 2, static_cast<std::uint8_t>(pads[port].stick_x));
        zephro::mem_write_u8(rdram, record + 3, static_cast<std::uint8_t>(pads[port].stick_y));
        // Only ports without an error get this far, so the error field is 0.
        zephro::mem_write_u8(rdram, record + 4, 0);
    }
}
void __osMotorAccess_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::__osMotorAccess(rdram, a(ctx, 0), sa(ctx, 1))));
}
void osMotorInit_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    ctx->r2 = sign_extend(static_cast<std::uint32_t>(corvane::osMotorInit(rdram, a(ctx, 0), a(ctx, 1), sa(ctx, 2))));
}

// ---- Audio ---------------------------------------------------------------------------------

void osAiSetFrequency_zephro(std::uint8_t*, GuestContext* ctx) {
    corvane::osAiSetFrequency(a(ctx, 0));
    // The game gets the rate it asked for back as the rate in effect.
    ctx->r2 = zero_extend(a(ctx, 0));
}
void osAiSetNextBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx) {
    corvane::osAiSetNextBuffer(rdram, a(ctx, 0), a(ctx, 1));
    // Reports success for every buffer, so the game has no reason to submit one again.
    ctx->r2 = 0;
}
void osAiGetLength_zephro(std::uint8_t*, GuestContext* ctx) { ctx->r2 = zero_extend(corvane::osAiGetLength()); }

// ---- Video ---------------------------------------------------------------------------------

void osViSetMode_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osViSetMode(rdram, a(ctx, 0)); }
void osViSwapBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::osViSwapBuffer(rdram, a(ctx, 0)); }
// Only the low byte counts, as the console function takes an 8-bit flag: 0x100 reads as off and
// 0x101 as on.
void osViBlack_zephro(std::uint8_t*, GuestContext* ctx) { corvane::osViBlack((a(ctx, 0) & 0xFF) != 0); }
void osViSetSpecialFeatures_zephro(std::uint8_t*, GuestContext* ctx) { corvane::osViSetSpecialFeatures(a(ctx, 0)); }
void osViGetCurrentFramebuffer_zephro(std::uint8_t*, GuestContext* ctx) {
    // A framebuffer address is a virtual address, so 0x80200000 has to arrive as
    // 0xFFFFFFFF80200000 to match addresses the game loaded itself.
    ctx->r2 = sign_extend(corvane::osViGetCurrentFramebuffer());
}
void osViGetNextFramebuffer_zephro(std::uint8_t*, GuestContext* ctx) { ctx->r2 = sign_extend(corvane::osViGetNextFramebuffer()); }

// ---- Signal processor and display processor ------------------------------------------------

void osSpTaskLoad_zephro(std::uint8_t*, GuestContext*) {}
void osSpTaskStartGo_zephro(std::uint8_t* rdram, GuestContext* ctx) { corvane::submit_rsp_task(rdram, a(ctx, 0)); }
void osSpTaskYield_zephro(std::uint8_t*, GuestContext*) {}
// Since the yield request above does nothing, the answer is that no task has yielded.
void osSpTaskYielded_zephro(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 0; }
void osDpSetNextBuffer_zephro(std::uint8_t*, GuestContext*) {}

} // extern "C"

namespace zephro {

namespace log = platform::log;

// Ignores the requested flags and leaves r2 as it was.
void set_vi_feature_flags(std::uint8_t*, GuestContext*) {}

void print_guest_text(std::uint8_t* rdram, GuestContext* ctx) {
    const std::uint32_t buffer = a(ctx, 0);
    const std::uint32_t count = a(ctx, 1);
    // Text that would run past guest memory is cut at its end.
    std::uint32_t readable = 0;
    // Checks just the start address. An invalid one leaves readable at 0, so nothing is printed.
    if (guest_range_valid(buffer, 0)) {
        // The minimum is taken in 64 bits and never exceeds count, so the narrowing loses nothing.
        // Text starting 16 bytes before the end with a count of 64 is cut to 16.
        readable = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(count, kGuestMemoryCommit - static_cast<std::uint64_t>(guest_offset(buffer))));
    }
    std::vector<std::uint8_t> text(readable);
    copy_bytes_from_guest(rdram, buffer, text.data(), text.size());
    if (!text.empty()) {
        // The game's own text, byte for byte.
        log::write(log::Category::Runtime, log::Level::Info,
                   std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), log::Channel::Output);
    }
    // Returns the full count even if the text was cut, so the caller sees a complete write and
    // does not try to send the rest.
    ctx->r2 = zero_extend(count);
}

// Leaves the context alone, so r2 still holds its earlier value; zero_replacement_80081660 serves
// where the caller reads a result.
void noop_replacement_80082980(std::uint8_t*, GuestContext*) {}

void zero_replacement_80081660(std::uint8_t*, GuestContext* ctx) { ctx->r2 = 0; }

} // namespace zephro
