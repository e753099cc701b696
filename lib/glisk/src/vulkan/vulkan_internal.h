// Shared helpers of the Vulkan back end's source files.
#pragma once

#include "glisk/vulkan/render_vulkan.h"
#include "glisk/vulkan/render_vulkan_fault.h"
#include "platform/log.h"

namespace glisk {

namespace log = platform::log;

// One line on standard error for a failed native call.
inline void printVkFailure(const char* call, VkResult result) {
    log::printf(log::Category::Graphics, log::Level::Error, "%s failed with error code 0x%X.\n", call, uint32_t(result));
}

// Runs a native call unless a test armed a failure for it; then returns that failure instead.
#define GLISK_VK(name, expr) (::glisk::vulkanFaultFires(name) ? ::glisk::vulkanFaultResult() : (expr))

} // namespace glisk
