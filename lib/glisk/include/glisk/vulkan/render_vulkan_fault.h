// Fault injection for tests: makes the Nth later call of one named native creation call fail
// with VK_ERROR_OUT_OF_HOST_MEMORY, so the back end's failure paths run on a real driver.
// Costs one relaxed atomic load per guarded call when nothing is armed. Thread: any.
#pragma once

#include <cstdint>

#include <volk.h>

namespace glisk {

// Arms one failure: the nth call (1 = the next) of callName, e.g. "vkCreateFence". Replaces any
// armed failure.
void vulkanFaultArm(const char* callName, uint32_t nth = 1);
void vulkanFaultDisarm();

bool vulkanFaultFires(const char* callName);
inline VkResult vulkanFaultResult() { return VK_ERROR_OUT_OF_HOST_MEMORY; }

} // namespace glisk
