// Interface and device creation on the real driver, capabilities, failure reporting, and
// synchronisation between submissions.
#include <algorithm>
#include <cstring>
#include <functional>

#include "glisk/render_created.h"
#include "glisk/vulkan/render_vulkan_fault.h"
#include "vulkan_test_support.h"

using namespace glisk;

namespace {

// Checks what the layer reports against what the tests ask Vulkan directly, then makes native
// creation calls fail one at a time to see what callers get back. The failure tests share one
// pattern: arm a fault under the native call's name, capture stderr, create, then compare the
// result and the printed line. An armed fault is state outside the fixture, so TearDown disarms it
// before the base class cleans up. The last two tests look inside the layer's queues and order two
// submissions with a semaphore and a fence.
class VulkanDeviceTest : public glisk_test::VulkanTest {
protected:
    void TearDown() override {
        // Disarmed before the base teardown, so that a fault left by a test that stopped early
        // cannot reach the cleanup or the next test.
        vulkanFaultDisarm();
        VulkanTest::TearDown();
    }
};

TEST_F(VulkanDeviceTest, InterfaceListsTheDriverAndSpeaksSpirv) {
    EXPECT_EQ(renderInterface()->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    const std::vector<std::string>& names = renderInterface()->getDeviceNames();
    ASSERT_FALSE(names.empty());
    // The list comes from the interface and the name from the device, so both must build the
    // string the same way.
    EXPECT_NE(std::find(names.begin(), names.end(), device()->getDescription().name), names.end());
}

TEST_F(VulkanDeviceTest, DescriptionAndCapabilitiesComeFromTheDevice) {
    VulkanDevice* vd = vulkanDevice();
    VkPhysicalDeviceProperties properties;
    vkGetPhysicalDeviceProperties(vd->physicalDevice, &properties);
    const RenderDeviceDescription& description = device()->getDescription();
    EXPECT_EQ(description.name, properties.deviceName);
    // Compared as a number, so the enum has to carry the raw vendor ID of whichever driver runs
    // the test.
    EXPECT_EQ(uint32_t(description.vendor), properties.vendorID);
    EXPECT_EQ(description.driverVersion, properties.driverVersion);
    // Only the CPU type is pinned; on a hardware driver this check is skipped.
    if (properties.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
        EXPECT_EQ(description.type, RenderDeviceType::CPU);
    }
    EXPECT_GT(description.dedicatedVideoMemory, 0u);

    const RenderDeviceCapabilities& caps = device()->getCapabilities();
    EXPECT_EQ(caps.maxTextureSize, properties.limits.maxImageDimension2D);
    // The bound is strict: a device reporting exactly 0x20000000 is expected to give false.
    EXPECT_EQ(caps.preferHDR, description.dedicatedVideoMemory > 0x20000000ull);
    EXPECT_EQ(caps.preferredSwapChainFormat, RenderFormat::B8G8R8A8_UNORM);
    EXPECT_TRUE(caps.resolveModes);
    EXPECT_TRUE(caps.dualSourceBlending);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_FALSE(caps.reservedFlagA);
    // No value is fixed for either flag; they only have to agree on the device at hand.
    EXPECT_EQ(caps.uma, caps.reservedFlagD);
    EXPECT_FALSE(device()->isReservedQueryA());
    EXPECT_FALSE(device()->isReservedQueryB());

    // Descriptor indexing is claimed exactly when the driver offers the extension with the three
    // features the layer relies on (Debian 12's lavapipe does not; newer Mesa does).
    uint32_t count = 0;
    // With a null array the call only writes the number of extensions, which sizes the vector for
    // the second call.
    vkEnumerateDeviceExtensionProperties(vd->physicalDevice, nullptr, &count, nullptr);
    std::vector<VkExtensionProperties> extensions(count);
    vkEnumerateDeviceExtensionProperties(vd->physicalDevice, nullptr, &count, extensions.data());
    bool hasIndexing = false, hasRayTracing = false;
    for (const VkExtensionProperties& e : extensions) {
        // Or-ing into the flag keeps an earlier match when later names differ.
        hasIndexing |= std::strcmp(e.extensionName, VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME) == 0;
        hasRayTracing |= std::strcmp(e.extensionName, VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME) == 0;
    }
    VkPhysicalDeviceDescriptorIndexingFeatures indexing = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // Chaining lets one query fill both structures. Both start zeroed apart from sType, so a
    // feature the driver does not report reads as false.
    features.pNext = &indexing;
    vkGetPhysicalDeviceFeatures2(vd->physicalDevice, &features);
    const bool indexingUsable = hasIndexing && indexing.descriptorBindingPartiallyBound &&
                                indexing.descriptorBindingVariableDescriptorCount && indexing.runtimeDescriptorArray;
    EXPECT_EQ(caps.descriptorIndexing, indexingUsable);
    // VkBool32 is an integer, so it is converted before being compared with the bool capability.
    EXPECT_EQ(caps.geometryShader, bool(features.features.geometryShader));
    // The test goes one way only: a driver that lists the extension may still end up without the
    // capability.
    if (!hasRayTracing) {
        EXPECT_FALSE(caps.raytracing);
    }
}

TEST_F(VulkanDeviceTest, SampleCountsAreTheFramebufferLimits) {
    const VkPhysicalDeviceLimits& limits = vulkanDevice()->physicalDeviceProperties.limits;
    // The masks are compared unconverted, so the layer's sample count bits must have the same
    // values as Vulkan's. Colour and depth formats read different limits, hence one check of each
    // kind.
    EXPECT_EQ(device()->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM), limits.framebufferColorSampleCounts);
    EXPECT_EQ(device()->getSampleCountsSupported(RenderFormat::D32_FLOAT), limits.framebufferDepthSampleCounts);
    // Vulkan requires 4 samples for colour framebuffers, so this holds on any conforming driver.
    EXPECT_TRUE(device()->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & RenderSampleCount::COUNT_4);
}

TEST_F(VulkanDeviceTest, TextureFormatLimitsAreTheDevicesForASampledCopiedTexture) {
    const RenderTextureFormatLimits rgba = device()->getTextureFormatLimits(RenderFormat::R8G8B8A8_UNORM);
    EXPECT_GE(rgba.maxWidth, 4096u);
    EXPECT_GE(rgba.maxHeight, 4096u);
    // A full mip chain has as many levels as the larger side has bits. For 16384, clz gives 17 and
    // 32 - 17 = 15 levels, from 16384 down to 1.
    EXPECT_EQ(rgba.maxMipLevels, 32u - __builtin_clz(std::max(rgba.maxWidth, rgba.maxHeight)));
    EXPECT_GT(device()->getTextureFormatLimits(RenderFormat::BC1_UNORM).maxMipLevels, 0u);
    // A format the back end has no native form for, and "no format", give none.
    EXPECT_EQ(device()->getTextureFormatLimits(RenderFormat::R32G32_UINT).maxMipLevels, 0u);
    EXPECT_EQ(device()->getTextureFormatLimits(RenderFormat::UNKNOWN).maxWidth, 0u);
}

TEST_F(VulkanDeviceTest, UnknownPreferredNameStillGivesTheBestDevice) {
    // A name that matches nothing must not make creation fail; the choice falls back to the
    // adapter the fixture's device runs on.
    std::unique_ptr<RenderDevice> other = renderInterface()->createDevice("no such adapter");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->getDescription().name, device()->getDescription().name);
}

