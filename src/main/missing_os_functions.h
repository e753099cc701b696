// Host functions for console-library routines that the translated game calls but this
// program neither translates nor replaces. Reaching one means the game took a path the
// program does not support: the stub names the routine and ends the program.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare {

// Prints "The game called libultra's <name>, which this build doesn't have." on standard
// error, shows it through the error message (standard error again and the message box), and
// ends the process at once with status 1.
[[noreturn]] void report_missing_os_function(const char* name);

// Called by two game functions in place of a console-library call; has no effect.
void empty_os_call(std::uint8_t* rdram, GuestContext* ctx);

} // namespace vare

// clang-format off
#define VARE_MISSING_OS_FUNCTIONS(X)                                                                          \
    X(__osViSwapContext) X(__osSetCompare) X(__osSetTimerIntr) X(__osInsertTimer) X(__osGetCause)             \
    X(__osSpDeviceBusy) X(__osContAddressCrc) X(__osPfsSelectBank) X(__osContRamRead) X(__osCheckPackId)      \
    X(__osRepairPackId) X(osEPiWriteIo) X(__osSiGetAccess) X(__osSiRawStartDma) X(__osSiRelAccess)            \
    X(__rmonInit) X(__rmonHitBreak) X(__rmonHitSpBreak) X(__rmonWriteWordTo) X(__rmonReadWordAt)              \
    X(__rmonRCPrunning) X(__rmonStepRCP) X(__rmonGetThreadStatus) X(__rmonGetExceptionStatus)                 \
    X(__rmonSendReply) X(__rmonMaskIdleThreadInts) X(__rmonStopUserThreads) X(__rmonSendFault)
// clang-format on

#define VARE_DECLARE_MISSING_OS_FUNCTION(name) void name##_zephro(std::uint8_t* rdram, GuestContext* ctx);
extern "C" {
VARE_MISSING_OS_FUNCTIONS(VARE_DECLARE_MISSING_OS_FUNCTION)
}
#undef VARE_DECLARE_MISSING_OS_FUNCTION
