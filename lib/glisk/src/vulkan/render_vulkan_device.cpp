// Vulkan interface (loader, instance, device list) and device (choice, features, queues,
// allocator, capabilities), plus the device's simple creators.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>

#include "glisk/vulkan/render_vulkan_rules.h"
#include "vulkan_internal.h"

#include <vk_mem_alloc.h>

namespace glisk {

// --- fault injection -----------------------------------------------------------------------------

namespace {
// The flag is atomic so that vulkanFaultFires can read it without the mutex. The name and the
// countdown below are read and written only with g_faultMutex held.
std::atomic<bool> g_faultArmed{false};
std::mutex g_faultMutex;
std::string g_faultName;
// Matching calls left until the fault fires, counting the one that fires.
uint32_t g_faultCountdown = 0;
} // namespace

// Arms one fault at a time: a second call replaces the name and the countdown of the first. The
// name is copied, so the caller's string need not outlive the call. `nth` counts from one. With
// nth = 3 the first two matching calls lower the countdown to 2 and 1 and pass, and the third
// lowers it to 0 and fires.
void vulkanFaultArm(const char* callName, uint32_t nth) {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faultName = callName;
    // Zero is treated as one, because vulkanFaultFires decrements before it compares and an
    // unsigned 0 would wrap to 4294967295 instead of firing.
    g_faultCountdown = nth == 0 ? 1 : nth;
    g_faultArmed.store(true, std::memory_order_relaxed);
}

// Clears only the flag. The old name and countdown stay behind but have no effect, since
// vulkanFaultFires tests the flag first and the next arming overwrites both.
void vulkanFaultDisarm() {
    std::lock_guard<std::mutex> lock(g_faultMutex);
    g_faultArmed.store(false, std::memory_order_relaxed);
}

// Returns true exactly once per arming, on the nth call whose name matches. Calls with other names
// leave the countdown alone.
bool vulkanFaultFires(const char* callName) {
    // Keeps the usual unarmed case down to one atomic load. Relaxed order is enough because the
    // name and the countdown are read only after the mutex is taken, and the mutex orders them.
    if (!g_faultArmed.load(std::memory_order_relaxed)) return false;
    std::lock_guard<std::mutex> lock(g_faultMutex);
    // The flag is tested again under the lock because another thread may have fired or disarmed
    // the fault since the first test. Without this a countdown already at 0 would be decremented
    // and wrap.
    if (!g_faultArmed.load(std::memory_order_relaxed) || g_faultName != callName) return false;
    if (--g_faultCountdown > 0) return false;
    g_faultArmed.store(false, std::memory_order_relaxed);
    return true;
}

// --- extension sets ------------------------------------------------------------------------------

namespace {

// The pointers handed to vkCreateInstance point into the strings of this set, which lives for the
// whole program. The same goes for RequiredDeviceExtensions and vkCreateDevice.
const std::set<std::string> RequiredInstanceExtensions = {VK_KHR_SURFACE_EXTENSION_NAME};

// The window-system surface extensions SDL may ask for on Linux, and the debug-utils extension that
// lets tools and tests receive validation messages.
const std::set<std::string> OptionalInstanceExtensions = {
    "VK_KHR_xlib_surface",
    "VK_KHR_xcb_surface",
    "VK_KHR_wayland_surface",
    VK_EXT_DEBUG_UTILS_EXTENSION_NAME,
};

const std::set<std::string> RequiredDeviceExtensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};

// A name listed here is enabled on the device whenever the device offers it. That alone turns on
// no feature: a feature also needs its structure queried in queryFeatures and chained in
// chooseEnabledFeatures. DeviceExtensions::has answers false for any name not listed here, even if
// the device offers it.
const std::set<std::string> OptionalDeviceExtensions = {
    VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME,
    VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME,
    VK_EXT_ROBUSTNESS_2_EXTENSION_NAME,
    VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME,
    VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME,
    VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME,
    VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME,
    VK_KHR_PIPELINE_LIBRARY_EXTENSION_NAME,
    VK_KHR_DEFERRED_HOST_OPERATIONS_EXTENSION_NAME,
    VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME,
    VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME,
    VK_KHR_PRESENT_ID_EXTENSION_NAME,
    VK_KHR_PRESENT_WAIT_EXTENSION_NAME,
    VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME,
    "VK_KHR_portability_subset",
};

// Loads the loader once per process, however many interfaces are made and from whichever threads.
// The outcome is kept, so a failed load is not retried and later calls return the same error.
VkResult loadVulkanLoader() {
    static std::once_flag once;
    static VkResult result = VK_SUCCESS;
    std::call_once(once, [] {
        result = GLISK_VK("volkInitialize", volkInitialize());
        // Folds every failure into one code, so callers see either success or
        // VK_ERROR_INITIALIZATION_FAILED.
        if (result != VK_SUCCESS) result = VK_ERROR_INITIALIZATION_FAILED;
    });
    return result;
}

} // namespace

// --- interface -----------------------------------------------------------------------------------

