// Shared set-up of the tests that run on a real Vulkan driver (lavapipe here) with the validation
// layer on: one interface, device and direct queue for the whole executable, and a debug messenger
// that records every validation warning or error; a recorded message fails the running test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glisk/vulkan/render_vulkan.h"

namespace glisk_test {

struct VulkanEnvironment {
    std::unique_ptr<glisk::RenderInterface> renderInterface;
    std::unique_ptr<glisk::RenderDevice> device;
    std::unique_ptr<glisk::RenderCommandQueue> queue;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
};

// Created on first use; torn down at the end of the run.
VulkanEnvironment& vulkanEnvironment();
// Messages recorded since the last call; clears them.
std::vector<std::string> takeValidationMessages();
// Turns on the validation layer for interfaces made from now on (unless the environment already
// chose layers).
void enableValidationLayer();

class VulkanTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    glisk::RenderInterface* renderInterface() { return vulkanEnvironment().renderInterface.get(); }
    glisk::RenderDevice* device() { return vulkanEnvironment().device.get(); }
    glisk::VulkanDevice* vulkanDevice() { return static_cast<glisk::VulkanDevice*>(device()); }
    glisk::RenderCommandQueue* queue() { return vulkanEnvironment().queue.get(); }

    // Records through fn, submits on the direct queue and waits for the work to finish.
    template <class Fn>
    void record(Fn&& fn) {
        std::unique_ptr<glisk::RenderCommandList> list = queue()->createCommandList();
        std::unique_ptr<glisk::RenderCommandFence> fence = device()->createCommandFence();
        list->begin();
        fn(list.get());
        list->end();
        const glisk::RenderCommandList* lists[] = {list.get()};
        queue()->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        queue()->waitForCommandFence(fence.get());
    }

    std::unique_ptr<glisk::RenderBuffer> makeUploadBuffer(const void* data, uint64_t size, uint32_t flags = 0);
    std::unique_ptr<glisk::RenderBuffer> makeReadbackBuffer(uint64_t size);
    std::vector<uint8_t> readBack(glisk::RenderBuffer* buffer, uint64_t size);
};

} // namespace glisk_test