TEST_F(VulkanDeviceTest, FailedDeviceCreationPrintsItsLineAndGivesNull) {
    // The native device, and the memory allocator made right after it (which takes the device
    // down with it).
    for (const char* call : {"vkCreateDevice", "vmaCreateAllocator"}) {
        SCOPED_TRACE(call);
        // The second case needs vkCreateDevice to succeed again, so the fault armed in the first
        // case must no longer act by then.
        vulkanFaultArm(call);
        testing::internal::CaptureStderr();
        std::unique_ptr<RenderDevice> failed = renderInterface()->createDevice("");
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(failed, nullptr);
        // The code is -1 printed as an unsigned 32-bit number. Full equality also proves that
        // nothing else was printed while the half-made device was taken down.
        EXPECT_EQ(err, std::string(call) + " failed with error code 0xFFFFFFFF.\n");
    }
}

TEST_F(VulkanDeviceTest, FailedInstanceCreationGivesNoInterface) {
    vulkanFaultArm("vkCreateInstance");
    testing::internal::CaptureStderr();
    std::unique_ptr<RenderInterface> failed = createVulkanInterface();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, nullptr);
    // A search instead of equality, so other text on stderr around the line is tolerated here.
    EXPECT_NE(err.find("vkCreateInstance failed with error code 0xFFFFFFFF.\n"), std::string::npos);
}