VulkanInterface::VulkanInterface() {
    // A constructor cannot return an error, so each early return below reports the failure and
    // leaves `instance` null, which createVulkanInterface checks.
    appInfo.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    appInfo.pApplicationName = "glisk";
    appInfo.applicationVersion = VK_MAKE_VERSION(1, 0, 0);
    appInfo.pEngineName = "glisk";
    appInfo.engineVersion = VK_MAKE_VERSION(1, 0, 0);
    // createAllocator passes the same version to the memory allocator, which must not assume a
    // higher one than the instance was created with. Change the two together.
    appInfo.apiVersion = VK_API_VERSION_1_2;

    VkResult res = loadVulkanLoader();
    if (res != VK_SUCCESS) {
        printVkFailure("volkInitialize", res);
        return;
    }

    // The usual two-call enumeration: the first call yields the count, the second fills an array
    // of that size. With no extensions offered the array is empty and the check for missing ones
    // below ends the construction.
    uint32_t extensionCount = 0;
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateInstanceExtensionProperties(nullptr, &extensionCount, available.data());

    // Starts as a copy of the required names and loses each one that is offered, so what remains
    // is missing. Erasing a name that is not in the set does nothing, which lets the loop pass
    // every offered name.
    std::set<std::string> missing = RequiredInstanceExtensions;
    std::set<std::string> optional;
    for (const VkExtensionProperties& p : available) {
        missing.erase(p.extensionName);
        if (OptionalInstanceExtensions.count(p.extensionName)) optional.insert(p.extensionName);
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) {
            log::printf(log::Category::Graphics, log::Level::Error, "Missing required extension: %s.\n", name.c_str());
        }
        log::printf(log::Category::Graphics, log::Level::Error, "Unable to create instance. Required extensions are missing.\n");
        return;
    }

    // Holds borrowed pointers into the strings of RequiredInstanceExtensions and the local
    // `optional`. Neither set may change before vkCreateInstance has returned.
    std::vector<const char*> names;
    for (const std::string& name : RequiredInstanceExtensions)
        names.push_back(name.c_str());
    for (const std::string& name : optional)
        names.push_back(name.c_str());
    debugUtilsEnabled = optional.count(VK_EXT_DEBUG_UTILS_EXTENSION_NAME) > 0;

    VkInstanceCreateInfo createInfo = {};
    createInfo.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    createInfo.pApplicationInfo = &appInfo;
    createInfo.enabledExtensionCount = uint32_t(names.size());
    createInfo.ppEnabledExtensionNames = names.data();
    res = GLISK_VK("vkCreateInstance", vkCreateInstance(&createInfo, nullptr, &instance));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateInstance", res);
        // The handle is reset explicitly so that the destructor and createVulkanInterface both see
        // that there is no instance.
        instance = VK_NULL_HANDLE;
        return;
    }

    // Fetches the function pointers that need an instance, so it has to precede
    // vkEnumeratePhysicalDevices and all later device calls. Until here only functions available
    // without an instance are used.
    volkLoadInstance(instance);
    capabilities.shaderFormat = RenderShaderFormat::SPIRV;

    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> devices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, devices.data());
    for (VkPhysicalDevice device : devices) {
        VkPhysicalDeviceProperties properties;
        vkGetPhysicalDeviceProperties(device, &properties);
        // Device types with a negative score are left out of the list. The names are the driver's
        // own strings, the same ones choosePhysicalDevice compares, so a listed name can be passed
        // to createDevice as the preferred one. Two identical cards appear as two equal names.
        if (vulkanDeviceTypeScore(properties.deviceType) >= 0) deviceNames.emplace_back(properties.deviceName);
    }
}

// Vulkan requires that everything created from an instance is destroyed before it, so devices made
// by createDevice must be gone by now.
VulkanInterface::~VulkanInterface() {
    if (instance != VK_NULL_HANDLE) vkDestroyInstance(instance, nullptr);
}

// The device keeps a raw pointer to this interface and reads its instance during construction, so
// the interface has to outlive it. Failures inside the constructor show as a null `vk`. The
// half-built device is then destroyed here, which its destructor allows for by testing each
// handle.
std::unique_ptr<RenderDevice> VulkanInterface::createDevice(const std::string& preferredDeviceName) {
    std::unique_ptr<VulkanDevice> device = std::make_unique<VulkanDevice>(this, preferredDeviceName);
    if (device->vk == VK_NULL_HANDLE) return nullptr;
    return device;
}

// Turns the constructor's null `instance` into a null result, so a caller that gets an interface
// can rely on it having an instance.
std::unique_ptr<RenderInterface> createVulkanInterface() {
    std::unique_ptr<VulkanInterface> renderInterface = std::make_unique<VulkanInterface>();
    if (renderInterface->instance == VK_NULL_HANDLE) return nullptr;
    return renderInterface;
}

// --- device --------------------------------------------------------------------------------------

