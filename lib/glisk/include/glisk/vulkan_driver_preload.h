// The Vulkan drivers loaded ahead of the interface (see VulkanDriverPreload).
#pragma once

#include <thread>

namespace glisk {

// Loads the Vulkan loader and the drivers it lists on a thread of its own, and keeps them loaded
// while it lives: a program makes one before the rest of its start (its video subsystem, its
// window), so that loading and linking the drivers (a software driver's compiler makes that the
// longest step) goes on beside that work. Destruction waits for the thread. Nothing is reported
// here: a loader or a driver that cannot load fails again, with its message, where the program
// makes its interface.
class VulkanDriverPreload {
public:
    VulkanDriverPreload();
    ~VulkanDriverPreload();
    VulkanDriverPreload(const VulkanDriverPreload&) = delete;
    VulkanDriverPreload& operator=(const VulkanDriverPreload&) = delete;

private:
    std::thread thread;
    void* instance = nullptr; // the instance that holds the drivers (set by the thread)
};

} // namespace glisk