// Unlike a failed device or interface, these creators still return an object, and each lambda
// dereferences it. Callers therefore cannot detect the failure by testing the pointer for null.
TEST_F(VulkanDeviceTest, FailedCreatorsReturnObjectsWithNullHandles) {
    struct Case {
        const char* call;
        // Runs with the fault armed and stderr captured. The object dies when the lambda returns,
        // so its destructor also has to cope with the null handle without printing.
        std::function<bool()> makeAndCheckNull;
    };
    const Case cases[] = {
        {"vkCreateFence",
         [&] {
             auto f = device()->createCommandFence();
             return static_cast<VulkanCommandFence*>(f.get())->vk == VK_NULL_HANDLE;
         }},
        {"vkCreateSemaphore",
         [&] {
             auto s = device()->createCommandSemaphore();
             return static_cast<VulkanCommandSemaphore*>(s.get())->vk == VK_NULL_HANDLE;
         }},
        {"vmaCreateBuffer",
         [&] {
             auto b = device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::UPLOAD, 0));
             return static_cast<VulkanBuffer*>(b.get())->vk == VK_NULL_HANDLE && b->map() == nullptr;
         }},
        {"vmaCreateImage",
         [&] {
             auto t = device()->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
             return static_cast<VulkanTexture*>(t.get())->vk == VK_NULL_HANDLE;
         }},
        {"vkCreateQueryPool",
         [&] {
             auto q = device()->createQueryPool(4);
             // Asking a failed pool for results must do nothing. The count then reads 0, although
             // 4 queries were requested.
             q->queryResults();
             return static_cast<VulkanQueryPool*>(q.get())->vk == VK_NULL_HANDLE && q->getCount() == 0;
         }},
        {"vkCreateCommandPool",
         [&] {
             // The pool is what fails, but the list's own vk is checked, since no command buffer
             // can be allocated without a pool. Calling begin and end must add nothing to the one
             // expected line.
             auto l = queue()->createCommandList();
             l->begin();
             l->end();
             return static_cast<VulkanCommandList*>(l.get())->vk == VK_NULL_HANDLE;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        vulkanFaultArm(c.call);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(c.makeAndCheckNull());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(c.call) + " failed with error code 0xFFFFFFFF.\n");
    }
}

// An object of a back end that has no failed state.
struct OtherBackEndFence : RenderCommandFence {};