namespace {

// Priorities of the native queues made per family (at most four).
const float QueuePriorities[4] = {1.0f, 1.0f, 1.0f, 1.0f};

// Appends a structure to the pNext chain whose last link `tail` points at.
template <class Structure>
void appendToChain(void**& tail, Structure& structure) {
    // Cuts any link left from an earlier chain. The feature structures are chained twice, first
    // for the query and then for vkCreateDevice, and a stale link would drag structures into the
    // second chain that were not chosen for it. It also leaves the newest structure as the
    // terminated end of the chain.
    structure.pNext = nullptr;
    *tail = &structure;
    // `tail` is the caller's variable, taken by reference, so the next append hangs on this
    // structure's own link.
    tail = &structure.pNext;
}

// The optional device extensions a physical device offers.
struct DeviceExtensions {
    // Filled by findDeviceExtensions, which keeps only names found in OptionalDeviceExtensions.
    std::set<std::string> supported;

    bool has(const char* name) const { return supported.count(name) > 0; }
    // The two extensions are used only as a pair: with one of them absent neither structure is
    // queried and present wait stays off.
    bool presentIdAndWait() const { return has(VK_KHR_PRESENT_ID_EXTENSION_NAME) && has(VK_KHR_PRESENT_WAIT_EXTENSION_NAME); }
    bool rayTracing() const {
        return has(VK_KHR_ACCELERATION_STRUCTURE_EXTENSION_NAME) && has(VK_KHR_RAY_TRACING_PIPELINE_EXTENSION_NAME);
    }
};

// The feature structures of the optional extensions: queried in one chain, and those whose
// features the device supports chained again into `enabled` for vkCreateDevice. Never copied:
// the chains point into it.
struct DeviceFeatures {
    // Head of the query chain. Every structure here starts zeroed apart from its type, so one that
    // is not chained for the query reads as having no features.
    VkPhysicalDeviceFeatures2 features = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    VkPhysicalDeviceDescriptorIndexingFeatures indexing = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES};
    VkPhysicalDeviceScalarBlockLayoutFeatures scalarBlock = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES};
    VkPhysicalDevicePresentIdFeaturesKHR presentId = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_ID_FEATURES_KHR};
    VkPhysicalDevicePresentWaitFeaturesKHR presentWait = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PRESENT_WAIT_FEATURES_KHR};
    VkPhysicalDeviceRobustness2FeaturesEXT robustness = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ROBUSTNESS_2_FEATURES_EXT};
    VkPhysicalDeviceBufferDeviceAddressFeatures bufferAddress = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES};
    VkPhysicalDeviceAccelerationStructureFeaturesKHR acceleration = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ACCELERATION_STRUCTURE_FEATURES_KHR};
    VkPhysicalDeviceRayTracingPipelineFeaturesKHR rtPipeline = {
        VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_FEATURES_KHR};
    // Head of the second chain, the one given to vkCreateDevice. It reuses the structures above,
    // so building it takes the query chain apart.
    VkPhysicalDeviceFeatures2 enabled = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2};
    // Which of the optional features are supported (and enabled).
    bool raytracing = false;
    // Like its neighbours, true only if the extension is offered and the device also reports the
    // needed feature bits. An offered extension by itself is not enough.
    bool descriptorIndexing = false;
    bool scalarBlockLayout = false;
    bool presentWaitSupported = false;
    bool nullDescriptor = false;
    bool bufferDeviceAddress = false;

    DeviceFeatures() = default;
    DeviceFeatures(const DeviceFeatures&) = delete;
    DeviceFeatures& operator=(const DeviceFeatures&) = delete;
};

// Other types, including ones added to Vulkan later, become UNKNOWN. INTEGRATED matters beyond
// description, since readMemoryHeaps requires it for UMA.
RenderDeviceType renderDeviceType(VkPhysicalDeviceType type) {
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return RenderDeviceType::INTEGRATED;
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return RenderDeviceType::DISCRETE;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return RenderDeviceType::VIRTUAL;
    case VK_PHYSICAL_DEVICE_TYPE_CPU: return RenderDeviceType::CPU;
    default: return RenderDeviceType::UNKNOWN;
    }
}

