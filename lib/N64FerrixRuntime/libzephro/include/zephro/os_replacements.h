// Host replacements of the console OS library's calls (translated signature). Each reads its
// arguments from a0..a3 and the guest stack (sp + 16, sp + 20, ...), forwards to the
// console-OS layer's call of the same console name where there is work to do, and leaves its
// result in v0 (v0:v1 for 64-bit results). The PI routines are in zephro/pi.h, the FlashRAM
// routines in zephro/save.h.
//
// Thread: the running guest thread.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

extern "C" {
// Threads
void osCreateThread_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osStartThread_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osStopThread_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osDestroyThread_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSetThreadPri_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osGetThreadPri_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Message queues and events
void osCreateMesgQueue_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSendMesg_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osJamMesg_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osRecvMesg_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSetEventMesg_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViSetEvent_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Time
void osGetCount_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osGetTime_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSetTime_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSetTimer_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osVirtualToPhysical_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Caches, interrupts and managers: nothing to do on the host
void osInitialize_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osInvalICache_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osInvalDCache_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osWritebackDCache_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osWritebackDCacheAll_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSetIntMask_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __osDisableInt_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __osRestoreInt_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osCreatePiManager_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osCreateViManager_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Controllers and rumble
void osContInit_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osContStartQuery_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osContGetQuery_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osContStartReadData_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osContGetReadData_zephro(std::uint8_t* rdram, GuestContext* ctx);
void __osMotorAccess_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osMotorInit_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Audio
void osAiSetFrequency_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osAiSetNextBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osAiGetLength_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Video
void osViSetMode_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViSwapBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViBlack_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViSetSpecialFeatures_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViGetCurrentFramebuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osViGetNextFramebuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
// Signal processor and display processor
void osSpTaskLoad_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSpTaskStartGo_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSpTaskYield_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osSpTaskYielded_zephro(std::uint8_t* rdram, GuestContext* ctx);
void osDpSetNextBuffer_zephro(std::uint8_t* rdram, GuestContext* ctx);
}

namespace zephro {
// Called by two game functions with a second set of feature bits; accepted, without effect.
void set_vi_feature_flags(std::uint8_t* rdram, GuestContext* ctx);
// The console's debug-channel send: a0 buffer, a1 byte count. Writes exactly those bytes to
// standard output and returns the count in v0.
void print_guest_text(std::uint8_t* rdram, GuestContext* ctx);
// Two table entries without a caller in the game: the first does nothing, the second sets v0 = 0.
void noop_replacement_80082980(std::uint8_t* rdram, GuestContext* ctx);
void zero_replacement_80081660(std::uint8_t* rdram, GuestContext* ctx);
} // namespace zephro