// Each case runs twice, first unarmed and then armed, so a false answer can only come from the
// fault and not from a bad description.
TEST_F(VulkanDeviceTest, TheLayerTellsFailedObjectsAndNullFromMadeOnes) {
    struct Case {
        const char* call;             // the native creation made to fail
        std::function<bool()> answer; // makes one object and asks whether it was created
    };
    const RenderTextureDesc targetDesc =
        RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    const Case cases[] = {
        {"vmaCreateBuffer",
         [&] { return isCreated(device()->createBuffer(RenderBufferDesc::make(64, RenderHeapType::UPLOAD, 0)).get()); }},
        {"vmaCreateImage", [&] { return isCreated(device()->createTexture(targetDesc).get()); }},
        {"vkCreateCommandPool", [&] { return isCreated(queue()->createCommandList().get()); }},
        {"vkCreateFence", [&] { return isCreated(device()->createCommandFence().get()); }},
        {"vkCreateFramebuffer",
         [&] {
             // The texture has to succeed in the armed run too; only the framebuffer call is made
             // to fail.
             std::unique_ptr<RenderTexture> target = device()->createTexture(targetDesc);
             const RenderTexture* colors[] = {target.get()};
             RenderFramebufferDesc desc;
             desc.colorAttachments = colors;
             desc.colorAttachmentsCount = 1;
             return isCreated(device()->createFramebuffer(desc).get());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        EXPECT_TRUE(c.answer());
        vulkanFaultArm(c.call);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(c.answer());
        // Called for its effect: it ends the capture, and googletest allows only one stderr
        // capture at a time.
        testing::internal::GetCapturedStderr();
    }

    // The cast selects the overload, because a bare nullptr would fit all of them.
    EXPECT_FALSE(isCreated(static_cast<const RenderBuffer*>(nullptr)));
    EXPECT_FALSE(isCreated(static_cast<const RenderTexture*>(nullptr)));
    EXPECT_FALSE(isCreated(static_cast<const RenderCommandList*>(nullptr)));
    EXPECT_FALSE(isCreated(static_cast<const RenderCommandFence*>(nullptr)));
    EXPECT_FALSE(isCreated(static_cast<const RenderFramebuffer*>(nullptr)));
    const OtherBackEndFence other;
    // A fence that is not a Vulkan one counts as created, so isCreated must not assume the Vulkan
    // type of what it is given.
    EXPECT_TRUE(isCreated(&other));
}

TEST_F(VulkanDeviceTest, CommandQueuesShareNativeQueuesLeastUsedFirst) {
    VulkanDevice* vd = vulkanDevice();
    std::unique_ptr<RenderCommandQueue> a = device()->createCommandQueue(RenderCommandListType::DIRECT);
    std::unique_ptr<RenderCommandQueue> b = device()->createCommandQueue(RenderCommandListType::COPY);
    auto* va = static_cast<VulkanCommandQueue*>(a.get());
    auto* vb = static_cast<VulkanCommandQueue*>(b.get());
    const size_t nativeCount = vd->queueFamilies[va->familyIndex].size();
    ASSERT_GE(nativeCount, 1u);
    EXPECT_LE(nativeCount, 4u);
    EXPECT_TRUE(va->queue->commandQueues.count(va));
    // Sharing can be predicted only when both queues use one family with a single native queue;
    // otherwise they may be placed apart.
    if (va->familyIndex == vb->familyIndex && nativeCount == 1) {
        EXPECT_EQ(va->queue, vb->queue);
    }
    a.reset();
    // After the reset va dangles and serves only as a key, never dereferenced. When both queues
    // share a native queue, this shows that the destructor removed its entry.
    EXPECT_FALSE(vb->queue->commandQueues.count(va));
}

TEST_F(VulkanDeviceTest, SemaphoreOrdersTwoSubmissionsAndFenceWaitsForTheSecond) {
    const uint32_t pattern[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    std::unique_ptr<RenderBuffer> source = makeUploadBuffer(pattern, sizeof(pattern));
    std::unique_ptr<RenderBuffer> middle =
        device()->createBuffer(RenderBufferDesc::make(sizeof(pattern), RenderHeapType::DEFAULT, 0));
    std::unique_ptr<RenderBuffer> target = makeReadbackBuffer(sizeof(pattern));
    std::unique_ptr<RenderCommandSemaphore> semaphore = device()->createCommandSemaphore();
    std::unique_ptr<RenderCommandFence> fence = device()->createCommandFence();

    // The rounds reuse one semaphore and one fence, so both must be unsignalled again before the
    // next round submits them.
    for (int round = 0; round < 3; round++) {
        std::unique_ptr<RenderCommandList> first = queue()->createCommandList();
        std::unique_ptr<RenderCommandList> second = queue()->createCommandList();
        first->begin();
        RenderBufferBarrier toCopy(middle.get(), RenderBufferAccess::WRITE);
        first->barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        first->copyBuffer(middle.get(), source.get());
        first->end();
        second->begin();
        RenderBufferBarrier barrier(middle.get(), RenderBufferAccess::READ);
        second->barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        second->copyBuffer(target.get(), middle.get());
        second->end();
        const RenderCommandList* firstLists[] = {first.get()};
        const RenderCommandList* secondLists[] = {second.get()};
        RenderCommandSemaphore* semaphores[] = {semaphore.get()};
        // The first submission has no fence. The second waits for its semaphore, so the second's
        // fence also proves that the first has finished, and both lists can be destroyed at the
        // end of the round.
        queue()->executeCommandLists(firstLists, 1, nullptr, 0, semaphores, 1, nullptr);
        queue()->executeCommandLists(secondLists, 1, semaphores, 1, nullptr, 0, fence.get());
        queue()->waitForCommandFence(fence.get());
        std::vector<uint8_t> out = readBack(target.get(), sizeof(pattern));
        EXPECT_EQ(std::memcmp(out.data(), pattern, sizeof(pattern)), 0);
    }
}

} // namespace