// Picks the physical device (the preferred name, else the best type) and describes it; false
// after reporting when there is none.
bool choosePhysicalDevice(VulkanDevice& device, const std::string& preferredDeviceName) {
    VkInstance instance = device.renderInterface->instance;
    uint32_t deviceCount = 0;
    vkEnumeratePhysicalDevices(instance, &deviceCount, nullptr);
    std::vector<VkPhysicalDevice> physicalDevices(deviceCount);
    vkEnumeratePhysicalDevices(instance, &deviceCount, physicalDevices.data());
    if (deviceCount == 0) {
        log::printf(log::Category::Graphics, log::Level::Error, "Unable to find devices that support Vulkan.\n");
        return false;
    }

    // `physicalDevices`, `allProperties` and `candidates` run in parallel, so the index chosen
    // from the candidates is valid for the other two. If 1 is chosen, physicalDevices[1] and
    // allProperties[1] belong to the same device.
    std::vector<VulkanDeviceCandidate> candidates(deviceCount);
    std::vector<VkPhysicalDeviceProperties> allProperties(deviceCount);
    for (uint32_t i = 0; i < deviceCount; i++) {
        vkGetPhysicalDeviceProperties(physicalDevices[i], &allProperties[i]);
        candidates[i].name = allProperties[i].deviceName;
        candidates[i].type = allProperties[i].deviceType;
    }
    // A negative result means that no candidate was acceptable, so it must be tested before it is
    // used as an index.
    const int32_t chosen = vulkanChoosePhysicalDevice(candidates, preferredDeviceName);
    if (chosen < 0) {
        log::printf(log::Category::Graphics, log::Level::Error, "Unable to find a device with the required features.\n");
        return false;
    }
    device.physicalDevice = physicalDevices[chosen];
    const VkPhysicalDeviceProperties& chosenProperties = allProperties[chosen];
    device.description.name = chosenProperties.deviceName;
    device.description.type = renderDeviceType(chosenProperties.deviceType);
    // The vendor number is cast without a lookup, so this can hold a value that matches no
    // enumerator. Code that switches on it needs a default case.
    device.description.vendor = RenderDeviceVendor(chosenProperties.vendorID);
    // Kept in the driver's own packing, which differs between vendors, so it is not comparable
    // across them.
    device.description.driverVersion = chosenProperties.driverVersion;
    return true;
}

// The optional extensions the physical device offers; false after reporting when it lacks a
// required one.
bool findDeviceExtensions(VkPhysicalDevice physicalDevice, DeviceExtensions& extensions) {
    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, nullptr);
    std::vector<VkExtensionProperties> available(extensionCount);
    vkEnumerateDeviceExtensionProperties(physicalDevice, nullptr, &extensionCount, available.data());
    std::set<std::string> missing = RequiredDeviceExtensions;
    for (const VkExtensionProperties& p : available) {
        missing.erase(p.extensionName);
        // Offered extensions that are in neither set are ignored and never enabled.
        if (OptionalDeviceExtensions.count(p.extensionName)) extensions.supported.insert(p.extensionName);
    }
    if (!missing.empty()) {
        for (const std::string& name : missing) {
            log::printf(log::Category::Graphics, log::Level::Error, "Missing required extension: %s.\n", name.c_str());
        }
        log::printf(log::Category::Graphics, log::Level::Error, "Unable to create device. Required extensions are missing.\n");
        return false;
    }
    return true;
}

// Reads the device's properties and the features of the offered extensions, and the ray-tracing
// and sample-location properties where those extensions are offered.
void queryFeatures(VulkanDevice& device, const DeviceExtensions& extensions, DeviceFeatures& f) {
    // Kept in the device because getSampleCountsSupported and fillCapabilities read its limits
    // later.
    vkGetPhysicalDeviceProperties(device.physicalDevice, &device.physicalDeviceProperties);

    // Only structures of offered extensions are chained, because a driver need not know the
    // others. Those left out keep their zeroes.
    void** tail = &f.features.pNext;
    if (extensions.has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME)) appendToChain(tail, f.indexing);
    if (extensions.has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME)) appendToChain(tail, f.scalarBlock);
    if (extensions.presentIdAndWait()) {
        appendToChain(tail, f.presentId);
        appendToChain(tail, f.presentWait);
    }
    if (extensions.has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME)) appendToChain(tail, f.robustness);
    if (extensions.has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME)) appendToChain(tail, f.bufferAddress);
    if (extensions.rayTracing()) {
        appendToChain(tail, f.acceleration);
        appendToChain(tail, f.rtPipeline);
    }
    // One call fills the core features and every chained structure. The feature bits mean nothing
    // before it, so chooseEnabledFeatures has to run afterwards.
    vkGetPhysicalDeviceFeatures2(device.physicalDevice, &f.features);

    // This head is local, but the structures chained to it are members of the device, so the
    // driver writes its answers straight into them.
    VkPhysicalDeviceProperties2 properties2 = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2};
    tail = &properties2.pNext;
    if (extensions.rayTracing()) {
        device.rtPipelineProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_RAY_TRACING_PIPELINE_PROPERTIES_KHR};
        appendToChain(tail, device.rtPipelineProperties);
    }
    if (extensions.has(VK_EXT_SAMPLE_LOCATIONS_EXTENSION_NAME)) {
        device.sampleLocationProperties = {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLE_LOCATIONS_PROPERTIES_EXT};
        appendToChain(tail, device.sampleLocationProperties);
    }
    // With neither extension offered there is nothing to ask beyond the basic properties already
    // read above.
    if (properties2.pNext != nullptr) {
        vkGetPhysicalDeviceProperties2(device.physicalDevice, &properties2);
        // The ray-tracing structure may still link to the sample-location one. Clearing both links
        // leaves them as plain stored values with no chain attached.
        device.rtPipelineProperties.pNext = nullptr;
        device.sampleLocationProperties.pNext = nullptr;
    }
}

