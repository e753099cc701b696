/*
 * Lazily builds one Vulkan interface, device and direct queue behind a process-wide pointer that
 * the fixture's accessors read. A debug messenger feeds message texts into a mutex-guarded list,
 * which the fixture empties before a test and turns into failures after it. A googletest
 * environment, registered during static initialisation, destroys the objects once the tests have
 * run. The buffer helpers copy bytes in and out through mapped memory.
 */
#include "vulkan_test_support.h"

#include <cstdlib>
#include <mutex>

#include "platform/dynamic_library.h"

namespace glisk_test {

namespace {

std::mutex g_messagesMutex;
std::vector<std::string> g_messages;

// The layer calls this on whichever thread made the Vulkan call, hence the lock. The text is
// copied because the callback data is valid only during the call. VK_FALSE lets the triggering
// Vulkan call go on.
VKAPI_ATTR VkBool32 VKAPI_CALL onDebugMessage(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                              const VkDebugUtilsMessengerCallbackDataEXT* data, void*) {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    g_messages.emplace_back(data->pMessage != nullptr ? data->pMessage : "(no text)");
    return VK_FALSE;
}

VulkanEnvironment* g_environment = nullptr;

// Children go before their parents: the queue before the device, and the messenger before the
// interface whose instance it was made from. When nothing asked for the environment, there is
// nothing to destroy.
class EnvironmentOwner : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_environment == nullptr) return;
        g_environment->queue.reset();
        g_environment->device.reset();
        if (g_environment->messenger != VK_NULL_HANDLE) {
            auto* vulkanInterface = static_cast<glisk::VulkanInterface*>(g_environment->renderInterface.get());
            vkDestroyDebugUtilsMessengerEXT(vulkanInterface->instance, g_environment->messenger, nullptr);
        }
        g_environment->renderInterface.reset();
        delete g_environment;
        g_environment = nullptr;
    }
};

// googletest takes ownership of the registered object and deletes it, so there is no delete here.
[[maybe_unused]] ::testing::Environment* const g_owner = ::testing::AddGlobalTestEnvironment(new EnvironmentOwner);

} // namespace

// The loader unloads lavapipe when the instance goes away, and the driver's
// process-wide caches then look leaked to LeakSanitizer because the globals that
// hold them are gone. Under the address sanitizer one extra reference keeps the
// driver mapped until the leak check has run.
static void keepSoftwareDriverLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    // Held by a pointer that is never deleted, so no destructor closes the library at exit.
    static auto* driver = new platform::DynamicLibrary();
    if (!driver->is_open()) driver->open("libvulkan_lvp.so");
#endif
}

// The final 0 keeps a value that is already set. The loader reads the variable while an instance
// is created, so this must run before that.
void enableValidationLayer() { setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 0); }

// The pointer is set before anything can fail, so a failed set-up is not retried: later calls
// return the same partly filled environment, and SetUp reports which part is null.
VulkanEnvironment& vulkanEnvironment() {
    if (g_environment != nullptr) return *g_environment;
    g_environment = new VulkanEnvironment();
    setenv("XDG_RUNTIME_DIR", "/tmp", 0);
    enableValidationLayer();
    keepSoftwareDriverLoaded();
    g_environment->renderInterface = glisk::createVulkanInterface();
    if (!g_environment->renderInterface) return *g_environment;
    auto* vulkanInterface = static_cast<glisk::VulkanInterface*>(g_environment->renderInterface.get());
    if (vulkanInterface->debugUtilsEnabled) {
        VkDebugUtilsMessengerCreateInfoEXT info = {VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
        info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
        info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT;
        info.pfnUserCallback = onDebugMessage;
        vkCreateDebugUtilsMessengerEXT(vulkanInterface->instance, &info, nullptr, &g_environment->messenger);
    }
    g_environment->device = g_environment->renderInterface->createDevice("");
    if (g_environment->device)
        g_environment->queue = g_environment->device->createCommandQueue(glisk::RenderCommandListType::DIRECT);
    return *g_environment;
}

// Swapping under the lock puts each message in exactly one batch, even when another thread is
// recording.
std::vector<std::string> takeValidationMessages() {
    std::lock_guard<std::mutex> lock(g_messagesMutex);
    std::vector<std::string> out;
    out.swap(g_messages);
    return out;
}

void VulkanTest::SetUp() {
    VulkanEnvironment& environment = vulkanEnvironment();
    ASSERT_NE(environment.renderInterface, nullptr) << "no Vulkan interface";
    ASSERT_NE(environment.device, nullptr) << "no Vulkan device";
    ASSERT_NE(environment.messenger, VK_NULL_HANDLE) << "no debug messenger: validation messages would go unseen";
    // Drops what was recorded while the environment was created or between tests, so that it is
    // not blamed on this test.
    takeValidationMessages();
}

void VulkanTest::TearDown() {
    for (const std::string& message : takeValidationMessages())
        ADD_FAILURE() << "validation: " << message;
}

// A failed map is recorded as a failure and the buffer is returned unfilled; the fatal ASSERT
// macros cannot be used in a function that returns a value.
std::unique_ptr<glisk::RenderBuffer> VulkanTest::makeUploadBuffer(const void* data, uint64_t size, uint32_t flags) {
    std::unique_ptr<glisk::RenderBuffer> buffer =
        device()->createBuffer(glisk::RenderBufferDesc::make(size, glisk::RenderHeapType::UPLOAD, flags));
    void* mapped = buffer->map();
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memcpy(mapped, data, size);
        buffer->unmap();
    }
    return buffer;
}

std::unique_ptr<glisk::RenderBuffer> VulkanTest::makeReadbackBuffer(uint64_t size) {
    return device()->createBuffer(glisk::RenderBufferDesc::make(size, glisk::RenderHeapType::READBACK, 0));
}

// The GPU work that fills the buffer must be finished, as it is once record() returns. If mapping
// fails, the result is size zero bytes.
std::vector<uint8_t> VulkanTest::readBack(glisk::RenderBuffer* buffer, uint64_t size) {
    std::vector<uint8_t> out(size);
    const void* mapped = buffer->map();
    EXPECT_NE(mapped, nullptr);
    if (mapped != nullptr) {
        std::memcpy(out.data(), mapped, size);
        buffer->unmap();
    }
    return out;
}

} // namespace glisk_test
