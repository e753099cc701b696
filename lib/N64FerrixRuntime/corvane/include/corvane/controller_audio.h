// Controller, rumble and audio-interface services answered from the input and audio callbacks.
// Thread: the guest thread that makes the console call.
#pragma once

#include <cstdint>

namespace corvane {

// One port's pad data, filled in host memory.
struct OSContPad {
    std::uint16_t button;
    std::int8_t stick_x;
    std::int8_t stick_y;
    std::uint8_t error; // 0 present, 8 no response
};

inline constexpr std::uint8_t CONT_NO_RESPONSE_ERROR = 8;

// `status_array` is the guest address of four OSContStatus records.
std::int32_t osContInit(std::uint8_t* rdram, std::uint32_t queue, std::uint8_t* bit_pattern, std::uint32_t status_array);
std::int32_t osContStartQuery(std::uint8_t* rdram, std::uint32_t queue);
std::int32_t osContStartReadData(std::uint8_t* rdram, std::uint32_t queue);
void osContGetQuery(std::uint8_t* rdram, std::uint32_t status_array);
// `pads` holds one record per port of the controller count.
void osContGetReadData(OSContPad* pads);
// The controller count (0 before osContInit).
int controller_count();

std::int32_t osMotorInit(std::uint8_t* rdram, std::uint32_t queue, std::uint32_t pfs, std::int32_t channel);
std::int32_t __osMotorAccess(std::uint8_t* rdram, std::uint32_t pfs, std::int32_t on);

// The console stick for a host stick (x, y in -1..1), octagonal gate.
void stick_from_host(float x, float y, std::int8_t& stick_x, std::int8_t& stick_y);

void init_audio();
void osAiSetFrequency(std::uint32_t rate);
void osAiSetNextBuffer(std::uint8_t* rdram, std::uint32_t address, std::uint32_t size);
std::uint32_t osAiGetLength();

// address & 0x1FFFFFFF inside the console's cached and uncached windows, else unchanged.
std::uint32_t osVirtualToPhysical(std::uint32_t address);

} // namespace corvane