// Chains into `enabled` the queried structures whose features are supported, and notes which.
void chooseEnabledFeatures(const DeviceExtensions& extensions, DeviceFeatures& f) {
    // Asks for all core features the device reported and thus for none it lacks, which would make
    // vkCreateDevice fail.
    f.enabled.features = f.features.features;
    void** tail = &f.enabled.pNext;
    // Needs both extensions and both feature bits. A device that offers the two extensions but
    // reports accelerationStructure as false gets `raytracing` false and neither structure
    // chained, although createNativeDevice still enables the extensions.
    f.raytracing = extensions.rayTracing() && f.rtPipeline.rayTracingPipeline && f.acceleration.accelerationStructure;
    if (f.raytracing) {
        appendToChain(tail, f.acceleration);
        appendToChain(tail, f.rtPipeline);
    }
    // All three bits are required together. Once they are present the whole queried structure is
    // chained, so the device's other indexing features are enabled along with them.
    f.descriptorIndexing = extensions.has(VK_EXT_DESCRIPTOR_INDEXING_EXTENSION_NAME) &&
                           f.indexing.descriptorBindingPartiallyBound && f.indexing.descriptorBindingVariableDescriptorCount &&
                           f.indexing.runtimeDescriptorArray;
    if (f.descriptorIndexing) appendToChain(tail, f.indexing);
    f.scalarBlockLayout = extensions.has(VK_EXT_SCALAR_BLOCK_LAYOUT_EXTENSION_NAME) && f.scalarBlock.scalarBlockLayout;
    if (f.scalarBlockLayout) appendToChain(tail, f.scalarBlock);
    f.presentWaitSupported = extensions.presentIdAndWait() && f.presentId.presentId && f.presentWait.presentWait;
    if (f.presentWaitSupported) {
        appendToChain(tail, f.presentId);
        appendToChain(tail, f.presentWait);
    }
    // Only nullDescriptor decides, but the structure also carries the two robust-access bits,
    // which are enabled too where supported. Its buffer bit requires the core robustBufferAccess
    // feature, and the copy of the core features above supplies that. When this is false the
    // device constructor makes `nullBuffer`.
    f.nullDescriptor = extensions.has(VK_EXT_ROBUSTNESS_2_EXTENSION_NAME) && f.robustness.nullDescriptor;
    if (f.nullDescriptor) appendToChain(tail, f.robustness);
    // Also decides the allocator's device-address flag, which is valid only if the feature was
    // enabled on the device.
    f.bufferDeviceAddress = extensions.has(VK_KHR_BUFFER_DEVICE_ADDRESS_EXTENSION_NAME) && f.bufferAddress.bufferDeviceAddress;
    if (f.bufferDeviceAddress) appendToChain(tail, f.bufferAddress);
}

