// Choosing the graphics back end during the Application's set-up: the interface and device by
// the configured API (with the one fallback of Automatic), the three device lines, the driver
// workarounds that move a device from Direct3D 12 to Vulkan, and the two device-dependent
// switches (high-precision colour, hardware resolve).
//
// Only the Vulkan back end is built here. The Direct3D 12 factory is absent, so choosing it
// reports "not supported"; its workaround and resolve rules are still pure functions below.
//
// Thread: the Gfx Thread, during set-up, before any other renderer thread exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "glisk/render_interface.h"
#include "vosk/core/settings.h"

namespace Vosk {

// The Application's set-up results (the host's renderer context maps them value for value).
enum class SetupResult : std::uint32_t {
    Success = 0,
    DynamicLibrariesMissing = 1,
    GraphicsAPINotSupported = 2,
    GraphicsAPIFailed = 3,
    NoCompatibleDevice = 4,
    // Not one of the host's values: a later set-up step (window, swap chain, shader library)
    // failed; the message says which.
    SetupFailed = 5,
};
const char* setupResultName(SetupResult result);

// What the workaround rules look at of a device.
struct DeviceFacts {
    std::uint32_t vendor = 0;        // PCI vendor id
    std::uint64_t driverVersion = 0; // four 16-bit parts, most significant first
    std::string name;
    bool preferHDR = false;
};

// Whether a device running on `chosen` must be moved to Vulkan. Applies only while `chosen` is
// Direct3D 12.
bool driverNeedsVulkan(UserConfiguration::GraphicsAPI configured, UserConfiguration::GraphicsAPI chosen,
                       UserConfiguration::InternalColorFormat colorFormat, const DeviceFacts& device);
// Whether multisampled targets are resolved by the hardware.
bool decideHardwareResolve(UserConfiguration::HardwareResolve setting, UserConfiguration::GraphicsAPI chosen,
                           const DeviceFacts& device);
// Whether render targets use high-precision colour.
bool decideHDR(UserConfiguration::InternalColorFormat colorFormat, bool devicePrefersHDR);

// The graphics objects the selection creates; injectable for tests.
struct GraphicsFactories {
    // Null results: the interface cannot be created. An empty createD3D12Interface (as on this
    // platform) means the back end does not exist.
    std::function<std::unique_ptr<glisk::RenderInterface>()> createVulkanInterface;
    std::function<std::unique_ptr<glisk::RenderInterface>()> createD3D12Interface;
    std::function<std::unique_ptr<glisk::RenderDevice>(glisk::RenderInterface&)> createDevice;

    // Vulkan through the graphics layer, no Direct3D 12, any device.
    static GraphicsFactories platform();
};

struct BackendSelection {
    UserConfiguration::GraphicsAPI chosen = UserConfiguration::GraphicsAPI::Vulkan;
    std::unique_ptr<glisk::RenderInterface> graphicsInterface;
    std::unique_ptr<glisk::RenderDevice> device;
    DeviceFacts facts;
    bool usesHDR = false;
    bool usesHardwareResolve = false;
};

// Runs the selection. Returns Success (and fills `out`) or the failure; what was created
// before a failure stays in `out` for its owner to release. Device lines go to standard
// output, failures to standard error.
SetupResult selectGraphicsBackend(const UserConfiguration& config, const GraphicsFactories& factories, BackendSelection& out);

} // namespace Vosk
