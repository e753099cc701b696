// Interpolation markers: marker groups written into the game's display lists around each frame,
// camera, object and model part, so that the renderer matches transforms between the game's
// frames and stops interpolating what cut or jumped. VARE_LOG_CUTS prints what they detect.
//
// Thread: the game thread that builds display lists; the records need no lock.
#pragma once

#include "zephro/abi/guest_context.h"

#include <cstdint>

namespace vare::cuts {

inline constexpr std::uint32_t kCameraRecords = 0x800A6278; // 96 bytes each
inline constexpr std::uint32_t kWorldOffset = 0x80092A70;   // x, z (floats)
inline constexpr std::uint32_t kModelWritePointer = 0x800B51CC;

// Entry of 0x8004225C: a0 = the address of the word holding the display-list write pointer.
void hook_frame_start(std::uint8_t* rdram, GuestContext* ctx);
// 0x800026C8, once per camera: s0 = the camera record, a1 = the write-pointer word's address.
void hook_camera(std::uint8_t* rdram, GuestContext* ctx);
// 0x80035000, before an object: s0 = the object, s1 = mixed into the id, write pointer at sp + 0x68.
void hook_object_jump(std::uint8_t* rdram, GuestContext* ctx);
// 0x80035000, after the object: t2 = the write pointer.
void hook_object_end(std::uint8_t* rdram, GuestContext* ctx);
// 0x80042DA0, per model part; `part` is the caller's constant (64 or 0).
void hook_group_begin(std::uint8_t* rdram, GuestContext* ctx, std::int32_t part);
void hook_group_end(std::uint8_t* rdram, GuestContext* ctx);

// The counters, for tests and tools.
std::uint32_t frame_counter();
std::uint32_t marker_counter();
std::uint32_t camera_cut_count(unsigned camera);
std::uint32_t object_jump_count(std::uint32_t object);
void reset_for_tests();

} // namespace vare::cuts