// Chooses the families of the three command-list types and sizes the device's queue table; the
// queues to create, up to four per family used.
std::vector<VkDeviceQueueCreateInfo> chooseQueues(VulkanDevice& device) {
    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device.physicalDevice, &familyCount, nullptr);
    std::vector<VkQueueFamilyProperties> families(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(device.physicalDevice, &familyCount, families.data());
    vulkanChooseQueueFamilies(families.data(), familyCount, device.queueFamilyIndices);
    // One entry per family, so the table can be indexed directly by family index. Entries of
    // families that are not used stay empty.
    device.queueFamilies.resize(familyCount);

    std::vector<VkDeviceQueueCreateInfo> queueCreateInfos;
    // Command-list types may share a family, and Vulkan accepts each family only once in the
    // creation list. Indices {0, 1, 1} become the set {0, 1} and give two entries.
    std::set<uint32_t> usedFamilies(std::begin(device.queueFamilyIndices), std::end(device.queueFamilyIndices));
    for (uint32_t family : usedFamilies) {
        // An index that names no existing family gets no queues, which also avoids reading past
        // the end of `families`.
        if (family >= familyCount) continue;
        VkDeviceQueueCreateInfo info = {VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
        info.queueFamilyIndex = family;
        // The limit of four is the length of QueuePriorities, from which the driver reads one
        // value per queue. A family with 16 queues gets 4, a family with 1 gets 1. Raising the
        // limit means lengthening that array.
        info.queueCount = std::min(families[family].queueCount, 4u);
        info.pQueuePriorities = QueuePriorities;
        queueCreateInfos.push_back(info);
        // Sized to the number of queues requested, because createNativeDevice later stores handles
        // by index into these slots.
        device.queueFamilies[family].resize(info.queueCount);
    }
    return queueCreateInfos;
}

// Creates the native device with the required and offered extensions and the enabled features,
// and takes its queues; false after reporting a failure.
bool createNativeDevice(VulkanDevice& device, const DeviceExtensions& extensions, const DeviceFeatures& f,
                        const std::vector<VkDeviceQueueCreateInfo>& queueCreateInfos) {
    // The pointers borrow from the static required set and from `extensions`, which the caller
    // keeps alive past vkCreateDevice. The required and optional sets share no name, so none is
    // listed twice.
    std::vector<const char*> extensionNames;
    for (const std::string& name : RequiredDeviceExtensions) {
        extensionNames.push_back(name.c_str());
    }
    for (const std::string& name : extensions.supported) {
        extensionNames.push_back(name.c_str());
    }

    VkDeviceCreateInfo createInfo = {VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    // The core features travel inside this chain, so `pEnabledFeatures` stays null, as Vulkan
    // demands when the two could conflict. The chain runs through `f`, which must stay in place
    // until the call returns.
    createInfo.pNext = &f.enabled;
    createInfo.queueCreateInfoCount = uint32_t(queueCreateInfos.size());
    createInfo.pQueueCreateInfos = queueCreateInfos.data();
    createInfo.enabledExtensionCount = uint32_t(extensionNames.size());
    createInfo.ppEnabledExtensionNames = extensionNames.data();
    VkResult res = GLISK_VK("vkCreateDevice", vkCreateDevice(device.physicalDevice, &createInfo, nullptr, &device.vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateDevice", res);
        device.vk = VK_NULL_HANDLE;
        return false;
    }

    // Walks the same list that was passed to vkCreateDevice, since only queues requested there may
    // be fetched. The slots written here were sized by chooseQueues from the same counts.
    for (const VkDeviceQueueCreateInfo& info : queueCreateInfos) {
        for (uint32_t i = 0; i < info.queueCount; i++) {
            vkGetDeviceQueue(device.vk, info.queueFamilyIndex, i, &device.queueFamilies[info.queueFamilyIndex][i].queue);
        }
    }
    return true;
}

// Creates the memory allocator; a failure is reported and destroys the native device too.
bool createAllocator(VulkanDevice& device, bool bufferDeviceAddress) {
    // Only the two lookup functions are given, and the allocator resolves the rest through them.
    // That is needed because volk supplies Vulkan functions as pointers loaded at run time.
    VmaVulkanFunctions functions = {};
    functions.vkGetInstanceProcAddr = vkGetInstanceProcAddr;
    functions.vkGetDeviceProcAddr = vkGetDeviceProcAddr;
    VmaAllocatorCreateInfo allocatorInfo = {};
    allocatorInfo.flags = bufferDeviceAddress ? VMA_ALLOCATOR_CREATE_BUFFER_DEVICE_ADDRESS_BIT : 0;
    allocatorInfo.physicalDevice = device.physicalDevice;
    allocatorInfo.device = device.vk;
    allocatorInfo.instance = device.renderInterface->instance;
    allocatorInfo.vulkanApiVersion = VK_API_VERSION_1_2;
    allocatorInfo.pVulkanFunctions = &functions;
    VkResult res = GLISK_VK("vmaCreateAllocator", vmaCreateAllocator(&allocatorInfo, &device.allocator));
    if (res != VK_SUCCESS) {
        printVkFailure("vmaCreateAllocator", res);
        // Both handles are cleared so that the destructor does not destroy the device a second
        // time and createDevice sees a null `vk`.
        device.allocator = nullptr;
        vkDestroyDevice(device.vk, nullptr);
        device.vk = VK_NULL_HANDLE;
        return false;
    }
    return true;
}

// Takes the largest device-local heap as the device's dedicated memory; returns whether the
// device is UMA (integrated, with memory both device-local and host-visible).
bool readMemoryHeaps(VulkanDevice& device) {
    // Points at data owned by the allocator, so it is not freed here and needs the allocator to
    // exist already.
    const VkPhysicalDeviceMemoryProperties* memoryProperties = nullptr;
    vmaGetMemoryProperties(device.allocator, &memoryProperties);
    for (uint32_t i = 0; i < memoryProperties->memoryHeapCount; i++) {
        const VkMemoryHeap& heap = memoryProperties->memoryHeaps[i];
        // Keeps the largest single heap, not the sum. With device-local heaps of 8 GiB and 256 MiB
        // and a 16 GiB system heap, the result is 8 GiB.
        if ((heap.flags & VK_MEMORY_HEAP_DEVICE_LOCAL_BIT) && heap.size > device.description.dedicatedVideoMemory) {
            device.description.dedicatedVideoMemory = heap.size;
        }
    }
    bool hostVisibleDeviceLocal = false;
    for (uint32_t i = 0; i < memoryProperties->memoryTypeCount; i++) {
        const VkMemoryPropertyFlags flags = memoryProperties->memoryTypes[i].propertyFlags;
        const VkMemoryPropertyFlags both = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT | VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT;
        // Both bits must be on the same memory type. One type that is device-local and another
        // that is host-visible do not count.
        if ((flags & both) == both) hostVisibleDeviceLocal = true;
    }
    // The device type is tested too because discrete cards can also expose device-local memory to
    // the host, and they are not UMA.
    return device.description.type == RenderDeviceType::INTEGRATED && hostVisibleDeviceLocal;
}

// The layer's capability record from what the device offers and what was enabled.
void fillCapabilities(VulkanDevice& device, const DeviceExtensions& extensions, const DeviceFeatures& f, bool uma) {
    RenderDeviceCapabilities& capabilities = device.capabilities;
    capabilities.geometryShader = f.features.features.geometryShader;
    capabilities.raytracing = f.raytracing;
    capabilities.raytracingStateUpdate = false;
    // queryFeatures fills this structure only when the sample-locations extension is offered, so a
    // nonzero mask also stands for the extension being there.
    capabilities.sampleLocations = device.sampleLocationProperties.sampleLocationSampleCounts != 0;
    capabilities.resolveModes = true;
    capabilities.reservedFlagA = false;
    capabilities.descriptorIndexing = f.descriptorIndexing;
    capabilities.scalarBlockLayout = f.scalarBlockLayout;
    capabilities.bufferDeviceAddress = f.bufferDeviceAddress;
    // Decided by the extension alone, as no feature structure is queried for it. Display timing
    // below works the same way.
    capabilities.samplerMirrorClampToEdge = extensions.has(VK_KHR_SAMPLER_MIRROR_CLAMP_TO_EDGE_EXTENSION_NAME);
    capabilities.dualSourceBlending = true;
    capabilities.presentWait = f.presentWaitSupported;
    capabilities.displayTiming = extensions.has(VK_GOOGLE_DISPLAY_TIMING_EXTENSION_NAME);
    capabilities.preferredSwapChainFormat = RenderFormat::B8G8R8A8_UNORM;
    capabilities.specializedShaders = true;
    // The general limit for 2D images. A particular format can differ, which
    // getTextureFormatLimits answers.
    capabilities.maxTextureSize = device.physicalDeviceProperties.limits.maxImageDimension2D;
    capabilities.preferHDR = device.description.dedicatedVideoMemory > RenderPreferHDRMemoryThreshold;
    capabilities.reservedFlagB = true;
    capabilities.reservedFlagC = true;
    capabilities.uma = uma;
    capabilities.reservedFlagD = uma;
    capabilities.reservedFlagE = true;
}

} // namespace

// Each step uses what the earlier ones stored: the physical device, then its extensions, features
// and queue families, then the native device, then the allocator. The first failing step returns
// at once with `vk` null, and the step itself has already reported why.
VulkanDevice::VulkanDevice(VulkanInterface* renderInterface, const std::string& preferredDeviceName)
    : renderInterface(renderInterface) {
    if (!choosePhysicalDevice(*this, preferredDeviceName)) return;
    DeviceExtensions extensions;
    if (!findDeviceExtensions(physicalDevice, extensions)) return;
    // Must stay in this frame until createNativeDevice is done, because the chain given to
    // vkCreateDevice points into it.
    DeviceFeatures features;
    queryFeatures(*this, extensions, features);
    chooseEnabledFeatures(extensions, features);
    nullDescriptorSupported = features.nullDescriptor;
    const std::vector<VkDeviceQueueCreateInfo> queueCreateInfos = chooseQueues(*this);
    if (!createNativeDevice(*this, extensions, features, queueCreateInfos)) return;
    if (!createAllocator(*this, features.bufferDeviceAddress)) return;
    // readMemoryHeaps runs as an argument, so it has finished before fillCapabilities starts. That
    // order matters because preferHDR is computed from the dedicated memory it stores.
    fillCapabilities(*this, extensions, features, readMemoryHeaps(*this));
    loadStoreOpNoneSupported = extensions.has(VK_EXT_LOAD_STORE_OP_NONE_EXTENSION_NAME);
    // Where null descriptors are unavailable a real 16-byte buffer is made instead. It comes last
    // because it is created through this device.
    if (!nullDescriptorSupported) {
        nullBuffer = createBuffer(RenderBufferDesc::make(16, RenderHeapType::DEFAULT, RenderBufferFlag::VERTEX));
    }
}

VulkanDevice::~VulkanDevice() {
    // Released by hand because members are otherwise destroyed after this body, when the allocator
    // and the device are already gone. The order is buffer, allocator, device, and the tests let a
    // device that failed part-way be destroyed too.
    nullBuffer.reset();
    if (allocator != nullptr) vmaDestroyAllocator(allocator);
    if (vk != VK_NULL_HANDLE) vkDestroyDevice(vk, nullptr);
}

// Returns a bit mask in which each bit's value is a sample count, so 13 (1 + 4 + 8) means 1, 4 and
// 8 samples. The limits are those of the whole device for colour or depth attachments, not of the
// single format.
uint32_t VulkanDevice::getSampleCountsSupported(RenderFormat format) const {
    if (RenderFormatIsDepth(format)) return physicalDeviceProperties.limits.framebufferDepthSampleCounts;
    return physicalDeviceProperties.limits.framebufferColorSampleCounts;
}

RenderTextureFormatLimits VulkanDevice::getTextureFormatLimits(RenderFormat format) const {
    const VkFormat native = toVk(format);
    // A format without a Vulkan counterpart gives the same empty limits as one the device rejects,
    // so callers have a single case to test.
    if (native == VK_FORMAT_UNDEFINED) return {};
    // The usage VulkanTexture gives a texture without flags.
    VkImageFormatProperties properties = {};
    // Asks about an optimally tiled 2D image with exactly this usage and creates nothing. The
    // answer does not cover textures that need further usage, such as render targets.
    const VkResult res = vkGetPhysicalDeviceImageFormatProperties(
        physicalDevice, native, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT, 0, &properties);
    if (res != VK_SUCCESS) return {};
    return {properties.maxExtent.width, properties.maxExtent.height, properties.maxMipLevels};
}

// Like the other creators below, hands the new object a raw pointer to this device, so the object
// must be destroyed before the device.
std::unique_ptr<RenderDescriptorSet> VulkanDevice::createDescriptorSet(const RenderDescriptorSetDesc& desc) {
    return std::make_unique<VulkanDescriptorSet>(this, desc);
}

std::unique_ptr<RenderShader> VulkanDevice::createShader(const void* data, uint64_t size, const char* entryPointName,
                                                         RenderShaderFormat format) {
    return std::make_unique<VulkanShader>(this, data, size, entryPointName, format);
}

std::unique_ptr<RenderSampler> VulkanDevice::createSampler(const RenderSamplerDesc& desc) {
    return std::make_unique<VulkanSampler>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createComputePipeline(const RenderComputePipelineDesc& desc) {
    return std::make_unique<VulkanComputePipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc& desc) {
    return std::make_unique<VulkanGraphicsPipeline>(this, desc);
}

std::unique_ptr<RenderPipeline> VulkanDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc& desc,
                                                                       const RenderPipeline* previousPipeline) {
    return std::make_unique<VulkanRaytracingPipeline>(this, desc, previousPipeline);
}

std::unique_ptr<RenderCommandQueue> VulkanDevice::createCommandQueue(RenderCommandListType type) {
    return std::make_unique<VulkanCommandQueue>(this, type);
}

std::unique_ptr<RenderBuffer> VulkanDevice::createBuffer(const RenderBufferDesc& desc) {
    return std::make_unique<VulkanBuffer>(this, nullptr, desc);
}

std::unique_ptr<RenderTexture> VulkanDevice::createTexture(const RenderTextureDesc& desc) {
    return std::make_unique<VulkanTexture>(this, nullptr, desc);
}

std::unique_ptr<RenderAccelerationStructure>
VulkanDevice::createAccelerationStructure(const RenderAccelerationStructureDesc& desc) {
    return std::make_unique<VulkanAccelerationStructure>(this, desc);
}

std::unique_ptr<RenderPool> VulkanDevice::createPool(const RenderPoolDesc& desc) {
    return std::make_unique<VulkanPool>(this, desc);
}

std::unique_ptr<RenderPipelineLayout> VulkanDevice::createPipelineLayout(const RenderPipelineLayoutDesc& desc) {
    return std::make_unique<VulkanPipelineLayout>(this, desc);
}

// The result is never null. If the native fence could not be made, the returned object holds a
// null `vk`; createCommandSemaphore behaves the same way.
std::unique_ptr<RenderCommandFence> VulkanDevice::createCommandFence() { return std::make_unique<VulkanCommandFence>(this); }

std::unique_ptr<RenderCommandSemaphore> VulkanDevice::createCommandSemaphore() {
    return std::make_unique<VulkanCommandSemaphore>(this);
}

std::unique_ptr<RenderFramebuffer> VulkanDevice::createFramebuffer(const RenderFramebufferDesc& desc) {
    return std::make_unique<VulkanFramebuffer>(this, desc);
}

std::unique_ptr<RenderQueryPool> VulkanDevice::createQueryPool(uint32_t queryCount) {
    return std::make_unique<VulkanQueryPool>(this, queryCount);
}

// --- fences and semaphores ---------------------------------------------------------------------

VulkanCommandFence::VulkanCommandFence(VulkanDevice* device) : device(device) {
    // No flags are set, so the fence starts unsignalled and a wait on it blocks until submitted
    // work signals it.
    VkFenceCreateInfo info = {VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    VkResult res = GLISK_VK("vkCreateFence", vkCreateFence(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateFence", res);
        // A null handle marks the failure and makes the destructor skip vkDestroyFence.
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandFence::~VulkanCommandFence() {
    // Vulkan forbids destroying a fence while submitted work still refers to it, so that work must
    // have finished. The semaphore's destructor has the same precondition.
    if (vk != VK_NULL_HANDLE) vkDestroyFence(device->vk, vk, nullptr);
}

VulkanCommandSemaphore::VulkanCommandSemaphore(VulkanDevice* device) : device(device) {
    // With no type structure chained this is a binary semaphore: each signal is consumed by one
    // wait.
    VkSemaphoreCreateInfo info = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO};
    VkResult res = GLISK_VK("vkCreateSemaphore", vkCreateSemaphore(device->vk, &info, nullptr, &vk));
    if (res != VK_SUCCESS) {
        printVkFailure("vkCreateSemaphore", res);
        vk = VK_NULL_HANDLE;
    }
}

VulkanCommandSemaphore::~VulkanCommandSemaphore() {
    if (vk != VK_NULL_HANDLE) vkDestroySemaphore(device->vk, vk, nullptr);
}

} // namespace glisk
